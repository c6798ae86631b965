/*
 * Selects a branch's DOCUPAG rows and builds an INSERT from that selection's fields; the full copy
 * goes through CopiaTabelas, which opens its own selections and calls neither of the other
 * methods.
 */
#include "ContasPagarController.h"

#include "TabelasDosGrupos.h"

TIBQuery& TContasPagarController::BuscaContasPagarBDOrigem(TIBQuery& qryBusca, const QString& vFilial)
{
    return AbreSelecao(qryBusca, selecoes::DaFilial(QStringLiteral("DOCUPAG"), vFilial, true));
}

void TContasPagarController::PMontaQuery(TIBQuery& qryBusca, TIBQuery& qryGrava, const QString& vNomeTabela)
{
    // The column list comes from qryBusca's fields, and the lines are appended to any text
    // qryGrava already holds.
    MontaInsert(qryBusca, qryGrava, PrimeiraLinhaInsert(vNomeTabela));
}

void TContasPagarController::PreencheDadosContasPagar(TIBDatabase& DbOrigem, TIBDatabase& DbDestino, TGauge& Barra, TLabel& lblInfo,
                                                      const QString& vFilial)
{
    CopiaTabelas(DbOrigem, DbDestino, Barra, lblInfo, grupos::TabelasContasPagar(vFilial));
}
