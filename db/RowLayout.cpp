/*
 * Packs stored rows end to end in chunks: Add measures a row, Reserve hands out the bytes,
 * CompactCopy fills them.
 */
#include "RowLayout.h"

#include <algorithm>

std::vector<TSqlType> rowlayout::Types(const std::vector<TStoredField>& fields)
{
    std::vector<TSqlType> types;
    types.reserve(fields.size());
    for (const TStoredField& f : fields)
        types.push_back(f.type);
    return types;
}

char* TRowStore::Reserve(size_t size)
{
    // used_ starts at kChunk, so even a one-byte first row opens a chunk.
    if (used_ + size > chunkSize_) {
        // A row over 4 MiB gets a chunk of exactly its size.
        chunkSize_ = std::max(kChunk, size);
        chunks_.emplace_back(new char[chunkSize_]);
        used_ = 0;
    }
    char* p = chunks_.back().get() + used_;
    used_ += size;
    return p;
}

void TRowStore::Add(const std::vector<TStoredField>& fields, const unsigned char* row)
{
    char* out = Reserve(rowlayout::CompactSize(fields, row));
    rows_.push_back(out);
    rowlayout::CompactCopy(fields, row, out);
}
