#pragma once
#include "Errors.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

// Who a database is, as the engine tells it: its own name of the file and its creation time. Two
// names of one database (a relative path, a link, "localhost:/path") give the same identity; another
// file put in the place of the first does not.
struct TIdentidadeBanco {
    QString arquivo;  // MON$DATABASE_NAME
    QString criacao;  // MON$CREATION_DATE as text ("2024-01-31 12:00:00.0000")
    bool Conhecida() const { return !arquivo.isEmpty() && !criacao.isEmpty(); }
    bool operator==(const TIdentidadeBanco&) const = default;
};

// The branch is held by another run, or used by other programs: the message names them as far as the
// engine can tell.
class EFilialOcupada : public EVelmoraError {
public:
    using EVelmoraError::EVelmoraError;
};

// What a separation reads of a branch before it touches it, in one request on one connection: the
// database's identity, its triggers' state, the login's right to close it to other programs, and the
// other attachments (the engine's own and those of this process aside: the run's destination).
struct TEstadoFilial {
    TIdentidadeBanco identidade;
    QHash<QString, bool> triggersAtivas;  // every trigger of the database's own, by name: active
    QString usuario, dono, papel;         // the login, the database's owner, the role in use
    QStringList outrasConexoes;           // each described for the operator

    // The triggers of the list that exist in the branch, with whether each is active.
    QList<QPair<QString, bool>> EstadoTriggers(const QStringList& triggers) const;
    // Whether the login may close the database to everyone else (the engine's single-user mode):
    // SYSDBA, the database's owner, or the role RDB$ADMIN in use.
    bool PodeFecharBanco() const;
};
class TIBDatabase;
// Reads it on banco, in its default transaction (the engine's monitoring tables as they are when that
// transaction first reads them).
TEstadoFilial LeEstadoFilial(TIBDatabase& banco);

// The claim of one branch database by this run, from construction to destruction: while it lives,
// no other run (another process, another machine through the same server) can claim the branch.
//
// The claim is a connection of its own to the branch holding an uncommitted change to the database's
// description (COMMENT ON DATABASE). Every claim needs that same row, so a second one fails; nothing
// else a run does touches it, so the holder's own work goes on beside it. It is never committed: the
// description never changes. It ends with the holder's transaction, so a holder that dies (killed,
// crashed, its machine gone) releases it by itself, as soon as the engine drops its attachment. The
// claim's connection carries the program and its pid in its process name, which the engine shows,
// with the machine, the user and the claim's time, to a run that finds the branch taken.
//
// Within one process the claims work the same, each on its own attachment. The constructor raises
// EFilialOcupada when another run holds the branch, or the layer's error when the branch cannot be
// reached. Only the thread that made it may release it.
class TPosseFilial {
public:
    // banco: the branch's connection string; login: the connection's login lines.
    // pastaDiario: the journal that names the run holding a branch closed (TextoFilialFechada); empty: unnamed.
    TPosseFilial(const QString& banco, const QStringList& login, const QString& pastaDiario = {});
    ~TPosseFilial();  // rolls back and detaches: the claim ends
    TPosseFilial(const TPosseFilial&) = delete;
    TPosseFilial& operator=(const TPosseFilial&) = delete;

    // The database as the engine knows it, read under the claim.
    const TIdentidadeBanco& Identidade() const { return estado_.identidade; }
    // What was read as the claim was taken (the triggers' committed state then).
    const TEstadoFilial& Estado() const { return estado_; }
    QList<QPair<QString, bool>> EstadoTriggers(const QStringList& triggers) const { return estado_.EstadoTriggers(triggers); }

private:
    struct TConexao;
    std::unique_ptr<TConexao> conexao_;
    TEstadoFilial estado_;
};

