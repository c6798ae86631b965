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
    // engineText: the client library's own text (empty: the message is all of it); osError: the
    // operating system's error number the library reported with it (0 for none).
    explicit EDatabaseError(const QString& message, std::vector<intptr_t> codes = {}, const QString& engineText = {}, int osError = 0);
    const std::vector<intptr_t>& Codes() const { return codes_; }
    QString EngineText() const { return engineText_.isEmpty() ? Message() : engineText_; }
    int OsError() const { return osError_; }
    bool HasCode(intptr_t code) const;
    // Another connection holds what this one needs (lock time-out, deadlock, update conflict,
    // a file held open by another engine instance).
    bool IsLockConflict() const;
    // The database is shut down (its maintenance mode) and refuses this attachment, or a shutdown
    // is in progress.
    bool IsShutdown() const;
    // A shutdown asked for could not be had (other attachments stayed): the database is as it was.
    bool IsShutdownFailed() const;
    // The mode asked for cannot be reached from the database's present one (e.g. back online when it is online).
    bool IsBadShutdownMode() const;

private:
    std::vector<intptr_t> codes_;
    QString engineText_;
    int osError_ = 0;
};

// How long an attach waits for a server to answer before it gives up (a dead host must not hang a run),
// unless the connection is given another wait (TIBDatabase::SetConnectTimeout).
inline constexpr int kConnectTimeoutSeconds = 15;

// What the operator is to do about a database error, in front of the engine's own text: the one
// place where the client library's error codes become advice. database names the file or connection
// string when the caller knows it (an attach), empty otherwise. The engine's text alone when there is
// no advice for its codes. connectTimeoutSeconds: the wait for a server that the attach had, named in
// the advice about a server that did not answer.
QString OperatorMessage(const std::vector<intptr_t>& codes, const QString& engineText, int osError, const QString& database = {},
                        int connectTimeoutSeconds = kConnectTimeoutSeconds);

// Text decoding for messages that may carry bytes of a single-byte charset.
QString MessageFromBytes(const char* text);

// The message text of any exception the system raises or lets through.
QString MessageOf(const std::exception& error);
