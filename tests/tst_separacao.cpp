// The branch driver on real Firebird files: group order, option values, a branch that is all or
// nothing, triggers switched on again on every path, and bad sources.
#include "ClassesConversaoController.h"
#include "ContextoDoAmbiente.h"
#include "Errors.h"
#include "ExecucaoSeparacao.h"
#include "Fixtures.h"
#include "IBDatabase.h"
#include "IBTransaction.h"
#include "StringList.h"
#include "TabelasFilial.h"
#include "TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {

// Every list begins with the seven bare keys, which have no "=S" and so tick nothing. The given
// lines follow, so a ticked key occurs twice: Options({"FORNECEDORES=S"}) has eight lines, and
// only the last one makes the group run.
TStringList Options(const QStringList& lines)
{
    TStringList params;
    for (const char* key : {"CLIENTES", "FORNECEDORES", "PRODUTOS", "CONTASPAGAR", "CONTASRECEBER", "CAMINHO BD DESTINO", "CAMINHO BD ORIGEM"})
        params.Add(QString::fromLatin1(key));
    for (const QString& line : lines)
        params.Add(line);
    return params;
}

// Rows per round trip of every insert batch the run makes, for a scope (the default otherwise): given
// to the branch's connection in its link profile, as a front end gives it.
int gRowsPerCall = 0;
class RowsPerCallScope {
public:
    explicit RowsPerCallScope(int rows) { gRowsPerCall = rows > 0 ? rows : 0; }
    ~RowsPerCallScope() { gRowsPerCall = 0; }
    RowsPerCallScope(const RowsPerCallScope&) = delete;
    RowsPerCallScope& operator=(const RowsPerCallScope&) = delete;
};

// Deliberately not in copying order: receivables stand first here but are copied last, which shows
// that the order of the ticks does not decide the order of the run.
const QStringList kAllGroups = {"CONTASRECEBER=S", "PRODUTOS=S", "CLIENTES=S", "CONTASPAGAR=S", "FORNECEDORES=S"};

} // namespace

class TestSeparacao : public QObject {
    Q_OBJECT

private slots:
    void init();
    void groupTable_data();
    void groupTable();
    void allGroupsInTheirOrder();
    void tablesWrittenAreTheDefinitions_data();
    void tablesWrittenAreTheDefinitions();
    void onlyExactlySRunsAGroup_data();
    void onlyExactlySRunsAGroup();
    void failedBranchIsLeftAsBefore_data();
    void failedBranchIsLeftAsBefore();
    void writeErrorNamesItsPlace_data();
    void writeErrorNamesItsPlace();
    void badSource_data();
    void badSource();
    void lockedBranchGivesUp();
    void closedDestinationRaises();
    void severalRowsPerRoundTripWriteTheSameBranch_data();
    void severalRowsPerRoundTripWriteTheSameBranch();

private:
    // Gives back the driver's own result: true for a separated branch, false when the failure was
    // reported in a box. The recorders are not cleared here, so what they hold adds up until the
    // next init.
    bool Run(const TStringList& options, const QString& filial, const QString& sourcePath, int lockTimeout = 0);

    std::unique_ptr<SeparationFiles> files;
    RecordingFrontEnd frontEnd;
    RecordingGauge gauge;
    RecordingLabel label;
};

// Builds a source with one client, one product and one complement for branch "01". The product
// code starts with "1", the digit by which that branch's products are selected, so branch "02"
// finds no product in this source.
void TestSeparacao::init()
{
    files = std::make_unique<SeparationFiles>();
    TestConnection s(files->source);
    FillSourceSingleTables(s);
    s.Exec(QStringLiteral("INSERT INTO CLIENTE (CODCLIENTE, NOME) VALUES ('C1', 'Cliente Um')"));
    s.Exec(QStringLiteral("INSERT INTO COMPCLIE (CODCLIENTE, CODEMPRESA) VALUES ('C1', '01')"));
    s.Exec(QStringLiteral("INSERT INTO PRODUTO (CODPROD, DESCRICAO) VALUES ('100023', 'Parafuso')"));
    s.Exec(QStringLiteral("INSERT INTO COMPPROD (CODPROD, CODEMPRESA, ESTOQUE, PRECOCUSTO, PRECOMEDIO) VALUES ('100023', '01', 5, 1.5, 1.25)"));
    s.Exec(QStringLiteral("INSERT INTO PRODUTODETALHE (CODPROD, SEQUENCIA, DETALHE) VALUES ('100023', 1, 'Aço')"));
    // Run reads the source through another connection, which sees only committed rows.
    s.Commit();
    // The recorders are members and outlive a data row. Without this, the boxes of an earlier row
    // would upset the checks for exactly one box or none.
    frontEnd = {};
    gauge.states.clear();
    label.captions.clear();
}

bool TestSeparacao::Run(const TStringList& options, const QString& filial, const QString& sourcePath, int lockTimeout)
{
    TFrontEndScope scope(frontEnd);
    TIBDatabase origem;
    TIBTransaction transacaoOrigem;
    origem.SetDefaultTransaction(&transacaoOrigem);
    origem.SetDatabaseName(sourcePath);
    TestConnection destino(files->Branch(filial), lockTimeout);
    TPerfilLigacao perfil;
    perfil.linhasPorEnvio = gRowsPerCall;
    destino.db().SetPerfilLigacao(perfil);
    destino.tr().StartTransaction();
    return TClassesConversaoController(PastaDoDiario()).FEfetuaConversao(options, origem, destino.db(), destino.tr(), gauge, label, filial);
}

// The one table every part names the groups by: its rows in order, and the option list a run builds
// from the ticks it receives.
void TestSeparacao::groupTable_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("checkBox");
    QTest::addColumn<QString>("option");
    QTest::newRow("clients") << 0 << "CLIENTES" << "Clientes" << "chkClientes" << "--clientes";
    QTest::newRow("suppliers") << 1 << "FORNECEDORES" << "Fornecedores" << "chkFornecedores" << "--fornecedores";
    QTest::newRow("products") << 2 << "PRODUTOS" << "Produtos" << "chkProdutos" << "--produtos";
    QTest::newRow("payables") << 3 << "CONTASPAGAR" << "Contas a Pagar" << "chkContasPagar" << "--contas-pagar";
    QTest::newRow("receivables") << 4 << "CONTASRECEBER" << "Contas a Receber" << "chkContasReceber" << "--contas-receber";
}

void TestSeparacao::groupTable()
{
    QFETCH(int, index);
    QFETCH(QString, key);
    QFETCH(QString, label);
    QFETCH(QString, checkBox);
    QFETCH(QString, option);
    // Checked before the table is indexed. It also makes a sixth group fail here until it gets a
    // data row.
    QCOMPARE(kGrupos.size(), size_t(5));
    // Has to stay a reference: the last loop compares addresses, and a copy would equal no entry
    // of kGrupos.
    const TGrupoSeparacao& grupo = kGrupos[size_t(index)];
    QCOMPARE(grupo.chave, key);
    QCOMPARE(grupo.rotulo, label);
    QCOMPARE(grupo.marca, checkBox);
    QCOMPARE(grupo.opcao, option);
    // Only this group ticked: the option list carries the seven bare keys and this one's "S".
    TGruposSeparacao ticks;
    // marcado is a pointer to member, so the table itself says which flag of the ticks belongs to
    // the group. An entry that points to another group's flag shows up as the wrong "=S" line
    // below.
    ticks.*grupo.marcado = true;
    const TStringList MParams = ListaParametros(ticks);
    QCOMPARE(MParams.Lines(), (QStringList{"CLIENTES", "FORNECEDORES", "PRODUTOS", "CONTASPAGAR", "CONTASRECEBER", "CAMINHO BD DESTINO",
                                           "CAMINHO BD ORIGEM", key + "=S"}));
    QCOMPARE(GruposMarcados(MParams), QStringList{key});
    // For the clients row, Marcado must be true for the first entry and false for the other four,
    // although their bare keys are in the list too.
    for (const TGrupoSeparacao& outro : kGrupos)
        QCOMPARE(Marcado(MParams, outro), &outro == &grupo);
}

void TestSeparacao::allGroupsInTheirOrder()
{
    QVERIFY(Run(Options(kAllGroups), QStringLiteral("01"), files->source));
    QVERIFY2(frontEnd.boxes.empty(), qPrintable(frontEnd.Texts().join(u'\n')));
    QStringList order;
    for (const QString& caption : label.captions) {
        // Reduces the progress captions to their stage: "Separando Clientes - Registro 1" gives
        // "Separando Clientes", and a caption without the separator stays whole. Only the first
        // appearance of a stage is kept, and the empty captions of a cleared label are skipped.
        const QString group = caption.section(QStringLiteral(" - Registro "), 0, 0);
        if (!caption.isEmpty() && !order.contains(group))
            order << group;
    }
    // The branches table leads although no tick asks for it. MVGERAL has no stage of its own: it
    // is filled while the products are copied.
    QCOMPARE(order, (QStringList{"Separando Filiais", "Separando Clientes", "Convertendo Complementos de Clientes", "Separando Fornecedores",
                                 "Separando Produtos", "Convertendo Complementos de Produtos", "Convertendo Detalhes de Produtos",
                                 "Separando Contas a Pagar", "Separando Contas a Receber"}));
    QCOMPARE(gauge.Progress(), 0);
    TestConnection b(files->Branch(QStringLiteral("01")));
    // Codes are rewritten on the way: the branch separated as "01" is "00" in its own file, and
    // product 100023 becomes 000023 below.
    QCOMPARE(b.Value(QStringLiteral("SELECT CODEMPRESA FROM FILIAIS")).toString(), QStringLiteral("00"));
    // Suppliers are copied whole, hence 3. Payables and receivables are only those of the branch
    // with SITUACAO 1 or 3, hence 2 of each.
    QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FORNECE")).toInt(), 3);
    QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM DOCUPAG")).toInt(), 2);
    QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM DOCUREC")).toInt(), 2);
    QCOMPARE(b.Value(QStringLiteral("SELECT CODCLIENTE FROM CLIENTE")).toString(), QStringLiteral("C1"));
    QCOMPARE(b.Value(QStringLiteral("SELECT CODPROD FROM PRODUTO")).toString(), QStringLiteral("000023"));
    QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM MVGERAL")).toInt(), 1);
    // The copy ran with the triggers off; they are on again afterwards.
    QCOMPARE(FiredTriggers(b), QStringList{});
    for (bool active : TriggerStates(b))
        QVERIFY(active);
}

// The driver, the preview and the verification read one definition of the groups: the tables a run
// writes are the tables TabelasDaFilial gives for the same ticks, and each group owns its own.
void TestSeparacao::tablesWrittenAreTheDefinitions_data()
{
    QTest::addColumn<QStringList>("ticks");
    QTest::addColumn<QStringList>("tables");  // written, in any order
    QTest::newRow("none") << QStringList{} << QStringList{"FILIAIS"};
    QTest::newRow("clients") << QStringList{"CLIENTES=S"} << QStringList{"FILIAIS", "CLIENTE", "COMPCLIE"};
    QTest::newRow("products") << QStringList{"PRODUTOS=S"} << QStringList{"FILIAIS", "PRODUTO", "COMPPROD", "MVGERAL", "PRODUTODETALHE"};
    QTest::newRow("all") << kAllGroups
                         << QStringList{"FILIAIS", "CLIENTE", "COMPCLIE", "FORNECE", "PRODUTO", "COMPPROD", "MVGERAL", "PRODUTODETALHE",
                                        "DOCUPAG", "DOCUREC"};
}

// Compares three lists for the same ticks: the tables the listener saw, those TabelasDaFilial
// defines, and those collected group by group. Branch "02" selects no product here, yet the
// product tables are expected, so a table counts as written even when no row is copied.
void TestSeparacao::tablesWrittenAreTheDefinitions()
{
    QFETCH(QStringList, ticks);
    QFETCH(QStringList, tables);
    const TStringList MParams = Options(ticks);
    RecordingListener listener;
    {
        TOuvinteScope scope(listener);
        QVERIFY(Run(MParams, QStringLiteral("02"), files->source));
    }
    QStringList written;
    for (const auto& t : listener.tables)
        written << t.table;
    QStringList defined;
    for (const TTabelaFilial& t : TabelasDaFilial(MParams, QStringLiteral("02")))
        defined << t.tabela;
    QStringList grouped;
    for (const TGrupoSeparacao* grupo : GruposACopiar(MParams))
        for (const QString& tabela : TabelasDoGrupo(*grupo)) {
            grouped << tabela;
            // The way back from table to group must give the same entry, by address. A table
            // listed under two copied groups would fail for one of them.
            QCOMPARE(GrupoDaTabela(tabela), grupo);
        }
    // Compared before the sorting below, because here the order counts too: TabelasDaFilial has to
    // follow the groups and the tables within each.
    QCOMPARE(defined, grouped);
    written.sort();
    defined.sort();
    tables.sort();
    QCOMPARE(written, tables);
    QCOMPARE(defined, tables);
}

void TestSeparacao::onlyExactlySRunsAGroup_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("runs");
    QTest::newRow("S") << "FORNECEDORES=S" << true;
    QTest::newRow("key in any case") << "fornecedores=S" << true;
    QTest::newRow("lower s") << "FORNECEDORES=s" << false;
    QTest::newRow("blank before") << "FORNECEDORES= S" << false;
    QTest::newRow("word") << "FORNECEDORES=SIM" << false;
    QTest::newRow("empty") << "FORNECEDORES=" << false;
    // An empty line stands for adding no line at all, which leaves just the bare keys.
    QTest::newRow("no line") << "" << false;
}

void TestSeparacao::onlyExactlySRunsAGroup()
{
    QFETCH(QString, line);
    QFETCH(bool, runs);
    QVERIFY(Run(Options(line.isEmpty() ? QStringList{} : QStringList{line}), QStringLiteral("02"), files->source));
    TestConnection b(files->Branch(QStringLiteral("02")));
    // F99 is the one supplier the branch file holds beforehand. A group that runs empties its
    // table first, so F99 goes and the 3 source suppliers take its place; a group that does not
    // run leaves F99 alone.
    QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FORNECE WHERE CODFORNEC = 'F99'")).toInt(), runs ? 0 : 1);
    QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FORNECE")).toInt(), runs ? 3 : 1);
    // the branches table is copied on every run
    QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FILIAIS")).toInt(), 1);
    QCOMPARE(b.Value(QStringLiteral("SELECT RAZAOSOCIAL FROM FILIAIS")).toString(), QString::fromUtf8("Comércio São João Ltda 2"));
}

void TestSeparacao::failedBranchIsLeftAsBefore_data()
{
    QTest::addColumn<QString>("breakBranch");   // run on the branch before the separation
    QTest::addColumn<QString>("breakSource");   // run on the source before the separation
    QTest::addColumn<QString>("expectedBox");   // start of the one message box
    QTest::addColumn<int>("rowsPerCall");       // of the insert batches; 0: the connection's default
    QTest::newRow("payable row 2 breaks a constraint after products")
        << "ALTER TABLE DOCUPAG ADD CONSTRAINT CK_VALOR CHECK (VALOR < 150)" << ""
        << "Ocorreu um erro durante a conversão! Motivo: Operation violates CHECK constraint" << 0;
    // With 20 rows per call both payables travel together, so the longer expected text checks that
    // a failure within a block still names the constraint and the table.
    QTest::newRow("payable row 2 breaks a constraint inside a block of rows")
        << "ALTER TABLE DOCUPAG ADD CONSTRAINT CK_VALOR CHECK (VALOR < 150)" << ""
        << "Ocorreu um erro durante a conversão! Motivo: Operation violates CHECK constraint CK_VALOR on view or table DOCUPAG" << 20;
    // The source then holds two complements of "01", for 100023 and 100024. Both are selected, as
    // COMPPROD rows need no matching product, and both reach the branch with the same CODEMPRESA,
    // so the second breaks the unique key.
    QTest::newRow("a product's complement clashes with a key inside a block of rows")
        << "ALTER TABLE COMPPROD ADD CONSTRAINT UQ_COMPPROD UNIQUE (CODEMPRESA)"
        << "INSERT INTO COMPPROD (CODPROD, CODEMPRESA, ESTOQUE) VALUES ('100024', '01', 1)"
        << "Ocorreu um erro durante a conversão! Motivo: violation of PRIMARY or UNIQUE KEY constraint \"UQ_COMPPROD\" on table \"COMPPROD\"" << 20;
    // Fails while the old rows are being removed, not while new ones are copied, and that step has
    // a message of its own.
    QTest::newRow("a table that cannot be emptied") << "DROP TABLE DOCUREC" << ""
                                                    << "Erro na Exclusão da tabela DOCUREC.\r" << 0;
    QTest::newRow("source lacks a table") << "" << "DROP TABLE DOCUREC"
                                          << "Ocorreu um erro durante a conversão! Motivo: Dynamic SQL Error" << 0;
    QTest::newRow("branch lacks a column") << "ALTER TABLE COMPCLIE DROP VENDEDOR" << ""
                                           << "Ocorreu um erro durante a conversão! Motivo: Dynamic SQL Error" << 0;
}

void TestSeparacao::failedBranchIsLeftAsBefore()
{
    QFETCH(QString, breakBranch);
    QFETCH(QString, breakSource);
    QFETCH(QString, expectedBox);
    QFETCH(int, rowsPerCall);
    const RowsPerCallScope rows(rowsPerCall);
    const QString branch = files->Branch(QStringLiteral("01"));
    QStringList before;
    {
        TestConnection b(branch);
        if (!breakBranch.isEmpty())
            b.ExecCommit(breakBranch);
        // Taken after the change to the branch, so the comparison at the end shows only what the
        // run itself left behind.
        before = BranchDump(b);
    }
    if (!breakSource.isEmpty()) {
        TestConnection s(files->source);
        s.ExecCommit(breakSource);
    }
    QVERIFY(!Run(Options(kAllGroups), QStringLiteral("01"), files->source));
    QCOMPARE(frontEnd.boxes.size(), size_t(1));
    QCOMPARE(frontEnd.boxes[0].kind, TMsgDlgType::mtError);
    QVERIFY2(frontEnd.boxes[0].text.startsWith(expectedBox), qPrintable(frontEnd.boxes[0].text));
    // A failed run has to clear the progress display as well, or the window would keep showing a
    // half-done stage.
    QCOMPARE(gauge.Progress(), 0);
    QCOMPARE(gauge.MaxValue(), 0);
    QCOMPARE(label.Caption(), QString());
    TestConnection b(branch);
    // The failures come at different stages. With a bad payable, for example, clients, suppliers
    // and products were already written, so an equal dump means that all of it was rolled back.
    QCOMPARE(BranchDump(b), before);
    for (bool active : TriggerStates(b))
        QVERIFY(active);
}

void TestSeparacao::writeErrorNamesItsPlace_data()
{
    QTest::addColumn<QStringList>("breakBranch");  // run on branch 01 before the separation
    QTest::addColumn<QString>("breakSource");      // run on the source before the separation
    QTest::addColumn<QString>("engine");           // the engine's own text, kept
    QTest::addColumn<QString>("place");            // a pattern of the line that follows it
    QTest::addColumn<int>("rowsPerCall");
    for (const int rows : {1, 20}) {
        const QByteArray sufixo = rows == 1 ? " (row by row)" : " (in blocks)";
        QTest::newRow("value out of range" + sufixo)
            << QStringList{"ALTER TABLE FORNECE DROP PRAZO", "ALTER TABLE FORNECE ADD PRAZO NUMERIC(4,2)"}
            << "UPDATE FORNECE SET PRAZO = 1000 WHERE CODFORNEC = 'F1'" << "numeric value is out of range"
            << "Na gravação da tabela FORNECE, coluna PRAZO, linha CODFORNEC=F1\\." << rows;
        QTest::newRow("text too long" + sufixo)
            << QStringList{"ALTER TABLE DOCUREC DROP HISTORICO", "ALTER TABLE DOCUREC ADD HISTORICO VARCHAR(11)"} << ""
            << "string right truncation" << "Na gravação da tabela DOCUREC, coluna HISTORICO, linha DOCUMENTO=R1-[13], CODCLIENTE=C[13]\\." << rows;
        QTest::newRow("untransliterable character" + sufixo)
            << QStringList{"ALTER TABLE DOCUPAG DROP HISTORICO", "ALTER TABLE DOCUPAG ADD HISTORICO VARCHAR(60) CHARACTER SET ISO8859_1"}
            << "" << "Cannot transliterate character between character sets"
            << "Na gravação da tabela DOCUPAG, coluna HISTORICO, linha DOCUMENTO=P1-[13], CODFORNEC=F[13]\\." << rows;
        QTest::newRow("NULL into NOT NULL" + sufixo)
            << QStringList{"DELETE FROM FORNECE", "ALTER TABLE FORNECE DROP CNPJ", "ALTER TABLE FORNECE ADD CNPJ VARCHAR(18) NOT NULL"} << ""
            << "validation error for column" << "Na gravação da tabela FORNECE, coluna CNPJ, linha CODFORNEC=(F2|)\\." << rows;
        QTest::newRow("missing column" + sufixo) << QStringList{"ALTER TABLE DOCUREC DROP HISTORICO"} << "" << "Column unknown"
                                                << "Na gravação da tabela DOCUREC, coluna HISTORICO\\." << rows;
    }
    // A table without any of the identifying columns is named by its first columns.
    QTest::newRow("a table without a key: its first columns")
        << QStringList{"ALTER TABLE FILIAIS DROP ESTADO", "ALTER TABLE FILIAIS ADD ESTADO CHAR(1)"} << "" << "string right truncation"
        << "Na gravação da tabela FILIAIS, coluna ESTADO, linha CODEMPRESA=00, RAZAOSOCIAL=Comércio São João Ltda 1, FANTASIA=Loja 1\\."
        << 1;
}

// An error while a row is written names the table, the column and the row after the engine's text,
// whether the row went on its own or in a block written again row by row.
void TestSeparacao::writeErrorNamesItsPlace()
{
    QFETCH(QStringList, breakBranch);
    QFETCH(QString, breakSource);
    QFETCH(QString, engine);
    QFETCH(QString, place);
    QFETCH(int, rowsPerCall);
    const RowsPerCallScope rows(rowsPerCall);
    {
        TestConnection b(files->Branch(QStringLiteral("01")));
        for (const QString& comando : breakBranch)
            b.ExecCommit(comando);
    }
    if (!breakSource.isEmpty()) {
        TestConnection s(files->source);
        s.ExecCommit(breakSource);
    }
    QVERIFY(!Run(Options(kAllGroups), QStringLiteral("01"), files->source));
    QCOMPARE(frontEnd.boxes.size(), size_t(1));
    const QString& caixa = frontEnd.boxes[0].text;
    QVERIFY2(caixa.startsWith(QStringLiteral("Ocorreu um erro durante a conversão! Motivo: ")) && caixa.contains(engine), qPrintable(caixa));
    const QStringList linhas = caixa.split(u'\r');
    QVERIFY2(QRegularExpression(u'^' + place + u'$').match(linhas.last()).hasMatch(), qPrintable(caixa));
}

void TestSeparacao::badSource_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no source picked") << "none" << "Database name is missing";
    QTest::newRow("missing file") << "missing" << "No such file or directory";
    QTest::newRow("not a database") << "text" << "is not a valid database";
}

// Kind "none" matches neither branch below, so the path stays empty. In all three cases the source
// cannot be opened, and the driver must report that in one box and return false, not let the
// exception out.
void TestSeparacao::badSource()
{
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    QString path;
    if (kind == u"missing")
        path = files->dir.Path(QStringLiteral("NAOHA.FB"));
    else if (kind == u"text") {
        path = files->dir.Path(QStringLiteral("TEXTO.FB"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // About 31,000 bytes, so the engine finds a whole header's worth of text and not just a
        // file cut short. The file is closed at the end of this block, before Run opens it.
        f.write(QByteArray("isto não é um banco de dados\n").repeated(1000));
    }
    QStringList before;
    {
        TestConnection b(files->Branch(QStringLiteral("03")));
        before = BranchDump(b);
    }
    QVERIFY(!Run(Options(kAllGroups), QStringLiteral("03"), path));
    QCOMPARE(frontEnd.boxes.size(), size_t(1));
    QVERIFY(frontEnd.boxes[0].text.startsWith(QStringLiteral("Ocorreu um erro durante a conversão! Motivo: ")));
    QVERIFY2(frontEnd.boxes[0].text.contains(expected), qPrintable(frontEnd.boxes[0].text));
    TestConnection b(files->Branch(QStringLiteral("03")));
    QCOMPARE(BranchDump(b), before);
    for (bool active : TriggerStates(b))
        QVERIFY(active);
}

void TestSeparacao::lockedBranchGivesUp()
{
    const QString branch = files->Branch(QStringLiteral("00"));
    TestConnection other(branch);
    other.Exec(QStringLiteral("UPDATE FORNECE SET CONTATO = 'outro'"));  // uncommitted: its row is locked
    // The other connection does not end its transaction while Run is working, so the wait for the
    // locked supplier row can end only through the lock timeout passed here.
    QVERIFY(!Run(Options({"FORNECEDORES=S"}), QStringLiteral("00"), files->source, 1));
    QCOMPARE(frontEnd.boxes.size(), size_t(1));
    QVERIFY2(frontEnd.boxes[0].text.contains(QStringLiteral("O banco de dados está em uso por outra conexão.")),
             qPrintable(frontEnd.boxes[0].text));
    // Drops the pending update and ends the transaction that began before Run, so the next read
    // can show what Run left.
    other.tr().Rollback();
    // The branches table is copied before the suppliers, so finding the old name shows that this
    // earlier step was undone too.
    QCOMPARE(other.Value(QStringLiteral("SELECT RAZAOSOCIAL FROM FILIAIS")).toString(), QStringLiteral("ANTIGA"));
}

void TestSeparacao::closedDestinationRaises()
{
    TFrontEndScope scope(frontEnd);
    TIBDatabase origem, destino;
    TIBTransaction to, td;
    origem.SetDefaultTransaction(&to);
    origem.SetDatabaseName(files->source);
    destino.SetDefaultTransaction(&td);
    destino.SetDatabaseName(files->Branch(QStringLiteral("00")));
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, TClassesConversaoController(PastaDoDiario()).FEfetuaConversao(Options({}), origem, destino, td, gauge, label,
                                                                                            QStringLiteral("00")));
    // Raised before any trigger is touched: nothing was switched, so there is nothing to warn about.
    QVERIFY(frontEnd.boxes.empty());
    QVERIFY(!destino.Connected());
}

// With 2 rows per call the 3 suppliers go as 2 and 1, which covers a last block that is not full;
// with 50 they fit into one call.
void TestSeparacao::severalRowsPerRoundTripWriteTheSameBranch_data()
{
    QTest::addColumn<int>("rowsPerCall");
    QTest::newRow("2 rows per call") << 2;
    QTest::newRow("50 rows per call") << 50;
}

// A branch written several rows per round trip holds what one row per round trip writes.
void TestSeparacao::severalRowsPerRoundTripWriteTheSameBranch()
{
    QFETCH(int, rowsPerCall);
    QStringList dumps[2];
    for (int n = 0; n < 2; ++n) {
        // Qt Test calls init only once per data row, and the second pass must not start from a
        // branch already separated. The connection of the first pass was closed when its iteration
        // ended, before its files are replaced.
        if (n > 0)
            init();  // fresh files
        const RowsPerCallScope rows(n == 0 ? 1 : rowsPerCall);
        QVERIFY(Run(Options(kAllGroups), QStringLiteral("01"), files->source));
        TestConnection b(files->Branch(QStringLiteral("01")));
        dumps[n] = BranchDump(b);
    }
    // Two empty dumps would be equal as well, so the comparison needs proof that there is
    // something to compare.
    QVERIFY(dumps[0].size() > 10);
    QCOMPARE(dumps[1], dumps[0]);
}

// No display is needed, since boxes, gauge and label are all recorders.
QTEST_GUILESS_MAIN(TestSeparacao)
#include "tst_separacao.moc"
