#pragma once
#include "Errors.h"

#include <QString>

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

// For tests of a program that must be interrupted mid-branch: when the environment variable
// VELMORA_TESTE_PAUSA holds "FILIAL:N:ARQUIVO", the N-th row of that branch creates ARQUIVO and waits
// (at most a minute) for a signal, so that the test sends it at a known point; removing ARQUIVO lets the
// run go on. An empty FILIAL pauses every branch at its N-th row. Without the variable
// each call is one comparison.
class TPausaDeTeste {
public:
    TPausaDeTeste();
    void Linha(const QString& filialAtual);

private:
    QString filial_;
    int linha_ = 0;
    QString arquivo_;
    int vistas_ = 0;
};

// The same at a named step of a branch: "FILIAL:PONTO:ARQUIVO" pauses branch FILIAL when it reaches
// the step PONTO (e.g. "retida", "devolucao").
void PausaNoPonto(const QString& filialAtual, const QString& ponto);

} // namespace interrupcao
