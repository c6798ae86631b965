/*
 * Supplies the database files and rows that tests work on, and the text or byte views they compare
 * afterwards. New databases are copies of two templates, which the first request builds through
 * sqlscripts and which live in a temporary folder until the process ends. SeparationFiles lays out
 * one source and four branches in its own folder; the filling functions then write through a
 * TestConnection the caller has opened, and some of them leave the commit to that caller.
 * BranchDump() and AllBranchesDump() turn the result into sorted lines, so two states can be
 * compared as plain lists.
 */
#include "Fixtures.h"

#include "IBDatabase.h"
#include "SqlScripts.h"
#include "Errors.h"

#include <QFile>
#include <QtEndian>

namespace {

// Creating a database file takes about a second; the tests copy two files made once per process.
struct Templates {
    // Stays the first member: members are initialised in order of declaration, and the two paths
    // below call dir.Path().
    TestDir dir;
    QString source = dir.Path(QStringLiteral("source-template.FB"));
    QString branch = dir.Path(QStringLiteral("branch-template.FB"));
    Templates()
    {
        sqlscripts::CreateSourceDatabase(source);
        sqlscripts::CreateBranchDatabase(branch);
    }
};

// Throws instead of returning a failure, so a test stops here and not later at a database that
// isn't there.
void CopyFile(const QString& from, const QString& to)
{
    // QFile::copy() never overwrites: a file already at the target makes it return false, so each
    // target path must be new.
    if (!QFile::copy(from, to))
        throw EVelmoraError(QStringLiteral("cannot copy %1 to %2").arg(from, to));
    // The copy takes over the template's permission bits; this replaces them with read and write
    // for the owner alone.
    QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
}

// Builds both templates on the first call, whichever kind is asked for; later calls return the
// same object. If the constructor throws, the static counts as not built and the next call tries
// again.
const Templates& TemplateFiles()
{
    static const Templates templates;
    return templates;
}

} // namespace

QString NewSourceDatabase(const QString& path)
{
    CopyFile(TemplateFiles().source, path);
    return path;
}

QString NewBranchDatabase(const QString& path)
{
    CopyFile(TemplateFiles().branch, path);
    return path;
}

// Leaves every branch file closed and committed, so a test can open them with connections of its
// own.
SeparationFiles::SeparationFiles()
{
    source = dir.Path(QStringLiteral("EMPRESA.FB"));
    NewSourceDatabase(source);
    for (const char* filial : {"00", "01", "02", "03"}) {
        const QString path = Branch(QString::fromLatin1(filial));
        NewBranchDatabase(path);
        TestConnection b(path);
        // The old rows use keys ending in 99 (F99, C99, 099999), which the filling functions below
        // don't use. A leftover row is therefore recognised by its key and can't collide with a
        // copied one.
        b.Exec(QStringLiteral("INSERT INTO FILIAIS (CODEMPRESA, RAZAOSOCIAL) VALUES ('99', 'ANTIGA')"));
        b.Exec(QStringLiteral("INSERT INTO FORNECE (CODFORNEC, RAZAOSOCIAL) VALUES ('F99', 'FORNECEDOR ANTIGO')"));
        b.Exec(QStringLiteral("INSERT INTO DOCUPAG (CODEMPRESA, DOCUMENTO, SITUACAO) VALUES ('00', 'OLD-P', 1)"));
        b.Exec(QStringLiteral("INSERT INTO DOCUREC (CODEMPRESA, DOCUMENTO, SITUACAO) VALUES ('00', 'OLD-R', 1)"));
        b.Exec(QStringLiteral("INSERT INTO CLIENTE (CODCLIENTE, NOME) VALUES ('C99', 'CLIENTE ANTIGO')"));
        b.Exec(QStringLiteral("INSERT INTO COMPCLIE (CODCLIENTE, CODEMPRESA) VALUES ('C99', '00')"));
        b.Exec(QStringLiteral("INSERT INTO PRODUTO (CODPROD, DESCRICAO) VALUES ('099999', 'PRODUTO ANTIGO')"));
        b.Exec(QStringLiteral("INSERT INTO COMPPROD (CODPROD, CODEMPRESA, ESTOQUE) VALUES ('099999', '00', 1)"));
        b.Exec(QStringLiteral("INSERT INTO PRODUTODETALHE (CODPROD, SEQUENCIA) VALUES ('099999', 1)"));
        b.Exec(QStringLiteral("INSERT INTO MVGERAL (CODEMPRESA, CODPROD, QUANTIDADE) VALUES ('00', '099999', 1)"));
        // Drops whatever the inserts above made the triggers log, so that FiredTriggers() later
        // reports only what happened after this setup.
        b.Exec(QStringLiteral("DELETE FROM TRIGGER_LOG"));
        // Commits explicitly because the destructor of TestConnection only closes the database.
        b.Commit();
    }
}

// Doesn't commit: the rows stay in the running transaction of s until the caller commits, unlike
// those of FillSourceSingleTables().
void FillSourceOneProductPerBranch(TestConnection& s)
{
    s.Exec(QStringLiteral("INSERT INTO CLIENTE (CODCLIENTE, NOME) VALUES ('C1', 'Cliente Um')"));
    s.Exec(QStringLiteral("INSERT INTO COMPCLIE (CODCLIENTE, CODEMPRESA) VALUES ('C1', '01')"));
    for (int f = 0; f < 4; ++f) {
        // The branch number leads the product code: f = 2 gives product 200010, with its
        // complement in company 02.
        const QString codigo = QString::number(f) + QStringLiteral("00010");
        s.Exec(QStringLiteral("INSERT INTO PRODUTO (CODPROD, DESCRICAO) VALUES (:C, 'Parafuso')"), {codigo});
        s.Exec(QStringLiteral("INSERT INTO COMPPROD (CODPROD, CODEMPRESA, ESTOQUE, PRECOCUSTO, PRECOMEDIO) VALUES (:C, :E, 5, 1.5, 1.25)"),
               {codigo, QStringLiteral("0%1").arg(f)});
    }
}

// Commits at the end. Most inserts name no columns, so the values must match the table's columns
// in number and order; a column added to the schema has to be added here too.
void FillSourceSingleTables(TestConnection& s)
{
    // Mixes accents, both kinds of quotes, a CR LF break and an en dash. WIN1252 has a place for
    // each of them, so the text must come back unchanged.
    const QString memo = QString::fromUtf8("Observação: \"aspas\" e 'apóstrofos'\r\nsegunda linha – fim");
    for (int f = 0; f < 4; ++f) {
        const QString cod = QStringLiteral("0%1").arg(f);
        // Each branch differs in date and amount: f = 0 gives 3 February 2001 and 1234.56, f = 3
        // gives 6 February and 1237.56. Branch 02 alone has a NULL memo.
        s.Exec(QStringLiteral("INSERT INTO FILIAIS VALUES (:C, :R, :F, :J, :CI, :E, :D, :L, :O)"),
               {cod, QString::fromUtf8("Comércio São João Ltda %1").arg(f), QStringLiteral("Loja %1").arg(f), QStringLiteral("12.345.678/000%1-90").arg(f),
                QString::fromUtf8("Belo Horizonte"), QStringLiteral("MG"), QDateTime(QDate(2001, 2, 3 + f), QTime(4, 5, 6), Qt::UTC),
                1234.56 + f, f == 2 ? QVariant() : QVariant(memo)});
        for (int d = 1; d <= 4; ++d) {
            // situations 1 and 3 are open, 2 is paid, NULL unknown: only open ones are separated
            const QVariant situacao = d == 4 ? QVariant() : QVariant(d);
            s.Exec(QStringLiteral("INSERT INTO DOCUPAG VALUES (:E, :D, :F, :V, :VA, :S, :H)"),
                   {cod, QStringLiteral("P%1-%2").arg(f).arg(d), QStringLiteral("F%1").arg(d), QDateTime(QDate(2024, d, 10), QTime(), Qt::UTC),
                    100.25 * d, situacao, QString::fromUtf8("Duplicata nº %1 – açúcar").arg(d)});
            // For d = 1 the sum is 0.30000000000000004 and not 0.3, so a comparison notices a
            // double that was rounded on its way through text. The paid document, d = 2, also
            // carries the NULL text.
            s.Exec(QStringLiteral("INSERT INTO DOCUREC VALUES (:E, :D, :C, :V, :VA, :S, :H)"),
                   {cod, QStringLiteral("R%1-%2").arg(f).arg(d), QStringLiteral("C%1").arg(d), QDateTime(QDate(2024, d, 20), QTime(), Qt::UTC),
                    0.1 + 0.2 * d, situacao, d == 2 ? QVariant() : QVariant(QStringLiteral("Receber 'já'"))});
        }
    }
    s.Exec(QStringLiteral("INSERT INTO FORNECE VALUES ('F1', '01', :R, '11.111.111/0001-11', :C, 30)"),
           {QString::fromUtf8("Distribuidora Ação & Cia"), QString::fromUtf8("José")});
    s.Exec(QStringLiteral("INSERT INTO FORNECE VALUES ('F2', '02', 'Atacado \"Central\"', NULL, NULL, NULL)"));
    s.Exec(QStringLiteral("INSERT INTO FORNECE VALUES (NULL, NULL, 'Sem código', NULL, NULL, 0)"));
    s.Commit();
}

// An empty table adds no line, while a missing one adds a marker line, so the two cases stay apart
// in a comparison.
QStringList BranchDump(TestConnection& branch)
{
    QStringList dump;
    for (const char* table : {"FILIAIS", "CLIENTE", "COMPCLIE", "FORNECE", "PRODUTO", "COMPPROD", "PRODUTODETALHE", "DOCUPAG",
                              "DOCUREC", "MVGERAL", "TRIGGER_LOG"}) {
        const QString name = QString::fromLatin1(table);
        // Asks the system table first because selecting from a missing table would fail. The name
        // column is blank-padded CHAR, and SQL equality ignores the padding.
        if (branch.Value(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '%1'").arg(name)).toInt() == 0) {
            dump << name + QStringLiteral(": <no table>");
            continue;
        }
        for (const QString& row : TableDump(branch, name))
            dump << name + QStringLiteral(": ") + row;
    }
    return dump;
}

// prefixo goes in front of each file path, so a server prefix such as "localhost:" reads the same
// files through that server; empty opens them directly. Each connection closes before the next
// branch is opened.
QStringList AllBranchesDump(const SeparationFiles& files, const QString& prefixo)
{
    QStringList dump;
    for (const char* codigo : {"00", "01", "02", "03"}) {
        const QString filial = QString::fromLatin1(codigo);
        TestConnection b(prefixo + files.Branch(filial));
        for (const QString& linha : BranchDump(b))
            dump << filial + u' ' + linha;
    }
    return dump;
}

// One block runs the loop inside the engine and spares a round trip for each row. A count of 3
// writes X0, X1 and X2, and 0 writes nothing. The caller commits.
void InsertManyClients(TestConnection& s, int count)
{
    s.Exec(QStringLiteral("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < %1) DO BEGIN "
                          "INSERT INTO CLIENTE (CODCLIENTE, NOME, CPFCNPJ) VALUES ('X' || :I, 'Cliente de muitas letras ' || :I || "
                          "' ......................', '000.000.000-00'); I = I + 1; END END")
               .arg(count));
}

// For "falta" and "porta" nothing is written at path: the first falls through to the final return,
// the second gives back a connection string built from branchPath. An unknown cause throws, so a
// misspelt one can't pass as a missing file.
QString MakeUnusableDatabase(const QString& cause, const QString& path, const QString& branchPath)
{
    const auto writeFile = [&path](const QByteArray& bytes) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            throw EVelmoraError(QStringLiteral("cannot write ") + path);
    };
    if (cause == u"texto") {
        writeFile(QByteArray("isto não é um banco de dados\n").repeated(500));
    } else if (cause == u"vazio") {
        writeFile({});
    } else if (cause == u"ods11") {
        // Major version at byte 18 (with the Firebird flag 0x8000), minor at byte 64 of the header page.
        NewBranchDatabase(path);
        // Starts from a working branch file so that the version is the only thing wrong with it.
        // 0x8000 | 11 is 0x800B, stored as the bytes 0B 80.
        QFile f(path);
        const quint16 major = qToLittleEndian<quint16>(0x8000 | 11), minor = qToLittleEndian<quint16>(2);
        // ReadWrite keeps the existing content, where WriteOnly alone would truncate the file. The
        // chain runs left to right, so each write lands at the offset sought just before it, and
        // the first failure ends it.
        if (!f.open(QIODevice::ReadWrite) || !f.seek(18) || f.write(reinterpret_cast<const char*>(&major), 2) != 2 || !f.seek(64) ||
            f.write(reinterpret_cast<const char*>(&minor), 2) != 2)
            throw EVelmoraError(QStringLiteral("cannot patch ") + path);
    } else if (cause == u"dialeto3") {
        TIBDatabase::CreateDatabase(path, 3, QStringLiteral("WIN1252"));
    } else if (cause == u"porta") {
        return QStringLiteral("localhost/1:") + branchPath;
    } else if (cause != u"falta") {
        throw EVelmoraError(QStringLiteral("unknown cause ") + cause);
    }
    return path;
}

QByteArray FileContents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Gives one entry for each differing page, in file order, so a type is repeated when several of
// its pages changed.
QList<int> ChangedPageTypes(const QByteArray& before, const QByteArray& after)
{
    QList<int> types;
    // The page size sits in bytes 16 and 17, so fewer than 18 bytes can't be read as a header.
    if (before.size() != after.size() || before.size() < 18)
        return {-1};
    const int pageSize = qFromLittleEndian<quint16>(before.constData() + 16);
    // With pages of 8192 bytes, a change at byte 20000 falls in the page that starts at 16384, and
    // the type is taken from the byte there in the older copy.
    for (qsizetype p = 0; p + pageSize <= before.size(); p += pageSize)
        if (before.mid(p, pageSize) != after.mid(p, pageSize))
            types << int(static_cast<unsigned char>(before[p]));
    return types;
}
