#pragma once
#include "FbRef.h"
#include "SqlTypes.h"

#include <QString>
#include <QHash>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

namespace Firebird { class IStatement; class IMessageMetadata; }
class TIBQuery;

// Writes the rows of an INSERT (any statement without rows, with named parameters) several per round
// trip. Firebird 3 has no batch interface: K rows go as one prepared
//   EXECUTE BLOCK (F0 SMALLINT = ?, A0_0 <type> = ?, ..., F<K-1> SMALLINT = ?, A<K-1>_<n-1> <type> = ?) AS
//   DECLARE PROCEDURE R (P0 <type>, ..., P<n-1> <type>) AS BEGIN <statement>; END
//   BEGIN IF (F0 > 0) THEN EXECUTE PROCEDURE R(:A0_0, ..., :A0_<n-1>); ... END
// whose parameters are declared with the types the statement's own parameters have (the destination
// columns), while the values travel in the types they were set with, as a single execution sends
// them: the server converts them the same way, so the rows written are the same bytes. The statement
// is in the block once, as a routine of its own called per row: a block of INSERTs holds at most 255
// of them (each a context of the statement), the calls are not counted.
//
// Each Add takes the query's current parameter values as the next row. Rows are held until K are
// gathered (K from the connection, TIBDatabase::RowsPerCall) or the message would grow past what
// Firebird takes. A blob too long to travel inline (past 32,765 bytes) goes in the block too, cut in
// pieces that the block joins in a variable of its own before the row's call (each piece a place of
// the block, as a row is; text in UTF-8 cut between characters); one longer than kLongInBlock, or in
// a character set of several bytes per character other than UTF-8, is written as a blob of its own
// when its row is added (a round trip or two) and its row goes in the block with the blob's id. A row
// whose message alone would pass the budget is written on its own, in its turn. The values a table's
// rows take alike (KeepsValue) are parameters of the block's own (K0, ...), once for all its rows.
// When a block fails, its rows are written again one by one with the query, so the error raised is
// the failing row's own (the block's statement left nothing behind).
//
// Through a slow link (a round trip of a millisecond or more) a block executes on a thread of the
// object's own while the next one gathers, one block at a time, so that the caller's work on the rows
// overlaps the wait; its rows count as written when it has been executed. A block that fails there
// has its rows written again one by one before anything else is written.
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
    static constexpr size_t kLongInBlock = 256u << 10;
    // Rows per round trip (1: each row on its own, through the query).
    int RowsPerCall() const { return rowsPerCall_; }
    // Rows that went in blocks of several (the others went on their own).
    qint64 RowsInBlocks() const { return rowsInBlocks_; }

private:
    struct Value {
        TSqlType type;
        bool isNull = true;
        bool byId = false;           // a blob too long to travel inline: it was written ahead, the block carries its id
        unsigned pieces = 0;         // a blob too long to travel inline, sent in this many pieces before its row
        unsigned char blobId[8]{};
        std::string bytes;  // as the parameter holds it: fixed-size value, VARYING with its length, blob content
    };
    struct Row {
        std::vector<Value> values;
        unsigned messageSize = 0;  // the row's share of a block's message, with room for alignment
        bool alone = false;        // cannot travel in a block
        unsigned places = 1;       // the places of a block it takes: its pieces and itself
    };
    struct Block;

    void Declare();                      // the block's parameter declarations, from the statement's own
    void WriteAlone(const Row& row);     // through the query, as a single execution
    size_t BlockSize(size_t places) const; // the prepared size a block of this many held places goes in
    bool InPieces(unsigned slot, const Value& v) const;  // a long blob that can go in the block in pieces
    bool SameKept(const Row& a, const Row& b) const;     // the kept parameters' values equal
    qint64 WriteHead();                  // the held rows' first block (or first row); the rest stay held
    // count rows in a block prepared for size; returns the rows written (0: the block was sent to the
    // thread, and its rows moved to flying_)
    qint64 WriteBlock(size_t first, size_t count, size_t size);
    qint64 Complete();                   // waits for the block in flight: its rows written

    Block& BlockFor(size_t size);
    // A block's text: its head (the kept values), each row's parameters, the routine, each row's statements.
    QString BlockHead() const;
    QString RowParameters(size_t row) const;
    QString BlockRoutine() const;
    QString RowStatements(size_t row) const;
    void Restore(const Row& row);        // the row's values back into the query's parameters

    TIBQuery& query_;
    int rowsPerCall_ = 1;
    bool declared_ = false;
    unsigned slots_ = 0;
    std::vector<QString> declarations_;  // the declared type of each slot
    std::vector<int> accumulator_;       // per slot: the block variable a long blob's pieces are joined in, or -1
    QStringList keptNames_;              // the parameters that keep their values (KeepsValue)
    std::vector<int> kept_;              // per slot: its place among the values a block carries once, or -1
    std::vector<unsigned> keptSlots_;    // per value a block carries once: its slot
    std::vector<unsigned> rowSlots_;     // the slots each row carries, in order
    QHash<unsigned, unsigned> bytesPerCharacter_;  // of the connection's character sets
    size_t heldPlaces_ = 0;              // places the held rows take
    std::vector<QString> bodyParts_;     // the statement's text around its parameters (slots + 1 parts)
    size_t rowsByText_ = 1;              // rows whose block text stays within Firebird's statement length
    std::vector<Row> rows_;              // held rows; only the first held_ are in use
    qint64 rowsInBlocks_ = 0;
    size_t held_ = 0;
    unsigned heldSize_ = 0;
    std::vector<std::unique_ptr<Block>> blocks_;  // prepared per row count
    struct Place {
        const Row* row = nullptr;  // nullptr: a place no row uses
        qint16 flag = 0;
        int pieceSlot = -1;        // a piece of this slot's blob, [from, to) of its bytes
        size_t from = 0, to = 0;
    };
    std::vector<Place> places_;  // of the block being written
    struct Sending;
    std::unique_ptr<Sending> sending_;  // through a slow link
    std::vector<Row> flying_;            // the rows of the block in flight
    size_t inFlight_ = 0;
};
