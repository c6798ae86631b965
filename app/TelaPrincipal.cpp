#include "TelaPrincipal.h"

#include "Abort.h"
#include "Aparencia.h"
#include "Componentes.h"
#include "DesfazerJanela.h"
#include "Errors.h"
#include "ExecucaoJanela.h"
#include "ExecucaoSeparacao.h"
#include "Interrupcao.h"
#include "RelatorioSeparacao.h"
#include "StringList.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <cstdio>

namespace {

const QString kFiltroBanco = QStringLiteral("*.FB|*.FB");

QString PastaDoPrograma()
{
    return PastaInicialDosSeletores(QCoreApplication::applicationDirPath());
}

QLabel* NovoRotulo(QWidget* pai, const char* nome, const QString& texto, const QRect& area)
{
    auto* rotulo = new QLabel(texto, pai);
    rotulo->setObjectName(QString::fromLatin1(nome));
    rotulo->setGeometry(area);
    rotulo->setTextFormat(Qt::PlainText);
    rotulo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    rotulo->setFont(aparencia::Tahoma(11, true));
    return rotulo;
}

QLineEdit* NovoCaminho(QWidget* pai, const char* nome, const QRect& area)
{
    auto* campo = new QLineEdit(pai);
    campo->setObjectName(QString::fromLatin1(nome));
    campo->setGeometry(area);
    campo->setEnabled(false);  // display only: a path is chosen through its picker
    return campo;
}

QPushButton* NovoBotao(QWidget* pai, const char* nome, const QString& texto, const QRect& area, const QString& glifo)
{
    auto* botao = new QPushButton(texto, pai);
    botao->setObjectName(QString::fromLatin1(nome));
    botao->setGeometry(area);
    botao->setAutoDefault(false);
    PoeGlifo(*botao, glifo);
    return botao;
}

QCheckBox* NovaMarca(QWidget* pai, const QString& nome, const QString& texto, const QRect& area)
{
    auto* marca = new QCheckBox(texto, pai);
    marca->setObjectName(nome);
    marca->setGeometry(area);
    // The group's font, given explicitly: under an application style sheet a check box does not
    // inherit its parent's font.
    marca->setFont(pai->font());
    return marca;
}

} // namespace

TFPrincipal::TFPrincipal(TDialogos* dialogos, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      dialogosProprios_(dialogos ? nullptr : std::make_unique<TDialogosQt>()),
      dialogos_(dialogos ? dialogos : dialogosProprios_.get()),
      frontEnd_(*this, *dialogos_),
      escopoFrontEnd_(frontEnd_)
{
    setObjectName(QStringLiteral("FPrincipal"));
    setWindowTitle(QStringLiteral("Velmora"));
    setFont(aparencia::Tahoma(11));
    setFixedSize(kLargura, kAltura);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    setWindowIcon(aparencia::IconePrograma());

    InstalaAcessibilidade();
    CriaControles();
    NomeiaParaLeitoresDeTela();
    DefineOrdemTab();
    LigaEventos();

    execucao_ = new TExecucaoJanela(this);
    connect(execucao_, &TExecucaoJanela::progresso, this, &TFPrincipal::MostraProgresso);
    connect(execucao_, &TExecucaoJanela::mensagem, this, &TFPrincipal::Mensagem);
    connect(execucao_, &TExecucaoJanela::terminada, this, &TFPrincipal::SeparacaoTerminada);
    CriaLeituras();
    CriaDesfazer();
    CriaEsperas();
    tmrPassoLongo = new QTimer(this);
    tmrPassoLongo->setSingleShot(true);
    tmrPassoLongo->setInterval(kPassoLongoMs);
    connect(tmrPassoLongo, &QTimer::timeout, this, &TFPrincipal::PassoLongo);

    // The client area centred on the desktop (setGeometry places the client area, not the frame).
    if (const QScreen* tela = screen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), tela->availableGeometry()));
}

TFPrincipal::~TFPrincipal()
{
    // A run still going on ends first: it reports to this window until then.
    delete execucao_;
    delete leitura_;
    delete desfazer_;
}

void TFPrincipal::SetIntervaloMensagens(int milissegundos)
{
    execucao_->SetIntervalo(milissegundos);
    leitura_->SetIntervalo(milissegundos);
    desfazer_->SetIntervalo(milissegundos);
}

void TFPrincipal::CriaControles()
{
    pnlCabecalho = new QWidget(this);
    pnlCabecalho->setObjectName(QStringLiteral("pnlCabecalho"));
    pnlCabecalho->setGeometry(0, 0, 633, 73);
    // Colours of the header given as the controls' own style sheets, which win over any visual style.
    pnlCabecalho->setAttribute(Qt::WA_StyledBackground);
    pnlCabecalho->setStyleSheet(QStringLiteral("#pnlCabecalho { background-color: #ffffff; }"));

    auto* imgLogo = new TImagem(pnlCabecalho, QPixmap(QStringLiteral(":/images/logo.png")));
    imgLogo->setObjectName(QStringLiteral("imgLogo"));
    imgLogo->setGeometry(1, 10, 137, 64);
    auto* imgComp = new TImagem(pnlCabecalho, QPixmap(QStringLiteral(":/images/empresa.png")));
    imgComp->setObjectName(QStringLiteral("imgComp"));
    imgComp->setGeometry(503, 1, 132, 71);

    Label2 = NovoRotulo(pnlCabecalho, "Label2", QStringLiteral("Velmora"), QRect(150, 25, 335, 18));
    Label2->setFont(aparencia::Tahoma(15, true));
    // maroon letters on the label's own red, not on the panel's white
    Label2->setStyleSheet(QStringLiteral("#Label2 { color: #800000; background-color: #ff0000; }"));

    NovoRotulo(this, "Label3", QStringLiteral("Caminho do Banco de Dados de Origem (Tavrelo):"), QRect(3, 79, 278, 13));
    edtCaminhoBDOrigem = NovoCaminho(this, "edtCaminhoBDOrigem", QRect(3, 94, 516, 21));
    const QString glifoAbrir = QStringLiteral(":/images/glifo-abrir.png");
    btnAbrirOrigem = NovoBotao(this, "btnAbrirOrigem", QStringLiteral("Abrir"), QRect(533, 91, 83, 25), glifoAbrir);

    // The four branch rows, 41 pixels apart: label, path field and picker.
    struct Linha {
        const char* rotulo;
        const char* caminho;
        const char* botao;
        QLineEdit** edt;
        QPushButton** btn;
    };
    const Linha linhas[] = {{"Label1", "edtCaminhoFilial00", "btnAbrirFilial00", &edtCaminhoFilial00, &btnAbrirFilial00},
                            {"Label4", "edtCaminhoFilial01", "btnAbrirFilial01", &edtCaminhoFilial01, &btnAbrirFilial01},
                            {"Label5", "edtCaminhoFilial02", "btnAbrirFilial02", &edtCaminhoFilial02, &btnAbrirFilial02},
                            {"Label6", "edtCaminhoFilial03", "btnAbrirFilial03", &edtCaminhoFilial03, &btnAbrirFilial03}};
    for (int i = 0; i < 4; ++i) {
        const Linha& l = linhas[i];
        const int desloca = 41 * i;
        NovoRotulo(this, l.rotulo, QStringLiteral("Caminho do Banco de Dados - FILIAL 0%1: ").arg(i), QRect(3, 140 + desloca, 228, 13));
        *l.edt = NovoCaminho(this, l.caminho, QRect(3, 154 + desloca, 516, 21));
        *l.btn = NovoBotao(this, l.botao, QStringLiteral("Abrir"), QRect(534, 151 + desloca, 83, 25), glifoAbrir);
        filiais_[static_cast<size_t>(i)] = {*l.edt, *l.btn};
    }

    gbxTabelasConverter = new QGroupBox(QStringLiteral("Tabelas à serem separadas"), this);
    gbxTabelasConverter->setObjectName(QStringLiteral("gbxTabelasConverter"));
    gbxTabelasConverter->setGeometry(8, 322, 612, 67);
    gbxTabelasConverter->setFont(aparencia::Tahoma(11, true));  // its check boxes inherit it
    // One check box per table group, in the groups' order; where each sits is the form's own.
    const std::array<QRect, kGrupos.size()> areas = {QRect(12, 19, 97, 17), QRect(226, 19, 97, 17), QRect(428, 19, 97, 17),
                                                     QRect(12, 42, 110, 17), QRect(226, 42, 133, 17)};
    for (size_t i = 0; i < kGrupos.size(); ++i)
        marcas_[i] = NovaMarca(gbxTabelasConverter, kGrupos[i].marca, kGrupos[i].rotulo, areas[i]);
    chkClientes = marcas_[static_cast<size_t>(TGrupo::Clientes)];
    chkFornecedores = marcas_[static_cast<size_t>(TGrupo::Fornecedores)];
    chkProdutos = marcas_[static_cast<size_t>(TGrupo::Produtos)];
    chkContasPagar = marcas_[static_cast<size_t>(TGrupo::ContasPagar)];
    chkContasReceber = marcas_[static_cast<size_t>(TGrupo::ContasReceber)];

    lblFilial = new TRotulo(this, QSize(5, 19));
    lblFilial->setObjectName(QStringLiteral("lblFilial"));
    lblFilial->move(541, 397);
    lblFilial->setFont(aparencia::Tahoma(16, true));
    lblInfo = new TRotulo(this, QSize(3, 13));
    lblInfo->setObjectName(QStringLiteral("lblInfo"));
    lblInfo->move(11, 400);
    lblInfo->setFont(aparencia::Tahoma(11, true));

    Barra = new TBarraProgresso(this);
    Barra->setObjectName(QStringLiteral("Barra"));
    Barra->setGeometry(9, 417, 611, 15);
    Barra->SetMaxValue(100);
    Barra->SetProgress(0);

    btnConverter = NovoBotao(this, "btnConverter", QStringLiteral("Separar"), QRect(449, 438, 83, 25),
                             QStringLiteral(":/images/glifo-separar.png"));
    btnSair = NovoBotao(this, "btnSair", QStringLiteral("Sair"), QRect(537, 438, 83, 25), QStringLiteral(":/images/glifo-sair.png"));

}

void TFPrincipal::NomeiaParaLeitoresDeTela()
{
    // Five buttons read "Abrir" and the path fields have no text a reader could name them by: each
    // control says what it is for.
    edtCaminhoBDOrigem->setAccessibleName(QStringLiteral("Caminho do banco de origem"));
    edtCaminhoBDOrigem->setAccessibleDescription(QStringLiteral("O banco de dados da empresa que será separado"));
    btnAbrirOrigem->setAccessibleName(QStringLiteral("Abrir o banco de origem"));
    btnAbrirOrigem->setAccessibleDescription(QStringLiteral("Escolhe o arquivo do banco de dados da empresa"));
    for (size_t i = 0; i < filiais_.size(); ++i) {
        const QString filial = QStringLiteral("Filial ") + kCodigosFiliais[i];
        filiais_[i].edtCaminho->setAccessibleName(QStringLiteral("Caminho do banco da ") + filial);
        filiais_[i].edtCaminho->setAccessibleDescription(QStringLiteral("O banco de dados que receberá os dados da ") + filial);
        filiais_[i].btnAbrir->setAccessibleName(QStringLiteral("Abrir o banco da ") + filial);
        filiais_[i].btnAbrir->setAccessibleDescription(QStringLiteral("Escolhe o arquivo do banco de dados da ") + filial);
    }
    for (size_t i = 0; i < kGrupos.size(); ++i)
        marcas_[i]->setAccessibleDescription(QStringLiteral("Separa as tabelas de ") + kGrupos[i].rotulo.toLower());
    btnConverter->setAccessibleDescription(QStringLiteral("Separa o banco de origem nos bancos das quatro filiais"));
    btnSair->setAccessibleDescription(QStringLiteral("Fecha o programa"));
    lblFilial->setAccessibleName(QStringLiteral("Filial em separação"));
    lblInfo->setAccessibleName(QStringLiteral("Situação da separação"));
    Barra->setAccessibleName(QStringLiteral("Progresso da separação"));
}

void TFPrincipal::DefineOrdemTab()
{
    // The keyboard order of the form, which is not the order of the rows on screen: the first branch
    // row, then "Separar", "Sair" and the table groups, then the other branch rows.
    const QWidget* ordem[] = {edtCaminhoBDOrigem, btnAbrirOrigem, btnAbrirFilial00, edtCaminhoFilial00, btnConverter, btnSair,
                              chkClientes, chkFornecedores, chkProdutos, chkContasPagar, chkContasReceber,
                              edtCaminhoFilial01, btnAbrirFilial01, edtCaminhoFilial02, btnAbrirFilial02,
                              edtCaminhoFilial03, btnAbrirFilial03};
    for (size_t i = 1; i < std::size(ordem); ++i)
        QWidget::setTabOrder(const_cast<QWidget*>(ordem[i - 1]), const_cast<QWidget*>(ordem[i]));
}

void TFPrincipal::LigaEventos()
{
    const auto liga = [this](QPushButton* botao, void (TFPrincipal::*handler)(QObject*)) {
        connect(botao, &QPushButton::clicked, this, [this, botao, handler] { Protegido([&] { (this->*handler)(botao); }); });
    };
    liga(btnAbrirOrigem, &TFPrincipal::btnAbrirOrigemClick);
    liga(btnAbrirFilial00, &TFPrincipal::btnAbrirFilial00Click);
    liga(btnAbrirFilial01, &TFPrincipal::btnAbrirFilial01Click);
    liga(btnAbrirFilial02, &TFPrincipal::btnAbrirFilial02Click);
    liga(btnAbrirFilial03, &TFPrincipal::btnAbrirFilial03Click);
    liga(btnConverter, &TFPrincipal::btnConverterClick);
    liga(btnSair, &TFPrincipal::btnSairClick);
    for (QPushButton* botao : {btnAbrirOrigem, btnAbrirFilial00, btnAbrirFilial01, btnAbrirFilial02, btnAbrirFilial03, btnConverter, btnSair})
        botao->installEventFilter(this);
}

bool TFPrincipal::eventFilter(QObject* objeto, QEvent* evento)
{
    if (evento->type() == QEvent::KeyPress) {
        const auto* tecla = static_cast<QKeyEvent*>(evento);
        if ((tecla->key() == Qt::Key_Return || tecla->key() == Qt::Key_Enter) && !tecla->isAutoRepeat()
            && (tecla->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier)
            if (auto* botao = qobject_cast<QPushButton*>(objeto); botao && botao->isEnabled()) {
                botao->animateClick();
                return true;
            }
    }
    return QWidget::eventFilter(objeto, evento);
}

void TFPrincipal::GuardaFoco()
{
    focoAntes_ = QApplication::focusWidget();
}

void TFPrincipal::DevolveFoco()
{
    // Disabled, the control that had the focus lost it; the operator goes on from where they were.
    QWidget* foco = focoAntes_ && focoAntes_->window() == this && focoAntes_->isEnabled() ? focoAntes_.data() : btnConverter;
    foco->setFocus(Qt::OtherFocusReason);
}

template <typename Acao>
void TFPrincipal::Protegido(Acao&& acao)
{
    // No error may cross Qt's event loop; what the code below did not report is shown here.
    try {
        acao();
    } catch (const EAbort&) {
        // already shown to the operator
    } catch (const std::exception& erro) {
        dialogos_->Mensagem(this, MessageOf(erro), TMsgDlgType::mtError);
    }
}

const QString TFPrincipal::kFechaAoTerminar =
    QStringLiteral("A separação está em andamento. A janela será fechada quando ela terminar.");

void TFPrincipal::closeEvent(QCloseEvent* event)
{
    if (!separando_ && !Lendo() && !Desfazendo()) {
        QWidget::closeEvent(event);
        return;
    }
    event->ignore();
    if (fecharAoTerminar_)
        return;  // already told
    fecharAoTerminar_ = true;
    // Shown from the window's loop, not from inside this close request: the window must be able to
    // close when the run ends, while the box is still open.
    QMetaObject::invokeMethod(this, [this, texto = TextoFechaAoTerminar()] { Mensagem(texto, TMsgDlgType::mtInformation); },
                              Qt::QueuedConnection);
}

void TFPrincipal::Mensagem(const QString& texto, TMsgDlgType tipo)
{
    if (encerrando_) {
        std::fprintf(stderr, "velmora: %s\n", qUtf8Printable(QString(texto).replace(u'\r', u' ')));
        return;
    }
    mensagens_.emplace_back(texto, tipo);
    // A box already on screen shows the next ones after it is closed, from its own call below.
    if (mostrandoMensagem_)
        return;
    mostrandoMensagem_ = true;
    while (!mensagens_.empty() && !encerrando_) {
        const auto [proximo, tipoProximo] = mensagens_.front();
        mensagens_.pop_front();
        dialogos_->Mensagem(this, proximo, tipoProximo);
    }
    mostrandoMensagem_ = false;
    MostraResultadoPendente();
    // A close asked for during a run that failed: the window goes once its boxes have been seen.
    if (encerrarAposMensagens_ && !encerrando_) {
        encerrarAposMensagens_ = false;
        Encerra();
    }
    if (encerrando_) {
        for (const auto& [resto, tipoResto] : mensagens_)
            std::fprintf(stderr, "velmora: %s\n", qUtf8Printable(QString(resto).replace(u'\r', u' ')));
        mensagens_.clear();
    }
}

void TFPrincipal::MostraProgresso(const QString& filial, const QString& info, int maximo, int progresso)
{
    lblFilial->SetCaption(filial);
    // A stop asked for is said until the run has ended, over the rows it still copies or undoes.
    lblInfo->SetCaption(ParadaPendente() ? (separando_ ? kParandoSeparacao : kParandoLeitura) : info);
    // A branch in a long step that says nothing of itself is said to be waited for once it has lasted.
    if (separando_ && !filial.isEmpty() && info.isEmpty())
        tmrPassoLongo->start();
    else
        tmrPassoLongo->stop();
    Barra->SetMaxValue(maximo);
    Barra->SetProgress(progresso);
    // Drawn now: pictures come at most every few milliseconds, and one taken before a long step
    // must be on screen before the next one replaces it.
    lblFilial->repaint();
    lblInfo->repaint();
    Barra->repaint();
}

void TFPrincipal::SeparacaoTerminada(int sinal, bool sucesso, const QString& parada)
{
    separando_ = false;
    tmrPassoLongo->stop();
    RetiraPergunta(TPergunta::Separacao);
    semResumo_ = !parada.isEmpty() && execucao_->UltimoResumo().isEmpty();
    HabilitaBotoes();
    lblFilial->SetCaption(QString());
    lblInfo->SetCaption(QString());  // what a stop said, or a long step
    DevolveFoco();
    if (EncerraPorSinal(sinal))
        return;
    // Stopped by the operator: what was done and what was not.
    if (!parada.isEmpty())
        Mensagem(parada, TMsgDlgType::mtWarning);
    if (!fecharAoTerminar_)
        return;
    if (sucesso) {
        Encerra();
        return;
    }
    // The operator asked to close, but a failure must not go unseen, nor the program end as if all
    // went well: the run's boxes (its errors, its last box) are shown first, then the window goes.
    if (codigoSaida_ == 0)
        codigoSaida_ = 1;
    if (mostrandoMensagem_ || !mensagens_.empty())
        encerrarAposMensagens_ = true;
    else
        Encerra();
}

void TFPrincipal::SinalRecebido(int sinal)
{
    if (codigoSaida_ == 0)
        codigoSaida_ = interrupcao::CodigoSaida(sinal);
    // A run stops by itself at its next row; the window goes when it has ended (SeparacaoTerminada,
    // LeituraTerminada).
    if (!separando_ && !Lendo() && !Desfazendo())
        Encerra();
}

void TFPrincipal::Encerra()
{
    encerrando_ = true;
    // The boxes and pickers open over the window go with it: the program must not outlive it.
    for (QWidget* janela : QApplication::topLevelWidgets())
        if (auto* dialogo = qobject_cast<QDialog*>(janela); dialogo && dialogo->isVisible())
            dialogo->done(QDialog::Rejected);
    close();
    if (codigoSaida_ != 0)
        QCoreApplication::exit(codigoSaida_);
}

void TFPrincipal::btnAbrirOrigemClick(QObject*)
{
    const QString caminho = dialogos_->AbreArquivo(this, PastaDoPrograma(), kFiltroBanco);  // dlgCaminhoOrigem
    if (caminho.isEmpty())
        return;
    edtCaminhoBDOrigem->setText(caminho);
    VerificaEscolha(0);
}

void TFPrincipal::EscolheFilial(const TFilial& filial)
{
    const QString caminho = dialogos_->AbreArquivo(this, PastaDoPrograma(), kFiltroBanco);  // dlgCaminhoTavrelo
    if (caminho.isEmpty())
        return;
    filial.edtCaminho->setText(caminho);
    for (size_t i = 0; i < filiais_.size(); ++i)
        if (filiais_[i].edtCaminho == filial.edtCaminho)
            VerificaEscolha(int(i) + 1);
}

void TFPrincipal::btnAbrirFilial00Click(QObject*)
{
    EscolheFilial(filiais_[0]);
}

void TFPrincipal::btnAbrirFilial01Click(QObject*)
{
    EscolheFilial(filiais_[1]);
}

void TFPrincipal::btnAbrirFilial02Click(QObject*)
{
    EscolheFilial(filiais_[2]);
}

void TFPrincipal::btnAbrirFilial03Click(QObject*)
{
    EscolheFilial(filiais_[3]);
}

void TFPrincipal::btnSairClick(QObject*)
{
    close();  // nothing is held between runs: nothing to undo
}

bool TFPrincipal::VerificaCaminhoBDVazio()
{
    const QString aviso = AvisoCaminhoVazio(Caminhos());
    if (aviso.isEmpty())
        return false;
    dialogos_->Mensagem(this, aviso, TMsgDlgType::mtWarning);
    return true;
}

TGruposSeparacao TFPrincipal::Grupos() const
{
    TGruposSeparacao grupos;
    for (size_t i = 0; i < kGrupos.size(); ++i)
        grupos.*kGrupos[i].marcado = marcas_[i]->isChecked();
    return grupos;
}

TCaminhosFiliais TFPrincipal::Caminhos() const
{
    TCaminhosFiliais caminhos;
    for (size_t i = 0; i < filiais_.size(); ++i)
        caminhos[i] = filiais_[i].edtCaminho->text();
    return caminhos;
}

void TFPrincipal::DesabilitaBotoes()
{
    HabilitaBotoes(false);
}

void TFPrincipal::HabilitaBotoes()
{
    HabilitaBotoes(true);
}

void TFPrincipal::HabilitaBotoes(bool habilitados)
{
    const std::array<QWidget*, 8> controles{btnAbrirOrigem, btnAbrirFilial00, btnAbrirFilial01, btnAbrirFilial02,
                                            btnAbrirFilial03, btnConverter,     btnSair,          gbxTabelasConverter};
    for (QWidget* controle : controles)
        controle->setEnabled(habilitados);
    // While the start-up puts the journal right, a run or a reading would do the same at once.
    const bool inicio = esperas_[0] && esperas_[0]->EmAndamento();
    btnConverter->setEnabled(habilitados && !inicio);
    HabilitaLeituras(habilitados && !inicio);
    HabilitaParada();
}

void TFPrincipal::pIniciaListaParametros(TStringList& MParams)
{
    // The bare keys of the one option list a run has, nothing ticked yet.
    const TStringList chaves = ListaParametros(TGruposSeparacao{});
    for (const QString& linha : chaves.Lines())
        MParams.Add(linha);
}

void TFPrincipal::pCarregaParametros(TStringList& MParams)
{
    for (size_t i = 0; i < kGrupos.size(); ++i)
        if (marcas_[i]->isChecked())
            MParams.SetValues(kGrupos[i].chave, QStringLiteral("S"));
}

void TFPrincipal::btnConverterClick(QObject*)
{
    if (VerificaCaminhoBDVazio())
        return;
    // The control the run was started from has the focus again when it ends, as before it began.
    GuardaFoco();
    separando_ = true;
    DesabilitaBotoes();
    fecharAoTerminar_ = false;
    encerrando_ = false;
    encerrarAposMensagens_ = false;
    // The run is the one every front end shares, here one branch at a time on a thread of its own;
    // its report is appended to the log in the user's data folder, for support. The window is given
    // back when it ends (SeparacaoTerminada).
    TGruposSeparacao grupos = Grupos();
    grupos.semCopia = SemCopia();
    actSemCopia->setChecked(false);  // for this run only
    execucao_->Inicia(edtCaminhoBDOrigem->text(), Caminhos(), grupos, TRelatorioSeparacao::CaminhoLogPadrao());
    HabilitaParada();
}
