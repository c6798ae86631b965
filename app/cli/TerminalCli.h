#pragma once
// velmora-cli's terminal: the messages on standard error, the progress line, and the front ends of the
// run, of each branch and of a preview or verification. Used by main.cpp only.
#include "ExecucaoSeparacao.h"
#include "FrontEnd.h"
#include "Interrupcao.h"
#include "LinhaProgresso.h"
#include "TextoTerminal.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdio>
#include <mutex>
#include <sys/ioctl.h>
#include <unistd.h>

inline void EscreveErro(const QString& texto)
{
    std::fputs(qUtf8Printable(texto), stderr);
    std::fflush(stderr);
}

// The terminal of the command line, shared by the run and its four branches: each message one line on
// standard error, prefixed by its kind; nothing waits for an answer. On a terminal, one progress line
// is redrawn in place a few times a second: each branch's state and the rows written per second.
// Branches report from their own threads: everything here is under one lock.
class TTerminal {
public:
    explicit TTerminal(bool terminal) : terminal_(terminal)
    {
        for (size_t i = 0; i < resumos_.size(); ++i)
            resumos_[i] = kCodigosFiliais[i];
    }

    bool EhTerminal() const { return terminal_; }

    void Mensagem(const QString& texto, TMsgDlgType kind)
    {
        const std::lock_guard lock(guarda_);
        LimpaLinha();
        const char* tipo = kind == TMsgDlgType::mtWarning ? "aviso" : kind == TMsgDlgType::mtError ? "erro" : "info";
        // Firebird's messages and the core's have several lines; here each message is one. Whatever
        // else is a control character came from data or the engine and is shown escaped.
        QString linha = texto;
        linha.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(u'\r', u' ').replace(u'\n', u' ');
        EscreveErro(QString::fromLatin1(tipo) + QStringLiteral(": ") + EscapaControles(linha) + u'\n');
    }

    // A branch's state and its rows written so far; the line is redrawn when it is due.
    void Progresso(size_t filial, const QString& resumo, qint64 linhas)
    {
        const std::lock_guard lock(guarda_);
        resumos_[filial] = resumo;
        linhas_[filial] = linhas;
        if (relogio_.isValid() && relogio_.elapsed() < kIntervaloMs)
            return;
        qint64 total = 0;
        for (qint64 n : linhas_)
            total += n;
        const qint64 agora = relogio_.isValid() ? relogio_.elapsed() : 0;
        const double taxa = agora > 0 ? (total - linhasAntes_) * 1000.0 / agora : 0.0;
        relogio_.start();
        linhasAntes_ = total;
        if (taxa > 0)
            taxa_ = QStringLiteral("%1 linhas/s").arg(qRound64(taxa));
        QStringList partes;
        for (const QString& resumo : resumos_)
            partes << EscapaControles(resumo);
        // A wrapped line could not be redrawn in place: it is shortened to the terminal's width.
        EscreveErro(u'\r' + TLinhaProgresso::Monta(partes, taxa_, LarguraTerminal()) + QStringLiteral("\x1b[K"));
        mostrando_ = true;
    }

    // A new stage (the verification after the separation): each branch's part starts over.
    void Reinicia()
    {
        const std::lock_guard lock(guarda_);
        LimpaLinha();
        for (size_t i = 0; i < resumos_.size(); ++i)
            resumos_[i] = kCodigosFiliais[i];
        linhas_ = {};
        linhasAntes_ = 0;
        taxa_.clear();
        relogio_.invalidate();
    }

    void LimpaProgresso()
    {
        const std::lock_guard lock(guarda_);
        LimpaLinha();
    }

private:
    static constexpr qint64 kIntervaloMs = 200;

    static int LarguraTerminal()
    {
        winsize tamanho{};
        return ioctl(STDERR_FILENO, TIOCGWINSZ, &tamanho) == 0 ? tamanho.ws_col : 0;
    }

    void LimpaLinha()
    {
        if (!mostrando_)
            return;
        EscreveErro(QStringLiteral("\r\x1b[K"));
        mostrando_ = false;
    }

    const bool terminal_;
    std::mutex guarda_;
    bool mostrando_ = false;
    QElapsedTimer relogio_;
    std::array<QString, 4> resumos_;
    std::array<qint64, 4> linhas_{};
    qint64 linhasAntes_ = 0;
    QString taxa_;  // the last rate measured, kept between measures
};

// The progress of a preview or a verification, heard for each row read: the branch being read and
// its table, the rows read per second; and, for tests, the pause at a known row
// ("PREVIA 01" / "VERIFICACAO 01" in VELMORA_TESTE_PAUSA).
class TLeituraTerminal {
public:
    TLeituraTerminal(TTerminal& terminal, const QString& etapa, const QString& feita) : terminal_(terminal), feita_(feita)
    {
        for (size_t i = 0; i < rotulos_.size(); ++i)
            rotulos_[i] = etapa + u' ' + kCodigosFiliais[i];
    }

    // Once per row read: nothing here is made per row.
    void operator()(size_t filial, const QString& tabela)
    {
        pausa_.Linha(rotulos_[filial]);
        interrupcao::VerificaInterrupcao();
        ++linhas_[filial];
        if (!terminal_.EhTerminal() || (relogio_.isValid() && relogio_.elapsed() < kIntervaloMs))
            return;
        relogio_.start();
        for (size_t i = 0; i < filial; ++i)
            if (linhas_[i] > 0)
                terminal_.Progresso(i, kCodigosFiliais[i] + u' ' + feita_, linhas_[i]);
        terminal_.Progresso(filial, kCodigosFiliais[filial] + u' ' + tabela, linhas_[filial]);
    }

private:
    static constexpr qint64 kIntervaloMs = 200;

    TTerminal& terminal_;
    std::array<QString, 4> rotulos_;  // "VERIFICACAO 01": what the test pause names
    const QString feita_;
    interrupcao::TPausaDeTeste pausa_{qEnvironmentVariable("VELMORA_TESTE_PAUSA")};
    QElapsedTimer relogio_;
    std::array<qint64, 4> linhas_{};
};

// The run's own messages, which belong to no branch (the source, the end of the run).
class TFrontEndTerminal final : public TFrontEnd {
public:
    explicit TFrontEndTerminal(TTerminal& terminal) : terminal_(terminal) {}
    void MessageDlg(const QString& text, TMsgDlgType kind) override { terminal_.Mensagem(text, kind); }
    void ProcessMessages() override {}

private:
    TTerminal& terminal_;
};

// One branch's display, used on the thread that separates it: its messages (which the run makes name
// the branch, "erro: Filial 02: ...") go to the terminal, and a few times a second its part of the progress line is handed to the terminal: the gauge's
// percentage and the status label up to the row count, then its result.
class TVisorTerminal final : public TFrontEnd, public TOuvinteSeparacao {
public:
    TVisorTerminal(TTerminal& terminal, size_t filial)
        : terminal_(terminal), filial_(filial), codigo_(kCodigosFiliais[filial]),
          rotuloFilial_(QStringLiteral("FILIAL ") + kCodigosFiliais[filial])
    {
    }

    TGauge Barra;
    TLabel lblInfo;

    TVisorFilial Visor() { return {this, &Barra, &lblInfo, nullptr, this}; }

    void MessageDlg(const QString& text, TMsgDlgType kind) override { terminal_.Mensagem(text, kind); }

    // Once per row: a Ctrl+C or SIGTERM received since stops this branch's copy here.
    void ProcessMessages() override
    {
        pausa_.Linha(rotuloFilial_);
        interrupcao::VerificaInterrupcao();
        if (!terminal_.EhTerminal() || (relogio_.isValid() && relogio_.elapsed() < kIntervaloMs))
            return;
        relogio_.start();
        QString resumo = codigo_;
        if (Barra.MaxValue() > 0)
            resumo += QStringLiteral(" %1%").arg(qint64(Barra.Progress()) * 100 / Barra.MaxValue());
        const QString& rotulo = lblInfo.Caption();
        const qsizetype registro = rotulo.indexOf(QStringLiteral(" - Registro"));
        if (!rotulo.isEmpty())
            resumo += u' ' + (registro > 0 ? rotulo.left(registro) : rotulo);
        terminal_.Progresso(filial_, resumo, linhas_);
    }

    // Around a long step (a table emptied, a commit or rollback, the triggers switched) nothing is
    // raised: these steps also run while a branch is undone and its triggers switched on again.
    void ProcessMessagesNow() override {}

    void RegistroGravado() override { ++linhas_; }

    void FilialConcluida(const QString&, bool sucesso, const QString&) override
    {
        if (terminal_.EhTerminal())
            terminal_.Progresso(filial_, codigo_ + (sucesso ? QStringLiteral(" concluída") : QStringLiteral(" falhou")), linhas_);
    }

private:
    static constexpr qint64 kIntervaloMs = 200;

    TTerminal& terminal_;
    const size_t filial_;
    const QString codigo_;
    const QString rotuloFilial_;
    interrupcao::TPausaDeTeste pausa_{qEnvironmentVariable("VELMORA_TESTE_PAUSA")};
    QElapsedTimer relogio_;
    qint64 linhas_ = 0;  // rows written to this branch
};

inline void EscreveSaida(const QString& texto)
{
    std::fputs(qUtf8Printable(texto), stdout);
    std::fflush(stdout);
}

