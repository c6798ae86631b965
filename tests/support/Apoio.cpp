#include "Apoio.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

namespace apoio {

Saida Termina(QProcess& processo, int limiteMs)
{
    Saida saida;
    if (!processo.waitForFinished(limiteMs))
        return saida;
    saida.normal = processo.exitStatus() == QProcess::NormalExit;
    saida.codigo = processo.exitCode();
    saida.linhas = QString::fromUtf8(processo.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    return saida;
}

void SemArquivosHerdados(QProcess& processo)
{
    // Runs in the child between fork and exec: system calls only. Close-on-exec rather than closing
    // them, so that the launcher's own pipe still tells it whether the program started.
    processo.setChildProcessModifier([] {
        if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
            return;
        const long limite = ::sysconf(_SC_OPEN_MAX);
        for (int fd = 3; fd < limite; ++fd)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    });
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
