#pragma once
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class TIBTransaction;

// Read-only snapshots of one database on attachments of their own, proven to see one committed
// state; otherwise none of them runs.
//
// Firebird 3 cannot hand one snapshot to another attachment: each starts its own, and a snapshot sees
// every transaction with a lower number that was committed when it started. Started one after another,
// they see the same state when no other transaction took a number between the first and the last
// (their numbers are consecutive) and none with a lower number ended while they were being started.
// What proves it, all from the database's own information:
//   before: the next transaction number N0, the active transactions A (the engine lists them from a
//           transaction of its own, which takes exactly number N0 and commits at once), the next
//           number N1 again: N1 = N0 + 1, else another transaction started meanwhile;
//   the snapshots' numbers t1..tn: t1 = N1 and each the one before plus one;
//   after:  the active transactions A': every member of A is still in A'.
// Then every transaction numbered below t1 either had ended before the first start (its state is
// the same for all) or was active from before the first start to after the last (invisible to all),
// and no other number lies among the snapshots'. Anything else, also an answer that does not parse
// or comes truncated, or a database that is not Firebird 3's (on-disk structure 12), counts as not
// proven.
//
// IniciaInstantaneosIguais starts a read-only snapshot on each transaction (each with its own
// connected default database, none running), tries up to `tentativas` times (a busy database commits
// all the time), and returns true when one attempt was proven; false when none was, with every one of
// them rolled back. An error from the database rolls back those started and is raised.
bool IniciaInstantaneosIguais(const std::vector<TIBTransaction*>& transacoes, int tentativas);

// What the last call on this thread did, for the benchmark and the tests: attempts made, whether the
// last was proven, and why each refused one was refused.
struct TResumoInstantaneos {
    int tentativas = 0;
    bool iguais = false;
    QStringList motivos;
};
TResumoInstantaneos UltimoResumoInstantaneos();

// For the tests: called after the snapshot of index i has started (not after the last), on the
// calling thread, while the scope lives.
class TGanchoInstantaneosScope {
public:
    explicit TGanchoInstantaneosScope(std::function<void(size_t)> gancho);
    ~TGanchoInstantaneosScope();
    TGanchoInstantaneosScope(const TGanchoInstantaneosScope&) = delete;
    TGanchoInstantaneosScope& operator=(const TGanchoInstantaneosScope&) = delete;

private:
    std::function<void(size_t)> anterior_;
};
