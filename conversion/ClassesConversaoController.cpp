#include "ClassesConversaoController.h"

#include "Abort.h"
#include "ClientesController.h"
#include "ContasPagarController.h"
#include "ContasReceberController.h"
#include "DiarioTriggers.h"
#include "Errors.h"
#include "FiliaisController.h"
#include "FornecedoresController.h"
#include "GruposSeparacao.h"
#include "FrontEnd.h"
#include "IBDatabase.h"
#include "IBTransaction.h"
#include "Interrupcao.h"
#include "ProdutosController.h"
#include "StringList.h"
#include "TriggersBanco.h"
#include "classConversao.h"

bool TClassesConversaoController::FEfetuaConversao(const TStringList& MParams, TIBDatabase& BDOrigem, TIBDatabase& BDDestino,
                                                   TIBTransaction& Transacao, TGauge& Barra, TLabel& lblInfo, const QString& Filial)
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
    // Only the triggers the branch has can be switched off; a missing one is said once, and the
    // branch goes on without it.
    const QStringList triggers = TriggersExistentes(BDDestino, TConversao::Triggers());
    QStringList ausentes;
    for (const QString& trigger : TConversao::Triggers())
        if (!triggers.contains(trigger))
            ausentes << trigger;
    if (!ausentes.isEmpty())
        Application().MessageDlg(QStringLiteral("A filial %1 não tem as triggers %2; nada a desativar nelas.")
                                     .arg(Filial, ausentes.join(QStringLiteral(", "))),
                                 TMsgDlgType::mtWarning);
    // Recorded before they go off, so that a run killed from here on leaves the next start a note of
    // what to switch back on. A journal that cannot be written stops the branch here.
    TDiarioTriggers diario;
    TRegistroTriggers registro(diario, BDDestino.DatabaseName(), triggers);
    QString aviso;
    if (!FConversao.DesativaTriggers(BDDestino, Transacao, triggers, aviso)) {
        // Loading with live triggers would fire them on every row: the branch fails untouched.
        registro.Conclui();
        AvisaFilialConcluida(Filial, false, aviso);
        return false;
    }
    // Whatever happens from here on, the triggers are switched on again once the branch's transaction
    // has ended; a failure of that switch is shown as its own warning and keeps the journal's record.
    struct ReativaTriggers {
        TConversao& conversao;
        TIBDatabase& banco;
        TIBTransaction& transacao;
        const QStringList& triggers;
        TRegistroTriggers& registro;
        ~ReativaTriggers()
        {
            if (conversao.AtivaTriggers(banco, transacao, triggers))
                registro.Conclui();
        }
    } reativa{FConversao, BDDestino, Transacao, triggers, registro};

    FConversao.PIniciaTransacao(Transacao);
    AvisaCopiaIniciada();
    try {
        PConverteFilial(BDOrigem, BDDestino, Transacao, Barra, lblInfo, Filial);
        if (Marcado(MParams, Grupo(TGrupo::Clientes)))
            PConverteClientes(BDOrigem, BDDestino, Barra, lblInfo);
        if (Marcado(MParams, Grupo(TGrupo::Fornecedores)))
            PConverteFornecedores(BDOrigem, BDDestino, Barra, lblInfo);
        if (Marcado(MParams, Grupo(TGrupo::Produtos)))
            PConverteProdutos(BDOrigem, BDDestino, Transacao, Barra, lblInfo, Filial);
        if (Marcado(MParams, Grupo(TGrupo::ContasPagar)))
            PConverteContasPagar(BDOrigem, BDDestino, Transacao, Barra, lblInfo, Filial);
        if (Marcado(MParams, Grupo(TGrupo::ContasReceber)))
            PConverteContasReceber(BDOrigem, BDDestino, Transacao, Barra, lblInfo, Filial);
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
    AvisaFilialConcluida(Filial, result, erro);
    return result;
}

void TClassesConversaoController::PConverteFilial(TIBDatabase& BDOrigem, TIBDatabase& BDTavrelo, TIBTransaction&, TGauge& Barra,
                                                  TLabel& lblInfo, const QString& vFilial)
{
    TFiliaisController().PreencheDadosFilial(BDOrigem, BDTavrelo, Barra, lblInfo, vFilial);
}

void TClassesConversaoController::PConverteClientes(TIBDatabase& BDOrigem, TIBDatabase& BDTavrelo, TGauge& Barra, TLabel& lblInfo)
{
    TClientesController().PreencheDadosClientes(BDOrigem, BDTavrelo, Barra, lblInfo);
}

void TClassesConversaoController::PConverteFornecedores(TIBDatabase& BDOrigem, TIBDatabase& BDTavrelo, TGauge& Barra, TLabel& lblInfo)
{
    TFornecedoresController().PreencheDadosFornecedores(BDOrigem, BDTavrelo, Barra, lblInfo);
}

void TClassesConversaoController::PConverteProdutos(TIBDatabase& BDOrigem, TIBDatabase& BDTavrelo, TIBTransaction& Transacao,
                                                    TGauge& Barra, TLabel& lblInfo, const QString& vFilial)
{
    TProdutosController().PreencheDadosProdutos(BDOrigem, BDTavrelo, Transacao, Barra, lblInfo, QString(), vFilial);
}

void TClassesConversaoController::PConverteContasPagar(TIBDatabase& BDOrigem, TIBDatabase& BDTavrelo, TIBTransaction&, TGauge& Barra,
                                                       TLabel& lblInfo, const QString& vFilial)
{
    TContasPagarController().PreencheDadosContasPagar(BDOrigem, BDTavrelo, Barra, lblInfo, vFilial);
}

void TClassesConversaoController::PConverteContasReceber(TIBDatabase& BDOrigem, TIBDatabase& BDTavrelo, TIBTransaction&, TGauge& Barra,
                                                         TLabel& lblInfo, const QString& vFilial)
{
    TContasReceberController().PreencheDadosContasReceber(BDOrigem, BDTavrelo, Barra, lblInfo, vFilial);
}
