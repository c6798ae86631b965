#pragma once
#include "Errors.h"

#include <QString>

#include <atomic>
#include <mutex>
#include <optional>
#include <stop_token>

// Ctrl+C (SIGINT) and SIGTERM for the front ends. The handlers only note the signal;
// the copy notices it at its next row (the front end's ProcessMessages calls VerificaInterrupcao),
// rolls the branch back and switches its triggers on as for any error, and the run ends there.
// Further signals while that cleaning goes on are noted and nothing more: the triggers are never
// abandoned half-way.

// Raised at the next row after a signal. It is not a failure of the branch: whoever catches it
// undoes what the branch did and lets it go on up, so that the run stops.
class EInterrupcao : public EVelmoraError {
public:
    explicit EInterrupcao(int sinal);
    // A stop asked for by other means than a signal (the operator, from the window), undone as the
    // signal would undo it; texto says who stopped it.
    EInterrupcao(int sinal, const QString& texto);
    int Sinal() const { return sinal_; }

private:
    int sinal_;
};

namespace interrupcao {

// The stop of one run (a separation, a preview): a std::stop_source whose first request says who
// asked, a signal or the operator. The run hands its token to every connection it opens
// (TIBDatabase::SetStopToken) and checks it at each row; the signals received while it lives, and one
// received before it was made, request it (the signal-taking thread), as the window's "Parar" does.
// Any thread may ask for the stop and check it.
class TParadaExecucao {
public:
    TParadaExecucao();
    ~TParadaExecucao();
    TParadaExecucao(const TParadaExecucao&) = delete;
    TParadaExecucao& operator=(const TParadaExecucao&) = delete;

    // The first request counts: sinal is the signal (SIGINT for the operator's stop), texto the
    // EInterrupcao's text (empty: "Separação interrompida (SIGINT).").
    void Pede(int sinal, const QString& texto = {});
    bool Pedida() const { return fonte_.stop_requested(); }
    std::stop_token Token() const { return fonte_.get_token(); }
    // The signal of the request; 0 when none was made.
    int Sinal() const { return sinal_.load(std::memory_order_acquire); }
    // True when a signal made the request (not the operator).
    bool PorSinal() const { return porSinal_.load(std::memory_order_acquire); }
    // Raises the EInterrupcao of the request when one was made: one load otherwise (the per-row check).
    void Verifica() const
    {
        if (fonte_.stop_requested())
            Levanta();
    }
    [[noreturn]] void Levanta() const;

private:
    friend void AvisaParadas(int sinal);
    void PedePorSinal(int sinal);

    std::stop_source fonte_;
    std::once_flag primeira_;
    std::atomic<int> sinal_{0};
    std::atomic<bool> porSinal_{false};
    QString texto_;  // written once, before the stop is requested
    TParadaExecucao* seguinte_ = nullptr;  // the list the signal thread requests
};

// Blocks SIGINT and SIGTERM in the calling thread, and so in every thread started from it afterwards
// (the client library's and the embedded engine's among them): call it first thing in main, before
// any thread exists. A signal that lands in one of the engine's threads interrupts the call it waits
// in, and a detach was seen to spin forever after that. InstalaTratadores then takes the signals on
// a thread of its own.
void ReservaSinais();
// Installs the handlers of SIGINT and SIGTERM (after ReservaSinais: one thread that waits for them). The Firebird client library installs its own at its
// first attachment (they shut every connection down, which would leave the triggers off): call this
// after that, see CarregaClienteFirebird().
void InstalaTratadores();
// The read end of a non-blocking pipe that receives one byte per signal, for an event loop to watch
// (the window); -1 before InstalaTratadores or when no pipe could be made.
int DescritorAviso();
// The first signal received since the handlers were installed, 0 for none.
int SinalRecebido();
// How many signals have been received (a second Ctrl+C is counted, and changes nothing).
int SinaisRecebidos();
// Raises EInterrupcao when a signal has been received.
void VerificaInterrupcao();
// "SIGINT", "SIGTERM", or "sinal N".
QString NomeSinal(int sinal);
// The exit status of a program that ends because of the signal: 128 + its number (130, 143).
inline int CodigoSaida(int sinal) { return 128 + sinal; }

// For tests of a program that must be interrupted mid-branch: given "FILIAL:N:ARQUIVO" (the front end
// passes what the environment variable VELMORA_TESTE_PAUSA holds), the N-th row of that branch creates
// ARQUIVO and waits (at most a minute) for a signal, so that the test sends it at a known point;
// removing ARQUIVO lets the run go on. An empty FILIAL pauses every branch at its N-th row. Without
// one each call is one comparison.
class TPausaDeTeste {
public:
    explicit TPausaDeTeste(const QString& especificacao = {});
    void Linha(const QString& filialAtual);

private:
    QString filial_;
    int linha_ = 0;
    QString arquivo_;
    int vistas_ = 0;
};

// The same at a named step of a branch: given "FILIAL:PONTO:ARQUIVO" (the same variable, through the
// run's context or the caller), branch FILIAL pauses when it reaches the step PONTO (e.g. "retida",
// "devolucao"). Without one each call is one comparison.
class TPausaNoPonto {
public:
    TPausaNoPonto() = default;
    explicit TPausaNoPonto(const QString& especificacao);
    void Ponto(const QString& filialAtual, const QString& ponto) const;

private:
    QString filial_;
    QString ponto_;
    QString arquivo_;
};

} // namespace interrupcao
