#pragma once
#include <QString>

#include <vector>

struct TRegraCampo;

class TIBDatabase;
class TIBQuery;
class TGauge;
class TLabel;

// Copies every client (CLIENTE) and client complement (COMPCLIE) of the source into the branch,
// unchanged but for CODCLIENTE, bound as text.
class TClientesController {
public:
    // How the fields of its selection reach the branch (the copy, the preview and the verification use them).
    static std::vector<TRegraCampo> RegrasCampos();  // CLIENTE and COMPCLIE alike
    // "SELECT * FROM " + the table name, opened.
    TIBQuery& BuscaClientesBDOrigem(TIBQuery& qryBusca, const QString& vNomeTabela);
    void PreencheDadosClientes(TIBDatabase& DbOrigem, TIBDatabase& DbDestino, TGauge& Barra, TLabel& lblInfo);
    void PMontaQuery(TIBQuery& qryBusca, TIBQuery& qryGrava, const QString& vNomeTabela);
};
