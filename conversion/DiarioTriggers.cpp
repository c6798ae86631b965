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
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kArquivo = QStringLiteral("triggers-desativadas.json");
const QString kTrava = QStringLiteral("triggers-desativadas.lock");
// A branch held by another connection must not stall a start for long.
constexpr int kEsperaBloqueioSegundos = 10;
// The journal's lock is held only for a read or a write; waiting longer than this means something is wrong.
constexpr int kEsperaTravaMs = 10000;
// Databases tried at once by a recovery.
constexpr int kTrabalhadores = 8;
// A recovery ends within this, whatever the databases do: one attach's limit and some time to switch.
std::atomic<int> gLimiteRecuperacaoMs{(kConnectTimeoutSeconds + 5) * 1000};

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


// Triggers of several records, each once, in the order first met.
QStringList Uniao(const std::vector<TDiarioTriggers::TEntrada>& entradas)
{
    QStringList lista;
    for (const auto& e : entradas)
        for (const QString& t : e.triggers)
            if (!lista.contains(t))
                lista << t;
    return lista;
}

// The records of one database, put right by one worker of a recovery.
struct TGrupoRecuperacao {
    QString banco;
    std::vector<TDiarioTriggers::TEntrada> entradas;
    // Filled by the worker.
    bool terminado = false;
    bool feito = false;
    QString mensagem;
};

// What a recovery's workers share with the thread that waits for them. The workers may outlive the
// wait (an attach to a server that never answers only gives up after its own time-out): they hold
// this by a shared pointer and, once abandoned, switch nothing.
struct TRecuperacao {
    std::mutex guarda;
    std::condition_variable mudou;
    std::vector<TGrupoRecuperacao> grupos;
    size_t proximo = 0;
    int ativos = 0;
    bool abandonada = false;
    QStringList login;
    QString pasta;
};

QString TextoPendente(const TGrupoRecuperacao& g, const QString& motivo)
{
    if (std::any_of(g.entradas.begin(), g.entradas.end(), [](const auto& e) { return e.retida; })) {
        const QStringList triggers = Uniao(g.entradas);
        return QStringLiteral("Uma separação interrompida deixou a filial %1 fechada aos outros programas (modo de manutenção do Firebird)%2, "
                              "e não foi possível devolvê-la agora: %3 O registro fica no diário para a próxima vez; até lá, os programas "
                              "dessa filial não conseguem entrar nela.")
            .arg(g.banco,
                 triggers.isEmpty() ? QString() : QStringLiteral(" e as triggers %1 desativadas").arg(triggers.join(QStringLiteral(", "))),
                 motivo);
    }
    return QStringLiteral("Uma separação interrompida deixou desativadas as triggers %1 da filial %2, "
                          "e não foi possível ativá-las agora: %3 O registro fica no diário para a próxima vez.")
        .arg(Uniao(g.entradas).join(QStringLiteral(", ")), g.banco, motivo);
}

// The outcome of one database's worker, for the thread that waits.
void Publica(const std::shared_ptr<TRecuperacao>& r, size_t indice, const TGrupoRecuperacao& resultado)
{
    const std::lock_guard lock(r->guarda);
    TGrupoRecuperacao& g = r->grupos[indice];
    g.terminado = true;
    g.feito = resultado.feito;
    g.mensagem = resultado.mensagem;
    r->mudou.notify_all();
}

// A branch a dead run left closed to every other program (the engine's single-user mode). The one
// attachment the mode admits is taken here, so no claim is needed (nor possible: a second attachment
// is refused). The triggers recorded are switched on first, and only then is the branch given back.
// False when the database is in normal use already (given back by hand): the usual way follows, under
// a claim. Raises the reason when it cannot be done; abandonada: the recovery was given up meanwhile.
bool DevolveRetida(const std::shared_ptr<TRecuperacao>& r, const QString& banco, const std::vector<TDiarioTriggers::TEntrada>& entradas,
                   bool& abandonada)
{
    TIBDatabase db;
    TIBTransaction transacao;
    db.SetDefaultTransaction(&transacao);
    transacao.SetLockTimeout(kEsperaBloqueioSegundos);
    if (!r->login.isEmpty())
        db.SetParams(r->login);
    db.SetDatabaseName(banco);
    try {
        db.Open();
    } catch (const EDatabaseError& erro) {
        if (!erro.IsShutdown())
            throw;
        throw EVelmoraError(QStringLiteral("ela está fechada em modo de manutenção e outra conexão ocupa o único lugar que ele admite (%1).")
                                .arg(erro.Message()));
    }
    TIBQuery consulta;
    consulta.SetDatabase(&db);
    consulta.SQL().SetText(QStringLiteral(
        "SELECT MON$SHUTDOWN_MODE, MON$DATABASE_NAME, CAST(MON$CREATION_DATE AS VARCHAR(24)) FROM MON$DATABASE"));
    consulta.Open();
    const int modo = consulta.Fields(0).AsInteger();
    const TIdentidadeBanco identidade{consulta.Fields(1).AsString().trimmed(), consulta.Fields(2).AsString().trimmed()};
    consulta.Close();
    // In normal use again (given back by hand, or by a later run of the branch): only recorded
    // triggers, if any, are left to put right, under a claim.
    if (modo == 0)
        return Uniao(entradas).isEmpty();
    for (const auto& e : entradas)
        if (!e.criacao.isEmpty() && !(identidade == TIdentidadeBanco{e.arquivo, e.criacao}))
            throw EVelmoraError(QStringLiteral("o banco encontrado em %1 não é o que a separação usou (aquele era %2, criado em %3; "
                                               "este é %4, criado em %5), e nada foi feito nele. Confira onde está o banco registrado.")
                                    .arg(banco, e.arquivo, e.criacao, identidade.arquivo, identidade.criacao));
    const QStringList existentes = TriggersExistentes(db, Uniao(entradas));
    if (transacao.InTransaction())
        transacao.Rollback();
    {
        const std::lock_guard lock(r->guarda);
        if ((abandonada = r->abandonada))
            return true;
    }
    AlteraTriggers(db, transacao, existentes, true);
    db.Close();
    DevolveAoUsoNormal(banco, r->login);
    return true;
}

// Puts one database right; the outcome goes into g under the shared lock.
void RecuperaGrupo(const std::shared_ptr<TRecuperacao>& r, size_t indice)
{
    QString banco;
    std::vector<TDiarioTriggers::TEntrada> entradas;
    {
        const std::lock_guard lock(r->guarda);
        banco = r->grupos[indice].banco;
        entradas = r->grupos[indice].entradas;
    }
    TGrupoRecuperacao resultado;
    resultado.banco = banco;
    resultado.entradas = entradas;
    try {
        // A relative name of an older journal cannot be known again from here.
        if (ParseDatabaseName(banco).IsLocalFile() && !QDir::isAbsolutePath(banco))
            throw EVelmoraError(QStringLiteral("o diário guardou o caminho relativo \"%1\", que não diz em que pasta estava; "
                                               "ative-as à mão no banco certo e remova o registro do diário.")
                                    .arg(banco));
        const bool retida = std::any_of(entradas.begin(), entradas.end(), [](const auto& e) { return e.retida; });
        bool abandonada = false;
        if (retida && DevolveRetida(r, banco, entradas, abandonada)) {
            if (abandonada)
                return;
            QStringList ids;
            for (const auto& e : entradas)
                ids << e.id;
            TDiarioTriggers(r->pasta).Remove(ids);
            const QStringList triggers = Uniao(entradas);
            resultado.feito = true;
            resultado.mensagem = triggers.isEmpty()
                                     ? QStringLiteral("Uma separação interrompida deixou a filial %1 fechada aos outros programas; "
                                                      "ela foi devolvida ao uso normal.")
                                           .arg(banco)
                                     : QStringLiteral("Uma separação interrompida deixou a filial %1 fechada aos outros programas e as "
                                                      "triggers %2 desativadas; elas foram ativadas de novo e a filial foi devolvida ao uso normal.")
                                           .arg(banco, triggers.join(QStringLiteral(", ")));
            Publica(r, indice, resultado);
            return;
        }
        TPosseFilial posse(banco, r->login);
        for (const auto& e : entradas) {
            if (e.criacao.isEmpty())
                continue;
            if (!(posse.Identidade() == TIdentidadeBanco{e.arquivo, e.criacao}))
                throw EVelmoraError(QStringLiteral("o banco encontrado em %1 não é o que a separação usou (aquele era %2, criado em %3; "
                                                   "este é %4, criado em %5), e nada foi ativado nele. Confira onde está o banco registrado.")
                                        .arg(banco, e.arquivo, e.criacao, posse.Identidade().arquivo, posse.Identidade().criacao));
        }
        // The triggers as they are now, read under the claim: those on already (a run that ended
        // well but could not remove its record) are left alone and not named; only those still off
        // are switched on. A trigger dropped since has nothing left to switch on.
        QStringList desligadas;
        for (const auto& [trigger, ativa] : posse.EstadoTriggers(Uniao(entradas)))
            if (!ativa)
                desligadas << trigger;
        {
            // Given up on meanwhile: this start has already said the records stay.
            const std::lock_guard lock(r->guarda);
            if (r->abandonada)
                return;
        }
        if (!desligadas.isEmpty()) {
            TIBDatabase db;
            TIBTransaction transacao;
            db.SetDefaultTransaction(&transacao);
            transacao.SetLockTimeout(kEsperaBloqueioSegundos);
            if (!r->login.isEmpty())
                db.SetParams(r->login);
            db.SetDatabaseName(banco);
            db.Open();
            AlteraTriggers(db, transacao, desligadas, true);
            db.Close();
        }
        QStringList ids;
        for (const auto& e : entradas)
            ids << e.id;
        TDiarioTriggers(r->pasta).Remove(ids);
        resultado.feito = true;
        // Nothing switched, nothing to say: the record goes in silence.
        if (!desligadas.isEmpty())
            resultado.mensagem = QStringLiteral("Uma separação interrompida deixou desativadas as triggers %1 da filial %2; "
                                                "elas foram ativadas de novo.")
                                     .arg(desligadas.join(QStringLiteral(", ")), banco);
    } catch (const EFilialOcupada& erro) {
        resultado.mensagem = TextoPendente(resultado, erro.Message());
    } catch (const std::exception& erro) {
        resultado.mensagem = TextoPendente(resultado, MessageOf(erro));
    }
    Publica(r, indice, resultado);
}

std::atomic<int> gTrabalhadores{0};

void Trabalhador(std::shared_ptr<TRecuperacao> r)
{
    struct Conta {
        ~Conta() { --gTrabalhadores; }
    } conta;
    for (;;) {
        size_t indice;
        {
            const std::lock_guard lock(r->guarda);
            if (r->abandonada || r->proximo >= r->grupos.size()) {
                --r->ativos;
                r->mudou.notify_all();
                return;
            }
            indice = r->proximo++;
        }
        RecuperaGrupo(r, indice);
    }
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

QString TDiarioTriggers::PastaPadrao()
{
    const QString estado = qEnvironmentVariable("XDG_STATE_HOME");
    // XDG base directories must be absolute paths; anything else is ignored.
    if (!estado.isEmpty() && QDir::isAbsolutePath(estado))
        return estado + QStringLiteral("/Velmora");
    QString casa = qEnvironmentVariable("HOME");
    if (casa.isEmpty() || !QDir::isAbsolutePath(casa)) {
        // Started without HOME (a service, env -i): the home folder the system has for the user.
        casa.clear();
        if (const passwd* usuario = ::getpwuid(::getuid()); usuario && usuario->pw_dir && usuario->pw_dir[0] == '/')
            casa = QFile::decodeName(usuario->pw_dir);
    }
    if (casa.isEmpty())
        return {};
    if (casa.size() > 1 && casa.endsWith(u'/'))
        casa.chop(1);
    return (casa == u"/" ? QString() : casa) + QStringLiteral("/.local/state/Velmora");
}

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

int TDiarioTriggers::TrabalhosEmAndamento()
{
    return gTrabalhadores.load();
}

void TDiarioTriggers::SetLimiteRecuperacao(int milissegundos)
{
    gLimiteRecuperacaoMs = milissegundos;
}

int TDiarioTriggers::Recupera(TFrontEnd& frontEnd, const QStringList& parametrosConexao)
{
    auto r = std::make_shared<TRecuperacao>();
    r->login = parametrosConexao;
    r->pasta = pasta_;
    try {
        // Read under the lock, put right without it: another run records and removes meanwhile.
        for (TEntrada& e : Entradas()) {
            if (ProcessoVivo(e.pid, e.inicioProcesso))
                continue;
            auto grupo = std::find_if(r->grupos.begin(), r->grupos.end(), [&](const TGrupoRecuperacao& g) { return g.banco == e.banco; });
            if (grupo == r->grupos.end())
                grupo = r->grupos.insert(r->grupos.end(), TGrupoRecuperacao{e.banco, {}, false, false, {}});
            grupo->entradas.push_back(std::move(e));
        }
    } catch (const std::exception& erro) {
        frontEnd.MessageDlg(MessageOf(erro), TMsgDlgType::mtWarning);
        return 1;
    }
    if (r->grupos.empty())
        return 0;

    const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(gLimiteRecuperacaoMs.load());
    int sinal = 0;
    std::vector<TGrupoRecuperacao> grupos;
    {
        std::unique_lock lock(r->guarda);
        const int trabalhadores = std::min<int>(kTrabalhadores, int(r->grupos.size()));
        for (int i = 0; i < trabalhadores; ++i) {
            ++gTrabalhadores;
            std::thread(Trabalhador, r).detach();
            ++r->ativos;
        }
        // Short waits: a signal is answered within a fraction of a second.
        while (r->ativos > 0 && std::chrono::steady_clock::now() < limite && (sinal = interrupcao::SinalRecebido()) == 0)
            r->mudou.wait_for(lock, std::chrono::milliseconds(50));
        r->abandonada = true;
        grupos = r->grupos;
    }
    int pendentes = 0;
    for (const TGrupoRecuperacao& g : grupos) {
        if (!g.feito)
            pendentes += int(g.entradas.size());
        if (g.terminado) {
            if (!g.mensagem.isEmpty())
                frontEnd.MessageDlg(g.mensagem, TMsgDlgType::mtWarning);
            continue;
        }
        const QString motivo = sinal != 0 ? QStringLiteral("a recuperação foi interrompida por %1.").arg(interrupcao::NomeSinal(sinal))
                                          : QStringLiteral("o banco não respondeu a tempo (%1 s).").arg(gLimiteRecuperacaoMs.load() / 1000);
        frontEnd.MessageDlg(TextoPendente(g, motivo), TMsgDlgType::mtWarning);
    }
    return pendentes;
}

bool TDiarioTriggers::PreparaExecucao(TFrontEnd& frontEnd, const QStringList& parametrosConexao)
{
    try {
        // An unreadable journal is said once, by the check, not by the recovery as well.
        VerificaGravavel();
    } catch (const std::exception& erro) {
        frontEnd.MessageDlg(MessageOf(erro), TMsgDlgType::mtError);
        return false;
    }
    Recupera(frontEnd, parametrosConexao);
    // Interrupted while it waited: the run does not start.
    return interrupcao::SinalRecebido() == 0;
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
