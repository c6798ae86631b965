#pragma once
#include "ContextoExecucao.h"
#include "FrontEnd.h"

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

class TIBDatabase;
class TIBTransaction;

// A folder for one test's database files, removed with it. VELMORA_TEST_TMP overrides where it is made.
class TestDir {
public:
    TestDir();
    QString Path(const QString& fileName) const;
    bool IsValid() const { return dir_.isValid(); }

private:
    QTemporaryDir dir_;
};

// Makes a locale the default (what the core reads as the regional settings) for a scope.
class LocaleScope {
public:
    explicit LocaleScope(const QString& name) : previous_(QLocale()) { QLocale::setDefault(QLocale(name)); }
    ~LocaleScope() { QLocale::setDefault(previous_); }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

private:
    QLocale previous_;
};

// A connection with its own default transaction, connected to a file.
struct TestConnection {
    std::unique_ptr<TIBTransaction> transaction;
    std::unique_ptr<TIBDatabase> database;
    explicit TestConnection(const QString& path, int lockTimeoutSeconds = 0);
    ~TestConnection();
    TIBDatabase& db() { return *database; }
    TIBTransaction& tr() { return *transaction; }

    void Exec(const QString& sql, const QVariantList& params = {});  // in the running transaction
    void ExecCommit(const QString& sql, const QVariantList& params = {});
    // Rows of a query (committed view of this connection's transaction), each row a list of values.
    QList<QVariantList> Rows(const QString& sql);
    QVariant Value(const QString& sql);
    void Commit();
};

// Databases (dialect 1, WIN1252 unless charset says otherwise) made at each path, each with the one
// table of ddl.
void CreateWithTable(const QStringList& paths, const QString& ddl, const QString& charset = QStringLiteral("WIN1252"));
// Rows first to last of table T, written by the engine itself in one statement: values is what
// follows VALUES, with :I the row's number.
void InsertRowsByLoop(TestConnection& connection, int first, int last, const QString& values);

// Records everything the core shows, in order. Message boxes return at once (as if OK were pressed).
class RecordingFrontEnd final : public TFrontEnd {
public:
    struct Box {
        TMsgDlgType kind;
        QString text;
    };
    void MessageDlg(const QString& text, TMsgDlgType kind) override
    {
        boxes.push_back({kind, text});
        if (onBox)
            onBox(text);
    }
    void ProcessMessages() override { ++processed; }
    // Around the long steps, counted apart from the rows' calls.
    void ProcessMessagesNow() override
    {
        ++processedNow;
        if (onProcessNow)
            onProcessNow();
    }
    std::vector<Box> boxes;
    int processed = 0;
    int processedNow = 0;
    std::function<void()> onProcessNow;  // looks at the state of things at that moment
    std::function<void(const QString&)> onBox;  // acts while a box would be open
    QStringList Texts() const;
};

// Records the facts of a run that reach the listeners, in order.
class RecordingListener final : public TOuvinteSeparacao {
public:
    struct Table {
        QString table;
        qint64 selected;
        qint64 written;
    };
    void RegistroGravado() override { ++rowsWritten; }
    void TabelaCopiada(const QString& table, qint64 selected, qint64 written, double) override { tables.push_back({table, selected, written}); }
    void FilialConcluida(const QString& branch, bool success, const QString& error) override
    {
        branches << branch + (success ? QStringLiteral(" ok") : QStringLiteral(" erro: ") + error);
    }
    qint64 rowsWritten = 0;
    std::vector<Table> tables;
    QStringList branches;
};

class RecordingLabel final : public TLabel {
public:
    QStringList captions;

protected:
    void Changed() override { captions << Caption(); }
};

class RecordingGauge final : public TGauge {
public:
    struct State {
        int max;
        int progress;
    };
    std::vector<State> states;

protected:
    void Changed() override { states.push_back({MaxValue(), Progress()}); }
};

// Names of the triggers that fired in a branch database (TRIGGER_LOG), in order.
QStringList FiredTriggers(TestConnection& branch);

// A run's context as a front end gives it in the test's environment: the journal in the folder the
// test names (XDG_STATE_HOME, set per test), the login of the environment (ISC_USER, ISC_PASSWORD:
// LoopbackServer's), the rest the program's defaults.
TContextoExecucao ContextoDeTeste();
// The same given to a run made for one expression: ComContextoDeTeste(TExecucaoSeparacao(...)).Executa(...).
template <class TExecucao>
TExecucao& ComContextoDeTeste(TExecucao&& execucao)
{
    execucao.SetContexto(ContextoDeTeste());
    return execucao;
}
// The state of the seven triggers: name -> active.
QMap<QString, bool> TriggerStates(TestConnection& branch);
// Every row of a table as text lines, sorted, for comparing whole tables.
QStringList TableDump(TestConnection& connection, const QString& table);
