/*
 * Brings signals into the window's event loop: a notifier watches the descriptor from interrupcao,
 * and its slot hands the signal number to the window, whose exit code FimDaJanela later weighs
 * against the loop's.
 */
#include "SinaisJanela.h"

#include "ClienteFirebird.h"
#include "DiarioTriggers.h"
#include "EsperaJanela.h"
#include "Interrupcao.h"
#include "TelaPrincipal.h"

#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

TSinaisJanela::TSinaisJanela(TFPrincipal& janela) : janela_(janela)
{
    CarregaClienteFirebird();
    interrupcao::InstalaTratadores();
    if (const int descritor = interrupcao::DescritorAviso(); descritor >= 0) {
        aviso_ = new QSocketNotifier(descritor, QSocketNotifier::Read, this);
        connect(aviso_, &QSocketNotifier::activated, this, &TSinaisJanela::Recebido);
    }
}

void TSinaisJanela::Recebido()
{
    char bytes[64];
    // Drained before the signal is looked up: the notifier fires again as long as unread bytes
    // remain.
    while (::read(interrupcao::DescritorAviso(), bytes, sizeof bytes) > 0) {
    }
    if (const int sinal = interrupcao::SinalRecebido())
        janela_.SinalRecebido(sinal);
}

int FimDaJanela(const TFPrincipal& janela, int saidaDoLaco)
{
    // A window code of 143 wins over a loop result of 0.
    const int codigo = janela.CodigoSaida() != 0 ? janela.CodigoSaida() : saidaDoLaco;
    if (TEsperaJanela::TrabalhosVivos() > 0 || TDiarioTriggers::TrabalhosEmAndamento() > 0) {
        // _Exit runs no destructors or atexit handlers and may drop buffered output, hence the
        // flushes first.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(codigo);
    }
    return codigo;
}
