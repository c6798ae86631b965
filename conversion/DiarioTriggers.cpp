#include "DiarioTriggers.h"

#include "ArquivoSeguro.h"
#include "DatabaseName.h"
#include "Errors.h"
#include "FrontEnd.h"
#include "IBDatabase.h"
#include "IBQuery.h"
#include "IBTransaction.h"
#include "Interrupcao.h"
#include "MesmoBanco.h"
#include "PosseFilial.h"
#include "RetencaoFilial.h"
#include "TriggersBanco.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kArquivo = QStringLiteral("triggers-desativadas.json");
const QString kTrava = QStringLiteral("triggers-desativadas.lock");
// The journal's lock is held only for a read or a write; waiting longer than this means something is wrong.
constexpr int kEsperaTravaMs = 10000;

QString Motivo(int erro)
{
    return QString::fromLocal8Bit(strerror(erro));
}

QJsonObject ParaJson(const TDiarioTriggers::TEntrada& e)
{
    return QJsonObject{{QStringLiteral("id"), e.id},
                       {QStringLiteral("pid"), e.pid},
                       {QStringLiteral("inicioProcesso"), QString::number(e.inicioProcesso)},
                       {QStringLiteral("banco"), e.banco},
                       {QStringLiteral("arquivo"), e.arquivo},
                       {QStringLiteral("criacao"), e.criacao},
                       {QStringLiteral("triggers"), QJsonArray::fromStringList(e.triggers)},
                       {QStringLiteral("desde"), e.desde.toString(Qt::ISODate)},
                       {QStringLiteral("retida"), e.retida}};
}

TDiarioTriggers::TEntrada DeJson(const QJsonObject& o)
{
    TDiarioTriggers::TEntrada e;
    e.id = o.value(QStringLiteral("id")).toString();
    e.pid = o.value(QStringLiteral("pid")).toInteger();
    e.inicioProcesso = o.value(QStringLiteral("inicioProcesso")).toString().toULongLong();
    e.banco = o.value(QStringLiteral("banco")).toString();
    e.arquivo = o.value(QStringLiteral("arquivo")).toString();
    e.criacao = o.value(QStringLiteral("criacao")).toString();
    for (const QJsonValue& t : o.value(QStringLiteral("triggers")).toArray())
        e.triggers << t.toString();
    e.desde = QDateTime::fromString(o.value(QStringLiteral("desde")).toString(), Qt::ISODate);
    e.retida = o.value(QStringLiteral("retida")).toBool();
    return e;
}


} // namespace

// The journal's lock for the length of a scope: an exclusive flock on the lock file, which is never
// replaced (the journal file itself is, so it cannot carry the lock). It is only ever held for a read
// or a write, so a wait is short; one that lasts longer ends with an error.
class TDiarioTriggers::TTrava {
public:
    explicit TTrava(const QString& pasta)
    {
        if (pasta.isEmpty())
            throw EVelmoraError(QStringLiteral("Não há pasta para o diário das triggers: a variável HOME não está definida e o usuário "
                                               "não tem pasta pessoal no cadastro do sistema. Defina HOME ou XDG_STATE_HOME."));
        if (!CriaPastaPrivada(pasta))
            throw EVelmoraError(QStringLiteral("Não foi possível criar a pasta %1 do diário das triggers.").arg(pasta));
        const QString caminho = pasta + u'/' + kTrava;
        const QByteArray nome = QFile::encodeName(caminho);
        fd_ = ::open(nome.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        const bool criado = fd_ >= 0;
        if (!criado && errno == EEXIST)
            fd_ = ::open(nome.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0)
            throw EVelmoraError(QStringLiteral("Não foi possível abrir %1: %2").arg(caminho, Motivo(errno)));
        if (criado)
            ::fchmod(fd_, 0600);  // whatever the umask took from it
        for (int esperado = 0;; esperado += 20) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
                return;
            const int erro = errno;
            if (erro != EWOULDBLOCK && erro != EINTR) {
                ::close(fd_);
                throw EVelmoraError(QStringLiteral("Não foi possível travar %1: %2").arg(caminho, Motivo(erro)));
            }
            // Not cut short by a signal: a run being undone must still remove its records.
            if (esperado >= kEsperaTravaMs) {
                ::close(fd_);
                throw EVelmoraError(QStringLiteral("O diário das triggers está travado por outro processo (%1); "
                                                   "nada foi feito. Tente de novo em instantes.")
                                        .arg(caminho));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~TTrava() { ::close(fd_); }  // closing the descriptor releases the lock
    TTrava(const TTrava&) = delete;
    TTrava& operator=(const TTrava&) = delete;

private:
    int fd_ = -1;
};

TDiarioTriggers::TDiarioTriggers(const QString& pasta) : pasta_(pasta) {}

QString TDiarioTriggers::Arquivo() const
{
    return pasta_ + u'/' + kArquivo;
}

QString TDiarioTriggers::NomeNoDiario(const QString& banco)
{
    if (banco.isEmpty() || !ParseDatabaseName(banco).IsLocalFile())
        return banco;  // a server's name, or one the engine reads as no file: kept as written
    const QFileInfo info(banco);
    const QString canonico = info.canonicalFilePath();
    return canonico.isEmpty() ? info.absoluteFilePath() : canonico;
}

QString TDiarioTriggers::ErroIlegivel(const QString& motivo) const
{
    return QStringLiteral("O diário das triggers %1 está ilegível (%2); ele não foi alterado, e nada foi feito nas filiais. "
                          "Mova-o para outro lugar (por exemplo, acrescente .ilegivel ao nome), confira nas filiais que ele cita "
                          "se as triggers estão ativas e comece de novo.")
        .arg(Arquivo(), motivo);
}

std::vector<TDiarioTriggers::TEntrada> TDiarioTriggers::Le() const
{
    QFile arquivo(Arquivo());
    if (!arquivo.exists())
        return {};
    if (!arquivo.open(QIODevice::ReadOnly))
        throw EVelmoraError(ErroIlegivel(arquivo.errorString()));
    QJsonParseError erro{};
    const QJsonDocument documento = QJsonDocument::fromJson(arquivo.readAll(), &erro);
    if (erro.error != QJsonParseError::NoError)
        throw EVelmoraError(ErroIlegivel(erro.errorString()));
    if (!documento.isObject() || !documento.object().value(QStringLiteral("entradas")).isArray())
        throw EVelmoraError(ErroIlegivel(QStringLiteral("não tem a lista \"entradas\"")));
    std::vector<TEntrada> entradas;
    for (const QJsonValue& v : documento.object().value(QStringLiteral("entradas")).toArray()) {
        if (!v.isObject())
            throw EVelmoraError(ErroIlegivel(QStringLiteral("um registro não é um objeto")));
        entradas.push_back(DeJson(v.toObject()));
    }
    return entradas;
}

void TDiarioTriggers::Grava(const std::vector<TEntrada>& entradas) const
{
    QJsonArray lista;
    for (const TEntrada& e : entradas)
        lista.append(ParaJson(e));
    // Paths and pids of the operator's runs: the operator's alone, also a journal an older version made.
    GravaArquivoSubstituindo(Arquivo(), QJsonDocument(QJsonObject{{QStringLiteral("entradas"), lista}}).toJson(QJsonDocument::Indented),
                             true);
}

QString TDiarioTriggers::Registra(const QString& banco, const QStringList& triggers)
{
    return Registra(banco, TIdentidadeBanco{}, triggers);
}

QString TDiarioTriggers::RegistraRetencao(const QString& banco, const TIdentidadeBanco& identidade)
{
    return Registra(banco, identidade, {}, true);
}

QString TDiarioTriggers::Registra(const QString& banco, const TIdentidadeBanco& identidade, const QStringList& triggers)
{
    return Registra(banco, identidade, triggers, false);
}

QString TDiarioTriggers::Registra(const QString& banco, const TIdentidadeBanco& identidade, const QStringList& triggers, bool retida)
{
    static std::atomic<int> sequencia{0};
    TEntrada e;
    e.retida = retida;
    e.pid = ::getpid();
    e.inicioProcesso = InicioProcesso(e.pid);
    e.id = QStringLiteral("%1-%2-%3").arg(e.pid).arg(e.inicioProcesso).arg(++sequencia);
    e.banco = NomeNoDiario(banco);
    e.arquivo = identidade.arquivo;
    e.criacao = identidade.criacao;
    e.triggers = triggers;
    e.desde = QDateTime::currentDateTimeUtc();
    TTrava trava(pasta_);
    std::vector<TEntrada> entradas = Le();
    entradas.push_back(e);
    Grava(entradas);
    return e.id;
}

void TDiarioTriggers::Remove(const QString& id)
{
    Remove(QStringList{id});
}

void TDiarioTriggers::Remove(const QStringList& ids)
{
    TTrava trava(pasta_);
    std::vector<TEntrada> entradas = Le();
    const auto antes = entradas.size();
    std::erase_if(entradas, [&](const TEntrada& e) { return ids.contains(e.id); });
    if (entradas.size() != antes)
        Grava(entradas);
}

std::vector<TDiarioTriggers::TEntrada> TDiarioTriggers::Entradas() const
{
    TTrava trava(pasta_);
    return Le();
}

std::vector<TDiarioTriggers::TEntrada> TDiarioTriggers::EntradasDeMortos(const QString& banco, const TIdentidadeBanco& identidade) const
{
    const QString nome = NomeNoDiario(banco);
    std::vector<TEntrada> mortos;
    for (TEntrada& e : Entradas()) {
        // A record of this very process is of a run over (a window's earlier run whose triggers could
        // not be switched back on): the caller holds the branch's claim, so no run of ours is on it.
        if (e.pid != ::getpid() && ProcessoVivo(e.pid, e.inicioProcesso))
            continue;
        const bool mesmo = !e.criacao.isEmpty() ? TIdentidadeBanco{e.arquivo, e.criacao} == identidade : e.banco == nome;
        if (mesmo)
            mortos.push_back(std::move(e));
    }
    return mortos;
}

void TDiarioTriggers::VerificaGravavel() const
{
    TTrava trava(pasta_);
    Le();
    if (QFileInfo(Arquivo()).isSymLink())
        throw EVelmoraError(QStringLiteral("O diário das triggers %1 é um link simbólico; nada foi feito. Mova-o para outro lugar.").arg(Arquivo()));
    // The journal is replaced through a new file in its folder.
    if (::access(QFile::encodeName(pasta_).constData(), W_OK | X_OK) != 0)
        throw EVelmoraError(QStringLiteral("Não é possível gravar o diário das triggers na pasta %1: %2; nada foi feito.")
                                .arg(pasta_, Motivo(errno)));
}

quint64 TDiarioTriggers::InicioProcesso(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray linha = stat.readAll();
    // "pid (name) state ppid ..." where the name may hold spaces and parentheses: count from the last ")".
    const qsizetype fim = linha.lastIndexOf(')');
    if (fim < 0)
        return 0;
    const QList<QByteArray> campos = linha.mid(fim + 2).split(' ');
    // Field 22 of the line, the start time, is the 20th after the name.
    return campos.size() > 19 ? campos[19].toULongLong() : 0;
}

bool TDiarioTriggers::ProcessoVivo(qint64 pid, quint64 inicioProcesso)
{
    if (pid <= 0)
        return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return false;
    // The pid is taken; by the same process only when it started at the recorded time.
    const quint64 inicio = InicioProcesso(pid);
    return inicio == 0 || inicioProcesso == 0 || inicio == inicioProcesso;
}

TRegistroTriggers::TRegistroTriggers(TDiarioTriggers& diario, const QString& banco, const QStringList& triggers)
    : diario_(diario), id_(diario.Registra(banco, triggers))
{
}

TRegistroTriggers::TRegistroTriggers(TDiarioTriggers& diario, const QString& banco, const TIdentidadeBanco& identidade,
                                     const QStringList& triggers)
    : diario_(diario), id_(diario.Registra(banco, identidade, triggers))
{
}

void TRegistroTriggers::Conclui()
{
    try {
        diario_.Remove(id_);
    } catch (const std::exception& erro) {
        // The triggers are on; a stale record only makes a later start switch them on once more.
        Application().MessageDlg(MessageOf(erro), TMsgDlgType::mtWarning);
    }
}
