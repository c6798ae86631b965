#include "IBQuery.h"

#include "Charset.h"
#include "FbApi.h"
#include "IBDatabase.h"
#include "IBTransaction.h"
#include "ParamRewriter.h"
#include "ValueText.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QTemporaryFile>
#include <QLocale>
#include <QTime>
#include <QTimeZone>

#include <cmath>
#include <cstring>
#include <unistd.h>

namespace {

constexpr unsigned kMaxVarying = 32765;  // longest text a VARCHAR message slot may hold
constexpr int kJulianDayOfFirebirdEpoch = 2400001;  // 17 November 1858, day 0 of ISC_DATE

const bool kNumericConverters = [] {
    QMetaType::registerConverter<TNumeric, double>(&TNumeric::ToDouble);
    QMetaType::registerConverter<TNumeric, QString>(&TNumeric::ToString);
    return true;
}();


template <class T>
T Read(const unsigned char* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void Write(std::string& bytes, T v)
{
    bytes.resize(sizeof v);
    std::memcpy(bytes.data(), &v, sizeof v);
}

QDate DateOf(ISC_DATE d) { return QDate::fromJulianDay(static_cast<qint64>(d) + kJulianDayOfFirebirdEpoch); }
QTime TimeOf(ISC_TIME t) { return QTime::fromMSecsSinceStartOfDay(static_cast<int>(t / 10)); }
ISC_DATE IscDate(const QDate& d) { return static_cast<ISC_DATE>(d.toJulianDay() - kJulianDayOfFirebirdEpoch); }
ISC_TIME IscTime(const QTime& t) { return static_cast<ISC_TIME>(t.msecsSinceStartOfDay()) * 10; }

qint64 Pow10(int n)
{
    qint64 p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

// The value of a non-blob slot laid out as in a Firebird message (VARCHAR: 2-byte length, then bytes).
QVariant DecodeValue(const TSqlType& t, const unsigned char* data)
{
    switch (t.type) {
    case SQL_TEXT:
        if (t.charSet == charset::Octets)
            return QByteArray(reinterpret_cast<const char*>(data), t.length);
        return charset::Decode(reinterpret_cast<const char*>(data), t.length, t.charSet);
    case SQL_VARYING: {
        const auto len = Read<quint16>(data);
        if (t.charSet == charset::Octets)
            return QByteArray(reinterpret_cast<const char*>(data + 2), len);
        return charset::Decode(reinterpret_cast<const char*>(data + 2), len, t.charSet);
    }
    case SQL_SHORT:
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
    unsigned cap = 32;
    while (cap < size) cap *= 2;
    return std::min(cap, kMaxVarying);
}

} // namespace

// ---------------------------------------------------------------------------------------------------

double TNumeric::ToDouble() const
{
    return static_cast<double>(Value) / static_cast<double>(Pow10(-Scale));
}

QString TNumeric::ToString() const
{
    if (Scale >= 0)
        return QString::number(Value);
    const bool negative = Value < 0;
    // Work on the magnitude as unsigned so that the lowest int64 survives.
    const quint64 magnitude = negative ? quint64(0) - static_cast<quint64>(Value) : static_cast<quint64>(Value);
    QString digits = QString::number(magnitude);
    const int decimals = -Scale;
    if (digits.size() <= decimals)
        digits = QString(decimals - digits.size() + 1, u'0') + digits;
    digits.insert(digits.size() - decimals, u'.');
    return negative ? u'-' + digits : digits;
}

// ---------------------------------------------------------------------------------------------------

struct TIBQuery::RowStore {
    static constexpr size_t kChunk = 4u << 20;
    std::vector<std::unique_ptr<char[]>> chunks;
    size_t used = kChunk;  // no chunk yet
    size_t chunkSize = kChunk;
    std::vector<const char*> rows;

    char* Reserve(size_t size)
    {
        if (used + size > chunkSize) {
            chunkSize = std::max(kChunk, size);
            chunks.emplace_back(new char[chunkSize]);
            used = 0;
        }
        char* p = chunks.back().get() + used;
        used += size;
        return p;
    }
};

// The rows of a unidirectional query from the current one on, each as a 4-byte length and the row in
// its stored form, in a temporary file that goes with the query's close. Written and read in large
// pieces, so that a row costs a copy and no call into the file.
struct TIBQuery::Spool {
    static constexpr qint64 kPiece = 1 << 20;
    QTemporaryFile file{QDir::tempPath() + QStringLiteral("/velmora-rows-XXXXXX")};
    qsizetype firstRow = 0;   // row number of the first row in the file
    qint64 lastOffset = 0;    // where the last row starts
    qint64 nextOffset = 0;    // where the row after the current one starts
    std::vector<char> pending;  // written rows not yet in the file
    std::vector<char> piece;    // a piece of the file read back
    qint64 pieceOffset = 0;
    qint64 pieceSize = 0;

    void Fail(const QString& what) const
    {
        throw EDatabaseError(QStringLiteral("Temporary file of a query (%1): %2").arg(what, file.errorString()));
    }
    void Flush()
    {
        if (pending.empty())
            return;
        if (file.write(pending.data(), static_cast<qint64>(pending.size())) != static_cast<qint64>(pending.size()))
            Fail(QStringLiteral("write"));
        pending.clear();
    }
    // The bytes [offset, offset + size) of the file, valid until the next call.
    const char* Read(qint64 offset, qint64 size)
    {
        if (offset < pieceOffset || offset + size > pieceOffset + pieceSize) {
            piece.resize(static_cast<size_t>(std::max(kPiece, size)));
            if (!file.seek(offset))
                Fail(QStringLiteral("seek"));
            pieceSize = file.read(piece.data(), static_cast<qint64>(piece.size()));
            pieceOffset = offset;
            if (pieceSize < size)
                Fail(QStringLiteral("read"));
        }
        return piece.data() + (offset - pieceOffset);
    }
};

// ---------------------------------------------------------------------------------------------------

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
    lines_ = text.split(u'\n');
    query_->TextChanged();
}

// ---------------------------------------------------------------------------------------------------

const unsigned char* TField::Data() const
{
    const unsigned char* row = query_->CurrentRow();
    if (!row || Read<qint16>(row + nullOffset_) != 0)
        return nullptr;
    return row + offset_;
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
        return BlobValue(sqlType_, query_->ReadBlob(data));
    return DecodeValue(sqlType_, data);
}

QString TField::AsString() const
{
    const unsigned char* data = Data();
    if (!data)
        return {};
    return valuetext::ToText(AsVariant());
}

qint64 TField::AsInteger() const
{
    return valuetext::ToInteger(AsVariant());
}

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
        return query_->ReadBlob(data);
    default:
        return {};
    }
}

// ---------------------------------------------------------------------------------------------------

void TParam::SetBytes(const TSqlType& type, const char* data, size_t size)
{
    sqlType_ = type;
    isNull_ = false;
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
    if (size > kMaxVarying) {
        SetBytes(TSqlType{SQL_BLOB, isc_blob_text, 8, 0, cs}, bytes.constData(), size);
        return;
    }
    unsigned capacity = VaryingCapacity(size);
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
    if (value.metaType() == QMetaType::fromType<TNumeric>()) {
        const auto n = value.value<TNumeric>();
        SetBytes(TSqlType{SQL_INT64, 0, 8, n.Scale, 0}, reinterpret_cast<const char*>(&n.Value), 8);
        return;
    }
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
    if (sqlType_.type == SQL_BLOB)
        return BlobValue(sqlType_, QByteArray::fromStdString(bytes_));
    return DecodeValue(sqlType_, reinterpret_cast<const unsigned char*>(bytes_.data()));
}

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
        bytes_.assign(reinterpret_cast<const char*>(data), 2 + Read<quint16>(data));
        return;
    case SQL_BLOB: {
        const QByteArray content = field.query_->ReadBlob(data);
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

TIBQuery::TIBQuery() : sql_(this), rows_(std::make_unique<RowStore>()), status_(std::make_unique<fb::Status>()) {}

TIBQuery::~TIBQuery()
{
    ReleaseHandles();
    if (database_)
        database_->Unregister(this);
}

void TIBQuery::SetDatabase(TIBDatabase* database)
{
    if (database == database_)
        return;
    ReleaseHandles();
    if (database_)
        database_->Unregister(this);
    database_ = database;
    if (database_)
        database_->Register(this);
}

TIBTransaction* TIBQuery::Transaction() const
{
    return database_ ? database_->DefaultTransaction() : nullptr;
}

void TIBQuery::TextChanged()
{
    Close();
    ++textVersion_;
    const RewrittenStatement rewritten = RewriteNamedParameters(sql_.Text());
    slotNames_ = rewritten.names;
    // Keep the parameters whose names stay, so that values set before a text change are not lost.
    std::vector<std::unique_ptr<TParam>> params;
    slotParams_.clear();
    for (const QString& name : slotNames_) {
        TParam* found = nullptr;
        for (auto& p : params)
            if (p->Name().compare(name, Qt::CaseInsensitive) == 0)
                found = p.get();
        if (!found) {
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
    params_ = std::move(params);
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

void TIBQuery::SetUniDirectional(bool value)
{
    Close();
    uniDirectional_ = value;
}

TIBTransaction& TIBQuery::RunningTransaction()
{
    if (!database_)
        throw EDatabaseError(QStringLiteral("Database not assigned"));
    if (!database_->Connected())
        database_->Open();
    TIBTransaction* t = database_->DefaultTransaction();
    if (!t)
        throw EDatabaseError(QStringLiteral("Transaction not assigned"));
    if (!t->InTransaction())
        t->StartTransaction();
    return *t;
}

void TIBQuery::Prepare()
{
    TIBTransaction& transaction = RunningTransaction();
    if (statement_ && preparedVersion_ == textVersion_ && preparedGeneration_ == database_->Generation())
        return;
    ReleaseHandles();
    const QString text = sql_.Text();
    if (text.trimmed().isEmpty())
        throw EDatabaseError(QStringLiteral("Empty query"));
    const RewrittenStatement rewritten = RewriteNamedParameters(text);
    const QByteArray bytes = charset::Encode(rewritten.text, database_->ConnectionCharsetId());
    fb::Status st;
    Firebird::IAttachment* att = database_->RequireHandle();
    Firebird::IStatement* stmt = att->prepare(&st, transaction.Handle(), static_cast<unsigned>(bytes.size()), bytes.constData(),
                                              database_->SQLDialect(), Firebird::IStatement::PREPARE_PREFETCH_METADATA);
    st.check();
    fb::Ref<Firebird::IStatement> statement(stmt);
    statementType_ = statement->getType(&st);
    st.check();
    fb::Ref<Firebird::IMessageMetadata> outMeta(statement->getOutputMetadata(&st));
    st.check();
    fb::Ref<Firebird::IMessageMetadata> declaredIn(statement->getInputMetadata(&st));
    st.check();
    const unsigned inputs = declaredIn->getCount(&st);
    st.check();
    if (inputs != static_cast<unsigned>(slotNames_.size()))
        throw EDatabaseError(QStringLiteral("The statement has %1 parameters, but %2 were named").arg(inputs).arg(slotNames_.size()));
    statement_ = statement.release();
    outMeta_ = outMeta.release();
    preparedVersion_ = textVersion_;
    preparedGeneration_ = database_->Generation();
}

void TIBQuery::BindInput()
{
    const size_t count = slotParams_.size();
    if (count == 0)
        return;
    static const TSqlType kUnset{SQL_VARYING, 0, 1, 0, 0};
    bool same = inMeta_ && inTypes_.size() == count;
    for (size_t i = 0; same && i < count; ++i) {
        const TSqlType& t = slotParams_[i]->sqlType_.type ? slotParams_[i]->sqlType_ : kUnset;
        same = t == inTypes_[i];
    }
    fb::Status& st = *status_;
    if (!same) {
        inTypes_.resize(count);
        fb::Ref<Firebird::IMetadataBuilder> builder(fb::Master()->getMetadataBuilder(&st, static_cast<unsigned>(count)));
        st.check();
        for (size_t i = 0; i < count; ++i) {
            const TSqlType& t = slotParams_[i]->sqlType_.type ? slotParams_[i]->sqlType_ : kUnset;
            inTypes_[i] = t;
            const auto idx = static_cast<unsigned>(i);
            builder->setType(&st, idx, t.type + 1);
            builder->setSubType(&st, idx, t.subType);
            builder->setLength(&st, idx, t.type == SQL_BLOB ? 8 : t.length);
            builder->setScale(&st, idx, t.scale);
            builder->setCharSet(&st, idx, t.charSet);
            st.check();
        }
        fb::Ref<Firebird::IMessageMetadata> meta(builder->getMetadata(&st));
        st.check();
        inOffsets_.resize(count);
        inNullOffsets_.resize(count);
        for (unsigned i = 0; i < count; ++i) {
            inOffsets_[i] = meta->getOffset(&st, i);
            inNullOffsets_[i] = meta->getNullOffset(&st, i);
        }
        const unsigned length = meta->getMessageLength(&st);
        st.check();
        inBuffer_.assign(length, 0);
        if (inMeta_)
            inMeta_->release();
        inMeta_ = meta.release();
    }
    unsigned char* buffer = inBuffer_.data();
    for (size_t i = 0; i < count; ++i) {
        const TParam& p = *slotParams_[i];
        const qint16 nullFlag = (p.isNull_ || p.sqlType_.type == 0) ? -1 : 0;
        std::memcpy(buffer + inNullOffsets_[i], &nullFlag, 2);
        if (nullFlag)
            continue;
        if (p.sqlType_.type == SQL_BLOB) {
            TIBTransaction* t = Transaction();
            ISC_QUAD blobId{};
            fb::Ref<Firebird::IBlob> blob(database_->RequireHandle()->createBlob(&st, t->Handle(), &blobId, 0, nullptr));
            st.check();
            const std::string& content = p.bytes_;
            for (size_t pos = 0; pos < content.size(); pos += 32768) {
                const auto piece = static_cast<unsigned>(std::min<size_t>(32768, content.size() - pos));
                blob->putSegment(&st, piece, content.data() + pos);
                st.check();
            }
            blob->close(&st);
            st.check();
            (void)blob.release();  // close() released it
            std::memcpy(buffer + inOffsets_[i], &blobId, sizeof blobId);
        } else {
            std::memcpy(buffer + inOffsets_[i], p.bytes_.data(), p.bytes_.size());
        }
    }
}

void TIBQuery::BuildFields()
{
    fields_.clear();
    fb::Status st;
    const unsigned count = outMeta_->getCount(&st);
    st.check();
    for (unsigned i = 0; i < count; ++i) {
        TSqlType t;
        t.type = outMeta_->getType(&st, i) & ~1u;
        t.subType = outMeta_->getSubType(&st, i);
        t.length = outMeta_->getLength(&st, i);
        t.scale = outMeta_->getScale(&st, i);
        t.charSet = outMeta_->getCharSet(&st, i);
        const char* alias = outMeta_->getAlias(&st, i);
        const char* field = outMeta_->getField(&st, i);
        const unsigned offset = outMeta_->getOffset(&st, i);
        const unsigned nullOffset = outMeta_->getNullOffset(&st, i);
        st.check();
        const QString name = QString::fromUtf8(alias && *alias ? alias : field);
        fields_.push_back(std::unique_ptr<TField>(new TField(this, static_cast<int>(i), name, t, offset, nullOffset)));
    }
    rowBuffer_.assign(outMeta_->getMessageLength(&st), 0);
    st.check();
}

void TIBQuery::Open()
{
    Close();
    Prepare();
    if (statementType_ != isc_info_sql_stmt_select && statementType_ != isc_info_sql_stmt_select_for_upd)
        throw EDatabaseError(QStringLiteral("The statement does not return rows; use ExecSQL"));
    BindInput();
    TIBTransaction& transaction = RunningTransaction();
    fb::Status st;
    Firebird::IResultSet* cursor =
        statement_->openCursor(&st, transaction.Handle(), inMeta_, inMeta_ ? inBuffer_.data() : nullptr, outMeta_, 0);
    st.check();
    cursor_ = cursor;
    BuildFields();
    opened_ = true;
    fetchedAll_ = false;
    eof_ = !FetchNext();
}

void TIBQuery::ExecSQL()
{
    Close();
    executedChange_ = false;
    Prepare();
    BindInput();
    TIBTransaction& transaction = RunningTransaction();
    fb::Status& st = *status_;
    if (statementType_ == isc_info_sql_stmt_select || statementType_ == isc_info_sql_stmt_select_for_upd) {
        fb::Ref<Firebird::IResultSet> cursor(
            statement_->openCursor(&st, transaction.Handle(), inMeta_, inMeta_ ? inBuffer_.data() : nullptr, outMeta_, 0));
        st.check();
        cursor->close(&st);
        if (!st.failed())
            (void)cursor.release();
        return;
    }
    std::vector<unsigned char> out;
    const unsigned outCount = outMeta_->getCount(&st);
    if (outCount > 0)
        out.assign(outMeta_->getMessageLength(&st), 0);
    Firebird::ITransaction* before = transaction.Handle();
    Firebird::ITransaction* after = statement_->execute(&st, before, inMeta_, inMeta_ ? inBuffer_.data() : nullptr,
                                                        outCount > 0 ? outMeta_ : nullptr, outCount > 0 ? out.data() : nullptr);
    st.check();
    // "COMMIT" and "ROLLBACK" end the transaction and the client library releases it: never touch `before` again.
    if (after != before)
        transaction.Adopt(after);
    executedChange_ = statementType_ == isc_info_sql_stmt_insert || statementType_ == isc_info_sql_stmt_update ||
                      statementType_ == isc_info_sql_stmt_delete;
}

qint64 TIBQuery::RowsAffected()
{
    if (!executedChange_ || !statement_)
        return 0;
    fb::Status st;
    const auto count = statement_->getAffectedRecords(&st);
    st.check();
    return static_cast<qint64>(count);
}

bool TIBQuery::FetchNext()
{
    if (!cursor_ || fetchedAll_)
        return false;
    fb::Status& st = *status_;
    const int result = cursor_->fetchNext(&st, rowBuffer_.data());
    st.check();
    if (result != Firebird::IStatus::RESULT_OK) {
        fetchedAll_ = true;
        CloseCursor();
        return false;
    }
    if (!uniDirectional_) {
        char* out = rows_->Reserve(CompactSize());
        rows_->rows.push_back(out);
        CompactCopy(out);
    }
    ++rowCount_;
    current_ = rowCount_ - 1;
    hasRow_ = true;
    return true;
}

// The stored form of a row: a null flag per field, then its bytes (a VARCHAR only as long as its value).
size_t TIBQuery::CompactSize() const
{
    const unsigned char* p = rowBuffer_.data();
    size_t size = 0;
    for (const auto& f : fields_) {
        size += 1;
        if (Read<qint16>(p + f->nullOffset_) == 0)
            size += f->sqlType_.type == SQL_VARYING ? 2 + Read<quint16>(p + f->offset_) : f->sqlType_.length;
    }
    return size;
}

void TIBQuery::CompactCopy(char* out) const
{
    const unsigned char* p = rowBuffer_.data();
    for (const auto& f : fields_) {
        const bool isNull = Read<qint16>(p + f->nullOffset_) != 0;
        *out++ = isNull ? 1 : 0;
        if (isNull)
            continue;
        const size_t n = f->sqlType_.type == SQL_VARYING ? 2 + Read<quint16>(p + f->offset_) : f->sqlType_.length;
        std::memcpy(out, p + f->offset_, n);
        out += n;
    }
}

void TIBQuery::LoadCompact(const char* in)
{
    unsigned char* p = rowBuffer_.data();
    for (const auto& f : fields_) {
        const qint16 nullFlag = *in++ ? -1 : 0;
        std::memcpy(p + f->nullOffset_, &nullFlag, 2);
        if (nullFlag)
            continue;
        const size_t n = f->sqlType_.type == SQL_VARYING ? 2 + Read<quint16>(reinterpret_cast<const unsigned char*>(in))
                                                          : f->sqlType_.length;
        std::memcpy(p + f->offset_, in, n);
        in += n;
    }
}

void TIBQuery::LoadRow(qsizetype row)
{
    LoadCompact(rows_->rows[static_cast<size_t>(row)]);
    current_ = row;
    hasRow_ = true;
}

void TIBQuery::SpoolRemaining()
{
    auto spool = std::make_unique<Spool>();
    if (!spool->file.open())
        spool->Fail(QStringLiteral("create"));
    // Only the open file keeps the rows: no copy of the company's data outlives the process, even when
    // it is killed.
    ::unlink(QFile::encodeName(spool->file.fileName()).constData());
    spool->firstRow = current_;
    qint64 offset = 0;
    // The current row first, then every row the cursor still has.
    bool more = true;
    while (more) {
        const auto size = static_cast<quint32>(CompactSize());
        spool->lastOffset = offset;
        const size_t at = spool->pending.size();
        spool->pending.resize(at + 4 + size);
        std::memcpy(spool->pending.data() + at, &size, 4);
        CompactCopy(spool->pending.data() + at + 4);
        offset += 4 + static_cast<qint64>(size);
        if (static_cast<qint64>(spool->pending.size()) >= Spool::kPiece)
            spool->Flush();
        more = FetchNext();
    }
    spool->Flush();
    spool->pending.shrink_to_fit();
    spool_ = std::move(spool);
}

void TIBQuery::LoadSpooled(qint64 offset, qsizetype row)
{
    quint32 size = 0;
    std::memcpy(&size, spool_->Read(offset, 4), 4);
    LoadCompact(spool_->Read(offset + 4, size));
    spool_->nextOffset = offset + 4 + static_cast<qint64>(size);
    current_ = row;
    hasRow_ = true;
}

void TIBQuery::First()
{
    if (!opened_)
        throw EDatabaseError(QStringLiteral("Dataset not open"));
    if (rowCount_ == 0) {
        eof_ = true;
        return;
    }
    if (spool_ && spool_->firstRow == 0) {
        LoadSpooled(0, 0);
    } else if (uniDirectional_) {
        if (current_ != 0)
            throw EDatabaseError(QStringLiteral("A unidirectional query cannot go back to its first row"));
    } else {
        LoadRow(0);
    }
    eof_ = false;
}

void TIBQuery::Next()
{
    if (!opened_)
        throw EDatabaseError(QStringLiteral("Dataset not open"));
    if (eof_)
        return;
    if (spool_) {
        if (current_ + 1 < rowCount_)
            LoadSpooled(spool_->nextOffset, current_ + 1);
        else
            eof_ = true;  // the last row stays current
        return;
    }
    if (!uniDirectional_ && current_ + 1 < rowCount_) {
        LoadRow(current_ + 1);
        return;
    }
    if (!FetchNext()) {
        eof_ = true;
        if (!uniDirectional_ && rowCount_ > 0)
            LoadRow(rowCount_ - 1);  // at the end the last row stays current
    }
}

void TIBQuery::Last()
{
    if (!opened_)
        throw EDatabaseError(QStringLiteral("Dataset not open"));
    if (uniDirectional_) {
        // The rows still to come go to a file rather than to memory, the current one with them.
        if (!spool_ && hasRow_ && !eof_)
            SpoolRemaining();
        if (spool_ && rowCount_ > 0)
            LoadSpooled(spool_->lastOffset, rowCount_ - 1);
        eof_ = true;
        return;
    }
    while (FetchNext()) {
    }
    if (rowCount_ > 0)
        LoadRow(rowCount_ - 1);
    eof_ = true;
}

bool TIBQuery::IsEmpty() const
{
    return rowCount_ == 0;
}

void TIBQuery::CloseCursor() noexcept
{
    if (!cursor_)
        return;
    fb::Status st;
    cursor_->close(&st);
    if (st.failed())
        cursor_->release();  // e.g. its transaction has ended: nothing left to close
    cursor_ = nullptr;
}

void TIBQuery::Close()
{
    if (!opened_ && !cursor_)
        return;  // ExecSQL calls this before every run: nothing to free for a statement without rows
    CloseCursor();
    rows_ = std::make_unique<RowStore>();
    spool_.reset();
    rowCount_ = 0;
    current_ = -1;
    hasRow_ = false;
    eof_ = true;
    opened_ = false;
    fetchedAll_ = false;
}

void TIBQuery::ReleaseHandles()
{
    CloseCursor();
    fetchedAll_ = true;
    fb::Status st;
    if (statement_) {
        statement_->free(&st);
        if (st.failed())
            statement_->release();
        statement_ = nullptr;
    }
    if (outMeta_) {
        outMeta_->release();
        outMeta_ = nullptr;
    }
    if (inMeta_) {
        inMeta_->release();
        inMeta_ = nullptr;
    }
    inTypes_.clear();
    preparedVersion_ = 0;
}

QByteArray TIBQuery::ReadBlob(const unsigned char* blobId) const
{
    TIBTransaction* t = Transaction();
    if (!database_ || !database_->Connected() || !t || !t->InTransaction())
        throw EDatabaseError(QStringLiteral("A blob cannot be read: its transaction has ended"));
    ISC_QUAD id;
    std::memcpy(&id, blobId, sizeof id);
    fb::Status st;
    fb::Ref<Firebird::IBlob> blob(database_->Handle()->openBlob(&st, t->Handle(), &id, 0, nullptr));
    st.check();
    QByteArray content;
    char piece[32768];
    for (;;) {
        unsigned got = 0;
        const int result = blob->getSegment(&st, sizeof piece, piece, &got);
        st.check();
        if (result == Firebird::IStatus::RESULT_NO_DATA)
            break;
        content.append(piece, got);
    }
    blob->close(&st);
    if (!st.failed())
        (void)blob.release();
    return content;
}
