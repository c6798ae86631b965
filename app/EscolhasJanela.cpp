/*
 * Keeps the window's choices in an INI file and works out a file picker's starting folder. Carrega
 * and Grava go through the same key names, built below, so a key changed there applies to both,
 * and a value stored under the old key is no longer read. PastaDoSeletor touches no settings: it
 * only tests the paths it is given against the disk.
 */
#include "EscolhasJanela.h"

#include "DatabaseName.h"
#include "Login.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

const QString kOrigem = QStringLiteral("caminhos/origem");
const QString kUltimaPasta = QStringLiteral("seletores/ultimaPasta");

QString ChaveFilial(size_t indice)
{
    return QStringLiteral("caminhos/filial") + kCodigosFiliais[indice];
}

QString ChaveGrupo(const TGrupoSeparacao& grupo)
{
    return QStringLiteral("grupos/") + grupo.chave;
}

} // namespace

QString TEscolhasJanela::Arquivo()
{
    return QFileInfo(LoginSettings::SettingsFile()).absolutePath() + QStringLiteral("/janela.conf");
}

TEscolhasJanela TEscolhasJanela::Carrega()
{
    TEscolhasJanela escolhas;
    if (!QFileInfo::exists(Arquivo()))
        return escolhas;
    const QSettings arquivo(Arquivo(), QSettings::IniFormat);
    escolhas.origem = arquivo.value(kOrigem).toString();
    for (size_t i = 0; i < escolhas.filiais.size(); ++i)
        escolhas.filiais[i] = arquivo.value(ChaveFilial(i)).toString();
    // Each kGrupos entry points at its own flag in grupos, so this loop and Grava's follow the
    // table; a key absent from the file reads as unticked.
    for (const TGrupoSeparacao& grupo : kGrupos)
        escolhas.grupos.*grupo.marcado = arquivo.value(ChaveGrupo(grupo), false).toBool();
    escolhas.ultimaPasta = arquivo.value(kUltimaPasta).toString();
    return escolhas;
}

bool TEscolhasJanela::Grava() const
{
    const QString caminho = Arquivo();
    // A link at that name could point the write anywhere: refused, as for the run log.
    if (QFileInfo(caminho).isSymLink() || !QDir().mkpath(QFileInfo(caminho).absolutePath()))
        return false;
    QSettings arquivo(caminho, QSettings::IniFormat);
    arquivo.setValue(kOrigem, origem);
    for (size_t i = 0; i < filiais.size(); ++i)
        arquivo.setValue(ChaveFilial(i), filiais[i]);
    for (const TGrupoSeparacao& grupo : kGrupos)
        arquivo.setValue(ChaveGrupo(grupo), grupos.*grupo.marcado);
    arquivo.setValue(kUltimaPasta, ultimaPasta);
    // Writes now: left to the destructor, the write would come after status() had been read for
    // the result.
    arquivo.sync();
    return arquivo.status() == QSettings::NoError;
}

QString PastaDoSeletor(const QString& caminhoAtual, const QString& ultimaPasta, const QString& padrao)
{
    if (!caminhoAtual.isEmpty() && ParseDatabaseName(caminhoAtual).IsLocalFile()) {
        const QFileInfo arquivo(caminhoAtual);
        // Only the folder must exist, not the file: /dados/X.FB gives /dados even when X.FB is
        // gone. A relative path would depend on the working directory, so it falls through.
        if (arquivo.isAbsolute() && arquivo.absoluteDir().exists())
            return arquivo.absolutePath();
    }
    if (!ultimaPasta.isEmpty() && QFileInfo(ultimaPasta).isDir())
        return ultimaPasta;
    return padrao;
}
