#pragma once
#include <QFont>
#include <QIcon>
#include <QString>

class QApplication;

// The look of the program: the Tahoma font the window is laid out for and the visual style.
namespace aparencia {

// The style the program starts with.
inline const QString kEstiloPrincipal = QStringLiteral("Turquoise Gray");

// Loads Tahoma (regular and bold, the pair Debian ships in fonts-wine) into the application, so that
// the window's texts measure the same on every machine. The files are looked for in VELMORA_FONT_DIR,
// then in the folder given at build time, then next to the executable. False when they are not found:
// the window then falls back to a font of similar metrics.
bool CarregaFonteTahoma();

// Tahoma with the given character height in pixels (8 pt is 11 px).
QFont Tahoma(int pixels, bool negrito = false);

// The program's icon, for the window and its boxes: the one the package installs in the icon theme,
// else the same picture the program carries (a build that is not installed).
QIcon IconePrograma();

// Applies a visual style the program carries as a resource, by its name. False, with the look left
// as it was, when the program carries no style of that name.
bool AplicaEstilo(QApplication& aplicacao, const QString& nome);

// The message shown when a style cannot be applied.
QString MensagemEstiloNaoEncontrado(const QString& nome);

} // namespace aparencia
