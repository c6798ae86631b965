// The window never waits on its own thread and never hides a failure: a pick of a database behind a
// server that never answers leaves it answering (and Escape gives the wait up), the operator's stop
// from the context menu undoes the branch in progress as a signal would, and a close asked for
// during a run that fails shows the run's errors before the window goes, with a failing status.
#include "Componentes.h"
#include "ContextoDoAmbiente.h"
#include "DiarioTriggers.h"
#include "Fixtures.h"
#include "JanelaSobTeste.h"
#include "RelatorioSeparacao.h"
#include "TelaPrincipal.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <array>

namespace {

// Milliseconds the window's thread takes to run a call queued to it now.
qint64 RespostaDaJanela(QObject* janela)
{
    QElapsedTimer relogio;
    relogio.start();
    QEventLoop laco;
    bool respondeu = false;
    QMetaObject::invokeMethod(janela, [&] { respondeu = true; laco.quit(); }, Qt::QueuedConnection);
    QTimer::singleShot(20000, &laco, &QEventLoop::quit);
    laco.exec();
    return respondeu ? relogio.elapsed() : -1;
}

} // namespace

class TestEsperasJanela : public TesteJanelaComArquivos {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void escolhaAtrasDeServidorMudo();
    void pararPeloMenuDesfazAFilial();
    void fecharComFiliaisComErro();
    void duracaoContaAsVerificacoes();

private:
    QJsonObject UltimoRegistro() const;
};

void TestEsperasJanela::initTestCase()
{
    PreparaProcesso(modelos_.Path(QStringLiteral("dados")));
    PreparaModelos();
}

void TestEsperasJanela::init()
{
    AbreJanela();
}

void TestEsperasJanela::cleanup()
{
    Fecha();
}

QJsonObject TestEsperasJanela::UltimoRegistro() const
{
    QFile log(TRelatorioSeparacao::CaminhoLogPadrao());
    if (!log.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> linhas = log.readAll().trimmed().split('\n');
    return QJsonDocument::fromJson(linhas.last()).object();
}

// The source picked behind a listener that accepts and never answers: the pick returns at once, the
// window answers and says what it waits for, and Escape (after its question) gives the wait up with
// no box.
void TestEsperasJanela::escolhaAtrasDeServidorMudo()
{
    ServidorMudo mudo;
    QVERIFY(mudo.Ouvindo());
    const QString banco = QStringLiteral("127.0.0.1/%1:/dados/EMPRESA.FB").arg(mudo.Porta());
    dialogos_.respostas = {banco};
    QElapsedTimer relogio;
    relogio.start();
    QTest::mouseClick(Controle<QPushButton>(QStringLiteral("btnAbrirOrigem")), Qt::LeftButton);
    const qint64 resposta = RespostaDaJanela(janela_.get());
    QVERIFY2(resposta >= 0 && relogio.elapsed() < 100, qPrintable(QStringLiteral("%1 ms").arg(relogio.elapsed())));
    // Still waiting for the server, and answering all the same.
    QTest::qWait(300);
    QVERIFY(janela_->Esperando());
    const qint64 outra = RespostaDaJanela(janela_.get());
    QVERIFY2(outra >= 0 && outra < 100, qPrintable(QStringLiteral("%1 ms").arg(outra)));
    QCOMPARE(Controle<TRotulo>(QStringLiteral("lblInfo"))->text(), QStringLiteral("Verificando a origem em %1…").arg(banco));
    QVERIFY(Controle(QStringLiteral("btnSair"))->isEnabled());
    QVERIFY(dialogos_.caixas.empty());

    // Escape, answered "Não", changes nothing; answered "Sim", the wait is given up.
    QApplication::setActiveWindow(janela_.get());
    QVERIFY(QTest::qWaitForWindowActive(janela_.get()));
    dialogos_.confirmacoes = {false, true};
    QTest::keyClick(janela_.get(), Qt::Key_Escape);
    QCOMPARE(dialogos_.perguntas, QStringList{TFPrincipal::kPerguntaPararEspera});
    QVERIFY(janela_->Esperando());
    QTest::keyClick(janela_.get(), Qt::Key_Escape);
    QCOMPARE(dialogos_.perguntas.size(), 2);
    QVERIFY(!janela_->Esperando());
    QCOMPARE(Controle<TRotulo>(QStringLiteral("lblInfo"))->text(), QStringLiteral("Verificação interrompida."));
    QCOMPARE(Controle<QLineEdit>(QStringLiteral("edtCaminhoBDOrigem"))->text(), banco);
    // What the abandoned check says when the server goes is not shown.
    mudo.Fecha();
    QTest::qWait(500);
    QVERIFY2(dialogos_.caixas.empty(), qPrintable(dialogos_.Textos().join(u'\n')));
    // Nothing left to stop: Escape asks nothing.
    QTest::keyClick(janela_.get(), Qt::Key_Escape);
    QCOMPARE(dialogos_.perguntas.size(), 2);
}

// "Parar..." from the context menu while branch 02 is written, the branches beside it done: that
// branch is rolled back with its triggers on, the others stay separated, the window stays and says
// so, and the run log has the run with what each branch became.
void TestEsperasJanela::pararPeloMenuDesfazAFilial()
{
    PreparaArquivos();
    const std::array<QStringList, 4> antes = Dumps();
    EscolheTudoComFornecedores();
    auto* parar = janela_->findChild<QAction*>(QStringLiteral("actParar"));
    auto* menu = janela_->findChild<QMenu*>(QStringLiteral("mnuLeituras"));
    QVERIFY(parar && menu && menu->actions().contains(parar));
    QVERIFY(!parar->isEnabled());

    const QString marca = Pausa(QStringLiteral("5"), QStringLiteral("02"));
    const auto semPausa = qScopeGuard([] { qunsetenv("VELMORA_TESTE_PAUSA"); });
    QTest::mouseClick(Controle<QPushButton>(QStringLiteral("btnConverter")), Qt::LeftButton);
    EsperaMarca(marca);
    // The branches beside 02 have ended when they let their files go.
    for (int i : {0, 1, 3})
        QTRY_VERIFY_WITH_TIMEOUT(LivreParaOutroProcesso(filiais_[i]), 60000);
    QVERIFY(parar->isEnabled());
    parar->trigger();
    QCOMPARE(dialogos_.perguntas, QStringList{TFPrincipal::kPerguntaPararSeparacao});
    QVERIFY(QFile::remove(marca));  // the paused row goes on, and meets the stop at the next
    QTRY_VERIFY_WITH_TIMEOUT(!janela_->Separando(), 120000);

    QVERIFY(janela_->isVisible());
    QCOMPARE(janela_->CodigoSaida(), 0);
    QVERIFY2(dialogos_.caixas.size() == 1, qPrintable(dialogos_.Textos().join(u'\n')));
    const QString texto = dialogos_.caixas[0].texto;
    QCOMPARE(dialogos_.caixas[0].tipo, TMsgDlgType::mtWarning);
    QVERIFY2(texto.startsWith(QStringLiteral("A separação foi interrompida.")), qPrintable(texto));
    QVERIFY2(texto.contains(QStringLiteral("As filiais 00, 01, 03 foram separadas.")), qPrintable(texto));
    QVERIFY2(texto.contains(QStringLiteral("A filial 02 foi desfeita")), qPrintable(texto));
    QVERIFY(Controle(QStringLiteral("btnConverter"))->isEnabled());
    QVERIFY(!parar->isEnabled());

    VerificaSoUmaDesfeita(2, antes);
    if (QTest::currentTestFailed())
        return;

    const QJsonObject registro = UltimoRegistro();
    QVERIFY(registro.value(QStringLiteral("interrompida")).toBool());
    const QJsonArray filiais = registro.value(QStringLiteral("filiais")).toArray();
    QCOMPARE(filiais.size(), 4);
    QCOMPARE(filiais[2].toObject().value(QStringLiteral("erro")).toString(), QStringLiteral("Separação interrompida pelo operador."));
}

// Closed during a run in which branch 01 is a text file and branch 02 lacks a column: the window
// stays until the run ends, then shows both errors and the run's last box, then goes, and the
// program's status says it failed.
void TestEsperasJanela::fecharComFiliaisComErro()
{
    PreparaArquivos();
    {
        QFile::remove(filiais_[1]);
        QFile f(filiais_[1]);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("não é um banco de dados\n").repeated(200));
    }
    {
        TestConnection b(filiais_[2]);
        b.ExecCommit(QStringLiteral("ALTER TABLE FILIAIS DROP CIDADE"));
    }
    EscolheTudoComFornecedores();
    // The box about the close stays open (as a real one does until its OK) while the run ends.
    dialogos_.aberta = [this](const DialogosGravados::Caixa& caixa) {
        if (caixa.texto == TFPrincipal::kFechaAoTerminar)
            QTRY_VERIFY_WITH_TIMEOUT(!janela_->Separando(), 120000);
    };
    const auto limpa = qScopeGuard([this] { dialogos_.aberta = nullptr; });
    bool pediu = false;
    QTimer olheiro;
    olheiro.setInterval(0);
    connect(&olheiro, &QTimer::timeout, this, [&] {
        if (!pediu && janela_->Separando()) {
            pediu = true;
            janela_->close();
        }
    });
    olheiro.start();
    QTest::mouseClick(Controle<QPushButton>(QStringLiteral("btnConverter")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!janela_->Separando(), 120000);
    olheiro.stop();
    QVERIFY(pediu);
    QTRY_VERIFY(!janela_->isVisible());

    const QStringList textos = dialogos_.Textos();
    QCOMPARE(textos.size(), 4);
    QCOMPARE(textos[0], TFPrincipal::kFechaAoTerminar);
    QVERIFY2(textos[1].startsWith(QStringLiteral("Filial 01: Não foi possível se conectar")), qPrintable(textos[1]));
    QVERIFY2(textos[2].startsWith(QStringLiteral("Filial 02: Ocorreu um erro durante a conversão!")), qPrintable(textos[2]));
    QCOMPARE(textos[3], QStringLiteral("A separação terminou com erros nas filiais: 01, 02."));
    QCOMPARE(dialogos_.caixas[3].tipo, TMsgDlgType::mtError);
    QCOMPARE(janela_->CodigoSaida(), 1);
}

// The run's duration, in its summary (Ctrl+U) and in the run log, counts the checks before the
// branches: here the journal's recovery waiting for a server that never answers.
void TestEsperasJanela::duracaoContaAsVerificacoes()
{
    PreparaArquivos();
    EscolheTudoComFornecedores();
    ServidorMudo mudo;
    QVERIFY(mudo.Ouvindo());
    const auto restaura = qScopeGuard([this] { EsqueceDiario(); });
    EscreveDiarioPendente(mudo.Porta());
    if (QTest::currentTestFailed())
        return;
    Separa();
    const QStringList textos = dialogos_.Textos();
    QCOMPARE(textos.size(), 2);  // the branch still pending in the journal, then the run's end
    QVERIFY2(textos[0].contains(QStringLiteral("FILIAL09.FB")), qPrintable(textos[0]));
    QCOMPARE(textos[1], janelateste::kSucesso);

    const double segundos = UltimoRegistro().value(QStringLiteral("totais")).toObject().value(QStringLiteral("segundos")).toDouble();
    QVERIFY2(segundos >= 1.4, qPrintable(QString::number(segundos)));
    dialogos_.caixas.clear();
    janela_->findChild<QAction*>(QStringLiteral("actResumo"))->trigger();
    QCOMPARE(dialogos_.caixas.size(), size_t(1));
    const QString resumo = dialogos_.caixas[0].texto;
    const QRegularExpressionMatch duracao = QRegularExpression(QStringLiteral("Duração: (\\d+),(\\d) s")).match(resumo);
    QVERIFY2(duracao.hasMatch(), qPrintable(resumo));
    QVERIFY2(duracao.captured(1).toInt() >= 1, qPrintable(resumo));
}

int main(int argc, char** argv)
{
    QApplication aplicacao(argc, argv);
    TestEsperasJanela teste;
    return QTest::qExec(&teste, argc, argv);
}

#include "tst_esperasjanela.moc"
