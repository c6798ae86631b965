#include "ExecucaoJanela.h"

#include "Abort.h"
#include "Errors.h"
#include "Interrupcao.h"
#include "RelatorioSeparacao.h"

#include <QElapsedTimer>

// The front end of the run's thread. The gauge and labels the run writes are its own; a picture of
// them goes to the window by a queued call, for every row at most once per interval and always around
// a long step. Messages go the same way and the run goes on at once. A signal noted since the handlers
// were installed stops the copy at its next row, as in velmora-cli.
class TExecucaoJanela::TFrontEndTrabalho final : public TFrontEnd {
public:
    explicit TFrontEndTrabalho(TExecucaoJanela& execucao) : execucao_(execucao) {}

    TGauge Barra;
    TLabel lblInfo;
    TLabel lblFilial;

    void MessageDlg(const QString& text, TMsgDlgType kind) override
    {
        Publica();  // the box comes up over the display as the run had it
        QMetaObject::invokeMethod(&execucao_, [e = &execucao_, text, kind] { emit e->mensagem(text, kind); }, Qt::QueuedConnection);
    }

    void ProcessMessages() override
    {
        pausa_.Linha(lblFilial.Caption());
        interrupcao::VerificaInterrupcao();
        const int intervalo = execucao_.intervalo_.load(std::memory_order_relaxed);
        if (intervalo > 0 && relogio_.isValid() && relogio_.elapsed() < intervalo)
            return;
        Publica();
    }

    // Never raises: long steps also run while a branch is undone and its triggers switched on again.
    void ProcessMessagesNow() override { Publica(); }

    void Publica()
    {
        relogio_.start();
        QMetaObject::invokeMethod(
            &execucao_,
            [e = &execucao_, filial = lblFilial.Caption(), info = lblInfo.Caption(), maximo = Barra.MaxValue(),
             progresso = Barra.Progress()] { emit e->progresso(filial, info, maximo, progresso); },
            Qt::QueuedConnection);
    }

private:
    TExecucaoJanela& execucao_;
    QElapsedTimer relogio_;
    interrupcao::TPausaDeTeste pausa_;
};

TExecucaoJanela::TExecucaoJanela(QObject* parent) : QObject(parent) {}

TExecucaoJanela::~TExecucaoJanela()
{
    if (trabalho_.joinable())
        trabalho_.join();
}

bool TExecucaoJanela::Inicia(const QString& origem, const TCaminhosFiliais& filiais, const TGruposSeparacao& grupos, const QString& log)
{
    if (emAndamento_)
        return false;
    if (trabalho_.joinable())
        trabalho_.join();  // the last run's thread, past its last queued call
    emAndamento_ = true;
    trabalho_ = std::thread([this, origem, filiais, grupos, log] {
        TFrontEndTrabalho frontEnd(*this);
        TFrontEndScope escopo(frontEnd);
        int sinal = 0;
        QString resumo;
        try {
            TRelatorioSeparacao relatorio;
            TExecucaoSeparacao execucao(frontEnd.Barra, frontEnd.lblInfo, frontEnd.lblFilial);
            execucao.SetRelatorio(&relatorio, QStringLiteral("velmora"));
            execucao.SetLog(log);
            sinal = execucao.Executa(origem, filiais, grupos).sinal;
            resumo = execucao.Resumo();
        } catch (const EAbort&) {
            // already shown
        } catch (const std::exception& erro) {
            // What the run did not report itself, as the window's default error display would.
            frontEnd.MessageDlg(MessageOf(erro), TMsgDlgType::mtError);
        }
        frontEnd.Publica();
        QMetaObject::invokeMethod(
            this,
            [this, sinal, resumo] {
                emAndamento_ = false;
                ultimoResumo_ = resumo;
                emit terminada(sinal);
            },
            Qt::QueuedConnection);
    });
    return true;
}
