// Velmora: splits the company database into the four branch databases.
#include "Aparencia.h"
#include "Dialogos.h"
#include "ExecucaoSeparacao.h"
#include "TelaPrincipal.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    NomeiaFusoHorarioLocal();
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
    FPrincipal.VerificaInicio();
    return aplicacao.exec();
}
