#pragma once
#include "IBDatabase.h"
#include "IBTransaction.h"
#include "InstantaneosIguais.h"
#include "Interrupcao.h"
#include "PerfilLigacao.h"

#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>

// The source of one run and the one state of it that every branch reads: connected and its snapshot
// started when the run starts, and ended and detached by the destructor on every way out, so that each
// run reads the source as it is then, nothing holds its old state (its garbage) between runs, and no
// database stays attached after a run. Side by side, each branch may read a connection of its own
// (Abre). Created and destroyed on the run's thread; the branches only read through Origem().
class TOrigemExecucao {
public:
    // login, perfil and parada: the run's, given to every source connection.
    TOrigemExecucao(const QString& origem, const QStringList& login, const TPerfilLigacao& perfil,
                    const interrupcao::TParadaExecucao& parada);
    ~TOrigemExecucao();
    TOrigemExecucao(const TOrigemExecucao&) = delete;
    TOrigemExecucao& operator=(const TOrigemExecucao&) = delete;

    // Connects and takes the state every branch reads: with proprias (side by side), each branch on a
    // source connection of its own whose snapshot was proven to see what the others see
    // (IniciaInstantaneosIguais; three tries), else all on the one snapshot of the shared connection.
    // Returns the text shown for a source that cannot serve (every branch then fails untouched with
    // it), or the empty text. resumo and gancho: IniciaInstantaneosIguais's (the run's context).
    QString Abre(bool proprias, TResumoInstantaneos* resumo = nullptr, const std::function<void()>& gancho = {});
    // The source connection of branch indice (0 to 3): its own, or the shared one.
    TIBDatabase& Origem(size_t indice) const { return *origens_[indice]; }
    // Each branch reads a connection of its own (Abre proved the four snapshots equal).
    bool Proprias() const { return proprias_; }

    struct TPropria;  // a source connection of a branch's own, with its snapshot

private:
    const interrupcao::TParadaExecucao& parada_;
    TIBDatabase banco_;
    TIBTransaction transacao_;
    std::array<std::unique_ptr<TPropria>, 3> outras_;
    std::array<TIBDatabase*, 4> origens_;
    bool proprias_ = false;
};
