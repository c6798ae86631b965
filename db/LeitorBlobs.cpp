#include "LeitorBlobs.h"

#include "FbApi.h"
#include "FbRef.h"
#include "IBDatabase.h"
#include "IBTransaction.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
thread_local TLeitorBlobsScope* tAtual = nullptr;
}

struct TLeitorBlobsScope::TConexao {
    TIBDatabase banco;
    TIBTransaction transacao;
};

TLeitorBlobsScope::TLeitorBlobsScope(TIBDatabase& principal) : principal_(principal), anterior_(tAtual)
{
    tAtual = this;
}

TLeitorBlobsScope::~TLeitorBlobsScope()
{
    tAtual = anterior_;
    // The transaction only read: it is rolled back as the attachment goes.
    if (conexao_)
        conexao_->banco.Close();
}

bool TLeitorBlobsScope::Le(const TIBDatabase& principal, const unsigned char* blobId, QByteArray& content)
{
    for (TLeitorBlobsScope* s = tAtual; s; s = s->anterior_)
        if (&s->principal_ == &principal)
            return s->LeAqui(blobId, content);
    return false;
}

bool TLeitorBlobsScope::LeAqui(const unsigned char* blobId, QByteArray& content)
{
    if (desistiu_ || !principal_.Remote())
        return false;
    try {
        if (!conexao_) {
            auto conexao = std::make_unique<TConexao>();
            conexao->banco.SetParams(principal_.Params());
            conexao->banco.SetDefaultTransaction(&conexao->transacao);
            // Reads by id only: no snapshot of its own is needed, nor one that holds the database's garbage.
            conexao->transacao.SetIsolation(TIBTransaction::TIsolation::ReadCommitted);
            conexao->transacao.SetReadOnly(true);
            conexao->banco.SetDatabaseName(principal_.DatabaseName());
            conexao->banco.Open();
            conexao->transacao.StartTransaction();
            conexao_ = std::move(conexao);
        }
        content = LeConteudoBlob(conexao_->banco.Handle(), conexao_->transacao.Handle(), blobId);
        ++lidos_;
        return true;
    } catch (const std::exception&) {
        // Read through the connection itself from now on, with its own error if it has one.
        desistiu_ = true;
        if (conexao_)
            conexao_->banco.Close();
        conexao_.reset();
        return false;
    }
}

QByteArray LeConteudoBlob(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction, const unsigned char* blobId)
{
    ISC_QUAD id;
    std::memcpy(&id, blobId, sizeof id);
    fb::Status st;
    fb::Ref<Firebird::IBlob> blob(attachment->openBlob(&st, transaction, &id, 0, nullptr));
    QByteArray content;
    // One request reads up to a segment's length: the longest there is, so that a content of up to
    // 64 KB comes in one.
    std::vector<char> piece(kSegmentoBlob);
    for (;;) {
        unsigned got = 0;
        if (blob->getSegment(&st, kSegmentoBlob, piece.data(), &got) == Firebird::IStatus::RESULT_NO_DATA)
            break;
        content.append(piece.data(), got);
    }
    fb::CloseQuietly(blob, [](Firebird::IBlob* b, fb::Status* st) { b->close(st); });  // everything has been read
    return content;
}

void GravaConteudoBlob(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction, const char* content, size_t size,
                       unsigned char* blobId)
{
    ISC_QUAD id{};
    fb::Status st;
    fb::Ref<Firebird::IBlob> blob(attachment->createBlob(&st, transaction, &id, 0, nullptr));
    for (size_t pos = 0; pos < size; pos += kSegmentoBlob)
        blob->putSegment(&st, static_cast<unsigned>(std::min<size_t>(kSegmentoBlob, size - pos)), content + pos);
    blob->close(&st);
    blob.Abandon();  // close() released it
    std::memcpy(blobId, &id, sizeof id);
}
