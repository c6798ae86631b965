#pragma once
#include "TestSupport.h"

#include <QByteArray>
#include <QList>
#include <QString>

// A small company database and its branch databases, made fresh for each test.
struct SeparationFiles {
    TestDir dir;
    QString source;                 // dialect 1, WIN1252, Tavrelo tables
    QString Branch(const QString& filial) const { return dir.Path(QStringLiteral("FILIAL") + filial + QStringLiteral(".FB")); }

    // Creates the source (empty tables) and the four branch files; each branch gets one old row in
    // every table it receives, so that a test sees whether the tables were emptied.
    SeparationFiles();
};

// A fresh empty company database / branch database at path (a copy of a file made once per process).
QString NewSourceDatabase(const QString& path);
QString NewBranchDatabase(const QString& path);

// Rows of the branches table, suppliers, payables and receivables for branches "00" to "03":
// accented WIN1252 text with quotes, NULLs, NUMERIC, DOUBLE, dates and memos.
void FillSourceSingleTables(TestConnection& source);
// One client with a complement for branch 01, and one product per branch ("000010" to "300010") with
// its complement for that branch.
void FillSourceOneProductPerBranch(TestConnection& source);
// Every table of a branch database as text, for comparing a whole branch before and after.
QStringList BranchDump(TestConnection& branch);
// BranchDump of the four branches "00" to "03" of files, each line led by its branch's code.
QStringList AllBranchesDump(const SeparationFiles& files, const QString& prefixo = {});

// Clients with long names and no complement, "X0" to "X<count-1>", in the running transaction: enough of
// them make a selection's spooled rows outgrow a small temporary folder.
void InsertManyClients(TestConnection& source, int count);

// A database that cannot be used, made at path for one cause: "texto" a text file, "vazio" an empty
// file, "ods11" a branch database whose header says Firebird 2.5 made it (on-disk structure 11.2),
// "dialeto3" an empty database in SQL dialect 3, "porta" the branch file at branchPath through a
// loopback port nobody listens on, "falta" nothing at all. Returns what to give as the database: path,
// or the connection string. Throws EVelmoraError when the file cannot be made.
QString MakeUnusableDatabase(const QString& cause, const QString& path, const QString& branchPath = {});

// The bytes of a file (empty when it cannot be read).
QByteArray FileContents(const QString& path);
// The pages in which two copies of a database file differ, by page type (byte 0 of a page); {-1} when
// the sizes differ.
QList<int> ChangedPageTypes(const QByteArray& before, const QByteArray& after);
