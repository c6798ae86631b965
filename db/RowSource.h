#pragma once
// Where the rows of an open selection come from, chosen when it opens (and once more when it is
// counted): straight from the cursor (CursorSource.h), from a spool file (SpoolSource.h: the rest of
// a unidirectional selection, or one another query read for several, SharedSource.h), or from a spool
// file a thread fills while they are gone through (ReadAheadSource.h). The front (TIBQuery) keeps the
// current row's buffer and number; a source puts rows into the buffer. For the database layer only.
#include <QByteArray>
#include <QtGlobal>

class TRowSource {
public:
    virtual ~TRowSource() = default;
    // The row after `current` (-1 before the first) into row; false when there is none (row then
    // keeps the current one).
    virtual bool Next(qsizetype current, unsigned char* row) = 0;
    // Back to the first row, into row; false when the source cannot go back (it has passed it).
    virtual bool First(qsizetype current, unsigned char* row) = 0;
    // Every row read: Rows() is then their count; the last one into row, when the source has it.
    virtual bool Last(unsigned char* row) = 0;
    // Rows fetched so far (or, read ahead, as the server counted them until the end is reached).
    virtual qsizetype Rows() const = 0;
    // The connection closes: its cursors and threads go; the rows already had stay.
    virtual void Detach() noexcept {}
    // A blob's content this source has read for row `row` (read ahead): false when it has none.
    virtual bool TakeBlob(qsizetype row, const unsigned char* blobId, QByteArray& content)
    {
        (void)row, (void)blobId, (void)content;
        return false;
    }
};
