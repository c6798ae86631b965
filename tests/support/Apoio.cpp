#include "Apoio.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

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

namespace {

// The shell behind SondaIsql: it reads one path a line and answers with isql-fb's output and a line
// "@@fim STATUS".
struct TSonda {
    pid_t pid = -1;
    int entrada = -1;  // its standard input
    int saida = -1;    // its standard output and error
    TSonda()
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0)
            return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        posix_spawn_file_actions_t acoes;
        posix_spawn_file_actions_init(&acoes);
        posix_spawn_file_actions_adddup2(&acoes, in[0], 0);
        posix_spawn_file_actions_adddup2(&acoes, out[1], 1);
        posix_spawn_file_actions_adddup2(&acoes, out[1], 2);
        const char* script = "while IFS= read -r f; do printf \"SELECT 'LIVRE' FROM RDB\\$DATABASE;\\n\" | "
                             "isql-fb -q -user SYSDBA \"$f\" 2>&1; printf '\\n@@fim %d\\n' $?; done";
        char sh[] = "/bin/sh", c[] = "-c";
        char* argv[] = {sh, c, const_cast<char*>(script), nullptr};
        if (::posix_spawn(&pid, sh, &acoes, nullptr, argv, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&acoes);
        ::close(in[0]);
        ::close(out[1]);
        entrada = in[1];
        saida = out[0];
    }
    ~TSonda()
    {
        if (entrada >= 0)
            ::close(entrada);  // end of its input: it ends
        if (saida >= 0)
            ::close(saida);
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
    }
    bool Viva() const { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }
};

TSonda& Sonda()
{
    static TSonda sonda;
    return sonda;
}

}  // namespace

void IniciaSondaIsql()
{
    Sonda();
}

bool SondaIsql(const QString& arquivo, QByteArray& saida, int& codigo, int limiteMs)
{
    TSonda& s = Sonda();
    saida.clear();
    codigo = -1;
    if (!s.Viva())
        return false;
    const QByteArray linha = QFile::encodeName(arquivo) + '\n';
    if (::write(s.entrada, linha.constData(), static_cast<size_t>(linha.size())) != linha.size())
        return false;
    const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(limiteMs);
    QByteArray lido;
    for (;;) {
        const qsizetype fim = lido.indexOf("\n@@fim ");
        if (fim >= 0 && lido.indexOf('\n', fim + 1) >= 0) {
            saida = lido.left(fim);
            codigo = lido.mid(fim + 7).trimmed().toInt();
            return true;
        }
        const auto falta = std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now()).count();
        if (falta <= 0)
            return false;  // the shell is left behind a slow isql; later answers would be out of step
        pollfd p{s.saida, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(falta)) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(s.saida, buf, sizeof buf);
        if (n <= 0)
            return false;
        lido.append(buf, n);
    }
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
