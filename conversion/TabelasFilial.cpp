#include "TabelasFilial.h"

#include "ClientesController.h"
#include "ContasPagarController.h"
#include "ContasReceberController.h"
#include "Errors.h"
#include "FiliaisController.h"
#include "FornecedoresController.h"
#include "FrontEnd.h"
#include "GruposSeparacao.h"
#include "IBDatabase.h"
#include "IBQuery.h"
#include "IBTransaction.h"
#include "Login.h"
#include "ProdutosController.h"
#include "StringList.h"

std::vector<TTabelaFilial> TabelasDaFilial(const TStringList& MParams, const QString& vFilial)
{
    // The order of the driver: branches, clients, suppliers, products, payables, receivables.
    std::vector<TTabelaFilial> tabelas;
    tabelas.push_back({QStringLiteral("FILIAIS"), [vFilial](TIBQuery& q) { TFiliaisController().BuscaFilialBDOrigem(q, vFilial); },
                       TFiliaisController::RegrasCampos()});
    if (Marcado(MParams, Grupo(TGrupo::Clientes))) {
        for (const QString& tabela : {QStringLiteral("CLIENTE"), QStringLiteral("COMPCLIE")})
            tabelas.push_back({tabela, [tabela](TIBQuery& q) { TClientesController().BuscaClientesBDOrigem(q, tabela); },
                               TClientesController::RegrasCampos()});
    }
    if (Marcado(MParams, Grupo(TGrupo::Fornecedores)))
        tabelas.push_back({QStringLiteral("FORNECE"), [](TIBQuery& q) { TFornecedoresController().BuscaFornecedoresBDOrigem(q); },
                           TFornecedoresController::RegrasCampos()});
    if (Marcado(MParams, Grupo(TGrupo::Produtos))) {
        const auto produtos = [vFilial](const QString& tabela) {
            return [tabela, vFilial](TIBQuery& q) { TProdutosController().BuscaProdutosBDOrigem(q, tabela, vFilial); };
        };
        tabelas.push_back({QStringLiteral("PRODUTO"), produtos(QStringLiteral("PRODUTO")),
                           TProdutosController::RegrasCampos(QStringLiteral("PRODUTO"))});
        tabelas.push_back({QStringLiteral("COMPPROD"), produtos(QStringLiteral("COMPPROD")),
                           TProdutosController::RegrasCampos(QStringLiteral("COMPPROD"))});
        tabelas.push_back({QStringLiteral("MVGERAL"), produtos(QStringLiteral("COMPPROD")),
                           TProdutosController::RegrasCampos(QStringLiteral("COMPPROD")), true});
        tabelas.push_back({QStringLiteral("PRODUTODETALHE"), produtos(QStringLiteral("PRODUTODETALHE")),
                           TProdutosController::RegrasCampos(QStringLiteral("PRODUTODETALHE"))});
    }
    if (Marcado(MParams, Grupo(TGrupo::ContasPagar)))
        tabelas.push_back({QStringLiteral("DOCUPAG"),
                           [vFilial](TIBQuery& q) { TContasPagarController().BuscaContasPagarBDOrigem(q, vFilial); },
                           TContasPagarController::RegrasCampos()});
    if (Marcado(MParams, Grupo(TGrupo::ContasReceber)))
        tabelas.push_back({QStringLiteral("DOCUREC"),
                           [vFilial](TIBQuery& q) { TContasReceberController().BuscaContasReceberBDOrigem(q, vFilial); },
                           TContasReceberController::RegrasCampos()});
    return tabelas;
}

TConexaoLeitura::TConexaoLeitura() : transacao(std::make_unique<TIBTransaction>()), banco(std::make_unique<TIBDatabase>())
{
    banco->SetParams(LoginSettings::Load().Params());
    banco->SetDefaultTransaction(transacao.get());
    transacao->SetReadOnly(true);
}

TConexaoLeitura::~TConexaoLeitura()
{
    banco->Close();  // rolls the reading transaction back
}

QString TConexaoLeitura::Conecta(const QString& caminho)
{
    try {
        banco->SetDatabaseName(caminho);
        banco->Open();
        return {};
    } catch (const std::exception& erro) {
        banco->Close();
        return MessageOf(erro);
    }
}

QString TConexaoLeitura::ConectaFilial(const QString& caminho)
{
    const QString erro = Conecta(caminho);
    return erro.isEmpty() ? erro : QStringLiteral("Não foi possível se conectar ao banco de destino. \rMotivo: ") + erro;
}

QString TConexaoLeitura::AbreOrigem(const QString& origem)
{
    banco->SetDatabaseName(origem);
    const QString erro = ErroDaOrigem(*banco);
    if (!erro.isEmpty())
        Application().MessageDlg(erro, TMsgDlgType::mtError);
    return erro;
}

QString ErroDaOrigem(TIBDatabase& ibdOrigem)
{
    const QString prefixo = QStringLiteral("Não foi possível se conectar ao banco de origem. \rMotivo: ");
    if (!ibdOrigem.Connected() && ibdOrigem.DatabaseName().trimmed().isEmpty())
        return prefixo + QStringLiteral("O caminho do banco de dados de origem está vazio.");
    try {
        if (!ibdOrigem.Connected())
            ibdOrigem.Open();
    } catch (const std::exception& erro) {
        return prefixo + MessageOf(erro);
    }
    // The copiers' selections write text literals in double quotes, which only dialect 1 reads as
    // text: in dialect 3 they would fail with "Column unknown" at the first table.
    if (ibdOrigem.DatabaseSQLDialect() != 1)
        return prefixo + QStringLiteral("O banco de dados da empresa deve estar no dialeto SQL 1; este arquivo está no dialeto %1.")
                             .arg(ibdOrigem.DatabaseSQLDialect());
    return {};
}
