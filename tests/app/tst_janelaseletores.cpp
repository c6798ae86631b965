// The main window's pickers: the source's and the branches', what each checks at its pick, the real
// picker typed into (connection strings, its Portuguese buttons), and the folder it opens in.
#include "DatabaseName.h"
#include "TelaPrincipal.h"
#include "Fixtures.h"
#include "LoopbackServer.h"
#include "TestSupport.h"
#include "Unprivileged.h"
#include "JanelaSobTeste.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

#include <QTimer>

#include <array>
#include <optional>

#include <cstdio>

Q_DECLARE_METATYPE(TMsgDlgType)

using janelateste::kFiliais;

namespace {

// Opens the real picker and, once it shows, types a text into its file-name box and presses Enter.
// Notes whether the picker was still open afterwards (then it is cancelled) and what it showed.
struct Digitacao {
    QString resultado;
    bool continuouAberto = false;
    QString pasta;
    QString filtro;
    QString botaoAbrir, botaoCancelar;
    QString aviso;  // a box the picker showed over itself
};

Digitacao DigitaNoSeletor(QWidget* janela, const QString& pasta, const QString& digitado)
{
    Digitacao d;
    QTimer espera;
    espera.setInterval(10);
    bool digitou = false;
    QObject::connect(&espera, &QTimer::timeout, [&] {
        if (auto* aviso = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {  // the picker's "not found"
            d.aviso = aviso->text();
            aviso->done(QMessageBox::Ok);
            return;
        }
        auto* dialogo = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialogo)
            return;
        if (digitou) {  // Enter did not close it
            d.continuouAberto = true;
            dialogo->reject();
            return;
        }
        digitou = true;
        d.pasta = dialogo->directory().absolutePath();
        if (auto* filtros = dialogo->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
            d.filtro = filtros->currentText();
        if (auto* botoes = dialogo->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))) {
            d.botaoAbrir = botoes->button(QDialogButtonBox::Open)->text();
            d.botaoCancelar = botoes->button(QDialogButtonBox::Cancel)->text();
        }
        auto* nome = dialogo->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(nome);
        nome->setFocus();
        QTest::keyClicks(nome, digitado);
        // Pressed from a call of its own: a box the picker opens over itself runs while this timer
        // goes on looking.
        QTimer::singleShot(0, nome, [nome] { QTest::keyClick(nome, Qt::Key_Return); });
    });
    espera.start();
    TDialogosQt dialogos;
    d.resultado = dialogos.AbreArquivo(janela, pasta, QStringLiteral("*.FB|*.FB"));
    return d;
}

} // namespace

class TestJanelaSeletores : public TesteJanelaComArquivos {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void escolhaDaOrigem();
    void origemQueNaoEBanco();
    void origemEscolhidaComoFilial_data();
    void origemEscolhidaComoFilial();
    void seletorComStringConexao_data();
    void seletorComStringConexao();
    void dialogosEmPortugues();
    void escolhaDasFiliais_data();
    void escolhaDasFiliais();
    void pastaDosSeletores_data();
    void pastaDosSeletores();
};

void TestJanelaSeletores::initTestCase()
{
    // The window appends each run's report to the log in the user's data folder: keep it in the test's.
    QVERIFY(modelos_.IsValid());
    PreparaProcesso(modelos_.Path(QStringLiteral("dados")));
    PreparaModelos();
}

void TestJanelaSeletores::init()
{
    AbreJanela();
}

void TestJanelaSeletores::cleanup()
{
    Fecha();
}

void TestJanelaSeletores::escolhaDaOrigem()
{
    PreparaArquivos();
    dialogos_.respostas = {origem_};
    QTest::mouseClick(Controle<QPushButton>(QStringLiteral("btnAbrirOrigem")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!janela_->Esperando(), 60000);
    QCOMPARE(dialogos_.pedidos.size(), size_t(1));
    QCOMPARE(dialogos_.pedidos[0].pasta, QCoreApplication::applicationDirPath());
    QCOMPARE(dialogos_.pedidos[0].filtro, QStringLiteral("*.FB|*.FB"));
    QCOMPARE(Controle<QLineEdit>(QStringLiteral("edtCaminhoBDOrigem"))->text(), origem_);
    QVERIFY(dialogos_.caixas.empty());
    // The pick checked the file and let it go: the company's own programs can open it.
    QVERIFY(LivreParaOutroProcesso(origem_));

    // Cancelling leaves the path shown.
    QTest::mouseClick(Controle<QPushButton>(QStringLiteral("btnAbrirOrigem")), Qt::LeftButton);
    QCOMPARE(dialogos_.pedidos.size(), size_t(2));
    QCOMPARE(Controle<QLineEdit>(QStringLiteral("edtCaminhoBDOrigem"))->text(), origem_);
    QVERIFY(dialogos_.caixas.empty());
}

void TestJanelaSeletores::origemQueNaoEBanco()
{
    PreparaArquivos();
    const QString texto = dir_->Path(QStringLiteral("LEIAME.FB"));
    {
        QFile f(texto);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("isto não é um banco de dados\n").repeated(1000));
    }
    dialogos_.respostas = {texto};
    QTest::mouseClick(Controle<QPushButton>(QStringLiteral("btnAbrirOrigem")), Qt::LeftButton);
    // The error reaches the default error display with the client library's own text.
    QTRY_COMPARE(dialogos_.caixas.size(), size_t(1));
    QVERIFY(!janela_->Esperando());
    QCOMPARE(dialogos_.caixas[0].tipo, TMsgDlgType::mtError);
    QVERIFY2(dialogos_.caixas[0].texto.contains(QStringLiteral("not a valid database")), qPrintable(dialogos_.caixas[0].texto));
    QVERIFY(dialogos_.caixas[0].texto.contains(texto));
    QCOMPARE(Controle<QLineEdit>(QStringLiteral("edtCaminhoBDOrigem"))->text(), texto);
    QVERIFY(Controle(QStringLiteral("btnAbrirOrigem"))->isEnabled());
}

void TestJanelaSeletores::origemEscolhidaComoFilial_data()
{
    QTest::addColumn<int>("filial");         // the branch picked as the source
    QTest::addColumn<QString>("prefixo");    // how the source is spelled there
    QTest::newRow("same path as branch 00") << 0 << "";
    // A Firebird server of this machine running: the same file through it is the same database.
    QTest::newRow("through the local server as branch 02") << 2 << "localhost:";
}

// The source picked again as a branch, in any spelling of the same file: a warning at the pick, a
// refusal at "Separar", and no file touched.
void TestJanelaSeletores::origemEscolhidaComoFilial()
{
    QFETCH(int, filial);
    QFETCH(QString, prefixo);
    // The same file through the server is known from its path, with the server running (the window
    // then reaches it at "Separar") or not: the row runs both ways, the server's when there is one.
    std::optional<LoopbackServer> servidor;
    if (!prefixo.isEmpty()) {
        servidor.emplace();
        if (servidor->Available())
            RecriaJanela();  // the window reads the server's login when it opens
        else
            qInfo("without a Firebird server: %s", qPrintable(servidor->Reason()));
    }
    PreparaArquivos();
    int filiaisAntes = 0;
    {
        TestConnection s(origem_);
        filiaisAntes = s.Value(QStringLiteral("SELECT COUNT(*) FROM FILIAIS")).toInt();
    }
    std::array<QByteArray, 4> bytesAntes;
    for (int i = 0; i < 4; ++i)
        bytesAntes[i] = FileContents(filiais_[i]);
    QStringList escolhas = QStringList{origem_} + filiais_;
    escolhas[filial + 1] = prefixo + origem_;
    Escolhe(escolhas);
    const QString mesmo =
        QStringLiteral("A origem e a Filial 0%1 são o mesmo banco de dados (%2 e %3).").arg(filial).arg(origem_, prefixo + origem_);
    QCOMPARE(dialogos_.caixas.size(), size_t(1));
    QCOMPARE(dialogos_.caixas[0].tipo, TMsgDlgType::mtWarning);
    QVERIFY2(dialogos_.caixas[0].texto.startsWith(mesmo), qPrintable(dialogos_.caixas[0].texto));
    dialogos_.caixas.clear();
    Controle<QCheckBox>(QStringLiteral("chkProdutos"))->setChecked(true);
    Separa();
    QCOMPARE(dialogos_.Textos(), QStringList{mesmo + QStringLiteral(" A separação não foi feita: nada foi gravado.")});
    QCOMPARE(dialogos_.caixas[0].tipo, TMsgDlgType::mtError);
    VerificaRestaurada();
    RecriaJanela();  // lets the source go before it is read here
    for (int i = 0; i < 4; ++i)
        if (i != filial)
            QVERIFY2(FileContents(filiais_[i]) == bytesAntes[i], qPrintable(filiais_[i]));
    TestConnection s(origem_);
    QCOMPARE(s.Value(QStringLiteral("SELECT COUNT(*) FROM FILIAIS")).toInt(), filiaisAntes);
}

void TestJanelaSeletores::seletorComStringConexao_data()
{
    QTest::addColumn<QString>("digitado");
    QTest::addColumn<QString>("esperado");  // empty: the picker does not take it
    QTest::newRow("host:path") << "servidor:/dados/TAVRELO.FB" << "servidor:/dados/TAVRELO.FB";
    QTest::newRow("host/port:path") << "192.168.0.10/3051:/dados/FILIAL00.FB" << "192.168.0.10/3051:/dados/FILIAL00.FB";
    QTest::newRow("host/service:alias") << "servidor/gds_db:tavrelo" << "servidor/gds_db:tavrelo";
    QTest::newRow("address in brackets") << "[::1]:/dados/FILIAL01.FB" << "[::1]:/dados/FILIAL01.FB";
    QTest::newRow("inet URL") << "inet://servidor:3051//dados/FILIAL02.FB" << "inet://servidor:3051//dados/FILIAL02.FB";
    QTest::newRow("blanks around") << "  servidor:/dados/X.FB " << "servidor:/dados/X.FB";
    QTest::newRow("a file of the folder") << "FILIAL03.FB" << "FILIAL03.FB";  // the folder's file, as its full path
    QTest::newRow("no such file") << "NAOEXISTE.FB" << "";
    QTest::newRow("absolute path to no file") << "/dados/com:dois-pontos.FB" << "";
}

void TestJanelaSeletores::seletorComStringConexao()
{
    QFETCH(QString, digitado);
    QFETCH(QString, esperado);
    PreparaArquivos();
    const QString pasta = QFileInfo(origem_).absolutePath();
    const Digitacao d = DigitaNoSeletor(janela_.get(), pasta, digitado);
    // The picker is the form's: its folder and its one filter.
    QCOMPARE(d.pasta, pasta);
    QCOMPARE(d.filtro, QStringLiteral("*.FB"));
    if (esperado.isEmpty()) {
        QVERIFY(d.continuouAberto);
        QCOMPARE(d.resultado, QString());
    } else {
        QVERIFY(!d.continuouAberto);
        QCOMPARE(d.resultado, ParseDatabaseName(esperado).IsServer() ? esperado : QDir(pasta).filePath(esperado));
    }
    QCOMPARE(ParseDatabaseName(digitado.trimmed()).IsServer(), esperado.contains(u':'));
}

void TestJanelaSeletores::dialogosEmPortugues()
{
    if (!traducoes_)
        QSKIP("Qt's translations (Debian package qt6-translations-l10n) are not installed");
    QMessageBox caixa(QMessageBox::Question, QStringLiteral("Velmora"), QStringLiteral("?"),
                      QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(caixa.button(QMessageBox::Cancel)->text().remove(u'&'), QStringLiteral("Cancelar"));
    QCOMPARE(caixa.button(QMessageBox::Yes)->text().remove(u'&'), QStringLiteral("Sim"));
    QCOMPARE(caixa.button(QMessageBox::No)->text().remove(u'&'), QStringLiteral("Não"));
    // The picker's own buttons, through the window's dialogs.
    PreparaArquivos();
    const Digitacao d = DigitaNoSeletor(janela_.get(), QFileInfo(origem_).absolutePath(), QStringLiteral("NAOEXISTE.FB"));
    QCOMPARE(QString(d.botaoAbrir).remove(u'&'), QStringLiteral("Abrir"));
    QCOMPARE(QString(d.botaoCancelar).remove(u'&'), QStringLiteral("Cancelar"));
}

void TestJanelaSeletores::escolhaDasFiliais_data()
{
    QTest::addColumn<int>("filial");
    QTest::addColumn<bool>("confirma");
    for (int i = 0; i < 4; ++i) {
        QTest::addRow("%02d picked", i) << i << true;
        QTest::addRow("%02d cancelled", i) << i << false;
    }
}

void TestJanelaSeletores::escolhaDasFiliais()
{
    QFETCH(int, filial);
    QFETCH(bool, confirma);
    const QString codigo = kFiliais[filial];
    auto* campo = Controle<QLineEdit>(QStringLiteral("edtCaminhoFilial") + codigo);
    campo->setText(QStringLiteral("/anterior/FILIAL.FB"));
    const QString escolhido = QStringLiteral("/dados/loja %1/FILIAL.FB").arg(codigo);
    dialogos_.respostas = {confirma ? escolhido : QString()};
    QTest::mouseClick(Controle<QPushButton>(QStringLiteral("btnAbrirFilial") + codigo), Qt::LeftButton);
    QCOMPARE(dialogos_.pedidos.size(), size_t(1));
    QCOMPARE(dialogos_.pedidos[0].pasta, QCoreApplication::applicationDirPath());
    QCOMPARE(dialogos_.pedidos[0].filtro, QStringLiteral("*.FB|*.FB"));
    QCOMPARE(campo->text(), confirma ? escolhido : QStringLiteral("/anterior/FILIAL.FB"));
    for (const QString& outra : kFiliais)
        if (outra != codigo)
            QCOMPARE(Controle<QLineEdit>(QStringLiteral("edtCaminhoFilial") + outra)->text(), QString());
    QVERIFY(dialogos_.caixas.empty());
}

void TestJanelaSeletores::pastaDosSeletores_data()
{
    QTest::addColumn<QString>("programa");  // the state of the program's folder: gravavel, ausente, somente-leitura
    QTest::addColumn<bool>("temDocumentos");
    QTest::addColumn<QString>("esperada");  // programa, documentos, casa
    QTest::newRow("writable program folder") << QStringLiteral("gravavel") << true << QStringLiteral("programa");
    QTest::newRow("read-only program folder") << QStringLiteral("somente-leitura") << true << QStringLiteral("documentos");
    QTest::newRow("no program folder") << QStringLiteral("ausente") << true << QStringLiteral("documentos");
    QTest::newRow("no program folder, no documents") << QStringLiteral("ausente") << false << QStringLiteral("casa");
}

void TestJanelaSeletores::pastaDosSeletores()
{
    QFETCH(QString, programa);
    QFETCH(bool, temDocumentos);
    QFETCH(QString, esperada);

    // A home of the test's own, with no user-dirs.dirs: the documents folder is $HOME/Documents.
    TestDir pastas;
    QVERIFY(pastas.IsValid());
    const QString casa = pastas.Path(QStringLiteral("casa"));
    const QString documentos = casa + QStringLiteral("/Documents");
    QVERIFY(QDir().mkpath(temDocumentos ? documentos : casa));
    const QByteArray casaAntes = qgetenv("HOME"), configAntes = qgetenv("XDG_CONFIG_HOME");
    const auto restaura = qScopeGuard([&] {
        qputenv("HOME", casaAntes);
        if (configAntes.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", configAntes);
    });
    qputenv("HOME", casa.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (casa + QStringLiteral("/.config")).toLocal8Bit());

    const QString pastaPrograma = pastas.Path(QStringLiteral("bin"));
    if (programa != u"ausente")
        QVERIFY(QDir().mkpath(pastaPrograma));
    if (programa == u"somente-leitura")
        QVERIFY(QFile::setPermissions(pastaPrograma, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup));
    const auto liberaPrograma = qScopeGuard([&] { QFile::setPermissions(pastaPrograma, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });

    QString pasta;
    if (unprivileged::Needed()) {
        // Root may write into a read-only folder: every row asks a child process that runs as an
        // unprivileged user, whose own these folders are.
        QVERIFY(unprivileged::OpenToOthers(pastas.Path(QString())));
        const QString programaDoTeste = unprivileged::RunnableCopy(QCoreApplication::applicationFilePath(), pastas.Path(QString()));
        QVERIFY(!programaDoTeste.isEmpty());
        QVERIFY(unprivileged::GiveTo(casa));
        if (programa != u"ausente")
            QVERIFY(unprivileged::GiveTo(pastaPrograma));
        if (const QString obstaculo = unprivileged::Obstacle({casa, pastaPrograma, programaDoTeste}); !obstaculo.isEmpty())
            QSKIP(qPrintable(obstaculo));
        QProcess filha;
        QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
        ambiente.insert(QStringLiteral("HOME"), casa);
        ambiente.insert(QStringLiteral("XDG_CONFIG_HOME"), casa + QStringLiteral("/.config"));
        ambiente.insert(QStringLiteral("VELMORA_TESTE_PASTA_SELETORES"), pastaPrograma);
        filha.setProcessEnvironment(ambiente);
        unprivileged::Apply(filha);
        filha.start(programaDoTeste, {});
        QVERIFY(filha.waitForFinished(30000));
        QCOMPARE(filha.exitStatus(), QProcess::NormalExit);
        QVERIFY2(filha.exitCode() == 0, filha.readAllStandardError().constData());
        pasta = QString::fromLocal8Bit(filha.readAllStandardOutput()).trimmed();
    } else {
        pasta = PastaInicialDosSeletores(pastaPrograma);
    }
    QCOMPARE(pasta, esperada == u"programa" ? pastaPrograma : esperada == u"documentos" ? documentos : casa);
}

int main(int argc, char** argv)
{
    // pastaDosSeletores as another user: the pickers' first folder for the program folder given.
    if (qEnvironmentVariableIsSet("VELMORA_TESTE_PASTA_SELETORES")) {
        QCoreApplication aplicacao(argc, argv);
        std::fputs(qPrintable(PastaInicialDosSeletores(qEnvironmentVariable("VELMORA_TESTE_PASTA_SELETORES")) + u'\n'), stdout);
        return 0;
    }
    QApplication aplicacao(argc, argv);
    aplicacao.setAttribute(Qt::AA_Use96Dpi, true);
    TestJanelaSeletores teste;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&teste, argc, argv);
}
#include "tst_janelaseletores.moc"
