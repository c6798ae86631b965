#pragma once
#include <QString>
#include <QStringList>

#include <array>
#include <vector>

// Whether two of the databases chosen for a run are one and the same: the run would then empty the
// company database, or one branch would overwrite another. The answer does not depend on how a name
// is spelled:
// - a local file is known by its identity on disk (device and inode after links and relative paths
//   are resolved); a file that does not exist is the same as nothing;
// - a connection string (host:path, inet://...; read by ParseDatabaseName) is known by what the
//   engine reports once connected: the database's own file name and creation time (MON$DATABASE).
//   When the host is this machine, the file its path names is also known by its identity on disk,
//   without connecting, so that "localhost:/x" meets "/x" also at a pick and while the server
//   cannot open the file; a name the engine reads as neither a file nor a server has no identity.
// A database that cannot be reached has no identity here; the run will fail it on its own.

// Roles as the operator reads them: "origem", "Filial 00" to "Filial 03".
QString PapelBanco(int indice);  // 0: origem; 1 to 4: Filial 00 to Filial 03

// The first pair of the five databases (source, then branches 00 to 03) that are the same database,
// as a message naming both roles and both names ("A origem e a Filial 00 são o mesmo banco de dados
// (A e B)."), or the empty text. Empty names are skipped. With consultaServidores false, connection
// strings are not connected (for a quick check while paths are picked); parametrosConexao holds the
// login lines for those connections (empty: the connection's defaults). With envolvendo 0 to 4 only
// the pairs that include that database (0 the source, 1 to 4 the branches) are looked at.
QString ConflitoDeBancos(const QString& origem, const std::array<QString, 4>& filiais, bool consultaServidores = true,
                         const QStringList& parametrosConexao = {}, int envolvendo = -1);

// A file the program is about to write (a report, the run log), with what it is to the operator
// ("o relatório").
struct TArquivoGravado {
    QString papel;
    QString caminho;
};

// The same check with the files a run writes as well: after the pairs of databases, each file that is
// one of the five databases (under any of the names above; a file not there yet meets a database name
// that is not there yet by its absolute path) or an existing file that is a database of any kind (its
// header read, never attached): "O relatório (X) é a Filial 02 (Y): o Velmora não grava sobre um banco
// de dados.", "O relatório (X) é um banco de dados: ...". Empty names are skipped.
QString ConflitoDeBancos(const QString& origem, const std::array<QString, 4>& filiais, const std::vector<TArquivoGravado>& gravados,
                         const QStringList& parametrosConexao = {});

// Whether the file at caminho (after links) starts as a Firebird or InterBase database does: the header
// page's type, its page size and its on-disk structure version. Reads a few bytes; never attaches.
bool PareceBancoDeDados(const QString& caminho);
