// The table descriptions on real Firebird files: the copy, the preview and the verification all
// work from a group's descriptions and from nothing else, so what one writes the others count and
// find, and a description changed changes all three alike.
#include "CopiaTabela.h"
#include "Errors.h"
#include "Fixtures.h"
#include "GruposSeparacao.h"
#include "IBDatabase.h"
#include "IBTransaction.h"
#include "PreviaSeparacao.h"
#include "TabelasDosGrupos.h"
#include "TabelasFilial.h"
#include "VerificacaoSeparacao.h"

#include <QTest>

namespace {

const QString kFilial = QStringLiteral("01");

// The groups as the driver copies them: the branches table, then kGrupos' order.
const TGrupoSeparacao& GrupoNumero(int indice)
{
    return indice == 0 ? kGrupoFiliais : kGrupos[static_cast<size_t>(indice - 1)];
}

size_t Posicao(const std::vector<TTabelaFilial>& tabelas, const QString& tabela)
{
    for (size_t i = 0; i < tabelas.size(); ++i)
        if (tabelas[i].tabela == tabela)
            return i;
    return tabelas.size();
}

} // namespace

class TestDescricoes : public QObject {
    Q_OBJECT

private slots:
    void init();
    void copyPreviewAndVerificationAgree_data();
    void copyPreviewAndVerificationAgree();
    void aChangedDescriptionChangesAllThree_data();
    void aChangedDescriptionChangesAllThree();
    void derivedRowsNeedTheirTable();

private:
    // Copies the descriptions into branch 01 and commits; the listener hears the tables written.
    void Copia(const std::vector<TTabelaFilial>& tabelas, RecordingListener& ouvinte);

    std::unique_ptr<SeparationFiles> files;
    RecordingFrontEnd frontEnd;
    RecordingGauge gauge;
    RecordingLabel label;
};

void TestDescricoes::init()
{
    files = std::make_unique<SeparationFiles>();
    TestConnection s(files->source);
    FillSourceSingleTables(s);
    FillSourceOneProductPerBranch(s);
    s.Exec(QStringLiteral("INSERT INTO PRODUTODETALHE (CODPROD, SEQUENCIA, DETALHE) VALUES ('100010', 1, 'Aço')"));
    s.Exec(QStringLiteral("INSERT INTO PRODUTODETALHE (CODPROD, SEQUENCIA, DETALHE) VALUES ('100010', 2, 'Zinco')"));
    s.Commit();
    frontEnd = {};
    gauge.states.clear();
    label.captions.clear();
}

void TestDescricoes::Copia(const std::vector<TTabelaFilial>& tabelas, RecordingListener& ouvinte)
{
    TFrontEndScope scope(frontEnd);
    TOuvinteScope escuta(ouvinte);
    TestConnection s(files->source);
    TestConnection b(files->Branch(kFilial));
    CopiaTabelas(s.db(), b.db(), gauge, label, tabelas);
    b.Commit();
}

void TestDescricoes::copyPreviewAndVerificationAgree_data()
{
    QTest::addColumn<int>("grupo");
    for (int i = 0; i <= int(kGrupos.size()); ++i)
        QTest::newRow(qPrintable(GrupoNumero(i).chave)) << i;
}

// Each table a group's descriptions name is the table the copy writes, in their order, under its own
// label text; the preview counts as many rows for it as the copy wrote, and the verification expects
// and finds them, derived rows (the stock movements) included.
void TestDescricoes::copyPreviewAndVerificationAgree()
{
    QFETCH(int, grupo);
    const std::vector<TTabelaFilial> tabelas = GrupoNumero(grupo).tabelas(kFilial);
    RecordingListener ouvinte;
    Copia(tabelas, ouvinte);

    QCOMPARE(ouvinte.tables.size(), tabelas.size());
    for (const TTabelaFilial& t : tabelas)
        if (!t.movimentos)
            QVERIFY2(label.captions.contains(t.textoRegistro + QStringLiteral("1 de ") +
                                             QString::number(ouvinte.tables[Posicao(tabelas, t.tabela)].written)),
                     qPrintable(t.tabela));

    TestConnection s(files->source);
    TestConnection b(files->Branch(kFilial));
    TContagensPrevia contadas;
    std::vector<TPreviaTabela> previstas;
    PreveTabelas(s.db(), b.db(), tabelas, contadas, previstas);
    QCOMPARE(previstas.size(), tabelas.size());
    for (size_t i = 0; i < tabelas.size(); ++i) {
        const QString& tabela = tabelas[i].tabela;
        const qint64 gravadas = ouvinte.tables[i].written;
        QCOMPARE(ouvinte.tables[i].table, tabela);
        QVERIFY2(gravadas > 0, qPrintable(tabela));  // the fixture gives every table rows
        QCOMPARE(previstas[i].tabela, tabela);
        QCOMPARE(previstas[i].depois, gravadas);
        QCOMPARE(previstas[i].atuais, gravadas);
        QCOMPARE(previstas[i].somenteNaFilial, qint64(0));  // every row the copy wrote comes back
        QVERIFY(previstas[i].falhas.empty());
        const TVerificacaoTabela v = VerificaTabela(s.db(), b.db(), tabelas[i]);
        QCOMPARE(v.tabela, tabela);
        QCOMPARE(v.esperadas, gravadas);
        QCOMPARE(v.naFilial, gravadas);
        QVERIFY2(v.confere, qPrintable(tabela + u':' + v.somenteEsperadas.join(u';') + u'/' + v.somenteNaFilial.join(u';')));
    }
}

void TestDescricoes::aChangedDescriptionChangesAllThree_data()
{
    QTest::addColumn<int>("grupo");
    QTest::addColumn<QString>("tabela");
    QTest::addColumn<int>("mudanca");
    QTest::addColumn<int>("faltando");  // against the description as it stands
    QTest::addColumn<int>("sobrando");
    QTest::newRow("a rule dropped") << 0 << "FILIAIS" << 0 << 1 << 1;
    QTest::newRow("a selection widened") << 4 << "DOCUPAG" << 1 << 0 << 2;
    QTest::newRow("the movements' company") << 3 << "MVGERAL" << 2 << 1 << 1;
    QTest::newRow("a code kept as it is") << 3 << "PRODUTODETALHE" << 3 << 2 << 2;
}

// A description changed (a field rule, a selection, the derived rows' company) is what the copy
// writes, what the preview counts and what the verification expects: the branch copied with it
// agrees with it, and differs from the description as it stands.
void TestDescricoes::aChangedDescriptionChangesAllThree()
{
    QFETCH(int, grupo);
    QFETCH(QString, tabela);
    QFETCH(int, mudanca);
    QFETCH(int, faltando);
    QFETCH(int, sobrando);
    const std::vector<TTabelaFilial> padrao = GrupoNumero(grupo).tabelas(kFilial);
    std::vector<TTabelaFilial> alteradas = padrao;
    const size_t i = Posicao(alteradas, tabela);
    QVERIFY(i < alteradas.size());
    TTabelaFilial& alterada = alteradas[i];
    switch (mudanca) {
    case 0:
        alterada.regras.clear();  // CODEMPRESA as the source has it, not "00"
        break;
    case 1:
        alterada.selecao = selecoes::DaFilial(tabela, kFilial, false);  // paid ones too
        break;
    case 2:
        alterada.movimentos->empresa = QStringLiteral("07");
        break;
    case 3:
        alterada.regras.clear();  // CODPROD as the source has it
        break;
    }
    RecordingListener ouvinte;
    Copia(alteradas, ouvinte);
    QCOMPARE(ouvinte.tables[i].table, tabela);
    const qint64 gravadas = ouvinte.tables[i].written;
    QVERIFY(gravadas > 0);

    TestConnection s(files->source);
    TestConnection b(files->Branch(kFilial));
    TContagensPrevia contadas;
    std::vector<TPreviaTabela> previstas;
    PreveTabelas(s.db(), b.db(), alteradas, contadas, previstas);
    QCOMPARE(previstas[i].depois, gravadas);
    const TVerificacaoTabela comAlterada = VerificaTabela(s.db(), b.db(), alterada);
    QVERIFY(comAlterada.confere);
    QCOMPARE(comAlterada.esperadas, gravadas);
    const TVerificacaoTabela comPadrao = VerificaTabela(s.db(), b.db(), padrao[i]);
    QVERIFY(!comPadrao.confere);
    QCOMPARE(comPadrao.faltando, qint64(faltando));
    QCOMPARE(comPadrao.sobrando, qint64(sobrando));
    // The preview by the description as it stands finds the same rows only in the branch.
    std::vector<TPreviaTabela> pelaPadrao;
    TContagensPrevia outras;
    PreveTabelas(s.db(), b.db(), padrao, outras, pelaPadrao);
    QCOMPARE(pelaPadrao[i].somenteNaFilial, qint64(sobrando));
    QCOMPARE(previstas[i].somenteNaFilial, qint64(0));
}

// Rows derived from a table that the descriptions do not copy cannot be written: the copy refuses
// before anything is emptied.
void TestDescricoes::derivedRowsNeedTheirTable()
{
    std::vector<TTabelaFilial> tabelas = grupos::TabelasProdutos(kFilial);
    const size_t i = Posicao(tabelas, QStringLiteral("MVGERAL"));
    QVERIFY(i < tabelas.size());
    const std::vector<TTabelaFilial> soMovimentos{tabelas[i]};
    qint64 antes = 0;
    {
        TestConnection b(files->Branch(kFilial));
        antes = b.Value(QStringLiteral("SELECT COUNT(*) FROM MVGERAL")).toLongLong();
    }
    QVERIFY(antes > 0);
    RecordingListener ouvinte;
    QVERIFY_THROWS_EXCEPTION(EVelmoraError, Copia(soMovimentos, ouvinte));
    TestConnection b(files->Branch(kFilial));
    QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM MVGERAL")).toLongLong(), antes);
    QVERIFY(ouvinte.tables.empty());
}

QTEST_GUILESS_MAIN(TestDescricoes)
#include "tst_descricoes.moc"
