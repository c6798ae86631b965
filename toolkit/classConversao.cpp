#include "classConversao.h"

#include "Abort.h"
#include "Errors.h"
#include "FrontEnd.h"
#include "IBDatabase.h"
#include "IBQuery.h"
#include "IBTransaction.h"
#include "InsertBatch.h"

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
    try {
        TIBQuery QLimpa;
        QLimpa.SetDatabase(cnBanco);
        QLimpa.SQL().Add(QStringLiteral("DELETE FROM ") + NomeTabela);
        QLimpa.ExecSQL();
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
    if (Transacao.InTransaction())
        Transacao.Commit();
}

void TConversao::PCancelaTransacao(TIBTransaction& Transacao)
{
    if (Transacao.InTransaction())
        Transacao.Rollback();
}

bool TConversao::DesativaTriggers(TIBDatabase& DbDestino, TIBTransaction& Transacao)
{
    return SwitchTriggers(DbDestino, Transacao, false);
}

bool TConversao::AtivaTriggers(TIBDatabase& DbDestino, TIBTransaction& Transacao)
{
    return SwitchTriggers(DbDestino, Transacao, true);
}

bool TConversao::SwitchTriggers(TIBDatabase& DbDestino, TIBTransaction& Transacao, bool active)
{
    // Firebird applies a trigger's new state at commit, so the switch is committed at once.
    try {
        TIBQuery QryExecuta;
        QryExecuta.SetDatabase(&DbDestino);
        PIniciaTransacao(Transacao);
        const QString state = active ? QStringLiteral(" ACTIVE") : QStringLiteral(" INACTIVE");
        for (const QString& trigger : Triggers()) {
            QryExecuta.SQL().Clear();
            QryExecuta.SQL().Add(QStringLiteral("ALTER TRIGGER ") + trigger + state);
            QryExecuta.ExecSQL();
        }
        PConfirmaTransacao(Transacao);
        return true;
    } catch (const std::exception& e) {
        const QString prefix = active ? QStringLiteral("Erro ao ativar as Triggers: ") : QStringLiteral("Erro ao desativar as Triggers: ");
        Application().MessageDlg(prefix + MessageOf(e), TMsgDlgType::mtWarning);
        try {
            PCancelaTransacao(Transacao);
        } catch (const std::exception& rollbackError) {
            // The handle is gone either way (Rollback drops it); say that the undo failed as well.
            Application().MessageDlg(prefix + MessageOf(rollbackError), TMsgDlgType::mtWarning);
        }
        return false;
    }
}
