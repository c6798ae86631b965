#pragma once
#include "EsquemaFilial.h"
#include "ExecucaoSeparacao.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <vector>

class TIBDatabase;
class TStringList;

// The verification of separated branches: for each branch and each table of the ticked groups, what
// the branch holds is compared with what a separation would write from the source now, built from the
// copiers' own selections and field rules (TabelasDaFilial). Each side is summed up by its row count
// and an order-independent digest of its rows (the sum of a 128-bit hash of each row's stored bytes);
// only when they differ are the rows matched one by one, to show up to kLinhasMostradas of each side.
// The stock movements are compared by every column but DOCUMENTO and DT_MOVIMENTO, which come from
// the clock. Before the rows, the branch table's schema is checked (EsquemaFilial): a missing table,
// a column the separation writes that the branch lacks or declares otherwise, makes the table differ
// whatever its rows. Reads only: the branch is read in a read-only transaction that is rolled back.
struct TVerificacaoTabela {
    static constexpr int kLinhasMostradas = 5;
    QString tabela;
    qint64 esperadas = 0;  // rows the separation would write
    qint64 naFilial = 0;   // rows the branch holds
    bool confere = false;
    qint64 faltando = 0, sobrando = 0;    // rows only on one side, when they differ
    QStringList somenteEsperadas;        // up to kLinhasMostradas rows the branch lacks ("COL=valor | ...")
    QStringList somenteNaFilial;         // up to kLinhasMostradas rows the separation would not write
    std::vector<TDiferencaEsquema> esquema;          // the schema's differences (DiferencasDeEsquema)
};

struct TVerificacaoFilial {
    QString filial;   // "00" to "03"
    QString destino;
    QString erro;     // why it could not be verified; empty when it was
    bool interrompida = false;  // a signal stopped it; tabelas holds the tables verified before
    bool alcancada = true;      // false: a signal stopped the verification before this branch
    std::vector<TVerificacaoTabela> tabelas;
    bool Confere() const;
    QJsonObject ParaJson() const;
};

struct TVerificacaoSeparacao {
    QString origem;
    QStringList grupos;
    QDateTime inicio, fim;  // UTC
    std::vector<TVerificacaoFilial> filiais;
    int sinal = 0;  // the signal that stopped it, 0 when it ran to its end
    // Every verified branch agrees (and there was one), and nothing stopped it.
    bool Confere() const;
    // {"inicio", "fim", "confere", "interrompida", "filiais": [{"filial", "destino", "status" ("confere"
    // / "difere" / "erro" / "interrompida" / "naoAlcancada"), "erro", "tabelas": [{"tabela",
    // "linhasEsperadas", "linhasNaFilial", "confere", "esquema" (when it differs), ...}]}]}
    QJsonObject ParaJson() const;
};

// Compares one branch table (TabelasDaFilial's entry) on open connections.
// linhaLida, when given, is called for each row read on either side (it may raise EInterrupcao).
TVerificacaoTabela VerificaTabela(TIBDatabase& origem, TIBDatabase& filial, const struct TTabelaFilial& tabela,
                                  const std::function<void()>& linhaLida = {});

// Verifies the branches whose entry in verificar is true (all four by default). Errors and
// differences are shown through the front end installed on the calling thread; a source that cannot
// serve is shown once. acompanha hears every row read. A signal noted by the interruption handlers
// (or raised by acompanha) stops it at the next row: what was verified until then is returned, the
// branch in progress marked interrompida, the following ones not alcancada, and sinal set.
// login: the login lines of its connections.
TVerificacaoSeparacao Verifica(const QString& origem, const TCaminhosFiliais& filiais, const TGruposSeparacao& grupos, const QStringList& login,
                               const std::array<bool, 4>& verificar = {true, true, true, true},
                               const std::function<void(size_t, const QString&)>& acompanha = {});

struct TCopiaFilial;
// Compares each table of the copy with the branch's table of its name, row by row, as a separation's
// verification does (the copy stands where the source would): after an undo, every table confere.
// Reads only, through read-only transactions rolled back; login: the connections' login lines. Raises
// the layer's error when either database cannot be read.
TVerificacaoFilial VerificaCopia(const QString& caminhoFilial, const QString& codigoFilial, const TCopiaFilial& copia,
                                 const QStringList& login);
