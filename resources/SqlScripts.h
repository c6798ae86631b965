#pragma once
#include <QString>

// The database files this project makes for its tests, demo and benchmark.
namespace sqlscripts {

QString Load(const QString& name);  // the text of resources/sql/<name>, raises when missing

// A new dialect-1 WIN1252 database with the Tavrelo tables (the company database's shape).
void CreateSourceDatabase(const QString& path);
// A new branch database: the Tavrelo tables, the seven triggers and the code tables.
void CreateBranchDatabase(const QString& path);

} // namespace sqlscripts
