#pragma once
// Values as they lie in a Firebird message buffer (and in a query's stored rows, which keep that
// layout): reading them into Qt types and converting dates and times. For the database layer only.
#include "FbApi.h"
#include "SelectionSql.h"
#include "SqlTypes.h"

#include <QByteArray>
#include <QDate>
#include <QTime>
#include <QVariant>

#include <cstring>

namespace message {

constexpr unsigned kMaxVarying = selectionsql::kMaxVarying;  // longest text a VARCHAR message slot may hold

// A value of type T at p, which need not be aligned.
template <class T>
T Read(const unsigned char* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

QDate DateOf(ISC_DATE d);
QTime TimeOf(ISC_TIME t);
ISC_DATE IscDate(const QDate& d);
ISC_TIME IscTime(const QTime& t);

// The value of a non-blob slot laid out as in a Firebird message (VARCHAR: 2-byte length, then bytes).
QVariant DecodeValue(const TSqlType& t, const unsigned char* data);
// A blob's content as its type shows it: text blobs decoded from their charset, others as bytes.
QVariant BlobValue(const TSqlType& t, const QByteArray& content);
// The slot length for a text of `size` bytes: a power of two from 32, so that texts of similar
// lengths share one message layout.
unsigned VaryingCapacity(size_t size);

} // namespace message
