/*
 * Lets a test running as root start child processes as the ordinary user kId, so that file
 * permissions apply to them. Apply() prepares a process before it starts, Obstacle() tells
 * beforehand why that can't work, and the rest make files and folders reachable for that user.
 * Without root, Apply() and Obstacle() do nothing.
 */
#include "Unprivileged.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace unprivileged {

bool Needed()
{
    return geteuid() == 0;
}

void Apply(QProcess& p)
{
    if (!Needed())
        return;
    // In the child between fork and exec: only async-signal-safe calls; a failure ends it at once.
    p.setChildProcessModifier([] {
        // The user changes last: once root is given up, the process may no longer change its
        // groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kId) != 0 || ::setuid(kId) != 0)
            ::_exit(126);
    });
}

QString Obstacle(const QStringList& paths)
{
    if (!Needed())
        return {};
    QProcess probe;
    Apply(probe);
    // Checks the result from inside a real child, as the shell succeeds only if it reports kId as
    // its user.
    probe.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("test \"$(id -u)\" = %1").arg(kId)});
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return QStringLiteral("cannot run a child process as user %1 here (exit %2)").arg(kId).arg(probe.exitCode());
    for (const QString& path : paths) {
        // Climbs from the file's folder to the root: /tmp/a/b.FB checks /tmp/a, /tmp and /. Each
        // needs search permission, or the path can't be reached.
        for (QString folder = QFileInfo(QDir::cleanPath(QFileInfo(path).absoluteFilePath())).path();;
             folder = QFileInfo(folder).path()) {
            struct stat st {};
            if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
                return QStringLiteral("%1 cannot be read").arg(folder);
            if (st.st_uid != kId && (st.st_mode & S_IXOTH) == 0)
                return QStringLiteral("%1 is closed to other users, user %2 cannot reach %3").arg(folder).arg(kId).arg(path);
            if (folder == u"/")
                break;
        }
    }
    return {};
}

bool GiveTo(const QString& path)
{
    bool ok = ::lchown(QFile::encodeName(path).constData(), kId, kId) == 0;
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    // The call stands before "&& ok", so the remaining entries are still handed over after one has
    // failed.
    while (it.hasNext())
        ok = ::lchown(QFile::encodeName(it.next()).constData(), kId, kId) == 0 && ok;
    return ok;
}

// Returns an empty string on failure, also when the folder already has a file of that name.
QString RunnableCopy(const QString& program, const QString& folder)
{
    const QString copy = QDir(folder).filePath(QFileInfo(program).fileName());
    if (!QFile::copy(program, copy))
        return {};
    const auto all = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                     | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    return QFile::setPermissions(copy, all) ? copy : QString();
}

bool OpenToOthers(const QString& folder)
{
    struct stat st {};
    const QByteArray name = QFile::encodeName(folder);
    // Adds only the search bit: 0700 becomes 0701, so others can pass through but not list the
    // folder. The mask drops the file-type bits that st_mode also holds.
    return ::stat(name.constData(), &st) == 0 && ::chmod(name.constData(), (st.st_mode & 07777) | S_IXOTH) == 0;
}

} // namespace unprivileged
