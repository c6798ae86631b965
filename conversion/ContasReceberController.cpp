/*
 * Does for DOCUREC what a table copier needs: the branch's selection, the INSERT built from its
 * fields, and the whole group's copy run from table descriptions.
 */
#include "ContasReceberController.h"

#include "TabelasDosGrupos.h"

TIBQuery& TContasReceberController::BuscaContasReceberBDOrigem(TIBQuery& qryBusca, const QString& vFilial)
{
    return AbreSelecao(qryBusca, selecoes::DaFilial(QStringLiteral("DOCUREC"), vFilial, true));
}

void TContasReceberController::PMontaQuery(TIBQuery& qryBusca, TIBQuery& qryGrava, const QString& vNomeTabela)
{
    MontaInsert(qryBusca, qryGrava, PrimeiraLinhaInsert(vNomeTabela));
}

void TContasReceberController::PreencheDadosContasReceber(TIBDatabase& DbOrigem, TIBDatabase& DbDestino, TGauge& Barra, TLabel& lblInfo,
                                                          const QString& vFilial)
{
    // The group's tables are emptied in DbDestino before any row is written, so an error midway
    // leaves them incomplete until that transaction is rolled back.
    CopiaTabelas(DbOrigem, DbDestino, Barra, lblInfo, grupos::TabelasContasReceber(vFilial));
}
