#include "ClassesConversaoController.h"

#include "Abort.h"
#include "CopiaFilial.h"
#include "DiarioTriggers.h"
#include "EsquemaFilial.h"
#include "Errors.h"
#include "GruposSeparacao.h"
#include "FrontEnd.h"
#include "IBDatabase.h"
#include "IBTransaction.h"
#include "Interrupcao.h"
#include "PosseFilial.h"
#include "ProdutosController.h"
#include "RetencaoFilial.h"
#include "StringList.h"
#include "TabelasFilial.h"
#include "TriggersBanco.h"
#include "classConversao.h"

#include <chrono>
#include <optional>
#include <thread>

bool TClassesConversaoController::FEfetuaConversao(const TStringList& MParams, TIBDatabase& BDOrigem, TIBDatabase& BDDestino,
                                                   TIBTransaction& Transacao, TGauge& Barra, TLabel& lblInfo, const QString& Filial)
{
    TCargaFilial carga;
    // What the branch cannot take exactly (a missing table or column, a column that would round,
    // transliterate or pad the values) fails it before its triggers or any row are touched: the
    // preview and the verification say the same of it (EsquemaFilial). Read on the connection as it
    // is, before a branch behind a server lets it go to be held.
    carga.recusa = [&]() -> QString {
        if (const QString recusa = RecusaDoEsquema(BDOrigem, BDDestino, TabelasDaFilial(MParams, Filial)); !recusa.isEmpty())
            return QStringLiteral("A filial %1 (%2) não recebe exatamente o que a origem tem, e nada foi gravado nela: %3.")
                .arg(Filial, BDDestino.DatabaseName(), recusa);
        return {};
    };
    if (MParams.Values(QStringLiteral("SEMCOPIA")) != u"S")
        for (const TTabelaFilial& t : TabelasDaFilial(MParams, Filial))
            if (!carga.tabelasDaCopia.contains(t.tabela))
                carga.tabelasDaCopia << t.tabela;
    bool ok = false;
    carga.copiasGuardadas = MParams.Values(QStringLiteral("COPIASGUARDADAS")).toInt(&ok);
    if (!ok || carga.copiasGuardadas < 1)
        carga.copiasGuardadas = kCopiasGuardadas;
    carga.carrega = [&] {
        // The branches table, then the ticked groups, in the one order kGrupos gives.
        const TCopiaGrupo copia{BDOrigem, BDDestino, Transacao, Barra, lblInfo, Filial};
        for (const TGrupoSeparacao* grupo : GruposACopiar(MParams))
            grupo->copia(copia);
    };
    return FCarregaFilial(carga, BDDestino, Transacao, Barra, lblInfo, Filial);
}

bool TClassesConversaoController::FDesfazSeparacao(const TCopiaFilial& copia, bool mesmoAlterada, TIBDatabase& BDDestino,
                                                   TIBTransaction& Transacao, TGauge& Barra, TLabel& lblInfo, const QString& Filial)
{
    TCargaFilial carga;
    // Read under the claim or the hold: what the branch holds now against what its separation left.
    carga.antesDeGravar = [&]() -> QString {
        const QString alteracoes = AlteracoesDesdeASeparacao(BDDestino, copia);
        if (alteracoes.isEmpty() || mesmoAlterada)
            return {};
        return QStringLiteral("A filial %1 (%2) mudou desde a separação que a cópia %3 precede (%4), e nada foi gravado nela. "
                              "Desfazer apaga o que mudou; para desfazer assim mesmo, desfaça de novo e confirme a filial alterada "
                              "(no velmora-cli, --mesmo-alterada).")
            .arg(Filial, BDDestino.DatabaseName(), copia.nome, alteracoes);
    };
    carga.carrega = [&] { RestauraCopia(BDDestino, Transacao, copia, BDDestino.Params(), Barra, lblInfo); };
    return FCarregaFilial(carga, BDDestino, Transacao, Barra, lblInfo, Filial);
}

bool TClassesConversaoController::FCarregaFilial(const TCargaFilial& carga, TIBDatabase& BDDestino, TIBTransaction& Transacao,
                                                 TGauge& Barra, TLabel& lblInfo, const QString& Filial)
{
    bool result = false;
    QString erro;
    TConversao FConversao(&BDDestino);
    Barra.SetProgress(0);
    // No destination statement may wait forever for another connection's lock; the time-out applies
    // to every transaction started from here on.
    if (Transacao.LockTimeout() == 0)
        Transacao.SetLockTimeout(kEsperaBloqueioSegundos);

    // Nothing can be done on a destination that is not connected: starting its transaction raises
    // the layer's error here, before anything is switched or written.
    if (!BDDestino.Connected())
        FConversao.PIniciaTransacao(Transacao);
    try {
        if (const QString texto = carga.recusa ? carga.recusa() : QString(); !texto.isEmpty()) {
            Application().MessageDlg(texto, TMsgDlgType::mtError);
            AvisaFilialConcluida(Filial, false, texto);
            return false;
        }
    } catch (const EInterrupcao&) {
        throw;
    } catch (const std::exception& e) {
        const QString texto = QStringLiteral("Ocorreu um erro durante a conversão! Motivo: ") + MessageOf(e);
        Application().MessageDlg(texto, TMsgDlgType::mtError);
        AvisaFilialConcluida(Filial, false, texto);
        return false;
    }
    // Behind a server other programs may be attached to the branch (its ERP): for the length of its
    // load the branch is closed to them (TRetencaoFilial), which keeps another run out as well. What
    // is read first is read on the destination itself, which then lets go: the hold needs the branch
    // to itself. A file in this process needs no such thing (nobody else can open it): it is claimed.
    const bool reter = BDDestino.Remote();
    // The branch is this run's alone from before its triggers are looked at until they are on again:
    // another run (another process, another machine on the same server) fails here, untouched.
    std::optional<TPosseFilial> posse;
    TEstadoFilial leitura;
    QList<QPair<QString, bool>> estado;
    try {
        if (reter) {
            leitura = LeEstadoFilial(BDDestino);
            BDDestino.Close();
            if (!leitura.PodeFecharBanco())
                throw EFilialOcupada(TextoSemDireitoDeFechar(leitura.usuario, BDDestino.DatabaseName(), leitura.dono));
            // A program attached now would write behind the triggers' back, or hold what the load empties.
            if (!leitura.outrasConexoes.isEmpty())
                throw EFilialOcupada(TextoFilialEmUso(BDDestino.DatabaseName(), leitura.outrasConexoes));
        } else {
            posse.emplace(BDDestino.DatabaseName(), BDDestino.Params());
            leitura = posse->Estado();
        }
        estado = leitura.EstadoTriggers(TConversao::Triggers());
    } catch (const EInterrupcao&) {
        throw;
    } catch (const std::exception& e) {
        const QString texto = dynamic_cast<const EFilialOcupada*>(&e)
                                  ? MessageOf(e)
                                  : QStringLiteral("Ocorreu um erro durante a conversão! Motivo: ") + MessageOf(e);
        Application().MessageDlg(texto, TMsgDlgType::mtError);
        AvisaFilialConcluida(Filial, false, texto);
        return false;
    }
    // Only the triggers the branch has can be switched off; a missing one is said once, and the
    // branch goes on without it.
    QStringList existentes, ausentes, desligadas;
    for (const auto& [trigger, ativa] : estado) {
        existentes << trigger;
        if (!ativa)
            desligadas << trigger;
    }
    for (const QString& trigger : TConversao::Triggers())
        if (!existentes.contains(trigger))
            ausentes << trigger;
    if (!ausentes.isEmpty())
        Application().MessageDlg(QStringLiteral("A filial %1 não tem as triggers %2; nada a desativar nelas.")
                                     .arg(Filial, ausentes.join(QStringLiteral(", "))),
                                 TMsgDlgType::mtWarning);
    TDiarioTriggers diario;
    const TIdentidadeBanco identidade = leitura.identidade;
    std::optional<TRetencaoFilial> retencao;
    if (reter) {
        try {
            retencao.emplace(diario, BDDestino, identidade);
        } catch (const EInterrupcao&) {
            throw;
        } catch (const std::exception& e) {
            const QString texto = MessageOf(e);
            Application().MessageDlg(texto, TMsgDlgType::mtError);
            AvisaFilialConcluida(Filial, false, texto);
            return false;
        }
        interrupcao::PausaNoPonto(Filial, QStringLiteral("retida"));
    }
    // Triggers already off: a dead run's, recorded in the journal, are taken over (switched on with
    // ours at the end); any other was switched off by someone else, for a reason this run cannot know.
    QStringList herdadas, idsHerdados;
    if (!desligadas.isEmpty()) {
        std::vector<TDiarioTriggers::TEntrada> mortos;
        try {
            mortos = diario.EntradasDeMortos(BDDestino.DatabaseName(), identidade);
        } catch (const std::exception& e) {
            Application().MessageDlg(MessageOf(e), TMsgDlgType::mtError);
            AvisaFilialConcluida(Filial, false, MessageOf(e));
            return false;
        }
        for (const auto& e : mortos) {
            // A hold is this run's own (recorded just now), or a dead run's that this one covers.
            if (e.retida)
                continue;
            idsHerdados << e.id;
            for (const QString& t : e.triggers)
                if (desligadas.contains(t) && !herdadas.contains(t))
                    herdadas << t;
        }
        QStringList semRegistro;
        for (const QString& t : desligadas)
            if (!herdadas.contains(t))
                semRegistro << t;
        if (!semRegistro.isEmpty()) {
            const QString texto =
                QStringLiteral("A filial %1 (%2) tem as triggers %3 desativadas, e nenhuma separação interrompida registrou "
                               "tê-las desativado: a filial não foi carregada, para que elas não fiquem ativas ou inativas por engano. "
                               "Verifique quem as desativou (outro programa, uma separação feita por outro usuário ou em outra máquina), "
                               "ative-as se for o caso (ALTER TRIGGER nome ACTIVE) e separe de novo.")
                    .arg(Filial, BDDestino.DatabaseName(), semRegistro.join(QStringLiteral(", ")));
            Application().MessageDlg(texto, TMsgDlgType::mtError);
            AvisaFilialConcluida(Filial, false, texto);
            return false;
        }
    }
    // This run switches off only what is on, and switches on only what it switched off or took over.
    QStringList desativar;
    for (const QString& t : existentes)
        if (!desligadas.contains(t))
            desativar << t;
    QStringList reativar = desativar;
    reativar << herdadas;
    // What the load replaces is kept first, under the claim (or the hold) and committed before the
    // branch is touched: read on the destination itself, the one attachment a held branch admits, and
    // written to the copies' own database beside it. A copy that cannot be made fails the branch
    // untouched, unless the operator chose to go on without one.
    // A branch that has changed since what is to be put back says so here, before anything is written.
    if (carga.antesDeGravar) {
        QString texto;
        try {
            texto = carga.antesDeGravar();
        } catch (const EInterrupcao&) {
            throw;
        } catch (const std::exception& e) {
            texto = QStringLiteral("Ocorreu um erro durante a conversão! Motivo: ") + MessageOf(e);
        }
        if (!texto.isEmpty()) {
            Application().MessageDlg(texto, TMsgDlgType::mtError);
            AvisaFilialConcluida(Filial, false, texto);
            return false;
        }
    }
    std::optional<TCopiaFilial> copia;
    if (!carga.tabelasDaCopia.isEmpty()) {
        try {
            interrupcao::PausaNoPonto(Filial, QStringLiteral("copia"));
            copia = GuardaCopia(BDDestino, Transacao, Filial, carga.tabelasDaCopia, BDDestino.Params());
            AvisaCopiaGuardada(copia->nome, copia->banco, copia->Linhas(), copia->Bytes());
            interrupcao::PausaNoPonto(Filial, QStringLiteral("copiada"));
        } catch (const EInterrupcao&) {
            throw;
        } catch (const std::exception& e) {
            const QString texto = QStringLiteral("A filial %1 (%2) não foi tocada: não foi possível guardar a cópia do que a separação "
                                                 "substitui nela (%3). Libere espaço ou dê o direito de criar o banco da cópia, ou "
                                                 "separe sem a cópia (velmora-cli --sem-copia), sabendo que o que a filial tem não "
                                                 "poderá ser desfeito.")
                                      .arg(Filial, BDDestino.DatabaseName(), MessageOf(e));
            Application().MessageDlg(texto, TMsgDlgType::mtError);
            AvisaFilialConcluida(Filial, false, texto);
            return false;
        }
    }
    // Recorded before they go off, so that a run killed from here on leaves the next start a note of
    // what to switch back on. A journal that cannot be written stops the branch here.
    std::optional<TRegistroTriggers> registro;
    try {
        registro.emplace(diario, BDDestino.DatabaseName(), identidade, reativar);
        // Ours covers the dead run's triggers from now on.
        if (!idsHerdados.isEmpty())
            diario.Remove(idsHerdados);
    } catch (const std::exception& e) {
        const QString texto = MessageOf(e);
        Application().MessageDlg(texto, TMsgDlgType::mtError);
        AvisaFilialConcluida(Filial, false, texto);
        return false;
    }
    QString aviso;
    if (!desativar.isEmpty() && !FConversao.DesativaTriggers(BDDestino, Transacao, desativar, aviso)) {
        // Loading with live triggers would fire them on every row: the branch fails untouched. The
        // dead run's triggers taken over are switched on as they would have been.
        QString erroReativa;
        if (ReativaTriggers(BDDestino, Transacao, herdadas, erroReativa))
            registro->Conclui();
        else if (retencao)
            erroReativa += u'\r' + retencao->Mantem();
        AvisaFilialConcluida(Filial, false, erroReativa.isEmpty() ? aviso : aviso + u'\r' + erroReativa);
        return false;
    }
    // Whatever happens from here on, the triggers are switched on again once the branch's transaction
    // has ended. On the way out by an exception (a signal) this guard does it; otherwise the code below,
    // whose failure fails the branch. Either way a failure keeps the journal's record.
    struct GuardaTriggers {
        TClassesConversaoController& driver;
        TIBDatabase& banco;
        TIBTransaction& transacao;
        const QStringList& triggers;
        TRegistroTriggers& registro;
        std::optional<TRetencaoFilial>& retencao;
        bool feito = false;
        QString erro;
        bool Reativa()
        {
            feito = true;
            if (!driver.ReativaTriggers(banco, transacao, triggers, erro)) {
                // Nobody may come in to a branch whose triggers stay off.
                if (retencao)
                    erro += u'\r' + retencao->Mantem();
                return false;
            }
            registro.Conclui();
            return true;
        }
        ~GuardaTriggers()
        {
            if (!feito && !Reativa())
                Application().MessageDlg(erro, TMsgDlgType::mtError);
        }
    } guarda{*this, BDDestino, Transacao, reativar, *registro, retencao};

    FConversao.PIniciaTransacao(Transacao);
    AvisaCopiaIniciada();
    // The rows each table holds when the load commits, for an undo to tell whether the branch changed since.
    TLinhasGravadas gravadas;
    std::optional<TOuvinteScope> escutaGravadas;
    if (copia)
        escutaGravadas.emplace(gravadas);
    try {
        carga.carrega();
        if (copia)
            copia->transacaoCarga = TransacaoCorrente(BDDestino);  // every row the load left carries it
        FConversao.PConfirmaTransacao(Transacao);
        result = true;
    } catch (const EInterrupcao&) {
        // Not a failure of the branch: undo it and let the run stop (the triggers go on as we leave).
        try {
            FConversao.PCancelaTransacao(Transacao);
        } catch (const std::exception& rollbackError) {
            Application().MessageDlg(MessageOf(rollbackError), TMsgDlgType::mtError);
        }
        Barra.SetProgress(0);
        Barra.SetMaxValue(0);
        throw;
    } catch (const std::exception& e) {
        QString motivo = MessageOf(e);
        try {
            FConversao.PCancelaTransacao(Transacao);
        } catch (const std::exception& rollbackError) {
            // The engine undoes an unfinished transaction by itself; the operator still learns of it.
            motivo += u'\r' + MessageOf(rollbackError);
        }
        // A table that could not be emptied has shown its own message already.
        erro = dynamic_cast<const EAbort*>(&e) ? motivo : QStringLiteral("Ocorreu um erro durante a conversão! Motivo: ") + motivo;
        if (!dynamic_cast<const EAbort*>(&e))
            Application().MessageDlg(erro, TMsgDlgType::mtError);
        Barra.SetProgress(0);
        Barra.SetMaxValue(0);
    }
    if (result)
        Barra.SetProgress(0);
    // Data loaded with its triggers left off is not a separated branch: the operator must know.
    if (!guarda.Reativa()) {
        Application().MessageDlg(guarda.erro, TMsgDlgType::mtError);
        erro = erro.isEmpty() ? guarda.erro : erro + u'\r' + guarda.erro;
        result = false;
    }
    // Only with the triggers on is the branch given back to its other programs (kept, Mantem, otherwise).
    if (retencao) {
        interrupcao::PausaNoPonto(Filial, QStringLiteral("devolucao"));
        QString erroDevolve;
        if (!retencao->Devolve(erroDevolve)) {
            Application().MessageDlg(erroDevolve, TMsgDlgType::mtError);
            erro = erro.isEmpty() ? erroDevolve : erro + u'\r' + erroDevolve;
            result = false;
        }
    }
    // Only a branch separated well lets its oldest copies go; a copy is kept otherwise.
    escutaGravadas.reset();
    if (result && copia) {
        try {
            RegistraSeparacao(*copia, BDDestino.Params(), gravadas.linhas);
            RemoveCopiasAntigas(BDDestino.DatabaseName(), BDDestino.Params(), carga.copiasGuardadas);
        } catch (const EInterrupcao&) {
            throw;
        } catch (const std::exception& e) {
            Application().MessageDlg(QStringLiteral("As cópias antigas da filial %1 ficaram em %2: %3")
                                         .arg(Filial, copia->banco, MessageOf(e)),
                                     TMsgDlgType::mtWarning);
        }
    }
    AvisaFilialConcluida(Filial, result, erro);
    return result;
}

bool TClassesConversaoController::ReativaTriggers(TIBDatabase& banco, TIBTransaction& Transacao, const QStringList& triggers,
                                                  QString& erro)
{
    if (triggers.isEmpty())
        return true;
    QString motivo;
    // A lock held for a moment by another connection (a backup, a monitoring tool) must not leave
    // the triggers off: a few tries, a second apart.
    for (int tentativa = 1; tentativa <= kTentativasReativacao; ++tentativa) {
        if (tentativa > 1)
            std::this_thread::sleep_for(std::chrono::seconds(1));
        Application().ProcessMessagesNow();
        try {
            AlteraTriggers(banco, Transacao, triggers, true);
            return true;
        } catch (const std::exception& e) {
            motivo = MessageOf(e);
            try {
                if (Transacao.InTransaction())
                    Transacao.Rollback();
            } catch (const std::exception& rollbackError) {
                motivo += u'\r' + MessageOf(rollbackError);
            }
        }
    }
    erro = QStringLiteral("Não foi possível ativar de novo as triggers %1 da filial %2 (%3 tentativas): %4\r"
                          "A filial não está separada como deveria. O diário das triggers guarda o registro: a próxima execução "
                          "ou o próximo início do programa as ativa; até lá, ative-as à mão se precisar.")
               .arg(triggers.join(QStringLiteral(", ")), banco.DatabaseName())
               .arg(kTentativasReativacao)
               .arg(motivo);
    return false;
}
