#include "Interrupcao.h"

#include <QFile>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <thread>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<int> gPrimeiroSinal{0};
std::atomic<int> gSinais{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler may only touch lock-free atomics");
// The self-pipe through which an event loop learns of a signal: the handler writes one byte.
int gAviso[2] = {-1, -1};
// Woken by the handlers (the reserved signals' own thread needs none): a stop_source may not be
// requested from a signal handler, so a thread of ours does it.
int gDespertar[2] = {-1, -1};

extern "C" void AnotaSinal(int sinal)
{
    const int erroAntes = errno;
    int nenhum = 0;
    gPrimeiroSinal.compare_exchange_strong(nenhum, sinal);
    gSinais.fetch_add(1);
    const char byte = 1;
    if (gAviso[1] >= 0)
        [[maybe_unused]] const ssize_t escritos = ::write(gAviso[1], &byte, 1);  // a full pipe has its wake-up already
    if (gDespertar[1] >= 0)
        [[maybe_unused]] const ssize_t escritos = ::write(gDespertar[1], &byte, 1);
    errno = erroAntes;
}

// The runs alive, which every signal asks to stop (TParadaExecucao), under gGuardaParadas.
std::mutex gGuardaParadas;
interrupcao::TParadaExecucao* gParadas = nullptr;


} // namespace

EInterrupcao::EInterrupcao(int sinal)
    : EVelmoraError(QStringLiteral("Separação interrompida (%1).").arg(interrupcao::NomeSinal(sinal))), sinal_(sinal)
{
}

EInterrupcao::EInterrupcao(int sinal, const QString& texto) : EVelmoraError(texto), sinal_(sinal) {}

namespace interrupcao {

void AvisaParadas(int sinal)
{
    const std::lock_guard lock(gGuardaParadas);
    for (TParadaExecucao* p = gParadas; p; p = p->seguinte_)
        p->PedePorSinal(sinal);
}

TParadaExecucao::TParadaExecucao()
{
    const std::lock_guard lock(gGuardaParadas);
    seguinte_ = gParadas;
    gParadas = this;
    // A signal taken before the run began stops it at its first check.
    if (const int sinal = gPrimeiroSinal.load())
        PedePorSinal(sinal);
}

TParadaExecucao::~TParadaExecucao()
{
    const std::lock_guard lock(gGuardaParadas);
    for (TParadaExecucao** p = &gParadas; *p; p = &(*p)->seguinte_)
        if (*p == this) {
            *p = seguinte_;
            break;
        }
}

void TParadaExecucao::Pede(int sinal, const QString& texto)
{
    std::call_once(primeira_, [&] {
        texto_ = texto;
        sinal_.store(sinal, std::memory_order_release);
        fonte_.request_stop();
    });
}

void TParadaExecucao::PedePorSinal(int sinal)
{
    std::call_once(primeira_, [&] {
        porSinal_.store(true, std::memory_order_release);
        sinal_.store(sinal, std::memory_order_release);
        fonte_.request_stop();
    });
}

void TParadaExecucao::Levanta() const
{
    // The request is complete once the token says so: the text was written before it.
    const int sinal = sinal_.load(std::memory_order_acquire);
    if (texto_.isEmpty())
        throw EInterrupcao(sinal);
    throw EInterrupcao(sinal, texto_);
}

void ReservaSinais()
{
    sigset_t sinais;
    sigemptyset(&sinais);
    sigaddset(&sinais, SIGINT);
    sigaddset(&sinais, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &sinais, nullptr);
}

void InstalaTratadores()
{
    if (gAviso[0] < 0 && ::pipe2(gAviso, O_CLOEXEC | O_NONBLOCK) != 0)
        gAviso[0] = gAviso[1] = -1;
    sigset_t bloqueados;
    pthread_sigmask(SIG_BLOCK, nullptr, &bloqueados);
    if (sigismember(&bloqueados, SIGINT) == 1 && sigismember(&bloqueados, SIGTERM) == 1) {
        // Reserved (ReservaSinais): one thread of ours takes them, and no thread of the engine is ever
        // interrupted by one in the middle of its own calls.
        std::thread([] {
            sigset_t sinais;
            sigemptyset(&sinais);
            sigaddset(&sinais, SIGINT);
            sigaddset(&sinais, SIGTERM);
            for (;;) {
                int sinal = 0;
                if (sigwait(&sinais, &sinal) == 0) {
                    AnotaSinal(sinal);
                    AvisaParadas(sinal);
                }
            }
        }).detach();
        return;
    }
    // Taken by handlers, on whichever thread: a thread of ours asks the runs to stop.
    if (gDespertar[0] < 0 && ::pipe2(gDespertar, O_CLOEXEC) == 0) {
        ::fcntl(gDespertar[1], F_SETFL, O_NONBLOCK);
        std::thread([] {
            for (;;) {
                char byte = 0;
                const ssize_t lidos = ::read(gDespertar[0], &byte, 1);
                if (lidos == 1) {
                    if (const int sinal = gPrimeiroSinal.load())
                        AvisaParadas(sinal);
                } else if (lidos == 0 || errno != EINTR) {
                    return;
                }
            }
        }).detach();
    }
    struct sigaction acao {};
    acao.sa_handler = AnotaSinal;
    sigemptyset(&acao.sa_mask);
    // Calls in progress (a fetch, a write to the database) finish; the copy stops at its next row.
    acao.sa_flags = SA_RESTART;
    sigaction(SIGINT, &acao, nullptr);
    sigaction(SIGTERM, &acao, nullptr);
}

int DescritorAviso()
{
    return gAviso[0];
}

int SinalRecebido()
{
    return gPrimeiroSinal.load();
}

int SinaisRecebidos()
{
    return gSinais.load();
}

void VerificaInterrupcao()
{
    if (const int sinal = gPrimeiroSinal.load(std::memory_order_relaxed))
        throw EInterrupcao(sinal);
}

QString NomeSinal(int sinal)
{
    switch (sinal) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    default:
        return QStringLiteral("sinal %1").arg(sinal);
    }
}

TPausaDeTeste::TPausaDeTeste(const QString& especificacao)
{
    const QStringList partes = especificacao.split(u':');
    if (partes.size() >= 3) {
        filial_ = partes[0];
        linha_ = partes[1].toInt();
        arquivo_ = partes.mid(2).join(u':');
    }
}

void TPausaDeTeste::Linha(const QString& filialAtual)
{
    if (linha_ <= 0 || !filialAtual.endsWith(filial_) || ++vistas_ != linha_)
        return;
    QFile marca(arquivo_);
    if (!marca.open(QIODevice::WriteOnly))
        return;
    marca.close();
    // The test lets the run go on by removing the file.
    for (int i = 0; i < 6000 && SinalRecebido() == 0 && QFile::exists(arquivo_); ++i)
        QThread::msleep(10);
}

TPausaNoPonto::TPausaNoPonto(const QString& especificacao)
{
    const QStringList partes = especificacao.split(u':');
    if (partes.size() >= 3 && !partes[1].isEmpty()) {
        filial_ = partes[0];
        ponto_ = partes[1];
        arquivo_ = partes.mid(2).join(u':');
    }
}

void TPausaNoPonto::Ponto(const QString& filialAtual, const QString& ponto) const
{
    if (ponto_.isEmpty() || ponto_ != ponto || !filialAtual.endsWith(filial_))
        return;
    QFile marca(arquivo_);
    if (!marca.open(QIODevice::WriteOnly))
        return;
    marca.close();
    for (int i = 0; i < 6000 && SinalRecebido() == 0 && QFile::exists(arquivo_); ++i)
        QThread::msleep(10);
}

} // namespace interrupcao
