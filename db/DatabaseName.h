#pragma once
#include <QString>

// What a database name means to the Firebird 3 client on this platform, the one reading of names in
// the system: the identity check, the messages' advice and the window's pickers all ask here.
// As the client reads them (checked with isql-fb):
// - "inet://host[:port]/path", also inet4:// and inet6:// (any letter case), names a server;
// - any other name with a colon after its first character names a server: what comes before the
//   first colon is "host" or "host/port" (the host may be an address in brackets, "[::1]"), the path
//   or alias follows it. "./a:b.fdb" and "/dados/a:b.fdb" are therefore no files to the client: it
//   looks for a host "." or an empty one. Such a name, whose host part cannot be a host, is Invalid:
//   no file the engine would open and no server either;
// - every other name is a local file, opened by the embedded engine (or, when a server of this
//   machine holds it, through that server).
struct TDatabaseName {
    enum class Kind { LocalFile, Server, Invalid };

    Kind kind = Kind::Invalid;
    QString name;  // as given
    QString host;  // Server: the host as written, without brackets
    QString port;  // Server: port number or service name; empty for the default
    QString path;  // LocalFile: the name itself; Server: the path or alias on the server

    bool IsLocalFile() const { return kind == Kind::LocalFile; }
    bool IsServer() const { return kind == Kind::Server; }
    // A server name whose host is this machine (localhost, 127.x.x.x, ::1, this machine's name).
    bool IsThisMachine() const;
    // The file on this machine's disk the name reaches: a local file's name, or the absolute path
    // given to a server of this machine. Empty for other servers and for aliases.
    QString FileOnThisMachine() const;
    // The name that reaches the same database through the Firebird server of this machine: a local
    // file as "localhost:" and its absolute path; a server name as it is (it goes through one already).
    QString ThroughLocalServer() const;
};

TDatabaseName ParseDatabaseName(const QString& name);
