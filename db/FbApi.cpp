#include "FbApi.h"

#include <QStringDecoder>

#include <vector>

namespace fb {

Firebird::IMaster* Master()
{
    static Firebird::IMaster* master = Firebird::fb_get_master_interface();
    return master;
}

Firebird::IUtil* Util()
{
    static Firebird::IUtil* util = Master()->getUtilInterface();
    return util;
}

Status::Status() : BaseStatusWrapper(Master()->getStatus()) {}

Status::~Status()
{
    status->dispose();
}

void Status::checkException(Status* st)
{
    if (!st->dirty || !(st->getState() & Firebird::IStatus::STATE_ERRORS))
        return;
    EDatabaseError error = ErrorFromStatus(st);
    st->clearException();  // the object goes on serving calls
    throw error;
}

QString FormatStatus(const Firebird::IStatus* status)
{
    // formatStatus returns 0 and an empty text when the buffer is too small: grow it.
    std::vector<char> buffer(4096);
    auto* s = const_cast<Firebird::IStatus*>(status);
    for (;;) {
        const unsigned written = Util()->formatStatus(buffer.data(), static_cast<unsigned>(buffer.size()), s);
        if (written > 0 || buffer.size() >= (1u << 20))
            break;
        buffer.resize(buffer.size() * 4);
    }
    return MessageFromBytes(buffer.data()).trimmed();
}

EDatabaseError ErrorFromStatus(const Firebird::IStatus* status, const QString& database)
{
    std::vector<intptr_t> codes;
    int osError = 0;
    const intptr_t* v = const_cast<Firebird::IStatus*>(status)->getErrors();
    // The vector is a list of clusters: isc_arg_gds code, or an argument kind followed by its value(s).
    while (v && *v != isc_arg_end) {
        const intptr_t kind = v[0];
        if (kind == isc_arg_gds) {
            codes.push_back(v[1]);
            v += 2;
        } else if (kind == isc_arg_cstring) {
            v += 3;
        } else {
            if (kind == isc_arg_unix && osError == 0)
                osError = static_cast<int>(v[1]);
            v += 2;
        }
    }
    const QString engineText = FormatStatus(status);
    QString message = OperatorMessage(codes, engineText, osError, database);  // before codes is moved away
    return EDatabaseError(message, std::move(codes), engineText, osError);
}

} // namespace fb
