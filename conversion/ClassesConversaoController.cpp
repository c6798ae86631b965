#include "ClassesConversaoController.h"

#include "Abort.h"
#include "ClientesController.h"
#include "ContasPagarController.h"
#include "ContasReceberController.h"
#include "Errors.h"
#include "FiliaisController.h"
#include "FornecedoresController.h"
#include "GruposSeparacao.h"
#include "FrontEnd.h"
#include "IBTransaction.h"
#include "ProdutosController.h"
#include "StringList.h"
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

    FConversao.DesativaTriggers(BDDestino, Transacao);
    // Whatever happens from here on, the triggers are switched on again once the branch's transaction
    // has ended; a failure of that switch is shown as its own warning.
    struct ReativaTriggers {
        TConversao& conversao;
        TIBDatabase& banco;
        TIBTransaction& transacao;
        ~ReativaTriggers() { conversao.AtivaTriggers(banco, transacao); }
    } reativa{FConversao, BDDestino, Transacao};

    FConversao.PIniciaTransacao(Transacao);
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
