#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <memory>

class TIBDatabase;
namespace Firebird {
class IAttachment;
class ITransaction;
}

// An attachment of its own to a database, that reads blobs by their ids: a read-committed, read-only
// transaction (no snapshot of its own is needed, nor one that holds the database's garbage). A blob
// never changes once written, and the snapshot whose rows gave its id keeps it from being collected
// while that snapshot runs, so the bytes are that snapshot's.
class TConexaoBlobs {
public:
    // Connects with the login params to the database banco; raises the connection's error.
    TConexaoBlobs(const QStringList& params, const QString& banco);
    ~TConexaoBlobs();  // the transaction only read: it is rolled back as the attachment goes
    TConexaoBlobs(const TConexaoBlobs&) = delete;
    TConexaoBlobs& operator=(const TConexaoBlobs&) = delete;
    QByteArray Le(const unsigned char* blobId);

private:
    struct TPartes;
    std::unique_ptr<TPartes> partes_;
};

// Blob contents read through an attachment of one thread's own.
//
// Several threads that read one connection (the branches side by side, each with its selections on
// the source) take turns on it: the client library lets one request at a time through an
// attachment, so across a slow link every blob read by its id (open, read, close: some round trips
// each) waits for the other threads' requests too. The queries on that connection that a reader is
// given (TIBQuery::SetLeitorBlobs: a branch gives its own to its source selections) read those
// contents through a second attachment of the same database, opened at the first such blob (a run
// that reads none pays nothing), so that the threads' reads overlap. Used by one thread at a time.
//
// The rows still come from the one connection and its snapshot: only the content of a blob whose id
// a row of that snapshot gave is read elsewhere. A blob never changes once written (a new value is a
// new blob), and the snapshot keeps every blob it can see from being collected, so the bytes are the
// same. Whatever fails on the second attachment (it cannot be opened, the blob is refused) leaves the
// queries reading through the connection itself, as without a reader. For a file opened in this
// process (no server) there is nothing to overlap: the reader does nothing.
class TLeitorBlobsScope {
public:
    explicit TLeitorBlobsScope(TIBDatabase& principal);
    ~TLeitorBlobsScope();
    TLeitorBlobsScope(const TLeitorBlobsScope&) = delete;
    TLeitorBlobsScope& operator=(const TLeitorBlobsScope&) = delete;

    // For the database layer: reads the blob into content when this reader serves banco (its
    // principal); false when the caller must read it through banco itself.
    bool Le(const TIBDatabase& banco, const unsigned char* blobId, QByteArray& content)
    {
        return &banco == &principal_ && LeAqui(blobId, content);
    }
    // Blobs read through the second attachment so far (for the tests).
    long long Lidos() const { return lidos_; }

private:
    bool LeAqui(const unsigned char* blobId, QByteArray& content);

    TIBDatabase& principal_;
    std::unique_ptr<TConexaoBlobs> conexao_;
    bool desistiu_ = false;  // the second attachment failed once: no further tries
    long long lidos_ = 0;
};

// A blob's whole content, read by its id through an attachment and one of its transactions.
QByteArray LeConteudoBlob(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction, const unsigned char* blobId);
// A new blob with the content's bytes, in the transaction; its id goes into blobId (8 bytes).
// Through a server each request for a segment is a round trip: segments are as long as the protocol
// takes (65,535 bytes), so that a content of up to 64 KB costs two (create; write and close).
void GravaConteudoBlob(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction, const char* content, size_t size,
                       unsigned char* blobId);
// The longest segment a blob call reads or writes.
constexpr unsigned kSegmentoBlob = 65535;
