/*
 * Builds new database files from SQL scripts compiled into the program as Qt resources. Both
 * public creators pass a list of script names to Create, which makes the file, connects to it and
 * runs each loaded script.
 */
#include "SqlScripts.h"

#include "Errors.h"
#include "IBDatabase.h"
#include "IBTransaction.h"
#include "SqlScript.h"

#include <QFile>

namespace sqlscripts {

QString Load(const QString& name)
{
    QFile file(QStringLiteral(":/sql/") + name);
    if (!file.open(QIODevice::ReadOnly))
        throw EVelmoraError(QStringLiteral("SQL script not found: %1").arg(name));
    return QString::fromUtf8(file.readAll());
}

namespace {

// ExecuteSqlScript needs a connected database, hence Open before the loop.
void Create(const QString& path, const QStringList& scripts)
{
    TIBDatabase::CreateDatabase(path, 1, QStringLiteral("WIN1252"));
    TIBDatabase db;
    TIBTransaction transaction;
    db.SetDefaultTransaction(&transaction);
    db.SetDatabaseName(path);
    db.Open();
    for (const QString& script : scripts)
        ExecuteSqlScript(db, Load(script));
}

} // namespace

void CreateSourceDatabase(const QString& path)
{
    Create(path, {QStringLiteral("tavrelo.sql")});
}

void CreateBranchDatabase(const QString& path)
{
    // Scripts run in list order: the triggers in filial.sql need the tables from tavrelo.sql.
    Create(path, {QStringLiteral("tavrelo.sql"), QStringLiteral("filial.sql")});
}

} // namespace sqlscripts
