#pragma once
#include "GruposSeparacao.h"

#include <QString>
#include <QStringList>

#include <array>

class TGauge;
class TLabel;
class TIBDatabase;
class TIBTransaction;
class TStringList;
class TRelatorioSeparacao;

// A whole separation run over the branches "00" to "03", the same for every front end (the window,
// velmora-cli, the benchmark): the branch paths checked, the option list built, and for each branch
// in turn the destination connected and the branch driver called.

// For a front end's main(), before anything asks for the time: without TZ the C library looks at
// /etc/localtime again each time the local time is asked for, and a separation asks for today's date
// once per stock movement. Naming the same zone (when TZ is not set) lets it be read once.
void NomeiaFusoHorarioLocal();

// The four branch paths (or connection strings) of a run, for "00", "01", "02", "03" in this order.
using TCaminhosFiliais = std::array<QString, 4>;
inline const std::array<QString, 4> kCodigosFiliais = {QStringLiteral("00"), QStringLiteral("01"), QStringLiteral("02"),
                                                        QStringLiteral("03")};

// The option list of a run: the seven key names as bare lines (the keys of kGrupos, "CAMINHO BD DESTINO",
// "CAMINHO BD ORIGEM"), then "Key=S" for each ticked group in that order.
TStringList ListaParametros(const TGruposSeparacao& grupos);
// The keys of the groups an option list ticks, in their order.
QStringList GruposMarcados(const TStringList& MParams);
// The warning for the first empty branch path ("O caminho do banco de dados da Filial 02 está vazio!"),
// or the empty text when all four are filled. Paths are taken as they are: never trimmed.
QString AvisoCaminhoVazio(const TCaminhosFiliais& caminhos);

struct TResultadoSeparacao {
    bool executada = false;     // false: a branch path was empty, or two databases were one, and nothing ran
    QStringList filiaisComErro; // codes of the branches that failed, in order
    int sinal = 0;              // the signal that interrupted the run, 0 when it ran to its end
    QStringList filiaisInterrompidas;  // codes of the branches the signal stopped and undid, in order
    bool Sucesso() const { return executada && sinal == 0 && filiaisComErro.isEmpty(); }
};

// Runs separations for the front end installed on the calling thread (Application()), which shows every
// message; the gauge and status label are handed to the driver and the copiers; lblFilial names the
// branch at work ("FILIAL 00" ...) and is emptied when the run ends, on every path.
//
// For each branch, in order: the destination is connected and its transaction started (on failure
// "Não foi possível se conectar ao banco de destino. \rMotivo: " + the error is shown, the branch
// fails and the driver is not called for it); then the driver separates it. A failed branch never stops
// the run. At the end "Conversão concluída com sucesso!" (information) when all four succeeded, else
// one error "A separação terminou com erros nas filiais: 01, 02.".
// Every branch's result reaches the listeners (TOuvinteSeparacao::FilialConcluida), also those the
// driver never saw.
class TExecucaoSeparacao {
public:
    TExecucaoSeparacao(TGauge& Barra, TLabel& lblInfo, TLabel& lblFilial);

    // The run's report, fed while it runs (IniciaExecucao ... ConcluiExecucao): the run installs it as a
    // listener for its length. Null for none; programa names the front end in it.
    void SetRelatorio(TRelatorioSeparacao* relatorio, const QString& programa);
    // A log the report is appended to when the run ends, before its last message (empty: none). When it
    // cannot be written, the last message says so in one more line: the operator learns it in the box
    // that ends the run, not in a box of its own.
    void SetLog(const QString& caminho) { log_ = caminho; }

    // Before anything else each run checks that no two of its five databases are the same database
    // (ConflitoDeBancos): when two are, the message is shown as an error and nothing runs. Before the
    // first branch is touched, the triggers that dead runs left off are switched back on
    // (TDiarioTriggers::Recupera). A signal noted by the front end (EInterrupcao, raised at the next
    // row) rolls back the branch in progress, switches its triggers on and ends the run there, with no
    // closing message: the report is marked interrupted and the result carries the signal.
    //
    // A run on connections of its own. The branch paths are checked first (the first empty one is shown
    // as a warning and nothing else happens); then the source is connected once; then the branches.
    TResultadoSeparacao Executa(const QString& origem, const TCaminhosFiliais& filiais, const TGruposSeparacao& grupos);

    // The same run on the caller's connections, which the window owns: the source is used as it stands,
    // connected first when it is not. A source that cannot be connected, or is not in SQL dialect 1, is
    // shown once (ErroDaOrigem) and every branch fails with that text, untouched. ibtTransacaoTavrelo
    // must be the default transaction of ibdTavrelo; after the run ibdTavrelo stays connected to the
    // last branch that connected, with no transaction running.
    TResultadoSeparacao Executa(TIBDatabase& ibdOrigem, TIBDatabase& ibdTavrelo, TIBTransaction& ibtTransacaoTavrelo,
                                const TCaminhosFiliais& filiais, const TStringList& MParams);

    // Points the destination at one branch and starts its transaction. On failure the connection
    // message has been shown, the destination is disconnected and the error text (as shown) is returned;
    // on success the empty text.
    static QString FConectaBancoTavrelo(TIBDatabase& ibdTavrelo, TIBTransaction& ibtTransacaoTavrelo, const QString& MCaminho);

    // The two databases found to be one, as shown to the operator; the empty text when none are.
    // parametrosConexao: the login for the server databases the check connects to.
    static QString RecusaBancosRepetidos(const QString& origem, const TCaminhosFiliais& filiais, const QStringList& parametrosConexao);

private:
    TResultadoSeparacao ExecutaVerificada(TIBDatabase& ibdOrigem, TIBDatabase& ibdTavrelo, TIBTransaction& ibtTransacaoTavrelo,
                                          const TCaminhosFiliais& filiais, const TStringList& MParams);
    // Status label empty and gauge at 0, drawn at once: a branch starts and ends with no stale text.
    void LimpaProgresso();

    TGauge& barra_;
    TLabel& lblInfo_;
    TLabel& lblFilial_;
    TRelatorioSeparacao* relatorio_ = nullptr;
    QString programa_;
    QString log_;
};
