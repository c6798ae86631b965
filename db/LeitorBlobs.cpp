/*
 * Reads and writes whole Firebird blobs by their ids, and lets a reader fetch them over a second
 * attachment. LeAqui opens that attachment at the first blob and keeps it, with its one running
 * transaction, for the blobs that follow. The first failure sets desistiu_, which is not cleared
 * again, so every later read falls back to the caller's own connection. The two free functions
 * keep no state and work within the attachment and transaction they are given.
 */
#include "LeitorBlobs.h"

#include "FbApi.h"
#include "FbRef.h"
#include "IBDatabase.h"
#include "IBTransaction.h"

#include <algorithm>
#include <cstring>
#include <vector>

struct TConexaoBlobs::TPartes {
    TIBDatabase banco;
    TIBTransaction transacao;
};

TConexaoBlobs::TConexaoBlobs(const QStringList& params, const QString& banco) : partes_(std::make_unique<TPartes>())
{
    partes_->banco.SetParams(params);
    partes_->banco.SetDefaultTransaction(&partes_->transacao);
    partes_->transacao.SetIsolation(TIBTransaction::TIsolation::ReadCommitted);
    partes_->transacao.SetReadOnly(true);
    partes_->banco.SetDatabaseName(banco);
    partes_->banco.Open();
    partes_->transacao.StartTransaction();
}

TConexaoBlobs::~TConexaoBlobs()
{
    partes_->banco.Close();
}

QByteArray TConexaoBlobs::Le(const unsigned char* blobId)
{
    return LeConteudoBlob(partes_->banco.Handle(), partes_->transacao.Handle(), blobId);
}

TLeitorBlobsScope::TLeitorBlobsScope(TIBDatabase& principal) : principal_(principal) {}

TLeitorBlobsScope::~TLeitorBlobsScope() = default;

bool TLeitorBlobsScope::LeAqui(const unsigned char* blobId, QByteArray& content)
{
    if (desistiu_ || !principal_.Remote())
        return false;
    try {
        if (!conexao_)
            conexao_ = std::make_unique<TConexaoBlobs>(principal_.Params(), principal_.DatabaseName());
        // Assigned only once the whole blob has been read: a failure midway leaves the caller's
        // content as it was.
        content = conexao_->Le(blobId);
        ++lidos_;
        return true;
    } catch (const std::exception&) {
        // Read through the connection itself from now on, with its own error if it has one.
        desistiu_ = true;
        conexao_.reset();
        return false;
    }
}

QByteArray LeConteudoBlob(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction, const unsigned char* blobId)
{
    ISC_QUAD id;
    // Copied bytewise because blobId need not be aligned for an ISC_QUAD.
    std::memcpy(&id, blobId, sizeof id);
    fb::Status st;
    fb::Ref<Firebird::IBlob> blob(attachment->openBlob(&st, transaction, &id, 0, nullptr));
    QByteArray content;
    // One request reads up to a segment's length: the longest there is, so that a content of up to
    // 64 KB comes in one.
    std::vector<char> piece(kSegmentoBlob);
    // Pieces are appended in order until no data is left; an empty blob ends at the first call and
    // gives an empty array.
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
    // A content of 65,536 bytes goes as two segments, 65,535 and 1; an empty one writes none and
    // still yields a blob id.
    for (size_t pos = 0; pos < size; pos += kSegmentoBlob)
        blob->putSegment(&st, static_cast<unsigned>(std::min<size_t>(kSegmentoBlob, size - pos)), content + pos);
    blob->close(&st);
    blob.Abandon();  // close() released it
    // Set last, so an exception before this leaves blobId untouched.
    std::memcpy(blobId, &id, sizeof id);
}
