#pragma once
#include "BatchMessage.h"
#include "BatchText.h"

#include <QString>
#include <QStringList>

#include <future>
#include <memory>
#include <optional>
#include <vector>

class TIBQuery;
class TSerialExecutor;

// Writes the rows of an INSERT (any statement without rows, with named parameters) several per round
// trip, as blocks (BatchText.h) whose parameters are the rows' values (BatchMessage.h). It takes
// each row from the query's parameters through the query's row of parameters (ParamRow.h), and writes
// a row on its own through the query itself.
//
// Each Add takes the query's current parameter values as the next row. Rows are held until K are
// gathered (K from the connection, TIBDatabase::RowsPerCall) or the message would grow past what
// Firebird takes. A blob too long to travel inline (past 32,765 bytes) goes in the block too, cut in
// pieces that the block joins in a variable of its own before the row's call (each piece a place of
// the block, as a row is; text in UTF-8 cut between characters); one longer than kLongInBlock, or in
// a character set of several bytes per character other than UTF-8, is written as a blob of its own
// when its row is added (a round trip or two) and its row goes in the block with the blob's id. A row
// whose message alone would pass the budget is written on its own, in its turn. The values a table's
// rows take alike (KeepsValue) are parameters of the block's own (K0, ...), once for all its rows (a
// row whose kept value holds a blob's content goes on its own).
// When a block fails, its rows are written again one by one with the query, so the error raised is
// the failing row's own (the block's statement left nothing behind); so are the rows held after it,
// in their order, and every row after them.
//
// Through a slow link (a round trip of a millisecond or more) a block executes on a serial executor
// of the object's own (SerialExecutor.h) while the next one gathers, one block at a time, so that the
// caller's work on the rows overlaps the wait; its rows count as written when it has been executed.
// A block that fails there has its rows written again one by one before anything else is written.
//
// Rows still held when the object goes are not written: whoever stops early (an error) rolls back.
// The query's text must not change while the object lives.
class TIBInsertBatch {
public:
    // expectedRows: how many rows the caller means to add (0: unknown). Through a server the rows per
    // round trip are then chosen for them and the link: preparing a block costs the server about half a
    // millisecond per row it holds, once, and each block one round trip, so a small table on a quick
    // link goes in small blocks and a large one, or a slow link, in blocks as large as a statement takes.
    explicit TIBInsertBatch(TIBQuery& insert, qint64 expectedRows = 0);
    ~TIBInsertBatch();
    TIBInsertBatch(const TIBInsertBatch&) = delete;
    TIBInsertBatch& operator=(const TIBInsertBatch&) = delete;

    // The named parameter keeps its value from row to row as a rule (a fixed text, the day's date): a
    // block carries it once for all its rows, and a row whose value differs from the held rows' starts
    // a block of its own values. Before the first Add; a blob parameter is carried per row anyway.
    void KeepsValue(const QString& parameter);
    // Takes the current row; returns how many rows this call wrote (0 while the block fills up).
    qint64 Add();
    // Writes every row held; returns how many.
    qint64 Flush();
    // The longest blob a block carries in pieces.
    static constexpr size_t kLongInBlock = batchmessage::kLongInBlock;
    // Rows per round trip (1: each row on its own, through the query).
    int RowsPerCall() const { return rowsPerCall_; }
    // Rows that went in blocks of several (the others went on their own).
    qint64 RowsInBlocks() const { return rowsInBlocks_; }

private:
    struct Block;

    void Declare();                        // the blocks' shape, from the statement's description
    void TakeRow(TBatchRow& row);          // the query's current values
    void TakeLongBlob(TBatchRow& row, unsigned slot);  // in pieces, or written ahead
    size_t PlacesLimit() const;            // the places of the largest block
    size_t BlockSize(size_t places) const; // the prepared size a block of this many held places goes in
    bool SameKept(const TBatchRow& a, const TBatchRow& b) const;  // the kept parameters' values equal
    void WriteAlone(const TBatchRow& row); // through the query, as a single execution
    qint64 WriteHead();                    // the held rows' first block (or first row); the rest stay held
    // count rows in a block prepared for size; returns the rows written (0: the block was sent to the
    // executor, and its rows moved to flying_)
    qint64 WriteBlock(size_t first, size_t count, size_t size);
    void Send(Block& block, size_t first, size_t count);
    qint64 Complete();                     // waits for the block in flight: its rows written
    Block& BlockFor(size_t size);          // prepared for this many places

    TIBQuery& query_;
    int rowsPerCall_ = 1;
    bool declared_ = false;
    QStringList keptNames_;                // the parameters that keep their values (KeepsValue)
    unsigned slots_ = 0;
    std::optional<TBlockShape> shape_;     // once declared, when the rows go in blocks
    size_t placesByText_ = 1;              // places whose block text stays within its budget
    std::vector<TBatchRow> rows_;          // held rows; only the first held_ are in use
    size_t held_ = 0;
    unsigned heldSize_ = 0;                // the held rows' share of a message
    size_t heldPlaces_ = 0;                // the places the held rows take
    qint64 rowsInBlocks_ = 0;
    std::vector<std::unique_ptr<Block>> blocks_;  // prepared per place count
    std::vector<TBlockPlace> places_;      // of the block being written
    std::vector<TBatchRow> flying_;        // the rows of the block in flight
    size_t inFlight_ = 0;
    std::future<void> flight_;             // the block in flight's execution
    std::unique_ptr<TSerialExecutor> sender_;  // through a slow link; last, so that it goes first
};
