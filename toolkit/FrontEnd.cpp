/*
 * Holds the state behind the gauge and label, and routes messages and run facts to whoever is
 * installed on the calling thread. Setters store a value and call Changed() only when it differs.
 * Front ends and listeners are installed by scope objects that save the previous pointer and put
 * it back when destroyed, so scopes must end in reverse order on the thread that made them.
 */
#include "FrontEnd.h"

#include "TextoTerminal.h"

#include <cstdio>

void TGauge::SetMaxValue(int value)
{
    if (value == maxValue_)
        return;
    maxValue_ = value;
    Changed();
}

void TGauge::SetProgress(int value)
{
    if (value == progress_)
        return;
    progress_ = value;
    Changed();
}

void TLabel::SetCaption(const QString& text)
{
    // Caption() first composes a pending numbered text, so equal text returns here and leaves the
    // label numbered.
    if (text == Caption())
        return;
    caption_ = text;
    numerada_ = false;
    Changed();
}

void TLabel::SetCaptionNumbered(const QString& prefixo, qint64 n, const QString& sufixo)
{
    // While numbered, the parts are compared and no text is built; only a plain caption costs a
    // composed string here.
    if (numerada_ ? n == numero_ && prefixo == prefixo_ && sufixo == sufixo_ : caption_ == prefixo + QString::number(n) + sufixo)
        return;
    // The same texts row after row: kept, not copied.
    if (!prefixo_.isSharedWith(prefixo))
        prefixo_ = prefixo;
    if (!sufixo_.isSharedWith(sufixo))
        sufixo_ = sufixo;
    numero_ = n;
    numerada_ = true;
    feita_ = false;
    Changed();
}

// Runs from the const Caption(), hence the mutable members: "Linha ", 12 and " de 40" become
// "Linha 12 de 40", kept until the next change clears feita_.
void TLabel::Compoe() const
{
    feita_ = true;
    caption_ = prefixo_;
    caption_ += QString::number(numero_);
    caption_ += sufixo_;
}

namespace {

class StandardErrorFrontEnd final : public TFrontEnd {
public:
    void MessageDlg(const QString& text, TMsgDlgType kind) override
    {
        const char* prefix = kind == TMsgDlgType::mtWarning ? "aviso" : kind == TMsgDlgType::mtError ? "erro" : "info";
        std::fprintf(stderr, "%s: %s\n", prefix, qUtf8Printable(EscapaControles(QString(text).replace(u'\r', u' '))));
    }
    void ProcessMessages() override {}
};

StandardErrorFrontEnd gStandardError;
// Per thread: each thread that runs a separation reports to its own front end and listeners.
thread_local TFrontEnd* tCurrent = &gStandardError;
// Head of a list linked through the scope objects themselves; a new thread starts with none and
// inherits nothing from its creator.
thread_local const TOuvinteScope* tOuvintes = nullptr;

} // namespace

TFrontEnd& Application()
{
    return *tCurrent;
}

TFrontEndScope::TFrontEndScope(TFrontEnd& frontEnd) : previous_(tCurrent)
{
    tCurrent = &frontEnd;
}

TFrontEndScope::~TFrontEndScope()
{
    tCurrent = previous_;
}

TOuvinteScope::TOuvinteScope(TOuvinteSeparacao& ouvinte) : ouvinte_(ouvinte), previous_(tOuvintes)
{
    tOuvintes = this;
}

TOuvinteScope::~TOuvinteScope()
{
    tOuvintes = previous_;
}

const TOuvinteScope* TOuvinteScope::Ouvintes()
{
    return tOuvintes;
}

void AvisaCopiaIniciada()
{
    // An exception from one listener leaves the earlier-installed ones untold.
    for (const TOuvinteScope* o = TOuvinteScope::Ouvintes(); o; o = o->Anterior())
        o->Ouvinte().CopiaIniciada();
}

void AvisaTabelaCopiada(const QString& tabela, qint64 selecionadas, qint64 gravadas, double segundos)
{
    for (const TOuvinteScope* o = tOuvintes; o; o = o->Anterior())
        o->Ouvinte().TabelaCopiada(tabela, selecionadas, gravadas, segundos);
}

void AvisaFilialConcluida(const QString& filial, bool sucesso, const QString& erro)
{
    for (const TOuvinteScope* o = tOuvintes; o; o = o->Anterior())
        o->Ouvinte().FilialConcluida(filial, sucesso, erro);
}

void AvisaCopiaGuardada(const QString& nome, const QString& banco, qint64 linhas, qint64 bytes)
{
    for (const TOuvinteScope* o = tOuvintes; o; o = o->Anterior())
        o->Ouvinte().CopiaGuardada(nome, banco, linhas, bytes);
}
