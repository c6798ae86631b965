#pragma once
#include <vector>

class TIBDatabase;
class TIBQuery;
class TGauge;
class TLabel;

// Copies every supplier (FORNECE) of the source, unchanged but for CODFORNEC, bound as text.
class TFornecedoresController {
public:
    TIBQuery& BuscaFornecedoresBDOrigem(TIBQuery& qryBusca);
    // Runs the group's table descriptions (TabelasDosGrupos.cpp) through CopiaTabelas.
    void PreencheDadosFornecedores(TIBDatabase& DbOrigem, TIBDatabase& DbDestino, TGauge& Barra, TLabel& lblInfo);
    void PMontaQuery(TIBQuery& qryBusca, TIBQuery& qryGrava);
};
