#pragma once
#include "CopiaTabela.h"
#include "ExecucaoSeparacao.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class TIBDatabase;
class TIBQuery;
class TIBTransaction;
class TStringList;

// What a branch receives, table by table, in the order a separation writes the tables: each table's
// source selection (the copier's own builder) and the copier's rules for its fields. The preview
// counts these selections and the verification rebuilds from them the rows a branch should hold, so
// neither can drift from what the copiers do.
struct TTabelaFilial {
    QString tabela;                                        // the branch table
    std::function<void(TIBQuery& qryBusca)> abreSelecao;   // opens the copier's selection on the source
    std::vector<TRegraCampo> regras;                       // the copier's rules for the selection's fields
    // MVGERAL: one stock movement per row of the complements' selection (abreSelecao opens that).
    bool movimentos = false;
};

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
    TConexaoLeitura();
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
