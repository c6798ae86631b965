// velmora-cli run as a child process where it must be stopped or must refuse: Ctrl+C and SIGTERM in
// the middle of a branch, SIGKILL followed by a new start that switches the triggers back on, one
// database under two names, a link planted at the report's name, control characters on the terminal,
// and a settings file others can read.
#include "Apoio.h"
#include "DiarioTriggers.h"
#include "ExecucaoSeparacao.h"
#include "Fixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <map>
#include <QThread>

#include <csignal>
#include <sys/stat.h>

namespace {

using apoio::Saida;
using apoio::Termina;

// Default extras of Argumentos. A caller that passes its own list replaces these five options
// instead of adding to them, so tests that need more append to this list by name.
const QStringList kTodosOsGrupos = {"--clientes", "--fornecedores", "--produtos", "--contas-pagar", "--contas-receber"};

// Gives the raw bytes. A file that can't be opened reads as empty, so here a missing file and an
// empty one look the same.
QByteArray Conteudo(const QString& caminho)
{
    QFile f(caminho);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A missing or malformed report gives an empty object instead of an error. Checks that expect a
// true flag or four branches then fail on their own values.
QJsonObject LeRelatorio(const QString& caminho)
{
    return QJsonDocument::fromJson(Conteudo(caminho)).object();
}

} // namespace

// Each test builds its databases in init, starts velmora-cli through Inicia and then judges it
// from outside: exit code, terminal lines, JSON report, database contents, trigger states and the
// journal. The child shares nothing with the test but the files and environment it is given.
class TestExecucaoSegura : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void signalMidBranch_data();
    void signalMidBranch();
    void killMidBranchThenNewStartRecovers();
    void sameDatabaseRefused_data();
    void sameDatabaseRefused();
    void linkAtReportNameRefused();
    void signalWhileReading_data();
    void signalWhileReading();
    void controlCharactersEscaped();
    void readableSettingsFileWarned();

private:
    QProcessEnvironment Ambiente() const;
    // An empty pausa starts a run that goes straight through. Otherwise the text goes into
    // VELMORA_TESTE_PAUSA and ends with the path of the file to wait for.
    void Inicia(QProcess& processo, const QStringList& argumentos, const QString& pausa = {});
    QStringList Argumentos(const QStringList& extras = kTodosOsGrupos) const;
    // Starts a run that pauses at the third row of branch 01 and waits until it is there.
    // modo: velmora-cli's extra options (--sequencial, or none for the four branches side by side).
    bool IniciaPausadaNaFilial01(QProcess& processo, const QStringList& modo);
    // Opens a connection just for the dump and drops it on return, so the test holds none while
    // the child works on the same database.
    QStringList Dump(const QString& filial);

    QString cli;
    // Owns the folder with the source and the branches. The paths below point into it, so they are
    // valid only for the test that init prepared.
    std::unique_ptr<SeparationFiles> files;
    // Names only: init creates none of the three. The existence of marca is itself the sign that
    // the child has paused, so nothing else may create it.
    QString relatorio, estado, marca;
};

void TestExecucaoSegura::initTestCase()
{
#ifdef VELMORA_CLI
    cli = QStringLiteral(VELMORA_CLI);
#endif
    // Skipping here skips every test of the class, since Qt Test runs none of them after a skip in
    // initTestCase. An undefined VELMORA_CLI leaves cli empty and ends here too.
    if (cli.isEmpty() || !QFile::exists(cli))
        QSKIP("velmora-cli was not built");
}

// Qt Test calls this before each test and each data row, so a row never sees the rows, links,
// journal or report of the one before.
void TestExecucaoSegura::init()
{
    files = std::make_unique<SeparationFiles>();
    TestConnection s(files->source);
    FillSourceSingleTables(s);
    // Codes C0 to C5. killMidBranchThenNewStartRecovers expects these six clients in each branch
    // at the end, so a change to the number must be made there too.
    for (int i = 0; i < 6; ++i)
        s.Exec(QStringLiteral("INSERT INTO CLIENTE (CODCLIENTE, NOME) VALUES (:C, 'Cliente')"), {QStringLiteral("C%1").arg(i)});
    s.Exec(QStringLiteral("INSERT INTO PRODUTO (CODPROD, DESCRICAO) VALUES ('100023', 'Parafuso')"));
    s.Exec(QStringLiteral("INSERT INTO COMPPROD (CODPROD, CODEMPRESA, ESTOQUE, PRECOCUSTO, PRECOMEDIO) VALUES ('100023', '01', 5, 1.5, 1.25)"));
    // The child reads through a connection of its own and would not see uncommitted rows.
    s.Commit();
    relatorio = files->dir.Path(QStringLiteral("relatorio.json"));
    estado = files->dir.Path(QStringLiteral("estado"));
    marca = files->dir.Path(QStringLiteral("pausada"));
}

QProcessEnvironment TestExecucaoSegura::Ambiente() const
{
    // Starts from the machine's environment so that the child still finds its libraries; the
    // inserts below replace any value inherited under the same name.
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    ambiente.insert(QStringLiteral("ISC_USER"), QStringLiteral("SYSDBA"));
    ambiente.insert(QStringLiteral("ISC_PASSWORD"), QStringLiteral("qualquer"));
    // The tests read the journal from estado + "/Velmora", so the child has to keep its state here
    // and not in the home of whoever runs the tests.
    ambiente.insert(QStringLiteral("XDG_STATE_HOME"), estado);
    // Keeps the user's own settings out of the run. readableSettingsFileWarned plants its file
    // below this same folder.
    ambiente.insert(QStringLiteral("XDG_CONFIG_HOME"), files->dir.Path(QStringLiteral("config")));
    // A pause inherited from the shell would hold up runs that are meant to go through; Inicia
    // sets the variable again when a test asks for it.
    ambiente.remove(QStringLiteral("VELMORA_TESTE_PAUSA"));
    return ambiente;
}

void TestExecucaoSegura::Inicia(QProcess& processo, const QStringList& argumentos, const QString& pausa)
{
    QProcessEnvironment ambiente = Ambiente();
    if (!pausa.isEmpty())
        ambiente.insert(QStringLiteral("VELMORA_TESTE_PAUSA"), pausa);
    // Has to come before start: a QProcess hands its environment over at launch, and a later
    // change would not reach the child.
    processo.setProcessEnvironment(ambiente);
    processo.start(cli, argumentos);
    // Gives the child end of file on standard input, so a read there returns instead of waiting
    // for a person.
    processo.closeWriteChannel();
}

QStringList TestExecucaoSegura::Argumentos(const QStringList& extras) const
{
    QStringList args = {QStringLiteral("--origem"), files->source};
    // Gives pairs such as "--filial01" followed by that branch's path. controlCharactersEscaped
    // relies on the path coming right after its option.
    for (const QString& filial : kCodigosFiliais)
        args << QStringLiteral("--filial") + filial << files->Branch(filial);
    return args + extras;
}

bool TestExecucaoSegura::IniciaPausadaNaFilial01(QProcess& processo, const QStringList& modo)
{
    // The pause reads "01:3:" plus the path of marca: branch, row, and the file that appears once
    // the child is there.
    Inicia(processo, Argumentos(kTodosOsGrupos + modo + QStringList{"--relatorio", relatorio}), QStringLiteral("01:3:") + marca);
    QElapsedTimer relogio;
    relogio.start();
    // Polls for the file every 20 ms, since the child gives no other sign. The limit of 120000 ms
    // keeps a run that never pauses from hanging the test.
    while (!QFile::exists(marca)) {
        if (processo.state() == QProcess::NotRunning || relogio.elapsed() > 120000)
            return false;
        QThread::msleep(20);
    }
    return true;
}

QStringList TestExecucaoSegura::Dump(const QString& filial)
{
    TestConnection b(files->Branch(filial));
    return BranchDump(b);
}

void TestExecucaoSegura::signalMidBranch_data()
{
    QTest::addColumn<int>("sinal");
    QTest::addColumn<int>("vezes");
    QTest::addColumn<int>("codigo");
    QTest::addColumn<bool>("ladoALado");
    // The expected codes follow the shell's convention of 128 plus the signal's number: SIGINT is
    // 2, giving 130, and SIGTERM is 15, giving 143.
    QTest::newRow("Ctrl+C") << int(SIGINT) << 1 << 130 << false;
    QTest::newRow("Ctrl+C twice") << int(SIGINT) << 2 << 130 << false;
    QTest::newRow("SIGTERM") << int(SIGTERM) << 1 << 143 << false;
    QTest::newRow("Ctrl+C, branches side by side") << int(SIGINT) << 1 << 130 << true;
    QTest::newRow("SIGTERM, branches side by side") << int(SIGTERM) << 1 << 143 << true;
}

void TestExecucaoSegura::signalMidBranch()
{
    QFETCH(int, sinal);
    QFETCH(int, vezes);
    QFETCH(int, codigo);
    QFETCH(bool, ladoALado);
    std::map<QString, QStringList> antes;
    // Taken before the child starts; these dumps are the measure of whether a branch was really
    // undone.
    for (const QString& filial : kCodigosFiliais)
        antes[filial] = Dump(filial);
    QProcess processo;
    QVERIFY(IniciaPausadaNaFilial01(processo, ladoALado ? QStringList() : QStringList{"--sequencial"}));
    // The signals go out back to back. The outcome must be the same whether the process sees the
    // second one separately or not.
    for (int i = 0; i < vezes; ++i)
        ::kill(static_cast<pid_t>(processo.processId()), sinal);
    const Saida saida = Termina(processo);
    QVERIFY(saida.normal);
    QCOMPARE(saida.codigo, codigo);
    QVERIFY(!saida.linhas.isEmpty());
    const QString nome = sinal == SIGINT ? "SIGINT" : "SIGTERM";
    // Stopping a branch must not be reported as a failure to connect.
    QCOMPARE(saida.linhas.filter("Não foi possível se conectar"), QStringList());
    const QJsonObject r = LeRelatorio(relatorio);
    QCOMPARE(r.value("interrompida").toBool(), true);
    QCOMPARE(r.value("sucesso").toBool(), false);
    const QJsonArray filiais = r.value("filiais").toArray();
    const QString interrompida = "Separação interrompida (" + nome + ").";

    // What the signal did, a line per fact, each naming only the branches it concerns.
    const auto frase = [](const QStringList& filiais, const QString& uma, const QString& varias) {
        // One branch takes the singular ending, several the plural: 02 and 03 give "info: as
        // filiais 02, 03 não foram separadas." An empty list would give a plural sentence with no
        // names, so callers check for that first.
        return filiais.size() == 1 ? "info: a filial " + filiais[0] + u' ' + uma + u'.'
                                   : "info: as filiais " + filiais.join(", ") + u' ' + varias + u'.';
    };
    QStringList esperadas = {"erro: separação interrompida por " + nome + "."};
    if (!ladoALado) {
        // One at a time, the pause in 01 fixes every fate: 00 had finished, 01 is undone, 02 and
        // 03 never began. The order of the sentences counts, because they are compared as a list
        // below.
        esperadas << frase({"01"}, "foi desfeita (triggers ativadas de novo)", "") << frase({"00"}, "já estava separada", "")
                  << frase({"02", "03"}, "", "não foram separadas");
        // The branches not reached are in the report as such.
        QCOMPARE(filiais.size(), 4);
        QCOMPARE(filiais[0].toObject().value("status").toString(), QString("sucesso"));
        QCOMPARE(filiais[1].toObject().value("filial").toString(), QString("01"));
        QCOMPARE(filiais[1].toObject().value("erro").toString(), interrompida);
        for (int i = 2; i < 4; ++i) {
            QCOMPARE(filiais[i].toObject().value("filial").toString(), kCodigosFiliais[size_t(i)]);
            QCOMPARE(filiais[i].toObject().value("status").toString(), QString("naoAlcancada"));
            QCOMPARE(filiais[i].toObject().value("destino").toString(), files->Branch(kCodigosFiliais[size_t(i)]));
        }
        QCOMPARE(Dump("01"), antes["01"]);
        QCOMPARE(Dump("02"), antes["02"]);
    } else {
        // Branch 01 was stopped mid-copy; each of the others had either finished or was stopped too.
        QCOMPARE(filiais.size(), 4);
        // Filled in report order, which is also the order in which the expected sentences name the
        // branches.
        QStringList interrompidas, separadas;
        for (int i = 0; i < 4; ++i) {
            const QJsonObject f = filiais[i].toObject();
            const QString codigo = f.value("filial").toString();
            // The report keeps the order of the branch codes even when the branches ran side by
            // side and ended in another order.
            QCOMPARE(codigo, kCodigosFiliais[i]);
            if (f.value("status").toString() == u"sucesso") {
                // 01 was held at its pause when the signal came, so it can't be among the finished
                // ones.
                QVERIFY(codigo != u"01");
                // Status and contents have to agree: a finished branch differs from its first
                // dump, while an interrupted one equals it.
                QVERIFY(Dump(codigo) != antes[codigo]);
                separadas << codigo;
            } else {
                QCOMPARE(f.value("erro").toString(), interrompida);
                QCOMPARE(Dump(codigo), antes[codigo]);
                interrompidas << codigo;
            }
        }
        QVERIFY(interrompidas.contains("01"));
        esperadas << frase(interrompidas, "foi desfeita (triggers ativadas de novo)", "foram desfeitas (triggers ativadas de novo)");
        // All the others may have been stopped as well; the sentence about finished branches is
        // then absent.
        if (!separadas.isEmpty())
            esperadas << frase(separadas, "já estava separada", "já estavam separadas");
    }
    // Only the tail is compared, so progress lines may come before it. One at a time that is the
    // last four lines; side by side it is two or three.
    QCOMPARE(saida.linhas.mid(saida.linhas.size() - esperadas.size()), esperadas);
    for (const QString& linha : esperadas)
        QVERIFY2(linha.size() <= 80, qPrintable(linha));
    // The branches undone were rolled back: the report counts no rows written to them.
    for (const QJsonValue& valor : filiais) {
        const QJsonObject f = valor.toObject();
        // Covers both the interrupted branches and those never reached.
        if (f.value("status").toString() != u"sucesso") {
            QCOMPARE(f.value("linhasGravadas").toInteger(), 0);
            for (const QJsonValue& t : f.value("tabelas").toArray())
                QCOMPARE(t.toObject().value("gravadas").toInteger(), 0);
        }
    }
    // Whatever became of a branch, its triggers must be on at the end, so all four are checked.
    for (const QString& filial : kCodigosFiliais) {
        TestConnection b(files->Branch(filial));
        for (bool ativa : TriggerStates(b))
            QVERIFY2(ativa, qPrintable(filial));
    }
    // An entry marks a branch whose triggers still have to be switched on, as the kill test shows,
    // so an orderly stop must leave none.
    QVERIFY(TDiarioTriggers(estado + "/Velmora").Entradas().empty());
}

void TestExecucaoSegura::killMidBranchThenNewStartRecovers()
{
    const QStringList antes01 = Dump("01");
    QProcess processo;
    // One branch at a time, so that the kill finds exactly one branch with its triggers off.
    QVERIFY(IniciaPausadaNaFilial01(processo, {"--sequencial"}));
    // Sends SIGKILL, which no process can catch. No cleanup code runs, and the repair is left to
    // the next start.
    processo.kill();
    // The databases and the journal are inspected only after the process is gone, so that it no
    // longer holds them.
    QVERIFY(processo.waitForFinished(60000));
    QCOMPARE(processo.exitStatus(), QProcess::CrashExit);

    // What the kill left: the branch's rows rolled back by the engine, its triggers off, and the journal's note.
    QCOMPARE(Dump("01"), antes01);
    {
        // The triggers stay off although the rows were rolled back, so switching them off was
        // committed apart from the copy. The engine's rollback alone therefore can't repair the
        // branch.
        TestConnection b(files->Branch("01"));
        for (bool ativa : TriggerStates(b))
            QVERIFY(!ativa);
    }
    const auto entradas = TDiarioTriggers(estado + "/Velmora").Entradas();
    QCOMPARE(entradas.size(), size_t(1));
    QCOMPARE(entradas[0].banco, files->Branch("01"));

    QProcess novo;
    // Uses the same estado, which is how the new process finds the journal entry. No pause is set,
    // so it runs to the end.
    Inicia(novo, Argumentos());
    const Saida saida = Termina(novo);
    QVERIFY(saida.normal);
    QCOMPARE(saida.codigo, 0);
    // Compared word for word, trigger names and their order included: a trigger added to the
    // branch databases of the fixture may have to be added here.
    const QString aviso = "aviso: Uma separação interrompida deixou desativadas as triggers PRODUTO_BI0, MVGERAL_AD0, MVGERAL_AI0, "
                          "MVGERAL_AU0, MVGERAL_BD0, MVGERAL_BI0, MVGERAL_BU0 da filial " +
                          files->Branch("01") + "; elas foram ativadas de novo.";
    // Exactly one warning: the three branches the kill did not catch must not be mentioned.
    QCOMPARE(saida.linhas.filter("aviso:"), QStringList{aviso});
    QVERIFY(TDiarioTriggers(estado + "/Velmora").Entradas().empty());
    for (const QString& filial : kCodigosFiliais) {
        TestConnection b(files->Branch(filial));
        for (bool ativa : TriggerStates(b))
            QVERIFY(ativa);
        // The same start that repaired branch 01 also goes on to separate it: the six clients from
        // init are there.
        QVERIFY(b.Value("SELECT COUNT(*) FROM CLIENTE").toInt() == 6);
    }
}

void TestExecucaoSegura::sameDatabaseRefused_data()
{
    // @S the source, @N branch N, @L a link to the source; relative names from the test's folder.
    QTest::addColumn<QString>("origem");
    QTest::addColumn<QStringList>("filiais");
    QTest::addColumn<QString>("linha");
    // Stops at the open parenthesis because the test compares only the start of the line, leaving
    // what follows free.
    const QString origem00 = "erro: A origem e a Filial 00 são o mesmo banco de dados (";
    QTest::newRow("plain path") << "@S" << QStringList{"@S", "@1", "@2", "@3"} << origem00;
    QTest::newRow("link") << "@S" << QStringList{"@L", "@1", "@2", "@3"} << origem00;
    QTest::newRow("relative path") << "@S" << QStringList{"EMPRESA.FB", "@1", "@2", "@3"} << origem00;
    QTest::newRow("dot slash") << "./EMPRESA.FB" << QStringList{"@S", "@1", "@2", "@3"} << origem00;
    // The source plays no part here: FILIAL01.FB is the relative name of branch 01, given a second
    // time as branch 03.
    QTest::newRow("two branches") << "@S" << QStringList{"@0", "@1", "@2", "FILIAL01.FB"}
                                  << "erro: A Filial 01 e a Filial 03 são o mesmo banco de dados (";
}

void TestExecucaoSegura::sameDatabaseRefused()
{
    QFETCH(QString, origem);
    QFETCH(QStringList, filiais);
    QFETCH(QString, linha);
    // The rows spell the source's file name out, so a renamed fixture fails here and not with a
    // puzzling message later.
    QCOMPARE(QFileInfo(files->source).fileName(), QString("EMPRESA.FB"));
    const QString link = files->dir.Path("ligacao.FB");
    QVERIFY(QFile::link(files->source, link));
    // Turns the marks into real paths, for example "@1" into the path of branch 01. Text without a
    // mark, such as EMPRESA.FB, stays relative.
    auto nome = [&](QString n) {
        n.replace("@S", files->source).replace("@L", link);
        for (int i = 0; i < 4; ++i)
            n.replace(QStringLiteral("@%1").arg(i), files->Branch(QStringLiteral("0%1").arg(i)));
        return n;
    };
    QStringList args = {"--origem", nome(origem)};
    for (int i = 0; i < 4; ++i)
        args << QStringLiteral("--filial0%1").arg(i) << nome(filiais[i]);
    // Compared as raw bytes and not through Dump, since connecting to a database can itself change
    // the file.
    const QStringList todos = {files->source, files->Branch("00"), files->Branch("01"), files->Branch("02"), files->Branch("03")};
    QList<QByteArray> antes;
    for (const QString& c : todos)
        antes << Conteudo(c);

    QProcess processo;
    // The relative names in the rows resolve only from this folder, and it has to be set before
    // the process starts.
    processo.setWorkingDirectory(files->dir.Path(QString()));
    Inicia(processo, args + kTodosOsGrupos + QStringList{"--relatorio", relatorio});
    const Saida saida = Termina(processo);
    QVERIFY(saida.normal);
    QCOMPARE(saida.codigo, 2);
    QCOMPARE(saida.linhas.size(), 1);
    // The line must name the right pair and say that nothing was written; the middle is left free.
    QVERIFY2(saida.linhas[0].startsWith(linha) && saida.linhas[0].endsWith("A separação não foi feita: nada foi gravado."),
             qPrintable(saida.linhas[0]));
    for (int i = 0; i < todos.size(); ++i)
        QVERIFY2(Conteudo(todos[i]) == antes[i], qPrintable(todos[i]));
}

void TestExecucaoSegura::linkAtReportNameRefused()
{
    const QString alheio = files->dir.Path("alheio.txt");
    {
        QFile f(alheio);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("não é meu");
    }
    // init only chose the report's name, so the name is still free for the link.
    QVERIFY(QFile::link(alheio, relatorio));
    std::map<QString, QStringList> antes;
    for (const QString& filial : kCodigosFiliais)
        antes[filial] = Dump(filial);
    QProcess processo;
    // The list replaces the default extras, so no group option is passed.
    Inicia(processo, Argumentos({"--relatorio", relatorio}));
    const Saida saida = Termina(processo);
    QVERIFY(saida.normal);
    // Found before anything is done: no branch is touched.
    QCOMPARE(saida.codigo, 2);
    QCOMPARE(saida.linhas, QStringList{"erro: Não foi possível gravar o relatório em " + relatorio + ": " + relatorio +
                                       " é um link simbólico: o Velmora não grava através de links."});
    for (const QString& filial : kCodigosFiliais)
        QCOMPARE(Dump(filial), antes[filial]);
    // Two ways of going wrong are ruled out: writing through the link would change the other
    // file's text, and replacing the link would lose its target.
    QCOMPARE(Conteudo(alheio), QByteArray("não é meu"));
    QCOMPARE(QFileInfo(relatorio).symLinkTarget(), alheio);
}

void TestExecucaoSegura::signalWhileReading_data()
{
    QTest::addColumn<QString>("modo");
    // Completed in the test with a colon and the path of marca, giving "PREVIA 01:1:" and then the
    // path.
    QTest::addColumn<QString>("pausa");  // where the reading stops for the signal
    QTest::newRow("--previa") << "--previa" << "PREVIA 01:1";
    QTest::newRow("--verificar") << "--verificar" << "VERIFICACAO 01:1";
    // Here the separation runs to its end first, and the pause falls in the verification that
    // follows it.
    QTest::newRow("the verification of --verificar-depois") << "--verificar-depois" << "VERIFICACAO 01:1";
}

// Ctrl+C while a preview or a verification reads branch 01: exit 130, and the report is written, says
// it was interrupted and holds what was done: branch 00 read, 01 interrupted, 02 and 03 not reached.
void TestExecucaoSegura::signalWhileReading()
{
    QFETCH(QString, modo);
    QFETCH(QString, pausa);
    std::map<QString, QStringList> antes;
    for (const QString& filial : kCodigosFiliais)
        antes[filial] = Dump(filial);
    QProcess processo;
    Inicia(processo, Argumentos(kTodosOsGrupos + QStringList{modo, "--relatorio", relatorio}), pausa + u':' + marca);
    QElapsedTimer relogio;
    relogio.start();
    while (!QFile::exists(marca)) {
        QVERIFY2(processo.state() != QProcess::NotRunning, qPrintable(QString::fromUtf8(processo.readAllStandardError())));
        QVERIFY(relogio.elapsed() < 120000);
        QThread::msleep(20);
    }
    ::kill(static_cast<pid_t>(processo.processId()), SIGINT);
    const Saida saida = Termina(processo);
    QVERIFY(saida.normal);
    QCOMPARE(saida.codigo, 130);
    for (const QString& linha : saida.linhas)
        QVERIFY2(linha.size() <= 80, qPrintable(linha));

    const QJsonObject r = LeRelatorio(relatorio);
    // Checked first so that a missing report is named as such, instead of showing up as a wrong
    // flag below.
    QVERIFY2(!r.isEmpty(), "no report");
    QCOMPARE(r.value("interrompida").toBool(), true);
    QCOMPARE(r.value("sucesso").toBool(), false);
    // A plain preview or verification has its branches at the top of the report. With
    // --verificar-depois the top holds the separation, and the reading sits under "verificacao".
    QJsonObject leitura = r;
    if (modo == u"--verificar-depois") {
        // The separation itself ended: its four branches stay separated and say so.
        for (const QJsonValue& f : r.value("filiais").toArray())
            QCOMPARE(f.toObject().value("status").toString(), QString("sucesso"));
        leitura = r.value("verificacao").toObject();
        QCOMPARE(leitura.value("interrompida").toBool(), true);
        QCOMPARE(saida.linhas.last(), QString("erro: verificação interrompida por SIGINT; a separação já estava concluída."));
    } else {
        QCOMPARE(saida.linhas.last(), QString("erro: %1 interrompida por SIGINT; nenhuma filial foi alterada.")
                                          .arg(modo == u"--previa" ? "prévia" : "verificação"));
        // Holds for the two modes that only read; after --verificar-depois the branches have been
        // separated and do differ.
        for (const QString& filial : kCodigosFiliais)
            QCOMPARE(Dump(filial), antes[filial]);
    }
    const QJsonArray filiais = leitura.value("filiais").toArray();
    QCOMPARE(filiais.size(), 4);
    // --verificar finds differences because these branches were never separated, while the same
    // check after a separation finds them matching. A preview only reports success.
    const QString lida = modo == u"--previa" ? "sucesso" : modo == u"--verificar" ? "difere" : "confere";
    QCOMPARE(filiais[0].toObject().value("status").toString(), lida);
    // What was read before the signal must be kept: branch 00 still lists its tables.
    QVERIFY(!filiais[0].toObject().value("tabelas").toArray().isEmpty());
    QCOMPARE(filiais[1].toObject().value("status").toString(), QString("interrompida"));
    for (int i = 2; i < 4; ++i)
        QCOMPARE(filiais[i].toObject().value("status").toString(), QString("naoAlcancada"));
}

void TestExecucaoSegura::controlCharactersEscaped()
{
    // A branch name holding escape sequences reaches the terminal through the engine's message.
    const QString perigoso = files->dir.Path(QStringLiteral("nada\x1b]0;titulo\x07\x1b[2J.FB"));
    QStringList args = Argumentos({});
    // Replaces only the path after the option, so the other three branches stay valid and the
    // failure comes from this name.
    args[args.indexOf("--filial02") + 1] = perigoso;
    QProcess processo;
    Inicia(processo, args);
    QVERIFY(processo.waitForFinished(120000));
    // Taken as raw bytes, since the check is about the exact bytes that would reach a terminal.
    const QByteArray erro = processo.readAllStandardError();
    QCOMPARE(processo.exitCode(), 1);
    QVERIFY2(!erro.contains('\x1b') && !erro.contains('\x07'), erro.constData());
    // The escape byte 0x1b comes out as the two characters \e and the bell byte 0x07 as \x07, so
    // the name stays readable but has no effect on the terminal.
    QVERIFY2(erro.contains("nada\\e]0;titulo\\x07\\e[2J.FB"), erro.constData());
}

void TestExecucaoSegura::readableSettingsFileWarned()
{
    // Lies below the XDG_CONFIG_HOME that Ambiente sets, so the child takes this file as its own
    // settings.
    const QString pasta = files->dir.Path("config/Velmora");
    QVERIFY(QDir().mkpath(pasta));
    const QString conf = pasta + "/velmora.conf";
    {
        QFile f(conf);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[login]\nuser_name=SYSDBA\npassword=segredo\n");
    }
    // Mode 0644 lets the group and others read the file. It is set explicitly because the umask of
    // whoever runs the tests could have created it stricter.
    QVERIFY(::chmod(QFile::encodeName(conf).constData(), 0644) == 0);
    QProcess processo;
    Inicia(processo, Argumentos({"--clientes"}));
    const Saida saida = Termina(processo);
    QCOMPARE(saida.codigo, 0);  // the run goes on
    const QStringList avisos = saida.linhas.filter("aviso:");
    QCOMPARE(avisos.size(), 1);
    // The warning names the file and ends with the command that closes it, so the user can copy it
    // as it stands.
    QVERIFY2(avisos[0].contains(conf) && avisos[0].endsWith("chmod 600 " + conf), qPrintable(avisos[0]));
    // The warning is about a file holding a password, so the password itself must not show up in
    // any output line.
    QVERIFY(!saida.linhas.join('\n').contains("segredo"));
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestExecucaoSegura)
#include "tst_execucaosegura.moc"
