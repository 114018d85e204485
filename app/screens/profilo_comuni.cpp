/*
 * Builds the small text, icon and input widgets of the profile pages from the app's theme and
 * paints three custom buttons on top of QAbstractButton. The buttons decide nothing themselves: a
 * click emits clicked(), which for the switch row runs its callback, and the owner pushes the new
 * state back with setScelta or setAcceso, which store it and ask for a repaint. The tile and the
 * switch paint from that state. The tile and the tappable row also look at underMouse(), which is
 * why enter and leave events repaint them.
 */
#include "screens/profilo_comuni.h"

#include "theme/vantoro_theme.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_icon.h"

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace profilo_ui {

QLabel *testo(const QString &t, const QFont &font, const QColor &colore, QWidget *parent)
{
    auto *l = vtEtichetta(t, font, colore, parent);
    // With the default AutoText format Qt would render a string that looks like markup as rich
    // text; here what was typed or read from data shows as it is.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}

QLabel *icona(const QString &nome, int lato, const QColor &colore, QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setFixedSize(lato, lato);
    l->setPixmap(vtTinta(vtIcon(nome), QSize(lato, lato), colore, l->devicePixelRatioF()));
    return l;
}

QLabel *didascalia(const QString &t)
{
    auto *l = testo(t, vtFont(12.5, 600), VtColors::inputLabel());
    l->setContentsMargins(0, 6, 0, 0);
    return l;
}

QLineEdit *campoTesto(const QString &nome, const QString &suggerimento, bool maiuscole)
{
    auto *e = new QLineEdit;
    e->setObjectName(nome);
    e->setPlaceholderText(suggerimento);
    if (maiuscole) {
        // textEdited fires for typing but not for setText, so the setText below cannot call this
        // lambda again; text set by code is likewise left in its own case. setText also moves the
        // cursor to the end, so the position is put back: typing b inside AC gives AbC with the
        // cursor at 2, and it stays at 2 in ABC.
        QObject::connect(e, &QLineEdit::textEdited, e, [e](const QString &t) {
            const QString m = t.toUpper();
            if (m == t)
                return;
            const int pos = e->cursorPosition();
            e->setText(m);
            e->setCursorPosition(pos);
        });
    }
    return e;
}

QString soloCifre(const QString &s)
{
    // Keeps ASCII digits only, in their order: "IT 012-3" gives "0123". Digits of other scripts,
    // which QChar::isDigit would accept, are dropped.
    QString out;
    for (const QChar c : s)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            out.append(c);
    return out;
}

// ---------------------------------------------------------------- Tessera

Tessera::Tessera(const QString &nomeIcona, const QString &etichetta, QWidget *parent)
    : QAbstractButton(parent), m_icona(nomeIcona)
{
    setText(etichetta);
    setAccessibleName(etichetta);
    setCheckable(false);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The header's size hints return height(), so this fixed value is also what layouts are told.
    setFixedHeight(m_icona.isEmpty() ? 46 : 72);
}

void Tessera::setScelta(bool si)
{
    m_scelta = si;
    update();
}

void Tessera::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath forma;
    // The inset is half of the 1.5 px pen of a chosen tile, so the outline is not cut at the
    // widget's edge.
    forma.addRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 14, 14);
    const QColor colore = m_scelta ? VtColors::primary() : VtColors::white(0.78);
    p.fillPath(forma, m_scelta ? VtColors::alpha(VtColors::primary(), 0.16)
                               : (underMouse() ? VtColors::white(0.08) : VtColors::white(0.05)));
    p.setPen(QPen(m_scelta ? VtColors::alpha(VtColors::primary(), 0.8) : VtColors::glassBorder(), m_scelta ? 1.5 : 1));
    p.drawPath(forma);
    p.setFont(vtFont(13.5, m_scelta ? 700 : 500));
    p.setPen(colore);
    if (m_icona.isEmpty()) {
        p.drawText(rect(), Qt::AlignCenter, text());
        return;
    }
    // Centred across the tile: at width 110 the icon starts at x 43. It ends at y 36 and the label
    // runs from 40 to 64, inside the fixed height of 72.
    const QRect ic((width() - 24) / 2, 12, 24, 24);
    p.drawPixmap(ic, vtTinta(vtIcon(m_icona), ic.size(), colore, devicePixelRatioF()));
    p.drawText(QRect(0, 40, width(), 24), Qt::AlignCenter, vtElidi(p.fontMetrics(), text(), width() - 8));
}

void Tessera::enterEvent(QEnterEvent *e)
{
    QAbstractButton::enterEvent(e);
    update();
}

void Tessera::leaveEvent(QEvent *e)
{
    QAbstractButton::leaveEvent(e);
    update();
}

// ---------------------------------------------------------------- Interruttore

Interruttore::Interruttore(const QString &titolo, const QString &sottotitolo, std::function<void()> onTap,
                           QWidget *parent)
    : QAbstractButton(parent), m_onTap(std::move(onTap))
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *l = new QVBoxLayout(this);
    // The 64 px on the right keep the text off the switch, which paintEvent draws from width() -
    // 48; that leaves a gap of 16 px.
    l->setContentsMargins(0, 6, 64, 6);
    l->setSpacing(2);
    m_titolo = testo(titolo, vtFont(14, 600), Qt::white, this);
    // Without this the label would be the widget under the mouse, instead of the button.
    m_titolo->setAttribute(Qt::WA_TransparentForMouseEvents);
    l->addWidget(m_titolo);
    m_sottotitolo = testo(sottotitolo, vtFont(12), VtColors::textMut(), this);
    m_sottotitolo->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_sottotitolo->setVisible(!sottotitolo.isEmpty());
    l->addWidget(m_sottotitolo);
    setText(titolo);
    setAccessibleName(titolo);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onTap)
            m_onTap();
    });
}

void Interruttore::setAcceso(bool si)
{
    m_acceso = si;
    update();
}

void Interruttore::setTitolo(const QString &t)
{
    m_titolo->setText(t);
    setText(t);
    setAccessibleName(t);
}

QString Interruttore::titolo() const
{
    return m_titolo->text();
}

void Interruttore::setSottotitolo(const QString &t, const QColor &colore)
{
    m_sottotitolo->setText(t);
    QPalette pal = m_sottotitolo->palette();
    pal.setColor(QPalette::WindowText, colore);
    m_sottotitolo->setPalette(pal);
    m_sottotitolo->setVisible(!t.isEmpty());
}

QString Interruttore::sottotitolo() const
{
    // isVisibleTo ignores whether the window is on screen, so a subtitle that is set can be read
    // back before the page is first shown.
    return m_sottotitolo->isVisibleTo(this) ? m_sottotitolo->text() : QString();
}

QSize Interruttore::sizeHint() const
{
    return layout()->sizeHint().expandedTo(QSize(200, 40));
}

QSize Interruttore::minimumSizeHint() const
{
    return layout()->minimumSize().expandedTo(QSize(120, 40));
}

int Interruttore::heightForWidth(int w) const
{
    return std::max(40, layout()->heightForWidth(w));
}

void Interruttore::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // At width 300 the track spans x 252 to 298. The knob's centre stays 13 px, half the track's
    // height, from one end: 265 when off, 285 when on.
    const QRectF binario(width() - 48, (height() - 26) / 2.0, 46, 26);
    p.setPen(m_acceso ? Qt::NoPen : QPen(VtColors::white(0.45), 1.5));
    p.setBrush(m_acceso ? VtColors::primary() : VtColors::white(0.08));
    p.drawPath(vtStadio(binario.adjusted(0.75, 0.75, -0.75, -0.75)));
    const qreal d = m_acceso ? 20 : 14;
    const qreal cx = m_acceso ? binario.right() - 13 : binario.left() + 13;
    p.setPen(Qt::NoPen);
    p.setBrush(m_acceso ? Qt::white : VtColors::white(0.6));
    p.drawEllipse(QPointF(cx, binario.center().y()), d / 2, d / 2);
}

// ---------------------------------------------------------------- RigaTocco

RigaTocco::RigaTocco(QWidget *parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RigaTocco::rendiTrasparenti()
{
    // Reaches nested children too, but only those that exist now: call it after the row is filled.
    for (QWidget *w : findChildren<QWidget *>())
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize RigaTocco::sizeHint() const
{
    return layout() ? layout()->sizeHint() : QSize(100, 32);
}

QSize RigaTocco::minimumSizeHint() const
{
    return layout() ? layout()->minimumSize() : QSize(40, 32);
}

bool RigaTocco::hasHeightForWidth() const
{
    return layout() && layout()->hasHeightForWidth();
}

int RigaTocco::heightForWidth(int w) const
{
    // -1 is Qt's answer for a height that does not depend on the width.
    return layout() ? layout()->totalHeightForWidth(w) : -1;
}

void RigaTocco::paintEvent(QPaintEvent *)
{
    if (!underMouse())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath f;
    f.addRoundedRect(QRectF(rect()), 10, 10);
    p.fillPath(f, VtColors::white(0.05));
}

void RigaTocco::enterEvent(QEnterEvent *e)
{
    QAbstractButton::enterEvent(e);
    update();
}

void RigaTocco::leaveEvent(QEvent *e)
{
    QAbstractButton::leaveEvent(e);
    update();
}

} // namespace profilo_ui
