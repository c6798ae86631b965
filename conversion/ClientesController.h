#pragma once
#include <QString>

#include <vector>

class TIBDatabase;
class TIBQuery;
class TGauge;
class TLabel;

// Copies every client (CLIENTE) and client complement (COMPCLIE) of the source into the branch,
// unchanged but for CODCLIENTE, bound as text.
class TClientesController {
public:
    // "SELECT * FROM " + the table name, opened.
    TIBQuery& BuscaClientesBDOrigem(TIBQuery& qryBusca, const QString& vNomeTabela);
    // Runs the group's table descriptions (TabelasDosGrupos.cpp) through CopiaTabelas.
    void PreencheDadosClientes(TIBDatabase& DbOrigem, TIBDatabase& DbDestino, TGauge& Barra, TLabel& lblInfo);
    void PMontaQuery(TIBQuery& qryBusca, TIBQuery& qryGrava, const QString& vNomeTabela);
};
