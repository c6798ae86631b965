#pragma once
#include "Dialogos.h"
#include "ExecucaoSeparacao.h"
#include "IBDatabase.h"
#include "IBTransaction.h"

#include <QWidget>

#include <array>
#include <memory>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TBarraProgresso;
class TRotulo;
class TStringList;

// The main window: the source and the four branch database files, the table groups to separate,
// the progress of a run, and the run itself over the branches "00" to "03".
//
// The window owns the two connections for its whole life: ibdOrigem (the source, connected when its
// file is picked) and ibdTavrelo (the destination, connected to each branch file in turn); every
// other part of the system receives them as arguments. It is also the core's front end while it
// exists: message boxes go through its dialogs, and the gauge and status label of a run are its own.
// Everything runs on the user-interface thread; a run runs inside the click of "Separar" and lets
// the window handle pending messages while rows are copied.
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
    // Connects the destination to one branch file and starts its transaction. False, after the
    // connection message, when the file cannot be opened; the destination is then disconnected.
    bool FConectaBancoTavrelo(const QString& MCaminho);

    // Once per start, after the window is shown: a warning box when the settings file holds a password
    // that others can read, then the triggers that dead runs left off are switched back on (a box
    // for each branch put right or still unreachable).
    void VerificaInicio();

    // True while a run goes on.
    bool Separando() const { return separando_; }
    // How often a run lets the window handle pending messages, in milliseconds (0: every row).
    void SetIntervaloMensagens(int milissegundos) { frontEnd_.SetIntervalo(milissegundos); }

    TIBDatabase& Origem() { return ibdOrigem; }
    TIBTransaction& TransacaoOrigem() { return ibtTransacaoOrigem; }
    TIBDatabase& Destino() { return ibdTavrelo; }
    TIBTransaction& TransacaoDestino() { return ibtTransacaoTavrelo; }

    static constexpr int kLargura = 636;
    static constexpr int kAltura = 483;

protected:
    // While a run goes on the window stays open: the run holds both connections.
    void closeEvent(QCloseEvent* event) override;

private:
    // One row of branches "00" to "03": its path field and its picker.
    struct TFilial {
        QLineEdit* edtCaminho;
        QPushButton* btnAbrir;
    };

    void CriaControles();
    void DefineOrdemTab();
    void LigaEventos();
    void EscolheFilial(const TFilial& filial);
    // A warning when the path just chosen (0 the source, 1 to 4 the branches) names a database that
    // another row names too (the run would refuse them).
    void AvisaBancoRepetido(int escolhido);
    void HabilitaBotoes(bool habilitados);
    TCaminhosFiliais Caminhos() const;
    template <typename Acao>
    void Protegido(Acao&& acao);

    // Declared before everything that reports through them.
    std::unique_ptr<TDialogos> dialogosProprios_;
    TDialogos* dialogos_;
    TFrontEndJanela frontEnd_;
    TFrontEndScope escopoFrontEnd_;

    TIBDatabase ibdOrigem;
    TIBTransaction ibtTransacaoOrigem;
    TIBDatabase ibdTavrelo;
    TIBTransaction ibtTransacaoTavrelo;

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
};
