#pragma once
#include "Dialogos.h"
#include "EsperaJanela.h"
#include "ExecucaoSeparacao.h"
#include "LeituraJanela.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;
class TBarraProgresso;
class TDesfazerJanela;
class TExecucaoJanela;
class TRotulo;
class TStringList;

// The main window: the source and the four branch database files, the table groups to separate,
// the progress of a run, and the run itself over the branches "00" to "03".
//
// The window holds no database between runs: a pick attaches to check the file and lets it go, and
// each run (TExecucaoJanela, on a thread of its own) connects what it needs and lets it go when it
// ends. The window shows the run's progress and its messages as they arrive and never waits for it:
// message boxes are shown one at a time, in the run's order, while the run goes on. On the window's
// own thread it is also the core's front end (the boxes at start-up).
class TFPrincipal final : public QWidget {
    Q_OBJECT

public:
    // Dialogos opens the message boxes and file pickers; null means the real ones. It must outlive
    // the window.
    explicit TFPrincipal(TDialogos* dialogos = nullptr, QWidget* parent = nullptr);
    ~TFPrincipal() override;

    // The click handlers. A handler never lets an error out: an error nobody else reported is shown
    // in an error box, as the application's default error display.
    void btnAbrirOrigemClick(QObject* Sender);
    void btnAbrirFilial00Click(QObject* Sender);
    void btnAbrirFilial01Click(QObject* Sender);
    void btnAbrirFilial02Click(QObject* Sender);
    void btnAbrirFilial03Click(QObject* Sender);
    void btnConverterClick(QObject* Sender);
    void btnSairClick(QObject* Sender);

    // True when a branch path is empty, after a warning about the first empty one.
    bool VerificaCaminhoBDVazio();
    // The seven buttons and the box of table groups (its check boxes follow it); nothing else.
    void DesabilitaBotoes();
    void HabilitaBotoes();
    // The option list of a run: the seven key names as bare lines, then "Key=S" for each ticked group.
    void pIniciaListaParametros(TStringList& MParams);
    void pCarregaParametros(TStringList& MParams);

    // Once per start, after the window is shown, on a thread of its own (TEsperaJanela) while the
    // window answers: a warning box when the settings file holds a password that others can read,
    // then the triggers that dead runs left off are switched back on (a box for each branch put right
    // or still unreachable). Meanwhile the status label says which databases are waited for, and
    // "Separar" and the readings wait. Returns at once.
    void VerificaInicio();
    // True while the window waits for the start-up's checks or a pick's (each on a thread of its own).
    bool Esperando() const;

    // Escape, or "Parar..." in the window's context menu: after the operator confirms, a run stops as
    // on SIGINT (the branch in progress rolled back, its triggers on again, the branches done stay
    // done) and the window then says what was done and what was not; a preview or a verification
    // stops the same way; the checks the window waits for are given up (their results dropped).
    // Nothing when nothing goes on.
    void PedeParada();
    // What the status label says from the operator's confirmed stop until the run or the reading has
    // ended (its rows go on until the next one, and the branch in progress is then undone).
    static const QString kParandoSeparacao;
    static const QString kParandoLeitura;
    // Ctrl+U after a run the operator stopped: such a run has no summary.
    static const QString kSemResumo;
    // What the status label says once a step of the branch on screen that shows no text of its own (a
    // commit, a table emptied, a connection) has lasted kPassoLongoMs.
    static QString TextoPassoLongo(const QString& filial);
    static constexpr int kPassoLongoMs = 500;

    // True while a run goes on: from "Separar" until the run has ended and let everything go.
    bool Separando() const { return separando_; }
    // How often a run sends its progress while rows are copied, in milliseconds (0: every row).
    void SetIntervaloMensagens(int milissegundos);

    // A preview of the separation or a verification of the branches with the window's five paths and
    // its ticks (TelaPrincipalLeituras.cpp), from the window's context menu or its shortcuts: Ctrl+P
    // "Prévia da separação...", Ctrl+R "Verificar as filiais...". Empty paths are warned of as for a
    // run and nothing starts. It reads on a thread of its own (TLeituraJanela) with the window as during
    // a run: the buttons and the groups disabled, the progress in lblFilial, lblInfo and Barra, a close
    // or a signal answered when it has ended; then its result comes up in a dialog of its own
    // (TDialogoLeitura). It writes nothing to the branches but what a dead run's journal asks for.
    void IniciaLeitura(TTipoLeitura tipo);
    // True while a preview or a verification goes on.
    bool Lendo() const;

    // SIGINT or SIGTERM (TSinaisJanela): a run in progress stops at its next row (its branch rolled
    // back, its triggers on again) and the window closes when it has ended; with no run it closes at
    // once. Either way any box still open is closed with it, and the program's loop ends with
    // CodigoSaida().
    void SinalRecebido(int sinal);
    // The status the program ends with: 128 + the signal that closed the window; 1 when it closed after
    // a run that failed, when asked to close during it; else 0.
    int CodigoSaida() const { return codigoSaida_; }

    static constexpr int kLargura = 636;
    static constexpr int kAltura = 483;

    // The information box a close request gets while a run goes on.
    static const QString kFechaAoTerminar;
    // The questions before a stop.
    static const QString kPerguntaPararSeparacao;
    static const QString kPerguntaPararEspera;
    static const QString kPerguntaPararLeitura;
    static const QString kPerguntaPararDesfazer;
    // The warning of a preview or a verification asked for with no source.
    static const QString kOrigemVazia;

    // "Desfazer a última separação…" in the context menu (TelaPrincipalDesfazer.cpp): the newest copy of
    // each branch with a path is looked up on a thread of its own (TDesfazerJanela), then the operator
    // is asked, branch by branch, before anything is written, with the copy and, for a branch changed
    // since its separation, what it would lose; the branches confirmed are put back one after another
    // with the window as during a run (stopped as a run is), and a box tells what each became.
    void IniciaDesfazer();
    // True while the undo looks for copies or puts branches back.
    bool Desfazendo() const;
    // The menu's "Separar sem cópia": the next run keeps no copy of what it replaces (off by default,
    // and off again once a run has started).
    bool SemCopia() const;
    static const QString kNadaADesfazer;

protected:
    // While a run goes on the window stays open, since the run holds the databases: the operator is
    // told so once (a box that does not hold the run), and the window closes by itself, and the
    // program ends, when the run has ended.
    void closeEvent(QCloseEvent* event) override;
    // Return or Enter on a focused button presses it, as Space does.
    bool eventFilter(QObject* objeto, QEvent* evento) override;

private:
    // One row of branches "00" to "03": its path field and its picker.
    struct TFilial {
        QLineEdit* edtCaminho;
        QPushButton* btnAbrir;
    };

    void CriaControles();
    void NomeiaParaLeitoresDeTela();
    void DefineOrdemTab();
    void LigaEventos();
    // The control that had the focus when a run or a reading started has it again when it ends
    // ("Separar" when that one is gone or disabled).
    void GuardaFoco();
    void DevolveFoco();
    // The gauge and the two labels as before a run, a reading or an undo.
    void LimpaVisor();
    // A signal that came while the work had no row to stop at ends the window all the same: true
    // when it did (sinal, else the one received meanwhile).
    bool EncerraPorSinal(int sinal);
    void EscolheFilial(const TFilial& filial);
    void HabilitaBotoes(bool habilitados);
    TCaminhosFiliais Caminhos() const;
    TGruposSeparacao Grupos() const;
    // The run's display and messages as they arrive, and its end.
    void MostraProgresso(const QString& filial, const QString& info, int maximo, int progresso);
    void Mensagem(const QString& texto, TMsgDlgType tipo);
    void SeparacaoTerminada(int sinal, bool sucesso, const QString& parada);
    // The checks waited for (TelaPrincipalEsperas.cpp): 0 the start-up's, 1 the source's pick, 2 to 5
    // the branches'. The status label shows what the first still going waits for.
    void CriaEsperas();
    void IniciaEspera(size_t indice, const QString& situacao, std::function<void(TEsperaJanela::TRelato&)> trabalho);
    void EsperaTerminada();
    void MostraSituacao();
    void HabilitaParada();
    // The one place where the window asks what goes on (a run, a reading) to stop; the status label
    // says so until it has ended.
    void SolicitaParada();
    bool ParadaPendente() const;
    // A question about what goes on, withdrawn when that ends by itself while it is open.
    enum class TPergunta { Nenhuma, Separacao, Leitura, Espera };
    bool Pergunta(TPergunta qual, const QString& texto);
    void RetiraPergunta(TPergunta qual);
    // A long step without a text of its own on screen: TextoPassoLongo once it has lasted.
    void PassoLongo();
    // The pick's checks of a file (that it names no database another row names; the source, that it
    // opens), on a thread of their own.
    void VerificaEscolha(int escolhido);
    // Closes the window with whatever box is open; what was still to be shown goes to standard error.
    void Encerra();
    template <typename Acao>
    void Protegido(Acao&& acao);
    // The preview and the verification (TelaPrincipalLeituras.cpp): the reading, its menu and
    // shortcuts; its end; its result once no box is on screen; the menu's entries follow the buttons.
    void CriaLeituras();
    void LeituraTerminada(int sinal);
    void MostraResultadoPendente();
    void HabilitaLeituras(bool habilitadas);
    QString TextoFechaAoTerminar() const;
    // The undo (TelaPrincipalDesfazer.cpp): its menu entries, the copies found, its end.
    void CriaDesfazer();
    void DesfazerLido(int sinal, bool parado);
    void DesfazerTerminado(int sinal, bool sucesso, const QString& resultado);

    // Declared before everything that reports through them.
    std::unique_ptr<TDialogos> dialogosProprios_;
    TDialogos* dialogos_;
    TFrontEndJanela frontEnd_;
    TFrontEndScope escopoFrontEnd_;

    QWidget* pnlCabecalho = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* edtCaminhoBDOrigem = nullptr;
    QPushButton* btnAbrirOrigem = nullptr;
    QLineEdit* edtCaminhoFilial00 = nullptr;
    QLineEdit* edtCaminhoFilial01 = nullptr;
    QLineEdit* edtCaminhoFilial02 = nullptr;
    QLineEdit* edtCaminhoFilial03 = nullptr;
    QPushButton* btnAbrirFilial00 = nullptr;
    QPushButton* btnAbrirFilial01 = nullptr;
    QPushButton* btnAbrirFilial02 = nullptr;
    QPushButton* btnAbrirFilial03 = nullptr;
    QGroupBox* gbxTabelasConverter = nullptr;
    QCheckBox* chkClientes = nullptr;
    QCheckBox* chkFornecedores = nullptr;
    QCheckBox* chkProdutos = nullptr;
    QCheckBox* chkContasPagar = nullptr;
    QCheckBox* chkContasReceber = nullptr;
    TRotulo* lblFilial = nullptr;
    TRotulo* lblInfo = nullptr;
    TBarraProgresso* Barra = nullptr;
    QPushButton* btnConverter = nullptr;
    QPushButton* btnSair = nullptr;

    std::array<TFilial, 4> filiais_{};
    std::array<QCheckBox*, kGrupos.size()> marcas_{};  // the check boxes of kGrupos, in its order
    bool separando_ = false;
    bool fecharAoTerminar_ = false;  // a close was asked for during the run
    bool encerrando_ = false;
    int codigoSaida_ = 0;
    // Boxes waiting for the one on screen to be closed, in order.
    std::deque<std::pair<QString, TMsgDlgType>> mensagens_;
    bool mostrandoMensagem_ = false;
    TExecucaoJanela* execucao_ = nullptr;  // a child: destroyed with the window, after its run has ended
    QPointer<QWidget> focoAntes_;          // given back when a run or a reading ends: its buttons were disabled
    TLeituraJanela* leitura_ = nullptr;    // the same for a preview or a verification
    QMenu* mnuLeituras = nullptr;
    QAction* actPrevia = nullptr;
    QAction* actVerificacao = nullptr;
    QAction* actResumo = nullptr;          // what the last run did (TExecucaoJanela::UltimoResumo)
    bool resultadoPendente_ = false;  // a reading's result waits for the box on screen to be closed
    std::array<TEsperaJanela*, 6> esperas_{};  // children; a check still going is abandoned with the window
    QAction* actParar = nullptr;
    bool encerrarAposMensagens_ = false;  // a close came during a run that failed: its boxes first
    TPergunta perguntaAberta_ = TPergunta::Nenhuma;
    bool semResumo_ = false;              // the last run was stopped by the operator: it has no summary
    QTimer* tmrPassoLongo = nullptr;      // restarted by each picture of a run that shows no status text
    TDesfazerJanela* desfazer_ = nullptr;  // a child: destroyed with the window, after its step has ended
    QAction* actDesfazer = nullptr;
    QAction* actSemCopia = nullptr;
    QStringList semCopiaLidas_;            // the branches the undo found nothing to put back in, for its box
};
