#include "RetencaoFilial.h"

#include "DiarioTriggers.h"
#include "Errors.h"
#include "FrontEnd.h"
#include "IBDatabase.h"
#include "PosseFilial.h"

#include <algorithm>
#include <QCoreApplication>

#include <chrono>
#include <thread>

namespace {

// Giving a branch back is tried for this long: a program that took the one place meanwhile (its ERP
// logging in as SYSDBA) usually lets go within it.
constexpr int kEsperaDevolucaoMs = 3000;

// Who is attached to banco now, from an attachment of its own (best effort: for a message).
QStringList ConexoesAgora(const QString& banco, const QStringList& login)
{
    try {
        TIBDatabase db;
        db.SetParams(login);
        db.SetDatabaseName(banco);
        db.Open();
        return LeEstadoFilial(db).outrasConexoes;
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

QString TextoFilialEmUso(const QString& banco, const QStringList& conexoes)
{
    return QStringLiteral("A filial %1 está em uso por outros programas, e nada foi alterado nela: %2. "
                          "Feche esses programas e separe de novo.")
        .arg(banco, conexoes.join(QStringLiteral("; ")));
}

QString TextoSemDireitoDeFechar(const QString& usuario, const QString& banco, const QString& dono)
{
    return QStringLiteral("O usuário %1 não pode separar a filial %2: enquanto as triggers dela estão desativadas, a separação a fecha "
                          "aos outros programas (modo de manutenção do Firebird), o que só o SYSDBA, o dono do banco (%3) ou quem entra "
                          "com o papel RDB$ADMIN pode fazer; nada foi alterado nela. Separe com um desses usuários.")
        .arg(usuario, banco, dono);
}

QString ImpedimentoDeRetencao(TIBDatabase& banco)
{
    if (!banco.Remote())
        return {};
    const TEstadoFilial estado = LeEstadoFilial(banco);
    if (!estado.PodeFecharBanco())
        return TextoSemDireitoDeFechar(estado.usuario, banco.DatabaseName(), estado.dono);
    return estado.outrasConexoes.isEmpty() ? QString() : TextoFilialEmUso(banco.DatabaseName(), estado.outrasConexoes);
}

QString TextoFilialFechada(const QString& banco, const QString& pastaDiario)
{
    // Nobody else can attach to ask the engine who holds it; a run of this user on this machine has
    // said so in the journal.
    QStringList quem;
    try {
        const QString nome = TDiarioTriggers::NomeNoDiario(banco);
        for (const auto& e : TDiarioTriggers(pastaDiario).Entradas())
            if (e.retida && e.banco == nome && e.pid != QCoreApplication::applicationPid() && TDiarioTriggers::ProcessoVivo(e.pid, e.inicioProcesso))
                quem << QStringLiteral("pela separação do processo %1 desta máquina, desde %2")
                            .arg(e.pid)
                            .arg(e.desde.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
    } catch (const std::exception&) {
        // An unreadable journal only leaves the holder unnamed.
    }
    return QStringLiteral("A filial %1 está fechada aos outros programas (modo de manutenção do Firebird) %2; nada foi alterado nela. "
                          "Espere essa separação terminar e separe de novo.")
        .arg(banco, quem.isEmpty() ? QStringLiteral("por outra separação (de outra máquina ou de outro usuário), ou por alguém que a pôs em manutenção")
                                   : quem.join(QStringLiteral(", ")));
}

TRetencaoFilial::TRetencaoFilial(TDiarioTriggers& diario, TIBDatabase& destino, const TIdentidadeBanco& identidade, int esperaSegundos)
    : diario_(diario), destino_(destino), esperaSegundos_(std::max(0, esperaSegundos))
{
    // Recorded before the mode is asked for: from here on a killed run leaves the next start a note.
    id_ = diario.RegistraRetencao(destino.DatabaseName(), identidade);
    destino.Close();
    try {
        destino.Open({QStringLiteral("shutdown=single"), QStringLiteral("shutdown_wait=%1").arg(esperaSegundos_)});
    } catch (const EDatabaseError& erro) {
        // The mode was not had: the branch is as it was, and so is the journal.
        QString texto;
        if (erro.IsShutdownFailed()) {
            const QStringList conexoes = ConexoesAgora(destino.DatabaseName(), destino.Params());
            texto = conexoes.isEmpty()
                        ? QStringLiteral("A filial %1 está em uso por outros programas que não saíram em %2 s, e nada foi alterado nela: %3\r"
                                         "Feche esses programas e separe de novo.")
                              .arg(destino.DatabaseName())
                              .arg(esperaSegundos_)
                              .arg(erro.Message())
                        : TextoFilialEmUso(destino.DatabaseName(), conexoes);
        } else if (erro.IsShutdown()) {
            texto = TextoFilialFechada(destino.DatabaseName(), diario.Pasta());
        } else {
            texto = QStringLiteral("Não foi possível fechar a filial %1 aos outros programas; nada foi alterado nela. Motivo: %2")
                        .arg(destino.DatabaseName(), erro.Message());
        }
        try {
            diario.Remove(id_);
        } catch (const std::exception&) {
            // A stale record only makes the next start find the branch in normal use.
        }
        throw EFilialOcupada(texto);
    }
}

TRetencaoFilial::~TRetencaoFilial()
{
    QString erro;
    if (!Devolve(erro))
        Application().MessageDlg(erro, TMsgDlgType::mtError);
}

bool TRetencaoFilial::Devolve(QString& erro)
{
    if (encerrada_)
        return true;
    encerrada_ = true;
    // The mode admits one attachment: ours goes first, so that the engine lets the one that ends it in.
    destino_.Close();
    try {
        DevolveAoUsoNormal(destino_.DatabaseName(), destino_.Params());
    } catch (const std::exception& e) {
        erro = QStringLiteral("A filial %1 ficou fechada aos outros programas (modo de manutenção do Firebird): %2\r"
                              "O diário das triggers guarda o registro: o próximo início do programa a devolve ao uso normal; "
                              "até lá, devolva-a à mão se precisar (gfix -online).")
                   .arg(destino_.DatabaseName(), MessageOf(e));
        return false;
    }
    try {
        diario_.Remove(id_);
    } catch (const std::exception& e) {
        // The branch is back; a stale record only makes the next start look at it once more.
        Application().MessageDlg(MessageOf(e), TMsgDlgType::mtWarning);
    }
    return true;
}

QString TRetencaoFilial::Mantem()
{
    encerrada_ = true;
    destino_.Close();
    return QStringLiteral("A filial %1 continua fechada aos outros programas (modo de manutenção do Firebird), para que ninguém grave "
                          "nela com as triggers desativadas: o próximo início do programa as ativa e a devolve ao uso normal.")
        .arg(destino_.DatabaseName());
}

void DevolveAoUsoNormal(const QString& banco, const QStringList& login)
{
    const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEsperaDevolucaoMs);
    for (;;) {
        try {
            TIBDatabase::AttachAndDetach(banco, login, {QStringLiteral("online=normal")});
            return;
        } catch (const EDatabaseError& erro) {
            // In normal use already.
            if (erro.IsBadShutdownMode())
                return;
            if (std::chrono::steady_clock::now() >= limite) {
                if (erro.IsShutdown())
                    throw EVelmoraError(QStringLiteral("outra conexão ocupa o único lugar que o modo de manutenção admite (%1).")
                                            .arg(erro.Message()));
                throw;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}
