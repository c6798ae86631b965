#include "SinaisJanela.h"

#include "ClienteFirebird.h"
#include "Interrupcao.h"
#include "TelaPrincipal.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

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
    while (::read(interrupcao::DescritorAviso(), bytes, sizeof bytes) > 0) {
    }
    EncerraQuandoLivre();
}

void TSinaisJanela::EncerraQuandoLivre()
{
    // A run in progress is let finish: its branch is never left with its triggers off.
    if (janela_.Separando()) {
        QTimer::singleShot(100, this, &TSinaisJanela::EncerraQuandoLivre);
        return;
    }
    QCoreApplication::exit(interrupcao::CodigoSaida(interrupcao::SinalRecebido()));
}
