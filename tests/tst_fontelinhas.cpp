// The parts of a query alone: the selections it wraps as text, the stored form of its rows, and the
// sources its rows come from over a small real database.
#include "CountAhead.h"
#include "CursorSource.h"
#include "Errors.h"
#include "IBDatabase.h"
#include "IBTransaction.h"
#include "LeitorBlobs.h"
#include "ReadAheadSource.h"
#include "SelectionSql.h"
#include "SharedSelections.h"
#include "SharedSource.h"
#include "SpoolSource.h"
#include "Statement.h"
#include "TestSupport.h"

#include <QTest>

#include <thread>

using namespace selectionsql;

namespace {

// The ORDER BY fixes the order of the rows, so a row's index in kLinhas is also its position in
// the selection. The same text serves as the key when the selection is shared.
constexpr const char* kSelecao = "SELECT ID, TXT FROM T ORDER BY ID";

// A database of five rows (ID 1..5, TXT NULL for the even ones) and a prepared selection of them.
struct Banco {
    // The order of the members matters. The path is made from the directory, which must come
    // first, and members are destroyed in reverse, so the statement goes before its connection and
    // the connection before the directory that holds its file.
    TestDir dir;
    QString caminho = dir.Path(QStringLiteral("fontes.fdb"));
    std::unique_ptr<TestConnection> conexao;
    TStatement selecao;
    std::vector<TStoredField> layout;
    std::vector<unsigned char> linha;
    fb::Status status;

    // Creates and fills the table, commits, and leaves a new transaction open with the selection
    // prepared in it. A test can open cursors at once and needs no set-up of its own.
    Banco()
    {
        CreateWithTable({caminho}, QStringLiteral("CREATE TABLE T (ID INTEGER NOT NULL, TXT VARCHAR(20))"));
        conexao = std::make_unique<TestConnection>(caminho);
        InsertRowsByLoop(*conexao, 1, 5, QStringLiteral(":I, IIF(MOD(:I, 2) = 0, NULL, 'linha ' || :I)"));
        conexao->Commit();
        // Link and Cursor pass on this transaction's handle, so it has to be running before the
        // selection is prepared and for as long as a cursor is read.
        conexao->tr().StartTransaction();
        selecao.Prepare(Link(), QString::fromLatin1(kSelecao), 0, std::nullopt);
        layout = selecao.OutputLayout();
        // Room for exactly one row. Every source in these tests that is given this buffer
        // overwrites it, so it holds the current row and no earlier one.
        linha.assign(selecao.OutputLength(), 0);
    }
    // Built anew at each call, so it carries the handles the connection and its transaction have
    // at that moment. A link kept across a commit could name a transaction that has ended.
    TStatementLink Link()
    {
        TIBDatabase& db = conexao->db();
        return {db.Handle(), conexao->tr().Handle(), db.SQLDialect(), db.ConnectionCharsetId(), db.Remote()};
    }
    // The cursor is given a pointer to this object's status, so the source must be destroyed
    // before the Banco; the tests declare the Banco first for that. With keepRows the source can
    // go back to rows already read; without it, it can only go forward or put the rest in a file.
    std::unique_ptr<TCursorSource> Cursor(bool keepRows)
    {
        return std::make_unique<TCursorSource>(selecao.OpenCursor(conexao->tr().Handle(), &status), layout, keepRows, &status);
    }
    // The current row's ID and TXT ("<null>" when NULL).
    QString Atual() const
    {
        // The values are copied out because the row is plain bytes, and reading them through a
        // cast pointer would break the aliasing rules.
        qint32 id = 0;
        std::memcpy(&id, linha.data() + layout[0].offset, 4);
        if (rowlayout::NullFlag(linha.data(), layout[1].nullOffset))
            return QStringLiteral("%1|<null>").arg(id);
        // A VARCHAR lies in the row as a two-byte length followed by its characters. For "linha 1"
        // the length is 7 and the text starts two bytes after the column's offset; whatever
        // follows those 7 bytes is not part of the value.
        quint16 n = 0;
        std::memcpy(&n, linha.data() + layout[1].offset, 2);
        return QStringLiteral("%1|%2").arg(id).arg(QString::fromLatin1(reinterpret_cast<const char*>(linha.data() + layout[1].offset + 2), n));
    }
};

// What Atual gives for each inserted row: an odd ID has its text, and an even one fails the MOD
// test in the insert and is NULL.
const QStringList kLinhas = {"1|linha 1", "2|<null>", "3|linha 3", "4|<null>", "5|linha 5"};

// Reads on from the row at index atual, which the caller has already read, and returns the rows
// after it. Next takes the index of the current row, -1 standing for before the first, so a start
// at 0 gives the four rows from "2|<null>" on. The position is counted in a copy, so the caller's
// own index does not move.
QStringList LeAteOFim(TRowSource& fonte, Banco& banco, qsizetype atual)
{
    QStringList lidas;
    while (fonte.Next(atual, banco.linha.data())) {
        ++atual;
        lidas << banco.Atual();
    }
    return lidas;
}

} // namespace

// The class has no members, and each test that needs a database makes its own, so the tests can
// run alone or in any order.
class TestFonteLinhas : public QObject {
    Q_OBJECT

private slots:
    void selectionText_data();
    void selectionText();
    void blobLimits_data();
    void blobLimits();
    void storedFormKeepsEveryValue();
    void cursorKeepingRowsGoesBackAndToTheEnd();
    void cursorSpoolsTheRestAndTheFileGivesItBack();
    void sharedSelectionIsReadOnceAndTakenByTheOthers();
    void aWithdrawnReadingIsReadByTheNext();
    void countsAheadStartInOrderForTheirOwnThread();
    void readAheadGivesTheCursorsRowsWithTheirContents();
    void statementBindsARowOfValuesAndRunsIt();
};

// The texts are made here, while the table is filled, and the test itself only compares them. A
// new case needs nothing but a new row.
void TestFonteLinhas::selectionText_data()
{
    QTest::addColumn<QString>("texto");
    QTest::addColumn<QString>("esperado");
    // The tail common to the three wrapped forms below. The columns are renamed by position, so
    // the outer selection can name a column whatever the query called it.
    const QString from = QStringLiteral("\nFROM (\nSELECT ID, MEMO, FOTO FROM T\n) V (C0, C1, C2)");
    QTest::newRow("sem ponto e vírgula") << WithoutSemicolons(QStringLiteral("  SELECT 1 FROM T;; ")) << QStringLiteral("SELECT 1 FROM T");
    // Two columns of one name are allowed here because the list after V gives each its own name,
    // C0 and C1.
    QTest::newRow("tabela derivada") << FromDerived(QStringLiteral("SELECT A, A FROM T;"), 2)
                                     << QStringLiteral("\nFROM (\nSELECT A, A FROM T\n) V (C0, C1)");
    // The count wraps the query without a list of column names. That is why a query with a
    // repeated name can be derived but not counted, as the test of the counts ahead shows.
    QTest::newRow("contagem") << Count(QStringLiteral("SELECT * FROM T ORDER BY ID;"))
                              << QStringLiteral("SELECT COUNT(*) FROM (\nSELECT * FROM T ORDER BY ID\n)");
    // Each pair is a column's index and the longest content to bring in the row. The CASE has no
    // ELSE, so a longer blob gives NULL in the added column while V.* still brings its id, by
    // which it can be read.
    QTest::newRow("blobs na linha")
        << WithBlobsInRow(QStringLiteral("SELECT ID, MEMO, FOTO FROM T"), 3, {{1, 4000}, {2, 32000}})
        << QStringLiteral("SELECT V.*, CASE WHEN OCTET_LENGTH(V.C1) <= 4000 THEN CAST(V.C1 AS VARCHAR(4000) CHARACTER SET OCTETS) END, "
                          "CASE WHEN OCTET_LENGTH(V.C2) <= 32000 THEN CAST(V.C2 AS VARCHAR(32000) CHARACTER SET OCTETS) END") +
               from;
    // Column 1 travels with the row up to 1024 bytes and column 2 never does. Both added columns
    // keep their full VARCHAR type even so, which gives the rows the same columns as when every
    // content is in them.
    const TSideSelections lado = SideSelections(QStringLiteral("SELECT ID, MEMO, FOTO FROM T;"), 3, {{1, 4000, false, 1024}, {2, 32000, true, 0}});
    QTest::newRow("linhas sem os conteúdos")
        << lado.rows
        << QStringLiteral("SELECT V.*, CASE WHEN OCTET_LENGTH(V.C1) <= 1024 THEN CAST(V.C1 AS VARCHAR(4000) CHARACTER SET OCTETS) END, "
                          "CAST(NULL AS VARCHAR(32000) CHARACTER SET OCTETS)") +
               from;
    // The side selection holds just the rows that left something out. A memo of 3000 bytes is NULL
    // among the rows and comes whole here; one of 5000 passes the WHERE but is over 4000, so only
    // its id comes.
    QTest::newRow("seleção lateral")
        << lado.side
        << QStringLiteral("SELECT V.C1, CASE WHEN OCTET_LENGTH(V.C1) <= 4000 THEN CAST(V.C1 AS VARCHAR(4000) CHARACTER SET OCTETS) END, "
                          "V.C2, CASE WHEN OCTET_LENGTH(V.C2) <= 32000 THEN CAST(V.C2 AS VARCHAR(32000) CHARACTER SET OCTETS) END") +
               from + QStringLiteral("\nWHERE OCTET_LENGTH(V.C1) > 1024 OR V.C2 IS NOT NULL");
}

void TestFonteLinhas::selectionText()
{
    QFETCH(QString, texto);
    QFETCH(QString, esperado);
    QCOMPARE(texto, esperado);
}

// The arguments are the length of the row without contents, which blobs are binary, and a limit
// chosen by the user of the function, if there is one.
void TestFonteLinhas::blobLimits_data()
{
    QTest::addColumn<unsigned>("linha");
    QTest::addColumn<QList<bool>>("binarios");
    QTest::addColumn<int>("escolhido");  // -1: none chosen
    QTest::addColumn<QList<unsigned>>("esperado");
    // A text blob gets what the row leaves of 8192 bytes: 8192 - 100 = 8092 here, and 8192 - 1000
    // = 7192 in the case with a photo.
    QTest::newRow("um memo") << 100u << QList<bool>{false} << -1 << QList<unsigned>{8092};
    // Only 192 bytes are left of the 8192, 96 for each memo, so the minimum of 1024 applies to
    // both.
    QTest::newRow("dois memos numa linha longa: o mínimo") << 8000u << QList<bool>{false, false} << -1 << QList<unsigned>{1024, 1024};
    QTest::newRow("uma foto: o máximo dos binários") << 100u << QList<bool>{true} << -1 << QList<unsigned>{32000};
    QTest::newRow("memo e foto") << 1000u << QList<bool>{false, true} << -1 << QList<unsigned>{7192, 32000};
    QTest::newRow("escolhido") << 100u << QList<bool>{false, true} << 500 << QList<unsigned>{500, 500};
    // A chosen limit is used as it is for text and binary alike, but is cut to 32765, the most a
    // VARCHAR holds.
    QTest::newRow("escolhido acima de um VARCHAR") << 100u << QList<bool>{true} << 40000 << QList<unsigned>{32765};
    QTest::newRow("nenhum na linha") << 100u << QList<bool>{false} << 0 << QList<unsigned>{0};
    // The size of the whole message comes before the minimum: of 64000 bytes only 10 are left, and
    // the limit falls to 2 instead of rising to 1024. With nothing left it is 0.
    QTest::newRow("a mensagem quase cheia") << 63990u << QList<bool>{false} << -1 << QList<unsigned>{2};
    QTest::newRow("a mensagem cheia") << 64000u << QList<bool>{false, true} << -1 << QList<unsigned>{0, 0};
}

void TestFonteLinhas::blobLimits()
{
    QFETCH(unsigned, linha);
    QFETCH(QList<bool>, binarios);
    QFETCH(int, escolhido);
    QFETCH(QList<unsigned>, esperado);
    // A negative number in the table stands for no choice and becomes an empty optional. Zero is
    // passed on, since it is a choice too: no content in the row.
    const std::vector<unsigned> limites = BlobLimits(linha, std::vector<bool>(binarios.begin(), binarios.end()),
                                                     escolhido < 0 ? std::nullopt : std::optional<unsigned>(escolhido));
    QCOMPARE(QList<unsigned>(limites.begin(), limites.end()), esperado);
}

void TestFonteLinhas::storedFormKeepsEveryValue()
{
    // VARCHAR(10) at 0 (null flag at 12), INTEGER at 16 (null flag at 20), CHAR(3) at 24 (null flag at 28).
    const std::vector<TStoredField> layout = {{{SQL_VARYING, 0, 10, 0, 0}, 0, 12}, {{SQL_LONG, 0, 4, 0, 0}, 16, 20}, {{SQL_TEXT, 0, 3, 0, 0}, 24, 28}};
    // Filled with a value other than zero, so that bytes nobody set cannot pass for a cleared
    // field or a null flag of 0.
    std::vector<unsigned char> linha(32, 0xAA);
    const quint16 n = 3;
    std::memcpy(linha.data(), &n, 2);
    std::memcpy(linha.data() + 2, "abc", 3);
    const qint16 naoNulo = 0, nulo = -1;
    std::memcpy(linha.data() + 12, &naoNulo, 2);
    const qint32 valor = 42;
    std::memcpy(linha.data() + 16, &valor, 4);
    std::memcpy(linha.data() + 20, &naoNulo, 2);
    // The CHAR's own bytes are left as they were filled: with its flag at -1 they must not be
    // looked at.
    std::memcpy(linha.data() + 28, &nulo, 2);
    // A VARCHAR only as long as its value, a NULL without its bytes.
    QCOMPARE(rowlayout::CompactSize(layout, linha.data()), size_t(1 + 2 + 3 + 1 + 4 + 1));
    std::vector<char> guardada;
    // In the file the 12 compact bytes follow a 4-byte prefix, which makes 16. LoadCompact knows
    // nothing of the prefix, so the caller skips it.
    QCOMPARE(rowlayout::AppendSpooled(layout, linha.data(), guardada), size_t(4 + 12));
    // Starts at zero, so the null flag of the CHAR can only differ from 0 if LoadCompact set it.
    std::vector<unsigned char> lida(32, 0);
    rowlayout::LoadCompact(layout, guardada.data() + 4, lida.data());
    // The literal is split because a hexadecimal escape takes every hex digit after it, and would
    // swallow "abc". The size is given because the text has a zero byte inside.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(lida.data()), 5), QByteArray("\x03\x00" "abc", 5));
    QCOMPARE(rowlayout::NullFlag(lida.data(), 12), qint16(0));
    qint32 lido = 0;
    std::memcpy(&lido, lida.data() + 16, 4);
    QCOMPARE(lido, valor);
    QVERIFY(rowlayout::NullFlag(lida.data(), 28) != 0);
}

void TestFonteLinhas::cursorKeepingRowsGoesBackAndToTheEnd()
{
    Banco banco;
    const std::unique_ptr<TCursorSource> fonte = banco.Cursor(true);
    QVERIFY(fonte->Next(-1, banco.linha.data()));
    QCOMPARE(banco.Atual(), kLinhas[0]);
    QCOMPARE(LeAteOFim(*fonte, banco, 0), kLinhas.mid(1));
    QCOMPARE(banco.Atual(), kLinhas.last());  // the last row stays current
    QVERIFY(!fonte->Open());                   // read to its end: the cursor is closed
    // The cursor is already closed, so this row can only come from the rows kept in memory.
    QVERIFY(fonte->First(4, banco.linha.data()));
    QCOMPARE(banco.Atual(), kLinhas[0]);
    QVERIFY(fonte->Last(banco.linha.data()));
    QCOMPARE(fonte->Rows(), qsizetype(5));
    QCOMPARE(banco.Atual(), kLinhas.last());
}

void TestFonteLinhas::cursorSpoolsTheRestAndTheFileGivesItBack()
{
    Banco banco;
    const std::unique_ptr<TCursorSource> fonte = banco.Cursor(false);
    QVERIFY(fonte->Next(-1, banco.linha.data()));
    QVERIFY(fonte->Next(0, banco.linha.data()));
    QVERIFY(!fonte->First(1, banco.linha.data()));  // without rows in memory it cannot go back
    QVERIFY(!fonte->Last(banco.linha.data()));
    // From the second row on, the current one first.
    const std::shared_ptr<TSpoolFile> arquivo = fonte->SpoolRest(banco.linha.data(), 1);
    QCOMPARE(arquivo->firstRow, qsizetype(1));
    QCOMPARE(arquivo->rows, qsizetype(4));
    QVERIFY(!fonte->Open());
    TSpoolSource doArquivo(arquivo, banco.layout);
    // Load counts from the start of the file, not of the selection: its row 0 is the selection's
    // second row.
    doArquivo.Load(0, banco.linha.data());
    QCOMPARE(banco.Atual(), kLinhas[1]);
    // Rows counts the whole selection, the one row before the file and the four in it. Next and
    // First take positions in the selection as well, which is why the reading below goes on from
    // 1.
    QCOMPARE(doArquivo.Rows(), qsizetype(5));
    QCOMPARE(LeAteOFim(doArquivo, banco, 1), kLinhas.mid(2));
    QVERIFY(!doArquivo.First(4, banco.linha.data()));  // the file starts at the second row
    QVERIFY(doArquivo.Last(banco.linha.data()));
    QCOMPARE(banco.Atual(), kLinhas.last());
}

void TestFonteLinhas::sharedSelectionIsReadOnceAndTakenByTheOthers()
{
    Banco banco;
    TSharedSelections selecoes;
    int cursores = 0;
    // Counts how often a cursor is really opened, which is how the test tells a reading from a
    // file taken over.
    const auto abre = [&] {
        ++cursores;
        return banco.Cursor(false);
    };
    const QString texto = QString::fromLatin1(kSelecao);
    // The first to ask opens the cursor and reads the selection to its end, so the number of rows
    // is known at once, and the first row is left in the buffer.
    const std::unique_ptr<TRowSource> leitora = OpenSharedSource(selecoes, texto, banco.layout, abre, banco.linha.data());
    QVERIFY(leitora);
    QCOMPARE(banco.Atual(), kLinhas[0]);
    QCOMPARE(leitora->Rows(), qsizetype(5));
    // Cleared, so that the first row found in it afterwards must have been put there by the second
    // call.
    banco.linha.assign(banco.linha.size(), 0);
    const std::unique_ptr<TRowSource> outra = OpenSharedSource(selecoes, texto, banco.layout, abre, banco.linha.data());
    QVERIFY(outra);
    QCOMPARE(cursores, 1);  // the second took the first's file
    QCOMPARE(banco.Atual(), kLinhas[0]);
    QCOMPARE(LeAteOFim(*outra, banco, 0), kLinhas.mid(1));
    // Both sources hold the very same file, not two equal ones. The casts are to references, so a
    // source of another kind would end the test with an exception.
    QCOMPARE(dynamic_cast<TSpoolSource&>(*outra).File(), dynamic_cast<TSpoolSource&>(*leitora).File());
    // Rows laid out otherwise are not taken: the query reads the selection itself.
    std::vector<TStoredField> outroLayout = banco.layout;
    outroLayout.pop_back();
    QVERIFY(!OpenSharedSource(selecoes, texto, outroLayout, abre, banco.linha.data()));
    // The refusal comes back as a null pointer, and without a cursor having been opened for it.
    QCOMPARE(cursores, 1);
}

// A reading that fails to open must not leave its entry behind. The one who asked gets the
// exception, and the next to ask for the same text reads it as if it were the first.
void TestFonteLinhas::aWithdrawnReadingIsReadByTheNext()
{
    Banco banco;
    TSharedSelections selecoes;
    const QString texto = QString::fromLatin1(kSelecao);
    // The return type is written out because a body that only throws would be taken to return
    // nothing.
    const auto falha = []() -> std::unique_ptr<TCursorSource> { throw EDatabaseError(QStringLiteral("falhou")); };
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, OpenSharedSource(selecoes, texto, banco.layout, falha, banco.linha.data()));
    int cursores = 0;
    const std::unique_ptr<TRowSource> fonte = OpenSharedSource(selecoes, texto, banco.layout, [&] {
        ++cursores;
        return banco.Cursor(false);
    }, banco.linha.data());
    QVERIFY(fonte);
    QCOMPARE(cursores, 1);
    QCOMPARE(banco.Atual(), kLinhas[0]);
    QCOMPARE(LeAteOFim(*fonte, banco, 0), kLinhas.mid(1));
}

void TestFonteLinhas::countsAheadStartInOrderForTheirOwnThread()
{
    Banco banco;
    TIBDatabase& db = banco.conexao->db();
    const auto pedido = [&](const char* selecao) {
        return std::make_shared<TCountRequest>(db.Handle(), banco.conexao->tr().Handle(), Count(QString::fromLatin1(selecao)).toLatin1(),
                                               db.SQLDialect());
    };
    TCountsWaiting fila;
    std::shared_ptr<TCountRequest> deOutraThread;
    // Made and enrolled in another thread, which is joined before the others enroll. It therefore
    // stands first in the queue, and StartNext has to pass over it, not merely never reach it.
    std::thread([&] {
        deOutraThread = pedido("SELECT * FROM T");
        fila.Enroll(deOutraThread);
    }).join();
    const auto primeiro = pedido("SELECT * FROM T WHERE ID < 3");
    const auto retirado = pedido("SELECT * FROM T WHERE ID < 4");
    const auto segundo = pedido("SELECT * FROM T WHERE TXT IS NULL");
    for (const auto& p : {primeiro, retirado, segundo})
        fila.Enroll(p);
    fila.Withdraw(retirado.get());
    QCOMPARE(primeiro->Take(), std::nullopt);  // not started: none taken
    // Starts one count at a time, the earliest enrolled that belongs to the calling thread; the
    // second one is still waiting after this.
    fila.StartNext();
    QVERIFY(primeiro->Started());
    QVERIFY(!segundo->Started());
    QVERIFY(!deOutraThread->Started());
    // IDs 1 and 2 are below 3. The second count below also gives 2, the rows with IDs 2 and 4.
    QCOMPARE(primeiro->Take(), std::optional<qint64>(2));
    fila.StartNext();
    QCOMPARE(segundo->Take(), std::optional<qint64>(2));
    fila.StartNext();  // only the other thread's is left: not this thread's to count
    QVERIFY(!retirado->Started());
    QVERIFY(!deOutraThread->Started());
    // A selection the count cannot wrap (two columns of one name) counts -1.
    const auto repetidas = pedido("SELECT ID, ID FROM T");
    fila.Enroll(repetidas);
    fila.StartNext();
    // The database refuses the wrapped query, and the failure reaches the caller as a number and
    // not as an exception.
    QCOMPARE(repetidas->Take(), std::optional<qint64>(-1));
}

// Read ahead with the contents in a side selection (prepared as through a server, on a file of this
// process): the rows and every blob's bytes are those a plain cursor gives, long ones read ahead by id.
void TestFonteLinhas::readAheadGivesTheCursorsRowsWithTheirContents()
{
    TestDir dir;
    const QString caminho = dir.Path(QStringLiteral("adiante.fdb"));
    CreateWithTable({caminho}, QStringLiteral("CREATE TABLE T (ID INTEGER NOT NULL, MEMO BLOB SUB_TYPE TEXT, FOTO BLOB SUB_TYPE 0)"));
    TestConnection conexao(caminho);
    constexpr int kLinhas = 40;
    // The lengths are chosen to take every path. MEMO is NULL at each fifth ID, over 3000 bytes at
    // each third, else short. FOTO is NULL at each fourth, 39000 bytes plus the ID at each
    // seventh, else ten bytes per ID. The first test that matches wins, so ID 15 has a NULL memo
    // and ID 28 a NULL photo. The long photo is joined from two pieces because one VARCHAR could
    // not hold it.
    InsertRowsByLoop(conexao, 1, kLinhas,
                     QStringLiteral(":I, IIF(MOD(:I, 5) = 0, NULL, IIF(MOD(:I, 3) = 0, RPAD('', 3000 + :I, 'm' || :I), 'memo ' || :I)), "
                                    "IIF(MOD(:I, 4) = 0, NULL, IIF(MOD(:I, 7) = 0, CAST(RPAD('', 30000, ASCII_CHAR(200)) AS BLOB SUB_TYPE 0) "
                                    "|| RPAD('', 9000 + :I, 'f'), RPAD('', 10 * :I, ASCII_CHAR(150 + :I))))"));
    conexao.Commit();
    conexao.tr().StartTransaction();
    TIBDatabase& db = conexao.db();
    const QString texto = QStringLiteral("SELECT ID, MEMO, FOTO FROM T ORDER BY ID");
    // The flag alone makes the statement behave as through a server; the handles are the same
    // local ones in both cases.
    const auto link = [&](bool remoto) {
        return TStatementLink{db.Handle(), conexao.tr().Handle(), db.SQLDialect(), db.ConnectionCharsetId(), remoto};
    };
    fb::Status status;
    // A row as text: its ID, each blob's content (hex) or <null>.
    const auto linha = [](const std::vector<TStoredField>& layout, const unsigned char* row, const std::function<QByteArray(unsigned)>& blob) {
        // How a content is fetched is left to the caller, so the plain cursor and the reading
        // ahead are turned into text in the same way and can be compared line by line.
        qint32 id = 0;
        std::memcpy(&id, row + layout[0].offset, 4);
        QString texto = QString::number(id);
        for (unsigned c = 1; c <= 2; ++c)
            texto += u'|' + (rowlayout::NullFlag(row, layout[c].nullOffset) ? QStringLiteral("<null>") : QString::fromLatin1(blob(c).toHex()));
        return texto;
    };

    TStatement simples;
    simples.Prepare(link(false), texto, 0, std::nullopt);
    const std::vector<TStoredField> layoutSimples = simples.OutputLayout();
    std::vector<unsigned char> row(simples.OutputLength());
    QStringList esperadas;
    {
        TCursorSource cursor(simples.OpenCursor(conexao.tr().Handle(), &status), layoutSimples, false, &status);
        for (qsizetype i = -1; cursor.Next(i, row.data()); ++i)
            esperadas << linha(layoutSimples, row.data(), [&](unsigned c) {
                // The plain row has only the blob's id, so the content is read while that row is
                // still in the buffer and its transaction open.
                return LeConteudoBlob(db.Handle(), conexao.tr().Handle(), row.data() + layoutSimples[c].offset);
            });
    }
    QCOMPARE(esperadas.size(), kLinhas);

    TStatement comConteudos;
    comConteudos.Prepare(link(true), texto, 0, std::nullopt);
    const std::vector<int> conteudo = comConteudos.InlineColumns();
    // For each column of the query, the index of the added column that carries its content, or -1
    // where there is none: ID has none, MEMO uses 3 and FOTO 4.
    QCOMPARE(conteudo, (std::vector<int>{-1, 3, 4}));
    const std::vector<TStoredField> layout = comConteudos.OutputLayout();
    row.assign(comConteudos.OutputLength(), 0);
    // The first row is read by an ordinary cursor, which then gives its open cursor up to the
    // source that reads ahead. That source goes on from the row already in the buffer.
    TCursorSource primeira(comConteudos.OpenCursor(conexao.tr().Handle(), &status), layout, false, &status);
    QVERIFY(primeira.Next(-1, row.data()));
    int lidas = 0;
    TReadAheadSource adiante({link(true), texto, comConteudos.Output(), layout, 3, conteudo, primeira.TakeCursor(), row.data(), kLinhas,
                              db.Params(), caminho, [&] { ++lidas; }});
    QVERIFY(adiante.SideContents());
    QStringList obtidas;
    qsizetype atual = 0;
    // Looks for a content in three places: in the row, among the blobs read ahead, and last by its
    // id in the database. A NULL in the added column only means that the content did not come with
    // the row, because a blob that is NULL itself never gets here.
    const auto blob = [&](unsigned c) {
        const TStoredField& noLinha = layout[static_cast<size_t>(conteudo[c])];
        if (!rowlayout::NullFlag(row.data(), noLinha.nullOffset)) {
            quint16 n = 0;
            std::memcpy(&n, row.data() + noLinha.offset, 2);
            return QByteArray(reinterpret_cast<const char*>(row.data() + noLinha.offset + 2), n);
        }
        QByteArray lido;
        if (adiante.TakeBlob(atual, row.data() + layout[c].offset, lido))
            return lido;
        return LeConteudoBlob(db.Handle(), conexao.tr().Handle(), row.data() + layout[c].offset);
    };
    // The first row came from the cursor before it was handed over and Next will not give it
    // again, so it is added by hand.
    obtidas << linha(layout, row.data(), blob);
    while (adiante.Next(atual, row.data())) {
        ++atual;
        obtidas << linha(layout, row.data(), blob);
    }
    QCOMPARE(obtidas, esperadas);
    QCOMPARE(adiante.Rows(), qsizetype(kLinhas));
    QCOMPARE(lidas, 1);  // told once that every row was read
    // The photos longer than a row may hold (every seventh, but the 28th's NULL) were read ahead by their ids.
    QCOMPARE(adiante.BlobsRead(), 4LL);
    // Having reached the end, the source must still be able to go back and give the first row with
    // its contents.
    QVERIFY(adiante.First(atual, row.data()));
    QCOMPARE(linha(layout, row.data(), blob), esperadas.front());
}

// A statement alone: prepared with its parameters counted, bound from a row of values seen through
// their holders (a value's type may change from one row to the next), run.
void TestFonteLinhas::statementBindsARowOfValuesAndRunsIt()
{
    Banco banco;
    const QString insert = QStringLiteral("INSERT INTO T (ID, TXT) VALUES (?, ?)");
    TStatement insere;
    // A count of parameters that differs from the statement's own is refused at once. The same
    // object can be prepared again afterwards.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, insere.Prepare(banco.Link(), insert, 1, std::nullopt));
    insere.Prepare(banco.Link(), insert, 2, std::nullopt);
    QVERIFY(!insere.IsSelect());
    TSqlType tipoId{SQL_LONG, 0, 4, 0, 0}, tipoTexto{SQL_VARYING, 0, 8, 0, 0};
    bool idNulo = false, textoNulo = false;
    std::string id(4, '\0'), texto("\x03\x00" "abc", 5);
    // Copies as many bytes as the holder has. On a little-endian machine the first 4 bytes of the
    // number are its 32-bit value, so this serves both the INTEGER and the 64-bit holder.
    const auto defineId = [&](qint64 valor) { std::memcpy(id.data(), &valor, id.size()); };
    // Holds pointers and not values: a change to a type, a null flag or a text below is seen by
    // the next Bind without this list being made again.
    const std::vector<TBoundValue> valores{{&tipoId, &idNulo, &id}, {&tipoTexto, &textoNulo, &texto}};
    // Binds before each run, since the values may have changed. A failed comparison in here leaves
    // only the lambda, and the test goes on to its checks at the end.
    const auto grava = [&] {
        insere.Bind(valores, banco.Link(), &banco.status);
        insere.Execute(banco.conexao->tr().Handle(), &banco.status);
        QCOMPARE(insere.AffectedRows(), qint64(1));
    };
    defineId(10);
    grava();
    defineId(11);
    textoNulo = true;
    grava();
    // Another type for the same slot: a new input layout.
    tipoId = {SQL_INT64, 0, 8, 0, 0};
    // The holder has to grow with its type, and before the number is written, because defineId
    // goes by the holder's size.
    id.assign(8, '\0');
    defineId(12);
    textoNulo = false;
    grava();
    // A value never set goes as NULL.
    tipoTexto = {};
    // The null flag is still false and the text still there, so the NULL found in the last row
    // comes from the missing type alone.
    defineId(13);
    grava();
    // The fixture's own rows stop at ID 5, so starting from 10 leaves just the four written here.
    const QList<QVariantList> linhas = banco.conexao->Rows(QStringLiteral("SELECT ID, TXT FROM T WHERE ID >= 10 ORDER BY ID"));
    QCOMPARE(linhas.size(), 4);
    QCOMPARE(linhas[0], (QVariantList{10, QStringLiteral("abc")}));
    QCOMPARE(linhas[1][1], QVariant());
    QCOMPARE(linhas[2], (QVariantList{12, QStringLiteral("abc")}));
    QCOMPARE(linhas[3][1], QVariant());
}

QTEST_GUILESS_MAIN(TestFonteLinhas)
#include "tst_fontelinhas.moc"
