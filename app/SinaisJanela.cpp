#include "SinaisJanela.h"

#include "ClienteFirebird.h"
#include "Interrupcao.h"

#include <QSocketNotifier>

TSinaisJanela::TSinaisJanela(QObject* parent) : QObject(parent)
{
    if (interrupcao::DescritorAviso() < 0) {
        // The client library's handlers, installed at its first attachment, would shut the
        // connections down under a branch: ours go in after them.
        CarregaClienteFirebird();
        interrupcao::InstalaTratadores();
    }
    if (interrupcao::DescritorAviso() < 0)
        return;
    aviso_ = new QSocketNotifier(interrupcao::DescritorAviso(), QSocketNotifier::Read, this);
    connect(aviso_, &QSocketNotifier::activated, this, [this] {
        interrupcao::EsvaziaAviso();
        if (const int sinal = interrupcao::SinalRecebido())
            emit recebido(sinal);
    });
}
