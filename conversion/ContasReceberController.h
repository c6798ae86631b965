#pragma once
#include <QString>

#include <vector>

class TIBDatabase;
class TIBQuery;
class TGauge;
class TLabel;

// Copies the branch's open receivables (DOCUREC with SITUACAO 1 or 3) under the company code "00".
class TContasReceberController {
public:
    TIBQuery& BuscaContasReceberBDOrigem(TIBQuery& qryBusca, const QString& vFilial);
    // Runs the group's table descriptions (TabelasDosGrupos.cpp) through CopiaTabelas.
    void PreencheDadosContasReceber(TIBDatabase& DbOrigem, TIBDatabase& DbDestino, TGauge& Barra, TLabel& lblInfo, const QString& vFilial);
    void PMontaQuery(TIBQuery& qryBusca, TIBQuery& qryGrava, const QString& vNomeTabela);
};
