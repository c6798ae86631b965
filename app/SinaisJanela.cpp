/*
 * Brings a noted signal into the event loop: the descriptor becomes readable, the notifier fires
 * and the window is told.
 */
#include "SinaisJanela.h"

#include "ClienteFirebird.h"
#include "Interrupcao.h"
#include "TelaPrincipal.h"

#include <QSocketNotifier>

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
    // Drained fully, or the notifier would fire again; the descriptor must be non-blocking for the
    // loop to end.
    while (::read(interrupcao::DescritorAviso(), bytes, sizeof bytes) > 0) {
    }
    if (const int sinal = interrupcao::SinalRecebido())
        janela_.SinalRecebido(sinal);
}
