/*
 * Turns the rows held for a batch into the input message of one block with a given number of
 * places. The size functions work out what values and blob pieces take up; PlaceRows deals rows
 * and pieces out to places, LayOut gives each slot its type, and Fill writes flags, null
 * indicators and bytes at that layout's offsets. The three run in this order on the same rows and
 * shape, and the rows must stay where they are meanwhile, since a place only points to its row.
 */
#include "BatchMessage.h"

#include "Charset.h"
#include "FbApi.h"
#include "MessageValues.h"

#include <algorithm>
#include <cstring>

using message::kMaxVarying;
using message::VaryingCapacity;

namespace batchmessage {

// The header writes these two types as plain numbers; this ties them to Firebird's constants.
static_assert(kUnused.type == SQL_VARYING && kFlag.type == SQL_SHORT);

// The by-id case must come before the general blob case, which would send the content inline. A
// null blob has no size to go by and gets a capacity of 32.
TSqlType MessageType(const TSqlType& type, bool isNull, size_t size, bool byId)
{
    if (type.type == 0)
        return kUnused;
    if (type.type == SQL_BLOB && byId)
        return TSqlType{SQL_BLOB, type.subType, 8, 0, type.charSet};
    if (type.type == SQL_BLOB)
        return TSqlType{SQL_VARYING, 0, isNull ? 32u : VaryingCapacity(size), 0,
                        type.subType == isc_blob_text ? type.charSet : charset::Octets};
    return type;
}

unsigned MessageSize(const TSqlType& t)
{
    // A VARYING has 2 bytes of length before its text, so kUnused takes 1 + 2 + 10 = 13.
    return t.length + (t.type == SQL_VARYING ? 2 : 0) + kSlotOverhead;
}

unsigned ValueShare(const TBatchValue& v)
{
    return v.pieces ? MessageSize(kUnused) : MessageSize(MessageType(v.type, v.isNull, v.bytes.size(), v.byId));
}

unsigned PiecesShare(unsigned slotCount, unsigned pieces, size_t bytes)
{
    // Per piece: the other slots empty, then the flag, then the piece's own length prefix, the
    // last two with overhead. With 4 slots, 2 pieces and 40000 bytes: 78 + 24 + 24 + 40000 =
    // 40126.
    return pieces * (slotCount - 1) * MessageSize(kUnused) + pieces * (2 + kSlotOverhead) + pieces * (2 + kSlotOverhead) +
           static_cast<unsigned>(bytes);
}

bool Utf8Text(const TSqlType& t)
{
    return t.subType == isc_blob_text && (t.charSet == charset::Utf8 || t.charSet == charset::UnicodeFss);
}

size_t PieceEnd(const std::string& bytes, size_t from, bool utf8)
{
    const size_t end = std::min(bytes.size(), from + kMaxVarying);
    if (!utf8 || end == bytes.size())
        return end;
    size_t cut = end;
    // bytes[cut] would open the next piece, so cut moves back while that byte continues a
    // character. If a three-byte character starts at end - 1, cut stops there and the whole
    // character goes to the next piece.
    while (cut > from && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80)
        --cut;
    return cut > from ? cut : end;  // not UTF-8 at all: the server refuses it, as it would the whole
}

unsigned Pieces(const std::string& bytes, bool utf8)
{
    unsigned pieces = 0;
    // Walks with PieceEnd just as PlaceRows does, so the count matches the places the pieces take.
    for (size_t from = 0; from < bytes.size(); from = PieceEnd(bytes, from, utf8))
        ++pieces;
    return pieces;
}

bool InPieces(const TBlockShape& shape, unsigned slot, const TBatchValue& v)
{
    // A negative accumulator marks a slot with no variable to join pieces in.
    if (v.bytes.size() > kLongInBlock || slot >= shape.accumulator.size() || shape.accumulator[slot] < 0)
        return false;
    if (v.type.subType != isc_blob_text || Utf8Text(v.type))
        return true;
    // Cut anywhere, a text of one byte per character stays the same text.
    return shape.bytesPerCharacter.value(v.type.charSet, 0) == 1;
}

void PlaceRows(const TBlockShape& shape, const TBatchRow* rows, size_t count, std::vector<TBlockPlace>& places)
{
    const size_t size = places.size();
    std::fill(places.begin(), places.end(), TBlockPlace{});
    size_t at = 0;
    for (size_t r = 0; r < count && at < size; ++r) {
        const TBatchRow& row = rows[r];
        // A row's own place has bit 1 set, plus 2 << j for each accumulator j its pieces filled.
        // Pieces have negative flags: for j = 0 the first is -2 and later ones -3, for j = 1 they
        // are -4 and -5. A row with pieces in both gets 1 + 2 + 4 = 7, and an unused place keeps
        // 0.
        qint16 flag = 1;
        for (unsigned i = 0; i < shape.Slots(); ++i) {
            const TBatchValue& v = row.values[i];
            if (!v.pieces)
                continue;
            const int j = shape.accumulator[i];
            const bool utf8 = Utf8Text(v.type);
            for (size_t from = 0, k = 0; from < v.bytes.size() && at < size; ++k) {
                const size_t to = PieceEnd(v.bytes, from, utf8);
                places[at++] = {&row, static_cast<qint16>(k == 0 ? -2 * (j + 1) : -2 * (j + 1) - 1), static_cast<int>(i), from, to};
                from = to;
            }
            flag = static_cast<qint16>(flag | (2 << j));
        }
        if (at < size)
            places[at++] = {&row, flag, -1, 0, 0};
    }
}

size_t MessageSlots(const TBlockShape& shape, size_t places)
{
    return shape.keptSlots.size() + places * (shape.rowSlots.size() + 1u);
}

bool LayOut(const TBlockShape& shape, const TBatchRow& head, const std::vector<TBlockPlace>& places, std::vector<TSqlType>& types)
{
    const size_t keptCount = shape.keptSlots.size();
    const size_t perPlace = shape.rowSlots.size() + 1u;
    // With 2 kept slots and 3 row slots, 10 places make 2 + 10 * 4 = 42 slots; place 1 has its
    // flag in slot 6 and its values in 7 to 9.
    const size_t total = MessageSlots(shape, places.size());
    bool same = types.size() == total;
    if (!same)
        types.assign(total, TSqlType{});
    const auto layOut = [&](size_t j, const TSqlType& t) {
        TSqlType& slot = types[j];
        if (!(slot == t)) {
            slot = t;
            same = false;
        }
    };
    for (size_t k = 0; k < keptCount; ++k) {
        const TBatchValue& v = head.values[shape.keptSlots[k]];
        layOut(k, MessageType(v.type, v.isNull, v.bytes.size()));
    }
    for (size_t r = 0; r < places.size(); ++r) {
        const TBlockPlace& place = places[r];
        const size_t flagSlot = keptCount + r * perPlace;
        layOut(flagSlot, kFlag);
        for (size_t q = 0; q < shape.rowSlots.size(); ++q) {
            const unsigned i = shape.rowSlots[q];
            TSqlType t = kUnused;
            if (place.row) {
                const TBatchValue& v = place.row->values[i];
                // In a piece's place only the blob's slot gets a real type, and in the row's own
                // place the slots already sent in pieces stay kUnused.
                if (place.pieceSlot == static_cast<int>(i))
                    t = MessageType(v.type, false, place.to - place.from);
                else if (place.pieceSlot < 0 && !v.pieces)
                    t = MessageType(v.type, v.isNull, v.bytes.size(), v.byId);
            }
            layOut(flagSlot + 1 + q, t);
        }
    }
    return !same;
}

// Walks the slots in the order LayOut does; offsets from another layout would put values in the
// wrong slots.
void Fill(const TBlockShape& shape, const TBatchRow& head, const std::vector<TBlockPlace>& places,
          const std::vector<unsigned>& offsets, const std::vector<unsigned>& nullOffsets, unsigned char* buffer)
{
    const size_t keptCount = shape.keptSlots.size();
    const size_t perPlace = shape.rowSlots.size() + 1u;
    const qint16 notNull = 0, null = -1;
    for (size_t k = 0; k < keptCount; ++k) {
        const TBatchValue& v = head.values[shape.keptSlots[k]];
        std::memcpy(buffer + nullOffsets[k], v.isNull ? &null : &notNull, 2);
        if (!v.isNull)
            std::memcpy(buffer + offsets[k], v.bytes.data(), v.bytes.size());  // never a blob
    }
    for (size_t r = 0; r < places.size(); ++r) {
        const TBlockPlace& place = places[r];
        const size_t flagSlot = keptCount + r * perPlace;
        std::memcpy(buffer + nullOffsets[flagSlot], &notNull, 2);
        std::memcpy(buffer + offsets[flagSlot], &place.flag, 2);
        for (size_t q = 0; q < shape.rowSlots.size(); ++q) {
            const unsigned i = shape.rowSlots[q];
            const size_t j = flagSlot + 1 + q;
            const TBatchValue* v = place.row ? &place.row->values[i] : nullptr;
            const bool piece = v && place.pieceSlot == static_cast<int>(i);
            // Null goes to every slot of an unused place, to the other slots of a piece's place
            // and, in a row's own place, to null values and blobs already sent in pieces.
            if (!v || (place.pieceSlot >= 0 && !piece) || (!piece && (v->isNull || v->pieces))) {
                std::memcpy(buffer + nullOffsets[j], &null, 2);
                continue;
            }
            std::memcpy(buffer + nullOffsets[j], &notNull, 2);
            unsigned char* slot = buffer + offsets[j];
            if (piece) {
                const auto length = static_cast<quint16>(place.to - place.from);
                std::memcpy(slot, &length, 2);
                std::memcpy(slot + 2, v->bytes.data() + place.from, length);
            } else if (v->byId) {
                std::memcpy(slot, v->blobId, sizeof v->blobId);
            } else if (v->type.type == SQL_BLOB) {
                // An inline blob travels as VARYING but is held without a length, so that is
                // written first: 300 bytes of content take 302.
                const auto length = static_cast<quint16>(v->bytes.size());
                std::memcpy(slot, &length, 2);
                std::memcpy(slot + 2, v->bytes.data(), v->bytes.size());
            } else {
                // Copied as held; a VARYING value already begins with its length.
                std::memcpy(slot, v->bytes.data(), v->bytes.size());
            }
        }
    }
}

} // namespace batchmessage
