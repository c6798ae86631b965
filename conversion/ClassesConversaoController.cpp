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
#include "CopiaTabela.h"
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
    const std::vector<TTabelaFilial> tabelas = TabelasDaFilial(MParams, Filial);
    // What the branch cannot take exactly (a missing table or column, a column that would round,
    // transliterate or pad the values) fails it before its triggers or any row are touched: the
    // preview and the verification say the same of it (EsquemaFilial). Read on the connection as it
    // is, before a branch behind a server lets it go to be held.
    carga.recusa = [&]() -> QString {
        if (const QString recusa = RecusaDoEsquema(BDOrigem, BDDestino, tabelas); !recusa.isEmpty())
            return QStringLiteral("A filial %1 (%2) não recebe exatamente o que a origem tem, e nada foi gravado nela: %3.")
                .arg(Filial, BDDestino.DatabaseName(), recusa);
        return {};
    };
    if (MParams.Values(QStringLiteral("SEMCOPIA")) != u"S")
        for (const TTabelaFilial& t : tabelas)
            if (!carga.tabelasDaCopia.contains(t.tabela))
                carga.tabelasDaCopia << t.tabela;
    bool ok = false;
    carga.copiasGuardadas = MParams.Values(QStringLiteral("COPIASGUARDADAS")).toInt(&ok);
    if (!ok || carga.copiasGuardadas < 1)
        carga.copiasGuardadas = kCopiasGuardadas;
    carga.carrega = [&] {
        // The branches table, then the ticked groups, in the one order kGrupos gives.
        for (const TGrupoSeparacao* grupo : GruposACopiar(MParams))
            CopiaTabelas(BDOrigem, BDDestino, Barra, lblInfo, grupo->tabelas(Filial));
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
                              "Desfazer apaga o que mudou; para desfazer assim mesmo, use --mesmo-alterada.")
            .arg(Filial, BDDestino.DatabaseName(), copia.nome, alteracoes);
    };
    carga.carrega = [&] { RestauraCopia(BDDestino, Transacao, copia, Barra, lblInfo); };
    return FCarregaFilial(carga, BDDestino, Transacao, Barra, lblInfo, Filial);
}

namespace {

const QString kPrefixoErro = QStringLiteral("Ocorreu um erro durante a conversão! Motivo: ");

// A branch that fails before its rows are written: the text it is reported with, and whether it is
// still to be shown (a failure that has shown its own box is only reported).
struct TFalhaFilial {
    QString texto;
    bool mostrar = true;
};

// Runs one step of a load; an error other than a stop fails the branch with prefixo and its text.
template <class Passo>
auto Tenta(const QString& prefixo, Passo&& passo) -> decltype(passo())
{
    try {
        return passo();
    } catch (const EInterrupcao&) {
        throw;
    } catch (const std::exception& e) {
        throw TFalhaFilial{prefixo + MessageOf(e)};
    }
}

// What a load holds from its first step to its end, let go in the reverse order when it ends: the
// claim (a file in this process) or the reading before the hold (a branch behind a server), the
// journal, the hold, the copy of what the load replaces and the journal's record of the triggers.
struct TCargaEmCurso {
    bool reter = false;
    std::optional<TPosseFilial> posse;
    TEstadoFilial leitura;
    TDiarioTriggers diario;
    std::optional<TRetencaoFilial> retencao;
    // The triggers as found, those a dead run left off and this load takes over, and what it switches.
    QStringList existentes, desligadas, herdadas, idsHerdados, desativar, reativar;
    std::optional<TCopiaFilial> copia;
    std::optional<TRegistroTriggers> registro;
};

// A check before anything is written: its text refuses the branch; its error fails it.
void Confere(const std::function<QString()>& verificacao)
{
    if (!verificacao)
        return;
    if (const QString texto = Tenta(kPrefixoErro, verificacao); !texto.isEmpty())
        throw TFalhaFilial{texto};
}

// The branch made the run's alone, and the state of its triggers read. Behind a server other programs
// may be attached to the branch (its ERP): for the length of its load the branch is closed to them
// (TRetencaoFilial), which keeps another run out as well. What is read first is read on the
// destination itself, which then lets go: the hold needs the branch to itself. A file in this process
// needs no such thing (nobody else can open it): it is claimed. From here until the triggers are on
// again another run (another process, another machine on the same server) fails, untouched.
void TomaAFilial(TCargaEmCurso& carga, TIBDatabase& BDDestino)
{
    carga.reter = BDDestino.Remote();
    QList<QPair<QString, bool>> estado;
    Tenta(kPrefixoErro, [&] {
        try {
            if (carga.reter) {
                carga.leitura = LeEstadoFilial(BDDestino);
                BDDestino.Close();
                if (!carga.leitura.PodeFecharBanco())
                    throw EFilialOcupada(TextoSemDireitoDeFechar(carga.leitura.usuario, BDDestino.DatabaseName(), carga.leitura.dono));
                // A program attached now would write behind the triggers' back, or hold what the load empties.
                if (!carga.leitura.outrasConexoes.isEmpty())
                    throw EFilialOcupada(TextoFilialEmUso(BDDestino.DatabaseName(), carga.leitura.outrasConexoes));
            } else {
                carga.posse.emplace(BDDestino.DatabaseName(), BDDestino.Params());
                carga.leitura = carga.posse->Estado();
            }
            estado = carga.leitura.EstadoTriggers(TConversao::Triggers());
        } catch (const EFilialOcupada& e) {
            throw TFalhaFilial{MessageOf(e)};
        }
    });
    for (const auto& [trigger, ativa] : estado) {
        carga.existentes << trigger;
        if (!ativa)
            carga.desligadas << trigger;
    }
}

// Only the triggers the branch has can be switched off; a missing one is said once, and the branch
// goes on without it.
void AvisaTriggersAusentes(const TCargaEmCurso& carga, const QString& Filial)
{
    QStringList ausentes;
    for (const QString& trigger : TConversao::Triggers())
        if (!carga.existentes.contains(trigger))
            ausentes << trigger;
    if (!ausentes.isEmpty())
        Application().MessageDlg(QStringLiteral("A filial %1 não tem as triggers %2; nada a desativar nelas.")
                                     .arg(Filial, ausentes.join(QStringLiteral(", "))),
                                 TMsgDlgType::mtWarning);
}

// A branch behind a server is closed to everyone else for the length of its load.
void RetemAFilial(TCargaEmCurso& carga, TIBDatabase& BDDestino, const QString& Filial)
{
    if (!carga.reter)
        return;
    Tenta(QString(), [&] { carga.retencao.emplace(carga.diario, BDDestino, carga.leitura.identidade); });
    interrupcao::PausaNoPonto(Filial, QStringLiteral("retida"));
}

// Triggers already off: a dead run's, recorded in the journal, are taken over (switched on with ours
// at the end); any other was switched off by someone else, for a reason this run cannot know, and
// refuses the branch. This run switches off only what is on, and switches on only what it switched
// off or took over.
void AssumeTriggersDesligadas(TCargaEmCurso& carga, TIBDatabase& BDDestino, const QString& Filial)
{
    if (!carga.desligadas.isEmpty()) {
        const std::vector<TDiarioTriggers::TEntrada> mortos =
            Tenta(QString(), [&] { return carga.diario.EntradasDeMortos(BDDestino.DatabaseName(), carga.leitura.identidade); });
        for (const auto& e : mortos) {
            // A hold is this run's own (recorded just now), or a dead run's that this one covers.
            if (e.retida)
                continue;
            carga.idsHerdados << e.id;
            for (const QString& t : e.triggers)
                if (carga.desligadas.contains(t) && !carga.herdadas.contains(t))
                    carga.herdadas << t;
        }
        QStringList semRegistro;
        for (const QString& t : carga.desligadas)
            if (!carga.herdadas.contains(t))
                semRegistro << t;
        if (!semRegistro.isEmpty())
            throw TFalhaFilial{
                QStringLiteral("A filial %1 (%2) tem as triggers %3 desativadas, e nenhuma separação interrompida registrou "
                               "tê-las desativado: a filial não foi carregada, para que elas não fiquem ativas ou inativas por engano. "
                               "Verifique quem as desativou (outro programa, uma separação feita por outro usuário ou em outra máquina), "
                               "ative-as se for o caso (ALTER TRIGGER nome ACTIVE) e separe de novo.")
                    .arg(Filial, BDDestino.DatabaseName(), semRegistro.join(QStringLiteral(", ")))};
    }
    for (const QString& t : carga.existentes)
        if (!carga.desligadas.contains(t))
            carga.desativar << t;
    carga.reativar = carga.desativar;
    carga.reativar << carga.herdadas;
}

// What the load replaces is kept first, under the claim (or the hold) and committed before the branch
// is touched: read on the destination itself, the one attachment a held branch admits, and written to
// the copies' own database beside it. A copy that cannot be made fails the branch untouched, unless
// the operator chose to go on without one.
void GuardaOQueSeSubstitui(TCargaEmCurso& carga, const QStringList& tabelas, TIBDatabase& BDDestino, TIBTransaction& Transacao,
                           const QString& Filial)
{
    if (tabelas.isEmpty())
        return;
    try {
        interrupcao::PausaNoPonto(Filial, QStringLiteral("copia"));
        carga.copia = GuardaCopia(BDDestino, Transacao, Filial, tabelas);
        AvisaCopiaGuardada(carga.copia->nome, carga.copia->banco, carga.copia->Linhas(), carga.copia->Bytes());
        interrupcao::PausaNoPonto(Filial, QStringLiteral("copiada"));
    } catch (const EInterrupcao&) {
        throw;
    } catch (const std::exception& e) {
        throw TFalhaFilial{QStringLiteral("A filial %1 (%2) não foi tocada: não foi possível guardar a cópia do que a separação "
                                          "substitui nela (%3). Libere espaço ou dê o direito de criar o banco da cópia, ou "
                                          "separe sem a cópia (velmora-cli --sem-copia), sabendo que o que a filial tem não "
                                          "poderá ser desfeito.")
                               .arg(Filial, BDDestino.DatabaseName(), MessageOf(e))};
    }
}

// Recorded before they go off, so that a run killed from here on leaves the next start a note of
// what to switch back on. A journal that cannot be written stops the branch here.
void RegistraTriggers(TCargaEmCurso& carga, TIBDatabase& BDDestino)
{
    Tenta(QString(), [&] {
        carga.registro.emplace(carga.diario, BDDestino.DatabaseName(), carga.leitura.identidade, carga.reativar);
        // Ours covers the dead run's triggers from now on.
        if (!carga.idsHerdados.isEmpty())
            carga.diario.Remove(carga.idsHerdados);
    });
}

// The triggers switched off for the load. Loading with live triggers would fire them on every row:
// when they cannot be switched off the branch fails untouched (the box said why), and the dead run's
// triggers taken over are switched on as they would have been.
void DesligaTriggers(TClassesConversaoController& driver, TCargaEmCurso& carga, TConversao& FConversao, TIBDatabase& BDDestino,
                     TIBTransaction& Transacao)
{
    QString aviso;
    if (carga.desativar.isEmpty() || FConversao.DesativaTriggers(BDDestino, Transacao, carga.desativar, aviso))
        return;
    QString erroReativa;
    if (driver.ReativaTriggers(BDDestino, Transacao, carga.herdadas, erroReativa))
        carga.registro->Conclui();
    else if (carga.retencao)
        erroReativa += u'\r' + carga.retencao->Mantem();
    throw TFalhaFilial{erroReativa.isEmpty() ? aviso : aviso + u'\r' + erroReativa, false};
}

// The rows, in the branch's transaction, committed or rolled back, and the triggers switched on again
// after it has ended; false, with the text in erro, when either failed. gravadas hears the rows each
// table holds when the load commits, for an undo to tell whether the branch changed since.
bool CarregaComTriggersDesligadas(TClassesConversaoController& driver, TCargaEmCurso& carga, const std::function<void()>& carrega,
                                  TConversao& FConversao, TIBDatabase& BDDestino, TIBTransaction& Transacao, TGauge& Barra,
                                  TLinhasGravadas& gravadas, QString& erro)
{
    // Whatever happens from here on, the triggers are switched on again once the branch's transaction
    // has ended. On the way out by an exception (a signal) this guard does it; otherwise the code below,
    // whose failure fails the branch. Either way a failure keeps the journal's record.
    struct GuardaTriggers {
        TClassesConversaoController& driver;
        TIBDatabase& banco;
        TIBTransaction& transacao;
        TCargaEmCurso& carga;
        bool feito = false;
        QString erro = {};
        bool Reativa()
        {
            feito = true;
            if (!driver.ReativaTriggers(banco, transacao, carga.reativar, erro)) {
                // Nobody may come in to a branch whose triggers stay off.
                if (carga.retencao)
                    erro += u'\r' + carga.retencao->Mantem();
                return false;
            }
            carga.registro->Conclui();
            return true;
        }
        ~GuardaTriggers()
        {
            if (!feito && !Reativa())
                Application().MessageDlg(erro, TMsgDlgType::mtError);
        }
    } guarda{driver, BDDestino, Transacao, carga};

    bool result = false;
    FConversao.PIniciaTransacao(Transacao);
    AvisaCopiaIniciada();
    std::optional<TOuvinteScope> escutaGravadas;
    if (carga.copia)
        escutaGravadas.emplace(gravadas);
    try {
        carrega();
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
        erro = dynamic_cast<const EAbort*>(&e) ? motivo : kPrefixoErro + motivo;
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
    return result;
}

// Only a branch separated well lets its oldest copies go; a copy is kept otherwise.
void RegistraSeparacaoNaCopia(const TCopiaFilial& copia, const TLinhasGravadas& gravadas, TIBDatabase& BDDestino, int copiasGuardadas,
                              const QString& Filial)
{
    try {
        RegistraSeparacao(copia, BDDestino.Params(), gravadas.linhas);
        RemoveCopiasAntigas(BDDestino.DatabaseName(), BDDestino.Params(), copiasGuardadas);
    } catch (const EInterrupcao&) {
        throw;
    } catch (const std::exception& e) {
        Application().MessageDlg(QStringLiteral("As cópias antigas da filial %1 ficaram em %2: %3").arg(Filial, copia.banco, MessageOf(e)),
                                 TMsgDlgType::mtWarning);
    }
}

} // namespace

bool TClassesConversaoController::FCarregaFilial(const TCargaFilial& carga, TIBDatabase& BDDestino, TIBTransaction& Transacao,
                                                 TGauge& Barra, TLabel& lblInfo, const QString& Filial)
{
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
    TCargaEmCurso emCurso;
    try {
        Confere(carga.recusa);
        TomaAFilial(emCurso, BDDestino);
        AvisaTriggersAusentes(emCurso, Filial);
        RetemAFilial(emCurso, BDDestino, Filial);
        AssumeTriggersDesligadas(emCurso, BDDestino, Filial);
        // A branch that has changed since what is to be put back says so here, before anything is written.
        Confere(carga.antesDeGravar);
        GuardaOQueSeSubstitui(emCurso, carga.tabelasDaCopia, BDDestino, Transacao, Filial);
        RegistraTriggers(emCurso, BDDestino);
        DesligaTriggers(*this, emCurso, FConversao, BDDestino, Transacao);
    } catch (const TFalhaFilial& falha) {
        if (falha.mostrar)
            Application().MessageDlg(falha.texto, TMsgDlgType::mtError);
        AvisaFilialConcluida(Filial, false, falha.texto);
        return false;
    }
    QString erro;
    TLinhasGravadas gravadas;
    bool result = CarregaComTriggersDesligadas(*this, emCurso, carga.carrega, FConversao, BDDestino, Transacao, Barra, gravadas, erro);
    // Only with the triggers on is the branch given back to its other programs (kept, Mantem, otherwise).
    if (emCurso.retencao) {
        interrupcao::PausaNoPonto(Filial, QStringLiteral("devolucao"));
        QString erroDevolve;
        if (!emCurso.retencao->Devolve(erroDevolve)) {
            Application().MessageDlg(erroDevolve, TMsgDlgType::mtError);
            erro = erro.isEmpty() ? erroDevolve : erro + u'\r' + erroDevolve;
            result = false;
        }
    }
    if (result && emCurso.copia)
        RegistraSeparacaoNaCopia(*emCurso.copia, gravadas, BDDestino, carga.copiasGuardadas, Filial);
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
