#pragma once
#include "ExecucaoSeparacao.h"
#include "GruposSeparacao.h"

#include <QString>

// What the operator last chose in the window, kept per user so that the next start shows it again:
// the source and the four branch paths (files or connection strings, as shown), the ticked groups and
// the folder the last file was picked in. It lives in its own file beside the program's settings
// (janela.conf next to LoginSettings::SettingsFile()): the settings file, which may hold the login, is
// never rewritten by the window, and no password is ever part of this.
struct TEscolhasJanela {
    QString origem;
    TCaminhosFiliais filiais;
    TGruposSeparacao grupos;
    QString ultimaPasta;  // where the last local file was picked; empty when none was

    static QString Arquivo();
    // What was kept, or nothing chosen when there is no file (or it cannot be read).
    static TEscolhasJanela Carrega();
    // Replaces what was kept; false when the file cannot be written (nothing is lost but the memory).
    bool Grava() const;
};

// The folder a file picker opens in: the folder of the path its field shows when that is a local file
// whose folder exists, else the folder of the last pick when it still exists, else padrao.
QString PastaDoSeletor(const QString& caminhoAtual, const QString& ultimaPasta, const QString& padrao);
