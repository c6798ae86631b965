/*
 * Turns the outcome of a failed Firebird call into an exception and a text the operator can act
 * on. fb::ErrorFromStatus gathers the status codes, decodes the engine's text through
 * MessageFromBytes, has OperatorMessage put advice in front of it, and keeps codes and raw text in
 * an EDatabaseError, whose predicates answer from those codes. TIBDatabase::Open later calls
 * OperatorMessage again with the database name; it passes EngineText() and not Message(),
 * otherwise the first advice would be repeated inside the second.
 */
#include "Errors.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <ibase.h>

#include "Charset.h"
#include "DatabaseName.h"

// Message() and MessageOf decode what() as UTF-8, so the encoding chosen here has to match theirs.
EVelmoraError::EVelmoraError(const QString& message) : std::runtime_error(message.toUtf8().toStdString()) {}

EDatabaseError::EDatabaseError(const QString& message, std::vector<intptr_t> codes, const QString& engineText, int osError)
    : EVelmoraError(message), codes_(std::move(codes)), engineText_(engineText), osError_(osError)
{
}

bool EDatabaseError::HasCode(intptr_t code) const
{
    // One status vector can carry several codes, so the whole list is searched: the telling one
    // need not come first.
    return std::find(codes_.begin(), codes_.end(), code) != codes_.end();
}

bool EDatabaseError::IsLockConflict() const
{
    static constexpr intptr_t kLockCodes[] = {isc_lock_timeout, isc_deadlock, isc_update_conflict, isc_lock_conflict,
                                              isc_already_opened /* held by another engine instance */};
    return std::any_of(std::begin(kLockCodes), std::end(kLockCodes), [this](intptr_t c) { return HasCode(c); });
}

bool EDatabaseError::IsShutdown() const
{
    // isc_shutfail stays out of this list: after a failed shutdown the database is not shut.
    return HasCode(isc_shutdown) || HasCode(isc_shutinprog) || HasCode(isc_att_shutdown);
}

bool EDatabaseError::IsShutdownFailed() const
{
    return HasCode(isc_shutfail);
}

bool EDatabaseError::IsBadShutdownMode() const
{
    return HasCode(isc_bad_shutdown_mode);
}

QString MessageFromBytes(const char* text)
{
    // Server messages are ASCII, but a key value quoted in them comes in the column's bytes.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder works lazily: the conversion to QString is what runs it. With auto here,
    // hasError() would be asked before any byte was decoded.
    QString decoded = utf8(QByteArrayView(text));
    if (!utf8.hasError())
        return decoded;
    // Second choice because a single-byte charset would also accept UTF-8 bytes and garble them. A
    // lone 0xE9 ("é") before an ASCII quote is invalid UTF-8 and ends up here.
    return charset::Decode(text, qstrlen(text), charset::Win1252);
}

QString MessageOf(const std::exception& error)
{
    if (const auto* e = dynamic_cast<const EVelmoraError*>(&error))
        return e->Message();
    return QString::fromUtf8(error.what());
}

namespace {

// The product that writes an on-disk structure (major.minor) as its own.
QString VersaoDoOds(int major, int minor)
{
    // The minor number matters for 10 and 11 alone: 10.1 gives Firebird 1.5, 11.2 gives Firebird
    // 2.5.
    switch (major) {
    case 8:
        return QStringLiteral("InterBase 4");
    case 9:
        return QStringLiteral("InterBase 5");
    case 10:
        return minor >= 1 ? QStringLiteral("Firebird 1.5") : QStringLiteral("Firebird 1.0 ou InterBase 6");
    case 11:
        return minor >= 2 ? QStringLiteral("Firebird 2.5") : minor == 1 ? QStringLiteral("Firebird 2.1") : QStringLiteral("Firebird 2.0");
    case 13:
        return QStringLiteral("Firebird 4 ou mais novo");
    default:
        return major > 13 ? QStringLiteral("uma versão mais nova do Firebird") : QStringLiteral("uma versão antiga do InterBase");
    }
}

} // namespace

// The first matching branch decides, so their order is part of the result. isc_already_opened
// comes early because IsLockConflict also covers it and would give vaguer advice; a name of kind
// Invalid comes before the network codes, whose advice would have no host to show.
QString OperatorMessage(const std::vector<intptr_t>& codes, const QString& engineText, int osError, const QString& database,
                        int connectTimeoutSeconds)
{
    const auto tem = [&codes](intptr_t code) { return std::find(codes.begin(), codes.end(), code) != codes.end(); };
    const QString arquivo = database.isEmpty() ? QStringLiteral("o arquivo") : QStringLiteral("o arquivo ") + database;
    const QString Arquivo = database.isEmpty() ? QStringLiteral("O arquivo") : QStringLiteral("O arquivo ") + database;
    QString dica;
    // An empty name parses as Invalid too, which is why the branch for invalid names also checks
    // that database is not empty.
    const TDatabaseName nome = ParseDatabaseName(database);
    if (tem(isc_already_opened) && nome.IsServer()) {
        // The server was asked and could not open the file: a program holds it on its own engine.
        dica = Arquivo + QStringLiteral(" está aberto por outro programa que não passa pelo servidor Firebird, e o servidor "
                                        "não pode abri-lo enquanto isso. Feche esse programa.");
    } else if (tem(isc_already_opened)) {
        // Another process holds the file: another program on the embedded engine, or a Firebird
        // server of this machine (also when it refused our login: the client then reports this lock).
        const QString endereco = database.isEmpty() ? QStringLiteral("localhost:CAMINHO") : nome.ThroughLocalServer();
        // arg() binds to the literal alone, before Arquivo is joined to it, so a "%1" within the
        // file name stays as it is. For "/dados/a.fdb" the address shown is
        // "localhost:/dados/a.fdb".
        dica = Arquivo + QStringLiteral(" está aberto por um servidor Firebird desta máquina ou por outro programa. Se for um "
                                        "servidor, informe o banco como %1, com o usuário e a senha do servidor (ISC_USER e "
                                        "ISC_PASSWORD ou o arquivo de configurações); se for outro programa, feche-o.")
                                 .arg(endereco);
    } else if (!database.isEmpty() && nome.kind == TDatabaseName::Kind::Invalid) {
        // The client took what comes before the colon for a server it could not find.
        dica = QStringLiteral("O Firebird lê o que vem antes de \":\" em %1 como o nome de um servidor, e esse não é um nome de "
                              "servidor. Um arquivo cujo caminho tem \":\" não pode ser aberto: renomeie o arquivo ou a pasta, "
                              "ou informe o banco como servidor:caminho.")
                   .arg(database);
    } else if (tem(isc_wrong_ods)) {
        // The structure's version is taken from the engine's wording: "found 11.2" yields Firebird
        // 2.5 and "11.2". Without a match the advice is still given, in general terms.
        static const QRegularExpression achado(QStringLiteral("found (\\d+)\\.(\\d+)"));
        const auto m = achado.match(engineText);
        const QString versao = m.hasMatch() ? VersaoDoOds(m.captured(1).toInt(), m.captured(2).toInt()) : QStringLiteral("outra versão");
        const QString ods = m.hasMatch() ? m.captured(1) + u'.' + m.captured(2) : QStringLiteral("desconhecida");
        dica = Arquivo + QStringLiteral(" foi feito pelo %1 (estrutura em disco %2), que o Firebird 3 não abre. Faça uma cópia de "
                                        "segurança dele com o gbak dessa versão e restaure-a com o gbak do Firebird 3.")
                             .arg(versao, ods);
    } else if (tem(isc_login)) {
        dica = QStringLiteral("O servidor recusou o usuário ou a senha. Informe o usuário e a senha do servidor Firebird em "
                              "ISC_USER e ISC_PASSWORD ou no arquivo de configurações do Velmora.");
    } else if (tem(isc_network_error) || tem(isc_net_connect_err) || tem(isc_connect_reject)) {
        // Host "srv" and port "3051" become "srv/3051". A local file or an empty name has no host,
        // and the sentence then names no server.
        const QString servidor = nome.port.isEmpty() ? nome.host : nome.host + u'/' + nome.port;
        dica = QStringLiteral("O servidor Firebird %1não respondeu (espera máxima de %2 s). Confira se ele está rodando, o nome "
                              "do servidor e a porta.")
                   .arg(servidor.isEmpty() ? QString() : QStringLiteral("de ") + servidor + u' ')
                   .arg(connectTimeoutSeconds);
    } else if (tem(isc_bad_db_format) || engineText.contains(QStringLiteral("File size is less than expected"))) {
        dica = Arquivo + QStringLiteral(" não é um banco de dados Firebird. Confira o caminho escolhido.");
    } else if (tem(isc_io_error) && (osError == EACCES || osError == EPERM)) {
        // The I/O code alone does not tell the cause; the system's error number does. With osError
        // 0 or another number, none of these three branches applies.
        dica = QStringLiteral("Sem permissão para ler e gravar ") + arquivo +
               QStringLiteral(". Dê ao usuário que roda o Velmora permissão de leitura e escrita no arquivo.");
    } else if (tem(isc_io_error) && osError == EROFS) {
        dica = Arquivo + QStringLiteral(" está num disco só de leitura. Copie-o para uma pasta em que se possa gravar.");
    } else if (tem(isc_io_error) && osError == ENOENT) {
        dica = Arquivo + QStringLiteral(" não existe. Confira o caminho escolhido.");
    } else if (EDatabaseError(engineText, codes).IsLockConflict()) {
        // The temporary EDatabaseError lets IsLockConflict keep the one list of lock codes.
        // isc_already_opened never gets this far, having been handled at the top.
        dica = QStringLiteral("O banco de dados está em uso por outra conexão.");
    }
    // Codes without advice leave the engine's text unchanged.
    return dica.isEmpty() ? engineText : dica + u'\n' + engineText;
}
