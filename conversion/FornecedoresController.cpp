/*
 * Copies FORNECE whole into a branch: PreencheDadosFornecedores passes CopiaTabelaUnica the
 * selection, the INSERT builder and the field rules. No branch code enters anywhere, which is what
 * lets the branches of a run share one read of the source.
 */
#include "FornecedoresController.h"

#include "IBQuery.h"
#include "TabelaUnica.h"

namespace {

// There is no WHERE clause, so each branch receives all the suppliers. A filter by branch added
// here would break the sharing set in PreencheDadosFornecedores.
QStringList SelecaoFornecedores()
{
    constexpr int kLargura = 54;
    return {LinhaPreenchida(QStringLiteral("SELECT"), kLargura), LinhaPreenchida(QStringLiteral("      *"), kLargura),
            LinhaPreenchida(QString(), kLargura), LinhaPreenchida(QStringLiteral("  FROM"), kLargura),
            LinhaPreenchida(QStringLiteral("      FORNECE"), kLargura)};
}

const QString kPrimeiraLinha = QStringLiteral(" INSERT INTO FORNECE (");

} // namespace

std::vector<TRegraCampo> TFornecedoresController::RegrasCampos()
{
    return {{QStringLiteral("CODFORNEC"), TRegraCampo::Texto}};
}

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
                     {QStringLiteral("FORNECE"),
                      [this](TIBQuery& qryBusca) {
                          qryBusca.SetShared(true);  // the same rows for every branch: read once per run
                          // This call opens the query, so the shared mark has to be set before it.
                          BuscaFornecedoresBDOrigem(qryBusca);
                      },
                      [this](TIBQuery& qryBusca, TIBQuery& qryGrava) { PMontaQuery(qryBusca, qryGrava); },
                      RegrasCampos(),
                      QStringLiteral("Separando Fornecedores - Registro ")});
}
