#pragma once
#include "ContextoExecucao.h"
#include "ExecucaoSeparacao.h"
#include "RelatorioSeparacao.h"
#include "StringList.h"

#include <array>
#include <mutex>

class TOrigemExecucao;
class TOuvinteScope;

// The branches of one run (TExecucaoSeparacao::Executa): each connected to its destination, separated
// by the driver and let go, with its messages held until then.

// What every branch of one run shares; each branch only reads it, but for the source connections,
// whose own lock and the client library keep the branches apart.
struct TPartilhaFiliais {
    const TOrigemExecucao& origem;  // each branch's source connection, with the state it reads
    const TStringList& MParams;
    const QStringList& login;
    const TCaminhosFiliais& filiais;
    const TVisoresFiliais& visores;
    TFrontEnd& frontEndChamador;  // for the displays that have none of their own
    bool comRelatorio;
    const TOuvinteScope* ouvintesDoChamador;  // to forward to from other threads; null when none or same thread
    const QString& erroOrigem;  // a source that cannot serve: shown once, every branch fails untouched
    bool ladoALado;             // the branches run side by side, each on a thread of its own
    const TContextoExecucao& execucao;  // the caller's: link profile, waits
    const interrupcao::TParadaExecucao& parada;
    mutable std::mutex guardaOuvintes{};
    mutable std::mutex guardaMensagens{};
};

// How one branch ended.
struct TFimFilial {
    bool separada = false;  // false: the run stopped before this branch
    bool sucesso = false;
    int sinal = 0;  // a signal stopped it (it was undone and its triggers switched on again)
};

// The four branches: side by side, a thread each, joined before it returns; one at a time on the
// calling thread, up to the branch a signal stops. Each is heard by a report of its own (relatorios,
// no lock per fact). Never raises for a branch: whatever goes wrong is that branch's failure.
std::array<TFimFilial, 4> SeparaFiliais(const TPartilhaFiliais& partilha, std::array<TRelatorioSeparacao, 4>& relatorios);
