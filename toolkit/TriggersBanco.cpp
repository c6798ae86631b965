/*
 * Looks trigger names up in Firebird's catalogue, and switches triggers on or off with one DDL
 * statement per name under a single commit.
 */
#include "TriggersBanco.h"

#include "IBQuery.h"
#include "IBTransaction.h"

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
    TIBQuery comando;
    comando.SetDatabase(&banco);
    // A transaction already running is reused, so the commit below also confirms whatever work it
    // held, even for an empty list.
    if (!Transacao.InTransaction())
        Transacao.StartTransaction();
    const QString estado = ativa ? QStringLiteral(" ACTIVE") : QStringLiteral(" INACTIVE");
    for (const QString& trigger : triggers) {
        comando.SQL().SetText(QStringLiteral("ALTER TRIGGER ") + trigger + estado);
        comando.ExecSQL();
    }
    if (Transacao.InTransaction())
        Transacao.Commit();
}
