/*
 * Delegates supplier copying to shared helpers, whole or as separate select and INSERT steps.
 */
#include "FornecedoresController.h"

#include "TabelasDosGrupos.h"

TIBQuery& TFornecedoresController::BuscaFornecedoresBDOrigem(TIBQuery& qryBusca)
{
    return AbreSelecao(qryBusca, selecoes::Fornecedores());
}

void TFornecedoresController::PMontaQuery(TIBQuery& qryBusca, TIBQuery& qryGrava)
{
    MontaInsert(qryBusca, qryGrava, PrimeiraLinhaInsert(QStringLiteral("FORNECE")));
}

void TFornecedoresController::PreencheDadosFornecedores(TIBDatabase& DbOrigem, TIBDatabase& DbDestino, TGauge& Barra, TLabel& lblInfo)
{
    // Suppliers are not split by branch, so no branch code is given.
    CopiaTabelas(DbOrigem, DbDestino, Barra, lblInfo, grupos::TabelasFornecedores(QString()));
}
