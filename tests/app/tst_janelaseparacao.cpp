// Separation runs from the main window through the real driver on real Firebird files, with the message
// boxes recorded: the option list, every branch separated, the summary of the last run, what the window
// shows during a run and between branches, a close asked for during one, the demo files, a second run
// that reads what changed, and the same branches as velmora-cli's.
#include "ArquivosDemo.h"
#include "Componentes.h"
#include "CopiaFilial.h"
#include "StringList.h"
#include "ExecucaoJanela.h"
#include "RelatorioSeparacao.h"
#include "TelaPrincipal.h"
#include "Fixtures.h"
#include "LoopbackServer.h"
#include "TestSupport.h"
#include "JanelaSobTeste.h"

#include <QApplication>
#include <QAction>
#include <QCheckBox>
#include <QMessageBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <sys/stat.h>
#include <QTimer>

#include <array>
#include <memory>

Q_DECLARE_METATYPE(TMsgDlgType)

using janelateste::kFiliais;
using janelateste::kSucesso;
using janelateste::PastaCapturas;

class TestJanelaSeparacao : public TesteJanelaComArquivos {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listaDeParametros_data();
    void listaDeParametros();
    void todasAsFiliaisOk();
    void resumoDaUltimaSeparacao_data();
    void resumoDaUltimaSeparacao();
    void duranteASeparacao();
    void entreFiliais();
    void fecharDuranteASeparacao();
    void arquivosDemo();
    void arquivosDemoPrivados_data();
    void arquivosDemoPrivados();
    void segundaSeparacaoLeOsDadosNovos();
    void mesmasFiliaisQueACli();

private:
    // A box of what the last run did, against the run log's last line and the branch files.
    void VerificaResumo(const DialogosGravados::Caixa& caixa, const QString& primeira, const QStringList& filiais);
};

void TestJanelaSeparacao::initTestCase()
{
    // The window appends each run's report to the log in the user's data folder: keep it in the test's.
    QVERIFY(modelos_.IsValid());
    PreparaProcesso(modelos_.Path(QStringLiteral("dados")));
    PreparaModelos();
}

void TestJanelaSeparacao::init()
{
    AbreJanela();
}

void TestJanelaSeparacao::cleanup()
{
    Fecha();
}

void TestJanelaSeparacao::VerificaResumo(const DialogosGravados::Caixa& caixa, const QString& primeira, const QStringList& filiais)
{
    QFile log(TRelatorioSeparacao::CaminhoLogPadrao());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QJsonObject ultima = QJsonDocument::fromJson(log.readAll().trimmed().split('\n').last()).object();
    QCOMPARE(ultima.value(QStringLiteral("programa")).toString(), QStringLiteral("velmora"));
    const QJsonArray filiaisLog = ultima.value(QStringLiteral("filiais")).toArray();
    QCOMPARE(filiaisLog.size(), 4);

    const QStringList linhas = caixa.texto.split(u'\r');
    QStringList copias;  // the copy each branch got, as the log names it
    for (int i = 0; i < 4; ++i)
        if (const QJsonObject c = filiaisLog[i].toObject().value(QStringLiteral("copia")).toObject(); !c.isEmpty())
            copias << QStringLiteral("Cópia da Filial %1: %2, %3, em %4")
                          .arg(kFiliais[i], c.value(QStringLiteral("nome")).toString(), TextoTamanho(c.value(QStringLiteral("bytes")).toInteger()),
                               c.value(QStringLiteral("banco")).toString());
    QCOMPARE(linhas.size(), 1 + 1 + 4 + copias.size() + 1);
    QCOMPARE(linhas.mid(6, copias.size()), copias);
    QCOMPARE(linhas[0], primeira);
    const double segundos = ultima.value(QStringLiteral("totais")).toObject().value(QStringLiteral("segundos")).toDouble();
    QCOMPARE(linhas[1], QStringLiteral("Duração: ") + TextoDuracao(segundos));
    QVERIFY2(QRegularExpression(QStringLiteral("^Duração: (\\d+,\\d s|\\d+ min \\d\\d s)$")).match(linhas[1]).hasMatch(), qPrintable(linhas[1]));
    const QLocale ptBr(QLocale::Portuguese, QLocale::Brazil);
    for (int i = 0; i < 4; ++i) {
        const QJsonObject filial = filiaisLog[i].toObject();
        QCOMPARE(filial.value(QStringLiteral("filial")).toString(), kFiliais[i]);
        const QString linha = linhas[2 + i];
        const QString prefixo = QStringLiteral("Filial %1: ").arg(kFiliais[i]);
        QVERIFY2(linha.startsWith(prefixo), qPrintable(linha));
        if (filial.value(QStringLiteral("status")).toString() == u"sucesso") {
            qint64 naFilial = 0;
            TestConnection b(filiais[i]);
            const QJsonArray tabelas = filial.value(QStringLiteral("tabelas")).toArray();
            QVERIFY(!tabelas.isEmpty());
            for (const QJsonValue& t : tabelas)
                naFilial += b.Value(QStringLiteral("SELECT COUNT(*) FROM ") + t.toObject().value(QStringLiteral("tabela")).toString()).toLongLong();
            QVERIFY(naFilial > 1);
            QCOMPARE(filial.value(QStringLiteral("linhasGravadas")).toInteger(), naFilial);
            const QRegularExpression esperada(QStringLiteral("^") + QRegularExpression::escape(prefixo + ptBr.toString(naFilial))
                                              + QStringLiteral(" registros gravados em \\d+,\\d s$"));
            QVERIFY2(esperada.match(linha).hasMatch(), qPrintable(linha + QStringLiteral(" ? ") + esperada.pattern()));
        } else {
            // the error as the box of the branch (or of the source) began it; the log has the whole text
            const QString inicio = prefixo + QStringLiteral("falhou, nada gravado: ");
            QVERIFY2(linha.startsWith(inicio), qPrintable(linha));
            QString erro = linha.mid(inicio.size());
            const bool cortado = erro.endsWith(QChar(0x2026));  // a first line too long for a box
            if (cortado)
                erro.chop(1);
            QVERIFY(!erro.isEmpty());
            QVERIFY2(filial.value(QStringLiteral("erro")).toString().startsWith(erro), qPrintable(erro));
            static const QRegularExpression quebra(QStringLiteral("[\\r\\n]"));
            bool vista = false;
            for (const DialogosGravados::Caixa& c : dialogos_.caixas) {
                if (&c == &caixa)
                    continue;
                QString primeiraDaCaixa = c.texto.section(quebra, 0, 0).trimmed();
                if (primeiraDaCaixa.startsWith(prefixo))
                    primeiraDaCaixa = primeiraDaCaixa.mid(prefixo.size());
                vista |= cortado ? primeiraDaCaixa.startsWith(erro) : primeiraDaCaixa == erro;
            }
            QVERIFY2(vista, qPrintable(erro));
        }
    }
    QCOMPARE(linhas.last(), QStringLiteral("Registro da separação: ") + TRelatorioSeparacao::CaminhoLogPadrao());
}

void TestJanelaSeparacao::listaDeParametros_data()
{
    QTest::addColumn<QStringList>("marcadas");
    QTest::addColumn<QStringList>("extras");
    QTest::newRow("none ticked") << QStringList{} << QStringList{};
    QTest::newRow("all ticked") << QStringList{"chkContasReceber", "chkClientes", "chkProdutos", "chkFornecedores", "chkContasPagar"}
                                << QStringList{"CLIENTES=S", "FORNECEDORES=S", "PRODUTOS=S", "CONTASPAGAR=S", "CONTASRECEBER=S"};
    QTest::newRow("products and receivables") << QStringList{"chkContasReceber", "chkProdutos"}
                                              << QStringList{"PRODUTOS=S", "CONTASRECEBER=S"};
}

void TestJanelaSeparacao::listaDeParametros()
{
    QFETCH(QStringList, marcadas);
    QFETCH(QStringList, extras);
    for (const QString& nome : marcadas)
        Controle<QCheckBox>(nome)->setChecked(true);
    TStringList MParams;
    janela_->pIniciaListaParametros(MParams);
    janela_->pCarregaParametros(MParams);
    const QStringList esperada = QStringList{"CLIENTES", "FORNECEDORES", "PRODUTOS", "CONTASPAGAR", "CONTASRECEBER", "CAMINHO BD DESTINO",
                                             "CAMINHO BD ORIGEM"}
                                 + extras;
    QCOMPARE(MParams.Lines(), esperada);
    for (const char* grupo : {"CLIENTES", "FORNECEDORES", "PRODUTOS", "CONTASPAGAR", "CONTASRECEBER"})
        QCOMPARE(MParams.Values(QString::fromLatin1(grupo)),
                 extras.contains(QString::fromLatin1(grupo) + QStringLiteral("=S")) ? QStringLiteral("S") : QString());
}

void TestJanelaSeparacao::todasAsFiliaisOk()
{
    PreparaArquivos();
    EscolheTudo();
    Controle<QCheckBox>(QStringLiteral("chkFornecedores"))->setChecked(true);
    Controle<QCheckBox>(QStringLiteral("chkContasPagar"))->setChecked(true);
    Separa();
    QCOMPARE(dialogos_.Textos(), QStringList{kSucesso});
    QCOMPARE(dialogos_.caixas[0].tipo, TMsgDlgType::mtInformation);
    VerificaRestaurada();
    for (int i = 0; i < 4; ++i) {
        TestConnection b(filiais_[i]);
        // the branch's own row, under the company code "00"
        QCOMPARE(b.Rows(QStringLiteral("SELECT CODEMPRESA, RAZAOSOCIAL FROM FILIAIS")),
                 (QList<QVariantList>{{QStringLiteral("00"), QStringLiteral("Loja ") + kFiliais[i]}}));
        QCOMPARE(b.Value(QStringLiteral("SELECT DOCUMENTO FROM DOCUPAG")).toString(), QStringLiteral("P") + kFiliais[i]);
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FORNECE")).toInt(), 40);
        QVERIFY(!TriggerStates(b).values().contains(false));
    }
    // a second run over the same files gives the same result
    dialogos_.caixas.clear();
    Separa();
    QCOMPARE(dialogos_.Textos(), QStringList{kSucesso});
    VerificaRestaurada();
    // each run left its report in the log: the last line is the second run, all four branches ok
    QFile log(TRelatorioSeparacao::CaminhoLogPadrao());
    QVERIFY(log.fileName().startsWith(modelos_.Path(QStringLiteral("dados"))));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> linhas = log.readAll().split('\n');
    QVERIFY(linhas.size() >= 3);
    const QJsonObject ultima = QJsonDocument::fromJson(linhas[linhas.size() - 2]).object();
    QCOMPARE(ultima.value(QStringLiteral("programa")).toString(), QStringLiteral("velmora"));
    const QJsonArray filiais = ultima.value(QStringLiteral("filiais")).toArray();
    QCOMPARE(filiais.size(), 4);
    for (const QJsonValue& filial : filiais)
        QCOMPARE(filial.toObject().value(QStringLiteral("status")).toString(), QStringLiteral("sucesso"));
    QVERIFY(ultima.value(QStringLiteral("sucesso")).toBool());
}

void TestJanelaSeparacao::resumoDaUltimaSeparacao_data()
{
    QTest::addColumn<QStringList>("quebradas");  // branches whose FILIAIS lacks a column of the source
    QTest::newRow("all four separated") << QStringList{};
    QTest::newRow("02 fails") << QStringList{"02"};
    QTest::newRow("00 and 03 fail") << QStringList{"00", "03"};
}

void TestJanelaSeparacao::resumoDaUltimaSeparacao()
{
    QFETCH(QStringList, quebradas);
    // Nothing to say before a run.
    auto* resumo = janela_->findChild<QAction*>(QStringLiteral("actResumo"));
    QVERIFY(resumo);
    QVERIFY(!resumo->isEnabled());
    janela_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(janela_.get()));
    QTest::keyClick(janela_.get(), Qt::Key_U, Qt::ControlModifier);
    QVERIFY(dialogos_.caixas.empty());

    PreparaArquivos();
    for (const QString& f : quebradas) {
        TestConnection b(filiais_[kFiliais.indexOf(f)]);
        b.ExecCommit(QStringLiteral("ALTER TABLE FILIAIS DROP CIDADE"));
    }
    EscolheTudo();
    Controle<QCheckBox>(QStringLiteral("chkFornecedores"))->setChecked(true);
    Controle<QCheckBox>(QStringLiteral("chkContasPagar"))->setChecked(true);
    Separa();
    // The box that ends the run says what it always said, and no more.
    const QString fim = quebradas.isEmpty() ? kSucesso
                                            : QStringLiteral("A separação terminou com erros nas filiais: %1.").arg(quebradas.join(QStringLiteral(", ")));
    QCOMPARE(dialogos_.caixas.size(), size_t(quebradas.size() + 1));
    QCOMPARE(dialogos_.caixas.back().texto, fim);
    VerificaRestaurada();

    // Asked for, from the keyboard or the menu: the run's duration, each branch's rows or error, the log.
    QVERIFY(resumo->isEnabled());
    QTest::keyClick(janela_.get(), Qt::Key_U, Qt::ControlModifier);
    QCOMPARE(dialogos_.caixas.size(), size_t(quebradas.size() + 2));
    QCOMPARE(dialogos_.caixas.back().tipo, TMsgDlgType::mtInformation);
    VerificaResumo(dialogos_.caixas.back(), fim, filiais_);
    resumo->trigger();
    QCOMPARE(dialogos_.caixas.back().texto, dialogos_.caixas[dialogos_.caixas.size() - 2].texto);

    // Through the real dialog, as the operator reads it: one line each, captured.
    QString mostrado;
    bool capturada = false;
    QTimer olheiro;
    olheiro.setInterval(10);
    connect(&olheiro, &QTimer::timeout, this, [&] {
        auto* caixa = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!caixa || !caixa->isVisible())
            return;
        olheiro.stop();
        mostrado = caixa->text();
        capturada = caixa->grab().toImage().save(PastaCapturas() + QStringLiteral("/telaprincipal-resumo-%1.png").arg(QTest::currentDataTag()).replace(u' ', u'-'));
        caixa->accept();
    });
    olheiro.start();
    TDialogosQt().Mensagem(janela_.get(), dialogos_.caixas.back().texto, dialogos_.caixas.back().tipo);
    QVERIFY(capturada);
    QCOMPARE(mostrado, QString(dialogos_.caixas.back().texto).replace(u'\r', u'\n'));
}

void TestJanelaSeparacao::duranteASeparacao()
{
    PreparaArquivos();
    EscolheTudo();
    Controle<QCheckBox>(QStringLiteral("chkFornecedores"))->setChecked(true);

    // Looks at the window each time the run lets it handle its messages.
    auto* barra = Controle<TBarraProgresso>(QStringLiteral("Barra"));
    auto* info = Controle<TRotulo>(QStringLiteral("lblInfo"));
    auto* filial = Controle<TRotulo>(QStringLiteral("lblFilial"));
    struct Visto {
        bool ativo = false;
        QString filial;
        QString info;
        int progresso = 0;
    };
    QList<Visto> vistos{Visto{}};  // as the window stands before the run
    bool capturada = false;
    // Each picture of the run, once the window has taken it.
    auto* execucao = janela_->findChild<TExecucaoJanela*>();
    QVERIFY(execucao);
    const QMetaObject::Connection olheiro = connect(execucao, &TExecucaoJanela::progresso, this, [&] {
        if (!janela_->Separando())
            return;
        bool algumAtivo = false;
        for (const char* nome : {"btnAbrirOrigem", "btnAbrirFilial00", "btnAbrirFilial03", "btnConverter", "btnSair", "gbxTabelasConverter",
                                 "chkClientes"})
            algumAtivo |= Controle(QString::fromLatin1(nome))->isEnabled();
        vistos << Visto{algumAtivo, filial->text(), info->text(), barra->Progress()};
        if (!capturada && barra->Progress() >= 10 && info->text().startsWith(QStringLiteral("Separando Fornecedores"))) {
            capturada = true;
            QVERIFY(janela_->grab().toImage().save(PastaCapturas() + QStringLiteral("/telaprincipal-separando.png")));
        }
    });
    // Count the gauge's repaints while the run goes on.
    struct ContaPinturas : QObject {
        TFPrincipal* janela;
        int pinturas = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint && janela->Separando())
                ++pinturas;
            return false;
        }
    } contador;
    contador.janela = janela_.get();
    barra->installEventFilter(&contador);

    Separa();
    disconnect(olheiro);
    barra->removeEventFilter(&contador);

    QCOMPARE(dialogos_.Textos(), QStringList{kSucesso});
    QVERIFY(!vistos.isEmpty());
    QVERIFY(janela_->isVisible());
    QVERIFY(capturada);
    QVERIFY(contador.pinturas > 0);
    QStringList filiaisVistas;
    QStringList contagem;
    for (const Visto& v : vistos) {
        QVERIFY(!v.ativo);
        if (!filiaisVistas.contains(v.filial))
            filiaisVistas << v.filial;
        // branch 00 is followed from its start (the others run beside it and may be done when shown)
        if (v.filial == u"FILIAL 00" && v.info.startsWith(QStringLiteral("Separando Fornecedores - Registro ")))
            contagem << v.info;
    }
    // each branch is named before it is connected
    QCOMPARE(filiaisVistas, (QStringList{"", "FILIAL 00", "FILIAL 01", "FILIAL 02", "FILIAL 03"}));
    // the label counts the rows, the gauge follows
    QVERIFY(contagem.contains(QStringLiteral("Separando Fornecedores - Registro 1 de 40")));
    QVERIFY(contagem.contains(QStringLiteral("Separando Fornecedores - Registro 40 de 40")));
    VerificaRestaurada();
}

void TestJanelaSeparacao::entreFiliais()
{
    PreparaArquivos();
    EscolheTudo();
    Controle<QCheckBox>(QStringLiteral("chkFornecedores"))->setChecked(true);
    Controle<QCheckBox>(QStringLiteral("chkProdutos"))->setChecked(true);

    // What is on screen: each of the three as it was last painted. A state is noted at every paint.
    auto* barra = Controle<TBarraProgresso>(QStringLiteral("Barra"));
    auto* info = Controle<TRotulo>(QStringLiteral("lblInfo"));
    auto* filial = Controle<TRotulo>(QStringLiteral("lblFilial"));
    struct Tela {
        QString filial;
        QString info;
        int percentual = 0;
    };
    struct Pintor : QObject {
        TFPrincipal* janela;
        TBarraProgresso* barra;
        TRotulo* info;
        TRotulo* filial;
        Tela tela;
        QList<Tela> vistas;
        bool eventFilter(QObject* o, QEvent* e) override
        {
            if (e->type() != QEvent::Paint || !janela->Separando())
                return false;
            if (o == barra)
                tela.percentual = barra->PercentDone();
            else if (o == info)
                tela.info = info->text();
            else if (o == filial)
                tela.filial = filial->text();
            vistas << tela;
            return false;
        }
    } pintor;
    pintor.janela = janela_.get();
    pintor.barra = barra;
    pintor.info = info;
    pintor.filial = filial;
    pintor.vistas << pintor.tela;  // as the window stands before the run
    for (QWidget* w : std::initializer_list<QWidget*>{barra, info, filial})
        w->installEventFilter(&pintor);

    Separa();
    for (QWidget* w : std::initializer_list<QWidget*>{barra, info, filial})
        w->removeEventFilter(&pintor);
    QCOMPARE(dialogos_.Textos(), QStringList{kSucesso});

    // Where the screen goes from one branch to the next, it shows nothing of the branch before: the
    // last picture of a branch and the first of the next have an empty status and an empty gauge.
    QStringList mudancas;
    for (qsizetype i = 1; i < pintor.vistas.size(); ++i) {
        const Tela& antes = pintor.vistas[i - 1];
        const Tela& depois = pintor.vistas[i];
        if (antes.filial == depois.filial)
            continue;
        mudancas << antes.filial + QStringLiteral(" > ") + depois.filial;
        for (const Tela& t : {antes, depois}) {
            QVERIFY2(t.info.isEmpty(), qPrintable(mudancas.last() + QStringLiteral(": ") + t.info));
            QCOMPARE(t.percentual, 0);
        }
    }
    // and the run ends with no branch named, before its last message
    QCOMPARE(mudancas, (QStringList{" > FILIAL 00", "FILIAL 00 > FILIAL 01", "FILIAL 01 > FILIAL 02", "FILIAL 02 > FILIAL 03", "FILIAL 03 > "}));
    // Between the rows of two tables the window is painted too: after the suppliers' last row and
    // before the products' first, while the products' tables are emptied, it shows an empty status.
    bool vazioEntreTabelas = false;
    bool fornecedores = false;
    for (const Tela& t : pintor.vistas) {
        if (t.filial != u"FILIAL 00")  // followed from its start
            continue;
        if (t.info.startsWith(QStringLiteral("Separando Fornecedores")))
            fornecedores = true;
        else if (t.info.startsWith(QStringLiteral("Separando Produtos")))
            break;
        else if (fornecedores && t.info.isEmpty())
            vazioEntreTabelas = true;
    }
    QVERIFY(vazioEntreTabelas);
    VerificaRestaurada();
}

void TestJanelaSeparacao::fecharDuranteASeparacao()
{
    PreparaArquivos();
    EscolheTudo();
    Controle<QCheckBox>(QStringLiteral("chkFornecedores"))->setChecked(true);

    // The operator asks twice to close the window while branch 00 is on screen.
    int pedidos = 0;
    bool abertaDuranteARun = true;
    QTimer olheiro;
    olheiro.setInterval(0);
    connect(&olheiro, &QTimer::timeout, this, [&] {
        if (!janela_->Separando())
            return;
        abertaDuranteARun &= janela_->isVisible();
        if (pedidos < 2 && Controle<TRotulo>(QStringLiteral("lblFilial"))->text() == u"FILIAL 00") {
            ++pedidos;
            janela_->close();
        }
    });
    olheiro.start();
    Separa();
    olheiro.stop();

    QCOMPARE(pedidos, 2);
    QVERIFY(abertaDuranteARun);
    // One box about it, shown during branch 00; the run went on to its end.
    QCOMPARE(dialogos_.Textos(), (QStringList{TFPrincipal::kFechaAoTerminar, kSucesso}));
    QCOMPARE(dialogos_.caixas[0].tipo, TMsgDlgType::mtInformation);
    QCOMPARE(dialogos_.caixas[0].filial, QStringLiteral("FILIAL 00"));
    for (int i = 0; i < 4; ++i) {
        TestConnection b(filiais_[i]);
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FORNECE")).toInt(), 40);
    }
    // Then the window closes by itself, with no database left attached.
    QTRY_VERIFY(!janela_->isVisible());
    QVERIFY(!janela_->Separando());
    for (const QString& arquivo : QStringList{origem_} + filiais_)
        QVERIFY2(LivreParaOutroProcesso(arquivo), qPrintable(arquivo));
    QCOMPARE(dialogos_.caixas.size(), size_t(2));

    // A run that nobody asked to close leaves the window open.
    janela_->show();
    QVERIFY(QTest::qWaitForWindowExposed(janela_.get()));
    dialogos_.caixas.clear();
    Separa();
    QCOMPARE(dialogos_.Textos(), QStringList{kSucesso});
    QTest::qWait(50);
    QVERIFY(janela_->isVisible());
}

void TestJanelaSeparacao::arquivosDemo()
{
    // The files the run command puts next to the program, separated with every group ticked.
    dir_ = std::make_unique<TestDir>();
    const QString pasta = dir_->Path(QString());
    const QStringList feitos = demo::CriaArquivosDemo(pasta);
    QCOMPARE(feitos.size(), 5);
    QCOMPARE(demo::CriaArquivosDemo(pasta), QStringList());  // made once, then left alone
    QVERIFY(QDir(pasta).entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty());

    Escolhe(feitos);
    for (const char* nome : {"chkClientes", "chkFornecedores", "chkProdutos", "chkContasPagar", "chkContasReceber"})
        Controle<QCheckBox>(QString::fromLatin1(nome))->setChecked(true);
    janela_->SetIntervaloMensagens(30);
    Separa();
    QCOMPARE(dialogos_.Textos(), QStringList{kSucesso});
    VerificaRestaurada();

    TestConnection origem(feitos[0]);
    const int clientes = origem.Value(QStringLiteral("SELECT COUNT(*) FROM CLIENTE")).toInt();
    QVERIFY(clientes > 0);
    for (int i = 0; i < 4; ++i) {
        TestConnection b(feitos[i + 1]);
        const QString codigo = kFiliais[i];
        QCOMPARE(b.Value(QStringLiteral("SELECT FANTASIA FROM FILIAIS")).toString(),
                 origem.Value(QStringLiteral("SELECT FANTASIA FROM FILIAIS WHERE CODEMPRESA = '%1'").arg(codigo)).toString());
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM CLIENTE")).toInt(), clientes);
        const int produtos = origem.Value(QStringLiteral("SELECT COUNT(*) FROM COMPPROD WHERE CODEMPRESA = '%1'").arg(codigo)).toInt();
        QVERIFY(produtos > 0);
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM PRODUTO WHERE CODPROD STARTING WITH '0'")).toInt(), produtos);
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM MVGERAL")).toInt(), produtos);
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM DOCUREC WHERE CODEMPRESA = '00'")).toInt(),
                 origem.Value(QStringLiteral("SELECT COUNT(*) FROM DOCUREC WHERE CODEMPRESA = '%1' AND SITUACAO IN (1, 3)").arg(codigo)).toInt());
        QVERIFY(!TriggerStates(b).values().contains(false));
    }
}

void TestJanelaSeparacao::arquivosDemoPrivados_data()
{
    QTest::addColumn<int>("mascara");
    QTest::newRow("umask 022") << 0022;
    QTest::newRow("umask 077") << 0077;
}

// The demo databases are 0600 whatever the umask (the engine makes its files 0660), and nothing
// of their making is left beside them.
void TestJanelaSeparacao::arquivosDemoPrivados()
{
    QFETCH(int, mascara);
    const mode_t antes = ::umask(mode_t(mascara));
    struct Restaura {
        mode_t mascara;
        ~Restaura() { ::umask(mascara); }
    } restaura{antes};
    dir_ = std::make_unique<TestDir>();
    const QString pasta = dir_->Path(QString());
    const QStringList feitos = demo::CriaArquivosDemo(pasta);
    QCOMPARE(feitos.size(), 5);
    for (const QString& arquivo : feitos) {
        struct stat info {};
        QVERIFY(::stat(QFile::encodeName(arquivo).constData(), &info) == 0);
        QVERIFY2((info.st_mode & 07777) == 0600, qPrintable(QStringLiteral("%1: %2").arg(arquivo).arg(info.st_mode & 07777, 0, 8)));
    }
    QCOMPARE(QDir(pasta).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 5);
}

// Each run reads the source as it is when the run starts, through a server where others write.
void TestJanelaSeparacao::segundaSeparacaoLeOsDadosNovos()
{
    PreparaArquivos();
    LoopbackServer servidor;
    if (!servidor.Available())
        QSKIP(qPrintable(servidor.Reason()));
    const QString origem = LoopbackServer::Address(origem_);
    Escolhe(QStringList{origem} + filiais_);
    QVERIFY(dialogos_.caixas.empty());
    Controle<QCheckBox>(QStringLiteral("chkFornecedores"))->setChecked(true);
    Separa();
    QCOMPARE(dialogos_.Textos(), QStringList{kSucesso});
    {
        TestConnection outra(origem);
        outra.ExecCommit(QStringLiteral("UPDATE FORNECE SET RAZAOSOCIAL = 'Mudado' WHERE CODFORNEC = '7'"));
        outra.ExecCommit(QStringLiteral("INSERT INTO FORNECE (CODFORNEC, CODEMPRESA, RAZAOSOCIAL) VALUES ('41', '00', 'Novo')"));
    }
    dialogos_.caixas.clear();
    Separa();
    QCOMPARE(dialogos_.Textos(), QStringList{kSucesso});
    for (const QString& caminho : filiais_) {
        TestConnection b(caminho);
        QCOMPARE(b.Value(QStringLiteral("SELECT RAZAOSOCIAL FROM FORNECE WHERE CODFORNEC = '7'")).toString(), QStringLiteral("Mudado"));
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FORNECE")).toInt(), 41);
    }
}

// The window's run, velmora-cli one at a time and velmora-cli side by side make the same branches.
void TestJanelaSeparacao::mesmasFiliaisQueACli()
{
    std::array<SeparationFiles, 3> conjuntos;  // the window, --sequencial, side by side
    for (SeparationFiles& c : conjuntos) {
        TestConnection s(c.source);
        FillSourceSingleTables(s);
        FillSourceOneProductPerBranch(s);
        s.Commit();
    }
    dialogos_.respostas = QStringList{conjuntos[0].source};
    for (const QString& f : kFiliais)
        dialogos_.respostas << conjuntos[0].Branch(f);
    for (const char* botao : {"btnAbrirOrigem", "btnAbrirFilial00", "btnAbrirFilial01", "btnAbrirFilial02", "btnAbrirFilial03"})
        QTest::mouseClick(Controle<QPushButton>(QString::fromLatin1(botao)), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!janela_->Esperando(), 60000);  // the picks' checks, on threads of their own
    for (const char* nome : {"chkClientes", "chkFornecedores", "chkProdutos", "chkContasPagar", "chkContasReceber"})
        Controle<QCheckBox>(QString::fromLatin1(nome))->setChecked(true);
    Separa();
    QCOMPARE(dialogos_.Textos(), QStringList{kSucesso});

    for (size_t c = 1; c < conjuntos.size(); ++c) {
        QStringList args{QStringLiteral("--origem"), conjuntos[c].source, QStringLiteral("--clientes"), QStringLiteral("--fornecedores"),
                         QStringLiteral("--produtos"), QStringLiteral("--contas-pagar"), QStringLiteral("--contas-receber")};
        if (c == 1)
            args << QStringLiteral("--sequencial");
        for (const QString& f : kFiliais)
            args << QStringLiteral("--filial") + f << conjuntos[c].Branch(f);
        QProcess cli;
        cli.start(QStringLiteral(VELMORA_CLI), args);
        QVERIFY(cli.waitForFinished(120000));
        QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());
        QCOMPARE(AllBranchesDump(conjuntos[c]), AllBranchesDump(conjuntos[0]));
    }
}

int main(int argc, char** argv)
{
    QApplication aplicacao(argc, argv);
    aplicacao.setAttribute(Qt::AA_Use96Dpi, true);
    TestJanelaSeparacao teste;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&teste, argc, argv);
}
#include "tst_janelaseparacao.moc"
