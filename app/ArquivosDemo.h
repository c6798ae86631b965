#pragma once
#include <QString>
#include <QStringList>

// The files a newcomer can try the tool on: a company database with demo data, TAVRELO.FB, and
// four empty branch databases, FILIAL00.FB to FILIAL03.FB.
namespace demo {

inline const QString kOrigem = QStringLiteral("TAVRELO.FB");
QStringList NomesFiliais();  // FILIAL00.FB to FILIAL03.FB

// Makes in the folder each of those files that is not there yet, leaving the others as they are,
// and returns the paths of the files it made. A file is built under a temporary name and renamed
// when complete, so an interruption never leaves a half-made database under the real name.
// Raises EVelmoraError or EDatabaseError when a file cannot be made.
QStringList CriaArquivosDemo(const QString& pasta);

} // namespace demo
