#pragma once
#include "Errors.h"

#include <QString>

class TIBQuery;

// Where a row's write failed, for an operator with hundreds of thousands of rows to search: the
// table, the column when the engine names it ("Column unknown", a NOT NULL column's validation
// error) or its text implies it (a text longer than the column, a number out of the column's range,
// a character the column's character set lacks: the one column of the row that cannot take its
// value), and the row by its identifying values (product code, client code, supplier code, document
// and installment; for a table with none of them, its first columns), taken from the INSERT's
// parameters, which hold the failing row's values (a failed block of rows is written again row by
// row). Built only on the error path: the table's columns are read from the catalogue then.
//
// The error returned keeps the engine's codes and text; its message is the engine's message, a line
// break ("\r") and "Na gravação da tabela DOCUREC, coluna HISTORICO, linha DOCUMENTO=R1-1.".
EDatabaseError ErroNaGravacao(TIBQuery& insert, const QString& tabela, const EDatabaseError& erro);
