#include "screens/cassa/pillola_centro.h"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

PillolaCentro::PillolaCentro(QString scelto, QList<CentroCosto> centri, std::function<void(QString)> onScelto,
                             QWidget *parent)
    : QComboBox(parent), m_scelto(std::move(scelto)), m_centri(std::move(centri)), m_onScelto(std::move(onScelto))
{
    // As the kit's drop-down (VtScelta), whose look the theme gives by this property.
    setProperty("vtScelta", true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Only the chosen centre until the list is built: the box shows it as
    // the full list would.
    for (const CentroCosto &c : std::as_const(m_centri))
        if (!m_scelto.isEmpty() && c.id == m_scelto) {
            addItem(c.nome);
            break;
        }
    setCurrentIndex(count() > 0 ? 0 : -1);
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int i) {
        if (m_pronta && i >= 0 && i < m_centri.size() && m_onScelto)
            m_onScelto(m_centri.at(i).id);
    });
}

void PillolaCentro::prepara()
{
    if (m_pronta)
        return;
    m_pronta = true;
    const QString segnaposto = placeholderText();
    clear();
    int scelto = -1;
    for (qsizetype i = 0; i < m_centri.size(); ++i) {
        addItem(m_centri.at(i).nome);
        if (!m_scelto.isEmpty() && m_centri.at(i).id == m_scelto)
            scelto = int(i);
    }
    setCurrentIndex(scelto);
    setPlaceholderText(segnaposto);
    // The full drop-down's sizing; the box keeps its fixed width.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(8);
}

int PillolaCentro::_spazioIcona() const
{
    if (m_pronta)
        return 0;
    // As QComboBox sizes its text line: the font's height plus 2, at least
    // 16; with room for an icon, at least the icon's height plus 2.
    const int testo = std::max(int(std::ceil(QFontMetricsF(fontMetrics()).height())), 14) + 2;
    return std::max(0, iconSize().height() + 2 - testo);
}

QSize PillolaCentro::sizeHint() const
{
    return QComboBox::sizeHint() + QSize(0, _spazioIcona());
}

QSize PillolaCentro::minimumSizeHint() const
{
    return QComboBox::minimumSizeHint() + QSize(0, _spazioIcona());
}

void PillolaCentro::showPopup()
{
    prepara();
    // A translucent popup window lets the rounded corners of the menu show.
    if (QWidget *finestra = view()->window(); finestra && finestra != window()) {
        finestra->setWindowFlag(Qt::FramelessWindowHint);
        finestra->setWindowFlag(Qt::NoDropShadowWindowHint);
        finestra->setAttribute(Qt::WA_TranslucentBackground);
    }
    QComboBox::showPopup();
}

void PillolaCentro::keyPressEvent(QKeyEvent *e)
{
    prepara();
    QComboBox::keyPressEvent(e);
}

void PillolaCentro::wheelEvent(QWheelEvent *e)
{
    // The wheel over a drop-down the user has not clicked scrolls the page
    // around it instead of changing the choice under the pointer.
    if (!hasFocus()) {
        e->ignore();
        return;
    }
    prepara();
    QComboBox::wheelEvent(e);
}
