// What the window says while it waits on a run: a stop asked for is said at once and until the run
// has ended, a question about a wait that has ended by itself goes away, Ctrl+U after a stopped run
// says why there is no summary, a row that stalls is shown as it is, and a long step that shows no
// text of its own says what is waited for.
#include "Componentes.h"
#include "ContextoDoAmbiente.h"
#include "DiarioTriggers.h"
#include "JanelaSobTeste.h"
#include "TelaPrincipal.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// The recorded boxes, with the real question (a QMessageBox, offscreen) that stays until answered
// or withdrawn.
class DialogosComPergunta final : public TDialogos {
public:
    void Mensagem(QWidget*, const QString& texto, TMsgDlgType) override { caixas << texto; }
    bool Confirma(QWidget* janela, const QString& texto) override
    {
        perguntas << texto;
        return real_.Confirma(janela, texto);
    }
    void RetiraPergunta() override
    {
        ++retiradas;
        real_.RetiraPergunta();
    }
    QString AbreArquivo(QWidget*, const QString&, const QString&) override { return {}; }

    QStringList caixas;
    QStringList perguntas;
    int retiradas = 0;

private:
    TDialogosQt real_;
};

QMessageBox* PerguntaNaTela()
{
    for (QWidget* janela : QApplication::topLevelWidgets())
        if (auto* caixa = qobject_cast<QMessageBox*>(janela); caixa && caixa->isVisible())
            return caixa;
    return nullptr;
}

} // namespace

class TestParadaJanela : public TesteJanelaComArquivos {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void paradaDitaLogo_data();
    void paradaDitaLogo();
    void perguntaRetiradaQuandoAEsperaAcaba();
    void resumoDepoisDaParada();
    void linhaParadaMostraASuaImagem();
    void passoLongoDizOQueEspera();
};

void TestParadaJanela::initTestCase()
{
    PreparaProcesso(modelos_.Path(QStringLiteral("dados")));
    PreparaModelos();
}

void TestParadaJanela::init()
{
    AbreJanela();
}

void TestParadaJanela::cleanup()
{
    FechaDepoisDaPausa();
}

// The operator's stop, confirmed while a row of branch 00 is held: the status label says so at once,
// and keeps saying so over the rows and the undoing that follow until the run or the reading has
// ended; "Parar..." is not offered again meanwhile.
void TestParadaJanela::paradaDitaLogo_data()
{
    QTest::addColumn<bool>("separacao");
    QTest::newRow("separação") << true;
    QTest::newRow("prévia") << false;
}

void TestParadaJanela::paradaDitaLogo()
{
    QFETCH(bool, separacao);
    PreparaArquivos();
    EscolheTudoComFornecedores();
    const QString marca = Pausa(QStringLiteral("5"));
    if (separacao)
        QTest::mouseClick(Controle<QPushButton>(QStringLiteral("btnConverter")), Qt::LeftButton);
    else
        janela_->IniciaLeitura(TTipoLeitura::Previa);
    EsperaMarca(marca);
    auto* info = Controle<TRotulo>(QStringLiteral("lblInfo"));
    auto* parar = janela_->findChild<QAction*>(QStringLiteral("actParar"));
    QVERIFY(parar->isEnabled());
    QTRY_VERIFY2(!info->text().isEmpty(), "the held row is on screen");

    janela_->PedeParada();
    QCOMPARE(dialogos_.perguntas,
             QStringList{separacao ? TFPrincipal::kPerguntaPararSeparacao : TFPrincipal::kPerguntaPararLeitura});
    const QString parando = separacao ? TFPrincipal::kParandoSeparacao : TFPrincipal::kParandoLeitura;
    QCOMPARE(info->text(), parando);
    QVERIFY(!parar->isEnabled());
    // Asked again, nothing is asked.
    janela_->PedeParada();
    QCOMPARE(dialogos_.perguntas.size(), 1);

    // Whatever the worker still shows until it has ended, the label says the stop.
    QStringList vistos;
    QTimer olheiro;
    olheiro.setInterval(0);
    connect(&olheiro, &QTimer::timeout, this, [&] {
        if ((janela_->Separando() || janela_->Lendo()) && info->text() != parando)
            vistos << info->text();
    });
    olheiro.start();
    QVERIFY(QFile::remove(marca));
    QTRY_VERIFY_WITH_TIMEOUT(!janela_->Separando() && !janela_->Lendo(), 120000);
    olheiro.stop();
    QVERIFY2(vistos.isEmpty(), qPrintable(vistos.join(u'\n')));
    QCOMPARE(info->text(), QString());
    if (separacao) {
        QCOMPARE(dialogos_.caixas.size(), size_t(1));
        QVERIFY2(dialogos_.caixas[0].texto.startsWith(QStringLiteral("A separação foi interrompida.")),
                 qPrintable(dialogos_.caixas[0].texto));
    }
}

// A question "Parar de esperar…?" left open while the start-up's recovery waits for a server that
// never answers: when the wait gives up by itself, its box comes and the question goes away
// (answered "Não"), and nothing is given up twice.
void TestParadaJanela::perguntaRetiradaQuandoAEsperaAcaba()
{
    ServidorMudo mudo;
    QVERIFY(mudo.Ouvindo());
    DialogosComPergunta dialogos;
    janela_.reset();
    janela_ = std::make_unique<TFPrincipal>(&dialogos);
    janela_->show();
    QVERIFY(QTest::qWaitForWindowExposed(janela_.get()));

    const auto restaura = qScopeGuard([this] { EsqueceDiario(); });
    EscreveDiarioPendente(mudo.Porta());
    if (QTest::currentTestFailed())
        return;
    janela_->VerificaInicio();
    QVERIFY(janela_->Esperando());

    // The question is asked from the window's loop, and stays until answered; an operator who does
    // not answer is played by a timer that answers "Não" long after the wait's own limit. While it is
    // open (in its own loop) a watcher notes whether it is on screen, and whether it still is once the
    // wait has ended.
    bool respondida = false;
    bool vista = false;
    int vistaDepoisDoFim = 0;
    QElapsedTimer relogio;
    QTimer olheiro;
    olheiro.setInterval(10);
    connect(&olheiro, &QTimer::timeout, this, [&] {
        if (PerguntaNaTela()) {
            vista = true;
            if (!janela_->Esperando())
                ++vistaDepoisDoFim;
        }
    });
    olheiro.start();
    QTimer operador;
    operador.setSingleShot(true);
    connect(&operador, &QTimer::timeout, this, [] {
        if (QMessageBox* caixa = PerguntaNaTela())
            caixa->reject();
    });
    operador.start(20000);
    QTimer::singleShot(0, janela_.get(), [&] {
        relogio.start();
        janela_->PedeParada();
        respondida = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(respondida, 30000);
    operador.stop();
    olheiro.stop();
    QVERIFY(vista);
    QCOMPARE(dialogos.perguntas, QStringList{TFPrincipal::kPerguntaPararEspera});
    QCOMPARE(vistaDepoisDoFim, 0);
    QVERIFY2(relogio.elapsed() < 15000, qPrintable(QStringLiteral("%1 ms").arg(relogio.elapsed())));
    QCOMPARE(dialogos.retiradas, 1);
    QVERIFY(!janela_->Esperando());
    QVERIFY(PerguntaNaTela() == nullptr);
    QCOMPARE(dialogos.caixas.size(), 1);
    QVERIFY2(dialogos.caixas[0].contains(QStringLiteral("FILIAL09.FB")), qPrintable(dialogos.caixas[0]));
    // Not "Verificação interrompida.": nobody gave the wait up.
    QCOMPARE(Controle<TRotulo>(QStringLiteral("lblInfo"))->text(), QString());
    janela_.reset();  // before the dialogs it uses
}

// After a run the operator stopped, Ctrl+U is offered and says why there is no summary.
void TestParadaJanela::resumoDepoisDaParada()
{
    PreparaArquivos();
    EscolheTudoComFornecedores();
    auto* resumo = janela_->findChild<QAction*>(QStringLiteral("actResumo"));
    QVERIFY(!resumo->isEnabled());
    const QString marca = Pausa(QStringLiteral("5"));
    QTest::mouseClick(Controle<QPushButton>(QStringLiteral("btnConverter")), Qt::LeftButton);
    EsperaMarca(marca);
    janela_->PedeParada();
    QVERIFY(QFile::remove(marca));
    QTRY_VERIFY_WITH_TIMEOUT(!janela_->Separando(), 120000);
    QCOMPARE(dialogos_.caixas.size(), size_t(1));
    QVERIFY(resumo->isEnabled());

    QApplication::setActiveWindow(janela_.get());
    QVERIFY(QTest::qWaitForWindowActive(janela_.get()));
    QTest::keyClick(janela_.get(), Qt::Key_U, Qt::ControlModifier);
    QCOMPARE(dialogos_.caixas.size(), size_t(2));
    QCOMPARE(dialogos_.caixas[1].texto, TFPrincipal::kSemResumo);
    QCOMPARE(dialogos_.caixas[1].tipo, TMsgDlgType::mtInformation);

    // A run that reaches its end has its summary again.
    qunsetenv("VELMORA_TESTE_PAUSA");
    Separa();
    resumo->trigger();
    QVERIFY2(dialogos_.caixas.back().texto.contains(QStringLiteral("Duração:")), qPrintable(dialogos_.caixas.back().texto));
}

// Pictures of the rows held to one a minute: a row that stalls is shown as it is (its own row
// number, the gauge before it), not as the last picture sent before it.
void TestParadaJanela::linhaParadaMostraASuaImagem()
{
    PreparaArquivos();
    EscolheTudoComFornecedores();
    janela_->SetIntervaloMensagens(60000);
    const QString marca = Pausa(QStringLiteral("7"));
    QTest::mouseClick(Controle<QPushButton>(QStringLiteral("btnConverter")), Qt::LeftButton);
    EsperaMarca(marca);
    auto* info = Controle<TRotulo>(QStringLiteral("lblInfo"));
    auto* barra = Controle<TBarraProgresso>(QStringLiteral("Barra"));
    // The branch's own row of FILIAIS comes first, then the suppliers.
    QTRY_COMPARE_WITH_TIMEOUT(info->text(), QStringLiteral("Separando Fornecedores - Registro 6 de 40"), 5000);
    QCOMPARE(barra->MaxValue(), 40);
    QCOMPARE(barra->Progress(), 5);
    QCOMPARE(Controle<TRotulo>(QStringLiteral("lblFilial"))->text(), QStringLiteral("FILIAL 00"));
    QVERIFY(QFile::remove(marca));
    QTRY_VERIFY_WITH_TIMEOUT(!janela_->Separando(), 120000);
    QCOMPARE(dialogos_.Textos(), QStringList{QStringLiteral("Conversão concluída com sucesso!")});
}

// Branch 00 held before the copy of what it replaces, a step that shows no text of its own: once it
// has lasted, the status label says what is waited for, and the next picture clears it.
void TestParadaJanela::passoLongoDizOQueEspera()
{
    PreparaArquivos();
    EscolheTudoComFornecedores();
    const QString marca = Pausa(QStringLiteral("copia"));
    QTest::mouseClick(Controle<QPushButton>(QStringLiteral("btnConverter")), Qt::LeftButton);
    EsperaMarca(marca);
    auto* info = Controle<TRotulo>(QStringLiteral("lblInfo"));
    const QString texto = TFPrincipal::TextoPassoLongo(QStringLiteral("FILIAL 00"));
    QTRY_COMPARE_WITH_TIMEOUT(info->text(), texto, 5000);
    QVERIFY(QFile::remove(marca));
    QTRY_VERIFY_WITH_TIMEOUT(info->text() != texto, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!janela_->Separando(), 120000);
    QCOMPARE(dialogos_.Textos(), QStringList{QStringLiteral("Conversão concluída com sucesso!")});
    QCOMPARE(info->text(), QString());
}

int main(int argc, char** argv)
{
    QApplication aplicacao(argc, argv);
    TestParadaJanela teste;
    return QTest::qExec(&teste, argc, argv);
}

#include "tst_paradajanela.moc"
