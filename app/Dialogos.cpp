#include "Dialogos.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>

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
    QFileDialog dialogo(janela, QString(), pastaInicial, QStringLiteral("%1 (%2)").arg(rotulo, padroes.join(u' ')));
    dialogo.setFileMode(QFileDialog::ExistingFile);
    dialogo.setAcceptMode(QFileDialog::AcceptOpen);
    dialogo.setOption(QFileDialog::HideNameFilterDetails);
    if (dialogo.exec() != QDialog::Accepted || dialogo.selectedFiles().isEmpty())
        return {};
    return dialogo.selectedFiles().constFirst();
}

TFrontEndJanela::TFrontEndJanela(QWidget& janela, TDialogos& dialogos) : janela_(janela), dialogos_(dialogos) {}

void TFrontEndJanela::MessageDlg(const QString& text, TMsgDlgType kind)
{
    dialogos_.Mensagem(&janela_, text, kind);
}

void TFrontEndJanela::ProcessMessages()
{
    if (intervalo_ > 0 && ultimaVez_.isValid() && ultimaVez_.elapsed() < intervalo_)
        return;
    QCoreApplication::processEvents();
    ultimaVez_.start();
}

void TFrontEndJanela::ProcessMessagesNow()
{
    QCoreApplication::processEvents();
    ultimaVez_.start();
}
