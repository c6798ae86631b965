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
// every transaction with a lower number that was committed when it started (none of ours commits:
// they only read). Started at about the same time, they see the same state when no other transaction
// took a number among theirs and none with a lower number ended while they were being started. What
// proves it, all from the database's own information (isc_info_next_transaction is the last number
// given):
//   before: the last number N0, the active transactions A, the last number N1 again, in one request.
//           The engine lists A from a transaction of its own (measured on 3.0.11: it takes exactly one
//           number and has ended when the answer comes), so N1 = N0 + 1, else another transaction
//           started meanwhile and A may lack it;
//   then:   the snapshots, started all at once: their numbers are exactly N1 + 1 .. N1 + n;
//   after:  the active transactions A': every member of A is still in A'.
// Then every transaction numbered below N1 + 1 either had ended before the listing (its state is the
// same for all) or was active from before the first start to after the last (invisible to all), and
// no other number lies among the snapshots'. Anything else, also an answer that does not parse or
// comes truncated, a transaction in limbo (a two-phase commit's, not listed as active, which may be
// committed at any moment), or a database that is not Firebird 3's (on-disk structure 12), counts as
// not proven. Through a server the attempt costs four round trips (listing, starts, numbers, listing).
//
// What one call did, for the benchmark and the tests: attempts made, whether the last was proven, and
// why each refused one was refused.
struct TResumoInstantaneos {
    int tentativas = 0;
    bool iguais = false;
    QStringList motivos;
};

// IniciaInstantaneosIguais starts a read-only snapshot on each transaction (each with its own
// connected default database, none running), tries up to `tentativas` times (a busy database commits
// all the time), and returns true when one attempt was proven; false when none was, with every one of
// them rolled back. An error from the database rolls back those started and is raised. resumo, when
// given, is filled with what the call did. gancho, for the tests: called on every attempt between the
// first listing and the snapshots' starts (where another connection's start or end would make the
// snapshots differ), on the calling thread.
bool IniciaInstantaneosIguais(const std::vector<TIBTransaction*>& transacoes, int tentativas, TResumoInstantaneos* resumo = nullptr,
                              const std::function<void()>& gancho = {});
