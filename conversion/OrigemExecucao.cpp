#include "OrigemExecucao.h"

#include "ContextoExecucao.h"
#include "Errors.h"
#include "InstantaneosIguais.h"
#include "TabelasFilial.h"

#include <vector>

// A source connection of a branch's own, with its snapshot.
struct TOrigemExecucao::TPropria {
    TIBDatabase banco;
    TIBTransaction transacao;
};

namespace {


// The connections of branches 01 to 03 opened like the shared one (branch 00 keeps it) and the four
// snapshots started and proven to see one state. False, with the three connections let go and no
// snapshot running, when any of it could not be had: the branches then share the one connection, as
// they do one at a time (whose own error, if it has one, starting its snapshot then shows).
bool IniciaOrigensProprias(TIBDatabase& ibdOrigem, std::array<std::unique_ptr<TOrigemExecucao::TPropria>, 3>& proprias,
                           const interrupcao::TParadaExecucao& parada, TResumoInstantaneos* resumo,
                           const std::function<void()>& gancho)
{
    std::vector<TIBTransaction*> transacoes{ibdOrigem.DefaultTransaction()};
    try {
        for (auto& propria : proprias) {
            propria = std::make_unique<TOrigemExecucao::TPropria>();
            propria->banco.SetParams(ibdOrigem.Params());
            PreparaConexao(propria->banco, ibdOrigem.PerfilLigacao(), &parada);
            propria->banco.SetDefaultTransaction(&propria->transacao);
            propria->banco.SetDatabaseName(ibdOrigem.DatabaseName());
            propria->banco.Open();
            transacoes.push_back(&propria->transacao);
        }
    } catch (const std::exception&) {
        // A server that refuses more connections (a limit of its own) still serves the shared one.
        for (auto& propria : proprias)
            propria.reset();
        return false;
    }
    try {
        // Three tries: a busy company database commits all the time.
        if (IniciaInstantaneosIguais(transacoes, 3, resumo, gancho)) {
            // The four see one state: on the embedded engine a selection every branch makes (the
            // clients', the suppliers') is read once, on the connection of the branch that opens it
            // first, and the others take its rows. Through a server each branch reads its own, ahead
            // of its writes across a slow link, rather than wait for another's reading.
            for (TIBTransaction* transacao : transacoes) {
                if (ibdOrigem.Remote())
                    transacao->SetSharesSelections(false);
                else if (transacao != transacoes.front())
                    transacao->ShareSelectionsWith(*transacoes.front());
            }
            return true;
        }
    } catch (const std::exception&) {
        // None of the snapshots runs now.
    }
    for (auto& propria : proprias)
        propria.reset();
    return false;
}

} // namespace

TOrigemExecucao::TOrigemExecucao(const QString& origem, const QStringList& login, const TPerfilLigacao& perfil,
                                 const interrupcao::TParadaExecucao& parada)
    : parada_(parada), origens_{&banco_, &banco_, &banco_, &banco_}
{
    banco_.SetParams(login);
    PreparaConexao(banco_, perfil, &parada);
    // A snapshot that reads only: the run never writes to the company's database.
    transacao_.SetIsolation(TIBTransaction::TIsolation::Snapshot);
    transacao_.SetReadOnly(true);
    banco_.SetDefaultTransaction(&transacao_);
    banco_.SetDatabaseName(origem);
}

TOrigemExecucao::~TOrigemExecucao()
{
    // The shared snapshot is rolled back (it wrote nothing) as the connection detaches; then the
    // branches' own connections go, with theirs.
    banco_.Close();
    for (auto& outra : outras_)
        outra.reset();
}

QString TOrigemExecucao::Abre(bool proprias, TResumoInstantaneos* resumo, const std::function<void()>& gancho)
{
    QString erro = ErroDaOrigem(banco_);
    if (!erro.isEmpty())
        return erro;
    try {
        if (banco_.TestConnected()) {
            if (proprias)
                proprias_ = IniciaOrigensProprias(banco_, outras_, parada_, resumo, gancho);
            if (!proprias_)
                transacao_.SetActive(true);
        }
    } catch (const std::exception& e) {
        return QStringLiteral("Não foi possível se conectar ao banco de origem. \rMotivo: ") + MessageOf(e);
    }
    if (proprias_)
        for (size_t i = 0; i < outras_.size(); ++i)
            origens_[i + 1] = &outras_[i]->banco;
    return {};
}
