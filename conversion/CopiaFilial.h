#pragma once
#include "Errors.h"
#include "Interrupcao.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

#include "FrontEnd.h"

class TIBDatabase;
class TIBTransaction;
class TGauge;
class TLabel;

// What a separation replaces in a branch is kept before the branch is touched: the rows of every
// table it is about to empty, exactly as stored (blobs, NULLs, a dialect-1 NUMERIC's double), in a
// database of the copies beside the branch (BancoDasCopias: a file next to the branch's file, or for a
// branch behind a server a database made through that server next to the branch's path, on the
// server's disk). One such database serves every copy of its branch: each copy is a set of tables
// of its own ("C7$MVGERAL", declared as the branch declares them, without keys, so that every row
// goes in as it is) and one entry in VELMORA_COPIAS, written in the same transaction as its rows. A
// copy whose run died before that commit has no entry: it is never offered, and the next copy drops
// what it left. Being one database, the copies of a branch are listed and removed through the same
// connection, local or behind a server, with no access to the server's folders.

// A copy could not be made (no room, no right to create the database, an engine error): the branch
// is to be left untouched, with this reason.
class ECopiaImpossivel : public EVelmoraError {
public:
    using EVelmoraError::EVelmoraError;
};

struct TTabelaCopiada {
    QString tabela;  // the branch table
    QString copia;   // the copy's table ("C7$MVGERAL")
    qint64 linhas = 0;
    qint64 bytes = 0;
    qint64 depois = -1;  // rows the separation left in the branch table; -1: it did not end well
    // What an undo compares the branch table with to tell whether it changed: the mark (MarcaTabela)
    // the separation left, or, when it did not end well, the copy's own. Empty for a copy kept before
    // marks were: only the rows are counted then.
    QString marca;
};

// The mark of a table's rows: how many, and the smallest, largest and sum of the numbers of the
// transactions that wrote their versions ("12/310/342/3925"; "0///" when empty). Every write, by
// whoever makes it, gives a row a version of its own transaction, so a table written since has
// another mark even when its rows are as many. Read with the rows at no cost of its own: the copy
// reads every row anyway, and every row a separation leaves carries the separation's transaction.
QString MarcaTabela(qint64 linhas, qint64 menor, qint64 maior, double soma);
// The mark a load left in a table it wrote linhas rows to, all in the transaction numbered transacao.
QString MarcaDaCarga(qint64 linhas, qint64 transacao);
// The number of the transaction running on banco's default transaction (started if none runs).
qint64 TransacaoCorrente(TIBDatabase& banco);

// One copy kept.
struct TCopiaFilial {
    int id = 0;
    QString nome;         // the branch, date and time, and its number: "02-20270103-124501-7"
    QString filial;       // the branch code
    QDateTime criada;     // local time
    QString banco;        // the database of the copies it is in
    std::vector<TTabelaCopiada> tabelas;
    qint64 transacaoCarga = 0;  // the transaction of the load that followed it, once known (RegistraSeparacao)
    qint64 Linhas() const;
    qint64 Bytes() const;
    QStringList NomesTabelas() const;
    // "02-20270103-124501-7: 1.234 linhas, 5 tabelas, 120 KB, em /dados/FILIAL02.FB.copias.fdb".
    QString Descricao() const;
};

// The database of the copies of the branch named caminhoFilial (a path or a connection string):
// the same name with ".copias.fdb" after it.
QString BancoDasCopias(const QString& caminhoFilial);

// How many copies of a branch are kept by default: older ones go after a successful run.
constexpr int kCopiasGuardadas = 3;

// Writes the copy of tabelas (those the branch has; the others have nothing to keep) of the branch
// connected on filial, read in transacao (a transaction of filial, which is ended here), and commits
// it before returning its description. The copies' database is created when missing (the free space
// of its folder checked first when it is a local file). login: the login lines of the run, for the
// copies' database and, behind a server, for the server's own attachment to it (without a user and a
// password there the rows come through this process). Raises ECopiaImpossivel with the reason; the
// branch is not written either way. pausa: a test's pause at the step "copiando".
TCopiaFilial GuardaCopia(TIBDatabase& filial, TIBTransaction& transacao, const QString& codigoFilial, const QStringList& tabelas,
                         const QStringList& login, const interrupcao::TPausaNoPonto& pausa = interrupcao::TPausaNoPonto());

// The complete copies of the branch, the newest first; none when its database of copies does not
// exist. login: the connection's login lines. Raises the layer's error when it cannot be read.
std::vector<TCopiaFilial> ListaCopias(const QString& caminhoFilial, const QStringList& login);

// Removes every copy but the newest manter (and what a dead run left half made); the names removed.
QStringList RemoveCopiasAntigas(const QString& caminhoFilial, const QStringList& login, int manter);

// The rows the separation that followed the copy left in each table (the tables it wrote, as the
// run's listeners heard them) and their marks (copia.transacaoCarga), recorded with the copy once the
// branch was committed.
void RegistraSeparacao(const TCopiaFilial& copia, const QStringList& login, const std::map<QString, qint64>& linhasPorTabela);

// Counts, per table, the rows each table of the copy gets written by a run on the thread.
class TLinhasGravadas final : public TOuvinteSeparacao {
public:
    std::map<QString, qint64> linhas;
    void TabelaCopiada(const QString& tabela, qint64, qint64 gravadas, double) override { linhas[tabela] += gravadas; }
};

// How the branch differs from what its separation left (or, when that did not end well, from the
// copy): "CLIENTE: 12 linhas agora, 10 depois da separação; FORNECE: linhas alteradas, 40 como
// depois da separação", or empty when every table agrees (rows and marks). Read in the branch's
// default transaction, one pass over each table.
QString AlteracoesDesdeASeparacao(TIBDatabase& filial, const TCopiaFilial& copia);

// Empties the copy's tables in the branch and refills them from the copy (read with login), in
// transacao (running, not committed here), each value with its stored type and bytes. Raises the
// layer's error; a stop of the front end (Application().ProcessMessages) is answered within a block of rows.
// pausa: a test's pause at the step "desfazendo", after each table.
void RestauraCopia(TIBDatabase& filial, TIBTransaction& transacao, const TCopiaFilial& copia, const QStringList& login, TGauge& Barra,
                   TLabel& lblInfo, const interrupcao::TPausaNoPonto& pausa = interrupcao::TPausaNoPonto());

// The copy of the branch named nome (empty: the newest); raises ECopiaImpossivel saying which exist.
TCopiaFilial CopiaEscolhida(const QString& caminhoFilial, const QStringList& login, const QString& nome);

// The text of a size in bytes for the operator ("120 KB", "3,4 MB").
QString TextoTamanho(qint64 bytes);
