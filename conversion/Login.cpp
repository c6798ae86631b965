/*
 * Resolves the database login and the compression choice, each on its own, from the environment,
 * then the settings file, then a default. Load fills the structure and Params turns it into
 * connection parameters.
 */
#include "Login.h"

#include <QSettings>
#include <QStandardPaths>

QString LoginSettings::SettingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Velmora/velmora.conf");
}

LoginSettings LoginSettings::Load()
{
    const QSettings settings(SettingsFile(), QSettings::IniFormat);
    LoginSettings login;
    // A variable set to empty text counts as not set. User and password are looked up separately,
    // so ISC_USER may be paired with the password from the file.
    const QString envUser = qEnvironmentVariable("ISC_USER");
    const QString envPassword = qEnvironmentVariable("ISC_PASSWORD");
    login.userName = !envUser.isEmpty() ? envUser
                                        : settings.value(QStringLiteral("login/user_name"), QStringLiteral("SYSDBA")).toString();
    login.password = !envPassword.isEmpty()
                         ? envPassword
                         : settings.value(QStringLiteral("login/password"), QStringLiteral("tallowcap")).toString();
    const QString envCompressao = qEnvironmentVariable("VELMORA_COMPRESSAO");
    // Any text other than "0" turns compression on.
    login.compressao = !envCompressao.isEmpty() ? envCompressao != u"0" : settings.value(QStringLiteral("rede/compressao"), false).toBool();
    return login;
}

QStringList LoginSettings::Params() const
{
    QStringList params{QStringLiteral("user_name=") + userName, QStringLiteral("password=") + password};
    // When compression is off the parameter is left out, not sent as false.
    if (compressao)
        params << QStringLiteral("wire_compression=true");
    return params;
}
