#pragma once
#include <QByteArray>
#include <QString>

// Text conversion between Qt's 16-bit text and the bytes a Firebird column stores.
// Charset ids are Firebird's (0 NONE, 1 OCTETS, 2 ASCII, 3 UNICODE_FSS, 4 UTF8, 21 ISO8859_1, 53 WIN1252).
namespace charset {

constexpr unsigned None = 0;
constexpr unsigned Octets = 1;
constexpr unsigned Ascii = 2;
constexpr unsigned UnicodeFss = 3;
constexpr unsigned Utf8 = 4;
constexpr unsigned Iso8859_1 = 21;
constexpr unsigned Win1252 = 53;

// Firebird's id of a connection charset name ("NONE", "WIN1252", "UTF8", ...); None when unknown.
unsigned IdOf(const QString& name);

// Bytes of a column with charset id into text. NONE and WIN1252 are read as Windows-1252, whose five
// unassigned bytes map to the matching C1 control characters so that every byte survives a round trip.
QString Decode(const char* data, qsizetype size, unsigned charsetId);
// Text into the bytes of charset id; characters the charset lacks become '?'.
QByteArray Encode(const QString& text, unsigned charsetId);

} // namespace charset
