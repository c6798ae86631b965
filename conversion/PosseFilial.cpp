#include "PosseFilial.h"

#include "IBDatabase.h"
#include "IBQuery.h"
#include "IBTransaction.h"
#include "RetencaoFilial.h"

#include <QFile>

#include <unistd.h>

namespace {

// Marks the claim's connections among the attachments the engine lists.
const QString kMarca = QStringLiteral(" [posse de filial]");
// A claim held by another run fails at once; this only covers a claim being released meanwhile.
constexpr int kEsperaPosseSegundos = 1;

// The cut keeps the end of the path, where the program's own name is. With an ASCII path, 200
// characters plus 10 for " pid 12345" plus 18 for the mark give 228, below the limit.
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
    // The caller is already building the busy-branch error, so a failure here goes into its text;
    // letting it escape would replace EFilialOcupada with an unrelated error.
    try {
        TIBQuery consulta;
        consulta.SetDatabase(&banco);
        consulta.SQL().SetText(QStringLiteral(
            "SELECT MON$REMOTE_HOST, MON$REMOTE_ADDRESS, MON$REMOTE_OS_USER, MON$USER, MON$REMOTE_PROCESS, MON$REMOTE_PID, "
            "CAST(MON$TIMESTAMP AS VARCHAR(24)) FROM MON$ATTACHMENTS "
            "WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$REMOTE_PROCESS CONTAINING :MARCA ORDER BY MON$TIMESTAMP"));
        // CONTAINING is a plain substring test, so the brackets match literally. The losing
        // connection bears the same mark, which is why the query leaves out CURRENT_CONNECTION.
        consulta.ParamByName(QStringLiteral("MARCA")).SetAsString(kMarca.trimmed());
        consulta.Open();
        if (consulta.Eof())
            return QStringLiteral("outra execução (o servidor não informa qual)");
        const auto campo = [&](int i) { return consulta.Fields(i).AsString().trimmed(); };
        QString maquina = campo(0);
        if (maquina.isEmpty())
            maquina = campo(1).isEmpty() ? QStringLiteral("esta máquina") : campo(1);
        QString programa = campo(4);
        // Trimming the field cannot spoil this test, as the mark ends in a bracket; chop(0) leaves
        // a name without the mark untouched.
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

TPosseFilial::TPosseFilial(const QString& banco, const QStringList& login, const QString& pastaDiario) : conexao_(std::make_unique<TConexao>())
{
    TIBDatabase& db = conexao_->banco;
    TIBTransaction& tr = conexao_->transacao;
    db.SetDefaultTransaction(&tr);
    tr.SetLockTimeout(kEsperaPosseSegundos);
    db.SetParams(QStringList(login) << QStringLiteral("process_name=") + NomeProcesso());
    db.SetDatabaseName(banco);
    try {
        db.Open();
    } catch (const EDatabaseError& erro) {
        if (!erro.IsShutdown())
            throw;
        // The engine's maintenance mode: a run holds it while its triggers are off, or someone put it there.
        throw EFilialOcupada(TextoFilialFechada(banco, pastaDiario));
    }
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
    estado_ = LeEstadoFilial(db);
}

TPosseFilial::~TPosseFilial()
{
    // Never committed. Close() rolls the claim back and detaches; should the connection be broken
    // already, the engine has dropped the attachment, and the claim with it.
    conexao_->banco.Close();
}

QList<QPair<QString, bool>> TEstadoFilial::EstadoTriggers(const QStringList& triggers) const
{
    QList<QPair<QString, bool>> estado;
    for (const QString& trigger : triggers)
        if (const auto it = triggersAtivas.constFind(trigger); it != triggersAtivas.constEnd())
            estado.append({trigger, it.value()});
    return estado;
}

bool TEstadoFilial::PodeFecharBanco() const
{
    const QString login = usuario.toUpper();
    return login == u"SYSDBA" || login == dono.toUpper() || papel.toUpper() == u"RDB$ADMIN";
}

TEstadoFilial LeEstadoFilial(TIBDatabase& banco)
{
    // One selection: across a slow link each request is a round trip. Kind 0 rows carry the database
    // and one trigger each; kind 1 rows one other attachment each.
    TIBQuery consulta;
    consulta.SetDatabase(&banco);
    consulta.SQL().SetText(QStringLiteral(
        "SELECT 0, M.MON$DATABASE_NAME, CAST(M.MON$CREATION_DATE AS VARCHAR(24)), TRIM(T.RDB$TRIGGER_NAME), "
        "COALESCE(T.RDB$TRIGGER_INACTIVE, 0), CAST(CURRENT_USER AS VARCHAR(63)), CAST(M.MON$OWNER AS VARCHAR(63)), "
        "CAST(CURRENT_ROLE AS VARCHAR(63)), CAST(NULL AS VARCHAR(255)), CAST(NULL AS VARCHAR(24)) "
        "FROM MON$DATABASE M LEFT JOIN RDB$TRIGGERS T ON COALESCE(T.RDB$SYSTEM_FLAG, 0) = 0 "
        "UNION ALL "
        "SELECT 1, A.MON$REMOTE_HOST, CAST(A.MON$REMOTE_ADDRESS AS VARCHAR(24)), A.MON$REMOTE_OS_USER, A.MON$REMOTE_PID, "
        "CAST(A.MON$USER AS VARCHAR(63)), CAST(NULL AS VARCHAR(63)), CAST(NULL AS VARCHAR(63)), A.MON$REMOTE_PROCESS, "
        "CAST(A.MON$TIMESTAMP AS VARCHAR(24)) "
        "FROM MON$ATTACHMENTS A JOIN MON$ATTACHMENTS EU ON EU.MON$ATTACHMENT_ID = CURRENT_CONNECTION "
        "WHERE A.MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND COALESCE(A.MON$SYSTEM_FLAG, 0) = 0 "
        "AND NOT (A.MON$REMOTE_PID IS NOT DISTINCT FROM EU.MON$REMOTE_PID "
        "AND A.MON$REMOTE_ADDRESS IS NOT DISTINCT FROM EU.MON$REMOTE_ADDRESS)"));
    TEstadoFilial estado;
    for (consulta.Open(); !consulta.Eof(); consulta.Next()) {
        const auto texto = [&](int i) { return consulta.Fields(i).AsString().trimmed(); };
        if (consulta.Fields(0).AsInteger() == 0) {
            estado.identidade.arquivo = texto(1);
            estado.identidade.criacao = texto(2);
            estado.usuario = texto(5);
            estado.dono = texto(6);
            estado.papel = texto(7);
            if (!consulta.Fields(3).IsNull())
                estado.triggersAtivas.insert(consulta.Fields(3).AsString(), consulta.Fields(4).AsInteger() == 0);
            continue;
        }
        const auto campo = [&](int i) {
            const QString valor = texto(i);
            return valor.isEmpty() ? QStringLiteral("?") : valor;
        };
        const QString maquina = !texto(1).isEmpty() ? texto(1) : !texto(2).isEmpty() ? texto(2) : QStringLiteral("este servidor");
        QString programa = texto(8);
        const bool outraExecucao = programa.endsWith(kMarca);
        programa.chop(outraExecucao ? kMarca.size() : 0);
        estado.outrasConexoes << QStringLiteral("%1máquina %2, usuário do sistema %3, usuário do banco %4, programa %5 (pid %6), desde %7")
                                     .arg(outraExecucao ? QStringLiteral("outra separação: ") : QString(), maquina, campo(3), campo(5),
                                          programa.isEmpty() ? QStringLiteral("desconhecido") : programa, campo(4), campo(9));
    }
    consulta.Close();
    return estado;
}
