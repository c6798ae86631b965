#pragma once
#include <QString>

// Text bound for a terminal. Data and engine messages may carry any byte (a document number holding
// an escape sequence, say); written raw, they would drive the terminal (retitle it, clear the screen).

// The text with every control character shown as a visible escape: "\t", "\r", "\n", "\e" (ESC) and
// "\xHH" / "\u{HHHH}" for the rest of C0, DEL, C1 and the bidirectional overrides. A backslash stays
// as it is; everything else is kept.
QString EscapaControles(const QString& text);
