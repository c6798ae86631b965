#pragma once
#include <QByteArray>
#include <QString>

// Files the program writes at a name the operator (or a shared folder) chose: a report, the run log.
// A symbolic link at that name is never followed, so that a link planted there cannot make the program
// replace or create some other file (it may run as root). A link there is refused with an error
// (EVelmoraError) that names the path.

// Replaces the file at caminho by conteudo: written to a temporary file in the same folder, flushed to
// disk and renamed over the name, so that a crash leaves either the old file or the new one whole.
// A new file gets mode 0666 less the umask; a file already there keeps its mode.
void GravaArquivoSubstituindo(const QString& caminho, const QByteArray& conteudo);

// Appends conteudo with a single write to the file at caminho, creating it (mode 0600) when missing.
// The folder must exist.
void AcrescentaAoArquivo(const QString& caminho, const QByteArray& conteudo);
