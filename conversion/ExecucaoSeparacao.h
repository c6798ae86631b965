#pragma once
#include "ContextoExecucao.h"
#include "GruposSeparacao.h"
#include "MesmoBanco.h"

#include <QString>
#include <QStringList>

#include <array>
#include <vector>

class TFrontEnd;
class TGauge;
class TLabel;
class TIBDatabase;
class TIBTransaction;
class TOuvinteSeparacao;
class TStringList;
class TRelatorioSeparacao;
struct TFimFilial;

// The one run of a separation over the branches "00" to "03", the same for every front end (the
// window, velmora-cli, the benchmark, the tests): the identity check, the journal of triggers, the
// source's snapshot, the branch loop (one at a time or side by side), the report and log, and the
// closing message.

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
// What a branch's messages begin with: "Filial 02: ".
QString PrefixoFilial(const QString& filial);

struct TResultadoSeparacao {
    bool executada = false;     // false: a branch path was empty, or two databases were one, and nothing ran
    QStringList filiaisComErro; // codes of the branches that failed, in order
    int sinal = 0;              // the signal that interrupted the run, 0 when it ran to its end
    QStringList filiaisInterrompidas;  // codes of the branches the signal stopped and undid, in order
    bool Sucesso() const { return executada && sinal == 0 && filiaisComErro.isEmpty(); }
};

// What a stopped run left of each branch, codes in branch order: separated, failed on their own
// (not undone by the stop), and never reached. The branches the stop undid are in
// TResultadoSeparacao::filiaisInterrompidas.
struct TFiliaisAposParada {
    QStringList separadas, comErro, naoAlcancadas;
};
TFiliaisAposParada FiliaisAposParada(const TResultadoSeparacao& resultado, const TRelatorioSeparacao& relatorio);

// What shows one branch of a run. The front end gets the branch's messages and its pending-message
// calls; null means the front end installed on the thread that called Executa. lblFilial, when given,
// names the branch ("FILIAL 02") from before it is connected until the next branch takes its place,
// and is emptied when the run ends. Side by side, each branch uses its display only on its own
// thread: four displays, or one whose front end may be called from several threads.
struct TVisorFilial {
    TFrontEnd* frontEnd = nullptr;
    TGauge* barra = nullptr;
    TLabel* lblInfo = nullptr;
    TLabel* lblFilial = nullptr;
    TOuvinteSeparacao* ouvinte = nullptr;
};
using TVisoresFiliais = std::array<TVisorFilial, 4>;

// Messages go to the front end installed on the calling thread, a branch's to its display's front end
// after the branch has ended (rolled back or committed, its triggers on again, its database let go),
// each beginning "Filial 02: ". Nothing waits for the operator while a branch holds anything.
//
// Executa, in order: the first empty branch path is shown as a warning and nothing else happens; two of
// the five databases that are one (ConflitoDeBancos) are shown as an error and nothing runs; the
// triggers that dead runs left off are switched back on (TDiarioTriggers::Recupera); the source is
// connected and one state of it taken, read by every branch (see TModo; a source that cannot serve is shown
// once, and every branch then fails untouched with that text); the branches are separated, each on a
// destination connection of its own that ends with it; the source is let go; the report is closed and
// appended to the log; then "Conversão concluída com sucesso!" (information) when all four succeeded,
// else one error "A separação terminou com erros nas filiais: 01, 02.". A failed branch never stops
// the others. A signal noted by the front end (EInterrupcao, raised at the next row) rolls back the
// branch it reaches and switches its triggers on; one at a time the run ends there, side by side the
// other branches are stopped the same way; there is no closing message and the report is marked
// interrupted (and appended to the log all the same). The report's duration begins with Executa, its
// checks included. No database stays attached when Executa returns.
class TExecucaoSeparacao {
public:
    // LadoALado: the four branches at once, each on a thread of its own, all reading one state of the
    // source: each on a source connection of its own whose snapshot was proven to see exactly what
    // the others see (IniciaInstantaneosIguais), on the embedded engine as through a server; when that
    // cannot be proven, all on the one snapshot of one shared connection (Firebird 3 cannot share a snapshot
    // between attachments; the client library serialises the calls on the shared one). The context's
    // instantaneoUnico keeps the shared one (for measuring). Sequencial: one after
    // another on the calling thread, on the shared snapshot; a signal stops the run at the branch it
    // reaches.
    enum class TModo { Sequencial, LadoALado };

    TExecucaoSeparacao(const TVisoresFiliais& visores, TModo modo);
    // One display for the four branches, one at a time, on the calling thread's front end.
    TExecucaoSeparacao(TGauge& Barra, TLabel& lblInfo, TLabel& lblFilial);

    // The run's report, fed while it runs (IniciaExecucao ... ConcluiExecucao): the run installs it as a
    // listener for its length, the branches in their order 00 to 03. Null for none; programa names the
    // front end in it.
    void SetRelatorio(TRelatorioSeparacao* relatorio, const QString& programa);
    // A log the report is appended to when the run ends, before its last message (empty: none). When it
    // cannot be written, the last message says so in one more line: the operator learns it in the box
    // that ends the run, not in a box of its own.
    void SetLog(const QString& caminho) { log_ = caminho; }
    // A file the front end writes after the run (velmora-cli's report), named by what it is ("o
    // relatório"): refused with the databases, as the log is, before anything is written.
    void AcrescentaArquivoGravado(const QString& papel, const QString& caminho) { gravados_.push_back({papel, caminho}); }

    // What the runs of this object take from their caller (the stop, the link profile, the login, the
    // waits); by default a run makes its own stop, which signals request, and reads the login settings.
    void SetContexto(const TContextoExecucao& contexto) { contexto_ = contexto; }
    const TContextoExecucao& Contexto() const { return contexto_; }

    TResultadoSeparacao Executa(const QString& origem, const TCaminhosFiliais& filiais, const TGruposSeparacao& grupos);
    // What the last Executa did, for an operator who asks (lines joined by "\r"): the first line of its
    // closing message, the run's duration, each branch's rows written or its error (first line), and
    // the log it was appended to ("Registro da separação: ..."). Empty when it had no report (SetRelatorio)
    // or did not reach its end (refused, interrupted).
    const QString& Resumo() const { return resumo_; }

    // Points the destination at one branch and starts its transaction. On failure the connection
    // message has been shown, the destination is disconnected and the error text (as shown) is returned;
    // on success the empty text.
    static QString FConectaBancoTavrelo(TIBDatabase& ibdTavrelo, TIBTransaction& ibtTransacaoTavrelo, const QString& MCaminho,
                                        const QString& pastaDiario);

    // The two databases found to be one, or a file the run writes that is a database, as shown to the
    // operator; the empty text when none are. parametrosConexao: the login for the server databases
    // the check connects to.
    static QString RecusaBancosRepetidos(const QString& origem, const TCaminhosFiliais& filiais, const QStringList& parametrosConexao,
                                         const std::vector<TArquivoGravado>& gravados = {});

private:
    // The checks before anything is opened: an empty branch path, two roles on one database, the
    // journal of triggers put right and writable, the log; true (and said) when the run must not go on.
    bool Recusada(const QString& origem, const TCaminhosFiliais& filiais, const QStringList& login, TFrontEnd& frontEnd);
    // The branches' ends joined into the run's result and report, the log and the last message.
    TResultadoSeparacao Conclusao(const std::array<TFimFilial, 4>& fins, std::array<TRelatorioSeparacao, 4>& relatoriosFiliais,
                                  const TCaminhosFiliais& filiais, TFrontEnd& frontEnd);

    TVisoresFiliais visores_;
    TModo modo_;
    TRelatorioSeparacao* relatorio_ = nullptr;
    QString programa_;
    QString log_;
    std::vector<TArquivoGravado> gravados_;
    QString resumo_;
    TContextoExecucao contexto_;
};
