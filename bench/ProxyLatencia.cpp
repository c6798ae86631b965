#include "ProxyLatencia.h"

#include "Errors.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Relogio = std::chrono::steady_clock;

// Data read from one side, to be written to the other once it is due.
struct TPedaco {
    Relogio::time_point vence;
    std::string dados;
    size_t escrito = 0;
};

// One direction of a connection.
struct TSentido {
    std::deque<TPedaco> fila;
    size_t bytes = 0;
    bool fimLido = false;     // the source side closed its writing
    bool fimEnviado = false;  // and that has reached the other side
};

struct TConexao {
    int cliente = -1;
    int servidor = -1;
    TSentido ida;    // client -> server
    TSentido volta;  // server -> client
    bool recebeuDesdeOEnvio = true;  // the client got data since it last sent: its next data is a new round trip
    bool clienteFora = false, servidorFora = false;  // hung up: polled no more (poll would report it again and again)
    bool morta = false;
};

// Bytes held per direction before reading stops until they go out.
constexpr size_t kMaxFila = 8u << 20;

void NaoBloqueia(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const int um = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
}

void Fecha(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

int Escuta(int familia, std::uint16_t porta, std::uint16_t& escolhida)
{
    const int fd = ::socket(familia, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int um = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
    sockaddr_storage endereco{};
    socklen_t tamanho = 0;
    if (familia == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&endereco);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a->sin_port = htons(porta);
        tamanho = sizeof(sockaddr_in);
    } else {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &um, sizeof um);
        auto* a = reinterpret_cast<sockaddr_in6*>(&endereco);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons(porta);
        tamanho = sizeof(sockaddr_in6);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&endereco), tamanho) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&endereco), &tamanho) == 0)
        escolhida = ntohs(familia == AF_INET ? reinterpret_cast<sockaddr_in*>(&endereco)->sin_port
                                             : reinterpret_cast<sockaddr_in6*>(&endereco)->sin6_port);
    NaoBloqueia(fd);
    return fd;
}

// The server on loopback, IPv4 or IPv6, whichever listens (connecting on loopback does not wait).
int ConectaServidor(std::uint16_t porta)
{
    for (const int familia : {AF_INET, AF_INET6}) {
        const int fd = ::socket(familia, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        sockaddr_storage endereco{};
        socklen_t tamanho = 0;
        if (familia == AF_INET) {
            auto* a = reinterpret_cast<sockaddr_in*>(&endereco);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a->sin_port = htons(porta);
            tamanho = sizeof(sockaddr_in);
        } else {
            auto* a = reinterpret_cast<sockaddr_in6*>(&endereco);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            a->sin6_port = htons(porta);
            tamanho = sizeof(sockaddr_in6);
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&endereco), tamanho) == 0) {
            NaoBloqueia(fd);
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

} // namespace

struct TProxyLatencia::Estado {
    int escutaV4 = -1;
    int escutaV6 = -1;
    int parada = -1;  // eventfd: the object is going
    std::vector<std::unique_ptr<TConexao>> conexoes;

    ~Estado()
    {
        for (auto& c : conexoes) {
            Fecha(c->cliente);
            Fecha(c->servidor);
        }
        Fecha(escutaV4);
        Fecha(escutaV6);
        Fecha(parada);
    }
};

TProxyLatencia::TProxyLatencia(std::uint16_t portaServidor, int atrasoMs)
    : portaServidor_(portaServidor), atrasoMs_(std::clamp(atrasoMs, 0, kMaxAtrasoMs)), estado_(std::make_unique<Estado>())
{
    estado_->escutaV4 = Escuta(AF_INET, 0, porta_);
    if (estado_->escutaV4 < 0)
        throw EVelmoraError(QStringLiteral("latency proxy: cannot listen on 127.0.0.1: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    // "localhost" may name [::1] first: the same port there too, when it is free.
    std::uint16_t mesma = 0;
    estado_->escutaV6 = Escuta(AF_INET6, porta_, mesma);
    estado_->parada = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (estado_->parada < 0)
        throw EVelmoraError(QStringLiteral("latency proxy: eventfd failed"));
    thread_ = std::thread([this] { Roda(); });
}

TProxyLatencia::~TProxyLatencia()
{
    const std::uint64_t um = 1;
    if (::write(estado_->parada, &um, sizeof um) < 0) {
        // The thread also ends at its next wake-up; nothing else to do.
    }
    if (thread_.joinable())
        thread_.join();
}

QString TProxyLatencia::Endereco(const QString& caminho) const
{
    return QStringLiteral("localhost/%1:%2").arg(porta_).arg(caminho);
}

void TProxyLatencia::ZeraContagem()
{
    pedidos_ = 0;
    bytesCliente_ = 0;
    bytesServidor_ = 0;
    conexoes_ = 0;
}

void TProxyLatencia::Roda()
{
    Estado& e = *estado_;
    const auto atraso = std::chrono::milliseconds(atrasoMs_);
    std::vector<pollfd> fds;
    std::vector<TConexao*> donos;  // per entry of fds from the fourth on: its connection
    std::vector<char> buffer(64 * 1024);

    // Reads what one side has into the direction's queue; false at the end or on an error.
    const auto le = [&](int fd, TSentido& sentido, bool doCliente, TConexao& c) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return true;
        if (n <= 0) {
            sentido.fimLido = true;
            return n == 0;
        }
        if (doCliente) {
            if (c.recebeuDesdeOEnvio)
                ++pedidos_;
            c.recebeuDesdeOEnvio = false;
            bytesCliente_ += n;
        } else {
            bytesServidor_ += n;
        }
        sentido.fila.push_back({Relogio::now() + atraso, std::string(buffer.data(), static_cast<size_t>(n)), 0});
        sentido.bytes += static_cast<size_t>(n);
        return true;
    };
    // Writes what is due; false on an error.
    const auto escreve = [&](int fd, TSentido& sentido, bool aoCliente, TConexao& c) {
        const auto agora = Relogio::now();
        while (!sentido.fila.empty() && sentido.fila.front().vence <= agora) {
            TPedaco& p = sentido.fila.front();
            const ssize_t n = ::send(fd, p.dados.data() + p.escrito, p.dados.size() - p.escrito, MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return true;
            if (n <= 0)
                return false;
            if (aoCliente)
                c.recebeuDesdeOEnvio = true;
            p.escrito += static_cast<size_t>(n);
            sentido.bytes -= static_cast<size_t>(n);
            if (p.escrito == p.dados.size())
                sentido.fila.pop_front();
        }
        if (sentido.fila.empty() && sentido.fimLido && !sentido.fimEnviado) {
            ::shutdown(fd, SHUT_WR);
            sentido.fimEnviado = true;
        }
        return true;
    };

    for (;;) {
        fds.clear();
        donos.clear();
        fds.push_back({e.parada, POLLIN, 0});
        fds.push_back({e.escutaV4, POLLIN, 0});
        fds.push_back({e.escutaV6, static_cast<short>(e.escutaV6 >= 0 ? POLLIN : 0), 0});
        auto proximo = Relogio::time_point::max();
        const auto agora = Relogio::now();
        for (auto& ptr : e.conexoes) {
            TConexao& c = *ptr;
            const auto interesse = [&](TSentido& entra, TSentido& sai) {
                short ev = 0;
                if (!entra.fimLido && entra.bytes < kMaxFila)
                    ev |= POLLIN;
                if (!sai.fila.empty()) {
                    if (sai.fila.front().vence <= agora)
                        ev |= POLLOUT;
                    else
                        proximo = std::min(proximo, sai.fila.front().vence);
                } else if (sai.fimLido && !sai.fimEnviado) {
                    ev |= POLLOUT;
                }
                return ev;
            };
            // The client's socket reads the way there and writes the way back; the server's the reverse.
            fds.push_back({c.clienteFora ? -1 : c.cliente, interesse(c.ida, c.volta), 0});
            donos.push_back(&c);
            fds.push_back({c.servidorFora ? -1 : c.servidor, interesse(c.volta, c.ida), 0});
            donos.push_back(&c);
        }
        int espera = -1;
        if (proximo != Relogio::time_point::max())
            espera = static_cast<int>(std::max<std::int64_t>(
                0, std::chrono::duration_cast<std::chrono::microseconds>(proximo - agora).count() / 1000 + 1));
        // At most a second at a time, so that nothing waits long on a clock that jumped.
        espera = espera < 0 ? 1000 : std::min(espera, 1000);
        const int r = ::poll(fds.data(), fds.size(), espera);
        if (r < 0 && errno != EINTR)
            return;
        if (fds[0].revents)
            return;  // the object is going: the state's destructor closes everything
        for (int i = 1; i <= 2; ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            const int novo = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (novo < 0)
                continue;
            if (static_cast<int>(e.conexoes.size()) >= kMaxConexoes) {
                ::close(novo);
                continue;
            }
            const int servidor = ConectaServidor(portaServidor_);
            if (servidor < 0) {
                ::close(novo);
                continue;
            }
            NaoBloqueia(novo);
            auto c = std::make_unique<TConexao>();
            c->cliente = novo;
            c->servidor = servidor;
            e.conexoes.push_back(std::move(c));
            ++conexoes_;
        }
        for (size_t k = 0; k < donos.size(); ++k) {
            const pollfd& p = fds[3 + k];
            TConexao& c = *donos[k];
            if (c.morta || p.revents == 0)
                continue;
            const bool ehCliente = k % 2 == 0;
            TSentido& entra = ehCliente ? c.ida : c.volta;
            TSentido& sai = ehCliente ? c.volta : c.ida;
            bool ok = true;
            if (p.revents & (POLLIN | POLLHUP | POLLERR))
                ok = le(p.fd, entra, ehCliente, c);
            if (ok && (p.revents & POLLHUP) && entra.fimLido)
                (ehCliente ? c.clienteFora : c.servidorFora) = true;
            if (ok && (p.revents & POLLOUT))
                ok = escreve(p.fd, sai, ehCliente, c);
            if (!ok)
                c.morta = true;
        }
        // Due data whose socket poll did not report (it was not asked for POLLOUT yet) goes now too.
        for (auto& ptr : e.conexoes) {
            TConexao& c = *ptr;
            if (c.morta)
                continue;
            if (!escreve(c.servidor, c.ida, false, c) || !escreve(c.cliente, c.volta, true, c))
                c.morta = true;
            if (c.ida.fimEnviado && c.volta.fimEnviado)
                c.morta = true;
        }
        std::erase_if(e.conexoes, [](const std::unique_ptr<TConexao>& c) {
            if (!c->morta)
                return false;
            Fecha(c->cliente);
            Fecha(c->servidor);
            return true;
        });
    }
}
