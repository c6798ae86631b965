#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

class TFrontEnd;
struct TIdentidadeBanco;

// The journal of branch triggers switched off. A run records a branch (its name, the engine's identity
// of it and the triggers it is about to switch off) before it switches them off, and removes the
// record only once they are active again. When the run dies on the way (killed, crashed), the record
// stays, and the next start of either front end, or the next run of that branch, switches those
// triggers back on.
//
// Kept in the folder the front end gives (the program's is $XDG_STATE_HOME/Velmora, by default
// ~/.local/state/Velmora: PastaDoDiario in app/ContextoDoAmbiente.h): the journal file triggers-desativadas.json, replaced whole
// on each change (temporary file, flushed, renamed), and a lock file held (flock) only while the
// journal is read or written, so that two runs never lose each other's records; never while a
// database is reached or a message waits. Each record names its process by pid and start time, so
// that a record of a run still going is left alone, even when a dead run's pid has been given to
// another process. No login is kept. An unreadable journal raises EVelmoraError and is left untouched.
class TDiarioTriggers {
public:
    struct TEntrada {
        QString id;                // unique in the journal
        qint64 pid = 0;
        quint64 inicioProcesso = 0;  // the process's start time (clock ticks after boot), 0 unknown
        QString banco;             // a local file by its absolute path after links; a connection string as given
        QString arquivo;           // the engine's own name of the file (empty in older journals)
        QString criacao;           // the engine's creation time of the database (empty in older journals)
        QStringList triggers;      // the triggers switched off
        QDateTime desde;           // UTC
        // The branch was closed to every other program (the engine's single-user mode) for the
        // length of its load: until this record goes, the next start gives it back to normal use,
        // after switching on the triggers recorded for it.
        bool retida = false;
    };

    // pasta: where the journal lives. Empty (no folder could be found for it): the journal raises a
    // message saying so at its first use.
    explicit TDiarioTriggers(const QString& pasta);
    const QString& Pasta() const { return pasta_; }
    QString Arquivo() const;

    // The name under which the journal keeps a database: a local file by its absolute path with links
    // resolved (a relative name means nothing to a start in another folder), a connection string as given.
    static QString NomeNoDiario(const QString& banco);

    // Records that this process is about to switch triggers of banco off; returns the record's id.
    QString Registra(const QString& banco, const QStringList& triggers);
    QString Registra(const QString& banco, const TIdentidadeBanco& identidade, const QStringList& triggers);
    // Records that this process is about to close banco to every other program; returns the record's id.
    QString RegistraRetencao(const QString& banco, const TIdentidadeBanco& identidade);
    // Removes records (nothing for those not there).
    void Remove(const QString& id);
    void Remove(const QStringList& ids);
    std::vector<TEntrada> Entradas() const;
    // The records of dead runs for the database of that identity (or, for records of older journals, that
    // name), and this process's own: for a caller that holds the database's claim (TPosseFilial).
    std::vector<TEntrada> EntradasDeMortos(const QString& banco, const TIdentidadeBanco& identidade) const;
    // Raises, with the path and what to do, when the journal cannot be read or its folder written:
    // a run that could not record its triggers must not start.
    void VerificaGravavel() const;

    // Whether the process that made a record is still running.
    static bool ProcessoVivo(qint64 pid, quint64 inicioProcesso);
    // The start time of a process of this machine (from /proc), 0 when unknown.
    static quint64 InicioProcesso(qint64 pid);

    // Switches back on the triggers of every record whose process is gone, logging in with
    // parametrosConexao (the configured login), and removes those records. Each database is first
    // claimed (TPosseFilial: a run working on it is left alone) and checked to be the one recorded
    // (its creation time); of the triggers recorded, only those still off are switched on (those on
    // already are left alone), and a record whose triggers are all on goes without a word. The databases are tried side
    // by side, all within a short overall limit; a signal (SIGINT, SIGTERM) ends the wait within a
    // fraction of a second, leaving the records not done for the next start. The operator hears once
    // of each database put right (naming the triggers switched on), and once of each that keeps its records, with the reason. The
    // journal's lock is never held while a database is reached or a message is shown. Returns how
    // many records are still pending for those reasons. Never raises: a journal that cannot be read
    // is reported once, with its path and what to do.
    int Recupera(TFrontEnd& frontEnd, const QStringList& parametrosConexao);
    // What a run does before it touches a branch: Recupera, then VerificaGravavel. False (and the
    // reason shown once) when the journal cannot be used: the run must not start.
    bool PreparaExecucao(TFrontEnd& frontEnd, const QStringList& parametrosConexao);

    // Workers of a recovery given up on that still wait for a database (an attach only gives up after its
    // own time-out). The client library's clean-up at exit waits for them: a program that ends while
    // any is left ends without it (std::_Exit), after flushing its output.
    static int TrabalhosEmAndamento();

    // The overall limit of one recovery, in milliseconds (for the tests, which shorten it).
    static void SetLimiteRecuperacao(int milissegundos);

private:
    class TTrava;
    QString Registra(const QString& banco, const TIdentidadeBanco& identidade, const QStringList& triggers, bool retida);
    std::vector<TEntrada> Le() const;
    void Grava(const std::vector<TEntrada>& entradas) const;
    QString ErroIlegivel(const QString& motivo) const;

    QString pasta_;
};

// The record of one branch's triggers for the length of a scope: made by the constructor (which raises
// when the journal cannot be written: the triggers must then not be switched off), removed by
// Conclui() once the triggers are on again. When Conclui() is never called the record stays for
// the next start.
class TRegistroTriggers {
public:
    TRegistroTriggers(TDiarioTriggers& diario, const QString& banco, const QStringList& triggers);
    TRegistroTriggers(TDiarioTriggers& diario, const QString& banco, const TIdentidadeBanco& identidade, const QStringList& triggers);
    // Removes the record; a journal that cannot be written is reported to the front end as a warning.
    void Conclui();

private:
    TDiarioTriggers& diario_;
    QString id_;
};
