// Attaches through a server whose connection arrives with the operating system's user name torn
// (a NUL inside it), as the client library sends it when two threads attach at the same moment (its
// getpwuid() buffer is shared by the threads). A proxy between client and server tears the name of
// the first connections; the server refuses them as it refuses the real thing, before anything is
// attached. One refusal is asked again and succeeds; a second is reported with the server's text.
#include "Errors.h"
#include "IBDatabase.h"
#include "LoopbackServer.h"
#include "TestSupport.h"

#include <QFile>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// A TCP proxy on 127.0.0.1 to the server's port that, in the first Rasgar() connections, puts a NUL
// in the middle of the user name the client announces (the CNCT_user item of its connect packet:
// tag 1, length, the name), keeping every length as it was.
class TProxyRasgaNome {
public:
    explicit TProxyRasgaNome(quint16 portaServidor) : portaServidor_(portaServidor)
    {
        passwd pw{};
        passwd* achado = nullptr;
        char buffer[4096];
        if (::getpwuid_r(::geteuid(), &pw, buffer, sizeof(buffer), &achado) == 0 && achado)
            nome_ = QByteArray(achado->pw_name);
        escuta_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in endereco{};
        endereco.sin_family = AF_INET;
        endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t tamanho = sizeof(endereco);
        if (::bind(escuta_, reinterpret_cast<sockaddr*>(&endereco), sizeof(endereco)) != 0 || ::listen(escuta_, 16) != 0 ||
            ::getsockname(escuta_, reinterpret_cast<sockaddr*>(&endereco), &tamanho) != 0)
            return;
        porta_ = ntohs(endereco.sin_port);
        aceita_ = std::thread([this] { Aceita(); });
    }
    ~TProxyRasgaNome()
    {
        fim_ = true;
        if (aceita_.joinable())
            aceita_.join();
        for (std::thread& t : conexoes_)
            t.join();
        ::close(escuta_);
    }
    TProxyRasgaNome(const TProxyRasgaNome&) = delete;
    TProxyRasgaNome& operator=(const TProxyRasgaNome&) = delete;

    bool Pronto() const { return porta_ != 0 && nome_.size() >= 2; }
    QString Endereco(const QString& caminho) const { return QStringLiteral("127.0.0.1/%1:%2").arg(porta_).arg(caminho); }
    void Rasgar(int conexoes) { aRasgar_ = conexoes; }
    int Rasgadas() const { return rasgadas_; }

private:
    void Aceita()
    {
        while (!fim_) {
            pollfd p{escuta_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int cliente = ::accept(escuta_, nullptr, nullptr);
            if (cliente >= 0)
                conexoes_.emplace_back([this, cliente] { Encaminha(cliente); });
        }
    }

    int ConectaServidor() const
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in endereco{};
        endereco.sin_family = AF_INET;
        endereco.sin_port = htons(portaServidor_);
        endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(s, reinterpret_cast<sockaddr*>(&endereco), sizeof(endereco)) == 0)
            return s;
        ::close(s);
        // Debian's own server binds to what "localhost" resolves to first, which may be [::1].
        const int s6 = ::socket(AF_INET6, SOCK_STREAM, 0);
        sockaddr_in6 endereco6{};
        endereco6.sin6_family = AF_INET6;
        endereco6.sin6_port = htons(portaServidor_);
        endereco6.sin6_addr = in6addr_loopback;
        if (::connect(s6, reinterpret_cast<sockaddr*>(&endereco6), sizeof(endereco6)) == 0)
            return s6;
        ::close(s6);
        return -1;
    }

    // Tears the name in this piece of the client's data when it holds it; whether it did.
    bool RasgaNome(char* dados, ssize_t tamanho) const
    {
        const QByteArray item = QByteArray(1, '\x01') + char(nome_.size()) + nome_;
        const qsizetype onde = QByteArray::fromRawData(dados, tamanho).indexOf(item);
        if (onde < 0)
            return false;
        dados[onde + 3] = '\0';  // the name's second byte
        return true;
    }

    void Encaminha(int cliente)
    {
        const int servidor = ConectaServidor();
        bool procurar = aRasgar_.fetch_sub(1) > 0;
        pollfd p[2] = {{cliente, POLLIN, 0}, {servidor, POLLIN, 0}};
        char dados[65536];
        while (servidor >= 0 && !fim_) {
            if (::poll(p, 2, 50) <= 0)
                continue;
            if (p[0].revents) {
                const ssize_t n = ::read(cliente, dados, sizeof(dados));
                if (n <= 0)
                    break;
                if (procurar && RasgaNome(dados, n)) {
                    procurar = false;
                    ++rasgadas_;
                }
                if (::send(servidor, dados, n, MSG_NOSIGNAL) != n)
                    break;
            }
            if (p[1].revents) {
                const ssize_t n = ::read(servidor, dados, sizeof(dados));
                if (n <= 0 || ::send(cliente, dados, n, MSG_NOSIGNAL) != n)
                    break;
            }
        }
        if (servidor >= 0)
            ::close(servidor);
        ::close(cliente);
    }

    quint16 portaServidor_;
    quint16 porta_ = 0;
    int escuta_ = -1;
    QByteArray nome_;
    std::atomic<int> aRasgar_{0};
    std::atomic<int> rasgadas_{0};
    std::atomic<bool> fim_{false};
    std::thread aceita_;
    std::vector<std::thread> conexoes_;
};

} // namespace

class TestAnexacao : public QObject {
    Q_OBJECT

private slots:
    void tornUserNameAskedAgainOnce_data();
    void tornUserNameAskedAgainOnce();
};

void TestAnexacao::tornUserNameAskedAgainOnce_data()
{
    QTest::addColumn<QString>("como");
    QTest::addColumn<int>("rasgadas");
    QTest::newRow("open, torn once") << "open" << 1;
    QTest::newRow("open, torn twice") << "open" << 2;
    QTest::newRow("attach and detach, torn once") << "attach-detach" << 1;
    QTest::newRow("attach and detach, torn twice") << "attach-detach" << 2;
    QTest::newRow("create, torn once") << "create" << 1;
    QTest::newRow("create, torn twice") << "create" << 2;
}

void TestAnexacao::tornUserNameAskedAgainOnce()
{
    QFETCH(QString, como);
    QFETCH(int, rasgadas);
    LoopbackServer servidor;
    if (!servidor.Available())
        QSKIP(qPrintable(servidor.Reason()));
    TestDir dir;
    const QString banco = dir.Path(QStringLiteral("BANCO.FB"));
    if (como != u"create")
        TIBDatabase::CreateDatabase(banco, 1, QStringLiteral("WIN1252"));
    TProxyRasgaNome proxy(servidor.Port());
    QVERIFY(proxy.Pronto());
    proxy.Rasgar(rasgadas);

    TIBDatabase db;
    const auto anexa = [&] {
        if (como == u"open") {
            db.SetDatabaseName(proxy.Endereco(banco));
            db.Open();
        } else if (como == u"attach-detach") {
            TIBDatabase::AttachAndDetach(proxy.Endereco(banco), {}, {});
        } else {
            TIBDatabase::CreateDatabase(proxy.Endereco(banco), 1, QStringLiteral("WIN1252"));
        }
    };
    if (rasgadas == 1) {
        try {
            anexa();
        } catch (const EDatabaseError& erro) {
            QFAIL(qPrintable(erro.Message()));
        }
        QCOMPARE(proxy.Rasgadas(), 1);
        if (como == u"open")
            QVERIFY(db.Connected());
        if (como == u"create")
            QVERIFY(QFile::exists(banco));
        return;
    }
    // Asked again once only: the second refusal is the operator's to see, in the server's words.
    try {
        anexa();
        QFAIL("the attach went through a second torn name");
    } catch (const EDatabaseError& erro) {
        QVERIFY2(erro.Message().contains(QLatin1String("string length doesn't match with clumplet")), qPrintable(erro.Message()));
    }
    QCOMPARE(proxy.Rasgadas(), 2);
    QVERIFY(!db.Connected());
    if (como == u"create")
        QVERIFY(!QFile::exists(banco));
}

QTEST_GUILESS_MAIN(TestAnexacao)
#include "tst_anexacao.moc"
