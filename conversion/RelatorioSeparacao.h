#pragma once
#include "FrontEnd.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <vector>

// The report of one separation run: for each branch its result and error text, for each table the
// rows selected in the source, the rows written to the branch and the seconds taken; the run's start,
// end and totals. A table's seconds are its own and a branch's add up: from the copy stage's start
// (or the previous table's end) to the table's end, so that emptying it and reading its selection
// count with it; the stock movements, written inside the complements' loop, take their own seconds
// out of the complements'. What comes before the first table (connecting, switching the triggers)
// and after the last (the commit) is reported apart. It hears the run as a listener (a run holds one; TOuvinteScope installs one for any
// other stretch of work), and a front end writes it as JSON: a whole document to a file, or one line appended to a log.
// Neither the login nor any other connection parameter is ever part of it.
class TRelatorioSeparacao final : public TOuvinteSeparacao {
public:
    struct TTabela {
        QString tabela;
        qint64 selecionadas = 0;
        qint64 gravadas = 0;
        double segundos = 0;
    };
    struct TFilial {
        QString codigo;           // "00" to "03"
        QString destino;          // the branch's path or connection string
        bool concluida = false;   // its result is known
        bool sucesso = false;
        QString erro;             // the text shown to the operator when it failed, in one line
        QString erroCurto;        // its first line only, for a summary
        bool alcancada = true;    // false: the run stopped before it (a signal, one branch at a time)
        QDateTime inicio, fim;
        double segundos = 0;                  // start to result, on a steady clock
        double segundosAntes = 0, segundosDepois = 0;  // before the first table, after the last
        std::vector<TTabela> tabelas;
        // The copy of what the run replaced, kept before the branch was touched (empty name: none).
        QString copia, bancoCopia;
        qint64 linhasCopia = 0, bytesCopia = 0;
    };

    // programa names the front end ("velmora", "velmora-cli"); grupos the ticked option keys. inicio:
    // when the run began, its checks before the branches included (invalid: now).
    void IniciaExecucao(const QString& programa, const QString& origem, const QStringList& grupos, const QDateTime& inicio = {});
    void IniciaFilial(const QString& codigo, const QString& destino);
    // A branch the run did not reach: it stands in the report as such.
    void FilialNaoAlcancada(const QString& codigo, const QString& destino);
    void CopiaIniciada() override;
    // Figures of the branch begun last; outside a begun branch they open one that has no code yet.
    void TabelaCopiada(const QString& tabela, qint64 selecionadas, qint64 gravadas, double segundos) override;
    // The result of a branch: the one begun last when its code matches or is not yet known, else a new one.
    void FilialConcluida(const QString& codigo, bool sucesso, const QString& erro) override;
    void CopiaGuardada(const QString& nome, const QString& banco, qint64 linhas, qint64 bytes) override;
    void ConcluiExecucao();
    // A branch heard elsewhere (by a report of its own, on the thread that separated it), appended as it is.
    void AcrescentaFilial(const TFilial& filial) { filiais_.push_back(filial); }
    // The run was stopped by a signal: the report says so ("interrompida": true).
    void MarcaInterrompida() { interrompida_ = true; }
    bool Interrompida() const { return interrompida_; }

    const std::vector<TFilial>& Filiais() const { return filiais_; }
    QDateTime Inicio() const { return inicio_; }
    QDateTime Fim() const { return fim_; }
    // True when the run has ended, was not interrupted, and every branch in it succeeded.
    bool Sucesso() const;
    // From the run's start to its end (the report's "totais.segundos"), 0 while it runs.
    double SegundosTotais() const;
    // Rows a branch kept: those written, when it succeeded; none when it failed (rolled back).
    static qint64 LinhasGravadas(const TFilial& filial);

    // What the run did, for the operator, one line each, in Brazilian Portuguese whatever the
    // system's language: "Duração: 12,4 s", then per branch "Filial 00: 1.234 registros gravados em
    // 3,1 s" or "Filial 02: falhou, nada gravado: " and the first line of its error.
    QStringList Resumo() const;

    // The run as a JSON object (layout in the README): the rows of a failed branch were rolled back
    // with it, so it counts no written rows ("gravadas" 0), and neither do the totals.
    QJsonObject ParaJson() const;
    // Writes the whole report, indented, replacing the file (through a temporary file renamed over it;
    // a symbolic link at that name is refused). Raises EVelmoraError when it cannot.
    void GravaArquivo(const QString& caminho) const;
    // Appends the report as one line of compact JSON, creating the file and its folder when needed; a
    // symbolic link at that name is refused. Raises EVelmoraError when it cannot.
    void AcrescentaAoLog(const QString& caminho) const;
    // Where the window keeps the log of its runs: separacoes.jsonl in the folder Velmora under the
    // user's data folder (on Linux $XDG_DATA_HOME, by default ~/.local/share).
    static QString CaminhoLogPadrao();
    // Why the log at caminho could not be appended to (its folder cannot be made or written, the name
    // is a link or a file that cannot be written), or the empty text. Makes the folder when missing.
    static QString ErroDoLog(const QString& caminho);

private:
    TFilial* FilialAtual();
    double Marca();  // seconds since the last mark, which moves to now

    QElapsedTimer relogio_;
    qint64 marcaNs_ = 0;
    qint64 inicioFilialNs_ = 0;

    QString programa_;
    QString origem_;
    QStringList grupos_;
    QDateTime inicio_, fim_;
    std::vector<TFilial> filiais_;
    bool interrompida_ = false;
};

// A duration as the operator reads it, in Brazilian Portuguese: "0,8 s", "12,4 s" (tenths below a
// minute), "2 min 05 s", "1 h 02 min 05 s".
QString TextoDuracao(double segundos);

// Writes a report document (a separation's, a preview's), indented, replacing the file. Raises
// EVelmoraError when it cannot.
void GravaDocumentoJson(const QString& caminho, const QJsonObject& documento);

// Why a report could not be written at caminho, found before anything else is done: a symbolic link
// or a folder at that name, a missing folder, a folder or file that cannot be written. The text to
// show ("Não foi possível gravar o relatório em ...: ..."), or the empty text.
QString ProblemaDoRelatorio(const QString& caminho);
