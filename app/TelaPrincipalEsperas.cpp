// What the main window waits for without holding its own thread (the start-up's checks, a pick's
// check of a file) and the operator's stop of a run or a wait.
#include "TelaPrincipal.h"

#include "Componentes.h"
#include "ContextoDoAmbiente.h"
#include "DesfazerJanela.h"
#include "DiarioTriggers.h"
#include "EsperaJanela.h"
#include "ExecucaoJanela.h"
#include "LeituraJanela.h"
#include "IBDatabase.h"
#include "Login.h"
#include "MesmoBanco.h"
#include "PermissaoConfiguracao.h"

#include <QAction>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>

const QString TFPrincipal::kPerguntaPararSeparacao =
    QStringLiteral("Parar a separação?\rA filial em andamento será desfeita (nada dela fica gravado, suas triggers são ativadas de "
                   "novo); as filiais já separadas ficam como estão.");
const QString TFPrincipal::kPerguntaPararLeitura =
    QStringLiteral("Parar a leitura?\rO resultado mostrará o que foi lido até aqui; nada é gravado nas filiais.");
const QString TFPrincipal::kPerguntaPararEspera =
    QStringLiteral("Parar de esperar pela verificação?\rO que ela ainda não terminou será verificado de novo pela separação.");
const QString TFPrincipal::kParandoSeparacao =
    QStringLiteral("Parando a separação… a filial em andamento será desfeita.");
const QString TFPrincipal::kParandoLeitura = QStringLiteral("Parando a leitura…");

QString TFPrincipal::TextoPassoLongo(const QString& filial)
{
    return QStringLiteral("Aguardando o banco de dados da %1…").arg(filial);
}

void TFPrincipal::CriaEsperas()
{
    for (TEsperaJanela*& espera : esperas_) {
        espera = new TEsperaJanela(this);
        connect(espera, &TEsperaJanela::situacao, this, &TFPrincipal::MostraSituacao);
        connect(espera, &TEsperaJanela::mensagem, this, &TFPrincipal::Mensagem);
        connect(espera, &TEsperaJanela::terminada, this, &TFPrincipal::EsperaTerminada);
    }

    // Escape, also from the context menu, where the operator looks for what the window can do.
    actParar = new QAction(QStringLiteral("Parar..."), this);
    actParar->setObjectName(QStringLiteral("actParar"));
    actParar->setShortcut(QKeySequence(Qt::Key_Escape));
    actParar->setShortcutContext(Qt::WindowShortcut);
    actParar->setEnabled(false);
    connect(actParar, &QAction::triggered, this, &TFPrincipal::PedeParada);
    addAction(actParar);
    mnuLeituras->addSeparator();
    mnuLeituras->addAction(actParar);
}

bool TFPrincipal::Esperando() const
{
    for (const TEsperaJanela* espera : esperas_)
        if (espera && espera->EmAndamento())
            return true;
    return false;
}

void TFPrincipal::IniciaEspera(size_t indice, const QString& situacao, std::function<void(TEsperaJanela::TRelato&)> trabalho)
{
    esperas_[indice]->Inicia(situacao, std::move(trabalho));
    if (!separando_ && !Lendo() && !Desfazendo())
        HabilitaBotoes(true);  // "Separar" waits for the start-up's checks
    HabilitaParada();
}

void TFPrincipal::EsperaTerminada()
{
    // A question about waits that have all ended by themselves (a time-out among them) asks nothing.
    if (!Esperando())
        RetiraPergunta(TPergunta::Espera);
    if (!separando_ && !Lendo() && !Desfazendo())
        HabilitaBotoes(true);
    MostraSituacao();
    HabilitaParada();
}

void TFPrincipal::MostraSituacao()
{
    // During a run or a reading the label is theirs.
    if (separando_ || Lendo() || Desfazendo())
        return;
    QString texto;
    for (const TEsperaJanela* espera : esperas_)
        if (espera->EmAndamento()) {
            texto = espera->Situacao();
            break;
        }
    lblInfo->SetCaption(texto);
    lblInfo->repaint();
}

void TFPrincipal::HabilitaParada()
{
    // A stop already asked for is not asked again.
    if (actParar)
        actParar->setEnabled((separando_ || Lendo() || Desfazendo() || Esperando()) && !ParadaPendente());
}

bool TFPrincipal::ParadaPendente() const
{
    return (separando_ && execucao_->ParadaPedida()) || (Lendo() && leitura_->ParadaPedida()) ||
           (Desfazendo() && desfazer_->ParadaPedida());
}

void TFPrincipal::SolicitaParada()
{
    if (separando_)
        execucao_->Para();
    else if (Lendo())
        leitura_->Para();
    if (!ParadaPendente())
        return;
    // Said at once: the run meets the stop only at its next row, and then undoes its branch.
    tmrPassoLongo->stop();
    lblInfo->SetCaption(separando_ ? kParandoSeparacao : kParandoLeitura);
    lblInfo->repaint();
    HabilitaParada();
}

bool TFPrincipal::Pergunta(TPergunta qual, const QString& texto)
{
    perguntaAberta_ = qual;
    const bool sim = dialogos_->Confirma(this, texto);
    perguntaAberta_ = TPergunta::Nenhuma;
    return sim;
}

void TFPrincipal::RetiraPergunta(TPergunta qual)
{
    if (perguntaAberta_ != qual)
        return;
    perguntaAberta_ = TPergunta::Nenhuma;
    dialogos_->RetiraPergunta();
}

void TFPrincipal::PassoLongo()
{
    if (!separando_ || ParadaPendente() || !lblInfo->text().isEmpty() || lblFilial->text().isEmpty())
        return;
    lblInfo->SetCaption(TextoPassoLongo(lblFilial->text()));
    lblInfo->repaint();
}

void TFPrincipal::VerificaInicio()
{
    IniciaEspera(0, QStringLiteral("Verificando a configuração e o registro das triggers…"), [](TEsperaJanela::TRelato& relato) {
        if (const QString aviso = AvisoSenhaLegivel(LoginSettings::SettingsFile()); !aviso.isEmpty())
            relato.MessageDlg(aviso, TMsgDlgType::mtWarning);
        TDiarioTriggers diario(PastaDoDiario());
        QStringList bancos;
        try {
            for (const TDiarioTriggers::TEntrada& entrada : diario.Entradas())
                if (!TDiarioTriggers::ProcessoVivo(entrada.pid, entrada.inicioProcesso) && !bancos.contains(entrada.banco))
                    bancos << entrada.banco;
        } catch (const std::exception&) {
            // The recovery says it, once.
        }
        if (!bancos.isEmpty())
            relato.Situacao(QStringLiteral("Verificando %1…").arg(bancos.join(QStringLiteral(", "))));
        diario.Recupera(relato, LoginDoAmbiente().Params());
    });
}

void TFPrincipal::VerificaEscolha(int escolhido)
{
    const QString origem = edtCaminhoBDOrigem->text();
    const TCaminhosFiliais caminhos = Caminhos();
    const QString caminho = escolhido == 0 ? origem : caminhos[size_t(escolhido - 1)];
    const QString nome = escolhido == 0 ? QStringLiteral("a origem") : QStringLiteral("FILIAL ") + kCodigosFiliais[size_t(escolhido - 1)];
    IniciaEspera(size_t(escolhido) + 1, QStringLiteral("Verificando %1 em %2…").arg(nome, caminho),
                 [origem, caminhos, escolhido](TEsperaJanela::TRelato& relato) {
                     // Local files only: a server is reached by the run's own check.
                     const QString conflito = ConflitoDeBancos(origem, caminhos, false, {}, escolhido);
                     if (!conflito.isEmpty())
                         relato.MessageDlg(conflito + QStringLiteral(" Escolha outro arquivo: a separação não será feita assim."),
                                           TMsgDlgType::mtWarning);
                     if (escolhido != 0)
                         return;  // a branch is connected by the run
                     // Attached only to check that it opens, and let go at once: each run connects the
                     // source itself and reads it as it is then. An error goes to the window as a box.
                     TIBDatabase ibdOrigem;
                     ibdOrigem.SetParams(LoginDoAmbiente().Params());
                     ibdOrigem.SetDatabaseName(origem);
                     ibdOrigem.SetConnected(true);
                     ibdOrigem.TestConnected();
                 });
}

void TFPrincipal::LimpaVisor()
{
    lblFilial->SetCaption(QString());
    lblInfo->SetCaption(QString());
    Barra->SetMaxValue(100);
    Barra->SetProgress(0);
}

bool TFPrincipal::EncerraPorSinal(int sinal)
{
    if (sinal == 0)
        sinal = interrupcao::SinalRecebido();
    if (sinal == 0)
        return false;
    codigoSaida_ = interrupcao::CodigoSaida(sinal);
    Encerra();
    return true;
}

void TFPrincipal::PedeParada()
{
    if (separando_ || Lendo()) {
        if (ParadaPendente())
            return;
        const bool separacao = separando_;
        if (!Pergunta(separacao ? TPergunta::Separacao : TPergunta::Leitura, separacao ? kPerguntaPararSeparacao : kPerguntaPararLeitura))
            return;
        // It may have ended while the question was open (the question is then withdrawn).
        if (separacao ? separando_ : Lendo())
            SolicitaParada();
        return;
    }
    if (Desfazendo()) {
        if (desfazer_->ParadaPedida() || !dialogos_->Confirma(this, kPerguntaPararDesfazer))
            return;
        if (Desfazendo())
            desfazer_->Para();
        HabilitaParada();
        return;
    }
    if (!Esperando() || !Pergunta(TPergunta::Espera, kPerguntaPararEspera) || !Esperando())
        return;
    bool parou = false;
    for (TEsperaJanela* espera : esperas_)
        if (espera->EmAndamento()) {
            espera->Abandona();
            parou = true;
        }
    if (!parou)
        return;
    EsperaTerminada();
    if (!separando_ && !Lendo() && !Desfazendo()) {
        lblInfo->SetCaption(QStringLiteral("Verificação interrompida."));
        lblInfo->repaint();
    }
}
