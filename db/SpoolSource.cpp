/*
 * Walks a spool file forward, translating the query's row numbers to file rows and carrying the
 * next row's offset from one Load to the following Next.
 */
#include "SpoolSource.h"

#include <limits>

TSpoolSource::TSpoolSource(std::shared_ptr<const TSpoolFile> file, std::vector<TStoredField> layout)
    : reader_(std::move(file)), layout_(std::move(layout))
{
}

void TSpoolSource::Load(qint64 offset, unsigned char* row)
{
    const char* stored = nullptr;
    nextOffset_ = reader_.Row(offset, &stored);
    rowlayout::LoadCompact(layout_, stored, row);
}

bool TSpoolSource::Next(qsizetype current, unsigned char* row)
{
    if (!WaitFor(current + 1 - reader_.File().firstRow))
        return false;  // the last row stays current
    // With firstRow 5, moving on from row 4 starts the file at offset 0.
    Load(current + 1 == reader_.File().firstRow ? 0 : nextOffset_, row);
    return true;
}

bool TSpoolSource::First(qsizetype current, unsigned char* row)
{
    if (reader_.File().firstRow != 0)
        return current == 0;
    Load(0, row);
    return true;
}

bool TSpoolSource::Last(unsigned char* row)
{
    // The result is ignored: the call lets an overriding WaitFor reach the end before the row
    // count is used.
    WaitFor(std::numeric_limits<qsizetype>::max());
    if (Rows() == 0)
        return false;
    Load(LastOffset(), row);
    return true;
}
