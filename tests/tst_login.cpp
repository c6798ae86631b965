// The login of a run: where it comes from, and that a connection given it logs in with it.
#include "ContextoDoAmbiente.h"
#include "IBDatabase.h"
#include "IBQuery.h"
#include "IBTransaction.h"
#include "Login.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot of the same name, which then runs once per row.
class TestLogin : public QObject {
    Q_OBJECT

private slots:
    void loginSettings_data();
    void loginSettings();
    void connectionLogsInWithItsParams();
    void wireCompressionSetting_data();
    void wireCompressionSetting();
};

// The first four columns are what the run finds, an empty text standing for nothing given; the
// last two are the login expected from it.
void TestLogin::loginSettings_data()
{
    QTest::addColumn<QString>("envUser");
    QTest::addColumn<QString>("envPassword");
    QTest::addColumn<QString>("fileUser");
    QTest::addColumn<QString>("filePassword");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("defaults") << "" << "" << "" << "" << "SYSDBA" << "tallowcap";
    QTest::newRow("settings file") << "" << "" << "OPERADOR" << "segredo" << "OPERADOR" << "segredo";
    // Both sources are filled, with different values, so the result shows which one wins.
    QTest::newRow("environment first") << "ENVUSER" << "envpass" << "OPERADOR" << "segredo" << "ENVUSER" << "envpass";
}

// Each row builds its own surroundings in the process environment and a temporary folder, then
// reads the login once from them.
void TestLogin::loginSettings()
{
    QFETCH(QString, envUser);
    QFETCH(QString, envPassword);
    QFETCH(QString, fileUser);
    QFETCH(QString, filePassword);
    QFETCH(QString, user);
    QFETCH(QString, password);
    TestDir config;
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME"), oldUser = qgetenv("ISC_USER"), oldPassword = qgetenv("ISC_PASSWORD");
    // Settings are looked up under this folder, so a file of whoever runs the tests cannot change
    // the result.
    qputenv("XDG_CONFIG_HOME", config.Path(QString()).toLocal8Bit());
    qputenv("ISC_USER", envUser.toLocal8Bit());
    qputenv("ISC_PASSWORD", envPassword.toLocal8Bit());
    // Rows without a file user write no file at all, so the defaults are also tested with the file
    // missing.
    if (!fileUser.isEmpty()) {
        QDir().mkpath(config.Path(QStringLiteral("Velmora")));
        QFile f(config.Path(QStringLiteral("Velmora/velmora.conf")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Both values go in through one arg call, so a %2 inside the user name would not be
        // replaced by the password.
        f.write(QStringLiteral("[login]\nuser_name=%1\npassword=%2\n").arg(fileUser, filePassword).toUtf8());
    }
    const LoginSettings login = LoginDoAmbiente();
    qputenv("XDG_CONFIG_HOME", oldConfig);
    qputenv("ISC_USER", oldUser);
    qputenv("ISC_PASSWORD", oldPassword);
    // Compared only after the environment calls above, since a failing QCOMPARE returns from the
    // function at once.
    QCOMPARE(login.userName, user);
    QCOMPARE(login.password, password);
}

void TestLogin::wireCompressionSetting_data()
{
    QTest::addColumn<QString>("fileLine");  // under [rede], empty: no such key
    QTest::addColumn<QByteArray>("env");    // VELMORA_COMPRESSAO, empty: unset
    QTest::addColumn<bool>("compressed");
    QTest::newRow("off by default") << QString() << QByteArray() << false;
    QTest::newRow("settings file on") << QStringLiteral("compressao=true") << QByteArray() << true;
    QTest::newRow("settings file off") << QStringLiteral("compressao=false") << QByteArray() << false;
    QTest::newRow("environment on") << QString() << QByteArray("1") << true;
    // The file says true and the variable says 0: the result is false, so a 0 counts as a setting
    // and does not fall back to the file.
    QTest::newRow("environment off over the file") << QStringLiteral("compressao=true") << QByteArray("0") << false;
}

// The window and velmora-cli (whose --compressao sets VELMORA_COMPRESSAO) take the connections'
// parameters from here: the compression goes to every connection of a run, or to none.
void TestLogin::wireCompressionSetting()
{
    QFETCH(QString, fileLine);
    QFETCH(QByteArray, env);
    QFETCH(bool, compressed);
    TestDir config;
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    // qgetenv gives an empty array both for an unset variable and for an empty one, so whether it
    // existed is kept apart for putting it back.
    const bool hadEnv = qEnvironmentVariableIsSet("VELMORA_COMPRESSAO");
    const QByteArray oldEnv = qgetenv("VELMORA_COMPRESSAO");
    qputenv("XDG_CONFIG_HOME", config.Path(QString()).toLocal8Bit());
    env.isEmpty() ? qunsetenv("VELMORA_COMPRESSAO") : qputenv("VELMORA_COMPRESSAO", env);
    if (!fileLine.isEmpty()) {
        QDir().mkpath(config.Path(QStringLiteral("Velmora")));
        QFile f(config.Path(QStringLiteral("Velmora/velmora.conf")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[rede]\n%1\n").arg(fileLine).toUtf8());
    }
    const LoginSettings login = LoginDoAmbiente();
    qputenv("XDG_CONFIG_HOME", oldConfig);
    hadEnv ? qputenv("VELMORA_COMPRESSAO", oldEnv) : qunsetenv("VELMORA_COMPRESSAO");
    QCOMPARE(login.compressao, compressed);
    // The setting must also reach the connection's parameters: the entry is there when compression
    // is on and absent when it is off.
    QCOMPARE(login.Params().contains(QStringLiteral("wire_compression=true")), compressed);
}

// The login is filled by hand, so the environment plays no part; it goes through the parameters to
// a real connection, and the engine is asked who logged in.
void TestLogin::connectionLogsInWithItsParams()
{
    TestDir dir;
    const QString path = dir.Path(QStringLiteral("login.fdb"));
    TIBDatabase::CreateDatabase(path, 1, QStringLiteral("WIN1252"));
    LoginSettings login;
    login.userName = QStringLiteral("OPERADOR");
    login.password = QStringLiteral("segredo");
    TIBDatabase db;
    TIBTransaction transaction;
    // The query below is given only the database, so its transaction has to come from this
    // default.
    db.SetDefaultTransaction(&transaction);
    db.SetParams(login.Params());
    // The whole list is compared, order included: with compressao left untouched, no compression
    // entry may appear.
    QCOMPARE(db.Params(), (QStringList{QStringLiteral("user_name=OPERADOR"), QStringLiteral("password=segredo")}));
    db.SetDatabaseName(path);
    db.Open();
    TIBQuery q;
    q.SetDatabase(&db);
    // RDB$DATABASE holds exactly one row, so the query returns the user name once.
    q.SQL().SetText(QStringLiteral("SELECT CURRENT_USER FROM RDB$DATABASE"));
    q.Open();
    // The embedded engine takes the user name as given (a server would also check the password).
    QCOMPARE(q.Fields(0).AsString().trimmed(), QStringLiteral("OPERADOR"));
}

QTEST_GUILESS_MAIN(TestLogin)

#include "tst_login.moc"
