#pragma once
// The rows a batch holds (TIBInsertBatch) and the input message of a block that carries them: which
// place of the block holds what, the type each value travels in, and the message's bytes. Pure
// functions of the rows and the block's shape (BatchText.h), tested as data.
#include "BatchText.h"
#include "SqlTypes.h"

#include <QtGlobal>

#include <string>
#include <vector>

// One slot's value of a held row.
struct TBatchValue {
    TSqlType type;           // the type it was set with (type 0: never set, and null)
    bool isNull = true;
    bool byId = false;       // a blob too long to travel inline: it was written ahead, the block carries its id
    unsigned pieces = 0;     // a blob too long to travel inline, sent in this many pieces before its row
    unsigned char blobId[8]{};
    std::string bytes;       // as the parameter holds it: fixed-size value, VARYING with its length, blob content
};

// A held row: its values, one per slot.
struct TBatchRow {
    std::vector<TBatchValue> values;
    unsigned messageSize = 0;  // its share of a block's message, with room for alignment
    bool alone = false;        // cannot travel in a block
    unsigned places = 1;       // the places of a block it takes: its pieces and itself
};

// What one place of a block holds.
struct TBlockPlace {
    const TBatchRow* row = nullptr;  // nullptr: a place no row uses
    qint16 flag = 0;
    int pieceSlot = -1;              // a piece of this slot's blob: [from, to) of its bytes
    size_t from = 0, to = 0;
};

namespace batchmessage {

// What one block's message may carry. Firebird 3 takes messages of some megabytes (measured: 4 MB,
// and 8 MB past the request's size limit); a message that photos fill before the text is full
// measured faster at 1 MB than at 512 KB across a slow link (about 4 % off a separation at 200,000
// products).
constexpr unsigned kMessageBudget = 1024u << 10;
// Per slot of a place in a block's message: its null indicator and the worst alignment padding.
constexpr unsigned kSlotOverhead = 2 + 8;
// The longest blob a block carries in pieces; longer ones are written ahead and go by id.
constexpr size_t kLongInBlock = 256u << 10;
// A slot with nothing in it (a place no row uses, the other slots of a piece's place).
inline constexpr TSqlType kUnused{448 /* VARYING */, 0, 1, 0, 0};
// A place's flag.
inline constexpr TSqlType kFlag{500 /* SMALLINT */, 0, 2, 0, 0};

// The type a value travels in inside a block's message. A blob goes inline, as text of the blob's
// charset (binary ones as OCTETS): the server makes the blob when it assigns the parameter, so no
// round trip per blob; byId: it goes as the id of a blob written ahead. Values without a type (never
// set) travel as a null text, as in a single run.
TSqlType MessageType(const TSqlType& type, bool isNull, size_t size, bool byId = false);
// A slot's share of a block's message.
unsigned MessageSize(const TSqlType& t);
// A value's share of its place in a block's message (a blob in pieces leaves its slot empty).
unsigned ValueShare(const TBatchValue& v);
// What the pieces of a blob of `bytes` bytes add to a block's message: a place each, with the row's
// other slots empty.
unsigned PiecesShare(unsigned slotCount, unsigned pieces, size_t bytes);

// A text blob in UTF-8 (or its older form): its pieces are cut between characters.
bool Utf8Text(const TSqlType& t);
// Where the piece of a long blob that starts at `from` ends: as long as a VARCHAR slot takes, and
// in UTF-8 not inside a character.
size_t PieceEnd(const std::string& bytes, size_t from, bool utf8);
unsigned Pieces(const std::string& bytes, bool utf8);
// Whether the long blob v of slot can travel in a block in pieces: within kLongInBlock, of a column
// with a variable to join them in, and binary, UTF-8 or of one byte per character.
bool InPieces(const TBlockShape& shape, unsigned slot, const TBatchValue& v);

// The places of a block of places.size() places that the count rows from `rows` on take (their
// places must fit): each row after the pieces of its long blobs, the rest unused.
void PlaceRows(const TBlockShape& shape, const TBatchRow* rows, size_t count, std::vector<TBlockPlace>& places);
// The types of the block's message: the values its rows keep (those of head, its first row, which
// every row of it shares), then per place its flag and the values of its row. types is the layout
// the block's message had; returns whether it changed (a value travels in another type).
bool LayOut(const TBlockShape& shape, const TBatchRow& head, const std::vector<TBlockPlace>& places,
            std::vector<TSqlType>& types);
// Slots of a block's message: the values carried once, and per place its flag and its row's values.
size_t MessageSlots(const TBlockShape& shape, size_t places);
// Writes the block's message into buffer, with the slots' offsets and null offsets of its layout.
void Fill(const TBlockShape& shape, const TBatchRow& head, const std::vector<TBlockPlace>& places,
          const std::vector<unsigned>& offsets, const std::vector<unsigned>& nullOffsets, unsigned char* buffer);

} // namespace batchmessage
