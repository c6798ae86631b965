/*
 * The two values are resolved independently, so a user name from the environment can be paired
 * with a password from the settings file.
 */
#include "Login.h"

#include <QSettings>

LoginSettings LoginSettings::Load()
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Velmora"), QStringLiteral("velmora"));
    LoginSettings login;
    const QString envUser = qEnvironmentVariable("ISC_USER");
    const QString envPassword = qEnvironmentVariable("ISC_PASSWORD");
    // A variable that is set but empty counts as unset.
    login.userName = !envUser.isEmpty() ? envUser
                                        : settings.value(QStringLiteral("login/user_name"), QStringLiteral("SYSDBA")).toString();
    login.password = !envPassword.isEmpty()
                         ? envPassword
                         : settings.value(QStringLiteral("login/password"), QStringLiteral("tallowcap")).toString();
    return login;
}
