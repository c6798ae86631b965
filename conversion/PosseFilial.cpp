#include "PosseFilial.h"

#include "IBDatabase.h"
#include "IBQuery.h"
#include "IBTransaction.h"

#include <QFile>

#include <unistd.h>

namespace {

// Marks the claim's connections among the attachments the engine lists.
const QString kMarca = QStringLiteral(" [posse de filial]");
// A claim held by another run fails at once; this only covers a claim being released meanwhile.
constexpr int kEsperaPosseSegundos = 1;

QString NomeProcesso()
{
    QString programa = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (programa.isEmpty())
        programa = QStringLiteral("velmora");
    // The engine keeps 255 bytes of it; the mark must survive.
    const QString resto = QStringLiteral(" pid %1").arg(::getpid()) + kMarca;
    return programa.right(200) + resto;
}

// The other claims of the database, as the engine shows them, for the message of the run that lost.
QString DescreveOutraPosse(TIBDatabase& banco)
{
    try {
        TIBQuery consulta;
        consulta.SetDatabase(&banco);
        consulta.SQL().SetText(QStringLiteral(
            "SELECT MON$REMOTE_HOST, MON$REMOTE_ADDRESS, MON$REMOTE_OS_USER, MON$USER, MON$REMOTE_PROCESS, MON$REMOTE_PID, "
            "CAST(MON$TIMESTAMP AS VARCHAR(24)) FROM MON$ATTACHMENTS "
            "WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$REMOTE_PROCESS CONTAINING :MARCA ORDER BY MON$TIMESTAMP"));
        consulta.ParamByName(QStringLiteral("MARCA")).SetAsString(kMarca.trimmed());
        consulta.Open();
        if (consulta.Eof())
            return QStringLiteral("outra execução (o servidor não informa qual)");
        const auto campo = [&](int i) { return consulta.Fields(i).AsString().trimmed(); };
        QString maquina = campo(0);
        if (maquina.isEmpty())
            maquina = campo(1).isEmpty() ? QStringLiteral("esta máquina") : campo(1);
        QString programa = campo(4);
        programa.chop(programa.endsWith(kMarca) ? kMarca.size() : 0);
        const QString usuario = campo(2).isEmpty() ? campo(3) : QStringLiteral("%1 (banco: %2)").arg(campo(2), campo(3));
        return QStringLiteral("outra execução: máquina %1, usuário %2, programa %3, desde %4")
            .arg(maquina, usuario, programa.isEmpty() ? QStringLiteral("desconhecido") : programa, campo(6));
    } catch (const std::exception& erro) {
        return QStringLiteral("outra execução (não foi possível saber qual: %1)").arg(MessageOf(erro));
    }
}

} // namespace

struct TPosseFilial::TConexao {
    TIBDatabase banco;
    TIBTransaction transacao;
};

TPosseFilial::TPosseFilial(const QString& banco, const QStringList& login) : conexao_(std::make_unique<TConexao>())
{
    TIBDatabase& db = conexao_->banco;
    TIBTransaction& tr = conexao_->transacao;
    db.SetDefaultTransaction(&tr);
    tr.SetLockTimeout(kEsperaPosseSegundos);
    db.SetParams(QStringList(login) << QStringLiteral("process_name=") + NomeProcesso());
    db.SetDatabaseName(banco);
    db.Open();
    // The claim first, in one request; then, under it, the database's identity and the state of its
    // triggers in one selection: across a slow link each request is a round trip.
    try {
        TIBQuery posse;
        posse.SetDatabase(&db);
        posse.SQL().SetText(QStringLiteral("COMMENT ON DATABASE IS 'velmora: filial em separação'"));
        posse.ExecImmediate();
    } catch (const EDatabaseError& erro) {
        if (!erro.IsLockConflict())
            throw;
        throw EFilialOcupada(QStringLiteral("A filial %1 está sendo separada por %2; nada foi alterado nela.")
                                 .arg(banco, DescreveOutraPosse(db)));
    }
    TIBQuery consulta;
    consulta.SetDatabase(&db);
    consulta.SQL().SetText(QStringLiteral(
        "SELECT M.MON$DATABASE_NAME, CAST(M.MON$CREATION_DATE AS VARCHAR(24)), TRIM(T.RDB$TRIGGER_NAME), "
        "COALESCE(T.RDB$TRIGGER_INACTIVE, 0) FROM MON$DATABASE M LEFT JOIN RDB$TRIGGERS T ON COALESCE(T.RDB$SYSTEM_FLAG, 0) = 0"));
    for (consulta.Open(); !consulta.Eof(); consulta.Next()) {
        identidade_.arquivo = consulta.Fields(0).AsString().trimmed();
        identidade_.criacao = consulta.Fields(1).AsString().trimmed();
        if (!consulta.Fields(2).IsNull())
            triggersAtivas_.insert(consulta.Fields(2).AsString(), consulta.Fields(3).AsInteger() == 0);
    }
    consulta.Close();
}

TPosseFilial::~TPosseFilial()
{
    // Never committed. Close() rolls the claim back and detaches; should the connection be broken
    // already, the engine has dropped the attachment, and the claim with it.
    conexao_->banco.Close();
}

QList<QPair<QString, bool>> TPosseFilial::EstadoTriggers(const QStringList& triggers) const
{
    QList<QPair<QString, bool>> estado;
    for (const QString& trigger : triggers)
        if (const auto it = triggersAtivas_.constFind(trigger); it != triggersAtivas_.constEnd())
            estado.append({trigger, it.value()});
    return estado;
}
