#pragma once
// The copy's tables are declared from the branch's own catalogue, column by column, so that every
// value goes in with its stored type and bytes (a dialect-1 NUMERIC as its double, text in its
// character set, blobs of their subtype). Inside the copies' code only.
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

class TIBDatabase;

namespace copias {

// The column of a branch table as its catalogue declares it, for declaring the copy's the same way.
struct TColuna {
    QString nome;
    QString tipo;
    int tamanhoFixo = 0;  // bytes of a value of fixed size; 0 for text and blobs
    int tamanhoMaximo = 0;  // the most bytes a value takes in a row or a message (a blob: its id)
    // For a blob whose contents a text of the same bytes holds (binary, or text of a one-byte
    // character set): that text's type, for a short blob to travel inside the row
    // ("VARCHAR(1024) CHARACTER SET WIN1252"); empty otherwise.
    QString tipoCurto;
};

// The most bytes of a blob that travels inside the row as a text (TColuna::tipoCurto).
constexpr int kBlobCurto = 1024;

// The stored columns of each table (computed ones hold nothing), in their order, read in one
// request; a table the branch lacks is not in it. Raises ECopiaImpossivel for a type it cannot declare.
std::map<QString, std::vector<TColuna>> ColunasDasTabelas(TIBDatabase& banco, const QStringList& tabelas);

} // namespace copias
