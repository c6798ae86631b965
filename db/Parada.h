#pragma once
#include <functional>
#include <stop_token>

// What stops the database layer where it waits or reads for long without returning to its caller:
// while a query waits for the rows another query is reading, between the pieces of a selection read
// into a temporary file, while the rows or blobs read ahead are awaited. It is the run's own stop
// (TIBDatabase::SetStopToken): a stop asked for on the token makes the wait call levanta, which raises
// the run's own exception, and the query lets it go on up to its caller. Empty: nothing stops a wait.
struct TParada {
    std::stop_token token;
    std::function<void()> levanta;
};

// Raises through parada.levanta once a stop has been asked for on its token: one load otherwise.
inline void VerificaParada(const TParada& parada)
{
    if (parada.token.stop_requested() && parada.levanta)
        parada.levanta();
}
