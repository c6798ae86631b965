#include "Aparencia.h"

#include <QApplication>
#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QPalette>
#include <QStyleFactory>

#ifndef VELMORA_TAHOMA_DIR
#define VELMORA_TAHOMA_DIR "/usr/share/wine/fonts"
#endif

namespace aparencia {

namespace {

bool TemTahoma()
{
    return QFontDatabase::families().contains(QStringLiteral("Tahoma"));
}

// Base colours of Turquoise Gray; the style sheet refines each control on top of them.
QPalette PaletaTurquoiseGray()
{
    const QColor face(0xe4, 0xe8, 0xe8), texto(0x1e, 0x2b, 0x2c), apagado(0x98, 0xa3, 0xa4);
    QPalette p;
    p.setColor(QPalette::Window, face);
    p.setColor(QPalette::Button, face);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(0xf1, 0xf4, 0xf4));
    p.setColor(QPalette::WindowText, texto);
    p.setColor(QPalette::ButtonText, texto);
    p.setColor(QPalette::Text, texto);
    p.setColor(QPalette::Highlight, QColor(0x2a, 0x9d, 0x9d));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Light, Qt::white);
    p.setColor(QPalette::Midlight, QColor(0xf0, 0xf3, 0xf3));
    p.setColor(QPalette::Mid, QColor(0xb3, 0xbf, 0xc0));
    p.setColor(QPalette::Dark, QColor(0x8c, 0x9b, 0x9c));
    p.setColor(QPalette::Shadow, QColor(0x5a, 0x66, 0x67));
    p.setColor(QPalette::ToolTipBase, QColor(0xf4, 0xf8, 0xf8));
    p.setColor(QPalette::ToolTipText, texto);
    for (QPalette::ColorRole papel : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        p.setColor(QPalette::Disabled, papel, apagado);
    return p;
}

} // namespace

bool CarregaFonteTahoma()
{
    if (TemTahoma())
        return true;
    QStringList pastas;
    if (qEnvironmentVariableIsSet("VELMORA_FONT_DIR"))
        pastas << qEnvironmentVariable("VELMORA_FONT_DIR");
    pastas << QStringLiteral(VELMORA_TAHOMA_DIR) << QCoreApplication::applicationDirPath() + QStringLiteral("/fonts");
    for (const QString& pasta : pastas) {
        const QDir dir(pasta);
        if (!dir.exists(QStringLiteral("tahoma.ttf")))
            continue;
        QFontDatabase::addApplicationFont(dir.filePath(QStringLiteral("tahoma.ttf")));
        // Without the bold face Qt would embolden the regular one, which measures wider.
        QFontDatabase::addApplicationFont(dir.filePath(QStringLiteral("tahomabd.ttf")));
        if (TemTahoma())
            return true;
    }
    return false;
}

QIcon IconePrograma()
{
    QIcon proprio;
    for (int lado : {16, 32, 48, 256})
        proprio.addFile(QStringLiteral(":/images/icone-%1.png").arg(lado), QSize(lado, lado));
    return QIcon::fromTheme(QStringLiteral("velmora"), proprio);
}

QFont Tahoma(int pixels, bool negrito)
{
    QFont fonte(QStringLiteral("Tahoma"));
    // Look-alikes for a machine without the font, closest metrics first.
    fonte.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans Condensed"),
                       QStringLiteral("DejaVu Sans")});
    fonte.setPixelSize(pixels);
    fonte.setBold(negrito);
    // On a scaled display (QT_SCALE_FACTOR, a high-density screen) the text is drawn at more device
    // pixels than its size says: past the bitmap sizes, where hinting to whole device pixels would
    // space the letters unevenly and the bold bitmaps are not there.
    const qreal escala = qGuiApp ? qMax<qreal>(1.0, qGuiApp->devicePixelRatio()) : 1.0;
    if (pixels * escala <= 13.0) {
        // The pair carries hand-made bitmaps for the small sizes: drawn without smoothing and with
        // whole-pixel advances they look, and measure, as Tahoma does on the screen at 8 pt.
        fonte.setStyleStrategy(QFont::NoAntialias);
        fonte.setHintingPreference(QFont::PreferFullHinting);
    } else {
        // Set, not left to inherit: a control's font takes what it does not set from its parent's.
        fonte.setStyleStrategy(QFont::PreferDefault);
        fonte.setHintingPreference(QFont::PreferDefaultHinting);
        // Above the bitmap sizes the bold file's outlines are drawn at regular weight; a boldened
        // regular face looks right.
        if (negrito)
            fonte.setStyleName(QStringLiteral("Regular"));
    }
    return fonte;
}

bool AplicaEstilo(QApplication& aplicacao, const QString& nome)
{
    struct Estilo {
        QString nome;
        QString folha;  // the style sheet, a resource of the program
        QPalette (*paleta)();
    };
    static const Estilo estilos[] = {
        {QStringLiteral("Turquoise Gray"), QStringLiteral(":/estilos/TurquoiseGray.qss"), PaletaTurquoiseGray},
    };
    for (const Estilo& estilo : estilos) {
        if (estilo.nome != nome)
            continue;
        QFile folha(estilo.folha);
        if (!folha.open(QIODevice::ReadOnly | QIODevice::Text))
            return false;
        const QString texto = QString::fromUtf8(folha.readAll());
        // Fusion draws the same on every platform; the palette and the sheet give it the style's colours.
        if (QStyle* base = QStyleFactory::create(QStringLiteral("Fusion")))
            QApplication::setStyle(base);
        QApplication::setPalette(estilo.paleta());
        aplicacao.setStyleSheet(texto);
        return true;
    }
    return false;
}

QString MensagemEstiloNaoEncontrado(const QString& nome)
{
    return QStringLiteral("Estilo \"%1\" não encontrado.").arg(nome);
}

} // namespace aparencia
