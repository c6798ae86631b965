#pragma once
#include "TestSupport.h"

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
// Every table of a branch database as text, for comparing a whole branch before and after.
QStringList BranchDump(TestConnection& branch);
