#include "ParamRewriter.h"

namespace {

bool IsIdentStart(QChar c) { return c.isLetter() || c == u'_'; }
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

// Kind of statement, from its leading keywords.
enum class Kind { Plain, ExecuteBlock, PsqlDdl };

Kind KindOf(const QString& sql)
{
    QStringList words;
    qsizetype i = 0;
    const qsizetype n = sql.size();
    while (i < n && words.size() < 4) {
        const QChar c = sql[i];
        if (c.isSpace()) { ++i; continue; }
        if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
            while (i < n && sql[i] != u'\n') ++i;
            continue;
        }
        if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
            const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
            i = end < 0 ? n : end + 2;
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
    if (kind == Kind::PsqlDdl) {
        out.text = sql;
        return out;
    }
    out.text.reserve(sql.size());
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql[i];
        // Quoted text: copied whole, doubled quotes included.
        if (c == u'\'' || c == u'"') {
            qsizetype j = i + 1;
            while (j < n) {
                if (sql[j] == c) {
                    if (j + 1 < n && sql[j + 1] == c) { j += 2; continue; }
                    break;
                }
                ++j;
            }
            j = qMin(j + 1, n);
            out.text += QStringView(sql).mid(i, j - i);
            i = j;
            continue;
        }
        // Q-string: q'<delimiter>...<closing delimiter>'
        if ((c == u'q' || c == u'Q') && i + 2 < n && sql[i + 1] == u'\'' &&
            (i == 0 || !IsIdentChar(sql[i - 1]))) {
            const QChar close = ClosingQDelimiter(sql[i + 2]);
            qsizetype j = i + 3;
            while (j + 1 < n && !(sql[j] == close && sql[j + 1] == u'\'')) ++j;
            j = qMin(j + 2, n);
            out.text += QStringView(sql).mid(i, j - i);
            i = j;
            continue;
        }
        if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
            qsizetype j = sql.indexOf(u'\n', i);
            j = j < 0 ? n : j;
            out.text += QStringView(sql).mid(i, j - i);
            i = j;
            continue;
        }
        if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
            qsizetype j = sql.indexOf(QLatin1String("*/"), i + 2);
            j = j < 0 ? n : j + 2;
            out.text += QStringView(sql).mid(i, j - i);
            i = j;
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
        if (c == u':' && i + 1 < n && IsIdentStart(sql[i + 1])) {
            qsizetype j = i + 1;
            while (j < n && IsIdentChar(sql[j])) ++j;
            out.names << sql.mid(i + 1, j - i - 1);
            out.text += u'?';
            i = j;
            continue;
        }
        out.text += c;
        ++i;
    }
    return out;
}
