/*
 * Looks at the permission bits first and opens the settings only when group or others can read the
 * file, then warns if a password is stored there.
 */
#include "PermissaoConfiguracao.h"

#include <QFile>
#include <QSettings>

#include <sys/stat.h>

QString AvisoSenhaLegivel(const QString& arquivoConfiguracao)
{
    struct stat info {};
    // stat follows symbolic links, so the target's permissions count.
    if (::stat(QFile::encodeName(arquivoConfiguracao).constData(), &info) != 0 || (info.st_mode & (S_IRGRP | S_IROTH)) == 0)
        return {};
    const QSettings settings(arquivoConfiguracao, QSettings::IniFormat);
    if (settings.value(QStringLiteral("login/password")).toString().isEmpty())
        return {};
    return QStringLiteral("O arquivo de configurações %1 guarda a senha do banco e pode ser lido por outros usuários; "
                          "corrija com: chmod 600 %1")
        .arg(arquivoConfiguracao);
}
