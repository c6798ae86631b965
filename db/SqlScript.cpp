#include "SqlScript.h"

#include "IBDatabase.h"
#include "IBQuery.h"
#include "IBTransaction.h"

#include <QRegularExpression>

namespace {

bool IsOnlyComments(const QString& text)
{
    QString t = text;
    t.remove(QRegularExpression(QStringLiteral("/\\*.*?\\*/"), QRegularExpression::DotMatchesEverythingOption));
    t.remove(QRegularExpression(QStringLiteral("--[^\n]*")));
    return t.trimmed().isEmpty();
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
        if (c == u'\'' || c == u'"') {
            qsizetype j = i + 1;
            while (j < n && !(script[j] == c && !(j + 1 < n && script[j + 1] == c))) {
                j += (script[j] == c) ? 2 : 1;
            }
            current += QStringView(script).mid(i, qMin(j + 1, n) - i);
            i = j + 1;
            continue;
        }
        if (c == u'-' && i + 1 < n && script[i + 1] == u'-') {
            qsizetype j = script.indexOf(u'\n', i);
            j = j < 0 ? n : j;
            current += QStringView(script).mid(i, j - i);
            i = j;
            continue;
        }
        if (c == u'/' && i + 1 < n && script[i + 1] == u'*') {
            qsizetype j = script.indexOf(QLatin1String("*/"), i + 2);
            j = j < 0 ? n : j + 2;
            current += QStringView(script).mid(i, j - i);
            i = j;
            continue;
        }
        if (QStringView(script).mid(i).startsWith(terminator)) {
            i += terminator.size();
            finish();
            continue;
        }
        current += c;
        ++i;
    }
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
        if (transaction.InTransaction())
            transaction.Commit();
    }
}
