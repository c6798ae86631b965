#include "classConversao.h"

#include "Abort.h"
#include "Errors.h"
#include "FrontEnd.h"
#include "IBDatabase.h"
#include "IBQuery.h"
#include "IBTransaction.h"
#include "InsertBatch.h"
#include "TriggersBanco.h"

TConversao::TConversao(TIBDatabase* cBanco)
    : QAuxiliar(std::make_unique<TIBQuery>()), cnBanco(cBanco)
{
    QAuxiliar->SetDatabase(cnBanco);
}

TConversao::~TConversao() = default;

const QStringList& TConversao::Triggers()
{
    static const QStringList triggers = {QStringLiteral("PRODUTO_BI0"), QStringLiteral("MVGERAL_AD0"), QStringLiteral("MVGERAL_AI0"),
                                         QStringLiteral("MVGERAL_AU0"), QStringLiteral("MVGERAL_BD0"), QStringLiteral("MVGERAL_BI0"),
                                         QStringLiteral("MVGERAL_BU0")};
    return triggers;
}

void TConversao::PLimpaTabela(const QString& NomeTabela)
{
    // The deletion stays in the running transaction: the branch commits once, at the end of its copy,
    // so that a failure later in the branch leaves the table as it was.
    Application().ProcessMessagesNow();
    try {
        TIBQuery QLimpa;
        QLimpa.SetDatabase(cnBanco);
        QLimpa.SQL().Add(QStringLiteral("DELETE FROM ") + NomeTabela);
        QLimpa.ExecImmediate();  // run once: one request to a server, not a preparation and a run
        Application().ProcessMessagesNow();
    } catch (const std::exception& e) {
        ErroGravacao = true;
        const QString text = QStringLiteral("Erro na Exclusão da tabela ") + NomeTabela + u'.' + u'\r' + MessageOf(e) + u'\r' +
                             QStringLiteral("Verifique se a tabela está em Transação.");
        Application().MessageDlg(text, TMsgDlgType::mtError);
        // Inserting on top of rows that should have gone would mix old and new data: stop the branch.
        throw EAbort(text);
    }
}

void TConversao::PIniciaTransacao(TIBTransaction& Transacao)
{
    if (!Transacao.InTransaction())
        Transacao.StartTransaction();
}

void TConversao::PConfirmaTransacao(TIBTransaction& Transacao)
{
    if (!Transacao.InTransaction())
        return;
    // A branch's commit may take seconds: the window is drawn before it and catches up after it.
    Application().ProcessMessagesNow();
    Transacao.Commit();
    Application().ProcessMessagesNow();
}

void TConversao::PCancelaTransacao(TIBTransaction& Transacao)
{
    if (!Transacao.InTransaction())
        return;
    Application().ProcessMessagesNow();
    Transacao.Rollback();
    Application().ProcessMessagesNow();
}

bool TConversao::DesativaTriggers(TIBDatabase& DbDestino, TIBTransaction& Transacao)
{
    return SwitchTriggers(DbDestino, Transacao, Triggers(), false, nullptr);
}

bool TConversao::AtivaTriggers(TIBDatabase& DbDestino, TIBTransaction& Transacao)
{
    return SwitchTriggers(DbDestino, Transacao, Triggers(), true, nullptr);
}

bool TConversao::DesativaTriggers(TIBDatabase& DbDestino, TIBTransaction& Transacao, const QStringList& triggers, QString& aviso)
{
    return SwitchTriggers(DbDestino, Transacao, triggers, false, &aviso);
}

bool TConversao::AtivaTriggers(TIBDatabase& DbDestino, TIBTransaction& Transacao, const QStringList& triggers)
{
    return SwitchTriggers(DbDestino, Transacao, triggers, true, nullptr);
}

bool TConversao::SwitchTriggers(TIBDatabase& DbDestino, TIBTransaction& Transacao, const QStringList& triggers, bool active,
                                QString* aviso)
{
    // Firebird applies a trigger's new state at commit, so the switch is committed at once.
    Application().ProcessMessagesNow();
    try {
        PIniciaTransacao(Transacao);
        AlteraTriggers(DbDestino, Transacao, triggers, active);
        Application().ProcessMessagesNow();  // the switch and its commit are done: show it
        return true;
    } catch (const std::exception& e) {
        const QString prefix = active ? QStringLiteral("Erro ao ativar as Triggers: ") : QStringLiteral("Erro ao desativar as Triggers: ");
        QString texto = prefix + MessageOf(e);
        Application().MessageDlg(texto, TMsgDlgType::mtWarning);
        try {
            PCancelaTransacao(Transacao);
        } catch (const std::exception& rollbackError) {
            // The handle is gone either way (Rollback drops it); say that the undo failed as well.
            Application().MessageDlg(prefix + MessageOf(rollbackError), TMsgDlgType::mtWarning);
            texto += u'\r' + prefix + MessageOf(rollbackError);
        }
        if (aviso)
            *aviso = texto;
        return false;
    }
}
