#include "FornecedoresController.h"

#include "TabelaUnica.h"

namespace {

QStringList SelecaoFornecedores()
{
    constexpr int kLargura = 54;
    return {LinhaPreenchida(QStringLiteral("SELECT"), kLargura), LinhaPreenchida(QStringLiteral("      *"), kLargura),
            LinhaPreenchida(QString(), kLargura), LinhaPreenchida(QStringLiteral("  FROM"), kLargura),
            LinhaPreenchida(QStringLiteral("      FORNECE"), kLargura)};
}

const QString kPrimeiraLinha = QStringLiteral(" INSERT INTO FORNECE (");

} // namespace

TIBQuery& TFornecedoresController::BuscaFornecedoresBDOrigem(TIBQuery& qryBusca)
{
    return AbreSelecao(qryBusca, SelecaoFornecedores());
}

void TFornecedoresController::PMontaQuery(TIBQuery& qryBusca, TIBQuery& qryGrava)
{
    MontaInsert(qryBusca, qryGrava, kPrimeiraLinha);
}

void TFornecedoresController::PreencheDadosFornecedores(TIBDatabase& DbOrigem, TIBDatabase& DbDestino, TGauge& Barra, TLabel& lblInfo)
{
    CopiaTabelaUnica(DbOrigem, DbDestino, Barra, lblInfo,
                     {QStringLiteral("FORNECE"), [this](TIBQuery& qryBusca) { BuscaFornecedoresBDOrigem(qryBusca); },
                      [this](TIBQuery& qryBusca, TIBQuery& qryGrava) { PMontaQuery(qryBusca, qryGrava); },
                      {{QStringLiteral("CODFORNEC"), TRegraCampo::Texto}},
                      QStringLiteral("Separando Fornecedores - Registro ")});
}
