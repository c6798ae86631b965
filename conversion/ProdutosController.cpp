/*
 * Copies one branch's products, complements and details from the source database to the branch
 * database, and writes one stock movement for each complement. The selections are built as lines
 * of SQL that filter by the first digit of the product code and by the company in COMPPROD.
 * PreencheDadosProdutos clears the target tables, opens the selections, prepares the inserts and
 * runs three copies in turn. The movements are written by a callback during the complement copy,
 * and those still pending are flushed right after it.
 */
#include "ProdutosController.h"

#include "CopiaTabela.h"
#include "FrontEnd.h"
#include "Errors.h"
#include "IBQuery.h"
#include "TabelaUnica.h"
#include "classConversao.h"

#include <QElapsedTimer>
#include <QStringList>

namespace {

constexpr int kLargura = 90;

QString Espacos(int n)
{
    // The padding does not change what the engine selects.
    return QString(n, u' ');
}

// The condition on the first character of the product code, which names the branch that owns it.
QString CondicaoDigitoFilial(const QString& tabela, const QString& vFilial)
{
    // For branch "02" and table PRODUTO this gives AND SUBSTRING(PRODUTO.CODPROD FROM 1 FOR 1) =
    // "2". It starts with AND, so it must follow another condition. Double quotes enclose text
    // only in SQL dialect 1; in dialect 3 the engine would take "2" for a column name.
    return QStringLiteral(" AND SUBSTRING(") + tabela + QStringLiteral(".CODPROD FROM 1 FOR 1) = \"") + vFilial.mid(1, 1) +
           QStringLiteral("\"") + Espacos(2);
}

QStringList SelecaoComComplemento(const QString& tabela, const QString& vFilial)
{
    // Only the table's own columns are selected, which keeps COMPPROD's fields out of the insert.
    // A row comes out once for each complement it matches, so the result has no repeats only while
    // a product has a single complement in the company.
    return {LinhaPreenchida(QStringLiteral(" SELECT"), kLargura),
            QStringLiteral("   ") + tabela + QStringLiteral(".*") + Espacos(66),
            Espacos(kLargura),
            LinhaPreenchida(QStringLiteral(" FROM"), kLargura),
            tabela,
            Espacos(kLargura),
            // Inner: the WHERE on COMPPROD drops rows without a complement anyway. An outer join Firebird
            // cannot reorder, and without an index on COMPPROD.CODPROD it loops over both tables.
            LinhaPreenchida(QStringLiteral(" INNER JOIN COMPPROD"), kLargura),
            QStringLiteral("   ON COMPPROD.CODPROD = ") + tabela + QStringLiteral(".CODPROD") + Espacos(38),
            Espacos(kLargura),
            LinhaPreenchida(QStringLiteral(" WHERE"), kLargura),
            QStringLiteral("     COMPPROD.CODEMPRESA = \"") + vFilial + QStringLiteral("\"") + Espacos(46),
            Espacos(kLargura),
            CondicaoDigitoFilial(tabela, vFilial)};
}

// The conditions name COMPPROD directly, so the table passed in must be COMPPROD;
// BuscaProdutosBDOrigem calls it for no other.
QStringList SelecaoComplementos(const QString& tabela, const QString& vFilial)
{
    return {LinhaPreenchida(QStringLiteral("   SELECT"), kLargura),
            LinhaPreenchida(QStringLiteral("       *"), kLargura),
            Espacos(kLargura),
            LinhaPreenchida(QStringLiteral("   FROM"), kLargura),
            tabela,
            Espacos(kLargura),
            LinhaPreenchida(QStringLiteral("   WHERE"), kLargura),
            QStringLiteral("       COMPPROD.CODEMPRESA = \"") + vFilial + QStringLiteral("\"") + Espacos(44),
            Espacos(kLargura),
            CondicaoDigitoFilial(tabela, vFilial)};
}

// A field read on every row, found once; a missing one fails at the first row that needs it.
const TField& CampoObrigatorio(TIBQuery& query, const TField* campo, const QString& nome)
{
    return campo ? *campo : query.FieldByName(nome);
}

} // namespace

std::vector<TRegraCampo> TProdutosController::RegrasCampos(const QString& vNomeTabela)
{
    // The product code has a rule in each table. COMPPROD also gets a fixed company: a complement
    // selected for branch "02" has CODEMPRESA "02" in the source and is written with "00".
    std::vector<TRegraCampo> regras = {{QStringLiteral("CODPROD"), TRegraCampo::CodigoProduto}};
    if (vNomeTabela == u"COMPPROD")
        regras.push_back({QStringLiteral("CODEMPRESA"), TRegraCampo::TextoFixo, OrigemMovimento().empresa});
    return regras;
}

TProdutosController::TOrigemMovimento TProdutosController::OrigemMovimento()
{
    // The company code is kept here for both the complement rows and their movements, so the two
    // cannot drift apart. The other three values are the COMPPROD fields from which a movement
    // takes its quantity, cost and average price.
    return {QStringLiteral("00"), QStringLiteral("ESTOQUE"), QStringLiteral("PRECOCUSTO"), QStringLiteral("PRECOMEDIO")};
}

TIBQuery& TProdutosController::BuscaProdutosBDOrigem(TIBQuery& qryBusca, const QString& vNomeTabela, const QString& vFilial)
{
    // COMPPROD carries the company itself and needs no join; the other tables reach it through
    // their complement.
    return AbreSelecao(qryBusca, vNomeTabela == u"COMPPROD" ? SelecaoComplementos(vNomeTabela, vFilial)
                                                              : SelecaoComComplemento(vNomeTabela, vFilial));
}

void TProdutosController::PMontaQuery(TIBQuery& qryBusca, TIBQuery& qryGrava, const QString& vNomeTabela)
{
    MontaInsert(qryBusca, qryGrava, PrimeiraLinhaInsert(vNomeTabela));
}

void TProdutosController::PreencheDadosProdutos(TIBDatabase& DbOrigem, TIBDatabase& DbDestino, TIBTransaction& /*Transacao*/,
                                                TGauge& Barra, TLabel& lblInfo, const QString& /*vNomeTabela*/,
                                                const QString& vFilial)
{
    TConversao FConversao(&DbDestino);
    TIBQuery qryBusca, qryBuscaCompProd, qryBuscaProdDetalhe, qryGrava, qryGravaCompProd, qryGravaProdDetalhe;
    // The source is read forward only, so rows are not kept in memory and each selection can be
    // gone through just once.
    for (TIBQuery* q : {&qryBusca, &qryBuscaCompProd, &qryBuscaProdDetalhe}) {
        q->SetDatabase(&DbOrigem);
        q->SetUniDirectional(true);
    }
    for (TIBQuery* q : {&qryGrava, &qryGravaCompProd, &qryGravaProdDetalhe})
        q->SetDatabase(&DbDestino);
    // Declared after the queries, so it is destroyed before them, on a normal return and on an
    // exception alike.
    TFimCopia fim(Barra, lblInfo);

    // MVGERAL is cleared with the others although no selection is opened for it: its rows come
    // from gravaMovimento below. All four are cleared before the first insert.
    for (const char* tabela : {"PRODUTO", "COMPPROD", "PRODUTODETALHE", "MVGERAL"})
        FConversao.PLimpaTabela(QString::fromLatin1(tabela));

    BuscaProdutosBDOrigem(qryBusca, QStringLiteral("PRODUTO"), vFilial);
    BuscaProdutosBDOrigem(qryBuscaCompProd, QStringLiteral("COMPPROD"), vFilial);
    BuscaProdutosBDOrigem(qryBuscaProdDetalhe, QStringLiteral("PRODUTODETALHE"), vFilial);
    const qint64 produtos = ContaRegistros(qryBusca, Barra);
    PMontaQuery(qryBusca, qryGrava, QStringLiteral("PRODUTO"));
    PMontaQuery(qryBuscaCompProd, qryGravaCompProd, QStringLiteral("COMPPROD"));
    PMontaQuery(qryBuscaProdDetalhe, qryGravaProdDetalhe, QStringLiteral("PRODUTODETALHE"));

    // The TLigacaoCampos object is a temporary that lives only until this call returns.
    CopiaRegistros(QStringLiteral("PRODUTO"), qryBusca, qryGrava, TLigacaoCampos(qryBusca, qryGrava, RegrasCampos(QStringLiteral("PRODUTO"))), produtos, Barra, lblInfo,
                   QStringLiteral("Separando Produtos - Registro "));

    // Complements: each one's stock movement is written before the complement row itself.
    Barra.SetProgress(0);
    const qint64 complementos = ContaRegistros(qryBuscaCompProd, Barra);
    // FindField returns null for a missing field and raises nothing, so a branch without
    // complements gets through even if one of these fields does not exist.
    const TField* campoCodigo = qryBuscaCompProd.FindField(QStringLiteral("CODPROD"));
    const TOrigemMovimento movimento = OrigemMovimento();
    const TField* campoEstoque = qryBuscaCompProd.FindField(movimento.estoque);
    const TField* campoCusto = qryBuscaCompProd.FindField(movimento.precoCusto);
    const TField* campoMedio = qryBuscaCompProd.FindField(movimento.precoMedio);
    const QString& empresa = movimento.empresa;
    // The movements go with the complements, several per round trip where the connection asks for it.
    FConversao.PAgrupaMovimentos(complementos);
    // Reads whatever row qryBuscaCompProd stands on, so it must be called once per row and before
    // the query moves on. The product code goes through CodigoProdutoFilial first and is not
    // written as it was read.
    auto gravaMovimento = [&] {
        const QString codigoProduto =
            CodigoProdutoFilial(CampoObrigatorio(qryBuscaCompProd, campoCodigo, QStringLiteral("CODPROD")).AsString());
        FConversao.PGravaEstoqueProduto(DbDestino, empresa, codigoProduto,
                                        CampoObrigatorio(qryBuscaCompProd, campoEstoque, movimento.estoque).AsFloat(),
                                        CampoObrigatorio(qryBuscaCompProd, campoCusto, movimento.precoCusto).AsFloat(),
                                        CampoObrigatorio(qryBuscaCompProd, campoMedio, movimento.precoMedio).AsFloat());
    };
    double segundosMovimentos = 0;
    // The returned count is kept because it also serves as the number of movements reported for
    // MVGERAL.
    const qint64 complementosGravados = CopiaRegistros(QStringLiteral("COMPPROD"), qryBuscaCompProd, qryGravaCompProd,
                   TLigacaoCampos(qryBuscaCompProd, qryGravaCompProd, RegrasCampos(QStringLiteral("COMPPROD"))),
                   complementos, Barra, lblInfo, QStringLiteral("Convertendo Complementos de Produtos - Registro "), gravaMovimento,
                   &segundosMovimentos);
    QElapsedTimer relogioPendentes;
    relogioPendentes.start();
    // Grouped movements may still be waiting when the last complement has been copied; without
    // this call they would be missing from the branch. It must also come before MVGERAL is
    // reported as copied.
    FConversao.PGravaMovimentosPendentes();
    // Adds the flush to the time already spent in the callback: 250,000,000 ns add 0.25 s.
    segundosMovimentos += relogioPendentes.nsecsElapsed() / 1e9;
    // One movement per complement, written with it: its seconds are those spent writing the movements.
    AvisaTabelaCopiada(QStringLiteral("MVGERAL"), complementosGravados, complementosGravados, segundosMovimentos);

    Barra.SetProgress(0);
    const qint64 detalhes = ContaRegistros(qryBuscaProdDetalhe, Barra);
    // Details have no callback, and their only field rule is the one for CODPROD.
    CopiaRegistros(QStringLiteral("PRODUTODETALHE"), qryBuscaProdDetalhe, qryGravaProdDetalhe, TLigacaoCampos(qryBuscaProdDetalhe, qryGravaProdDetalhe, RegrasCampos(QStringLiteral("PRODUTODETALHE"))),
                   detalhes, Barra, lblInfo, QStringLiteral("Convertendo Detalhes de Produtos - Registro "));
}
