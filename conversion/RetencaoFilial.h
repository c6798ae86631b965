#pragma once
#include <QString>
#include <QStringList>

class TDiarioTriggers;
class TIBDatabase;
struct TIdentidadeBanco;

// The text that refuses a branch other programs are attached to, naming each of them.
QString TextoFilialEmUso(const QString& banco, const QStringList& conexoes);

// The text that refuses a branch closed to this run (the engine's maintenance mode): held by another
// run, named when this user's journal on this machine (in pastaDiario) knows it, or put in maintenance
// by someone.
QString TextoFilialFechada(const QString& banco, const QString& pastaDiario);

// The text that refuses a login without the right to close a branch to other programs.
QString TextoSemDireitoDeFechar(const QString& usuario, const QString& banco, const QString& dono);
// Why a separation could not hold banco's branch, read on that connection (one request): a login
// without the right, or the other programs attached (this connection and the engine's own aside).
// Empty when nothing stands in the way, and for a file in this process (nobody else can open it).
QString ImpedimentoDeRetencao(TIBDatabase& banco);

// A branch behind a server closed to every other program while this run loads it: the engine's
// single-user maintenance mode, taken by the destination's own attachment as it attaches, so that
// from then on that attachment is the only one the engine admits (any other, SYSDBA's too, is refused)
// until the branch is given back. The mode is kept in the database's header: it outlives a killed run,
// and the journal's record of it (TDiarioTriggers, retida) has the next start give the branch back.
//
// The mode is had only when nobody else is attached: the destination, and any claim, must be let go
// first. Others are waited for a few seconds and never forced out; should any stay, the branch is
// left as it was and the constructor raises EFilialOcupada naming them. The journal's record is made
// first and goes only when the branch is back in normal use. Only the thread that made it may give it back.
class TRetencaoFilial {
public:
    // destino: the branch's connection, detached here and attached again as the one admitted.
    TRetencaoFilial(TDiarioTriggers& diario, TIBDatabase& destino, const TIdentidadeBanco& identidade,
                    int esperaSegundos = kEsperaSegundos);
    // Gives the branch back unless Devolve() did; its failure is shown as an error box.
    ~TRetencaoFilial();
    TRetencaoFilial(const TRetencaoFilial&) = delete;
    TRetencaoFilial& operator=(const TRetencaoFilial&) = delete;

    // Detaches the destination and gives the branch back to normal use (a few tries over a few seconds:
    // another program may take the one place meanwhile); false, with the message in erro, when it stays
    // closed (the journal's record stays for the next start).
    bool Devolve(QString& erro);
    // Keeps the branch closed (its triggers could not be switched on again): it is not given back here,
    // and the journal's records have the next start switch them on first. The text says so.
    QString Mantem();

    // Seconds the engine waits by default for other attachments to leave before the hold is given up
    // (the run's context may give another: the tests shorten it).
    static constexpr int kEsperaSegundos = 2;

private:
    TDiarioTriggers& diario_;
    TIBDatabase& destino_;
    QString id_;
    bool encerrada_ = false;  // given back, or kept closed on purpose
    int esperaSegundos_;
};

// Brings a database back from the engine's maintenance mode (nothing when it is in normal use), with a
// few tries over a few seconds while another attachment holds the one place the mode admits. Raises
// the reason when it could not.
void DevolveAoUsoNormal(const QString& banco, const QStringList& login);
