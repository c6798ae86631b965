#pragma once
#include "FrontEnd.h"

#include <QDialog>
#include <QPointer>
#include <QString>

class QCoreApplication;
class QWidget;

// The modal dialogs of the main window. The window opens them only through this interface, so that
// the window tests can record the message boxes and answer the file pickers without a real dialog.
class TDialogos {
public:
    virtual ~TDialogos() = default;
    // A modal message box with one OK button; returns once it is closed.
    virtual void Mensagem(QWidget* janela, const QString& texto, TMsgDlgType tipo) = 0;
    // A modal question with "Sim" and "Não" ("Não" the default); true for "Sim". Closed any other way
    // (Escape, the window closing) it is "Não".
    virtual bool Confirma(QWidget* janela, const QString& texto) = 0;
    // Closes the question Confirma has open, if any, as "Não": what it asked about has ended by itself.
    virtual void RetiraPergunta() {}
    // An open-file dialog. Filtro is in the "Label|Pattern" form ("*.FB|*.FB"). Returns the full
    // path of the confirmed file, a connection string typed in its file-name box ("servidor:/dados/X.FB",
    // "servidor/3051:/dados/X.FB"), or an empty text when the operator cancels.
    virtual QString AbreArquivo(QWidget* janela, const QString& pastaInicial, const QString& filtro) = 0;
};

// The folder the file pickers open in: the program's own folder, where database files are kept
// beside it, while the operator may write there; once installed (/usr/bin) the user's documents
// folder, or the home folder when there is no documents folder.
QString PastaInicialDosSeletores(const QString& pastaDoPrograma);

// Qt's own texts (the file picker's labels, the standard buttons' "Cancelar") in the operator's
// Portuguese: Qt's translations for the system's language when that is a Portuguese one with a
// translation, else Brazilian Portuguese, the language of the window's own texts. False when none
// is installed (Debian: qt6-translations-l10n); Qt's texts then stay in English.
bool InstalaTraducoesQt(QCoreApplication& aplicacao);

// The real dialogs: QMessageBox and QFileDialog.
class TDialogosQt final : public TDialogos {
public:
    void Mensagem(QWidget* janela, const QString& texto, TMsgDlgType tipo) override;
    bool Confirma(QWidget* janela, const QString& texto) override;
    void RetiraPergunta() override;
    QString AbreArquivo(QWidget* janela, const QString& pastaInicial, const QString& filtro) override;

private:
    QPointer<QDialog> pergunta_;  // the question on screen
};

// The window as the core's front end on its own thread, where nothing copies rows (runs go on a thread
// of their own, TExecucaoJanela): message boxes through the window's dialogs. It never handles
// pending events: the window's own loop does.
class TFrontEndJanela final : public TFrontEnd {
public:
    TFrontEndJanela(QWidget& janela, TDialogos& dialogos);
    void MessageDlg(const QString& text, TMsgDlgType kind) override;
    void ProcessMessages() override {}

private:
    QWidget& janela_;
    TDialogos& dialogos_;
};
