/*
 * Lets several queries share one execution of a statement. Each pass of the loop claims the text:
 * the reader drains its cursor into a spool file and publishes it, while the others block in Await
 * and then build their own source over that file. A withdrawn claim sends a waiter round again,
 * perhaps as the next reader.
 */
#include "SharedSource.h"

#include "SharedSelections.h"
#include "SpoolSource.h"

std::unique_ptr<TRowSource> OpenSharedSource(TSharedSelections& selections, const QString& text, const std::vector<TStoredField>& layout,
                                             const std::function<std::unique_ptr<TCursorSource>()>& openCursor, unsigned char* row,
                                             const TParada& parada)
{
    for (;;) {
        const TSharedSelections::TClaim claim = selections.Claim(text);
        if (claim.reader) {
            // Withdraws on any exit before publication, exceptions from openCursor, SpoolRest or
            // Load included; otherwise the waiters would stay blocked.
            struct Withdraw {
                TSharedSelections& selections;
                const QString& text;
                const TSharedSelections::TClaim& claim;
                bool published = false;
                ~Withdraw()
                {
                    if (!published)
                        selections.Withdraw(text, claim.selection);
                }
            } withdraw{selections, text, claim};
            std::unique_ptr<TCursorSource> cursor = openCursor();
            std::unique_ptr<TRowSource> source;
            std::shared_ptr<const TSpoolFile> spooled;
            if (cursor->Next(-1, row)) {
                std::shared_ptr<TSpoolFile> file = cursor->SpoolRest(row, 0, parada);
                auto fromFile = std::make_unique<TSpoolSource>(file, layout);
                // This also moves the source's next offset past row 0; left at 0, the first Next
                // would deliver row 0 again.
                fromFile->Load(0, row);
                spooled = std::move(file);
                source = std::move(fromFile);
            } else {
                // No rows is a result too: waiters get a file with a layout but no descriptor, so
                // they must not call Load on it.
                auto none = std::make_shared<TSpoolFile>();
                none->layout = rowlayout::Types(layout);
                spooled = std::move(none);
                source = std::move(cursor);  // at its end, with no rows
            }
            selections.Publish(*claim.selection, std::move(spooled));
            withdraw.published = true;
            return source;
        }
        const TSharedSelection::TOutcome outcome = claim.selection->Await(parada);
        if (outcome.withdrawn)
            continue;  // its reader failed: read it here, or wait for another query that does
        if (!outcome.rows || outcome.rows->layout != rowlayout::Types(layout) || outcome.rows->firstRow != 0)
            return nullptr;
        // Another query has read every row: take them, with no cursor of this query's own.
        auto source = std::make_unique<TSpoolSource>(outcome.rows, layout);
        if (outcome.rows->rows > 0)
            source->Load(0, row);
        return source;
    }
}
