#include "ArquivoSeguro.h"

#include "Errors.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString Motivo(int erro)
{
    return QString::fromLocal8Bit(std::strerror(erro));
}

[[noreturn]] void RecusaLink(const QString& caminho)
{
    throw EVelmoraError(QStringLiteral("%1 é um link simbólico: o Velmora não grava através de links.").arg(caminho));
}

// Writes all of conteudo to fd, going on after a short write or an interrupted call.
bool EscreveTudo(int fd, const QByteArray& conteudo)
{
    const char* p = conteudo.constData();
    qsizetype falta = conteudo.size();
    while (falta > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(falta));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        falta -= n;
    }
    return true;
}

// Closes a descriptor when its scope ends.
struct Descritor {
    int fd = -1;
    ~Descritor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

void GravaArquivoSubstituindo(const QString& caminho, const QByteArray& conteudo, bool privado)
{
    const QByteArray nome = QFile::encodeName(caminho);
    struct stat atual {};
    const bool existe = ::lstat(nome.constData(), &atual) == 0;
    if (existe && S_ISLNK(atual.st_mode))
        RecusaLink(caminho);
    if (existe && S_ISDIR(atual.st_mode))
        throw EVelmoraError(QStringLiteral("Não foi possível gravar %1: é uma pasta.").arg(caminho));

    const QFileInfo info(caminho);
    QByteArray modelo = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
    Descritor temporario;
    temporario.fd = ::mkostemp(modelo.data(), O_CLOEXEC);
    if (temporario.fd < 0)
        throw EVelmoraError(QStringLiteral("Não foi possível gravar %1: %2").arg(caminho, Motivo(errno)));
    // A new file is the operator's alone (set, not left to the umask); one already there keeps the
    // mode someone gave it.
    const mode_t modo = existe && !privado ? (atual.st_mode & 07777) : mode_t(0600);
    const bool gravou = ::fchmod(temporario.fd, modo) == 0 && EscreveTudo(temporario.fd, conteudo) && ::fsync(temporario.fd) == 0;
    const int erro = errno;
    // rename() replaces whatever is at the name, a link planted since the check included, and never
    // writes through it.
    if (!gravou || ::rename(modelo.constData(), nome.constData()) != 0) {
        const int erroFinal = gravou ? errno : erro;
        ::unlink(modelo.constData());
        throw EVelmoraError(QStringLiteral("Não foi possível gravar %1: %2").arg(caminho, Motivo(erroFinal)));
    }
    // The new name must reach the disk too, or a crash could bring back the old file.
    Descritor pasta;
    pasta.fd = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pasta.fd >= 0)
        ::fsync(pasta.fd);
}

void AcrescentaAoArquivo(const QString& caminho, const QByteArray& conteudo)
{
    Descritor arquivo;
    const QByteArray nome = QFile::encodeName(caminho);
    // Made here, it is set to 0600 whatever the umask took from it; one already there keeps its mode.
    arquivo.fd = ::open(nome.constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const bool criado = arquivo.fd >= 0;
    if (!criado && errno == EEXIST)
        arquivo.fd = ::open(nome.constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (arquivo.fd < 0) {
        if (errno == ELOOP)
            RecusaLink(caminho);
        throw EVelmoraError(QStringLiteral("Não foi possível gravar %1: %2").arg(caminho, Motivo(errno)));
    }
    if (criado && ::fchmod(arquivo.fd, 0600) != 0)
        throw EVelmoraError(QStringLiteral("Não foi possível gravar %1: %2").arg(caminho, Motivo(errno)));
    // One write of the whole text, so that two runs appending at once do not interleave.
    if (!EscreveTudo(arquivo.fd, conteudo))
        throw EVelmoraError(QStringLiteral("Não foi possível gravar %1: %2").arg(caminho, Motivo(errno)));
}

bool CriaPastaPrivada(const QString& pasta)
{
    const QString absoluta = QFileInfo(pasta).absoluteFilePath();
    if (QFileInfo(absoluta).isDir())
        return true;
    const QString acima = QFileInfo(absoluta).absolutePath();
    if (acima != absoluta && !CriaPastaPrivada(acima))
        return false;
    const QByteArray nome = QFile::encodeName(absoluta);
    if (::mkdir(nome.constData(), 0700) != 0)
        return errno == EEXIST && QFileInfo(absoluta).isDir();  // made meanwhile by another run
    // The umask may have taken more than it leaves in 0700.
    return ::chmod(nome.constData(), 0700) == 0;
}
