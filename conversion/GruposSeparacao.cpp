/*
 * Links the rows of kGrupoFiliais and kGrupos to the controllers that do the work. GruposACopiar
 * turns a run's option list into the groups to copy, whose copiers start the copy, while the
 * selection functions describe the same tables as queries that can be opened without copying. Each
 * call makes a controller of its own, so nothing is carried from one group or branch to the next.
 */
#include "GruposSeparacao.h"

#include "ClientesController.h"
#include "ContasPagarController.h"
#include "ContasReceberController.h"
#include "FiliaisController.h"
#include "FornecedoresController.h"
#include "ProdutosController.h"
#include "StringList.h"
#include "TabelasFilial.h"

bool Marcado(const TStringList& MParams, const TGrupoSeparacao& grupo)
{
    // A group without a tick is accepted before the list is looked at. For the others only an
    // exact "S" counts: "s", an empty value or a missing key leaves the group out.
    return !grupo.marcado || MParams.Values(grupo.chave) == u"S";
}

std::vector<const TGrupoSeparacao*> GruposACopiar(const TStringList& MParams)
{
    // The pointers lead to constants that live as long as the program, so the result may be kept.
    // With "PRODUTOS=S" listed before "CLIENTES=S" the result is still FILIAIS, CLIENTES,
    // PRODUTOS, since the order comes from kGrupos.
    std::vector<const TGrupoSeparacao*> copiados{&kGrupoFiliais};
    for (const TGrupoSeparacao& grupo : kGrupos)
        if (Marcado(MParams, grupo))
            copiados.push_back(&grupo);
    return copiados;
}

QStringList TabelasDoGrupo(const TGrupoSeparacao& grupo)
{
    QStringList tabelas;
    // The table names are the same for every branch, so any code would do here. The selections are
    // built but not run, and no database is needed: PRODUTOS gives PRODUTO, COMPPROD, MVGERAL,
    // PRODUTODETALHE.
    for (const TTabelaFilial& tabela : grupo.selecoes(QStringLiteral("00")))
        tabelas << tabela.tabela;
    return tabelas;
}

const TGrupoSeparacao* GrupoDaTabela(const QString& tabela)
{
    // FILIAIS has its row outside kGrupos, so the loop below would not find it.
    if (TabelasDoGrupo(kGrupoFiliais).contains(tabela))
        return &kGrupoFiliais;
    for (const TGrupoSeparacao& grupo : kGrupos)
        if (TabelasDoGrupo(grupo).contains(tabela))
            return &grupo;
    // An unknown table, or a name in another case, ends here; callers must check for null.
    return nullptr;
}

namespace grupos {

void CopiaFiliais(const TCopiaGrupo& c)
{
    TFiliaisController().PreencheDadosFilial(c.origem, c.destino, c.Barra, c.lblInfo, c.filial);
}

void CopiaClientes(const TCopiaGrupo& c)
{
    TClientesController().PreencheDadosClientes(c.origem, c.destino, c.Barra, c.lblInfo);
}

void CopiaFornecedores(const TCopiaGrupo& c)
{
    TFornecedoresController().PreencheDadosFornecedores(c.origem, c.destino, c.Barra, c.lblInfo);
}

void CopiaProdutos(const TCopiaGrupo& c)
{
    TProdutosController().PreencheDadosProdutos(c.origem, c.destino, c.transacao, c.Barra, c.lblInfo, QString(), c.filial);
}

void CopiaContasPagar(const TCopiaGrupo& c)
{
    TContasPagarController().PreencheDadosContasPagar(c.origem, c.destino, c.Barra, c.lblInfo, c.filial);
}

void CopiaContasReceber(const TCopiaGrupo& c)
{
    TContasReceberController().PreencheDadosContasReceber(c.origem, c.destino, c.Barra, c.lblInfo, c.filial);
}

std::vector<TTabelaFilial> SelecoesFiliais(const QString& vFilial)
{
    // The branch code is captured by value because the function is returned and run after vFilial
    // may be gone.
    return {{QStringLiteral("FILIAIS"), [vFilial](TIBQuery& q) { TFiliaisController().BuscaFilialBDOrigem(q, vFilial); },
             TFiliaisController::RegrasCampos()}};
}

std::vector<TTabelaFilial> SelecoesClientes(const QString&)
{
    std::vector<TTabelaFilial> tabelas;
    // Each function keeps its own copy of the table name, which the loop variable would not
    // outlive.
    for (const QString& tabela : {QStringLiteral("CLIENTE"), QStringLiteral("COMPCLIE")})
        tabelas.push_back({tabela, [tabela](TIBQuery& q) { TClientesController().BuscaClientesBDOrigem(q, tabela); },
                           TClientesController::RegrasCampos()});
    return tabelas;
}

std::vector<TTabelaFilial> SelecoesFornecedores(const QString&)
{
    return {{QStringLiteral("FORNECE"), [](TIBQuery& q) { TFornecedoresController().BuscaFornecedoresBDOrigem(q); },
             TFornecedoresController::RegrasCampos()}};
}

std::vector<TTabelaFilial> SelecoesProdutos(const QString& vFilial)
{
    // Makes a selection function for one table; the inner function copies both the table name and
    // the branch code, so it can outlive this call.
    const auto produtos = [vFilial](const QString& tabela) {
        return [tabela, vFilial](TIBQuery& q) { TProdutosController().BuscaProdutosBDOrigem(q, tabela, vFilial); };
    };
    const QString comp = QStringLiteral("COMPPROD");
    return {
        {QStringLiteral("PRODUTO"), produtos(QStringLiteral("PRODUTO")), TProdutosController::RegrasCampos(QStringLiteral("PRODUTO"))},
        {comp, produtos(comp), TProdutosController::RegrasCampos(comp)},
        // One stock movement per complement, from the complements' selection.
        {QStringLiteral("MVGERAL"), produtos(comp), TProdutosController::RegrasCampos(comp), true},
        {QStringLiteral("PRODUTODETALHE"), produtos(QStringLiteral("PRODUTODETALHE")),
         TProdutosController::RegrasCampos(QStringLiteral("PRODUTODETALHE"))},
    };
}

std::vector<TTabelaFilial> SelecoesContasPagar(const QString& vFilial)
{
    return {{QStringLiteral("DOCUPAG"), [vFilial](TIBQuery& q) { TContasPagarController().BuscaContasPagarBDOrigem(q, vFilial); },
             TContasPagarController::RegrasCampos()}};
}

std::vector<TTabelaFilial> SelecoesContasReceber(const QString& vFilial)
{
    return {{QStringLiteral("DOCUREC"), [vFilial](TIBQuery& q) { TContasReceberController().BuscaContasReceberBDOrigem(q, vFilial); },
             TContasReceberController::RegrasCampos()}};
}

} // namespace grupos
