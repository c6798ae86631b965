/*
 * Empties the branch's CLIENTE and COMPCLIE, then refills both from the source with one query pair
 * per table. The order matters: the open selection supplies the field names for the insert text,
 * and that text supplies the parameters that TLigacaoCampos looks up by name. Both copies share
 * one gauge, so they run one after the other.
 */
#include "ClientesController.h"

#include "CopiaTabela.h"
#include "FrontEnd.h"
#include "IBQuery.h"
#include "classConversao.h"

std::vector<TRegraCampo> TClientesController::RegrasCampos()
{
    // Fields without a rule are assigned as they are; this one goes through AsString.
    return {{QStringLiteral("CODCLIENTE"), TRegraCampo::Texto}};
}

TIBQuery& TClientesController::BuscaClientesBDOrigem(TIBQuery& qryBusca, const QString& vNomeTabela)
{
    qryBusca.SQL().Clear();
    qryBusca.SQL().SetText(QStringLiteral("SELECT * FROM ") + vNomeTabela);
    qryBusca.Open();
    return qryBusca;
}

void TClientesController::PMontaQuery(TIBQuery& qryBusca, TIBQuery& qryGrava, const QString& vNomeTabela)
{
    // MontaInsert appends to the SQL already in qryGrava, so each table needs its own, still
    // empty, insert query.
    MontaInsert(qryBusca, qryGrava, PrimeiraLinhaInsert(vNomeTabela));
}

void TClientesController::PreencheDadosClientes(TIBDatabase& DbOrigem, TIBDatabase& DbDestino, TGauge& Barra, TLabel& lblInfo)
{
    TConversao FConversao(&DbDestino);
    TIBQuery qryBusca, qryBuscaCompClie, qryGrava, qryGravaCompClie;
    qryBusca.SetDatabase(&DbOrigem);
    qryBuscaCompClie.SetDatabase(&DbOrigem);
    qryGrava.SetDatabase(&DbDestino);
    qryGravaCompClie.SetDatabase(&DbDestino);
    // Clears the label and the gauge on every way out, exceptions included.
    TFimCopia fim(Barra, lblInfo);

    FConversao.PLimpaTabela(QStringLiteral("CLIENTE"));
    FConversao.PLimpaTabela(QStringLiteral("COMPCLIE"));
    // The same rows for every branch: read once per run, however many branches copy them.
    for (TIBQuery* q : {&qryBusca, &qryBuscaCompClie}) {
        q->SetUniDirectional(true);
        q->SetShared(true);
    }
    BuscaClientesBDOrigem(qryBusca, QStringLiteral("CLIENTE"));
    BuscaClientesBDOrigem(qryBuscaCompClie, QStringLiteral("COMPCLIE"));
    const qint64 clientes = ContaRegistros(qryBusca, Barra);
    PMontaQuery(qryBusca, qryGrava, QStringLiteral("CLIENTE"));
    PMontaQuery(qryBuscaCompClie, qryGravaCompClie, QStringLiteral("COMPCLIE"));

    const std::vector<TRegraCampo> regras = RegrasCampos();
    CopiaRegistros(QStringLiteral("CLIENTE"), qryBusca, qryGrava, TLigacaoCampos(qryBusca, qryGrava, regras), clientes, Barra, lblInfo,
                   QStringLiteral("Separando Clientes - Registro "));

    // The clients leave the gauge at their own total. Counting the complements replaces its
    // maximum, so that waits until the first copy has ended.
    Barra.SetProgress(0);
    const qint64 complementos = ContaRegistros(qryBuscaCompClie, Barra);
    CopiaRegistros(QStringLiteral("COMPCLIE"), qryBuscaCompClie, qryGravaCompClie, TLigacaoCampos(qryBuscaCompClie, qryGravaCompClie, regras),
                   complementos, Barra, lblInfo,
                   QStringLiteral("Convertendo Complementos de Clientes - Registro "));
}
