#pragma once
#include "Interrupcao.h"

#include <QString>
#include <QStringList>

#include <functional>

class TStringList;
class TIBDatabase;
class TIBTransaction;
class TGauge;
class TLabel;
class TLeitorBlobsScope;
struct TCopiaFilial;

// Separates one branch: switches the destination's triggers off, copies the table groups in the order
// of GruposACopiar (GruposSeparacao.h) inside one destination transaction, commits it, and switches the triggers on again.
// A branch is all or nothing: on any error the transaction is rolled back (the branch database
// keeps what it held before), the error is shown once, and the triggers are switched on again all
// the same. Stateless: one object may serve every branch of a run.
class TClassesConversaoController {
public:
    // pastaDiario: the folder of the journal of triggers switched off (TDiarioTriggers); pausa: a test's
    // pause at the named steps of each branch (the run's context gives both).
    explicit TClassesConversaoController(QString pastaDiario, interrupcao::TPausaNoPonto pausa = {})
        : pastaDiario_(std::move(pastaDiario)), pausa_(std::move(pausa))
    {
    }

    // Seconds a destination statement waits for another connection's lock before it gives up.
    static constexpr int kEsperaBloqueioSegundos = 10;

    // True when the copy stage ended without error. MParams holds "Key=S" for the groups to copy (the
    // keys of kGrupos). Transacao must be the default transaction of BDDestino. An error starting the
    // destination transaction is raised. The branch's result reaches the listeners installed on the thread.
    bool FEfetuaConversao(const TStringList& MParams, TIBDatabase& BDOrigem, TIBDatabase& BDDestino, TIBTransaction& Transacao,
                          TGauge& Barra, TLabel& lblInfo, const QString& Filial,
                          int esperaRetencaoSegundos = -1, TLeitorBlobsScope* leitorBlobs = nullptr);

    // Puts back what a separation replaced in the branch, from the copy kept before it (CopiaFilial.h),
    // as a load of its own: the branch claimed (or held) as the run's alone, its triggers off, the
    // copy's tables emptied and refilled in one transaction, the triggers on again, journaled as a
    // separation is. A branch whose rows differ from what its separation left (rows written since)
    // fails untouched, saying how, unless mesmoAlterada. The copy itself is never removed here.
    bool FDesfazSeparacao(const TCopiaFilial& copia, bool mesmoAlterada, TIBDatabase& BDDestino, TIBTransaction& Transacao,
                          TGauge& Barra, TLabel& lblInfo, const QString& Filial);

    // Tries to switch the triggers on this many times before the branch is given up as failed.
    static constexpr int kTentativasReativacao = 3;
    // Switches the triggers on (committed), with a few tries; false with the message in erro when
    // they stay off. Nothing is shown here.
    bool ReativaTriggers(TIBDatabase& banco, TIBTransaction& Transacao, const QStringList& triggers, QString& erro);

private:
    // What a load of a branch does besides what every load does (claim or hold, journal, triggers).
    struct TCargaFilial {
        std::function<QString()> recusa;         // before anything: the text that refuses the branch, or empty
        std::function<QString()> antesDeGravar;  // under the claim, before the copy: the text that stops, or empty
        QStringList tabelasDaCopia;              // kept first (GuardaCopia); empty: no copy
        int copiasGuardadas = 0;
        std::function<void()> carrega;           // the rows, in the branch's transaction
        int esperaRetencaoSegundos = -1;         // the hold's wait for the others to leave; -1: TRetencaoFilial's own
    };
    bool FCarregaFilial(const TCargaFilial& carga, TIBDatabase& BDDestino, TIBTransaction& Transacao, TGauge& Barra, TLabel& lblInfo,
                        const QString& Filial);

    const QString pastaDiario_;
    const interrupcao::TPausaNoPonto pausa_;
};
