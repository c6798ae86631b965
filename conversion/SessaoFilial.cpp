#include "SessaoFilial.h"

#include "Errors.h"
#include "FrontEnd.h"
#include "IBDatabase.h"
#include "IBTransaction.h"
#include "Interrupcao.h"
#include "classConversao.h"

TSessaoFilial::TSessaoFilial(TIBDatabase& destino, TIBTransaction& transacao, const QString& filial, int esperaRetencaoSegundos,
                             const QString& pastaDiario, TReativa reativa, interrupcao::TPausaNoPonto pausa)
    : destino_(destino), transacao_(transacao), filial_(filial),
      esperaRetencaoSegundos_(esperaRetencaoSegundos >= 0 ? esperaRetencaoSegundos : TRetencaoFilial::kEsperaSegundos),
      reativa_(std::move(reativa)), pausa_(std::move(pausa)), diario_(pastaDiario)
{
}

TSessaoFilial::~TSessaoFilial()
{
    // A way out that did not switch them on (a signal, an error of the load): done here, after the
    // branch's transaction has ended. A failure is said, and the journal keeps the record.
    QString erro;
    if (desligou_ && !Religa(erro))
        Application().MessageDlg(erro, TMsgDlgType::mtError);
}

std::optional<TSessaoFilial::TFalha> TSessaoFilial::Abre()
{
    // Behind a server other programs may be attached to the branch (its ERP): for the length of its
    // load the branch is closed to them (TRetencaoFilial), which keeps another run out as well. What
    // is read first is read on the destination itself, which then lets go: the hold needs the branch
    // to itself. A file in this process needs no such thing (nobody else can open it): it is claimed.
    const bool reter = destino_.Remote();
    // The branch is this run's alone from before its triggers are looked at until they are on again:
    // another run (another process, another machine on the same server) fails here, untouched.
    TEstadoFilial leitura;
    QList<QPair<QString, bool>> estado;
    try {
        if (reter) {
            leitura = LeEstadoFilial(destino_);
            destino_.Close();
            if (!leitura.PodeFecharBanco())
                throw EFilialOcupada(TextoSemDireitoDeFechar(leitura.usuario, destino_.DatabaseName(), leitura.dono));
            // A program attached now would write behind the triggers' back, or hold what the load empties.
            if (!leitura.outrasConexoes.isEmpty())
                throw EFilialOcupada(TextoFilialEmUso(destino_.DatabaseName(), leitura.outrasConexoes));
        } else {
            posse_.emplace(destino_.DatabaseName(), destino_.Params(), diario_.Pasta());
            leitura = posse_->Estado();
        }
        estado = leitura.EstadoTriggers(TConversao::Triggers());
    } catch (const EInterrupcao&) {
        throw;
    } catch (const std::exception& e) {
        return TFalha{dynamic_cast<const EFilialOcupada*>(&e) ? MessageOf(e)
                                                             : QStringLiteral("Ocorreu um erro durante a conversão! Motivo: ") + MessageOf(e)};
    }
    // Only the triggers the branch has can be switched off; a missing one is said once, and the
    // branch goes on without it.
    QStringList ausentes;
    for (const auto& [trigger, ativa] : estado) {
        existentes_ << trigger;
        if (!ativa)
            desligadas_ << trigger;
    }
    for (const QString& trigger : TConversao::Triggers())
        if (!existentes_.contains(trigger))
            ausentes << trigger;
    if (!ausentes.isEmpty())
        Application().MessageDlg(QStringLiteral("A filial %1 não tem as triggers %2; nada a desativar nelas.")
                                     .arg(filial_, ausentes.join(QStringLiteral(", "))),
                                 TMsgDlgType::mtWarning);
    identidade_ = leitura.identidade;
    if (reter) {
        try {
            retencao_.emplace(diario_, destino_, identidade_, esperaRetencaoSegundos_);
        } catch (const EInterrupcao&) {
            throw;
        } catch (const std::exception& e) {
            return TFalha{MessageOf(e)};
        }
        pausa_.Ponto(filial_, QStringLiteral("retida"));
    }
    // Triggers already off: a dead run's, recorded in the journal, are taken over (switched on with
    // ours at the end); any other was switched off by someone else, for a reason this run cannot know.
    if (!desligadas_.isEmpty()) {
        std::vector<TDiarioTriggers::TEntrada> mortos;
        try {
            mortos = diario_.EntradasDeMortos(destino_.DatabaseName(), identidade_);
        } catch (const std::exception& e) {
            return TFalha{MessageOf(e)};
        }
        for (const auto& e : mortos) {
            // A hold is this run's own (recorded just now), or a dead run's that this one covers.
            if (e.retida)
                continue;
            idsHerdados_ << e.id;
            for (const QString& t : e.triggers)
                if (desligadas_.contains(t) && !herdadas_.contains(t))
                    herdadas_ << t;
        }
        QStringList semRegistro;
        for (const QString& t : desligadas_)
            if (!herdadas_.contains(t))
                semRegistro << t;
        if (!semRegistro.isEmpty())
            return TFalha{
                QStringLiteral("A filial %1 (%2) tem as triggers %3 desativadas, e nenhuma separação interrompida registrou "
                               "tê-las desativado: a filial não foi carregada, para que elas não fiquem ativas ou inativas por engano. "
                               "Verifique quem as desativou (outro programa, uma separação feita por outro usuário ou em outra máquina), "
                               "ative-as se for o caso (ALTER TRIGGER nome ACTIVE) e separe de novo.")
                    .arg(filial_, destino_.DatabaseName(), semRegistro.join(QStringLiteral(", ")))};
    }
    // This run switches off only what is on, and switches on only what it switched off or took over.
    for (const QString& t : existentes_)
        if (!desligadas_.contains(t))
            desativar_ << t;
    reativar_ = desativar_;
    reativar_ << herdadas_;
    return std::nullopt;
}

std::optional<TSessaoFilial::TFalha> TSessaoFilial::DesligaTriggers(TConversao& conversao)
{
    // Recorded before they go off, so that a run killed from here on leaves the next start a note of
    // what to switch back on. A journal that cannot be written stops the branch here.
    try {
        registro_.emplace(diario_, destino_.DatabaseName(), identidade_, reativar_);
        // Ours covers the dead run's triggers from now on.
        if (!idsHerdados_.isEmpty())
            diario_.Remove(idsHerdados_);
    } catch (const std::exception& e) {
        return TFalha{MessageOf(e)};
    }
    QString aviso;
    if (!desativar_.isEmpty() && !conversao.DesativaTriggers(destino_, transacao_, desativar_, aviso)) {
        // Loading with live triggers would fire them on every row: the branch fails untouched. The
        // dead run's triggers taken over are switched on as they would have been.
        QString erroReativa;
        if (reativa_(herdadas_, erroReativa))
            registro_->Conclui();
        else if (retencao_)
            erroReativa += u'\r' + retencao_->Mantem();
        return TFalha{erroReativa.isEmpty() ? aviso : aviso + u'\r' + erroReativa, false};
    }
    desligou_ = true;
    return std::nullopt;
}

bool TSessaoFilial::Religa(QString& erro)
{
    desligou_ = false;
    if (!reativa_(reativar_, erro)) {
        // Nobody may come in to a branch whose triggers stay off.
        if (retencao_)
            erro += u'\r' + retencao_->Mantem();
        return false;
    }
    registro_->Conclui();
    return true;
}

bool TSessaoFilial::Devolve(QString& erro)
{
    if (!retencao_)
        return true;
    pausa_.Ponto(filial_, QStringLiteral("devolucao"));
    return retencao_->Devolve(erro);
}
