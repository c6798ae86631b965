/*
 * Turns a finished process into plain values and prepares the journal file that tests start from;
 * the helpers share no state and can be called in any order.
 */
#include "Apoio.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

namespace apoio {

Saida Termina(QProcess& processo, int limiteMs)
{
    Saida saida;
    // On timeout the untouched Saida goes back, codigo -1 and normal false, while the process may
    // still be running.
    if (!processo.waitForFinished(limiteMs))
        return saida;
    saida.normal = processo.exitStatus() == QProcess::NormalExit;
    saida.codigo = processo.exitCode();
    saida.linhas = QString::fromUtf8(processo.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    return saida;
}

qint64 PidTerminado()
{
    QProcess p;
    p.start(QStringLiteral("true"), {});
    p.waitForFinished();
    return p.processId() > 0 ? p.processId() : 999999;
}

void GravaDiario(const QString& pasta, const QJsonArray& entradas)
{
    QDir().mkpath(pasta);
    QFile f(pasta + QStringLiteral("/triggers-desativadas.json"));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QJsonDocument(QJsonObject{{QStringLiteral("entradas"), entradas}}).toJson());
}

} // namespace apoio
