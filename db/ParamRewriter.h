#pragma once
#include <QString>
#include <QStringList>

// Turns the named parameters (":NAME") of a statement into Firebird's positional "?".
// Quoted text ('...' and "..."), comments (-- and /* */), Q-strings (q'{...}') and PSQL bodies
// (EXECUTE BLOCK, CREATE/ALTER/RECREATE TRIGGER or PROCEDURE, where ":X" is a variable) are left alone.
struct RewrittenStatement {
    QString text;          // the statement with each parameter replaced by "?"
    QStringList names;     // the parameter names, one per "?", in order, as written
    QList<qsizetype> marks;  // where each of those "?" stands in text
};

RewrittenStatement RewriteNamedParameters(const QString& sql);
