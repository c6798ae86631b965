#pragma once
#include "CopiaTabela.h"
#include "ExecucaoSeparacao.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TIBDatabase;
class TIBQuery;
class TIBTransaction;
class TStringList;

// How a table's rows derive from another table's instead of coming from a selection of their own:
// one stock movement per row of the table de (of the same group), written in that table's row loop
// just before its row, under the company code empresa, for the product code rewritten from the
// field codigo, with its quantity and prices read from the fields estoque, precoCusto, precoMedio.
struct TMovimentos {
    QString de;
    QString empresa, codigo, estoque, precoCusto, precoMedio;
};

// One table a branch receives, declared once (TabelasDosGrupos.cpp): the copy writes it from this
// (CopiaTabelas), the preview counts its selection and the verification rebuilds from it the rows the
// branch should hold, so none of them can drift from the others.
struct TTabelaFilial {
    QString tabela;                    // the branch table: emptied, then written
    QString selecao;                   // the source selection, the branch's code written in
    std::vector<TRegraCampo> regras;   // how the selection's fields reach the table's columns
    QString textoRegistro = {};        // the label's text before the row number
    bool compartilhada = false;        // the same rows for every branch: a run reads them once
    // Derived rows (MVGERAL): then selecao and regras are those of the table they derive from.
    std::optional<TMovimentos> movimentos = {};
};

// Clears the query's text, puts the table's selection in and opens it.
TIBQuery& AbreSelecao(TIBQuery& qryBusca, const QString& selecao);

// Told of each row a preview or a verification reads, on its thread: the branch (0 to 3) and the
// branch table it is reading for. It may raise EInterrupcao, which ends the reading there.
using TAcompanhaLeitura = std::function<void(size_t filial, const QString& tabela)>;

// The tables of the groups MParams ticks (FILIAIS always), for the branch code vFilial.
std::vector<TTabelaFilial> TabelasDaFilial(const TStringList& MParams, const QString& vFilial);

// A connection for reading only: one read-only snapshot, started when it connects and rolled back
// when it goes, so that every selection read through it sees the database in one state. Nothing is
// ever committed through it.
struct TConexaoLeitura {
    std::unique_ptr<TIBTransaction> transacao;
    std::unique_ptr<TIBDatabase> banco;
    // login: the run's login lines (TIBDatabase::SetParams).
    explicit TConexaoLeitura(const QStringList& login);
    ~TConexaoLeitura();
    // Connects to caminho with the run's login; on failure the connection is closed and the error's
    // text returned, else the empty text.
    QString Conecta(const QString& caminho);
    // The same for a branch, its error text as the operator sees it ("Não foi possível se conectar ao
    // banco de destino. \rMotivo: " and the reason).
    QString ConectaFilial(const QString& caminho);
    // The source of a preview or a verification: connected and checked as a run's (ErroDaOrigem); a
    // source that cannot serve is shown once as an error and its text returned, else the empty text.
    QString AbreOrigem(const QString& origem);
};

// Connects the source of a run when it is not connected and checks that it is a company database
// in SQL dialect 1. The text to show when it cannot serve ("Não foi possível se conectar ao banco de
// origem. \rMotivo: " and the reason), else the empty text. A run shows it once and separates no branch.
QString ErroDaOrigem(TIBDatabase& ibdOrigem);
