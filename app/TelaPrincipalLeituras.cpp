// The main window's preview of a separation and verification of the branches: what velmora-cli's
// --previa and --verificar show, from the window, without a control of the form moved or changed.
#include "TelaPrincipal.h"

#include "Abort.h"
#include "Aparencia.h"
#include "Componentes.h"
#include "Errors.h"
#include "ExecucaoJanela.h"
#include "Interrupcao.h"
#include "LeituraJanela.h"
#include "ResultadoLeitura.h"

#include <QAction>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolTip>


const QString TFPrincipal::kOrigemVazia = QStringLiteral("O caminho do banco de dados de origem está vazio!");
const QString TFPrincipal::kSemResumo =
    QStringLiteral("A última separação foi interrompida: não há resumo dela.\rO resumo é feito quando uma separação chega ao fim.");

void TFPrincipal::CriaLeituras()
{
    leitura_ = new TLeituraJanela(this);
    connect(leitura_, &TLeituraJanela::progresso, this, &TFPrincipal::MostraProgresso);
    connect(leitura_, &TLeituraJanela::mensagem, this, &TFPrincipal::Mensagem);
    connect(leitura_, &TLeituraJanela::terminada, this, &TFPrincipal::LeituraTerminada);

    // Reached from anywhere in the window: its shortcuts, and a menu on the right button. The form
    // keeps every control it has; only the tooltip of "Separar" tells of them.
    const auto acao = [this](const char* nome, const QString& texto, const QKeySequence& atalho, TTipoLeitura tipo) {
        auto* a = new QAction(texto, this);
        a->setObjectName(QString::fromLatin1(nome));
        a->setShortcut(atalho);
        a->setShortcutContext(Qt::WindowShortcut);
        connect(a, &QAction::triggered, this, [this, tipo] {
            // No error may cross Qt's event loop.
            try {
                IniciaLeitura(tipo);
            } catch (const EAbort&) {
            } catch (const std::exception& erro) {
                dialogos_->Mensagem(this, MessageOf(erro), TMsgDlgType::mtError);
            }
        });
        addAction(a);
        return a;
    };
    actPrevia = acao("actPrevia", QStringLiteral("Prévia da separação..."), QKeySequence(Qt::CTRL | Qt::Key_P), TTipoLeitura::Previa);
    actVerificacao =
        acao("actVerificacao", QStringLiteral("Verificar as filiais..."), QKeySequence(Qt::CTRL | Qt::Key_R), TTipoLeitura::Verificacao);

    // What the last run did, for whoever wants more than its closing box says.
    actResumo = new QAction(QStringLiteral("Resumo da última separação..."), this);
    actResumo->setObjectName(QStringLiteral("actResumo"));
    actResumo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_U));
    actResumo->setShortcutContext(Qt::WindowShortcut);
    actResumo->setEnabled(false);
    connect(actResumo, &QAction::triggered, this, [this] {
        if (!execucao_->UltimoResumo().isEmpty())
            Mensagem(execucao_->UltimoResumo(), TMsgDlgType::mtInformation);
        else if (semResumo_)
            Mensagem(kSemResumo, TMsgDlgType::mtInformation);  // rather than a shortcut that does nothing
    });
    addAction(actResumo);

    mnuLeituras = new QMenu(this);
    mnuLeituras->setObjectName(QStringLiteral("mnuLeituras"));
    mnuLeituras->setFont(aparencia::Tahoma(11));  // a menu is a window of its own: it takes no font from this one
    mnuLeituras->setAccessibleName(QStringLiteral("Prévia, verificação e resumo"));
    mnuLeituras->addAction(actPrevia);
    mnuLeituras->addAction(actVerificacao);
    mnuLeituras->addSeparator();
    mnuLeituras->addAction(actResumo);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& onde) { mnuLeituras->popup(mapToGlobal(onde)); });

    // Tooltips are windows of their own too: the text of "Separar"'s in the window's font.
    QToolTip::setFont(aparencia::Tahoma(11));
    btnConverter->setToolTip(QStringLiteral("Separa as filiais com os grupos marcados.\n"
                                            "Prévia da separação: Ctrl+P. Verificar as filiais: Ctrl+R.\n"
                                            "Resumo da última separação: Ctrl+U. Parar: Esc.\n"
                                            "Todos também no botão direito do mouse, sobre a janela."));
}

bool TFPrincipal::Lendo() const
{
    return leitura_ && leitura_->EmAndamento();
}

void TFPrincipal::HabilitaLeituras(bool habilitadas)
{
    for (QAction* a : {actPrevia, actVerificacao, actDesfazer, actSemCopia})
        if (a)
            a->setEnabled(habilitadas);
    if (actResumo)
        actResumo->setEnabled(habilitadas && (!execucao_->UltimoResumo().isEmpty() || semResumo_));
}

QString TFPrincipal::TextoFechaAoTerminar() const
{
    if (Desfazendo())
        return QStringLiteral("O desfazer da última separação está em andamento. A janela será fechada quando ele terminar.");
    if (separando_ || !Lendo())
        return kFechaAoTerminar;
    return leitura_->Tipo() == TTipoLeitura::Previa
               ? QStringLiteral("A prévia da separação está em andamento. A janela será fechada quando ela terminar.")
               : QStringLiteral("A verificação das filiais está em andamento. A janela será fechada quando ela terminar.");
}

void TFPrincipal::IniciaLeitura(TTipoLeitura tipo)
{
    if (separando_ || Lendo())
        return;
    // The same paths a run needs, warned of as a run warns of them; a reading has nothing to read
    // without the source.
    if (VerificaCaminhoBDVazio())
        return;
    if (edtCaminhoBDOrigem->text().isEmpty()) {
        dialogos_->Mensagem(this, kOrigemVazia, TMsgDlgType::mtWarning);
        return;
    }
    GuardaFoco();
    DesabilitaBotoes();
    fecharAoTerminar_ = false;
    encerrando_ = false;
    resultadoPendente_ = false;
    bool iniciada = false;
    try {
        iniciada = leitura_->Inicia(tipo, edtCaminhoBDOrigem->text(), Caminhos(), Grupos());
    } catch (...) {
        HabilitaBotoes();  // no thread could be made: the window is given back as it was
        throw;
    }
    if (!iniciada)
        HabilitaBotoes();
    HabilitaParada();
}

void TFPrincipal::LeituraTerminada(int sinal)
{
    RetiraPergunta(TPergunta::Leitura);
    HabilitaBotoes();
    DevolveFoco();
    // The window as it was before: the result is in its dialog.
    LimpaVisor();
    if (EncerraPorSinal(sinal))
        return;
    if (fecharAoTerminar_) {
        Encerra();
        return;
    }
    // Nothing read (refused, or an error): its box has said why.
    if (!leitura_->Resultado().lida)
        return;
    resultadoPendente_ = true;
    MostraResultadoPendente();
}

void TFPrincipal::MostraResultadoPendente()
{
    // After the boxes the reading sent before it: the one on screen shows it when it is closed.
    if (!resultadoPendente_ || mostrandoMensagem_ || encerrando_)
        return;
    resultadoPendente_ = false;
    auto* dialogo = new TDialogoLeitura(leitura_->Resultado(), this);
    dialogo->setAttribute(Qt::WA_DeleteOnClose);
    dialogo->open();  // modal over the window, without a loop of its own
}
