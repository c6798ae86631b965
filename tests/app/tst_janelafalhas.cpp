// What the main window says and leaves behind when a run cannot be done or a branch fails: empty paths,
// a branch that fails in its copy or is not a database, no source, each cause the operator can meet with
// its advice, a log that cannot be written, a box left open during a run; and the window's start, which
// puts right what a dead run left.
#include "Componentes.h"
#include "ContextoDoAmbiente.h"
#include "IBDatabase.h"
#include "IBTransaction.h"
#include "DiarioTriggers.h"
#include "TelaPrincipal.h"
#include "TriggersBanco.h"
#include "Apoio.h"
#include "Login.h"
#include "Fixtures.h"
#include "LoopbackServer.h"
#include "TestSupport.h"
#include "JanelaSobTeste.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <QTimer>

#include <array>
#include <optional>

#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

Q_DECLARE_METATYPE(TMsgDlgType)

using janelateste::kFiliais;
using janelateste::kSucesso;

namespace {

const QString kErroConversao = QStringLiteral("Ocorreu um erro durante a conversão! Motivo: ");
const QString kErroConexao = QStringLiteral("Não foi possível se conectar ao banco de destino. \rMotivo: ");

// While it lives, the calling thread (where the window opens its databases) checks file permissions
// as any user would: root's overriding of them is switched off, and back on at the end. A user who
// is not root has nothing to switch off. Works() is false where the system refuses the change.
class SemSuperarPermissoes {
public:
    SemSuperarPermissoes()
    {
        if (::syscall(SYS_capget, &cabecalho_, antes_) != 0)
            return;
        __user_cap_data_struct reduzidas[2] = {antes_[0], antes_[1]};
        reduzidas[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        funciona_ = ::syscall(SYS_capset, &cabecalho_, reduzidas) == 0;
    }
    ~SemSuperarPermissoes()
    {
        if (funciona_)
            ::syscall(SYS_capset, &cabecalho_, antes_);
    }
    SemSuperarPermissoes(const SemSuperarPermissoes&) = delete;
    SemSuperarPermissoes& operator=(const SemSuperarPermissoes&) = delete;
    bool Works() const { return funciona_; }

private:
    __user_cap_header_struct cabecalho_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct antes_[2] = {};
    bool funciona_ = false;
};

} // namespace

class TestJanelaFalhas : public TesteJanelaComArquivos {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void caminhosVazios_data();
    void caminhosVazios();
    void filialFalhaNaCopia_data();
    void filialFalhaNaCopia();
    void arquivoQueNaoEBanco();
    void semOrigem();
    void mensagensComACausa_data();
    void mensagensComACausa();
    void logQueNaoGrava_data();
    void logQueNaoGrava();
    void caixaAbertaNaoParaASeparacao_data();
    void caixaAbertaNaoParaASeparacao();
    void inicioReativaTriggersEAvisaSenha();
    void inicioDevolveFilialRetida();
};

void TestJanelaFalhas::initTestCase()
{
    // The window appends each run's report to the log in the user's data folder: keep it in the test's.
    QVERIFY(modelos_.IsValid());
    PreparaProcesso(modelos_.Path(QStringLiteral("dados")));
    PreparaModelos();
}

void TestJanelaFalhas::init()
{
    AbreJanela();
}

void TestJanelaFalhas::cleanup()
{
    Fecha();
    qunsetenv("VELMORA_ESPERA_BLOQUEIO");
}

void TestJanelaFalhas::caminhosVazios_data()
{
    QTest::addColumn<QStringList>("preenchidos");
    QTest::addColumn<QString>("aviso");
    QTest::newRow("all four empty") << QStringList{} << "O caminho do banco de dados da Filial 00 está vazio!";
    QTest::newRow("02 empty") << QStringList{"00", "01", "03"} << "O caminho do banco de dados da Filial 02 está vazio!";
    QTest::newRow("01 and 03 empty") << QStringList{"00", "02"} << "O caminho do banco de dados da Filial 01 está vazio!";
    QTest::newRow("03 empty") << QStringList{"00", "01", "02"} << "O caminho do banco de dados da Filial 03 está vazio!";
}

void TestJanelaFalhas::caminhosVazios()
{
    QFETCH(QStringList, preenchidos);
    QFETCH(QString, aviso);
    PreparaArquivos();
    for (const QString& f : preenchidos)
        Controle<QLineEdit>(QStringLiteral("edtCaminhoFilial") + f)->setText(filiais_[kFiliais.indexOf(f)]);
    Controle<QCheckBox>(QStringLiteral("chkFornecedores"))->setChecked(true);
    Separa();
    QCOMPARE(dialogos_.caixas.size(), size_t(1));
    QCOMPARE(dialogos_.caixas[0].tipo, TMsgDlgType::mtWarning);
    QCOMPARE(dialogos_.caixas[0].texto, aviso);
    VerificaRestaurada();
    TestConnection b(filiais_[0]);
    QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FORNECE")).toInt(), 0);
}

void TestJanelaFalhas::filialFalhaNaCopia_data()
{
    QTest::addColumn<QStringList>("quebradas");
    QTest::addColumn<QString>("resumo");
    QTest::newRow("00 fails") << QStringList{"00"} << "A separação terminou com erros nas filiais: 00.";
    QTest::newRow("01 fails, 03 succeeds") << QStringList{"01"} << "A separação terminou com erros nas filiais: 01.";
    QTest::newRow("03 fails") << QStringList{"03"} << "A separação terminou com erros nas filiais: 03.";
    QTest::newRow("01 and 02 fail") << QStringList{"01", "02"} << "A separação terminou com erros nas filiais: 01, 02.";
}

void TestJanelaFalhas::filialFalhaNaCopia()
{
    QFETCH(QStringList, quebradas);
    QFETCH(QString, resumo);
    PreparaArquivos();
    // A branch whose FILIAIS lacks a column of the source: its insert fails in the copy.
    for (const QString& f : quebradas) {
        TestConnection b(filiais_[kFiliais.indexOf(f)]);
        b.ExecCommit(QStringLiteral("ALTER TABLE FILIAIS DROP CIDADE"));
    }
    EscolheTudo();
    Controle<QCheckBox>(QStringLiteral("chkContasPagar"))->setChecked(true);
    Separa();

    QCOMPARE(dialogos_.caixas.size(), size_t(quebradas.size() + 1));
    for (qsizetype i = 0; i < quebradas.size(); ++i) {
        const auto& caixa = dialogos_.caixas[size_t(i)];
        QCOMPARE(caixa.tipo, TMsgDlgType::mtError);
        // named by its branch, which the window still shows: the next one has not been named yet
        QVERIFY2(caixa.texto.startsWith(QStringLiteral("Filial %1: ").arg(quebradas[i]) + kErroConversao), qPrintable(caixa.texto));
        QVERIFY2(caixa.texto.contains(QStringLiteral("CIDADE")), qPrintable(caixa.texto));
        QCOMPARE(caixa.filial, QStringLiteral("FILIAL ") + quebradas[i]);
    }
    QCOMPARE(dialogos_.caixas.back().tipo, TMsgDlgType::mtError);
    QCOMPARE(dialogos_.caixas.back().texto, resumo);
    QVERIFY(!dialogos_.Textos().contains(kSucesso));
    VerificaRestaurada();

    for (int i = 0; i < 4; ++i) {
        TestConnection b(filiais_[i]);
        const bool quebrada = quebradas.contains(kFiliais[i]);
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM DOCUPAG")).toInt(), quebrada ? 0 : 1);
        if (!quebrada)
            QCOMPARE(b.Value(QStringLiteral("SELECT RAZAOSOCIAL FROM FILIAIS")).toString(), QStringLiteral("Loja ") + kFiliais[i]);
    }
}

void TestJanelaFalhas::arquivoQueNaoEBanco()
{
    PreparaArquivos();
    // Branch 02's file is a text file with the right name.
    const QByteArray conteudo = QByteArray("lista de compras, não um banco de dados\n").repeated(500);
    {
        QFile::remove(filiais_[2]);
        QFile f(filiais_[2]);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(conteudo);
    }
    EscolheTudo();
    Controle<QCheckBox>(QStringLiteral("chkFornecedores"))->setChecked(true);
    Separa();

    QCOMPARE(dialogos_.caixas.size(), size_t(2));  // the connection message and the summary, nothing about triggers
    QCOMPARE(dialogos_.caixas[0].tipo, TMsgDlgType::mtError);
    // The box names the branch, and so does the window, not the one before.
    QVERIFY2(dialogos_.caixas[0].texto.startsWith(QStringLiteral("Filial 02: ") + kErroConexao), qPrintable(dialogos_.caixas[0].texto));
    QCOMPARE(dialogos_.caixas[0].filial, QStringLiteral("FILIAL 02"));
    QVERIFY2(dialogos_.caixas[0].texto.contains(QStringLiteral("not a valid database")), qPrintable(dialogos_.caixas[0].texto));
    QVERIFY(dialogos_.caixas[0].texto.contains(filiais_[2]));
    QCOMPARE(dialogos_.caixas[1].tipo, TMsgDlgType::mtError);
    QCOMPARE(dialogos_.caixas[1].texto, QStringLiteral("A separação terminou com erros nas filiais: 02."));
    VerificaRestaurada();

    QFile f(filiais_[2]);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), conteudo);  // untouched
    for (int i : {0, 1, 3}) {  // the others were separated, 03 after the failure
        TestConnection b(filiais_[i]);
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FORNECE")).toInt(), 40);
    }
}

void TestJanelaFalhas::semOrigem()
{
    PreparaArquivos();
    for (int i = 0; i < 4; ++i)
        Controle<QLineEdit>(QStringLiteral("edtCaminhoFilial") + kFiliais[i])->setText(filiais_[i]);
    Separa();
    // The missing source is said once, before any branch; every branch fails untouched; no success is claimed.
    QCOMPARE(dialogos_.caixas.size(), size_t(2));
    QCOMPARE(dialogos_.caixas[0].tipo, TMsgDlgType::mtError);
    QCOMPARE(dialogos_.caixas[0].texto, QStringLiteral("Não foi possível se conectar ao banco de origem. \rMotivo: "
                                                       "O caminho do banco de dados de origem está vazio."));
    QCOMPARE(dialogos_.caixas[1].texto, QStringLiteral("A separação terminou com erros nas filiais: 00, 01, 02, 03."));
    VerificaRestaurada();
    for (const QString& caminho : filiais_) {
        TestConnection b(caminho);
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FILIAIS")).toInt(), 0);
    }
}

void TestJanelaFalhas::mensagensComACausa_data()
{
    // Where the cause is put ("origem", "filial01".., or nowhere), how it is made (MakeUnusableDatabase,
    // or one of the causes below), what the boxes say (our advice first, the engine's own text last),
    // in how many boxes of the run, and the branches the run then names as failed.
    QTest::addColumn<QString>("onde");
    QTest::addColumn<QString>("causa");
    QTest::addColumn<QStringList>("partes");
    QTest::addColumn<int>("vezes");
    QTest::addColumn<QString>("comErro");
    const QString naoEBanco = QStringLiteral("não é um banco de dados Firebird");
    QTest::newRow("branch: not a database") << "filial01" << "texto" << QStringList{naoEBanco, "is not a valid database"} << 1 << "01";
    QTest::newRow("branch: empty file") << "filial01" << "vazio" << QStringList{naoEBanco, "File size is less than expected"} << 1
                                        << "01";
    QTest::newRow("branch: older on-disk structure")
        << "filial01" << "ods11"
        << QStringList{"foi feito pelo Firebird 2.5 (estrutura em disco 11.2)", "com o gbak dessa versão e restaure-a com o gbak do Firebird 3",
                       "unsupported on-disk structure"}
        << 1 << "01";
    QTest::newRow("branch: server that does not answer")
        << "filial01" << "porta"
        << QStringList{"O servidor Firebird de localhost/1 não respondeu (espera máxima de 15 s)", "Unable to complete network request"} << 1
        << "01";
    QTest::newRow("branch: missing file") << "filial01" << "falta" << QStringList{"não existe. Confira o caminho", "No such file or directory"}
                                          << 1 << "01";
    QTest::newRow("branch: in use by another connection")
        << "filial03" << "emUso" << QStringList{"O banco de dados está em uso por outra conexão.", "update conflicts with concurrent update"}
        << 1
        << "03";
    QTest::newRow("branch: held by a server that refuses the login")
        << "filial01" << "servidor"
        << QStringList{"está aberto por um servidor Firebird desta máquina", "informe o banco como localhost:",
                       "Database already opened with engine instance"}
        << 1 << "01";
    QTest::newRow("branch: wrong password through a server")
        << "filial02" << "senha"
        << QStringList{"O servidor recusou o usuário ou a senha.", "ISC_USER e ISC_PASSWORD", "Your user name and password are not defined"}
        << 1 << "02";
    QTest::newRow("source: SQL dialect 3")
        << "origem" << "dialeto3"
        << QStringList{"Não foi possível se conectar ao banco de origem.",
                       "O banco de dados da empresa deve estar no dialeto SQL 1; este arquivo está no dialeto 3."}
        << 1 << "00, 01, 02, 03";
    QTest::newRow("source: not a database") << "origem" << "texto"
                                            << QStringList{"Não foi possível se conectar ao banco de origem.", naoEBanco,
                                                           "is not a valid database"}
                                            << 1 << "00, 01, 02, 03";
    QTest::newRow("source: no permission") << "origem" << "semPermissao"
                                           << QStringList{"Sem permissão para ler e gravar o arquivo", "Permission denied"} << 1
                                           << "00, 01, 02, 03";
    // Each branch spools the source's rows in turn, and each meets the full folder.
    QTest::newRow("temporary folder full") << "" << "tmpfs"
                                           << QStringList{"A pasta temporária", "encheu", "No space left on device", "TMPDIR",
                                                          "Temporary file of a query ("}
                                           << 4 << "00, 01, 02, 03";
}

// Each cause the operator can meet in the window, from a real cause: the source or a branch picked (or
// typed) through its "Abrir", then "Separar". The box names the cause and the fix, with the engine's
// own text after ours; a source that cannot be used is said once and no branch is touched; a branch
// that cannot be used is left as it was while the others are separated.
void TestJanelaFalhas::mensagensComACausa()
{
    QFETCH(QString, onde);
    QFETCH(QString, causa);
    QFETCH(QStringList, partes);
    QFETCH(int, vezes);
    QFETCH(QString, comErro);
    PreparaArquivos();
    QStringList escolhas = QStringList{origem_} + filiais_;  // source, then branches 00 to 03
    const int posicao = onde == u"origem" ? 0 : onde.isEmpty() ? -1 : int(kFiliais.indexOf(onde.right(2))) + 1;

    // The cause, part one: files, servers and other connections.
    std::optional<LoopbackServer> servidor;
    std::optional<TestConnection> outra;
    QString caminhoCausa;
    if (causa == u"servidor" || causa == u"senha") {
        servidor.emplace();
        if (!servidor->Available())
            QSKIP(qPrintable(servidor->Reason()));
        if (causa == u"servidor")
            outra.emplace(LoopbackServer::Address(filiais_[1]));  // the server holds the file
        else
            escolhas[posicao] = LoopbackServer::Address(escolhas[posicao]);
    } else if (causa == u"emUso") {
        outra.emplace(escolhas[posicao]);
        outra->ExecCommit(QStringLiteral("INSERT INTO FORNECE (CODFORNEC, RAZAOSOCIAL) VALUES ('F99', 'ANTIGO')"));
        outra->Exec(QStringLiteral("UPDATE FORNECE SET RAZAOSOCIAL = 'OUTRO'"));  // uncommitted: its row is locked
        qputenv("VELMORA_ESPERA_BLOQUEIO", "1");  // the run gives the row up after the shortest lock wait
    } else if (causa == u"semPermissao") {
        caminhoCausa = origem_;
        QVERIFY(QFile::setPermissions(caminhoCausa, QFileDevice::Permissions()));
    } else if (causa == u"tmpfs") {
        TestConnection s(origem_);
        InsertManyClients(s, 3000);
        s.Commit();
    } else {
        escolhas[posicao] = MakeUnusableDatabase(causa, dir_->Path(QStringLiteral("CAUSA.FB")), filiais_[1]);
        if (causa != u"porta")
            caminhoCausa = escolhas[posicao];
    }
    const QByteArray conteudoCausa = caminhoCausa.isEmpty() ? QByteArray() : FileContents(caminhoCausa);
    std::array<QByteArray, 4> bytesAntes;
    std::array<QStringList, 4> filiaisAntes;
    for (int i = 0; i < 4; ++i) {
        {
            // The file the server holds is read through it: a plain path would reach a server only on
            // Firebird's usual port, and the tests' server may listen on another.
            TestConnection b(outra && causa == u"servidor" && i == 1 ? LoopbackServer::Address(filiais_[i]) : filiais_[i]);
            filiaisAntes[i] = BranchDump(b);
        }
        bytesAntes[i] = FileContents(filiais_[i]);  // after the attach, which has its own bookkeeping
    }

    // Part two: what changes this process's surroundings, undone at the end of the row.
    const QByteArray senha = qgetenv("ISC_PASSWORD");
    const auto restauraSenha = qScopeGuard([&] { qputenv("ISC_PASSWORD", senha); });
    if (servidor) {
        qputenv("ISC_PASSWORD", "senha-errada");
        RecriaJanela();  // the window reads its login when it opens
    }
    const QByteArray tmpdir = qgetenv("TMPDIR");
    const auto restauraTmpdir = qScopeGuard([&] { qputenv("TMPDIR", tmpdir); });
    struct Desmonta {
        QByteArray pasta;
        ~Desmonta()
        {
            if (!pasta.isEmpty())
                ::umount(pasta.constData());
        }
    } desmonta;
    if (causa == u"tmpfs") {
        const QString pasta = dir_->Path(QStringLiteral("tmp-pequena"));
        QVERIFY(QDir().mkpath(pasta));
        if (::mount("tmpfs", QFile::encodeName(pasta).constData(), "tmpfs", 0, "size=64k") != 0)
            QSKIP("a small tmpfs cannot be mounted here (it needs root)");
        desmonta.pasta = QFile::encodeName(pasta);
        qputenv("TMPDIR", desmonta.pasta);
        partes.first() += u' ' + pasta;
    }
    std::optional<SemSuperarPermissoes> semPermissao;
    if (causa == u"semPermissao") {
        semPermissao.emplace();
        if (QFile(caminhoCausa).open(QIODevice::ReadOnly))
            QSKIP("this user may read a file whose permissions forbid it (root whose privileges could not be set aside)");
    }

    Escolhe(escolhas);
    QVERIFY(dialogos_.respostas.isEmpty());
    for (const char* grupo : {"chkFornecedores", "chkClientes"})
        Controle<QCheckBox>(QString::fromLatin1(grupo))->setChecked(true);
    const size_t escolhidas = dialogos_.caixas.size();  // a source that cannot be opened is said at its pick too
    Separa();
    semPermissao.reset();
    VerificaRestaurada();

    const QStringList textos = dialogos_.Textos();
    const QStringList daSeparacao = textos.mid(qsizetype(escolhidas));
    QCOMPARE(daSeparacao.size(), vezes + 1);
    QCOMPARE(daSeparacao.filter(partes.first()).size(), vezes);
    QCOMPARE(daSeparacao.last(), QStringLiteral("A separação terminou com erros nas filiais: %1.").arg(comErro));
    for (const QString& texto : textos.filter(partes.first())) {
        qsizetype depois = 0;  // each part after the one before: ours first, the engine's own text last
        for (const QString& parte : partes) {
            depois = texto.indexOf(parte, depois);
            QVERIFY2(depois >= 0, qPrintable(parte + QStringLiteral(" ? ") + texto));
        }
    }

    qputenv("ISC_PASSWORD", senha);
    outra.reset();
    // The cause looked at, never changed (a database the engine could attach keeps every page but its
    // own bookkeeping of attachments and transactions).
    if (!caminhoCausa.isEmpty()) {
        QCOMPARE(QFile::exists(caminhoCausa), causa != u"falta");
        if (const QByteArray depois = FileContents(caminhoCausa); depois != conteudoCausa)
            for (int tipo : ChangedPageTypes(conteudoCausa, depois))
                QVERIFY2(tipo == 1 || tipo == 3, qPrintable(QStringLiteral("a page of type %1 changed").arg(tipo)));
    }
    for (int i = 0; i < 4; ++i) {
        if (onde == u"origem")  // not even opened
            QCOMPARE(FileContents(filiais_[i]), bytesAntes[i]);
        TestConnection b(filiais_[i]);
        if (comErro.contains(kFiliais[i]))
            QCOMPARE(BranchDump(b), filiaisAntes[i]);
        else
            QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FORNECE")).toInt(), 40);
    }
}

void TestJanelaFalhas::logQueNaoGrava_data()
{
    QTest::addColumn<QString>("causa");
    QTest::newRow("folder taken by a file") << QStringLiteral("pasta");
    QTest::newRow("log is a link") << QStringLiteral("link");
}

void TestJanelaFalhas::logQueNaoGrava()
{
    QFETCH(QString, causa);
    PreparaArquivos();
    // The log cannot be written, not even by root: its folder is a file, or its name a link.
    const QString dados = dir_->Path(QStringLiteral("dados"));
    QVERIFY(QDir().mkpath(dados));
    if (causa == u"pasta") {
        QFile ocupa(dados + QStringLiteral("/Velmora"));
        QVERIFY(ocupa.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkpath(dados + QStringLiteral("/Velmora")));
        QVERIFY(QFile::link(dir_->Path(QStringLiteral("outro.jsonl")), dados + QStringLiteral("/Velmora/separacoes.jsonl")));
    }
    const QByteArray antes = qgetenv("XDG_DATA_HOME");
    const auto restaura = qScopeGuard([&] { qputenv("XDG_DATA_HOME", antes); });
    qputenv("XDG_DATA_HOME", dados.toLocal8Bit());
    QStringList filiaisAntes;
    for (const QString& f : filiais_) {
        TestConnection b(f);
        filiaisAntes << BranchDump(b);
    }
    EscolheTudo();
    Separa();

    // One box, before anything is written: a run that cannot record what it did does nothing.
    QCOMPARE(dialogos_.caixas.size(), size_t(1));
    QCOMPARE(dialogos_.caixas[0].tipo, TMsgDlgType::mtError);
    QVERIFY2(dialogos_.caixas[0].texto.contains(dados + QStringLiteral("/Velmora")) &&
                 dialogos_.caixas[0].texto.endsWith(QStringLiteral("A separação não foi feita: nada foi gravado.")),
             qPrintable(dialogos_.caixas[0].texto));
    VerificaRestaurada();
    QStringList filiaisDepois;
    for (const QString& f : filiais_) {
        TestConnection b(f);
        filiaisDepois << BranchDump(b);
    }
    QCOMPARE(filiaisDepois, filiaisAntes);
    QVERIFY(!QFile::exists(dir_->Path(QStringLiteral("outro.jsonl"))));
}

void TestJanelaFalhas::caixaAbertaNaoParaASeparacao_data()
{
    QTest::addColumn<bool>("erro");  // the box of branch 01's error; else the close request's
    QTest::newRow("close request") << false;
    QTest::newRow("error of a branch") << true;
}

// A box left open, as an operator away from the desk leaves it, holds nothing: the run goes on to its
// end under it, and a branch's error box comes up only after that branch is undone with its triggers on.
void TestJanelaFalhas::caixaAbertaNaoParaASeparacao()
{
    QFETCH(bool, erro);
    PreparaArquivos();
    QStringList antes01;
    if (erro) {
        TestConnection b(filiais_[1]);
        b.ExecCommit(QStringLiteral("ALTER TABLE FILIAIS DROP CIDADE"));
        antes01 = BranchDump(b);
    }
    EscolheTudo();
    Controle<QCheckBox>(QStringLiteral("chkFornecedores"))->setChecked(true);

    int abertas = 0;
    bool terminouComACaixaAberta = false;
    QStringList filial01NaCaixa;
    bool gatilhosDesligadosNaCaixa = false;
    dialogos_.aberta = [&](const DialogosGravados::Caixa&) {
        if (++abertas > 1)
            return;
        if (erro) {
            TestConnection b(filiais_[1]);
            for (bool ativo : TriggerStates(b))
                gatilhosDesligadosNaCaixa |= !ativo;
            filial01NaCaixa = BranchDump(b);
        }
        terminouComACaixaAberta = QTest::qWaitFor([&] { return !janela_->Separando(); }, 120000);
    };
    QTimer olheiro;
    olheiro.setInterval(0);
    connect(&olheiro, &QTimer::timeout, this, [&] {
        if (!erro && janela_->Separando() && janela_->isVisible() && Controle<TRotulo>(QStringLiteral("lblFilial"))->text() == u"FILIAL 00")
            janela_->close();
    });
    olheiro.start();
    Separa();
    olheiro.stop();

    QVERIFY(terminouComACaixaAberta);
    if (erro) {
        QVERIFY2(dialogos_.caixas[0].texto.startsWith(QStringLiteral("Filial 01: ") + kErroConversao), qPrintable(dialogos_.caixas[0].texto));
        QVERIFY(!gatilhosDesligadosNaCaixa);
        QCOMPARE(filial01NaCaixa, antes01);  // rolled back before its box came up
        QCOMPARE(dialogos_.Textos().last(), QStringLiteral("A separação terminou com erros nas filiais: 01."));
        QVERIFY(janela_->isVisible());
    } else {
        // Asked to close: the window went when the run ended, the box with it.
        QCOMPARE(dialogos_.Textos(), QStringList{TFPrincipal::kFechaAoTerminar});
        QVERIFY(!janela_->isVisible());
    }
    for (int i = 0; i < 4; ++i) {
        TestConnection b(filiais_[i]);
        for (bool ativo : TriggerStates(b))
            QVERIFY(ativo);
        if (!erro || i != 1)
            QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FORNECE")).toInt(), 40);
    }
    for (const QString& arquivo : QStringList{origem_} + filiais_)
        QVERIFY2(LivreParaOutroProcesso(arquivo), qPrintable(arquivo));
}

void TestJanelaFalhas::inicioReativaTriggersEAvisaSenha()
{
    PreparaArquivos();
    const QString estado = dir_->Path(QStringLiteral("estado"));
    const QString config = dir_->Path(QStringLiteral("config"));
    const QByteArray estadoAntes = qgetenv("XDG_STATE_HOME"), configAntes = qgetenv("XDG_CONFIG_HOME");
    struct Restaura {
        QByteArray estado, config;
        ~Restaura()
        {
            qputenv("XDG_STATE_HOME", estado);
            qputenv("XDG_CONFIG_HOME", config);
        }
    } restaura{estadoAntes, configAntes};
    qputenv("XDG_STATE_HOME", QFile::encodeName(estado));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    QVERIFY(QDir().mkpath(config + QStringLiteral("/Velmora")));
    const QString conf = config + QStringLiteral("/Velmora/velmora.conf");
    {
        QFile f(conf);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[login]\npassword=segredo\n");
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    }
    // A run of this very process that "died": its record names a pid that has ended.
    {
        TestConnection b(filiais_[2]);
        AlteraTriggers(b.db(), b.tr(), {QStringLiteral("PRODUTO_BI0")}, false);
    }
    TDiarioTriggers diario(PastaDoDiario());  // where the window looks: under XDG_STATE_HOME
    QCOMPARE(diario.Arquivo(), estado + QStringLiteral("/Velmora/triggers-desativadas.json"));
    diario.Registra(filiais_[2], {QStringLiteral("PRODUTO_BI0")});
    MorreODonoDoDiario(diario.Arquivo());
    if (QTest::currentTestFailed())
        return;
    // While the recovery's box is open, velmora-cli starts, reads the same journal and ends: the box
    // holds nothing it needs.
    struct Cli {
        bool terminou = false;
        int codigo = -1;
        QString erro;
    } cli;
    const auto limpa = qScopeGuard([this] { dialogos_.aberta = nullptr; });
#ifdef VELMORA_CLI
    dialogos_.aberta = [&](const DialogosGravados::Caixa& caixa) {
        if (!caixa.texto.contains(QStringLiteral("PRODUTO_BI0")))
            return;
        QProcess p;
        p.start(QStringLiteral(VELMORA_CLI), QStringList{QStringLiteral("--origem"), origem_, QStringLiteral("--filial00"), filiais_[0],
                                                         QStringLiteral("--filial01"), filiais_[1], QStringLiteral("--filial02"), filiais_[2],
                                                         QStringLiteral("--filial03"), filiais_[3], QStringLiteral("--previa")});
        p.closeWriteChannel();
        cli.terminou = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit;
        cli.codigo = p.exitCode();
        cli.erro = QString::fromUtf8(p.readAllStandardError());
        if (!cli.terminou)
            p.kill();
    };
#endif
    janela_->VerificaInicio();
    QTRY_VERIFY_WITH_TIMEOUT(!janela_->Esperando(), 60000);
#ifdef VELMORA_CLI
    QVERIFY2(cli.terminou, "velmora-cli waited for the window's recovery box");
    QVERIFY2(!cli.erro.contains(QStringLiteral("triggers")) && !cli.erro.contains(QStringLiteral("desfeitas")), qPrintable(cli.erro));
#endif
    QCOMPARE(dialogos_.caixas.size(), size_t(2));
    QVERIFY2(dialogos_.caixas[0].texto.endsWith(QStringLiteral("chmod 600 ") + conf), qPrintable(dialogos_.caixas[0].texto));
    QCOMPARE(dialogos_.caixas[1].tipo, TMsgDlgType::mtWarning);
    QVERIFY2(dialogos_.caixas[1].texto.contains(filiais_[2]) && dialogos_.caixas[1].texto.contains(QStringLiteral("PRODUTO_BI0")),
             qPrintable(dialogos_.caixas[1].texto));
    QVERIFY(diario.Entradas().empty());
    TestConnection b(filiais_[2]);
    QVERIFY(TriggerStates(b).value(QStringLiteral("PRODUTO_BI0")));
}

// A run killed while it held a branch behind a server (closed in the engine's single-user mode, its
// triggers off): the window's start switches the triggers on in the one place the mode admits and
// gives the branch back, with one box.
void TestJanelaFalhas::inicioDevolveFilialRetida()
{
    LoopbackServer servidor;
    if (!servidor.Available())
        QSKIP(qPrintable(servidor.Reason()));
    PreparaArquivos();
    const QString estado = dir_->Path(QStringLiteral("estado"));
    const QByteArray estadoAntes = qgetenv("XDG_STATE_HOME");
    const auto restaura = qScopeGuard([&] { qputenv("XDG_STATE_HOME", estadoAntes); });
    qputenv("XDG_STATE_HOME", QFile::encodeName(estado));
    const QString banco = LoopbackServer::Address(filiais_[2]);
    {
        TIBDatabase db;
        TIBTransaction tr;
        db.SetParams(LoginDoAmbiente().Params());
        db.SetDefaultTransaction(&tr);
        db.SetDatabaseName(banco);
        db.Open({QStringLiteral("shutdown=single"), QStringLiteral("shutdown_wait=0")});
        AlteraTriggers(db, tr, {QStringLiteral("PRODUTO_BI0"), QStringLiteral("MVGERAL_BI0")}, false);
    }
    const auto morta = [&](const QString& id, const QStringList& triggers, bool retida) {
        return QJsonObject{{"id", id}, {"pid", apoio::PidTerminado()}, {"inicioProcesso", "1"}, {"banco", banco},
                           {"triggers", QJsonArray::fromStringList(triggers)}, {"desde", "2024-01-01T00:00:00Z"}, {"retida", retida}};
    };
    apoio::GravaDiario(estado + QStringLiteral("/Velmora"),
                       QJsonArray{morta("r", {}, true), morta("t", {QStringLiteral("PRODUTO_BI0"), QStringLiteral("MVGERAL_BI0")}, false)});

    janela_->VerificaInicio();
    QTRY_VERIFY_WITH_TIMEOUT(!janela_->Esperando(), 60000);
    const QStringList textos = [&] {
        QStringList t;
        for (const auto& c : dialogos_.caixas)
            t << c.texto;
        return t;
    }();
    const QStringList devolvidas = textos.filter(QStringLiteral("foi devolvida ao uso normal"));
    QVERIFY2(devolvidas.size() == 1 && devolvidas[0].contains(banco) && devolvidas[0].contains(QStringLiteral("MVGERAL_BI0")),
             qPrintable(textos.join('\n')));
    QVERIFY(TDiarioTriggers(PastaDoDiario()).Entradas().empty());
    TestConnection b(banco);
    QCOMPARE(b.Value(QStringLiteral("SELECT MON$SHUTDOWN_MODE FROM MON$DATABASE")).toInt(), 0);
    const QMap<QString, bool> estados = TriggerStates(b);
    QVERIFY(estados.value(QStringLiteral("PRODUTO_BI0")) && estados.value(QStringLiteral("MVGERAL_BI0")));
}

int main(int argc, char** argv)
{
    QApplication aplicacao(argc, argv);
    aplicacao.setAttribute(Qt::AA_Use96Dpi, true);
    TestJanelaFalhas teste;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&teste, argc, argv);
}
#include "tst_janelafalhas.moc"
