// The window as an operator uses it: Return on its buttons, the focus after a run, what a screen reader
// is told of each control, nothing kept from one start to the next, the picker's own texts and the
// window's icon. On the offscreen platform, with the message boxes recorded and, where a run is made,
// real Firebird files.
#include "Aparencia.h"
#include "Componentes.h"
#include "JanelaSobTeste.h"
#include "Login.h"
#include "SqlScripts.h"
#include "TelaPrincipal.h"
#include "TestSupport.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QElapsedTimer>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <memory>

using janelateste::kFiliais;
using janelateste::PastaCapturas;

// Each test gets a window of its own: init opens it and cleanup destroys it, so captions, ticks
// and focus do not pass from one test to the next. The process settings and the directory are made
// once and shared, so tests that create files give them names or a folder no other test uses. The
// tests find controls by object name, act on them with keys, clicks or setters, and read the
// outcome from the recorded dialogs, the accessibility interfaces or the window itself.
class TestHabitosJanela : public TesteJanela {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void enterPressionaOBotao_data();
    void enterPressionaOBotao();
    void focoVoltaAoSepararDepoisDaSeparacao();
    void nomesParaLeitoresDeTela_data();
    void nomesParaLeitoresDeTela();
    void barraERotulosDizemOQueMostram();
    void rotulosAnunciadosSemInundar();
    void nadaGuardadoEntreInicios();
    void seletorEmPortugues();
    void iconeDaJanela();

private:
    // Shared by all the tests: the process's data, the databases of the focus test and the folder
    // shown in the picker are under it.
    TestDir dir_;
};

void TestHabitosJanela::initTestCase()
{
    // A failure here keeps Qt Test from running any of the test functions, none of which could do
    // without the directory.
    QVERIFY(dir_.IsValid());
    PreparaProcesso(dir_.Path(QStringLiteral("dados")));
}

void TestHabitosJanela::init()
{
    AbreJanela();
}

void TestHabitosJanela::cleanup()
{
    // Qt Test calls this after a failed test too, so the next init never finds the window of the
    // one before.
    janela_.reset();
}

void TestHabitosJanela::enterPressionaOBotao_data()
{
    QTest::addColumn<QString>("botao");
    QTest::addColumn<int>("tecla");
    // Seven buttons by two keys: fourteen rows, each with a fresh window.
    for (const char* botao : {"btnAbrirOrigem", "btnAbrirFilial00", "btnAbrirFilial01", "btnAbrirFilial02", "btnAbrirFilial03",
                              "btnConverter", "btnSair"}) {
        // The keys are cast because a value must have exactly the type its column was declared
        // with, here int.
        QTest::addRow("%s, Return", botao) << QString::fromLatin1(botao) << int(Qt::Key_Return);
        QTest::addRow("%s, Enter", botao) << QString::fromLatin1(botao) << int(Qt::Key_Enter);
    }
}

void TestHabitosJanela::enterPressionaOBotao()
{
    QFETCH(QString, botao);
    QFETCH(int, tecla);
    // Without an active window no widget has the application's focus, and the check on focusWidget
    // below would fail.
    AtivaJanela();
    auto* alvo = Controle<QPushButton>(botao);
    QVERIFY(alvo);
    alvo->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), alvo);
    // Enter is the numeric keypad's key and comes with the keypad modifier, as from a real
    // keyboard; Return comes with none.
    QTest::keyClick(alvo, Qt::Key(tecla), tecla == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    if (botao.startsWith(u"btnAbrir")) {
        // the picker was opened (and cancelled: the recorded one has no answer)
        QTRY_COMPARE(dialogos_.pedidos.size(), size_t(1));
        // A cancelled pick is not an error, so no message box may follow it.
        QVERIFY(dialogos_.caixas.empty());
    } else if (botao == u"btnConverter") {
        // every path empty: the run refuses with its warning, nothing else
        QTRY_COMPARE(dialogos_.caixas.size(), size_t(1));
        QCOMPARE(dialogos_.caixas[0].tipo, TMsgDlgType::mtWarning);
        QVERIFY(!janela_->Separando());
    } else {
        // The quit button leaves no dialog to look at: its effect is the window going away.
        QTRY_VERIFY(!janela_->isVisible());
    }
}

void TestHabitosJanela::focoVoltaAoSepararDepoisDaSeparacao()
{
    // A real run, of the branches table alone, started from the keyboard.
    const QString origem = dir_.Path(QStringLiteral("FOCO-ORIGEM.FB"));
    sqlscripts::CreateSourceDatabase(origem);
    // The source goes first and the branches after it in the order of kFiliais; each database is
    // created at the path just appended.
    QStringList respostas{origem};
    for (const QString& f : kFiliais) {
        respostas << dir_.Path(QStringLiteral("FOCO-FILIAL%1.FB").arg(f));
        sqlscripts::CreateBranchDatabase(respostas.last());
    }
    EscolheSemAvisos(respostas);

    AtivaJanela();
    auto* separar = Controle<QPushButton>(QStringLiteral("btnConverter"));
    separar->setFocus(Qt::TabFocusReason);
    QTest::keyClick(separar, Qt::Key_Return);
    // The run must be seen going before its end is awaited: otherwise the next wait could pass at
    // once, on a run not yet begun.
    QTRY_VERIFY(janela_->Separando());
    QTRY_VERIFY_WITH_TIMEOUT(!janela_->Separando(), 120000);
    // A run without errors ends in exactly one box, an information; a warning or a second box
    // fails here.
    QCOMPARE(dialogos_.caixas.size(), size_t(1));
    QCOMPARE(dialogos_.caixas[0].tipo, TMsgDlgType::mtInformation);
    // The focus is where the operator left it, not on the first control of the form.
    QCOMPARE(QApplication::focusWidget(), separar);
}

void TestHabitosJanela::nomesParaLeitoresDeTela_data()
{
    QTest::addColumn<QString>("controle");
    QTest::addColumn<int>("papel");
    QTest::addColumn<QString>("nome");
    // Says only that a description must exist, whatever its words; in the rows with false it is
    // not looked at.
    QTest::addColumn<bool>("descrito");
    // Roles are held as int to match the column, and the test casts the role it reads in the same
    // way.
    const int botao = QAccessible::Button, campo = QAccessible::EditableText, marca = QAccessible::CheckBox;
    QTest::newRow("source picker") << "btnAbrirOrigem" << botao << "Abrir o banco de origem" << true;
    QTest::newRow("source path") << "edtCaminhoBDOrigem" << campo << "Caminho do banco de origem" << true;
    for (const QString& f : kFiliais) {
        QTest::addRow("branch %s picker", qPrintable(f)) << QStringLiteral("btnAbrirFilial") + f << botao
                                                         << QStringLiteral("Abrir o banco da Filial ") + f << true;
        QTest::addRow("branch %s path", qPrintable(f)) << QStringLiteral("edtCaminhoFilial") + f << campo
                                                       << QStringLiteral("Caminho do banco da Filial ") + f << true;
    }
    QTest::newRow("separate") << "btnConverter" << botao << "Separar" << true;
    QTest::newRow("quit") << "btnSair" << botao << "Sair" << true;
    QTest::newRow("groups") << "gbxTabelasConverter" << int(QAccessible::Grouping) << "Tabelas à serem separadas" << false;
    QTest::newRow("clients") << "chkClientes" << marca << "Clientes" << true;
    QTest::newRow("receivables") << "chkContasReceber" << marca << "Contas a Receber" << true;
    QTest::newRow("branch label") << "lblFilial" << int(QAccessible::StaticText) << "Filial em separação" << false;
    QTest::newRow("status label") << "lblInfo" << int(QAccessible::StaticText) << "Situação da separação" << false;
    QTest::newRow("gauge") << "Barra" << int(QAccessible::ProgressBar) << "Progresso da separação" << false;
}

void TestHabitosJanela::nomesParaLeitoresDeTela()
{
    QFETCH(QString, controle);
    QFETCH(int, papel);
    QFETCH(QString, nome);
    QFETCH(bool, descrito);
    QWidget* widget = Controle<QWidget>(controle);
    QVERIFY(widget);
    // Qt keeps and frees the interface itself, so it is not deleted here.
    QAccessibleInterface* acessivel = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(acessivel);
    QCOMPARE(int(acessivel->role()), papel);
    QCOMPARE(acessivel->text(QAccessible::Name), nome);
    if (descrito)
        QVERIFY2(!acessivel->text(QAccessible::Description).isEmpty(), qPrintable(controle));
}

void TestHabitosJanela::barraERotulosDizemOQueMostram()
{
    auto* barra = Controle<TBarraProgresso>(QStringLiteral("Barra"));
    auto* filial = Controle<TRotulo>(QStringLiteral("lblFilial"));
    auto* info = Controle<TRotulo>(QStringLiteral("lblInfo"));
    barra->SetMaxValue(200);
    barra->SetProgress(51);
    filial->SetCaption(QStringLiteral("FILIAL 02"));
    info->SetCaption(QStringLiteral("Copiando Clientes: 51 de 200"));

    QAccessibleInterface* gauge = QAccessible::queryAccessibleInterface(barra);
    QVERIFY(gauge->valueInterface());
    // 51 of 200 is 25.5%, and the gauge must say 25: the fraction is dropped, where rounding would
    // give 26.
    QCOMPARE(gauge->valueInterface()->currentValue().toInt(), 25);
    // The reader is given percentages: the maximum is 100 although the gauge's own is 200.
    QCOMPARE(gauge->valueInterface()->maximumValue().toInt(), 100);
    QCOMPARE(gauge->text(QAccessible::Value), QStringLiteral("25%"));
    QCOMPARE(QAccessible::queryAccessibleInterface(filial)->text(QAccessible::Value), QStringLiteral("FILIAL 02"));
    QCOMPARE(QAccessible::queryAccessibleInterface(info)->text(QAccessible::Value), QStringLiteral("Copiando Clientes: 51 de 200"));
    // The name stays what the control is for, whatever it shows; what it shows is its text.
    QCOMPARE(QAccessible::queryAccessibleInterface(info)->text(QAccessible::Name), QStringLiteral("Situação da separação"));
    for (TRotulo* rotulo : {filial, info}) {
        QAccessibleTextInterface* texto = QAccessible::queryAccessibleInterface(rotulo)->textInterface();
        QVERIFY(texto);
        // An end of -1 stands for the end of the text, so this asks for the whole caption.
        QCOMPARE(texto->text(0, -1), rotulo->text());
        QCOMPARE(texto->characterCount(), int(rotulo->text().size()));
    }
    // The end offset is not included: 0 to 6 of "FILIAL 02" gives its first six characters.
    QCOMPARE(QAccessible::queryAccessibleInterface(filial)->textInterface()->text(0, 6), QStringLiteral("FILIAL"));
    // The window is a window to a reader, named by its title.
    QAccessibleInterface* janela = QAccessible::queryAccessibleInterface(janela_.get());
    QCOMPARE(janela->role(), QAccessible::Window);
    QCOMPARE(janela->text(QAccessible::Name), QStringLiteral("Velmora"));
}

// A label that changes on every row is announced to a reader a few times a second at most, ending
// with what it shows last, each time with what it showed before.
void TestHabitosJanela::rotulosAnunciadosSemInundar()
{
    QObject dono;
    QList<std::pair<QString, QString>> anuncios;
    // Declared after dono and anuncios, so it is destroyed before the object it is given and the
    // list its callback writes to.
    TAnunciosLimitados limitados(&dono, TRotulo::kIntervaloAnunciosMs,
                                 [&](const QString& antes, const QString& agora) { anuncios.append({antes, agora}); });
    QElapsedTimer relogio;
    relogio.start();
    // A hundred changes at least 10 ms apart, so the loop lasts a second or more; qWait keeps the
    // event loop running between them.
    for (int i = 1; i <= 100; ++i) {
        limitados.Muda(QStringLiteral("Separando Clientes - Registro %1 de 100").arg(i));
        QTest::qWait(10);
    }
    // Taken before the wait below, so the limit is worked out from the time in which the text was
    // changing.
    const qint64 duracao = relogio.elapsed();
    // Two intervals give the last text, still held back when the loop ends, time to be announced.
    QTest::qWait(2 * TRotulo::kIntervaloAnunciosMs);
    QVERIFY(anuncios.size() >= 2);
    // One announcement for each whole interval, with room for one at the start and one after the
    // loop. If the interval were 250 ms, a loop of 1100 ms would allow 1100 / 250 + 2 = 6.
    QVERIFY2(anuncios.size() <= duracao / TRotulo::kIntervaloAnunciosMs + 2, qPrintable(QString::number(anuncios.size())));
    QCOMPARE(anuncios.last().second, QStringLiteral("Separando Clientes - Registro 100 de 100"));
    QCOMPARE(anuncios.first().first, QString());
    // The earlier text is the one last announced, not the one last set: after record 1, an
    // announcement of record 25 carries 1 and 25, not 24 and 25.
    for (qsizetype i = 1; i < anuncios.size(); ++i)
        QCOMPARE(anuncios[i].first, anuncios[i - 1].second);
    // The same text again is not told again.
    limitados.Muda(QStringLiteral("Separando Clientes - Registro 100 de 100"));
    QTest::qWait(2 * TRotulo::kIntervaloAnunciosMs);
    QCOMPARE(anuncios.last().second, QStringLiteral("Separando Clientes - Registro 100 de 100"));
    // Counted after the first repeat has had its time, so a late announcement cannot be mistaken
    // for one caused by the second.
    const qsizetype antes = anuncios.size();
    limitados.Muda(QStringLiteral("Separando Clientes - Registro 100 de 100"));
    QTest::qWait(2 * TRotulo::kIntervaloAnunciosMs);
    QCOMPARE(anuncios.size(), antes);
}

void TestHabitosJanela::nadaGuardadoEntreInicios()
{
    // The paths and ticks live in the window for the program's run: a new start shows the form empty,
    // and nothing was written beside the login's settings.
    const QString pastaConfiguracao = QFileInfo(LoginSettings::SettingsFile()).absolutePath();
    // Listed before anything is picked or ticked, to be compared with the listing after the new
    // start.
    const QStringList antes = QDir(pastaConfiguracao).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // The recorded picker gives these out in order, one for each click below.
    dialogos_.respostas = {QStringLiteral("servidor:/dados/FILIAL00.FB"), QStringLiteral("servidor:/dados/FILIAL02.FB")};
    QTest::mouseClick(Controle<QPushButton>(QStringLiteral("btnAbrirFilial00")), Qt::LeftButton);
    QTest::mouseClick(Controle<QPushButton>(QStringLiteral("btnAbrirFilial02")), Qt::LeftButton);
    Controle<QCheckBox>(QStringLiteral("chkProdutos"))->setChecked(true);
    // Shows that the form did hold something, and that the second answer went to the second
    // button; without it, finding the fields empty later would prove nothing.
    QCOMPARE(Controle<QLineEdit>(QStringLiteral("edtCaminhoFilial02"))->text(), QStringLiteral("servidor:/dados/FILIAL02.FB"));
    // A second window in the same process stands for the new start.
    RecriaJanela();
    for (const QString& f : kFiliais)
        QCOMPARE(Controle<QLineEdit>(QStringLiteral("edtCaminhoFilial") + f)->text(), QString());
    QVERIFY(!Controle<QCheckBox>(QStringLiteral("chkProdutos"))->isChecked());
    QCOMPARE(QDir(pastaConfiguracao).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), antes);
}

void TestHabitosJanela::seletorEmPortugues()
{
    const QString pasta = dir_.Path(QStringLiteral("seletor"));
    QVERIFY(QDir().mkpath(pasta + QStringLiteral("/Loja Centro")));
    // Opening for writing creates the file, and the temporary closes it at once. It stays empty,
    // as the picker only lists it.
    QVERIFY(QFile(pasta + QStringLiteral("/FILIAL00.FB")).open(QIODevice::WriteOnly));

    QStringList tipos;
    QStringList cortadas;
    bool visto = false;
    QTimer espera;
    // AbreArquivo does not return while the picker is open, so the picker is examined from a timer
    // that fires inside its event loop. Each early return below leaves the timer going, to try
    // again 20 ms later.
    espera.setInterval(20);
    QObject::connect(&espera, &QTimer::timeout, [&] {
        auto* dialogo = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialogo)
            return;
        // The name Qt gives the detailed list inside its own file dialog.
        auto* lista = dialogo->findChild<QTreeView*>(QStringLiteral("treeView"));
        if (!lista)
            return;
        // The rows wanted are the children of the folder shown, not the top of the model, which is
        // the file system's. Column 0 has the name and column 2 the type.
        const QModelIndex raiz = lista->rootIndex();
        QAbstractItemModel* modelo = lista->model();
        // The list is filled by a thread of the picker's: wait for both rows and their types.
        if (modelo->rowCount(raiz) < 2 || modelo->index(0, 2, raiz).data().toString().isEmpty()
            || modelo->index(1, 2, raiz).data().toString().isEmpty())
            return;
        espera.stop();
        visto = true;
        for (int linha = 0; linha < modelo->rowCount(raiz); ++linha)
            tipos << modelo->index(linha, 0, raiz).data().toString() + u'=' + modelo->index(linha, 2, raiz).data().toString();
        QHeaderView* cabecalho = lista->header();
        for (int coluna = 1; coluna < cabecalho->count(); ++coluna) {
            // A column needs the wider of its heading and its widest cell: with 60 and 80, a
            // section of 70 is reported as cut. The cast is there because QTreeView makes
            // sizeHintForColumn protected while its base has it public; the call still reaches the
            // tree's version.
            const int precisa = qMax(cabecalho->sectionSizeHint(coluna), static_cast<QAbstractItemView*>(lista)->sizeHintForColumn(coluna));
            if (cabecalho->sectionSize(coluna) < precisa)
                cortadas << modelo->headerData(coluna, Qt::Horizontal).toString();
        }
        dialogo->grab().save(PastaCapturas() + QStringLiteral("/seletor.png"));
        // Ends the picker's event loop; without it the call to AbreArquivo below would not return.
        dialogo->reject();
    });
    espera.start();
    // The dialogs of the real program, not the recorded ones that the window has in these tests.
    TDialogosQt dialogos;
    // A rejected picker gives an empty path.
    QCOMPARE(dialogos.AbreArquivo(janela_.get(), pasta, QStringLiteral("*.FB|*.FB")), QString());
    // The checks below read what the timer collected, so it must have reached a filled list.
    QVERIFY(visto);
    // Sorted so that the result does not depend on whether the picker puts folders or files first.
    tipos.sort();
    QCOMPARE(tipos, (QStringList{QStringLiteral("FILIAL00.FB=Arquivo FB"), QStringLiteral("Loja Centro=Pasta")}));
    QVERIFY2(cortadas.isEmpty(), qPrintable(cortadas.join(QStringLiteral(", "))));
}

void TestHabitosJanela::iconeDaJanela()
{
    const QIcon icone = janela_->windowIcon();
    QVERIFY(!icone.isNull());
    const QImage imagem = icone.pixmap(QSize(32, 32)).toImage();
    QVERIFY(!imagem.isNull());
    // A picture of its own, not the platform's blank default: it has opaque, coloured pixels.
    int opacos = 0;
    // Each pixel with an alpha above 200 of 255 adds one; at 32 by 32 there are 1024, and more
    // than 100 must be that opaque.
    for (int y = 0; y < imagem.height(); ++y)
        for (int x = 0; x < imagem.width(); ++x)
            opacos += qAlpha(imagem.pixel(x, y)) > 200;
    QVERIFY(opacos > 100);
}

// Supplies main with the application object; the moc include after it is needed because the
// Q_OBJECT class is declared in a source file.
QTEST_MAIN(TestHabitosJanela)
#include "tst_habitosjanela.moc"
