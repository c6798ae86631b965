#pragma once
#include "FrontEnd.h"

#include <QPixmap>
#include <QWidget>

#include <functional>

class QPushButton;

// Controls of the main window that Qt does not have in the shape the window needs. The label and the
// gauge are also the core's TLabel and TGauge: a copier writes into them directly, once per row, so
// a change only records what is to be drawn and asks for a repaint when the picture really changes.

// A text that changes often told to whoever listens (a screen reader) at most once per interval:
// the first change waits the interval, and then the text as it stands is told, with the one told
// before, unless it is the same. On the owner's thread; the owner must outlive it.
class TAnunciosLimitados {
public:
    TAnunciosLimitados(QObject* dono, int intervaloMs, std::function<void(const QString& antes, const QString& agora)> anuncia);
    void Muda(const QString& texto);

private:
    QObject* dono_;
    int intervaloMs_;
    std::function<void(const QString&, const QString&)> anuncia_;
    QString atual_, anunciado_;
    bool pendente_ = false;
};

// A label sized to its text: its width follows the caption, its height stays as laid out.
// The caption is drawn in the widget's font and palette text colour, left and top aligned.
class TRotulo final : public QWidget, public TLabel {
public:
    // The size it has while its caption is empty.
    TRotulo(QWidget* parent, const QSize& tamanhoVazio);
    QString text() const { return Caption(); }

protected:
    void Changed() override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void AjustaTamanho();
    QSize tamanhoVazio_;
    bool ajustePendente_ = false;
    TAnunciosLimitados anuncios_;

public:
    // The least time between two announcements of the caption to a screen reader.
    static constexpr int kIntervaloAnunciosMs = 250;
};

// A horizontal gauge: a black bar on white, the percentage done in the middle (white over the bar,
// black elsewhere) and a single black border. The percentage is truncated; with a maximum of 0 it is 0.
class TBarraProgresso final : public QWidget, public TGauge {
public:
    explicit TBarraProgresso(QWidget* parent);
    int PercentDone() const;

protected:
    void Changed() override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int LarguraBarra() const;  // filled pixels inside the border
    int percentualDesenhado_ = -1;
    int larguraDesenhada_ = -1;
};

// A picture scaled proportionally: shown at its own size when it fits, otherwise shrunk without
// distortion until it does; drawn from the top left corner.
class TImagem final : public QWidget {
public:
    TImagem(QWidget* parent, const QPixmap& figura);
    const QPixmap& Figura() const { return figura_; }
    QRect AreaDesenhada() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap figura_;
};

// Lets screen readers see the label and the gauge above for what they are (a static text, a progress
// bar with its percentage). Once per program, before the first of them is shown; more calls do nothing.
void InstalaAcessibilidade();

// Gives a button its glyph: a 32 x 16 picture holding the normal image on the left and the disabled
// one on the right, each 16 x 16.
void PoeGlifo(QPushButton& botao, const QString& recurso);
