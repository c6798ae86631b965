#pragma once
#include "Errors.h"
#include "IBDatabase.h"
#include "InstantaneosIguais.h"
#include "Interrupcao.h"
#include "Login.h"
#include "PerfilLigacao.h"

#include <QString>

#include <functional>
#include <optional>


// How long a run waits where another holds what it needs. The defaults are the program's; a test
// of a held lock or a busy branch gives a fraction of them.
struct TEsperasExecucao {
    // A row or table that another transaction holds locked: the branch's transaction, the journal of
    // triggers (seconds; the lock time-out of the transactions).
    int bloqueioSegundos = 10;
    // A branch behind a server taken for the run alone: how long the others have to leave (seconds;
    // TRetencaoFilial).
    int retencaoSegundos = 2;
    // A server that does not answer an attach: how long each connection of the run waits for it
    // (seconds; TIBDatabase::ConnectTimeout, given with the login's lines, ParametrosLogin).
    int conexaoSegundos = kConnectTimeoutSeconds;
};

// What one run needs from whoever starts it (the window, velmora-cli, the benchmark, a test), handed
// down to the parts that use it instead of being looked up: the stop, the link profile given to each
// of its connections, the login and the waits. The front end builds it (and only the front ends read
// the environment for it); the run only reads it.
struct TContextoExecucao {
    // The run's stop: asked for by a signal or the operator, checked at each row and where the run's
    // connections wait. Null: the run makes one of its own, which the signals alone request.
    interrupcao::TParadaExecucao* parada = nullptr;
    TPerfilLigacao perfil;
    // The login of every connection of the run; none: the settings file's (LoginSettings::DoArquivo).
    std::optional<LoginSettings> login;
    TEsperasExecucao esperas;
    // The folder of the journal of triggers switched off (TDiarioTriggers); empty: none could be found,
    // and the run is refused saying so.
    QString pastaDiario;
    // Side by side, the branches read the one shared snapshot even when each could have one of its own
    // (for measuring).
    bool instantaneoUnico = false;
    // For the benchmark and the tests: side by side, what the proof of the branches' own snapshots did
    // is written here (when given), and the test's hook is called on each of its attempts
    // (IniciaInstantaneosIguais).
    TResumoInstantaneos* resumoInstantaneos = nullptr;
    std::function<void()> ganchoInstantaneos;
    // For tests of a run stopped at a named step of a branch (interrupcao::TPausaNoPonto); none by default.
    interrupcao::TPausaNoPonto pausa;

    // The login's connection parameters (TIBDatabase::SetParams), with the wait for a server that does
    // not answer: every connection the run opens is given them.
    QStringList ParametrosLogin() const
    {
        return TIBDatabase::WithConnectTimeout((login ? *login : LoginSettings::DoArquivo()).Params(), esperas.conexaoSegundos);
    }
};

// Gives a connection of the run its link profile and its stop (null parada: none), before it is used.
void PreparaConexao(TIBDatabase& banco, const TPerfilLigacao& perfil, const interrupcao::TParadaExecucao* parada);
