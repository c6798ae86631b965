/*
 * Runs the shared copy of a single table and builds the selection text for a branch's rows.
 * CopiaTabelaUnica fixes the order of the steps, while the callbacks in TCopiaTabelaUnica supply
 * the source query and the INSERT.
 */
#include "TabelaUnica.h"

#include "IBQuery.h"
#include "classConversao.h"

TIBQuery& AbreSelecao(TIBQuery& qryBusca, const QStringList& linhas)
{
    qryBusca.SQL().Clear();
    qryBusca.SQL().SetText(linhas.join(u'\n'));
    qryBusca.Open();
    return qryBusca;
}

// For DOCUPAG and "01" the condition reads DOCUPAG.CODEMPRESA = "01"; text in double quotes needs
// SQL dialect 1. somenteAbertas adds a line restricting SITUACAO to 1 or 3.
QStringList SelecaoDaFilial(const QString& tabela, const QString& vFilial, bool somenteAbertas)
{
    constexpr int kLargura = 43;
    QStringList linhas = {
        LinhaPreenchida(QStringLiteral("SELECT"), kLargura),
        LinhaPreenchida(QStringLiteral("    *"), kLargura),
        LinhaPreenchida(QString(), kLargura),
        LinhaPreenchida(QStringLiteral("FROM"), kLargura),
        LinhaPreenchida(QStringLiteral("    ") + tabela, kLargura),
        LinhaPreenchida(QString(), kLargura),
        LinhaPreenchida(QStringLiteral("WHERE"), kLargura),
        QStringLiteral("    ") + tabela + QStringLiteral(".CODEMPRESA = \"") + vFilial + QStringLiteral("\" "),
    };
    if (somenteAbertas)
        linhas << LinhaPreenchida(QStringLiteral("AND ") + tabela + QStringLiteral(".SITUACAO IN (1,3)"), kLargura);
    return linhas;
}

void CopiaTabelaUnica(TIBDatabase& DbOrigem, TIBDatabase& DbDestino, TGauge& Barra, TLabel& lblInfo, const TCopiaTabelaUnica& copia)
{
    TConversao FConversao(&DbDestino);
    TIBQuery qryBusca;
    qryBusca.SetDatabase(&DbOrigem);
    TIBQuery qryGrava;
    qryGrava.SetDatabase(&DbDestino);
    TFimCopia fim(Barra, lblInfo);  // destroyed first: the clean-up runs before the queries go

    FConversao.PLimpaTabela(copia.tabela);
    // Set before busca opens the query.
    qryBusca.SetUniDirectional(true);
    copia.busca(qryBusca);
    const qint64 total = ContaRegistros(qryBusca, Barra);
    // The INSERT builder receives the selection already open, and the binding is made only once
    // both queries are prepared by the callbacks.
    copia.montaQuery(qryBusca, qryGrava);
    const TLigacaoCampos ligacao(qryBusca, qryGrava, copia.regras);
    CopiaRegistros(copia.tabela, qryBusca, qryGrava, ligacao, total, Barra, lblInfo, copia.textoRegistro);
}
