/*
 * Widgets that paint themselves from a caption, a progress count or a picture, plus a helper that
 * cuts a button's icons out of a strip. In the label and the gauge, Changed() only schedules work,
 * and paintEvent later reads the values current at that moment, so several changes between two
 * paints cost one drawing.
 */
#include "Componentes.h"

#include <QEvent>
#include <QIcon>
#include <QPainter>
#include <QPushButton>

TRotulo::TRotulo(QWidget* parent, const QSize& tamanhoVazio) : QWidget(parent), tamanhoVazio_(tamanhoVazio)
{
    resize(tamanhoVazio_);
}

void TRotulo::Changed()
{
    // During a run the caption changes on every row: measuring the text each time would cost more than
    // the copy itself, so the size is fitted once the event loop runs, for the latest caption.
    update();
    if (ajustePendente_)
        return;
    ajustePendente_ = true;
    // The label is the call's context object, so Qt drops the pending call if the label is
    // destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            ajustePendente_ = false;
            AjustaTamanho();
        },
        Qt::QueuedConnection);
}

void TRotulo::AjustaTamanho()
{
    if (Caption().isEmpty())
        resize(tamanhoVazio_);
    else
        resize(fontMetrics().horizontalAdvance(Caption()), tamanhoVazio_.height());
}

void TRotulo::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        AjustaTamanho();
    QWidget::changeEvent(event);
}

void TRotulo::paintEvent(QPaintEvent*)
{
    if (Caption().isEmpty())
        return;
    QPainter p(this);
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, Caption());
}

TBarraProgresso::TBarraProgresso(QWidget* parent) : QWidget(parent)
{
    // Qt no longer erases the background, so paintEvent has to cover the whole rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

int TBarraProgresso::PercentDone() const
{
    if (MaxValue() <= 0)
        return 0;
    // Kept in 64 bits, since the product with 100 would overflow an int above 21,474,836 rows.
    const qint64 feito = qBound(0, Progress(), MaxValue());
    return int(feito * 100 / MaxValue());
}

int TBarraProgresso::LarguraBarra() const
{
    // Leaves out the two border pixels: at width 102, progress 1 of 3 fills 100 * 1 / 3 = 33.
    const int interna = qMax(0, width() - 2);
    if (MaxValue() <= 0)
        return 0;
    return int(qint64(interna) * qBound(0, Progress(), MaxValue()) / MaxValue());
}

void TBarraProgresso::Changed()
{
    // Called once per copied row: repaint only when the bar or its percentage moved.
    if (PercentDone() == percentualDesenhado_ && LarguraBarra() == larguraDesenhada_)
        return;
    // Both values matter: with 500 pixels inside the border, the bar moves five times for each
    // percent.
    percentualDesenhado_ = PercentDone();
    larguraDesenhada_ = LarguraBarra();
    update();
}

void TBarraProgresso::resizeEvent(QResizeEvent* event)
{
    larguraDesenhada_ = LarguraBarra();
    QWidget::resizeEvent(event);
}

void TBarraProgresso::paintEvent(QPaintEvent*)
{
    percentualDesenhado_ = PercentDone();
    larguraDesenhada_ = LarguraBarra();
    QPainter p(this);
    const QRect interna = rect().adjusted(1, 1, -1, -1);
    p.fillRect(rect(), Qt::white);
    p.setPen(Qt::black);
    // A one-pixel pen draws the right and bottom edges just outside the given rectangle, hence the
    // -1.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    const QRect barra(interna.left(), interna.top(), larguraDesenhada_, interna.height());
    p.fillRect(barra, Qt::black);

    const QString texto = QString::number(percentualDesenhado_) + u'%';
    p.setFont(font());
    p.setClipRect(interna);
    p.setPen(Qt::black);
    p.drawText(interna, Qt::AlignCenter, texto);
    // The same text again at the same place, clipped to the bar, so a digit across the bar's edge
    // changes colour exactly there.
    if (!barra.isEmpty()) {
        p.setClipRect(barra);
        p.setPen(Qt::white);
        p.drawText(interna, Qt::AlignCenter, texto);
    }
}

TImagem::TImagem(QWidget* parent, const QPixmap& figura) : QWidget(parent), figura_(figura) {}

QRect TImagem::AreaDesenhada() const
{
    if (figura_.isNull())
        return {};
    QSize tamanho = figura_.deviceIndependentSize().toSize();
    // Shrinks only: 200 x 100 in a 100 x 100 widget becomes 100 x 50.
    if (tamanho.width() > width() || tamanho.height() > height())
        tamanho.scale(size(), Qt::KeepAspectRatio);
    return QRect(QPoint(0, 0), tamanho);
}

void TImagem::paintEvent(QPaintEvent*)
{
    if (figura_.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(AreaDesenhada(), figura_);
}

void PoeGlifo(QPushButton& botao, const QString& recurso)
{
    const QPixmap glifo(recurso);
    // The height gives the side of both squares, so the disabled image starts at x = 16 in a 32 x
    // 16 strip.
    const int lado = glifo.height();
    QIcon icone;
    icone.addPixmap(glifo.copy(0, 0, lado, lado), QIcon::Normal);
    icone.addPixmap(glifo.copy(lado, 0, lado, lado), QIcon::Disabled);
    botao.setIcon(icone);
    botao.setIconSize(QSize(lado, lado));
}
