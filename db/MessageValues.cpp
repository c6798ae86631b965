/*
 * Converts between the bytes of a Firebird message slot and Qt values. DecodeValue chooses the
 * reading by SQL type, and the date and time helpers work in both directions, so a decoded value
 * can be encoded again. Blobs take another path: DecodeValue rejects them, and BlobValue expects
 * content that has already been fetched.
 */
#include "MessageValues.h"

#include "Charset.h"

#include <QDateTime>

#include <algorithm>

namespace message {

namespace {

constexpr int kJulianDayOfFirebirdEpoch = 2400001;  // 17 November 1858, day 0 of ISC_DATE

} // namespace

QDate DateOf(ISC_DATE d) { return QDate::fromJulianDay(static_cast<qint64>(d) + kJulianDayOfFirebirdEpoch); }
// ISC_TIME counts ten-thousandths of a second and QTime milliseconds, so the last digit is
// dropped: 123456789 becomes 12345678 ms, which is 03:25:45.678.
QTime TimeOf(ISC_TIME t) { return QTime::fromMSecsSinceStartOfDay(static_cast<int>(t / 10)); }
ISC_DATE IscDate(const QDate& d) { return static_cast<ISC_DATE>(d.toJulianDay() - kJulianDayOfFirebirdEpoch); }
ISC_TIME IscTime(const QTime& t) { return static_cast<ISC_TIME>(t.msecsSinceStartOfDay()) * 10; }

QVariant DecodeValue(const TSqlType& t, const unsigned char* data)
{
    switch (t.type) {
    case SQL_TEXT:
        if (t.charSet == charset::Octets)
            return QByteArray(reinterpret_cast<const char*>(data), t.length);
        return charset::Decode(reinterpret_cast<const char*>(data), t.length, t.charSet);
    case SQL_VARYING: {
        // The value's own length comes from the slot; t.length is just the room it has.
        const auto len = Read<quint16>(data);
        if (t.charSet == charset::Octets)
            return QByteArray(reinterpret_cast<const char*>(data + 2), len);
        return charset::Decode(reinterpret_cast<const char*>(data + 2), len, t.charSet);
    }
    case SQL_SHORT:
        // A negative scale marks a decimal: the raw integer is kept with its scale, so no digits
        // are lost to floating point.
        if (t.scale < 0) return QVariant::fromValue(TNumeric{Read<qint16>(data), t.scale});
        return static_cast<int>(Read<qint16>(data));
    case SQL_LONG:
        if (t.scale < 0) return QVariant::fromValue(TNumeric{Read<qint32>(data), t.scale});
        return static_cast<int>(Read<qint32>(data));
    case SQL_INT64:
        if (t.scale < 0) return QVariant::fromValue(TNumeric{Read<qint64>(data), t.scale});
        return static_cast<qlonglong>(Read<qint64>(data));
    case SQL_FLOAT:
        return Read<float>(data);
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return Read<double>(data);
    case SQL_TIMESTAMP: {
        const auto ts = Read<ISC_TIMESTAMP>(data);
        return QDateTime(DateOf(ts.timestamp_date), TimeOf(ts.timestamp_time), Qt::UTC);
    }
    case SQL_TYPE_DATE:
        return DateOf(Read<ISC_DATE>(data));
    case SQL_TYPE_TIME:
        return TimeOf(Read<ISC_TIME>(data));
    case SQL_BOOLEAN:
        return *data != 0;
    case SQL_NULL:
        return {};
    default:
        throw EDatabaseError(QStringLiteral("Unsupported data type %1").arg(t.type));
    }
}

QVariant BlobValue(const TSqlType& t, const QByteArray& content)
{
    if (t.subType == isc_blob_text && t.charSet != charset::Octets)
        return charset::Decode(content.constData(), content.size(), t.charSet);
    return content;
}

unsigned VaryingCapacity(size_t size)
{
    // A size of 33 gives 64, and 20000 gives 32768 cut to 32765. Sizes above kMaxVarying get the
    // cap as well, so callers must send such values as blobs.
    unsigned cap = 32;
    while (cap < size) cap *= 2;
    return std::min(cap, kMaxVarying);
}

} // namespace message
