/*
 * Paints the translucent card, the page background, the action button and the pill directly with
 * QPainter. The two containers keep one child in a zero-spacing box layout and swap it through
 * sostituisciFiglio. The button and the pill draw their own icon and text, so their size hints and
 * their painting must agree on paddings, icon size and gap: change one and the other has to
 * follow.
 */
#include "widgets/glass.h"

#include "theme/vantoro_theme.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_ombre.h"

#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Puts nuovo in the single-child layout of contenitore in place of figlio,
// which is deleted.
void sostituisciFiglio(QWidget *contenitore, QWidget *&figlio, QWidget *nuovo)
{
    // Without this test, setting the current child again would delete it and then add the dangling
    // pointer.
    if (figlio == nuovo)
        return;
    // Deleting a widget also takes it out of its layout. figlio refers to the owner's m_child, so
    // it is updated in the next step, and a null nuovo leaves the container empty.
    delete figlio;
    figlio = nuovo;
    if (nuovo)
        contenitore->layout()->addWidget(nuovo);
}

} // namespace

// ---------------------------------------------------------------- GlassCard

GlassCard::GlassCard(QWidget *child, QMargins padding, std::optional<QColor> tint, QWidget *parent)
    : QWidget(parent), m_tint(tint.value_or(VtColors::glassFill()))
{
    setObjectName(QStringLiteral("glassCard"));
    // The layout must exist before setChild, which adds the child to it.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding);
    layout->setSpacing(0);
    setChild(child);
    VtOmbre::applica(this,
                     {VtOmbra{VtColors::alpha(Qt::black, 0.24), QPointF(0, 14), 24, -4},
                      VtOmbra{VtColors::alpha(VtColors::primary(), 0.12), QPointF(0, 6), 30, -12}},
                     kRaggio);
}

void GlassCard::setChild(QWidget *child)
{
    sostituisciFiglio(this, m_child, child);
}

void GlassCard::setTint(std::optional<QColor> tint)
{
    // No tint means the theme's glass fill, as in the constructor.
    m_tint = tint.value_or(VtColors::glassFill());
    update();
}

void GlassCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen 1 wide is centred on its path, so insetting by 0.5 keeps the whole border inside the
    // widget and on whole pixels: the left edge covers 0 to 1.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, kRaggio, kRaggio);
    QLinearGradient fill(r.topLeft(), r.bottomRight());
    fill.setColorAt(0, VtColors::white(0.14));
    // The same colour at 0.62 and at 1 keeps the last part of the gradient flat.
    fill.setColorAt(0.62, m_tint);
    fill.setColorAt(1, m_tint);
    p.fillPath(path, fill);
    p.setPen(QPen(VtColors::white(0.20), 1));
    p.drawPath(path);
}

// ---------------------------------------------------------- GlassBackground

GlassBackground::GlassBackground(QWidget *child, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("glassBackground"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setChild(child);
}

void GlassBackground::setChild(QWidget *child)
{
    sostituisciFiglio(this, m_child, child);
}

void GlassBackground::dipingi(QPainter &p, const QRectF &rect)
{
    // Centre at (-0.6, -0.8) where (-1, -1) is the top-left corner and
    // (1, 1) the bottom-right one; radius 1.4 times the shorter side.
    const QPointF centro(rect.left() + rect.width() * (1 - 0.6) / 2, rect.top() + rect.height() * (1 - 0.8) / 2);
    // For a 1000 x 500 area the centre is (200, 50) and the radius 700.
    QRadialGradient g(centro, 1.4 * std::min(rect.width(), rect.height()));
    g.setColorAt(0, VtColors::dialog());
    g.setColorAt(0.5, VtColors::background());
    g.setColorAt(1, VtColors::deepBackground());
    // The far corner can lie beyond the radius, about 918 away in that example; padding goes on
    // with the last colour there.
    g.setSpread(QGradient::PadSpread);
    p.fillRect(rect, g);
}

void GlassBackground::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    dipingi(p, rect());
}

void GlassBackground::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    update(); // the gradient depends on the whole size
}

// -------------------------------------------------------- LiquidGlassButton

LiquidGlassButton::LiquidGlassButton(std::function<void()> onTap, QIcon icon, QString label, QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("liquidGlassButton"));
    setIcon(icon);
    setText(label);
    setToolTip(label);
    setFont(vtFont(15, 800));
    setIconSize(QSize(20, 20));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Connected once: the lambda reads m_onTap at click time, so setOnTap can swap the action
    // without reconnecting.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onTap)
            m_onTap();
    });
    setOnTap(std::move(onTap));
    VtOmbre::applica(this, {VtOmbra{VtColors::alpha(VtColors::primary(), 0.38), QPointF(0, 10), 24, -2}}, 18);
}

void LiquidGlassButton::setOnTap(std::function<void()> onTap)
{
    m_onTap = std::move(onTap);
    // A disabled button emits no clicks and takes no focus. paintEvent keeps the same colours for
    // it and leaves out only the hover and press tint.
    setEnabled(bool(m_onTap));
    setCursor(m_onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

QSize LiquidGlassButton::sizeHint() const
{
    const QFontMetrics fm(font());
    // 22 of padding on each side and 10 between icon and label, repeated in paintEvent. A label 80
    // wide with an icon asks for 80 + 44 + 30 = 154.
    int w = fm.horizontalAdvance(text()) + 2 * 22;
    if (!icon().isNull())
        w += iconSize().width() + 10;
    return {w, std::max(fm.height(), iconSize().height()) + 2 * 14};
}

QSize LiquidGlassButton::minimumSizeHint() const
{
    const QSize s = sizeHint();
    // The button may shrink to 44 + 20 + 30 = 94, where paintEvent shortens the label; one that
    // needs less than that keeps its full width as the minimum.
    return {std::min(s.width(), 2 * 22 + iconSize().width() + 30), s.height()};
}

void LiquidGlassButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half of the 1.2 pen used for the border, so the stroke is not cut at the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6);
    const qreal raggio = 18;
    QPainterPath forma;
    forma.addRoundedRect(r, raggio, raggio);

    QLinearGradient fill(r.topLeft(), r.bottomRight());
    fill.setColorAt(0, VtColors::alpha(VtColors::primary(), 0.60));
    fill.setColorAt(1, VtColors::alpha(QColor(0xB5, 0x4D, 0xE0), 0.48));
    p.fillPath(forma, fill);

    // The highlight band along the top, top corners rounded like the button.
    {
        p.save();
        // The clip makes the square band and the hover tint follow the rounded corners.
        p.setClipPath(forma);
        const QRectF banda(r.left(), r.top(), r.width(), 18);
        QLinearGradient luce(banda.topLeft(), banda.bottomLeft());
        luce.setColorAt(0, VtColors::white(0.30));
        luce.setColorAt(1, VtColors::white(0));
        p.fillRect(banda, luce);
        // Hover and press feedback in place of an ink ripple.
        if (isEnabled() && (isDown() || underMouse()))
            p.fillRect(r, VtColors::white(isDown() ? 0.14 : 0.07));
        // Lifts the clip before the border is drawn; otherwise the outer half of the stroke would
        // be lost.
        p.restore();
    }
    p.setPen(QPen(VtColors::white(0.28), 1.2));
    p.drawPath(forma);

    const QFontMetrics fm(font());
    const bool conIcona = !icon().isNull();
    const int spazioIcona = conIcona ? iconSize().width() + 10 : 0;
    // What remains for the label: a button 120 wide with an icon leaves 120 - 44 - 30 = 46. The
    // clamp stops a very narrow button from giving a negative width.
    const int disponibile = std::max(0, width() - 2 * 22 - spazioIcona);
    const QString testo = vtElidi(fm, text(), disponibile);
    const int contenuto = spazioIcona + fm.horizontalAdvance(testo);
    // Icon and label are centred as one group: 90 of content in a width of 150 starts at 30.
    int x = (width() - contenuto) / 2;
    if (conIcona) {
        const QRect ir(x, (height() - iconSize().height()) / 2, iconSize().width(), iconSize().height());
        p.drawPixmap(ir, vtTinta(icon(), iconSize(), Qt::white, devicePixelRatioF()));
        x += spazioIcona;
    }
    p.setPen(Qt::white);
    p.setFont(font());
    p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, testo);
    if (hasFocus()) {
        p.setPen(QPen(VtColors::white(0.7), 1.5));
        p.setBrush(Qt::NoBrush);
        // The focus ring sits 2 inside the border, and its radius shrinks by the same 2 so the
        // corners stay concentric.
        p.drawRoundedRect(r.adjusted(2, 2, -2, -2), raggio - 2, raggio - 2);
    }
}

// --------------------------------------------------------------- StatusPill

namespace {
// Shared by the size hints, areaTesto and paintEvent, so the pill is measured as it is drawn.
constexpr int kPillPadH = 10;
constexpr int kPillPadV = 4;
constexpr int kPillIcona = 14;
constexpr int kPillSpazio = 5;
} // namespace

StatusPill::StatusPill(QString label, QColor color, QIcon icon, QWidget *parent)
    : QWidget(parent), m_label(std::move(label)), m_color(color), m_icon(std::move(icon))
{
    setObjectName(QStringLiteral("statusPill"));
    setFont(vtFont(12.5, 700));
    // Maximum lets a layout narrow the pill down to its minimum hint but not stretch it past its
    // full label.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // The tooltip carries the whole label, since the drawn one may be cut.
    setToolTip(vtSuggerimentoPiano(m_label));
}

void StatusPill::setLabel(const QString &label)
{
    m_label = label;
    setToolTip(vtSuggerimentoPiano(label));
    // A new label changes the width the pill asks for, so the layout must be told; a new colour
    // needs only a repaint.
    updateGeometry();
    update();
}

void StatusPill::setColor(const QColor &color)
{
    m_color = color;
    update();
}

QSize StatusPill::sizeHint() const
{
    const QFontMetrics fm(font());
    // The extra 1 gives the text some slack. A label 60 wide with an icon asks for 20 + 60 + 1 +
    // 19 = 100, and at that width areaTesto offers 100 - 29 - 10 + 1 = 62, so the label is not
    // cut.
    int w = 2 * kPillPadH + fm.horizontalAdvance(m_label) + 1;
    if (!m_icon.isNull())
        w += kPillIcona + kPillSpazio;
    return {w, std::max(fm.height(), kPillIcona) + 2 * kPillPadV};
}

QSize StatusPill::minimumSizeHint() const
{
    const QFontMetrics fm(font());
    // At its narrowest the pill still has room for the icon and the ellipsis.
    int w = 2 * kPillPadH + fm.horizontalAdvance(QStringLiteral("…"));
    if (!m_icon.isNull())
        w += kPillIcona + kPillSpazio;
    return {w, sizeHint().height()};
}

QRect StatusPill::areaTesto() const
{
    int x = kPillPadH;
    if (!m_icon.isNull())
        x += kPillIcona + kPillSpazio;
    // Starts after the icon, if there is one; the width stops at 0 when the pill is narrower than
    // its paddings.
    return QRect(x, 0, std::max(0, width() - x - kPillPadH + 1), height());
}

QString StatusPill::testoVisibile() const
{
    return vtElidi(QFontMetrics(font()), m_label, areaTesto().width());
}

void StatusPill::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath forma = vtStadio(r);
    p.fillPath(forma, VtColors::alpha(m_color, 0.13));
    p.setPen(QPen(VtColors::alpha(m_color, 0.45), 1));
    p.drawPath(forma);
    if (!m_icon.isNull()) {
        const QRect ir(kPillPadH, (height() - kPillIcona) / 2, kPillIcona, kPillIcona);
        p.drawPixmap(ir, vtTinta(m_icon, ir.size(), m_color, devicePixelRatioF()));
    }
    p.setPen(m_color);
    p.setFont(font());
    // Draws the string testoVisibile() returns, in the same rectangle it was cut for, so callers
    // who ask for the visible text get what is on screen.
    p.drawText(areaTesto(), Qt::AlignVCenter | Qt::AlignLeft, testoVisibile());
}
