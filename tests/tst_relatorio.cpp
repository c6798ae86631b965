// The run report: what it records as a listener of the run, its totals, and its two ways to a file.
#include "RelatorioSeparacao.h"
#include "Errors.h"
#include "TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMap>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <thread>

// Feeds TRelatorioSeparacao the events of made-up runs, with no database behind them, and checks
// what it gives back as JSON, as summary lines, as branch records and as files. The usual order is
// IniciaExecucao, then for a branch IniciaFilial, its TabelaCopiada calls and FilialConcluida, and
// ConcluiExecucao before the results are read. Some tests leave out IniciaFilial on purpose, since
// a listener may hear only tables and results. The first two tests go through the global Avisa
// functions and the scopes that install listeners and a front end; the others call the report
// directly.
class TestRelatorio : public QObject {
    Q_OBJECT

private slots:
    void factsReachEveryListenerNotTheFrontEnd();
    void frontEndAndListenersBelongToTheirThread();
    void totalsCountRowsOfSuccessfulBranchesOnly();
    void tableSecondsAreTheirOwnAndAddUp();
    void branchNotReachedIsReported();
    void branchNeverBegunIsStillReported();
    // Qt Test pairs a _data slot with its test by name alone and runs the test once per row, so
    // both must be renamed together.
    void errorTextIsOneLine_data();
    void errorTextIsOneLine();
    void summarySaysWhatEachBranchDid();
    void durationAsAPersonReadsIt_data();
    void durationAsAPersonReadsIt();
    void logGetsOneLinePerRun();
    void unwritablePlacesRaise();
    void logLivesInTheUsersDataFolder();
};

void TestRelatorio::factsReachEveryListenerNotTheFrontEnd()
{
    RecordingFrontEnd frontEnd;
    RecordingListener outro;
    TRelatorioSeparacao relatorio;
    // The starts of the run and of the branch are told to the report directly; only the table and
    // the branch's result below reach it through the Avisa functions.
    relatorio.IniciaExecucao(QStringLiteral("teste"), QStringLiteral("/dados/EMPRESA.FB"), {QStringLiteral("CLIENTES")});
    relatorio.IniciaFilial(QStringLiteral("00"), QStringLiteral("servidor:/dados/F00.FB"));
    {
        // The scopes install on construction and uninstall at the closing brace, which is why the
        // call after the block reaches nobody.
        TFrontEndScope escopo(frontEnd);
        TOuvinteScope ouvinteOutro(outro);
        TOuvinteScope ouvinte(relatorio);
        AvisaTabelaCopiada(QStringLiteral("CLIENTE"), 7, 7, 0.25);
        Application().MessageDlg(QStringLiteral("uma mensagem"), TMsgDlgType::mtWarning);
        Application().ProcessMessages();
        AvisaFilialConcluida(QStringLiteral("00"), true, QString());
    }
    AvisaFilialConcluida(QStringLiteral("01"), true, QString());  // nobody listens any more
    // Every listener installed heard every fact; the front end only what it shows.
    QCOMPARE(outro.tables.size(), size_t(1));
    QCOMPARE(outro.tables[0].written, 7);
    // Only "00" is here: the result of "01" came after the scope had ended, and the report
    // likewise holds a single branch below.
    QCOMPARE(outro.branches, QStringList{"00 ok"});
    relatorio.ConcluiExecucao();
    QCOMPARE(frontEnd.Texts(), QStringList{"uma mensagem"});
    // One message and one round of processing match the two direct Application() calls, so the
    // table and branch facts added neither.
    QCOMPARE(frontEnd.processed, 1);

    const QJsonObject r = relatorio.ParaJson();
    QCOMPARE(r.value(QStringLiteral("programa")).toString(), QStringLiteral("teste"));
    QCOMPARE(r.value(QStringLiteral("sucesso")).toBool(), true);
    QCOMPARE(r.value(QStringLiteral("filiais")).toArray().size(), 1);
    const QJsonObject filial = r.value(QStringLiteral("filiais")).toArray()[0].toObject();
    QCOMPARE(filial.value(QStringLiteral("destino")).toString(), QStringLiteral("servidor:/dados/F00.FB"));
    QCOMPARE(filial.value(QStringLiteral("status")).toString(), QStringLiteral("sucesso"));
    const QJsonObject tabela = filial.value(QStringLiteral("tabelas")).toArray()[0].toObject();
    QCOMPARE(tabela.value(QStringLiteral("tabela")).toString(), QStringLiteral("CLIENTE"));
    QCOMPARE(tabela.value(QStringLiteral("gravadas")).toInteger(), 7);
    // CopiaIniciada was not called in this run, and the table's figure is the 0.25 passed in, not
    // the far shorter time that really went by.
    QCOMPARE(tabela.value(QStringLiteral("segundos")).toDouble(), 0.25);
}

// A thread sees only what was installed on it: separations on worker threads each report to their own.
void TestRelatorio::frontEndAndListenersBelongToTheirThread()
{
    RecordingFrontEnd frontEnd, frontEndDaThread;
    RecordingListener ouvinte, ouvinteDaThread;
    TFrontEndScope escopo(frontEnd);
    TOuvinteScope ouvindo(ouvinte);
    // Both pointers start at this thread's own objects, the very values the checks below reject,
    // so the test cannot pass unless the new thread overwrites them.
    const TOuvinteScope* ouvintesAoComecar = &ouvindo;
    TFrontEnd* frontEndAoComecar = &frontEnd;
    // The lambda captures by reference; that holds because join() comes before any of these locals
    // is read again or destroyed.
    std::thread outra([&] {
        ouvintesAoComecar = TOuvinteScope::Ouvintes();
        frontEndAoComecar = &Application();
        TFrontEndScope escopoDaThread(frontEndDaThread);
        TOuvinteScope ouvindoDaThread(ouvinteDaThread);
        Application().MessageDlg(QStringLiteral("da thread"), TMsgDlgType::mtInformation);
        AvisaFilialConcluida(QStringLiteral("01"), true, QString());
    });
    outra.join();
    QCOMPARE(ouvintesAoComecar, nullptr);
    // Application() returns a front end even on a thread where none was installed, but it must not
    // be the one installed here.
    QVERIFY(frontEndAoComecar != &frontEnd);
    // The thread's scopes have come and gone by now; this thread's front end and listener must
    // still be in place and must have heard nothing from there.
    Application().MessageDlg(QStringLiteral("daqui"), TMsgDlgType::mtInformation);
    AvisaFilialConcluida(QStringLiteral("00"), true, QString());
    QCOMPARE(frontEnd.Texts(), QStringList{"daqui"});
    QCOMPARE(frontEndDaThread.Texts(), QStringList{"da thread"});
    QCOMPARE(ouvinte.branches, QStringList{"00 ok"});
    QCOMPARE(ouvinteDaThread.branches, QStringList{"01 ok"});
}

// Branch 00 brings 1 + 10 rows and succeeds; branch 01 brings 1 row and fails. Selected rows count
// in both, giving 12, while written rows count only where the branch succeeded, giving 11.
void TestRelatorio::totalsCountRowsOfSuccessfulBranchesOnly()
{
    TRelatorioSeparacao relatorio;
    relatorio.IniciaExecucao(QStringLiteral("teste"), QString(), {});
    relatorio.IniciaFilial(QStringLiteral("00"), QString());
    relatorio.TabelaCopiada(QStringLiteral("FILIAIS"), 1, 1, 0);
    relatorio.TabelaCopiada(QStringLiteral("FORNECE"), 10, 10, 0.5);
    relatorio.FilialConcluida(QStringLiteral("00"), true, QString());
    relatorio.IniciaFilial(QStringLiteral("01"), QString());
    relatorio.TabelaCopiada(QStringLiteral("FILIAIS"), 1, 1, 0);
    relatorio.FilialConcluida(QStringLiteral("01"), false, QStringLiteral("falhou"));
    QVERIFY(!relatorio.Sucesso());  // not ended yet
    relatorio.ConcluiExecucao();
    QVERIFY(!relatorio.Sucesso());

    const QJsonObject r = relatorio.ParaJson();
    const QJsonObject totais = r.value(QStringLiteral("totais")).toObject();
    QCOMPARE(totais.value(QStringLiteral("filiaisComSucesso")).toInt(), 1);
    QCOMPARE(totais.value(QStringLiteral("filiaisComErro")).toInt(), 1);
    QCOMPARE(totais.value(QStringLiteral("linhasSelecionadas")).toInteger(), 12);
    QCOMPARE(totais.value(QStringLiteral("linhasGravadas")).toInteger(), 11);
    const QJsonArray filiais = r.value(QStringLiteral("filiais")).toArray();
    QCOMPARE(filiais[1].toObject().value(QStringLiteral("erro")).toString(), QStringLiteral("falhou"));
    QCOMPARE(filiais[1].toObject().value(QStringLiteral("tabelas")).toArray().size(), 1);
    // The failed branch was rolled back: nothing of it counts as written, neither its tables.
    QCOMPARE(filiais[0].toObject().value(QStringLiteral("linhasGravadas")).toInteger(), 11);
    QCOMPARE(filiais[1].toObject().value(QStringLiteral("linhasGravadas")).toInteger(), 0);
    QCOMPARE(filiais[1].toObject().value(QStringLiteral("linhasSelecionadas")).toInteger(), 1);
    // The failed branch keeps its table in the report, but the 1 written row it was told about is
    // shown as 0.
    QCOMPARE(filiais[1].toObject().value(QStringLiteral("tabelas")).toArray()[0].toObject().value(QStringLiteral("gravadas")).toInteger(), 0);
}

// Each table's seconds run from the previous mark to its end, so that they add up with what comes
// before the first table and after the last to the branch's; the movements, written inside the
// complements' loop, take their own seconds out of the complements'.
void TestRelatorio::tableSecondsAreTheirOwnAndAddUp()
{
    TRelatorioSeparacao relatorio;
    relatorio.IniciaExecucao(QStringLiteral("teste"), QString(), {});
    relatorio.IniciaFilial(QStringLiteral("00"), QString());
    QThread::msleep(5);
    // Ends the time before the tables, at least the 5 ms slept above, and sets the mark from which
    // PRODUTO's seconds run.
    relatorio.CopiaIniciada();
    QThread::msleep(5);
    relatorio.TabelaCopiada(QStringLiteral("PRODUTO"), 1, 1, 0.001);
    QThread::msleep(60);
    relatorio.TabelaCopiada(QStringLiteral("COMPPROD"), 2, 2, 0.03);
    // Told right after COMPPROD, so almost no time passes between the two calls. Its 0.04 s
    // therefore comes from the argument and is taken out of COMPPROD's span, which is at least the
    // 0.06 s slept; COMPPROD keeps about 0.02 s.
    relatorio.TabelaCopiada(QStringLiteral("MVGERAL"), 2, 2, 0.04);
    relatorio.FilialConcluida(QStringLiteral("00"), true, QString());
    relatorio.ConcluiExecucao();

    const QJsonObject filial = relatorio.ParaJson().value(QStringLiteral("filiais")).toArray()[0].toObject();
    double soma = filial.value(QStringLiteral("segundosAntesDasTabelas")).toDouble() +
                  filial.value(QStringLiteral("segundosDepoisDasTabelas")).toDouble();
    // value() gives 0 for a missing key, so a table absent from the report fails the lower bounds
    // below.
    QMap<QString, double> porTabela;
    for (const QJsonValue& t : filial.value(QStringLiteral("tabelas")).toArray()) {
        const double segundos = t.toObject().value(QStringLiteral("segundos")).toDouble();
        porTabela.insert(t.toObject().value(QStringLiteral("tabela")).toString(), segundos);
        // Five rounded figures are summed (before, three tables, after) and compared with a sixth,
        // the branch's own. Each may be off by up to 0.0005 s, which makes the 0.003 s allowed.
        soma += segundos;
    }
    // Each figure is rounded to the millisecond.
    QVERIFY2(qAbs(soma - filial.value(QStringLiteral("segundos")).toDouble()) <= 0.003, qPrintable(QString::number(soma)));
    QVERIFY(filial.value(QStringLiteral("segundosAntesDasTabelas")).toDouble() >= 0.005);
    QVERIFY(porTabela.value(QStringLiteral("MVGERAL")) >= 0.04 - 0.001);
    QVERIFY(porTabela.value(QStringLiteral("COMPPROD")) >= 0.06 - 0.04 - 0.001);
}

// A branch the run never reached is in the report, as such.
void TestRelatorio::branchNotReachedIsReported()
{
    TRelatorioSeparacao relatorio;
    relatorio.IniciaExecucao(QStringLiteral("teste"), QString(), {});
    relatorio.IniciaFilial(QStringLiteral("00"), QStringLiteral("/f/00"));
    relatorio.FilialConcluida(QStringLiteral("00"), true, QString());
    // Adds a branch that had neither a start nor a result, keeping the destination it would have
    // had.
    relatorio.FilialNaoAlcancada(QStringLiteral("01"), QStringLiteral("/f/01"));
    relatorio.MarcaInterrompida();
    relatorio.ConcluiExecucao();
    const QJsonObject r = relatorio.ParaJson();
    QCOMPARE(r.value(QStringLiteral("sucesso")).toBool(), false);
    const QJsonArray filiais = r.value(QStringLiteral("filiais")).toArray();
    QCOMPARE(filiais.size(), 2);
    QCOMPARE(filiais[1].toObject().value(QStringLiteral("status")).toString(), QStringLiteral("naoAlcancada"));
    QCOMPARE(filiais[1].toObject().value(QStringLiteral("destino")).toString(), QStringLiteral("/f/01"));
    // A branch not reached has a status of its own but is still counted among those with errors.
    QCOMPARE(r.value(QStringLiteral("totais")).toObject().value(QStringLiteral("filiaisComErro")).toInt(), 1);
}

void TestRelatorio::branchNeverBegunIsStillReported()
{
    // As a listener of the run hears it: tables, then the branch's result.
    TRelatorioSeparacao relatorio;
    relatorio.IniciaExecucao(QStringLiteral("teste"), QString(), {});
    // No branch is open yet, so the report has to keep this table until the next FilialConcluida
    // gives the code it belongs to.
    relatorio.TabelaCopiada(QStringLiteral("FILIAIS"), 1, 1, 0);
    relatorio.FilialConcluida(QStringLiteral("00"), true, QString());
    // Arrives with no table since the last result, so it gets an entry of its own with no tables.
    // The two tables that follow go to "02": a result closes its branch, and later tables never
    // join it.
    relatorio.FilialConcluida(QStringLiteral("01"), false, QStringLiteral("sem conexão"));
    relatorio.TabelaCopiada(QStringLiteral("FILIAIS"), 1, 1, 0);
    relatorio.TabelaCopiada(QStringLiteral("FORNECE"), 3, 3, 0);
    relatorio.FilialConcluida(QStringLiteral("02"), true, QString());
    relatorio.ConcluiExecucao();
    const auto& filiais = relatorio.Filiais();
    QCOMPARE(filiais.size(), size_t(3));
    QCOMPARE(filiais[0].codigo, QStringLiteral("00"));
    QCOMPARE(filiais[0].tabelas.size(), size_t(1));
    QCOMPARE(filiais[1].codigo, QStringLiteral("01"));
    QCOMPARE(filiais[1].tabelas.size(), size_t(0));
    QCOMPARE(filiais[1].erro, QStringLiteral("sem conexão"));
    QCOMPARE(filiais[2].codigo, QStringLiteral("02"));
    QCOMPARE(filiais[2].tabelas.size(), size_t(2));
    QVERIFY(!relatorio.Sucesso());
}

// A box breaks its lines; the report's (and the log's) error text holds no control character.
void TestRelatorio::errorTextIsOneLine_data()
{
    QTest::addColumn<QString>("mostrado");
    QTest::addColumn<QString>("gravado");
    // The space before the \r and the \r itself become one space, not two.
    QTest::newRow("connection message") << QStringLiteral("Não foi possível se conectar ao banco de destino. \rMotivo: connection shutdown")
                                        << QStringLiteral("Não foi possível se conectar ao banco de destino. Motivo: connection shutdown");
    // A \r\n pair also gives a single space, and the newline at the end leaves nothing behind.
    QTest::newRow("engine's lines") << QStringLiteral("Dynamic SQL Error\n-SQL error code = -206\r\n-Column unknown\n")
                                    << QStringLiteral("Dynamic SQL Error -SQL error code = -206 -Column unknown");
    // The literal is split because a hex escape takes as many hex digits as follow: "\x07c" would
    // be one character.
    QTest::newRow("tab and bell") << QStringLiteral("a\tb\x07" "c") << QStringLiteral("a b c");
    // Only runs that contain a control character are collapsed; two plain spaces are kept.
    QTest::newRow("spaces within a line stay") << QStringLiteral("a  b") << QStringLiteral("a  b");
}

void TestRelatorio::errorTextIsOneLine()
{
    QFETCH(QString, mostrado);
    QFETCH(QString, gravado);
    TRelatorioSeparacao relatorio;
    relatorio.IniciaExecucao(QStringLiteral("teste"), QString(), {});
    relatorio.FilialConcluida(QStringLiteral("00"), false, mostrado);
    relatorio.ConcluiExecucao();
    const QJsonObject filial = relatorio.ParaJson().value(QStringLiteral("filiais")).toArray()[0].toObject();
    QCOMPARE(filial.value(QStringLiteral("erro")).toString(), gravado);
}

// The lines the window's last box adds: the run's duration, then each branch's rows kept (in
// Brazilian Portuguese, thousands grouped) or the first line of its error, whatever the system's
// language.
void TestRelatorio::summarySaysWhatEachBranchDid()
{
    const QLocale antes;
    // Under this locale the thousands would be grouped with commas, so "1.234.567" below can only
    // come from a locale the report chooses itself.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // A failing QCOMPARE returns from the function at once; the guard restores the default locale
    // on that path too, so later tests are not affected.
    const auto restaura = qScopeGuard([&] { QLocale::setDefault(antes); });
    TRelatorioSeparacao relatorio;
    relatorio.IniciaExecucao(QStringLiteral("teste"), QString(), {});
    relatorio.IniciaFilial(QStringLiteral("00"), QString());
    relatorio.TabelaCopiada(QStringLiteral("FILIAIS"), 1, 1, 0);
    // With the single FILIAIS row this makes 1,234,567, enough for two group separators.
    relatorio.TabelaCopiada(QStringLiteral("CLIENTE"), 1234566, 1234566, 0);
    relatorio.FilialConcluida(QStringLiteral("00"), true, QString());
    relatorio.IniciaFilial(QStringLiteral("01"), QString());
    relatorio.TabelaCopiada(QStringLiteral("FILIAIS"), 1, 1, 0);
    relatorio.TabelaCopiada(QStringLiteral("FORNECE"), 10, 10, 0);
    relatorio.FilialConcluida(QStringLiteral("01"), false,
                              QStringLiteral("Ocorreu um erro durante a conversão! Motivo: Dynamic SQL Error\n-Column unknown\n-CIDADE"));
    relatorio.IniciaFilial(QStringLiteral("02"), QString());
    relatorio.TabelaCopiada(QStringLiteral("FILIAIS"), 1, 1, 0);
    relatorio.FilialConcluida(QStringLiteral("02"), true, QString());
    relatorio.IniciaFilial(QStringLiteral("03"), QString());
    relatorio.FilialConcluida(QStringLiteral("03"), false, QStringLiteral("Não foi possível se conectar ao banco de destino. \rMotivo: x"));
    relatorio.ConcluiExecucao();

    const QStringList resumo = relatorio.Resumo();
    // One line for the duration and one for each of the four branches.
    QCOMPARE(resumo.size(), 5);
    QCOMPARE(resumo[0], QStringLiteral("Duração: ") + TextoDuracao(relatorio.SegundosTotais()));
    // Expects the form used below a minute, with tenths after a comma.
    QVERIFY2(QRegularExpression(QStringLiteral("^Duração: \\d+,\\d s$")).match(resumo[0]).hasMatch(), qPrintable(resumo[0]));
    const QRegularExpression emSegundos(QStringLiteral(" em \\d+,\\d s$"));
    // The time taken varies from run to run, so section() cuts it off and the fixed part is
    // compared. With no match section() returns the whole text, so the next line checks that the
    // time is there.
    QCOMPARE(resumo[1].section(emSegundos, 0, 0), QStringLiteral("Filial 00: 1.234.567 registros gravados"));
    QVERIFY2(emSegundos.match(resumo[1]).hasMatch(), qPrintable(resumo[1]));
    // rolled back: nothing of it stayed, whatever it had written
    QCOMPARE(resumo[2], QStringLiteral("Filial 01: falhou, nada gravado: Ocorreu um erro durante a conversão! Motivo: Dynamic SQL Error"));
    // One row takes the singular.
    QCOMPARE(resumo[3].section(emSegundos, 0, 0), QStringLiteral("Filial 02: 1 registro gravado"));
    // A lone \r ends the first line as a newline does, and the space before it is trimmed.
    QCOMPARE(resumo[4], QStringLiteral("Filial 03: falhou, nada gravado: Não foi possível se conectar ao banco de destino."));
    // the log keeps the whole text
    QCOMPARE(relatorio.Filiais()[1].erro,
             QStringLiteral("Ocorreu um erro durante a conversão! Motivo: Dynamic SQL Error -Column unknown -CIDADE"));

    // A first line too long for a box is cut, and says so.
    TRelatorioSeparacao longo;
    longo.IniciaExecucao(QStringLiteral("teste"), QString(), {});
    // The first line alone has 500 characters, so it has to be shortened; "segunda" is dropped in
    // any case.
    longo.FilialConcluida(QStringLiteral("00"), false, QString(500, u'x') + QStringLiteral("\rsegunda"));
    longo.FilialNaoAlcancada(QStringLiteral("01"), QString());
    // the first line that says something
    longo.FilialConcluida(QStringLiteral("02"), false, QStringLiteral("\r\n  \rsem conexão\routra"));
    longo.ConcluiExecucao();
    const QStringList cortado = longo.Resumo();
    QCOMPARE(cortado.size(), 4);
    // The empty line and the line of two spaces are passed over, and "outra" after the chosen line
    // is left out.
    QCOMPARE(cortado[3], QStringLiteral("Filial 02: falhou, nada gravado: sem conexão"));
    QVERIFY2(cortado[1].startsWith(QStringLiteral("Filial 00: falhou, nada gravado: xxx")), qPrintable(cortado[1]));
    // 0x2026 is the ellipsis as one character. 220 is a loose upper bound: uncut, the line would
    // have 33 characters of prefix plus 500.
    QVERIFY2(cortado[1].endsWith(QChar(0x2026)) && cortado[1].size() < 220, qPrintable(cortado[1]));
    // A branch not reached shows neither an error text nor a time.
    QCOMPARE(cortado[2], QStringLiteral("Filial 01: não separada"));
}

void TestRelatorio::durationAsAPersonReadsIt_data()
{
    QTest::addColumn<double>("segundos");
    QTest::addColumn<QString>("texto");
    QTest::newRow("nothing") << 0.0 << "0,0 s";
    QTest::newRow("under a second") << 0.84 << "0,8 s";
    QTest::newRow("tenths") << 12.44 << "12,4 s";
    QTest::newRow("just under a minute") << 59.94 << "59,9 s";
    // Rounding comes before the choice of form: 59.96 rounds to 60.0 tenths-wise and is shown as a
    // minute, never as "60,0 s", while 59.94 above stays in seconds.
    QTest::newRow("rounds up to a minute") << 59.96 << "1 min 00 s";
    // From a minute on the tenths are dropped and the seconds padded to two digits: 125 = 2 × 60 +
    // 5.
    QTest::newRow("minutes") << 125.4 << "2 min 05 s";
    QTest::newRow("hours") << 3725.0 << "1 h 02 min 05 s";
    // 108,059 seconds are 30 hours and 59 seconds: hours are not turned into days, and zero
    // minutes are still written.
    QTest::newRow("many hours") << 36000.0 * 3 + 59.0 << "30 h 00 min 59 s";
}

void TestRelatorio::durationAsAPersonReadsIt()
{
    QFETCH(double, segundos);
    QFETCH(QString, texto);
    QCOMPARE(TextoDuracao(segundos), texto);
}

void TestRelatorio::logGetsOneLinePerRun()
{
    TestDir dir;
    // Neither folder exists yet, so AcrescentaAoLog has to create both before it can write.
    const QString log = dir.Path(QStringLiteral("nova/pasta/separacoes.jsonl"));
    for (const char* filial : {"00", "03"}) {
        // Each pass uses a new report, so the file is all the two runs share; the second must
        // append to it, not replace it.
        TRelatorioSeparacao relatorio;
        relatorio.IniciaExecucao(QStringLiteral("teste"), QStringLiteral("origem"), {});
        relatorio.FilialConcluida(QString::fromLatin1(filial), true, QString());
        relatorio.ConcluiExecucao();
        relatorio.AcrescentaAoLog(log);
    }
    QFile arquivo(log);
    QVERIFY(arquivo.open(QIODevice::ReadOnly));
    const QList<QByteArray> linhas = arquivo.readAll().split('\n');
    // Each run ends its line with \n, so splitting two runs gives a third, empty piece. A report
    // written with line breaks inside it would give more pieces.
    QCOMPARE(linhas.size(), 3);
    QVERIFY(linhas[2].isEmpty());
    for (int i = 0; i < 2; ++i) {
        // Each line must parse as a complete JSON document by itself.
        QJsonParseError erro{};
        const QJsonObject r = QJsonDocument::fromJson(linhas[i], &erro).object();
        QCOMPARE(erro.error, QJsonParseError::NoError);
        QCOMPARE(r.value(QStringLiteral("filiais")).toArray()[0].toObject().value(QStringLiteral("filial")).toString(),
                 i == 0 ? QStringLiteral("00") : QStringLiteral("03"));
    }
}

void TestRelatorio::unwritablePlacesRaise()
{
    TestDir dir;
    const QString arquivo = dir.Path(QStringLiteral("arquivo"));
    {
        // Creates an empty plain file; the block closes it before its path is used as if it were a
        // folder.
        QFile f(arquivo);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    TRelatorioSeparacao relatorio;
    relatorio.IniciaExecucao(QStringLiteral("teste"), QString(), {});
    relatorio.ConcluiExecucao();
    // A folder that is a file cannot hold the report nor the log.
    QVERIFY_THROWS_EXCEPTION(EVelmoraError, relatorio.GravaArquivo(arquivo + QStringLiteral("/r.json")));
    // Here the missing folder "sub" would have to be created beneath a plain file, so making the
    // folder already fails, before any log is opened. No permission bits are involved, so it fails
    // for root as well.
    QVERIFY_THROWS_EXCEPTION(EVelmoraError, relatorio.AcrescentaAoLog(arquivo + QStringLiteral("/sub/log.jsonl")));
}

void TestRelatorio::logLivesInTheUsersDataFolder()
{
    TestDir dir;
    const QByteArray antes = qgetenv("XDG_DATA_HOME");
    // Changes the environment of the whole process, so the path is asked for right afterwards,
    // while the value holds.
    qputenv("XDG_DATA_HOME", dir.Path(QStringLiteral("dados")).toUtf8());
    const QString caminho = TRelatorioSeparacao::CaminhoLogPadrao();
    // Restored before the comparison, because a failing QCOMPARE returns and would leave the test
    // folder set for whatever runs next. qgetenv gives an empty array for both unset and empty,
    // and the XDG rules treat the two alike.
    if (antes.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", antes);
    QCOMPARE(caminho, dir.Path(QStringLiteral("dados/Velmora/separacoes.jsonl")));
}

// Builds a main() around QCoreApplication, so the tests need no display. The .moc include below is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestRelatorio)
#include "tst_relatorio.moc"
