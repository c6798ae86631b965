#pragma once
#include <QByteArray>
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

// isql-fb run on a database file (the statement text on its input) by a shell this program started
// before it opened any database, so that the probe holds no descriptor of what this process has open,
// not even between a fork and its exec. IniciaSondaIsql starts it (at the program's start); false
// when it could not run.
void IniciaSondaIsql();
bool SondaIsql(const QString& arquivo, QByteArray& saida, int& codigo, int limiteMs = 40000);

// The pid of a process that has ended, for journal entries of a dead run.
qint64 PidTerminado();
// Writes the journal of switched-off triggers in pasta with these entries, replacing it.
void GravaDiario(const QString& pasta, const QJsonArray& entradas);

} // namespace apoio
