/*
 * Drives the main window from tests in two ways. In the test's own process, a fixture prepares the
 * application, opens a window on recorded dialogs, clicks buttons by object name and spins the
 * event loop until the window reports its background work done. In a child process, the window
 * runs with real message boxes and takes its orders from environment variables. The fixture with
 * files makes model databases first and copies them for each test, before the window picks the
 * copies and runs; at cleanup the window goes before the files.
 */
#include "JanelaSobTeste.h"

#include "Aparencia.h"
#include "Componentes.h"
#include "ContextoDoAmbiente.h"
#include "DiarioTriggers.h"
#include "Dialogos.h"
#include "Fixtures.h"
#include "SinaisJanela.h"
#include "SqlScripts.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace janelateste {

// Tab places count within one parent, so the group's check boxes start again at 0 while the group
// itself holds place 7 in the window. The path boxes open disabled and still carry a place. The
// table is static, so references and pointers to its rows stay valid for the whole program.
const std::vector<TControleDoForm>& ControlesDoForm()
{
    static const QString janela = QStringLiteral("FPrincipal"), cabecalho = QStringLiteral("pnlCabecalho"),
                         grupo = QStringLiteral("gbxTabelasConverter"), abrir = QStringLiteral("Abrir");
    // The header panel's own tab stop takes no focus: it has no place in the order checked.
    static const std::vector<TControleDoForm> controles{
        {"pnlCabecalho", janela, {}, {0, 0, 633, 73}, 11, false, -1, true},
        {"imgLogo", cabecalho, {}, {1, 10, 137, 64}, 11, false, -1, true},
        {"imgComp", cabecalho, {}, {503, 1, 132, 71}, 11, false, -1, true},
        {"Label2", cabecalho, "Velmora", {150, 25, 335, 18}, 15, true, -1, true},
        {"Label3", janela, "Caminho do Banco de Dados de Origem (Tavrelo):", {3, 79, 278, 13}, 11, true, -1, true},
        {"edtCaminhoBDOrigem", janela, {}, {3, 94, 516, 21}, 11, false, 1, false},
        {"btnAbrirOrigem", janela, abrir, {533, 91, 83, 25}, 11, false, 2, true},
        {"Label1", janela, "Caminho do Banco de Dados - FILIAL 00: ", {3, 140, 228, 13}, 11, true, -1, true},
        {"edtCaminhoFilial00", janela, {}, {3, 154, 516, 21}, 11, false, 4, false},
        {"btnAbrirFilial00", janela, abrir, {534, 151, 83, 25}, 11, false, 3, true},
        {"Label4", janela, "Caminho do Banco de Dados - FILIAL 01: ", {3, 181, 228, 13}, 11, true, -1, true},
        {"edtCaminhoFilial01", janela, {}, {3, 195, 516, 21}, 11, false, 8, false},
        {"btnAbrirFilial01", janela, abrir, {534, 192, 83, 25}, 11, false, 9, true},
        {"Label5", janela, "Caminho do Banco de Dados - FILIAL 02: ", {3, 222, 228, 13}, 11, true, -1, true},
        {"edtCaminhoFilial02", janela, {}, {3, 236, 516, 21}, 11, false, 10, false},
        {"btnAbrirFilial02", janela, abrir, {534, 233, 83, 25}, 11, false, 11, true},
        {"Label6", janela, "Caminho do Banco de Dados - FILIAL 03: ", {3, 263, 228, 13}, 11, true, -1, true},
        {"edtCaminhoFilial03", janela, {}, {3, 277, 516, 21}, 11, false, 12, false},
        {"btnAbrirFilial03", janela, abrir, {534, 274, 83, 25}, 11, false, 13, true},
        {"gbxTabelasConverter", janela, "Tabelas à serem separadas", {8, 322, 612, 67}, 11, true, 7, true},
        {"chkClientes", grupo, "Clientes", {12, 19, 97, 17}, 11, true, 0, true},
        {"chkFornecedores", grupo, "Fornecedores", {226, 19, 97, 17}, 11, true, 1, true},
        {"chkProdutos", grupo, "Produtos", {428, 19, 97, 17}, 11, true, 2, true},
        {"chkContasPagar", grupo, "Contas a Pagar", {12, 42, 110, 17}, 11, true, 3, true},
        {"chkContasReceber", grupo, "Contas a Receber", {226, 42, 133, 17}, 11, true, 4, true},
        {"lblFilial", janela, {}, {541, 397, 5, 19}, 16, true, -1, true},
        {"lblInfo", janela, {}, {11, 400, 3, 13}, 11, true, -1, true},
        {"Barra", janela, {}, {9, 417, 611, 15}, 11, false, -1, true},
        {"btnConverter", janela, "Separar", {449, 438, 83, 25}, 11, false, 5, true},
        {"btnSair", janela, "Sair", {537, 438, 83, 25}, 11, false, 6, true},
    };
    return controles;
}

// An unknown name aborts the whole test program through qFatal, not just the current test, so
// there is no null or default row for a caller to handle.
const TControleDoForm& ControleDoForm(const QString& nome)
{
    for (const TControleDoForm& c : ControlesDoForm())
        if (c.nome == nome)
            return c;
    qFatal("the form has no control %s", qPrintable(nome));
}

QStringList ControlesDaJanela()
{
    QStringList nomes;
    for (const TControleDoForm& c : ControlesDoForm())
        if (c.pai == u"FPrincipal")
            nomes << c.nome;
    return nomes;
}

// Sorts pointers into the static table, because the form's order is not the tab order: for
// FPrincipal, btnAbrirFilial00 (3) comes before edtCaminhoFilial00 (4), and btnConverter (5),
// btnSair (6) and the group (7) all come before edtCaminhoFilial01 (8).
QStringList OrdemTab(const QString& pai)
{
    std::vector<const TControleDoForm*> comTab;
    for (const TControleDoForm& c : ControlesDoForm())
        if (c.pai == pai && c.tab >= 0)
            comTab.push_back(&c);
    std::sort(comTab.begin(), comTab.end(), [](const auto* a, const auto* b) { return a->tab < b->tab; });
    QStringList nomes;
    for (const TControleDoForm* c : comTab)
        nomes << c->nome;
    return nomes;
}

QString PastaCapturas()
{
    return QStringLiteral(VELMORA_SCREENSHOT_DIR);
}

// The dialogs are declared before the window, which holds a pointer to them, so they outlive it.
// prepara may be empty and runs before the window is shown; comeca must be callable.
int ExecutaJanelaFilha(QApplication& aplicacao, const QStringList& respostas, const std::function<void(TFPrincipal&)>& prepara,
                       const std::function<void(TFPrincipal&)>& comeca)
{
    DialogosDaJanelaFilha dialogos(respostas);
    TFPrincipal janela(&dialogos);
    TSinaisJanela sinais(janela);
    if (prepara)
        prepara(janela);
    janela.show();
    EscolheTudoComFornecedores(janela);
    // A zero timer fires only once exec is processing events, so comeca finds a running loop.
    // Capturing by reference is sound because exec returns before this function's arguments go
    // away.
    QTimer::singleShot(0, &janela, [&] { comeca(janela); });
    const int codigo = aplicacao.exec();
    return FimDaJanela(janela, codigo);
}

// The timer is declared after the application, which Qt timers need, and outside the lambda, so
// that it is still alive while the loop runs.
int JanelaFilhaDaSeparacao(int argc, char** argv)
{
    QApplication aplicacao(argc, argv);
    QTimer fechar;
    return ExecutaJanelaFilha(
        aplicacao, qEnvironmentVariable("VELMORA_TESTE_JANELA").split(u'|'),
        [&](TFPrincipal& janela) {
            if (qEnvironmentVariableIsSet("VELMORA_TESTE_CADA_LINHA"))
                janela.SetIntervaloMensagens(0);
            if (qEnvironmentVariableIsSet("VELMORA_TESTE_FECHAR")) {
                // With a zero interval the label is looked at on each pass of the event loop. The
                // timer stops before close() is called, so the window is asked to close once even
                // if closing it runs events of its own.
                QObject::connect(&fechar, &QTimer::timeout, &janela, [&] {
                    if (janela.findChild<TRotulo*>(QStringLiteral("lblFilial"))->text() == u"FILIAL 00") {
                        fechar.stop();
                        janela.close();
                    }
                });
                fechar.start(0);
            }
        },
        [](TFPrincipal& janela) { janela.btnConverterClick(nullptr); });
}

} // namespace janelateste

// The data folder is redirected before anything else, so that a window opened later writes its log
// there and not in the user's own folder. The font and translation results are only kept, for a
// test to judge; a style or a screenshot folder that fails ends the preparation.
void TesteJanela::PreparaProcesso(const QString& pastaDados)
{
    qputenv("XDG_DATA_HOME", pastaDados.toLocal8Bit());
    tahoma_ = aparencia::CarregaFonteTahoma();
    traducoes_ = InstalaTraducoesQt(*qApp);
    QVERIFY(aparencia::AplicaEstilo(*qApp, aparencia::kEstiloPrincipal));
    QVERIFY(QDir().mkpath(janelateste::PastaCapturas()));
}

// Clears queued answers, recorded boxes and the aberta hook. RecriaJanela alone keeps them, so a
// test can reopen the window and still see what was said before.
void TesteJanela::AbreJanela()
{
    dialogos_ = {};
    RecriaJanela();
}

void TesteJanela::RecriaJanela()
{
    // The old window is destroyed first; assigning the new one directly would construct it while
    // the old one was still alive.
    janela_.reset();
    janela_ = std::make_unique<TFPrincipal>(&dialogos_);
    janela_->SetIntervaloMensagens(0);
    janela_->show();
    QVERIFY(QTest::qWaitForWindowExposed(janela_.get()));
}

void TesteJanela::AtivaJanela()
{
    janela_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(janela_.get()));
}

// Null when no child has that name; the typed form also gives null when the control is of another
// class.
QWidget* TesteJanela::Controle(const QString& nome) const
{
    return janela_->findChild<QWidget*>(nome);
}

// Each picker that opens takes the first answer left, in the order of kSeletores. With fewer than
// five answers the later pickers find the queue empty and count as cancelled: a list with just the
// source leaves all four branches unpicked.
void TesteJanela::Escolhe(const QStringList& respostas)
{
    dialogos_.respostas = respostas;
    for (const QString& botao : janelateste::kSeletores)
        QTest::mouseClick(Controle<QPushButton>(botao), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!janela_->Esperando(), 60000);  // the picks' checks, on threads of their own
}

void TesteJanela::EscolheSemAvisos(const QStringList& respostas)
{
    Escolhe(respostas);
    // A failed check inside Escolhe returns only from Escolhe, so the failure has to be asked for
    // here.
    if (QTest::currentTestFailed())
        return;
    // An empty queue shows that every answer was asked for. The box list covers everything since
    // AbreJanela, so this belongs before any run that ends with a box.
    QVERIFY(dialogos_.respostas.isEmpty());
    QVERIFY(dialogos_.caixas.empty());
}

void TesteJanela::Marca(const QStringList& marcas)
{
    for (const QString& nome : marcas)
        Controle<QCheckBox>(nome)->setChecked(true);
}

// Waits for the end of the run without judging it: the boxes in dialogos_ tell how it went.
void TesteJanela::Separa()
{
    QTest::mouseClick(Controle<QPushButton>(QStringLiteral("btnConverter")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!janela_->Separando(), 300000);
}

// The check boxes are asked as well as their group, since a control can be disabled on its own
// inside an enabled parent.
void TesteJanela::VerificaRestaurada()
{
    QVERIFY(!janela_->Separando());
    for (const char* nome : {"btnAbrirOrigem", "btnAbrirFilial00", "btnAbrirFilial01", "btnAbrirFilial02", "btnAbrirFilial03",
                             "btnConverter", "btnSair", "gbxTabelasConverter", "chkClientes", "chkContasReceber"})
        QVERIFY2(Controle(QString::fromLatin1(nome))->isEnabled(), nome);
    QCOMPARE(Controle<TRotulo>(QStringLiteral("lblFilial"))->text(), QString());
    QCOMPARE(Controle<TBarraProgresso>(QStringLiteral("Barra"))->Progress(), 0);
}

void TesteJanela::EscreveDiarioPendente(quint16 porta)
{
    const QString diario = TDiarioTriggers(PastaDoDiario()).Arquivo();
    QVERIFY(QDir().mkpath(QFileInfo(diario).absolutePath()));
    {
        QFile f(diario);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("{\"entradas\": [{\"id\": \"x1\", \"pid\": 0, \"banco\": \"127.0.0.1/%1:/dados/FILIAL09.FB\", "
                               "\"triggers\": [\"PRODUTO_BI0\"], \"desde\": \"2026-12-01T10:00:00Z\"}]}\n")
                    .arg(porta)
                    .toUtf8());
    }
    TDiarioTriggers::SetLimiteRecuperacao(1500);
}

void TesteJanela::EsqueceDiario()
{
    // The limit is static, shared by the whole process: left at 1500 it would also apply to later
    // tests.
    TDiarioTriggers::SetLimiteRecuperacao(20000);
    QFile::remove(TDiarioTriggers(PastaDoDiario()).Arquivo());
}

void TesteJanela::MorreODonoDoDiario(const QString& arquivo)
{
    QFile f(arquivo);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray texto = f.readAll();
    f.close();
    // A plain text replacement that relies on the journal writing one space after the colon. The
    // text can get shorter (pid 4711 becomes 0, three bytes less), hence the truncation on
    // reopening.
    texto.replace(QByteArray("\"pid\": ") + QByteArray::number(QCoreApplication::applicationPid()), "\"pid\": 0");
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(texto);
}

// Branch 01, for example, gets "Loja 01" and payable P01. All 40 suppliers are entered under
// company 00, yet each branch is expected to receive all of them: VerificaSoUmaDesfeita counts on
// that same 40, so change both together.
void TesteJanelaComArquivos::PreparaModelos()
{
    QVERIFY(modelos_.IsValid());
    modeloOrigem_ = modelos_.Path(QStringLiteral("ORIGEM.FB"));
    modeloFilial_ = modelos_.Path(QStringLiteral("FILIAL.FB"));
    sqlscripts::CreateSourceDatabase(modeloOrigem_);
    sqlscripts::CreateBranchDatabase(modeloFilial_);
    TestConnection s(modeloOrigem_);
    for (const QString& f : janelateste::kFiliais) {
        s.Exec(QStringLiteral("INSERT INTO FILIAIS (CODEMPRESA, RAZAOSOCIAL, CIDADE, ESTADO) VALUES (:C, :R, :CI, 'MG')"),
               {f, QStringLiteral("Loja ") + f, QStringLiteral("Cidade ") + f});
        s.Exec(QStringLiteral("INSERT INTO DOCUPAG (CODEMPRESA, DOCUMENTO, VALOR, SITUACAO) VALUES (:C, :D, 10.5, 1)"),
               {f, QStringLiteral("P") + f});
    }
    for (int i = 1; i <= 40; ++i)
        s.Exec(QStringLiteral("INSERT INTO FORNECE (CODFORNEC, CODEMPRESA, RAZAOSOCIAL) VALUES (:C, '00', :R)"),
               {QString::number(i), QStringLiteral("Fornecedor %1").arg(i)});
    s.Commit();
}

// QFile::copy refuses to overwrite, so each test needs a new folder. The list is cleared and
// refilled in the order of kFiliais, which keeps filiais_[2] the file of branch 02.
void TesteJanelaComArquivos::PreparaArquivos()
{
    dir_ = std::make_unique<TestDir>();
    QVERIFY(dir_->IsValid());
    origem_ = dir_->Path(QStringLiteral("TAVRELO.FB"));
    QVERIFY(QFile::copy(modeloOrigem_, origem_));
    filiais_.clear();
    for (const QString& f : janelateste::kFiliais) {
        filiais_ << dir_->Path(QStringLiteral("FILIAL%1.FB").arg(f));
        QVERIFY(QFile::copy(modeloFilial_, filiais_.last()));
    }
}

void TesteJanelaComArquivos::EscolheTudo()
{
    EscolheSemAvisos(QStringList{origem_} + filiais_);
}

void TesteJanelaComArquivos::EscolheTudoComFornecedores()
{
    EscolheTudo();
    Marca({QStringLiteral("chkFornecedores")});
}

// Builds branch:place:marker, so Pausa("5", "02") sets "02:5:" followed by the marker's path. A
// child started afterwards inherits it through IniciaJanelaFilha.
QString TesteJanelaComArquivos::Pausa(const QString& onde, const QString& filial)
{
    const QString marca = dir_->Path(QStringLiteral("pausa"));
    qputenv("VELMORA_TESTE_PAUSA", (filial + u':' + onde + u':' + marca).toLocal8Bit());
    return marca;
}

void TesteJanelaComArquivos::EsperaMarca(const QString& marca)
{
    // Also ends when nothing is running or reading, so a missed pause fails at once instead of
    // after two minutes. For the same reason, call it only after the run or reading has started.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marca) || (!janela_->Separando() && !janela_->Lendo()), 120000);
    QVERIFY2(QFile::exists(marca), "the worker never reached its pause");
}

void TesteJanelaComArquivos::IniciaJanelaFilha(QProcess& filha, const QStringList& ambiente)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELMORA_TESTE_JANELA"), (QStringList{origem_} + filiais_).join(u'|'));
    // Each entry is NAME=value, split at the first equals sign only: "A=b=c" sets A to "b=c".
    // These go in last and so override inherited values.
    for (const QString& par : ambiente)
        env.insert(par.section(u'=', 0, 0), par.section(u'=', 1));
    filha.setProcessEnvironment(env);
    filha.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(filha.waitForStarted(10000));
}

std::array<QStringList, 4> TesteJanelaComArquivos::Dumps() const
{
    std::array<QStringList, 4> dumps;
    for (size_t i = 0; i < dumps.size(); ++i) {
        TestConnection b(filiais_[int(i)]);
        dumps[i] = BranchDump(b);
    }
    return dumps;
}

// desfeita is an index into filiais_, 0 to 3. The count of 40 holds because the branch files start
// without suppliers. Journal entries for other databases are tolerated.
void TesteJanelaComArquivos::VerificaSoUmaDesfeita(int desfeita, const std::array<QStringList, 4>& antes)
{
    for (int i = 0; i < 4; ++i) {
        TestConnection b(filiais_[i]);
        for (bool ativo : TriggerStates(b))
            QVERIFY(ativo);
        if (i == desfeita)
            QCOMPARE(BranchDump(b), antes[size_t(i)]);
        else
            QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FORNECE")).toInt(), 40);
    }
    for (const TDiarioTriggers::TEntrada& entrada : TDiarioTriggers(PastaDoDiario()).Entradas())
        QVERIFY2(!filiais_.contains(entrada.banco), qPrintable(entrada.banco));
}

void TesteJanelaComArquivos::Fecha()
{
    janela_.reset();
    dir_.reset();
}

// The order matters: the variable goes first so that no later run pauses, removing the marker
// frees the held worker, and only then can the wait end. The null checks cover a test whose
// preparation failed early.
void TesteJanelaComArquivos::FechaDepoisDaPausa()
{
    qunsetenv("VELMORA_TESTE_PAUSA");
    if (dir_)
        QFile::remove(dir_->Path(QStringLiteral("pausa")));
    if (janela_)
        QTRY_VERIFY_WITH_TIMEOUT(!janela_->Separando() && !janela_->Lendo(), 120000);
    Fecha();
}
