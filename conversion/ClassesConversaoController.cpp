#include "ClassesConversaoController.h"

#include "Abort.h"
#include "CopiaFilial.h"
#include "CopiaTabela.h"
#include "DiarioTriggers.h"
#include "EsquemaFilial.h"
#include "Errors.h"
#include "GruposSeparacao.h"
#include "FrontEnd.h"
#include "IBDatabase.h"
#include "IBTransaction.h"
#include "Interrupcao.h"
#include "PosseFilial.h"
#include "RetencaoFilial.h"
#include "SessaoFilial.h"
#include "StringList.h"
#include "TabelasFilial.h"
#include "TriggersBanco.h"
#include "classConversao.h"

#include <chrono>
#include <optional>
#include <thread>

bool TClassesConversaoController::FEfetuaConversao(const TStringList& MParams, TIBDatabase& BDOrigem, TIBDatabase& BDDestino,
                                                   TIBTransaction& Transacao, TGauge& Barra, TLabel& lblInfo, const QString& Filial,
                                                   int esperaRetencaoSegundos, TLeitorBlobsScope* leitorBlobs)
{
    TCargaFilial carga;
    carga.esperaRetencaoSegundos = esperaRetencaoSegundos;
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
            CopiaTabelas(BDOrigem, BDDestino, Barra, lblInfo, grupo->tabelas(Filial), leitorBlobs);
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
    carga.carrega = [&] { RestauraCopia(BDDestino, Transacao, copia, BDDestino.Params(), Barra, lblInfo, pausa_); };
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
    // The branch the run's alone, its triggers' state read, the dead runs' taken over: the session
    // switches them on again on every way out once they are off.
    TSessaoFilial sessao(BDDestino, Transacao, Filial, carga.esperaRetencaoSegundos, pastaDiario_,
                         [this, &BDDestino, &Transacao](const QStringList& triggers, QString& erroReativa) {
                             return ReativaTriggers(BDDestino, Transacao, triggers, erroReativa);
                         },
                         pausa_);
    const auto falhou = [&Filial](const TSessaoFilial::TFalha& falha) {
        if (falha.mostrar)
            Application().MessageDlg(falha.texto, TMsgDlgType::mtError);
        AvisaFilialConcluida(Filial, false, falha.texto);
        return false;
    };
    if (const auto falha = sessao.Abre())
        return falhou(*falha);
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
            pausa_.Ponto(Filial, QStringLiteral("copia"));
            copia = GuardaCopia(BDDestino, Transacao, Filial, carga.tabelasDaCopia, BDDestino.Params(), pausa_);
            AvisaCopiaGuardada(copia->nome, copia->banco, copia->Linhas(), copia->Bytes());
            pausa_.Ponto(Filial, QStringLiteral("copiada"));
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
    if (const auto falha = sessao.DesligaTriggers(FConversao))
        return falhou(*falha);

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
    if (QString erroReativa; !sessao.Religa(erroReativa)) {
        Application().MessageDlg(erroReativa, TMsgDlgType::mtError);
        erro = erro.isEmpty() ? erroReativa : erro + u'\r' + erroReativa;
        result = false;
    }
    // Only with the triggers on is the branch given back to its other programs (kept, Mantem, otherwise).
    if (QString erroDevolve; !sessao.Devolve(erroDevolve)) {
        Application().MessageDlg(erroDevolve, TMsgDlgType::mtError);
        erro = erro.isEmpty() ? erroDevolve : erro + u'\r' + erroDevolve;
        result = false;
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
