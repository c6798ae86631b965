#pragma once
#include <QString>
#include <QStringList>

#include <sys/types.h>

class QProcess;

// Root passes every permission check, so a case about a folder one may not write checks nothing when
// the suite runs as root (a container, CI). Such a case runs its child process as an unprivileged
// user instead: nobody (65534), with no supplementary groups.
namespace unprivileged {

constexpr uid_t kId = 65534;

// The child must change user: this process is root.
bool Needed();
// Why a child cannot run as that user here and reach each of paths (empty when it can): switching
// users fails (no CAP_SETUID), or a folder on the way to a path is closed to others.
QString Obstacle(const QStringList& paths);
// Makes p's child run as that user (set before p starts; only when Needed()).
void Apply(QProcess& p);
// Gives path, and all it holds, to that user: the case's own folders, as the user would have them.
bool GiveTo(const QString& path);
// Lets others pass through a folder of the test's own (a TestDir is made 0700).
bool OpenToOthers(const QString& folder);
// A copy of program in folder that anyone may run (empty when it cannot be made): a build under
// root's home (/root is 0700, as in a container or CI) cannot be reached by that user.
QString RunnableCopy(const QString& program, const QString& folder);

} // namespace unprivileged
