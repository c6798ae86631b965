// The table of descriptions: every branch table each group writes, with its source selection, its
// field rules, its label text and the rows derived from it. The copy, the preview and the
// verification all read these and nothing else.
#include "TabelasDosGrupos.h"

#include "GruposSeparacao.h"

#include <QStringList>

namespace {

// Runs of blanks added by hand, where LinhaPreenchida is not used. They follow a variable name, so
// the line's length moves with it: "   PRODUTO.*" is 12 characters and becomes 78 with its 66
// blanks, PRODUTODETALHE gives 85. SQL ignores the difference.
QString Espacos(int n)
{
    return QString(n, u' ');
}

// The condition on the first character of the product code, which names the branch that owns it.
QString CondicaoDigitoFilial(const QString& tabela, const QString& vFilial)
{
    // Starts with AND, so it must follow a condition already in the WHERE. The digit is the second
    // character of the branch code: "03" gives mid(1, 1) = "3", and with PRODUTO the line reads
    // AND SUBSTRING(PRODUTO.CODPROD FROM 1 FOR 1) = "3".
    return QStringLiteral(" AND SUBSTRING(") + tabela + QStringLiteral(".CODPROD FROM 1 FOR 1) = \"") + vFilial.mid(1, 1) +
           QStringLiteral("\"") + Espacos(2);
}

// Shared by both product selections below.
constexpr int kLarguraProdutos = 90;

// Selects only the columns of tabela: COMPPROD is joined to filter by company, and its own columns
// stay out of the result, so they never reach the INSERT of a table that lacks them. The filter on
// CODEMPRESA sits on the complement and the digit condition on tabela; a row must pass both.
QStringList SelecaoComComplemento(const QString& tabela, const QString& vFilial)
{
    return {LinhaPreenchida(QStringLiteral(" SELECT"), kLarguraProdutos),
            QStringLiteral("   ") + tabela + QStringLiteral(".*") + Espacos(66),
            Espacos(kLarguraProdutos),
            LinhaPreenchida(QStringLiteral(" FROM"), kLarguraProdutos),
            tabela,
            Espacos(kLarguraProdutos),
            // Inner: the WHERE on COMPPROD drops rows without a complement anyway. An outer join Firebird
            // cannot reorder, and without an index on COMPPROD.CODPROD it loops over both tables.
            LinhaPreenchida(QStringLiteral(" INNER JOIN COMPPROD"), kLarguraProdutos),
            QStringLiteral("   ON COMPPROD.CODPROD = ") + tabela + QStringLiteral(".CODPROD") + Espacos(38),
            Espacos(kLarguraProdutos),
            LinhaPreenchida(QStringLiteral(" WHERE"), kLarguraProdutos),
            QStringLiteral("     COMPPROD.CODEMPRESA = \"") + vFilial + QStringLiteral("\"") + Espacos(46),
            Espacos(kLarguraProdutos),
            CondicaoDigitoFilial(tabela, vFilial)};
}

// The WHERE names COMPPROD outright while the FROM takes tabela, so the text holds together only
// for tabela = "COMPPROD". selecoes::Produtos keeps to that by sending every other table to the
// joined selection.
QStringList SelecaoComplementos(const QString& tabela, const QString& vFilial)
{
    return {LinhaPreenchida(QStringLiteral("   SELECT"), kLarguraProdutos),
            LinhaPreenchida(QStringLiteral("       *"), kLarguraProdutos),
            Espacos(kLarguraProdutos),
            LinhaPreenchida(QStringLiteral("   FROM"), kLarguraProdutos),
            tabela,
            Espacos(kLarguraProdutos),
            LinhaPreenchida(QStringLiteral("   WHERE"), kLarguraProdutos),
            QStringLiteral("       COMPPROD.CODEMPRESA = \"") + vFilial + QStringLiteral("\"") + Espacos(44),
            Espacos(kLarguraProdutos),
            CondicaoDigitoFilial(tabela, vFilial)};
}

// The company code under which a branch's rows are written in its own database.
const QString kEmpresaFilial = QStringLiteral("00");

// The source rows are selected by the branch's code in the company's database and written under
// the fixed one: a DOCUPAG row read with CODEMPRESA "03" goes to the branch as "00".
std::vector<TRegraCampo> EmpresaDaFilial()
{
    return {{QStringLiteral("CODEMPRESA"), TRegraCampo::TextoFixo, kEmpresaFilial}};
}

// A rule without a fixed value, unlike EmpresaDaFilial: what is written still comes from the row's
// own field.
std::vector<TRegraCampo> CodigoComoTexto(const QString& campo)
{
    return {{campo, TRegraCampo::Texto}};
}

// Shared by PRODUTO, COMPPROD, MVGERAL and PRODUTODETALHE. The four must keep the same rule for
// CODPROD, or their rows would no longer match each other by product code in the branch.
std::vector<TRegraCampo> CodigoProdutoReescrito()
{
    return {{QStringLiteral("CODPROD"), TRegraCampo::CodigoProduto}};
}

} // namespace

namespace selecoes {

// Both names go into the text as they come, with no quoting or check, so tabela must have a
// CODEMPRESA column, and a SITUACAO column too when somenteAbertas is true. For "DOCUPAG" and "03"
// the condition reads DOCUPAG.CODEMPRESA = "03".
QString DaFilial(const QString& tabela, const QString& vFilial, bool somenteAbertas)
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
    // Must stay the last line, since it continues the WHERE. The accounts payable and receivable
    // ask for it; FILIAIS does not, and its text ends at the company condition.
    if (somenteAbertas)
        linhas << LinhaPreenchida(QStringLiteral("AND ") + tabela + QStringLiteral(".SITUACAO IN (1,3)"), kLargura);
    return linhas.join(u'\n');
}

// No WHERE: customers are not divided by branch, so the same rows are selected whatever the
// branch.
QString Clientes(const QString& tabela)
{
    return QStringLiteral("SELECT * FROM ") + tabela;
}

QString Fornecedores()
{
    constexpr int kLargura = 54;
    return QStringList{LinhaPreenchida(QStringLiteral("SELECT"), kLargura), LinhaPreenchida(QStringLiteral("      *"), kLargura),
                       LinhaPreenchida(QString(), kLargura), LinhaPreenchida(QStringLiteral("  FROM"), kLargura),
                       LinhaPreenchida(QStringLiteral("      FORNECE"), kLargura)}
        .join(u'\n');
}

// COMPPROD has a selection of its own because the joined one would name it twice, in the FROM and
// in the JOIN, leaving its columns ambiguous. The name is compared exactly, upper case included.
QString Produtos(const QString& tabela, const QString& vFilial)
{
    return (tabela == u"COMPPROD" ? SelecaoComplementos(tabela, vFilial) : SelecaoComComplemento(tabela, vFilial)).join(u'\n');
}

} // namespace selecoes

namespace grupos {

std::vector<TTabelaFilial> TabelasFiliais(const QString& vFilial)
{
    return {{QStringLiteral("FILIAIS"), selecoes::DaFilial(QStringLiteral("FILIAIS"), vFilial, false), EmpresaDaFilial(),
             QStringLiteral("Separando Filiais - Registro ")}};
}

// The branch code is not used, as the selections are the same for every branch. Both tables share
// one rule for CODCLIENTE, so a customer and its complement keep matching codes.
std::vector<TTabelaFilial> TabelasClientes(const QString&)
{
    const QString clientes = QStringLiteral("CLIENTE"), complementos = QStringLiteral("COMPCLIE");
    const std::vector<TRegraCampo> regras = CodigoComoTexto(QStringLiteral("CODCLIENTE"));
    return {
        {clientes, selecoes::Clientes(clientes), regras, QStringLiteral("Separando Clientes - Registro "), true},
        {complementos, selecoes::Clientes(complementos), regras, QStringLiteral("Convertendo Complementos de Clientes - Registro "), true},
    };
}

std::vector<TTabelaFilial> TabelasFornecedores(const QString&)
{
    return {{QStringLiteral("FORNECE"), selecoes::Fornecedores(), CodigoComoTexto(QStringLiteral("CODFORNEC")),
             QStringLiteral("Separando Fornecedores - Registro "), true}};
}

// For branch "03" these selections take what has a complement under CODEMPRESA "03" and a CODPROD
// starting with "3".
std::vector<TTabelaFilial> TabelasProdutos(const QString& vFilial)
{
    const QString produtos = QStringLiteral("PRODUTO"), complementos = QStringLiteral("COMPPROD"),
                  detalhes = QStringLiteral("PRODUTODETALHE");
    // Complements need both rules, the rewritten product code and the fixed company; PRODUTO and
    // PRODUTODETALHE get the first alone.
    std::vector<TRegraCampo> regrasComplementos = CodigoProdutoReescrito();
    regrasComplementos.push_back(EmpresaDaFilial().front());
    // One text for two entries: MVGERAL is derived from the same source rows as COMPPROD, so a
    // change to this selection changes the stock movements along with the complements.
    const QString selecaoComplementos = selecoes::Produtos(complementos, vFilial);
    return {
        {produtos, selecoes::Produtos(produtos, vFilial), CodigoProdutoReescrito(), QStringLiteral("Separando Produtos - Registro ")},
        {complementos, selecaoComplementos, regrasComplementos, QStringLiteral("Convertendo Complementos de Produtos - Registro ")},
        // One opening stock movement per complement, written just before the complement itself.
        {QStringLiteral("MVGERAL"), selecaoComplementos, regrasComplementos, {}, false,
         TMovimentos{complementos, kEmpresaFilial, QStringLiteral("CODPROD"), QStringLiteral("ESTOQUE"), QStringLiteral("PRECOCUSTO"),
                     QStringLiteral("PRECOMEDIO")}},
        {detalhes, selecoes::Produtos(detalhes, vFilial), CodigoProdutoReescrito(),
         QStringLiteral("Convertendo Detalhes de Produtos - Registro ")},
    };
}

// Passes true for somenteAbertas, so documents with a SITUACAO other than 1 or 3 stay out of the
// branch.
std::vector<TTabelaFilial> TabelasContasPagar(const QString& vFilial)
{
    return {{QStringLiteral("DOCUPAG"), selecoes::DaFilial(QStringLiteral("DOCUPAG"), vFilial, true), EmpresaDaFilial(),
             QStringLiteral("Separando Contas a Pagar - Registro ")}};
}

// Same selection and rule as the accounts payable, on DOCUREC.
std::vector<TTabelaFilial> TabelasContasReceber(const QString& vFilial)
{
    return {{QStringLiteral("DOCUREC"), selecoes::DaFilial(QStringLiteral("DOCUREC"), vFilial, true), EmpresaDaFilial(),
             QStringLiteral("Separando Contas a Receber - Registro ")}};
}

} // namespace grupos
