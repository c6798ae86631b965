// Draws the window's pictures: the two header images, the button glyphs, the check mark of the
// check boxes and the window's own icon (icone-<n>.png, the program's icon at a few sizes). The PNGs it writes are kept in resources/images; run it again only to change a picture:
//   velmora-imagens <folder>
// With --icones it draws instead the program's icon, the header's picture made square, at each size
// of the desktop's icon theme, into <folder>/hicolor/<n>x<n>/apps/velmora.png (the package's build
// does this):
//   velmora-imagens --icones <folder>
// Every picture is drawn from shapes alone (no text, no system font), so the output is the same on
// every machine.
#include <QColor>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>
#include <functional>

namespace {

const QColor kTurquesa(0x2a, 0x9d, 0x9d);
const QColor kTurquesaEscura(0x17, 0x69, 0x6b);
const QColor kTurquesaClara(0x8f, 0xd3, 0xd0);
const QColor kCinza(0x6b, 0x7b, 0x7d);
const QColor kCinzaClaro(0xc9, 0xd2, 0xd3);
const QColor kCinzaEscuro(0x3e, 0x4a, 0x4c);

QImage NovaImagem(int largura, int altura)
{
    QImage imagem(largura, altura, QImage::Format_ARGB32_Premultiplied);
    imagem.fill(Qt::transparent);
    return imagem;
}

// A database drum: an upright cylinder with a lit top, drawn in the rectangle r.
void Cilindro(QPainter& p, const QRectF& r, const QColor& cor)
{
    const qreal elipse = r.height() * 0.24;
    QPainterPath corpo;
    corpo.moveTo(r.left(), r.top() + elipse / 2);
    corpo.lineTo(r.left(), r.bottom() - elipse / 2);
    corpo.arcTo(QRectF(r.left(), r.bottom() - elipse, r.width(), elipse), 180, 180);
    corpo.lineTo(r.right(), r.top() + elipse / 2);
    corpo.arcTo(QRectF(r.left(), r.top(), r.width(), elipse), 0, -180);
    QLinearGradient lado(r.topLeft(), r.topRight());
    lado.setColorAt(0, cor.darker(125));
    lado.setColorAt(0.45, cor.lighter(135));
    lado.setColorAt(1, cor.darker(150));
    p.setPen(QPen(cor.darker(190), 1.0));
    p.setBrush(lado);
    p.drawPath(corpo);
    // two bands, as on a disk stack
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(cor.darker(170), 0.8));
    for (qreal f : {0.38, 0.66}) {
        const qreal y = r.top() + elipse / 2 + (r.height() - elipse) * f;
        p.drawArc(QRectF(r.left(), y - elipse / 2, r.width(), elipse), 180 * 16, 180 * 16);
    }
    p.setPen(QPen(cor.darker(190), 1.0));
    p.setBrush(cor.lighter(140));
    p.drawEllipse(QRectF(r.left(), r.top(), r.width(), elipse));
}

// imgLogo: one company database feeding four branch databases.
QImage Logo()
{
    QImage imagem = NovaImagem(137, 64);
    QPainter p(&imagem);
    p.setRenderHint(QPainter::Antialiasing);
    Cilindro(p, QRectF(8.5, 8.5, 38, 48), kTurquesa);

    const qreal xOrigem = 50, xRamo = 72, xDestino = 96;
    const qreal ys[] = {9.5, 23.5, 37.5, 51.5};
    p.setPen(QPen(kCinza, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(xOrigem, 32.5), QPointF(xRamo, 32.5));
    p.drawLine(QPointF(xRamo, ys[0]), QPointF(xRamo, ys[3]));
    for (qreal y : ys) {
        p.drawLine(QPointF(xRamo, y), QPointF(xDestino - 4, y));
        QPainterPath ponta;
        ponta.moveTo(xDestino - 1, y);
        ponta.lineTo(xDestino - 7, y - 3.5);
        ponta.lineTo(xDestino - 7, y + 3.5);
        ponta.closeSubpath();
        p.setBrush(kCinza);
        p.drawPath(ponta);
    }
    for (int i = 0; i < 4; ++i)
        Cilindro(p, QRectF(xDestino + 2.5, ys[i] - 6, 16, 12), i % 2 ? kTurquesaEscura.lighter(120) : kTurquesa.lighter(110));
    // a thin rule under the picture ties it to the title beside it
    p.setPen(QPen(kTurquesaClara, 2.0));
    p.drawLine(QPointF(8, 61), QPointF(130, 61));
    return imagem;
}

// The program's icon: the picture of imgLogo, one company database feeding four branch databases,
// drawn square in a 64 x 64 design scaled to the size asked for.
QImage Icone(int lado)
{
    QImage imagem = NovaImagem(lado, lado);
    QPainter p(&imagem);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(lado / 64.0, lado / 64.0);
    Cilindro(p, QRectF(2.5, 10.5, 27, 43), kTurquesa);

    const qreal xOrigem = 30.5, xRamo = 36, xDestino = 46;
    const qreal ys[] = {9.5, 24.5, 39.5, 54.5};
    p.setPen(QPen(kCinza, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(xOrigem, 32), QPointF(xRamo, 32));
    p.drawLine(QPointF(xRamo, ys[0]), QPointF(xRamo, ys[3]));
    for (qreal y : ys) {
        p.drawLine(QPointF(xRamo, y), QPointF(xDestino - 4, y));
        QPainterPath ponta;
        ponta.moveTo(xDestino, y);
        ponta.lineTo(xDestino - 5, y - 3.5);
        ponta.lineTo(xDestino - 5, y + 3.5);
        ponta.closeSubpath();
        p.setBrush(kCinza);
        p.drawPath(ponta);
    }
    for (int i = 0; i < 4; ++i)
        Cilindro(p, QRectF(xDestino + 1.5, ys[i] - 6.5, 15, 13), i % 2 ? kTurquesaEscura.lighter(120) : kTurquesa.lighter(110));
    return imagem;
}

// imgComp: the company, a head office with branches around it.
QImage Empresa()
{
    QImage imagem = NovaImagem(132, 71);
    QPainter p(&imagem);
    p.setRenderHint(QPainter::Antialiasing);

    auto predio = [&p](const QRectF& r, const QColor& cor, int colunas, int andares) {
        QLinearGradient fachada(r.topLeft(), r.topRight());
        fachada.setColorAt(0, cor.lighter(115));
        fachada.setColorAt(1, cor.darker(115));
        p.setPen(QPen(cor.darker(160), 1.0));
        p.setBrush(fachada);
        p.drawRect(r);
        const qreal margem = 4, vao = 3;
        const qreal lj = (r.width() - 2 * margem - (colunas - 1) * vao) / colunas;
        const qreal aj = (r.height() - 2 * margem - 6 - (andares - 1) * vao) / andares;
        p.setPen(Qt::NoPen);
        for (int a = 0; a < andares; ++a)
            for (int c = 0; c < colunas; ++c) {
                const QRectF janela(r.left() + margem + c * (lj + vao), r.top() + margem + a * (aj + vao), lj, aj);
                p.setBrush((a + c) % 3 == 0 ? QColor(0xf4, 0xe9, 0xb8) : QColor(0xe3, 0xf1, 0xf1));
                p.drawRect(janela);
            }
    };

    // ground
    p.setPen(Qt::NoPen);
    QRadialGradient sombra(QPointF(66, 66), 60);
    sombra.setColorAt(0, QColor(0, 0, 0, 50));
    sombra.setColorAt(1, QColor(0, 0, 0, 0));
    p.setBrush(sombra);
    p.drawEllipse(QRectF(6, 60, 120, 10));

    predio(QRectF(10.5, 34.5, 24, 30), kCinza, 2, 3);
    predio(QRectF(97.5, 34.5, 24, 30), kCinza, 2, 3);
    predio(QRectF(30.5, 24.5, 22, 40), kCinzaEscuro.lighter(150), 2, 4);
    predio(QRectF(79.5, 24.5, 22, 40), kCinzaEscuro.lighter(150), 2, 4);
    predio(QRectF(50.5, 6.5, 31, 58), kTurquesa, 3, 6);
    // entrance of the head office
    p.setPen(Qt::NoPen);
    p.setBrush(kTurquesaEscura.darker(130));
    p.drawRect(QRectF(61.5, 56.5, 9, 8));
    p.setPen(QPen(kCinzaEscuro, 1.5));
    p.drawLine(QPointF(4, 65), QPointF(128, 65));
    return imagem;
}

// 16 x 16 glyph pictures.
void Pasta(QPainter& p)
{
    const QColor papel(0xf6, 0xd3, 0x6d), borda(0xa8, 0x7a, 0x1c);
    p.setPen(QPen(borda, 1.0));
    p.setBrush(papel.darker(112));
    QPainterPath fundo;
    fundo.moveTo(1.5, 3.5);
    fundo.lineTo(6.0, 3.5);
    fundo.lineTo(7.5, 5.0);
    fundo.lineTo(13.5, 5.0);
    fundo.lineTo(13.5, 13.5);
    fundo.lineTo(1.5, 13.5);
    fundo.closeSubpath();
    p.drawPath(fundo);
    // a sheet in the folder
    p.setBrush(Qt::white);
    p.setPen(QPen(kCinza, 0.8));
    p.drawRect(QRectF(3.5, 6.0, 8, 5));
    // open flap
    QLinearGradient luz(0, 7, 0, 14);
    luz.setColorAt(0, papel.lighter(110));
    luz.setColorAt(1, papel);
    p.setBrush(luz);
    p.setPen(QPen(borda, 1.0));
    QPainterPath aba;
    aba.moveTo(1.5, 13.5);
    aba.lineTo(4.0, 8.0);
    aba.lineTo(15.0, 8.0);
    aba.lineTo(13.5, 13.5);
    aba.closeSubpath();
    p.drawPath(aba);
}

void Separar(QPainter& p)
{
    // one drum splitting into branches
    Cilindro(p, QRectF(0.5, 3.0, 6, 10), kTurquesa);
    p.setPen(QPen(kTurquesaEscura, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(7.5, 8), QPointF(10, 8));
    p.drawLine(QPointF(10, 3), QPointF(10, 13));
    p.setBrush(kTurquesaEscura);
    for (qreal y : {3.0, 8.0, 13.0}) {
        p.drawLine(QPointF(10, y), QPointF(12.5, y));
        QPainterPath ponta;
        ponta.moveTo(15.5, y);
        ponta.lineTo(12.0, y - 2.2);
        ponta.lineTo(12.0, y + 2.2);
        ponta.closeSubpath();
        p.setPen(Qt::NoPen);
        p.drawPath(ponta);
        p.setPen(QPen(kTurquesaEscura, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }
}

void Sair(QPainter& p)
{
    // door frame and an open door
    p.setPen(QPen(kCinzaEscuro, 1.0));
    p.setBrush(QColor(0xe8, 0xec, 0xec));
    p.drawRect(QRectF(1.5, 1.5, 9, 13));
    QPainterPath porta;
    porta.moveTo(1.5, 1.5);
    porta.lineTo(7.0, 3.0);
    porta.lineTo(7.0, 15.5);
    porta.lineTo(1.5, 14.5);
    porta.closeSubpath();
    p.setBrush(QColor(0x9a, 0x6b, 0x3f));
    p.setPen(QPen(QColor(0x5e, 0x3e, 0x20), 1.0));
    p.drawPath(porta);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xf0, 0xd0, 0x70));
    p.drawEllipse(QPointF(5.6, 9.0), 0.9, 0.9);
    // the way out
    const QColor seta(0xc0, 0x39, 0x2b);
    p.setPen(QPen(seta, 2.0, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(8.5, 8.5), QPointF(12.5, 8.5));
    QPainterPath ponta;
    ponta.moveTo(15.8, 8.5);
    ponta.lineTo(11.5, 4.5);
    ponta.lineTo(11.5, 12.5);
    ponta.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(seta);
    p.drawPath(ponta);
}

// The disabled image: the same shape in flat light gray, as a disabled control shows it.
QImage Desabilitada(const QImage& normal)
{
    QImage cinza = normal.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < cinza.height(); ++y) {
        auto* linha = reinterpret_cast<QRgb*>(cinza.scanLine(y));
        for (int x = 0; x < cinza.width(); ++x) {
            const QRgb c = linha[x];
            const int a = qAlpha(c);
            if (a == 0)
                continue;
            const int luz = qGray(c);
            const int valor = 150 + luz * 80 / 255;  // 150..230: readable, clearly inactive
            linha[x] = qRgba(valor, valor, valor, a);
        }
    }
    return cinza;
}

// A button glyph: normal image on the left half, disabled image on the right half.
QImage Glifo(const std::function<void(QPainter&)>& desenho)
{
    QImage normal = NovaImagem(16, 16);
    {
        QPainter p(&normal);
        p.setRenderHint(QPainter::Antialiasing);
        desenho(p);
    }
    QImage glifo = NovaImagem(32, 16);
    QPainter p(&glifo);
    p.drawImage(0, 0, normal);
    p.drawImage(16, 0, Desabilitada(normal));
    return glifo;
}

// The tick of a check box, for the style sheet.
QImage Marca(const QColor& cor)
{
    QImage imagem = NovaImagem(9, 9);
    QPainter p(&imagem);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(cor, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath traco;
    traco.moveTo(1.2, 4.6);
    traco.lineTo(3.6, 7.0);
    traco.lineTo(7.8, 1.8);
    p.drawPath(traco);
    return imagem;
}

bool Grava(const QImage& imagem, const QDir& pasta, const char* nome)
{
    const QString caminho = pasta.filePath(QString::fromLatin1(nome));
    if (!imagem.convertToFormat(QImage::Format_ARGB32).save(caminho, "PNG")) {
        std::fprintf(stderr, "velmora-imagens: cannot write %s\n", qUtf8Printable(caminho));
        return false;
    }
    return true;
}

// The icon at every size of the hicolor theme the desktops look for.
bool GravaIcones(const QDir& pasta)
{
    bool ok = true;
    for (int lado : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString apps = QStringLiteral("hicolor/%1x%1/apps").arg(lado);
        if (!pasta.mkpath(apps)) {
            std::fprintf(stderr, "velmora-imagens: cannot create %s\n", qUtf8Printable(pasta.filePath(apps)));
            return false;
        }
        ok = Grava(Icone(lado), QDir(pasta.filePath(apps)), "velmora.png") && ok;
    }
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--icones") == 0)
        return GravaIcones(QDir(QString::fromLocal8Bit(argv[2]))) ? 0 : 1;
    if (argc != 2) {
        std::fprintf(stderr, "usage: velmora-imagens <folder>\n       velmora-imagens --icones <folder>\n");
        return 2;
    }
    const QDir pasta(QString::fromLocal8Bit(argv[1]));
    bool ok = Grava(Logo(), pasta, "logo.png");
    ok = Grava(Empresa(), pasta, "empresa.png") && ok;
    ok = Grava(Glifo(Pasta), pasta, "glifo-abrir.png") && ok;
    ok = Grava(Glifo(Separar), pasta, "glifo-separar.png") && ok;
    ok = Grava(Glifo(Sair), pasta, "glifo-sair.png") && ok;
    ok = Grava(Marca(kTurquesaEscura), pasta, "marca.png") && ok;
    ok = Grava(Marca(QColor(0xa0, 0xa8, 0xa8)), pasta, "marca-desabilitada.png") && ok;
    for (int lado : {16, 32, 48, 256})
        ok = Grava(Icone(lado), pasta, QStringLiteral("icone-%1.png").arg(lado).toLatin1().constData()) && ok;
    return ok ? 0 : 1;
}
