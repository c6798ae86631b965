// The source selections of a separation on a company file without any index or key, as legacy files
// often are: each selects the same rows as on the same data with indexes, and Firebird plans none of
// them as a nested loop that reads a whole table once per row of another (quadratic in the sizes).
// The plans are read with isql-fb's SET PLANONLY on the very statement texts the copiers open.
#include "ClientesController.h"
#include "ContasPagarController.h"
#include "ContasReceberController.h"
#include "Errors.h"
#include "FiliaisController.h"
#include "Fixtures.h"
#include "FornecedoresController.h"
#include "IBDatabase.h"
#include "IBQuery.h"
#include "ProdutosController.h"
#include "SqlScript.h"
#include "SqlScripts.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace {

// Opens the copier's own selection of a table for a branch.
void AbreSelecaoDoCopiador(TIBQuery& q, const QString& tabela, const QString& filial)
{
    if (tabela == u"FILIAIS")
        TFiliaisController().BuscaFilialBDOrigem(q, filial);
    else if (tabela == u"CLIENTE" || tabela == u"COMPCLIE")
        TClientesController().BuscaClientesBDOrigem(q, tabela);
    else if (tabela == u"FORNECE")
        TFornecedoresController().BuscaFornecedoresBDOrigem(q);
    else if (tabela == u"DOCUPAG")
        TContasPagarController().BuscaContasPagarBDOrigem(q, filial);
    else if (tabela == u"DOCUREC")
        TContasReceberController().BuscaContasReceberBDOrigem(q, filial);
    else
        TProdutosController().BuscaProdutosBDOrigem(q, tabela, filial);
}

// Every row of an open query as text (value, type and stored bytes of each field), sorted: the
// selections ask for no order, so only the multiset counts.
QStringList LinhasOrdenadas(TIBQuery& q)
{
    QStringList linhas;
    for (; !q.Eof(); q.Next()) {
        QStringList campos;
        for (int i = 0; i < q.FieldCount(); ++i) {
            const TField& f = q.Fields(i);
            campos << (f.IsNull() ? QStringLiteral("<null>")
                                  : f.AsVariant().toString() + u'|' + QString::fromLatin1(f.AsVariant().typeName()) + u'|' +
                                        QString::fromLatin1(f.AsBytes().toHex()));
        }
        linhas << campos.join(QStringLiteral(" ; "));
    }
    linhas.sort();
    return linhas;
}

struct Selecao {
    QString texto;
    QStringList linhas;
};

Selecao LeSelecao(const QString& arquivo, const QString& tabela, const QString& filial)
{
    TestConnection c(arquivo);
    TIBQuery q;
    q.SetDatabase(&c.db());
    AbreSelecaoDoCopiador(q, tabela, filial);
    return {q.SQL().Text(), LinhasOrdenadas(q)};
}

QStringList LinhasDe(const QString& arquivo, const QString& sql)
{
    TestConnection c(arquivo);
    TIBQuery q;
    q.SetDatabase(&c.db());
    q.SQL().SetText(sql);
    q.Open();
    return LinhasOrdenadas(q);
}

int IndicesDoUsuario(const QString& arquivo)
{
    TestConnection c(arquivo);
    return c.Value(QStringLiteral("SELECT COUNT(*) FROM RDB$INDICES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0")).toInt();
}

// The streams of a plan that a nested-loop join ("JOIN (...)", unlike "HASH (...)" and "MERGE (...)")
// reads in full once for each row of the streams before them: quadratic in the table sizes.
QStringList LeiturasCompletasRepetidas(const QString& plano)
{
    QStringList repetidas;
    for (qsizetype inicio = plano.indexOf(u"JOIN ("); inicio >= 0; inicio = plano.indexOf(u"JOIN (", inicio + 1)) {
        QStringList fluxos;
        QString atual;
        int nivel = 0;
        for (qsizetype i = inicio + 6; i < plano.size(); ++i) {
            const QChar c = plano[i];
            if (nivel == 0 && (c == u',' || c == u')')) {
                fluxos << atual.trimmed();
                atual.clear();
                if (c == u')')
                    break;
                continue;
            }
            nivel += c == u'(' ? 1 : c == u')' ? -1 : 0;
            atual += c;
        }
        for (qsizetype k = 1; k < fluxos.size(); ++k)
            if (fluxos[k].contains(u"NATURAL"))
                repetidas << fluxos[k];
    }
    return repetidas;
}

} // namespace

class TestSelecoes : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void sameRowsWithoutIndexesAndNoNestedFullScan_data();
    void sameRowsWithoutIndexesAndNoNestedFullScan();
    void outerJoinWithoutIndexIsANestedFullScan();

private:
    // isql-fb's plan of a statement on a file that no connection of this process holds (the embedded
    // engine locks a file it has open against other processes).
    QString Plano(const QString& arquivo, const QString& sql);

    TestDir dir;
    QString semIndices, comIndices, isql;
};

void TestSelecoes::initTestCase()
{
    QVERIFY(dir.IsValid());
    semIndices = NewSourceDatabase(dir.Path(QStringLiteral("SEM-INDICES.FB")));
    {
        TestConnection s(semIndices);
        FillSourceSingleTables(s);
        s.Exec(QStringLiteral("INSERT INTO CLIENTE (CODCLIENTE, NOME) VALUES ('C1', 'Cliente Um')"));
        s.Exec(QStringLiteral("INSERT INTO CLIENTE (CODCLIENTE, NOME, LIMITE) VALUES ('C2', :N, 10.5)"), {QString::fromUtf8("João")});
        for (const char* codigo : std::initializer_list<const char*>{"C1", "C2", nullptr})
            s.Exec(QStringLiteral("INSERT INTO COMPCLIE (CODCLIENTE, CODEMPRESA, SALDO) VALUES (:C, '01', 2.5)"),
                   {codigo ? QVariant(QString::fromLatin1(codigo)) : QVariant()});
        // Branch "01": 100001 has two complements of its own (selected twice) and one of "00"; 100002
        // only one of "02"; 100003 none; 200001 one of "01" but belongs to branch "02"; "1" has a
        // one-character code; the complement of 100009 has no product.
        for (const char* codigo : {"100001", "100002", "100003", "200001", "1"})
            s.Exec(QStringLiteral("INSERT INTO PRODUTO (CODPROD, DESCRICAO, PRECOVENDA) VALUES (:C, :D, 12.5)"),
                   {QString::fromLatin1(codigo), QString::fromUtf8("Parafuso aço nº %1").arg(QString::fromLatin1(codigo))});
        const QList<QPair<const char*, const char*>> complementos = {
            {"100001", "01"}, {"100001", "01"}, {"100001", "00"}, {"100002", "02"}, {"200001", "01"}, {"1", "01"}, {"100009", "01"}};
        int estoque = 0;
        for (const auto& [codigo, empresa] : complementos)
            s.Exec(QStringLiteral("INSERT INTO COMPPROD (CODPROD, CODEMPRESA, ESTOQUE, LOCALIZACAO) VALUES (:C, :E, :Q, 'Corredor 1')"),
                   {QString::fromLatin1(codigo), QString::fromLatin1(empresa), ++estoque});
        const QList<QPair<const char*, int>> detalhes = {{"100001", 1}, {"100001", 2}, {"100003", 1}, {"200001", 1}, {"1", 1}};
        for (const auto& [codigo, sequencia] : detalhes)
            s.Exec(QStringLiteral("INSERT INTO PRODUTODETALHE (CODPROD, SEQUENCIA, DETALHE) VALUES (:C, :S, 'Cor: azul')"),
                   {QString::fromLatin1(codigo), sequencia});
        s.Commit();
    }
    comIndices = dir.Path(QStringLiteral("COM-INDICES.FB"));
    QVERIFY(QFile::copy(semIndices, comIndices));
    {
        TestConnection c(comIndices);
        ExecuteSqlScript(c.db(), sqlscripts::Load(QStringLiteral("indices.sql")));
    }
    QCOMPARE(IndicesDoUsuario(semIndices), 0);
    QVERIFY(IndicesDoUsuario(comIndices) >= 10);
    isql = QStandardPaths::findExecutable(QStringLiteral("isql-fb"));
}

QString TestSelecoes::Plano(const QString& arquivo, const QString& sql)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(isql, {QStringLiteral("-q"), QStringLiteral("-user"), QStringLiteral("SYSDBA"), arquivo});
    if (!p.waitForStarted())
        throw EVelmoraError(QStringLiteral("cannot run %1").arg(isql));
    p.write(("SET PLANONLY ON;\n" + sql + ";\n").toUtf8());
    p.closeWriteChannel();
    p.waitForFinished(60000);
    const QString saida = QString::fromUtf8(p.readAll());
    for (const QString& linha : saida.split(u'\n'))
        if (linha.startsWith(u"PLAN "))
            return linha.trimmed();
    throw EVelmoraError(QStringLiteral("isql-fb gave no plan for %1:\n%2").arg(arquivo, saida));
}

void TestSelecoes::sameRowsWithoutIndexesAndNoNestedFullScan_data()
{
    QTest::addColumn<QString>("tabela");
    QTest::addColumn<QString>("filial");
    QTest::addColumn<int>("linhas");
    // The rows the selection stands for, written plainly and run on the file with indexes.
    QTest::addColumn<QString>("referencia");
    const QString junta = QStringLiteral("SELECT T.* FROM %1 T LEFT JOIN COMPPROD C ON C.CODPROD = T.CODPROD "
                                         "WHERE C.CODEMPRESA = '%2' AND T.CODPROD STARTING WITH '%3'");
    QTest::newRow("FILIAIS") << "FILIAIS" << "01" << 1 << "SELECT * FROM FILIAIS WHERE CODEMPRESA = '01'";
    QTest::newRow("CLIENTE") << "CLIENTE" << "01" << 2 << "SELECT * FROM CLIENTE";
    QTest::newRow("COMPCLIE") << "COMPCLIE" << "01" << 3 << "SELECT * FROM COMPCLIE";
    QTest::newRow("FORNECE") << "FORNECE" << "01" << 3 << "SELECT * FROM FORNECE";
    QTest::newRow("DOCUPAG") << "DOCUPAG" << "01" << 2 << "SELECT * FROM DOCUPAG WHERE CODEMPRESA = '01' AND SITUACAO IN (1, 3)";
    QTest::newRow("DOCUREC") << "DOCUREC" << "03" << 2 << "SELECT * FROM DOCUREC WHERE CODEMPRESA = '03' AND SITUACAO IN (1, 3)";
    QTest::newRow("PRODUTO 01") << "PRODUTO" << "01" << 3 << junta.arg(QStringLiteral("PRODUTO"), QStringLiteral("01"), QStringLiteral("1"));
    QTest::newRow("PRODUTO 02") << "PRODUTO" << "02" << 0 << junta.arg(QStringLiteral("PRODUTO"), QStringLiteral("02"), QStringLiteral("2"));
    QTest::newRow("COMPPROD 01") << "COMPPROD" << "01" << 4
                                 << "SELECT * FROM COMPPROD WHERE CODEMPRESA = '01' AND CODPROD STARTING WITH '1'";
    QTest::newRow("PRODUTODETALHE 01") << "PRODUTODETALHE" << "01" << 5
                                       << junta.arg(QStringLiteral("PRODUTODETALHE"), QStringLiteral("01"), QStringLiteral("1"));
}

void TestSelecoes::sameRowsWithoutIndexesAndNoNestedFullScan()
{
    QFETCH(QString, tabela);
    QFETCH(QString, filial);
    QFETCH(int, linhas);
    QFETCH(QString, referencia);

    const Selecao sem = LeSelecao(semIndices, tabela, filial);
    const Selecao com = LeSelecao(comIndices, tabela, filial);
    QCOMPARE(sem.texto, com.texto);
    QCOMPARE(sem.linhas.size(), linhas);
    QCOMPARE(sem.linhas, com.linhas);
    QCOMPARE(sem.linhas, LinhasDe(comIndices, referencia));

    if (isql.isEmpty())
        QSKIP("isql-fb (package firebird3.0-utils) is not installed: the plans cannot be read");
    for (const QString& arquivo : {semIndices, comIndices}) {
        const QString plano = Plano(arquivo, sem.texto);
        QVERIFY2(plano.contains(tabela), qPrintable(plano));
        QVERIFY2(LeiturasCompletasRepetidas(plano).isEmpty(), qPrintable(arquivo + QStringLiteral(": ") + plano));
    }
}

// The trap the joined selections avoid, seen by the same check: Firebird cannot reorder an outer join,
// and with no index on COMPPROD it reads COMPPROD in full for every product.
void TestSelecoes::outerJoinWithoutIndexIsANestedFullScan()
{
    if (isql.isEmpty())
        QSKIP("isql-fb (package firebird3.0-utils) is not installed: the plans cannot be read");
    const QString externa = QStringLiteral("SELECT PRODUTO.* FROM PRODUTO LEFT JOIN COMPPROD ON COMPPROD.CODPROD = PRODUTO.CODPROD "
                                           "WHERE COMPPROD.CODEMPRESA = '01'");
    QCOMPARE(LeiturasCompletasRepetidas(Plano(semIndices, externa)), QStringList{QStringLiteral("COMPPROD NATURAL")});
    QCOMPARE(LeiturasCompletasRepetidas(Plano(comIndices, externa)), QStringList());
}

QTEST_GUILESS_MAIN(TestSelecoes)
#include "tst_selecoes.moc"
