#pragma once
#include "EsquemaFilial.h"
#include "ExecucaoSeparacao.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// The preview of a separation: for each branch and each table it would write, the rows the branch
// holds now and the rows it would hold after the run. It reads the source through the copiers' own
// selections (each counted in one reading; a selection that every branch shares is read once) and
// reads the branch tables in a read-only transaction that is rolled back: it writes nothing, switches
// no trigger and commits nothing. A branch table that holds rows is matched against the rows the
// separation would write (the verification's sides, each read once), to count the rows only there. It also checks each branch table's schema (EsquemaFilial): where the
// separation would fail (a missing table or column) or store otherwise, the table says so.
struct TPreviaTabela {
    static constexpr int kExemplos = 3;          // rows only in the branch shown
    static constexpr size_t kColunasExemplo = 4; // each by its first columns
    QString tabela;
    qint64 atuais = 0;  // rows the branch table holds now
    qint64 depois = 0;  // rows it would hold after the separation
    std::vector<TDiferencaEsquema> falhas;  // where the separation would fail or store otherwise here
    // Rows the branch holds that the separation would not write back (compared as the verification
    // compares them): what the run would lose there. Up to kExemplos of them, "COL=valor | ...".
    qint64 somenteNaFilial = 0;
    QStringList exemplos;
};

struct TPreviaFilial {
    QString filial;   // "00" to "03"
    QString destino;  // its path or connection string
    QString erro;     // why it could not be read; empty when it was
    bool interrompida = false;  // a signal stopped it; tabelas holds the tables read before
    bool alcancada = true;      // false: a signal stopped the preview before this branch
    std::vector<TPreviaTabela> tabelas;
    // Why the separation would fail here before touching anything (other programs attached, a login
    // without the right to close the branch to them); empty when nothing stands in the way.
    QString impedimento;
};

struct TPreviaSeparacao {
    QString origem;
    QStringList grupos;      // the ticked option keys
    QDateTime inicio, fim;   // UTC
    std::vector<TPreviaFilial> filiais;
    int sinal = 0;  // the signal that stopped it, 0 when it ran to its end

    // Every branch could be read, no table shows where the separation would fail, nothing stopped it.
    bool Sucesso() const;
    // The report of the preview: the run report's layout with "previa": true and "interrompida", and
    // for each table "linhasAtuais", "linhasDepois", "linhasSomenteNaFilial", "somenteNaFilial" (the
    // examples) and, when there are any, "falhas"; each branch sums "linhasSomenteNaFilial".
    QJsonObject ParaJson(const QString& programa) const;
};

class TIBDatabase;
struct TTabelaFilial;

// The counts of selections a preview has read, by the selection's text: a selection that does not
// depend on the branch (clients, suppliers) is read for the first branch only.
struct TContagensPrevia {
    QHash<QString, qint64> porSelecao;
};

// Previews the given tables of one branch on open connections, from their descriptions
// (TabelasDaFilial), appending each table to previstas as it is read: the rows the branch table
// holds, the rows its selection gives (derived rows: as many as the rows they derive from), the
// schema's failures, and the branch rows that the selection would not write back. tabelaLida hears every source row read, with its table's name (it may raise
// EInterrupcao, which ends the preview there, previstas holding the tables read before).
void PreveTabelas(TIBDatabase& origem, TIBDatabase& filial, const std::vector<TTabelaFilial>& tabelas, TContagensPrevia& contadas,
                  std::vector<TPreviaTabela>& previstas, const std::function<void(const QString&)>& tabelaLida = {});

// Previews a separation with the given paths and groups. Each error is also shown through the front
// end installed on the calling thread (a source that cannot serve once, for the whole preview).
// acompanha hears every source row read. A signal noted by the interruption handlers (or raised by
// acompanha) stops it at the next row: what was read until then is returned, the branch in progress
// marked interrompida, the following ones not alcancada, and sinal set.
// login: the login lines of its connections.
TPreviaSeparacao FazPrevia(const QString& origem, const TCaminhosFiliais& filiais, const TGruposSeparacao& grupos, const QStringList& login,
                           const std::function<void(size_t, const QString&)>& acompanha = {});
