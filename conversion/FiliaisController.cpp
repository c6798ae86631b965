/*
 * Delegates the copying of the branches table to shared helpers, either as a whole copy or as a
 * selection and an INSERT on queries the caller supplies.
 */
#include "FiliaisController.h"

#include "TabelasDosGrupos.h"

TIBQuery& TFiliaisController::BuscaFilialBDOrigem(TIBQuery& qryBusca, const QString& vFilial)
{
    return AbreSelecao(qryBusca, selecoes::DaFilial(QStringLiteral("FILIAIS"), vFilial, false));
}

void TFiliaisController::PMontaQuery(TIBQuery& qryBusca, TIBQuery& qryGrava, const QString& vNomeTabela)
{
    MontaInsert(qryBusca, qryGrava, PrimeiraLinhaInsert(vNomeTabela));
}

void TFiliaisController::PreencheDadosFilial(TIBDatabase& DbOrigem, TIBDatabase& DbDestino, TGauge& Barra, TLabel& lblInfo,
                                             const QString& vFilial)
{
    // The branch code reaches the copy only through these table descriptions.
    CopiaTabelas(DbOrigem, DbDestino, Barra, lblInfo, grupos::TabelasFiliais(vFilial));
}
