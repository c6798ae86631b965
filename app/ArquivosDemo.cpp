/*
 * Builds each demo database under a provisional path and gives it its real name once it is
 * complete. CriaArquivosDemo hands Cria one builder per file, and Cria skips a name that is
 * already taken. An error ends the whole call but leaves the files renamed before it, so a second
 * call makes just the missing ones.
 */
#include "ArquivosDemo.h"

#include "Errors.h"
#include "IBDatabase.h"
#include "IBTransaction.h"
#include "SqlScript.h"
#include "SqlScripts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

namespace demo {

namespace {

bool Cria(const QDir& pasta, const QString& nome, const std::function<void(const QString&)>& monta)
{
    const QString destino = pasta.filePath(nome);
    if (QFile::exists(destino))
        return false;
    // Built in a folder of its own (0700, removed with whatever is left in it) and made 0600 before
    // it takes its name: the engine makes its files 0660 whatever the umask.
    QTemporaryDir provisoria(pasta.filePath(QStringLiteral(".velmora-demo-XXXXXX")));
    if (!provisoria.isValid())
        throw EVelmoraError(QStringLiteral("não foi possível criar %1: %2").arg(destino, provisoria.errorString()));
    const QString provisorio = provisoria.filePath(nome);
    // If the builder raises, the real name has not been used yet and the partial file goes away
    // with provisoria.
    monta(provisorio);
    // The temporary folder lies inside the destination folder, so the rename stays on one file
    // system. QFile::rename does not overwrite: a file that took the name meanwhile raises here.
    if (!QFile::setPermissions(provisorio, QFileDevice::ReadOwner | QFileDevice::WriteOwner) || !QFile::rename(provisorio, destino))
        throw EVelmoraError(QStringLiteral("não foi possível criar %1").arg(destino));
    return true;
}

void CriaOrigem(const QString& caminho)
{
    sqlscripts::CreateSourceDatabase(caminho);
    TIBDatabase banco;
    TIBTransaction transacao;
    banco.SetDefaultTransaction(&transacao);
    banco.SetDatabaseName(caminho);
    banco.Open();
    ExecuteSqlScript(banco, sqlscripts::Load(QStringLiteral("demo.sql")));
}

} // namespace

QStringList NomesFiliais()
{
    return {QStringLiteral("FILIAL00.FB"), QStringLiteral("FILIAL01.FB"), QStringLiteral("FILIAL02.FB"), QStringLiteral("FILIAL03.FB")};
}

QStringList CriaArquivosDemo(const QString& pasta)
{
    const QDir dir(pasta);
    if (!dir.exists())
        throw EVelmoraError(QStringLiteral("a pasta %1 não existe").arg(pasta));
    QStringList feitos;
    if (Cria(dir, kOrigem, CriaOrigem))
        feitos << dir.filePath(kOrigem);
    for (const QString& nome : NomesFiliais())
        if (Cria(dir, nome, sqlscripts::CreateBranchDatabase))
            feitos << dir.filePath(nome);
    return feitos;
}

} // namespace demo
