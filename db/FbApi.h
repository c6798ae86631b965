#pragma once
// The one door to the Firebird client headers. Only sources of the database layer include it;
// its public headers forward-declare what they mention.

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wdeprecated-copy"
#pragma GCC diagnostic ignored "-Wclass-memaccess"
#include <firebird/Interface.h>
#include <ibase.h>
#pragma GCC diagnostic pop

#include "Errors.h"
#include "FbRef.h"

#include <memory>
#include <utility>

namespace fb {

Firebird::IMaster* Master();
Firebird::IUtil* Util();

// The status of client-library calls. The API checks it on return from every call made with it, and
// it raises EDatabaseError (the engine's formatted text and its status codes) right there: an error
// can never be overwritten by the call after it. It owns its status vector; one object serves any
// number of calls, so a query reuses one for the calls it makes per row without allocating.
class Status final : public Firebird::BaseStatusWrapper<Status> {
public:
    Status();
    ~Status();
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;

    // Called by the API after every call.
    static void checkException(Status* status);
};

// Ends an object with its closing call (e.g. [](auto* c, Status* st) { c->close(st); }) when the
// error of that call has nowhere to go (a connection or query closing, a destructor). When the call
// fails (the connection is gone, the transaction has ended), the reference is dropped with release().
template <class T, class Closing>
void CloseQuietly(Ref<T>& ref, Closing closing) noexcept
{
    if (!ref)
        return;
    try {
        Status st;
        closing(ref.get(), &st);
        ref.Abandon();
    } catch (const EDatabaseError&) {
        ref.reset();
    }
}

// Owner of an object whose lifetime ends with dispose() (parameter-block builders).
template <class T>
struct Disposer {
    void operator()(T* p) const noexcept { if (p) p->dispose(); }
};
template <class T>
using Owned = std::unique_ptr<T, Disposer<T>>;

// The formatted text of a status vector ("line1\n-line2...").
QString FormatStatus(const Firebird::IStatus* status);
// The error of a failed call: the operator's advice for its codes (OperatorMessage) and the engine's
// text; database names the file or connection string when the failed call was an attach.
EDatabaseError ErrorFromStatus(const Firebird::IStatus* status, const QString& database = {});

} // namespace fb
