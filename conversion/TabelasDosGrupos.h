#pragma once
#include "GruposSeparacao.h"
#include "TabelasFilial.h"

#include <QString>

// The source selections of the groups' tables, as the copiers open them: lines filled with spaces
// to a fixed width, joined by line breaks, the branch code written in between double quotes (a text
// literal in SQL dialect 1).
namespace selecoes {
// A branch's rows of FILIAIS, DOCUPAG or DOCUREC (somenteAbertas: SITUACAO 1 or 3), lines of 43.
QString DaFilial(const QString& tabela, const QString& vFilial, bool somenteAbertas);
// "SELECT * FROM " and the table (CLIENTE, COMPCLIE).
QString Clientes(const QString& tabela);
// Every supplier, lines of 54.
QString Fornecedores();
// For "COMPPROD" the branch's complements; for any other table its rows joined with the branch's
// complements; in both the product code's first character is the branch digit. Lines of 90.
QString Produtos(const QString& tabela, const QString& vFilial);
} // namespace selecoes
