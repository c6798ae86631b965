#pragma once
// Where each column lies in a row as the client library lays it out (a message buffer), and the
// stored form rows are kept in (in memory or a spool file): a null flag per column, then its bytes, a
// VARCHAR only as long as its value. For the database layer only.
#include "FbApi.h"
#include "SqlTypes.h"

#include <cstring>
#include <memory>
#include <vector>

struct TStoredField {
    TSqlType type;
    unsigned offset;      // of its value in a row
    unsigned nullOffset;  // of its 2-byte null flag
};

namespace rowlayout {

inline qint16 NullFlag(const unsigned char* row, unsigned nullOffset)
{
    qint16 flag;
    std::memcpy(&flag, row + nullOffset, 2);
    return flag;
}

// The bytes a non-null value at p takes in the stored form (a VARCHAR's length and its bytes).
inline size_t ValueSize(const TSqlType& type, const unsigned char* p)
{
    if (type.type != SQL_VARYING)
        return type.length;
    quint16 n;
    std::memcpy(&n, p, 2);
    return 2u + n;
}

// Appends one value in the stored form: its null flag, then its bytes.
inline char* PutValue(const TSqlType& type, const unsigned char* row, unsigned offset, unsigned nullOffset, char* out)
{
    const bool isNull = NullFlag(row, nullOffset) != 0;
    *out++ = isNull ? 1 : 0;
    if (isNull)
        return out;
    const size_t n = ValueSize(type, row + offset);
    std::memcpy(out, row + offset, n);
    return out + n;
}

// Where a field of a row to be stored lies: in which row (nullptr: the field is NULL) and at which
// offsets. A row fetched with parts of it elsewhere (the side selection's contents) is stored through
// it; a plain row is its own.
struct TFieldAt {
    const unsigned char* row;
    unsigned offset, nullOffset;
};

template <class At>
size_t CompactSizeAt(const std::vector<TStoredField>& fields, At&& at)
{
    size_t size = 0;
    for (size_t k = 0; k < fields.size(); ++k) {
        const TFieldAt a = at(k);
        size += 1 + (a.row && NullFlag(a.row, a.nullOffset) == 0 ? ValueSize(fields[k].type, a.row + a.offset) : 0);
    }
    return size;
}

template <class At>
char* CompactCopyAt(const std::vector<TStoredField>& fields, At&& at, char* out)
{
    for (size_t k = 0; k < fields.size(); ++k) {
        const TFieldAt a = at(k);
        if (!a.row)
            *out++ = 1;
        else
            out = PutValue(fields[k].type, a.row, a.offset, a.nullOffset, out);
    }
    return out;
}

// Appends a row as a spool file holds it: a 4-byte length, then the row in the stored form. Returns
// the bytes appended.
template <class At>
size_t AppendSpooledAt(const std::vector<TStoredField>& fields, At&& at, std::vector<char>& out)
{
    const auto size = static_cast<quint32>(CompactSizeAt(fields, at));
    const size_t at0 = out.size();
    out.resize(at0 + 4 + size);
    std::memcpy(out.data() + at0, &size, 4);
    CompactCopyAt(fields, at, out.data() + at0 + 4);
    return 4u + size;
}

// The same for a row laid out as fields say.
inline size_t CompactSize(const std::vector<TStoredField>& fields, const unsigned char* row)
{
    return CompactSizeAt(fields, [&](size_t k) { return TFieldAt{row, fields[k].offset, fields[k].nullOffset}; });
}

inline void CompactCopy(const std::vector<TStoredField>& fields, const unsigned char* row, char* out)
{
    CompactCopyAt(fields, [&](size_t k) { return TFieldAt{row, fields[k].offset, fields[k].nullOffset}; }, out);
}

inline size_t AppendSpooled(const std::vector<TStoredField>& fields, const unsigned char* row, std::vector<char>& out)
{
    return AppendSpooledAt(fields, [&](size_t k) { return TFieldAt{row, fields[k].offset, fields[k].nullOffset}; }, out);
}

// A row in the stored form back into a row laid out as fields say.
inline void LoadCompact(const std::vector<TStoredField>& fields, const char* in, unsigned char* row)
{
    for (const TStoredField& f : fields) {
        const qint16 nullFlag = *in++ ? -1 : 0;
        std::memcpy(row + f.nullOffset, &nullFlag, 2);
        if (nullFlag)
            continue;
        const size_t n = ValueSize(f.type, reinterpret_cast<const unsigned char*>(in));
        std::memcpy(row + f.offset, in, n);
        in += n;
    }
}

std::vector<TSqlType> Types(const std::vector<TStoredField>& fields);

} // namespace rowlayout

// The rows of a selection that can go back, in the stored form, in chunks of memory that are never
// moved: a row costs a copy, no allocation of its own.
class TRowStore {
public:
    static constexpr size_t kChunk = 4u << 20;
    void Add(const std::vector<TStoredField>& fields, const unsigned char* row);
    const char* Row(size_t index) const { return rows_[index]; }
    size_t Count() const { return rows_.size(); }

private:
    char* Reserve(size_t size);
    std::vector<std::unique_ptr<char[]>> chunks_;
    size_t used_ = kChunk;  // no chunk yet
    size_t chunkSize_ = kChunk;
    std::vector<const char*> rows_;
};
