#pragma once
#include <QByteArray>
#include <QString>

// A Firebird server on loopback for a test, through scripts/servidor-firebird.sh: a server of that
// script's already running is used; otherwise one is started (the system's server, or one of the
// script's own on a free port when another program's server holds the usual one) and, when the last
// test process using it lets go, stopped. Test programs run side by side (ctest -j): two file locks keep one of them
// from stopping the server under another's connections, or two from starting it at once.
// Available() is false, with the reason, when none can be had (the server package missing, no right
// to start it). While it lives, ISC_USER /
// ISC_PASSWORD of this process hold the server's login, so that every connection the test makes, and
// every child process, logs in; the values before are put back at the end.
class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    bool Available() const { return reason_.isEmpty(); }
    const QString& Reason() const { return reason_; }
    // The connection string of a local file through the server ("localhost:path", or
    // "localhost/PORT:path" when the server listens elsewhere than on Firebird's usual port).
    static QString Address(const QString& path) { return prefix_ + path; }
    const QString& Password() const { return password_; }
    // The port the server listens on, on loopback.
    quint16 Port() const { return port_; }

private:
    void Decide();
    // Marks that a test process started the server (not someone else's server found listening);
    // scripts/servidor-firebird.sh fim-dos-testes stops such a server when the suite ends.
    QString StartedMark() const { return folder_ + QStringLiteral("/teste.iniciado"); }

    static inline QString prefix_ = QStringLiteral("localhost:");

    QString reason_;
    QString folder_; // the script's state folder
    QString password_;
    quint16 port_ = 3050;
    bool started_ = false;
    int decisionLock_ = -1; // held while starting or stopping is decided
    int useLock_ = -1;      // held shared for this object's whole life
    bool loginSet_ = false;
    QByteArray previousUser_, previousPassword_;
    bool hadUser_ = false, hadPassword_ = false;
};
