// The window's undo of the last separation: "Desfazer a última separação…" asks, branch by branch,
// before it writes, names the copy it would put back and what a changed branch would lose, puts back
// only what the operator confirmed, byte for byte with the triggers on, stops as a run stops, and says
// what each branch became; "Separar sem cópia" makes a run keep no copy, once.
#include "Componentes.h"
#include "ContextoDoAmbiente.h"
#include "CopiaFilial.h"
#include "DesfazerJanela.h"
#include "DiarioTriggers.h"
#include "Fixtures.h"
#include "JanelaSobTeste.h"
#include "TelaPrincipal.h"
#include "TestSupport.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

#include <array>
#include <memory>

using janelateste::kFiliais;
using janelateste::kSucesso;

class TestDesfazerJanela : public TesteJanela {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void menuTemOsDoisItens();
    void desfazPerguntandoFilialAFilial_data();
    void desfazPerguntandoFilialAFilial();
    void filialAlteradaSoComConfirmacao_data();
    void filialAlteradaSoComConfirmacao();
    void pararDesfazAFilialEmAndamento();
    void semCopiaVaiParaUmaSeparacaoSo();
    void semFiliaisNadaADesfazer();
    void resumoNomeiaACopiaDeCadaFilial();

private:
    QAction* Acao(const char* nome) const { return janela_->findChild<QAction*>(QString::fromLatin1(nome)); }
    void EscolheTudo();
    // "Separar", then the window's loop until the run has ended with its box of success.
    void Separa();
    // Starts the undo from the menu and waits for its end; false when it did not end in time.
    bool Desfaz();
    std::array<QStringList, 4> Dumps() const;

    TestDir dados_;
    std::unique_ptr<SeparationFiles> files_;
};

void TestDesfazerJanela::initTestCase()
{
    QVERIFY(dados_.IsValid());
    PreparaProcesso(dados_.Path(QStringLiteral("dados")));
}

void TestDesfazerJanela::init()
{
    files_ = std::make_unique<SeparationFiles>();
    {
        TestConnection s(files_->source);
        FillSourceSingleTables(s);
        FillSourceOneProductPerBranch(s);
        s.Commit();
    }
    AbreJanela();
    QTRY_VERIFY_WITH_TIMEOUT(!janela_->Esperando(), 60000);
}

void TestDesfazerJanela::cleanup()
{
    janela_.reset();
    files_.reset();
    qunsetenv("VELMORA_TESTE_PAUSA");
}

void TestDesfazerJanela::EscolheTudo()
{
    QStringList respostas{files_->source};
    for (const QString& f : kFiliais)
        respostas << files_->Branch(f);
    EscolheSemAvisos(respostas);
    Marca({QStringLiteral("chkClientes"), QStringLiteral("chkFornecedores"), QStringLiteral("chkProdutos"), QStringLiteral("chkContasPagar"),
           QStringLiteral("chkContasReceber")});
}

void TestDesfazerJanela::Separa()
{
    const size_t antes = dialogos_.caixas.size();
    QTest::mouseClick(Controle<QPushButton>(QStringLiteral("btnConverter")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!janela_->Separando() && dialogos_.caixas.size() > antes, 120000);
    QVERIFY2(dialogos_.caixas.size() == antes + 1 && dialogos_.caixas.back().texto == kSucesso, qPrintable(dialogos_.Textos().join(u'\n')));
}

bool TestDesfazerJanela::Desfaz()
{
    // The questions and the closing box come on the window's thread as each step ends: once neither
    // step goes on, all is said.
    Acao("actDesfazer")->trigger();
    QElapsedTimer relogio;
    relogio.start();
    while (relogio.elapsed() < 120000) {
        if (!janela_->Desfazendo())
            return true;
        QTest::qWait(20);
    }
    return false;
}

std::array<QStringList, 4> TestDesfazerJanela::Dumps() const
{
    std::array<QStringList, 4> dumps;
    for (size_t i = 0; i < dumps.size(); ++i) {
        TestConnection b(files_->Branch(kFiliais[int(i)]));
        dumps[i] = BranchDump(b);
    }
    return dumps;
}

// Both in the window's context menu with the labels the operator is told of; the choice off at start.
void TestDesfazerJanela::menuTemOsDoisItens()
{
    auto* menu = Controle<QMenu>(QStringLiteral("mnuLeituras"));
    QAction* desfazer = Acao("actDesfazer");
    QAction* semCopia = Acao("actSemCopia");
    QVERIFY(menu && desfazer && semCopia);
    QVERIFY(menu->actions().contains(desfazer) && menu->actions().contains(semCopia));
    QCOMPARE(desfazer->text(), QStringLiteral("Desfazer a última separação…"));
    QVERIFY(semCopia->text().contains(QStringLiteral("sem cópia")));
    QVERIFY(semCopia->isCheckable());
    QVERIFY(!semCopia->isChecked());
    QVERIFY(desfazer->isEnabled());
}

void TestDesfazerJanela::desfazPerguntandoFilialAFilial_data()
{
    QTest::addColumn<QList<bool>>("respostas");  // "Sim" / "Não" for 00 to 03
    QTest::newRow("all four") << QList<bool>{true, true, true, true};
    QTest::newRow("01 and 03 left as separated") << QList<bool>{true, false, true, false};
    QTest::newRow("none: nothing written") << QList<bool>{false, false, false, false};
}

// A separation over branches holding rows of their own, then the undo: one question per branch,
// naming its copy; each branch confirmed gets back exactly what it held, its triggers on, the journal
// empty; each refused stays as separated; the closing box names each branch put back.
void TestDesfazerJanela::desfazPerguntandoFilialAFilial()
{
    QFETCH(QList<bool>, respostas);
    {
        TestConnection b(files_->Branch(QStringLiteral("02")));
        b.Exec(QStringLiteral("INSERT INTO CLIENTE (CODCLIENTE, NOME, OBS) VALUES ('SO02', 'Só da filial ção', :O)"),
               {QByteArray(5000, '\xe7')});
        b.Exec(QStringLiteral("INSERT INTO CLIENTE (CODCLIENTE) VALUES ('NULOS')"));
        b.Commit();
    }
    const std::array<QStringList, 4> antes = Dumps();
    EscolheTudo();
    Separa();
    const std::array<QStringList, 4> separadas = Dumps();
    for (size_t i = 0; i < 4; ++i)
        QVERIFY(separadas[i] != antes[i]);
    std::array<TCopiaFilial, 4> copias;
    for (size_t i = 0; i < 4; ++i) {
        const std::vector<TCopiaFilial> lista = ListaCopias(files_->Branch(kFiliais[int(i)]), {});
        QCOMPARE(lista.size(), size_t(1));
        copias[i] = lista.front();
    }

    dialogos_.confirmacoes = respostas;
    QVERIFY(Desfaz());
    QCOMPARE(dialogos_.perguntas.size(), 4);
    for (int i = 0; i < 4; ++i) {
        const QString& p = dialogos_.perguntas[i];
        QVERIFY2(p.startsWith(QStringLiteral("Desfazer a última separação da Filial %1 (%2)?").arg(kFiliais[i], files_->Branch(kFiliais[i]))),
                 qPrintable(p));
        QVERIFY2(p.contains(copias[size_t(i)].nome) && p.contains(copias[size_t(i)].banco), qPrintable(p));
        QVERIFY2(!p.contains(QStringLiteral("mudou")), qPrintable(p));
    }
    const std::array<QStringList, 4> depois = Dumps();
    for (size_t i = 0; i < 4; ++i) {
        QCOMPARE(depois[i], respostas[int(i)] ? antes[i] : separadas[i]);
        TestConnection b(files_->Branch(kFiliais[int(i)]));
        for (bool ativa : TriggerStates(b))
            QVERIFY(ativa);
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM TRIGGER_LOG")).toInt(), 0);
        // An undo never removes its copy.
        QCOMPARE(ListaCopias(files_->Branch(kFiliais[int(i)]), {}).size(), size_t(1));
    }
    for (const TDiarioTriggers::TEntrada& entrada : TDiarioTriggers(PastaDoDiario()).Entradas())
        QVERIFY2(!entrada.banco.contains(files_->dir.Path(QString())), qPrintable(entrada.banco));
    QVERIFY(Controle(QStringLiteral("btnConverter"))->isEnabled());
    QCOMPARE(Controle<TRotulo>(QStringLiteral("lblFilial"))->text(), QString());

    if (!respostas.contains(true)) {
        // Nothing asked for: no box at all after the run's.
        QCOMPARE(dialogos_.caixas.size(), size_t(1));
        return;
    }
    QCOMPARE(dialogos_.caixas.size(), size_t(2));
    const DialogosGravados::Caixa& fim = dialogos_.caixas.back();
    QCOMPARE(fim.tipo, TMsgDlgType::mtInformation);
    QStringList esperadas;
    for (size_t i = 0; i < 4; ++i)
        if (respostas[int(i)])
            esperadas << QStringLiteral("Filial %1: voltou a ter o que tinha antes da separação (cópia %2: %3 linhas).")
                             .arg(kFiliais[int(i)], copias[i].nome)
                             .arg(copias[i].Linhas());
    QCOMPARE(fim.texto, esperadas.join(u'\r'));
}

void TestDesfazerJanela::filialAlteradaSoComConfirmacao_data()
{
    QTest::addColumn<bool>("confirma");
    QTest::newRow("confirmed: what changed is undone too") << true;
    QTest::newRow("refused: the branch keeps what changed") << false;
}

// A branch the ERP wrote to after its separation: its question says so, with the counts, before
// anything is written; only a "Sim" puts it back.
void TestDesfazerJanela::filialAlteradaSoComConfirmacao()
{
    QFETCH(bool, confirma);
    const std::array<QStringList, 4> antes = Dumps();
    EscolheTudo();
    Separa();
    {
        TestConnection b(files_->Branch(QStringLiteral("01")));
        b.Exec(QStringLiteral("INSERT INTO FORNECE (CODFORNEC, RAZAOSOCIAL) VALUES ('999', 'Escrito pelo ERP depois')"));
        b.Commit();
    }
    const std::array<QStringList, 4> alteradas = Dumps();
    dialogos_.confirmacoes = {false, confirma, false, false};
    QVERIFY(Desfaz());
    QCOMPARE(dialogos_.perguntas.size(), 4);
    const QString& pergunta = dialogos_.perguntas[1];
    QVERIFY2(pergunta.contains(QStringLiteral("A filial mudou desde a separação (FORNECE: ")) && pergunta.contains(QStringLiteral("linhas agora"))
                 && pergunta.contains(QStringLiteral("desfazer assim mesmo?")),
             qPrintable(pergunta));
    for (int i : {0, 2, 3})
        QVERIFY2(!dialogos_.perguntas[i].contains(QStringLiteral("mudou")), qPrintable(dialogos_.perguntas[i]));
    const std::array<QStringList, 4> depois = Dumps();
    QCOMPARE(depois[1], confirma ? antes[1] : alteradas[1]);
    for (size_t i : {0, 2, 3})
        QCOMPARE(depois[i], alteradas[i]);
}

// "Parar..." while branch 02 is put back: 00 and 01 are back, 02 stays as separated (rolled back, its
// triggers on), 03 is not reached; the window stays and its box says so.
void TestDesfazerJanela::pararDesfazAFilialEmAndamento()
{
    const std::array<QStringList, 4> antes = Dumps();
    EscolheTudo();
    Separa();
    const std::array<QStringList, 4> separadas = Dumps();
    const QString marca = files_->dir.Path(QStringLiteral("pausa"));
    qputenv("VELMORA_TESTE_PAUSA", (QStringLiteral("02:desfazendo:") + marca).toLocal8Bit());
    QAction* parar = Acao("actParar");
    QVERIFY(!parar->isEnabled());
    dialogos_.confirmacoes = {true, true, true, true, true};
    const size_t antesCaixas = dialogos_.caixas.size();
    Acao("actDesfazer")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marca) || !janela_->Desfazendo(), 120000);
    QVERIFY(QFile::exists(marca));
    QVERIFY(parar->isEnabled());
    QVERIFY(!Controle(QStringLiteral("btnConverter"))->isEnabled());
    QVERIFY(!Acao("actDesfazer")->isEnabled());
    parar->trigger();
    QCOMPARE(dialogos_.perguntas.size(), 5);
    QCOMPARE(dialogos_.perguntas.last(), TFPrincipal::kPerguntaPararDesfazer);
    QVERIFY(QFile::remove(marca));
    QTRY_VERIFY_WITH_TIMEOUT(!janela_->Desfazendo() && dialogos_.caixas.size() > antesCaixas, 120000);

    QVERIFY(janela_->isVisible());
    QCOMPARE(janela_->CodigoSaida(), 0);
    QVERIFY2(dialogos_.caixas.size() == antesCaixas + 1, qPrintable(dialogos_.Textos().join(u'\n')));
    const DialogosGravados::Caixa& fim = dialogos_.caixas.back();
    QCOMPARE(fim.tipo, TMsgDlgType::mtError);
    const QStringList linhas = fim.texto.split(u'\r');
    QCOMPARE(linhas.size(), 5);
    QCOMPARE(linhas[0], TDesfazerJanela::kParadaPeloOperador);
    QVERIFY2(linhas[1].startsWith(QStringLiteral("Filial 00: voltou a ter")) && linhas[2].startsWith(QStringLiteral("Filial 01: voltou a ter")),
             qPrintable(fim.texto));
    QCOMPARE(linhas[3], QStringLiteral("Filial 02: interrompida; ficou como estava."));
    QCOMPARE(linhas[4], QStringLiteral("Filial 03: não foi desfeita; ficou como estava."));
    const std::array<QStringList, 4> depois = Dumps();
    QCOMPARE(depois[0], antes[0]);
    QCOMPARE(depois[1], antes[1]);
    QCOMPARE(depois[2], separadas[2]);
    QCOMPARE(depois[3], separadas[3]);
    TestConnection b(files_->Branch(QStringLiteral("02")));
    for (bool ativa : TriggerStates(b))
        QVERIFY(ativa);
    QVERIFY(!parar->isEnabled());
    QVERIFY(Controle(QStringLiteral("btnConverter"))->isEnabled());
}

// Ticked, the next run keeps no copy (so there is nothing to undo after it) and the choice goes off;
// the run after keeps one again.
void TestDesfazerJanela::semCopiaVaiParaUmaSeparacaoSo()
{
    EscolheTudo();
    Acao("actSemCopia")->setChecked(true);
    Separa();
    QVERIFY(!Acao("actSemCopia")->isChecked());
    for (const QString& f : kFiliais)
        QVERIFY(ListaCopias(files_->Branch(f), {}).empty());
    const std::array<QStringList, 4> separadas = Dumps();
    QVERIFY(Desfaz());
    QVERIFY(dialogos_.perguntas.isEmpty());
    const DialogosGravados::Caixa& fim = dialogos_.caixas.back();
    QCOMPARE(fim.tipo, TMsgDlgType::mtWarning);
    QVERIFY2(fim.texto.startsWith(QStringLiteral("Nada foi desfeito.\rFilial 00: ")) && fim.texto.contains(QStringLiteral("não tem cópia guardada")),
             qPrintable(fim.texto));
    QCOMPARE(Dumps(), separadas);

    Separa();
    for (const QString& f : kFiliais)
        QCOMPARE(ListaCopias(files_->Branch(f), {}).size(), size_t(1));
}

// No branch path: a warning, and nothing starts.
void TestDesfazerJanela::semFiliaisNadaADesfazer()
{
    Acao("actDesfazer")->trigger();
    QCOMPARE(dialogos_.Textos(), QStringList{TFPrincipal::kNadaADesfazer});
    QVERIFY(!janela_->Desfazendo());
    QVERIFY(Controle(QStringLiteral("btnConverter"))->isEnabled());
}

// Ctrl+U after a run: each branch's copy by its name, its size and where it is, as the log has it.
void TestDesfazerJanela::resumoNomeiaACopiaDeCadaFilial()
{
    EscolheTudo();
    Separa();
    Acao("actResumo")->trigger();
    QCOMPARE(dialogos_.caixas.size(), size_t(2));
    const QStringList linhas = dialogos_.caixas.back().texto.split(u'\r');
    for (const QString& f : kFiliais) {
        const std::vector<TCopiaFilial> copias = ListaCopias(files_->Branch(f), {});
        QCOMPARE(copias.size(), size_t(1));
        const QString esperada =
            QStringLiteral("Cópia da Filial %1: %2, %3, em %4").arg(f, copias[0].nome, TextoTamanho(copias[0].Bytes()), copias[0].banco);
        QVERIFY2(linhas.contains(esperada), qPrintable(esperada + u'\n' + linhas.join(u'\n')));
    }
}

QTEST_MAIN(TestDesfazerJanela)
#include "tst_desfazerjanela.moc"
