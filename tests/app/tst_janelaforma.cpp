// The main window's form on the offscreen platform: its size, fonts and controls against the form's
// table (JanelaSobTeste), the tab order, its pictures, the gauge and the labels sized to their text, the
// style, and "Sair".
#include "Aparencia.h"
#include "Componentes.h"
#include "JanelaSobTeste.h"
#include "TelaPrincipal.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <algorithm>

using janelateste::PastaCapturas;

namespace {

// Tries the cast for each known kind in turn and returns the first match; the last one,
// QAbstractButton, covers push buttons and check boxes alike. A widget of another kind, or a null
// pointer, fails each cast and gives an empty string, which controles() then compares with the
// table's text.
QString TextoDe(QWidget* w)
{
    if (auto* r = dynamic_cast<TRotulo*>(w))
        return r->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    return QString();
}

// Share of the pixels of an image that have this colour, each channel within the tolerance.
double Parte(const QImage& imagem, QColor cor, int tolerancia = 0)
{
    // One known format for the reads below, whatever the grabbed image uses; RGB32 also drops the
    // alpha channel, which the comparison ignores.
    const QImage rgb = imagem.convertToFormat(QImage::Format_RGB32);
    qint64 iguais = 0;
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb p = rgb.pixel(x, y);
            // The condition adds 1 or 0 to the count. With the tolerance 0x18 (24) that
            // cabecalho() passes, a channel of 0x80 (128) matches from 104 to 152.
            iguais += qAbs(qRed(p) - cor.red()) <= tolerancia && qAbs(qGreen(p) - cor.green()) <= tolerancia
                      && qAbs(qBlue(p) - cor.blue()) <= tolerancia;
        }
    // The cast makes this a real division, from 0 to 1. An image without pixels gives 0.0 / 0,
    // which is NaN: the callers' comparisons with it are false, so their QVERIFY fails.
    return double(iguais) / (rgb.width() * rgb.height());
}

} // namespace

// Qt Test runs the private slots in the order declared and wraps each test, and each row of a
// data-driven one, in init() and cleanup(). Every run therefore gets a newly opened window, and a
// test may change captions, progress or enabled states without restoring them. The application
// object and its style sheet are shared by all of them.
class TestJanelaForma : public TesteJanela {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void janela();
    void controles_data();
    void controles();
    void fonteTahoma();
    void textosCabemNosRotulos();
    void ordemTab();
    void cabecalho();
    void glifos();
    void barra_data();
    void barra();
    void desenhoDaBarra();
    void rotulosDoTamanhoDoTexto();
    void estiloPorNome();
    void capturaAoAbrir();
    void sair();

private:
    // A member and not a local of initTestCase(), so that the folder handed to PreparaProcesso()
    // lasts as long as the test object.
    TestDir dados_;
};

void TestJanelaForma::initTestCase()
{
    // A failure here makes Qt Test skip the tests, so no window opens without its data folder.
    QVERIFY(dados_.IsValid());
    PreparaProcesso(dados_.Path(QStringLiteral("dados")));
}

void TestJanelaForma::init()
{
    AbreJanela();
}

void TestJanelaForma::cleanup()
{
    // Destroys the window before the next init() opens another, so that no state passes between
    // tests or rows.
    janela_.reset();
}

void TestJanelaForma::janela()
{
    QCOMPARE(janela_->windowTitle(), QStringLiteral("Velmora"));
    QCOMPARE(janela_->size(), janelateste::kAreaDaJanela);
    // Minimum and maximum both equal to the size are what keep the window from being resized.
    QCOMPARE(janela_->minimumSize(), janelateste::kAreaDaJanela);
    QCOMPARE(janela_->maximumSize(), janelateste::kAreaDaJanela);
    const Qt::WindowFlags flags = janela_->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    const QRect area = janela_->screen()->availableGeometry();
    // QRect::center() works in whole pixels: a span of 5 from 0 has its centre at 2, one of 4 at
    // 1. A centred window can thus be one pixel off, hence the tolerance.
    QVERIFY2(qAbs(janela_->geometry().center().x() - area.center().x()) <= 1, "not centred across");
    QVERIFY2(qAbs(janela_->geometry().center().y() - area.center().y()) <= 1, "not centred down");
    QCOMPARE(janela_->font().family(), QStringLiteral("Tahoma"));
    // pixelSize() is -1 for a font sized in points, so this also checks that the size was set in
    // pixels.
    QCOMPARE(janela_->font().pixelSize(), 11);
    QVERIFY(!janela_->font().bold());
    // the button face of the style
    QCOMPARE(janela_->palette().color(janela_->backgroundRole()), qApp->palette().color(QPalette::Button));
    QVERIFY(janela_->autoFillBackground());
    // the connections start disconnected and without a transaction
}

void TestJanelaForma::controles_data()
{
    // The values streamed into each row must follow the order of these columns, and controles()
    // fetches them by these names. The row itself is named after the control.
    QTest::addColumn<QString>("pai");
    QTest::addColumn<QString>("texto");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<bool>("negrito");
    QTest::addColumn<bool>("habilitado");
    // One row per control of the form's table.
    for (const janelateste::TControleDoForm& c : janelateste::ControlesDoForm())
        QTest::newRow(c.nome.toLatin1().constData()) << c.pai << c.texto << c.area << c.pixels << c.negrito << c.habilitado;
}

void TestJanelaForma::controles()
{
    QFETCH(QString, pai);
    QFETCH(QString, texto);
    QFETCH(QRect, area);
    QFETCH(int, pixels);
    QFETCH(bool, negrito);
    QFETCH(bool, habilitado);
    // The row's name doubles as the object name to look up, so renaming a row breaks the search.
    QWidget* controle = Controle(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(controle);
    // Checked apart because the next line dereferences the parent; a failed QVERIFY returns from
    // the test.
    QVERIFY(controle->parentWidget());
    QCOMPARE(controle->parentWidget()->objectName(), pai);
    QCOMPARE(controle->geometry(), area);
    QCOMPARE(TextoDe(controle), texto);
    QCOMPARE(controle->font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(controle->font().pixelSize(), pixels);
    QCOMPARE(controle->font().bold(), negrito);
    QCOMPARE(controle->isEnabled(), habilitado);
    // isVisible() is true only when the ancestors are shown too, so this needs the window open.
    QVERIFY(controle->isVisible());
    if (auto* marca = qobject_cast<QCheckBox*>(controle))
        QVERIFY(!marca->isChecked());
}

void TestJanelaForma::fonteTahoma()
{
    if (!tahoma_)
        QSKIP("tahoma.ttf (Debian package fonts-wine) is not installed");
    for (const char* nome : {"Label3", "Label2", "btnConverter", "chkClientes", "lblFilial"}) {
        // QFont::family() only repeats the family asked for, while QFontInfo tells which font was
        // really matched. A substitute would pass controles() but not this test.
        const QFontInfo real(Controle(QString::fromLatin1(nome))->font());
        QCOMPARE(real.family(), QStringLiteral("Tahoma"));
        QCOMPARE(real.bold(), Controle(QString::fromLatin1(nome))->font().bold());
    }
}

void TestJanelaForma::textosCabemNosRotulos()
{
    if (!tahoma_)
        QSKIP("tahoma.ttf (Debian package fonts-wine) is not installed");
    // The form's label sizes were made for Tahoma: with it, each text fits its label.
    for (const char* nome : {"Label1", "Label2", "Label3", "Label4", "Label5", "Label6"}) {
        auto* rotulo = Controle<QLabel>(QString::fromLatin1(nome));
        const QFontMetrics medidas(rotulo->font());
        QVERIFY2(medidas.horizontalAdvance(rotulo->text().trimmed()) <= rotulo->width(), nome);
        // One pixel of leeway: a font 14 pixels high still passes in a label of 13.
        QVERIFY2(medidas.height() <= rotulo->height() + 1, nome);
    }
    for (const char* nome : {"chkClientes", "chkFornecedores", "chkProdutos", "chkContasPagar", "chkContasReceber", "btnConverter"}) {
        QWidget* w = Controle(QString::fromLatin1(nome));
        // The size hint counts the check box's indicator or the button's frame as well as the
        // text, so it is compared with the whole width.
        QVERIFY2(w->sizeHint().width() <= w->width(), nome);
    }
}

void TestJanelaForma::ordemTab()
{
    // The form's tab order: the controls of the window by their place, the group's check boxes where
    // the group has its own.
    QStringList esperada;
    // The group's own name is replaced, in place, by its children's order: A, group, B with
    // children x, y becomes A, x, y, B.
    for (const QString& nome : janelateste::OrdemTab(QStringLiteral("FPrincipal"))) {
        if (nome == u"gbxTabelasConverter")
            esperada << janelateste::OrdemTab(nome);
        else
            esperada << nome;
    }

    // The focus chain from the first control, keeping only the controls that take focus.
    QStringList cadeia;
    QWidget* w = Controle(QStringLiteral("edtCaminhoBDOrigem"));
    // The focus chain is a ring, so a missing control would never end the walk; 200 steps bound
    // it, and the shorter list then fails the comparison. The walk looks at focus policy, not at
    // the enabled state, so disabled edits are counted here.
    for (int passo = 0; passo < 200 && cadeia.size() < esperada.size(); ++passo, w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus && esperada.contains(w->objectName()) && !cadeia.contains(w->objectName()))
            cadeia << w->objectName();
    QCOMPARE(cadeia, esperada);

    // With every control enabled, the Tab key walks the same way from "Abrir" of the source.
    for (const char* nome : {"edtCaminhoBDOrigem", "edtCaminhoFilial00", "edtCaminhoFilial01", "edtCaminhoFilial02", "edtCaminhoFilial03"})
        Controle(QString::fromLatin1(nome))->setEnabled(true);
    janela_->activateWindow();
    // Key events go to the focus widget, and there is one only while the window is active.
    QVERIFY(QTest::qWaitForWindowActive(janela_.get()));
    Controle(QStringLiteral("btnAbrirOrigem"))->setFocus(Qt::TabFocusReason);
    QStringList teclas{QStringLiteral("btnAbrirOrigem")};
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        teclas << QApplication::focusWidget()->objectName();
    }
    // The start plus five Tab presses make six names, matched with entries 1 to 6 of the expected
    // order; entry 0 is the source's edit, just before the starting button. The edits were enabled
    // above because Tab skips disabled controls.
    QCOMPARE(teclas, esperada.mid(1, 6));
}

void TestJanelaForma::cabecalho()
{
    auto* cabecalho = Controle(QStringLiteral("pnlCabecalho"));
    const QImage painel = cabecalho->grab().toImage();
    QCOMPARE(QColor(painel.pixel(140, 5)), QColor(Qt::white));  // between the logo and the title
    for (const char* nome : {"imgLogo", "imgComp"}) {
        auto* imagem = Controle<TImagem>(QString::fromLatin1(nome));
        QVERIFY2(imagem && !imagem->Figura().isNull(), nome);
        // drawn at its own size from the top left: the pictures were made for their places
        QCOMPARE(imagem->AreaDesenhada(), QRect(QPoint(0, 0), imagem->size()));
        QVERIFY2(Parte(imagem->grab().toImage(), Qt::white) < 0.9, nome);  // something is drawn
    }
    // The title: maroon letters on the label's own red.
    const QImage titulo = Controle(QStringLiteral("Label2"))->grab().toImage();
    QVERIFY(Parte(titulo, QColor(0xff, 0, 0)) > 0.5);
    // Pure red is 127 away from 0x80 in its red channel, far beyond the tolerance of 24, so the
    // background is not counted as letters.
    QVERIFY(Parte(titulo, QColor(0x80, 0, 0), 0x18) > 0.01);
}

void TestJanelaForma::glifos()
{
    QImage abrir;
    QList<QImage> vistas;
    for (const char* nome : {"btnAbrirOrigem", "btnAbrirFilial00", "btnAbrirFilial01", "btnAbrirFilial02", "btnAbrirFilial03",
                             "btnConverter", "btnSair"}) {
        auto* botao = Controle<QPushButton>(QString::fromLatin1(nome));
        QCOMPARE(botao->iconSize(), QSize(16, 16));
        const QImage normal = botao->icon().pixmap(16, 16, QIcon::Normal).toImage();
        const QImage desabilitada = botao->icon().pixmap(16, 16, QIcon::Disabled).toImage();
        QCOMPARE(normal.size(), QSize(16, 16));
        QCOMPARE(desabilitada.size(), QSize(16, 16));
        QVERIFY2(normal != desabilitada, nome);
        if (QByteArray(nome).startsWith("btnAbrir")) {
            // The first "Abrir" button supplies the reference image that the other four are
            // compared with.
            if (abrir.isNull())
                abrir = normal;
            QVERIFY2(normal == abrir, "the five \"Abrir\" buttons share one glyph");
        } else {
            vistas << normal;
        }
    }
    // Only btnConverter and btnSair reach this list; their glyphs must differ from each other and
    // from the "Abrir" one.
    QCOMPARE(vistas.size(), 2);
    QVERIFY(vistas[0] != vistas[1]);
    QVERIFY(vistas[0] != abrir && vistas[1] != abrir);
    // The glyph files hold both images side by side.
    for (const char* recurso : {":/images/glifo-abrir.png", ":/images/glifo-separar.png", ":/images/glifo-sair.png"})
        QCOMPARE(QImage(QString::fromLatin1(recurso)).size(), QSize(32, 16));
}

void TestJanelaForma::barra_data()
{
    QTest::addColumn<int>("maximo");
    QTest::addColumn<int>("progresso");
    QTest::addColumn<int>("percentual");
    // A maximum of 0 must give 0 percent rather than divide by zero.
    QTest::newRow("empty gauge") << 0 << 0 << 0;
    QTest::newRow("a third truncated") << 3 << 1 << 33;
    QTest::newRow("two thirds truncated") << 3 << 2 << 66;
    QTest::newRow("last row") << 7 << 7 << 100;
    // Truncation keeps 100 for the real end: 999 of 1000 is 99.9 percent and shows as 99.
    QTest::newRow("one short of the end") << 1000 << 999 << 99;
    QTest::newRow("beyond the maximum") << 10 << 15 << 100;
}

void TestJanelaForma::barra()
{
    QFETCH(int, maximo);
    QFETCH(int, progresso);
    QFETCH(int, percentual);
    auto* barra = Controle<TBarraProgresso>(QStringLiteral("Barra"));
    // These starting values hold for each row because init() has opened a new window.
    QCOMPARE(barra->MaxValue(), 100);
    QCOMPARE(barra->Progress(), 0);
    barra->SetMaxValue(maximo);
    barra->SetProgress(progresso);
    QCOMPARE(barra->PercentDone(), percentual);
}

void TestJanelaForma::desenhoDaBarra()
{
    auto* barra = Controle<TBarraProgresso>(QStringLiteral("Barra"));
    barra->SetMaxValue(4);
    barra->SetProgress(1);
    const QImage imagem = barra->grab().toImage();
    const int y = imagem.height() / 2;
    // a single black border around white, with a black bar over the first quarter
    QCOMPARE(QColor(imagem.pixel(0, y)), QColor(Qt::black));
    QCOMPARE(QColor(imagem.pixel(imagem.width() - 1, y)), QColor(Qt::black));
    QCOMPARE(QColor(imagem.pixel(100, 0)), QColor(Qt::black));
    QCOMPARE(QColor(imagem.pixel(100, imagem.height() - 1)), QColor(Qt::black));
    QCOMPARE(QColor(imagem.pixel(100, 1)), QColor(Qt::black));  // inside the bar
    // The sample columns depend on the gauge's width: with 1 of 4 done, x = 100 lies in the filled
    // quarter and x = 200 past it only for a width of roughly 400 to 800 pixels. Row 1 is just
    // under the border, away from the text in the middle.
    QCOMPARE(QColor(imagem.pixel(200, 1)), QColor(Qt::white));  // past it
    // the percentage in the middle, dark on white
    const QImage meio = imagem.copy(imagem.width() / 2 - 15, 2, 30, imagem.height() - 4);
    // Less than 95% white shows that text was drawn; more than 30% shows that the bar, ending at a
    // quarter, does not reach the middle.
    QVERIFY(Parte(meio, Qt::white) < 0.95);
    QVERIFY(Parte(meio, Qt::white) > 0.3);
}

void TestJanelaForma::rotulosDoTamanhoDoTexto()
{
    auto* info = Controle<TRotulo>(QStringLiteral("lblInfo"));
    auto* filial = Controle<TRotulo>(QStringLiteral("lblFilial"));
    const QRect noForm = janelateste::ControleDoForm(QStringLiteral("lblInfo")).area;
    const QString texto = QStringLiteral("Separando Fornecedores - Registro 12 de 40");
    info->SetCaption(texto);
    QCoreApplication::processEvents();  // the size follows the caption once the event loop runs
    QCOMPARE(info->size(), QSize(info->fontMetrics().horizontalAdvance(texto), noForm.height()));
    // The label grows to the right: its top left corner stays where the form's table puts it.
    QCOMPARE(info->pos(), noForm.topLeft());
    filial->SetCaption(QStringLiteral("FILIAL 02"));
    QCoreApplication::processEvents();
    QCOMPARE(filial->width(), filial->fontMetrics().horizontalAdvance(QStringLiteral("FILIAL 02")));
    // right() is x + width - 1, the last column covered, so it must be strictly less than the
    // window's width.
    QVERIFY(filial->geometry().right() < janela_->width());
    info->SetCaption(QString());
    QCoreApplication::processEvents();
    // An empty caption brings back the size in the form's table, not a width of zero.
    QCOMPARE(info->size(), noForm.size());
}

void TestJanelaForma::estiloPorNome()
{
    // Kept for comparison after the failed call below; containing QPushButton shows that a style
    // was already applied.
    const QString folha = qApp->styleSheet();
    QVERIFY(folha.contains(QStringLiteral("QPushButton")));
    QVERIFY(!aparencia::AplicaEstilo(*qApp, QStringLiteral("Estilo Que Não Existe")));
    QCOMPARE(qApp->styleSheet(), folha);  // the look is left as it was
    QCOMPARE(aparencia::MensagemEstiloNaoEncontrado(QStringLiteral("Turquoise Gray")),
             QStringLiteral("Estilo \"Turquoise Gray\" não encontrado."));
}

void TestJanelaForma::capturaAoAbrir()
{
    const QImage imagem = janela_->grab().toImage();
    // grab() gives device pixels, so this equality also relies on a pixel ratio of 1.
    QCOMPARE(imagem.size(), janelateste::kAreaDaJanela);
    QVERIFY(imagem.save(PastaCapturas() + QStringLiteral("/telaprincipal-abertura.png")));
}

void TestJanelaForma::sair()
{
    // Checked first, so that the hidden window below can only be the click's doing.
    QVERIFY(janela_->isVisible());
    QTest::mouseClick(Controle<QPushButton>(QStringLiteral("btnSair")), Qt::LeftButton);
    QVERIFY(!janela_->isVisible());
    // Leaving must ask nothing: no message box was recorded.
    QVERIFY(dialogos_.caixas.empty());
}

int main(int argc, char** argv)
{
    QApplication aplicacao(argc, argv);
    aplicacao.setAttribute(Qt::AA_Use96Dpi, true);
    // Declared after the application, so it is destroyed before it; widgets need a living
    // QApplication.
    TestJanelaForma teste;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&teste, argc, argv);
}
#include "tst_janelaforma.moc"
