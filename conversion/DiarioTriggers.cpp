#include "DiarioTriggers.h"

#include "ArquivoSeguro.h"
#include "Errors.h"
#include "FrontEnd.h"
#include "IBDatabase.h"
#include "IBTransaction.h"
#include "TriggersBanco.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QString kArquivo = QStringLiteral("triggers-desativadas.json");
const QString kTrava = QStringLiteral("triggers-desativadas.lock");
// A branch held by another connection must not stall a start for long.
constexpr int kEsperaBloqueioSegundos = 10;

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
                       {QStringLiteral("triggers"), QJsonArray::fromStringList(e.triggers)},
                       {QStringLiteral("desde"), e.desde.toString(Qt::ISODate)}};
}

TDiarioTriggers::TEntrada DeJson(const QJsonObject& o)
{
    TDiarioTriggers::TEntrada e;
    e.id = o.value(QStringLiteral("id")).toString();
    e.pid = o.value(QStringLiteral("pid")).toInteger();
    e.inicioProcesso = o.value(QStringLiteral("inicioProcesso")).toString().toULongLong();
    e.banco = o.value(QStringLiteral("banco")).toString();
    for (const QJsonValue& t : o.value(QStringLiteral("triggers")).toArray())
        e.triggers << t.toString();
    e.desde = QDateTime::fromString(o.value(QStringLiteral("desde")).toString(), Qt::ISODate);
    return e;
}

} // namespace

// The journal's lock for the length of a scope: an exclusive flock on the lock file, which is never
// replaced (the journal file itself is, so it cannot carry the lock).
class TDiarioTriggers::TTrava {
public:
    explicit TTrava(const QString& pasta)
    {
        if (!QDir().mkpath(pasta))
            throw EVelmoraError(QStringLiteral("Não foi possível criar a pasta %1 do diário das triggers.").arg(pasta));
        const QString caminho = pasta + u'/' + kTrava;
        fd_ = ::open(QFile::encodeName(caminho).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0)
            throw EVelmoraError(QStringLiteral("Não foi possível abrir %1: %2").arg(caminho, Motivo(errno)));
        int r;
        while ((r = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (r != 0) {
            const int erro = errno;
            ::close(fd_);
            throw EVelmoraError(QStringLiteral("Não foi possível travar %1: %2").arg(caminho, Motivo(erro)));
        }
    }
    ~TTrava() { ::close(fd_); }  // closing the descriptor releases the lock
    TTrava(const TTrava&) = delete;
    TTrava& operator=(const TTrava&) = delete;

private:
    int fd_ = -1;
};

TDiarioTriggers::TDiarioTriggers(const QString& pasta) : pasta_(pasta) {}

QString TDiarioTriggers::PastaPadrao()
{
    const QString estado = qEnvironmentVariable("XDG_STATE_HOME");
    // XDG base directories must be absolute paths; anything else is ignored.
    if (!estado.isEmpty() && QDir::isAbsolutePath(estado))
        return estado + QStringLiteral("/Velmora");
    return QDir::homePath() + QStringLiteral("/.local/state/Velmora");
}

QString TDiarioTriggers::Arquivo() const
{
    return pasta_ + u'/' + kArquivo;
}

std::vector<TDiarioTriggers::TEntrada> TDiarioTriggers::Le() const
{
    QFile arquivo(Arquivo());
    if (!arquivo.exists())
        return {};
    if (!arquivo.open(QIODevice::ReadOnly))
        throw EVelmoraError(QStringLiteral("Não foi possível ler o diário das triggers %1: %2").arg(Arquivo(), arquivo.errorString()));
    QJsonParseError erro{};
    const QJsonDocument documento = QJsonDocument::fromJson(arquivo.readAll(), &erro);
    if (erro.error != QJsonParseError::NoError || !documento.isObject())
        throw EVelmoraError(QStringLiteral("O diário das triggers %1 está ilegível (%2); ele não foi alterado.")
                                .arg(Arquivo(), erro.errorString()));
    std::vector<TEntrada> entradas;
    for (const QJsonValue& v : documento.object().value(QStringLiteral("entradas")).toArray())
        entradas.push_back(DeJson(v.toObject()));
    return entradas;
}

void TDiarioTriggers::Grava(const std::vector<TEntrada>& entradas) const
{
    QJsonArray lista;
    for (const TEntrada& e : entradas)
        lista.append(ParaJson(e));
    GravaArquivoSubstituindo(Arquivo(), QJsonDocument(QJsonObject{{QStringLiteral("entradas"), lista}}).toJson(QJsonDocument::Indented));
}

QString TDiarioTriggers::Registra(const QString& banco, const QStringList& triggers)
{
    static std::atomic<int> sequencia{0};
    TTrava trava(pasta_);
    std::vector<TEntrada> entradas = Le();
    TEntrada e;
    e.pid = ::getpid();
    e.inicioProcesso = InicioProcesso(e.pid);
    e.id = QStringLiteral("%1-%2-%3").arg(e.pid).arg(e.inicioProcesso).arg(++sequencia);
    e.banco = banco;
    e.triggers = triggers;
    e.desde = QDateTime::currentDateTimeUtc();
    entradas.push_back(e);
    Grava(entradas);
    return e.id;
}

void TDiarioTriggers::Remove(const QString& id)
{
    TTrava trava(pasta_);
    std::vector<TEntrada> entradas = Le();
    const auto antes = entradas.size();
    std::erase_if(entradas, [&](const TEntrada& e) { return e.id == id; });
    if (entradas.size() != antes)
        Grava(entradas);
}

std::vector<TDiarioTriggers::TEntrada> TDiarioTriggers::Entradas() const
{
    TTrava trava(pasta_);
    return Le();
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

int TDiarioTriggers::Recupera(TFrontEnd& frontEnd, const QStringList& parametrosConexao)
{
    int pendentes = 0;
    try {
        // The lock is held throughout, so that two starts never put the same branch right twice and
        // no run records a branch in the middle.
        TTrava trava(pasta_);
        std::vector<TEntrada> entradas = Le();
        std::vector<TEntrada> restantes;
        bool mudou = false;
        for (const TEntrada& e : entradas) {
            if (ProcessoVivo(e.pid, e.inicioProcesso)) {
                restantes.push_back(e);
                continue;
            }
            const QString lista = e.triggers.join(QStringLiteral(", "));
            try {
                TIBDatabase banco;
                TIBTransaction transacao;
                banco.SetDefaultTransaction(&transacao);
                transacao.SetLockTimeout(kEsperaBloqueioSegundos);
                if (!parametrosConexao.isEmpty())
                    banco.SetParams(parametrosConexao);
                banco.SetDatabaseName(e.banco);
                banco.Open();
                // A trigger dropped since has nothing left to switch on.
                AlteraTriggers(banco, transacao, TriggersExistentes(banco, e.triggers), true);
                banco.Close();
                mudou = true;
                frontEnd.MessageDlg(QStringLiteral("Uma separação interrompida deixou desativadas as triggers %1 da filial %2; "
                                                   "elas foram ativadas de novo.")
                                        .arg(lista, e.banco),
                                    TMsgDlgType::mtWarning);
            } catch (const std::exception& erro) {
                restantes.push_back(e);
                ++pendentes;
                frontEnd.MessageDlg(QStringLiteral("Uma separação interrompida deixou desativadas as triggers %1 da filial %2, "
                                                   "e não foi possível ativá-las agora: %3")
                                        .arg(lista, e.banco, MessageOf(erro)),
                                    TMsgDlgType::mtWarning);
            }
        }
        if (mudou)
            Grava(restantes);
    } catch (const std::exception& erro) {
        frontEnd.MessageDlg(MessageOf(erro), TMsgDlgType::mtWarning);
        return pendentes + 1;
    }
    return pendentes;
}

TRegistroTriggers::TRegistroTriggers(TDiarioTriggers& diario, const QString& banco, const QStringList& triggers)
    : diario_(diario), id_(diario.Registra(banco, triggers))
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
