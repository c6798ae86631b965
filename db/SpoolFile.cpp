/*
 * Keeps rows in an unlinked temporary file and reads them back by offset. The writer calls Create
 * before Write, which appends at the descriptor's position; each TSpoolReader then serves rows
 * from its own buffer, refilled with pread. System call failures on these paths end in Fail, which
 * throws EDatabaseError.
 */
#include "SpoolFile.h"

#include "Errors.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

TSpoolFile::~TSpoolFile()
{
    if (fd >= 0)
        ::close(fd);
}

void TSpoolFile::Fail(const QString& what, int osError)
{
    const QString causa = osError != 0 ? QString::fromLocal8Bit(std::strerror(osError)) : QStringLiteral("unexpected end of file");
    const QString texto = QStringLiteral("Temporary file of a query (%1): %2").arg(what, causa);
    const QString pasta = QDir::toNativeSeparators(QDir::tempPath());
    QString dica;
    // A full disk, a file size limit or an exhausted quota gets advice to free space; other causes
    // get advice to check the folder.
    if (osError == ENOSPC || osError == EFBIG || osError == EDQUOT)
        dica = QStringLiteral("A pasta temporária %1 encheu enquanto as linhas da origem eram guardadas nela (%2). Libere espaço "
                              "nela ou indique outra pasta, com espaço livre, na variável de ambiente TMPDIR.")
                   .arg(pasta, causa);
    else
        dica = QStringLiteral("Não foi possível usar a pasta temporária %1 para guardar as linhas da origem (%2). Confira a pasta "
                              "ou indique outra na variável de ambiente TMPDIR.")
                   .arg(pasta, causa);
    throw EDatabaseError(dica + u'\n' + texto, {}, texto, osError);
}

void TSpoolFile::Create()
{
    QByteArray name = QFile::encodeName(QDir::tempPath() + QStringLiteral("/velmora-rows-XXXXXX"));
    // mkostemp writes the final name into the buffer, which unlink then uses; O_CLOEXEC keeps the
    // descriptor out of programs this process executes.
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        Fail(QStringLiteral("create"), errno);
    ::unlink(name.constData());
}

void TSpoolFile::Write(const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as a full disk, since retrying it could loop forever.
        if (written <= 0)
            Fail(QStringLiteral("write"), written < 0 ? errno : ENOSPC);
        data += written;
        size -= static_cast<size_t>(written);
    }
}

const char* TSpoolReader::Read(qint64 offset, qint64 size)
{
    // With bytes 0 to 1048575 buffered, 100 bytes at 1048500 cross the end, so the buffer is
    // refilled starting at 1048500.
    if (offset < pieceOffset_ || offset + size > pieceOffset_ + pieceSize_) {
        piece_.resize(static_cast<size_t>(std::max(kPiece, size)));
        qint64 got = 0;
        while (got < static_cast<qint64>(piece_.size())) {
            const ssize_t n = ::pread(file_->fd, piece_.data() + got, piece_.size() - static_cast<size_t>(got), offset + got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                TSpoolFile::Fail(QStringLiteral("read"), errno);
            if (n == 0)
                break;  // the end of the file
            got += n;
        }
        pieceOffset_ = offset;
        pieceSize_ = got;
        // A piece cut short by the end of the file is normal; it is an error only when the
        // requested bytes are missing.
        if (pieceSize_ < size)
            TSpoolFile::Fail(QStringLiteral("read"), 0);
    }
    return piece_.data() + (offset - pieceOffset_);
}

qint64 TSpoolReader::Row(qint64 offset, const char** row)
{
    quint32 size = 0;
    // Copied out before the second Read, which may replace the buffer. A 100-byte row at offset 0
    // makes the next one start at 104.
    std::memcpy(&size, Read(offset, 4), 4);
    *row = Read(offset + 4, size);
    return offset + 4 + static_cast<qint64>(size);
}
