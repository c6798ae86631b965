#pragma once
#include <QMetaType>
#include <QString>

// Value types of the database layer that its callers see, free of the client library's headers.

// An exact NUMERIC/DECIMAL stored as a scaled integer: Value * 10^Scale (Scale <= 0).
struct TNumeric {
    qint64 Value = 0;
    int Scale = 0;
    double ToDouble() const;
    QString ToString() const;  // "-12.3450" with a point, every stored digit
    bool operator==(const TNumeric&) const = default;
};
Q_DECLARE_METATYPE(TNumeric)

// How a value travels to or from the server: Firebird's type code (without the null bit), sub-type,
// length in bytes, scale and charset id.
struct TSqlType {
    static constexpr unsigned kFixedText = 452;  // Firebird's SQL_TEXT: CHAR, padded with blanks

    unsigned type = 0;
    int subType = 0;
    unsigned length = 0;
    int scale = 0;
    unsigned charSet = 0;
    bool operator==(const TSqlType&) const = default;
};
