/*
 * Copies the one FILIAIS row of a branch by handing CopiaTabelaUnica the pieces it works with: a
 * selection filtered by the branch code, an INSERT builder and the field rules. The methods keep
 * no state between calls.
 */
#include "FiliaisController.h"

#include "TabelaUnica.h"

std::vector<TRegraCampo> TFiliaisController::RegrasCampos()
{
    // The branch's row carries "00" whatever code it was selected by: the row of "02" also arrives
    // with CODEMPRESA "00".
    return {{QStringLiteral("CODEMPRESA"), TRegraCampo::TextoFixo, QStringLiteral("00")}};
}

TIBQuery& TFiliaisController::BuscaFilialBDOrigem(TIBQuery& qryBusca, const QString& vFilial)
{
    return AbreSelecao(qryBusca, SelecaoDaFilial(QStringLiteral("FILIAIS"), vFilial, false));
}

void TFiliaisController::PMontaQuery(TIBQuery& qryBusca, TIBQuery& qryGrava, const QString& vNomeTabela)
{
    MontaInsert(qryBusca, qryGrava, PrimeiraLinhaInsert(vNomeTabela));
}

void TFiliaisController::PreencheDadosFilial(TIBDatabase& DbOrigem, TIBDatabase& DbDestino, TGauge& Barra, TLabel& lblInfo,
                                             const QString& vFilial)
{
    // The selection holds vFilial by reference, so it must not be used after this call.
    CopiaTabelaUnica(DbOrigem, DbDestino, Barra, lblInfo,
                     {QStringLiteral("FILIAIS"), [&](TIBQuery& qryBusca) { BuscaFilialBDOrigem(qryBusca, vFilial); },
                      [this](TIBQuery& qryBusca, TIBQuery& qryGrava) { PMontaQuery(qryBusca, qryGrava, QStringLiteral("FILIAIS")); },
                      RegrasCampos(),
                      QStringLiteral("Separando Filiais - Registro ")});
}
