#include "SideSelection.h"

#include "Charset.h"
#include "FbApi.h"
#include "SelectionSql.h"

#include <algorithm>
#include <cstring>

using rowlayout::NullFlag;

namespace {

void CloseCursor(fb::Ref<Firebird::IResultSet>& cursor) noexcept
{
    fb::CloseQuietly(cursor, [](Firebird::IResultSet* c, fb::Status* status) { c->close(status); });
}

} // namespace

TSideSelection::~TSideSelection()
{
    // Its cursors, before the statements they belong to.
    CloseCursor(side_);
    CloseCursor(rows_);
}

void TSideSelection::CloseRows(fb::Ref<Firebird::IResultSet>& rows) noexcept
{
    CloseCursor(rows);
}

std::unique_ptr<TSideSelection> TSideSelection::Open(const TStart& start, std::vector<TBlob>& blobs)
{
    // The contents the rows carry, and how much of each stays in the rows.
    struct Content {
        unsigned column, stored;
        selectionsql::TSideContent text;
    };
    std::vector<Content> contents;
    for (unsigned i = 0; i < start.visible && i < start.inlineColumn.size(); ++i) {
        if (start.inlineColumn[i] < 0)
            continue;
        const auto stored = static_cast<unsigned>(start.inlineColumn[i]);
        const unsigned limit = start.layout[stored].type.length;
        const bool binary = start.layout[i].type.subType != isc_blob_text;
        contents.push_back({i, stored, {i, limit, binary, binary ? 0 : std::min(limit, selectionsql::kSideTextInRow)}});
    }
    if (contents.empty())
        return nullptr;
    std::vector<selectionsql::TSideContent> texts;
    for (const Content& c : contents)
        texts.push_back(c.text);
    const selectionsql::TSideSelections sql = selectionsql::SideSelections(start.selection, start.visible, texts);

    const TStatementLink& link = start.link;
    fb::Status st;
    const auto prepare = [&](const QString& text) {
        const QByteArray bytes = charset::Encode(text, link.charset);
        return fb::Ref<Firebird::IStatement>(link.attachment->prepare(&st, link.transaction, static_cast<unsigned>(bytes.size()),
                                                                      bytes.constData(), link.dialect,
                                                                      Firebird::IStatement::PREPARE_PREFETCH_METADATA));
    };
    std::unique_ptr<TSideSelection> side(new TSideSelection);
    try {
        side->rowsStatement_ = prepare(sql.rows);
        // The rows' own layout, as the query's: then the rows read back are the query's rows.
        Firebird::IMessageMetadata* out = start.output;
        const fb::Ref<Firebird::IMessageMetadata> rowsOut(side->rowsStatement_->getOutputMetadata(&st));
        const unsigned count = out->getCount(&st);
        if (rowsOut->getCount(&st) != count)
            return nullptr;
        for (unsigned k = 0; k < count; ++k)
            if ((rowsOut->getType(&st, k) & ~1u) != (out->getType(&st, k) & ~1u) || rowsOut->getSubType(&st, k) != out->getSubType(&st, k) ||
                rowsOut->getLength(&st, k) != out->getLength(&st, k) || rowsOut->getScale(&st, k) != out->getScale(&st, k) ||
                rowsOut->getCharSet(&st, k) != out->getCharSet(&st, k))
                return nullptr;
        // Fetched with the contents' columns only as long as what stays in the rows (one byte for the
        // binary ones, which are NULL): what the server sends per answer is reckoned from the row's
        // longest length.
        const fb::Ref<Firebird::IMetadataBuilder> builder(out->getBuilder(&st));
        for (const Content& c : contents) {
            builder->setType(&st, c.stored, SQL_VARYING + 1);
            builder->setLength(&st, c.stored, std::max(1u, c.text.inRow));
            builder->setCharSet(&st, c.stored, charset::Octets);
        }
        const fb::Ref<Firebird::IMessageMetadata> fetchMeta(builder->getMetadata(&st));
        side->fetchLayout_.assign(start.layout.size(), {});
        for (unsigned k = 0; k < count; ++k)
            side->fetchLayout_[k] = {fetchMeta->getOffset(&st, k), fetchMeta->getNullOffset(&st, k), -1};
        std::vector<unsigned char> first(fetchMeta->getMessageLength(&st));
        side->rows_.reset(side->rowsStatement_->openCursor(&st, link.transaction, nullptr, nullptr, fetchMeta.get(), 0));
        if (side->rows_->fetchNext(&st, first.data()) != Firebird::IStatus::RESULT_OK)
            return nullptr;
        // Its first row is the query's first: the same selection, read in the same order.
        const unsigned char* own = start.firstRow;
        for (size_t k = 0; k < start.layout.size(); ++k) {
            const TStoredField& f = start.layout[k];
            if (std::any_of(contents.begin(), contents.end(), [&](const Content& c) { return c.stored == k; }))
                continue;  // the contents differ by what stays in the row; their blobs' ids are compared
            const TFetchField& there = side->fetchLayout_[k];
            const bool isNull = NullFlag(own, f.nullOffset) != 0;
            if (isNull != (NullFlag(first.data(), there.nullOffset) != 0))
                return nullptr;
            if (!isNull && std::memcmp(own + f.offset, first.data() + there.offset, rowlayout::ValueSize(f.type, own + f.offset)) != 0)
                return nullptr;
        }

        side->sideStatement_ = prepare(sql.side);
        side->sideMeta_.reset(side->sideStatement_->getOutputMetadata(&st));
        Firebird::IMessageMetadata* sideMeta = side->sideMeta_.get();
        int pair = 0;
        for (const Content& c : contents) {
            int blob = -1;
            for (size_t b = 0; b < blobs.size(); ++b)
                if (blobs[b].content == static_cast<int>(c.stored))
                    blob = static_cast<int>(b);
            if (blob < 0)
                return nullptr;
            const auto id = static_cast<unsigned>(2 * pair), content = id + 1;
            side->columns_.push_back({sideMeta->getOffset(&st, id), sideMeta->getNullOffset(&st, id), sideMeta->getOffset(&st, content),
                                      sideMeta->getNullOffset(&st, content), blob});
            side->fetchLayout_[c.stored].side = pair++;
        }
        // The blobs' ids where the rows fetched from here on have them.
        std::vector<TBlob> moved = blobs;
        for (TBlob& blob : moved) {
            blob.offset = side->fetchLayout_[blob.column].offset;
            blob.nullOffset = side->fetchLayout_[blob.column].nullOffset;
        }
        side->sideRow_.assign(sideMeta->getMessageLength(&st), 0);
        side->side_.reset(side->sideStatement_->openCursor(&st, link.transaction, nullptr, nullptr, sideMeta, 0));
        // The side's first row is the first row's, when that one has a content not in the row.
        if (side->NeedsSideRow(moved, first.data())) {
            if (side->side_->fetchNext(&st, side->sideRow_.data()) != Firebird::IStatus::RESULT_OK)
                return nullptr;
            for (const TColumn& c : side->columns_) {
                const TStoredField& field = start.layout[blobs[static_cast<size_t>(c.blob)].column];
                const bool isNull = NullFlag(own, field.nullOffset) != 0;
                if (isNull != (NullFlag(side->sideRow_.data(), c.idNullOffset) != 0) ||
                    (!isNull && std::memcmp(own + field.offset, side->sideRow_.data() + c.idOffset, 8) != 0))
                    return nullptr;
            }
        }
        side->fetchBytes_ = first.size();
        blobs = std::move(moved);
        return side;
    } catch (const EDatabaseError&) {
        return nullptr;  // a selection that cannot stand inside another one: the contents come with the rows
    }
}

bool TSideSelection::NeedsSideRow(const std::vector<TBlob>& blobs, const unsigned char* row) const
{
    return std::any_of(columns_.begin(), columns_.end(), [&](const TColumn& c) {
        const TBlob& blob = blobs[static_cast<size_t>(c.blob)];
        return NullFlag(row, fetchLayout_[blob.column].nullOffset) == 0 &&
               NullFlag(row, fetchLayout_[static_cast<size_t>(blob.content)].nullOffset) != 0;
    });
}

const unsigned char* TSideSelection::Take(const unsigned char* fetched, const std::vector<TBlob>& blobs, bool* sideHas)
{
    std::fill(sideHas, sideHas + columns_.size(), false);
    if (!side_)
        return nullptr;
    // The side selection has a row for each row with a blob whose content is not in the row.
    if (!NeedsSideRow(blobs, fetched))
        return nullptr;
    fb::Status st;
    bool same = side_->fetchNext(&st, sideRow_.data()) == Firebird::IStatus::RESULT_OK;
    const unsigned char* row = sideRow_.data();
    for (size_t j = 0; same && j < columns_.size(); ++j) {
        const TColumn& c = columns_[j];
        const TBlob& blob = blobs[static_cast<size_t>(c.blob)];
        const bool isNull = NullFlag(fetched, blob.nullOffset) != 0;
        same = isNull == (NullFlag(row, c.idNullOffset) != 0) && (isNull || std::memcmp(fetched + blob.offset, row + c.idOffset, 8) == 0);
    }
    if (!same) {
        // Not the row's (or no more rows): from here on every content is read by its id.
        CloseCursor(side_);
        return nullptr;
    }
    for (size_t j = 0; j < columns_.size(); ++j)
        sideHas[j] = NullFlag(row, columns_[j].contentNullOffset) == 0;
    return row;
}
