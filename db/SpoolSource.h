#pragma once
// Rows from a spool file. For the database layer only.
#include "RowLayout.h"
#include "RowSource.h"
#include "SpoolFile.h"

#include <memory>

// A selection's rows from a spool file holding all of them from file.firstRow on: written by this
// query (the rest of a unidirectional selection counted by Last) or by another (a shared selection,
// SharedSource.h). Goes forward row by row; First only when the file starts at the first row.
class TSpoolSource : public TRowSource {
public:
    // nextOffset: where the row after the current one starts (0: the current row is the file's first,
    // to be loaded from it).
    TSpoolSource(std::shared_ptr<const TSpoolFile> file, std::vector<TStoredField> layout);

    bool Next(qsizetype current, unsigned char* row) override;
    bool First(qsizetype current, unsigned char* row) override;
    bool Last(unsigned char* row) override;
    qsizetype Rows() const override { return reader_.File().firstRow + RowsThere(); }
    // The file's row `row` (its first, or the one after the current) into row.
    void Load(qint64 offset, unsigned char* row);
    const std::shared_ptr<const TSpoolFile>& File() const { return reader_.Shared(); }

protected:
    // Rows in the file now; a file being written waits for the row (ReadAheadSource.h).
    virtual qsizetype RowsThere() const { return reader_.File().rows; }
    virtual bool WaitFor(qsizetype fileRow) { return fileRow < RowsThere(); }
    virtual qint64 LastOffset() const { return reader_.File().lastOffset; }

    TSpoolReader reader_;
    std::vector<TStoredField> layout_;
    qint64 nextOffset_ = 0;
};
