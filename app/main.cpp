// Velmora: splits the company database into the four branch databases.
#include "Aparencia.h"
#include "ContextoDoAmbiente.h"
#include "Dialogos.h"
#include "ExecucaoSeparacao.h"
#include "Interrupcao.h"
#include "SinaisJanela.h"
#include "TelaPrincipal.h"

#include <QApplication>

#include <cstdio>

namespace {

// Qt aborts when it finds no display to connect to; the operator gets one line saying what to do.
bool SemTela()
{
    const QString plataforma = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (!plataforma.isEmpty() && !plataforma.startsWith(u"xcb") && !plataforma.startsWith(u"wayland"))
        return false;
    return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread: a signal that came while the client library sets itself up (its own handlers,
    // which shut the connections down and end nothing, are in force until ours) would be lost and the
    // window would never end. Reserved, it waits for the thread that takes it (TSinaisJanela).
    interrupcao::ReservaSinais();
    if (SemTela()) {
        std::fputs("velmora: não há tela onde abrir a janela (DISPLAY não está definida); abra o Velmora numa sessão gráfica, "
                   "ou numa tela virtual: xvfb-run -a velmora (pacotes xvfb e xauth); sem janela, separe com velmora-cli\n",
                   stderr);
        return 1;
    }
    NomeiaFusoHorarioLocal();
    QApplication aplicacao(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setApplicationDisplayName(QStringLiteral("Velmora"));
    QApplication::setDesktopFileName(QStringLiteral("velmora"));
    QApplication::setWindowIcon(aparencia::IconePrograma());
    if (!InstalaTraducoesQt(aplicacao))
        std::fprintf(stderr, "velmora: traduções do Qt não encontradas (Debian: apt-get install qt6-translations-l10n); seus diálogos ficam em inglês\n");

    if (!aparencia::CarregaFonteTahoma())
        std::fprintf(stderr, "velmora: fonte Tahoma não encontrada (Debian: apt-get install fonts-wine); os textos podem não caber em seus lugares\n");

    const bool estilo = aparencia::AplicaEstilo(aplicacao, aparencia::kEstiloPrincipal);

    TFPrincipal FPrincipal;
    TSinaisJanela sinais(FPrincipal);
    FPrincipal.show();
    // Every box comes from the loop, which runs from the first moment: a signal or a close at any
    // time ends the program (Encerra closes the boxes with the window).
    if (!estilo)
        QMetaObject::invokeMethod(
            &FPrincipal,
            [&FPrincipal] {
                TDialogosQt().Mensagem(&FPrincipal, aparencia::MensagemEstiloNaoEncontrado(aparencia::kEstiloPrincipal),
                                       TMsgDlgType::mtWarning);
            },
            Qt::QueuedConnection);
    FPrincipal.VerificaInicio();
    const int saida = aplicacao.exec();
    return FimDaJanela(FPrincipal, saida);
}
