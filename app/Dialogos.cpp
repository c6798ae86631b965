#include "Dialogos.h"
#include "DatabaseName.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QPushButton>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTranslator>
#include <QTreeView>

#include <memory>

QString PastaInicialDosSeletores(const QString& pastaDoPrograma)
{
    const QFileInfo programa(pastaDoPrograma);
    if (programa.isDir() && programa.isWritable())
        return pastaDoPrograma;
    const QString documentos = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documentos.isEmpty() && QFileInfo(documentos).isDir())
        return documentos;
    return QDir::homePath();
}

void TDialogosQt::Mensagem(QWidget* janela, const QString& texto, TMsgDlgType tipo)
{
    // The core separates the lines of a message with a carriage return.
    QString linhas = texto;
    linhas.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    QMessageBox::Icon icone = QMessageBox::Information;
    QString titulo = QStringLiteral("Informação");
    if (tipo == TMsgDlgType::mtWarning) {
        icone = QMessageBox::Warning;
        titulo = QStringLiteral("Aviso");
    } else if (tipo == TMsgDlgType::mtError) {
        icone = QMessageBox::Critical;
        titulo = QStringLiteral("Erro");
    }
    QMessageBox caixa(icone, titulo, linhas, QMessageBox::Ok, janela);
    caixa.setTextFormat(Qt::PlainText);
    caixa.exec();
}

bool TDialogosQt::Confirma(QWidget* janela, const QString& texto)
{
    QString linhas = texto;
    linhas.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    QMessageBox caixa(QMessageBox::Question, QStringLiteral("Confirmação"), linhas, QMessageBox::NoButton, janela);
    caixa.setTextFormat(Qt::PlainText);
    QPushButton* sim = caixa.addButton(QStringLiteral("Sim"), QMessageBox::YesRole);
    QPushButton* nao = caixa.addButton(QStringLiteral("Não"), QMessageBox::NoRole);
    caixa.setDefaultButton(nao);
    caixa.setEscapeButton(nao);
    pergunta_ = &caixa;
    caixa.exec();
    return caixa.clickedButton() == sim;
}

void TDialogosQt::RetiraPergunta()
{
    if (pergunta_)
        pergunta_->done(QDialog::Rejected);
}

bool InstalaTraducoesQt(QCoreApplication& aplicacao)
{
    const QString pasta = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto tradutor = std::make_unique<QTranslator>(&aplicacao);
    // A system in English (or any other language) would give Qt's dialogs a language the window does
    // not speak; only a Portuguese of its own is preferred to the window's.
    const QLocale sistema = QLocale::system();
    bool carregada = sistema.language() == QLocale::Portuguese && tradutor->load(sistema, QStringLiteral("qtbase"), QStringLiteral("_"), pasta);
    if (!carregada)
        carregada = tradutor->load(QLocale(QLocale::Portuguese, QLocale::Brazil), QStringLiteral("qtbase"), QStringLiteral("_"), pasta);
    if (!carregada)
        return false;
    QCoreApplication::installTranslator(tradutor.release());  // owned by the application
    return true;
}

namespace {

// The picker's "Tipo" column in Portuguese: Qt takes a folder's from its own texts, untranslated in
// Debian's translations ("Folder"), and a file's from the system's MIME database, in English.
class TTiposSeletor final : public QFileIconProvider {
public:
    QString type(const QFileInfo& info) const override
    {
        if (info.isRoot())
            return QStringLiteral("Unidade");
        if (info.isDir())
            return QStringLiteral("Pasta");
        const QString sufixo = info.suffix();
        return sufixo.isEmpty() ? QStringLiteral("Arquivo") : QStringLiteral("Arquivo ") + sufixo.toUpper();
    }
};

// The open-file dialog of the window, Qt's own (not the desktop's, which takes files only), whose
// file-name box also takes a connection string: confirmed as typed, since there is no such file.
class TSeletorBanco final : public QFileDialog {
public:
    // tipos must outlive the dialog: the picker's file list asks it from a thread of its own.
    TSeletorBanco(QWidget* janela, const QString& pastaInicial, const QString& filtro, QFileIconProvider& tipos)
        : QFileDialog(janela, QString(), pastaInicial, filtro)
    {
        setOption(QFileDialog::DontUseNativeDialog);
        setIconProvider(&tipos);
        // The list's columns as wide as their titles and contents ("Data de modificação" was cut);
        // the name takes what is left.
        if (auto* lista = findChild<QTreeView*>(QStringLiteral("treeView"))) {
            QHeaderView* cabecalho = lista->header();
            cabecalho->setStretchLastSection(false);
            cabecalho->setSectionResizeMode(0, QHeaderView::Stretch);
            for (int coluna = 1; coluna < cabecalho->count(); ++coluna)
                cabecalho->setSectionResizeMode(coluna, QHeaderView::ResizeToContents);
        }
        // The picker enables "Abrir" only for a file that exists; a connection string names none. This
        // runs after the picker's own check of the typed text, which is connected first.
        if (auto* nome = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            connect(nome, &QLineEdit::textChanged, this, [this](const QString& texto) {
                if (auto* botoes = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox")))
                    if (ParseDatabaseName(texto.trimmed()).IsServer())
                        botoes->button(QDialogButtonBox::Open)->setEnabled(true);
            });
    }
    const QString& StringConexao() const { return stringConexao_; }

    void accept() override
    {
        if (const auto* nome = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            const QString digitado = nome->text().trimmed();
            if (ParseDatabaseName(digitado).IsServer()) {
                stringConexao_ = digitado;
                QDialog::accept();
                return;
            }
        }
        QFileDialog::accept();
    }

private:
    QString stringConexao_;
};

} // namespace

QString TDialogosQt::AbreArquivo(QWidget* janela, const QString& pastaInicial, const QString& filtro)
{
    // "Label|Pattern" into Qt's "Label (Pattern)". Database files are named in either letter case, and
    // the picker on this platform compares patterns with case, so the pattern is widened to both while
    // only the label is shown.
    const QString rotulo = filtro.section(u'|', 0, 0);
    const QString padrao = filtro.section(u'|', 1, 1);
    QStringList padroes{padrao};
    if (padrao.toLower() != padrao)
        padroes << padrao.toLower();
    TTiposSeletor tipos;
    TSeletorBanco dialogo(janela, pastaInicial, QStringLiteral("%1 (%2)").arg(rotulo, padroes.join(u' ')), tipos);
    dialogo.setObjectName(QStringLiteral("dlgCaminhoBanco"));
    dialogo.setFileMode(QFileDialog::ExistingFile);
    dialogo.setAcceptMode(QFileDialog::AcceptOpen);
    dialogo.setOption(QFileDialog::HideNameFilterDetails);
    if (dialogo.exec() != QDialog::Accepted)
        return {};
    if (!dialogo.StringConexao().isEmpty())
        return dialogo.StringConexao();
    if (dialogo.selectedFiles().isEmpty())
        return {};
    return dialogo.selectedFiles().constFirst();
}

TFrontEndJanela::TFrontEndJanela(QWidget& janela, TDialogos& dialogos) : janela_(janela), dialogos_(dialogos) {}

void TFrontEndJanela::MessageDlg(const QString& text, TMsgDlgType kind)
{
    dialogos_.Mensagem(&janela_, text, kind);
}
