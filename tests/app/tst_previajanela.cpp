// The preview of a separation and the verification of the branches made from the main window, on the
// offscreen platform and real Firebird files: how the operator reaches them (context menu, shortcuts,
// the tooltip of "Separar"), the window while one reads, the figures of the result dialog against
// velmora-cli's --previa and --verificar on the same databases, and a signal during a reading.
#include "Aparencia.h"
#include "Componentes.h"
#include "ContextoDoAmbiente.h"
#include "DiarioTriggers.h"
#include "Dialogos.h"
#include "ExecucaoSeparacao.h"
#include "Fixtures.h"
#include "GruposSeparacao.h"
#include "LeituraJanela.h"
#include "ResultadoLeitura.h"
#include "SinaisJanela.h"
#include "TelaPrincipal.h"
#include "ApoioJanela.h"
#include "JanelaSobTeste.h"
#include "TestSupport.h"
#include "TriggersBanco.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

#include <unistd.h>

Q_DECLARE_METATYPE(TTipoLeitura)

namespace {

using janelateste::kFiliais;
using janelateste::kSucesso;
using janelateste::PastaCapturas;

qint64 Numero(const QString& texto)
{
    bool ok = false;
    const qint64 n = QLocale(QLocale::Portuguese, QLocale::Brazil).toLongLong(texto, &ok);
    return ok ? n : -1;
}

// The figures of a result dialog's tree, one line per branch and per table:
// preview "00 5 > 52" and "00 FORNECE 1 > 43"; verification "00 confere 50 50" and "00 FORNECE 43 43 confere".
QStringList FigurasDoDialogo(const QTreeWidget& arvore, TTipoLeitura tipo)
{
    QStringList linhas;
    for (int i = 0; i < arvore.topLevelItemCount(); ++i) {
        const QTreeWidgetItem* filial = arvore.topLevelItem(i);
        const QString codigo = filial->text(0).mid(7, 2);  // "Filial 00 - ..."
        if (tipo == TTipoLeitura::Previa)
            linhas << QStringLiteral("%1 %2 > %3").arg(codigo).arg(Numero(filial->text(1))).arg(Numero(filial->text(2)));
        else
            linhas << QStringLiteral("%1 %2 %3 %4").arg(codigo, filial->text(3)).arg(Numero(filial->text(1))).arg(Numero(filial->text(2)));
        for (int j = 0; j < filial->childCount(); ++j) {
            const QTreeWidgetItem* t = filial->child(j);
            if (t->isFirstColumnSpanned())
                continue;  // a note, not a table
            if (tipo == TTipoLeitura::Previa)
                linhas << QStringLiteral("%1 %2 %3 > %4").arg(codigo, t->text(0)).arg(Numero(t->text(1))).arg(Numero(t->text(2)));
            else
                linhas << QStringLiteral("%1 %2 %3 %4 %5").arg(codigo, t->text(0)).arg(Numero(t->text(1))).arg(Numero(t->text(2))).arg(t->text(3));
        }
    }
    return linhas;
}

// The same lines from velmora-cli's report.
QStringList FigurasDoRelatorio(const QJsonObject& relatorio, TTipoLeitura tipo)
{
    QStringList linhas;
    for (const QJsonValue& f : relatorio.value(QStringLiteral("filiais")).toArray()) {
        const QJsonObject filial = f.toObject();
        const QString codigo = filial.value(QStringLiteral("filial")).toString();
        const QJsonArray tabelas = filial.value(QStringLiteral("tabelas")).toArray();
        if (tipo == TTipoLeitura::Previa) {
            linhas << QStringLiteral("%1 %2 > %3")
                          .arg(codigo)
                          .arg(filial.value(QStringLiteral("linhasAtuais")).toInteger())
                          .arg(filial.value(QStringLiteral("linhasDepois")).toInteger());
        } else {
            qint64 esperadas = 0, naFilial = 0;
            for (const QJsonValue& t : tabelas) {
                esperadas += t[QStringLiteral("linhasEsperadas")].toInteger();
                naFilial += t[QStringLiteral("linhasNaFilial")].toInteger();
            }
            linhas << QStringLiteral("%1 %2 %3 %4").arg(codigo, filial.value(QStringLiteral("status")).toString()).arg(esperadas).arg(naFilial);
        }
        for (const QJsonValue& v : tabelas) {
            const QJsonObject t = v.toObject();
            const QString nome = t.value(QStringLiteral("tabela")).toString();
            if (tipo == TTipoLeitura::Previa)
                linhas << QStringLiteral("%1 %2 %3 > %4")
                              .arg(codigo, nome)
                              .arg(t.value(QStringLiteral("linhasAtuais")).toInteger())
                              .arg(t.value(QStringLiteral("linhasDepois")).toInteger());
            else
                linhas << QStringLiteral("%1 %2 %3 %4 %5")
                              .arg(codigo, nome)
                              .arg(t.value(QStringLiteral("linhasEsperadas")).toInteger())
                              .arg(t.value(QStringLiteral("linhasNaFilial")).toInteger())
                              .arg(t.value(QStringLiteral("confere")).toBool() ? QStringLiteral("confere") : QStringLiteral("difere"));
        }
    }
    return linhas;
}

// The notes under a branch's table in the dialog (differences, rows shown).
QStringList NotasDaTabela(const QTreeWidget& arvore, const QString& filial, const QString& tabela)
{
    QStringList notas;
    for (int i = 0; i < arvore.topLevelItemCount(); ++i) {
        const QTreeWidgetItem* f = arvore.topLevelItem(i);
        if (!f->text(0).startsWith(QStringLiteral("Filial ") + filial))
            continue;
        for (int j = 0; j < f->childCount(); ++j)
            if (f->child(j)->text(0) == tabela)
                for (int k = 0; k < f->child(j)->childCount(); ++k)
                    notas << f->child(j)->child(k)->text(0);
    }
    return notas;
}

} // namespace

class TestPreviaJanela : public TesteJanela {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void menuEAtalhos();
    void previaIgualACli_data();
    void previaIgualACli();
    void previaMostraOQueSoAFilialTem();
    void verificacaoIgualACli_data();
    void verificacaoIgualACli();
    void bancoQueNaoLe_data();
    void bancoQueNaoLe();
    void caminhosVazios_data();
    void caminhosVazios();
    void bancoRepetido();
    void diarioPostoEmDiaAntes();
    void duranteALeitura_data();
    void duranteALeitura();
    void pararALeitura();
    void sinalDuranteALeitura_data();
    void sinalDuranteALeitura();

private:
    void PreparaArquivos();
    void EscolheTudo();
    void Marca(const QStringList& marcas);
    // Ctrl+P or Ctrl+R on the window, then its loop until the reading has ended; the result dialog.
    TDialogoLeitura* Le(TTipoLeitura tipo);
    // velmora-cli --previa / --verificar on the prepared files with these groups; its report.
    QJsonObject Cli(TTipoLeitura tipo, const QStringList& marcas);
    // What the window's own check of a run leaves, and a reading's: no reading, its two entries back.
    void VerificaRestaurada();

    std::unique_ptr<SeparationFiles> arquivos_;
    QStringList filiais_;
    TestDir dados_;
};

void TestPreviaJanela::initTestCase()
{
    QVERIFY(dados_.IsValid());
    // The window appends each run's report to the log in the user's data folder: keep it in the test's.
    PreparaProcesso(dados_.Path(QStringLiteral("dados")));
}

void TestPreviaJanela::init()
{
    AbreJanela();
    AtivaJanela();
}

void TestPreviaJanela::cleanup()
{
    janela_.reset();
    arquivos_.reset();
}

// A source with rows for every branch in every group, the four branches with one old row in each table.
void TestPreviaJanela::PreparaArquivos()
{
    arquivos_ = std::make_unique<SeparationFiles>();
    TestConnection s(arquivos_->source);
    FillSourceSingleTables(s);
    for (int i = 1; i <= 40; ++i)
        s.Exec(QStringLiteral("INSERT INTO FORNECE (CODFORNEC, CODEMPRESA, RAZAOSOCIAL) VALUES (:C, '00', :R)"),
               {QStringLiteral("S%1").arg(i), QStringLiteral("Fornecedor %1").arg(i)});
    FillSourceOneProductPerBranch(s);
    s.Commit();
    filiais_.clear();
    for (const QString& f : kFiliais)
        filiais_ << arquivos_->Branch(f);
}

void TestPreviaJanela::EscolheTudo()
{
    EscolheSemAvisos(QStringList{arquivos_->source} + filiais_);
}

void TestPreviaJanela::Marca(const QStringList& marcas)
{
    for (const TGrupoSeparacao& grupo : kGrupos)
        qobject_cast<QCheckBox*>(Controle(grupo.marca))->setChecked(marcas.contains(grupo.marca));
}

TDialogoLeitura* TestPreviaJanela::Le(TTipoLeitura tipo)
{
    QTest::keyClick(janela_.get(), tipo == TTipoLeitura::Previa ? Qt::Key_P : Qt::Key_R, Qt::ControlModifier);
    if (!janela_->Lendo())
        return nullptr;  // not started
    if (!QTest::qWaitFor([&] { return !janela_->Lendo(); }, 300000))
        return nullptr;
    QCoreApplication::processEvents();
    for (auto* dialogo : janela_->findChildren<TDialogoLeitura*>())
        if (dialogo->isVisible())
            return dialogo;
    return nullptr;
}

QJsonObject TestPreviaJanela::Cli(TTipoLeitura tipo, const QStringList& marcas)
{
    const QString relatorio = arquivos_->dir.Path(QStringLiteral("relatorio-%1.json").arg(int(tipo)));
    QFile::remove(relatorio);
    QStringList args{QStringLiteral("--origem"), arquivos_->source,
                     tipo == TTipoLeitura::Previa ? QStringLiteral("--previa") : QStringLiteral("--verificar"), QStringLiteral("--relatorio"),
                     relatorio};
    for (int i = 0; i < 4; ++i)
        args << QStringLiteral("--filial") + kFiliais[i] << filiais_[i];
    for (const TGrupoSeparacao& grupo : kGrupos)
        if (marcas.contains(grupo.marca))
            args << grupo.opcao;
    QProcess cli;
    cli.start(QStringLiteral(VELMORA_CLI), args);
    if (!cli.waitForFinished(180000) || cli.exitStatus() != QProcess::NormalExit || cli.exitCode() > 1) {
        qWarning("velmora-cli: %d %s", cli.exitCode(), cli.readAllStandardError().constData());
        return {};
    }
    QFile f(relatorio);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

void TestPreviaJanela::VerificaRestaurada()
{
    QVERIFY(!janela_->Lendo());
    TesteJanela::VerificaRestaurada();
    if (QTest::currentTestFailed())
        return;
    for (const char* nome : {"actPrevia", "actVerificacao"})
        QVERIFY2(janela_->findChild<QAction*>(QString::fromLatin1(nome))->isEnabled(), nome);
    QCOMPARE(static_cast<TRotulo*>(Controle(QStringLiteral("lblInfo")))->text(), QString());
}

// The operator finds both in a menu on the right button, anywhere on the window, with their shortcuts,
// and in the tooltip of "Separar"; the form itself shows nothing more than its own controls.
void TestPreviaJanela::menuEAtalhos()
{
    QStringList geometrias;
    for (QWidget* w : janela_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!w->isWindow() && w->isVisible()) {
            QVERIFY2(janelateste::ControlesDaJanela().contains(w->objectName()), qPrintable(w->objectName()));
            geometrias << w->objectName();
        }
    QCOMPARE(geometrias.size(), janelateste::ControlesDaJanela().size());

    auto* menu = janela_->findChild<QMenu*>(QStringLiteral("mnuLeituras"));
    QVERIFY(menu);
    // On the background, on a label and on a (display only) path field.
    for (const char* onde : {"", "Label3", "edtCaminhoFilial02", "gbxTabelasConverter"}) {
        QWidget* alvo = *onde ? Controle(QString::fromLatin1(onde)) : janela_.get();
        QVERIFY2(alvo, onde);
        const QPoint ponto = *onde ? QPoint(5, 5) : QPoint(300, 305);
        QContextMenuEvent evento(QContextMenuEvent::Mouse, ponto, alvo->mapToGlobal(ponto));
        QApplication::sendEvent(alvo, &evento);
        QTRY_VERIFY2(menu->isVisible(), onde);
        if (!*onde) {
            QCOMPARE(menu->font().family(), QStringLiteral("Tahoma"));
            if (tahoma_)
                QCOMPARE(QFontInfo(menu->font()).family(), QStringLiteral("Tahoma"));
            QVERIFY(menu->grab().toImage().save(PastaCapturas() + QStringLiteral("/previajanela-menu.png")));
        }
        menu->close();
        QTRY_VERIFY(!menu->isVisible());
    }
    const QList<QAction*> acoes = menu->actions();
    QCOMPARE(acoes.size(), 9);  // with a separator before the last run's summary, one before the undo, and one before the stop
    QCOMPARE(acoes[0]->text(), QStringLiteral("Prévia da separação..."));
    QCOMPARE(acoes[0]->shortcut(), QKeySequence(QStringLiteral("Ctrl+P")));
    QCOMPARE(acoes[1]->text(), QStringLiteral("Verificar as filiais..."));
    QCOMPARE(acoes[1]->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));
    QVERIFY(acoes[2]->isSeparator());
    QCOMPARE(acoes[3]->text(), QStringLiteral("Resumo da última separação..."));
    QCOMPARE(acoes[3]->shortcut(), QKeySequence(QStringLiteral("Ctrl+U")));
    QVERIFY(acoes[4]->isSeparator());
    QCOMPARE(acoes[5]->text(), QStringLiteral("Desfazer a última separação…"));
    QVERIFY(acoes[6]->isCheckable() && !acoes[6]->isChecked());
    QVERIFY(acoes[7]->isSeparator());
    QCOMPARE(acoes[8]->text(), QStringLiteral("Parar..."));
    QCOMPARE(acoes[8]->shortcut(), QKeySequence(Qt::Key_Escape));
    QVERIFY2(!acoes[8]->isEnabled(), "nothing to stop");
    const QString dica = Controle(QStringLiteral("btnConverter"))->toolTip();
    QVERIFY2(dica.contains(QStringLiteral("Prévia da separação: Ctrl+P")) && dica.contains(QStringLiteral("Verificar as filiais: Ctrl+R"))
                 && dica.contains(QStringLiteral("Resumo da última separação: Ctrl+U")) && dica.contains(QStringLiteral("Parar: Esc")),
             qPrintable(dica));

    // The tooltip as the mouse brings it up, in the window's font.
    QWidget* separar = Controle(QStringLiteral("btnConverter"));
    QHelpEvent pedido(QEvent::ToolTip, QPoint(10, 10), separar->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(separar, &pedido);
    QWidget* balao = nullptr;
    QTRY_VERIFY([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == u"qtooltip_label" && w->isVisible())
                balao = w;
        return balao != nullptr;
    }());
    QCOMPARE(qobject_cast<QLabel*>(balao)->text(), dica);
    QCOMPARE(balao->font().family(), QStringLiteral("Tahoma"));
    QVERIFY(balao->grab().toImage().save(PastaCapturas() + QStringLiteral("/previajanela-dica.png")));
    balao->hide();

    // The menu's entry starts the reading as its shortcut does (here with nothing picked: the warning).
    acoes[0]->trigger();
    QCOMPARE(dialogos_.Textos(), QStringList{AvisoCaminhoVazio({})});
    QVERIFY(!janela_->Lendo());
}

void TestPreviaJanela::previaIgualACli_data()
{
    QTest::addColumn<QStringList>("marcas");
    QTest::newRow("suppliers") << QStringList{"chkFornecedores"};
    QTest::newRow("every group") << QStringList{"chkClientes", "chkFornecedores", "chkProdutos", "chkContasPagar", "chkContasReceber"};
}

// The preview's figures are velmora-cli's; "now" is what each branch table holds, "after" what the
// separation then writes; nothing is written by the preview.
void TestPreviaJanela::previaIgualACli()
{
    QFETCH(QStringList, marcas);
    PreparaArquivos();
    EscolheTudo();
    Marca(marcas);
    const QStringList antes = AllBranchesDump(*arquivos_);
    QWidget* separar = Controle(QStringLiteral("btnConverter"));
    separar->setFocus();

    TDialogoLeitura* dialogo = Le(TTipoLeitura::Previa);
    QVERIFY2(dialogo, qPrintable(dialogos_.Textos().join(u'\n')));
    QVERIFY2(dialogos_.caixas.empty(), qPrintable(dialogos_.Textos().join(u'\n')));
    VerificaRestaurada();
    QCOMPARE(dialogo->objectName(), QStringLiteral("dlgPrevia"));
    QCOMPARE(dialogo->windowTitle(), QStringLiteral("Prévia da separação"));
    QVERIFY(dialogo->isModal());
    auto* arvore = dialogo->findChild<QTreeWidget*>(QStringLiteral("trvResultado"));
    QVERIFY(arvore);
    QCOMPARE(arvore->headerItem()->text(0), QStringLiteral("Filial / tabela"));
    QCOMPARE(arvore->headerItem()->text(1), QStringLiteral("Agora"));
    QCOMPARE(arvore->headerItem()->text(2), QStringLiteral("Depois"));
    const QString resumo = dialogo->findChild<QLabel*>(QStringLiteral("lblResumo"))->text();
    QCOMPARE(resumo, QStringLiteral("Linhas de cada tabela nas filiais, agora e depois da separação. Nada foi gravado."));
    QVERIFY(dialogo->findChild<QLabel*>(QStringLiteral("lblOrigem"))->text().startsWith(QStringLiteral("Origem: ") + arquivos_->source));
    QVERIFY(!dialogo->findChild<QPlainTextEdit*>(QStringLiteral("memMensagens"))->isVisible());

    const QStringList figuras = FigurasDoDialogo(*arvore, TTipoLeitura::Previa);
    const QJsonObject relatorio = Cli(TTipoLeitura::Previa, marcas);
    QVERIFY(!relatorio.isEmpty());
    QCOMPARE(figuras, FigurasDoRelatorio(relatorio, TTipoLeitura::Previa));
    QCOMPARE(AllBranchesDump(*arquivos_), antes);  // the preview wrote nothing

    // The figures seen in the tree are the branch tables' counts, now and after the separation.
    // The tables of each branch as the tree lists them, with a figure of each: a column of the tree,
    // or the table's count in the branch now.
    const auto NaArvore = [&](int coluna) {
        QStringList linhas;
        for (int i = 0; i < 4; ++i) {
            std::unique_ptr<TestConnection> b;
            if (coluna < 0)
                b = std::make_unique<TestConnection>(filiais_[i]);
            const QTreeWidgetItem* f = arvore->topLevelItem(i);
            for (int j = 0; j < f->childCount(); ++j) {
                const QTreeWidgetItem* t = f->child(j);
                if (t->isFirstColumnSpanned())
                    continue;
                const qint64 n = coluna < 0 ? b->Value(QStringLiteral("SELECT COUNT(*) FROM ") + t->text(0)).toLongLong() : Numero(t->text(coluna));
                linhas << kFiliais[i] + u' ' + t->text(0) + u' ' + QString::number(n);
            }
        }
        return linhas;
    };
    QCOMPARE(NaArvore(-1), NaArvore(TDialogoLeitura::kColunaAgora));
    const QStringList depois = NaArvore(TDialogoLeitura::kColunaDepois);
    qint64 total = 0;
    for (const QString& l : depois)
        total += l.section(u' ', 2).toLongLong();
    QVERIFY(total > 4 * 4);  // more than the old rows: the figures are the source's
    if (marcas.size() > 1) {
        // The window's texts fit: the result seen with every group, in Tahoma, nothing cut.
        QCOMPARE(dialogo->font().family(), QStringLiteral("Tahoma"));
        if (tahoma_)
            QCOMPARE(QFontInfo(arvore->font()).family(), QStringLiteral("Tahoma"));
        for (int c = 1; c < arvore->columnCount(); ++c)
            QVERIFY(arvore->header()->sectionSize(c) >= arvore->fontMetrics().horizontalAdvance(arvore->headerItem()->text(c)));
        for (int i = 0; i < arvore->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* f = arvore->topLevelItem(i);
            QFontMetrics negrito(f->font(0));
            QVERIFY2(arvore->visualItemRect(f).width() >= negrito.horizontalAdvance(f->text(0)), qPrintable(f->text(0)));
        }
        QVERIFY(dialogo->grab().toImage().save(PastaCapturas() + QStringLiteral("/previajanela-previa.png")));
    }
    // Return closes it, and the window is as before.
    QTest::keyClick(dialogo, Qt::Key_Return);
    QTRY_VERIFY(janela_->findChildren<TDialogoLeitura*>().isEmpty());
    QCOMPARE(janela_->focusWidget(), separar);  // where the operator was before the reading

    Separa();
    QCOMPARE(dialogos_.Textos(), QStringList{kSucesso});
    QStringList gravadas;
    for (int i = 0; i < 4; ++i) {
        TestConnection b(filiais_[i]);
        for (const QString& l : depois.filter(QRegularExpression(QStringLiteral("^") + kFiliais[i] + u' ')))
            gravadas << kFiliais[i] + u' ' + l.section(u' ', 1, 1) + u' '
                            + QString::number(b.Value(QStringLiteral("SELECT COUNT(*) FROM ") + l.section(u' ', 1, 1)).toLongLong());
    }
    QCOMPARE(gravadas, depois);  // what the preview said the separation would leave
}

// After a separation, branch 02 given rows of its own (suppliers the source lacks, a product's photo
// changed, a duplicated payable): the dialog's column "Só na filial" counts them per table and branch,
// 0 wherever every row comes back, a few shown under their table, all as velmora-cli's report says.
void TestPreviaJanela::previaMostraOQueSoAFilialTem()
{
    PreparaArquivos();
    EscolheTudo();
    const QStringList todas{"chkClientes", "chkFornecedores", "chkProdutos", "chkContasPagar", "chkContasReceber"};
    Marca(todas);
    Separa();
    QCOMPARE(dialogos_.Textos(), QStringList{kSucesso});
    dialogos_.caixas.clear();
    {
        TestConnection b(filiais_[2]);
        for (int i = 1; i <= 4; ++i)
            b.Exec(QStringLiteral("INSERT INTO FORNECE (CODFORNEC, CODEMPRESA, RAZAOSOCIAL) VALUES (:C, '02', :R)"),
                   {QStringLiteral("X%1").arg(i), QStringLiteral("Só da filial %1").arg(i)});
        QByteArray foto(50000, '\0');
        for (int i = 0; i < foto.size(); ++i)
            foto[i] = char(i * 7);
        b.Exec(QStringLiteral("UPDATE PRODUTO SET FOTO = :F"), {foto});
        b.Exec(QStringLiteral("INSERT INTO DOCUPAG SELECT * FROM DOCUPAG WHERE DOCUMENTO = 'P2-1'"));
        b.Commit();
    }

    TDialogoLeitura* dialogo = Le(TTipoLeitura::Previa);
    QVERIFY2(dialogo, qPrintable(dialogos_.Textos().join(u'\n')));
    QVERIFY2(dialogos_.caixas.empty(), qPrintable(dialogos_.Textos().join(u'\n')));
    auto* arvore = dialogo->findChild<QTreeWidget*>(QStringLiteral("trvResultado"));
    QVERIFY(arvore);
    QCOMPARE(arvore->headerItem()->text(TDialogoLeitura::kColunaSomenteNaFilial), QStringLiteral("Só na filial"));
    QStringList noDialogo;
    for (int i = 0; i < arvore->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* f = arvore->topLevelItem(i);
        noDialogo << kFiliais[i] + u' ' + QString::number(Numero(f->text(TDialogoLeitura::kColunaSomenteNaFilial)));
        for (int j = 0; j < f->childCount(); ++j) {
            const QTreeWidgetItem* t = f->child(j);
            if (t->isFirstColumnSpanned())
                continue;
            noDialogo << kFiliais[i] + u' ' + t->text(0) + u' ' + QString::number(Numero(t->text(TDialogoLeitura::kColunaSomenteNaFilial)));
            for (int k = 0; k < t->childCount(); ++k)
                noDialogo << kFiliais[i] + u' ' + t->text(0) + QStringLiteral(": ") + t->child(k)->text(0);
        }
    }
    // The same lines from velmora-cli's report.
    const QJsonObject relatorio = Cli(TTipoLeitura::Previa, todas);
    QVERIFY(!relatorio.isEmpty());
    QStringList doCli;
    for (const QJsonValue& v : relatorio.value(QStringLiteral("filiais")).toArray()) {
        const QString codigo = v[QStringLiteral("filial")].toString();
        doCli << codigo + u' ' + QString::number(v[QStringLiteral("linhasSomenteNaFilial")].toInteger());
        for (const QJsonValue& t : v[QStringLiteral("tabelas")].toArray()) {
            const QString tabela = t[QStringLiteral("tabela")].toString();
            doCli << codigo + u' ' + tabela + u' ' + QString::number(t[QStringLiteral("linhasSomenteNaFilial")].toInteger());
            for (const QJsonValue& e : t[QStringLiteral("somenteNaFilial")].toArray())
                doCli << codigo + u' ' + tabela + QStringLiteral(": Só na filial: ") + e.toString();
        }
    }
    QCOMPARE(noDialogo, doCli);

    // Only branch 02 holds rows of its own: four suppliers (three shown), the changed photo, the duplicate.
    QCOMPARE(noDialogo.filter(QRegularExpression(QStringLiteral("^0[013] .* [1-9][0-9]*$"))), QStringList());
    QCOMPARE(noDialogo.filter(QRegularExpression(QStringLiteral("^02 [A-Z]+ [1-9][0-9]*$"))),
             (QStringList{"02 FORNECE 4", "02 PRODUTO 1", "02 DOCUPAG 1"}));
    QVERIFY(noDialogo.contains(QStringLiteral("02 6")));
    QVERIFY(noDialogo.contains(QStringLiteral("02 MVGERAL 0")));
    QCOMPARE(noDialogo.filter(QStringLiteral("02 FORNECE: ")),
             (QStringList{"02 FORNECE: Só na filial: CODFORNEC=X1 | CODEMPRESA=02 | RAZAOSOCIAL=Só da filial 1 | CNPJ=NULL",
                          "02 FORNECE: Só na filial: CODFORNEC=X2 | CODEMPRESA=02 | RAZAOSOCIAL=Só da filial 2 | CNPJ=NULL",
                          "02 FORNECE: Só na filial: CODFORNEC=X3 | CODEMPRESA=02 | RAZAOSOCIAL=Só da filial 3 | CNPJ=NULL"}));
    QVERIFY2(noDialogo.filter(QStringLiteral("02 DOCUPAG: ")).constFirst().contains(QStringLiteral("DOCUMENTO=P2-1")),
             qPrintable(noDialogo.join(u'\n')));
    // The existing summary stays as it was: the rows only in a branch are not a failure.
    QCOMPARE(dialogo->findChild<QLabel*>(QStringLiteral("lblResumo"))->text(),
             QStringLiteral("Linhas de cada tabela nas filiais, agora e depois da separação. Nada foi gravado."));
    for (int c = 1; c < arvore->columnCount(); ++c)
        QVERIFY(arvore->header()->sectionSize(c) >= arvore->fontMetrics().horizontalAdvance(arvore->headerItem()->text(c)));
    QVERIFY(dialogo->grab().toImage().save(PastaCapturas() + QStringLiteral("/previajanela-somente-na-filial.png")));
    QTest::keyClick(dialogo, Qt::Key_Return);
    QTRY_VERIFY(janela_->findChildren<TDialogoLeitura*>().isEmpty());
}

void TestPreviaJanela::verificacaoIgualACli_data()
{
    QTest::addColumn<QString>("mexida");   // SQL run on the branch after the separation
    QTest::addColumn<int>("filial");
    QTest::addColumn<QString>("tabela");   // the table that then differs
    QTest::addColumn<int>("faltando");
    QTest::addColumn<int>("sobrando");
    QTest::newRow("as separated") << QString() << -1 << QString() << 0 << 0;
    QTest::newRow("row changed") << "UPDATE FORNECE SET RAZAOSOCIAL = 'Mudado' WHERE CODFORNEC = 'S7'" << 1 << "FORNECE" << 1 << 1;
    QTest::newRow("row deleted") << "DELETE FROM DOCUPAG WHERE DOCUMENTO = 'P2-1'" << 2 << "DOCUPAG" << 1 << 0;
    QTest::newRow("row added") << "INSERT INTO FORNECE (CODFORNEC, CODEMPRESA, RAZAOSOCIAL) VALUES ('X9', '00', 'Intruso')" << 3 << "FORNECE"
                               << 0 << 1;
}

// After a separation from the window every table agrees; a branch row changed afterwards makes that
// table and branch differ; the window's verdicts and figures are velmora-cli's.
void TestPreviaJanela::verificacaoIgualACli()
{
    QFETCH(QString, mexida);
    QFETCH(int, filial);
    QFETCH(QString, tabela);
    QFETCH(int, faltando);
    QFETCH(int, sobrando);
    const QStringList marcas{"chkFornecedores", "chkContasPagar"};
    PreparaArquivos();
    EscolheTudo();
    Marca(marcas);
    Separa();
    QCOMPARE(dialogos_.Textos(), QStringList{kSucesso});
    dialogos_.caixas.clear();
    if (!mexida.isEmpty()) {
        TestConnection b(filiais_[filial]);
        b.ExecCommit(mexida);
    }

    TDialogoLeitura* dialogo = Le(TTipoLeitura::Verificacao);
    QVERIFY(dialogo);
    VerificaRestaurada();
    QCOMPARE(dialogo->objectName(), QStringLiteral("dlgVerificacao"));
    QCOMPARE(dialogo->windowTitle(), QStringLiteral("Verificação das filiais"));
    auto* arvore = dialogo->findChild<QTreeWidget*>(QStringLiteral("trvResultado"));
    QVERIFY(arvore);
    const QStringList figuras = FigurasDoDialogo(*arvore, TTipoLeitura::Verificacao);
    const QJsonObject relatorio = Cli(TTipoLeitura::Verificacao, marcas);
    QVERIFY(!relatorio.isEmpty());
    QCOMPARE(figuras, FigurasDoRelatorio(relatorio, TTipoLeitura::Verificacao));
    QCOMPARE(figuras.size(), 4 * 4);  // each branch and its FILIAIS, FORNECE and DOCUPAG

    const QString resumo = dialogo->findChild<QLabel*>(QStringLiteral("lblResumo"))->text();
    const auto* mensagens = dialogo->findChild<QPlainTextEdit*>(QStringLiteral("memMensagens"));
    if (filial < 0) {
        for (const QString& l : figuras)
            QVERIFY2(l.contains(QStringLiteral(" confere")), qPrintable(l));
        QCOMPARE(resumo, QStringLiteral("Todas as filiais conferem com o que a separação gravaria da origem agora."));
        QVERIFY(!mensagens->isVisible());
        QVERIFY(dialogo->grab().toImage().save(PastaCapturas() + QStringLiteral("/previajanela-verificacao.png")));
    } else {
        const QString codigo = kFiliais[filial];
        for (const QString& l : figuras) {
            const bool deveDiferir = l.startsWith(codigo + u' ') && (l.split(u' ').size() == 4 || l.section(u' ', 1, 1) == tabela);
            QVERIFY2(l.contains(QStringLiteral(" difere")) == deveDiferir, qPrintable(l));
        }
        QCOMPARE(resumo, QStringLiteral("Filiais que diferem do que a separação gravaria da origem agora: %1.").arg(codigo));
        const QStringList notas = NotasDaTabela(*arvore, codigo, tabela);
        QVERIFY2(notas.contains(QStringLiteral("%1 faltando, %2 sobrando na filial").arg(faltando).arg(sobrando)), qPrintable(notas.join(u'\n')));
        QCOMPARE(notas.filter(QRegularExpression(QStringLiteral("^Falta na filial: "))).size(), faltando);
        QCOMPARE(notas.filter(QRegularExpression(QStringLiteral("^Sobra na filial: "))).size(), sobrando);
        // What the core said of it is in the dialog, not in boxes of their own.
        QVERIFY(dialogos_.caixas.empty());
        QVERIFY(mensagens->isVisible());
        QVERIFY2(mensagens->toPlainText().contains(QStringLiteral("Filial %1: a tabela %2 difere: %3 faltando, %4 sobrando.")
                                                       .arg(codigo, tabela)
                                                       .arg(faltando)
                                                       .arg(sobrando)),
                 qPrintable(mensagens->toPlainText()));
        if (filial == 1)
            QVERIFY(dialogo->grab().toImage().save(PastaCapturas() + QStringLiteral("/previajanela-verificacao-difere.png")));
    }
    dialogo->findChild<QPushButton*>(QStringLiteral("btnFechar"))->click();
    QTRY_VERIFY(janela_->findChildren<TDialogoLeitura*>().isEmpty());
    for (const QString& arquivo : QStringList{arquivos_->source} + filiais_)
        QVERIFY2(LivreParaOutroProcesso(arquivo), qPrintable(arquivo));
}

void TestPreviaJanela::bancoQueNaoLe_data()
{
    QTest::addColumn<int>("tipo");
    QTest::addColumn<int>("qual");  // 0 the source, 1 to 4 the branches
    QTest::newRow("source, preview") << int(TTipoLeitura::Previa) << 0;
    QTest::newRow("branch 02, preview") << int(TTipoLeitura::Previa) << 3;
    QTest::newRow("source, verification") << int(TTipoLeitura::Verificacao) << 0;
    QTest::newRow("branch 02, verification") << int(TTipoLeitura::Verificacao) << 3;
}

// A database that is not one: the branches it keeps from being read say so in the result, with the
// engine's reason among its messages, instead of a box each; the others are read as velmora-cli reads them.
void TestPreviaJanela::bancoQueNaoLe()
{
    QFETCH(int, tipo);
    QFETCH(int, qual);
    const TTipoLeitura leitura = TTipoLeitura(tipo);
    PreparaArquivos();
    const QString texto = MakeUnusableDatabase(QStringLiteral("texto"), arquivos_->dir.Path(QStringLiteral("TEXTO.FB")));
    if (qual == 0)
        arquivos_->source = texto;
    else
        filiais_[qual - 1] = texto;
    Escolhe(QStringList{arquivos_->source} + filiais_);
    QCOMPARE(dialogos_.caixas.size(), size_t(qual == 0 ? 1 : 0));  // a source is tried at its pick
    dialogos_.caixas.clear();
    Marca({"chkFornecedores"});
    TDialogoLeitura* dialogo = Le(leitura);
    QVERIFY(dialogo);
    QVERIFY2(dialogos_.caixas.empty(), qPrintable(dialogos_.Textos().join(u'\n')));
    VerificaRestaurada();

    const QStringList naoLidas = qual == 0 ? kFiliais : QStringList{kFiliais[qual - 1]};
    const QString resumo = dialogo->findChild<QLabel*>(QStringLiteral("lblResumo"))->text();
    const QString frase = leitura == TTipoLeitura::Previa ? QStringLiteral("Filiais não lidas: %1.") : QStringLiteral("Filiais não verificadas: %1.");
    QVERIFY2(resumo.endsWith(frase.arg(naoLidas.join(QStringLiteral(", ")))), qPrintable(resumo));
    const auto* arvore = dialogo->findChild<QTreeWidget*>(QStringLiteral("trvResultado"));
    const QString nota = leitura == TTipoLeitura::Previa ? QStringLiteral("Não lida: ") : QStringLiteral("Não verificada: ");
    const QString motivo = qual == 0 ? QStringLiteral("Não foi possível se conectar ao banco de origem.")
                                     : QStringLiteral("Não foi possível se conectar ao banco de destino.");
    for (int i = 0; i < 4; ++i) {
        const QTreeWidgetItem* f = arvore->topLevelItem(i);
        const bool lida = !naoLidas.contains(kFiliais[i]);
        QCOMPARE(f->childCount() > 0 && f->child(0)->text(0).startsWith(nota + motivo), !lida);
        if (leitura == TTipoLeitura::Verificacao)
            QCOMPARE(f->text(TDialogoLeitura::kColunaSituacao) == u"erro", !lida);
    }
    const QString mensagens = dialogo->findChild<QPlainTextEdit*>(QStringLiteral("memMensagens"))->toPlainText();
    QVERIFY2(mensagens.contains(motivo), qPrintable(mensagens));
    if (qual == 0) {
        QCOMPARE(mensagens.count(motivo), 1);  // said once for the whole reading
    } else {
        QVERIFY2(mensagens.contains(QStringLiteral("Filial 02: ") + motivo), qPrintable(mensagens));
        // The branches that could be read have velmora-cli's figures.
        QStringList daJanela, daCli;
        const QJsonObject relatorio = Cli(leitura, {"chkFornecedores"});
        QVERIFY(!relatorio.isEmpty());
        for (const QString& l : FigurasDoDialogo(*arvore, leitura))
            if (!l.startsWith(QStringLiteral("02 ")))
                daJanela << l;
        for (const QString& l : FigurasDoRelatorio(relatorio, leitura))
            if (!l.startsWith(QStringLiteral("02 ")))
                daCli << l;
        QCOMPARE(daJanela, daCli);
        QCOMPARE(daJanela.size(), 3 * 3);
    }
    if (qual == 0 && leitura == TTipoLeitura::Previa)
        QVERIFY(dialogo->grab().toImage().save(PastaCapturas() + QStringLiteral("/previajanela-previa-sem-origem.png")));
}

void TestPreviaJanela::caminhosVazios_data()
{
    QTest::addColumn<QList<int>>("vazios");  // 0 the source, 1 to 4 the branches
    QTest::addColumn<int>("tipo");
    QTest::newRow("no source, preview") << QList<int>{0} << int(TTipoLeitura::Previa);
    QTest::newRow("no branch 02, verification") << QList<int>{3} << int(TTipoLeitura::Verificacao);
    QTest::newRow("nothing, preview") << QList<int>{0, 1, 2, 3, 4} << int(TTipoLeitura::Previa);
}

// An empty path is warned of as "Separar" warns of it, and nothing is read.
void TestPreviaJanela::caminhosVazios()
{
    QFETCH(QList<int>, vazios);
    QFETCH(int, tipo);
    PreparaArquivos();
    const QStringList todos = QStringList{arquivos_->source} + filiais_;
    for (int i = 0; i < 5; ++i)
        dialogos_.respostas << (vazios.contains(i) ? QString() : todos[i]);
    for (const char* botao : {"btnAbrirOrigem", "btnAbrirFilial00", "btnAbrirFilial01", "btnAbrirFilial02", "btnAbrirFilial03"})
        QTest::mouseClick(qobject_cast<QPushButton*>(Controle(QString::fromLatin1(botao))), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!janela_->Esperando(), 60000);  // the picks' checks, on threads of their own
    QVERIFY(dialogos_.caixas.empty());

    QCOMPARE(Le(TTipoLeitura(tipo)), nullptr);
    TCaminhosFiliais caminhos;
    for (int i = 0; i < 4; ++i)
        caminhos[size_t(i)] = vazios.contains(i + 1) ? QString() : filiais_[i];
    const QString esperado = AvisoCaminhoVazio(caminhos).isEmpty() ? TFPrincipal::kOrigemVazia : AvisoCaminhoVazio(caminhos);
    QCOMPARE(dialogos_.Textos(), QStringList{esperado});
    QCOMPARE(dialogos_.caixas[0].tipo, TMsgDlgType::mtWarning);
    QVERIFY(janela_->findChildren<TDialogoLeitura*>().isEmpty());
    VerificaRestaurada();
}

// Two roles on one database are refused as a run refuses them: one box, no result.
void TestPreviaJanela::bancoRepetido()
{
    PreparaArquivos();
    Escolhe(QStringList{arquivos_->source, filiais_[0], arquivos_->source, filiais_[2], filiais_[3]});
    dialogos_.caixas.clear();  // the pick's own warning
    const QStringList antes = AllBranchesDump(*arquivos_);
    QCOMPARE(Le(TTipoLeitura::Previa), nullptr);
    QCOMPARE(dialogos_.caixas.size(), size_t(1));
    QCOMPARE(dialogos_.caixas[0].tipo, TMsgDlgType::mtError);
    QVERIFY2(dialogos_.caixas[0].texto.startsWith(QStringLiteral("A origem e a Filial 01 são o mesmo banco de dados")),
             qPrintable(dialogos_.caixas[0].texto));
    VerificaRestaurada();
    QCOMPARE(AllBranchesDump(*arquivos_), antes);
}

// A dead run's triggers are switched back on before the reading, as velmora-cli does: its box first,
// and the result only once that box is closed, though the reading ended under it.
void TestPreviaJanela::diarioPostoEmDiaAntes()
{
    PreparaArquivos();
    const TestDir estado;
    const QByteArray estadoAntes = qgetenv("XDG_STATE_HOME");
    const auto restaura = qScopeGuard([&] { qputenv("XDG_STATE_HOME", estadoAntes); });
    qputenv("XDG_STATE_HOME", QFile::encodeName(estado.Path(QStringLiteral("estado"))));
    {
        TestConnection b(filiais_[2]);
        AlteraTriggers(b.db(), b.tr(), {QStringLiteral("PRODUTO_BI0")}, false);
        b.Commit();
    }
    TDiarioTriggers diario(PastaDoDiario());
    diario.Registra(filiais_[2], {QStringLiteral("PRODUTO_BI0")});
    // A run that died: its record names no living process.
    MorreODonoDoDiario(diario.Arquivo());
    if (QTest::currentTestFailed())
        return;
    EscolheTudo();
    bool terminouComACaixaAberta = false;
    bool resultadoSobACaixa = true;
    dialogos_.aberta = [&](const DialogosGravados::Caixa&) {
        terminouComACaixaAberta = QTest::qWaitFor([&] { return !janela_->Lendo(); }, 120000);
        QCoreApplication::processEvents();
        resultadoSobACaixa = !janela_->findChildren<TDialogoLeitura*>().isEmpty();
    };
    const auto semCaixa = qScopeGuard([&] { dialogos_.aberta = nullptr; });
    TDialogoLeitura* dialogo = Le(TTipoLeitura::Previa);
    QVERIFY(terminouComACaixaAberta);
    QVERIFY(!resultadoSobACaixa);
    QVERIFY(dialogo);
    QCOMPARE(dialogos_.caixas.size(), size_t(1));
    QVERIFY2(dialogos_.caixas[0].texto.contains(QStringLiteral("PRODUTO_BI0")), qPrintable(dialogos_.caixas[0].texto));
    TestConnection b(filiais_[2]);
    QVERIFY(TriggerStates(b).value(QStringLiteral("PRODUTO_BI0")));
    QVERIFY(diario.Entradas().empty());
}

void TestPreviaJanela::duranteALeitura_data()
{
    QTest::addColumn<int>("tipo");
    QTest::addColumn<QString>("pausa");    // where the reading stops for the test to look
    QTest::addColumn<QString>("filial");   // lblFilial then
    QTest::addColumn<QString>("fechar");   // the box a close request gets
    QTest::newRow("preview") << int(TTipoLeitura::Previa) << "PREVIA 00:6" << "FILIAL 00"
                             << "A prévia da separação está em andamento. A janela será fechada quando ela terminar.";
    QTest::newRow("verification") << int(TTipoLeitura::Verificacao) << "VERIFICACAO 01:6" << "FILIAL 01"
                                  << "A verificação das filiais está em andamento. A janela será fechada quando ela terminar.";
}

// While it reads, the window is as during a run: buttons, groups and the menu's entries disabled, the
// branch, the table and its rows in the labels, the gauge moving; a close request is answered with a
// box and the window goes when the reading has ended, with nothing left attached.
void TestPreviaJanela::duranteALeitura()
{
    QFETCH(int, tipo);
    QFETCH(QString, pausa);
    QFETCH(QString, filial);
    QFETCH(QString, fechar);
    PreparaArquivos();
    EscolheTudo();
    Marca({"chkFornecedores"});
    const QString marca = arquivos_->dir.Path(QStringLiteral("pausa"));
    qputenv("VELMORA_TESTE_PAUSA", (pausa + u':' + marca).toLocal8Bit());
    const auto semPausa = qScopeGuard([&] {
        qunsetenv("VELMORA_TESTE_PAUSA");
        QFile::remove(marca);
    });
    auto* barra = static_cast<TBarraProgresso*>(Controle(QStringLiteral("Barra")));
    QList<int> progressos;
    auto* leitura = janela_->findChild<TLeituraJanela*>();
    QVERIFY(leitura);
    connect(leitura, &TLeituraJanela::progresso, this, [&] { progressos << barra->Progress(); });

    // From the menu's entry this time.
    janela_->findChild<QAction*>(tipo == int(TTipoLeitura::Previa) ? QStringLiteral("actPrevia") : QStringLiteral("actVerificacao"))->trigger();
    QVERIFY(janela_->Lendo());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marca) || !janela_->Lendo(), 120000);
    QVERIFY(janela_->Lendo());
    QTRY_COMPARE(static_cast<TRotulo*>(Controle(QStringLiteral("lblFilial")))->text(), filial);
    const QString info = static_cast<TRotulo*>(Controle(QStringLiteral("lblInfo")))->text();
    const QString prefixo = tipo == int(TTipoLeitura::Previa) ? QStringLiteral("Prévia da separação - ") : QStringLiteral("Verificação das filiais - ");
    QVERIFY2(QRegularExpression(QStringLiteral("^") + prefixo + QStringLiteral("[A-Z]+ - \\d+ registros? lidos?$")).match(info).hasMatch(),
             qPrintable(info));
    QCOMPARE(barra->MaxValue(), 4 * 2);  // FILIAIS and FORNECE in each branch
    QVERIFY(barra->Progress() >= (filial == u"FILIAL 01" ? 2 : 0));
    for (const char* nome : {"btnAbrirOrigem", "btnAbrirFilial00", "btnAbrirFilial03", "btnConverter", "btnSair", "gbxTabelasConverter"})
        QVERIFY2(!Controle(QString::fromLatin1(nome))->isEnabled(), nome);
    for (const char* nome : {"actPrevia", "actVerificacao"})
        QVERIFY2(!janela_->findChild<QAction*>(QString::fromLatin1(nome))->isEnabled(), nome);
    QVERIFY(janela_->grab().toImage().save(PastaCapturas() + QStringLiteral("/previajanela-lendo-%1.png").arg(tipo)));

    // Asked to close twice, and to read again: one box, the reading goes on.
    janela_->close();
    janela_->close();
    QTest::keyClick(janela_.get(), Qt::Key_P, Qt::ControlModifier);
    QTRY_COMPARE(dialogos_.Textos(), QStringList{fechar});
    QVERIFY(janela_->isVisible());
    QVERIFY(janela_->Lendo());
    QVERIFY(QFile::remove(marca));
    QTRY_VERIFY_WITH_TIMEOUT(!janela_->Lendo(), 120000);
    QTRY_VERIFY(!janela_->isVisible());
    QVERIFY(janela_->findChildren<TDialogoLeitura*>().isEmpty());
    QCOMPARE(dialogos_.caixas.size(), size_t(1));
    QVERIFY(progressos.size() > 2);
    for (qsizetype i = 1; i < progressos.size(); ++i)
        QVERIFY(progressos[i] >= progressos[i - 1]);
    for (const QString& arquivo : QStringList{arquivos_->source} + filiais_)
        QVERIFY2(LivreParaOutroProcesso(arquivo), qPrintable(arquivo));
}

// Escape during a preview, after its question: the reading stops at its next row, the window stays
// and shows what was read, the branch it stopped in marked interrupted; nothing is left attached.
void TestPreviaJanela::pararALeitura()
{
    PreparaArquivos();
    EscolheTudo();
    Marca({"chkFornecedores"});
    const QString marca = arquivos_->dir.Path(QStringLiteral("pausa"));
    qputenv("VELMORA_TESTE_PAUSA", (QStringLiteral("PREVIA 00:6:") + marca).toLocal8Bit());
    const auto semPausa = qScopeGuard([&] {
        qunsetenv("VELMORA_TESTE_PAUSA");
        QFile::remove(marca);
    });
    auto* parar = janela_->findChild<QAction*>(QStringLiteral("actParar"));
    QVERIFY(parar && !parar->isEnabled());
    janela_->findChild<QAction*>(QStringLiteral("actPrevia"))->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marca) || !janela_->Lendo(), 120000);
    QVERIFY(janela_->Lendo());
    QVERIFY(parar->isEnabled());
    QApplication::setActiveWindow(janela_.get());
    QVERIFY(QTest::qWaitForWindowActive(janela_.get()));
    QTest::keyClick(janela_.get(), Qt::Key_Escape);
    QCOMPARE(dialogos_.perguntas, QStringList{TFPrincipal::kPerguntaPararLeitura});
    QVERIFY(QFile::remove(marca));
    QTRY_VERIFY_WITH_TIMEOUT(!janela_->Lendo(), 120000);
    QVERIFY(janela_->isVisible());
    QCOMPARE(janela_->CodigoSaida(), 0);
    QVERIFY(!parar->isEnabled());
    const TResultadoLeitura& resultado = janela_->findChild<TLeituraJanela*>()->Resultado();
    QVERIFY(resultado.lida);
    QCOMPARE(resultado.sinal, 0);
    QVERIFY(resultado.previa.sinal != 0);  // the preview itself says it was interrupted
    QTRY_VERIFY(!janela_->findChildren<TDialogoLeitura*>().isEmpty());
    for (const QString& arquivo : QStringList{arquivos_->source} + filiais_)
        QVERIFY2(LivreParaOutroProcesso(arquivo), qPrintable(arquivo));
}

void TestPreviaJanela::sinalDuranteALeitura_data()
{
    QTest::addColumn<int>("sinal");
    QTest::addColumn<int>("saida");
    QTest::addColumn<QString>("leitura");
    QTest::newRow("SIGTERM, preview") << int(SIGTERM) << 143 << "PREVIA 00";
    QTest::newRow("SIGINT, verification") << int(SIGINT) << 130 << "VERIFICACAO 02";
}

// A signal during a reading of the window program stops it at its next row; the window closes without
// a result and the program ends with 128 + the signal's number, nothing attached, nothing written.
void TestPreviaJanela::sinalDuranteALeitura()
{
    QFETCH(int, sinal);
    QFETCH(int, saida);
    QFETCH(QString, leitura);
    PreparaArquivos();
    const QStringList antes = AllBranchesDump(*arquivos_);
    const QString marca = arquivos_->dir.Path(QStringLiteral("pausa"));
    QProcess filha;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELMORA_TESTE_LEITURA"), (QStringList{leitura.section(u' ', 0, 0), arquivos_->source} + filiais_).join(u'|'));
    env.insert(QStringLiteral("VELMORA_TESTE_PAUSA"), leitura + QStringLiteral(":4:") + marca);
    filha.setProcessEnvironment(env);
    filha.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(filha.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marca) || filha.state() == QProcess::NotRunning, 120000);
    QVERIFY2(QFile::exists(marca), filha.readAllStandardError().constData());
    QVERIFY(::kill(pid_t(filha.processId()), sinal) == 0);
    QVERIFY(filha.waitForFinished(30000));
    QCOMPARE(filha.exitStatus(), QProcess::NormalExit);
    QCOMPARE(filha.exitCode(), saida);
    const QString mostrado = QString::fromUtf8(filha.readAllStandardOutput());
    QVERIFY2(!mostrado.contains(QStringLiteral("dlg")), qPrintable(mostrado));
    QCOMPARE(AllBranchesDump(*arquivos_), antes);
    for (const QString& arquivo : QStringList{arquivos_->source} + filiais_)
        QVERIFY2(LivreParaOutroProcesso(arquivo), qPrintable(arquivo));
}

namespace {

// The window as the program runs it, for the signal test: the signal handlers, real message boxes
// (offscreen), the pickers answered from VELMORA_TESTE_LEITURA (the reading, "PREVIA" or
// "VERIFICACAO", then the source and the branches, joined by '|'), the suppliers ticked and the
// reading started. Each box's text, and each result dialog's name, goes to standard output.
int JanelaFilha(int argc, char** argv)
{
    QApplication aplicacao(argc, argv);
    QStringList respostas = qEnvironmentVariable("VELMORA_TESTE_LEITURA").split(u'|');
    const TTipoLeitura tipo = respostas.takeFirst() == u"PREVIA" ? TTipoLeitura::Previa : TTipoLeitura::Verificacao;
    struct Olheiro : QObject {
        bool eventFilter(QObject* o, QEvent* e) override
        {
            if (e->type() == QEvent::Show && qobject_cast<TDialogoLeitura*>(o)) {
                std::fprintf(stdout, "%s\n", qUtf8Printable(o->objectName()));
                std::fflush(stdout);
            }
            return false;
        }
    } olheiro;
    aplicacao.installEventFilter(&olheiro);
    return janelateste::ExecutaJanelaFilha(aplicacao, respostas, {}, [tipo](TFPrincipal& janela) { janela.IniciaLeitura(tipo); });
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet("VELMORA_TESTE_LEITURA"))
        return JanelaFilha(argc, argv);
    QApplication aplicacao(argc, argv);
    aplicacao.setAttribute(Qt::AA_Use96Dpi, true);
    TestPreviaJanela teste;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&teste, argc, argv);
}
#include "tst_previajanela.moc"
