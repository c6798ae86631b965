// The preview and the verification of a separation, and the messages that name a cause and its fix,
// each from a real cause, on real Firebird files: in this process through the core, and through
// velmora-cli.
#include "ContextoDoAmbiente.h"
#include "ExecucaoSeparacao.h"
#include "Fixtures.h"
#include "IBDatabase.h"
#include "LoopbackServer.h"
#include "PreviaSeparacao.h"
#include "VerificacaoSeparacao.h"
#include "EsquemaFilial.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <map>

#include <sys/mount.h>
#include <unistd.h>

namespace {

const TGruposSeparacao kTodos{true, true, true, true, true};

// The options come from the table of groups itself, so that the command lines built here follow it
// when a group is added.
QStringList TodosOsGrupos()
{
    QStringList opcoes;
    for (const TGrupoSeparacao& grupo : kGrupos)
        opcoes << grupo.opcao;
    return opcoes;
}

// Writes a small source whose right answers can be worked out by hand: the single tables, two
// clients, one client-company row, and three products for each of the four branches. A test that
// needs bulk asks for extra clients.
void PreencheOrigem(const QString& origem, int clientesExtras = 0)
{
    TestConnection s(origem);
    FillSourceSingleTables(s);
    s.Exec(QStringLiteral("INSERT INTO CLIENTE (CODCLIENTE, NOME) VALUES ('C1', 'Cliente Um')"));
    s.Exec(QStringLiteral("INSERT INTO CLIENTE (CODCLIENTE, NOME, LIMITE) VALUES ('C2', 'João', 10.5)"));
    s.Exec(QStringLiteral("INSERT INTO COMPCLIE (CODCLIENTE, CODEMPRESA) VALUES ('C1', '01')"));
    if (clientesExtras > 0)
        InsertManyClients(s, clientesExtras);
    for (int f = 0; f < 4; ++f) {
        // The first digit of a product code tells its branch. For f = 1 the prefix is "10002" and
        // the products are 100020, 100021 and 100022. In branch 01 they are expected as 000020,
        // 000021 and 000022, which are the codes the tests below use.
        const QString codigo = QString::number(f) + QStringLiteral("000") + QString::number(f + 1);
        for (int p = 0; p < 3; ++p) {
            const QString produto = codigo + QString::number(p);
            s.Exec(QStringLiteral("INSERT INTO PRODUTO (CODPROD, DESCRICAO) VALUES (:C, 'Parafuso')"), {produto});
            // The stock is 5.5 for the first product, NULL for the second and 7.5 for the third,
            // so both the preview and the verification meet a NULL beside ordinary values.
            s.Exec(QStringLiteral("INSERT INTO COMPPROD (CODPROD, CODEMPRESA, ESTOQUE, PRECOCUSTO, PRECOMEDIO) VALUES (:C, :E, :Q, 1.5, 1.25)"),
                   {produto, QStringLiteral("0%1").arg(f), p == 1 ? QVariant() : QVariant(5.5 + p)});
            s.Exec(QStringLiteral("INSERT INTO PRODUTODETALHE (CODPROD, SEQUENCIA, DETALHE, VALOR) VALUES (:C, 1, 'Aço', 2.5)"), {produto});
        }
    }
    s.Commit();
}

// The order is the branch number, so in results that cover the four branches the index is the
// branch: filiais[2] belongs to branch 02.
TCaminhosFiliais Caminhos(const SeparationFiles& files)
{
    return {files.Branch("00"), files.Branch("01"), files.Branch("02"), files.Branch("03")};
}

// Text that does not parse gives an empty object rather than an error, and its values then read as
// false, 0 or empty.
QJsonObject LeJson(const QString& caminho)
{
    return QJsonDocument::fromJson(FileContents(caminho)).object();
}

// A separation of every group in this process.
bool Separa(const SeparationFiles& files)
{
    // The boxes are caught here and then dropped, since callers just want to know whether the run
    // succeeded. A test that looks at messages installs its own recorder after calling this.
    RecordingFrontEnd frontEnd;
    RecordingGauge barra;
    RecordingLabel info, filial;
    TFrontEndScope escopo(frontEnd);
    TExecucaoSeparacao execucao(barra, info, filial);
    execucao.SetContexto(ContextoDeTeste());
    return execucao.Executa(files.source, Caminhos(files), kTodos).Sucesso();
}

// A binary value of every byte kind, for a blob.
QByteArray Bytes(int tamanho)
{
    QByteArray b;
    b.reserve(tamanho);
    // The index runs over ten bytes: the nine written in the literal and the zero that ends it.
    // The pattern thus also holds a NUL, a control character and bytes above 127, which a
    // comparison made on text could cut short or convert.
    for (int i = 0; i < tamanho; ++i)
        b.append(static_cast<char>("abc\xe7\xe3o \x01\xff"[i % 10]));
    return b;
}

// Branch 01 after a separation, given rows of its own: four suppliers the source lacks, one
// product's photo (a blob) changed, a duplicate of a product detail (no key), a movement of its own.
// Branch 00 is left as the separation wrote it. The rows only in branch 01, by table.
const std::map<QString, qint64> kSomenteNa01 = {{"FILIAIS", 0}, {"CLIENTE", 0},       {"COMPCLIE", 0},
                                                {"FORNECE", 4}, {"PRODUTO", 1},       {"COMPPROD", 0},
                                                {"PRODUTODETALHE", 1}, {"MVGERAL", 1}, {"DOCUPAG", 0},
                                                {"DOCUREC", 0}};

// Needs a branch 01 that has already been separated, because it changes rows the separation wrote.
// The additions come to 4 suppliers, 1 product, 1 detail and 1 movement, which is the total of 7
// that the preview has to report.
void DaFilial01SuasLinhas(const SeparationFiles& files)
{
    TestConnection b(files.Branch("01"));
    for (int i = 1; i <= 4; ++i)
        b.Exec(QStringLiteral("INSERT INTO FORNECE (CODFORNEC, RAZAOSOCIAL) VALUES (:C, :R)"),
               {QStringLiteral("F9%1").arg(i), QStringLiteral("Próprio %1 da filial").arg(i)});
    // Product 000021 has no photo in the source, so the whole row counts as the branch's own. At
    // 70000 bytes the value is longer than the 65535 that one blob segment can hold.
    b.Exec(QStringLiteral("UPDATE PRODUTO SET FOTO = :F WHERE CODPROD = '000021'"), {Bytes(70000)});
    // Two identical rows now stand where the source gives one. A comparison that merely asked
    // whether a row exists on the other side would miss this; the number of copies has to count.
    b.Exec(QStringLiteral("INSERT INTO PRODUTODETALHE SELECT * FROM PRODUTODETALHE WHERE CODPROD = '000022'"));
    b.Exec(QStringLiteral("INSERT INTO MVGERAL (CODEMPRESA, TIPOAGENTE, CODPROD, QUANTIDADE) VALUES ('00', 'F', '000020', 7)"));
    b.Commit();
}

struct Saida {
    // Stays at -1 when the program was not built, did not finish in time or crashed, so a test
    // that expects 0 or 1 fails instead of taking that for a result.
    int codigo = -1;
    QString out;
    QStringList linhas;  // standard error
};

} // namespace

// Each test starts from a filled source and branches that hold just the fixture's old rows. Those
// about a finished separation call Separa first, then change one side behind the program's back
// and check what the preview or the verification says about it. The core is called directly where
// its result types are looked at, and the command-line program is run where the exit code, the
// printed text and the JSON report matter. Several tests do both and leave out or skip the second
// half when the program was not built.
class TestVerificacao : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void previewCountsWhatTheRunWritesAndWritesNothing();
    void previewNamesTheRowsOnlyInTheBranch();
    void verificationAgreesAfterARun();
    void verificationReadsTheSourceInOneSnapshot();
    void verificationFindsTheDifference_data();
    void verificationFindsTheDifference();
    void verifyAfterSeparating();
    void branchSchemaDiffers();
    void previewVerificationAndRunAgreeOnTheSchema_data();
    void previewVerificationAndRunAgreeOnTheSchema();
    void messages_data();
    void messages();
    void serverHoldsTheFile();
    void wrongPasswordThroughAServer();
    void temporaryFolderFull();
    void noPermission();

private:
    Saida Executa(const QStringList& argumentos, const QString& prefixo = {}) const;
    QStringList Argumentos(const QStringList& extras) const;

    // Path of the command-line program, empty when the build did not define it. The tests that
    // need it look at this first and skip.
    QString cli;
    std::unique_ptr<SeparationFiles> files;
};

void TestVerificacao::initTestCase()
{
#ifdef VELMORA_CLI
    cli = QStringLiteral(VELMORA_CLI);
#endif
}

void TestVerificacao::init()
{
    // Runs before each test and each data row, so damage done to a database or its schema does not
    // reach the next one.
    files = std::make_unique<SeparationFiles>();
    PreencheOrigem(files->source);
}

// Runs the program to its end and collects exit code, output and error lines. Without a prefix it
// is started directly; with one, a shell runs the prefix first, so that settings such as TMPDIR
// apply to the child and leave the test process as it was.
Saida TestVerificacao::Executa(const QStringList& argumentos, const QString& prefixo) const
{
    Saida saida;
    if (cli.isEmpty())
        return saida;
    QProcess processo;
    if (prefixo.isEmpty()) {
        processo.start(cli, argumentos);
    } else {
        // A shell that sets up the process first (limits, environment) and then becomes velmora-cli.
        QStringList partes = {cli};
        partes << argumentos;
        // Puts each part in single quotes, so that the shell takes spaces and special characters
        // as they are. A quote inside a part closes the quoting, adds an escaped quote and opens
        // it again: it's becomes 'it'\''s'. The prefix is left alone, because it is meant to be
        // read as shell commands.
        for (QString& parte : partes)
            parte = u'\'' + parte.replace(u'\'', QStringLiteral("'\\''")) + u'\'';
        // The exec replaces the shell with the program, so the exit code and the two streams read
        // below are the program's own.
        processo.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), prefixo + QStringLiteral("; exec ") + partes.join(u' ')});
    }
    // Closes standard input, so that a program waiting for an answer gets end of file instead of
    // hanging until the time limit.
    processo.closeWriteChannel();
    if (!processo.waitForFinished(120000) || processo.exitStatus() != QProcess::NormalExit)
        return saida;
    saida.codigo = processo.exitCode();
    saida.out = QString::fromUtf8(processo.readAllStandardOutput());
    // Empty parts are dropped, otherwise the newline at the end would add an empty entry and the
    // tests that count error lines would be off by one.
    saida.linhas = QString::fromUtf8(processo.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    return saida;
}

// Each option is followed directly by its value. The tests on bad paths rely on this: they look up
// "--origem" or "--filial01" and replace the entry after it.
QStringList TestVerificacao::Argumentos(const QStringList& extras) const
{
    QStringList args = {QStringLiteral("--origem"), files->source};
    for (const QString& filial : kCodigosFiliais)
        args << QStringLiteral("--filial") + filial << files->Branch(filial);
    return args + TodosOsGrupos() + extras;
}

void TestVerificacao::previewCountsWhatTheRunWritesAndWritesNothing()
{
    if (cli.isEmpty())
        QSKIP("velmora-cli was not built");
    // The files are read whole before the preview, and compared before the real separation further
    // down, which writes to the same branches.
    std::map<QString, QByteArray> antes;
    for (const QString& filial : kCodigosFiliais)
        antes[filial] = FileContents(files->Branch(filial));
    const QString previa = files->dir.Path(QStringLiteral("previa.json"));
    const Saida saida = Executa(Argumentos({QStringLiteral("--previa"), QStringLiteral("--relatorio"), previa}));
    QCOMPARE(saida.codigo, 0);
    QCOMPARE(saida.linhas, QStringList());
    QVERIFY2(saida.out.contains(QStringLiteral("Filial 01: ") + files->Branch("01")), qPrintable(saida.out));

    // Nothing written: every page of each branch file as it was, but the engine's own bookkeeping of
    // attachments and transactions (the header page, type 1, and the transaction inventory, type 3).
    for (const QString& filial : kCodigosFiliais) {
        for (int tipo : ChangedPageTypes(antes[filial], FileContents(files->Branch(filial))))
            QVERIFY2(tipo == 1 || tipo == 3, qPrintable(QStringLiteral("filial %1: a page of type %2 changed").arg(filial).arg(tipo)));
    }

    const QJsonObject p = LeJson(previa);
    QCOMPARE(p.value(QStringLiteral("previa")).toBool(), true);
    QCOMPARE(p.value(QStringLiteral("sucesso")).toBool(), true);
    const QString relatorio = files->dir.Path(QStringLiteral("relatorio.json"));
    // The real run comes second, on the same source and branches, and its report is what the
    // preview is measured against: for each table, the rows the preview expects afterwards must
    // equal the rows the run says it wrote.
    QCOMPARE(Executa(Argumentos({QStringLiteral("--relatorio"), relatorio})).codigo, 0);
    const QJsonArray separadas = LeJson(relatorio).value(QStringLiteral("filiais")).toArray();
    const QJsonArray previstas = p.value(QStringLiteral("filiais")).toArray();
    QCOMPARE(previstas.size(), 4);
    for (int i = 0; i < 4; ++i) {
        const QJsonArray tp = previstas[i].toObject().value(QStringLiteral("tabelas")).toArray();
        const QJsonArray ts = separadas[i].toObject().value(QStringLiteral("tabelas")).toArray();
        // Checked before the inner loop, so that a table left out by the preview is noticed rather
        // than skipped.
        QCOMPARE(tp.size(), ts.size());
        for (int t = 0; t < tp.size(); ++t) {
            const QJsonObject prevista = tp[t].toObject(), escrita = ts[t].toObject();
            QCOMPARE(prevista.value(QStringLiteral("tabela")).toString(), escrita.value(QStringLiteral("tabela")).toString());
            QCOMPARE(prevista.value(QStringLiteral("linhasDepois")).toInteger(), escrita.value(QStringLiteral("gravadas")).toInteger());
            // The fixture leaves one old row in every table of each branch.
            QCOMPARE(prevista.value(QStringLiteral("linhasAtuais")).toInteger(), 1);
        }
    }
    // One old row now, and three rows afterwards: the table's line in branch 01 and its like, with
    // the column widths of the printed table.
    QVERIFY(saida.out.contains(QStringLiteral("  MVGERAL                     1            3\n")));
}

// The rows a branch holds that the separation would not write back are counted per table and a few
// shown by their first columns: rows the source lacks, a duplicate, a changed blob; a blob that the
// source holds too comes back, and so does every row of a branch as the separation left it.
void TestVerificacao::previewNamesTheRowsOnlyInTheBranch()
{
    {
        TestConnection s(files->source);
        // The photo is put in the source before the separation, so that branch 01 receives it with
        // product 000020. That row must then count as equal, which shows that the blobs are
        // compared by content.
        s.ExecCommit(QStringLiteral("UPDATE PRODUTO SET FOTO = :F WHERE CODPROD = '100020'"), {Bytes(70000)});
    }
    QVERIFY(Separa(*files));
    DaFilial01SuasLinhas(*files);

    RecordingFrontEnd frontEnd;
    TFrontEndScope escopo(frontEnd);
    const TPreviaSeparacao previa = FazPrevia(files->source, Caminhos(*files), kTodos, LoginDoAmbiente().Params());
    QVERIFY(previa.Sucesso());
    QCOMPARE(frontEnd.Texts(), QStringList());
    std::map<QString, qint64> somente00, somente01;
    QStringList exemplos;
    for (const TPreviaTabela& t : previa.filiais[0].tabelas)
        somente00[t.tabela] = t.somenteNaFilial;
    for (const TPreviaTabela& t : previa.filiais[1].tabelas) {
        somente01[t.tabela] = t.somenteNaFilial;
        // The count is complete but the rows shown are capped: the four suppliers give a count of
        // 4 and three examples.
        QCOMPARE(t.exemplos.size(), int(qMin<qint64>(t.somenteNaFilial, TPreviaTabela::kExemplos)));
        for (const QString& e : t.exemplos)
            exemplos << t.tabela + u' ' + e;
    }
    QCOMPARE(somente01, kSomenteNa01);
    for (const auto& [tabela, n] : somente00)
        QVERIFY2(n == 0, qPrintable(tabela));
    // The loop above would pass over an empty result without complaint, so the number of tables is
    // checked as well.
    QCOMPARE(somente00.size(), kSomenteNa01.size());
    // The first three suppliers of its own, each by its first four columns; the changed product;
    // the duplicated detail; the movement.
    QCOMPARE(exemplos.filter(QStringLiteral("FORNECE ")),
             (QStringList{"FORNECE CODFORNEC=F91 | CODEMPRESA=NULL | RAZAOSOCIAL=Próprio 1 da filial | CNPJ=NULL",
                          "FORNECE CODFORNEC=F92 | CODEMPRESA=NULL | RAZAOSOCIAL=Próprio 2 da filial | CNPJ=NULL",
                          "FORNECE CODFORNEC=F93 | CODEMPRESA=NULL | RAZAOSOCIAL=Próprio 3 da filial | CNPJ=NULL"}));
    QCOMPARE(exemplos.filter(QStringLiteral("PRODUTO ")).size(), 1);
    QVERIFY2(exemplos.filter(QStringLiteral("PRODUTO ")).constFirst().startsWith(QStringLiteral("PRODUTO CODPROD=000021 | ")),
             qPrintable(exemplos.join(u'\n')));
    QVERIFY2(exemplos.contains(QStringLiteral("PRODUTODETALHE CODPROD=000022 | SEQUENCIA=1 | DETALHE=Aço | VALOR=2.50")),
             qPrintable(exemplos.join(u'\n')));
    QVERIFY2(exemplos.filter(QStringLiteral("MVGERAL ")).constFirst().contains(QStringLiteral("TIPOAGENTE=F")), qPrintable(exemplos.join(u'\n')));
    // The rows now and after are still the counts, the branch's own rows among them.
    {
        TestConnection b(files->Branch("01"));
        for (const TPreviaTabela& t : previa.filiais[1].tabelas)
            QCOMPARE(t.atuais, b.Value(QStringLiteral("SELECT COUNT(*) FROM ") + t.tabela).toLongLong());
    }
    // What the verification finds only in the branch is what the preview counts.
    const TVerificacaoSeparacao v = Verifica(files->source, Caminhos(*files), kTodos, LoginDoAmbiente().Params(), {false, true, false, false});
    for (const TVerificacaoTabela& t : v.filiais[0].tabelas)
        QCOMPARE(t.sobrando, kSomenteNa01.at(t.tabela));

    if (cli.isEmpty())
        return;
    const QString relatorio = files->dir.Path(QStringLiteral("previa.json"));
    const Saida saida = Executa(Argumentos({QStringLiteral("--previa"), QStringLiteral("--relatorio"), relatorio}));
    QVERIFY2(saida.codigo == 0, qPrintable(saida.linhas.join(u'\n')));
    const QStringList linhas = saida.out.split(u'\n');
    // The search for the supplier line starts at the heading of branch 01, because the same table
    // is printed for branch 00 further up.
    const qsizetype fornecedores = linhas.indexOf(QRegularExpression(QStringLiteral("^  FORNECE .*")), linhas.indexOf(QStringLiteral("Filial 01: ") + files->Branch("01")));
    QVERIFY2(fornecedores > 0, qPrintable(saida.out));
    QCOMPARE(linhas.mid(fornecedores + 1, 4),
             (QStringList{"    4 linhas só na filial (a separação não as grava de volta)",
                          "      só na filial: CODFORNEC=F91 | CODEMPRESA=NULL | RAZAOSOCIAL=Próprio 1 da filial | CNPJ=NULL",
                          "      só na filial: CODFORNEC=F92 | CODEMPRESA=NULL | RAZAOSOCIAL=Próprio 2 da filial | CNPJ=NULL",
                          "      só na filial: CODFORNEC=F93 | CODEMPRESA=NULL | RAZAOSOCIAL=Próprio 3 da filial | CNPJ=NULL"}));
    // One row is announced in the singular, unlike the 4 suppliers above.
    QVERIFY(saida.out.contains(QStringLiteral("    1 linha só na filial (a separação não as grava de volta)\n")));
    QVERIFY(saida.out.contains(QStringLiteral("  só na filial, que a separação não grava de volta: 7 linhas\n")));
    QVERIFY(saida.out.contains(QStringLiteral("  só na filial, que a separação não grava de volta: 0 linhas\n")));
    // Counted over the whole output, so it also shows that branches 00, 02 and 03 print no such
    // line.
    QCOMPARE(saida.out.count(QStringLiteral("só na filial (a separação")), 4);  // FORNECE, PRODUTO, PRODUTODETALHE, MVGERAL

    const QJsonArray filiais = LeJson(relatorio).value(QStringLiteral("filiais")).toArray();
    QCOMPARE(filiais[1].toObject().value(QStringLiteral("linhasSomenteNaFilial")).toInteger(), 7);
    QCOMPARE(filiais[0].toObject().value(QStringLiteral("linhasSomenteNaFilial")).toInteger(), 0);
    std::map<QString, qint64> doRelatorio;
    // The report must give the same numbers per table as the core did, with the list of rows cut
    // at the same limit as the examples.
    for (const QJsonValue& t : filiais[1].toObject().value(QStringLiteral("tabelas")).toArray()) {
        doRelatorio[t[QStringLiteral("tabela")].toString()] = t[QStringLiteral("linhasSomenteNaFilial")].toInteger();
        QCOMPARE(t[QStringLiteral("somenteNaFilial")].toArray().size(),
                 int(qMin<qint64>(t[QStringLiteral("linhasSomenteNaFilial")].toInteger(), TPreviaTabela::kExemplos)));
    }
    QCOMPARE(doRelatorio, kSomenteNa01);
}

void TestVerificacao::verificationAgreesAfterARun()
{
    QVERIFY(Separa(*files));
    RecordingFrontEnd frontEnd;
    TFrontEndScope escopo(frontEnd);
    const TVerificacaoSeparacao v = Verifica(files->source, Caminhos(*files), kTodos, LoginDoAmbiente().Params());
    QVERIFY2(v.Confere(), qPrintable(QJsonDocument(v.ParaJson()).toJson()));
    QCOMPARE(v.filiais.size(), size_t(4));
    QCOMPARE(v.filiais[1].tabelas.size(), size_t(10));
    QCOMPARE(frontEnd.Texts(), QStringList());
    // Before a run, the old rows differ from what the run would write.
    SeparationFiles outros;
    PreencheOrigem(outros.source);
    const TVerificacaoSeparacao antes = Verifica(outros.source, Caminhos(outros), kTodos, LoginDoAmbiente().Params());
    QVERIFY(!antes.Confere());
    QCOMPARE(frontEnd.Texts().size(), 40);  // each table of each branch, once
}

// What another connection commits to the source while a verification runs is not seen by it: every
// branch is compared with the source as it was when the verification started.
void TestVerificacao::verificationReadsTheSourceInOneSnapshot()
{
    QVERIFY(Separa(*files));
    {
        TestConnection b(files->Branch(QStringLiteral("00")));
        // This difference exists to make a box appear for branch 00, which gives the test a moment
        // inside the running verification at which to change the source.
        b.ExecCommit(QStringLiteral("UPDATE FORNECE SET RAZAOSOCIAL = 'SO NA 00'"));
    }
    RecordingFrontEnd frontEnd;
    int mudancas = 0;
    // The change is committed from within the first box, by a connection of its own. The counter
    // keeps it from happening twice, and a count above 1 at the end would mean that a later branch
    // was compared with the changed source.
    frontEnd.onBox = [&](const QString&) {
        // Branch 00's difference is shown after its tables and before branch 01's are read.
        if (mudancas++ == 0) {
            TestConnection s(files->source);
            s.ExecCommit(QStringLiteral("UPDATE FORNECE SET RAZAOSOCIAL = 'MUDOU NA ORIGEM'"));
        }
    };
    TFrontEndScope escopo(frontEnd);
    const TVerificacaoSeparacao v = Verifica(files->source, Caminhos(*files), kTodos, LoginDoAmbiente().Params());
    QCOMPARE(mudancas, 1);
    QVERIFY2(frontEnd.Texts().constFirst().startsWith(QStringLiteral("Filial 00: a tabela FORNECE difere")), qPrintable(frontEnd.Texts().join(u'\n')));
    // Starts at 1, because branch 00 was made to differ on purpose.
    for (size_t i = 1; i < v.filiais.size(); ++i)
        for (const TVerificacaoTabela& t : v.filiais[i].tabelas)
            QVERIFY2(t.confere, qPrintable(v.filiais[i].filial + u' ' + t.tabela));
    // The change was real: a verification started now sees it in every branch.
    frontEnd.onBox = nullptr;
    // Without this second pass the test could also succeed if the update had matched no row. Now
    // the supplier table has to differ in each branch, since they still hold the old names.
    const TVerificacaoSeparacao depois = Verifica(files->source, Caminhos(*files), kTodos, LoginDoAmbiente().Params());
    for (const TVerificacaoFilial& f : depois.filiais) {
        bool fornecedoresConferem = true;
        for (const TVerificacaoTabela& t : f.tabelas)
            if (t.tabela == u"FORNECE")
                fornecedoresConferem = t.confere;
        QVERIFY2(!fornecedoresConferem, qPrintable(f.filial));
    }
}

void TestVerificacao::verificationFindsTheDifference_data()
{
    QTest::addColumn<QString>("mudanca");   // run on branch 01
    QTest::addColumn<QString>("tabela");    // the one table found different ("" for none)
    QTest::addColumn<int>("faltando");
    QTest::addColumn<int>("sobrando");
    QTest::addColumn<QString>("mostrada");  // part of a row shown
    // A changed row counts on both sides: the expected version is missing and the one found is
    // surplus, hence 1 and 1. A deleted row gives 1 and 0, and an added row 0 and 1.
    QTest::newRow("changed value") << "UPDATE DOCUPAG SET VALOR = 999 WHERE DOCUMENTO = 'P1-1'" << "DOCUPAG" << 1 << 1 << "VALOR=999";
    QTest::newRow("missing row") << "DELETE FROM CLIENTE WHERE CODCLIENTE = 'C2'" << "CLIENTE" << 1 << 0 << "CODCLIENTE=C2";
    QTest::newRow("extra row") << "INSERT INTO FORNECE (CODFORNEC, RAZAOSOCIAL) VALUES ('F9', 'Intruso')" << "FORNECE" << 0 << 1
                               << "RAZAOSOCIAL=Intruso";
    // The source's 100020 is expected in branch 01 as 000020. Putting the source's code back there
    // must show as a difference, although that code does exist in the source.
    QTest::newRow("wrong rewrite of a product code") << "UPDATE PRODUTODETALHE SET CODPROD = '100020' WHERE CODPROD = '000020'"
                                                     << "PRODUTODETALHE" << 1 << 1 << "CODPROD=100020";
    // The company code of a branch's own stock rows is expected to be rewritten to 00, so the
    // source's 01 is wrong here even though it is the branch's number.
    QTest::newRow("company code not rewritten") << "UPDATE COMPPROD SET CODEMPRESA = '01' WHERE CODPROD = '000021'" << "COMPPROD" << 1
                                                << 1 << "CODEMPRESA=01";
    QTest::newRow("movement quantity") << "UPDATE MVGERAL SET QUANTIDADE = 4 WHERE CODPROD = '000020'" << "MVGERAL" << 1 << 1
                                       << "QUANTIDADE=4";
    // These two columns take their values from the time of the run, so no verification made later
    // could expect the same ones. The empty table name means that no difference may be found.
    QTest::newRow("movement's clock columns are not compared")
        << "UPDATE MVGERAL SET DOCUMENTO = '01011999', DT_MOVIMENTO = '1999-01-01'" << "" << 0 << 0 << "";
    // The date goes in as day.month.year and must be shown as year-month-day, so the text in the
    // message does not depend on how the value was written.
    QTest::newRow("date shown in ISO form") << "UPDATE DOCUPAG SET VENCIMENTO = '25.12.2021' WHERE DOCUMENTO = 'P1-1'" << "DOCUPAG" << 1
                                            << 1 << "VENCIMENTO=2021-12-25";
    // SQL takes two texts as equal when they differ just in trailing spaces. The verification must
    // not, and so a single space added at the end is a difference.
    QTest::newRow("text padded differently") << "UPDATE FILIAIS SET CIDADE = CIDADE || ' '" << "FILIAIS" << 1 << 1 << "CIDADE=";
}

void TestVerificacao::verificationFindsTheDifference()
{
    QFETCH(QString, mudanca);
    QFETCH(QString, tabela);
    QFETCH(int, faltando);
    QFETCH(int, sobrando);
    QFETCH(QString, mostrada);
    QVERIFY(Separa(*files));
    {
        TestConnection b(files->Branch("01"));
        b.ExecCommit(mudanca);
    }
    RecordingFrontEnd frontEnd;
    TFrontEndScope escopo(frontEnd);
    const TVerificacaoSeparacao v = Verifica(files->source, Caminhos(*files), kTodos, LoginDoAmbiente().Params());
    QStringList diferentes;
    for (const TVerificacaoFilial& filial : v.filiais) {
        QVERIFY(filial.erro.isEmpty());
        for (const TVerificacaoTabela& t : filial.tabelas)
            if (!t.confere)
                diferentes << filial.filial + u' ' + t.tabela;
    }
    // The list has to match exactly, which also proves that the other nine tables of branch 01 and
    // the other three branches still agree.
    QCOMPARE(diferentes, tabela.isEmpty() ? QStringList() : QStringList{QStringLiteral("01 ") + tabela});
    QCOMPARE(v.Confere(), tabela.isEmpty());
    if (tabela.isEmpty())
        return;
    for (const TVerificacaoTabela& t : v.filiais[1].tabelas) {
        if (t.tabela != tabela)
            continue;
        QCOMPARE(t.faltando, qint64(faltando));
        QCOMPARE(t.sobrando, qint64(sobrando));
        // With at most one row on each side, the rows kept for display can be compared with the
        // full counts without reaching a display limit.
        QCOMPARE(t.somenteEsperadas.size(), faltando);
        QCOMPARE(t.somenteNaFilial.size(), sobrando);
        // The expected text is looked for on both sides, because a deleted row is shown among the
        // expected ones and an added row among those of the branch.
        QVERIFY2(t.somenteNaFilial.join(u'\n').contains(mostrada) || t.somenteEsperadas.join(u'\n').contains(mostrada),
                 qPrintable(t.somenteEsperadas.join(u'\n') + u'\n' + t.somenteNaFilial.join(u'\n')));
    }
    // One table differs, so one box appears. A changed row does not give one message for the
    // missing version and another for the surplus one.
    QCOMPARE(frontEnd.Texts().size(), 1);
    QVERIFY(frontEnd.Texts().first().startsWith(QStringLiteral("Filial 01: a tabela ") + tabela + QStringLiteral(" difere")));
}

void TestVerificacao::verifyAfterSeparating()
{
    if (cli.isEmpty())
        QSKIP("velmora-cli was not built");
    const QString relatorio = files->dir.Path(QStringLiteral("relatorio.json"));
    const Saida saida = Executa(Argumentos({QStringLiteral("--verificar-depois"), QStringLiteral("--relatorio"), relatorio}));
    // A verification that agrees adds nothing to standard error: the line about the finished
    // conversion stands alone, and the details of the tables go to standard output.
    QCOMPARE(saida.linhas, QStringList{"info: Conversão concluída com sucesso!"});
    QCOMPARE(saida.codigo, 0);
    QVERIFY2(saida.out.contains(QStringLiteral("  MVGERAL          confere (3 linhas)")), qPrintable(saida.out));
    QVERIFY2(saida.out.contains(QStringLiteral("  FILIAIS          confere (1 linha)\n")), qPrintable(saida.out));
    const QJsonObject r = LeJson(relatorio);
    QCOMPARE(r.value(QStringLiteral("sucesso")).toBool(), true);
    QCOMPARE(r.value(QStringLiteral("verificacao")).toObject().value(QStringLiteral("confere")).toBool(), true);

    // Changed afterwards: --verificar says which table of which branch, with the rows, and exits 1.
    {
        TestConnection b(files->Branch("02"));
        b.ExecCommit(QStringLiteral("DELETE FROM DOCUREC WHERE DOCUMENTO = 'R2-3'"));
    }
    // The lambda is called at once and its connection closes when it returns, so the program does
    // not find the branch held open by the test. The dump is compared at the end to show that
    // verifying wrote nothing.
    const QStringList antes = [&] { TestConnection b(files->Branch("02")); return BranchDump(b); }();
    const Saida verificada = Executa(Argumentos({QStringLiteral("--verificar"), QStringLiteral("--relatorio"), relatorio}));
    QCOMPARE(verificada.codigo, 1);
    QVERIFY2(verificada.out.contains(QStringLiteral("Filial 02: ") + files->Branch("02") + QStringLiteral(": DIFERE")), qPrintable(verificada.out));
    // Branch 02 had two rows in this table and one was deleted, so 2 are expected, 1 is there, 1
    // is missing and none is surplus.
    QVERIFY(verificada.out.contains(QStringLiteral("  DOCUREC          DIFERE: 2 linhas esperadas, 1 na filial; 1 faltando, 0 sobrando")));
    QVERIFY(verificada.out.contains(QStringLiteral("    falta na filial: CODEMPRESA=00 | DOCUMENTO=R2-3")));
    QCOMPARE(verificada.linhas.size(), 1);
    const QJsonObject v = LeJson(relatorio);
    // In the report of a verification alone, "verificacao" is a plain flag and "confere" stands at
    // the top level. In the report of a separation followed by a verification, the same name holds
    // an object with "confere" inside it.
    QCOMPARE(v.value(QStringLiteral("verificacao")).toBool(), true);
    QCOMPARE(v.value(QStringLiteral("confere")).toBool(), false);
    QCOMPARE(v.value(QStringLiteral("filiais")).toArray()[2].toObject().value(QStringLiteral("status")).toString(), QStringLiteral("difere"));
    TestConnection b(files->Branch("02"));
    QCOMPARE(BranchDump(b), antes);
}

// The verification compares rows on the columns both sides have: what else stands in the schema
// between a branch and the separation (a column it lacks, a column narrower than the source's, a
// missing table) makes the branch differ, named; the preview says the run would fail there, and the
// run does.
void TestVerificacao::branchSchemaDiffers()
{
    // The branches are separated before their schemas are changed, so the rows agree and the
    // differences found come from the three changes below.
    QVERIFY(Separa(*files));
    {
        TestConnection b(files->Branch("01"));
        // Dropping the column leaves the other values of the rows equal, so this branch gets the
        // message about the column and none about rows.
        b.ExecCommit(QStringLiteral("ALTER TABLE DOCUREC DROP HISTORICO"));
    }
    {
        TestConnection b(files->Branch("02"));
        b.ExecCommit(QStringLiteral("ALTER TABLE CLIENTE DROP NOME"));
        // The column comes back with NULL in both clients, whose names the source does have. So
        // this branch gets two messages: one for the narrower column and one for 2 rows missing
        // and 2 surplus.
        b.ExecCommit(QStringLiteral("ALTER TABLE CLIENTE ADD NOME VARCHAR(5)"));  // empty: its rows differ too
    }
    {
        TestConnection b(files->Branch("03"));
        b.ExecCommit(QStringLiteral("DROP TABLE PRODUTODETALHE"));
    }
    // For each branch, the table found different and the words used for it. The same words are
    // looked for in the core's result, in the output of the verification and in that of the
    // preview.
    const std::map<QString, QPair<QString, QString>> esperadas = {
        {"01", {"DOCUREC", "falta a coluna HISTORICO"}},
        {"02", {"CLIENTE", "a coluna NOME é VARCHAR(5) na filial e VARCHAR(60) na origem"}},
        {"03", {"PRODUTODETALHE", "falta a tabela"}}};
    const QStringList mensagens = {"Filial 01: falta a coluna DOCUREC.HISTORICO.",
                                   "Filial 02: CLIENTE.NOME: VARCHAR(5), na origem VARCHAR(60).",
                                   "Filial 02: a tabela CLIENTE difere: 2 faltando, 2 sobrando.", "Filial 03: falta a tabela PRODUTODETALHE."};
    {
        RecordingFrontEnd frontEnd;
        TFrontEndScope escopo(frontEnd);
        const TVerificacaoSeparacao v = Verifica(files->source, Caminhos(*files), kTodos, LoginDoAmbiente().Params());
        QVERIFY(!v.Confere());
        QVERIFY(v.filiais[0].Confere());
        for (const auto& [filial, diferenca] : esperadas) {
            // The branch code is also the index: "02" becomes 2.
            const TVerificacaoFilial& f = v.filiais[size_t(filial.toInt())];
            QVERIFY(f.erro.isEmpty());
            QVERIFY(!f.Confere());
            QStringList diferentes;
            for (const TVerificacaoTabela& t : f.tabelas)
                if (!t.confere)
                    diferentes << t.tabela + u':' + TextosDiferencas(t.esquema).join(u';');
            QCOMPARE(diferentes, QStringList{diferenca.first + u':' + diferenca.second});
        }
        QCOMPARE(frontEnd.Texts(), mensagens);
    }
    // The checks on the core have already run at this point; the skip leaves out the part that
    // starts the program.
    if (cli.isEmpty())
        QSKIP("velmora-cli was not built");
    // Taken after the schema changes, so it is the state that the verification and the preview
    // must leave untouched.
    const QStringList antes = [&] {
        QStringList todas;
        for (const QString& filial : kCodigosFiliais) {
            TestConnection b(files->Branch(filial));
            todas << BranchDump(b);
        }
        return todas;
    }();

    const QString relatorio = files->dir.Path(QStringLiteral("relatorio.json"));
    const Saida verificada = Executa(Argumentos({QStringLiteral("--verificar"), QStringLiteral("--relatorio"), relatorio}));
    QCOMPARE(verificada.codigo, 1);
    QStringList linhas;
    for (const QString& mensagem : mensagens)
        linhas << "erro: " + mensagem;
    QCOMPARE(verificada.linhas, linhas);
    QVERIFY2(verificada.out.contains(QStringLiteral("Filial 00: ") + files->Branch("00") + QStringLiteral(": confere")), qPrintable(verificada.out));
    for (const auto& [filial, diferenca] : esperadas) {
        QVERIFY2(verificada.out.contains(QStringLiteral("Filial ") + filial + QStringLiteral(": ") + files->Branch(filial) + QStringLiteral(": DIFERE")),
                 qPrintable(verificada.out));
        // Table names are padded to 16 characters in the printed list, so the text is looked for
        // with its spaces and its line end.
        QVERIFY2(verificada.out.contains(QStringLiteral("  ") + diferenca.first.leftJustified(16) + QStringLiteral(" DIFERE: ") + diferenca.second + u'\n'),
                 qPrintable(verificada.out));
    }
    const QJsonArray filiaisVerificadas = LeJson(relatorio).value(QStringLiteral("filiais")).toArray();
    QCOMPARE(filiaisVerificadas[1].toObject().value(QStringLiteral("status")).toString(), QStringLiteral("difere"));

    const Saida previa = Executa(Argumentos({QStringLiteral("--previa"), QStringLiteral("--relatorio"), relatorio}));
    QCOMPARE(previa.codigo, 1);
    // Three lines against the verification's four: the preview names what would make the run fail,
    // and the rows of CLIENTE that differ would simply be replaced.
    QCOMPARE(previa.linhas.size(), 3);
    QCOMPARE(previa.linhas[0], QStringLiteral("erro: Filial 01: falharia: falta a coluna DOCUREC.HISTORICO."));
    for (const auto& [filial, diferenca] : esperadas)
        QVERIFY2(previa.out.contains(QStringLiteral("    a separação falharia aqui: ") + diferenca.second + u'\n'), qPrintable(previa.out));
    const QJsonObject p = LeJson(relatorio);
    QCOMPARE(p.value(QStringLiteral("sucesso")).toBool(), false);
    const QJsonArray tabelas03 = p.value(QStringLiteral("filiais")).toArray()[3].toObject().value(QStringLiteral("tabelas")).toArray();
    QStringList falhas03;
    // Collects the failures of the whole branch and not just those of the missing table, so one
    // wrongly given to another table would show.
    for (const QJsonValue& t : tabelas03)
        for (const QJsonValue& f : t.toObject().value(QStringLiteral("falhas")).toArray())
            falhas03 << t.toObject().value(QStringLiteral("tabela")).toString() + u':' + f.toString();
    QCOMPARE(falhas03, QStringList{"PRODUTODETALHE:falta a tabela"});
    // The messages have to fit a line of 80 characters, measured with the "erro: " in front.
    for (const QString& linha : verificada.linhas + previa.linhas)
        QVERIFY2(linha.size() <= 80, qPrintable(linha));

    // Neither wrote anything; the separation itself fails where the preview said it would.
    QStringList depois;
    for (const QString& filial : kCodigosFiliais) {
        TestConnection b(files->Branch(filial));
        depois << BranchDump(b);
    }
    QCOMPARE(depois, antes);
    // Comes last because it does write: branch 00 can be separated, while the three changed ones
    // must be named in the closing line.
    const Saida separada = Executa(Argumentos({}));
    QCOMPARE(separada.codigo, 1);
    QCOMPARE(separada.linhas.last(), QStringLiteral("erro: A separação terminou com erros nas filiais: 01, 02, 03."));
}

void TestVerificacao::previewVerificationAndRunAgreeOnTheSchema_data()
{
    QTest::addColumn<QString>("tabela");
    QTest::addColumn<QString>("coluna");   // empty: the table is dropped
    QTest::addColumn<QString>("tipo");     // the branch's new declaration; empty: the column is dropped
    QTest::addColumn<QString>("naOrigem"); // run on the source first, when given
    QTest::addColumn<QString>("esperado"); // "recusa": refused before any write; "falha": fails at its value; "ok"
    QTest::newRow("double into a narrower NUMERIC") << "COMPPROD" << "ESTOQUE" << "NUMERIC(5,2)" << "" << "recusa";
    QTest::newRow("dialect-1 NUMERIC(15,2) into NUMERIC(9,2)") << "DOCUPAG" << "VALOR" << "NUMERIC(9,2)" << "" << "recusa";
    QTest::newRow("smaller scale") << "PRODUTODETALHE" << "VALOR" << "NUMERIC(9,1)" << "" << "recusa";
    // The same declaration can pass or fail, depending on the rows. NUMERIC(4,2) is kept as a
    // 16-bit integer of hundredths: 2.5 becomes 250 and fits, while the 1000 of the next row would
    // become 100000 and overflows. A refusal, in contrast, follows from the declarations whatever
    // the rows hold.
    QTest::newRow("smaller precision, values fit") << "PRODUTODETALHE" << "VALOR" << "NUMERIC(4,2)" << "" << "ok";
    QTest::newRow("smaller precision, a value too big") << "PRODUTODETALHE" << "VALOR" << "NUMERIC(4,2)"
                                                        << "UPDATE PRODUTODETALHE SET VALOR = 1000 WHERE CODPROD = '100020'" << "falha";
    QTest::newRow("smaller integer, values fit") << "PRODUTODETALHE" << "SEQUENCIA" << "SMALLINT" << "" << "ok";
    // The pair marks the limit exactly: the longest text of this column has 12 characters, so 12
    // is enough and 11 is not.
    QTest::newRow("shorter VARCHAR, values fit") << "DOCUREC" << "HISTORICO" << "VARCHAR(12)" << "" << "ok";
    QTest::newRow("shorter VARCHAR, a text too long") << "DOCUREC" << "HISTORICO" << "VARCHAR(11)" << "" << "falha";
    QTest::newRow("shorter CHAR, a text too long") << "FILIAIS" << "ESTADO" << "CHAR(1)" << "" << "falha";
    QTest::newRow("VARCHAR into CHAR") << "FORNECE" << "CNPJ" << "CHAR(18)" << "" << "recusa";
    // A character set is judged like a length: the conversion is accepted while each character of
    // the selected rows exists in the target set. In the next row one does not, and the branch
    // fails at that value.
    QTest::newRow("ISO8859_1, every character there") << "DOCUREC" << "HISTORICO" << "VARCHAR(60) CHARACTER SET ISO8859_1" << "" << "ok";
    QTest::newRow("ISO8859_1, a character missing") << "DOCUPAG" << "HISTORICO" << "VARCHAR(60) CHARACTER SET ISO8859_1" << "" << "falha";
    QTest::newRow("UTF8, other bytes") << "DOCUREC" << "HISTORICO" << "VARCHAR(60) CHARACTER SET UTF8" << "" << "recusa";
    QTest::newRow("NOT NULL, the selection has no NULL") << "DOCUREC" << "HISTORICO" << "VARCHAR(60) NOT NULL" << "" << "ok";
    QTest::newRow("NOT NULL, the selection has NULLs") << "FORNECE" << "CNPJ" << "VARCHAR(18) NOT NULL" << "" << "falha";
    // The suppliers' code is bound as text: its text must fit, and a NULL arrives as an empty text.
    QTest::newRow("a code bound as text, too long") << "FORNECE" << "CODFORNEC" << "VARCHAR(1)" << "" << "falha";
    QTest::newRow("a code bound as text, NOT NULL") << "FORNECE" << "CODFORNEC" << "VARCHAR(6) NOT NULL" << "" << "ok";
    QTest::newRow("missing column") << "DOCUREC" << "HISTORICO" << "" << "" << "falha";
    QTest::newRow("missing table") << "PRODUTODETALHE" << "" << "" << "" << "falha";
}

// A branch table declared otherwise than the source's: the preview, the verification and the run
// say the same of branch 01; a refused or failed branch is left as it was, the other three separated.
void TestVerificacao::previewVerificationAndRunAgreeOnTheSchema()
{
    QFETCH(QString, tabela);
    QFETCH(QString, coluna);
    QFETCH(QString, tipo);
    QFETCH(QString, naOrigem);
    QFETCH(QString, esperado);
    // The source is changed before anything reads it, so that the preview, the verification and
    // the run judge the same rows.
    if (!naOrigem.isEmpty()) {
        TestConnection s(files->source);
        s.ExecCommit(naOrigem);
    }
    QStringList antes;
    {
        TestConnection b(files->Branch("01"));
        // The old row is removed first. It would hold NULL in a column added anew, at odds with
        // the rows of this table that declare the column NOT NULL.
        b.ExecCommit(QStringLiteral("DELETE FROM ") + tabela);
        if (coluna.isEmpty()) {
            b.ExecCommit(QStringLiteral("DROP TABLE ") + tabela);
        } else {
            // The column is dropped and added again rather than altered, since the engine would
            // not allow some of these changes of type in place. It also moves to the end of the
            // table, so the branch's column order differs from the source's.
            b.ExecCommit(QStringLiteral("ALTER TABLE %1 DROP %2").arg(tabela, coluna));
            if (!tipo.isEmpty())
                b.ExecCommit(QStringLiteral("ALTER TABLE %1 ADD %2 %3").arg(tabela, coluna, tipo));
        }
        // Dumped after the change of schema, since this is the state a refused or failed branch
        // has to be left in.
        antes = BranchDump(b);
    }
    RecordingFrontEnd frontEnd;
    TFrontEndScope escopo(frontEnd);
    const TPreviaSeparacao previa = FazPrevia(files->source, Caminhos(*files), kTodos, LoginDoAmbiente().Params());
    QStringList falhas;
    bool recusada = false;
    // The four branches are gone through although just branch 01 was changed, so a failure
    // reported for another one shows up in the count below.
    for (size_t i = 0; i < 4; ++i)
        for (const TPreviaTabela& t : previa.filiais[i].tabelas)
            for (const TDiferencaEsquema& d : t.falhas) {
                falhas << kCodigosFiliais[i] + u' ' + d.Mensagem(t.tabela);
                recusada = recusada || d.tipo == TDiferencaEsquema::TTipo::Recusa;
                // A failure at a value says which: the engine's text or the NULLs counted.
                if (d.tipo == TDiferencaEsquema::TTipo::SeHouverValor)
                    QVERIFY2(!d.motivo.isEmpty(), qPrintable(d.Mensagem(t.tabela)));
            }
    // What the message has to contain: the name of the missing table, or table and column joined
    // by a dot, such as DOCUREC.HISTORICO.
    const QString naTabela = coluna.isEmpty() ? QStringLiteral("falta a tabela ") + tabela : tabela + u'.' + coluna;
    if (esperado == u"ok") {
        QVERIFY2(falhas.isEmpty(), qPrintable(falhas.join(u'\n')));
    } else {
        QCOMPARE(falhas.size(), 1);
        QVERIFY2(falhas[0].startsWith(QStringLiteral("01 ")) && falhas[0].contains(naTabela), qPrintable(falhas[0]));
        QCOMPARE(recusada, esperado == u"recusa");
    }
    QStringList esquema;
    const TVerificacaoSeparacao antesDaSeparacao = Verifica(files->source, Caminhos(*files), kTodos, LoginDoAmbiente().Params());
    for (size_t i = 0; i < 4; ++i)
        for (const TVerificacaoTabela& t : antesDaSeparacao.filiais[i].tabelas)
            for (const TDiferencaEsquema& d : t.esquema)
                esquema << kCodigosFiliais[i] + u' ' + d.Mensagem(t.tabela);
    // Preview and verification must give the same messages in the same order, branch by branch;
    // for an "ok" row both lists are empty.
    QCOMPARE(esquema, falhas);

    // The verification has just shown the differences left by the old rows. They are cleared so
    // that the first box below is the first one of the run.
    frontEnd.boxes.clear();
    TResultadoSeparacao resultado;
    {
        RecordingGauge barra;
        RecordingLabel info, filial;
        TExecucaoSeparacao execucao(barra, info, filial);
        execucao.SetContexto(ContextoDeTeste());
        resultado = execucao.Executa(files->source, Caminhos(*files), kTodos);
    }
    TestConnection b(files->Branch("01"));
    if (esperado == u"ok") {
        QCOMPARE(resultado.filiaisComErro, QStringList());
        // A declaration that is accepted must also give the right rows: after the run the
        // verification has to agree, including the column that was declared differently.
        QVERIFY(Verifica(files->source, Caminhos(*files), kTodos, LoginDoAmbiente().Params()).Confere());
        return;
    }
    QCOMPARE(resultado.filiaisComErro, QStringList{"01"});
    // The dump equals the one from before the run, so the rows cleared or written on the way to
    // the failure were rolled back.
    QCOMPARE(BranchDump(b), antes);
    QVERIFY(frontEnd.boxes.size() >= 2);
    const QString& caixa = frontEnd.boxes[0].text;
    QVERIFY2(caixa.startsWith(QStringLiteral("Filial 01: ")), qPrintable(caixa));
    // A refusal must say that nothing was written. In a "falha" row the writing had begun when the
    // value was met, so that wording is not asked for.
    if (esperado == u"recusa")
        QVERIFY2(caixa.contains(QStringLiteral("não recebe exatamente o que a origem tem, e nada foi gravado nela: ") + naTabela + u':'),
                 qPrintable(caixa));
}

void TestVerificacao::messages_data()
{
    // Where the cause is put ("origem" or "filial01"), how it is made, and what the message says.
    QTest::addColumn<QString>("onde");
    QTest::addColumn<QString>("causa");
    QTest::addColumn<QStringList>("partes");
    QTest::newRow("not a database") << "filial01" << "texto" << QStringList{"não é um banco de dados Firebird", "is not a valid database"};
    QTest::newRow("empty file") << "filial01" << "vazio" << QStringList{"não é um banco de dados Firebird", "File size is less than expected"};
    QTest::newRow("older on-disk structure") << "filial01" << "ods11"
                                             << QStringList{"foi feito pelo Firebird 2.5 (estrutura em disco 11.2)",
                                                            "com o gbak dessa versão e restaure-a com o gbak do Firebird 3",
                                                            "unsupported on-disk structure"};
    QTest::newRow("server that does not answer") << "filial01" << "porta"
                                                 << QStringList{"O servidor Firebird de localhost/1 não respondeu (espera máxima de 15 s)",
                                                                "Unable to complete network request"};
    QTest::newRow("missing file") << "filial01" << "falta" << QStringList{"não existe. Confira o caminho", "No such file or directory"};
    QTest::newRow("source in dialect 3") << "origem" << "dialeto3"
                                         << QStringList{"O banco de dados da empresa deve estar no dialeto SQL 1; este arquivo está no dialeto 3."};
    // The source is used for each of the four branches, yet its failure must be reported once and
    // not once per branch.
    QTest::newRow("source that is not a database, once") << "origem" << "texto"
                                                         << QStringList{"Não foi possível se conectar ao banco de origem.",
                                                                        "não é um banco de dados Firebird", "is not a valid database"};
}

void TestVerificacao::messages()
{
    if (cli.isEmpty())
        QSKIP("velmora-cli was not built");
    QFETCH(QString, onde);
    QFETCH(QString, causa);
    QFETCH(QStringList, partes);
    // The helper makes the cause and returns the path to use in its place, which for some causes
    // is not a local file but the address of a server.
    const QString caminho = MakeUnusableDatabase(causa, files->dir.Path(QStringLiteral("CAUSA.FB")), files->Branch("01"));
    const QByteArray conteudo = FileContents(caminho);
    QStringList args = Argumentos({});
    // Replaces the value after "--origem" or "--filial01", so that the rest of the command line
    // stays valid and the error can come from this one cause.
    args[args.indexOf(QStringLiteral("--") + onde) + 1] = caminho;
    // The separation and the preview say the same.
    for (const QStringList& modo : {QStringList{}, QStringList{QStringLiteral("--previa")}}) {
        const Saida saida = Executa(args + modo);
        QCOMPARE(saida.codigo, 1);
        const QStringList erros = saida.linhas.filter(QStringLiteral("erro: "));
        const QStringList comCausa = erros.filter(partes.first());
        QVERIFY2(comCausa.size() == 1, qPrintable(saida.linhas.join(u'\n')));  // once, also when it is the source
        for (const QString& parte : partes)
            QVERIFY2(comCausa.first().contains(parte), qPrintable(comCausa.first()));
        // Ours first, the engine's own text after it.
        QVERIFY(comCausa.first().indexOf(partes.first()) <= comCausa.first().indexOf(partes.last()));
    }
    // Looked at, never changed; a database the engine could attach keeps every page but its own
    // bookkeeping of attachments and transactions.
    if (causa == u"dialeto3") {
        for (int tipo : ChangedPageTypes(conteudo, FileContents(caminho)))
            QVERIFY2(tipo == 1 || tipo == 3, qPrintable(QString::number(tipo)));
    } else {
        QCOMPARE(FileContents(caminho), conteudo);
    }
}

// A branch file that a Firebird server of this machine holds open, opened as a plain path with a login
// the server refuses: the embedded engine's lock error, with the advice to go through the server.
void TestVerificacao::serverHoldsTheFile()
{
    if (cli.isEmpty())
        QSKIP("velmora-cli was not built");
    const LoopbackServer servidor;
    if (!servidor.Available())
        QSKIP(qPrintable(servidor.Reason()));
    // Connected through the server and kept until the test ends, so the server holds the file
    // while the program tries it as a plain path. It has to be connected before the password is
    // changed, because it logs in with the right one.
    TestConnection segura(LoopbackServer::Address(files->Branch("01")));
    qputenv("ISC_PASSWORD", "senha-errada");
    const Saida saida = Executa(Argumentos({QStringLiteral("--previa")}));
    // Restored before the checks, since a failed one returns from the test and would leave the
    // wrong password to the tests that follow.
    qputenv("ISC_PASSWORD", servidor.Password().toUtf8());
    QCOMPARE(saida.codigo, 1);
    const QStringList erros = saida.linhas.filter(QStringLiteral("está aberto por um servidor Firebird desta máquina"));
    QVERIFY2(erros.size() == 1, qPrintable(saida.linhas.join(u'\n')));
    QVERIFY(erros.first().contains(QStringLiteral("informe o banco como localhost:") + files->Branch("01")));
    QVERIFY(erros.first().startsWith(QStringLiteral("erro: Filial 01: ")));
}

void TestVerificacao::wrongPasswordThroughAServer()
{
    if (cli.isEmpty())
        QSKIP("velmora-cli was not built");
    const LoopbackServer servidor;
    if (!servidor.Available())
        QSKIP(qPrintable(servidor.Reason()));
    QStringList args = Argumentos({QStringLiteral("--previa")});
    // Branch 02 alone is given as a server address; the others stay plain paths. So exactly one
    // line may speak of a refused login.
    args[args.indexOf(QStringLiteral("--filial02")) + 1] = LoopbackServer::Address(files->Branch("02"));
    qputenv("ISC_PASSWORD", "senha-errada");
    const Saida saida = Executa(args);
    qputenv("ISC_PASSWORD", servidor.Password().toUtf8());
    QCOMPARE(saida.codigo, 1);
    const QStringList erros = saida.linhas.filter(QStringLiteral("O servidor recusou o usuário ou a senha."));
    QVERIFY2(erros.size() == 1, qPrintable(saida.linhas.join(u'\n')));
    QVERIFY(erros.first().contains(QStringLiteral("ISC_USER e ISC_PASSWORD")));
    QVERIFY(erros.first().contains(QStringLiteral("Your user name and password are not defined")));
    // The message names the environment variables to look at but must not repeat the password that
    // was tried.
    QVERIFY(!erros.first().contains(QStringLiteral("senha-errada")));
}

// The rows of a selection are counted in a temporary file: a folder that fills up is named, with the
// cause and TMPDIR.
void TestVerificacao::temporaryFolderFull()
{
    if (cli.isEmpty())
        QSKIP("velmora-cli was not built");
    SeparationFiles grandes;
    // The 3000 extra clients make the temporary file of the selection outgrow the 64 KB folder
    // made below.
    PreencheOrigem(grandes.source, 3000);
    const QString pasta = grandes.dir.Path(QStringLiteral("tmp-pequena"));
    QVERIFY(QDir().mkpath(pasta));
    // Mounting a small file system gives a real "no space" error from the system without filling
    // the disk of the machine.
    if (::mount("tmpfs", QFile::encodeName(pasta).constData(), "tmpfs", 0, "size=64k") != 0)
        QSKIP("a small tmpfs cannot be mounted here (it needs root)");
    // Unmounts on each way out, a failed check included. It is declared after grandes and
    // therefore destroyed before it, so the folder is free again when the test files are removed.
    struct Desmonta {
        QByteArray pasta;
        ~Desmonta() { ::umount(pasta.constData()); }
    } desmonta{QFile::encodeName(pasta)};
    // Built by hand because Argumentos uses the ordinary files and asks for every group, while
    // here the clients alone are to be separated.
    QStringList args = {QStringLiteral("--origem"), grandes.source};
    for (const QString& filial : kCodigosFiliais)
        args << QStringLiteral("--filial") + filial << grandes.Branch(filial);
    const Saida saida = Executa(args + QStringList{QStringLiteral("--clientes")}, QStringLiteral("export TMPDIR=") + pasta);
    QCOMPARE(saida.codigo, 1);
    const QStringList erros = saida.linhas.filter(QStringLiteral("A pasta temporária ") + pasta + QStringLiteral(" encheu"));
    // The source itself can be read, so each of the four branches fails on its own at the
    // temporary file and gives its own message.
    QCOMPARE(erros.size(), 4);
    QVERIFY2(erros.first().contains(QStringLiteral("TMPDIR")) && erros.first().contains(QStringLiteral("No space left on device")) &&
                 erros.first().contains(QStringLiteral("Temporary file of a query (write): No space left on device")),
             qPrintable(erros.first()));
}

// A user who may not read the company database's file: velmora-cli run as "nobody" (with a lock
// folder of its own, which the embedded engine needs) on this test's files, which only root may open.
void TestVerificacao::noPermission()
{
    if (cli.isEmpty())
        QSKIP("velmora-cli was not built");
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    // Changing to another user takes root, and the denial itself needs files owned by a different
    // user than the one the program runs as.
    if (::geteuid() != 0 || setpriv.isEmpty())
        QSKIP("running as another user needs root and setpriv(1)");
    QTemporaryDir travas(QDir::tempPath() + QStringLiteral("/velmora-travas-XXXXXX"));
    // Opened to everyone, because the folder is created by root while the process that writes its
    // locks and state there runs as another user.
    QVERIFY(QFile::setPermissions(travas.path(), QFileDevice::Permissions(0x7777)));
    QFile::setPermissions(files->source, QFile::ReadOwner | QFile::WriteOwner);
    QProcess processo;
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    // These settings go to the child alone; the test process keeps its own lock folder and state
    // folder. Executa has no way to pass them together with a working directory, so the process is
    // started here.
    ambiente.insert(QStringLiteral("FIREBIRD_LOCK"), travas.path());
    // That user's own state folder (the journal of triggers is read at every start).
    ambiente.insert(QStringLiteral("XDG_STATE_HOME"), travas.path());
    processo.setProcessEnvironment(ambiente);
    // The child needs a working directory that the other user may enter, which is not certain for
    // the one the test was started in.
    processo.setWorkingDirectory(QStringLiteral("/"));
    // setpriv gives up root's user, group and extra groups and then runs the program with the
    // arguments that follow. With the extra groups kept, a file could still be open to the child
    // through one of them.
    processo.start(setpriv, QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"), cli} +
                                Argumentos({QStringLiteral("--previa")}));
    QVERIFY(processo.waitForFinished(120000));
    QCOMPARE(processo.exitCode(), 1);
    const QStringList linhas = QString::fromUtf8(processo.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(linhas.size(), 1);  // the source, once
    QVERIFY2(linhas.first().startsWith(QStringLiteral("erro: Não foi possível se conectar ao banco de origem.  Motivo: Sem permissão para "
                                                      "ler e gravar o arquivo ") + files->source + u'.'),
             qPrintable(linhas.first()));
    // The system's own reason stands at the end, after the sentence for the user, as in the other
    // messages that name a cause.
    QVERIFY(linhas.first().endsWith(QStringLiteral("Permission denied")));
}

QTEST_GUILESS_MAIN(TestVerificacao)
#include "tst_verificacao.moc"
