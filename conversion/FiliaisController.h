#pragma once
#include <QString>

#include <vector>

class TIBDatabase;
class TIBQuery;
class TGauge;
class TLabel;

// Copies the branch's own row of FILIAIS, under the company code "00".
class TFiliaisController {
public:
    // Selects the source rows of the branch and opens the query; returns it.
    TIBQuery& BuscaFilialBDOrigem(TIBQuery& qryBusca, const QString& vFilial);
    // Runs the group's table descriptions (TabelasDosGrupos.cpp) through CopiaTabelas.
    void PreencheDadosFilial(TIBDatabase& DbOrigem, TIBDatabase& DbDestino, TGauge& Barra, TLabel& lblInfo, const QString& vFilial);
    // Appends the INSERT for the fields of qryBusca to qryGrava's text.
    void PMontaQuery(TIBQuery& qryBusca, TIBQuery& qryGrava, const QString& vNomeTabela);
};
