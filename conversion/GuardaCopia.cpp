// The copy of what a separation replaces in a branch, made before the branch is touched.
#include "CopiaFilial.h"

#include "CatalogoCopias.h"
#include "ColunasCopia.h"
#include "DatabaseName.h"
#include "FrontEnd.h"
#include "IBDatabase.h"
#include "IBQuery.h"
#include "IBTransaction.h"
#include "InsertBatch.h"
#include "Interrupcao.h"

#include <QFileInfo>
#include <QStorageInfo>

using namespace copias;

namespace {

// Where the platform tells it (a file on this machine's disk): room for a copy as large as the branch.
void ConfereEspaco(const QString& filial, const QString& bancoCopias)
{
    const QString arquivoFilial = ParseDatabaseName(filial).FileOnThisMachine();
    const QString arquivoCopias = ParseDatabaseName(bancoCopias).FileOnThisMachine();
    if (arquivoFilial.isEmpty() || arquivoCopias.isEmpty())
        return;
    const qint64 precisa = QFileInfo(arquivoFilial).size();
    const QStorageInfo disco(QFileInfo(arquivoCopias).absolutePath());
    if (!disco.isValid() || disco.bytesAvailable() < 0)
        return;
    if (disco.bytesAvailable() < precisa)
        throw ECopiaImpossivel(QStringLiteral("não há espaço para ela em %1 (%2 livres; a filial ocupa %3)")
                                   .arg(disco.rootPath(), TextoTamanho(disco.bytesAvailable()), TextoTamanho(precisa)));
}

// The login the server is to use to reach the copies' database from the branch's attachment: the
// caller's. Without a user name and a password in it the server cannot be told one, and the rows
// come through this process instead.
bool LoginParaOServidor(const QStringList& login, QString& usuario, QString& senha)
{
    for (const QString& p : login) {
        if (p.startsWith(QStringLiteral("user_name=")))
            usuario = p.mid(10);
        else if (p.startsWith(QStringLiteral("password=")))
            senha = p.mid(9);
    }
    return !usuario.isEmpty() && !senha.isEmpty();
}

// Behind a server the rows go from the branch to the copy on the server itself: one block run on
// the branch's own attachment (the one a held branch admits) reads the table and writes each row
// into the copies' database through an attachment the server makes there, in the branch
// transaction's common external transaction, so that nothing crosses the link but the block. Returns
// the rows and their bytes, and sets the table's mark.
std::pair<qint64, qint64> CopiaNoServidor(TIBDatabase& filial, TTabelaCopiada& t, const std::vector<TColuna>& cols, const QString& externo)
{
    QStringList declaracoes, nomes, variaveis, marcas, bytes;
    for (size_t i = 0; i < cols.size(); ++i) {
        const QString v = QStringLiteral("V%1").arg(i);
        declaracoes << QStringLiteral("DECLARE %1 %2;").arg(v, cols[i].tipo);
        nomes << cols[i].nome;
        variaveis << u':' + v;
        marcas << QStringLiteral("?");
        bytes << (cols[i].tamanhoFixo > 0 ? QStringLiteral("IIF(%1 IS NULL, 0, %2)").arg(v).arg(cols[i].tamanhoFixo)
                                          : QStringLiteral("COALESCE(OCTET_LENGTH(%1), 0)").arg(v));
    }
    const QString insert = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(t.copia, nomes.join(u','), marcas.join(u','));
    // The record versions as doubles: a dialect-1 block declares no BIGINT, and they are far below 2^53.
    TIBQuery q;
    q.SetDatabase(&filial);
    q.SQL().SetText(QStringLiteral("EXECUTE BLOCK RETURNS (N INTEGER, B DOUBLE PRECISION, MI DOUBLE PRECISION, MA DOUBLE PRECISION, "
                                   "SU DOUBLE PRECISION) AS %1 DECLARE RV DOUBLE PRECISION; BEGIN N = 0; B = 0; SU = 0; "
                                   "FOR SELECT %2, RDB$RECORD_VERSION FROM %3 INTO %4, :RV DO BEGIN "
                                   "EXECUTE STATEMENT (%5) (%4) %6; N = N + 1; B = B + %7; SU = SU + RV; "
                                   "IF (MI IS NULL OR RV < MI) THEN MI = RV; IF (MA IS NULL OR RV > MA) THEN MA = RV; END SUSPEND; END")
                        .arg(declaracoes.join(u' '), nomes.join(u','), t.tabela, variaveis.join(u','), Literal(insert), externo,
                             bytes.join(QStringLiteral(" + "))));
    q.Open();
    const qint64 linhas = q.Fields(0).AsInteger();
    t.marca = MarcaTabela(linhas, static_cast<qint64>(q.Fields(2).AsFloat()), static_cast<qint64>(q.Fields(3).AsFloat()), q.Fields(4).AsFloat());
    return {linhas, static_cast<qint64>(q.Fields(1).AsFloat())};
}

} // namespace

TCopiaFilial GuardaCopia(TIBDatabase& filial, TIBTransaction& transacao, const QString& codigoFilial, const QStringList& tabelas,
                         const QStringList& login, const interrupcao::TPausaNoPonto& pausa)
{
    const QString nomeCopias = BancoDasCopias(filial.DatabaseName());
    const QDateTime agora = QDateTime::currentDateTime();
    TCopiaFilial copia;
    copia.filial = codigoFilial;
    copia.criada = agora;
    copia.banco = nomeCopias;
    try {
        // The branch's columns first: a branch without a table has nothing of it to keep.
        const auto colunas = ColunasDasTabelas(filial, tabelas);
        TConexaoCopias c(nomeCopias, login);
        if (!Existe(nomeCopias, login)) {
            ConfereEspaco(filial.DatabaseName(), nomeCopias);
            // A file of this process's engine without forced writes: the copy is flushed once, whole
            // (TConexaoCopias).
            QStringList params = c.banco.Params();
            if (c.Local())
                params << QStringLiteral("force_write=0");
            TIBDatabase::CreateDatabase(nomeCopias, filial.DatabaseSQLDialect(), QStringLiteral("NONE"), params);
        } else {
            ConfereEspaco(filial.DatabaseName(), nomeCopias);
        }
        c.banco.Open();
        if (!TemCatalogo(c))
            CriaCatalogo(c);
        AcrescentaMarcas(c);
        DropTabelas(c, TabelasOrfas(c));
        {
            TIBQuery q;
            q.SetDatabase(&c.banco);
            q.SQL().SetText(QStringLiteral("SELECT COALESCE(MAX(ID), 0) + 1 FROM ") + kTabelaCopias);
            q.Open();
            copia.id = static_cast<int>(q.Fields(0).AsInteger());
        }
        // The number keeps two copies of one second apart.
        copia.nome = QStringLiteral("%1-%2-%3").arg(codigoFilial, agora.toString(QStringLiteral("yyyyMMdd-HHmmss"))).arg(copia.id);
        // The copy's tables, declared as the branch's are (no key: rows go in as they are, duplicates too).
        for (const QString& tabela : tabelas) {
            const auto it = colunas.find(tabela);
            if (it == colunas.end())
                continue;
            QStringList decl;
            for (const TColuna& col : it->second)
                decl << col.nome + u' ' + col.tipo;
            const QString nome = QStringLiteral("C%1$%2").arg(copia.id).arg(tabela);
            c.Executa(QStringLiteral("CREATE TABLE %1 (%2)").arg(nome, decl.join(QStringLiteral(", "))));
            copia.tabelas.push_back({tabela, nome, 0, 0, -1, {}});
        }
        c.Confirma();
        QString usuario, senha;
        const TDatabaseName nome = ParseDatabaseName(nomeCopias);
        // In this process the batch writer is quicker than the engine's own external statements
        // (measured: 1.6 against 2.2 times a separation without the copy); through a server the rows
        // had better not cross the link (1.8 against 2.3).
        if (filial.Remote() && nome.IsServer() && LoginParaOServidor(login, usuario, senha)) {
            const QString externo = QStringLiteral("ON EXTERNAL %1 AS USER %2 PASSWORD %3 WITH COMMON TRANSACTION")
                                        .arg(Literal(nome.path), Literal(usuario), Literal(senha));
            c.banco.Close();  // the server writes the copy: its transaction is the branch's
            for (TTabelaCopiada& t : copia.tabelas) {
                const auto [linhas, bytes] = CopiaNoServidor(filial, t, colunas.at(t.tabela), externo);
                t.linhas = linhas;
                t.bytes = bytes;
                interrupcao::VerificaInterrupcao();
                Application().ProcessMessagesNow();
            }
            pausa.Ponto(codigoFilial, QStringLiteral("copiando"));
            QStringList entradas{QStringLiteral("INSERT INTO %1 (ID, NOME, FILIAL, CRIADA) VALUES (%2, %3, %4, %5)")
                                     .arg(kTabelaCopias)
                                     .arg(copia.id)
                                     .arg(Literal(copia.nome), Literal(codigoFilial), Literal(agora.toString(Qt::ISODate)))};
            int ordem = 0;
            for (const TTabelaCopiada& t : copia.tabelas)
                entradas << QStringLiteral("INSERT INTO %1 (ID, ORDEM, TABELA, COPIA, LINHAS, BYTES, MARCA) VALUES (%2, %3, %4, %5, %6, %7, %8)")
                                .arg(kTabelaConteudo)
                                .arg(copia.id)
                                .arg(ordem++)
                                .arg(Literal(t.tabela), Literal(t.copia))
                                .arg(t.linhas)
                                .arg(t.bytes)
                                .arg(Literal(t.marca));
            QStringList passos;
            for (const QString& e : entradas)
                passos << QStringLiteral("EXECUTE STATEMENT %1 %2;").arg(Literal(e), externo);
            TIBQuery q;
            q.SetDatabase(&filial);
            q.SQL().SetText(QStringLiteral("EXECUTE BLOCK AS BEGIN %1 END").arg(passos.join(u' ')));
            q.ExecSQL();
            // The entry and the rows are committed together, with the branch's transaction (which only read).
            transacao.Commit();
            return copia;
        }
        // The rows, through the batch writer, each value assigned with its stored type and bytes.
        for (TTabelaCopiada& t : copia.tabelas) {
            const std::vector<TColuna>& cols = colunas.at(t.tabela);
            QStringList nomes, marcas;
            for (size_t i = 0; i < cols.size(); ++i) {
                nomes << cols[i].nome;
                marcas << QStringLiteral(":P%1").arg(i);
            }
            TIBQuery selecao;
            selecao.SetDatabase(&filial);
            selecao.SetUniDirectional(true);
            // Each row's record version too, for the table's mark.
            selecao.SQL().SetText(QStringLiteral("SELECT %1, RDB$RECORD_VERSION FROM %2").arg(nomes.join(QStringLiteral(", ")), t.tabela));
            TIBQuery grava;
            grava.SetDatabase(&c.banco);
            grava.SQL().SetText(
                QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(t.copia, nomes.join(QStringLiteral(", ")), marcas.join(QStringLiteral(", "))));
            selecao.Open();
            std::vector<TParam*> params;
            std::vector<TField*> campos;
            for (int i = 0; i < static_cast<int>(cols.size()); ++i) {
                params.push_back(&grava.ParamByName(QStringLiteral("P%1").arg(i)));
                campos.push_back(&selecao.Fields(i));
            }
            const TField& versao = selecao.Fields(static_cast<int>(cols.size()));
            TIBInsertBatch lote(grava);
            qint64 bytes = 0, menor = 0, maior = 0;
            double soma = 0;
            for (; !selecao.Eof(); selecao.Next()) {
                // A signal is answered within a block of rows; the copy's transaction is rolled back.
                if ((t.linhas & 1023) == 0)
                    interrupcao::VerificaInterrupcao();
                for (size_t i = 0; i < params.size(); ++i) {
                    params[i]->Assign(*campos[i]);
                    bytes += static_cast<qint64>(params[i]->ByteSize());
                }
                lote.Add();
                const qint64 v = versao.AsInteger();
                menor = t.linhas == 0 || v < menor ? v : menor;
                maior = t.linhas == 0 || v > maior ? v : maior;
                soma += static_cast<double>(v);
                ++t.linhas;
            }
            lote.Flush();
            selecao.Close();
            t.bytes = bytes;
            t.marca = MarcaTabela(t.linhas, menor, maior, soma);
            Application().ProcessMessagesNow();
        }
        pausa.Ponto(codigoFilial, QStringLiteral("copiando"));
        // The entry last, in the rows' transaction: a copy is listed only once it is whole.
        c.Executa(QStringLiteral("INSERT INTO %1 (ID, NOME, FILIAL, CRIADA) VALUES (%2, %3, %4, %5)")
                      .arg(kTabelaCopias)
                      .arg(copia.id)
                      .arg(Literal(copia.nome), Literal(codigoFilial), Literal(agora.toString(Qt::ISODate))));
        int ordem = 0;
        for (const TTabelaCopiada& t : copia.tabelas)
            c.Executa(QStringLiteral("INSERT INTO %1 (ID, ORDEM, TABELA, COPIA, LINHAS, BYTES, MARCA) VALUES (%2, %3, %4, %5, %6, %7, %8)")
                          .arg(kTabelaConteudo)
                          .arg(copia.id)
                          .arg(ordem++)
                          .arg(Literal(t.tabela), Literal(t.copia))
                          .arg(t.linhas)
                          .arg(t.bytes)
                          .arg(Literal(t.marca)));
        c.Confirma();
        c.GravaNoDisco();  // on the disk before the branch is touched
        if (transacao.InTransaction())
            transacao.Commit();  // it only read
    } catch (const ECopiaImpossivel&) {
        if (transacao.InTransaction())
            transacao.Rollback();
        throw;
    } catch (const EInterrupcao&) {
        if (transacao.InTransaction())
            transacao.Rollback();
        throw;
    } catch (const std::exception& e) {
        if (transacao.InTransaction())
            transacao.Rollback();
        throw ECopiaImpossivel(MessageOf(e));
    }
    return copia;
}
