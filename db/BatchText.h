#pragma once
// The statement text of a block of rows (TIBInsertBatch), and the shape every block of one statement
// follows: pure functions of the statement's description (ParamRow.h), tested as text.
//
// Firebird 3 has no batch interface: the rows of a block go as one prepared
//   EXECUTE BLOCK (K0 <type> = ?, ..., F0 SMALLINT = ?, A0_0 <type> = ?, ..., F<K-1> SMALLINT = ?, A<K-1>_<n-1> <type> = ?)
//   AS
//   DECLARE B0 <blob type>; ...
//   DECLARE PROCEDURE R (P0 <type>, ..., P<n-1> <type>) AS BEGIN <statement>; END
//   BEGIN
//   IF (F0 > 0) THEN EXECUTE PROCEDURE R(:A0_0, ..., :A0_<n-1>); ...
//   END
// whose parameters are declared with the types the statement's own parameters have (the destination
// columns), while the values travel in the types they were set with, as a single execution sends
// them: the server converts them the same way, so the rows written are the same bytes. The statement
// is in the block once, as a routine of its own called per row: a block of INSERTs holds at most 255
// of them (each a context of the statement), the calls are not counted.
//
// A block has places, each with its flag F<r>: a row (flag positive; bit 2 << j set when its call
// takes the joined pieces of blob variable B<j>), a piece of a long blob (the first one -2 × (j + 1),
// which starts B<j>, the others one less, which are joined to it), or nothing (flag 0). The values
// the rows of a block share (K<k>) go once, before the places.
#include "ParamRow.h"
#include "SqlTypes.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// A character set of the connection, as a block declares text in it.
struct TCharsetInfo {
    QString name;
    unsigned bytesPerCharacter = 1;
};

// What every block of one statement is made of: fixed once the statement is described.
struct TBlockShape {
    std::vector<TSqlType> declared;     // per slot: the type of the statement's own parameter
    std::vector<QString> declarations;  // per slot: its declaration in the block
    std::vector<int> kept;              // per slot: its place among the values a block carries once, or -1
    std::vector<unsigned> keptSlots;    // per value a block carries once: its slot
    std::vector<unsigned> rowSlots;     // the slots each place carries, in order
    std::vector<int> accumulator;       // per slot: the block variable its long blobs are joined in, or -1
    std::vector<QString> bodyParts;     // the statement's text around its slots (one more than slots)
    QHash<unsigned, unsigned> bytesPerCharacter;  // of the connection's character sets, by id

    unsigned Slots() const { return static_cast<unsigned>(declared.size()); }
};

namespace batchtext {

// What a block's text may grow to: preparing a block costs more than its rows do (measured: 0.13 s
// for 210 KB, 1.7 s for 860 KB), and Firebird takes texts up to about 1 MB before the compiled
// request passes its limit.
constexpr qsizetype kTextBudget = 256 << 10;
// Blob columns whose long values a block joins from pieces: the bits of a place's SMALLINT flag.
constexpr int kMaxAccumulators = 14;

// The declaration of a parameter of the type a statement's own parameter has (cs: its character set,
// nullptr when unknown); empty for a type a block cannot declare.
QString DeclaredType(const TSqlType& t, const TCharsetInfo* cs);

// Whether the shape of this statement needs the connection's character sets (it has text or blobs).
bool NeedsCharsets(const TParamLayout& layout);

// The shape of the blocks of a statement, or nothing when its rows cannot go in blocks: it has no
// parameters, its text starts with one, or a slot has a type that a block cannot declare.
// charsets: the connection's, by id; keptNames: the parameters whose values the rows keep (a
// blob is carried per row anyway).
std::optional<TBlockShape> ShapeOf(const TParamLayout& layout, const QHash<unsigned, TCharsetInfo>& charsets,
                                   const QStringList& keptNames);

// The text of a block of `places` places.
QString BlockText(const TBlockShape& shape, size_t places);

// How many places a block's text holds within budget (at least 1), for blocks of up to maxPlaces.
size_t PlacesWithin(const TBlockShape& shape, size_t maxPlaces, qsizetype budget = kTextBudget);

} // namespace batchtext
