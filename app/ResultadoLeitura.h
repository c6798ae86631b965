#pragma once
#include "LeituraJanela.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// The result of a preview or a verification made from the window, in a dialog of its own over it:
// one line that sums it up, the source and the ticked groups, then a tree with a row per branch and
// under it a row per table with the figures velmora-cli shows (preview: the rows now and after the
// separation and those only in the branch, with a few of them under the table; verification: the rows expected, the rows in the branch and whether they agree, with the
// differences found under a table that differs), what the core said while it read, and "Fechar".
// It holds no database and writes nothing; it is a child of the window and closed with it.
class TDialogoLeitura final : public QDialog {
    Q_OBJECT

public:
    TDialogoLeitura(const TResultadoLeitura& resultado, QWidget* parent);

    // A row count as the dialog shows it: Brazilian digit grouping ("230.148").
    static QString Numero(qint64 n);

    // The column of each figure in the tree.
    static constexpr int kColunaNome = 0;
    static constexpr int kColunaAgora = 1;       // preview: rows now
    static constexpr int kColunaDepois = 2;      // preview: rows after
    static constexpr int kColunaSomenteNaFilial = 3;  // preview: rows the separation would not write back
    static constexpr int kColunaEsperadas = 1;   // verification: rows expected
    static constexpr int kColunaNaFilial = 2;    // verification: rows in the branch
    static constexpr int kColunaSituacao = 3;    // verification: "confere" / "difere" / ...

private:
    void MostraPrevia(const TPreviaSeparacao& previa);
    void MostraVerificacao(const TVerificacaoSeparacao& verificacao);
    // A row of text under item that spans every column (an error, a difference).
    QTreeWidgetItem* Nota(QTreeWidgetItem* item, const QString& texto, bool problema);

    QLabel* lblResumo = nullptr;
    QLabel* lblOrigem = nullptr;
    QTreeWidget* trvResultado = nullptr;
    QLabel* lblMensagens = nullptr;
    QPlainTextEdit* memMensagens = nullptr;
    QPushButton* btnFechar = nullptr;
};
