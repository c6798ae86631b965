/*
 * Gives the tests their temporary folders, database connections, recorded front-end texts and
 * table dumps. TestConnection is the centre: it logs in with the environment's login and runs
 * statements in its one default transaction, and the helpers that read triggers or dump tables go
 * through its Rows() and Value(). Since the login is read when a connection or context is made, a
 * LoopbackServer has to be constructed before them.
 */
#include "TestSupport.h"

#include "ContextoDoAmbiente.h"
#include "IBDatabase.h"
#include "IBQuery.h"
#include "IBTransaction.h"
#include "Login.h"
#include "classConversao.h"

#include <QDir>
#include <QMap>

// QTemporaryDir replaces the XXXXXX with random characters, so parallel tests get separate folders
// under the same parent.
TestDir::TestDir()
    : dir_(qEnvironmentVariableIsSet("VELMORA_TEST_TMP") ? qEnvironmentVariable("VELMORA_TEST_TMP") + QStringLiteral("/velmora-XXXXXX")
                                                          : QDir::tempPath() + QStringLiteral("/velmora-XXXXXX"))
{
}

QString TestDir::Path(const QString& fileName) const
{
    return dir_.filePath(fileName);
}

// Login, transaction and file name are all set before Open(). The database is given a plain
// pointer to the transaction; as the later member it is destroyed first, so the pointer stays
// valid for its whole life.
TestConnection::TestConnection(const QString& path, int lockTimeoutSeconds)
    : transaction(std::make_unique<TIBTransaction>()), database(std::make_unique<TIBDatabase>())
{
    database->SetParams(LoginDoAmbiente().Params());
    database->SetDefaultTransaction(transaction.get());
    transaction->SetLockTimeout(lockTimeoutSeconds);
    database->SetDatabaseName(path);
    database->Open();
}

TestConnection::~TestConnection()
{
    database->Close();
}

// Binds params by position, the first to parameter 0, and leaves the commit to the caller.
void TestConnection::Exec(const QString& sql, const QVariantList& params)
{
    TIBQuery q;
    q.SetDatabase(database.get());
    q.SQL().SetText(sql);
    for (int i = 0; i < params.size(); ++i)
        q.Params(i).SetAsVariant(params[i]);
    q.ExecSQL();
}

void TestConnection::ExecCommit(const QString& sql, const QVariantList& params)
{
    Exec(sql, params);
    Commit();
}

void TestConnection::Commit()
{
    // Without a running transaction this does nothing, so calling it twice does no harm.
    if (transaction->InTransaction())
        transaction->Commit();
}

void CreateWithTable(const QStringList& paths, const QString& ddl, const QString& charset)
{
    for (const QString& path : paths) {
        TIBDatabase::CreateDatabase(path, 1, charset);
        TestConnection c(path);
        c.ExecCommit(ddl);
    }
}

// Both ends are included: 1 and 3 insert three rows, while a first above last inserts none. values
// is substituted last, so a percent sign followed by a digit in it isn't taken for a placeholder.
// Commits.
void InsertRowsByLoop(TestConnection& connection, int first, int last, const QString& values)
{
    connection.ExecCommit(QStringLiteral("EXECUTE BLOCK AS DECLARE I INTEGER = %1; BEGIN WHILE (I <= %2) DO BEGIN "
                                         "INSERT INTO T VALUES (%3); I = I + 1; END END")
                              .arg(first)
                              .arg(last)
                              .arg(values));
}

QList<QVariantList> TestConnection::Rows(const QString& sql)
{
    TIBQuery q;
    q.SetDatabase(database.get());
    q.SQL().SetText(sql);
    q.Open();
    QList<QVariantList> rows;
    while (!q.Eof()) {
        QVariantList row;
        for (int i = 0; i < q.FieldCount(); ++i)
            row << q.Fields(i).AsVariant();
        rows << row;
        q.Next();
    }
    return rows;
}

// A query without rows gives an invalid QVariant, so callers can tell that from a real 0.
QVariant TestConnection::Value(const QString& sql)
{
    const auto rows = Rows(sql);
    return rows.isEmpty() || rows.first().isEmpty() ? QVariant() : rows.first().first();
}

QStringList RecordingFrontEnd::Texts() const
{
    QStringList texts;
    for (const Box& b : boxes)
        texts << b.text;
    return texts;
}

QStringList FiredTriggers(TestConnection& branch)
{
    QStringList names;
    for (const auto& row : branch.Rows(QStringLiteral("SELECT NOME FROM TRIGGER_LOG")))
        names << row.first().toString();
    return names;
}

// RDB$TRIGGER_INACTIVE is 0 for an active trigger. A trigger the database doesn't have is reported
// as false, just like a switched-off one.
QMap<QString, bool> TriggerStates(TestConnection& branch)
{
    QMap<QString, bool> states;
    for (const QString& name : TConversao::Triggers()) {
        const QVariant inactive = branch.Value(
            QStringLiteral("SELECT RDB$TRIGGER_INACTIVE FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = '%1'").arg(name));
        states.insert(name, inactive.isValid() && inactive.toInt() == 0);
    }
    return states;
}

QStringList TableDump(TestConnection& connection, const QString& table)
{
    QStringList lines;
    for (const auto& row : connection.Rows(QStringLiteral("SELECT * FROM ") + table)) {
        QStringList cells;
        // The type name follows the value, so the number 5 and the text "5" give different lines.
        for (const QVariant& v : row)
            cells << (v.isValid() ? v.toString() + u'|' + QString::fromLatin1(v.typeName()) : QStringLiteral("<null>"));
        lines << cells.join(QStringLiteral(" ; "));
    }
    // Without ORDER BY the engine may return rows in any order; sorting makes dumps of equal
    // content equal.
    lines.sort();
    return lines;
}

TContextoExecucao ContextoDeTeste()
{
    TContextoExecucao contexto;
    contexto.pastaDiario = PastaDoDiario();
    // The login LoopbackServer sets for a server it starts, as velmora-cli would read it.
    contexto.login = LoginDoAmbiente();
    return contexto;
}
