#pragma once
#include <QString>
#include <QtGlobal>

// What the core needs from whoever shows a separation to a person: a gauge, a status label, modal
// message boxes and a chance to handle pending window messages. The window, the headless front end
// and the tests each provide their own; the core never sees a widget.

// A progress gauge (minimum 0). It only shows: the core passes counts as values and never reads
// them back from it. Setters store the value and call Changed() so that a front end can redraw.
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
    const QString& Caption() const
    {
        if (numerada_ && !feita_)
            Compoe();
        return caption_;
    }
    void SetCaption(const QString& text);
    // The text prefixo, n in decimal and sufixo, as SetCaption would take it; made only when it is read,
    // so that a label set at every row costs no text at the rows nobody reads it at.
    void SetCaptionNumbered(const QString& prefixo, qint64 n, const QString& sufixo);
    // The parts SetCaptionNumbered was given, as they stand, without making the text (for a front end
    // that keeps a copy another thread may read); false while the caption is a plain text.
    bool Partes(const QString*& prefixo, qint64& n, const QString*& sufixo) const
    {
        if (!numerada_)
            return false;
        prefixo = &prefixo_;
        n = numero_;
        sufixo = &sufixo_;
        return true;
    }

protected:
    virtual void Changed() {}

private:
    void Compoe() const;

    mutable QString caption_;
    // While numerada_, the caption is prefixo_, numero_ and sufixo_; in caption_ once feita_.
    bool numerada_ = false;
    mutable bool feita_ = false;
    QString prefixo_, sufixo_;
    qint64 numero_ = 0;
};

enum class TMsgDlgType { mtWarning, mtError, mtInformation };

// Message boxes are modal with one OK button: MessageDlg returns once the operator has pressed it.
class TFrontEnd {
public:
    virtual ~TFrontEnd() = default;
    virtual void MessageDlg(const QString& text, TMsgDlgType kind) = 0;
    // Once per copied row: a front end may handle pending messages at a pace of its own.
    virtual void ProcessMessages() = 0;
    // Around a step that holds the thread for a while (a table emptied, a commit, the triggers
    // switched, a branch connected): pending messages are handled now, whatever the pace kept for
    // rows, so that the label and gauge are drawn as the step found them and nothing waits after it.
    virtual void ProcessMessagesNow() { ProcessMessages(); }
};

// The front end the core reports to on the calling thread: the one installed last on this thread by
// a TFrontEndScope still alive. Until one is installed, messages go to standard error.
TFrontEnd& Application();

// Installs a front end on the calling thread for the lifetime of the scope and restores the previous
// one afterwards. Each thread that runs a separation installs its own.
class TFrontEndScope {
public:
    explicit TFrontEndScope(TFrontEnd& frontEnd);
    ~TFrontEndScope();
    TFrontEndScope(const TFrontEndScope&) = delete;
    TFrontEndScope& operator=(const TFrontEndScope&) = delete;

private:
    TFrontEnd* previous_;
};

// Facts of a run for whoever keeps account of it (a run report, a rate shown on a terminal); nothing
// here is shown to the operator. Listeners hear on the thread that copies.
class TOuvinteSeparacao {
public:
    virtual ~TOuvinteSeparacao() = default;
    // The branch's copy stage begins: its connection is made and its triggers are off.
    virtual void CopiaIniciada() {}
    // One more row written to the branch, in the table being copied.
    virtual void RegistroGravado() {}
    // A table's copy ended: rows selected in the source, rows written to the branch, seconds its rows
    // took (a table written inside another's row loop, the stock movements, counts its own part).
    virtual void TabelaCopiada(const QString& /*tabela*/, qint64 /*selecionadas*/, qint64 /*gravadas*/, double /*segundos*/) {}
    // A branch's separation ended; erro holds the text shown to the operator when it failed.
    virtual void FilialConcluida(const QString& /*filial*/, bool /*sucesso*/, const QString& /*erro*/) {}
    // Told only to a branch's own display listener (TVisorFilial::ouvinte), last: the branch has let
    // everything go and given all its messages to its front end; nothing more comes from it.
    virtual void FilialEncerrada(const QString& /*filial*/) {}
    // Before its first table was emptied, the branch's rows were kept: the copy's name, the database
    // it is in, its rows and bytes.
    virtual void CopiaGuardada(const QString& /*nome*/, const QString& /*banco*/, qint64 /*linhas*/, qint64 /*bytes*/) {}
};

// Installs a listener on the calling thread for the lifetime of the scope. Listeners add up: every
// listener installed on the thread hears every fact, the one installed last first.
class TOuvinteScope {
public:
    explicit TOuvinteScope(TOuvinteSeparacao& ouvinte);
    ~TOuvinteScope();
    TOuvinteScope(const TOuvinteScope&) = delete;
    TOuvinteScope& operator=(const TOuvinteScope&) = delete;

    // The listeners installed on the calling thread, the one installed last first; none: nullptr.
    // The copy loop takes them once per table.
    static const TOuvinteScope* Ouvintes();
    TOuvinteSeparacao& Ouvinte() const { return ouvinte_; }
    const TOuvinteScope* Anterior() const { return previous_; }

private:
    TOuvinteSeparacao& ouvinte_;
    const TOuvinteScope* previous_;
};

// Tells every listener installed on the calling thread.
void AvisaCopiaIniciada();
void AvisaTabelaCopiada(const QString& tabela, qint64 selecionadas, qint64 gravadas, double segundos);
void AvisaFilialConcluida(const QString& filial, bool sucesso, const QString& erro);
void AvisaCopiaGuardada(const QString& nome, const QString& banco, qint64 linhas, qint64 bytes);
