#pragma once
#include <QString>

// What the core needs from whoever shows a separation to a person: a gauge, a status label, modal
// message boxes and a chance to handle pending window messages. The window, the headless front end
// and the tests each provide their own; the core never sees a widget.

// A progress gauge (minimum 0). Setters store the value and call Changed() so that a front end can redraw.
class TGauge {
public:
    virtual ~TGauge() = default;
    int MaxValue() const { return maxValue_; }
    void SetMaxValue(int value);
    int Progress() const { return progress_; }
    void SetProgress(int value);
    void AddProgress(int value) { SetProgress(progress_ + value); }

protected:
    virtual void Changed() {}

private:
    int maxValue_ = 100;
    int progress_ = 0;
};

// A status label.
class TLabel {
public:
    virtual ~TLabel() = default;
    const QString& Caption() const { return caption_; }
    void SetCaption(const QString& text);

protected:
    virtual void Changed() {}

private:
    QString caption_;
};

enum class TMsgDlgType { mtWarning, mtError, mtInformation };

// Message boxes are modal with one OK button: MessageDlg returns once the operator has pressed it.
class TFrontEnd {
public:
    virtual ~TFrontEnd() = default;
    virtual void MessageDlg(const QString& text, TMsgDlgType kind) = 0;
    virtual void ProcessMessages() = 0;

    // Facts for a run report; a front end that keeps no report ignores them.
    // A table's copy ended: rows selected in the source, rows written to the branch, seconds taken.
    virtual void TabelaCopiada(const QString& /*tabela*/, qint64 /*selecionadas*/, qint64 /*gravadas*/, double /*segundos*/) {}
    // A branch's separation ended; erro holds the text shown to the operator when it failed.
    virtual void FilialConcluida(const QString& /*filial*/, bool /*sucesso*/, const QString& /*erro*/) {}
};

// The front end the core reports to. Until a front end installs itself, messages go to standard error.
TFrontEnd& Application();

// Installs a front end for the lifetime of the scope and restores the previous one afterwards.
class TFrontEndScope {
public:
    explicit TFrontEndScope(TFrontEnd& frontEnd);
    ~TFrontEndScope();
    TFrontEndScope(const TFrontEndScope&) = delete;
    TFrontEndScope& operator=(const TFrontEndScope&) = delete;

private:
    TFrontEnd* previous_;
};
