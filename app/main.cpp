// Velmora: splits the company database into the four branch databases.
#include "Aparencia.h"
#include "Dialogos.h"
#include "TelaPrincipal.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    // Without TZ the C library looks at /etc/localtime again each time the local time is asked for,
    // and a separation asks for today's date once per stock movement: name the same zone once.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
    QApplication aplicacao(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setApplicationDisplayName(QStringLiteral("Velmora"));
    QApplication::setDesktopFileName(QStringLiteral("velmora"));

    if (!aparencia::CarregaFonteTahoma())
        std::fprintf(stderr, "velmora: Tahoma not found (Debian: apt-get install fonts-wine); texts may not fit their places\n");

    if (!aparencia::AplicaEstilo(aplicacao, aparencia::kEstiloPrincipal)) {
        TDialogosQt().Mensagem(nullptr, aparencia::MensagemEstiloNaoEncontrado(aparencia::kEstiloPrincipal), TMsgDlgType::mtWarning);
    }

    TFPrincipal FPrincipal;
    FPrincipal.show();
    return aplicacao.exec();
}
