#pragma once
#include <QByteArray>
#include <QString>

// Files the program writes at a name the operator (or a shared folder) chose: a report, the run log.
// A symbolic link at that name is never followed, so that a link planted there cannot make the program
// replace or create some other file (it may run as root). A link there is refused with an error
// (EVelmoraError) that names the path.

// What these files hold (paths, pids, the operator's runs) is the operator's alone: a file they
// create is mode 0600 and a folder 0700, whatever the umask.

// Replaces the file at caminho by conteudo: written to a temporary file in the same folder, flushed to
// disk and renamed over the name, so that a crash leaves either the old file or the new one whole.
// A new file gets mode 0600; a file already there keeps its mode, unless privado, which makes it 0600
// as well (the journal, which no one else is meant to read).
void GravaArquivoSubstituindo(const QString& caminho, const QByteArray& conteudo, bool privado = false);

// Appends conteudo with a single write to the file at caminho, creating it (mode 0600) when missing.
// The folder must exist.
void AcrescentaAoArquivo(const QString& caminho, const QByteArray& conteudo);

// Makes the folder and any missing folder above it, each new one mode 0700; those already there are
// left as they are. False when it cannot (or something other than a folder is at the name).
bool CriaPastaPrivada(const QString& pasta);
