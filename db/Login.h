#pragma once
#include <QString>

// The database login shared by every connection. Taken from the environment variables ISC_USER and
// ISC_PASSWORD when set, else from the settings file (Velmora/velmora.conf in the user's
// configuration folder, keys "login/user_name" and "login/password"), else "SYSDBA" and "tallowcap".
// The password is never written to a log, a report or the screen.
struct LoginSettings {
    QString userName;
    QString password;

    static LoginSettings Load();
};
