#include "ExecucaoJanela.h"

#include "Abort.h"
#include "ContextoDoAmbiente.h"
#include "Errors.h"
#include "Interrupcao.h"
#include "RelatorioSeparacao.h"

#include <QElapsedTimer>
#include <QTimer>

#include <csignal>
#include <memory>
#include <utility>

namespace {

const QString kParadaPeloOperador = QStringLiteral("Separação interrompida pelo operador.");

} // namespace

// The front end of one branch, on the branch's thread (the four run side by side). The gauge and
// labels the branch writes are its own; a picture of them goes to the window by a queued call, for
// every row at most once per interval and always around a long step, and so do its messages, which
// the engine gives when the branch has ended. A signal noted since the handlers were installed, or
// the operator's stop, ends the copy at its next row, as in velmora-cli.
class TExecucaoJanela::TFrontEndFilial final : public TFrontEnd, public TOuvinteSeparacao {
public:
    TFrontEndFilial(TExecucaoJanela& execucao, int indice) : execucao_(execucao), indice_(indice), vivo_(execucao.vivos_[size_t(indice)]) {}

    TGauge Barra;
    TLabel lblInfo;
    TLabel lblFilial;

    void MessageDlg(const QString& text, TMsgDlgType kind) override
    {
        Publica();  // the box comes up over the display as the branch had it
        QMetaObject::invokeMethod(&execucao_, [e = &execucao_, i = indice_, text, kind] { e->MensagemDaFilial(i, text, kind); },
                                  Qt::QueuedConnection);
    }

    void ProcessMessages() override
    {
        // A row whose picture is not sent is kept, for the window to show should the row stall.
        const int intervalo = execucao_.intervalo_.load(std::memory_order_relaxed);
        if (intervalo > 0 && relogio_.isValid() && relogio_.elapsed() < intervalo)
            vivo_.Guarda(lblFilial, lblInfo, Barra);
        else
            Publica();
        pausa_.Linha(lblFilial.Caption());
        execucao_.parada_->Verifica();
    }

    // Never raises: long steps also run while a branch is undone and its triggers switched on again.
    void ProcessMessagesNow() override { Publica(); }

    void FilialEncerrada(const QString&) override
    {
        Publica();
        QMetaObject::invokeMethod(&execucao_, [e = &execucao_, i = indice_] { e->FilialEncerrada(i); }, Qt::QueuedConnection);
    }

    void Publica()
    {
        relogio_.start();
        vivo_.Enviada();
        QMetaObject::invokeMethod(
            &execucao_,
            [e = &execucao_, i = indice_, quadro = TQuadro{lblFilial.Caption(), lblInfo.Caption(), Barra.MaxValue(), Barra.Progress()}] {
                e->QuadroDaFilial(i, quadro);
            },
            Qt::QueuedConnection);
    }

private:
    TExecucaoJanela& execucao_;
    const int indice_;
    TQuadroVivo& vivo_;
    QElapsedTimer relogio_;
    interrupcao::TPausaDeTeste pausa_{qEnvironmentVariable("VELMORA_TESTE_PAUSA")};
};

// The front end of the run's own thread, for what the run says before and after its branches.
class TExecucaoJanela::TFrontEndTrabalho final : public TFrontEnd {
public:
    explicit TFrontEndTrabalho(TExecucaoJanela& execucao) : execucao_(execucao) {}

    void MessageDlg(const QString& text, TMsgDlgType kind) override
    {
        QMetaObject::invokeMethod(&execucao_, [e = &execucao_, text, kind] { emit e->mensagem(text, kind); }, Qt::QueuedConnection);
    }
    void ProcessMessages() override { interrupcao::VerificaInterrupcao(); }
    void ProcessMessagesNow() override {}

private:
    TExecucaoJanela& execucao_;
};

void TExecucaoJanela::QuadroDaFilial(int indice, const TQuadro& quadro)
{
    quadros_[size_t(indice)] = quadro;
    if (indice == atual_)
        emit progresso(quadro.filial, quadro.info, quadro.maximo, quadro.progresso);
}

void TExecucaoJanela::MostraLinhasParadas()
{
    // A branch whose kept row has not moved since the last look, and whose picture was not sent, is
    // held in that row: its picture is shown as it stands.
    for (size_t i = 0; i < vivos_.size(); ++i) {
        const quint64 linha = vivos_[i].Linha();
        const bool parada = linha == linhasVistas_[i];
        linhasVistas_[i] = linha;
        if (!parada || linha == 0 || encerradas_[i] || vivos_[i].Enviou(linha))
            continue;
        const TQuadroVivo::TImagem imagem = vivos_[i].Imagem();
        QuadroDaFilial(int(i), TQuadro{imagem.filial, imagem.info, imagem.maximo, imagem.progresso});
    }
}

void TExecucaoJanela::MensagemDaFilial(int indice, const QString& texto, TMsgDlgType tipo)
{
    // In branch order: a branch's boxes wait until the display has come to it.
    if (indice <= atual_)
        emit mensagem(texto, tipo);
    else
        retidas_[size_t(indice)].emplace_back(texto, tipo);
}

void TExecucaoJanela::FilialEncerrada(int indice)
{
    encerradas_[size_t(indice)] = true;
    // The display follows the first branch still going; one already done shows its end, then its boxes.
    while (atual_ < int(quadros_.size()) && encerradas_[size_t(atual_)]) {
        if (++atual_ == int(quadros_.size())) {
            // All ended: no branch named, nothing left of the last, before the run's last box.
            emit progresso(QString(), QString(), quadros_.back().maximo, 0);
            break;
        }
        const TQuadro& quadro = quadros_[size_t(atual_)];
        emit progresso(quadro.filial, quadro.info, quadro.maximo, quadro.progresso);
        for (const auto& [texto, tipo] : std::exchange(retidas_[size_t(atual_)], {}))
            emit mensagem(texto, tipo);
    }
}

namespace {

// What an operator's stop left of each branch, one line per fact, naming only the branches each
// concerns.
QString TextoParada(const TResultadoSeparacao& resultado, const TRelatorioSeparacao& relatorio)
{
    const auto [separadas, comErro, naoAlcancadas] = FiliaisAposParada(resultado, relatorio);
    const auto frase = [](const QStringList& filiais, const QString& uma, const QString& varias) {
        return filiais.size() == 1 ? QStringLiteral("A filial %1 %2.").arg(filiais[0], uma)
                                   : QStringLiteral("As filiais %1 %2.").arg(filiais.join(QStringLiteral(", ")), varias);
    };
    QStringList linhas{QStringLiteral("A separação foi interrompida.")};
    if (!separadas.isEmpty())
        linhas << frase(separadas, QStringLiteral("foi separada"), QStringLiteral("foram separadas"));
    if (!resultado.filiaisInterrompidas.isEmpty())
        linhas << frase(resultado.filiaisInterrompidas, QStringLiteral("foi desfeita: nada dela foi gravado e suas triggers foram ativadas de novo"),
                        QStringLiteral("foram desfeitas: nada delas foi gravado e suas triggers foram ativadas de novo"));
    if (!comErro.isEmpty())
        linhas << frase(comErro, QStringLiteral("terminou com erro"), QStringLiteral("terminaram com erro"));
    if (!naoAlcancadas.isEmpty())
        linhas << frase(naoAlcancadas, QStringLiteral("não foi separada"), QStringLiteral("não foram separadas"));
    return linhas.join(u'\r');
}

} // namespace

TExecucaoJanela::TExecucaoJanela(QObject* parent) : QObject(parent), vigia_(new QTimer(this))
{
    connect(vigia_, &QTimer::timeout, this, &TExecucaoJanela::MostraLinhasParadas);
}

void TExecucaoJanela::Para()
{
    if (!emAndamento_)
        return;
    parar_ = true;
    parada_->Pede(SIGINT, kParadaPeloOperador);
}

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
    parar_ = false;
    // The run's stop, which signals and Para request; replaced only once its run's thread has ended.
    parada_ = std::make_unique<interrupcao::TParadaExecucao>();
    quadros_ = {};
    encerradas_ = {};
    retidas_ = {};
    atual_ = 0;
    for (TQuadroVivo& vivo : vivos_)
        vivo.Reinicia();
    linhasVistas_ = {};
    // Rows held back are looked at as often as pictures are sent, and at least every 30 ms; with every
    // row sent, never.
    if (intervalo_ > 0)
        vigia_->start(qMin(intervalo_.load(), 30));
    trabalho_ = std::thread([this, origem, filiais, grupos, log] {
        TFrontEndTrabalho frontEnd(*this);
        TFrontEndScope escopo(frontEnd);
        int sinal = 0;
        bool sucesso = false;
        QString resumo, parada;
        try {
            // The four branches side by side, as velmora-cli runs them, each with a display of its own.
            std::array<std::unique_ptr<TFrontEndFilial>, 4> filiaisVisor;
            TVisoresFiliais visores;
            for (size_t i = 0; i < visores.size(); ++i) {
                filiaisVisor[i] = std::make_unique<TFrontEndFilial>(*this, int(i));
                TFrontEndFilial& f = *filiaisVisor[i];
                visores[i] = TVisorFilial{&f, &f.Barra, &f.lblInfo, &f.lblFilial, &f};
            }
            TRelatorioSeparacao relatorio;
            TExecucaoSeparacao execucao(visores, TExecucaoSeparacao::TModo::LadoALado);
            execucao.SetRelatorio(&relatorio, QStringLiteral("velmora"));
            execucao.SetLog(log);
            TContextoExecucao contexto = ContextoDoAmbiente();
            contexto.parada = parada_.get();
            execucao.SetContexto(contexto);
            const TResultadoSeparacao resultado = execucao.Executa(origem, filiais, grupos);
            sinal = resultado.sinal;
            sucesso = resultado.Sucesso();
            // Stopped by the operator, not by a signal: the window stays, and says what was done.
            if (sinal != 0 && parar_ && interrupcao::SinalRecebido() == 0) {
                sinal = 0;
                parada = TextoParada(resultado, relatorio);
            }
            resumo = execucao.Resumo();
        } catch (const EAbort&) {
            // already shown
        } catch (const std::exception& erro) {
            // What the run did not report itself, as the window's default error display would.
            frontEnd.MessageDlg(MessageOf(erro), TMsgDlgType::mtError);
        }
        QMetaObject::invokeMethod(
            this,
            [this, sinal, sucesso, resumo, parada] {
                vigia_->stop();
                emAndamento_ = false;
                parar_ = false;
                ultimoResumo_ = resumo;
                emit terminada(sinal, sucesso, parada);
            },
            Qt::QueuedConnection);
    });
    return true;
}
