#include "TriggersBanco.h"

#include "Errors.h"
#include "IBQuery.h"
#include "IBTransaction.h"

#include <QRegularExpression>

QStringList TriggersExistentes(TIBDatabase& banco, const QStringList& triggers)
{
    TIBQuery consulta;
    consulta.SetDatabase(&banco);
    // The catalogue pads names with blanks, which would defeat the exact comparison below; a null
    // system flag counts as 0.
    consulta.SQL().SetText(QStringLiteral("SELECT TRIM(RDB$TRIGGER_NAME) FROM RDB$TRIGGERS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"));
    consulta.Open();
    QStringList existentes;
    while (!consulta.Eof()) {
        existentes << consulta.Fields(0).AsString();
        consulta.Next();
    }
    consulta.Close();
    QStringList resultado;
    // Case matters here, and a name listed twice is returned twice.
    for (const QString& trigger : triggers)
        if (existentes.contains(trigger))
            resultado << trigger;
    return resultado;
}

void AlteraTriggers(TIBDatabase& banco, TIBTransaction& Transacao, const QStringList& triggers, bool ativa)
{
    if (!Transacao.InTransaction())
        Transacao.StartTransaction();
    // One request for the whole list (through a server each statement would cost two round trips of
    // the link): an EXECUTE BLOCK that runs each ALTER TRIGGER in this transaction. The names go into
    // the text, so only plain names are taken; the seven of the system and those read from the
    // catalogue are. Upper case only: an unquoted name is read in upper case (and a dialect-1 file has
    // no quoted names), so "mvgeral_bi0" would name another trigger than the one asked for.
    static const QRegularExpression kNomeSimples(QStringLiteral("^[A-Z][A-Z0-9_$]{0,62}$"));
    const QString estado = ativa ? QStringLiteral(" ACTIVE") : QStringLiteral(" INACTIVE");
    QString bloco = QStringLiteral("EXECUTE BLOCK AS BEGIN\n");
    for (const QString& trigger : triggers) {
        if (!kNomeSimples.match(trigger).hasMatch())
            throw EDatabaseError(QStringLiteral("Nome de trigger inválido: \"%1\"").arg(trigger));
        bloco += QStringLiteral("  EXECUTE STATEMENT 'ALTER TRIGGER ") + trigger + estado + QStringLiteral("';\n");
    }
    bloco += QStringLiteral("END");
    if (!triggers.isEmpty()) {
        TIBQuery comando;
        comando.SetDatabase(&banco);
        comando.SQL().SetText(bloco);
        comando.ExecImmediate();
    }
    if (Transacao.InTransaction())
        Transacao.Commit();
}
