#pragma once
#include <vector>

struct TRegraCampo;

class TIBDatabase;
class TIBQuery;
class TGauge;
class TLabel;

// Copies every supplier (FORNECE) of the source, unchanged but for CODFORNEC, bound as text.
class TFornecedoresController {
public:
    // How the fields of its selection reach the branch (the copy, the preview and the verification use them).
    static std::vector<TRegraCampo> RegrasCampos();
    TIBQuery& BuscaFornecedoresBDOrigem(TIBQuery& qryBusca);
    void PreencheDadosFornecedores(TIBDatabase& DbOrigem, TIBDatabase& DbDestino, TGauge& Barra, TLabel& lblInfo);
    void PMontaQuery(TIBQuery& qryBusca, TIBQuery& qryGrava);
};
