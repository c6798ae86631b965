#pragma once
#include <QString>
#include <QStringList>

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

// One text per difference, each naming its column ("falta a coluna JUROS", "a coluna NOME é
// VARCHAR(20) na filial e VARCHAR(40) na origem"), or only "falta a tabela"; empty when none. A column
// that the source table does not declare (an expression of the selection) is checked for presence only.
QStringList DiferencasDeEsquema(TIBDatabase& origem, TIBDatabase& filial, const QString& tabela, const QStringList& colunasGravadas);

// True when the branch database has the table.
bool TemTabela(TIBDatabase& banco, const QString& tabela);
