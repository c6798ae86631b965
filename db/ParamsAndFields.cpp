// A query's statement text, its named parameters and the fields of its current row.
#include "IBQuery.h"

#include "Charset.h"
#include "FbApi.h"
#include "IBDatabase.h"
#include "MessageValues.h"
#include "ParamRewriter.h"
#include "Statement.h"
#include "ValueText.h"

#include <QDateTime>

#include <cstring>

using message::BlobValue;
using message::DecodeValue;
using message::IscDate;
using message::IscTime;
using message::kMaxVarying;
using message::Read;
using message::VaryingCapacity;

// Each of the three edits of the text ends in TIBQuery::TextChanged, which closes the query and
// works out the parameters again. Building a statement with Add therefore repeats that work per
// line, while SetText does it once.
void TSQLText::Clear()
{
    lines_.clear();
    query_->TextChanged();
}

void TSQLText::Add(const QString& line)
{
    lines_ << line;
    query_->TextChanged();
}

void TSQLText::SetText(const QString& text)
{
    // Only the line feed separates lines, so a carriage return before it stays at the end of its
    // line. An empty text gives one empty line, not none.
    lines_ = text.split(u'\n');
    query_->TextChanged();
}

// ---------------------------------------------------------------------------------------------------

const unsigned char* TField::Data() const
{
    const unsigned char* row = query_->CurrentRow();
    // The 16-bit indicator at nullOffset_ is nonzero for NULL. A null pointer thus means either no
    // current row or a NULL value, and the readers below treat both alike.
    if (!row || Read<qint16>(row + nullOffset_) != 0)
        return nullptr;
    return row + offset_;
}

// For a blob the row holds an id, not the content. The query looks first for content that came
// inline with the row, then for what was read ahead, then asks the blob reader or the connection.
// It throws when the content is not inline and the transaction has ended.
QByteArray TField::BlobContent(const unsigned char* blobId) const
{
    return query_->BlobContent(*this, blobId);
}

bool TField::IsNull() const
{
    return Data() == nullptr;
}

QVariant TField::AsVariant() const
{
    const unsigned char* data = Data();
    if (!data)
        return {};
    if (sqlType_.type == SQL_BLOB)
        return BlobValue(sqlType_, BlobContent(data));
    return DecodeValue(sqlType_, data);
}

QString TField::AsString() const
{
    const unsigned char* data = Data();
    if (!data)
        return {};
    // Text straight from the row, as the general way gives it (a copier reads some text fields per row).
    if (sqlType_.charSet != charset::Octets) {
        // A VARYING value is a 16-bit length followed by that many bytes, so the text starts at
        // data + 2. SQL_TEXT has no length of its own and is decoded over its declared length.
        // Octets are left to the general way below.
        if (sqlType_.type == SQL_VARYING)
            return charset::Decode(reinterpret_cast<const char*>(data + 2), Read<quint16>(data), sqlType_.charSet);
        if (sqlType_.type == SQL_TEXT)
            return charset::Decode(reinterpret_cast<const char*>(data), sqlType_.length, sqlType_.charSet);
    }
    return valuetext::ToText(AsVariant());
}

qint64 TField::AsInteger() const
{
    return valuetext::ToInteger(AsVariant());
}

// NULL reads as 0, so a caller that must tell the two apart asks IsNull first.
double TField::AsFloat() const
{
    const unsigned char* data = Data();
    if (!data)
        return 0;
    switch (sqlType_.type) {
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return Read<double>(data);
    default:
        return valuetext::ToFloat(AsVariant());
    }
}

// Gives the bytes without character set conversion, as a copy that outlives the row. Types other
// than text and blobs give an empty array, as NULL does.
QByteArray TField::AsBytes() const
{
    const unsigned char* data = Data();
    if (!data)
        return {};
    switch (sqlType_.type) {
    case SQL_TEXT:
        return QByteArray(reinterpret_cast<const char*>(data), sqlType_.length);
    case SQL_VARYING:
        return QByteArray(reinterpret_cast<const char*>(data + 2), Read<quint16>(data));
    case SQL_BLOB:
        return BlobContent(data);
    default:
        return {};
    }
}

// Except for blobs, the result points into the row buffer without copying it. It must be used or
// copied before the query moves to another row, which overwrites that buffer.
QByteArray TField::StoredBytes() const
{
    const unsigned char* data = Data();
    if (!data)
        return {};
    switch (sqlType_.type) {
    case SQL_VARYING:
        return QByteArray::fromRawData(reinterpret_cast<const char*>(data + 2), Read<quint16>(data));
    case SQL_BLOB:
        return BlobContent(data);
    default:  // CHAR with its padding, and every fixed-size type
        return QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(sqlType_.length));
    }
}

// ---------------------------------------------------------------------------------------------------

void TParam::SetBytes(const TSqlType& type, const char* data, size_t size)
{
    sqlType_ = type;
    isNull_ = false;
    // The value is kept as the message holds it: "abc" as VARYING becomes 5 bytes, the 16-bit
    // length 3 and then the three characters. The size must fit in those 16 bits, which is why
    // callers compare it with kMaxVarying before choosing VARYING. The data is copied, so callers
    // may pass the address of a local.
    if (type.type == SQL_VARYING) {
        bytes_.resize(2 + size);
        const auto len = static_cast<quint16>(size);
        std::memcpy(bytes_.data(), &len, 2);
        std::memcpy(bytes_.data() + 2, data, size);
    } else {
        bytes_.assign(data, size);
    }
}

void TParam::SetAsString(const QString& value)
{
    const unsigned cs = query_->database_ ? query_->database_->ConnectionCharsetId() : charset::None;
    const QByteArray bytes = charset::Encode(value, cs);
    const auto size = static_cast<size_t>(bytes.size());
    // The limit applies to the encoded bytes, not to the characters. A longer text becomes a text
    // blob whose content, not an id, is kept in the parameter.
    if (size > kMaxVarying) {
        SetBytes(TSqlType{SQL_BLOB, isc_blob_text, 8, 0, cs}, bytes.constData(), size);
        return;
    }
    unsigned capacity = VaryingCapacity(size);
    // With a slot of 40 bytes and a new value of 12 in the same character set, the capacity stays
    // 40. A value of 50 does not fit and takes the capacity computed above.
    if (sqlType_.type == SQL_VARYING && sqlType_.charSet == cs && sqlType_.length >= size)
        capacity = sqlType_.length;  // keep the slot as it is: no new message layout
    SetBytes(TSqlType{SQL_VARYING, 0, capacity, 0, cs}, bytes.constData(), size);
}

void TParam::SetAsInteger(qint64 value)
{
    SetBytes(TSqlType{SQL_INT64, 0, 8, 0, 0}, reinterpret_cast<const char*>(&value), sizeof value);
}

void TParam::SetAsFloat(double value)
{
    SetBytes(TSqlType{SQL_DOUBLE, 0, 8, 0, 0}, reinterpret_cast<const char*>(&value), sizeof value);
}

void TParam::Clear()
{
    // The type and the old bytes stay, so a later SetAsString can still reuse the slot's capacity.
    // Readers must check isNull_ before they look at bytes_.
    isNull_ = true;
}

void TParam::SetAsVariant(const QVariant& value)
{
    if (!value.isValid() || value.isNull()) {
        Clear();
        return;
    }
    std::string raw;
    switch (value.typeId()) {
    case QMetaType::QString:
        SetAsString(value.toString());
        return;
    // Bytes are stored without encoding and marked with character set None, unlike a QString,
    // which is converted to the connection's character set.
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        const auto size = static_cast<size_t>(bytes.size());
        if (size > kMaxVarying)
            SetBytes(TSqlType{SQL_BLOB, 0, 8, 0, charset::None}, bytes.constData(), size);
        else
            SetBytes(TSqlType{SQL_VARYING, 0, VaryingCapacity(size), 0, charset::None}, bytes.constData(), size);
        return;
    }
    case QMetaType::Bool: {
        const char b = value.toBool() ? 1 : 0;
        SetBytes(TSqlType{SQL_BOOLEAN, 0, 1, 0, 0}, &b, 1);
        return;
    }
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar: {
        const qint32 v = value.toInt();
        SetBytes(TSqlType{SQL_LONG, 0, 4, 0, 0}, reinterpret_cast<const char*>(&v), 4);
        return;
    }
    // UInt goes with the 64-bit types because a value such as 4000000000 does not fit in the
    // signed 32 bits used above.
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        SetAsInteger(value.toLongLong());
        return;
    case QMetaType::Double:
        SetAsFloat(value.toDouble());
        return;
    case QMetaType::Float: {
        const float f = value.toFloat();
        SetBytes(TSqlType{SQL_FLOAT, 0, 4, 0, 0}, reinterpret_cast<const char*>(&f), 4);
        return;
    }
    case QMetaType::QDate: {
        const ISC_DATE d = IscDate(value.toDate());
        SetBytes(TSqlType{SQL_TYPE_DATE, 0, 4, 0, 0}, reinterpret_cast<const char*>(&d), 4);
        return;
    }
    case QMetaType::QTime: {
        const ISC_TIME t = IscTime(value.toTime());
        SetBytes(TSqlType{SQL_TYPE_TIME, 0, 4, 0, 0}, reinterpret_cast<const char*>(&t), 4);
        return;
    }
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        ISC_TIMESTAMP ts{IscDate(dt.date()), IscTime(dt.time())};
        SetBytes(TSqlType{SQL_TIMESTAMP, 0, 8, 0, 0}, reinterpret_cast<const char*>(&ts), 8);
        return;
    }
    default:
        break;
    }
    // TNumeric is a type registered at run time, so it has no constant for a case label and is
    // compared here. Its integer and scale are passed on without rounding: 1234 with scale -2
    // stands for 12.34.
    if (value.metaType() == QMetaType::fromType<TNumeric>()) {
        const auto n = value.value<TNumeric>();
        SetBytes(TSqlType{SQL_INT64, 0, 8, n.Scale, 0}, reinterpret_cast<const char*>(&n.Value), 8);
        return;
    }
    // The last resort is text, for types not listed above that Qt can turn into a string.
    if (value.canConvert<QString>()) {
        SetAsString(value.toString());
        return;
    }
    throw EDatabaseError(QStringLiteral("Parameter '%1': unsupported value type %2").arg(name_, QString::fromLatin1(value.typeName())));
}

QVariant TParam::AsVariant() const
{
    if (isNull_ || sqlType_.type == 0)
        return {};
    // Here bytes_ holds the blob's content itself, so nothing is fetched, unlike in
    // TField::AsVariant.
    if (sqlType_.type == SQL_BLOB)
        return BlobValue(sqlType_, QByteArray(bytes_.data(), static_cast<qsizetype>(bytes_.size())));
    return DecodeValue(sqlType_, reinterpret_cast<const unsigned char*>(bytes_.data()));
}

// Copies the stored form directly, without decoding to a QVariant and encoding again, so the
// parameter takes the field's type, scale and character set.
void TParam::Assign(const TField& field)
{
    const TSqlType& t = field.sqlType_;
    const unsigned char* data = field.Data();
    if (!data) {
        sqlType_ = t;  // same layout as the non-null rows: no new message
        isNull_ = true;
        return;
    }
    switch (t.type) {
    case SQL_VARYING:
        sqlType_ = t;
        isNull_ = false;
        // Copies the length prefix and the bytes in use, not the whole capacity: 5 bytes of text
        // in a field of 100 give 7 bytes here, while sqlType_.length stays 100.
        bytes_.assign(reinterpret_cast<const char*>(data), 2 + Read<quint16>(data));
        return;
    case SQL_BLOB: {
        // The row has only the id, so the content is read now and the parameter no longer depends
        // on the source row.
        const QByteArray content = field.BlobContent(data);
        SetBytes(t, content.constData(), static_cast<size_t>(content.size()));
        return;
    }
    default:
        sqlType_ = t;
        isNull_ = false;
        bytes_.assign(reinterpret_cast<const char*>(data), t.length);
        return;
    }
}

// ---------------------------------------------------------------------------------------------------

void TIBQuery::TextChanged()
{
    Close();
    ++textVersion_;
    const RewrittenStatement rewritten = RewriteNamedParameters(sql_.Text());
    slotNames_ = rewritten.names;
    // Keep the parameters whose names stay, so that values set before a text change are not lost.
    std::vector<std::unique_ptr<TParam>> params;
    slotParams_.clear();
    // A name used more than once has one slot per use but a single TParam. For :ID, :NAME, :id
    // there are three slots and two parameters, and the first and third slots point to the same
    // one.
    for (const QString& name : slotNames_) {
        TParam* found = nullptr;
        for (auto& p : params)
            if (p->Name().compare(name, Qt::CaseInsensitive) == 0)
                found = p.get();
        if (!found) {
            // Parameters already moved to the new list leave null pointers behind, hence the check
            // on old. Moving the unique_ptr keeps the object's address, so references to a kept
            // parameter stay valid.
            for (auto& old : params_)
                if (old && old->Name().compare(name, Qt::CaseInsensitive) == 0) {
                    params.push_back(std::move(old));
                    found = params.back().get();
                    break;
                }
        }
        if (!found) {
            params.push_back(std::unique_ptr<TParam>(new TParam(this, name)));
            found = params.back().get();
        }
        slotParams_.push_back(found);
    }
    // Parameters whose names are gone are destroyed here, and pointers to them obtained earlier
    // must not be used again.
    params_ = std::move(params);
    // The bindings point at the members of each TParam, so values set later are seen without
    // rebuilding the list. It must be rebuilt whenever slotParams_ changes.
    bound_.clear();
    for (TParam* p : slotParams_)
        bound_.push_back({&p->sqlType_, &p->isNull_, &p->bytes_});
}

TParam* TIBQuery::FindParam(const QString& name)
{
    for (auto& p : params_)
        if (p->Name().compare(name, Qt::CaseInsensitive) == 0)
            return p.get();
    return nullptr;
}

TParam& TIBQuery::ParamByName(const QString& name)
{
    if (TParam* p = FindParam(name))
        return *p;
    throw EDatabaseError(QStringLiteral("Parameter '%1' not found").arg(name));
}

TField* TIBQuery::FindField(const QString& name)
{
    // When two columns share a name, the first one is found.
    for (auto& f : fields_)
        if (f->FieldName().compare(name, Qt::CaseInsensitive) == 0)
            return f.get();
    return nullptr;
}

TField& TIBQuery::FieldByName(const QString& name)
{
    if (TField* f = FindField(name))
        return *f;
    throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(name));
}

// ---- A row of parameters (ParamRow.h) ------------------------------------------------------------

TParamLayout TIBQuery::PrepareParamLayout()
{
    // The input metadata below is read from the prepared statement, so this has to come first.
    Prepare();
    const RewrittenStatement rewritten = RewriteNamedParameters(sql_.Text());
    TParamLayout layout;
    layout.text = rewritten.text;
    layout.marks.assign(rewritten.marks.cbegin(), rewritten.marks.cend());
    layout.names = rewritten.names;
    fb::Status st;
    const fb::Ref<Firebird::IMessageMetadata> in(statement_->Handle()->getInputMetadata(&st));
    const unsigned count = in->getCount(&st);
    layout.declared.resize(count);
    for (unsigned i = 0; i < count; ++i) {
        TSqlType& t = layout.declared[i];
        // Firebird uses the lowest bit of the type code to mark a nullable value. Clearing it
        // turns 449 into 448, SQL_VARYING, so that the code can be compared with the plain
        // constants.
        t.type = in->getType(&st, i) & ~1u;
        t.subType = in->getSubType(&st, i);
        t.length = in->getLength(&st, i);
        t.scale = in->getScale(&st, i);
        t.charSet = in->getCharSet(&st, i) & 0xFF;  // without the collation
    }
    return layout;
}

// The slot must be below the number of parameter marks. The bytes are taken as they are, so a
// VARYING value must already carry its length prefix. Slots of the same name share one parameter,
// and the last value written holds for all of them.
void TIBQuery::SetParamSlotValue(unsigned slot, const TParamValue& value)
{
    TParam& p = *slotParams_[slot];
    p.sqlType_ = value.type;
    p.isNull_ = value.isNull;
    if (!value.isNull)
        p.bytes_.assign(value.bytes);
}
