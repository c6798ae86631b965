/*
 * Builds the dialog that shows the outcome of a finished reading, either a preview or a
 * verification, as a tree of branches, tables and notes. The constructor lays out the widgets,
 * hands the matching half of the result to one of two filling methods, and only then sizes the
 * columns, because those methods decide the headers. Both fillers walk the branches in the
 * result's order, hang problem notes under the rows they concern, and gather branch codes for the
 * summary sentence at the top. Nothing is read from a database here: every figure comes from the
 * result or is a sum of its figures.
 */
#include "ResultadoLeitura.h"

#include "Aparencia.h"
#include "GruposSeparacao.h"

#include <QBrush>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const QColor kCorProblema(0xa0, 0x10, 0x10);

// The database's own name in a path or connection string, for a branch's row; the whole is its tooltip.
QString NomeDoBanco(const QString& destino)
{
    // lastIndexOf gives -1 when a separator is absent, so a plain alias starts at 0 and is kept
    // whole, while "/dados/filial01.fdb" gives "filial01.fdb". A text ending in a separator leaves
    // an empty name, and the full text is returned instead.
    const qsizetype barra = qMax(destino.lastIndexOf(u'/'), destino.lastIndexOf(u'\\'));
    const QString nome = destino.mid(barra + 1);
    return nome.isEmpty() ? destino : nome;
}

// The core writes a message's lines apart with a carriage return.
QString Linhas(const QString& texto)
{
    // The pair must go first: replacing lone carriage returns before it would turn "\r\n" into two
    // line breaks. The copy is needed because replace changes the string in place.
    return QString(texto).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
}

// "Fornecedores, Produtos", the ticked groups by their check boxes' texts.
QString Grupos(const QStringList& chaves)
{
    // Walking kGrupos rather than the keys puts the names in the order of that table, whatever
    // order they were ticked in. A key that the table lacks is left out.
    QStringList nomes;
    for (const TGrupoSeparacao& grupo : kGrupos)
        if (chaves.contains(grupo.chave))
            nomes << grupo.rotulo;
    return nomes.isEmpty() ? QStringLiteral("nenhum (só a tabela FILIAIS)") : nomes.join(QStringLiteral(", "));
}

QString Lista(const QStringList& filiais)
{
    return filiais.join(QStringLiteral(", "));
}

// Colours only the columns the item holds at the time of the call, so the callers that want a
// whole row coloured set its texts first.
void Destaca(QTreeWidgetItem* item)
{
    for (int c = 0; c < item->columnCount(); ++c)
        item->setForeground(c, QBrush(kCorProblema));
}

} // namespace

QString TDialogoLeitura::Numero(qint64 n)
{
    // A fixed locale keeps the figures the same whatever the system's settings: 1234567 is shown
    // as "1.234.567". It is built once, on the first call.
    static const QLocale brasil(QLocale::Portuguese, QLocale::Brazil);
    return brasil.toString(n);
}

TDialogoLeitura::TDialogoLeitura(const TResultadoLeitura& resultado, QWidget* parent) : QDialog(parent)
{
    const bool previa = resultado.tipo == TTipoLeitura::Previa;
    setObjectName(previa ? QStringLiteral("dlgPrevia") : QStringLiteral("dlgVerificacao"));
    setWindowTitle(previa ? QStringLiteral("Prévia da separação") : QStringLiteral("Verificação das filiais"));
    // A dialog is a window of its own: it does not take the main window's font by itself.
    setFont(aparencia::Tahoma(11));
    setSizeGripEnabled(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);

    lblResumo = new QLabel(this);
    lblResumo->setObjectName(QStringLiteral("lblResumo"));
    // Plain text keeps Qt from guessing at rich text, so a "<" in a name or path is shown as it
    // is; lblOrigem does the same.
    lblResumo->setTextFormat(Qt::PlainText);
    lblResumo->setWordWrap(true);
    lblResumo->setFont(aparencia::Tahoma(11, true));
    layout->addWidget(lblResumo);

    lblOrigem = new QLabel(this);
    lblOrigem->setObjectName(QStringLiteral("lblOrigem"));
    lblOrigem->setTextFormat(Qt::PlainText);
    lblOrigem->setWordWrap(true);
    lblOrigem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(lblOrigem);

    trvResultado = new QTreeWidget(this);
    trvResultado->setObjectName(QStringLiteral("trvResultado"));
    trvResultado->setRootIsDecorated(true);
    // Lets the view take one height for all rows, which holds because Nota puts its text on a
    // single line.
    trvResultado->setUniformRowHeights(true);
    trvResultado->setSelectionMode(QAbstractItemView::SingleSelection);
    trvResultado->setAlternatingRowColors(true);
    layout->addWidget(trvResultado, 1);

    lblMensagens = new QLabel(QStringLiteral("Mensagens:"), this);
    lblMensagens->setObjectName(QStringLiteral("lblMensagens"));
    layout->addWidget(lblMensagens);
    memMensagens = new QPlainTextEdit(this);
    memMensagens->setObjectName(QStringLiteral("memMensagens"));
    memMensagens->setReadOnly(true);
    // Room for about five lines; longer text scrolls, and the tree, with the layout's only stretch
    // among these widgets, takes the height left over.
    memMensagens->setFixedHeight(memMensagens->fontMetrics().lineSpacing() * 5 + 10);
    memMensagens->setAccessibleName(QStringLiteral("Mensagens da %1").arg(TLeituraJanela::Nome(resultado.tipo)));
    lblMensagens->setBuddy(memMensagens);
    layout->addWidget(memMensagens);
    QStringList mensagens;
    for (const QString& m : resultado.mensagens)
        mensagens << Linhas(m);
    memMensagens->setPlainText(mensagens.join(QStringLiteral("\n")));
    // With no messages both the label and the box disappear, and the tree gets their room.
    lblMensagens->setVisible(!mensagens.isEmpty());
    memMensagens->setVisible(!mensagens.isEmpty());

    auto* botoes = new QHBoxLayout;
    botoes->addStretch(1);
    btnFechar = new QPushButton(QStringLiteral("Fechar"), this);
    btnFechar->setObjectName(QStringLiteral("btnFechar"));
    btnFechar->setDefault(true);
    btnFechar->setMinimumSize(83, 25);
    connect(btnFechar, &QPushButton::clicked, this, &QDialog::accept);
    botoes->addWidget(btnFechar);
    layout->addLayout(botoes);

    // Has to come before the header is set up: the filling method's setHeaderLabels fixes the
    // number of columns that the loop below runs over.
    if (previa)
        MostraPrevia(resultado.previa);
    else
        MostraVerificacao(resultado.verificacao);

    QHeaderView* cabecalho = trvResultado->header();
    // Otherwise the last column would also stretch and share the spare width that is meant for the
    // name column.
    cabecalho->setStretchLastSection(false);
    cabecalho->setMinimumSectionSize(72);  // room around a figure, whatever its header
    cabecalho->setSectionResizeMode(kColunaNome, QHeaderView::Stretch);
    for (int c = 1; c < trvResultado->columnCount(); ++c) {
        cabecalho->setSectionResizeMode(c, QHeaderView::ResizeToContents);
        trvResultado->headerItem()->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    }
    // Acts on the rows present now, so it follows the filling; the notes two levels down are then
    // visible at once.
    trvResultado->expandAll();
    resize(620, 440);
    btnFechar->setFocus();
}

// Adds a text row under item, across all columns. The parent must already be in the tree, since
// spanning has no effect on an item without a view. "a\r\nb" reads "a b" in the row, and the
// tooltip keeps the two lines.
QTreeWidgetItem* TDialogoLeitura::Nota(QTreeWidgetItem* item, const QString& texto, bool problema)
{
    auto* nota = new QTreeWidgetItem(item, {Linhas(texto).replace(u'\n', u' ')});
    nota->setFirstColumnSpanned(true);
    nota->setToolTip(kColunaNome, Linhas(texto));
    if (problema)
        Destaca(nota);
    return nota;
}

// A branch ends in one of three ways: never reached, failed with an error, or read, perhaps only
// in part. Only the last gets table rows and totals.
void TDialogoLeitura::MostraPrevia(const TPreviaSeparacao& previa)
{
    trvResultado->setHeaderLabels(
        {QStringLiteral("Filial / tabela"), QStringLiteral("Agora"), QStringLiteral("Depois"), QStringLiteral("Só na filial")});
    trvResultado->headerItem()->setToolTip(kColunaSomenteNaFilial,
                                           QStringLiteral("Linhas que a filial tem e que a separação não grava de volta"));
    trvResultado->setAccessibleName(QStringLiteral("Linhas de cada filial agora e depois da separação"));
    // Both values go in through one arg call, so a "%2" inside the path is not taken for the
    // second placeholder.
    lblOrigem->setText(QStringLiteral("Origem: %1\nGrupos marcados: %2").arg(previa.origem, Grupos(previa.grupos)));

    QStringList naoLidas, falhariam;
    for (const TPreviaFilial& filial : previa.filiais) {
        auto* item = new QTreeWidgetItem(trvResultado, {QStringLiteral("Filial %1 - %2").arg(filial.filial, NomeDoBanco(filial.destino))});
        item->setToolTip(kColunaNome, filial.destino);
        QFont negrito = font();
        negrito.setBold(true);
        item->setFont(kColunaNome, negrito);
        // Tested before the error and the tables, which mean nothing for a branch the reading did
        // not get to. Only the note is coloured here, not the branch's row.
        if (!filial.alcancada) {
            naoLidas << filial.filial;
            Nota(item, QStringLiteral("Não lida: a prévia foi interrompida antes desta filial."), true);
            continue;
        }
        if (!filial.erro.isEmpty()) {
            naoLidas << filial.filial;
            Destaca(item);
            Nota(item, QStringLiteral("Não lida: ") + filial.erro, true);
            continue;
        }
        // Totals over the tables present in the result: tables of 10 and 5 rows now give 15 on the
        // branch's row. After an interruption they cover just the tables read.
        qint64 atuais = 0, depois = 0, somenteNaFilial = 0;
        bool falha = false;
        for (const TPreviaTabela& t : filial.tabelas) {
            auto* linha = new QTreeWidgetItem(item, {t.tabela, Numero(t.atuais), Numero(t.depois), Numero(t.somenteNaFilial)});
            // What the separation would lose here, a few of the rows by their first columns.
            for (const QString& exemplo : t.exemplos)
                Nota(linha, QStringLiteral("Só na filial: ") + exemplo, false);
            for (const TDiferencaEsquema& d : t.falhas)
                Nota(linha, QStringLiteral("A separação falharia aqui: ") + d.Texto() + (d.motivo.isEmpty() ? QString() : QStringLiteral(": ") + d.motivo),
                     true);
            // One table that would fail marks its own row and, through falha, the whole branch and
            // the summary.
            if (!t.falhas.empty()) {
                Destaca(linha);
                falha = true;
            }
            atuais += t.atuais;
            depois += t.depois;
            somenteNaFilial += t.somenteNaFilial;
        }
        item->setText(kColunaAgora, Numero(atuais));
        item->setText(kColunaDepois, Numero(depois));
        item->setText(kColunaSomenteNaFilial, Numero(somenteNaFilial));
        if (filial.interrompida)
            Nota(item, QStringLiteral("Interrompida: as outras tabelas não foram lidas."), true);
        // Comes after the totals are set, so that the colour reaches the figures as well as the
        // name.
        if (falha) {
            falhariam << filial.filial;
            Destaca(item);
        }
        // Aligns the branch's figures and those of its direct children, the table rows; the notes
        // below the tables keep their left alignment.
        for (int c = kColunaAgora; c <= kColunaSomenteNaFilial; ++c) {
            item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
            for (int i = 0; i < item->childCount(); ++i)
                item->child(i)->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
        }
    }

    // The two additions are independent: a summary can name branches that would fail and others
    // that were not read. An interrupted branch that was reached is not listed as unread.
    QString resumo = QStringLiteral("Linhas de cada tabela nas filiais, agora e depois da separação. Nada foi gravado.");
    if (!falhariam.isEmpty())
        resumo += QStringLiteral(" A separação falharia nas filiais: %1.").arg(Lista(falhariam));
    if (!naoLidas.isEmpty())
        resumo += QStringLiteral(" Filiais não lidas: %1.").arg(Lista(naoLidas));
    lblResumo->setText(resumo);
}

// Fills the tree table by table like the preview, but a table that matches gets no notes, so what
// is expanded under the tables is only differences.
void TDialogoLeitura::MostraVerificacao(const TVerificacaoSeparacao& verificacao)
{
    trvResultado->setHeaderLabels(
        {QStringLiteral("Filial / tabela"), QStringLiteral("Esperadas"), QStringLiteral("Na filial"), QStringLiteral("Situação")});
    trvResultado->setAccessibleName(QStringLiteral("Verificação de cada filial, tabela por tabela"));
    lblOrigem->setText(QStringLiteral("Origem: %1\nGrupos marcados: %2").arg(verificacao.origem, Grupos(verificacao.grupos)));

    QStringList diferem, naoVerificadas;
    for (const TVerificacaoFilial& filial : verificacao.filiais) {
        auto* item = new QTreeWidgetItem(trvResultado, {QStringLiteral("Filial %1 - %2").arg(filial.filial, NomeDoBanco(filial.destino))});
        item->setToolTip(kColunaNome, filial.destino);
        QFont negrito = font();
        negrito.setBold(true);
        for (int c = 0; c < 4; ++c)
            item->setFont(c, negrito);
        // The first case that holds wins, so the order matters: a branch stopped midway says
        // "interrompida" even if the tables checked so far all match, and Confere decides only for
        // a branch that was reached, not interrupted and free of errors.
        const QString situacao = !filial.alcancada       ? QStringLiteral("não verificada")
                                 : filial.interrompida  ? QStringLiteral("interrompida")
                                 : !filial.erro.isEmpty() ? QStringLiteral("erro")
                                 : filial.Confere()     ? QStringLiteral("confere")
                                                        : QStringLiteral("difere");
        item->setText(kColunaSituacao, situacao);
        // Such a branch counts as not verified rather than as differing; its total cells stay
        // blank.
        if (!filial.alcancada || !filial.erro.isEmpty()) {
            naoVerificadas << filial.filial;
            Destaca(item);
            Nota(item, !filial.alcancada ? QStringLiteral("Não verificada: a verificação foi interrompida antes desta filial.")
                                         : QStringLiteral("Não verificada: ") + filial.erro,
                 true);
            continue;
        }
        qint64 esperadas = 0, naFilial = 0;
        for (const TVerificacaoTabela& t : filial.tabelas) {
            auto* linha = new QTreeWidgetItem(
                item, {t.tabela, Numero(t.esperadas), Numero(t.naFilial), t.confere ? QStringLiteral("confere") : QStringLiteral("difere")});
            esperadas += t.esperadas;
            naFilial += t.naFilial;
            // Only the two figures go to the right; the status column holds words and stays on the
            // left.
            for (int c = kColunaEsperadas; c <= kColunaNaFilial; ++c)
                linha->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
            if (t.confere)
                continue;
            Destaca(linha);
            for (const TDiferencaEsquema& d : t.esquema)
                Nota(linha, d.Texto() + (d.motivo.isEmpty() ? QString() : QStringLiteral(": ") + d.motivo), true);
            // The counts are left out only when both are zero and a schema difference already
            // explains the row. With no schema difference they are written even as "0 faltando, 0
            // sobrando", so a differing table has at least one note.
            if (t.faltando + t.sobrando > 0 || t.esquema.empty())
                Nota(linha, QStringLiteral("%1 faltando, %2 sobrando na filial").arg(Numero(t.faltando), Numero(t.sobrando)), true);
            for (const QString& l : t.somenteEsperadas)
                Nota(linha, QStringLiteral("Falta na filial: ") + l, true);
            for (const QString& l : t.somenteNaFilial)
                Nota(linha, QStringLiteral("Sobra na filial: ") + l, true);
        }
        item->setText(kColunaEsperadas, Numero(esperadas));
        item->setText(kColunaNaFilial, Numero(naFilial));
        for (int c = kColunaEsperadas; c <= kColunaNaFilial; ++c)
            item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
        if (filial.interrompida)
            Nota(item, QStringLiteral("Interrompida: as outras tabelas não foram verificadas."), true);
        // An interrupted branch is not declared different, since its remaining tables were not
        // compared; differences already found still show on its table rows.
        if (!filial.Confere() && !filial.interrompida) {
            diferem << filial.filial;
            Destaca(item);
        }
    }

    QString resumo;
    if (verificacao.Confere())
        resumo = QStringLiteral("Todas as filiais conferem com o que a separação gravaria da origem agora.");
    else if (!diferem.isEmpty())
        resumo = QStringLiteral("Filiais que diferem do que a separação gravaria da origem agora: %1.").arg(Lista(diferem));
    // The separating space is added only after an earlier sentence, so a summary made of this one
    // alone does not begin with a blank.
    if (!naoVerificadas.isEmpty())
        resumo += (resumo.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("Filiais não verificadas: %1.").arg(Lista(naoVerificadas));
    lblResumo->setText(resumo);
}
