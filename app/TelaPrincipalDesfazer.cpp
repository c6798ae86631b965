// The main window's undo of the last separation (what velmora-cli --desfazer does) and its choice of
// separating without the copy that makes an undo possible.
#include "TelaPrincipal.h"

#include "Abort.h"
#include "Componentes.h"
#include "Errors.h"
#include "DesfazerJanela.h"
#include "Interrupcao.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>

const QString TFPrincipal::kPerguntaPararDesfazer =
    QStringLiteral("Parar de desfazer?\rA filial em andamento fica como estava antes (nada dela é gravado, suas triggers são ativadas "
                   "de novo); as filiais já desfeitas ficam desfeitas.");
const QString TFPrincipal::kNadaADesfazer = QStringLiteral("Nenhuma filial foi escolhida: não há o que desfazer.");

void TFPrincipal::CriaDesfazer()
{
    desfazer_ = new TDesfazerJanela(this);
    connect(desfazer_, &TDesfazerJanela::progresso, this, &TFPrincipal::MostraProgresso);
    connect(desfazer_, &TDesfazerJanela::mensagem, this, &TFPrincipal::Mensagem);
    connect(desfazer_, &TDesfazerJanela::lidas, this, &TFPrincipal::DesfazerLido);
    connect(desfazer_, &TDesfazerJanela::terminada, this, &TFPrincipal::DesfazerTerminado);

    actDesfazer = new QAction(QStringLiteral("Desfazer a última separação…"), this);
    actDesfazer->setObjectName(QStringLiteral("actDesfazer"));
    connect(actDesfazer, &QAction::triggered, this, [this] {
        // No error may cross Qt's event loop.
        try {
            IniciaDesfazer();
        } catch (const EAbort&) {
        } catch (const std::exception& erro) {
            HabilitaBotoes();
            dialogos_->Mensagem(this, MessageOf(erro), TMsgDlgType::mtError);
        }
    });
    addAction(actDesfazer);
    // Off by default and for one run only: a branch separated without the copy cannot be undone.
    actSemCopia = new QAction(QStringLiteral("Separar sem cópia (a separação não poderá ser desfeita)"), this);
    actSemCopia->setObjectName(QStringLiteral("actSemCopia"));
    actSemCopia->setCheckable(true);
    actSemCopia->setChecked(false);
    addAction(actSemCopia);
    mnuLeituras->addSeparator();
    mnuLeituras->addAction(actDesfazer);
    mnuLeituras->addAction(actSemCopia);
}

bool TFPrincipal::Desfazendo() const
{
    return desfazer_ && desfazer_->EmAndamento();
}

bool TFPrincipal::SemCopia() const
{
    return actSemCopia && actSemCopia->isChecked();
}

void TFPrincipal::IniciaDesfazer()
{
    if (separando_ || Lendo() || Desfazendo())
        return;
    const TCaminhosFiliais caminhos = Caminhos();
    bool alguma = false;
    for (const QString& c : caminhos)
        alguma = alguma || !c.isEmpty();
    if (!alguma) {
        dialogos_->Mensagem(this, kNadaADesfazer, TMsgDlgType::mtWarning);
        return;
    }
    GuardaFoco();
    DesabilitaBotoes();
    fecharAoTerminar_ = false;
    encerrando_ = false;
    if (!desfazer_->Le(caminhos))
        HabilitaBotoes();
    HabilitaParada();
}

void TFPrincipal::DesfazerLido(int sinal, bool parado)
{
    const auto devolve = [this] {
        HabilitaBotoes();
        DevolveFoco();
        lblFilial->SetCaption(QString());
        lblInfo->SetCaption(QString());
        Barra->SetMaxValue(100);
        Barra->SetProgress(0);
    };
    if (sinal != 0) {
        devolve();
        codigoSaida_ = interrupcao::CodigoSaida(sinal);
        Encerra();
        return;
    }
    if (fecharAoTerminar_) {
        devolve();
        Encerra();
        return;
    }
    if (parado) {
        devolve();
        return;
    }
    // Branch by branch, before anything is written: the copy that would be put back, and what the
    // branch would lose when it changed since its separation. "Não" (the default) leaves it as it is.
    std::vector<TDesfazerJanela::TEscolha> escolhas;
    QStringList semCopia;
    for (const TDesfazerJanela::TFilialLida& f : desfazer_->Lidas()) {
        const QString codigo = kCodigosFiliais[f.indice];
        if (!f.temCopia) {
            semCopia << QStringLiteral("Filial %1: %2").arg(codigo, f.erro);
            continue;
        }
        QString pergunta = QStringLiteral("Desfazer a última separação da Filial %1 (%2)?\rEla volta a ter o que tinha antes da separação, "
                                          "guardado na cópia de %3: %4.")
                               .arg(codigo, f.caminho, f.copia.criada.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")), f.copia.Descricao());
        if (!f.alteracoes.isEmpty())
            pergunta += QStringLiteral("\rA filial mudou desde a separação (%1). Desfazer apaga o que mudou: desfazer assim mesmo?")
                            .arg(f.alteracoes);
        if (encerrando_ || !isVisible() || !dialogos_->Confirma(this, pergunta))
            continue;
        escolhas.push_back({f, !f.alteracoes.isEmpty()});
    }
    // Closed meanwhile: nothing is written.
    if (encerrando_ || !isVisible())
        return;
    if (escolhas.empty()) {
        devolve();
        if (!semCopia.isEmpty())
            Mensagem(QStringLiteral("Nada foi desfeito.\r") + semCopia.join(u'\r'), TMsgDlgType::mtWarning);
        return;
    }
    semCopiaLidas_ = semCopia;
    if (!desfazer_->Desfaz(escolhas))
        devolve();
    HabilitaParada();
}

void TFPrincipal::DesfazerTerminado(int sinal, bool sucesso, const QString& resultado)
{
    HabilitaBotoes();
    DevolveFoco();
    LimpaVisor();
    if (EncerraPorSinal(sinal))
        return;
    QStringList linhas{resultado};
    linhas << std::exchange(semCopiaLidas_, {});
    Mensagem(linhas.join(u'\r'), sucesso ? TMsgDlgType::mtInformation : TMsgDlgType::mtError);
    if (fecharAoTerminar_) {
        if (codigoSaida_ == 0 && !sucesso)
            codigoSaida_ = 1;
        if (mostrandoMensagem_ || !mensagens_.empty())
            encerrarAposMensagens_ = true;
        else
            Encerra();
    }
}
