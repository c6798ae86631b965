/*
 * Copies text one UTF-16 unit at a time, passing printable units through and spelling out those
 * that would steer a terminal.
 */
#include "TextoTerminal.h"

namespace {

// Invisible characters that reorder what follows them on the screen.
bool EhControleBidi(char16_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

QString EscapaControles(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        // A surrogate pair passes here as two ordinary units, so characters beyond U+FFFF stay
        // whole.
        if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F) && !EhControleBidi(c)) {
            result += ch;
            continue;
        }
        switch (c) {
        case u'\t':
            result += QStringLiteral("\\t");
            break;
        case u'\r':
            result += QStringLiteral("\\r");
            break;
        case u'\n':
            result += QStringLiteral("\\n");
            break;
        case 0x1B:
            result += QStringLiteral("\\e");
            break;
        default:
            result += c <= 0xFF ? QStringLiteral("\\x%1").arg(unsigned(c), 2, 16, QLatin1Char('0'))
                                : QStringLiteral("\\u{%1}").arg(unsigned(c), 4, 16, QLatin1Char('0'));
        }
    }
    return result;
}
