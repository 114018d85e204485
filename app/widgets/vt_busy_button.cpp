/*
 * Switches a button between its normal look and a busy one. setBusy(true) fixes a minimum size,
 * saves the text and icon, puts the busy ones in place and disables the button; setBusy(false)
 * brings the saved ones back. posizionaSpinner() runs on entering the busy state and on each
 * resize.
 */
#include "widgets/vt_busy_button.h"

#include "widgets/vt_spinner.h"

#include <QPixmap>

VtBusyButton::VtBusyButton(const QString &testo, QWidget *parent, Spinner modo)
    : QPushButton(testo, parent), m_modo(modo), m_spinner(new VtSpinner(16, Qt::white, this))
{
    setObjectName(QStringLiteral("vtBusyButton"));
    setCursor(Qt::PointingHandCursor);
    m_spinner->hide();
}

void VtBusyButton::setBusy(bool busy)
{
    // A second setBusy(true) would otherwise save the busy text and icon over the real ones.
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (busy) {
        // Keep the size the button had, so the layout does not jump.
        setMinimumSize(testAttribute(Qt::WA_Resized) || isVisible() ? size().expandedTo(sizeHint()) : sizeHint());
        m_testo = text();
        m_icona = icon();
        if (m_modo == Spinner::alPostoDelTesto) {
            setText(QString());
            setIcon(QIcon());
        } else {
            // An invisible icon of the same size keeps the text from sliding into the spinner's
            // place.
            QPixmap vuoto(iconSize());
            vuoto.fill(Qt::transparent);
            setIcon(QIcon(vuoto));
            if (!m_testoOccupato.isEmpty())
                setText(m_testoOccupato);
        }
        setEnabled(false);
        m_spinner->show();
        m_spinner->raise();
        posizionaSpinner();
    } else {
        m_spinner->hide();
        setText(m_testo);
        setIcon(m_icona);
        setEnabled(true);
        setMinimumSize(0, 0);
    }
}

void VtBusyButton::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    posizionaSpinner();
}

void VtBusyButton::posizionaSpinner()
{
    const QSize s = m_spinner->size();
    if (m_modo == Spinner::alPostoDelTesto) {
        m_spinner->move((width() - s.width()) / 2, (height() - s.height()) / 2);
        return;
    }
    // Where the icon stands: the icon and text block is centred.
    const int contenuto = iconSize().width() + 4 + fontMetrics().horizontalAdvance(text());
    // For a width of 120, an icon of 16 and a text of 60, the block is 80 wide and starts at 20.
    const int x = (width() - contenuto) / 2 + (iconSize().width() - s.width()) / 2;
    m_spinner->move(std::max(0, x), (height() - s.height()) / 2);
}
