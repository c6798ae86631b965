#pragma once
#include <QString>
#include <QStringList>

#include <array>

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
