#pragma once
#include <QString>
#include <QStringList>

// The database login of a run, shared by both front ends, which hand it down (TContextoExecucao::login,
// the login lines of each call). Taken from the settings file (SettingsFile(), keys "login/user_name"
// and "login/password"), else "SYSDBA" and "tallowcap"; the front ends let the environment variables
// ISC_USER and ISC_PASSWORD override it (LoginDoAmbiente, app/ContextoDoAmbiente.h). The password is
// never written to a log, a report or the screen.
struct LoginSettings {
    QString userName;
    QString password;
    // Firebird's wire compression on connections through a server (for slow links; it costs CPU on
    // both ends and gains nothing on a fast network): the settings key "rede/compressao" (true/false,
    // default false), which the front ends let the environment variable VELMORA_COMPRESSAO ("1"/"0")
    // override, as velmora-cli --compressao does.
    bool compressao = false;

    // The settings file's login (the defaults where it has none).
    static LoginSettings DoArquivo();
    // ~/.config/Velmora/velmora.conf (under $XDG_CONFIG_HOME when set).
    static QString SettingsFile();

    // The connection parameters that carry it ("user_name=...", "password=...", and
    // "wire_compression=true" when asked for), for TIBDatabase::SetParams.
    QStringList Params() const;
};
