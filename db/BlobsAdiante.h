#pragma once
#include "Parada.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// The contents of blobs too long to come within a selection's rows, read ahead through an attachment
// of their own while the rows are read ahead (TIBQuery::CountFromFirst), so that the thread that
// copies the rows finds them there instead of waiting two round trips on the link for each.
//
// The reading thread asks for each such blob as it fetches its row; threads of this object's own
// (kLeitores) read them, in that order, each through an attachment of its own to the same database,
// opened at its first blob (a selection without long contents pays nothing): each read waits two
// round trips on the link, the threads' waits overlap. Reading by id needs no snapshot of its own: a
// blob never changes once written, and the selection's snapshot keeps the blobs its rows gave from
// being collected while it runs, so the bytes are the snapshot's. Whatever fails there (the
// attachment cannot be opened, a read is refused) stops it: the copying thread then reads every
// content itself, as without it, with its own error if it has one.
//
// The contents held for rows still to come are bounded (kMaximoGuardado); those of rows the copying
// thread has gone past, asked for and never taken, are let go.
class TBlobsAdiante {
public:
    static constexpr qint64 kMaximoGuardado = 64 << 20;
    static constexpr int kLeitores = 3;

    // params, banco: the login and the connection string of the database the selection reads.
    TBlobsAdiante(QStringList params, QString banco);
    ~TBlobsAdiante();  // stops the reading and closes its attachment
    TBlobsAdiante(const TBlobsAdiante&) = delete;
    TBlobsAdiante& operator=(const TBlobsAdiante&) = delete;

    // From the reading thread: the blob of row `linha` whose content is to be read (8 bytes of id).
    void Pede(qint64 linha, const unsigned char* blobId);
    // The content of a blob asked for, waiting while it is read; false when it was not asked for, has
    // been taken already, or could not be read: the caller reads it itself. Contents asked for rows
    // before `linha` are let go.
    // parada: the reading connection's, checked while it waits.
    bool Toma(qint64 linha, const unsigned char* blobId, QByteArray& conteudo, const TParada& parada = {});
    // Blobs read through the second attachment so far (for the tests).
    long long Lidos() const;

private:
    struct TChave {
        qint64 linha;
        std::uint64_t id;
        bool operator<(const TChave& o) const { return linha != o.linha ? linha < o.linha : id < o.id; }
    };
    void Roda();
    void LargaAntesDe(qint64 linha);  // with the lock held

    const QStringList params_;
    const QString banco_;
    mutable std::mutex mutex_;
    std::condition_variable mudou_;
    std::deque<TChave> pedidos_;        // not read yet, in the order asked
    std::set<TChave> pendentes_;        // asked for and not read yet (being read included)
    std::map<TChave, QByteArray> lidos_;
    qint64 guardado_ = 0;               // bytes in lidos_
    qint64 linhaDoLeitor_ = -1;         // the row the copying thread has reached
    bool esperando_ = false;            // the copying thread waits for a content being read
    bool parar_ = false;
    bool falhou_ = false;
    long long totalLidos_ = 0;
    std::vector<std::thread> threads_;
};
