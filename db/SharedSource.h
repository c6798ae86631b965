#pragma once
// A shared selection's rows (TIBQuery::SetShared): read once for every shared query of a
// transaction. For the database layer only.
#include "CursorSource.h"
#include "RowLayout.h"

#include <QString>

#include <functional>
#include <memory>

class TSharedSelections;

// The first query to open the selection (text) reads every row of it into a spool file at once, as
// Last would (those waiting wait only as long as the reading takes, whatever its caller does), and
// publishes the file; the others wait for it and take the file instead of reading the engine. A
// reader that fails withdraws, and one of those waiting reads it instead. openCursor opens the
// selection's cursor (for the reader). Returns the source, on its first row in `row` when there is
// one; nullptr when the query is to read the selection alone (it waits for itself, or the rows it was
// given are laid out otherwise). Raises what the stop check raises while it waits.
std::unique_ptr<TRowSource> OpenSharedSource(TSharedSelections& selections, const QString& text, const std::vector<TStoredField>& layout,
                                             const std::function<std::unique_ptr<TCursorSource>()>& openCursor, unsigned char* row,
                                             const TParada& parada = {});
