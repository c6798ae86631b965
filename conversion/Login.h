#pragma once
#include <QString>
#include <QStringList>

// The database login of a run, shared by both front ends. Taken from the environment variables ISC_USER
// and ISC_PASSWORD when set, else from the settings file (SettingsFile(), keys "login/user_name" and
// "login/password"), else "SYSDBA" and "tallowcap". The password is never written to a log, a report
// or the screen.
struct LoginSettings {
    QString userName;
    QString password;

    static LoginSettings Load();
    // ~/.config/Velmora/velmora.conf (under $XDG_CONFIG_HOME when set).
    static QString SettingsFile();

    // The connection parameters that carry it ("user_name=...", "password=..."), for TIBDatabase::SetParams.
    QStringList Params() const;
};
