/*
 * Rewrites a statement in one pass from left to right, after KindOf has looked at its leading
 * words to learn whether it holds PSQL. Quoted text, comments and whole identifiers are copied as
 * units, so a colon is examined only outside them. Each parameter adds one entry to names and one
 * to marks, which keeps the two lists parallel to the "?" signs in the text.
 */
#include "ParamRewriter.h"

#include "SqlScanner.h"

namespace {

bool IsIdentStart(QChar c) { return c.isLetter() || c == u'_'; }
bool IsIdentChar(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'$'; }

// Kind of statement, from its leading keywords.
enum class Kind { Plain, ExecuteBlock, PsqlDdl };

Kind KindOf(const QString& sql)
{
    QStringList words;
    qsizetype i = 0;
    const qsizetype n = sql.size();
    // Four words reach the object type in the longest prefix needed here, CREATE OR ALTER
    // PROCEDURE.
    while (i < n && words.size() < 4) {
        const QChar c = sql[i];
        if (c.isSpace()) { ++i; continue; }
        if (const sqlscan::Span span = sqlscan::SpanAt(sql, i); span.kind == sqlscan::SpanKind::Comment) {
            // A leading comment is skipped, so it does not hide the kind of the statement.
            i = span.end;
            continue;
        }
        if (!IsIdentStart(c)) break;
        const qsizetype start = i;
        while (i < n && IsIdentChar(sql[i])) ++i;
        words << sql.mid(start, i - start).toUpper();
    }
    if (words.size() >= 2 && words[0] == u"EXECUTE" && words[1] == u"BLOCK")
        return Kind::ExecuteBlock;
    static const QStringList kPsqlObjects = {u"TRIGGER"_qs, u"PROCEDURE"_qs, u"FUNCTION"_qs, u"PACKAGE"_qs};
    if (!words.isEmpty() && (words[0] == u"CREATE" || words[0] == u"ALTER" || words[0] == u"RECREATE")) {
        for (qsizetype w = 1; w < words.size(); ++w)
            if (kPsqlObjects.contains(words[w]))
                return Kind::PsqlDdl;
    }
    return Kind::Plain;
}

} // namespace

RewrittenStatement RewriteNamedParameters(const QString& sql)
{
    RewrittenStatement out;
    const Kind kind = KindOf(sql);
    // The names list stays empty: every ":X" in such a body is a variable for the server to
    // resolve.
    if (kind == Kind::PsqlDdl) {
        out.text = sql;
        return out;
    }
    out.text.reserve(sql.size());
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql[i];
        // Quoted text and comments: copied whole.
        if (const sqlscan::Span span = sqlscan::SpanAt(sql, i); span.kind != sqlscan::SpanKind::None) {
            out.text += QStringView(sql).mid(i, span.end - i);
            i = span.end;
            continue;
        }
        if (IsIdentStart(c)) {
            qsizetype j = i;
            while (j < n && IsIdentChar(sql[j])) ++j;
            const QStringView word = QStringView(sql).mid(i, j - i);
            // The body of EXECUTE BLOCK starts at AS: the rest is PSQL, copied unchanged.
            if (kind == Kind::ExecuteBlock && word.compare(u"AS", Qt::CaseInsensitive) == 0) {
                out.text += QStringView(sql).mid(i);
                return out;
            }
            out.text += word;
            i = j;
            continue;
        }
        // A colon not followed by a letter or underscore is plain text, as in the array slice
        // A[1:2].
        if (c == u':' && i + 1 < n && IsIdentStart(sql[i + 1])) {
            qsizetype j = i + 1;
            while (j < n && IsIdentChar(sql[j])) ++j;
            out.names << sql.mid(i + 1, j - i - 1);
            // Taken before the "?" is appended, so it is that sign's index: "WHERE ID = :ID" gives
            // the name ID and the mark 11. A name used twice is listed twice.
            out.marks << out.text.size();
            out.text += u'?';
            i = j;
            continue;
        }
        out.text += c;
        ++i;
    }
    return out;
}
