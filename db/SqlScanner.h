#pragma once
#include <QStringView>

// The pieces of SQL text inside which nothing is SQL: quoted text and comments. Shared by the
// parameter rewriter and the script splitter, so that both agree on where such a piece ends.
namespace sqlscan {

enum class SpanKind { None, Quoted, Comment };

struct Span {
    SpanKind kind = SpanKind::None;
    qsizetype end = 0;  // one past its last character
};

// The quoted text or comment that starts at position i of sql, if one does: '...' and "..." (a doubled
// quote stays inside), Q-strings q'{...}' (any delimiter; brackets close with their pair), "--" to the
// end of the line (the line break not included) and "/* ... */". One left open runs to the end of sql.
// With kind None, end is i.
Span SpanAt(QStringView sql, qsizetype i);

} // namespace sqlscan
