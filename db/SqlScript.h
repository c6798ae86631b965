#pragma once
#include <QString>
#include <QStringList>

class TIBDatabase;

// Splits an SQL script into statements: ";" ends one, "SET TERM x ;" changes the terminator for
// PSQL bodies; quoted text and comments are respected. Comment-only pieces are dropped.
QStringList SplitSqlScript(const QString& script);

// Runs every statement of a script on a connected database, each committed on its own.
void ExecuteSqlScript(TIBDatabase& database, const QString& script);
