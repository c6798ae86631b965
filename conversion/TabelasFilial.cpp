/*
 * Gathers the tables a branch is to receive and opens the read-only connections and queries they
 * are read through. A TConexaoLeitura joins one database to one transaction, started by hand right
 * after the connection, so that its selections see a single snapshot. AbreOrigem serves the
 * source, which ErroDaOrigem must accept first; ConectaFilial serves a branch. Connection failures
 * come back as text, empty meaning success.
 */
#include "TabelasFilial.h"

#include "Errors.h"
#include "FrontEnd.h"
#include "GruposSeparacao.h"
#include "IBDatabase.h"
#include "IBQuery.h"
#include "IBTransaction.h"
#include "Login.h"
#include "StringList.h"

// Keeps the order of the groups and, within each, the order of its tables. The descriptions are
// moved out of the temporary vector each group returns.
std::vector<TTabelaFilial> TabelasDaFilial(const TStringList& MParams, const QString& vFilial)
{
    std::vector<TTabelaFilial> tabelas;
    for (const TGrupoSeparacao* grupo : GruposACopiar(MParams))
        for (TTabelaFilial& tabela : grupo->tabelas(vFilial))
            tabelas.push_back(std::move(tabela));
    return tabelas;
}

// The query must already have its database and transaction. An error of Open goes up to the
// caller.
TIBQuery& AbreSelecao(TIBQuery& qryBusca, const QString& selecao)
{
    qryBusca.SQL().Clear();
    qryBusca.SQL().SetText(selecao);
    qryBusca.Open();
    return qryBusca;
}

TConexaoLeitura::TConexaoLeitura(const QStringList& login)
    : transacao(std::make_unique<TIBTransaction>()), banco(std::make_unique<TIBDatabase>())
{
    banco->SetParams(login);
    banco->SetDefaultTransaction(transacao.get());
    transacao->SetReadOnly(true);
    transacao->SetAutoStart(false);  // one snapshot, started at the connection: never a second one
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
        transacao->StartTransaction();
        return {};
    } catch (const std::exception& erro) {
        // The database may be open already when StartTransaction fails; closing it leaves no
        // connection without its snapshot.
        banco->Close();
        return MessageOf(erro);
    }
}

QString TConexaoLeitura::ConectaFilial(const QString& caminho)
{
    const QString erro = Conecta(caminho);
    return erro.isEmpty() ? erro : QStringLiteral("Não foi possível se conectar ao banco de destino. \rMotivo: ") + erro;
}

// The error is both shown and returned, so the caller has only to stop.
QString TConexaoLeitura::AbreOrigem(const QString& origem)
{
    banco->SetDatabaseName(origem);
    const QString erro = ErroDaOrigem(*banco);
    if (!erro.isEmpty())
        Application().MessageDlg(erro, TMsgDlgType::mtError);
    else
        transacao->StartTransaction();  // the one snapshot every selection of the source is read in
    return erro;
}

QString ErroDaOrigem(TIBDatabase& ibdOrigem)
{
    const QString prefixo = QStringLiteral("Não foi possível se conectar ao banco de origem. \rMotivo: ");
    // An open connection is taken as it is; the path matters only when there is still one to open.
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
