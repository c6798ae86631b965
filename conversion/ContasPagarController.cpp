/*
 * Copies one branch's DOCUPAG rows by handing CopiaTabelaUnica the selection, the insert builder,
 * the field rules and the progress text.
 */
#include "ContasPagarController.h"

#include "TabelaUnica.h"

std::vector<TRegraCampo> TContasPagarController::RegrasCampos()
{
    // The source value is ignored: a row with CODEMPRESA "07" is written with "00", and the other
    // fields keep their own values.
    return {{QStringLiteral("CODEMPRESA"), TRegraCampo::TextoFixo, QStringLiteral("00")}};
}

TIBQuery& TContasPagarController::BuscaContasPagarBDOrigem(TIBQuery& qryBusca, const QString& vFilial)
{
    return AbreSelecao(qryBusca, SelecaoDaFilial(QStringLiteral("DOCUPAG"), vFilial, true));
}

void TContasPagarController::PMontaQuery(TIBQuery& qryBusca, TIBQuery& qryGrava, const QString& vNomeTabela)
{
    // Needs qryBusca open, since the column list and the :P parameters come from its fields.
    MontaInsert(qryBusca, qryGrava, PrimeiraLinhaInsert(vNomeTabela));
}

void TContasPagarController::PreencheDadosContasPagar(TIBDatabase& DbOrigem, TIBDatabase& DbDestino, TGauge& Barra, TLabel& lblInfo,
                                                      const QString& vFilial)
{
    // The first lambda holds vFilial by reference, so it must not outlive this call.
    CopiaTabelaUnica(DbOrigem, DbDestino, Barra, lblInfo,
                     {QStringLiteral("DOCUPAG"), [&](TIBQuery& qryBusca) { BuscaContasPagarBDOrigem(qryBusca, vFilial); },
                      [this](TIBQuery& qryBusca, TIBQuery& qryGrava) { PMontaQuery(qryBusca, qryGrava, QStringLiteral("DOCUPAG")); },
                      RegrasCampos(),
                      QStringLiteral("Separando Contas a Pagar - Registro ")});
}
