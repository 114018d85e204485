/*
 * Chooses a layout from the window's size and places child widgets by hand, without a QLayout.
 * ReadableWidth caps and centres one child; AdaptiveTwoPane shows a list alone or beside a detail.
 * Each gathers its placement in a disponi method, run again whenever something it depends on
 * changes. Since the two-pane decision looks at the whole window, AdaptiveTwoPane also filters the
 * window's events, starting when it is first shown.
 */
#include "widgets/foldable.h"

#include <QEvent>
#include <QLayout>
#include <QResizeEvent>

namespace {
const char *kPaddingVista = "vtPaddingVista";

QSize dimensioneFinestra(const QWidget *context)
{
    // Without a context the size is QSize(), -1 by -1, for which both isTwoPane and isDuoClosed
    // answer false.
    return context ? context->window()->size() : QSize();
}
} // namespace

bool DuePannelli::isTwoPane(QSize finestra)
{
    // 1000 x 700 gives two panes; 1000 x 500 is too short, 700 x 1000 is portrait, and a square
    // window does not count as wider.
    return std::min(finestra.width(), finestra.height()) >= 600 && finestra.width() > finestra.height();
}

bool DuePannelli::isTwoPane(const QWidget *context)
{
    return isTwoPane(dimensioneFinestra(context));
}

bool FoldableContext::isDuoClosed(QSize finestra, QMargins paddingVista)
{
    return std::min(finestra.width(), finestra.height()) < 600 && finestra.width() < finestra.height() &&
           paddingVista.right() > 8;
}

bool FoldableContext::isDuoClosed(const QWidget *context)
{
    return isDuoClosed(dimensioneFinestra(context), paddingVista(context));
}

QMargins FoldableContext::paddingVista(const QWidget *context)
{
    if (!context)
        return {};
    // A window on which the property was never set yields zero margins, so isDuoClosed is false
    // there.
    return context->window()->property(kPaddingVista).value<QMargins>();
}

void FoldableContext::setPaddingVista(QWidget *finestra, QMargins padding)
{
    // A dynamic property: the window gets a DynamicPropertyChange event, on
    // which the blocks that depend on it lay out again.
    finestra->window()->setProperty(kPaddingVista, QVariant::fromValue(padding));
}

void FoldableContext::seguiFinestra(QWidget *osservatore, QPointer<QWidget> &finestra)
{
    QWidget *ora = osservatore->window();
    if (ora == finestra)
        return;
    // The QPointer is null when the old window has been destroyed, and then there is no filter to
    // remove.
    if (finestra)
        finestra->removeEventFilter(osservatore);
    finestra = ora;
    if (ora != osservatore)
        ora->installEventFilter(osservatore);
}

// ------------------------------------------------------------ ReadableWidth

ReadableWidth::ReadableWidth(QWidget *child, int maxWidth, QWidget *parent)
    : QWidget(parent), m_child(child), m_maxWidth(maxWidth)
{
    setObjectName(QStringLiteral("readableWidth"));
    // A scroll area sizes a widget without a layout by its height for width
    // only when its size policy says so; without it the wrapped texts of a
    // long page get the minimum height and are squeezed.
    QSizePolicy politica = sizePolicy();
    politica.setHeightForWidth(true);
    setSizePolicy(politica);
    if (child) {
        child->setParent(this);
        // setParent hides a widget, so the child must be shown again explicitly.
        child->show();
    }
}

void ReadableWidth::setMaxWidth(int maxWidth)
{
    if (maxWidth == m_maxWidth)
        return;
    m_maxWidth = maxWidth;
    // The parent layout is told about the new hints, but our own size may stay the same and bring
    // no resize event, so the child is placed at once.
    updateGeometry();
    disponi();
}

QSize ReadableWidth::sizeHint() const
{
    if (!m_child)
        return {};
    QSize s = m_child->sizeHint();
    s.setWidth(std::min(s.width(), m_maxWidth));
    return s;
}

QSize ReadableWidth::minimumSizeHint() const
{
    if (!m_child)
        return {};
    QSize s = m_child->minimumSizeHint();
    s.setWidth(std::min(s.width(), m_maxWidth));
    return s;
}

bool ReadableWidth::hasHeightForWidth() const
{
    return m_child && m_child->hasHeightForWidth();
}

int ReadableWidth::heightForWidth(int width) const
{
    // The height is asked for the capped width, because a child limited to maxWidth wraps its text
    // into more lines than the full width would suggest. -1 means there is no such height.
    return m_child ? m_child->heightForWidth(std::min(width, m_maxWidth)) : -1;
}

void ReadableWidth::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    disponi();
}

bool ReadableWidth::event(QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest) {
        // The child's hints changed: so did ours.
        updateGeometry();
        // Needed even when our size does not change, as a child that keeps its own width or height
        // may now want another one.
        disponi();
    }
    return QWidget::event(event);
}

void ReadableWidth::disponi()
{
    if (!m_child)
        return;
    const QSizePolicy pol = m_child->sizePolicy();
    int w = std::min(width(), m_maxWidth);
    // Fixed and Maximum are the policies that forbid growing past the size hint; with the others
    // the child fills the space offered.
    const auto proprio = [](QSizePolicy::Policy p) { return p == QSizePolicy::Fixed || p == QSizePolicy::Maximum; };
    if (proprio(pol.horizontalPolicy()))
        w = std::min(w, m_child->sizeHint().width());
    int h = height();
    if (proprio(pol.verticalPolicy())) {
        // Measured after w is final, since the height depends on it; a negative answer falls back
        // to the size hint.
        const int hfw = m_child->hasHeightForWidth() ? m_child->heightForWidth(w) : -1;
        h = std::min(h, hfw >= 0 ? hfw : m_child->sizeHint().height());
    }
    // With 1000 available and maxWidth 720 the child gets x = 140 and 720 wide; a Maximum child
    // with a hint of 300 gets x = 350.
    m_child->setGeometry((width() - w) / 2, 0, w, h);
}

// ---------------------------------------------------------- AdaptiveTwoPane

AdaptiveTwoPane::AdaptiveTwoPane(QWidget *primary, QWidget *detail, QWidget *placeholder, qreal minWidth,
                                 QWidget *parent)
    : QWidget(parent), m_primary(primary), m_detail(detail), m_placeholder(placeholder), m_minWidth(minWidth)
{
    setObjectName(QStringLiteral("adaptiveTwoPane"));
    for (QWidget *w : {primary, detail, placeholder})
        if (w)
            w->setParent(this);
    disponi();
}

void AdaptiveTwoPane::setDetail(QWidget *detail)
{
    if (detail == m_detail)
        return;
    // m_detail is a QPointer, so a detail already destroyed elsewhere reads as null and the delete
    // does nothing.
    delete m_detail;
    m_detail = detail;
    if (detail)
        detail->setParent(this);
    disponi();
}

bool AdaptiveTwoPane::duePannelliPer(int larghezza) const
{
    // With minWidth set to kMai, which is infinity, no width is enough and the list stays alone.
    return larghezza >= m_minWidth && DuePannelli::isTwoPane(this);
}

QSize AdaptiveTwoPane::sizeHint() const
{
    // Only the list counts in the hints, so a wide detail does not force the window to grow.
    return m_primary ? m_primary->sizeHint() : QSize();
}

QSize AdaptiveTwoPane::minimumSizeHint() const
{
    return m_primary ? m_primary->minimumSizeHint() : QSize();
}

void AdaptiveTwoPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    disponi();
}

void AdaptiveTwoPane::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Follow the window too: turning it portrait changes the decision even
    // when this block keeps its width.
    FoldableContext::seguiFinestra(this, m_finestra);
    // The block may have been built before it was placed in its window, so the decision taken then
    // can be out of date.
    disponi();
}

bool AdaptiveTwoPane::eventFilter(QObject *o, QEvent *e)
{
    // The window already has its new size when the Resize event arrives. Returning false lets the
    // window handle the event as usual.
    if (o == m_finestra && (e->type() == QEvent::Resize || e->type() == QEvent::DynamicPropertyChange))
        disponi();
    return false;
}

void AdaptiveTwoPane::disponi()
{
    const bool due = duePannelliPer(width());
    QWidget *destra = m_detail ? m_detail.data() : m_placeholder;
    if (m_primary)
        m_primary->setGeometry(due ? QRect(0, 0, width() / 2, height()) : rect());
    // Of detail and placeholder at most one is visible; the other is hidden, and in a single pane
    // both are.
    for (QWidget *w : {static_cast<QWidget *>(m_detail), m_placeholder}) {
        if (!w)
            continue;
        if (due && w == destra) {
            // The right pane takes the odd pixel: a width of 841 splits into 420 and 421.
            w->setGeometry(width() / 2, 0, width() - width() / 2, height());
            w->show();
        } else {
            w->hide();
        }
    }
    if (m_primary)
        m_primary->show();
    // Emitted only on a real change and after the panes are placed; m_due is updated first, so a
    // slot that calls duePannelli() reads the new value.
    if (due != m_due) {
        m_due = due;
        emit layoutCambiato(due);
    }
}
