#pragma once
// What the copies' code shares inside conversion/: the connection to a branch's database of copies
// and its catalogue (VELMORA_COPIAS and VELMORA_COPIAS_TABELAS). Not for use outside the copies.
#include "CopiaFilial.h"
#include "IBDatabase.h"
#include "IBTransaction.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace copias {

inline const QString kTabelaCopias = QStringLiteral("VELMORA_COPIAS");
inline const QString kTabelaConteudo = QStringLiteral("VELMORA_COPIAS_TABELAS");

// The text as an SQL literal, its quotes doubled.
QString Literal(const QString& texto);

// A connection to the copies' database with its own transaction, let go on every path.
//
// A database of copies on this machine's disk is created without the engine's forced writes
// (GuardaCopia): a copy is hundreds of thousands of rows written once, and writing each page through
// to the disk as the cache turns over cost more than the copy's own work. What has been committed
// reaches the disk when GravaNoDisco detaches and flushes the file, before the branch is touched.
// Behind a server, even one on this machine, the file is the server's (its user's, which this process
// may not open): the engine's own setting stays. (Only the database's owner or SYSDBA may change the
// setting later, so it is given at creation.)
struct TConexaoCopias {
    TIBTransaction transacao;
    TIBDatabase banco;
    TConexaoCopias(const QString& nome, const QStringList& login);
    ~TConexaoCopias() { banco.Close(); }
    void Executa(const QString& sql);
    void Confirma();
    // Detaches, then has the system write the local file's pages to the disk (fsync); nothing more
    // behind a server. Raises the system's error.
    void GravaNoDisco();
    // True for a file this process's engine opens (no server between).
    bool Local() const { return !arquivoLocal_.isEmpty(); }

private:
    QString arquivoLocal_;
};

bool TemCatalogo(TConexaoCopias& c);
void CriaCatalogo(TConexaoCopias& c);
// A catalogue made before the tables' marks were kept gains their column.
void AcrescentaMarcas(TConexaoCopias& c);
// The copies' tables that no entry lists: what a run killed before its commit left.
QStringList TabelasOrfas(TConexaoCopias& c);
void DropTabelas(TConexaoCopias& c, const QStringList& tabelas);
// The complete copies the catalogue lists, the newest first.
std::vector<TCopiaFilial> LeCopias(TConexaoCopias& c);
// Whether the database named exists (behind another machine's server: whether it attaches).
bool Existe(const QString& nome, const QStringList& login);

} // namespace copias
