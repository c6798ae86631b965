#pragma once
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

// A TCP proxy on loopback that delays every piece of data by the same time in each direction, as a
// slow link would (the kernel here has no netem), and counts the round trips the clients make. For the
// benchmark and the tests: it listens on 127.0.0.1 (and [::1] when it can) on a port the kernel
// chooses, and forwards to a server on this machine's loopback only. Bounded: at most kMaxConexoes
// connections at once, a delay of at most kMaxAtrasoMs; it stops, closing every connection, when the
// object goes. One thread of its own does all the work; the counters may be read from any thread.
class TProxyLatencia {
public:
    static constexpr int kMaxConexoes = 64;
    static constexpr int kMaxAtrasoMs = 1000;

    // portaServidor: the server's port on loopback; atrasoMs: the delay each way (0: none, only counts).
    // Raises EVelmoraError when it cannot listen.
    TProxyLatencia(std::uint16_t portaServidor, int atrasoMs);
    ~TProxyLatencia();
    TProxyLatencia(const TProxyLatencia&) = delete;
    TProxyLatencia& operator=(const TProxyLatencia&) = delete;

    std::uint16_t Porta() const { return porta_; }
    int AtrasoMs() const { return atrasoMs_; }
    // The connection string of a database path on the server through this proxy.
    QString Endereco(const QString& caminho) const;

    // Round trips: the times a client began to send after it had received something (or for the first
    // time on its connection). What the link's latency costs is one wait per round trip: several
    // packets a client sends in a row (a message split, requests sent ahead) count once.
    std::int64_t Pedidos() const { return pedidos_.load(); }
    std::int64_t BytesDoCliente() const { return bytesCliente_.load(); }
    std::int64_t BytesDoServidor() const { return bytesServidor_.load(); }
    std::int64_t Conexoes() const { return conexoes_.load(); }
    void ZeraContagem();

private:
    struct Estado;
    void Roda();

    std::uint16_t porta_ = 0;
    std::uint16_t portaServidor_;
    int atrasoMs_;
    std::unique_ptr<Estado> estado_;
    std::atomic<std::int64_t> pedidos_{0}, bytesCliente_{0}, bytesServidor_{0}, conexoes_{0};
    std::thread thread_;
};
