#pragma once
#include <QDate>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

class TIBDatabase;
class TIBTransaction;
class TIBQuery;
class TIBInsertBatch;
class TParam;

// The conversion toolkit shared by the branch driver and the copiers. Each user creates its own
// object on the destination connection and releases it when done; the connection is not owned.
// Statements run in the connection's default transaction. Only the thread that created it may call it.
class TConversao {
public:
    explicit TConversao(TIBDatabase* cBanco);
    ~TConversao();
    TConversao(const TConversao&) = delete;
    TConversao& operator=(const TConversao&) = delete;

    // --- Text and value normalisers (no connection used) -------------------------------------------
    QString TiraMascara(const QString& Valor);         // digits of a document number; "ISENTO" kept, other exempt texts empty
    QString StrZero(const QString& Valor, int Qtd);     // zeros on the left up to Qtd characters; never shortens
    QString FValidaData(QString& Data);                 // in place: "/" "-" to ".", serial to a date, empty to today

    // --- Code-table lookups: the code of a row, added when missing ---------------------------------
    // Run on QAuxiliar in cnBanco's default transaction; keys are bound parameters. Errors pass to the caller
    // (a generated code that would not fit the table's width raises EVelmoraError), except in FFabricante,
    // FFamilia and FUnidade, which show them as a warning. Only FFabricante and FFamilia commit.
    QString FCidade(const QString& Cidade, const QString& Estado);  // CIDADES by upper-cased city and state; "BHTE": Belo Horizonte
    QString FFabricante(const QString& Fabricante);     // CADFABR by the first 30 characters as passed; commits
    QString FFamilia(const QString& Familia);           // FAMILIA by the first 30 characters as passed; commits
    QString FPais(const QString& Pais);                 // PAISES by the first 60 characters upper-cased
    QString FClasCli(const QString& ClasCli);           // CLASCLI by the first 20 characters upper-cased
    QString FLocalProd(const QString& LocalProd);       // LOCALPROD by the first 20 characters upper-cased
    QString FGrupo(const QString& Grupo);               // GRUPROD by the upper-cased description
    QString FGrupoComCodigoPredefinido(const QString& CodGrupo, const QString& Descricao);  // GRUPROD row of code 0-999; returns CodGrupo
    QString FSubGrupoComCodigoPredefinido(const QString& CodGrupo, const QString& CodSubgrupo, const QString& Descricao);  // SUBGRUP row; returns CodSubgrupo
    QString FUnidade(const QString& VFUNID);            // UNIDADES; the key is the first 6 characters upper-cased

    QString FRetiraAcento(const QString& Valor);        // upper-cased, accents of the Portuguese letters removed, ":" ";" to "."
    QString FRetiraTraco(const QString& Valor);         // without "-"
    QString FRetornaFJ(const QString& sCNPJ_CPF);       // "J" for more than 11 characters, else "F"
    QString FRetornaCodClasFis(const QString& ClasFis);  // CLASFISC by the first 8 characters of the trimmed NCM
    QString FRemoveCaracter(const QString& Valor);      // without "-", ".", "/" and "'"; trimmed after a removal, nothing else dropped
    QString FValidaTelefone(const QString& Tel);        // trimmed, without "-./'", leading zeros and spaces; "31" before 8 characters
    QString FVirgulaPonto(const QString& Valor);        // every "," to ".", trimmed when one was found; empty gives "0.00"
    QString FPontoVirgula(const QString& Valor);        // every "." to ",", trimmed when one was found; empty gives "0,00"
    QString FSoNumero(const QString& MNumero);          // only the characters "0" to "9"
    QString RemoveDuploEspaco(const QString& S);        // trimmed, runs of spaces made one

    // --- Core ---------------------------------------------------------------------------------------
    // Empties a destination table in the running transaction. On failure the operator has been shown
    // "Erro na Exclusão da tabela ..." and EAbort is raised: the branch must not go on.
    void PLimpaTabela(const QString& NomeTabela);
    void PIniciaTransacao(TIBTransaction& Transacao);    // starts one unless one runs
    void PConfirmaTransacao(TIBTransaction& Transacao);  // commits the running one, if any
    void PCancelaTransacao(TIBTransaction& Transacao);   // rolls back the running one, if any
    // Switch the seven product and stock-movement triggers off / on in a transaction of their own,
    // committed at once. A failure is shown as a warning and rolled back; nothing is raised.
    // Returns whether the switch succeeded.
    bool DesativaTriggers(TIBDatabase& DbDestino, TIBTransaction& Transacao);
    bool AtivaTriggers(TIBDatabase& DbDestino, TIBTransaction& Transacao);
    // The same for the given triggers only (those the branch has); aviso receives the warning shown.
    bool DesativaTriggers(TIBDatabase& DbDestino, TIBTransaction& Transacao, const QStringList& triggers, QString& aviso);
    bool AtivaTriggers(TIBDatabase& DbDestino, TIBTransaction& Transacao, const QStringList& triggers);

    // --- Stock movement writer ------------------------------------------------------------------------
    // One opening movement (type "04", dated today) of a product into MVGERAL of Banco.
    void PGravaEstoqueProduto(TIBDatabase& Banco, const QString& CodEmpresa, const QString& CodProduto, double Estoque,
                              double PrecoCusto, double PrecoMedio);
    // From this call on, the movements are held and written several per round trip where the
    // connection asks for it (TIBInsertBatch), in their order; PGravaMovimentosPendentes writes the
    // ones held and must be called before anything reads MVGERAL. Movements still held when the
    // object goes are not written (the caller stopped on an error and rolls back).
    void PAgrupaMovimentos(qint64 esperados = 0);  // esperados: the movements to come, when known (sizes the blocks)
    qint64 PGravaMovimentosPendentes();  // returns how many were written

    // Clears the structural-index flag (byte 28 equal to 1) of an xBase table file.
    // A missing or read-only file raises EVelmoraError and is left as it was.
    void PRemoveByteCDX(const QString& NomeArquivo);

    int QuantRegistro() const { return FQuantRegistro; }
    void SetQuantRegistro(int Value) { FQuantRegistro = Value; }
    int NumRegistroAtual() const { return FNumRegistroAtual; }
    void SetNumRegistroAtual(int Value) { FNumRegistroAtual = Value; }

    // The seven triggers switched by DesativaTriggers and AtivaTriggers, in order.
    static const QStringList& Triggers();
    // The columns of a stock movement that hold the same text in every movement (column, text).
    static const std::vector<std::pair<QString, QString>>& CamposFixosMovimento();
    // Every column a movement is written into, in the statement's order.
    static QStringList ColunasMovimento();

protected:
    std::unique_ptr<TIBQuery> QAuxiliar;
    TIBDatabase* cnBanco;
    bool ErroGravacao = false;

private:
    bool SwitchTriggers(TIBDatabase& DbDestino, TIBTransaction& Transacao, const QStringList& triggers, bool active, QString* aviso);

    int FQuantRegistro = 0;
    int FNumRegistroAtual = 0;
    // The movement statement, prepared with the first movement and reused for the object's life: its
    // parameters are found, its fixed values set and the regional date separator read only then.
    struct TMovimento {
        std::unique_ptr<TIBQuery> query;  // on the connection of the last movement
        std::unique_ptr<TIBInsertBatch> lote;  // while movements are gathered
        TParam* codEmpresa = nullptr;
        TParam* documento = nullptr;
        TParam* codProduto = nullptr;
        TParam* dtMovimento = nullptr;
        TParam* quantidade = nullptr;
        TParam* precoCusto = nullptr;
        TParam* precoMedio = nullptr;
        QChar separadorData;
        qint64 diaDocumento = 0;  // Julian day whose digits the documento parameter holds; 0: none yet
        qint64 diaMovimento = 0;  // Julian day the dtMovimento parameter holds; 0: none yet
        QString codEmpresaAtual;  // the text the codEmpresa parameter holds
        // Today by the local clock, and the span of UTC milliseconds in which it stays today: the time
        // zone is consulted when the clock leaves it, not at every movement.
        QDate hoje;
        qint64 inicioHoje = 0, fimHoje = 0;
    };
    TMovimento movimento_;
    bool agrupaMovimentos_ = false;
    qint64 movimentosEsperados_ = 0;
};
