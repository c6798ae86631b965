/*
 * Runs the two steps of undoing a separation, Le and then Desfaz, each on a worker thread, so that
 * the caller is not held up. Le collects what is known of each branch's copy and Desfaz restores
 * the chosen branches one after another. The worker reports through TFrontEndDesfazer and queued
 * calls, and signals are emitted on this object's thread. emAndamento_ lets one step run at a time
 * and is cleared by the step's last queued call, while parar_ carries the operator's stop to the
 * worker.
 */
#include "DesfazerJanela.h"

#include "Abort.h"
#include "ClassesConversaoController.h"
#include "ContextoDoAmbiente.h"
#include "DiarioTriggers.h"
#include "Errors.h"
#include "IBDatabase.h"
#include "IBTransaction.h"
#include "Interrupcao.h"
#include "Login.h"

#include <QElapsedTimer>

#include <csignal>
#include <memory>
#include <utility>

const QString TDesfazerJanela::kParadaPeloOperador = QStringLiteral("Desfazer interrompido pelo operador.");

// The front end of a step's thread: its gauge and labels, sent to the window as pictures (at most one
// per interval while rows are written, always around a long step), its messages as boxes. The
// operator's stop or a signal ends the undo at the next block of rows.
class TDesfazerJanela::TFrontEndDesfazer final : public TFrontEnd {
public:
    explicit TFrontEndDesfazer(TDesfazerJanela& desfazer) : desfazer_(desfazer) {}

    TGauge Barra;
    TLabel lblInfo;
    TLabel lblFilial;

    void MessageDlg(const QString& text, TMsgDlgType kind) override
    {
        // The current picture is queued ahead of the message, so the window shows the state the
        // message refers to before the box opens.
        Publica();
        QMetaObject::invokeMethod(&desfazer_, [d = &desfazer_, text, kind] { emit d->mensagem(text, kind); }, Qt::QueuedConnection);
    }
    void ProcessMessages() override
    {
        // Both stop checks come before the interval check, so a stop is noticed on each call, even
        // when no picture is due.
        interrupcao::VerificaInterrupcao();
        if (desfazer_.parar_.load(std::memory_order_relaxed))
            throw EInterrupcao(SIGINT, kParadaPeloOperador);
        const int intervalo = desfazer_.intervalo_.load(std::memory_order_relaxed);
        // The first call publishes because the clock is not yet valid. With an interval of 100 ms,
        // a call 40 ms after the last picture returns here; an interval of 0 publishes on each
        // call.
        if (intervalo > 0 && relogio_.isValid() && relogio_.elapsed() < intervalo)
            return;
        Publica();
    }
    // Never raises: it also runs while a branch is rolled back and its triggers switched on again.
    void ProcessMessagesNow() override { Publica(); }

    void Publica()
    {
        relogio_.start();
        // The captions and gauge values are copied into the call on the worker's side, so the
        // receiving thread does not read fields the worker is still changing.
        QMetaObject::invokeMethod(
            &desfazer_,
            [d = &desfazer_, filial = lblFilial.Caption(), info = lblInfo.Caption(), maximo = Barra.MaxValue(),
             progresso = Barra.Progress()] { emit d->progresso(filial, info, maximo, progresso); },
            Qt::QueuedConnection);
    }

private:
    TDesfazerJanela& desfazer_;
    QElapsedTimer relogio_;
};

TDesfazerJanela::TDesfazerJanela(QObject* parent) : QObject(parent) {}

TDesfazerJanela::~TDesfazerJanela()
{
    // A std::thread destroyed while joinable terminates the program. No stop is requested here, so
    // this waits until the running step ends.
    if (trabalho_.joinable())
        trabalho_.join();
}

void TDesfazerJanela::Comeca()
{
    if (trabalho_.joinable())
        trabalho_.join();  // the last step's thread, past its last queued call
    emAndamento_ = true;
    parar_ = false;
}

bool TDesfazerJanela::Le(const TCaminhosFiliais& filiais)
{
    if (emAndamento_)
        return false;
    Comeca();
    // The paths are captured by value because the caller's list may be gone while the thread still
    // runs.
    trabalho_ = std::thread([this, filiais] {
        TFrontEndDesfazer frontEnd(*this);
        TFrontEndScope escopo(frontEnd);
        auto achadas = std::make_shared<std::vector<TFilialLida>>();
        frontEnd.lblInfo.SetCaption(QStringLiteral("Procurando as cópias das filiais..."));
        frontEnd.Publica();
        try {
            const QStringList login = LoginDoAmbiente().Params();
            for (size_t i = 0; i < filiais.size(); ++i) {
                // After a stop the remaining branches are skipped, and those already read are
                // still delivered.
                if (filiais[i].isEmpty() || interrupcao::SinalRecebido() != 0 || parar_)
                    continue;
                TFilialLida lida;
                // The original position is kept because empty paths leave gaps: if only the second
                // path is filled, the first entry found has index 1, which later picks its code in
                // kCodigosFiliais.
                lida.indice = i;
                lida.caminho = filiais[i];
                try {
                    lida.copia = CopiaEscolhida(filiais[i], login, {});
                    lida.temCopia = true;
                    // As the branch is now; the undo reads it again under its claim before it writes.
                    TIBTransaction ibt;
                    TIBDatabase ibd;
                    ibd.SetParams(login);
                    ibd.SetDefaultTransaction(&ibt);
                    ibd.SetDatabaseName(filiais[i]);
                    ibt.SetReadOnly(true);
                    ibd.Open();
                    lida.alteracoes = AlteracoesDesdeASeparacao(ibd, lida.copia);
                    ibd.Close();
                } catch (const std::exception& e) {
                    // The failure may come after temCopia was set, for example when the branch
                    // does not open, so it is taken back. The entry is still added with its error,
                    // and the other branches go on.
                    lida.temCopia = false;
                    lida.erro = MessageOf(e);
                }
                achadas->push_back(std::move(lida));
            }
        } catch (const std::exception& e) {
            frontEnd.MessageDlg(MessageOf(e), TMsgDlgType::mtError);
            achadas->clear();
        }
        QMetaObject::invokeMethod(
            this,
            [this, achadas] {
                // lidas_ is replaced on this object's thread, not by the worker, which no longer
                // touches the shared list once this call is queued.
                lidas_ = std::move(*achadas);
                emAndamento_ = false;
                const bool parado = parar_.exchange(false);
                emit lidas(interrupcao::SinalRecebido(), parado);
            },
            Qt::QueuedConnection);
    });
    return true;
}

bool TDesfazerJanela::Desfaz(const std::vector<TEscolha>& escolhas)
{
    if (emAndamento_)
        return false;
    Comeca();
    trabalho_ = std::thread([this, escolhas] {
        TFrontEndDesfazer frontEnd(*this);
        TFrontEndScope escopo(frontEnd);
        int sinal = 0;
        // An empty choice counts as no success.
        bool sucesso = !escolhas.empty();
        QStringList linhas;
        // Counts the choices that already have their result line; the loop after the handlers
        // reports the rest.
        size_t feitas = 0;
        try {
            const TContextoExecucao contexto = ContextoDoAmbiente();
            const QStringList login = LoginDoAmbiente().Params();
            // What a dead run left off is put right first, as every run does.
            TDiarioTriggers(contexto.pastaDiario).Recupera(frontEnd, login);
            for (const TEscolha& escolha : escolhas) {
                const TFilialLida& f = escolha.filial;
                const QString codigo = kCodigosFiliais[f.indice];
                if ((sinal = interrupcao::SinalRecebido()) != 0 || parar_)
                    break;
                frontEnd.lblFilial.SetCaption(QStringLiteral("FILIAL ") + codigo);
                frontEnd.lblInfo.SetCaption(QStringLiteral("Desfazendo a separação..."));
                frontEnd.Publica();
                TIBTransaction ibt;
                TIBDatabase ibd;
                ibd.SetParams(login);
                ibd.SetDefaultTransaction(&ibt);
                bool ok = false;
                // An empty result lets the undo go ahead. Otherwise ok stays false, the branch is
                // reported as not undone and the loop moves on to the next.
                if (TExecucaoSeparacao::FConectaBancoTavrelo(ibd, ibt, f.caminho, contexto.pastaDiario).isEmpty()) {
                    try {
                        ok = TClassesConversaoController(contexto.pastaDiario, contexto.pausa).FDesfazSeparacao(f.copia, escolha.mesmoAlterada, ibd, ibt, frontEnd.Barra,
                                                                            frontEnd.lblInfo, codigo);
                    } catch (const EInterrupcao& e) {
                        ibd.Close();
                        ++feitas;
                        linhas << QStringLiteral("Filial %1: interrompida; ficou como estava.").arg(codigo);
                        sucesso = false;
                        // The operator's stop also arrives as an EInterrupcao carrying SIGINT. The
                        // signal is recorded unless the stop was asked for and no real signal
                        // came, so sinal stays 0 for the operator.
                        if (!(parar_ && interrupcao::SinalRecebido() == 0))
                            sinal = e.Sinal();
                        break;
                    }
                }
                ibd.Close();
                ++feitas;
                if (ok)
                    linhas << QStringLiteral("Filial %1: voltou a ter o que tinha antes da separação (cópia %2: %3 linhas).")
                                  .arg(codigo, f.copia.nome)
                                  .arg(f.copia.Linhas());
                else
                    linhas << QStringLiteral("Filial %1: não foi desfeita (veja a mensagem acima); ficou como estava.").arg(codigo);
                sucesso = sucesso && ok;
            }
        } catch (const EInterrupcao& e) {
            // Before any branch was touched (the journal's recovery).
            sucesso = false;
            if (!(parar_ && interrupcao::SinalRecebido() == 0))
                sinal = e.Sinal();
        } catch (const EAbort&) {
            sucesso = false;
        } catch (const std::exception& erro) {
            frontEnd.MessageDlg(MessageOf(erro), TMsgDlgType::mtError);
            sucesso = false;
        }
        // With three choices and an interruption in the second, feitas is 2 and just the third
        // gets this line. A branch left by another exception was not counted, so it is reported
        // here too.
        for (size_t i = feitas; i < escolhas.size(); ++i) {
            linhas << QStringLiteral("Filial %1: não foi desfeita; ficou como estava.").arg(kCodigosFiliais[escolhas[i].filial.indice]);
            sucesso = false;
        }
        // A signal takes precedence: the operator's line heads the text only when sinal is 0.
        const bool parado = parar_.load() && sinal == 0;
        if (parado)
            linhas.prepend(kParadaPeloOperador);
        frontEnd.lblFilial.SetCaption(QString());
        frontEnd.lblInfo.SetCaption(QString());
        frontEnd.Barra.SetMaxValue(100);
        frontEnd.Barra.SetProgress(0);
        // Queued before the final call, so the cleared labels and gauge arrive ahead of terminada.
        frontEnd.Publica();
        QMetaObject::invokeMethod(
            this,
            [this, sinal, sucesso, texto = linhas.join(u'\r')] {
                emAndamento_ = false;
                parar_ = false;
                emit terminada(sinal, sucesso, texto);
            },
            Qt::QueuedConnection);
    });
    return true;
}
