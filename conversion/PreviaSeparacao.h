#pragma once
#include "ExecucaoSeparacao.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <vector>

// The preview of a separation: for each branch and each table it would write, the rows the branch
// holds now and the rows it would hold after the run. It reads the source through the copiers' own
// selections (each counted in one reading; a selection that every branch shares is read once) and
// counts the branch tables in a read-only transaction that is rolled back: it writes nothing, switches
// no trigger and commits nothing.
struct TPreviaTabela {
    QString tabela;
    qint64 atuais = 0;  // rows the branch table holds now
    qint64 depois = 0;  // rows it would hold after the separation
};

struct TPreviaFilial {
    QString filial;   // "00" to "03"
    QString destino;  // its path or connection string
    QString erro;     // why it could not be read; empty when it was
    std::vector<TPreviaTabela> tabelas;
};

struct TPreviaSeparacao {
    QString origem;
    QStringList grupos;      // the ticked option keys
    QDateTime inicio, fim;   // UTC
    std::vector<TPreviaFilial> filiais;

    // Every branch could be read.
    bool Sucesso() const;
    // The report of the preview: the run report's layout with "previa": true, and for each table
    // "linhasAtuais" and "linhasDepois".
    QJsonObject ParaJson(const QString& programa) const;
};

// Previews a separation with the given paths and groups. Each error is also shown through the front
// end installed on the calling thread (a source that cannot serve once, for the whole preview). A
// signal noted by the interruption handlers ends it with EInterrupcao.
TPreviaSeparacao FazPrevia(const QString& origem, const TCaminhosFiliais& filiais, const TGruposSeparacao& grupos);
