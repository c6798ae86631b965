#pragma once
// A server that never answers, for the window's waits: on its own, so that a test program can have it
// without the rest of the window tests' driver.
#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A TCP listener on loopback that never accepts: the kernel completes each connection into its
// backlog and nothing ever answers, as a server that does not respond. Closing it resets them.
class ServidorMudo {
public:
    ServidorMudo()
    {
        descritor_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in endereco{};
        endereco.sin_family = AF_INET;
        endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t tamanho = sizeof endereco;
        if (descritor_ < 0 || ::bind(descritor_, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0
            || ::listen(descritor_, 16) != 0 || ::getsockname(descritor_, reinterpret_cast<sockaddr*>(&endereco), &tamanho) != 0)
            Fecha();
        else
            porta_ = ntohs(endereco.sin_port);
    }
    ~ServidorMudo() { Fecha(); }
    ServidorMudo(const ServidorMudo&) = delete;
    ServidorMudo& operator=(const ServidorMudo&) = delete;
    quint16 Porta() const { return porta_; }
    // False when the listener could not be made (then Porta() is 0).
    bool Ouvindo() const { return descritor_ >= 0; }
    void Fecha()
    {
        if (descritor_ >= 0)
            ::close(descritor_);
        descritor_ = -1;
    }

private:
    int descritor_ = -1;
    quint16 porta_ = 0;
};
