#pragma once
#include <QJsonArray>
#include <QString>
#include <QStringList>

class QProcess;

// What the tests of velmora-cli as a process and of the trigger journal share.
namespace apoio {

// How a program the test started ended, and what it wrote on standard error.
struct Saida {
    int codigo = -1;
    bool normal = false;  // ended by itself, not by a signal nor the time limit
    QStringList linhas;   // standard error, without empty lines
};
// Waits for the process (at most limiteMs) and collects its end.
Saida Termina(QProcess& processo, int limiteMs = 180000);

// The program started by processo gets no descriptor of this process but its standard ones. The
// embedded engine opens a database without close-on-exec and locks it through that descriptor: a
// child that inherits it keeps the lock for as long as it lives, after this process has let the file
// go, and this process's next attachment to the file fails as if another program had it open.
void SemArquivosHerdados(QProcess& processo);

// The pid of a process that has ended, for journal entries of a dead run.
qint64 PidTerminado();
// Writes the journal of switched-off triggers in pasta with these entries, replacing it.
void GravaDiario(const QString& pasta, const QJsonArray& entradas);

} // namespace apoio
