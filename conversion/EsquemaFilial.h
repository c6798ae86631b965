#pragma once
#include "CopiaTabela.h"

#include <QString>
#include <QStringList>

#include <vector>

class TIBDatabase;
class TIBQuery;
struct TTabelaFilial;

// What in a branch's schema stands between it and a separation that carries every value exactly. The
// one check of the preview, the verification and the run (before a branch's first write):
// - a table the separation writes that the branch lacks, or a column it writes that the branch table
//   lacks (the run would fail there with "Column unknown");
// - a column into which the engine would change values without an error: a smaller scale (rounded),
//   a binary floating type into a fixed one or into a narrower one, an integer too wide for a binary
//   type's mantissa, a text padded with spaces (VARCHAR into CHAR), a character set that stores the
//   characters as other bytes, a timestamp losing its time, any change of kind (number, text, date,
//   blob): the run refuses the branch untouched;
// - a column on which the engine raises an error for a value that does not fit (a shorter text, a
//   smaller integer, a NOT NULL column the selection leaves NULL, a character set lacking some of the
//   source's characters): the run fails there only when such a value is present, so the preview and
//   the verification ask the source, one query per such column, whether one is (ConfirmaPelosValores).
// Any other difference (a wider text or number) carries the values exactly and is no difference here.

// The columns a separation writes into the table: the fields of the copier's selection, open in
// selecao, or for the stock movements the movement writer's columns.
QStringList ColunasGravadas(const TTabelaFilial& tabela, TIBQuery* selecao);

// One difference between a branch table and what the separation writes into it.
struct TDiferencaEsquema {
    enum class TTipo {
        FaltaTabela,    // the whole table is missing
        FaltaColuna,    // the column is missing
        Recusa,         // the engine would change values without an error
        SeHouverValor,  // the engine raises an error on a value that does not fit
    };
    QString coluna;    // empty: the whole table is missing
    QString naFilial;  // the column's type in the branch; empty: the branch lacks it
    QString naOrigem;  // its type in the source table
    TTipo tipo = TTipo::FaltaTabela;
    // Recusa: how the values would change ("os valores seriam arredondados"); SeHouverValor, once
    // confirmed: what the source holds that does not fit (the engine's text, or the NULLs counted).
    QString motivo;
    // SeHouverValor: what ConfirmaPelosValores asks (the branch's type, its character set included, as
    // a cast; whether NULLs must be counted).
    QString tipoCast;
    bool conferirNulos = false;

    // The separation fails on it whatever the values: a missing table or column fails at its
    // statement; a Recusa is refused before the branch's first write.
    bool Recusada() const { return tipo != TTipo::SeHouverValor; }
    // Under its table: "falta a tabela", "falta a coluna JUROS", "a coluna NOME é VARCHAR(20) na filial
    // e VARCHAR(40) na origem".
    QString Texto() const;
    // On its own, naming the table: "falta a tabela DOCUREC", "falta a coluna DOCUREC.JUROS",
    // "CLIENTE.NOME: VARCHAR(20), na origem VARCHAR(40)": short, for a terminal's line.
    QString Mensagem(const QString& tabela) const;
};

// The differences, the missing table alone when it is missing; empty when none. A column that the
// source table does not declare (an expression of the selection) is checked for presence only. The
// copier's rules (regras) say how a column's value is made: a fixed text or a rewritten product
// code is no source value, so only its kind is checked; a value bound as text never is NULL.
// The value-dependent ones (SeHouverValor) are candidates until ConfirmaPelosValores has asked.
std::vector<TDiferencaEsquema> DiferencasDeEsquema(TIBDatabase& origem, TIBDatabase& filial, const QString& tabela,
                                                   const QStringList& colunasGravadas, const std::vector<TRegraCampo>& regras = {});
// Asks the source, through the selection's text (one query per column), whether it holds a value
// that a SeHouverValor difference cannot take: those it does not are dropped, the others get their
// motivo. The other differences are kept as they are.
void ConfirmaPelosValores(TIBDatabase& origem, const QString& selecao, std::vector<TDiferencaEsquema>& diferencas);
// Their Texto()s.
QStringList TextosDiferencas(const std::vector<TDiferencaEsquema>& diferencas);

// The run's check before a branch's first write, for all its tables at once (one catalogue query
// per database): the columns into which the engine would change values without an error (Recusa:
// each table and column, with both types and how the values would change, joined by "; "), or the
// empty text. A missing table or column, and a value that does not fit, make the engine raise an
// error at its statement, and the branch's one transaction is rolled back.
QString RecusaDoEsquema(TIBDatabase& origem, TIBDatabase& filial, const std::vector<TTabelaFilial>& tabelas);

// True when the branch database has the table.
bool TemTabela(TIBDatabase& banco, const QString& tabela);
