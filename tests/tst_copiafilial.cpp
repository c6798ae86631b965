// The copy a separation keeps of what it replaces in each branch: made before the branch is touched,
// byte for byte, never offered half made, a few kept, and a branch failed untouched when it cannot be made.
#include "Apoio.h"
#include "CopiaFilial.h"
#include "ExecucaoSeparacao.h"
#include "Fixtures.h"
#include "IBDatabase.h"
#include "IBQuery.h"
#include "LoopbackServer.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <memory>

using apoio::Saida;
using apoio::Termina;

namespace {

// Runs the velmora-cli program as a separate process on a set of Firebird files, then opens the
// databases directly to see what it left there. Rows are compared by their stored bytes, and the
// exit code, the output and the JSON report are checked against them. The fixture gives branch 02
// rows that the source lacks, so a copy or an undo that loses them shows. Tests that kill the
// program first wait for a marker file that appears at the chosen pause point. The last two go
// through a loopback server instead of opening the files by path.
const QStringList kTodosOsGrupos = {"--clientes", "--fornecedores", "--produtos", "--contas-pagar", "--contas-receber"};
// The tables a run with all the groups must copy, no more and no fewer. Their number also serves
// as a multiplier: ten tables for each copy kept.
const QStringList kTabelasSubstituidas = {"FILIAIS", "CLIENTE",  "COMPCLIE", "FORNECE", "PRODUTO",
                                          "COMPPROD", "PRODUTODETALHE", "DOCUPAG", "DOCUREC", "MVGERAL"};

// Every row of the table as stored, one text per row (each value's stored bytes in hex, NULL apart),
// sorted: a multiset of rows, duplicates kept.
QStringList LinhasArmazenadas(TestConnection& c, const QString& tabela)
{
    TIBQuery q;
    q.SetDatabase(&c.db());
    // SQL takes no parameter for a table name, so it is joined to the text.
    q.SQL().SetText(QStringLiteral("SELECT * FROM ") + tabela);
    QStringList linhas;
    for (q.Open(); !q.Eof(); q.Next()) {
        QStringList valores;
        for (int i = 0; i < q.FieldCount(); ++i)
            valores << (q.Fields(i).IsNull() ? QStringLiteral("<null>") : QString::fromLatin1(q.Fields(i).StoredBytes().toHex()));
        linhas << valores.join(u'|');
    }
    // Without ORDER BY the engine promises no order, and a copied or restored table may well
    // return its rows in a different one.
    std::sort(linhas.begin(), linhas.end());
    return linhas;
}

// Builds a blob of the given size from a repeating pattern with bytes above 127 and control bytes.
// The literal has nine characters, so index 9 picks its terminating zero: Bytes(80) holds eight
// zero bytes, and code that took the blob for a C string would cut it at the tenth byte.
QByteArray Bytes(int tamanho)
{
    QByteArray b;
    b.reserve(tamanho);
    for (int i = 0; i < tamanho; ++i)
        b.append(static_cast<char>("abc\xe7\xe3o \x01\xff"[i % 10]));
    return b;
}

} // namespace

// The program's path is set once for the whole run. The database files and the paths of the
// report, the state folder and the marker are renewed before each test, since those paths lie in
// the directory of that test's files.
class TestCopiaFilial : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void copyKeepsWhatTheRunReplacesAsStored();
    void copyThatCannotBeMadeLeavesBranchUntouched_data();
    void copyThatCannotBeMadeLeavesBranchUntouched();
    void killLeavesBranchWholeAndNoHalfCopy_data();
    void killLeavesBranchWholeAndNoHalfCopy();
    void threeCopiesKeptAFourthRemovesTheOldest();
    void undoPutsEveryTableBackAsStored_data();
    void undoPutsEveryTableBackAsStored();
    void killDuringUndoLeavesTheBranchAsSeparated();
    void throughALoopbackServer();
    void throughALoopbackServerEveryRowAsStored();

private:
    void Inicia(QProcess& processo, const QStringList& argumentos, const QString& pausa = {});
    QStringList Argumentos(const QStringList& extras = {}) const;
    QJsonObject Relatorio() const;
    QString cli;
    std::unique_ptr<SeparationFiles> files;
    QString relatorio, estado, marca;
};

// A skip here skips every test function. When the macro is not defined the path stays empty, so a
// program that was not configured and one that was not built end the same way.
void TestCopiaFilial::initTestCase()
{
#ifdef VELMORA_CLI
    cli = QStringLiteral(VELMORA_CLI);
#endif
    if (cli.isEmpty() || !QFile::exists(cli))
        QSKIP("velmora-cli was not built");
}

void TestCopiaFilial::init()
{
    files = std::make_unique<SeparationFiles>();
    TestConnection s(files->source);
    FillSourceSingleTables(s);
    FillSourceOneProductPerBranch(s);
    s.Commit();
    // Branch 02 holds rows of its own that the source lacks: blobs of several sizes, NULLs, a
    // dialect-1 NUMERIC's stored double, and the same movement twice in a table without a key.
    TestConnection b(files->Branch("02"));
    // The 300000 here and the 70000 of the photo below come back in other tests as the lower bound
    // for the size of a copy.
    const QList<int> tamanhos = {0, 1, 80, 4000, 40000, 300000};
    // The codes L0 to L5 mark rows that only this branch has. Tests later count codes starting
    // with L to see whether the separation replaced the clients.
    for (int i = 0; i < tamanhos.size(); ++i)
        b.Exec(QStringLiteral("INSERT INTO CLIENTE (CODCLIENTE, CODEMPRESA, NOME, LIMITE, PONTOS, OBS) VALUES (:C, '02', :N, :L, NULL, :O)"),
               {QStringLiteral("L%1").arg(i), QStringLiteral("Cliente só da filial %1 ção").arg(i), 1234.567 + i, Bytes(tamanhos[i])});
    b.Exec(QStringLiteral("INSERT INTO CLIENTE (CODCLIENTE) VALUES ('NULOS')"));
    b.Exec(QStringLiteral("INSERT INTO PRODUTO (CODPROD, DESCRICAO, FOTO) VALUES ('290001', 'Foto', :F)"), {Bytes(70000)});
    for (int i = 0; i < 2; ++i)
        b.Exec(QStringLiteral("INSERT INTO MVGERAL (CODEMPRESA, CODPROD, TIPOMOV, QUANTIDADE, PRECOCUSTO) VALUES ('00', '290001', 'E', 3, 0.1)"));
    // The program runs in another process and sees only what is committed.
    b.Commit();
    relatorio = files->dir.Path(QStringLiteral("relatorio.json"));
    estado = files->dir.Path(QStringLiteral("estado"));
    marca = files->dir.Path(QStringLiteral("pausada"));
}

// Runs after each test, failed ones included, and releases the files before the next set is made.
void TestCopiaFilial::cleanup()
{
    files.reset();
}

// Starts the program without waiting for it. A non-empty pausa names the branch, the step and the
// marker file at which the program is to stop, as in 02:copiando: followed by a path.
void TestCopiaFilial::Inicia(QProcess& processo, const QStringList& argumentos, const QString& pausa)
{
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    // Firebird's client takes its default credentials from these two variables.
    ambiente.insert(QStringLiteral("ISC_USER"), QStringLiteral("SYSDBA"));
    ambiente.insert(QStringLiteral("ISC_PASSWORD"), QStringLiteral("qualquer"));
    // State and configuration go to the test's own directory, so the run neither reads nor alters
    // those of the user.
    ambiente.insert(QStringLiteral("XDG_STATE_HOME"), estado);
    ambiente.insert(QStringLiteral("XDG_CONFIG_HOME"), files->dir.Path(QStringLiteral("config")));
    // Removed first, so a value inherited from the shell cannot halt a run that is meant to go
    // through.
    ambiente.remove(QStringLiteral("VELMORA_TESTE_PAUSA"));
    if (!pausa.isEmpty())
        ambiente.insert(QStringLiteral("VELMORA_TESTE_PAUSA"), pausa);
    processo.setProcessEnvironment(ambiente);
    processo.start(cli, argumentos);
    // Closes the program's standard input: a read there meets the end of input instead of waiting
    // for ever.
    processo.closeWriteChannel();
}

// Builds the command line of a full separation: the source, the report, one option for each
// branch, such as --filial02 followed by its path, then all the groups. The extras come last.
QStringList TestCopiaFilial::Argumentos(const QStringList& extras) const
{
    QStringList args = {QStringLiteral("--origem"), files->source, QStringLiteral("--sequencial"), QStringLiteral("--relatorio"), relatorio};
    for (const QString& filial : kCodigosFiliais)
        args << QStringLiteral("--filial") + filial << files->Branch(filial);
    return args + kTodosOsGrupos + extras;
}

// Reads the report anew at each call, so after several runs it gives the latest one. Text that is
// not valid JSON gives an empty object.
QJsonObject TestCopiaFilial::Relatorio() const
{
    return QJsonDocument::fromJson(FileContents(relatorio)).object();
}

// Takes each table's rows before the run, separates, then compares the copy's tables with them.
// The report and the listing are checked against the same copy, so the three must agree on name,
// place and row count.
void TestCopiaFilial::copyKeepsWhatTheRunReplacesAsStored()
{
    std::map<QString, QStringList> antes;
    {
        // The block closes this connection before the program opens the same branch.
        TestConnection b(files->Branch("02"));
        for (const QString& t : kTabelasSubstituidas)
            antes[t] = LinhasArmazenadas(b, t);
    }
    QProcess processo;
    Inicia(processo, Argumentos());
    const Saida saida = Termina(processo);
    QVERIFY2(saida.normal && saida.codigo == 0, qPrintable(saida.linhas.join(u'\n')));

    const std::vector<TCopiaFilial> copias = ListaCopias(files->Branch("02"), {});
    QCOMPARE(copias.size(), size_t(1));
    const TCopiaFilial& copia = copias[0];
    QCOMPARE(copia.filial, QStringLiteral("02"));
    QCOMPARE(copia.banco, BancoDasCopias(files->Branch("02")));
    QVERIFY(QFile::exists(copia.banco));  // beside the branch's file
    // Both lists are sorted because only the set of tables matters here, not the order in which
    // they were copied.
    QStringList copiadas = copia.NomesTabelas(), substituidas = kTabelasSubstituidas;
    copiadas.sort();
    substituidas.sort();
    QCOMPARE(copiadas, substituidas);
    qint64 linhas = 0;
    {
        TestConnection c(copia.banco);
        for (const TTabelaCopiada& t : copia.tabelas) {
            // A copied table has a name of its own in the database of copies; t.copia is that name
            // and t.tabela the branch's table it came from.
            QCOMPARE(LinhasArmazenadas(c, t.copia), antes[t.tabela]);
            QCOMPARE(t.linhas, qint64(antes[t.tabela].size()));
            linhas += t.linhas;
        }
        // A local database of copies is written through the system's cache and flushed once, whole.
        QCOMPARE(c.Value(QStringLiteral("SELECT MON$FORCED_WRITES FROM MON$DATABASE")).toInt(), 0);
    }
    // The largest client blob and the photo alone make 370000 bytes, and the other rows come on
    // top.
    QVERIFY(copia.Bytes() > 300000 + 70000);
    // The branch itself was separated: its own clients are gone from it.
    {
        TestConnection b(files->Branch("02"));
        QCOMPARE(b.Value("SELECT COUNT(*) FROM CLIENTE WHERE CODCLIENTE STARTING WITH 'L'").toInt(), 0);
        // Every trigger of the branch must be active again at the end of the run.
        for (bool ativa : TriggerStates(b))
            QVERIFY(ativa);
    }
    // The report names the copy, where it is and its size.
    const QJsonObject filial02 = Relatorio()["filiais"].toArray()[2].toObject();
    QCOMPARE(filial02["copia"].toObject()["nome"].toString(), copia.nome);
    QCOMPARE(filial02["copia"].toObject()["banco"].toString(), copia.banco);
    QCOMPARE(filial02["copia"].toObject()["linhas"].toInteger(), linhas);
    QCOMPARE(filial02["copia"].toObject()["bytes"].toInteger(), copia.Bytes());
    // The name starts with the branch code and the time of the copy down to the minute, as in
    // 02-20241231-0930. Only the start is compared, since more may follow.
    QVERIFY(copia.nome.startsWith(QStringLiteral("02-") + copia.criada.toString(QStringLiteral("yyyyMMdd-HHmm"))));

    // --listar-copias shows it, without the source.
    QProcess lista;
    Inicia(lista, {QStringLiteral("--listar-copias"), QStringLiteral("--filial02"), files->Branch("02")});
    QVERIFY(lista.waitForFinished(60000));
    QCOMPARE(lista.exitCode(), 0);
    const QString texto = QString::fromUtf8(lista.readAllStandardOutput());
    QVERIFY2(texto.contains(copia.nome) && texto.contains(QStringLiteral("%1 linhas").arg(linhas)) && texto.contains(u"MVGERAL"),
             qPrintable(texto));
}

void TestCopiaFilial::copyThatCannotBeMadeLeavesBranchUntouched_data()
{
    QTest::addColumn<bool>("semCopia");
    QTest::newRow("a branch without its copy fails untouched") << false;
    QTest::newRow("--sem-copia goes on") << true;
}

// The same obstacle is met twice. Without the option the branch must fail with its rows as they
// were; with --sem-copia it is separated all the same, and the report says that it has no copy.
void TestCopiaFilial::copyThatCannotBeMadeLeavesBranchUntouched()
{
    QFETCH(bool, semCopia);
    // A folder in the copies' place: the database of the copies cannot be made.
    QVERIFY(QDir().mkpath(BancoDasCopias(files->Branch("02"))));
    // Taken inside a lambda, so the connection is closed again before the program starts.
    const QStringList antes = [&] {
        TestConnection b(files->Branch("02"));
        return BranchDump(b);
    }();
    QProcess processo;
    Inicia(processo, Argumentos(semCopia ? QStringList{QStringLiteral("--sem-copia")} : QStringList{}));
    const Saida saida = Termina(processo);
    QVERIFY(saida.normal);
    TestConnection b(files->Branch("02"));
    if (semCopia) {
        QCOMPARE(saida.codigo, 0);
        QVERIFY(BranchDump(b) != antes);
        QCOMPARE(b.Value("SELECT COUNT(*) FROM CLIENTE WHERE CODCLIENTE STARTING WITH 'L'").toInt(), 0);
        // The key must be there and hold null: Qt's isNull is false for a key that is absent.
        QVERIFY(Relatorio()["filiais"].toArray()[2].toObject()["copia"].isNull());
    } else {
        // One failed branch is enough for exit code 1, even though the others were separated.
        QCOMPARE(saida.codigo, 1);
        QCOMPARE(BranchDump(b), antes);
        const QString linhas = saida.linhas.join(u'\n');
        // The message must name the branch and its path, and the check after it wants the option
        // that lets the run go on without a copy.
        QVERIFY2(linhas.contains(QStringLiteral("Filial 02: A filial 02 (%1) não foi tocada: não foi possível guardar a cópia")
                                     .arg(files->Branch("02"))),
                 qPrintable(linhas));
        QVERIFY2(linhas.contains(u"--sem-copia"), qPrintable(linhas));
        // The other branches were separated, each with its copy.
        QCOMPARE(ListaCopias(files->Branch("01"), {}).size(), size_t(1));
    }
    // Holds in both cases, for the separated branch and for the one left as it was.
    for (bool ativa : TriggerStates(b))
        QVERIFY(ativa);
}

void TestCopiaFilial::killLeavesBranchWholeAndNoHalfCopy_data()
{
    // The start of the pause setting, branch and step; the path of the marker file is added to it
    // when the program is started.
    QTest::addColumn<QString>("pausa");
    // Whether the copy is complete at that pause, and so whether it must be listed after the kill.
    QTest::addColumn<bool>("copiaFeita");
    QTest::newRow("during the copy") << QStringLiteral("02:copiando:") << false;
    QTest::newRow("after the copy, before the branch is touched") << QStringLiteral("02:copiada:") << true;
    QTest::newRow("during the separation after the copy") << QStringLiteral("02:3:") << true;
}

// Stops the program at a chosen step, kills it there and checks three things: the branch still has
// its rows, only a finished copy is listed, and a following run succeeds and clears up what the
// dead one left.
void TestCopiaFilial::killLeavesBranchWholeAndNoHalfCopy()
{
    QFETCH(QString, pausa);
    QFETCH(bool, copiaFeita);
    const QStringList antes = [&] {
        TestConnection b(files->Branch("02"));
        return BranchDump(b);
    }();
    QProcess processo;
    Inicia(processo, Argumentos(), pausa + marca);
    QElapsedTimer relogio;
    relogio.start();
    // The marker tells that the pause was reached. The wait also ends, with a failure, if the
    // program exits without pausing or two minutes go by.
    while (!QFile::exists(marca)) {
        QVERIFY(processo.state() != QProcess::NotRunning && relogio.elapsed() < 120000);
        QThread::msleep(20);
    }
    // An abrupt end: the program gets no chance to roll back or to delete a half-made copy, so
    // what is found afterwards is what the databases themselves guarantee.
    processo.kill();
    QVERIFY(processo.waitForFinished(60000));
    {
        // Only the contents are compared here. The trigger states are checked after the next run,
        // which is when they are due back.
        TestConnection b(files->Branch("02"));
        QCOMPARE(BranchDump(b), antes);
    }
    const std::vector<TCopiaFilial> copias = ListaCopias(files->Branch("02"), {});
    QCOMPARE(copias.size(), size_t(copiaFeita ? 1 : 0));
    if (copiaFeita) {
        TestConnection c(copias[0].banco);
        TestConnection b(files->Branch("02"));
        // The branch was not changed, so the finished copy must match the rows the branch holds
        // now.
        for (const TTabelaCopiada& t : copias[0].tabelas)
            QCOMPARE(LinhasArmazenadas(c, t.copia), LinhasArmazenadas(b, t.tabela));
        // The dead run's versions do not count: the branch is as its copy found it, marks and all.
        for (const TTabelaCopiada& t : copias[0].tabelas)
            QVERIFY2(t.marca.startsWith(QString::number(t.linhas) + u'/'), qPrintable(t.tabela + u' ' + t.marca));
        // An empty text means that no change was found since the copy.
        QCOMPARE(AlteracoesDesdeASeparacao(b.db(), copias[0]), QString());
    }
    // The next run puts the triggers back, separates, and leaves no table of a half-made copy.
    QFile::remove(marca);
    QProcess novo;
    Inicia(novo, Argumentos());
    const Saida saida = Termina(novo);
    QVERIFY2(saida.normal && saida.codigo == 0, qPrintable(saida.linhas.join(u'\n')));
    const std::vector<TCopiaFilial> depois = ListaCopias(files->Branch("02"), {});
    // The new run adds one copy. A copy finished before the kill stays beside it, which makes two;
    // a half-made one does not count.
    QCOMPARE(depois.size(), size_t(copiaFeita ? 2 : 1));
    TestConnection c(depois[0].banco);
    // Counts the tables of copies, whose names contain a dollar sign; the flag leaves out the
    // system's tables, which have one as well. The result must be 10 for one copy or 20 for two,
    // and a table left over from a half-made copy would raise it.
    QCOMPARE(c.Value(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG = 0 AND RDB$RELATION_NAME CONTAINING '$'"))
                 .toInt(),
             int(kTabelasSubstituidas.size() * depois.size()));
    TestConnection b(files->Branch("02"));
    for (bool ativa : TriggerStates(b))
        QVERIFY(ativa);
}

// Uses the default limit. The loop expects 1, 2, 3 and 3 copies after the four runs, and the names
// collected from the reports tell which one was dropped.
void TestCopiaFilial::threeCopiesKeptAFourthRemovesTheOldest()
{
    QStringList nomes;
    for (int run = 0; run < 4; ++run) {
        QProcess processo;
        Inicia(processo, Argumentos());
        const Saida saida = Termina(processo);
        QVERIFY2(saida.normal && saida.codigo == 0, qPrintable(saida.linhas.join(u'\n')));
        // Index 1 is branch 01, the one whose copies are listed in this test.
        nomes << Relatorio()["filiais"].toArray()[1].toObject()["copia"].toObject()["nome"].toString();
        const std::vector<TCopiaFilial> copias = ListaCopias(files->Branch("01"), {});
        QCOMPARE(copias.size(), size_t(std::min(run + 1, 3)));
        QCOMPARE(copias[0].nome, nomes.last());  // the newest first, named in the run's report
    }
    // Runs can follow each other within the same minute, and their copies must still get different
    // names.
    QCOMPARE(QSet<QString>(nomes.begin(), nomes.end()).size(), 4);
    const std::vector<TCopiaFilial> copias = ListaCopias(files->Branch("01"), {});
    // The first run's name, nomes[0], is the one missing. The others stand from the newest to the
    // oldest.
    QCOMPARE((QStringList{copias[0].nome, copias[1].nome, copias[2].nome}), (QStringList{nomes[3], nomes[2], nomes[1]}));
    // The oldest's tables went with it.
    {
        // Thirty tables for three copies. Leaving the oldest off the list is not enough; its
        // tables must be dropped too.
        TestConnection c(copias[0].banco);
        QCOMPARE(c.Value(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG = 0 AND RDB$RELATION_NAME CONTAINING '$'"))
                     .toInt(),
                 int(kTabelasSubstituidas.size() * 3));
    }
    // A setting keeps fewer.
    QProcess processo;
    // A lower limit applies to the copies already there: this run makes a fourth and leaves only
    // that one, so three go at once.
    Inicia(processo, Argumentos({QStringLiteral("--copias"), QStringLiteral("1")}));
    const Saida saida = Termina(processo);
    QVERIFY(saida.normal && saida.codigo == 0);
    QCOMPARE(ListaCopias(files->Branch("01"), {}).size(), size_t(1));
}

void TestCopiaFilial::undoPutsEveryTableBackAsStored_data()
{
    // What the ERP writes to branch 02 after its separation, and how the refusal names it.
    QTest::addColumn<QStringList>("alteracao");
    // Text that the refusal must contain, the table and in some rows the kind of change. It is
    // empty where the undo is to succeed.
    QTest::addColumn<QString>("dito");
    QTest::addColumn<bool>("mesmoAlterada");
    const QStringList acrescenta{QStringLiteral("INSERT INTO CLIENTE (CODCLIENTE, NOME) VALUES ('NOVO', 'Escrito depois da separação')")};
    // The same rows as many as before: only their mark tells.
    const QStringList muda{QStringLiteral("UPDATE CLIENTE SET NOME = 'Mudado pelo ERP' WHERE CODCLIENTE = (SELECT MIN(CODCLIENTE) FROM CLIENTE)")};
    // One row out and one in, so the row count alone would not show the change.
    const QStringList troca{QStringLiteral("DELETE FROM FORNECE WHERE CODFORNEC = (SELECT MIN(CODFORNEC) FROM FORNECE)"),
                            QStringLiteral("INSERT INTO FORNECE (CODFORNEC, RAZAOSOCIAL) VALUES ('N1', 'Outro no lugar')")};
    QTest::newRow("a branch as its separation left it") << QStringList{} << QString() << false;
    QTest::newRow("a row added since: refused") << acrescenta << "CLIENTE: " << false;
    QTest::newRow("a row changed since, as many rows: refused") << muda << "CLIENTE: linhas alteradas" << false;
    QTest::newRow("a row replaced since, as many rows: refused") << troca << "FORNECE: linhas alteradas" << false;
    QTest::newRow("a row added since, --mesmo-alterada") << acrescenta << QString() << true;
    QTest::newRow("a row changed since, --mesmo-alterada") << muda << QString() << true;
}

// Separates the branches, lets branch 02 be written to or not, then undoes 01 and 02 with one
// command. Branch 01 must be restored in every case, and 02 unless it changed and --mesmo-alterada
// was not given. The verification command must then agree with the outcome.
void TestCopiaFilial::undoPutsEveryTableBackAsStored()
{
    QFETCH(QStringList, alteracao);
    QFETCH(QString, dito);
    QFETCH(bool, mesmoAlterada);
    const bool alterada = !alteracao.isEmpty();
    const auto linhas = [this](const QString& filial) {
        TestConnection b(files->Branch(filial));
        QStringList todas;
        // TRIGGER_LOG is not one of the replaced tables. It is compared as well, so an undo that
        // left extra rows there would be noticed.
        for (const QString& t : kTabelasSubstituidas + QStringList{QStringLiteral("TRIGGER_LOG")})
            for (const QString& linha : LinhasArmazenadas(b, t))
                todas << t + u' ' + linha;
        return todas;
    };
    const QStringList antes02 = linhas("02"), antes01 = linhas("01");
    QProcess separa;
    Inicia(separa, Argumentos());
    const Saida saidaSepara = Termina(separa);
    QVERIFY2(saidaSepara.normal && saidaSepara.codigo == 0, qPrintable(saidaSepara.linhas.join(u'\n')));
    if (alterada) {
        TestConnection b(files->Branch("02"));
        for (const QString& sql : alteracao)
            b.Exec(sql);
        b.Commit();
    }
    // Taken after the later writes, because a refused undo must keep those too.
    const QStringList separada02 = linhas("02");

    QStringList args = {QStringLiteral("--desfazer"), QStringLiteral("--filial02"), files->Branch("02"), QStringLiteral("--filial01"),
                        files->Branch("01")};
    if (mesmoAlterada)
        args << QStringLiteral("--mesmo-alterada");
    QProcess desfaz;
    Inicia(desfaz, args);
    const Saida saida = Termina(desfaz);
    QVERIFY(saida.normal);
    const QString texto = saida.linhas.join(u'\n');
    if (alterada && !mesmoAlterada) {
        // The exit code is 1 although branch 01 was undone by the same command.
        QCOMPARE(saida.codigo, 1);
        QVERIFY2(texto.contains(QStringLiteral("mudou desde a separação")) && texto.contains(dito) &&
                     texto.contains(u"--mesmo-alterada"),
                 qPrintable(texto));
        QCOMPARE(linhas("02"), separada02);
    } else {
        QVERIFY2(saida.codigo == 0, qPrintable(texto));
        // Forced with --mesmo-alterada, the undo gives up the later writes: the client NOVO is
        // gone, and the rows are those from before the separation.
        QCOMPARE(linhas("02"), antes02);
    }
    // Branch 01, unchanged since, is put back either way, with its triggers on.
    QCOMPARE(linhas("01"), antes01);
    for (const QString& filial : {QStringLiteral("01"), QStringLiteral("02")}) {
        TestConnection b(files->Branch(filial));
        for (bool ativa : TriggerStates(b))
            QVERIFY(ativa);
    }
    // The undo kept its copy.
    QCOMPARE(ListaCopias(files->Branch("02"), {}).size(), size_t(1));
    // The verification against the copy says so, row by row; a branch left separated differs.
    QProcess verifica;
    Inicia(verifica, {QStringLiteral("--verificar-copia"), QStringLiteral("--filial02"), files->Branch("02")});
    QVERIFY(verifica.waitForFinished(60000));
    const QString resultado = QString::fromUtf8(verifica.readAllStandardOutput());
    // The branch matches its copy if it was unchanged or the undo was forced. That decides both
    // the exit code, 0 or 1, and the word expected after the path, confere or DIFERE.
    const bool desfeita = !alterada || mesmoAlterada;
    QVERIFY2(verifica.exitCode() == (desfeita ? 0 : 1), qPrintable(resultado));
    QVERIFY2(resultado.contains(QStringLiteral("Filial 02: %1: %2").arg(files->Branch("02"), desfeita ? u"confere" : u"DIFERE")),
             qPrintable(resultado));
    QVERIFY2(resultado.contains(QStringLiteral("MVGERAL")), qPrintable(resultado));
}

// Takes two dumps of branch 02, before and after its separation. An undo killed half way must
// leave the second, and the one run after it must bring back the first.
void TestCopiaFilial::killDuringUndoLeavesTheBranchAsSeparated()
{
    QStringList antes;
    {
        TestConnection b(files->Branch("02"));
        antes = BranchDump(b);
    }
    QProcess separa;
    Inicia(separa, Argumentos());
    QVERIFY(Termina(separa).codigo == 0);
    QStringList separada;
    {
        TestConnection b(files->Branch("02"));
        separada = BranchDump(b);
    }
    const QStringList args = {QStringLiteral("--desfazer"), QStringLiteral("--filial02"), files->Branch("02")};
    QProcess desfaz;
    // The pause falls inside the undo of branch 02; the marker again tells when it is reached.
    Inicia(desfaz, args, QStringLiteral("02:desfazendo:") + marca);
    QElapsedTimer relogio;
    relogio.start();
    while (!QFile::exists(marca)) {
        QVERIFY(desfaz.state() != QProcess::NotRunning && relogio.elapsed() < 120000);
        QThread::msleep(20);
    }
    desfaz.kill();
    QVERIFY(desfaz.waitForFinished(60000));
    {
        TestConnection b(files->Branch("02"));
        // Nothing of the interrupted undo may show, not even some tables restored and others not.
        QCOMPARE(BranchDump(b), separada);
    }
    // The next undo puts the triggers back on first, then the rows.
    QFile::remove(marca);
    QProcess novo;
    // Started with the same arguments, without --mesmo-alterada: what the killed undo left behind
    // must not be taken for a change made since the separation.
    Inicia(novo, args);
    const Saida saida = Termina(novo);
    QVERIFY2(saida.normal && saida.codigo == 0, qPrintable(saida.linhas.join(u'\n')));
    TestConnection b(files->Branch("02"));
    QCOMPARE(BranchDump(b), antes);
    for (bool ativa : TriggerStates(b))
        QVERIFY(ativa);
}

// Repeats separation, undo and verification with each database given by its server address. It is
// skipped, with the reason, where such a server cannot be run.
void TestCopiaFilial::throughALoopbackServer()
{
    LoopbackServer servidor;
    if (!servidor.Available())
        QSKIP(qPrintable(servidor.Reason()));
    // Gives the address of the same file behind the server, so a branch can be reached both ways
    // in one test.
    const auto endereco = [this](const QString& filial) { return LoopbackServer::Address(files->Branch(filial)); };
    const auto linhas = [&](const QString& filial) {
        TestConnection b(endereco(filial));
        QStringList todas;
        for (const QString& t : kTabelasSubstituidas + QStringList{QStringLiteral("TRIGGER_LOG")})
            for (const QString& linha : LinhasArmazenadas(b, t))
                todas << t + u' ' + linha;
        return todas;
    };
    const QStringList antes = linhas("02");
    QStringList args = {QStringLiteral("--origem"), LoopbackServer::Address(files->source), QStringLiteral("--relatorio"), relatorio};
    for (const QString& filial : kCodigosFiliais)
        args << QStringLiteral("--filial") + filial << endereco(filial);
    // The program is started here without the helper that sets credentials and folders: it
    // inherits the environment as it stands now that the server object exists.
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    QProcess separa;
    separa.setProcessEnvironment(ambiente);
    separa.start(cli, args + kTodosOsGrupos);
    separa.closeWriteChannel();
    const Saida saida = Termina(separa);
    QVERIFY2(saida.normal && saida.codigo == 0, qPrintable(saida.linhas.join(u'\n')));

    // Made by the server beside the branch's path, on its disk.
    const std::vector<TCopiaFilial> copias = ListaCopias(endereco("02"), {});
    QCOMPARE(copias.size(), size_t(1));
    // From an address the place of the copies is an address too. The next check looks for the file
    // on disk by its local path, which works because the server runs on this machine.
    QCOMPARE(copias[0].banco, BancoDasCopias(endereco("02")));
    QVERIFY(QFile::exists(BancoDasCopias(files->Branch("02"))));
    {
        TestConnection c(copias[0].banco);
        for (const TTabelaCopiada& t : copias[0].tabelas)
            QCOMPARE(LinhasArmazenadas(c, t.copia).size(), qsizetype(t.linhas));
        // The server's file is not this process's to flush: the engine keeps writing it through.
        QCOMPARE(c.Value(QStringLiteral("SELECT MON$FORCED_WRITES FROM MON$DATABASE")).toInt(), 1);
    }
    QCOMPARE(Relatorio()["filiais"].toArray()[2].toObject()["copia"].toObject()["nome"].toString(), copias[0].nome);
    // Makes sure that the separation changed something; otherwise the equality after the undo
    // would prove nothing.
    QVERIFY(linhas("02") != antes);

    // Undone from another folder of the client, then verified against the copy.
    TestDir outra;
    QProcess desfaz;
    desfaz.setProcessEnvironment(ambiente);
    // The undo runs in a different working directory from the separation, so it must find the copy
    // from the branch's address alone.
    desfaz.setWorkingDirectory(QFileInfo(outra.Path(QStringLiteral("x"))).absolutePath());
    desfaz.start(cli, {QStringLiteral("--desfazer"), QStringLiteral("--filial02"), endereco("02")});
    desfaz.closeWriteChannel();
    const Saida saidaDesfaz = Termina(desfaz);
    QVERIFY2(saidaDesfaz.normal && saidaDesfaz.codigo == 0, qPrintable(saidaDesfaz.linhas.join(u'\n')));
    QCOMPARE(linhas("02"), antes);
    {
        TestConnection b(endereco("02"));
        for (bool ativa : TriggerStates(b))
            QVERIFY(ativa);
    }
    QProcess verifica;
    verifica.setProcessEnvironment(ambiente);
    verifica.start(cli, {QStringLiteral("--verificar-copia"), QStringLiteral("--filial02"), endereco("02")});
    QVERIFY(verifica.waitForFinished(60000));
    const QString resultado = QString::fromUtf8(verifica.readAllStandardOutput());
    QVERIFY2(verifica.exitCode() == 0 && resultado.contains(u"confere"), qPrintable(resultado));
}

// Behind a server the rows go in lots and a short blob travels as a text of its bytes: the copy
// holds every row as stored all the same, around the size where a blob stops travelling so, in
// lots that do not come out even.
void TestCopiaFilial::throughALoopbackServerEveryRowAsStored()
{
    LoopbackServer servidor;
    if (!servidor.Available())
        QSKIP(qPrintable(servidor.Reason()));
    {
        TestConnection b(files->Branch("02"));
        // Just below, at and just above 1024 bytes, and then twice that, so a limit that is off by
        // one would show in one of the neighbours.
        const QList<int> tamanhos = {1023, 1024, 1025, 2048};
        for (int i = 0; i < tamanhos.size(); ++i) {
            b.Exec(QStringLiteral("INSERT INTO CLIENTE (CODCLIENTE, CODEMPRESA, NOME, OBS) VALUES (:C, '02', 'Limite', :O)"),
                   {QStringLiteral("B%1").arg(i), Bytes(tamanhos[i])});
            // The codes run from 291000 to 291003, clear of the product 290001 that the fixture
            // adds and of 291999 below.
            b.Exec(QStringLiteral("INSERT INTO PRODUTO (CODPROD, DESCRICAO, FOTO) VALUES (:C, 'Foto', :F)"),
                   {QStringLiteral("29100%1").arg(i), Bytes(tamanhos[i])});
        }
        // Every byte value, those the character set leaves undefined too, in a short blob.
        QByteArray todos;
        // The value zero comes first, so a conversion that stopped at a zero byte would lose the
        // whole blob.
        for (int i = 0; i < 256; ++i)
            todos.append(static_cast<char>(i));
        b.Exec(QStringLiteral("INSERT INTO CLIENTE (CODCLIENTE, CODEMPRESA, NOME, OBS) VALUES ('BYTES', '02', 'Bytes', :O)"), {todos});
        b.Exec(QStringLiteral("INSERT INTO PRODUTO (CODPROD, DESCRICAO, FOTO) VALUES ('291999', 'Bytes', :F)"), {todos});
        // More rows than one lot holds, and not a whole number of lots.
        for (int i = 0; i < 101; ++i)
            b.Exec(QStringLiteral("INSERT INTO MVGERAL (CODEMPRESA, CODPROD, TIPOMOV, QUANTIDADE, PRECOCUSTO) VALUES ('00', '290001', 'S', :Q, 0.1)"),
                   {i});
        b.Commit();
    }
    const auto endereco = [this](const QString& filial) { return LoopbackServer::Address(files->Branch(filial)); };
    // Read through the server, as the copy is later on, so both sides of the comparison come by
    // the same road.
    std::map<QString, QStringList> antes;
    {
        TestConnection b(endereco("02"));
        for (const QString& t : kTabelasSubstituidas)
            antes[t] = LinhasArmazenadas(b, t);
    }
    QStringList args = {QStringLiteral("--origem"), LoopbackServer::Address(files->source), QStringLiteral("--relatorio"), relatorio};
    for (const QString& filial : kCodigosFiliais)
        args << QStringLiteral("--filial") + filial << endereco(filial);
    QProcess separa;
    separa.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    separa.start(cli, args + kTodosOsGrupos);
    separa.closeWriteChannel();
    const Saida saida = Termina(separa);
    QVERIFY2(saida.normal && saida.codigo == 0, qPrintable(saida.linhas.join(u'\n')));

    const std::vector<TCopiaFilial> copias = ListaCopias(endereco("02"), {});
    QCOMPARE(copias.size(), size_t(1));
    // Together with the loop, this shows that no table was left out: the loop alone checks only
    // the tables that the copy lists.
    QCOMPARE(copias[0].tabelas.size(), size_t(kTabelasSubstituidas.size()));
    qint64 bytes = 0;
    TestConnection c(copias[0].banco);
    for (const TTabelaCopiada& t : copias[0].tabelas) {
        QCOMPARE(LinhasArmazenadas(c, t.copia), antes[t.tabela]);
        QCOMPARE(t.linhas, qint64(antes[t.tabela].size()));
        bytes += t.bytes;
    }
    // Clients and products each hold the four sizes, 5120 bytes a table and 10240 for both. With
    // the fixture's 370000 the copy must exceed 380240 bytes.
    QVERIFY(bytes > 300000 + 70000 + 2 * (1023 + 1024 + 1025 + 2048));
}

QTEST_GUILESS_MAIN(TestCopiaFilial)
#include "tst_copiafilial.moc"
