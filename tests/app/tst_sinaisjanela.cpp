// SIGINT and SIGTERM to the window program: it ends at once with 130 / 143 when no run goes on, also
// after a database was picked (the client library's own handlers, installed at the first attachment,
// would shut the connections down and leave the window open). The window runs in a child process: this
// program started again with "--janela SOURCE" builds the window as the program's start-up does,
// picks SOURCE as the source, says so on standard output and waits for the operator.
#include "Dialogos.h"
#include "DiarioTriggers.h"
#include "Fixtures.h"
#include "ServidorMudo.h"
#include "SinaisJanela.h"
#include "TelaPrincipal.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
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
    bool Confirma(QWidget*, const QString& texto) override
    {
        std::fprintf(stderr, "pergunta: %s\n", qUtf8Printable(texto));
        return false;
    }
    QString AbreArquivo(QWidget*, const QString&, const QString&) override { return caminho_; }

private:
    QString caminho_;
};

// The program's start-up with its real boxes (offscreen), each first named on standard error.
class DialogosDoInicio final : public TDialogos {
public:
    void Mensagem(QWidget* janela, const QString& texto, TMsgDlgType tipo) override
    {
        std::fprintf(stderr, "caixa: %s\n", qUtf8Printable(QString(texto).replace(u'\r', u' ')));
        TDialogosQt().Mensagem(janela, texto, tipo);
    }
    bool Confirma(QWidget* janela, const QString& texto) override { return TDialogosQt().Confirma(janela, texto); }
    QString AbreArquivo(QWidget*, const QString&, const QString&) override { return {}; }
};

// As the program's main() starts: the window shown, its start-up's checks, the loop, the end.
int Inicio(int argc, char** argv)
{
    QApplication aplicacao(argc, argv);
    DialogosDoInicio dialogos;
    TFPrincipal janela(&dialogos);
    TSinaisJanela sinais(janela);
    janela.show();
    janela.VerificaInicio();
    std::fputs("janela\n", stdout);
    std::fflush(stdout);
    const int saida = aplicacao.exec();
    return FimDaJanela(janela, saida);
}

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
    const int saida = aplicacao.exec();
    return FimDaJanela(janela, saida);
}

} // namespace

class TestSinaisJanela : public QObject {
    Q_OBJECT

private slots:
    void signalEndsTheWindowAfterAPick_data();
    void signalEndsTheWindowAfterAPick();
    void signalDuringTheStartUpCheckEndsTheWindow();
    void noDisplayGivesAHint();
    void signalDuringTheStartUpEndsTheWindow_data();
    void signalDuringTheStartUpEndsTheWindow();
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

// At its start the window switches back on what a dead run left off; a branch behind a server that
// does not answer holds that check for a while. A signal then ends the window with 143 as soon as the
// check has stopped, though the program's main loop had not started when the signal was answered.
void TestSinaisJanela::signalDuringTheStartUpCheckEndsTheWindow()
{
    // A port that takes connections and never answers: the kernel completes them without accept().
    const int escuta = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    QVERIFY(escuta >= 0);
    const auto fecha = qScopeGuard([&] { ::close(escuta); });
    sockaddr_in endereco {};
    endereco.sin_family = AF_INET;
    endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t tamanho = sizeof endereco;
    QVERIFY(::bind(escuta, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) == 0);
    QVERIFY(::listen(escuta, 16) == 0);
    QVERIFY(::getsockname(escuta, reinterpret_cast<sockaddr*>(&endereco), &tamanho) == 0);
    const int porta = ntohs(endereco.sin_port);

    // The journal of a dead run: its pid is one no process can have.
    TestDir estado;
    const QString pasta = estado.Path(QStringLiteral("Velmora"));
    QVERIFY(QDir().mkpath(pasta));
    TDiarioTriggers diario(pasta);
    diario.Registra(QStringLiteral("localhost/%1:/dados/FILIAL01.FB").arg(porta), {QStringLiteral("TG_PRODUTO")});
    QFile pidMax(QStringLiteral("/proc/sys/kernel/pid_max"));
    QVERIFY(pidMax.open(QIODevice::ReadOnly));
    const qint64 semProcesso = pidMax.readAll().trimmed().toLongLong();
    QFile arquivo(diario.Arquivo());
    QVERIFY(arquivo.open(QIODevice::ReadOnly));
    QJsonObject documento = QJsonDocument::fromJson(arquivo.readAll()).object();
    arquivo.close();
    QJsonArray entradas = documento.value(QStringLiteral("entradas")).toArray();
    QCOMPARE(entradas.size(), 1);
    QJsonObject entrada = entradas[0].toObject();
    entrada.insert(QStringLiteral("pid"), semProcesso);
    entrada.insert(QStringLiteral("inicioProcesso"), QStringLiteral("0"));
    entradas[0] = entrada;
    documento.insert(QStringLiteral("entradas"), entradas);
    QVERIFY(arquivo.open(QIODevice::WriteOnly | QIODevice::Truncate));
    arquivo.write(QJsonDocument(documento).toJson());
    arquivo.close();

    QProcess janela;
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    ambiente.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    ambiente.insert(QStringLiteral("XDG_STATE_HOME"), estado.Path(QString()));
    janela.setProcessEnvironment(ambiente);
    janela.start(QStringLiteral(VELMORA_JANELA), {});
    QVERIFY(janela.waitForStarted());
    // The check is under way once the window has dialled the port.
    int conexao = -1;
    for (int i = 0; i < 300 && conexao < 0; ++i) {
        conexao = ::accept4(escuta, nullptr, nullptr, SOCK_CLOEXEC);
        if (conexao < 0)
            QTest::qSleep(100);
    }
    QVERIFY2(conexao >= 0, "the window did not reach the branch of the journal within 30 s");
    const auto fechaConexao = qScopeGuard([&] { ::close(conexao); });
    QTest::qSleep(300);
    ::kill(pid_t(janela.processId()), SIGTERM);
    const bool terminou = janela.waitForFinished(15000);
    if (!terminou) {
        janela.kill();
        janela.waitForFinished();
    }
    const QByteArray erros = janela.readAllStandardError();
    QVERIFY2(terminou, "the window was still running 15 s after the signal");
    QCOMPARE(janela.exitStatus(), QProcess::NormalExit);
    QVERIFY2(janela.exitCode() == 143, erros.constData());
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

void TestSinaisJanela::signalDuringTheStartUpEndsTheWindow_data()
{
    QTest::addColumn<int>("sinal");
    QTest::addColumn<int>("saida");
    QTest::addColumn<bool>("caixa");  // true: the settings file's box is open; false: the recovery waits for a server
    QTest::newRow("SIGTERM, the settings' box open") << int(SIGTERM) << 143 << true;
    QTest::newRow("SIGINT, the settings' box open") << int(SIGINT) << 130 << true;
    QTest::newRow("SIGTERM, the recovery waiting for a silent server") << int(SIGTERM) << 143 << false;
}

// A signal at start-up, while a box of its checks is open or while the journal's recovery waits for a
// server that never answers: the program ends within 2 s with 128 + the signal.
void TestSinaisJanela::signalDuringTheStartUpEndsTheWindow()
{
    QFETCH(int, sinal);
    QFETCH(int, saida);
    QFETCH(bool, caixa);
    TestDir dir;
    const QString estado = dir.Path(QStringLiteral("estado"));
    const QString config = dir.Path(QStringLiteral("config"));
    QVERIFY(QDir().mkpath(config + QStringLiteral("/Velmora")));
    QVERIFY(QDir().mkpath(estado + QStringLiteral("/Velmora")));
    // A listener that never accepts: what it completes into its backlog never hears a byte.
    ServidorMudo mudo;
    QVERIFY(mudo.Ouvindo());
    if (caixa) {
        QFile conf(config + QStringLiteral("/Velmora/velmora.conf"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("[login]\npassword=segredo\n");
        conf.close();
        QVERIFY(conf.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    } else {
        // A dead run's record of a branch behind the silent server.
        QFile diario(estado + QStringLiteral("/Velmora/triggers-desativadas.json"));
        QVERIFY(diario.open(QIODevice::WriteOnly));
        diario.write(QStringLiteral("{\"entradas\": [{\"id\": \"x1\", \"pid\": 0, \"banco\": \"127.0.0.1/%1:/dados/FILIAL02.FB\", "
                                    "\"triggers\": [\"PRODUTO_BI0\"], \"desde\": \"2026-12-01T10:00:00Z\"}]}\n")
                         .arg(mudo.Porta())
                         .toUtf8());
    }
    QProcess janela;
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    ambiente.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    ambiente.insert(QStringLiteral("XDG_STATE_HOME"), estado);
    ambiente.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    janela.setProcessEnvironment(ambiente);
    janela.setProcessChannelMode(QProcess::MergedChannels);
    janela.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--inicio")});
    QVERIFY(janela.waitForStarted());
    QByteArray lido;
    const QByteArray esperado = caixa ? QByteArray("caixa:") : QByteArray("janela");
    while (!lido.contains(esperado) && janela.waitForReadyRead(30000))
        lido += janela.readAllStandardOutput();
    QVERIFY2(lido.contains(esperado), lido.constData());
    if (!caixa)
        QTest::qWait(500);  // the recovery is waiting for the server
    QCOMPARE(janela.state(), QProcess::Running);
    QElapsedTimer relogio;
    relogio.start();
    ::kill(pid_t(janela.processId()), sinal);
    const bool terminou = janela.waitForFinished(10000);
    const qint64 ms = relogio.elapsed();
    if (!terminou) {
        janela.kill();
        janela.waitForFinished();
    }
    QVERIFY2(terminou, "the program was still running 10 s after the signal");
    QVERIFY2(ms < 2000, qPrintable(QStringLiteral("%1 ms").arg(ms)));
    QCOMPARE(janela.exitStatus(), QProcess::NormalExit);
    QCOMPARE(janela.exitCode(), saida);
}

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--inicio") == 0)
        return Inicio(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--janela") == 0)
        return Janela(argc, argv, QString::fromLocal8Bit(argv[2]));
    QApplication aplicacao(argc, argv);
    TestSinaisJanela teste;
    return QTest::qExec(&teste, argc, argv);
}

#include "tst_sinaisjanela.moc"
