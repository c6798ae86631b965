// The window on a scaled display (CTest runs this with QT_SCALE_FACTOR 1.25, 1.5 and 2): its bold
// texts are drawn bold, and the gauge has its four borders. Screenshots of the window at the scale
// go to the build folder, beside the unscaled ones of the other window tests.
#include "Aparencia.h"
#include "Componentes.h"
#include "JanelaSobTeste.h"
#include "TelaPrincipal.h"

#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTest>

namespace {

// Dark pixels of a text drawn in a font, on white, at the display's scale.
qint64 PixelsEscuros(const QFont& fonte, const QString& texto, qreal escala)
{
    const QFontMetrics medidas(fonte);
    const QSize tamanho(medidas.horizontalAdvance(texto) + 4, medidas.height() + 4);
    QImage imagem((QSizeF(tamanho) * escala).toSize(), QImage::Format_RGB32);
    imagem.setDevicePixelRatio(escala);
    imagem.fill(Qt::white);
    {
        QPainter p(&imagem);
        p.setFont(fonte);
        p.setPen(Qt::black);
        p.drawText(QRect(QPoint(2, 2), tamanho), Qt::AlignLeft | Qt::AlignTop, texto);
    }
    qint64 escuros = 0;
    for (int y = 0; y < imagem.height(); ++y)
        for (int x = 0; x < imagem.width(); ++x)
            escuros += qGray(imagem.pixel(x, y)) < 128;
    return escuros;
}

// True when every device pixel of the row (or column) is black.
bool LinhaPreta(const QImage& imagem, int indice, bool horizontal)
{
    const int n = horizontal ? imagem.width() : imagem.height();
    for (int i = 0; i < n; ++i) {
        const QRgb p = horizontal ? imagem.pixel(i, indice) : imagem.pixel(indice, i);
        if (qGray(p) > 64)
            return false;
    }
    return true;
}

} // namespace

class TestEscalaJanela : public TesteJanela {
    Q_OBJECT

private slots:
    void initTestCase();
    void negritoContinuaNegrito_data();
    void negritoContinuaNegrito();
    void barraComAsQuatroBordas();
    void captura();

private:
    qreal escala_ = 1;
};

void TestEscalaJanela::initTestCase()
{
    escala_ = qApp->devicePixelRatio();
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR"))
        QSKIP("run by CTest with QT_SCALE_FACTOR set");
    QVERIFY2(escala_ > 1.0, qPrintable(QString::number(escala_)));
    aparencia::CarregaFonteTahoma();
    QVERIFY(aparencia::AplicaEstilo(*qApp, aparencia::kEstiloPrincipal));
    AbreJanela();
}

void TestEscalaJanela::negritoContinuaNegrito_data()
{
    QTest::addColumn<QString>("controle");
    QTest::newRow("path label") << "Label3";
    QTest::newRow("group title") << "gbxTabelasConverter";
    QTest::newRow("check box") << "chkClientes";
    QTest::newRow("status label") << "lblInfo";
}

// The font a bold control draws with gives clearly darker text than the same font set regular.
void TestEscalaJanela::negritoContinuaNegrito()
{
    QFETCH(QString, controle);
    QWidget* w = Controle(controle);
    QVERIFY(w);
    const QFont negrito = w->font();
    QVERIFY(negrito.bold());
    QFont regular = negrito;
    regular.setBold(false);
    const QString texto = QStringLiteral("Caminho do Banco de Dados de Origem (Tavrelo)");
    const qint64 emNegrito = PixelsEscuros(negrito, texto, escala_);
    const qint64 emRegular = PixelsEscuros(regular, texto, escala_);
    QVERIFY2(emNegrito > emRegular * 1.15, qPrintable(QStringLiteral("%1 against %2 dark pixels").arg(emNegrito).arg(emRegular)));
}

void TestEscalaJanela::barraComAsQuatroBordas()
{
    auto* barra = Controle<TBarraProgresso>(QStringLiteral("Barra"));
    QVERIFY(barra);
    barra->SetMaxValue(100);
    barra->SetProgress(40);
    const QImage imagem = barra->grab().toImage();
    QVERIFY(imagem.width() > barra->width());  // drawn at the display's scale
    QVERIFY2(LinhaPreta(imagem, 0, true), "top border");
    QVERIFY2(LinhaPreta(imagem, imagem.height() - 1, true), "bottom border");
    QVERIFY2(LinhaPreta(imagem, 0, false), "left border");
    QVERIFY2(LinhaPreta(imagem, imagem.width() - 1, false), "right border");
    // White inside, after the bar, beside the border.
    const int y = imagem.height() / 2;
    QVERIFY(qGray(imagem.pixel(imagem.width() - 3, y)) > 192 || qGray(imagem.pixel(imagem.width() - 4, y)) > 192);
}

void TestEscalaJanela::captura()
{
    const QString pasta = janelateste::PastaCapturas();
    QVERIFY(QDir().mkpath(pasta));
    auto* barra = Controle<TBarraProgresso>(QStringLiteral("Barra"));
    barra->SetMaxValue(100);
    barra->SetProgress(40);
    Controle<TRotulo>(QStringLiteral("lblFilial"))->SetCaption(QStringLiteral("FILIAL 01"));
    Controle<TRotulo>(QStringLiteral("lblInfo"))->SetCaption(QStringLiteral("Separando Clientes - Registro 49186 de 50000"));
    QTest::qWait(50);
    QVERIFY(janela_->grab().toImage().save(pasta + QStringLiteral("/escala-%1.png").arg(escala_)));
}

int main(int argc, char** argv)
{
    QApplication aplicacao(argc, argv);
    aplicacao.setAttribute(Qt::AA_Use96Dpi, true);
    TestEscalaJanela teste;
    return QTest::qExec(&teste, argc, argv);
}

#include "tst_escalajanela.moc"
