#pragma once
#include <QString>

// The database login shared by every connection. Taken from the environment variables ISC_USER and
// ISC_PASSWORD when set, else from the settings file (SettingsFile(), keys "login/user_name" and "login/password"), else "SYSDBA" and "tallowcap".
// The password is never written to a log, a report or the screen.
struct LoginSettings {
    QString userName;
    QString password;

    static LoginSettings Load();
    // ~/.config/Velmora/velmora.conf (under $XDG_CONFIG_HOME when set).
    static QString SettingsFile();
};
