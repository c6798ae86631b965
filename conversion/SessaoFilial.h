#pragma once
#include "DiarioTriggers.h"
#include "Interrupcao.h"
#include "PosseFilial.h"
#include "RetencaoFilial.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class TConversao;
class TIBDatabase;
class TIBTransaction;

// One branch's session of a load, in its order: the branch made the run's alone (claimed; behind a
// server, held closed to every other program), its triggers' state read, the triggers a dead run left
// off taken over, the journal's record made before any trigger goes off, the triggers switched off;
// and at the end the triggers switched on again (Religa) and the branch given back (Devolve). The
// destructor switches the triggers on again on any way out that did not (a signal, an error of the
// load): its failure is told to the front end, never raised, and keeps the journal's record for the
// next start. Each step's failure is returned as the text that fails the branch, nothing switched.
// Used on the branch's thread only.
class TSessaoFilial {
public:
    // Switches triggers on, committed, with a few tries; false with the message in erro.
    using TReativa = std::function<bool(const QStringList& triggers, QString& erro)>;
    // A step that failed the branch: the text, and whether it is still to be shown (else it was).
    struct TFalha {
        QString texto;
        bool mostrar = true;
    };

    // pastaDiario: the journal's folder (TDiarioTriggers); pausa: a test's pause at the steps "retida"
    // and "devolucao".
    TSessaoFilial(TIBDatabase& destino, TIBTransaction& transacao, const QString& filial, int esperaRetencaoSegundos,
                  const QString& pastaDiario, TReativa reativa, interrupcao::TPausaNoPonto pausa = {});
    ~TSessaoFilial();
    TSessaoFilial(const TSessaoFilial&) = delete;
    TSessaoFilial& operator=(const TSessaoFilial&) = delete;

    // The claim or the hold, the triggers' state and the dead runs' triggers taken over; a branch
    // lacking some triggers is warned of once. EInterrupcao goes on up.
    std::optional<TFalha> Abre();
    // The journal's record of the triggers this load switches off and on, then the triggers off.
    std::optional<TFalha> DesligaTriggers(TConversao& conversao);
    // The triggers on again, the record removed; false with the message in erro (the hold then keeps the
    // branch closed: nobody may come in to a branch whose triggers stay off).
    bool Religa(QString& erro);
    // The branch given back to its other programs (behind a server); false with the message in erro.
    bool Devolve(QString& erro);

private:
    TIBDatabase& destino_;
    TIBTransaction& transacao_;
    const QString filial_;
    const int esperaRetencaoSegundos_;
    const TReativa reativa_;
    const interrupcao::TPausaNoPonto pausa_;
    TDiarioTriggers diario_;
    std::optional<TPosseFilial> posse_;
    std::optional<TRetencaoFilial> retencao_;
    std::optional<TRegistroTriggers> registro_;
    TIdentidadeBanco identidade_;
    QStringList existentes_, desligadas_, herdadas_, idsHerdados_;
    QStringList desativar_, reativar_;
    bool desligou_ = false;  // the triggers went off: Religa (or the destructor) switches them on
};
