#include "Componentes.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QEvent>
#include <QIcon>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

TAnunciosLimitados::TAnunciosLimitados(QObject* dono, int intervaloMs, std::function<void(const QString&, const QString&)> anuncia)
    : dono_(dono), intervaloMs_(intervaloMs), anuncia_(std::move(anuncia))
{
}

void TAnunciosLimitados::Muda(const QString& texto)
{
    atual_ = texto;
    if (pendente_)
        return;
    pendente_ = true;
    QTimer::singleShot(intervaloMs_, dono_, [this] {
        pendente_ = false;
        if (atual_ == anunciado_)
            return;
        anuncia_(anunciado_, atual_);
        anunciado_ = atual_;
    });
}

TRotulo::TRotulo(QWidget* parent, const QSize& tamanhoVazio)
    : QWidget(parent),
      tamanhoVazio_(tamanhoVazio),
      anuncios_(this, kIntervaloAnunciosMs, [this](const QString& antes, const QString& agora) {
          if (!QAccessible::isActive())
              return;
          QAccessibleTextUpdateEvent texto(this, 0, antes, agora);
          QAccessible::updateAccessibility(&texto);
          QAccessibleValueChangeEvent valor(this, agora);
          QAccessible::updateAccessibility(&valor);
      })
{
    resize(tamanhoVazio_);
}

void TRotulo::Changed()
{
    // During a run the caption changes on every row: measuring the text each time would cost more than
    // the copy itself, so the size is fitted once the event loop runs, for the latest caption.
    update();
    // A screen reader hears the caption as it stands, at most a few times a second: during a run it
    // changes on every row.
    if (QAccessible::isActive())
        anuncios_.Muda(Caption());
    if (ajustePendente_)
        return;
    ajustePendente_ = true;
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
    const bool percentualMudou = PercentDone() != percentualDesenhado_;
    percentualDesenhado_ = PercentDone();
    larguraDesenhada_ = LarguraBarra();
    update();
    if (percentualMudou && QAccessible::isActive()) {
        QAccessibleValueChangeEvent evento(this, percentualDesenhado_);
        QAccessible::updateAccessibility(&evento);
    }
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
    // The border as four filled strips, not a one-pixel pen: on a display scaled by a fraction a pen's
    // line may fall between device pixels and vanish, a filled pixel always covers at least one.
    const int w = width(), h = height();
    p.fillRect(QRect(0, 0, w, 1), Qt::black);
    p.fillRect(QRect(0, h - 1, w, 1), Qt::black);
    p.fillRect(QRect(0, 0, 1, h), Qt::black);
    p.fillRect(QRect(w - 1, 0, 1, h), Qt::black);
    const QRect barra(interna.left(), interna.top(), larguraDesenhada_, interna.height());
    p.fillRect(barra, Qt::black);

    const QString texto = QString::number(percentualDesenhado_) + u'%';
    p.setFont(font());
    p.setClipRect(interna);
    p.setPen(Qt::black);
    p.drawText(interna, Qt::AlignCenter, texto);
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

namespace {

// A label sized to its text, as a screen reader has it: a static text named by what it is for (its
// accessible name, "Filial em separação"), whose value and text are the caption of the moment (a
// reader reads a label's text through its text interface: "FILIAL 01").
class TRotuloAcessivel final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TRotuloAcessivel(TRotulo* rotulo) : QAccessibleWidget(rotulo, QAccessible::StaticText) {}

    void* interface_cast(QAccessible::InterfaceType tipo) override
    {
        if (tipo == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(tipo);
    }

    // The text interface: read only, no selection, no cursor.
    void selection(int, int* inicio, int* fim) const override { *inicio = *fim = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int inicio, int fim) const override
    {
        const QString& legenda = Rotulo().Caption();
        if (fim < 0 || fim > legenda.size())
            fim = int(legenda.size());
        inicio = qBound(0, inicio, fim);
        return legenda.mid(inicio, fim - inicio);
    }
    int characterCount() const override { return int(Rotulo().Caption().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int deslocamento, int* inicio, int* fim) const override
    {
        *inicio = *fim = deslocamento;
        return {};
    }

    QString text(QAccessible::Text tipo) const override
    {
        const auto* rotulo = static_cast<const TRotulo*>(widget());
        if (tipo == QAccessible::Value)
            return rotulo->text();
        if (tipo == QAccessible::Name && rotulo->accessibleName().isEmpty())
            return rotulo->text();
        return QAccessibleWidget::text(tipo);
    }

private:
    const TRotulo& Rotulo() const { return *static_cast<const TRotulo*>(widget()); }
};

// The gauge as a progress bar whose value is the percentage it shows.
class TBarraAcessivel final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit TBarraAcessivel(TBarraProgresso* barra) : QAccessibleWidget(barra, QAccessible::ProgressBar) {}

    void* interface_cast(QAccessible::InterfaceType tipo) override
    {
        if (tipo == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(tipo);
    }
    QString text(QAccessible::Text tipo) const override
    {
        if (tipo == QAccessible::Value)
            return QString::number(Barra().PercentDone()) + u'%';
        return QAccessibleWidget::text(tipo);
    }
    QVariant currentValue() const override { return Barra().PercentDone(); }
    void setCurrentValue(const QVariant&) override {}  // shows the run's progress: not for the operator to set
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    const TBarraProgresso& Barra() const { return *static_cast<const TBarraProgresso*>(widget()); }
};

QAccessibleInterface* FabricaAcessivel(const QString& classe, QObject* objeto)
{
    // The main window is a plain widget, which a reader would take for a filler.
    if (classe == u"TFPrincipal" && objeto->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(objeto), QAccessible::Window);
    if (auto* barra = dynamic_cast<TBarraProgresso*>(objeto))
        return new TBarraAcessivel(barra);
    if (auto* rotulo = dynamic_cast<TRotulo*>(objeto))
        return new TRotuloAcessivel(rotulo);
    return nullptr;
}

} // namespace

void InstalaAcessibilidade()
{
    static const bool instalada = [] {
        QAccessible::installFactory(FabricaAcessivel);
        return true;
    }();
    Q_UNUSED(instalada);
}
