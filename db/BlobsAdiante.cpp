/*
 * Worker threads read blob contents ahead of the thread that consumes them. Pede queues a row and
 * blob id, Roda takes the queue in order and stores each content under that key, and Toma hands it
 * over once, waiting if it is still on its way. A key sits in pendentes_ until its content is
 * read, then in lidos_; Toma returns false for a key in neither. Rows must be taken in ascending
 * order, as moving to a later one drops what earlier ones left.
 */
#include "BlobsAdiante.h"

#include "LeitorBlobs.h"
#include "Parada.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <system_error>

namespace {

std::uint64_t Id(const unsigned char* blobId)
{
    std::uint64_t id = 0;
    // Copied bytewise, as blobId need not be aligned; Roda copies the number back into the same
    // eight bytes.
    std::memcpy(&id, blobId, sizeof id);
    return id;
}

} // namespace

TBlobsAdiante::TBlobsAdiante(QStringList params, QString banco) : params_(std::move(params)), banco_(std::move(banco))
{
    // Joined by the destructor; one that cannot be started leaves the others (or the copying
    // thread itself) to read.
    try {
        for (int i = 0; i < kLeitores; ++i)
            threads_.emplace_back([this] { Roda(); });
    } catch (const std::system_error&) {
        // Even one running reader drains the queue, so the object counts as failed only when none
        // started.
        if (threads_.empty()) {
            const std::lock_guard lock(mutex_);
            falhou_ = true;
        }
    }
}

TBlobsAdiante::~TBlobsAdiante()
{
    {
        const std::lock_guard lock(mutex_);
        parar_ = true;
    }
    // Readers look at parar_ only between blobs, so the joins below wait for reads in progress.
    mudou_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

void TBlobsAdiante::Pede(qint64 linha, const unsigned char* blobId)
{
    const TChave chave{linha, Id(blobId)};
    {
        const std::lock_guard lock(mutex_);
        if (falhou_ || parar_ || pendentes_.count(chave) || lidos_.count(chave))
            return;
        pedidos_.push_back(chave);
        pendentes_.insert(chave);
    }
    // Readers and Toma wait on the same variable, so waking just one thread could rouse the wrong
    // one.
    mudou_.notify_all();
}

void TBlobsAdiante::LargaAntesDe(qint64 linha)
{
    // No id is below 0, so this bound is the start of linha itself: for row 7, contents of row 6
    // go and those of row 7 stay.
    const auto fim = lidos_.lower_bound(TChave{linha, 0});
    for (auto it = lidos_.begin(); it != fim; it = lidos_.erase(it))
        guardado_ -= it->second.size();
}

bool TBlobsAdiante::Toma(qint64 linha, const unsigned char* blobId, QByteArray& conteudo, const TParada& parada)
{
    const TChave chave{linha, Id(blobId)};
    std::unique_lock lock(mutex_);
    if (linha > linhaDoLeitor_) {
        linhaDoLeitor_ = linha;
        LargaAntesDe(linha);
        mudou_.notify_all();  // room for more
    }
    struct Espera {
        bool& esperando;
        ~Espera() { esperando = false; }
    } espera{esperando_};
    for (;;) {
        // Looked up before falhou_, so a content already read is still delivered after a failure.
        if (const auto it = lidos_.find(chave); it != lidos_.end()) {
            conteudo = std::move(it->second);
            guardado_ -= conteudo.size();
            lidos_.erase(it);
            mudou_.notify_all();
            return true;
        }
        if (falhou_ || !pendentes_.count(chave))
            return false;
        // Being read, or waiting for room: it is read now, whatever is held.
        esperando_ = true;
        mudou_.notify_all();
        if (!mudou_.wait_for(lock, std::chrono::milliseconds(100),
                             [&] { return lidos_.count(chave) || falhou_ || !pendentes_.count(chave); })) {
            // A long wait on the link does not hold up an interruption.
            lock.unlock();
            VerificaParada(parada);
            lock.lock();
        }
    }
}

long long TBlobsAdiante::Lidos() const
{
    const std::lock_guard lock(mutex_);
    return totalLidos_;
}

void TBlobsAdiante::Roda()
{
    std::unique_ptr<TConexaoBlobs> conexao;
    try {
        for (;;) {
            TChave chave{};
            {
                std::unique_lock lock(mutex_);
                // The limit is tested before a read, so guardado_ can pass it: with 63 MB held, a
                // 5 MB blob is still read.
                mudou_.wait(lock, [&] { return parar_ || (!pedidos_.empty() && (guardado_ < kMaximoGuardado || esperando_)); });
                if (parar_)
                    return;
                chave = pedidos_.front();
                pedidos_.pop_front();
                if (chave.linha < linhaDoLeitor_) {
                    pendentes_.erase(chave);  // the copy has gone past its row
                    continue;
                }
            }
            if (!conexao)
                conexao = std::make_unique<TConexaoBlobs>(params_, banco_);
            unsigned char id[8];
            std::memcpy(id, &chave.id, sizeof id);
            QByteArray conteudo = conexao->Le(id);
            {
                const std::lock_guard lock(mutex_);
                pendentes_.erase(chave);
                ++totalLidos_;
                // Toma may have reached a later row during the read; the content is then dropped
                // instead of taking up room.
                if (chave.linha >= linhaDoLeitor_) {
                    guardado_ += conteudo.size();
                    lidos_.emplace(chave, std::move(conteudo));
                }
            }
            mudou_.notify_all();
        }
    } catch (const std::exception&) {
        {
            const std::lock_guard lock(mutex_);
            // Pede now refuses requests and the queue is emptied, so the other readers idle until
            // parar_.
            falhou_ = true;
            pedidos_.clear();
            pendentes_.clear();
        }
        mudou_.notify_all();
    }
}
