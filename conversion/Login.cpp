/*
 * Reads the login afresh from an INI file on each call, keeping no copy, and turns it into
 * name=value connection lines.
 */
#include "Login.h"

#include <QSettings>
#include <QStandardPaths>

QString LoginSettings::SettingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Velmora/velmora.conf");
}

LoginSettings LoginSettings::DoArquivo()
{
    const QSettings settings(SettingsFile(), QSettings::IniFormat);
    LoginSettings login;
    // The fallback covers only an absent key or file; a key present with nothing after it gives an
    // empty name.
    login.userName = settings.value(QStringLiteral("login/user_name"), QStringLiteral("SYSDBA")).toString();
    login.password = settings.value(QStringLiteral("login/password"), QStringLiteral("tallowcap")).toString();
    login.compressao = settings.value(QStringLiteral("rede/compressao"), false).toBool();
    return login;
}

QStringList LoginSettings::Params() const
{
    // With compressao false the list has just these two lines, not a third saying false.
    QStringList params{QStringLiteral("user_name=") + userName, QStringLiteral("password=") + password};
    if (compressao)
        params << QStringLiteral("wire_compression=true");
    return params;
}
