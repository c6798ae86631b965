// Copies through a Firebird server on loopback, as to a branch across a slow link: blob contents of
// every size around the limit up to which they travel inside the selection's rows arrive byte for
// byte (NULLs and sub-types kept), and a small table's copy makes a bounded number of round trips,
// counted through the latency proxy, so that a round trip per row coming back fails here.
#include "ClientesController.h"
#include "ContextoDoAmbiente.h"
#include "CopiaTabela.h"
#include "Errors.h"
#include "ExecucaoSeparacao.h"
#include "Fixtures.h"
#include "IBDatabase.h"
#include "IBQuery.h"
#include "IBTransaction.h"
#include "InsertBatch.h"
#include "InstantaneosIguais.h"
#include "LeitorBlobs.h"
#include "Login.h"
#include "LoopbackServer.h"
#include "ProxyLatencia.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace {

constexpr unsigned kLimite = 1000;  // the inline limit the copies below are read with

const char* const kTabela = "CREATE TABLE T (ID INTEGER NOT NULL, TXT BLOB SUB_TYPE 1 CHARACTER SET WIN1252, BIN BLOB SUB_TYPE 0)";

QByteArray Bytes(qsizetype size, char first = 'a')
{
    QByteArray b(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        b[i] = static_cast<char>(first + i % 23);
    return b;
}

// The contents of T read with the blob calls (no content in the row), by ID: "null" or the bytes in hex.
QMap<int, QPair<QString, QString>> Conteudos(TIBDatabase& db)
{
    TIBQuery q;
    q.SetDatabase(&db);
    q.SetBlobInlineLimit(0);
    q.SQL().SetText(QStringLiteral("SELECT ID, TXT, BIN FROM T ORDER BY ID"));
    q.Open();
    QMap<int, QPair<QString, QString>> linhas;
    const auto texto = [](const TField& f) { return f.IsNull() ? QStringLiteral("null") : QString::fromLatin1(f.AsBytes().toHex()); };
    for (; !q.Eof(); q.Next())
        linhas[static_cast<int>(q.Fields(0).AsInteger())] = {texto(q.Fields(1)), texto(q.Fields(2))};
    return linhas;
}

// Four attachments of one database through the server, each with a transaction of its own, none
// started: what IniciaInstantaneosIguais is given.
struct QuatroConexoes {
    std::array<TIBDatabase, 4> bancos;
    std::array<TIBTransaction, 4> transacoes;
    explicit QuatroConexoes(const QString& endereco)
    {
        for (size_t i = 0; i < bancos.size(); ++i) {
            bancos[i].SetParams(LoginDoAmbiente().Params());
            bancos[i].SetDefaultTransaction(&transacoes[i]);
            bancos[i].SetDatabaseName(endereco);
            bancos[i].Open();
        }
    }
    std::vector<TIBTransaction*> Todas() { return {&transacoes[0], &transacoes[1], &transacoes[2], &transacoes[3]}; }
    // What each snapshot counts of the table, or -1 for one that is not running.
    QList<int> Contagens(const QString& tabela)
    {
        QList<int> contagens;
        for (size_t i = 0; i < bancos.size(); ++i) {
            if (!transacoes[i].InTransaction()) {
                contagens << -1;
                continue;
            }
            TIBQuery q;
            q.SetDatabase(&bancos[i]);
            q.SQL().SetText(QStringLiteral("SELECT COUNT(*) FROM ") + tabela);
            q.Open();
            contagens << static_cast<int>(q.Fields(0).AsInteger());
        }
        return contagens;
    }
};

} // namespace

class TestRede : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void blobsArriveByteIdentical_data();
    void blobsArriveByteIdentical();
    void rowsReadAheadAcrossASlowLink_data();
    void rowsReadAheadAcrossASlowLink();
    void nextSelectionCountedWhileTheRowsAreCopied();
    void aBlockFailingAcrossTheLinkRaisesTheRowsOwnError();
    void roundTripsOfASmallTableAreBounded_data();
    void roundTripsOfASmallTableAreBounded();
    void fixedRoundTripsOfARunAreBounded();
    void longBlobsOnTheThreadsOwnAttachment_data();
    void longBlobsOnTheThreadsOwnAttachment();
    void wireCompressionWhenAskedFor();
    void sideBySideSourceConnections_data();
    void sideBySideSourceConnections();
    void snapshotsOfTheirOwnSeeOneState_data();
    void snapshotsOfTheirOwnSeeOneState();
    void snapshotsOfTheirOwnWithACommittingWriter_data();
    void snapshotsOfTheirOwnWithACommittingWriter();

private:
    std::unique_ptr<LoopbackServer> servidor;
    QString Endereco(const QString& caminho) const
    {
        return LoopbackServer::Address(caminho);
    }
    // A database of one table T (ID INTEGER) for the snapshots' tests, made at dir's nome.
    static QString BancoComUmaTabela(const TestDir& dir, const QString& nome)
    {
        const QString caminho = dir.Path(nome);
        TIBDatabase::CreateDatabase(caminho, 3, QStringLiteral("WIN1252"));
        TestConnection s(caminho);
        s.Exec(QStringLiteral("CREATE TABLE T (ID INTEGER)"));
        s.Commit();
        return caminho;
    }
};

void TestRede::initTestCase()
{
    servidor = std::make_unique<LoopbackServer>();
}

void TestRede::blobsArriveByteIdentical_data()
{
    QTest::addColumn<QVariant>("texto");    // QByteArray, or invalid for NULL
    QTest::addColumn<QVariant>("binario");
    QByteArray todos(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        todos[i] = static_cast<char>(i);
    // "Ação, café – “aspas” € ü" in WIN1252: bytes above 127, the dash, the quotes and the euro sign.
    const QByteArray win1252 = QByteArray::fromHex("41e7e36f2c206361668920962093617370617394208020fc");
    const QVariant nulo;
    QTest::newRow("vazio") << QVariant(QByteArray()) << QVariant(QByteArray());
    QTest::newRow("NULL") << nulo << nulo;
    QTest::newRow("1 byte") << QVariant(QByteArray("x")) << QVariant(QByteArray(1, '\0'));
    QTest::newRow("limite - 1") << QVariant(Bytes(kLimite - 1)) << QVariant(Bytes(kLimite - 1, '\x80'));
    QTest::newRow("limite") << QVariant(Bytes(kLimite)) << QVariant(Bytes(kLimite, '\x80'));
    QTest::newRow("limite + 1") << QVariant(Bytes(kLimite + 1)) << QVariant(Bytes(kLimite + 1, '\x80'));
    QTest::newRow("1 MiB") << QVariant(Bytes(1 << 20)) << QVariant(Bytes(1 << 20, '\x01'));
    QTest::newRow("bytes 00-FF") << nulo << QVariant(todos);
    QTest::newRow("texto WIN1252") << QVariant(win1252) << nulo;
    QTest::newRow("um de cada") << QVariant(win1252) << QVariant(Bytes(kLimite + 1, '\x80'));
}

// Each case as a row among short ones, copied by the copy engine's binding and insert batch from a
// source to a branch-like file, both through the server; read back with the blob calls.
void TestRede::blobsArriveByteIdentical()
{
    if (!servidor->Available())
        QSKIP(qPrintable(servidor->Reason()));
    QFETCH(QVariant, texto);
    QFETCH(QVariant, binario);
    TestDir dir;
    const QString origem = dir.Path(QStringLiteral("origem.fdb"));
    const QString destino = dir.Path(QStringLiteral("destino.fdb"));
    for (const QString& p : {origem, destino}) {
        TIBDatabase::CreateDatabase(p, 1, QStringLiteral("WIN1252"));
        TestConnection c(p);
        c.ExecCommit(QString::fromLatin1(kTabela));
    }
    {
        TestConnection c(origem);
        for (int id = 1; id <= 5; ++id) {
            const bool caso = id == 3;  // between rows whose contents fit
            c.Exec(QStringLiteral("INSERT INTO T VALUES (:ID, :TXT, :BIN)"),
                   {id, caso ? texto : QVariant(QByteArray("curto ") + QByteArray::number(id)), caso ? binario : QVariant(QByteArray(3, char(id)))});
        }
        c.Commit();
    }

    TestConnection de(Endereco(origem));
    TestConnection para(Endereco(destino));
    QVERIFY(de.db().Remote());
    const QMap<int, QPair<QString, QString>> esperado = Conteudos(de.db());
    const QPair<QString, QString> caso{texto.isValid() ? QString::fromLatin1(texto.toByteArray().toHex()) : QStringLiteral("null"),
                                       binario.isValid() ? QString::fromLatin1(binario.toByteArray().toHex()) : QStringLiteral("null")};
    QVERIFY(esperado.value(3) == caso);  // the source holds the case as meant

    TIBQuery busca;
    busca.SetDatabase(&de.db());
    busca.SetUniDirectional(true);
    busca.SetBlobInlineLimit(kLimite);
    busca.SQL().SetText(QStringLiteral("SELECT * FROM T"));
    busca.Open();
    QCOMPARE(busca.InlineBlobCount(), 2);
    // The contents in the row change nothing of what the selection shows: names, types, sub-types.
    QCOMPARE(busca.FieldCount(), 3);
    QCOMPARE(busca.Fields(1).FieldName(), QStringLiteral("TXT"));
    constexpr unsigned kBlob = 520;  // Firebird's SQL_BLOB
    QCOMPARE(busca.Fields(1).SqlType().type, kBlob);
    QCOMPARE(busca.Fields(2).SqlType().type, kBlob);
    QCOMPARE(busca.Fields(1).SqlType().subType, 1);
    QCOMPARE(busca.Fields(2).SqlType().subType, 0);
    const qint64 total = ContaRegistros(busca);
    QCOMPARE(total, qint64(5));
    TIBQuery grava;
    grava.SetDatabase(&para.db());
    MontaInsert(busca, grava, PrimeiraLinhaInsert(QStringLiteral("T")));
    const TLigacaoCampos ligacao(busca, grava, {});
    TIBInsertBatch lote(grava, total);
    for (; !busca.Eof(); busca.Next()) {
        ligacao.LigaRegistroAtual();
        lote.Add();
    }
    lote.Flush();
    para.Commit();
    QCOMPARE(Conteudos(para.db()), esperado);
}

namespace {

// Each row of a selection as the bytes of its values, in order, from its first row on.
QStringList LinhasLidas(TIBQuery& q, qsizetype ate = -1)
{
    QStringList linhas;
    for (; !q.Eof() && (ate < 0 || linhas.size() < ate); q.Next()) {
        QStringList valores;
        for (int i = 0; i < q.FieldCount(); ++i)
            valores << (q.Fields(i).IsNull() ? QStringLiteral("null") : QString::fromLatin1(q.Fields(i).StoredBytes().toHex()));
        linhas << valores.join(u'|');
    }
    return linhas;
}

} // namespace

void TestRede::rowsReadAheadAcrossASlowLink_data()
{
    QTest::addColumn<QString>("selecao");
    QTest::addColumn<bool>("adiante");   // counted by the server and read ahead
    QTest::addColumn<int>("paraEm");     // rows read before the query is closed (-1: all)
    QTest::newRow("inteira") << QStringLiteral("SELECT * FROM T") << true << -1;
    QTest::newRow("fechada no meio") << QStringLiteral("SELECT * FROM T") << true << 700;
    // A derived table cannot hold two columns of one name: the count is the rows read, as Last does.
    QTest::newRow("nomes repetidos") << QStringLiteral("SELECT A.ID, B.ID, A.TXT FROM T A JOIN T B ON B.ID = A.ID") << false << -1;
}

// Across a link of a few milliseconds a unidirectional selection is counted by the server and its
// rows read ahead on a thread of its own while they are gone through: the count, the rows and their
// order are those a plain reading gives; closing it halfway stops the reading.
void TestRede::rowsReadAheadAcrossASlowLink()
{
    if (!servidor->Available())
        QSKIP(qPrintable(servidor->Reason()));
    QFETCH(QString, selecao);
    QFETCH(bool, adiante);
    QFETCH(int, paraEm);
    TestDir dir;
    const QString caminho = dir.Path(QStringLiteral("adiante.fdb"));
    CreateWithTable({caminho}, QString::fromLatin1(kTabela));
    constexpr int kLinhas = 3000;
    {
        TestConnection c(caminho);
        // Texts of every length up to 2 KB, every tenth NULL, bytes above 127.
        InsertRowsByLoop(c, 0, kLinhas - 1,
                         QStringLiteral(":I, IIF(MOD(:I, 10) = 0, NULL, RPAD('', MOD(:I * 37, 2000), 'çã' || :I)), "
                                        "IIF(MOD(:I, 7) = 0, NULL, CAST(RPAD('', MOD(:I, 50), ASCII_CHAR(128 + MOD(:I, 100))) AS VARCHAR(50) "
                                        "CHARACTER SET OCTETS))"));
        // Contents too long for the row: 40 KB of text on every 250th row, 70 KB of bytes on every 400th.
        c.ExecCommit(QStringLiteral("UPDATE T SET TXT = CAST(RPAD('', 32000, 'é' || ID) AS BLOB SUB_TYPE 1) || RPAD('', 8000, 'ü') "
                                    "WHERE MOD(ID, 250) = 0"));
        c.ExecCommit(QStringLiteral("UPDATE T SET BIN = CAST(RPAD('', 32000, ASCII_CHAR(200)) AS BLOB SUB_TYPE 0) || "
                                    "CAST(RPAD('', 32000, ASCII_CHAR(1 + MOD(ID, 200))) AS VARCHAR(32000) CHARACTER SET OCTETS) || "
                                    "CAST(RPAD('', 6000, 'z') AS VARCHAR(6000) CHARACTER SET OCTETS) WHERE MOD(ID, 400) = 0"));
    }
    constexpr int kLongos = (kLinhas + 249) / 250 + (kLinhas + 399) / 400;  // row 0 has both
    QStringList esperado;
    {
        TestConnection direta(Endereco(caminho));
        QVERIFY(!TIBQuery::ReadsAhead(direta.db()));  // loopback: the rows come faster than they are written
        TIBQuery q;
        q.SetDatabase(&direta.db());
        q.SetUniDirectional(true);
        q.SQL().SetText(selecao);
        q.Open();
        QCOMPARE(ContaRegistros(q), qint64(kLinhas));
        QVERIFY(!q.ReadingAhead());
        esperado = LinhasLidas(q);
    }
    QCOMPARE(esperado.size(), kLinhas);

    TProxyLatencia proxy(servidor->Port(), 2);
    TestConnection lenta(proxy.Endereco(caminho));
    QVERIFY(TIBQuery::ReadsAhead(lenta.db()));
    TIBQuery q;
    q.SetDatabase(&lenta.db());
    q.SetUniDirectional(true);
    q.SQL().SetText(selecao);
    q.Open();
    QCOMPARE(ContaRegistros(q), qint64(kLinhas));
    QCOMPARE(q.ReadingAhead(), adiante);
    // The binary contents (BIN) come through a selection of their own, the rows without them.
    QCOMPARE(q.SideContents(), adiante);
    if (paraEm >= 0) {
        QCOMPARE(LinhasLidas(q, paraEm), esperado.mid(0, paraEm));
        q.Close();
        // Opened again on the same connection: read ahead from its first row as before.
        q.Open();
        QCOMPARE(ContaRegistros(q), qint64(kLinhas));
    }
    QCOMPARE(LinhasLidas(q), esperado);
    QVERIFY(q.Eof());
    // Read ahead, the long contents came through an attachment of their own, each once.
    QCOMPARE(q.BlobsReadAhead(), adiante ? qint64(kLongos) : 0);
    q.Last();
    QCOMPARE(q.RecordCount(), kLinhas);
}

// Across a slow link, once a selection's rows are all read ahead, the next selection of the connection
// waiting for its count has it taken meanwhile: in the same snapshot, so rows committed by another
// connection since it began are not counted, nor read.
void TestRede::nextSelectionCountedWhileTheRowsAreCopied()
{
    if (!servidor->Available())
        QSKIP(qPrintable(servidor->Reason()));
    TestDir dir;
    const QString caminho = dir.Path(QStringLiteral("contagem.fdb"));
    CreateWithTable({caminho}, QString::fromLatin1(kTabela));
    {
        TestConnection c(caminho);
        InsertRowsByLoop(c, 0, 2999, QStringLiteral(":I, IIF(MOD(:I, 3) = 0, NULL, 'texto ' || :I), NULL"));
    }
    TProxyLatencia proxy(servidor->Port(), 2);
    TestConnection lenta(proxy.Endereco(caminho));
    TIBQuery primeira, segunda, terceira;
    const std::pair<TIBQuery*, const char*> selecoes[] = {{&primeira, "SELECT * FROM T WHERE ID < 1000 ORDER BY ID"},
                                                          {&segunda, "SELECT * FROM T WHERE ID >= 1000 ORDER BY ID"},
                                                          {&terceira, "SELECT ID FROM T WHERE MOD(ID, 2) = 0"}};
    for (const auto& [q, texto] : selecoes) {
        q->SetDatabase(&lenta.db());
        q->SetUniDirectional(true);
        q->SQL().SetText(QString::fromLatin1(texto));
        q->Open();
    }
    {
        TestConnection outra(Endereco(caminho));
        InsertRowsByLoop(outra, 3000, 3499, QStringLiteral(":I, 'depois', NULL"));
    }
    QCOMPARE(ContaRegistros(primeira), qint64(1000));
    QCOMPARE(LinhasLidas(primeira).size(), 1000);
    // The next one only: the third is counted when its turn comes (here never: it closes first).
    QVERIFY(segunda.CountingAhead());
    QVERIFY(!terceira.CountingAhead());
    QCOMPARE(ContaRegistros(segunda), qint64(2000));
    QVERIFY(segunda.ReadingAhead());
    const QStringList linhas = LinhasLidas(segunda);
    QCOMPARE(linhas.size(), 2000);
    const auto id = [](qint32 valor) { return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(&valor), 4).toHex()) + u'|'; };
    QVERIFY(linhas.front().startsWith(id(1000)));
    QVERIFY(linhas.back().startsWith(id(2999)));
    // The second read to its end started the third's count; closing waits for it.
    QVERIFY(terceira.CountingAhead());
    terceira.Close();
    QVERIFY(!terceira.CountingAhead());
}

// Across a slow link a block executes while the next one gathers: one that fails there has its rows
// written again one by one before anything else, so the copy fails with the failing row's own error,
// and rolled back the table is as it was.
void TestRede::aBlockFailingAcrossTheLinkRaisesTheRowsOwnError()
{
    if (!servidor->Available())
        QSKIP(qPrintable(servidor->Reason()));
    TestDir dir;
    const QString origem = dir.Path(QStringLiteral("falha_origem.fdb"));
    const QString destino = dir.Path(QStringLiteral("falha_destino.fdb"));
    CreateWithTable({origem, destino}, QStringLiteral("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, TXT VARCHAR(20))"));
    constexpr int kLinhas = 3000;
    {
        TestConnection c(origem);
        InsertRowsByLoop(c, 1, kLinhas, QStringLiteral(":I, 'linha ' || :I"));
        TestConnection d(destino);
        d.ExecCommit(QStringLiteral("INSERT INTO T VALUES (2500, 'antes')"));  // in a block well after the first
    }
    TProxyLatencia proxy(servidor->Port(), 2);
    TestConnection de(proxy.Endereco(origem));
    TestConnection para(proxy.Endereco(destino));
    QVERIFY(TIBQuery::ReadsAhead(para.db()));
    TIBQuery busca;
    busca.SetDatabase(&de.db());
    busca.SetUniDirectional(true);
    busca.SQL().SetText(QStringLiteral("SELECT * FROM T ORDER BY ID"));
    busca.Open();
    TIBQuery grava;
    grava.SetDatabase(&para.db());
    MontaInsert(busca, grava, PrimeiraLinhaInsert(QStringLiteral("T")));
    const TLigacaoCampos ligacao(busca, grava, {});
    QString erro;
    qint64 escritas = 0;
    try {
        TIBInsertBatch lote(grava, ContaRegistros(busca));
        QVERIFY(lote.RowsPerCall() > 1);
        for (; !busca.Eof(); busca.Next()) {
            ligacao.LigaRegistroAtual();
            escritas += lote.Add();
        }
        escritas += lote.Flush();
    } catch (const EDatabaseError& e) {
        erro = e.Message();
    }
    QVERIFY2(erro.contains(QStringLiteral("violation of PRIMARY or UNIQUE KEY constraint")), qPrintable(erro));
    QVERIFY2(erro.contains(QStringLiteral("\"ID\" = 2500")), qPrintable(erro));
    QVERIFY(escritas < 2500);
    para.tr().Rollback();
    QCOMPARE(para.Value(QStringLiteral("SELECT COUNT(*) FROM T")).toInt(), 1);
}

void TestRede::roundTripsOfASmallTableAreBounded_data()
{
    QTest::addColumn<int>("longos");  // every tenth client's memo is 40 KB, past what a row carries
    QTest::newRow("memos curtos") << 0;
    QTest::newRow("um memo longo em dez") << 30;
}

// The clients copier (a memo on every client) through the proxy: its round trips stay some tens
// whatever the rows; a round trip per row, or per blob, would be hundreds. A memo too long for the
// row costs two: read by its id (open; read, its close sent with the next request); it goes in its
// block, in pieces.
void TestRede::roundTripsOfASmallTableAreBounded()
{
    if (!servidor->Available())
        QSKIP(qPrintable(servidor->Reason()));
    QFETCH(int, longos);
    SeparationFiles files;
    constexpr int kClientes = 300;
    {
        TestConnection s(files.source);
        const QString longo = QString(40000, u'x');
        for (int i = 0; i < kClientes; ++i) {
            const QString obs = QString::fromUtf8("Observação do cliente %1: entrega à tarde.").arg(i);
            s.Exec(QStringLiteral("INSERT INTO CLIENTE (CODCLIENTE, CODEMPRESA, NOME, OBS) VALUES (:C, '01', :N, :O)"),
                   {QStringLiteral("C%1").arg(i), QStringLiteral("Cliente %1").arg(i), i % 10 == 0 && i / 10 < longos ? obs + longo : obs});
            s.Exec(QStringLiteral("INSERT INTO COMPCLIE (CODCLIENTE, CODEMPRESA, SALDO) VALUES (:C, '01', :S)"),
                   {QStringLiteral("C%1").arg(i), i * 1.5});
        }
        s.Commit();
    }
    // A link of 4 ms per round trip: the blocks are sized for it, as they would be for a branch across
    // a slow link, whatever this machine's load makes of loopback.
    TProxyLatencia proxy(servidor->Port(), 2);
    RecordingFrontEnd frontEnd;
    TFrontEndScope scope(frontEnd);
    RecordingGauge gauge;
    RecordingLabel label;
    {
        TIBDatabase origem, destino;
        TIBTransaction transacaoOrigem, transacaoDestino;
        origem.SetDefaultTransaction(&transacaoOrigem);
        destino.SetDefaultTransaction(&transacaoDestino);
        origem.SetParams(LoginDoAmbiente().Params());  // the server's login, set by LoopbackServer
        destino.SetParams(origem.Params());
        origem.SetDatabaseName(proxy.Endereco(files.source));
        destino.SetDatabaseName(proxy.Endereco(files.Branch(QStringLiteral("01"))));
        origem.Open();
        destino.Open();
        transacaoDestino.StartTransaction();
        const qint64 antes = proxy.Pedidos();
        TClientesController().PreencheDadosClientes(origem, destino, gauge, label);
        const qint64 pedidos = proxy.Pedidos() - antes;
        transacaoDestino.Commit();
        qInfo("%d clients and %d complements copied in %lld round trips", kClientes, kClientes, static_cast<long long>(pedidos));
        // Two tables emptied and committed, two selections read, two statements prepared, the blocks
        // and their preparations: some tens, not one per row.
        QVERIFY2(pedidos > 0, "the copy went through the proxy");
        QVERIFY2(pedidos <= 60 + 2 * longos + longos / 2, qPrintable(QStringLiteral("%1 round trips").arg(pedidos)));
    }
    QVERIFY2(frontEnd.boxes.empty(), qPrintable(frontEnd.Texts().join(u'\n')));
    TestConnection s(Endereco(files.source));
    TestConnection b(Endereco(files.Branch(QStringLiteral("01"))));
    QCOMPARE(TableDump(b, QStringLiteral("CLIENTE")), TableDump(s, QStringLiteral("CLIENTE")));
    QCOMPARE(TableDump(b, QStringLiteral("COMPCLIE")), TableDump(s, QStringLiteral("COMPCLIE")));
}

void TestRede::longBlobsOnTheThreadsOwnAttachment_data()
{
    QTest::addColumn<bool>("servidor");   // else a file opened in this process
    QTest::addColumn<bool>("calculados");  // the selection makes its text blobs (temporary, of its own attachment)
    QTest::newRow("servidor") << true << false;
    QTest::newRow("servidor, blobs calculados") << true << true;
    QTest::newRow("arquivo") << false << false;
}

// Contents read by their ids within a scope come through a second attachment of the source, and are
// those of the selection's snapshot, byte for byte, though another connection has changed every blob
// and committed meanwhile; NULLs stay NULL. Out of the scope, and for a file opened in this process,
// nothing else is attached. Blobs the selection makes itself exist only in its own attachment: the
// second one refuses them, and they are read through the connection, as without a scope.
void TestRede::longBlobsOnTheThreadsOwnAttachment()
{
    QFETCH(bool, servidor);
    QFETCH(bool, calculados);
    if (servidor && !this->servidor->Available())
        QSKIP(qPrintable(this->servidor->Reason()));
    TestDir dir;
    const QString origem = dir.Path(QStringLiteral("origem.fdb"));
    TIBDatabase::CreateDatabase(origem, 1, QStringLiteral("WIN1252"));
    QByteArray todos(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        todos[i] = static_cast<char>(i);
    const QMap<int, QPair<QVariant, QVariant>> linhas = {
        {1, {QVariant(Bytes(5000) + QByteArray("\xe7\xe3o \x80")), QVariant(todos.repeated(300))}},
        {2, {QVariant(), QVariant(QByteArray(""))}},
        {3, {QVariant(QByteArray("curto")), QVariant()}},
        {4, {QVariant(Bytes(70000, 'A')), QVariant(Bytes(45000, '0'))}},
    };
    {
        TestConnection c(origem);
        c.ExecCommit(QString::fromLatin1(kTabela));
        for (auto it = linhas.begin(); it != linhas.end(); ++it)
            c.Exec(QStringLiteral("INSERT INTO T VALUES (:ID, :TXT, :BIN)"), {it.key(), it.value().first, it.value().second});
        c.Commit();
    }
    std::optional<TProxyLatencia> proxy;
    if (servidor)
        proxy.emplace(this->servidor->Port(), 0);
    TIBDatabase db;
    TIBTransaction snapshot;
    snapshot.SetReadOnly(true);
    db.SetDefaultTransaction(&snapshot);
    if (servidor)
        db.SetParams(LoginDoAmbiente().Params());
    db.SetDatabaseName(servidor ? proxy->Endereco(origem) : origem);
    db.Open();
    QCOMPARE(db.Remote(), servidor);
    TIBQuery busca;
    busca.SetDatabase(&db);
    busca.SetBlobInlineLimit(0);  // every content by its id
    busca.SQL().SetText(calculados ? QStringLiteral("SELECT ID, TXT || '' AS TXT, BIN FROM T ORDER BY ID")
                                   : QStringLiteral("SELECT ID, TXT, BIN FROM T ORDER BY ID"));
    busca.Open();
    {
        TestConnection outra(servidor ? Endereco(origem) : origem);
        outra.ExecCommit(QStringLiteral("UPDATE T SET TXT = 'mudado', BIN = 'mudado'"));
    }
    const auto le = [&](const TField& f) { return f.IsNull() ? QVariant() : QVariant(f.AsBytes()); };
    QMap<int, QPair<QVariant, QVariant>> lidas;
    long long lidosNoEscopo = 0;
    {
        TLeitorBlobsScope escopo(db);
        busca.SetLeitorBlobs(&escopo);
        for (; !busca.Eof(); busca.Next())
            lidas[static_cast<int>(busca.Fields(0).AsInteger())] = {le(busca.Fields(1)), le(busca.Fields(2))};
        lidosNoEscopo = escopo.Lidos();
        busca.SetLeitorBlobs(nullptr);
    }
    QCOMPARE(lidas, linhas);
    QCOMPARE(lidosNoEscopo, servidor && !calculados ? 6LL : 0LL);  // the non-NULL contents
    if (servidor)
        QCOMPARE(proxy->Conexoes(), qint64(2));
    // Out of the scope the connection reads for itself.
    busca.First();
    QCOMPARE(le(busca.Fields(1)), linhas.value(1).first);
    if (servidor)
        QCOMPARE(proxy->Conexoes(), qint64(2));
}

// A whole run of the four branches through the proxy with only the branches table (a handful of rows):
// what it costs is the run's fixed part, paid whatever the size: the check that no two roles are one
// database, the source and its snapshot, and per branch its connection, its claim, the triggers'
// state, their switching off and on, the journal and the commits. The triggers of a branch go off and
// on again in one request each way, the claim, the identity and the triggers' state in a few; one
// statement per trigger, as before, would cost some 30 more round trips per branch.
void TestRede::fixedRoundTripsOfARunAreBounded()
{
    if (!servidor->Available())
        QSKIP(qPrintable(servidor->Reason()));
    SeparationFiles files;
    {
        TestConnection s(files.source);
        FillSourceSingleTables(s);
        s.Commit();
    }
    TProxyLatencia proxy(servidor->Port(), 0);
    TCaminhosFiliais filiais;
    for (size_t i = 0; i < filiais.size(); ++i)
        filiais[i] = proxy.Endereco(files.Branch(kCodigosFiliais[i]));
    RecordingFrontEnd frontEnd;
    RecordingGauge barra;
    RecordingLabel info, filial;
    {
        TFrontEndScope scope(frontEnd);
        // One branch after another, so that no two requests of different connections are counted as one.
        // The run's own fixed part: the copy of what it replaces has its cost measured by the benchmark.
        TGruposSeparacao grupos;
        grupos.semCopia = true;
        QVERIFY(ComContextoDeTeste(TExecucaoSeparacao(barra, info, filial)).Executa(proxy.Endereco(files.source), filiais, grupos).Sucesso());
    }
    const qint64 pedidos = proxy.Pedidos();
    qInfo("a run of the branches table alone: %lld round trips over %lld connections", static_cast<long long>(pedidos),
          static_cast<long long>(proxy.Conexoes()));
    QCOMPARE(frontEnd.Texts(), QStringList{QStringLiteral("Conversão concluída com sucesso!")});
    // Five connections to check the roles, the source, and three per branch: its own, the same again as
    // the one the branch admits while it is held, and the one that gives it back.
    QCOMPARE(proxy.Conexoes(), qint64(18));
    QVERIFY2(pedidos <= 280, qPrintable(QStringLiteral("%1 round trips").arg(pedidos)));
    // Every branch has its rows and its seven triggers on again.
    TestConnection s(Endereco(files.source));
    for (const QString& codigo : kCodigosFiliais) {
        TestConnection b(Endereco(files.Branch(codigo)));
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FILIAIS")).toInt(),
                 s.Value(QStringLiteral("SELECT COUNT(*) FROM FILIAIS WHERE CODEMPRESA = '%1'").arg(codigo)).toInt());
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM RDB$TRIGGERS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
                                        "AND COALESCE(RDB$TRIGGER_INACTIVE, 0) = 0")).toInt(),
                 7);
    }
}

// The same selection read through the proxy with and without the connection's wire compression: the
// same rows, and far fewer bytes on the link with it.
void TestRede::wireCompressionWhenAskedFor()
{
    if (!servidor->Available())
        QSKIP(qPrintable(servidor->Reason()));
    SeparationFiles files;
    {
        TestConnection s(files.source);
        for (int i = 0; i < 200; ++i)
            s.Exec(QStringLiteral("INSERT INTO CLIENTE (CODCLIENTE, CODEMPRESA, NOME, OBS) VALUES (:C, '01', :N, :O)"),
                   {QStringLiteral("C%1").arg(i), QStringLiteral("Cliente %1").arg(i),
                    QString::fromUtf8("Observação do cliente: entrega à tarde, conferir nota. ").repeated(10)});
        s.Commit();
    }
    const auto le = [&](bool comprime, qint64& bytes) {
        TProxyLatencia proxy(servidor->Port(), 0);
        TIBDatabase db;
        TIBTransaction tr;
        db.SetDefaultTransaction(&tr);
        QStringList params = LoginDoAmbiente().Params();
        if (comprime)
            params << QStringLiteral("wire_compression=true");
        db.SetParams(params);
        db.SetDatabaseName(proxy.Endereco(files.source));
        TIBQuery q;
        q.SetDatabase(&db);
        q.SQL().SetText(QStringLiteral("SELECT * FROM CLIENTE ORDER BY CODCLIENTE"));
        QStringList linhas;
        for (q.Open(); !q.Eof(); q.Next())
            linhas << q.Fields(0).AsString() + u'|' + QString::fromLatin1(q.FieldByName(QStringLiteral("OBS")).AsBytes().toHex());
        q.Close();
        db.Close();
        bytes = proxy.BytesDoServidor();
        return linhas;
    };
    qint64 simples = 0, comprimidos = 0;
    const QStringList semCompressao = le(false, simples);
    const QStringList comCompressao = le(true, comprimidos);
    QCOMPARE(semCompressao.size(), 200);
    QCOMPARE(comCompressao, semCompressao);
    qInfo("%lld bytes from the server, %lld with compression", static_cast<long long>(simples), static_cast<long long>(comprimidos));
    QVERIFY2(comprimidos * 3 < simples, qPrintable(QStringLiteral("%1 against %2 bytes").arg(comprimidos).arg(simples)));
}

QTEST_GUILESS_MAIN(TestRede)
#include "tst_rede.moc"

void TestRede::sideBySideSourceConnections_data()
{
    QTest::addColumn<bool>("unico");  // the run's context asks for the one shared snapshot
    QTest::newRow("a source connection per branch") << false;
    QTest::newRow("one shared source connection") << true;
}

// Side by side through a server, branches 01 to 03 read the source on connections of their own (the
// three more a run opens), unless the shared snapshot is asked for; the round trips of setting up the
// four snapshots stay a few per connection.
void TestRede::sideBySideSourceConnections()
{
    if (!servidor->Available())
        QSKIP(qPrintable(servidor->Reason()));
    QFETCH(bool, unico);
    SeparationFiles files;
    {
        TestConnection s(files.source);
        FillSourceSingleTables(s);
        s.Commit();
    }
    TProxyLatencia proxy(servidor->Port(), 0);
    TCaminhosFiliais filiais;
    for (size_t i = 0; i < filiais.size(); ++i)
        filiais[i] = proxy.Endereco(files.Branch(kCodigosFiliais[i]));
    RecordingFrontEnd frontEnd;
    std::array<RecordingGauge, 4> barras;
    std::array<RecordingLabel, 4> rotulos;
    TVisoresFiliais visores;
    for (size_t i = 0; i < visores.size(); ++i)
        visores[i] = {&frontEnd, &barras[i], &rotulos[i], nullptr, nullptr};
    bool sucesso = false;
    TResumoInstantaneos resumo;
    {
        TFrontEndScope scope(frontEnd);
        TGruposSeparacao grupos;
        grupos.semCopia = true;  // the run's own connections, as above
        TExecucaoSeparacao execucao(visores, TExecucaoSeparacao::TModo::LadoALado);
        TContextoExecucao contexto = ContextoDeTeste();
        contexto.instantaneoUnico = unico;
        contexto.resumoInstantaneos = &resumo;
        execucao.SetContexto(contexto);
        sucesso = execucao.Executa(proxy.Endereco(files.source), filiais, grupos).Sucesso();
    }
    qInfo("side by side, %s: %lld round trips over %lld connections", unico ? "shared" : "own",
          static_cast<long long>(proxy.Pedidos()), static_cast<long long>(proxy.Conexoes()));
    if (!unico)
        qInfo("the snapshots proven after %d attempts (%s)", resumo.tentativas, qPrintable(resumo.motivos.join(QStringLiteral("; "))));
    QVERIFY(sucesso);
    QCOMPARE(frontEnd.Texts(), QStringList{QStringLiteral("Conversão concluída com sucesso!")});
    QCOMPARE(proxy.Conexoes(), qint64(unico ? 18 : 21));
    QVERIFY2(proxy.Pedidos() <= (unico ? 280 : 280 + 3 * 8 + 3 * 11), qPrintable(QString::number(proxy.Pedidos())));
    TestConnection s(Endereco(files.source));
    for (const QString& codigo : kCodigosFiliais) {
        TestConnection b(Endereco(files.Branch(codigo)));
        QCOMPARE(b.Value(QStringLiteral("SELECT COUNT(*) FROM FILIAIS")).toInt(),
                 s.Value(QStringLiteral("SELECT COUNT(*) FROM FILIAIS WHERE CODEMPRESA = '%1'").arg(codigo)).toInt());
    }
}

void TestRede::snapshotsOfTheirOwnSeeOneState_data()
{
    // What another connection does between the first listing and the snapshots' starts, on the first
    // `vezes` attempts.
    QTest::addColumn<bool>("embutido");  // on the embedded engine, else through the server
    QTest::addColumn<QString>("acao");
    QTest::addColumn<int>("vezes");
    QTest::addColumn<bool>("iguais");  // one of the three attempts was proven
    for (const bool embutido : {false, true}) {
        const char* onde = embutido ? "embedded: " : "";
        QTest::addRow("%snothing", onde) << embutido << "nada" << 0 << true;
        QTest::addRow("%sa commit, once", onde) << embutido << "commit" << 1 << true;
        QTest::addRow("%sa commit on every attempt", onde) << embutido << "commit" << 3 << false;
        QTest::addRow("%sa read-only transaction started, on every attempt", onde) << embutido << "inicia" << 3 << false;
        QTest::addRow("%sa transaction active before rolls back, once", onde) << embutido << "desfaz" << 1 << true;
        QTest::addRow("%sa transaction active before commits, on every attempt", onde) << embutido << "termina" << 3 << false;
    }
}

void TestRede::snapshotsOfTheirOwnSeeOneState()
{
    QFETCH(bool, embutido);
    if (!embutido && !servidor->Available())
        QSKIP(qPrintable(servidor->Reason()));
    QFETCH(QString, acao);
    QFETCH(int, vezes);
    QFETCH(bool, iguais);
    TestDir dir;
    const QString caminho = BancoComUmaTabela(dir, QStringLiteral("instantaneos.fdb"));
    const QString endereco = embutido ? caminho : Endereco(caminho);
    TestConnection outra(endereco);
    // Transactions of other connections running before the first start, each of which the action may
    // end (one per attempt) without starting another.
    std::array<std::optional<TestConnection>, 3> ativas;
    if (acao == u"desfaz" || acao == u"termina")
        for (auto& ativa : ativas) {
            ativa.emplace(endereco);
            ativa->Exec(QStringLiteral("INSERT INTO T (ID) VALUES (-1)"));
        }
    int feitas = 0;
    std::optional<TestConnection> iniciada;
    const std::function<void()> gancho = [&] {
        if (feitas >= vezes)
            return;
        if (acao == u"commit") {
            outra.Exec(QStringLiteral("INSERT INTO T (ID) VALUES (:I)"), {feitas + 1});
            outra.Commit();
        } else if (acao == u"inicia") {
            iniciada.emplace(endereco);
            iniciada->Value(QStringLiteral("SELECT COUNT(*) FROM RDB$DATABASE"));
        } else if (acao == u"desfaz") {
            ativas[feitas]->tr().Rollback();
        } else if (acao == u"termina") {
            ativas[feitas]->Commit();
        }
        ++feitas;
    };
    QuatroConexoes conexoes(endereco);
    TResumoInstantaneos resumo;
    const bool provadas = IniciaInstantaneosIguais(conexoes.Todas(), 3, &resumo, gancho);
    qInfo("%s: %s after %d attempts (%s)", qPrintable(acao), provadas ? "proven" : "refused", resumo.tentativas,
          qPrintable(resumo.motivos.join(QStringLiteral("; "))));
    QCOMPARE(provadas, iguais);
    QCOMPARE(resumo.iguais, iguais);
    // Every attempt the other connection disturbed was refused (and the first of a freshly opened
    // database may be too: the server took one more number there once).
    if (iguais)
        QVERIFY2(resumo.tentativas > vezes, qPrintable(QString::number(resumo.tentativas)));
    else
        QCOMPARE(resumo.tentativas, 3);
    QCOMPARE(resumo.motivos.size(), resumo.tentativas - (iguais ? 1 : 0));
    // The action runs once per attempt that reaches it. On a loaded machine the engine's own work may
    // start a transaction during the listing, which refuses that attempt before the action: when all
    // three are refused, fewer than three may have reached it. A proven attempt comes after them all.
    if (iguais)
        QCOMPARE(feitas, vezes);
    else
        QVERIFY2(feitas >= 1 && feitas <= vezes, qPrintable(QString::number(feitas)));
    const QList<int> contagens = conexoes.Contagens(QStringLiteral("T"));
    if (!iguais) {
        QCOMPARE(contagens, (QList<int>{-1, -1, -1, -1}));  // none left running
        return;
    }
    // Every snapshot sees what was committed before the proven attempt, the last commit included.
    const int esperada = acao == u"commit" ? vezes : 0;
    QCOMPARE(contagens, (QList<int>{esperada, esperada, esperada, esperada}));
    // And nothing committed afterwards.
    outra.Exec(QStringLiteral("INSERT INTO T (ID) VALUES (100)"));
    outra.Commit();
    QCOMPARE(conexoes.Contagens(QStringLiteral("T")), contagens);
}

// A writer that commits every couple of milliseconds while the snapshots are started again and again:
// every attempt that is proven gives four snapshots that count the same rows. How often one is proven
// is shown, not asserted (it depends on the machine's load).
void TestRede::snapshotsOfTheirOwnWithACommittingWriter_data()
{
    QTest::addColumn<int>("atrasoMs");  // the snapshots' link, each way; the writer is on the server itself; -1: all embedded
    QTest::addColumn<int>("rodadas");
    QTest::newRow("no delay") << 0 << 40;
    QTest::newRow("5 ms each way") << 5 << 8;
    QTest::newRow("embedded") << -1 << 400;
}

void TestRede::snapshotsOfTheirOwnWithACommittingWriter()
{
    QFETCH(int, atrasoMs);
    QFETCH(int, rodadas);
    const bool embutido = atrasoMs < 0;
    if (!embutido && !servidor->Available())
        QSKIP(qPrintable(servidor->Reason()));
    TestDir dir;
    const QString caminho = BancoComUmaTabela(dir, QStringLiteral("escritor.fdb"));
    const QString endereco = embutido ? caminho : Endereco(caminho);
    std::atomic<bool> para = false;
    std::atomic<int> commits = 0;
    std::thread escritor([&] {
        TestConnection w(endereco);
        while (!para) {
            w.Exec(QStringLiteral("INSERT INTO T (ID) VALUES (1)"));
            w.Commit();
            ++commits;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    // The set-ups begin once the writer is committing (on the embedded engine they take microseconds).
    for (int i = 0; i < 10000 && commits == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::optional<TProxyLatencia> proxy;
    if (!embutido)
        proxy.emplace(servidor->Port(), atrasoMs);
    int provadas = 0, tentativas = 0, primeiras = 0;
    QString falha;
    try {
        for (int r = 0; r < rodadas && falha.isEmpty(); ++r) {
            QuatroConexoes conexoes(embutido ? caminho : proxy->Endereco(caminho));
            TResumoInstantaneos resumo;
            if (IniciaInstantaneosIguais(conexoes.Todas(), 3, &resumo)) {
                ++provadas;
                const QList<int> c = conexoes.Contagens(QStringLiteral("T"));
                if (c != QList<int>{c[0], c[0], c[0], c[0]})
                    falha = QStringLiteral("counts %1 %2 %3 %4").arg(c[0]).arg(c[1]).arg(c[2]).arg(c[3]);
            }
            tentativas += resumo.tentativas;
            primeiras += resumo.iguais && resumo.tentativas == 1;
        }
    } catch (const std::exception& e) {
        falha = MessageOf(e);
    }
    para = true;
    escritor.join();
    qInfo("with a writer committing every ~3 ms (%d commits), %d ms each way: %d of %d set-ups proven (%d at the first attempt), %d attempts",
          commits.load(), atrasoMs, provadas, rodadas, primeiras, tentativas);
    QVERIFY2(falha.isEmpty(), qPrintable(falha));
    QVERIFY(commits > 0);
}
