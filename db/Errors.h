#pragma once
#include <QString>
#include <stdexcept>
#include <vector>
#include <cstdint>

// Every error of the system is an exception that carries a message text (UTF-8 in what()).
class EVelmoraError : public std::runtime_error {
public:
    explicit EVelmoraError(const QString& message);
    QString Message() const { return QString::fromUtf8(what()); }
};

// An error of the database or of the database layer. Codes holds Firebird's status codes
// (gds numbers) when the client library raised it, empty for the layer's own errors.
class EDatabaseError : public EVelmoraError {
public:
    explicit EDatabaseError(const QString& message, std::vector<intptr_t> codes = {});
    const std::vector<intptr_t>& Codes() const { return codes_; }
    bool HasCode(intptr_t code) const;
    // Another connection holds what this one needs (lock time-out, deadlock, update conflict,
    // a file held open by another engine instance).
    bool IsLockConflict() const;

private:
    std::vector<intptr_t> codes_;
};

// Text decoding for messages that may carry bytes of a single-byte charset.
QString MessageFromBytes(const char* text);

// The message text of any exception the system raises or lets through.
QString MessageOf(const std::exception& error);
