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

#include <algorithm>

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

// How many rows one external statement carries: each call from the block into the copies'
// attachment costs more than the insert it makes, so a few tens of rows go in each, as far as the
// statement's parameters stay well below the engine's message limit (64 KB)
int LinhasPorChamada(const std::vector<TColuna>& cols)
{
    qint64 linha = 4;
    for (const TColuna& c : cols)
        linha += c.tamanhoMaximo + 2 + (c.tipoCurto.isEmpty() ? 0 : kBlobCurto + 4);  // the value and its NULL flag
    // and the block's text within a few hundred values per lot.
    const qint64 valores = static_cast<qint64>(std::max<size_t>(cols.size(), 1));
    return static_cast<int>(std::clamp<qint64>(std::min<qint64>(32000 / linha, 480 / valores), 1, 32));
}

// Behind a server the rows go from the branch to the copy on the server itself: one block run on
// the branch's own attachment (the one a held branch admits) reads the table and writes its rows
// into the copies' database through an attachment the server makes there, in the branch
// transaction's common external transaction, so that nothing crosses the link but the block. The
// rows are gathered a few at a time (LinhasPorChamada) and each lot goes in one external statement
// (an inner block that inserts its first N rows). Returns the rows and their bytes, and sets the
// table's mark.
std::pair<qint64, qint64> CopiaNoServidor(TIBDatabase& filial, TTabelaCopiada& t, const std::vector<TColuna>& cols, const QString& externo)
{
    const int lote = LinhasPorChamada(cols);
    // A short blob is read as a text of its bytes (W<i>, its blob V<i> NULL): a blob handed to the
    // external statement costs calls of its own to read and to write, a text travels in the row.
    QStringList declaracoes, nomes, selecao, variaveis, bytes;
    for (size_t i = 0; i < cols.size(); ++i) {
        const QString v = QStringLiteral("V%1").arg(i);
        declaracoes << QStringLiteral("DECLARE %1 %2;").arg(v, cols[i].tipo);
        nomes << cols[i].nome;
        variaveis << u':' + v;
        if (!cols[i].tipoCurto.isEmpty()) {
            const QString w = QStringLiteral("W%1").arg(i);
            declaracoes << QStringLiteral("DECLARE %1 %2;").arg(w, cols[i].tipoCurto);
            variaveis << u':' + w;
            selecao << QStringLiteral("IIF(OCTET_LENGTH(%1) > %2, %1, NULL), IIF(OCTET_LENGTH(%1) > %2, NULL, CAST(%1 AS %3))")
                           .arg(cols[i].nome)
                           .arg(kBlobCurto)
                           .arg(cols[i].tipoCurto);
            bytes << QStringLiteral("COALESCE(OCTET_LENGTH(%1), OCTET_LENGTH(%2), 0)").arg(v, w);
            continue;
        }
        selecao << cols[i].nome;
        bytes << (cols[i].tamanhoFixo > 0 ? QStringLiteral("IIF(%1 IS NULL, 0, %2)").arg(v).arg(cols[i].tamanhoFixo)
                                          : QStringLiteral("COALESCE(OCTET_LENGTH(%1), 0)").arg(v));
    }
    // The lot's slots: L<k>_<i> holds column i of the lot's row k.
    QStringList parametros{QStringLiteral("N INTEGER = ?")}, argumentos{QStringLiteral(":K")}, insercoes, guarda;
    for (int k = 0; k < lote; ++k) {
        QStringList valores, atribuicoes;
        for (size_t i = 0; i < cols.size(); ++i) {
            const QString slot = QStringLiteral("L%1_%2").arg(k).arg(i);
            declaracoes << QStringLiteral("DECLARE %1 %2;").arg(slot, cols[i].tipo);
            parametros << QStringLiteral("%1 %2 = ?").arg(slot, cols[i].tipo);
            argumentos << u':' + slot;
            atribuicoes << QStringLiteral("%1 = V%2;").arg(slot).arg(i);
            if (cols[i].tipoCurto.isEmpty()) {
                valores << u':' + slot;
                continue;
            }
            const QString curto = QStringLiteral("S%1_%2").arg(k).arg(i);
            declaracoes << QStringLiteral("DECLARE %1 %2;").arg(curto, cols[i].tipoCurto);
            parametros << QStringLiteral("%1 %2 = ?").arg(curto, cols[i].tipoCurto);
            argumentos << u':' + curto;
            atribuicoes << QStringLiteral("%1 = W%2;").arg(curto).arg(i);
            valores << QStringLiteral("COALESCE(:%1, :%2)").arg(slot, curto);
        }
        const QString insert = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3);").arg(t.copia, nomes.join(u','), valores.join(u','));
        insercoes << (k == 0 ? insert : QStringLiteral("IF (N > %1) THEN %2").arg(k).arg(insert));
        guarda << QStringLiteral("%1IF (K = %2) THEN BEGIN %3 END").arg(k == 0 ? QString() : QStringLiteral("ELSE ")).arg(k).arg(atribuicoes.join(u' '));
    }
    const QString bloco = QStringLiteral("EXECUTE BLOCK (%1) AS BEGIN %2 END").arg(parametros.join(u','), insercoes.join(u' '));
    const QString grava = QStringLiteral("EXECUTE STATEMENT (%1) (%2) %3;").arg(Literal(bloco), argumentos.join(u','), externo);
    // The record versions as doubles: a dialect-1 block declares no BIGINT, and they are far below 2^53.
    TIBQuery q;
    q.SetDatabase(&filial);
    q.SQL().SetText(QStringLiteral("EXECUTE BLOCK RETURNS (N INTEGER, B DOUBLE PRECISION, MI DOUBLE PRECISION, MA DOUBLE PRECISION, "
                                   "SU DOUBLE PRECISION) AS %1 DECLARE RV DOUBLE PRECISION; DECLARE K INTEGER; BEGIN N = 0; B = 0; SU = 0; "
                                   "K = 0; FOR SELECT %2, RDB$RECORD_VERSION FROM %3 INTO %4, :RV DO BEGIN %5 K = K + 1; "
                                   "IF (K = %6) THEN BEGIN %7 K = 0; END N = N + 1; B = B + %8; SU = SU + RV; "
                                   "IF (MI IS NULL OR RV < MI) THEN MI = RV; IF (MA IS NULL OR RV > MA) THEN MA = RV; END "
                                   "IF (K > 0) THEN BEGIN %7 END SUSPEND; END")
                        .arg(declaracoes.join(u' '), selecao.join(u','), t.tabela, variaveis.join(u','), guarda.join(u' '))
                        .arg(lote)
                        .arg(grava, bytes.join(QStringLiteral(" + "))));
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
        // had better not cross the link (1.8 against 2.3 with a row per external statement; in lots, 1.4).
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
