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

#include <memory>

namespace fb {

Firebird::IMaster* Master();
Firebird::IUtil* Util();

// Owner of an object whose lifetime ends with release() (attachments, transactions, statements,
// result sets, blobs, metadata). Closing calls such as commit() or detach() release the object
// themselves on success; the owner then must be told with forget().
template <class T>
struct Releaser {
    void operator()(T* p) const noexcept { if (p) p->release(); }
};
template <class T>
using Ref = std::unique_ptr<T, Releaser<T>>;

// Owner of an object whose lifetime ends with dispose() (status vectors, parameter-block builders).
template <class T>
struct Disposer {
    void operator()(T* p) const noexcept { if (p) p->dispose(); }
};
template <class T>
using Owned = std::unique_ptr<T, Disposer<T>>;

// A status vector for one call sequence. check() turns an error left in it into EDatabaseError
// with the client library's own message text, and clears it for the next call.
class Status {
public:
    Status();
    Firebird::CheckStatusWrapper* operator&() { return &wrapper_; }
    void check();
    bool failed() const;
    [[noreturn]] void raise();

private:
    Owned<Firebird::IStatus> status_;
    Firebird::CheckStatusWrapper wrapper_;
};

// The formatted text of a status vector ("line1\n-line2...").
QString FormatStatus(const Firebird::IStatus* status);
EDatabaseError ErrorFromStatus(const Firebird::IStatus* status);

} // namespace fb
