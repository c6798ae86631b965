#include "LeituraJanela.h"

#include "Abort.h"
#include "ContextoDoAmbiente.h"
#include "DiarioTriggers.h"
#include "Errors.h"
#include "FrontEnd.h"
#include "Interrupcao.h"
#include "Login.h"
#include "MesmoBanco.h"
#include "StringList.h"
#include "TabelasFilial.h"

#include <QElapsedTimer>

#include <array>
#include <csignal>
#include <functional>
#include <memory>
#include <utility>

// The front end of the reading's thread. The gauge and labels are its own; a picture of them goes to
// the window by a queued call. Until the reading proper starts its messages go to the window as boxes;
// while it reads they are gathered for the result, which shows them.
class TLeituraJanela::TFrontEndLeitura final : public TFrontEnd {
public:
    explicit TFrontEndLeitura(TLeituraJanela& leitura) : leitura_(leitura) {}

    TGauge Barra;
    TLabel lblInfo;
    TLabel lblFilial;

    void MessageDlg(const QString& text, TMsgDlgType kind) override
    {
        if (coletando_) {
            coletadas_ << text;
            return;
        }
        Publica();
        QMetaObject::invokeMethod(&leitura_, [l = &leitura_, text, kind] { emit l->mensagem(text, kind); }, Qt::QueuedConnection);
    }

    void ProcessMessages() override
    {
        if (Devida())
            Publica();
    }
    void ProcessMessagesNow() override { Publica(); }

    // True when the interval since the last picture has passed.
    bool Devida() const
    {
        const int intervalo = leitura_.intervalo_.load(std::memory_order_relaxed);
        return intervalo <= 0 || !relogio_.isValid() || relogio_.elapsed() >= intervalo;
    }

    void Publica()
    {
        relogio_.start();
        QMetaObject::invokeMethod(
            &leitura_,
            [l = &leitura_, filial = lblFilial.Caption(), info = lblInfo.Caption(), maximo = Barra.MaxValue(),
             progresso = Barra.Progress()] { emit l->progresso(filial, info, maximo, progresso); },
            Qt::QueuedConnection);
    }

    void Coleta(bool coletando) { coletando_ = coletando; }
    bool ParadaPedida() const { return leitura_.parar_.load(std::memory_order_relaxed); }
    QStringList TomaColetadas() { return std::exchange(coletadas_, {}); }

private:
    TLeituraJanela& leitura_;
    QElapsedTimer relogio_;
    bool coletando_ = false;
    QStringList coletadas_;
};

// Heard for every row the reading reads (TAcompanhaLeitura): a signal stops it here, and the display
// follows it. Nothing is looked up or formatted per row but when the table changes or a picture is due.
class TLeituraJanela::TAcompanhamento {
public:
    TAcompanhamento(TFrontEndLeitura& frontEnd, TTipoLeitura tipo, const TGruposSeparacao& grupos)
        : frontEnd_(frontEnd), prefixo_(tipo == TTipoLeitura::Previa ? QStringLiteral("Prévia da separação - ")
                                                                     : QStringLiteral("Verificação das filiais - "))
    {
        // The same tables for every branch; the gauge counts them over the four.
        for (const TTabelaFilial& tabela : TabelasDaFilial(ListaParametros(grupos), kCodigosFiliais[0]))
            tabelas_ << tabela.tabela;
        const QString etapa = tipo == TTipoLeitura::Previa ? QStringLiteral("PREVIA ") : QStringLiteral("VERIFICACAO ");
        for (size_t i = 0; i < kCodigosFiliais.size(); ++i) {
            rotulosPausa_[i] = etapa + kCodigosFiliais[i];
            rotulosFilial_[i] = QStringLiteral("FILIAL ") + kCodigosFiliais[i];
        }
        frontEnd_.Barra.SetMaxValue(int(tabelas_.size() * kCodigosFiliais.size()));
        frontEnd_.Barra.SetProgress(0);
    }

    void operator()(size_t filial, const QString& tabela)
    {
        pausa_.Linha(rotulosPausa_[filial]);
        interrupcao::VerificaInterrupcao();
        if (frontEnd_.ParadaPedida())
            throw EInterrupcao(SIGINT, QStringLiteral("Leitura interrompida pelo operador."));
        ++linhas_;
        if (filial != filial_ || tabela != tabela_) {
            filial_ = filial;
            tabela_ = tabela;
            linhas_ = 1;
            frontEnd_.lblFilial.SetCaption(rotulosFilial_[filial]);
            frontEnd_.Barra.SetProgress(int(filial * size_t(tabelas_.size())) + int(qMax<qsizetype>(0, tabelas_.indexOf(tabela))));
            Mostra();
            frontEnd_.Publica();
            return;
        }
        if (!frontEnd_.Devida())
            return;
        Mostra();
        frontEnd_.Publica();
    }

private:
    void Mostra()
    {
        frontEnd_.lblInfo.SetCaption(prefixo_ + tabela_ + QStringLiteral(" - ") + QString::number(linhas_)
                                     + (linhas_ == 1 ? QStringLiteral(" registro lido") : QStringLiteral(" registros lidos")));
    }

    TFrontEndLeitura& frontEnd_;
    const QString prefixo_;
    QStringList tabelas_;
    std::array<QString, 4> rotulosPausa_;   // "PREVIA 01": what the test pause names, as in velmora-cli
    std::array<QString, 4> rotulosFilial_;  // "FILIAL 01"
    interrupcao::TPausaDeTeste pausa_{qEnvironmentVariable("VELMORA_TESTE_PAUSA")};
    size_t filial_ = size_t(-1);
    QString tabela_;
    qint64 linhas_ = 0;
};

namespace {

const QString& TextoPreparando(TTipoLeitura tipo)
{
    static const QString previa = QStringLiteral("Preparando a prévia da separação...");
    static const QString verificacao = QStringLiteral("Preparando a verificação das filiais...");
    return tipo == TTipoLeitura::Previa ? previa : verificacao;
}

} // namespace

QString TLeituraJanela::Nome(TTipoLeitura tipo)
{
    return tipo == TTipoLeitura::Previa ? QStringLiteral("prévia") : QStringLiteral("verificação");
}

TLeituraJanela::TLeituraJanela(QObject* parent) : QObject(parent) {}

TLeituraJanela::~TLeituraJanela()
{
    if (trabalho_.joinable())
        trabalho_.join();
}

bool TLeituraJanela::Inicia(TTipoLeitura tipo, const QString& origem, const TCaminhosFiliais& filiais, const TGruposSeparacao& grupos)
{
    if (emAndamento_)
        return false;
    if (trabalho_.joinable())
        trabalho_.join();  // the last reading's thread, past its last queued call
    emAndamento_ = true;
    parar_ = false;
    tipo_ = tipo;
    trabalho_ = std::thread([this, tipo, origem, filiais, grupos] {
        TFrontEndLeitura frontEnd(*this);
        TFrontEndScope escopo(frontEnd);
        auto resultado = std::make_shared<TResultadoLeitura>();
        resultado->tipo = tipo;
        try {
            frontEnd.lblInfo.SetCaption(TextoPreparando(tipo));
            frontEnd.Publica();
            // As velmora-cli does before a preview or a verification: what a dead run left off is put
            // right (or reported) first, and two roles on one database are refused.
            const QStringList login = LoginDoAmbiente().Params();
            TDiarioTriggers(PastaDoDiario()).Recupera(frontEnd, login);
            resultado->sinal = interrupcao::SinalRecebido();
            if (resultado->sinal == 0) {
                if (const QString conflito = ConflitoDeBancos(origem, filiais, true, login); !conflito.isEmpty()) {
                    frontEnd.MessageDlg(conflito, TMsgDlgType::mtError);
                } else {
                    TAcompanhamento acompanhamento(frontEnd, tipo, grupos);
                    frontEnd.Coleta(true);
                    if (tipo == TTipoLeitura::Previa) {
                        resultado->previa = FazPrevia(origem, filiais, grupos, login, std::ref(acompanhamento));
                        resultado->sinal = resultado->previa.sinal;
                    } else {
                        resultado->verificacao = Verifica(origem, filiais, grupos, login, {true, true, true, true}, std::ref(acompanhamento));
                        resultado->sinal = resultado->verificacao.sinal;
                    }
                    frontEnd.Coleta(false);
                    resultado->mensagens = frontEnd.TomaColetadas();
                    resultado->lida = true;
                }
            }
        } catch (const EAbort&) {
            // already shown
        } catch (const std::exception& erro) {
            // What the reading did not report itself, as the window's default error display would.
            frontEnd.Coleta(false);
            resultado->mensagens = frontEnd.TomaColetadas();
            resultado->lida = false;
            frontEnd.MessageDlg(MessageOf(erro), TMsgDlgType::mtError);
        }
        QMetaObject::invokeMethod(
            this,
            [this, resultado] {
                // Stopped by the operator, not by a signal: the window stays and shows what was read.
                if (resultado->sinal != 0 && parar_ && interrupcao::SinalRecebido() == 0)
                    resultado->sinal = 0;
                resultado_ = std::move(*resultado);
                emAndamento_ = false;
                parar_ = false;
                emit terminada(resultado_.sinal);
            },
            Qt::QueuedConnection);
    });
    return true;
}
