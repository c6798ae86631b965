#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class TIBDatabase;
class TIBQuery;
class TField;
class TParam;
class TGauge;
class TLabel;
class TLeitorBlobsScope;

// The table copy engine shared by the copiers: the INSERT built from a source selection's field
// list, the binding of a source row to the INSERT's parameters, and the row loop with its progress.

// A line filled with spaces to width characters (never cut).
QString LinhaPreenchida(const QString& text, int width);

// Appends to qryGrava's text: firstLine, one line per field ("NAME, " and the last "NAME"),
// " ) VALUES ( ", one line per field (":PNAME, " and the last ":PNAME"), " ) ".
void MontaInsert(TIBQuery& qryBusca, TIBQuery& qryGrava, const QString& firstLine);
inline QString PrimeiraLinhaInsert(const QString& vNomeTabela)
{
    return QStringLiteral(" INSERT INTO ") + vNomeTabela + QStringLiteral(" (");
}

// How the field of a given name reaches its parameter "P" + name. Fields without a rule take the
// source value with its own type (a null stays null).
struct TRegraCampo {
    enum Tipo {
        Texto,          // the field's value in its text form; null gives an empty text
        TextoFixo,      // a fixed text (the company code "00")
        CodigoProduto,  // "0" followed by characters 2 to 6 of the field's text
    };
    QString campo;  // exact, case-sensitive field name
    Tipo tipo;
    QString texto = {};
};

// The rewritten product code: "0" and at most five characters from the second one on.
QString CodigoProdutoFilial(const QString& codigoOrigem);

// The binding of one source selection to one INSERT, resolved once per table (fields and parameters
// found by name once), then applied to each row.
class TLigacaoCampos {
public:
    TLigacaoCampos(TIBQuery& qryBusca, TIBQuery& qryGrava, const std::vector<TRegraCampo>& regras);
    void LigaRegistroAtual() const;  // binds the current row of qryBusca
    QStringList ParametrosFixos() const;  // the parameters that take the same text on every row

private:
    struct Ligacao {
        const TField* campo;
        TParam* parametro;
        TRegraCampo::Tipo tipo;
        bool valorProprio;
        QString texto;
    };
    std::vector<Ligacao> ligacoes_;
};

// The row loop over the total rows of qryBusca, from the first (tabela names the destination table
// for the listeners): for each row the label shows textoRegistro, the row number, " de " and total;
// pending messages are handled; the row is bound and (after antesDeGravar, when given) handed to
// qryGrava's insert batch, which writes several rows per round trip where the connection asks for
// it (TIBInsertBatch); the gauge advances by one. A failing row fails the copy with its own error.
// Returns the rows written; the listeners installed on the thread hear of each row as it is written
// and of the table's figures (TOuvinteSeparacao). The seconds spent in antesDeGravar are not the
// table's: they are added to *segundosAntesDeGravar when it is given.
qint64 CopiaRegistros(const QString& tabela, TIBQuery& qryBusca, TIBQuery& qryGrava, const TLigacaoCampos& ligacao, qint64 total,
                      TGauge& Barra, TLabel& lblInfo, const QString& textoRegistro, const std::function<void()>& antesDeGravar = {},
                      double* segundosAntesDeGravar = nullptr);

// The number of rows of an open selection, left on its first row: it moves to the last row to count
// them and back to the first. A unidirectional selection (the copiers' own) keeps the rows in a
// temporary file meanwhile, so that memory does not grow with the table.
qint64 ContaRegistros(TIBQuery& qryBusca);

// Counts the rows of an open selection (ContaRegistros) and shows the count as the gauge's maximum.
qint64 ContaRegistros(TIBQuery& qryBusca, TGauge& Barra);

struct TTabelaFilial;  // TabelasFilial.h
// The copy of a group's tables into the branch, run from their descriptions alone, in the branch's
// transaction (DbDestino's default): every table emptied (those derived from another's rows last),
// every selection opened, in the order given; then table by table its rows counted for the gauge,
// its INSERT built and its rows written (CopiaRegistros), with the rows derived from them (the stock
// movements) written along. Clean-up on every path (TFimCopia). An error ends the copy at its row
// and passes unchanged.
// leitorBlobs: the branch's reader of the source's blob contents, given to its selections (null: none).
void CopiaTabelas(TIBDatabase& DbOrigem, TIBDatabase& DbDestino, TGauge& Barra, TLabel& lblInfo, const std::vector<TTabelaFilial>& tabelas,
                  TLeitorBlobsScope* leitorBlobs = nullptr);

// Clean-up of a copier on every path: label empty, gauge progress 0 and then maximum 0.
class TFimCopia {
public:
    TFimCopia(TGauge& Barra, TLabel& lblInfo) : barra_(Barra), label_(lblInfo) {}
    ~TFimCopia();
    TFimCopia(const TFimCopia&) = delete;
    TFimCopia& operator=(const TFimCopia&) = delete;

private:
    TGauge& barra_;
    TLabel& label_;
};
