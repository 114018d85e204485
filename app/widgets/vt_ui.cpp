/*
 * Builds and paints the blocks that pages are made of: labels, headings, figures, buttons, rows,
 * cards and scroll areas. Constructors lay out the children, and the paintEvents read hover, focus
 * and selection afresh. A tap goes from clicked to a stored callback, which is tested for
 * emptiness first. Segments and toggles do not select themselves: the owner calls setSelezionato.
 * The room kept free at the bottom of a window lives in a property of that window, which the
 * scroll areas read when they are shown or when it changes.
 */
#include "widgets/vt_ui.h"
#include "widgets/vt_maiuscole.h"

#include "widgets/vt_barra_progresso.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_ombre.h"

#include <QAbstractItemView>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QLabel *preparaEtichetta(QLabel *l, const QString &testo, const QFont &font, const QColor &colore)
{
    // Data reaches labels (names, notes, notices): never read it as markup.
    l->setTextFormat(Qt::PlainText);
    l->setText(testo);
    l->setFont(font);
    vtColoreTesto(l, colore);
    return l;
}

} // namespace

QLabel *vtEtichetta(const QString &testo, const QFont &font, const QColor &colore, QWidget *parent)
{
    return preparaEtichetta(new QLabel(parent), testo, font, colore);
}

namespace {

// A wrapping label that keeps the heights it gave per width. Nested layouts
// ask a label the same height several times in one pass (height and minimum
// height, once per enclosing layout and per hint), and QLabel lays its text
// out again on every call: a page of many long texts spent its time there.
// Whatever the height depends on is compared first, so a change of text,
// font, margins or wrapping is measured anew.
class EtichettaACapoVt : public QLabel {
public:
    explicit EtichettaACapoVt(QWidget *parent) : QLabel(parent) {}

    // Answers from m_altezze while nothing that shapes the text has changed, else asks QLabel and
    // keeps the result. For widths 300, 280 and 300 again, the third call is answered from the
    // list.
    int heightForWidth(int larghezza) const override
    {
        // The values must follow the order of Forma's fields: frameWidth, margin and indent are
        // all int, so swapping them would still compile.
        Forma attuale{text(),   font(),      contentsMargins(), minimumSize(), frameWidth(),     margin(),
                      indent(), alignment(), wordWrap(),        textFormat(),  layoutDirection()};
        if (!(attuale == m_forma)) {
            m_forma = std::move(attuale);
            m_altezze.clear();
        }
        for (const QPair<int, int> &a : std::as_const(m_altezze))
            if (a.first == larghezza)
                return a.second;
        const int altezza = QLabel::heightForWidth(larghezza);
        // At most 8 widths are kept; a ninth pushes out the oldest, which keeps the linear search
        // short.
        if (m_altezze.size() >= 8)
            m_altezze.removeFirst();
        m_altezze.append({larghezza, altezza});
        return altezza;
    }

private:
    // What the cached heights depend on. A new field goes in three places: here, in operator== and
    // in the list built by heightForWidth. Left out of the comparison, a change to it would return
    // stale heights.
    struct Forma {
        QString testo;
        QFont font;
        QMargins margini;
        QSize minimo;
        int cornice = 0;
        int margine = 0;
        int rientro = 0;
        Qt::Alignment allineamento;
        bool aCapo = false;
        Qt::TextFormat formato = Qt::PlainText;
        Qt::LayoutDirection direzione = Qt::LeftToRight;

        bool operator==(const Forma &o) const
        {
            return testo == o.testo && font == o.font && margini == o.margini && minimo == o.minimo &&
                   cornice == o.cornice && margine == o.margine && rientro == o.rientro &&
                   allineamento == o.allineamento && aCapo == o.aCapo && formato == o.formato &&
                   direzione == o.direzione;
        }
    };

    // Starts with default values. Should the first real state equal them, m_altezze is still
    // empty, so the height is measured all the same. Both members are mutable because
    // heightForWidth is const.
    mutable Forma m_forma;
    mutable QList<QPair<int, int>> m_altezze;
};

} // namespace

QLabel *vtTesto(const QString &testo, const QFont &font, const QColor &colore, QWidget *parent)
{
    QLabel *l = preparaEtichetta(new EtichettaACapoVt(parent), testo, font, colore);
    // Wrapping is part of the compared state, so heights measured before this line are dropped.
    l->setWordWrap(true);
    return l;
}

QLabel *vtEtichettaIcona(const QString &nome, int lato, const QColor &colore, QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setFixedSize(lato, lato);
    l->setPixmap(vtTinta(vtIcon(nome), QSize(lato, lato), colore, l->devicePixelRatioF()));
    return l;
}

// Tool tips guess whether a text is markup. One that would be taken for it is escaped and put in a
// paragraph, so a bold tag in the data is shown as typed. The pre style keeps line breaks and runs
// of spaces, which rich text would fold.
QString vtSuggerimentoPiano(const QString &testo)
{
    if (!Qt::mightBeRichText(testo))
        return testo;
    return QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(testo.toHtmlEscaped());
}

// Works on a copy of the widget's palette, so the other roles stay as they are. Labels draw with
// WindowText, entry fields with Text; setting both lets one call serve either kind.
void vtColoreTesto(QWidget *w, const QColor &colore)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, colore);
    pal.setColor(QPalette::Text, colore);
    w->setPalette(pal);
}

namespace {

// Hover and press feedback of the tappable blocks, in place of an ink ripple.
void dipingiRisposta(QPainter &p, const QAbstractButton *b, const QPainterPath &forma)
{
    // A disabled block shows neither hover nor focus, even with the pointer over it.
    if (!b->isEnabled())
        return;
    if (b->isDown())
        p.fillPath(forma, VtColors::white(0.10));
    else if (b->underMouse())
        p.fillPath(forma, VtColors::white(0.05));
    if (b->hasFocus()) {
        p.save();
        p.setPen(QPen(VtColors::white(0.55), 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(forma);
        p.restore();
    }
}

// Takes an icon already loaded and tints it at the parent's pixel ratio; without a parent it uses
// 2.0, sharp on double-density screens.
QLabel *etichettaIcona(const QIcon &icona, int lato, const QColor &colore, QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setFixedSize(lato, lato);
    l->setPixmap(vtTinta(icona, QSize(lato, lato), colore, parent ? parent->devicePixelRatioF() : 2.0));
    return l;
}

} // namespace

// -------------------------------------------------------------- VtOcchiello

VtOcchiello::VtOcchiello(const QString &testo, QColor colore, QWidget *parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("vtOcchiello"));
    setTextFormat(Qt::PlainText);
    setFont(vtFont(10.5, 700, 1.6));
    vtColoreTesto(this, colore);
    setTesto(testo);
}

void VtOcchiello::setTesto(const QString &testo)
{
    // The capitals follow the default locale, and text() then gives the capitals back, not the
    // string passed in.
    setText(QLocale().toUpper(testo));
}

// ----------------------------------------------------------------- VtHeader

VtHeader::VtHeader(const QString &occhiello, const QString &titolo, const QString &sottotitolo, QList<QWidget *> azioni,
                   QWidget *parent)
    : QWidget(parent), m_haAzioni(!azioni.isEmpty())
{
    setObjectName(QStringLiteral("vtHeader"));
    auto *colonna = new QVBoxLayout(this);
    colonna->setContentsMargins(0, 0, 0, 0);
    colonna->setSpacing(12);

    auto *testi = new QWidget(this);
    auto *tl = new QVBoxLayout(testi);
    // Must be set before setSottotitolo is called below, which adds its label to it.
    m_testi = tl;
    tl->setContentsMargins(0, 0, 0, 0);
    tl->setSpacing(4);
    if (!occhiello.isEmpty()) {
        m_occhiello = new VtOcchiello(occhiello, VtColors::textMut(), testi);
        tl->addWidget(m_occhiello);
    }
    auto *t = vtTesto(titolo, vtFont(28, 800), Qt::white, testi);
    t->setObjectName(QStringLiteral("vtHeaderTitolo"));
    tl->addWidget(t);
    if (!sottotitolo.isEmpty())
        setSottotitolo(sottotitolo);

    auto *riga = new QWidget(this);
    m_riga = new QHBoxLayout(riga);
    m_riga->setContentsMargins(0, 0, 0, 0);
    m_riga->setSpacing(16);
    m_riga->addWidget(testi, 1);
    colonna->addWidget(riga);

    // One container for all the actions: disponi moves it whole between the row beside the texts
    // and the scroll area under them. It exists even with no actions, so disponi needs no null
    // check.
    m_azioni = new QWidget(this);
    auto *al = new QHBoxLayout(m_azioni);
    al->setContentsMargins(0, 0, 0, 0);
    al->setSpacing(10);
    for (QWidget *a : azioni)
        al->addWidget(a);

    m_scorri = new QScrollArea(this);
    m_scorri->setObjectName(QStringLiteral("vtHeaderAzioniSotto"));
    m_scorri->setFrameShape(QFrame::NoFrame);
    m_scorri->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scorri->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The container keeps its own size, set by disponi: actions wider than the header scroll
    // sideways instead of being squeezed.
    m_scorri->setWidgetResizable(false);
    m_scorri->hide();
    colonna->addWidget(m_scorri);

    m_riga->addWidget(m_azioni, 0, Qt::AlignBottom);
    m_azioni->setVisible(m_haAzioni);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

// The label is made on first use, for headers built without one, and goes in at index 0 to stand
// above the title.
void VtHeader::setOcchiello(const QString &occhiello)
{
    if (!m_occhiello) {
        m_occhiello = new VtOcchiello(occhiello, VtColors::textMut());
        m_testi->insertWidget(0, m_occhiello);
    }
    m_occhiello->setTesto(occhiello);
}

void VtHeader::setSottotitolo(const QString &sottotitolo)
{
    if (!m_sottotitolo) {
        m_sottotitolo = vtTesto(sottotitolo, vtFont(14), VtColors::textDim());
        m_sottotitolo->setObjectName(QStringLiteral("vtHeaderSottotitolo"));
        m_testi->addWidget(m_sottotitolo);
    }
    m_sottotitolo->setText(sottotitolo);
}

void VtHeader::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    disponi(event->size().width());
}

// Chooses between the two arrangements. A width below kSoglia puts the actions under the texts;
// exactly kSoglia keeps them beside. The container is moved only when the arrangement changes,
// while the height of the strip under the texts is worked out at every resize.
void VtHeader::disponi(int larghezza)
{
    const bool sotto = larghezza < kSoglia;
    if (sotto != m_sotto) {
        m_sotto = sotto;
        if (sotto) {
            m_riga->removeWidget(m_azioni);
            m_scorri->setWidget(m_azioni);
            m_azioni->setAutoFillBackground(false);
        } else {
            // takeWidget gives the container back without deleting it; the row then becomes its
            // parent again.
            m_scorri->takeWidget();
            m_azioni->setParent(m_riga->parentWidget());
            m_riga->addWidget(m_azioni, 0, Qt::AlignBottom);
        }
        // A change of parent hides a widget, so its visibility is set again after either move.
        m_azioni->setVisible(m_haAzioni);
    }
    // Nothing goes under the texts when there are no actions.
    m_scorri->setVisible(m_sotto && m_haAzioni);
    if (m_sotto && m_haAzioni) {
        m_azioni->adjustSize();
        // The scroll bar needs room of its own, or it would cover the buttons. Actions 620 wide
        // and 40 high in a width of 400, with a bar 12 high, give 52; actions 300 wide give 40.
        const bool trabocca = m_azioni->width() > larghezza;
        m_scorri->setFixedHeight(m_azioni->height() +
                                 (trabocca ? m_scorri->horizontalScrollBar()->sizeHint().height() : 0));
    }
}

// ------------------------------------------------------------------ VtCifra

VtCifra::VtCifra(const QString &etichetta, const QString &valore, QColor colore, bool grande,
                 Qt::Alignment allineamento, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("vtCifra"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(3);
    auto *k = new VtOcchiello(etichetta, VtColors::textMut(), this);
    k->setAlignment(allineamento | Qt::AlignVCenter);
    l->addWidget(k);
    m_valore = vtEtichetta(valore, vtFont(grande ? 26 : 18, 800), colore, this);
    m_valore->setAlignment(allineamento | Qt::AlignVCenter);
    m_valore->setObjectName(QStringLiteral("vtCifraValore"));
    l->addWidget(m_valore);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

// Without a colour the label keeps the one it has, so refreshing the number alone does not reset
// it.
void VtCifra::setValore(const QString &valore, std::optional<QColor> colore)
{
    m_valore->setText(valore);
    if (colore)
        vtColoreTesto(m_valore, *colore);
}

QString VtCifra::valore() const
{
    return m_valore->text();
}

// --------------------------------------------------------------- VtDivisore

VtDivisore::VtDivisore(qreal altezza, qreal margine, QWidget *parent) : QWidget(parent), m_margine(margine)
{
    setObjectName(QStringLiteral("vtDivisore"));
    // margine is left on both sides of the 1-wide line: with 14, as VtNumeri passes, the widget is
    // 29 wide and the line stands at x 14.
    setFixedSize(qRound(1 + 2 * margine), qRound(altezza));
}

void VtDivisore::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(QRectF(m_margine, 0, 1, height()), VtColors::glassBorder());
}

// ----------------------------------------------------------------- VtNumeri

VtNumeri::VtNumeri(const QList<VtNumero> &numeri, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("vtNumeri"));
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    // A divider goes before each figure but the first, so three figures have two; an empty list
    // leaves an empty row.
    for (int i = 0; i < numeri.size(); ++i) {
        if (i > 0)
            l->addWidget(new VtDivisore(30, 14, this), 0, Qt::AlignVCenter);
        const VtNumero &n = numeri[i];
        l->addWidget(new VtCifra(n.etichetta, n.valore, n.colore.value_or(Qt::white), false, Qt::AlignLeft, this), 1);
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

// ------------------------------------------------------------------- VtHero

VtHero::VtHero(const QString &occhiello, const QString &valore, const QString &didascalia,
               std::optional<double> progresso, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("vtHero"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(22, 20, 22, 22);
    l->setSpacing(6);
    l->addWidget(new VtOcchiello(occhiello, VtColors::white(0.80), this));
    m_valore = vtEtichetta(valore, vtFont(40, 900), Qt::white, this);
    m_valore->setObjectName(QStringLiteral("vtHeroValore"));
    l->addWidget(m_valore);
    m_barra = new VtBarraProgresso(6, VtColors::white(0.28), Qt::white, this);
    m_barra->setObjectName(QStringLiteral("vtHeroBarra"));
    l->addWidget(m_barra);
    m_didascalia = vtTesto(didascalia, vtFont(13), VtColors::white(0.92), this);
    l->addWidget(m_didascalia);
    // Not capped at its size hint: a long caption wraps to more lines than
    // the hint counts, and the card must grow to hold them.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    VtOmbre::applica(this, {VtOmbra{VtColors::alpha(VtColors::primary(), 0.35), QPointF(0, 14), 30, -8}}, 22);
    // Comes last because it sets the value and visibility of m_barra.
    setProgresso(progresso);
}

void VtHero::setValore(const QString &valore)
{
    m_valore->setText(valore);
}

// No value and NaN both hide the bar; other values are held between 0 and 1, so 1.4 fills it and
// -0.2 empties it. NaN is sorted out first because clamp would let it through.
void VtHero::setProgresso(std::optional<double> progresso)
{
    if (progresso && !std::isnan(*progresso))
        m_progresso = std::clamp(*progresso, 0.0, 1.0);
    else
        m_progresso.reset();
    m_barra->setValore(m_progresso.value_or(0));
    m_barra->setVisible(m_progresso.has_value());
}

void VtHero::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    QPainterPath forma;
    forma.addRoundedRect(r, 22, 22);
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, VtColors::purple());
    g.setColorAt(1, VtColors::primary());
    p.fillPath(forma, g);
    // The faint circle cut by the top-right corner.
    p.setClipPath(forma);
    // The radius follows the height up to a limit: a card 100 high gives 55, one 200 high would
    // give 110 and is held at 90. With 90 the centre lies 31.5 left of the right edge and 22.5
    // below the top.
    const qreal raggio = std::min<qreal>(90, r.height() * 0.55);
    p.setPen(Qt::NoPen);
    p.setBrush(VtColors::white(0.10));
    p.drawEllipse(QPointF(r.right() - raggio * 0.35, r.top() + raggio * 0.25), raggio, raggio);
}

// ----------------------------------------------------------- VtBottoneTenue

VtBottoneTenue::VtBottoneTenue(QIcon icona, const QString &etichetta, VtAzione onTap, std::optional<QColor> colore,
                               QWidget *parent)
    : QAbstractButton(parent), m_colore(colore.value_or(Qt::white)), m_coloreDato(colore.has_value())
{
    setObjectName(QStringLiteral("vtBottoneTenue"));
    setIcon(icona);
    setText(etichetta);
    setFont(vtFont(13.5, 600));
    setIconSize(QSize(18, 18));
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // Connected once; the lambda reads m_onTap at the click, so setOnTap can swap the action
    // without connecting again.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onTap)
            m_onTap();
    });
    setOnTap(std::move(onTap));
}

// An empty action disables the button, and a later one brings it back. The tests read m_onTap,
// since onTap has been moved from by then.
void VtBottoneTenue::setOnTap(VtAzione onTap)
{
    m_onTap = std::move(onTap);
    setEnabled(bool(m_onTap));
    setCursor(m_onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

// Text width plus 16 on each side, plus the icon and a gap of 8: a text 60 wide with an icon gives
// 60 + 32 + 26 = 118. paintEvent subtracts the same 32 and 26, so at this width the text has
// exactly its room.
QSize VtBottoneTenue::sizeHint() const
{
    const QFontMetrics fm(font());
    int w = fm.horizontalAdvance(text()) + 2 * 16;
    if (!icon().isNull())
        w += iconSize().width() + 8;
    return {w, std::max(fm.height(), iconSize().height()) + 2 * 9};
}

void VtBottoneTenue::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // At a pixel ratio of 1 the half-pixel inset centres the 1-wide border on whole pixels, which
    // keeps it sharp and inside the widget.
    const QPainterPath forma = vtStadio(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    p.fillPath(forma, VtColors::alpha(m_colore, 0.06));
    dipingiRisposta(p, this, forma);
    // m_coloreDato tells a colour passed by the caller from the default white, which gets a
    // fainter border.
    p.setPen(QPen(m_coloreDato ? VtColors::alpha(m_colore, 0.45) : VtColors::white(0.16), 1));
    p.drawPath(forma);
    const QFontMetrics fm(font());
    const int spazioIcona = icon().isNull() ? 0 : iconSize().width() + 8;
    const QString testo = vtElidi(fm, text(), std::max(0, width() - 32 - spazioIcona));
    int x = (width() - spazioIcona - fm.horizontalAdvance(testo)) / 2;
    if (spazioIcona) {
        p.drawPixmap(QRect(QPoint(x, (height() - iconSize().height()) / 2), iconSize()),
                     vtTinta(icon(), iconSize(), m_colore, devicePixelRatioF()));
        x += spazioIcona;
    }
    p.setPen(m_colore);
    p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, testo);
}

// ----------------------------------------------------------- VtInterruttore

VtInterruttore::VtInterruttore(const QString &etichetta, bool selezionato, VtAzione onTap, QIcon icona, QWidget *parent)
    : QAbstractButton(parent), m_onTap(std::move(onTap)), m_selezionato(selezionato)
{
    setObjectName(QStringLiteral("vtInterruttore"));
    setText(etichetta);
    setIcon(icona);
    setIconSize(QSize(16, 16));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setSelezionato(selezionato);
    // The click only calls the action; the look changes when the owner calls setSelezionato.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onTap)
            m_onTap();
    });
}

void VtInterruttore::setSelezionato(bool selezionato)
{
    m_selezionato = selezionato;
    setFont(vtFont(13, selezionato ? 700 : 600));
    updateGeometry();
    update();
}

// Measured in weight 700, the selected one, in both states: the hint does not change with the
// selection, so the neighbours do not shift. A text 50 wide with an icon gives 50 + 28 + 22 = 100.
QSize VtInterruttore::sizeHint() const
{
    const QFontMetrics fm(vtFont(13, 700));
    int w = fm.horizontalAdvance(text()) + 2 * 14;
    if (!icon().isNull())
        w += iconSize().width() + 6;
    return {w, std::max(fm.height(), iconSize().height()) + 2 * 8};
}

void VtInterruttore::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath forma = vtStadio(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    const QColor rosa = VtColors::primary();
    const QColor testo = m_selezionato ? rosa : VtColors::textDim();
    p.fillPath(forma, m_selezionato ? VtColors::alpha(rosa, 0.16) : VtColors::white(0.05));
    dipingiRisposta(p, this, forma);
    p.setPen(QPen(m_selezionato ? VtColors::alpha(rosa, 0.55) : VtColors::white(0.16), 1));
    p.drawPath(forma);
    const QFontMetrics fm(font());
    const int spazioIcona = icon().isNull() ? 0 : iconSize().width() + 6;
    const QString t = vtElidi(fm, text(), std::max(0, width() - 28 - spazioIcona));
    int x = (width() - spazioIcona - fm.horizontalAdvance(t)) / 2;
    if (spazioIcona) {
        p.drawPixmap(QRect(QPoint(x, (height() - iconSize().height()) / 2), iconSize()),
                     vtTinta(icon(), iconSize(), testo, devicePixelRatioF()));
        x += spazioIcona;
    }
    p.setPen(testo);
    p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, t);
}

// --------------------------------------------------------------- VtSegmenti

namespace {
// One choice of VtSegmenti. It does not select itself; the owner writes selezionato and must call
// update() after it, since a plain field triggers no repaint.
class Segmento : public QAbstractButton {
public:
    Segmento(const QString &testo, const QIcon &icona, QWidget *parent) : QAbstractButton(parent)
    {
        setText(testo);
        setIcon(icona);
        setIconSize(QSize(16, 16));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    bool selezionato = false;

    QSize sizeHint() const override
    {
        const QFontMetrics fm(vtFont(13, 700));
        int w = fm.horizontalAdvance(text()) + 28;
        if (!icon().isNull())
            w += iconSize().width() + 6;
        return {w, 34};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPainterPath forma = vtStadio(QRectF(rect()));
        const QColor colore = selezionato ? VtColors::primary() : VtColors::textDim();
        if (selezionato)
            p.fillPath(forma, VtColors::alpha(VtColors::primary(), 0.22));
        dipingiRisposta(p, this, forma);
        const QFont f = vtFont(13, selezionato ? 700 : 600);
        const QFontMetrics fm(f);
        const int spazioIcona = icon().isNull() ? 0 : iconSize().width() + 6;
        // Only 16 are held back here against 28 in sizeHint, so a segment can shrink by 12 below
        // its hint before the text is cut.
        const QString t = vtElidi(fm, text(), std::max(0, width() - 16 - spazioIcona));
        int x = (width() - spazioIcona - fm.horizontalAdvance(t)) / 2;
        if (spazioIcona) {
            p.drawPixmap(QRect(QPoint(x, (height() - iconSize().height()) / 2), iconSize()),
                         vtTinta(icon(), iconSize(), colore, devicePixelRatioF()));
            x += spazioIcona;
        }
        // The widget's own font is not set to f, so the painter needs it, or the text would not
        // match the widths measured above.
        p.setFont(f);
        p.setPen(colore);
        p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, t);
    }
};
} // namespace

VtSegmenti::VtSegmenti(const QStringList &etichette, const QList<QIcon> &icone, int selezionato,
                       std::function<void(int)> onChanged, QWidget *parent)
    : QWidget(parent), m_onChanged(std::move(onChanged)), m_selezionato(selezionato)
{
    setObjectName(QStringLiteral("vtSegmenti"));
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(4, 4, 4, 4);
    l->setSpacing(4);
    for (int i = 0; i < etichette.size(); ++i) {
        // icone may be shorter than etichette: the segments past its end get no icon.
        auto *s = new Segmento(etichette[i], i < icone.size() ? icone[i] : QIcon(), this);
        s->setObjectName(QStringLiteral("vtSegmento%1").arg(i));
        // i is captured by value, so each segment reports its own index. A click on the selected
        // segment is reported too.
        connect(s, &QAbstractButton::clicked, this, [this, i] {
            if (m_onChanged)
                m_onChanged(i);
        });
        l->addWidget(s, 1);
        m_segmenti.append(s);
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // After the loop, because it goes through m_segmenti.
    setSelezionato(selezionato);
}

// Marks one segment and clears the others; an index outside the list, such as -1, leaves none
// marked. m_onChanged is not called, so an owner may call this from inside it.
void VtSegmenti::setSelezionato(int indice)
{
    m_selezionato = indice;
    for (int i = 0; i < m_segmenti.size(); ++i) {
        static_cast<Segmento *>(m_segmenti[i])->selezionato = (i == indice);
        m_segmenti[i]->update();
    }
}

void VtSegmenti::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath forma = vtStadio(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    p.fillPath(forma, VtColors::alpha(Qt::black, 0.20));
    p.setPen(QPen(VtColors::white(0.16), 1));
    p.drawPath(forma);
}

// ------------------------------------------------------------- VtSceltaBase

namespace {

// The wheel over a drop-down the user has not clicked scrolls the page
// around it instead of changing the choice under the pointer.
class RotellaSceltaPagina : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        // With focus the box keeps the wheel, so a clicked one can still be changed with it.
        if (e->type() == QEvent::Wheel)
            if (auto *w = qobject_cast<QWidget *>(o); w && !w->hasFocus()) {
                e->ignore(); // handed on to the widgets under it
                // true keeps the event from the box; as it is also ignored, Qt offers it to the
                // parent. Returning false would let the box change its choice.
                return true;
            }
        return QObject::eventFilter(o, e);
    }
};

} // namespace

VtSceltaBase::VtSceltaBase(QWidget *parent) : QComboBox(parent)
{
    // Focus by click or Tab but not by wheel: with the wheel focus a combo box has by default,
    // turning the wheel would focus the box first and the filter would then let the event through.
    setFocusPolicy(Qt::StrongFocus);
    installEventFilter(new RotellaSceltaPagina(this));
    setObjectName(QStringLiteral("vtScelta"));
    setProperty("vtScelta", true);
    setCursor(Qt::PointingHandCursor);
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void VtSceltaBase::showPopup()
{
    // A translucent popup window lets the rounded corners of the menu show.
    if (QWidget *finestra = view()->window(); finestra && finestra != window()) {
        // Changing window flags hides a window already shown, so this comes before the popup
        // opens. The test above keeps the flags off the box's own window.
        finestra->setWindowFlag(Qt::FramelessWindowHint);
        finestra->setWindowFlag(Qt::NoDropShadowWindowHint);
        finestra->setAttribute(Qt::WA_TranslucentBackground);
    }
    QComboBox::showPopup();
}

// ---------------------------------------------------------------- VtTestata

namespace {
// Shared by VtTestata and VtRiga: 27 on the left and 12 on the right in both, with the same
// spacing of 10, put the header cells above the row cells.
constexpr int kRigaSinistra = 12 + 3 + 12; // padding, colour bar, gap
constexpr int kRigaDestra = 12;

// The stretch of a cell comes from its own size policy. Header and rows line up only if their
// cells in the same column carry the same stretch.
void aggiungiCelle(QHBoxLayout *l, const QList<QWidget *> &celle)
{
    for (QWidget *c : celle)
        l->addWidget(c, c->sizePolicy().horizontalStretch());
}
} // namespace

VtTestata::VtTestata(const QList<QWidget *> &celle, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("vtTestata"));
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(kRigaSinistra, 4, kRigaDestra, 8);
    l->setSpacing(10);
    const QFont f = vtFont(10.5, 700, 1.4);
    for (QWidget *c : celle) {
        if (auto *label = qobject_cast<QLabel *>(c)) {
            label->setFont(f);
            vtColoreTesto(label, VtColors::textMut());
        }
    }
    aggiungiCelle(l, celle);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

void VtTestata::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(QRect(0, height() - 1, width(), 1), VtColors::white(0.16));
}

// ------------------------------------------------------------------- VtRiga

VtRiga::VtRiga(const QList<QWidget *> &celle, QColor colore, VtAzione onTap, QWidget *parent)
    : QAbstractButton(parent), m_onTap(std::move(onTap)), m_colore(colore)
{
    setObjectName(QStringLiteral("vtRiga"));
    auto *l = new QHBoxLayout(this);
    // 6 of space below each row, outside the card.
    l->setContentsMargins(kRigaSinistra, 10, kRigaDestra, 10 + 6);
    l->setSpacing(10);
    aggiungiCelle(l, celle);
    // Without an action the row is disabled, and the cells inside it with it; paintEvent then
    // leaves out the feedback.
    setEnabled(bool(m_onTap));
    if (m_onTap)
        setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onTap)
            m_onTap();
    });
}

// The floor is 34 of colour bar, 12 of air and the 6 under the card, 52 in all: cells 20 high make
// 46 with the margins and are raised to 52.
QSize VtRiga::sizeHint() const
{
    QSize s = layout()->sizeHint();
    s.setHeight(std::max(s.height(), 34 + 12 + 6));
    return s;
}

QSize VtRiga::minimumSizeHint() const
{
    QSize s = layout()->minimumSize();
    s.setHeight(std::max(s.height(), 34 + 12 + 6));
    return s;
}

void VtRiga::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The card stops 6 above the widget's bottom, matching the lower margin set in the
    // constructor; the button still takes clicks in that gap.
    const QRectF carta = QRectF(0, 0, width(), height() - 6).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath forma;
    forma.addRoundedRect(carta, 14, 14);
    p.fillPath(forma, VtColors::white(0.03));
    if (m_onTap)
        dipingiRisposta(p, this, forma);
    p.setPen(QPen(VtColors::alpha(m_colore, 0.28), 1));
    p.drawPath(forma);
    // In a row 52 high the card runs from 0.5 to 45.5, its centre is 23 and the bar spans 6 to 40.
    // The x of 12 and the width of 3 are the first two terms of kRigaSinistra.
    const QRectF barra(12, carta.center().y() - 17, 3, 34);
    p.setPen(Qt::NoPen);
    p.setBrush(m_colore);
    p.drawRoundedRect(barra, 1.5, 1.5);
}

// ------------------------------------------------------------------ VtVuoto

namespace {
// A filled disc with an icon in its middle. The icon is tinted in paintEvent, so it follows the
// pixel ratio of the current screen.
class DiscoVtUi : public QWidget {
public:
    DiscoVtUi(const QIcon &icona, int lato, int latoIcona, QColor fondo, QColor colore, QWidget *parent)
        : QWidget(parent), m_icona(icona), m_latoIcona(latoIcona), m_fondo(fondo), m_colore(colore)
    {
        setFixedSize(lato, lato);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_fondo);
        p.drawEllipse(QRectF(rect()));
        const QSize s(m_latoIcona, m_latoIcona);
        const QRect ir(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
        p.drawPixmap(ir, vtTinta(m_icona, s, m_colore, devicePixelRatioF()));
    }

private:
    QIcon m_icona;
    int m_latoIcona;
    QColor m_fondo;
    QColor m_colore;
};
} // namespace

VtVuoto::VtVuoto(QIcon icona, const QString &titolo, const QString &messaggio, QWidget *azione, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("vtVuoto"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(24, 24, 24, 24);
    l->setSpacing(10);
    l->addWidget(new DiscoVtUi(icona, 76, 34, VtColors::white(0.06), VtColors::textMut(), this), 0, Qt::AlignHCenter);
    l->addSpacing(4);
    auto *t = vtTesto(titolo, vtFont(17, 700), Qt::white, this);
    t->setAlignment(Qt::AlignCenter);
    l->addWidget(t);
    if (!messaggio.isEmpty()) {
        auto *m = vtTesto(messaggio, vtFont(13), VtColors::textDim(), this);
        m->setAlignment(Qt::AlignCenter);
        // The expanding policy and a weight of 100 against 1 on each side let the message reach
        // this limit; past it the two stretches share the rest evenly and keep it centred.
        m->setMaximumWidth(420);
        m->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto *riga = new QHBoxLayout;
        riga->addStretch(1);
        riga->addWidget(m, 100);
        riga->addStretch(1);
        l->addLayout(riga);
    }
    if (azione) {
        l->addSpacing(6);
        l->addWidget(azione, 0, Qt::AlignHCenter);
    }
}

// ----------------------------------------------------------------- VtFascia

VtFascia::VtFascia(QIcon icona, const QString &testo, QColor colore, QWidget *trailing, QWidget *parent)
    : QWidget(parent), m_colore(colore)
{
    setObjectName(QStringLiteral("vtFascia"));
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(12, 10, 12, 10);
    l->setSpacing(10);
    if (!icona.isNull())
        l->addWidget(etichettaIcona(icona, 18, colore, this), 0, Qt::AlignTop);
    m_testo = vtTesto(testo, vtFont(12.5), Qt::white, this);
    m_testo->setObjectName(QStringLiteral("vtFasciaTesto"));
    l->addWidget(m_testo, 1);
    if (trailing)
        l->addWidget(trailing, 0, Qt::AlignVCenter);
    // Never squeezed below its wrapped text: a tight column scrolls instead.
    QSizePolicy politica(QSizePolicy::Preferred, QSizePolicy::Minimum);
    politica.setHeightForWidth(true);
    setSizePolicy(politica);
}

void VtFascia::setTesto(const QString &testo)
{
    m_testo->setText(testo);
}

void VtFascia::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath forma;
    forma.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.fillPath(forma, VtColors::alpha(m_colore, 0.10));
    p.setPen(QPen(VtColors::alpha(m_colore, 0.35), 1));
    p.drawPath(forma);
}

// ---------------------------------------------------------------- VtSezione

namespace {
// A free function because it runs as an argument of the GlassCard constructor, before VtSezione's
// own members exist. The body has no parent here and is handed to the card; trailing and child
// become children of the body.
QWidget *corpoSezione(const QString &titolo, QWidget *trailing, QWidget *child)
{
    auto *corpo = new QWidget;
    auto *l = new QVBoxLayout(corpo);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);
    auto *riga = new QHBoxLayout;
    riga->setSpacing(8);
    auto *t = vtEtichetta(titolo, vtFont(15, 800), Qt::white, corpo);
    t->setObjectName(QStringLiteral("vtSezioneTitolo"));
    riga->addWidget(t, 1);
    if (trailing)
        riga->addWidget(trailing, 0, Qt::AlignVCenter);
    l->addLayout(riga);
    if (child)
        l->addWidget(child);
    return corpo;
}
} // namespace

VtSezione::VtSezione(const QString &titolo, QWidget *trailing, QWidget *child, QWidget *parent)
    : GlassCard(corpoSezione(titolo, trailing, child), QMargins(16, 16, 16, 16), std::nullopt, parent),
      m_contenuto(child)
{
    setObjectName(QStringLiteral("vtSezione"));
}

// ------------------------------------------------------------------- VtVoce

VtVoce::VtVoce(QIcon icona, const QString &titolo, const QString &sottotitolo, VtAzione onTap, QWidget *trailing,
               QWidget *parent)
    : QAbstractButton(parent), m_onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("vtVoce"));
    // paintEvent does not draw this text, the label below shows it; it serves as the button's
    // accessible name.
    setText(titolo);
    setCursor(Qt::PointingHandCursor);
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(16, 12, 14, 12);
    l->setSpacing(14);
    l->addWidget(new DiscoVtUi(icona, 38, 20, VtColors::alpha(VtColors::primary(), 0.14), VtColors::primary(), this), 0,
                 Qt::AlignVCenter);
    auto *testi = new QVBoxLayout;
    testi->setSpacing(1);
    auto *t = vtEtichetta(titolo, vtFont(14.5, 700), Qt::white, this);
    testi->addWidget(t);
    if (!sottotitolo.isEmpty()) {
        auto *s = vtTesto(sottotitolo, vtFont(12), VtColors::textMut(), this);
        testi->addWidget(s);
    }
    l->addLayout(testi, 1);
    // trailing takes the place of the arrow: the entry has one or the other.
    if (trailing)
        l->addWidget(trailing, 0, Qt::AlignVCenter);
    else
        l->addWidget(etichettaIcona(vtIcon(QStringLiteral("chevron_right")), 20, VtColors::textMut(), this), 0,
                     Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onTap)
            m_onTap();
    });
}

QSize VtVoce::sizeHint() const
{
    return layout()->sizeHint();
}

QSize VtVoce::minimumSizeHint() const
{
    return layout()->minimumSize();
}

void VtVoce::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath forma;
    // A plain rectangle, so that entries stacked in a VtGruppo light up edge to edge between the
    // lines.
    forma.addRect(QRectF(rect()));
    dipingiRisposta(p, this, forma);
}

// ----------------------------------------------------------------- VtGruppo

namespace {
class LineaOrizzontale : public QWidget {
public:
    explicit LineaOrizzontale(QWidget *parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), VtColors::white(0.16));
    }
};
} // namespace

VtGruppo::VtGruppo(const QString &titolo, const QList<QWidget *> &voci, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("vtGruppo"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    auto *k = new VtOcchiello(titolo, VtColors::textMut(), this);
    k->setContentsMargins(6, 0, 0, 0);
    l->addWidget(k);
    auto *righe = new QWidget;
    auto *rl = new QVBoxLayout(righe);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(0);
    // Lines go between the entries only: three entries have two, and the first and last meet the
    // card's own margin of 4.
    for (int i = 0; i < voci.size(); ++i) {
        if (i > 0)
            rl->addWidget(new LineaOrizzontale(righe));
        rl->addWidget(voci[i]);
    }
    auto *card = new GlassCard(righe, QMargins(0, 4, 0, 4), std::nullopt, this);
    l->addWidget(card);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

// ------------------------------------------------------------------ helpers

void vtSoloMaiuscole(QLineEdit *campo)
{
    // textEdited comes from typing, not from setText, so values set by the program are left alone.
    // campo is also the context object, and the connection ends with it.
    QObject::connect(campo, &QLineEdit::textEdited, campo, [campo](const QString &t) {
        const QString maiuscolo = t.toUpper();
        // Also ends the round started by the emit below, which calls this lambda again with text
        // already in capitals.
        if (maiuscolo == t)
            return;
        // setText moves the cursor to the end; a letter typed in the middle of a word would
        // otherwise throw it there.
        const int pos = campo->cursorPosition();
        campo->setText(maiuscolo);
        campo->setCursorPosition(pos);
        // Whoever keeps the typed text takes the capitals too.
        Q_EMIT campo->textEdited(maiuscolo);
    });
}

VtCampo::VtCampo(const QString &etichetta, QWidget *campo, QWidget *parent) : QWidget(parent), m_campo(campo)
{
    setObjectName(QStringLiteral("vtCampo"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(6);
    auto *e = vtEtichetta(etichetta, vtFont(13, 500), VtColors::inputLabel(), this);
    e->setProperty("vtRuolo", QStringLiteral("etichettaCampo"));
    // The buddy ties the label to the field: an ampersand in etichetta marks the shortcut key that
    // moves the focus to campo.
    e->setBuddy(campo);
    l->addWidget(e);
    l->addWidget(campo);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

QToolButton *vtBottoneIcona(const QString &nome, const QString &icona, const QString &suggerimento,
                            const QColor &colore, int lato)
{
    auto *b = new QToolButton;
    b->setObjectName(nome);
    b->setIcon(vtIcon(icona, colore));
    b->setIconSize(QSize(lato, lato));
    b->setFixedSize(lato + 16, lato + 16);
    b->setToolTip(suggerimento);
    // The button has no text, so the tip also names it for screen readers.
    b->setAccessibleName(suggerimento);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QLineEdit *vtCampoCerca(const QString &nome, const QString &suggerimento, QWidget *parent)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(nome);
    e->setPlaceholderText(suggerimento);
    e->addAction(vtIcon(QStringLiteral("search"), VtColors::textMut()), QLineEdit::LeadingPosition);
    e->setClearButtonEnabled(true);
    return e;
}

QPushButton *vtBottone(const QString &testo, VtStileBottone stile, QWidget *parent)
{
    auto *b = new QPushButton(testo, parent);
    b->setObjectName(QStringLiteral("vtBottone"));
    b->setCursor(Qt::PointingHandCursor);
    // The main style leaves vtStile unset and adds a shadow; the others set the property and get
    // no shadow here.
    switch (stile) {
    case VtStileBottone::principale:
        VtOmbre::applica(b, {VtOmbra{VtColors::alpha(VtColors::primary(), 0.55), QPointF(0, 5), 14, -2}}, 22);
        break;
    case VtStileBottone::pieno:
        b->setProperty("vtStile", QStringLiteral("filled"));
        break;
    case VtStileBottone::contorno:
        b->setProperty("vtStile", QStringLiteral("outlined"));
        break;
    case VtStileBottone::testo:
        b->setProperty("vtStile", QStringLiteral("text"));
        break;
    case VtStileBottone::pericolo:
        b->setProperty("vtStile", QStringLiteral("danger"));
        break;
    }
    return b;
}

namespace {

// Set on the window by vtRiservaBasso; a window without it reads as 0.
constexpr const char *kRiservaBassoFinestra = "vtRiservaBasso";
// Set on the content of a scroll area: the bottom margin it had before room was added.
constexpr const char *kMargineBassoProprio = "vtMargineBassoProprio";

// The window's bottom room below the area's content, on top of the
// content's own bottom margin.
void applicaRiservaBasso(QScrollArea *s)
{
    QWidget *c = s->widget();
    if (!c)
        return;
    // Taken once, before the first change. Each later call starts again from this value, so the
    // room does not add up: a margin of 20 with 60 of room gives 80, and goes back to 20 when the
    // room is 0.
    if (!c->property(kMargineBassoProprio).isValid())
        c->setProperty(kMargineBassoProprio, c->contentsMargins().bottom());
    QMargins m = c->contentsMargins();
    const int voluto = c->property(kMargineBassoProprio).toInt() + s->window()->property(kRiservaBassoFinestra).toInt();
    if (m.bottom() != voluto) {
        m.setBottom(voluto);
        c->setContentsMargins(m);
    }
}

// Applies the room when an area is shown, since before that it may not yet be in the window whose
// property counts.
class RiservaBassoFiltro : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Show)
            applicaRiservaBasso(static_cast<QScrollArea *>(o));
        return false;
    }
};

} // namespace

// Stores the room on the window and updates the areas already in it, found by the object name
// vtScorrevole gives them; an area renamed by its owner is not found here and catches up when next
// shown.
void vtRiservaBasso(QWidget *finestra, int riserva)
{
    if (finestra->property(kRiservaBassoFinestra).toInt() == riserva)
        return;
    finestra->setProperty(kRiservaBassoFinestra, riserva);
    for (QScrollArea *s : finestra->findChildren<QScrollArea *>(QStringLiteral("vtScorrevole")))
        applicaRiservaBasso(s);
}

QScrollArea *vtScorrevole(QWidget *contenuto, QWidget *parent)
{
    auto *s = new QScrollArea(parent);
    s->setObjectName(QStringLiteral("vtScorrevole"));
    // A page pushed while a strip floats at the bottom takes its room too.
    s->installEventFilter(new RiservaBassoFiltro(s));
    s->setFrameShape(QFrame::NoFrame);
    s->setWidgetResizable(true);
    s->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    s->viewport()->setAutoFillBackground(false);
    s->setWidget(contenuto);
    // setWidget turns the background filling on: the glass must show through.
    contenuto->setAutoFillBackground(false);
    return s;
}

// Asks for more rows when less than 600 is left below the view. With a maximum of 2000, a value of
// 1500 leaves 500 and calls altre; 1300 leaves 700 and does not. altre may be called again at the
// next step of the bar, so restano has to return false during a load if one call is enough.
void vtAltreVersoLaFine(QScrollArea *scorri, QObject *contesto, std::function<bool()> restano,
                        std::function<void()> altre)
{
    QScrollBar *barra = scorri->verticalScrollBar();
    // Each connection keeps its own copy of the two functions; state they must share belongs
    // outside them, behind a pointer or reference.
    const auto forseAltre = [barra, restano = std::move(restano), altre = std::move(altre)] {
        if (restano() && barra->maximum() - barra->value() < 600)
            altre();
    };
    // The connections end when contesto is destroyed, so what the functions refer to should live
    // at least as long as it.
    QObject::connect(barra, &QScrollBar::valueChanged, contesto, forseAltre);
    // The range changes when rows are added or the view is resized. A list shorter than the view
    // has a maximum of 0, so each change of range asks again until 600 lie below the view or
    // restano returns false.
    QObject::connect(barra, &QScrollBar::rangeChanged, contesto, forseAltre);
}
