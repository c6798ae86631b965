// SIGINT and SIGTERM to the window program: it ends at once with 130 / 143 when no run goes on, also
// after a database was picked (the client library's own handlers, installed at the first attachment,
// would shut the connections down and leave the window open). The window runs in a child process: this
// program started again with "--janela SOURCE" builds the window as the program's start-up does,
// picks SOURCE as the source, says so on standard output and waits for the operator.
#include "Dialogos.h"
#include "Fixtures.h"
#include "SinaisJanela.h"
#include "TelaPrincipal.h"
#include "TestSupport.h"

#include <QApplication>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

class DialogosDeUmaEscolha final : public TDialogos {
public:
    explicit DialogosDeUmaEscolha(QString caminho) : caminho_(std::move(caminho)) {}
    void Mensagem(QWidget*, const QString& texto, TMsgDlgType) override
    {
        std::fprintf(stderr, "caixa: %s\n", qUtf8Printable(texto));
    }
    QString AbreArquivo(QWidget*, const QString&, const QString&) override { return caminho_; }

private:
    QString caminho_;
};

int Janela(int argc, char** argv, const QString& origem)
{
    QApplication aplicacao(argc, argv);
    DialogosDeUmaEscolha dialogos(origem);
    TFPrincipal janela(&dialogos);
    TSinaisJanela sinais(janela);
    janela.show();
    janela.btnAbrirOrigemClick(nullptr);
    std::fputs("escolhido\n", stdout);
    std::fflush(stdout);
    return aplicacao.exec();
}

} // namespace

class TestSinaisJanela : public QObject {
    Q_OBJECT

private slots:
    void signalEndsTheWindowAfterAPick_data();
    void signalEndsTheWindowAfterAPick();
    void noDisplayGivesAHint();
};

void TestSinaisJanela::signalEndsTheWindowAfterAPick_data()
{
    QTest::addColumn<int>("sinal");
    QTest::addColumn<int>("saida");
    QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
    QTest::newRow("SIGINT") << int(SIGINT) << 130;
}

void TestSinaisJanela::signalEndsTheWindowAfterAPick()
{
    QFETCH(int, sinal);
    QFETCH(int, saida);
    TestDir dir;
    const QString origem = NewSourceDatabase(dir.Path(QStringLiteral("TAVRELO.FB")));
    QProcess janela;
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    ambiente.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    janela.setProcessEnvironment(ambiente);
    janela.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--janela"), origem});
    QVERIFY(janela.waitForStarted());
    QByteArray saidaPadrao;
    while (!saidaPadrao.contains("escolhido") && janela.waitForReadyRead(30000))
        saidaPadrao += janela.readAllStandardOutput();
    QVERIFY2(saidaPadrao.contains("escolhido"), janela.readAllStandardError().constData());
    ::kill(pid_t(janela.processId()), sinal);
    const bool terminou = janela.waitForFinished(10000);
    if (!terminou) {
        janela.kill();
        janela.waitForFinished();
    }
    const QByteArray erros = janela.readAllStandardError();
    QVERIFY2(terminou, "the window was still open 10 s after the signal");
    QCOMPARE(janela.exitStatus(), QProcess::NormalExit);
    QCOMPARE(janela.exitCode(), saida);
    QVERIFY2(!erros.contains("caixa:"), erros.constData());
    QVERIFY2(!erros.contains("shutdown"), erros.constData());
}

// Without a display Qt would abort; the program says what to do instead, in one line, with status 1.
void TestSinaisJanela::noDisplayGivesAHint()
{
    QProcess janela;
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    for (const char* nome : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        ambiente.remove(QString::fromLatin1(nome));
    janela.setProcessEnvironment(ambiente);
    janela.start(QStringLiteral(VELMORA_JANELA), {});
    QVERIFY(janela.waitForFinished(30000));
    QCOMPARE(janela.exitStatus(), QProcess::NormalExit);
    QCOMPARE(janela.exitCode(), 1);
    const QByteArray erros = janela.readAllStandardError();
    QCOMPARE(erros.count('\n'), qsizetype(1));
    QVERIFY2(erros.contains("xvfb-run"), erros.constData());
    // In the program's language, and pointing to the tool that needs no window.
    QVERIFY2(erros.contains("não há tela"), erros.constData());
    QVERIFY2(erros.contains("velmora-cli"), erros.constData());
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--janela") == 0)
        return Janela(argc, argv, QString::fromLocal8Bit(argv[2]));
    QApplication aplicacao(argc, argv);
    TestSinaisJanela teste;
    return QTest::qExec(&teste, argc, argv);
}

#include "tst_sinaisjanela.moc"
