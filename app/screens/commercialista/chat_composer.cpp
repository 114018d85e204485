#include "screens/commercialista/chat_composer.h"

#include "theme/vantoro_theme.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_spinner.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cmath>

namespace {
constexpr int kComposerRigheMax = 4;
constexpr int kComposerMargine = 10;
} // namespace

CampoComposizione::CampoComposizione(const QString &suggerimento, QWidget *parent) : QPlainTextEdit(parent)
{
    setPlaceholderText(suggerimento);
    setTabChangesFocus(true);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff); // it grows instead, then follows the cursor
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(vtFont(14));
    document()->setDocumentMargin(kComposerMargine / 2.0);
    connect(this, &QPlainTextEdit::textChanged, this, &CampoComposizione::adatta);
    adatta();
}

void CampoComposizione::setTesto(const QString &testo)
{
    setPlainText(testo);
    moveCursor(QTextCursor::End);
}

int CampoComposizione::altezzaPer(int righe) const
{
    const QFontMetrics fm(font());
    return righe * fm.lineSpacing() + int(2 * document()->documentMargin()) + 2 * frameWidth() + kComposerMargine;
}

void CampoComposizione::adatta()
{
    // Lines as laid out (a long line wraps over several).
    const int righe = std::clamp(int(std::ceil(document()->size().height())), 1, kComposerRigheMax);
    const int h = altezzaPer(righe);
    if (h != height()) {
        setFixedHeight(h);
        updateGeometry();
    }
}

QSize CampoComposizione::sizeHint() const
{
    return {240, height() > 0 ? height() : altezzaPer(1)};
}

QSize CampoComposizione::minimumSizeHint() const
{
    return {80, altezzaPer(1)};
}

void CampoComposizione::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !(event->modifiers() & Qt::ShiftModifier)) {
        emit invio();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

BottoneInvio::BottoneInvio(int lato, QWidget *parent)
    : QAbstractButton(parent), m_lato(lato), m_spinner(new VtSpinner(18, Qt::white, this))
{
    setFixedSize(lato, lato);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Invia"));
    setAccessibleName(QStringLiteral("Invia"));
    m_spinner->move((lato - m_spinner->width()) / 2, (lato - m_spinner->height()) / 2);
    m_spinner->hide();
}

void BottoneInvio::setOccupato(bool occupato)
{
    m_occupato = occupato;
    m_spinner->setVisible(occupato);
    update();
}

QSize BottoneInvio::sizeHint() const
{
    return {m_lato, m_lato};
}

void BottoneInvio::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QColor fondo = VtColors::primary();
    if (!isEnabled())
        fondo = VtColors::alpha(fondo, 0.45);
    else if (underMouse() || isDown())
        fondo = fondo.lighter(112);
    p.setBrush(fondo);
    p.drawEllipse(rect());
    if (!m_occupato) {
        const int icona = m_lato / 2;
        const QRect r((width() - icona) / 2 + 1, (height() - icona) / 2, icona, icona);
        vtIcon(QStringLiteral("send")).paint(&p, r, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    }
}

BollaMessaggio::BollaMessaggio(const QString &testo, const QString &sotto, const Stile &stile, QWidget *corpo,
                               QWidget *parent)
    : QWidget(parent), m_stile(stile)
{
    setObjectName(QStringLiteral("bollaMessaggio"));
    setAttribute(Qt::WA_StyledBackground, false);
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(14, 10, 14, 10);
    l->setSpacing(4);
    const Qt::Alignment lato = stile.mio ? Qt::AlignRight : Qt::AlignLeft;
    if (corpo) {
        l->addWidget(corpo, 0, lato);
    } else {
        // Data: always plain text, whatever it looks like.
        m_testo = vtEtichetta(testo, vtFont(14), Qt::white);
        m_testo->setObjectName(QStringLiteral("bollaTesto"));
        m_testo->setTextFormat(Qt::PlainText);
        m_testo->setWordWrap(true);
        m_testo->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_testo->setAlignment(lato | Qt::AlignTop);
        l->addWidget(m_testo);
    }
    if (!sotto.isEmpty()) {
        auto *ora = vtEtichetta(sotto, vtFont(10), VtColors::white(0.7));
        ora->setObjectName(QStringLiteral("bollaOra"));
        ora->setAlignment(lato);
        l->addWidget(ora);
    }
}

void BollaMessaggio::setLarghezzaMassima(int larghezza)
{
    setMaximumWidth(larghezza);
    if (!m_testo)
        return;
    // A wrapping label asks for little width: give it what its text needs.
    const QMargins m = layout()->contentsMargins();
    const int interno = std::max(10, larghezza - m.left() - m.right());
    const QFontMetrics fm(m_testo->font());
    const int serve = fm.boundingRect(QRect(0, 0, interno, 100000), Qt::TextWordWrap, m_testo->text()).width() + 2;
    m_testo->setMinimumWidth(std::min(interno, serve));
}

QString BollaMessaggio::testo() const
{
    return m_testo ? m_testo->text() : QString();
}

void BollaMessaggio::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal raggio = 16;
    const qreal autore = m_stile.angoloAutore;
    // Rounded corners, the author's bottom corner tighter.
    const qreal bl = m_stile.mio ? raggio : autore;
    const qreal br = m_stile.mio ? autore : raggio;
    QPainterPath path;
    path.moveTo(r.left() + raggio, r.top());
    path.lineTo(r.right() - raggio, r.top());
    path.quadTo(r.right(), r.top(), r.right(), r.top() + raggio);
    path.lineTo(r.right(), r.bottom() - br);
    path.quadTo(r.right(), r.bottom(), r.right() - br, r.bottom());
    path.lineTo(r.left() + bl, r.bottom());
    path.quadTo(r.left(), r.bottom(), r.left(), r.bottom() - bl);
    path.lineTo(r.left(), r.top() + raggio);
    path.quadTo(r.left(), r.top(), r.left() + raggio, r.top());
    if (m_stile.gradienteDa.isValid() && m_stile.gradienteA.isValid()) {
        QLinearGradient g(r.topLeft(), r.topRight());
        g.setColorAt(0, m_stile.gradienteDa);
        g.setColorAt(1, m_stile.gradienteA);
        p.fillPath(path, g);
    } else {
        p.fillPath(path, m_stile.riempimento);
    }
    if (m_stile.bordo.alpha() > 0) {
        p.setPen(QPen(m_stile.bordo, 1));
        p.drawPath(path);
    }
}
