#pragma once
#include <QStringList>

class TIBDatabase;
class TIBTransaction;

// Plain trigger operations on a database, without any message to the operator.

// The triggers of the list that exist in the database, in the list's order. Reads the catalogue in
// the connection's default transaction (started when none runs, left running). Raises on failure.
QStringList TriggersExistentes(TIBDatabase& banco, const QStringList& triggers);

// "ALTER TRIGGER X ACTIVE" (or INACTIVE) for each trigger of the list, in the default transaction
// Transacao of banco, then commit: Firebird applies a trigger's new state at commit. Raises on failure,
// with the transaction still running (the caller rolls it back).
void AlteraTriggers(TIBDatabase& banco, TIBTransaction& Transacao, const QStringList& triggers, bool ativa);
