// The main window in a process of its own, a child of the test: a signal during a run, and a close by
// the window manager during one. This program is also the window that tst_leitordetela.sh reads (see
// janelateste::JanelaFilhaDaSeparacao).
#include "ContextoDoAmbiente.h"
#include "DiarioTriggers.h"
#include "Fixtures.h"
#include "JanelaSobTeste.h"
#include "TelaPrincipal.h"
#include "TestSupport.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <array>
#include <csignal>


class TestJanelaProcessos : public TesteJanelaComArquivos {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sinalDuranteASeparacao_data();
    void sinalDuranteASeparacao();
    void fecharDuranteASeparacaoEncerraOProcesso();
};

void TestJanelaProcessos::initTestCase()
{
    // The window appends each run's report to the log in the user's data folder: keep it in the test's.
    QVERIFY(modelos_.IsValid());
    PreparaProcesso(modelos_.Path(QStringLiteral("dados")));
    PreparaModelos();
}

void TestJanelaProcessos::init()
{
    AbreJanela();
}

void TestJanelaProcessos::cleanup()
{
    Fecha();
}

void TestJanelaProcessos::sinalDuranteASeparacao_data()
{
    QTest::addColumn<int>("sinal");
    QTest::addColumn<int>("saida");
    QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
    QTest::newRow("SIGINT") << int(SIGINT) << 130;
}

// A signal while branch 02 is written, the others (beside it) done: that branch is rolled back with its
// triggers on and no entry left in the journal, the others stay separated, the window closes and the
// program ends with 128 + the signal's number.
void TestJanelaProcessos::sinalDuranteASeparacao()
{
    QFETCH(int, sinal);
    QFETCH(int, saida);
    PreparaArquivos();
    const std::array<QStringList, 4> antes = Dumps();
    const QString marca = dir_->Path(QStringLiteral("pausa"));
    QProcess filha;
    IniciaJanelaFilha(filha, {QStringLiteral("VELMORA_TESTE_PAUSA=02:5:") + marca});
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marca) || filha.state() == QProcess::NotRunning, 120000);
    QVERIFY2(QFile::exists(marca), filha.readAllStandardError().constData());
    // The branches beside 02 have ended when they let their files go.
    for (int i : {0, 1, 3})
        QTRY_VERIFY_WITH_TIMEOUT(LivreParaOutroProcesso(filiais_[i]), 60000);
    QVERIFY(::kill(pid_t(filha.processId()), sinal) == 0);
    QVERIFY(filha.waitForFinished(30000));
    QCOMPARE(filha.exitStatus(), QProcess::NormalExit);
    QCOMPARE(filha.exitCode(), saida);

    VerificaSoUmaDesfeita(2, antes);
    if (QTest::currentTestFailed())
        return;
    for (const QString& arquivo : QStringList{origem_} + filiais_)
        QVERIFY2(LivreParaOutroProcesso(arquivo), qPrintable(arquivo));
}

// The window closed by the window manager during a run, its real box open: the program goes on to
// the run's end and then ends, box and all.
void TestJanelaProcessos::fecharDuranteASeparacaoEncerraOProcesso()
{
    PreparaArquivos();
    QProcess filha;
    IniciaJanelaFilha(filha, {QStringLiteral("VELMORA_TESTE_FECHAR=1")});
    QVERIFY(filha.waitForFinished(120000));
    const QString caixas = QString::fromUtf8(filha.readAllStandardOutput());
    QCOMPARE(filha.exitStatus(), QProcess::NormalExit);
    QCOMPARE(filha.exitCode(), 0);
    QVERIFY2(caixas.contains(TFPrincipal::kFechaAoTerminar), qPrintable(caixas));
    for (const QString& caminho : filiais_) {
        TestConnection b(caminho);
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FORNECE")).toInt(), 40);
        for (bool ativo : TriggerStates(b))
            QVERIFY(ativo);
    }
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet("VELMORA_TESTE_JANELA"))
        return janelateste::JanelaFilhaDaSeparacao(argc, argv);
    QApplication aplicacao(argc, argv);
    aplicacao.setAttribute(Qt::AA_Use96Dpi, true);
    TestJanelaProcessos teste;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&teste, argc, argv);
}
#include "tst_janelaprocessos.moc"
