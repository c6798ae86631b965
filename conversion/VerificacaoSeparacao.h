#pragma once
#include "ExecucaoSeparacao.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <array>
#include <vector>

class TIBDatabase;
class TStringList;

// The verification of separated branches: for each branch and each table of the ticked groups, what
// the branch holds is compared with what a separation would write from the source now, built from the
// copiers' own selections and field rules (TabelasDaFilial). Each side is summed up by its row count
// and an order-independent digest of its rows (the sum of a 128-bit hash of each row's stored bytes);
// only when they differ are the rows matched one by one, to show up to kLinhasMostradas of each side.
// The stock movements are compared by every column but DOCUMENTO and DT_MOVIMENTO, which come from
// the clock. Reads only: the branch is read in a read-only transaction that is rolled back.
struct TVerificacaoTabela {
    static constexpr int kLinhasMostradas = 5;
    QString tabela;
    qint64 esperadas = 0;  // rows the separation would write
    qint64 naFilial = 0;   // rows the branch holds
    bool confere = false;
    qint64 faltando = 0, sobrando = 0;    // rows only on one side, when they differ
    QStringList somenteEsperadas;        // up to kLinhasMostradas rows the branch lacks ("COL=valor | ...")
    QStringList somenteNaFilial;         // up to kLinhasMostradas rows the separation would not write
};

struct TVerificacaoFilial {
    QString filial;   // "00" to "03"
    QString destino;
    QString erro;     // why it could not be verified; empty when it was
    std::vector<TVerificacaoTabela> tabelas;
    bool Confere() const;
    QJsonObject ParaJson() const;
};

struct TVerificacaoSeparacao {
    QString origem;
    QStringList grupos;
    QDateTime inicio, fim;  // UTC
    std::vector<TVerificacaoFilial> filiais;
    // Every verified branch agrees (and there was one).
    bool Confere() const;
    // {"inicio", "fim", "confere", "filiais": [{"filial", "destino", "status" ("confere" / "difere" /
    // "erro"), "erro", "tabelas": [{"tabela", "linhasEsperadas", "linhasNaFilial", "confere", ...}]}]}
    QJsonObject ParaJson() const;
};

// Compares one branch table (TabelasDaFilial's entry) on open connections.
TVerificacaoTabela VerificaTabela(TIBDatabase& origem, TIBDatabase& filial, const struct TTabelaFilial& tabela);

// Verifies the branches whose entry in verificar is true (all four by default). Errors and
// differences are shown through the front end installed on the calling thread; a source that cannot
// serve is shown once. A signal noted by the interruption handlers ends it with EInterrupcao.
TVerificacaoSeparacao Verifica(const QString& origem, const TCaminhosFiliais& filiais, const TGruposSeparacao& grupos,
                               const std::array<bool, 4>& verificar = {true, true, true, true});
