/*
 * Decides from the characters at one position whether quoted text or a comment starts there, and
 * how far it reaches. No state is kept between calls, so a caller walks the text itself and jumps
 * to the returned end, never into the middle of a piece.
 */
#include "SqlScanner.h"

#include <QtGlobal>

namespace sqlscan {

namespace {

bool IsIdentChar(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'$'; }

QChar ClosingQDelimiter(QChar open)
{
    switch (open.unicode()) {
    case u'(': return u')';
    case u'[': return u']';
    case u'{': return u'}';
    case u'<': return u'>';
    default: return open;
    }
}

} // namespace

// Position i must lie inside sql, since its character is read unchecked.
Span SpanAt(QStringView sql, qsizetype i)
{
    const qsizetype n = sql.size();
    const QChar c = sql[i];
    if (c == u'\'' || c == u'"') {
        qsizetype j = i + 1;
        while (j < n) {
            if (sql[j] == c) {
                // A doubled quote is skipped as a pair: 'a''b' ends at 6, not at 3.
                if (j + 1 < n && sql[j + 1] == c) {
                    j += 2;
                    continue;
                }
                break;
            }
            ++j;
        }
        return {SpanKind::Quoted, qMin(j + 1, n)};
    }
    // Q-string: q'<delimiter>...<closing delimiter>'
    if ((c == u'q' || c == u'Q') && i + 2 < n && sql[i + 1] == u'\'' && (i == 0 || !IsIdentChar(sql[i - 1]))) {
        const QChar close = ClosingQDelimiter(sql[i + 2]);
        qsizetype j = i + 3;
        // Only the closing delimiter directly followed by a quote ends it, so q'[it's]' is one
        // piece.
        while (j + 1 < n && !(sql[j] == close && sql[j + 1] == u'\''))
            ++j;
        return {SpanKind::Quoted, qMin(j + 2, n)};
    }
    if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
        const qsizetype j = sql.indexOf(u'\n', i);
        return {SpanKind::Comment, j < 0 ? n : j};
    }
    if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
        const qsizetype j = sql.indexOf(u"*/", i + 2);
        return {SpanKind::Comment, j < 0 ? n : j + 2};
    }
    return {SpanKind::None, i};
}

} // namespace sqlscan
