#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

class TFrontEnd;

// The journal of branch triggers switched off. A run records a branch (its connection string and the
// triggers it is about to switch off) before it switches them off, and removes the record only once
// they are active again. When the run dies on the way (killed, crashed), the record stays, and the
// next start of either front end, or the next run, switches those triggers back on.
//
// Kept in $XDG_STATE_HOME/Velmora (by default ~/.local/state/Velmora): the journal file
// triggers-desativadas.json, replaced whole on each change (temporary file, flushed, renamed), and a
// lock file held (flock) around every read-change-write, so that two runs never lose each other's
// records. Each record names its process by pid and start time, so that a record of a run still going
// is left alone, even when a dead run's pid has been given to another process. No login is kept.
// An unreadable journal raises EVelmoraError and is left untouched.
class TDiarioTriggers {
public:
    struct TEntrada {
        QString id;                // unique in the journal
        qint64 pid = 0;
        quint64 inicioProcesso = 0;  // the process's start time (clock ticks after boot), 0 unknown
        QString banco;             // connection string of the branch, as the run used it
        QStringList triggers;      // the triggers switched off
        QDateTime desde;           // UTC
    };

    // pasta: where the journal lives; by default PastaPadrao().
    explicit TDiarioTriggers(const QString& pasta = PastaPadrao());
    static QString PastaPadrao();
    QString Arquivo() const;

    // Records that this process is about to switch triggers of banco off; returns the record's id.
    QString Registra(const QString& banco, const QStringList& triggers);
    // Removes a record of this process (nothing when it is not there).
    void Remove(const QString& id);
    std::vector<TEntrada> Entradas() const;

    // Whether the process that made a record is still running.
    static bool ProcessoVivo(qint64 pid, quint64 inicioProcesso);
    // The start time of a process of this machine (from /proc), 0 when unknown.
    static quint64 InicioProcesso(qint64 pid);

    // Switches back on the triggers of every record whose process is gone, logging in with
    // parametrosConexao (the configured login), and removes those records. The operator hears of each
    // branch put right, as a warning naming the branch and its triggers; a branch that cannot be reached
    // keeps its record and is reported the same way. Returns how many records are still pending for that
    // reason. Never raises: a journal that cannot be read is reported as well.
    int Recupera(TFrontEnd& frontEnd, const QStringList& parametrosConexao);

private:
    class TTrava;
    std::vector<TEntrada> Le() const;
    void Grava(const std::vector<TEntrada>& entradas) const;

    QString pasta_;
};

// The record of one branch's triggers for the length of a scope: made by the constructor (which raises
// when the journal cannot be written: the triggers must then not be switched off), removed by
// Conclui() once the triggers are on again. When Conclui() is never called the record stays for
// the next start.
class TRegistroTriggers {
public:
    TRegistroTriggers(TDiarioTriggers& diario, const QString& banco, const QStringList& triggers);
    // Removes the record; a journal that cannot be written is reported to the front end as a warning.
    void Conclui();

private:
    TDiarioTriggers& diario_;
    QString id_;
};
