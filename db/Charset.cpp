/*
 * Text conversion that branches on the charset id: the UTF-8 ids go through Qt's codecs, the
 * others map one byte to one UTF-16 unit. Decode indexes kWin1252High and Encode searches it
 * backwards, so an edit to the table changes both directions.
 */
#include "Charset.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace charset {
namespace {

// Windows-1252 bytes 0x80..0x9F; the unassigned ones keep their C1 code point.
constexpr char16_t kWin1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char Win1252Byte(char16_t c)
{
    // U+0080 to U+009F are left to the table: U+0081 is in it and returns 0x81, U+0080 is not and
    // ends as '?'.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<char>(c);
    for (int i = 0; i < 32; ++i)
        if (kWin1252High[i] == c)
            return static_cast<char>(0x80 + i);
    return '?';
}

// Ascii belongs here so that its high bytes encode through the table Decode read them with.
bool IsWin1252Family(unsigned id) { return id == None || id == Win1252 || id == Ascii; }

} // namespace

unsigned IdOf(const QString& name)
{
    // Spaces and letter case don't matter: " win1252 " gives 53.
    const QString n = name.trimmed().toUpper();
    if (n == QLatin1String("OCTETS")) return Octets;
    if (n == QLatin1String("ASCII")) return Ascii;
    if (n == QLatin1String("UNICODE_FSS")) return UnicodeFss;
    if (n == QLatin1String("UTF8")) return Utf8;
    if (n == QLatin1String("ISO8859_1")) return Iso8859_1;
    if (n == QLatin1String("WIN1252")) return Win1252;
    return None;
}

QString Decode(const char* data, qsizetype size, unsigned charsetId)
{
    if (charsetId == Utf8 || charsetId == UnicodeFss)
        return QString::fromUtf8(data, size);
    if (charsetId == Iso8859_1 || charsetId == Octets)
        return QString::fromLatin1(data, size);
    QString text(size, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (qsizetype i = 0; i < size; ++i) {
        // Where char is signed, byte 0x80 would be negative and miss the table range; unsigned, it
        // takes index 0, U+20AC.
        const auto b = static_cast<unsigned char>(data[i]);
        out[i] = (b >= 0x80 && b < 0xA0) ? kWin1252High[b - 0x80] : char16_t(b);
    }
    return text;
}

QByteArray Encode(const QString& text, unsigned charsetId)
{
    if (charsetId == Utf8 || charsetId == UnicodeFss)
        return text.toUtf8();
    QByteArray bytes(text.size(), Qt::Uninitialized);
    const char16_t* in = reinterpret_cast<const char16_t*>(text.constData());
    char* out = bytes.data();
    const bool win = IsWin1252Family(charsetId);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = in[i];
        out[i] = win ? Win1252Byte(c) : (c <= 0xFF ? static_cast<char>(c) : '?');
    }
    return bytes;
}

} // namespace charset
