/*
 * Cuts a script into statements and runs them one after another in a transaction of its own. The
 * splitter copies text into a current piece until the terminator in force appears outside quotes
 * and comments; a finished piece is then a terminator change, a statement or nothing. The whole
 * script is split before the first statement runs.
 */
#include "SqlScript.h"

#include "IBDatabase.h"
#include "IBQuery.h"
#include "IBTransaction.h"
#include "SqlScanner.h"

#include <QRegularExpression>

namespace {

// Also true for empty or blank text, so stray terminators add no statement.
bool IsOnlyComments(const QString& text)
{
    for (qsizetype i = 0; i < text.size();) {
        if (text[i].isSpace()) {
            ++i;
            continue;
        }
        const sqlscan::Span span = sqlscan::SpanAt(text, i);
        if (span.kind != sqlscan::SpanKind::Comment)
            return false;
        i = span.end;
    }
    return true;
}

} // namespace

QStringList SplitSqlScript(const QString& script)
{
    QStringList statements;
    QString terminator = QStringLiteral(";");
    QString current;
    const qsizetype n = script.size();
    qsizetype i = 0;
    static const QRegularExpression setTerm(QStringLiteral("^\\s*SET\\s+TERM\\s+(\\S+)\\s*$"),
                                            QRegularExpression::CaseInsensitiveOption);
    // "SET TERM ^ ;" ends at the old ";" and makes "^" the terminator; the piece itself is not
    // added to the statements.
    auto finish = [&] {
        const QRegularExpressionMatch m = setTerm.match(current);
        if (m.hasMatch())
            terminator = m.captured(1);
        else if (!IsOnlyComments(current))
            statements << current.trimmed();
        current.clear();
    };
    while (i < n) {
        const QChar c = script[i];
        // Tested before the terminator, so a ";" inside quotes or a comment does not end the
        // statement.
        if (const sqlscan::Span span = sqlscan::SpanAt(script, i); span.kind != sqlscan::SpanKind::None) {
            current += QStringView(script).mid(i, span.end - i);
            i = span.end;
            continue;
        }
        if (QStringView(script).mid(i).startsWith(terminator)) {
            // Step over the terminator first: finish may replace it with one of another length.
            i += terminator.size();
            finish();
            continue;
        }
        current += c;
        ++i;
    }
    // The last statement may come without a terminator.
    if (!IsOnlyComments(current))
        finish();
    return statements;
}

void ExecuteSqlScript(TIBDatabase& database, const QString& script)
{
    TIBTransaction transaction;
    TIBTransaction* previous = database.DefaultTransaction();
    transaction.SetDefaultDatabase(&database);
    database.SetDefaultTransaction(&transaction);
    // Puts the previous default back on an exception too, and before transaction is destroyed,
    // being declared after it.
    struct Restore {
        TIBDatabase& db;
        TIBTransaction* previous;
        ~Restore() { db.SetDefaultTransaction(previous); }
    } restore{database, previous};
    TIBQuery query;
    query.SetDatabase(&database);
    for (const QString& statement : SplitSqlScript(script)) {
        query.SQL().SetText(statement);
        query.ExecSQL();
        // If a later statement raises, those before it stay committed.
        if (transaction.InTransaction())
            transaction.Commit();
    }
}
