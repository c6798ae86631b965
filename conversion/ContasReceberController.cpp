/*
 * Copies one branch's DOCUREC rows: the selection, the insert builder and the field rules defined
 * here are passed to CopiaTabelaUnica.
 */
#include "ContasReceberController.h"

#include "TabelaUnica.h"

std::vector<TRegraCampo> TContasReceberController::RegrasCampos()
{
    // TextoFixo binds the constant and never reads the field, so a source "03" also arrives as
    // "00".
    return {{QStringLiteral("CODEMPRESA"), TRegraCampo::TextoFixo, QStringLiteral("00")}};
}

TIBQuery& TContasReceberController::BuscaContasReceberBDOrigem(TIBQuery& qryBusca, const QString& vFilial)
{
    return AbreSelecao(qryBusca, SelecaoDaFilial(QStringLiteral("DOCUREC"), vFilial, true));
}

void TContasReceberController::PMontaQuery(TIBQuery& qryBusca, TIBQuery& qryGrava, const QString& vNomeTabela)
{
    // Columns and parameters follow the field order of qryBusca, which must be open by now; field
    // X is bound through :PX.
    MontaInsert(qryBusca, qryGrava, PrimeiraLinhaInsert(vNomeTabela));
}

void TContasReceberController::PreencheDadosContasReceber(TIBDatabase& DbOrigem, TIBDatabase& DbDestino, TGauge& Barra,
                                                          TLabel& lblInfo, const QString& vFilial)
{
    // The lambdas use this object and the caller's vFilial, so both must live until the copy
    // returns.
    CopiaTabelaUnica(DbOrigem, DbDestino, Barra, lblInfo,
                     {QStringLiteral("DOCUREC"), [&](TIBQuery& qryBusca) { BuscaContasReceberBDOrigem(qryBusca, vFilial); },
                      [this](TIBQuery& qryBusca, TIBQuery& qryGrava) { PMontaQuery(qryBusca, qryGrava, QStringLiteral("DOCUREC")); },
                      RegrasCampos(),
                      QStringLiteral("Separando Contas a Receber - Registro ")});
}
