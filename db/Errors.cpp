#include "Errors.h"

#include <QStringDecoder>
#include <algorithm>
#include <ibase.h>

#include "Charset.h"

EVelmoraError::EVelmoraError(const QString& message) : std::runtime_error(message.toUtf8().toStdString()) {}

EDatabaseError::EDatabaseError(const QString& message, std::vector<intptr_t> codes)
    : EVelmoraError(message), codes_(std::move(codes))
{
}

bool EDatabaseError::HasCode(intptr_t code) const
{
    return std::find(codes_.begin(), codes_.end(), code) != codes_.end();
}

bool EDatabaseError::IsLockConflict() const
{
    static constexpr intptr_t kLockCodes[] = {isc_lock_timeout, isc_deadlock, isc_update_conflict, isc_lock_conflict,
                                              isc_already_opened /* held by another engine instance */};
    return std::any_of(std::begin(kLockCodes), std::end(kLockCodes), [this](intptr_t c) { return HasCode(c); });
}

QString MessageFromBytes(const char* text)
{
    // Server messages are ASCII, but a key value quoted in them comes in the column's bytes.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8(QByteArrayView(text));
    if (!utf8.hasError())
        return decoded;
    return charset::Decode(text, qstrlen(text), charset::Win1252);
}

QString MessageOf(const std::exception& error)
{
    if (const auto* e = dynamic_cast<const EVelmoraError*>(&error))
        return e->Message();
    return QString::fromUtf8(error.what());
}
