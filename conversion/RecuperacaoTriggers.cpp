#include "DiarioTriggers.h"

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
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// The recovery of the journal of triggers: what dead runs left off is switched back on, each
// database by a worker of its own, all within one overall limit.

namespace {

// A branch held by another connection must not stall a start for long.
constexpr int kEsperaBloqueioSegundos = 10;
// Databases tried at once by a recovery.
constexpr int kTrabalhadores = 8;
// A recovery ends within this, whatever the databases do: one attach's limit and some time to switch.
std::atomic<int> gLimiteRecuperacaoMs{(kConnectTimeoutSeconds + 5) * 1000};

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
        TPosseFilial posse(banco, r->login, r->pasta);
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

