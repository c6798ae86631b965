// velmora-cli run as a program on real Firebird files: its arguments, exit statuses, messages and
// report, and that it separates exactly as the shared run of the window does.
#include "ExecucaoSeparacao.h"
#include "Fixtures.h"
#include "LinhaProgresso.h"
#include "LoopbackServer.h"
#include "Unprivileged.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <unistd.h>

namespace {

// Executa() hands this over by default and ExecutaNumTerminal() uses it too. The text is unlike
// anything else the program prints, so finding it in the report, on standard error or on the
// terminal screen can only mean that the password leaked.
const QString kSenha = QStringLiteral("senha-que-nunca-aparece-7Q");

// codigo keeps its -1 when the child did not end normally in time. No test expects -1, so a crash
// or a hang fails the exit status check, and out and linhas stay empty.
struct Saida {
    int codigo = -1;
    QString out;
    QStringList linhas;  // standard error, one entry per line
};

// The options are taken from kGrupos, in its order, so the tests ask for whatever groups that
// table holds without a second list to maintain here.
QStringList TodosOsGrupos()
{
    QStringList opcoes;
    for (const TGrupoSeparacao& grupo : kGrupos)
        opcoes << grupo.opcao;
    return opcoes;
}
// Initialised before main() runs, so kGrupos must be usable by then.
const QStringList kTodosOsGrupos = TodosOsGrupos();

// ConfereRelatorioComFiliais() compares the tables of each successful branch with this list, order
// included. It holds only for a run with all the groups, and a table that the separation gains,
// loses or moves must change here too.
const QStringList kTabelasEmOrdem = {"FILIAIS", "CLIENTE",  "COMPCLIE",       "FORNECE", "PRODUTO",
                                     "COMPPROD", "MVGERAL", "PRODUTODETALHE", "DOCUPAG", "DOCUREC"};

// The rows are chosen so that later checks can count them: two clients that go to every branch,
// and one product for each branch. The suppliers and payable documents that the tests count are
// not inserted here.
void PreencheOrigem(const QString& origem)
{
    TestConnection s(origem);
    FillSourceSingleTables(s);
    s.Exec(QStringLiteral("INSERT INTO CLIENTE (CODCLIENTE, NOME) VALUES ('C1', 'Cliente Um')"));
    // This client has an accented name and a LIMITE, which C1 does without, so the dumps compare
    // both a non-ASCII text and a fractional number.
    s.Exec(QStringLiteral("INSERT INTO CLIENTE (CODCLIENTE, NOME, LIMITE) VALUES ('C2', 'João', 10.5)"));
    s.Exec(QStringLiteral("INSERT INTO COMPCLIE (CODCLIENTE, CODEMPRESA) VALUES ('C1', '01')"));
    for (int f = 0; f < 4; ++f) {
        // The first digit is the branch and the last is the branch plus one: f = 1 gives 10002,
        // and with the '0' added below the product is 100020. Branch 01 is expected to hold it as
        // 000020, with the branch digit turned to zero.
        const QString codigo = QString::number(f) + QStringLiteral("000") + QString::number(f + 1);
        s.Exec(QStringLiteral("INSERT INTO PRODUTO (CODPROD, DESCRICAO) VALUES (:C, 'Parafuso')"), {codigo + u'0'});
        // CODEMPRESA is the branch's two-digit code, 00 to 03, so the stock row belongs to the
        // same branch as the product whose code starts with f.
        s.Exec(QStringLiteral("INSERT INTO COMPPROD (CODPROD, CODEMPRESA, ESTOQUE, PRECOCUSTO, PRECOMEDIO) VALUES (:C, :E, 5, 1.5, 1.25)"),
               {codigo + u'0', QStringLiteral("0%1").arg(f)});
        s.Exec(QStringLiteral("INSERT INTO PRODUTODETALHE (CODPROD, SEQUENCIA, DETALHE) VALUES (:C, 1, 'Aço')"), {codigo + u'0'});
    }
    // The program reads the source through a connection of its own, which does not see rows that
    // are still uncommitted.
    s.Commit();
}

// A file that cannot be opened, or that does not hold a JSON object, gives an empty object. The
// caller's checks then fail on the missing values, so a missing report needs no check of its own.
QJsonObject LeRelatorio(const QString& caminho)
{
    QFile arquivo(caminho);
    if (!arquivo.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(arquivo.readAll()).object();
}

} // namespace

// Qt Test calls init() before each test function and each data row, so every case starts with its
// own source, branches and report path. A case changes those files freely, runs the program
// through Executa() or ExecutaNumTerminal(), and then reads the branches and the report back.
class TestCli : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void help();
    void badArguments_data();
    void badArguments();
    void reportThatCannotBeWrittenIsFoundFirst_data();
    void reportThatCannotBeWrittenIsFoundFirst();
    void reportOverADatabaseIsRefused_data();
    void reportOverADatabaseIsRefused();
    void allGroupsAsTheSharedRun();
    void oneBranchFailsTheOthersSucceed_data();
    void oneBranchFailsTheOthersSucceed();
    void missingSource();
    void branchThatIsNotADatabase();
    void progressOnlyOnATerminal();
    void progressLineFitsTheTerminal_data();
    void progressLineFitsTheTerminal();
    void throughALoopbackServer();

private:
    Saida Executa(const QStringList& argumentos, const QString& senha = kSenha);
    QStringList Argumentos(const QStringList& extras) const;
    void ConfereRelatorioComFiliais(const QJsonObject& relatorio, const QStringList& comErro);

    QString cli;
    // Replaced in init(). Paths taken from the earlier object, relatorio among them, must be
    // computed again after that.
    std::unique_ptr<SeparationFiles> files;
    // Only a path: init() creates nothing there, so a report found at it was written by the
    // program.
    QString relatorio;
    bool semPrivilegio = false;  // velmora-cli runs as an unprivileged user (the suite runs as root)
    QString programa;            // the velmora-cli that runs: a copy the unprivileged user can reach, or cli
};

// A skip here skips the whole suite, so the other tests may take for granted that cli names an
// existing file.
void TestCli::initTestCase()
{
#ifdef VELMORA_CLI
    // The build defines the macro as the program's path. Without it cli stays empty, and the check
    // below skips the suite just as it does for a path with no file.
    cli = QStringLiteral(VELMORA_CLI);
#endif
    if (cli.isEmpty() || !QFile::exists(cli))
        QSKIP("velmora-cli was not built");
}

void TestCli::init()
{
    files = std::make_unique<SeparationFiles>();
    PreencheOrigem(files->source);
    relatorio = files->dir.Path(QStringLiteral("relatorio.json"));
    // The case about a folder without permission changes both of these. Without the reset, the
    // rows and tests after it would go on running its copy of the program as the unprivileged
    // user.
    semPrivilegio = false;
    programa = cli;
}

// Runs programa to its end and collects what it wrote. The tests rely on the environment, the
// working directory and the closed input set up here, so a run that needs the same conditions
// should go through this method.
Saida TestCli::Executa(const QStringList& argumentos, const QString& senha)
{
    QProcess processo;
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    // The Firebird client library takes these two variables as the default user and password, so
    // neither appears among the arguments.
    ambiente.insert(QStringLiteral("ISC_USER"), QStringLiteral("SYSDBA"));
    ambiente.insert(QStringLiteral("ISC_PASSWORD"), senha);
    processo.setProcessEnvironment(ambiente);
    // Relative paths given by the tests, such as ./FILIAL02.FB, are resolved against the folder of
    // the test's files. A file that the program created by mistake under a relative name would
    // land there too, where badArguments() lists the entries.
    processo.setWorkingDirectory(files->dir.Path(QString()));
    // Must come before start(), since it changes how the child is launched.
    if (semPrivilegio)
        unprivileged::Apply(processo);
    processo.start(programa, argumentos);
    // With its input closed, a child that tried to read an answer would get end of file at once
    // and not wait until the time limit.
    processo.closeWriteChannel();
    Saida saida;
    // Covers a program that could not start, one still running after two minutes and one that
    // crashed. An exit code means something only after a normal exit, so it is not read in these
    // cases.
    if (!processo.waitForFinished(120000) || processo.exitStatus() != QProcess::NormalExit)
        return saida;
    saida.codigo = processo.exitCode();
    saida.out = QString::fromUtf8(processo.readAllStandardOutput());
    const QString erro = QString::fromUtf8(processo.readAllStandardError());
    saida.linhas = erro.split(u'\n');
    // Text that ends in a newline splits into one entry too many: "a\n" gives "a" and "". Empty
    // output gives a single "", which goes as well, so silence compares equal to an empty list.
    // Just one entry is removed, so a stray blank line still shows up in the comparison.
    if (saida.linhas.last().isEmpty())
        saida.linhas.removeLast();
    return saida;
}

// The order matters to callers: the source's path is at index 1, which missingSource() overwrites,
// and each branch's path comes right after its option, which branchThatIsNotADatabase() looks up.
// The extras go last.
QStringList TestCli::Argumentos(const QStringList& extras) const
{
    QStringList args = {QStringLiteral("--origem"), files->source};
    for (const QString& filial : kCodigosFiliais)
        args << QStringLiteral("--filial") + filial << files->Branch(filial);
    return args + extras;
}

// A terminal line's width in columns: one per character (the texts here are Latin).
int Colunas(const QString& linha)
{
    return int(linha.size());
}

void TestCli::help()
{
    const Saida saida = Executa({QStringLiteral("--help")});
    QCOMPARE(saida.codigo, 0);
    QVERIFY(saida.out.startsWith(QStringLiteral("Uso: velmora-cli --origem ORIGEM --filial00 DESTINO")));
    QCOMPARE(saida.linhas, QStringList());
    // Made from the declarations: every option is described, on a line of its own.
    const QStringList linhas = saida.out.split(u'\n');
    // The pattern wants two spaces, perhaps "-h, ", the option, perhaps a value name in capitals,
    // then spaces and a description starting in lower case. Since a space must follow the option
    // or its value name, the line of --verificar-depois does not pass for that of --verificar.
    for (const QString& opcao : kTodosOsGrupos + QStringList{"--origem", "--filial00", "--filial03", "--sequencial", "--compressao", "--previa", "--verificar",
                                                             "--verificar-depois", "--relatorio", "--help"})
        QVERIFY2(!linhas.filter(QRegularExpression(QStringLiteral("^  (-h, )?") + opcao + QStringLiteral("( [A-Z]+)? +[a-zç]"))).isEmpty(),
                 qPrintable(opcao));
    // The limit applies to every line of the help, so a longer description has to be wrapped.
    for (const QString& linha : linhas)
        QVERIFY2(Colunas(linha) <= 80, qPrintable(linha));
    QVERIFY(saida.out.contains(QStringLiteral("senão o arquivo de")));
    QVERIFY(saida.out.contains(QStringLiteral("\nSaída: 0 ")));
    QVERIFY(saida.out.contains(QStringLiteral("[--previa | --verificar | --verificar-depois]")));
    QCOMPARE(Executa({QStringLiteral("-h")}).out, saida.out);
}

void TestCli::badArguments_data()
{
    // "@S" stands for the source, "@0".."@3" for the branch files, "@R" for the report.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("linha");  // the one line on standard error
    // Indices 0 and 1 are the source and 2 to 9 the four branches in pairs. The rows below cut it
    // by position: mid(2) drops the source, and mid(2, 6) keeps branches 00 to 02 only.
    const QStringList completos = {"--origem", "@S", "--filial00", "@0", "--filial01", "@1", "--filial02", "@2", "--filial03", "@3"};
    QTest::newRow("nothing") << QStringList{} << "erro: faltam --origem --filial00 --filial01 --filial02 --filial03; veja --help";
    QTest::newRow("only groups") << kTodosOsGrupos << "erro: faltam --origem --filial00 --filial01 --filial02 --filial03; veja --help";
    // An empty value counts as an option not given, so the message is the one for a missing
    // option. One missing name takes "falta", several take "faltam".
    QTest::newRow("branch 02 empty") << QStringList{"--origem", "@S", "--filial00", "@0", "--filial01", "@1", "--filial02", "", "--filial03",
                                                    "@3", "--clientes", "--relatorio", "@R"}
                                     << "erro: falta --filial02; veja --help";
    // The value of branch 02 is joined by "=", which must count as given: only 01 and 03 are
    // reported, both in the same message.
    QTest::newRow("branches 01 and 03 missing, at once")
        << QStringList{"--origem", "@S", "--filial00", "@0", "--filial02=@2", "--relatorio", "@R"} << "erro: faltam --filial01 --filial03; veja --help";
    // Both the source and branch 03 are absent here, and the message lists the source first.
    QTest::newRow("no source, no branch 03, source first")
        << QStringList(completos.mid(2, 6)) << "erro: faltam --origem --filial03; veja --help";
    QTest::newRow("no source") << QStringList(completos.mid(2)) << "erro: falta --origem; veja --help";
    QTest::newRow("empty source") << QStringList{"--origem="} + completos.mid(2) << "erro: falta --origem; veja --help";
    QTest::newRow("unknown option") << completos + QStringList{"--tudo"} << "erro: opção desconhecida: --tudo; veja --help";
    QTest::newRow("value missing at the end") << completos + QStringList{"--relatorio"} << "erro: falta o valor de --relatorio; veja --help";
    // An option's name is not accepted as the value of the option before it. Otherwise this
    // command would write a report to a file called --previa and separate for real where a preview
    // was asked for.
    QTest::newRow("an option as the report") << completos + QStringList{"--relatorio", "--previa"}
                                             << "erro: falta o valor de --relatorio (veio --previa); veja --help";
    // The message quotes the intruding option up to its "=", without the value.
    QTest::newRow("an option with a value as the report") << completos + QStringList{"--relatorio", "--filial00=@0"}
                                                          << "erro: falta o valor de --relatorio (veio --filial00); veja --help";
    // With the value of --filial00 left out, everything after it would shift by one. The error
    // names the option that lacks its value, not the arguments that no longer fit.
    QTest::newRow("an option as a branch")
        << QStringList{"--origem", "@S", "--filial00", "--filial01", "@1", "--filial02", "@2", "--filial03", "@3"}
        << "erro: falta o valor de --filial00 (veio --filial01); veja --help";
    QTest::newRow("an option as the source") << QStringList{"--origem", "--clientes"} + completos.mid(2)
                                             << "erro: falta o valor de --origem (veio --clientes); veja --help";
    QTest::newRow("stray argument") << completos + QStringList{"relatorio.json"} << "erro: argumento inesperado: relatorio.json; veja --help";
    // A repeated option is refused even though its value differs from the first, so neither of the
    // two paths silently wins.
    QTest::newRow("option given twice") << completos + QStringList{"--filial01", "@2"} << "erro: opção repetida: --filial01; veja --help";
    QTest::newRow("group given twice") << completos + QStringList{"--clientes", "--produtos", "--clientes"}
                                       << "erro: opção repetida: --clientes; veja --help";
    QTest::newRow("report given twice") << completos + QStringList{"--relatorio", "@R", "--relatorio=@R"}
                                        << "erro: opção repetida: --relatorio; veja --help";
    QTest::newRow("group with a value") << completos + QStringList{"--clientes=S"} << "erro: a opção --clientes não recebe valor; veja --help";
    QTest::newRow("empty report path") << completos + QStringList{"--relatorio", ""} << "erro: falta --relatorio; veja --help";
    QTest::newRow("preview and verification") << completos + QStringList{"--previa", "--verificar"}
                                              << "erro: --previa e --verificar não vão juntas; veja --help";
    // The message lists the modes in a fixed order, --previa, --verificar, --verificar-depois,
    // whatever the order on the command line. This row and "all three" give them in another order
    // to show it.
    QTest::newRow("preview and verification after") << completos + QStringList{"--verificar-depois", "--previa"}
                                                    << "erro: --previa e --verificar-depois não vão juntas; veja --help";
    QTest::newRow("both verifications") << completos + QStringList{"--verificar", "--verificar-depois"}
                                        << "erro: --verificar e --verificar-depois não vão juntas; veja --help";
    QTest::newRow("all three") << completos + QStringList{"--verificar-depois", "--verificar", "--previa"}
                               << "erro: --previa, --verificar e --verificar-depois não vão juntas; veja --help";
    // The arguments are checked before the help is shown: --help alone exits with 0, but an
    // unknown option beside it is still an error.
    QTest::newRow("a bad option beside --help") << QStringList{"--help", "--tudo"} << "erro: opção desconhecida: --tudo; veja --help";
}

// Each row must end with status 2, one line on standard error and nothing on standard output.
// Status 2 means the run was refused before it began; a run in which a branch fails ends with 1.
void TestCli::badArguments()
{
    QFETCH(QStringList, args);
    QFETCH(QString, linha);
    const QStringList antes = AllBranchesDump(*files);
    // Hidden entries are listed too, so a temporary file left behind under a dotted name would be
    // noticed.
    const QStringList arquivosAntes = QDir(files->dir.Path(QString())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    QStringList reais;
    for (QString arg : args) {
        arg.replace(QStringLiteral("@S"), files->source).replace(QStringLiteral("@R"), relatorio);
        // The marker is the last digit of the branch code, so "02" stands behind "@2". The
        // replacement works inside an argument as well: "--filial02=@2" keeps its option and gets
        // the path.
        for (const QString& filial : kCodigosFiliais)
            arg.replace(u'@' + filial.right(1), files->Branch(filial));
        reais << arg;
    }
    const Saida saida = Executa(reais);
    QCOMPARE(saida.codigo, 2);
    QCOMPARE(saida.linhas, QStringList{linha});
    QVERIFY2(Colunas(linha) <= 80, qPrintable(linha));
    QVERIFY(saida.out.isEmpty());
    // Nothing written: no report, no file named after an option, every branch as it was.
    QCOMPARE(QDir(files->dir.Path(QString())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), arquivosAntes);
    QCOMPARE(AllBranchesDump(*files), antes);
}

void TestCli::reportThatCannotBeWrittenIsFoundFirst_data()
{
    // The cause selects the setup in the test. In the expected text "@D" stands for the folder
    // meant to hold the report.
    QTest::addColumn<QString>("causa");
    QTest::addColumn<QString>("motivo");  // the end of the message; "@P" stands for the report's path
    QTest::newRow("missing folder") << "pasta" << "a pasta @D não existe";
    QTest::newRow("link at its name") << "link" << "@P é um link simbólico: o Velmora não grava através de links.";
    QTest::newRow("folder at its name") << "diretorio" << "@P é uma pasta";
    QTest::newRow("folder without permission") << "permissao" << "sem permissão para gravar na pasta @D";
}

// A report that could not be written is found before any branch is touched: exit 2, one line.
void TestCli::reportThatCannotBeWrittenIsFoundFirst()
{
    QFETCH(QString, causa);
    QFETCH(QString, motivo);
    QString caminho = relatorio;
    QString pasta = files->dir.Path(QString());
    if (causa == u"pasta") {
        // This folder is not created, so the report's parent is what is missing.
        pasta = files->dir.Path(QStringLiteral("naoha"));
        caminho = pasta + QStringLiteral("/relatorio.json");
    } else if (causa == u"link") {
        // The link's target does not exist. The check at the end of the test, that alheio.txt is
        // still absent, proves that the program did not write through the link.
        QVERIFY(QFile::link(files->dir.Path(QStringLiteral("alheio.txt")), caminho));
    } else if (causa == u"diretorio") {
        QVERIFY(QDir().mkpath(caminho));
    } else if (causa == u"permissao") {
        pasta = files->dir.Path(QStringLiteral("somenteleitura"));
        QVERIFY(QDir().mkpath(pasta));
        // The owner may list and enter the folder but not create files in it.
        QVERIFY(QFile::setPermissions(pasta, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        caminho = pasta + QStringLiteral("/relatorio.json");
        if (unprivileged::Needed()) {
            // Root writes in any folder: velmora-cli runs as an unprivileged user, whose own
            // read-only folder this is.
            QVERIFY(unprivileged::OpenToOthers(files->dir.Path(QString())));
            // The mode set above grants rights to the owner only, so the folder must belong to the
            // user who runs the program. Otherwise the refusal would come from not being able to
            // enter the folder, and not from its being read-only.
            QVERIFY(unprivileged::GiveTo(pasta));
            programa = unprivileged::RunnableCopy(cli, files->dir.Path(QString()));
            QVERIFY(!programa.isEmpty());
            // Asked last, once the folders are open and the copy exists, because it examines the
            // way to both paths. An environment that cannot switch users skips the case; it does
            // not fail it.
            if (const QString obstaculo = unprivileged::Obstacle({caminho, programa}); !obstaculo.isEmpty())
                QSKIP(qPrintable(obstaculo));
            semPrivilegio = true;
        }
    }
    // cleanPath() drops a trailing slash, so that the folder is spelled as the message spells it.
    motivo.replace(QStringLiteral("@P"), caminho).replace(QStringLiteral("@D"), QDir::cleanPath(pasta));
    const QStringList antes = AllBranchesDump(*files);
    // The report is checked up front in the preview and in the verification that follows a
    // separation too, so all three runs must give the same line.
    for (const QStringList& modo : {QStringList(), QStringList{"--previa"}, QStringList{"--verificar-depois"}}) {
        const Saida saida = Executa(Argumentos(kTodosOsGrupos + modo + QStringList{"--relatorio", caminho}));
        QCOMPARE(saida.codigo, 2);
        QCOMPARE(saida.linhas, QStringList{QStringLiteral("erro: Não foi possível gravar o relatório em ") + caminho + QStringLiteral(": ") + motivo});
        QVERIFY(saida.out.isEmpty());
    }
    QCOMPARE(AllBranchesDump(*files), antes);
    QVERIFY(!QFile::exists(files->dir.Path(QStringLiteral("alheio.txt"))));
    if (causa == u"permissao")
        QFile::setPermissions(pasta, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

namespace {

// Every file of a folder (links as links) with its bytes' hash.
QStringList Conteudos(const QString& pasta)
{
    QStringList linhas;
    const QDir dir(pasta);
    // Sorted by name, so two listings can be compared entry by entry. The System flag keeps links
    // with a missing target in the list.
    for (const QString& nome : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name)) {
        const QFileInfo info(dir.filePath(nome));
        // Recorded by its target and not by the content behind it, so a link replaced by an
        // ordinary file with the same bytes would still show as a difference.
        if (info.isSymLink()) {
            linhas << nome + QStringLiteral(" -> ") + info.symLinkTarget();
            continue;
        }
        QFile arquivo(info.filePath());
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (arquivo.open(QIODevice::ReadOnly))
            hash.addData(&arquivo);
        linhas << nome + u' ' + QString::fromLatin1(hash.result().toHex());
    }
    return linhas;
}

} // namespace

void TestCli::reportOverADatabaseIsRefused_data()
{
    QTest::addColumn<QString>("relatorioDado");  // @S the source, @0..@3 the branches, @D the folder
    QTest::addColumn<QString>("filial02");       // how branch 02 is given (@2: its plain path)
    QTest::addColumn<QString>("banco");          // the database the message names; empty: the report is written
    QTest::newRow("the source") << "@S" << "@2" << "a origem (@S)";
    QTest::newRow("branch 00") << "@0" << "@2" << "a Filial 00 (@0)";
    QTest::newRow("branch 01") << "@1" << "@2" << "a Filial 01 (@1)";
    QTest::newRow("branch 02") << "@2" << "@2" << "a Filial 02 (@2)";
    QTest::newRow("branch 03") << "@3" << "@2" << "a Filial 03 (@3)";
    // The name differs from the branch's own, so a comparison of the path texts would not catch
    // it. The message still names branch 02.
    QTest::newRow("a link to branch 02") << "@D/link.FB" << "@2" << "a Filial 02 (@2)";
    QTest::newRow("./relative") << "./FILIAL02.FB" << "@2" << "a Filial 02 (@2)";
    // The prefix makes the database a connection string, yet it leads to the same file as the
    // plain report path. The message repeats the branch as it was given on the command line.
    QTest::newRow("branch given as localhost:") << "@2" << "localhost:@2" << "a Filial 02 (localhost:@2)";
    QTest::newRow("branch given relative") << "@2" << "FILIAL02.FB" << "a Filial 02 (FILIAL02.FB)";
    // outro.FB is a copy of branch 03 that takes no part in the run, so the message can only call
    // it a database.
    QTest::newRow("another database") << "@D/outro.FB" << "@2" << "um banco de dados";
    // An existing file is not refused for existing: the report replaces it. An empty banco marks
    // the rows that must succeed.
    QTest::newRow("an existing file that is not a database") << "@D/texto.json" << "@2" << "";
    QTest::newRow("a new file") << "@D/novo.json" << "@2" << "";
}

// The report is checked like a database: one of the five under any of its names, or any database,
// is refused before anything is written (exit 2, the message names both); anything else is written.
void TestCli::reportOverADatabaseIsRefused()
{
    QFETCH(QString, relatorioDado);
    QFETCH(QString, filial02);
    QFETCH(QString, banco);
    const QString pasta = files->dir.Path(QString());
    // Used for the report, for branch 02 and for the expected message alike, so the message is
    // compared with the very spelling that was passed to the program.
    const auto troca = [&](QString texto) {
        texto.replace(QStringLiteral("@S"), files->source).replace(QStringLiteral("@D"), QDir::cleanPath(pasta));
        for (const QString& filial : kCodigosFiliais)
            texto.replace(u'@' + filial.right(1), files->Branch(filial));
        return texto;
    };
    QVERIFY(QFile::link(files->Branch(QStringLiteral("02")), files->dir.Path(QStringLiteral("link.FB"))));
    QVERIFY(QFile::copy(files->Branch(QStringLiteral("03")), files->dir.Path(QStringLiteral("outro.FB"))));
    {
        QFile texto(files->dir.Path(QStringLiteral("texto.json")));
        // The enclosing block closes the file before the program runs, so the text is on the disk
        // by then.
        QVERIFY(texto.open(QIODevice::WriteOnly) && texto.write("{}\n") == 3);
    }
    const QString caminho = troca(relatorioDado);
    QStringList args = {QStringLiteral("--origem"), files->source};
    for (const QString& filial : kCodigosFiliais)
        args << QStringLiteral("--filial") + filial << (filial == u"02" ? troca(filial02) : files->Branch(filial));
    // For the rows that are accepted, the first pass separates and the second previews over the
    // same files. In the row of the new file, the second pass therefore finds the report that the
    // first one left.
    for (const QStringList& modo : {QStringList(), QStringList{"--previa"}}) {
        const QStringList antes = Conteudos(pasta);
        const Saida saida = Executa(args + kTodosOsGrupos + modo + QStringList{"--relatorio", caminho});
        if (banco.isEmpty()) {
            QCOMPARE(saida.codigo, 0);
            QVERIFY(LeRelatorio(caminho).contains(QStringLiteral("filiais")));
            continue;
        }
        QCOMPARE(saida.codigo, 2);
        // The three texts go in through a single arg() call, so a percent sign followed by a digit
        // in a path is not taken for a marker. The last sentence depends on the mode, since a
        // preview has no separation to speak of.
        QCOMPARE(saida.linhas, QStringList{QStringLiteral("erro: O relatório (%1) é %2: o Velmora não grava sobre um banco de dados. %3")
                                               .arg(caminho, troca(banco),
                                                    modo.isEmpty() ? QStringLiteral("A separação não foi feita: nada foi gravado.")
                                                                   : QStringLiteral("Nada foi gravado."))});
        QVERIFY(saida.out.isEmpty());
        // Covers the source, the branches, the link and the other files at once, by name and by
        // content.
        QCOMPARE(Conteudos(pasta), antes);
    }
}

// Expects a report of a run over files with all the groups; comErro holds the codes of the
// branches that must have failed. A failed check returns from this method only: the test is marked
// as failed, but the caller goes on with its next line.
void TestCli::ConfereRelatorioComFiliais(const QJsonObject& r, const QStringList& comErro)
{
    QCOMPARE(r.value(QStringLiteral("programa")).toString(), QStringLiteral("velmora-cli"));
    QCOMPARE(r.value(QStringLiteral("origem")).toString(), files->source);
    QCOMPARE(r.value(QStringLiteral("sucesso")).toBool(), comErro.isEmpty());
    const QDateTime inicio = QDateTime::fromString(r.value(QStringLiteral("inicio")).toString(), Qt::ISODateWithMs);
    const QDateTime fim = QDateTime::fromString(r.value(QStringLiteral("fim")).toString(), Qt::ISODateWithMs);
    QVERIFY(inicio.isValid() && fim.isValid() && inicio <= fim);
    const QJsonArray filiais = r.value(QStringLiteral("filiais")).toArray();
    QCOMPARE(filiais.size(), 4);
    qint64 gravadasComSucesso = 0;
    for (int i = 0; i < 4; ++i) {
        const QJsonObject filial = filiais[i].toObject();
        // The report lists the branches in the order of kCodigosFiliais, also when they ran side
        // by side.
        const QString codigo = kCodigosFiliais[size_t(i)];
        QCOMPARE(filial.value(QStringLiteral("filial")).toString(), codigo);
        QCOMPARE(filial.value(QStringLiteral("destino")).toString(), files->Branch(codigo));
        const bool falhou = comErro.contains(codigo);
        QCOMPARE(filial.value(QStringLiteral("status")).toString(), falhou ? QStringLiteral("erro") : QStringLiteral("sucesso"));
        QCOMPARE(filial.value(QStringLiteral("erro")).toString().isEmpty(), !falhou);
        // The seconds of the tables, and of what comes before and after them, add up to the branch's
        // (each rounded to the millisecond).
        double segundos = filial.value(QStringLiteral("segundosAntesDasTabelas")).toDouble() +
                          filial.value(QStringLiteral("segundosDepoisDasTabelas")).toDouble();
        const QJsonArray tabelasDaFilial = filial.value(QStringLiteral("tabelas")).toArray();
        for (const QJsonValue& t : tabelasDaFilial)
            segundos += t.toObject().value(QStringLiteral("segundos")).toDouble();
        // Every table, the time before, the time after and the total are each rounded, which makes
        // the table count plus three roundings. With ten tables the sums may differ by 0.013 s.
        QVERIFY2(qAbs(segundos - filial.value(QStringLiteral("segundos")).toDouble()) <= 0.001 * (tabelasDaFilial.size() + 3),
                 qPrintable(codigo));
        if (falhou) {
            // Rolled back: nothing of it was written.
            QCOMPARE(filial.value(QStringLiteral("linhasGravadas")).toInteger(), 0);
            for (const QJsonValue& t : tabelasDaFilial)
                QCOMPARE(t.toObject().value(QStringLiteral("gravadas")).toInteger(), 0);
            continue;
        }
        // Each table's figures are what the branch holds now.
        TestConnection b(files->Branch(codigo));
        QStringList tabelas;
        qint64 gravadas = 0;
        for (const QJsonValue& valor : filial.value(QStringLiteral("tabelas")).toArray()) {
            const QJsonObject t = valor.toObject();
            const QString nome = t.value(QStringLiteral("tabela")).toString();
            tabelas << nome;
            const qint64 n = t.value(QStringLiteral("gravadas")).toInteger();
            // In these runs every selected row is written, so the two figures agree, and both
            // equal what the branch's table holds.
            QCOMPARE(t.value(QStringLiteral("selecionadas")).toInteger(), n);
            QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM ") + nome).toLongLong(), n);
            QVERIFY(t.value(QStringLiteral("segundos")).toDouble() >= 0);
            gravadas += n;
        }
        QCOMPARE(tabelas, kTabelasEmOrdem);
        QCOMPARE(filial.value(QStringLiteral("linhasGravadas")).toInteger(), gravadas);
        // Reached by successful branches only, since a failed one leaves the loop above. The
        // report's total must therefore leave out whatever a failed branch had written before its
        // rollback.
        gravadasComSucesso += gravadas;
    }
    const QJsonObject totais = r.value(QStringLiteral("totais")).toObject();
    QCOMPARE(totais.value(QStringLiteral("filiaisComSucesso")).toInt(), 4 - int(comErro.size()));
    QCOMPARE(totais.value(QStringLiteral("filiaisComErro")).toInt(), int(comErro.size()));
    QCOMPARE(totais.value(QStringLiteral("linhasGravadas")).toInteger(), gravadasComSucesso);
}

void TestCli::allGroupsAsTheSharedRun()
{
    // The same separation run in this process through the shared run, on a second set of files.
    SeparationFiles outros;
    PreencheOrigem(outros.source);
    // Declared outside the block because its messages are compared with the program's further
    // down, after the scope that routes messages to it has ended.
    RecordingFrontEnd frontEnd;
    {
        RecordingGauge barra;
        RecordingLabel info, filial;
        TFrontEndScope escopo(frontEnd);
        TExecucaoSeparacao execucao(barra, info, filial);
        execucao.SetContexto(ContextoDeTeste());
        const TResultadoSeparacao resultado =
            execucao.Executa(outros.source, {outros.Branch("00"), outros.Branch("01"), outros.Branch("02"), outros.Branch("03")},
                             TGruposSeparacao{true, true, true, true, true});
        QVERIFY(resultado.Sucesso());
        // One caption for each branch in order, then an empty one: the label is cleared when the
        // run ends.
        QCOMPARE(filial.captions, (QStringList{"FILIAL 00", "FILIAL 01", "FILIAL 02", "FILIAL 03", ""}));
    }

    const Saida saida = Executa(Argumentos(kTodosOsGrupos + QStringList{"--relatorio", relatorio}));
    QCOMPARE(saida.codigo, 0);
    // The program prints the same text that the shared run gives its front end, with "info: "
    // before it.
    QCOMPARE(saida.linhas, QStringList{"info: Conversão concluída com sucesso!"});
    QCOMPARE(frontEnd.Texts(), QStringList{"Conversão concluída com sucesso!"});
    QCOMPARE(AllBranchesDump(*files), AllBranchesDump(outros));

    // One branch at a time gives the same branches as the four side by side.
    SeparationFiles sequencial;
    PreencheOrigem(sequencial.source);
    // Built by hand because Argumentos() takes its paths from files, and this run has a set of its
    // own.
    QStringList args = {QStringLiteral("--origem"), sequencial.source, QStringLiteral("--sequencial")};
    for (const QString& filial : kCodigosFiliais)
        args << QStringLiteral("--filial") + filial << sequencial.Branch(filial);
    const Saida saidaSequencial = Executa(args + kTodosOsGrupos);
    QCOMPARE(saidaSequencial.codigo, 0);
    QCOMPARE(saidaSequencial.linhas, QStringList{"info: Conversão concluída com sucesso!"});
    QCOMPARE(AllBranchesDump(sequencial), AllBranchesDump(*files));

    // Every group reached every branch, with the branch's own rows.
    for (const QString& codigo : kCodigosFiliais) {
        TestConnection b(files->Branch(codigo));
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FILIAIS")).toInt(), 1);
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM CLIENTE")).toInt(), 2);
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FORNECE")).toInt(), 3);
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM DOCUPAG")).toInt(), 2);
        // For branch 01 the expression gives 00002 and then 000020, which is the source's 100020
        // with its branch digit zeroed. A product of another branch would show a different digit
        // before the final zero.
        QCOMPARE(b.Value(QStringLiteral("SELECT CODPROD FROM PRODUTO")).toString(),
                 QStringLiteral("0000%1").arg(codigo.right(1).toInt() + 1) + u'0');
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM MVGERAL")).toInt(), 1);
    }

    const QJsonObject r = LeRelatorio(relatorio);
    // The report names the groups by these identifiers and not by the command-line options.
    QCOMPARE(r.value(QStringLiteral("grupos")).toArray().toVariantList(),
             (QVariantList{"CLIENTES", "FORNECEDORES", "PRODUTOS", "CONTASPAGAR", "CONTASRECEBER"}));
    ConfereRelatorioComFiliais(r, {});

    QFile arquivo(relatorio);
    QVERIFY(arquivo.open(QIODevice::ReadOnly));
    QVERIFY(!arquivo.readAll().contains(kSenha.toUtf8()));
    QVERIFY(!saida.linhas.join(u'\n').contains(kSenha));
}

void TestCli::oneBranchFailsTheOthersSucceed_data()
{
    QTest::addColumn<QStringList>("modo");
    QTest::newRow("side by side") << QStringList();
    QTest::newRow("one at a time") << QStringList{"--sequencial"};
}

void TestCli::oneBranchFailsTheOthersSucceed()
{
    QFETCH(QStringList, modo);
    QStringList antes;
    {
        TestConnection b(files->Branch(QStringLiteral("02")));
        // Makes the write to DOCUPAG fail in this branch alone. That table comes ninth in
        // kTabelasEmOrdem, so tables before it have been handled by then and the rollback has
        // something to undo.
        b.ExecCommit(QStringLiteral("ALTER TABLE DOCUPAG ADD CONSTRAINT CK_VALOR CHECK (VALOR < 150)"));
        // Taken after the constraint is added, so that the comparison after the run sees only what
        // the run did.
        antes = BranchDump(b);
    }
    // The status is 1, not 2: the run took place and the other branches were written, but one of
    // them failed.
    const Saida saida = Executa(Argumentos(kTodosOsGrupos + modo + QStringList{"--relatorio", relatorio}));
    QCOMPARE(saida.codigo, 1);
    QCOMPARE(saida.linhas.size(), 2);
    // The branch's message names it.
    QVERIFY2(saida.linhas[0].startsWith(
                 QStringLiteral("erro: Filial 02: Ocorreu um erro durante a conversão! Motivo: Operation violates CHECK constraint")),
             qPrintable(saida.linhas[0]));
    QCOMPARE(saida.linhas[1], QStringLiteral("erro: A separação terminou com erros nas filiais: 02."));

    {
        TestConnection b(files->Branch(QStringLiteral("02")));
        QCOMPARE(BranchDump(b), antes);
    }
    for (const QString& codigo : kCodigosFiliais) {
        TestConnection b(files->Branch(codigo));
        // Checked in the failed branch as well as in the others: whether a branch commits or rolls
        // back, its triggers must be active afterwards.
        for (bool ativo : TriggerStates(b))
            QVERIFY(ativo);
        if (codigo != u"02")
            QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM MVGERAL")).toInt(), 1);
    }
    const QJsonObject r = LeRelatorio(relatorio);
    ConfereRelatorioComFiliais(r, {"02"});
    const QJsonObject falha = r.value(QStringLiteral("filiais")).toArray()[2].toObject();
    // The report holds the bare message. The "erro: Filial 02: " seen on standard error is left
    // out, since the entry already carries its branch.
    QVERIFY(falha.value(QStringLiteral("erro")).toString().startsWith(
        QStringLiteral("Ocorreu um erro durante a conversão! Motivo: Operation violates CHECK constraint")));
}

void TestCli::missingSource()
{
    const QStringList antes = AllBranchesDump(*files);
    QStringList args = Argumentos(kTodosOsGrupos + QStringList{"--relatorio", relatorio});
    // Index 1 is the source's path in the list that Argumentos() builds. The file is not created.
    args[1] = files->dir.Path(QStringLiteral("NAOHA.FB"));
    const Saida saida = Executa(args);
    QCOMPARE(saida.codigo, 1);
    // The source's own error once for the run (no branch is touched), then the summary.
    QCOMPARE(saida.linhas.size(), 2);
    QVERIFY2(saida.linhas[0].startsWith(QStringLiteral("erro: Não foi possível se conectar ao banco de origem.  Motivo: O arquivo ") + args[1] +
                                        QStringLiteral(" não existe.")) &&
                 saida.linhas[0].contains(QStringLiteral("No such file or directory")),
             qPrintable(saida.linhas[0]));
    QCOMPARE(saida.linhas[1], QStringLiteral("erro: A separação terminou com erros nas filiais: 00, 01, 02, 03."));
    QCOMPARE(AllBranchesDump(*files), antes);
    // The report is written although nothing was separated, and each of the four branches carries
    // the source's error, which standard error shows once.
    const QJsonObject r = LeRelatorio(relatorio);
    QCOMPARE(r.value(QStringLiteral("origem")).toString(), args[1]);
    QCOMPARE(r.value(QStringLiteral("totais")).toObject().value(QStringLiteral("filiaisComErro")).toInt(), 4);
    QCOMPARE(r.value(QStringLiteral("totais")).toObject().value(QStringLiteral("linhasGravadas")).toInteger(), 0);
    for (const QJsonValue& filial : r.value(QStringLiteral("filiais")).toArray())
        QVERIFY(filial.toObject().value(QStringLiteral("erro")).toString().startsWith(QStringLiteral("Não foi possível se conectar ao banco de origem.")));
}

void TestCli::branchThatIsNotADatabase()
{
    const QString texto = files->dir.Path(QStringLiteral("TEXTO.FB"));
    // The same bytes are compared after the run, so the program must leave a file that it could
    // not open as a database exactly as it was.
    const QByteArray conteudo = QByteArray("isto não é um banco de dados\n").repeated(500);
    {
        QFile f(texto);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(conteudo);
    }
    QStringList args = Argumentos(QStringList{"--fornecedores", "--relatorio", relatorio});
    // The path sits right after its option, so this replaces branch 01 and leaves the others in
    // place.
    args[args.indexOf(QStringLiteral("--filial01")) + 1] = texto;
    const Saida saida = Executa(args);
    QCOMPARE(saida.codigo, 1);
    QCOMPARE(saida.linhas.size(), 2);
    QVERIFY2(saida.linhas[0].startsWith(QStringLiteral("erro: Filial 01: Não foi possível se conectar ao banco de destino.  Motivo: ")) &&
                 saida.linhas[0].contains(QStringLiteral("is not a valid database")),
             qPrintable(saida.linhas[0]));
    QCOMPARE(saida.linhas[1], QStringLiteral("erro: A separação terminou com erros nas filiais: 01."));
    QFile f(texto);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), conteudo);
    // A branch that cannot be opened does not hold the others back: each of them has received its
    // three suppliers.
    for (const QString& codigo : {QStringLiteral("00"), QStringLiteral("02"), QStringLiteral("03")}) {
        TestConnection b(files->Branch(codigo));
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FORNECE")).toInt(), 3);
    }
    const QJsonObject r = LeRelatorio(relatorio);
    const QJsonObject falha = r.value(QStringLiteral("filiais")).toArray()[1].toObject();
    QCOMPARE(falha.value(QStringLiteral("status")).toString(), QStringLiteral("erro"));
    QCOMPARE(falha.value(QStringLiteral("destino")).toString(), texto);
    // The report has one space before "Motivo", where the line on standard error has two. The two
    // texts are not interchangeable in a comparison.
    QVERIFY(falha.value(QStringLiteral("erro")).toString().startsWith(QStringLiteral("Não foi possível se conectar ao banco de destino. Motivo: ")));
    // The connection failed before the first table, so the list is empty. It does not hold tables
    // with zero rows.
    QCOMPARE(falha.value(QStringLiteral("tabelas")).toArray().size(), 0);
    QCOMPARE(r.value(QStringLiteral("totais")).toObject().value(QStringLiteral("filiaisComSucesso")).toInt(), 3);
}

// The program's screen on a pseudo-terminal of the given width made by script(1) (standard output and
// standard error both), and its exit status; -1 when script(1) is missing.
int ExecutaNumTerminal(const QString& cli, const QStringList& argumentos, int colunas, QString& tela)
{
    const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
    if (script.isEmpty())
        return -1;
    QStringList partes = {cli};
    partes << argumentos;
    // The command passes through a shell, so each argument is put in single quotes. A quote inside
    // closes the string, adds an escaped one and opens it again: a'b becomes 'a'\''b'.
    for (QString& parte : partes)
        parte = u'\'' + parte.replace(u'\'', QStringLiteral("'\\''")) + u'\'';
    QProcess processo;
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    ambiente.insert(QStringLiteral("ISC_PASSWORD"), kSenha);
    processo.setProcessEnvironment(ambiente);
    // The width is set inside the new terminal before the program starts, so its first line
    // already sees it. With exec the program takes the shell's place, and its exit status is the
    // one reported.
    const QString comando = QStringLiteral("stty cols %1 rows 24; exec ").arg(colunas) + partes.join(u' ');
    // -q leaves out script's own start and end messages, -e passes on the exit status of the
    // command, and the recording goes to /dev/null because the screen is read from standard
    // output.
    processo.start(script, {QStringLiteral("-q"), QStringLiteral("-e"), QStringLiteral("-c"), comando, QStringLiteral("/dev/null")});
    // -2 stands for a terminal run that did not finish. Unlike -1 it does not lead to a skip, so
    // the comparison with 0 fails.
    if (!processo.waitForFinished(120000))
        return -2;
    tela = QString::fromUtf8(processo.readAllStandardOutput());
    return processo.exitCode();
}

// Every redrawn progress line of a screen (the text after each carriage return, up to the next
// control), which must fit the terminal with room for an echoed "^C".
QStringList LinhasDeProgresso(const QString& tela)
{
    QStringList linhas;
    // The piece before the first carriage return is not a redraw and is skipped. From "\r00
    // 45%\r\x1b[Kinfo: ok\r\n" only "00 45%" remains: the second piece starts with a control and
    // the third with a newline, so both come out empty and are dropped.
    for (const QString& parte : tela.split(u'\r').mid(1)) {
        const QString linha = parte.section(u'\x1b', 0, 0).section(u'\n', 0, 0);
        if (!linha.isEmpty())
            linhas << linha;
    }
    return linhas;
}

void TestCli::progressOnlyOnATerminal()
{
    // Without a terminal (every other test) standard error holds only prefixed messages; here the
    // program runs on a pseudo-terminal.
    QString tela;
    // 200 columns leave room for the parts of all four branches, which the pattern below needs.
    const int codigo = ExecutaNumTerminal(cli, Argumentos(kTodosOsGrupos), 200, tela);
    if (codigo == -1)
        QSKIP("script(1) is not installed");
    QCOMPARE(codigo, 0);
    // One line shows the four branches at once.
    static const QRegularExpression quatro(QStringLiteral("\r00[^\r]* \\| 01[^\r]* \\| 02[^\r]* \\| 03"));
    QVERIFY2(tela.contains(quatro), qPrintable(tela));
    QVERIFY(tela.contains(QStringLiteral("\x1b[K")));
    // The progress line is wiped before the message, which stands on a line of its own.
    QVERIFY2(tela.contains(QStringLiteral("\r\x1b[Kinfo: Conversão concluída com sucesso!")), qPrintable(tela));
    QVERIFY(!tela.contains(kSenha));

    // A narrow terminal: every line fits, shortened by whole words.
    QCOMPARE(ExecutaNumTerminal(cli, Argumentos(kTodosOsGrupos), 40, tela), 0);
    // Without this check the loop below would pass on a screen that shows no progress at all.
    QVERIFY2(!LinhasDeProgresso(tela).isEmpty(), qPrintable(tela));
    for (const QString& linha : LinhasDeProgresso(tela))
        QVERIFY2(linha.size() <= 40 - TLinhaProgresso::kFolga, qPrintable(linha));

    // The verification shows which branch and table it reads, and wipes the line before its results.
    QCOMPARE(ExecutaNumTerminal(cli, Argumentos(kTodosOsGrupos + QStringList{"--verificar"}), 60, tela), 0);
    // The space or bar after the table's name makes sure that the whole name was shown.
    static const QRegularExpression lendo(QStringLiteral("\r00 FILIAIS[ |]"));
    QVERIFY2(tela.contains(lendo), qPrintable(tela));
    QVERIFY2(tela.contains(QStringLiteral("\r\x1b[KFilial 00: ")), qPrintable(tela));
    for (const QString& linha : LinhasDeProgresso(tela))
        if (!linha.startsWith(QStringLiteral("Filial")))
            QVERIFY2(linha.size() <= 60 - TLinhaProgresso::kFolga, qPrintable(linha));
}

void TestCli::progressLineFitsTheTerminal_data()
{
    QTest::addColumn<int>("largura");
    QTest::addColumn<QString>("esperada");  // "" : only the properties are checked
    const QString inteira = QStringLiteral("00 45% Separando Clientes | 01 10% Convertendo Complementos de Produtos | 02 concluída | "
                                           "03 falhou | 12345 linhas/s");
    // Zero means that the width could not be learned, and the line is then left whole.
    QTest::newRow("width unknown") << 0 << inteira;
    QTest::newRow("wide") << 200 << inteira;
    // The boundary: a line that takes exactly the width less kFolga still fits and loses nothing.
    QTest::newRow("just wide enough") << int(inteira.size()) + TLinhaProgresso::kFolga << inteira;
    QTest::newRow("80 columns") << 80 << "00 45% Separando | 01 10% | 02 concluída | 03 falhou | 12345 linhas/s";
    // The line expected here has 47 characters. With "03 falhou" and its separator it would have
    // 59, too many once kFolga is taken from 60, so the last branch goes first.
    QTest::newRow("60 columns") << 60 << "00 45% | 01 10% | 02 concluída | 12345 linhas/s";
    QTest::newRow("40 columns") << 40 << "00 45% | 01 10% | 12345 linhas/s";
    QTest::newRow("20 columns") << 20 << "12345 linhas/s";
    // The rate alone has 14 characters. When even that does not fit, the line is empty; the rate
    // is not cut.
    QTest::newRow("10 columns") << 10 << "";
}

// The line loses whole words from the ends of the branches' parts, then whole parts, never the rate.
void TestCli::progressLineFitsTheTerminal()
{
    QFETCH(int, largura);
    QFETCH(QString, esperada);
    const QStringList partes = {"00 45% Separando Clientes", "01 10% Convertendo Complementos de Produtos", "02 concluída", "03 falhou"};
    // Monta() gets the width as an argument, so these cases need no terminal.
    const QString linha = TLinhaProgresso::Monta(partes, QStringLiteral("12345 linhas/s"), largura);
    QCOMPARE(linha, esperada);
    // At width 0 there is no limit to hold the line to.
    if (largura > 0)
        QVERIFY(linha.size() <= largura - TLinhaProgresso::kFolga);
}

// Every database as localhost:path through a Firebird server on this machine (a connection string that
// only a server answers): the branches come out as a separation of plain paths by the embedded engine
// makes them.
void TestCli::throughALoopbackServer()
{
    const LoopbackServer servidor;
    if (!servidor.Available())
        QSKIP(qPrintable(servidor.Reason()));

    SeparationFiles embutida;
    PreencheOrigem(embutida.source);
    QStringList args = {QStringLiteral("--origem"), embutida.source};
    for (const QString& filial : kCodigosFiliais)
        args << QStringLiteral("--filial") + filial << embutida.Branch(filial);
    // The plain paths run with the server's password as well, so the two runs differ in how the
    // databases are addressed and not in their credentials.
    QCOMPARE(Executa(args + kTodosOsGrupos, servidor.Password()).codigo, 0);

    // The list is started afresh: the same kind of files, but each path now goes through
    // Address(), which turns it into a connection string for the server.
    args = QStringList{QStringLiteral("--origem"), LoopbackServer::Address(files->source)};
    for (const QString& filial : kCodigosFiliais)
        args << QStringLiteral("--filial") + filial << LoopbackServer::Address(files->Branch(filial));
    const Saida saida = Executa(args + kTodosOsGrupos + QStringList{QStringLiteral("--relatorio"), relatorio}, servidor.Password());
    // Compared before the exit status, so that a failure shows the program's own messages and not
    // just a number.
    QCOMPARE(saida.linhas.join(u'\n'), QStringLiteral("info: Conversão concluída com sucesso!"));
    QCOMPARE(saida.codigo, 0);
    QCOMPARE(AllBranchesDump(*files), AllBranchesDump(embutida));

    const QJsonObject r = LeRelatorio(relatorio);
    // The report repeats the source as it was given, connection prefix included, not the file's
    // plain path.
    QCOMPARE(r.value(QStringLiteral("origem")).toString(), LoopbackServer::Address(files->source));
    QCOMPARE(r.value(QStringLiteral("totais")).toObject().value(QStringLiteral("filiaisComSucesso")).toInt(), 4);
    QFile arquivo(relatorio);
    QVERIFY(arquivo.open(QIODevice::ReadOnly));
    // This run was given the server's password and not kSenha, so that is the one to look for.
    QVERIFY(!arquivo.readAll().contains(servidor.Password().toUtf8()));
    QVERIFY(!saida.linhas.join(u'\n').contains(servidor.Password()));
}
// Runs on a QCoreApplication, so the suite needs no display. The moc file is included after it
// because the class with Q_OBJECT is declared in this source and not in a header.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
