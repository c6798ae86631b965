#pragma once
#include <QString>
#include <QStringList>

#include <vector>

class TIBDatabase;
class TIBQuery;
struct TTabelaFilial;

// What in a branch's schema stands between it and a separation: a table the separation writes that
// the branch lacks, a column it writes that the branch table lacks (the run would fail there with
// "Column unknown"), or a column declared with another type or length than the source table's (the
// run would fail, or store the values otherwise). The preview and the verification both look, so
// that neither reports on a table as far as it can see and stays silent on the rest.

// The columns a separation writes into the table: the fields of the copier's selection, open in
// selecao, or for the stock movements the movement writer's columns.
QStringList ColunasGravadas(const TTabelaFilial& tabela, TIBQuery* selecao);

// One difference between a branch table and what the separation writes into it.
struct TDiferencaEsquema {
    QString coluna;    // empty: the whole table is missing
    QString naFilial;  // the column's type in the branch; empty: the branch lacks it
    QString naOrigem;  // its type in the source table
    // Under its table: "falta a tabela", "falta a coluna JUROS", "a coluna NOME é VARCHAR(20) na filial
    // e VARCHAR(40) na origem".
    QString Texto() const;
    // On its own, naming the table: "falta a tabela DOCUREC", "falta a coluna DOCUREC.JUROS",
    // "CLIENTE.NOME: VARCHAR(20), na origem VARCHAR(40)": short, for a terminal's line.
    QString Mensagem(const QString& tabela) const;
};

// The differences, the missing table alone when it is missing; empty when none. A column that the
// source table does not declare (an expression of the selection) is checked for presence only.
std::vector<TDiferencaEsquema> DiferencasDeEsquema(TIBDatabase& origem, TIBDatabase& filial, const QString& tabela,
                                                   const QStringList& colunasGravadas);
// Their Texto()s.
QStringList TextosDiferencas(const std::vector<TDiferencaEsquema>& diferencas);

// True when the branch database has the table.
bool TemTabela(TIBDatabase& banco, const QString& tabela);
