/*
 * Thin front over the shared copy code: one method opens the select on a table, one builds its
 * insert, and one runs the client group's table descriptions through CopiaTabelas.
 */
#include "ClientesController.h"

#include "TabelasDosGrupos.h"

TIBQuery& TClientesController::BuscaClientesBDOrigem(TIBQuery& qryBusca, const QString& vNomeTabela)
{
    return AbreSelecao(qryBusca, selecoes::Clientes(vNomeTabela));
}

void TClientesController::PMontaQuery(TIBQuery& qryBusca, TIBQuery& qryGrava, const QString& vNomeTabela)
{
    MontaInsert(qryBusca, qryGrava, PrimeiraLinhaInsert(vNomeTabela));
}

void TClientesController::PreencheDadosClientes(TIBDatabase& DbOrigem, TIBDatabase& DbDestino, TGauge& Barra, TLabel& lblInfo)
{
    CopiaTabelas(DbOrigem, DbDestino, Barra, lblInfo, grupos::TabelasClientes(QString()));
}
