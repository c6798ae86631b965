// velmora-cli run as a program on real Firebird files: its arguments, exit statuses, messages and
// report, and that it separates exactly as the shared run of the window does.
#include "ExecucaoSeparacao.h"
#include "Fixtures.h"
#include "LoopbackServer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

namespace {

const QString kSenha = QStringLiteral("senha-que-nunca-aparece-7Q");

struct Saida {
    int codigo = -1;
    QString out;
    QStringList linhas;  // standard error, one entry per line
};

QStringList TodosOsGrupos()
{
    QStringList opcoes;
    for (const TGrupoSeparacao& grupo : kGrupos)
        opcoes << grupo.opcao;
    return opcoes;
}
const QStringList kTodosOsGrupos = TodosOsGrupos();

const QStringList kTabelasEmOrdem = {"FILIAIS", "CLIENTE",  "COMPCLIE",       "FORNECE", "PRODUTO",
                                     "COMPPROD", "MVGERAL", "PRODUTODETALHE", "DOCUPAG", "DOCUREC"};

void PreencheOrigem(const QString& origem)
{
    TestConnection s(origem);
    FillSourceSingleTables(s);
    s.Exec(QStringLiteral("INSERT INTO CLIENTE (CODCLIENTE, NOME) VALUES ('C1', 'Cliente Um')"));
    s.Exec(QStringLiteral("INSERT INTO CLIENTE (CODCLIENTE, NOME, LIMITE) VALUES ('C2', 'João', 10.5)"));
    s.Exec(QStringLiteral("INSERT INTO COMPCLIE (CODCLIENTE, CODEMPRESA) VALUES ('C1', '01')"));
    for (int f = 0; f < 4; ++f) {
        const QString codigo = QString::number(f) + QStringLiteral("000") + QString::number(f + 1);
        s.Exec(QStringLiteral("INSERT INTO PRODUTO (CODPROD, DESCRICAO) VALUES (:C, 'Parafuso')"), {codigo + u'0'});
        s.Exec(QStringLiteral("INSERT INTO COMPPROD (CODPROD, CODEMPRESA, ESTOQUE, PRECOCUSTO, PRECOMEDIO) VALUES (:C, :E, 5, 1.5, 1.25)"),
               {codigo + u'0', QStringLiteral("0%1").arg(f)});
        s.Exec(QStringLiteral("INSERT INTO PRODUTODETALHE (CODPROD, SEQUENCIA, DETALHE) VALUES (:C, 1, 'Aço')"), {codigo + u'0'});
    }
    s.Commit();
}

QJsonObject LeRelatorio(const QString& caminho)
{
    QFile arquivo(caminho);
    if (!arquivo.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(arquivo.readAll()).object();
}

} // namespace

class TestCli : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void help();
    void badArguments_data();
    void badArguments();
    void allGroupsAsTheSharedRun();
    void oneBranchFailsTheOthersSucceed_data();
    void oneBranchFailsTheOthersSucceed();
    void missingSource();
    void branchThatIsNotADatabase();
    void reportThatCannotBeWritten();
    void progressOnlyOnATerminal();
    void throughALoopbackServer();

private:
    Saida Executa(const QStringList& argumentos, const QString& senha = kSenha);
    QStringList Argumentos(const QStringList& extras) const;
    void ConfereRelatorioComFiliais(const QJsonObject& relatorio, const QStringList& comErro);

    QString cli;
    std::unique_ptr<SeparationFiles> files;
    QString relatorio;
};

void TestCli::initTestCase()
{
#ifdef VELMORA_CLI
    cli = QStringLiteral(VELMORA_CLI);
#endif
    if (cli.isEmpty() || !QFile::exists(cli))
        QSKIP("velmora-cli was not built");
}

void TestCli::init()
{
    files = std::make_unique<SeparationFiles>();
    PreencheOrigem(files->source);
    relatorio = files->dir.Path(QStringLiteral("relatorio.json"));
}

Saida TestCli::Executa(const QStringList& argumentos, const QString& senha)
{
    QProcess processo;
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    ambiente.insert(QStringLiteral("ISC_USER"), QStringLiteral("SYSDBA"));
    ambiente.insert(QStringLiteral("ISC_PASSWORD"), senha);
    processo.setProcessEnvironment(ambiente);
    processo.start(cli, argumentos);
    processo.closeWriteChannel();
    Saida saida;
    if (!processo.waitForFinished(120000) || processo.exitStatus() != QProcess::NormalExit)
        return saida;
    saida.codigo = processo.exitCode();
    saida.out = QString::fromUtf8(processo.readAllStandardOutput());
    const QString erro = QString::fromUtf8(processo.readAllStandardError());
    saida.linhas = erro.split(u'\n');
    if (saida.linhas.last().isEmpty())
        saida.linhas.removeLast();
    return saida;
}

QStringList TestCli::Argumentos(const QStringList& extras) const
{
    QStringList args = {QStringLiteral("--origem"), files->source};
    for (const QString& filial : kCodigosFiliais)
        args << QStringLiteral("--filial") + filial << files->Branch(filial);
    return args + extras;
}

void TestCli::help()
{
    const Saida saida = Executa({QStringLiteral("--help")});
    QCOMPARE(saida.codigo, 0);
    QVERIFY(saida.out.startsWith(QStringLiteral("Uso: velmora-cli --origem ORIGEM --filial00 DESTINO")));
    QVERIFY(saida.out.contains(QStringLiteral("--contas-receber")));
    QCOMPARE(saida.linhas, QStringList());
}

void TestCli::badArguments_data()
{
    // "@S" stands for the source, "@0".."@3" for the branch files, "@R" for the report.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("primeiraLinha");
    const QStringList completos = {"--origem", "@S", "--filial00", "@0", "--filial01", "@1", "--filial02", "@2", "--filial03", "@3"};
    QTest::newRow("nothing") << QStringList{} << "aviso: O caminho do banco de dados da Filial 00 está vazio!";
    QTest::newRow("branch 02 empty") << QStringList{"--origem", "@S", "--filial00", "@0", "--filial01", "@1", "--filial02", "", "--filial03",
                                                    "@3", "--clientes", "--relatorio", "@R"}
                                     << "aviso: O caminho do banco de dados da Filial 02 está vazio!";
    QTest::newRow("branches 01 and 03 missing, 01 first")
        << QStringList{"--origem", "@S", "--filial00", "@0", "--filial02=@2", "--relatorio", "@R"}
        << "aviso: O caminho do banco de dados da Filial 01 está vazio!";
    QTest::newRow("no source") << QStringList(completos.mid(2)) << "erro: falta a opção --origem";
    QTest::newRow("empty source") << QStringList{"--origem="} + completos.mid(2) << "erro: o caminho do banco de dados de origem está vazio";
    QTest::newRow("unknown option") << completos + QStringList{"--tudo"} << "erro: opção desconhecida: --tudo";
    QTest::newRow("value missing at the end") << completos + QStringList{"--relatorio"} << "erro: falta o valor da opção --relatorio";
    QTest::newRow("stray argument") << completos + QStringList{"@R"} << "erro: argumento inesperado: @R";
    QTest::newRow("option given twice") << completos + QStringList{"--filial01", "@2"} << "erro: opção repetida: --filial01";
    QTest::newRow("group with a value") << completos + QStringList{"--clientes=S"} << "erro: a opção --clientes não recebe valor";
    QTest::newRow("empty report path") << completos + QStringList{"--relatorio", ""} << "erro: o caminho do relatório está vazio";
    QTest::newRow("preview and verification") << completos + QStringList{"--previa", "--verificar-depois"}
                                               << "erro: use só uma das opções --previa, --verificar e --verificar-depois";
}

void TestCli::badArguments()
{
    QFETCH(QStringList, args);
    QFETCH(QString, primeiraLinha);
    const QStringList antes = AllBranchesDump(*files);
    QStringList reais;
    for (QString arg : args) {
        arg.replace(QStringLiteral("@S"), files->source).replace(QStringLiteral("@R"), relatorio);
        for (const QString& filial : kCodigosFiliais)
            arg.replace(u'@' + filial.right(1), files->Branch(filial));
        reais << arg;
    }
    primeiraLinha.replace(QStringLiteral("@R"), relatorio);
    const Saida saida = Executa(reais);
    QCOMPARE(saida.codigo, 2);
    QVERIFY(!saida.linhas.isEmpty());
    QCOMPARE(saida.linhas.first(), primeiraLinha);
    QVERIFY(saida.linhas.contains(QStringLiteral("Uso: velmora-cli --origem ORIGEM --filial00 DESTINO --filial01 DESTINO --filial02 DESTINO "
                                                 "--filial03 DESTINO")));
    QVERIFY(saida.out.isEmpty());
    QVERIFY(!QFile::exists(relatorio));
    QCOMPARE(AllBranchesDump(*files), antes);
}

void TestCli::ConfereRelatorioComFiliais(const QJsonObject& r, const QStringList& comErro)
{
    QCOMPARE(r.value(QStringLiteral("programa")).toString(), QStringLiteral("velmora-cli"));
    QCOMPARE(r.value(QStringLiteral("origem")).toString(), files->source);
    QCOMPARE(r.value(QStringLiteral("sucesso")).toBool(), comErro.isEmpty());
    const QDateTime inicio = QDateTime::fromString(r.value(QStringLiteral("inicio")).toString(), Qt::ISODateWithMs);
    const QDateTime fim = QDateTime::fromString(r.value(QStringLiteral("fim")).toString(), Qt::ISODateWithMs);
    QVERIFY(inicio.isValid() && fim.isValid() && inicio <= fim);
    const QJsonArray filiais = r.value(QStringLiteral("filiais")).toArray();
    QCOMPARE(filiais.size(), 4);
    qint64 gravadasComSucesso = 0;
    for (int i = 0; i < 4; ++i) {
        const QJsonObject filial = filiais[i].toObject();
        const QString codigo = kCodigosFiliais[size_t(i)];
        QCOMPARE(filial.value(QStringLiteral("filial")).toString(), codigo);
        QCOMPARE(filial.value(QStringLiteral("destino")).toString(), files->Branch(codigo));
        const bool falhou = comErro.contains(codigo);
        QCOMPARE(filial.value(QStringLiteral("status")).toString(), falhou ? QStringLiteral("erro") : QStringLiteral("sucesso"));
        QCOMPARE(filial.value(QStringLiteral("erro")).toString().isEmpty(), !falhou);
        if (falhou)
            continue;
        // Each table's figures are what the branch holds now.
        TestConnection b(files->Branch(codigo));
        QStringList tabelas;
        qint64 gravadas = 0;
        for (const QJsonValue& valor : filial.value(QStringLiteral("tabelas")).toArray()) {
            const QJsonObject t = valor.toObject();
            const QString nome = t.value(QStringLiteral("tabela")).toString();
            tabelas << nome;
            const qint64 n = t.value(QStringLiteral("gravadas")).toInteger();
            QCOMPARE(t.value(QStringLiteral("selecionadas")).toInteger(), n);
            QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM ") + nome).toLongLong(), n);
            QVERIFY(t.value(QStringLiteral("segundos")).toDouble() >= 0);
            gravadas += n;
        }
        QCOMPARE(tabelas, kTabelasEmOrdem);
        QCOMPARE(filial.value(QStringLiteral("linhasGravadas")).toInteger(), gravadas);
        gravadasComSucesso += gravadas;
    }
    const QJsonObject totais = r.value(QStringLiteral("totais")).toObject();
    QCOMPARE(totais.value(QStringLiteral("filiaisComSucesso")).toInt(), 4 - int(comErro.size()));
    QCOMPARE(totais.value(QStringLiteral("filiaisComErro")).toInt(), int(comErro.size()));
    QCOMPARE(totais.value(QStringLiteral("linhasGravadas")).toInteger(), gravadasComSucesso);
}

void TestCli::allGroupsAsTheSharedRun()
{
    // The same separation run in this process through the shared run, on a second set of files.
    SeparationFiles outros;
    PreencheOrigem(outros.source);
    RecordingFrontEnd frontEnd;
    {
        RecordingGauge barra;
        RecordingLabel info, filial;
        TFrontEndScope escopo(frontEnd);
        TExecucaoSeparacao execucao(barra, info, filial);
        const TResultadoSeparacao resultado =
            execucao.Executa(outros.source, {outros.Branch("00"), outros.Branch("01"), outros.Branch("02"), outros.Branch("03")},
                             TGruposSeparacao{true, true, true, true, true});
        QVERIFY(resultado.Sucesso());
        QCOMPARE(filial.captions, (QStringList{"FILIAL 00", "FILIAL 01", "FILIAL 02", "FILIAL 03", ""}));
    }

    const Saida saida = Executa(Argumentos(kTodosOsGrupos + QStringList{"--relatorio", relatorio}));
    QCOMPARE(saida.codigo, 0);
    QCOMPARE(saida.linhas, QStringList{"info: Conversão concluída com sucesso!"});
    QCOMPARE(frontEnd.Texts(), QStringList{"Conversão concluída com sucesso!"});
    QCOMPARE(AllBranchesDump(*files), AllBranchesDump(outros));

    // One branch at a time gives the same branches as the four side by side.
    SeparationFiles sequencial;
    PreencheOrigem(sequencial.source);
    QStringList args = {QStringLiteral("--origem"), sequencial.source, QStringLiteral("--sequencial")};
    for (const QString& filial : kCodigosFiliais)
        args << QStringLiteral("--filial") + filial << sequencial.Branch(filial);
    const Saida saidaSequencial = Executa(args + kTodosOsGrupos);
    QCOMPARE(saidaSequencial.codigo, 0);
    QCOMPARE(saidaSequencial.linhas, QStringList{"info: Conversão concluída com sucesso!"});
    QCOMPARE(AllBranchesDump(sequencial), AllBranchesDump(*files));

    // Every group reached every branch, with the branch's own rows.
    for (const QString& codigo : kCodigosFiliais) {
        TestConnection b(files->Branch(codigo));
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FILIAIS")).toInt(), 1);
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM CLIENTE")).toInt(), 2);
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FORNECE")).toInt(), 3);
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM DOCUPAG")).toInt(), 2);
        QCOMPARE(b.Value(QStringLiteral("SELECT CODPROD FROM PRODUTO")).toString(),
                 QStringLiteral("0000%1").arg(codigo.right(1).toInt() + 1) + u'0');
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM MVGERAL")).toInt(), 1);
    }

    const QJsonObject r = LeRelatorio(relatorio);
    QCOMPARE(r.value(QStringLiteral("grupos")).toArray().toVariantList(),
             (QVariantList{"CLIENTES", "FORNECEDORES", "PRODUTOS", "CONTASPAGAR", "CONTASRECEBER"}));
    ConfereRelatorioComFiliais(r, {});

    QFile arquivo(relatorio);
    QVERIFY(arquivo.open(QIODevice::ReadOnly));
    QVERIFY(!arquivo.readAll().contains(kSenha.toUtf8()));
    QVERIFY(!saida.linhas.join(u'\n').contains(kSenha));
}

void TestCli::oneBranchFailsTheOthersSucceed_data()
{
    QTest::addColumn<QStringList>("modo");
    QTest::newRow("side by side") << QStringList();
    QTest::newRow("one at a time") << QStringList{"--sequencial"};
}

void TestCli::oneBranchFailsTheOthersSucceed()
{
    QFETCH(QStringList, modo);
    QStringList antes;
    {
        TestConnection b(files->Branch(QStringLiteral("02")));
        b.ExecCommit(QStringLiteral("ALTER TABLE DOCUPAG ADD CONSTRAINT CK_VALOR CHECK (VALOR < 150)"));
        antes = BranchDump(b);
    }
    const Saida saida = Executa(Argumentos(kTodosOsGrupos + modo + QStringList{"--relatorio", relatorio}));
    QCOMPARE(saida.codigo, 1);
    QCOMPARE(saida.linhas.size(), 2);
    // The branch's message names it.
    QVERIFY2(saida.linhas[0].startsWith(
                 QStringLiteral("erro: Filial 02: Ocorreu um erro durante a conversão! Motivo: Operation violates CHECK constraint")),
             qPrintable(saida.linhas[0]));
    QCOMPARE(saida.linhas[1], QStringLiteral("erro: A separação terminou com erros nas filiais: 02."));

    {
        TestConnection b(files->Branch(QStringLiteral("02")));
        QCOMPARE(BranchDump(b), antes);
    }
    for (const QString& codigo : kCodigosFiliais) {
        TestConnection b(files->Branch(codigo));
        for (bool ativo : TriggerStates(b))
            QVERIFY(ativo);
        if (codigo != u"02")
            QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM MVGERAL")).toInt(), 1);
    }
    const QJsonObject r = LeRelatorio(relatorio);
    ConfereRelatorioComFiliais(r, {"02"});
    const QJsonObject falha = r.value(QStringLiteral("filiais")).toArray()[2].toObject();
    QVERIFY(falha.value(QStringLiteral("erro")).toString().startsWith(
        QStringLiteral("Ocorreu um erro durante a conversão! Motivo: Operation violates CHECK constraint")));
}

void TestCli::missingSource()
{
    const QStringList antes = AllBranchesDump(*files);
    QStringList args = Argumentos(kTodosOsGrupos + QStringList{"--relatorio", relatorio});
    args[1] = files->dir.Path(QStringLiteral("NAOHA.FB"));
    const Saida saida = Executa(args);
    QCOMPARE(saida.codigo, 1);
    // The source's own error once for the run (no branch is touched), then the summary.
    QCOMPARE(saida.linhas.size(), 2);
    QVERIFY2(saida.linhas[0].startsWith(QStringLiteral("erro: Não foi possível se conectar ao banco de origem.  Motivo: O arquivo ") + args[1] +
                                        QStringLiteral(" não existe.")) &&
                 saida.linhas[0].contains(QStringLiteral("No such file or directory")),
             qPrintable(saida.linhas[0]));
    QCOMPARE(saida.linhas[1], QStringLiteral("erro: A separação terminou com erros nas filiais: 00, 01, 02, 03."));
    QCOMPARE(AllBranchesDump(*files), antes);
    const QJsonObject r = LeRelatorio(relatorio);
    QCOMPARE(r.value(QStringLiteral("origem")).toString(), args[1]);
    QCOMPARE(r.value(QStringLiteral("totais")).toObject().value(QStringLiteral("filiaisComErro")).toInt(), 4);
    QCOMPARE(r.value(QStringLiteral("totais")).toObject().value(QStringLiteral("linhasGravadas")).toInteger(), 0);
    for (const QJsonValue& filial : r.value(QStringLiteral("filiais")).toArray())
        QVERIFY(filial.toObject().value(QStringLiteral("erro")).toString().startsWith(QStringLiteral("Não foi possível se conectar ao banco de origem.")));
}

void TestCli::branchThatIsNotADatabase()
{
    const QString texto = files->dir.Path(QStringLiteral("TEXTO.FB"));
    const QByteArray conteudo = QByteArray("isto não é um banco de dados\n").repeated(500);
    {
        QFile f(texto);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(conteudo);
    }
    QStringList args = Argumentos(QStringList{"--fornecedores", "--relatorio", relatorio});
    args[args.indexOf(QStringLiteral("--filial01")) + 1] = texto;
    const Saida saida = Executa(args);
    QCOMPARE(saida.codigo, 1);
    QCOMPARE(saida.linhas.size(), 2);
    QVERIFY2(saida.linhas[0].startsWith(QStringLiteral("erro: Filial 01: Não foi possível se conectar ao banco de destino.  Motivo: ")) &&
                 saida.linhas[0].contains(QStringLiteral("is not a valid database")),
             qPrintable(saida.linhas[0]));
    QCOMPARE(saida.linhas[1], QStringLiteral("erro: A separação terminou com erros nas filiais: 01."));
    QFile f(texto);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), conteudo);
    for (const QString& codigo : {QStringLiteral("00"), QStringLiteral("02"), QStringLiteral("03")}) {
        TestConnection b(files->Branch(codigo));
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FORNECE")).toInt(), 3);
    }
    const QJsonObject r = LeRelatorio(relatorio);
    const QJsonObject falha = r.value(QStringLiteral("filiais")).toArray()[1].toObject();
    QCOMPARE(falha.value(QStringLiteral("status")).toString(), QStringLiteral("erro"));
    QCOMPARE(falha.value(QStringLiteral("destino")).toString(), texto);
    QVERIFY(falha.value(QStringLiteral("erro")).toString().startsWith(QStringLiteral("Não foi possível se conectar ao banco de destino. Motivo: ")));
    QCOMPARE(falha.value(QStringLiteral("tabelas")).toArray().size(), 0);
    QCOMPARE(r.value(QStringLiteral("totais")).toObject().value(QStringLiteral("filiaisComSucesso")).toInt(), 3);
}

void TestCli::reportThatCannotBeWritten()
{
    const QString semPasta = files->dir.Path(QStringLiteral("naoha/relatorio.json"));
    const Saida saida = Executa(Argumentos(QStringList{"--relatorio", semPasta}));
    QCOMPARE(saida.codigo, 1);
    QCOMPARE(saida.linhas.size(), 2);
    QCOMPARE(saida.linhas[0], QStringLiteral("info: Conversão concluída com sucesso!"));
    QVERIFY2(saida.linhas[1].startsWith(QStringLiteral("erro: Não foi possível gravar o relatório em ") + semPasta), qPrintable(saida.linhas[1]));
    TestConnection b(files->Branch(QStringLiteral("03")));
    QCOMPARE(b.Value(QStringLiteral("SELECT CODEMPRESA FROM FILIAIS")).toString(), QStringLiteral("00"));
}

void TestCli::progressOnlyOnATerminal()
{
    // Without a terminal (every other test) standard error holds only prefixed messages; here the
    // program runs on a pseudo-terminal made by script(1).
    const QString script = QStandardPaths::findExecutable(QStringLiteral("script"));
    if (script.isEmpty())
        QSKIP("script(1) is not installed");
    QStringList partes = {cli};
    partes << Argumentos(kTodosOsGrupos);
    for (QString& parte : partes)
        parte = u'\'' + parte.replace(u'\'', QStringLiteral("'\\''")) + u'\'';
    QProcess processo;
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    ambiente.insert(QStringLiteral("ISC_PASSWORD"), kSenha);
    processo.setProcessEnvironment(ambiente);
    processo.start(script, {QStringLiteral("-q"), QStringLiteral("-e"), QStringLiteral("-c"), partes.join(u' '), QStringLiteral("/dev/null")});
    QVERIFY(processo.waitForFinished(120000));
    QCOMPARE(processo.exitCode(), 0);
    const QString tela = QString::fromUtf8(processo.readAllStandardOutput());
    // One line shows the four branches at once.
    static const QRegularExpression quatro(QStringLiteral("\r00[^\r]* \\| 01[^\r]* \\| 02[^\r]* \\| 03"));
    QVERIFY2(tela.contains(quatro), qPrintable(tela));
    QVERIFY(tela.contains(QStringLiteral("\x1b[K")));
    // The progress line is wiped before the message, which stands on a line of its own.
    QVERIFY2(tela.contains(QStringLiteral("\r\x1b[Kinfo: Conversão concluída com sucesso!")), qPrintable(tela));
    QVERIFY(!tela.contains(kSenha));
}


// Every database as localhost:path through a Firebird server on this machine (a connection string that
// only a server answers): the branches come out as a separation of plain paths by the embedded engine
// makes them.
void TestCli::throughALoopbackServer()
{
    const LoopbackServer servidor;
    if (!servidor.Available())
        QSKIP(qPrintable(servidor.Reason()));

    SeparationFiles embutida;
    PreencheOrigem(embutida.source);
    QStringList args = {QStringLiteral("--origem"), embutida.source};
    for (const QString& filial : kCodigosFiliais)
        args << QStringLiteral("--filial") + filial << embutida.Branch(filial);
    QCOMPARE(Executa(args + kTodosOsGrupos, servidor.Password()).codigo, 0);

    args = QStringList{QStringLiteral("--origem"), LoopbackServer::Address(files->source)};
    for (const QString& filial : kCodigosFiliais)
        args << QStringLiteral("--filial") + filial << LoopbackServer::Address(files->Branch(filial));
    const Saida saida = Executa(args + kTodosOsGrupos + QStringList{QStringLiteral("--relatorio"), relatorio}, servidor.Password());
    QCOMPARE(saida.linhas.join(u'\n'), QStringLiteral("info: Conversão concluída com sucesso!"));
    QCOMPARE(saida.codigo, 0);
    QCOMPARE(AllBranchesDump(*files), AllBranchesDump(embutida));

    const QJsonObject r = LeRelatorio(relatorio);
    QCOMPARE(r.value(QStringLiteral("origem")).toString(), LoopbackServer::Address(files->source));
    QCOMPARE(r.value(QStringLiteral("totais")).toObject().value(QStringLiteral("filiaisComSucesso")).toInt(), 4);
    QFile arquivo(relatorio);
    QVERIFY(arquivo.open(QIODevice::ReadOnly));
    QVERIFY(!arquivo.readAll().contains(servidor.Password().toUtf8()));
    QVERIFY(!saida.linhas.join(u'\n').contains(servidor.Password()));
}
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
