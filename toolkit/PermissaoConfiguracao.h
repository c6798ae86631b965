#pragma once
#include <QString>

// The warning for a settings file that holds a password and that users other than its owner may read
// (group or others have read permission): it names the file and the command that fixes it. The empty
// text when the file is missing, holds no password, or only its owner can read it.
QString AvisoSenhaLegivel(const QString& arquivoConfiguracao);
