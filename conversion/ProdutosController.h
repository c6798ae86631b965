#pragma once
#include <QString>

#include <vector>

class TIBDatabase;
class TIBTransaction;
class TIBQuery;
class TGauge;
class TLabel;

// Copies the branch's products (PRODUTO), their complements for the branch (COMPPROD, company code
// "00") and their details (PRODUTODETALHE), every product code rewritten to "0" and characters 2 to 6,
// and writes one opening stock movement (MVGERAL) per complement, before the complement itself.
// The work stays in the branch's transaction: the driver commits it and switches the triggers on.
class TProdutosController {
public:
    // The selection of PRODUTO or PRODUTODETALHE joined with the branch's complements, or, for
    // "COMPPROD", of the branch's complements; opened.
    TIBQuery& BuscaProdutosBDOrigem(TIBQuery& qryBusca, const QString& vNomeTabela, const QString& vFilial);
    // Runs the group's table descriptions (TabelasDosGrupos.cpp) through CopiaTabelas.
    // vNomeTabela and Transacao are not used (the driver commits the branch and switches its triggers on).
    void PreencheDadosProdutos(TIBDatabase& DbOrigem, TIBDatabase& DbDestino, TIBTransaction& Transacao, TGauge& Barra,
                               TLabel& lblInfo, const QString& vNomeTabela, const QString& vFilial);
    void PMontaQuery(TIBQuery& qryBusca, TIBQuery& qryGrava, const QString& vNomeTabela);
};
