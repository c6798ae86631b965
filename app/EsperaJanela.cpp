#include "EsperaJanela.h"

#include "Errors.h"


#include <atomic>
#include <mutex>
#include <thread>

namespace {

std::atomic<int> gVivos{0};

} // namespace

// What a work's thread and the window share. The window cuts it (destino null) when it stops
// listening; the thread posts only under the lock, so it never posts to an object being destroyed.
struct TEsperaJanela::TLigacao : std::enable_shared_from_this<TLigacao> {
    std::mutex guarda;
    TEsperaJanela* destino = nullptr;  // read and written on the window's thread, read under the lock elsewhere

    // From the work's thread: f runs on the window's thread while the window still listens.
    template <typename F>
    void Envia(F&& f)
    {
        const std::lock_guard lock(guarda);
        if (destino)
            QMetaObject::invokeMethod(destino, [eu = shared_from_this(), f = std::forward<F>(f)] {
                if (TEsperaJanela* d = eu->destino)
                    f(*d);
            }, Qt::QueuedConnection);
    }
    void Corta()
    {
        const std::lock_guard lock(guarda);
        destino = nullptr;
    }

    // On the window's thread.
    static void Situacao(TEsperaJanela& d, const QString& texto)
    {
        d.situacao_ = texto;
        emit d.situacao(texto);
    }
    void Termina(TEsperaJanela& d)
    {
        // Only the work the window still waits for ends its wait.
        if (d.ligacao_.get() != this)
            return;
        Corta();
        d.ligacao_.reset();
        emit d.terminada();
    }
};

namespace {

class TRelatoTrabalho final : public TEsperaJanela::TRelato {
public:
    explicit TRelatoTrabalho(std::shared_ptr<TEsperaJanela::TLigacao> ligacao) : ligacao_(std::move(ligacao)) {}

    void MessageDlg(const QString& text, TMsgDlgType kind) override
    {
        ligacao_->Envia([text, kind](TEsperaJanela& d) { emit d.mensagem(text, kind); });
    }
    void ProcessMessages() override {}
    void Situacao(const QString& texto) override
    {
        ligacao_->Envia([texto](TEsperaJanela& d) { TEsperaJanela::TLigacao::Situacao(d, texto); });
    }

private:
    std::shared_ptr<TEsperaJanela::TLigacao> ligacao_;
};

} // namespace

TEsperaJanela::TEsperaJanela(QObject* parent) : QObject(parent) {}

TEsperaJanela::~TEsperaJanela()
{
    Abandona();
}

void TEsperaJanela::Inicia(const QString& texto, TTrabalho trabalho)
{
    Abandona();
    auto ligacao = std::make_shared<TLigacao>();
    ligacao->destino = this;
    ligacao_ = ligacao;
    TLigacao::Situacao(*this, texto);
    ++gVivos;
    try {
        std::thread([ligacao, trabalho = std::move(trabalho)]() mutable {
            {
                TRelatoTrabalho relato(ligacao);
                TFrontEndScope escopo(relato);
                try {
                    trabalho(relato);
                } catch (const std::exception& erro) {
                    // What the work did not report itself, as the window's default error display would.
                    relato.MessageDlg(MessageOf(erro), TMsgDlgType::mtError);
                }
                TEsperaJanela::TLigacao* l = ligacao.get();
                ligacao->Envia([l](TEsperaJanela& d) { l->Termina(d); });
            }
            // Everything of the work gone before it stops counting: a program that ends once none
            // counts ends normally, and nothing here may then run under its static destructors.
            trabalho = nullptr;
            ligacao.reset();
            --gVivos;
        }).detach();
    } catch (...) {
        --gVivos;
        ligacao_.reset();
        throw;
    }
}

void TEsperaJanela::Abandona()
{
    if (!ligacao_)
        return;
    ligacao_->Corta();
    ligacao_.reset();
}

int TEsperaJanela::TrabalhosVivos()
{
    return gVivos.load();
}
