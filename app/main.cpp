// Velmora: splits the company database into the four branch databases.
#include "Aparencia.h"
#include "Dialogos.h"
#include "ExecucaoSeparacao.h"
#include "SinaisJanela.h"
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
    if (!InstalaTraducoesQt(aplicacao))
        std::fprintf(stderr, "velmora: Qt's translations not found (Debian: apt-get install qt6-translations-l10n); its dialogs stay in English\n");

    if (!aparencia::CarregaFonteTahoma())
        std::fprintf(stderr, "velmora: Tahoma not found (Debian: apt-get install fonts-wine); texts may not fit their places\n");

    if (!aparencia::AplicaEstilo(aplicacao, aparencia::kEstiloPrincipal)) {
        TDialogosQt().Mensagem(nullptr, aparencia::MensagemEstiloNaoEncontrado(aparencia::kEstiloPrincipal), TMsgDlgType::mtWarning);
    }

    TFPrincipal FPrincipal;
    // SIGINT / SIGTERM: a run stops as velmora-cli's does, then the window closes with 130 / 143.
    TSinaisJanela sinais;
    QObject::connect(&sinais, &TSinaisJanela::recebido, &FPrincipal, &TFPrincipal::SinalRecebido);
    FPrincipal.show();
    FPrincipal.VerificaInicio();
    const int saida = aplicacao.exec();
    return FPrincipal.CodigoSaida() != 0 ? FPrincipal.CodigoSaida() : saida;
}
