/*
 * Hands the product copy to the shared CopiaTabelas, and offers selection and insert as separate
 * steps on queries the caller owns; the class holds no state.
 */
#include "ProdutosController.h"

#include "TabelasDosGrupos.h"

TIBQuery& TProdutosController::BuscaProdutosBDOrigem(TIBQuery& qryBusca, const QString& vNomeTabela, const QString& vFilial)
{
    return AbreSelecao(qryBusca, selecoes::Produtos(vNomeTabela, vFilial));
}

void TProdutosController::PMontaQuery(TIBQuery& qryBusca, TIBQuery& qryGrava, const QString& vNomeTabela)
{
    MontaInsert(qryBusca, qryGrava, PrimeiraLinhaInsert(vNomeTabela));
}

void TProdutosController::PreencheDadosProdutos(TIBDatabase& DbOrigem, TIBDatabase& DbDestino, TIBTransaction& /*Transacao*/,
                                                TGauge& Barra, TLabel& lblInfo, const QString& /*vNomeTabela*/,
                                                const QString& vFilial)
{
    // The descriptions are built from vFilial alone, and neither method above is called here
    // directly.
    CopiaTabelas(DbOrigem, DbDestino, Barra, lblInfo, grupos::TabelasProdutos(vFilial));
}
