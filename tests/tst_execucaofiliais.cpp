// The run with a display per branch (velmora-cli's): the four branches side by side or one at a time
// on real Firebird files, one snapshot of the source for all of them, and a failing branch that
// leaves the others alone.
#include "Errors.h"
#include "ExecucaoSeparacao.h"
#include "Fixtures.h"
#include "IBTransaction.h"
#include "InstantaneosIguais.h"
#include "LoopbackServer.h"
#include "RelatorioSeparacao.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace {

void PreencheOrigem(const QString& origem)
{
    TestConnection s(origem);
    FillSourceSingleTables(s);
    FillSourceOneProductPerBranch(s);
    for (int f = 0; f < 4; ++f)
        s.Exec(QStringLiteral("INSERT INTO PRODUTODETALHE (CODPROD, SEQUENCIA, DETALHE) VALUES (:C, 1, 'Aço')"),
               {QString::number(f) + QStringLiteral("00010")});
    s.Commit();
}

TCaminhosFiliais Caminhos(const SeparationFiles& files)
{
    return {files.Branch(QStringLiteral("00")), files.Branch(QStringLiteral("01")), files.Branch(QStringLiteral("02")),
            files.Branch(QStringLiteral("03"))};
}

const TGruposSeparacao kTodos{true, true, true, true, true};

// The branches the window's run (one branch at a time, its own connections) makes of a freshly
// filled source: what the runs under test must give.
bool SeparaReferencia(SeparationFiles& referencia)
{
    PreencheOrigem(referencia.source);
    RecordingFrontEnd frontEnd;
    TFrontEndScope escopo(frontEnd);
    RecordingGauge barra;
    RecordingLabel info, filial;
    return ComContextoDeTeste(TExecucaoSeparacao(barra, info, filial)).Executa(referencia.source, Caminhos(referencia), kTodos).Sucesso();
}

// A branch's listener that also runs a piece of work once, when a given table has been copied.
class GanchoTabela final : public TOuvinteSeparacao {
public:
    QString tabela;
    std::function<void()> acao;
    RecordingListener registro;

    void RegistroGravado() override { registro.RegistroGravado(); }
    void TabelaCopiada(const QString& t, qint64 selecionadas, qint64 gravadas, double segundos) override
    {
        registro.TabelaCopiada(t, selecionadas, gravadas, segundos);
        if (acao && t == tabela)
            std::exchange(acao, nullptr)();
    }
    void FilialConcluida(const QString& filial, bool sucesso, const QString& erro) override { registro.FilialConcluida(filial, sucesso, erro); }
};

// The four displays of a run, each recording what its branch showed.
struct Visores {
    std::array<RecordingFrontEnd, 4> frontEnds;
    std::array<RecordingGauge, 4> barras;
    std::array<RecordingLabel, 4> rotulos;
    std::array<GanchoTabela, 4> ouvintes;

    TVisoresFiliais Todos()
    {
        TVisoresFiliais visores;
        for (size_t i = 0; i < visores.size(); ++i)
            visores[i] = {&frontEnds[i], &barras[i], &rotulos[i], nullptr, &ouvintes[i]};
        return visores;
    }
};

} // namespace

Q_DECLARE_METATYPE(TExecucaoSeparacao::TModo)

class TestExecucaoFiliais : public QObject {
    Q_OBJECT

private slots:
    void modos_data();
    void sameBranchesAsTheSharedRun_data() { modos_data(); }
    void sameBranchesAsTheSharedRun();
    void oneSnapshotWhileTheSourceChanges_data() { modos_data(); }
    void oneSnapshotWhileTheSourceChanges();
    void oneBranchFailsThreeSucceed_data();
    void oneBranchFailsThreeSucceed();
    void sideBySideSameBranchesAsOneAtATime_data();
    void sideBySideSameBranchesAsOneAtATime();
    void sideBySideWithACommittingWriter();
};

void TestExecucaoFiliais::modos_data()
{
    QTest::addColumn<TExecucaoSeparacao::TModo>("modo");
    QTest::newRow("side by side") << TExecucaoSeparacao::TModo::LadoALado;
    QTest::newRow("one at a time") << TExecucaoSeparacao::TModo::Sequencial;
}

void TestExecucaoFiliais::sameBranchesAsTheSharedRun()
{
    QFETCH(TExecucaoSeparacao::TModo, modo);
    SeparationFiles referencia;
    QVERIFY(SeparaReferencia(referencia));

    SeparationFiles files;
    PreencheOrigem(files.source);
    Visores visores;
    RecordingFrontEnd frontEnd;
    RecordingListener doChamador;
    TRelatorioSeparacao relatorio;
    {
        TFrontEndScope escopo(frontEnd);
        TOuvinteScope ouvinte(doChamador);
        TExecucaoSeparacao execucao(visores.Todos(), modo);
        execucao.SetContexto(ContextoDeTeste());
        execucao.SetRelatorio(&relatorio, QStringLiteral("teste"));
        QVERIFY(execucao.Executa(files.source, Caminhos(files), kTodos).Sucesso());
    }
    QCOMPARE(AllBranchesDump(files), AllBranchesDump(referencia));
    QCOMPARE(frontEnd.Texts(), QStringList{"Conversão concluída com sucesso!"});

    // Each display saw its own branch; the caller's listener heard all four; the report lists them in order.
    qint64 linhas = 0;
    for (size_t i = 0; i < 4; ++i) {
        QVERIFY(visores.frontEnds[i].boxes.empty());
        QVERIFY(visores.frontEnds[i].processed > 0);
        QVERIFY(visores.rotulos[i].captions.contains(QStringLiteral("Separando Produtos - Registro 1 de 1")));
        QCOMPARE(visores.ouvintes[i].registro.branches, QStringList{kCodigosFiliais[i] + QStringLiteral(" ok")});
        linhas += visores.ouvintes[i].registro.rowsWritten;
    }
    QVERIFY(linhas > 0);
    QCOMPARE(doChamador.rowsWritten, linhas);
    QStringList ouvidas = doChamador.branches;
    ouvidas.sort();
    QCOMPARE(ouvidas, (QStringList{"00 ok", "01 ok", "02 ok", "03 ok"}));
    QCOMPARE(relatorio.Filiais().size(), size_t(4));
    for (size_t i = 0; i < 4; ++i) {
        QCOMPARE(relatorio.Filiais()[i].codigo, kCodigosFiliais[i]);
        QCOMPARE(relatorio.Filiais()[i].destino, files.Branch(kCodigosFiliais[i]));
        QVERIFY(relatorio.Filiais()[i].sucesso);
        QCOMPARE(relatorio.Filiais()[i].tabelas.size(), size_t(10));
    }
    QVERIFY(relatorio.Sucesso());
}

void TestExecucaoFiliais::oneSnapshotWhileTheSourceChanges()
{
    QFETCH(TExecucaoSeparacao::TModo, modo);
    // The branches a run makes of the source as it was before the change.
    SeparationFiles referencia;
    QVERIFY(SeparaReferencia(referencia));

    SeparationFiles files;
    PreencheOrigem(files.source);
    Visores visores;
    // Once branch 00 has copied its branches table, another connection changes every group of the
    // source and commits: new payables and receivables for every branch, a changed supplier, a new
    // client, a product's description.
    bool mudou = false;
    visores.ouvintes[0].tabela = QStringLiteral("FILIAIS");
    visores.ouvintes[0].acao = [&] {
        TestConnection outra(files.source);
        for (const QString& filial : kCodigosFiliais) {
            outra.Exec(QStringLiteral("INSERT INTO DOCUPAG (CODEMPRESA, DOCUMENTO, SITUACAO) VALUES (:E, 'NOVO-P', 1)"), {filial});
            outra.Exec(QStringLiteral("INSERT INTO DOCUREC (CODEMPRESA, DOCUMENTO, SITUACAO) VALUES (:E, 'NOVO-R', 3)"), {filial});
        }
        outra.Exec(QStringLiteral("UPDATE FORNECE SET RAZAOSOCIAL = 'Mudado' WHERE CODFORNEC = 'F1'"));
        outra.Exec(QStringLiteral("INSERT INTO CLIENTE (CODCLIENTE, NOME) VALUES ('C9', 'Novo')"));
        outra.Exec(QStringLiteral("UPDATE PRODUTO SET DESCRICAO = 'Mudado'"));
        outra.Commit();
        mudou = true;
    };
    RecordingFrontEnd frontEnd;
    {
        TFrontEndScope escopo(frontEnd);
        QVERIFY(ComContextoDeTeste(TExecucaoSeparacao(visores.Todos(), modo)).Executa(files.source, Caminhos(files), kTodos).Sucesso());
    }
    QVERIFY(mudou);
    {
        TestConnection s(files.source);
        QCOMPARE(s.Value(QStringLiteral("SELECT COUNT(*) FROM DOCUPAG WHERE DOCUMENTO = 'NOVO-P'")).toInt(), 4);
        QCOMPARE(s.Value(QStringLiteral("SELECT COUNT(*) FROM PRODUTO WHERE DESCRICAO = 'Mudado'")).toInt(), 4);
    }
    // No branch saw any of it, not even those that began after the change.
    QCOMPARE(AllBranchesDump(files), AllBranchesDump(referencia));
}

void TestExecucaoFiliais::oneBranchFailsThreeSucceed_data()
{
    QTest::addColumn<TExecucaoSeparacao::TModo>("modo");
    QTest::addColumn<bool>("bloqueada");  // else branch 02 lacks the receivables table
    QTest::addColumn<QString>("mensagem");
    QTest::newRow("missing table, side by side") << TExecucaoSeparacao::TModo::LadoALado << false
                                                 << QStringLiteral("Erro na Exclusão da tabela DOCUREC.");
    QTest::newRow("missing table, one at a time") << TExecucaoSeparacao::TModo::Sequencial << false
                                                  << QStringLiteral("Erro na Exclusão da tabela DOCUREC.");
    QTest::newRow("locked by another connection, side by side") << TExecucaoSeparacao::TModo::LadoALado << true
                                                                << QStringLiteral("Erro na Exclusão da tabela FORNECE.");
}

void TestExecucaoFiliais::oneBranchFailsThreeSucceed()
{
    QFETCH(TExecucaoSeparacao::TModo, modo);
    QFETCH(bool, bloqueada);
    QFETCH(QString, mensagem);
    SeparationFiles files;
    PreencheOrigem(files.source);
    const QString caminho02 = files.Branch(QStringLiteral("02"));
    std::unique_ptr<TestConnection> outra;
    if (bloqueada) {
        // Another program's uncommitted change to a table branch 02 must empty.
        outra = std::make_unique<TestConnection>(caminho02);
        outra->Exec(QStringLiteral("UPDATE FORNECE SET RAZAOSOCIAL = 'Em uso'"));
    } else {
        TestConnection b(caminho02);
        b.ExecCommit(QStringLiteral("DROP TABLE DOCUREC"));
    }
    QStringList antes;
    if (!bloqueada) {
        TestConnection b(caminho02);
        antes = BranchDump(b);
    }

    Visores visores;
    RecordingFrontEnd frontEnd;
    TRelatorioSeparacao relatorio;
    TResultadoSeparacao resultado;
    {
        TFrontEndScope escopo(frontEnd);
        TExecucaoSeparacao execucao(visores.Todos(), modo);
        execucao.SetContexto(ContextoDeTeste());
        execucao.SetRelatorio(&relatorio, QStringLiteral("teste"));
        // The held table is given up after the shortest lock wait, not the program's 10 s.
        TContextoExecucao contexto = ContextoDeTeste();
        contexto.esperas.bloqueioSegundos = 1;
        execucao.SetContexto(contexto);
        resultado = execucao.Executa(files.source, Caminhos(files), kTodos);
    }
    QCOMPARE(resultado.filiaisComErro, QStringList{"02"});
    QCOMPARE(frontEnd.Texts(), QStringList{"A separação terminou com erros nas filiais: 02."});
    if (outra) {
        outra->tr().Rollback();
        outra.reset();
        TestConnection b(caminho02);
        QCOMPARE(b.Value(QStringLiteral("SELECT RAZAOSOCIAL FROM FORNECE")).toString(), QStringLiteral("FORNECEDOR ANTIGO"));
        QCOMPARE(b.Value(QStringLiteral("SELECT CODEMPRESA FROM FILIAIS")).toString(), QStringLiteral("99"));
    } else {
        TestConnection b(caminho02);
        QCOMPARE(BranchDump(b), antes);
    }

    // Only branch 02's display shows its error; the others were written whole; triggers on in all four.
    for (size_t i = 0; i < 4; ++i) {
        const QString& codigo = kCodigosFiliais[i];
        TestConnection b(files.Branch(codigo));
        const QMap<QString, bool> gatilhos = TriggerStates(b);
        QCOMPARE(gatilhos.size(), 7);
        for (bool ativo : gatilhos)
            QVERIFY(ativo);
        if (codigo == u"02") {
            QCOMPARE(visores.frontEnds[i].boxes.size(), size_t(1));
            // named by its branch
            QVERIFY2(visores.frontEnds[i].boxes[0].text.startsWith(QStringLiteral("Filial 02: ") + mensagem),
                     qPrintable(visores.frontEnds[i].boxes[0].text));
            QVERIFY(!relatorio.Filiais()[i].sucesso);
        } else {
            QVERIFY(visores.frontEnds[i].boxes.empty());
            QVERIFY(relatorio.Filiais()[i].sucesso);
            QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FORNECE")).toInt(), 3);
            QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM MVGERAL")).toInt(), 1);
            QCOMPARE(b.Value(QStringLiteral("SELECT CODEMPRESA FROM FILIAIS")).toString(), QStringLiteral("00"));
        }
    }
}

void TestExecucaoFiliais::sideBySideSameBranchesAsOneAtATime_data()
{
    // Another connection commits new products for every branch just before the source snapshots
    // start, on the first `vezes` attempts.
    QTest::addColumn<bool>("servidor");  // through a server, else on the embedded engine
    QTest::addColumn<int>("vezes");
    QTest::addColumn<bool>("proprias");  // the branches read on snapshots of their own, else on the shared one
    for (const bool servidor : {true, false}) {
        const char* onde = servidor ? "through a server" : "embedded";
        QTest::addRow("%s, nothing changes", onde) << servidor << 0 << true;
        QTest::addRow("%s, a commit on the first attempt", onde) << servidor << 1 << true;
        QTest::addRow("%s, a commit on every attempt", onde) << servidor << 3 << false;
    }
}

// Side by side, with each branch on a source connection of its own when its snapshot is proven to see
// what the others see: the same bytes in every branch as the run one branch at a time on the one
// shared snapshot, also when the source changes while the snapshots are being started.
void TestExecucaoFiliais::sideBySideSameBranchesAsOneAtATime()
{
    QFETCH(bool, servidor);
    QFETCH(int, vezes);
    QFETCH(bool, proprias);
    std::optional<LoopbackServer> loopback;
    if (servidor) {
        loopback.emplace();
        if (!loopback->Available())
            QSKIP(qPrintable(loopback->Reason()));
    }
    SeparationFiles files;
    PreencheOrigem(files.source);
    const auto endereco = [servidor](const QString& caminho) { return servidor ? LoopbackServer::Address(caminho) : caminho; };
    TCaminhosFiliais filiais;
    for (size_t i = 0; i < filiais.size(); ++i)
        filiais[i] = endereco(files.Branch(kCodigosFiliais[i]));
    TestConnection outra(endereco(files.source));
    int feitas = 0;
    int chamadas = 0;  // attempts that reached the snapshots: on a loaded machine one may be refused before
    TContextoExecucao contexto = ContextoDeTeste();
    TResumoInstantaneos resumo;
    contexto.resumoInstantaneos = &resumo;
    contexto.ganchoInstantaneos = [&] {
        ++chamadas;
        if (feitas >= vezes)
            return;
        ++feitas;
        for (int f = 0; f < 4; ++f) {
            const QString codigo = QString::number(f) + QStringLiteral("0009") + QString::number(feitas);
            outra.Exec(QStringLiteral("INSERT INTO PRODUTO (CODPROD, DESCRICAO) VALUES (:C, 'Novo')"), {codigo});
            outra.Exec(QStringLiteral("INSERT INTO COMPPROD (CODPROD, CODEMPRESA, ESTOQUE, PRECOCUSTO, PRECOMEDIO) VALUES (:C, :E, 2, 3.5, 3.25)"),
                       {codigo, QStringLiteral("0%1").arg(f)});
        }
        outra.Commit();
    };
    Visores visores;
    RecordingFrontEnd frontEnd;
    {
        TFrontEndScope escopo(frontEnd);
        TExecucaoSeparacao execucao(visores.Todos(), TExecucaoSeparacao::TModo::LadoALado);
        execucao.SetContexto(contexto);
        QVERIFY(execucao.Executa(endereco(files.source), filiais, kTodos).Sucesso());
    }
    QCOMPARE(frontEnd.Texts(), QStringList{"Conversão concluída com sucesso!"});
    qInfo("snapshot attempts: %d, refused: %s", resumo.tentativas, qPrintable(resumo.motivos.join(QStringLiteral("; "))));
    QVERIFY(chamadas >= 1);
    QCOMPARE(feitas, std::min(vezes, chamadas));
    QCOMPARE(resumo.iguais, proprias);
    if (proprias)
        QVERIFY(resumo.tentativas > vezes);  // each disturbed attempt was refused

    // One branch at a time, on the one snapshot, from the source as it is now.
    SeparationFiles referencia;
    TCaminhosFiliais filiaisReferencia;
    for (size_t i = 0; i < filiais.size(); ++i)
        filiaisReferencia[i] = endereco(referencia.Branch(kCodigosFiliais[i]));
    {
        TFrontEndScope escopo(frontEnd);
        RecordingGauge barra;
        RecordingLabel info, filial;
        QVERIFY(ComContextoDeTeste(TExecucaoSeparacao(barra, info, filial)).Executa(endereco(files.source), filiaisReferencia, kTodos).Sucesso());
    }
    const QString prefixo = servidor ? LoopbackServer::Address(QString()) : QString();
    const QStringList esperado = AllBranchesDump(referencia, prefixo);
    QCOMPARE(AllBranchesDump(files, prefixo), esperado);
    // Every commit made before the snapshots reached every branch.
    QCOMPARE(esperado.filter(QStringLiteral("Novo")).size(), 4 * vezes);
}

// Side by side on the embedded engine while another connection commits every couple of milliseconds:
// every branch reads one state of the source, whether the snapshots of their own were proven or the
// run fell back to the shared one. Each of the writer's transactions adds a supplier, which every
// branch copies, and a payable of each branch: the four branches hold the same set of its commits,
// each both rows of every commit it holds, all those made before the run started and none after it.
void TestExecucaoFiliais::sideBySideWithACommittingWriter()
{
    SeparationFiles files;
    PreencheOrigem(files.source);
    {
        TestConnection s(files.source);
        InsertManyClients(s, 3000);  // a run long enough for many of the writer's commits
        s.Commit();
    }
    std::atomic<bool> para = false, falhou = false;
    std::atomic<int> commits = 0;
    QString erroEscritor;
    std::thread escritor([&] {
        try {
            TestConnection w(files.source);
            for (int k = 1; !para; ++k) {
                const QString codigo = QStringLiteral("W%1").arg(k);
                w.Exec(QStringLiteral("INSERT INTO FORNECE (CODFORNEC, CODEMPRESA, RAZAOSOCIAL) VALUES (:C, '00', 'Escritor')"), {codigo});
                for (const QString& filial : kCodigosFiliais)
                    w.Exec(QStringLiteral("INSERT INTO DOCUPAG (CODEMPRESA, DOCUMENTO, SITUACAO) VALUES (:E, :D, 1)"), {filial, codigo});
                w.Commit();
                ++commits;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        } catch (const std::exception& e) {
            erroEscritor = MessageOf(e);
            falhou = true;
        }
    });
    while (commits < 3 && !falhou)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int antes = commits;
    Visores visores;
    RecordingFrontEnd frontEnd;
    bool sucesso = false;
    TResumoInstantaneos resumo;
    {
        TFrontEndScope escopo(frontEnd);
        TExecucaoSeparacao execucao(visores.Todos(), TExecucaoSeparacao::TModo::LadoALado);
        TContextoExecucao contexto = ContextoDeTeste();
        contexto.resumoInstantaneos = &resumo;
        execucao.SetContexto(contexto);
        sucesso = execucao.Executa(files.source, Caminhos(files), kTodos).Sucesso();
    }
    const int depois = commits;
    para = true;
    escritor.join();
    QVERIFY2(!falhou, qPrintable(erroEscritor));
    QVERIFY(sucesso);
    QCOMPARE(frontEnd.Texts(), QStringList{"Conversão concluída com sucesso!"});
    qInfo("the writer committed %d times before the run and %d during it; snapshots of their own: %s after %d attempts (%s)", antes,
          depois - antes, resumo.iguais ? "proven" : "refused", resumo.tentativas, qPrintable(resumo.motivos.join(QStringLiteral("; "))));
    QVERIFY(depois > antes);  // it did commit while the branches were being read

    std::array<QStringList, 4> fornecedores;
    for (size_t i = 0; i < fornecedores.size(); ++i) {
        TestConnection b(files.Branch(kCodigosFiliais[i]));
        QStringList documentos;
        for (const QVariantList& linha : b.Rows(QStringLiteral("SELECT CODFORNEC FROM FORNECE WHERE CODFORNEC LIKE 'W%' ORDER BY CODFORNEC")))
            fornecedores[i] << linha.value(0).toString();
        for (const QVariantList& linha : b.Rows(QStringLiteral("SELECT DOCUMENTO FROM DOCUPAG WHERE DOCUMENTO LIKE 'W%' ORDER BY DOCUMENTO")))
            documentos << linha.value(0).toString();
        QCOMPARE(documentos, fornecedores[i]);
        QCOMPARE(fornecedores[i], fornecedores[0]);
    }
    // The state read is one the writer left: its first n commits, n between those before and after the run.
    QVERIFY2(fornecedores[0].size() >= antes && fornecedores[0].size() <= depois, qPrintable(QString::number(fornecedores[0].size())));
    QStringList primeiros;
    for (int k = 1; k <= fornecedores[0].size(); ++k)
        primeiros << QStringLiteral("W%1").arg(k);
    primeiros.sort();
    QCOMPARE(fornecedores[0], primeiros);
}

QTEST_GUILESS_MAIN(TestExecucaoFiliais)
#include "tst_execucaofiliais.moc"
