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
    if (text == caption_)
        return;
    caption_ = text;
    Changed();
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
TFrontEnd* gCurrent = &gStandardError;

} // namespace

TFrontEnd& Application()
{
    return *gCurrent;
}

TFrontEndScope::TFrontEndScope(TFrontEnd& frontEnd) : previous_(gCurrent)
{
    gCurrent = &frontEnd;
}

TFrontEndScope::~TFrontEndScope()
{
    gCurrent = previous_;
}
