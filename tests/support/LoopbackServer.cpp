/*
 * Obtains a Firebird server for a test process by running a shell script, and lets the last
 * process using it stop it. The constructor finds the state folder, opens two lock files there,
 * and calls Decide() under the exclusive decision lock. The use lock stays shared until
 * destruction, which makes it a count of living users across processes. Decide() leaves either a
 * reason or a complete login in the environment; the destructor restores the environment first and
 * then settles whether to stop the server.
 */
#include "LoopbackServer.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

struct ScriptResult {
    int code = -1;
    QString output;
    // Reads the script's key=value lines: "porta=3051" gives "3051". A missing key and an empty
    // value both give an empty string.
    QString Value(const QString& key) const
    {
        for (const QString& line : output.split(u'\n'))
            if (line.startsWith(key + u'='))
                return line.mid(key.size() + 1);
        return {};
    }
};

// Doesn't throw: a script that fails to start, crashes or exceeds a minute leaves code at -1, with
// the explanation in output.
ScriptResult RunScript(const QString& command)
{
    ScriptResult r;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(VELMORA_SERVIDOR_SCRIPT), {command});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit) {
        // The second wait collects the killed child before the QProcess is destroyed.
        p.kill();
        p.waitForFinished();
        r.output = QStringLiteral("servidor-firebird.sh %1 did not finish: %2").arg(command, p.errorString());
        return r;
    }
    r.code = p.exitCode();
    r.output = QString::fromUtf8(p.readAll()).trimmed();
    return r;
}

// The test processes' lock files, in the script's state folder (the user's own, which the script
// checks): not in TMPDIR, which a test may point elsewhere. Test runs with state folders of their
// own decide about their own servers.
QByteArray LockPath(const QString& folder, const char* kind)
{
    return QFile::encodeName(folder) + "/teste." + kind;
}

int OpenLock(const QString& folder, const char* kind)
{
    // flock() belongs to the open file, which a child would inherit; O_CLOEXEC keeps a program
    // started from here from holding the lock after this process lets go.
    return ::open(LockPath(folder, kind).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

void Lock(int fd, int operation)
{
    // Repeats only when a signal interrupted the wait; another error ends the loop, and a negative
    // descriptor is skipped.
    while (fd >= 0 && ::flock(fd, operation) != 0 && errno == EINTR) {
    }
}

} // namespace

LoopbackServer::LoopbackServer()
{
    if (!QFile::exists(QStringLiteral(VELMORA_SERVIDOR_SCRIPT))) {
        reason_ = QStringLiteral("scripts/servidor-firebird.sh is missing");
        return;
    }
    const ScriptResult folder = RunScript(QStringLiteral("pasta"));
    if (folder.code != 0) {
        reason_ = QStringLiteral("the Firebird server's state folder cannot be used: ") + folder.output;
        return;
    }
    folder_ = folder.output;
    decisionLock_ = OpenLock(folder_, "decisao");
    useLock_ = OpenLock(folder_, "uso");
    if (decisionLock_ < 0 || useLock_ < 0) {
        reason_ = QStringLiteral("cannot open the test server's lock files in ") + folder_;
        return;
    }
    // The destructor takes the decision lock first too, so no process can be stopping the server
    // while this one registers as a user.
    Lock(decisionLock_, LOCK_EX);
    Lock(useLock_, LOCK_SH);
    Decide();
    Lock(decisionLock_, LOCK_UN);
}

void LoopbackServer::Decide()
{
    const ScriptResult before = RunScript(QStringLiteral("status"));
    const bool running = before.Value(QStringLiteral("estado")) == u"rodando";
    if (!running && before.Value(QStringLiteral("instalado")) != u"sim") {
        reason_ = QStringLiteral("no Firebird server runs and the package firebird3.0-server is not installed "
                                 "(apt-get install firebird3.0-server)");
        return;
    }
    const ScriptResult start = RunScript(QStringLiteral("start"));
    if (start.code != 0) {
        reason_ = QStringLiteral("the Firebird server cannot be started here: ") + start.output;
        return;
    }
    const ScriptResult now = RunScript(QStringLiteral("status"));
    const bool ours = now.Value(QStringLiteral("nosso")) == u"sim";
    // True only when the server became the script's own between the two status calls; one that was
    // already so before start doesn't count.
    started_ = ours && before.Value(QStringLiteral("nosso")) != u"sim";
    if (started_) {
        // Kept as a file because the process that stops the server may not be the one that started
        // it.
        QFile mark(StartedMark());
        mark.open(QIODevice::WriteOnly);
    }
    const QString port = now.Value(QStringLiteral("porta"));
    // Port 3051 gives "localhost/3051:", while 3050 or no port gives "localhost:".
    prefix_ = port.isEmpty() || port == u"3050" ? QStringLiteral("localhost:")
                                                : QStringLiteral("localhost/%1:").arg(port);
    bool portOk = false;
    const uint portNumber = port.toUInt(&portOk);
    if (portOk && portNumber > 0 && portNumber < 65536)
        port_ = static_cast<quint16>(portNumber);
    password_ = ours ? QString() : qEnvironmentVariable("VELMORA_FB_PASSWORD");
    if (ours) {
        QFile file(now.Value(QStringLiteral("senha_arquivo")));
        if (file.open(QIODevice::ReadOnly))
            password_ = QString::fromUtf8(file.readAll());
    }
    if (password_.isEmpty()) {
        reason_ = QStringLiteral("a Firebird server started elsewhere listens on port %1 and its SYSDBA password "
                                 "(VELMORA_FB_PASSWORD) is not known")
                      .arg(port);
        return;
    }
    // Whether a variable was set is kept apart from its value, since qgetenv() returns the same
    // empty array for unset and empty.
    hadUser_ = qEnvironmentVariableIsSet("ISC_USER");
    hadPassword_ = qEnvironmentVariableIsSet("ISC_PASSWORD");
    previousUser_ = qgetenv("ISC_USER");
    previousPassword_ = qgetenv("ISC_PASSWORD");
    qputenv("ISC_USER", "SYSDBA");
    qputenv("ISC_PASSWORD", password_.toUtf8());
    loginSet_ = true;
}

LoopbackServer::~LoopbackServer()
{
    if (loginSet_) {
        hadUser_ ? qputenv("ISC_USER", previousUser_) : qunsetenv("ISC_USER");
        hadPassword_ ? qputenv("ISC_PASSWORD", previousPassword_) : qunsetenv("ISC_PASSWORD");
    }
    if (decisionLock_ < 0 || useLock_ < 0) {
        if (decisionLock_ >= 0)
            ::close(decisionLock_);
        if (useLock_ >= 0)
            ::close(useLock_);
        return;
    }
    // The last process to let go stops a server some test process started; one started by anyone
    // else is left running.
    Lock(decisionLock_, LOCK_EX);
    Lock(useLock_, LOCK_UN);
    // Succeeds only if nobody else holds the shared lock. Newcomers can't slip in between the two
    // calls, because they wait for the decision lock held here.
    const bool last = ::flock(useLock_, LOCK_EX | LOCK_NB) == 0;
    if (last && QFile::exists(StartedMark())) {
        const ScriptResult stop = RunScript(QStringLiteral("stop"));
        if (stop.code != 0)
            qWarning("%s", qUtf8Printable(stop.output));
        QFile::remove(StartedMark());
    }
    ::close(useLock_);
    ::close(decisionLock_);
}
