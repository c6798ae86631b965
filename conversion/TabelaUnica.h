#pragma once
#include "CopiaTabela.h"

#include <QStringList>

class TIBDatabase;

// The copy procedure of a copier of one table: empty the destination table, open the source
// selection through the copier's own source query builder, count it, build the INSERT through the
// copier's own INSERT builder, copy row by row; clean-up on every path.
struct TCopiaTabelaUnica {
    QString tabela;                                          // emptied, read and written
    std::function<void(TIBQuery& qryBusca)> busca;           // the copier's Busca...BDOrigem
    std::function<void(TIBQuery& qryBusca, TIBQuery& qryGrava)> montaQuery;  // the copier's PMontaQuery
    std::vector<TRegraCampo> regras;
    QString textoRegistro;                                   // label text before the row number
};

void CopiaTabelaUnica(TIBDatabase& DbOrigem, TIBDatabase& DbDestino, TGauge& Barra, TLabel& lblInfo, const TCopiaTabelaUnica& copia);

// Clears the query's text, adds the lines and opens it.
TIBQuery& AbreSelecao(TIBQuery& qryBusca, const QStringList& linhas);

// The selection of a branch's rows of a table (FILIAIS, DOCUPAG, DOCUREC), in lines of 43 characters.
QStringList SelecaoDaFilial(const QString& tabela, const QString& vFilial, bool somenteAbertas);
