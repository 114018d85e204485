/*
 * Draws ledger movements as cards in a list that is as tall as all its rows and leaves the
 * scrolling to the page around it. setRighe swaps the movements and their balances in one model
 * reset, on which the view recomputes its fixed height. The delegate measures, paints and answers
 * tooltips from the same fonts and cell geometry, so these must change together. A click or an
 * activation key reaches apriSePuoi, which emits apri with the row number for editable movements
 * only.
 */
#include "screens/cassa/prima_nota_righe.h"
#include "utils/data_italiana.h"

#include "theme/vantoro_theme.h"
#include "utils/numero_italiano.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_ui.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>

namespace {

// Green marks money in, red money out and negative balances, amber a movement without an account.
const QColor kVerde(0x45, 0xD4, 0x83);
const QColor kRosso(0xFF, 0x6E, 0x6E);
const QColor kAmbra(0xFF, 0xB4, 0x50);
const QString kRigaAutomatica = QStringLiteral("Riga automatica: si corregge dal documento che l'ha generata");

// The kit's row: padding, colour bar and gap on the left, 12 on the right,
// 10 above, 10 below plus 6 of space outside the card; cells 10 apart.
constexpr int kSinistra = 12 + 3 + 12;
// Added to the left side's 27, this makes 39 px of each row's width unavailable to the cells.
constexpr int kDestra = 12;
constexpr int kSopra = 10;
constexpr int kSotto = 10 + 6;
constexpr int kSpazio = 10;
// The 34 px colour bar, 12 px of padding and the 6 px gap below the card: no row is lower than 52
// px.
constexpr int kAltezzaMinima = 34 + 12 + 6;
// The cells' widths, as the header's: date, description (the rest),
// account, in, out, balance, icon.
constexpr int kData = 84;
constexpr int kConto = 120;
constexpr int kImporto = 104;
constexpr int kSaldo = 110;
constexpr int kIcona = 22;
constexpr int kLatoIcona = 18;

struct Celle {
    QRect data, testi, conto, entrata, uscita, saldo, icona;
};

// Splits a row into its cells, left to right. The fixed widths and the six gaps take 604 px and
// the description gets the rest: a row 1000 px wide leaves 961 inside the padding, so 357 for the
// description. Below 643 px the description is 0 wide and the last cells run past the right edge.
Celle celle(const QRect &r)
{
    const QRect c = r.adjusted(kSinistra, kSopra, -kDestra, -kSotto);
    const int fisse = kData + kConto + 2 * kImporto + kSaldo + kIcona + 6 * kSpazio;
    const int testi = std::max(0, c.width() - fisse);
    Celle out;
    int x = c.x();
    // Each call moves x past the cell and its gap, so the calls below must stay in the order of
    // the columns.
    const auto prendi = [&](int larghezza) {
        const QRect q(x, c.y(), larghezza, c.height());
        x += larghezza + kSpazio;
        return q;
    };
    out.data = prendi(kData);
    out.testi = prendi(testi);
    out.conto = prendi(kConto);
    out.entrata = prendi(kImporto);
    out.uscita = prendi(kImporto);
    out.saldo = prendi(kSaldo);
    const QRect icona = prendi(kIcona);
    // The icon cell is centred by height on its own: in a content area 26 px high it starts 4 px
    // down.
    out.icona = QRect(icona.x(), c.y() + (c.height() - kLatoIcona) / 2, kIcona, kLatoIcona);
    return out;
}

struct Caratteri {
    QFont cella = vtFont(13);
    QFont descrizione = vtFont(13.5, 600);
    QFont origine = vtFont(11.5);
    QFont importo = vtFont(13.5, 700);
    QFont trattino = vtFont(13.5, 400);
    QFont saldo = vtFont(13.5, 600);
};

// Built on first use and not as a namespace constant, because fonts need the application object to
// exist.
const Caratteri &caratteri()
{
    static const Caratteri c;
    return c;
}

// The description and, on two-line rows, the origin below it: each as tall
// as its font, the spare height shared between them.
std::pair<QRect, QRect> righeTesti(const QRect &testi, bool due)
{
    const int hd = QFontMetrics(caratteri().descrizione).height();
    if (!due)
        return {testi, QRect()};
    const int ho = QFontMetrics(caratteri().origine).height();
    // Example: 40 px of height with an 18 px description and a 15 px origin leaves 5 spare. The
    // description takes 2 of them (20 px) and the origin 3 (18 px), which with the 2 px gap fills
    // the 40 exactly. In a cell too low for both, the spare is 0 and the origin overflows below.
    const int resto = std::max(0, testi.height() - hd - 2 - ho);
    const QRect d(testi.x(), testi.y(), testi.width(), hd + resto / 2);
    // QRect::bottom() is the last row of pixels inside the rectangle, hence the + 1 before the 2
    // px gap.
    const QRect o(testi.x(), d.bottom() + 1 + 2, testi.width(), ho + resto - resto / 2);
    return {d, o};
}

// Empty for one-line rows; otherwise the origin's label, followed by the reference when there is
// one.
QString testoOrigine(const MovimentoPrimaNota &m)
{
    if (!PrimaNotaModello::dueRighe(m))
        return QString();
    QString sotto = m.origineEtichetta();
    if (m.riferimento)
        sotto += QStringLiteral(" · ") + *m.riferimento;
    return sotto;
}

void testo(QPainter *p, const QRect &r, const QFont &f, const QColor &colore, const QString &t,
           Qt::Alignment a = Qt::AlignLeft)
{
    p->setFont(f);
    p->setPen(colore);
    p->drawText(r, int(a | Qt::AlignVCenter), t);
}

} // namespace

// ---- the model ----------------------------------------------------------------------

PrimaNotaModello::PrimaNotaModello(std::function<QString(const QString &)> nomeConto, QObject *parent)
    : QAbstractListModel(parent), m_nomeConto(std::move(nomeConto))
{
}

// The balance of a row is found by the same position as its movement, so both lists must have the
// same length and order. The assert checks the length in debug builds only. Both lists are in
// place before endResetModel, whose signal makes the view measure the new rows at once.
void PrimaNotaModello::setRighe(QList<MovimentoPrimaNota> movimenti, QList<double> saldi)
{
    Q_ASSERT(movimenti.size() == saldi.size());
    beginResetModel();
    m_movimenti = std::move(movimenti);
    m_saldi = std::move(saldi);
    endResetModel();
}

int PrimaNotaModello::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_movimenti.size());
}

Qt::ItemFlags PrimaNotaModello::flags(const QModelIndex &index) const
{
    // Enabled without being selectable: a row can be clicked and become the current one for the
    // keyboard, but is never selected.
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

QVariant PrimaNotaModello::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_movimenti.size())
        return {};
    const MovimentoPrimaNota &m = m_movimenti[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case RuoloDescrizione:
        return m.descrizione;
    case Qt::ToolTipRole:
        return m.modificabile() ? QString() : kRigaAutomatica;
    case RuoloId:
        return m.id;
    case RuoloData:
        return DataItaliana::testoGiorno(m.data);
    case RuoloOrigine:
        return testoOrigine(m);
    case RuoloConto:
        return m_nomeConto(m.contoId);
    case RuoloEntrata:
        // The amount stands in one of the two columns and a dash in the other, as paint() draws
        // it.
        return m.entrata ? euro2(m.importo) : QStringLiteral("—");
    case RuoloUscita:
        return m.entrata ? QStringLiteral("—") : euro2(m.importo);
    case RuoloSaldo:
        return euro2(m_saldi[index.row()]);
    case RuoloModificabile:
        return m.modificabile();
    default:
        return {};
    }
}

// ---- the delegate -------------------------------------------------------------------

PrimaNotaDelegato::PrimaNotaDelegato(QPixmap iconaModifica, QPixmap iconaBlocco, QObject *parent)
    : QStyledItemDelegate(parent), m_iconaModifica(std::move(iconaModifica)), m_iconaBlocco(std::move(iconaBlocco))
{
}

// The height of a row, gap included: the taller of the single-line cells and the text block, plus
// 26 px of padding and gap, with 52 as the minimum. With an 18 px description and a 15 px origin,
// two lines give 18 + 2 + 15 + 26 = 61, while one line gives 44 and so becomes 52. adattaAltezza
// sums the same values that sizeHint reports; if they differed, the list, which has no scroll
// bars, would cut off its last rows or leave a blank strip.
int PrimaNotaDelegato::altezza(bool dueRighe)
{
    const Caratteri &c = caratteri();
    int celle = kLatoIcona;
    for (const QFont *f : {&c.cella, &c.importo, &c.trattino, &c.saldo})
        celle = std::max(celle, QFontMetrics(*f).height());
    int testi = QFontMetrics(c.descrizione).height();
    if (dueRighe)
        testi += 2 + QFontMetrics(c.origine).height();
    return std::max(kAltezzaMinima, kSopra + kSotto + std::max(celle, testi));
}

QSize PrimaNotaDelegato::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    // Measured once for the life of the program, as the fonts do not change and sizeHint is asked
    // for row after row.
    static const int una = altezza(false);
    static const int due = altezza(true);
    // The cast is unchecked: the delegate works only on indexes taken straight from a
    // PrimaNotaModello, not from a proxy over it.
    const auto *modello = static_cast<const PrimaNotaModello *>(index.model());
    return QSize(kSinistra + kDestra, PrimaNotaModello::dueRighe(modello->movimento(index.row())) ? due : una);
}

void PrimaNotaDelegato::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *modello = static_cast<const PrimaNotaModello *>(index.model());
    const MovimentoPrimaNota &m = modello->movimento(index.row());
    const double saldo = modello->saldo(index.row());
    // The highest row painted so far, plus one: after rows 0 to 11 it is 12, and painting row 3
    // again leaves it at 12.
    m_fine = std::max(m_fine, index.row() + 1);
    const Caratteri &c = caratteri();
    const QColor colore = m.entrata ? kVerde : kRosso;
    // The row spans the whole width of the list.
    const auto *vista = qobject_cast<const PrimaNotaVista *>(option.widget);
    QRect r = option.rect;
    if (vista)
        r.setWidth(vista->viewport()->width() - r.x());

    // The painter is shared with the rows that follow, so its pen, brush, font and hints are put
    // back at the end.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // The card stops 6 px above the row's end, which makes the gap between cards. The half-pixel
    // inset centres the 1 px border on whole pixels, so it stays sharp with antialiasing.
    const QRectF carta = QRectF(r.x(), r.y(), r.width(), r.height() - 6).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath forma;
    forma.addRoundedRect(carta, 14, 14);
    p->fillPath(forma, VtColors::white(0.03));
    // Only editable rows react to the press, the pointer and the focus; the pressed look wins over
    // the hover one.
    if (m.modificabile()) {
        if (vista && vista->premuta() == index)
            p->fillPath(forma, VtColors::white(0.10));
        else if (option.state & QStyle::State_MouseOver)
            p->fillPath(forma, VtColors::white(0.05));
        if (option.state & QStyle::State_HasFocus) {
            p->setPen(QPen(VtColors::white(0.55), 1.2));
            p->setBrush(Qt::NoBrush);
            p->drawPath(forma);
        }
    }
    p->setPen(QPen(VtColors::alpha(colore, 0.28), 1));
    p->setBrush(Qt::NoBrush);
    p->drawPath(forma);
    p->setPen(Qt::NoPen);
    p->setBrush(colore);
    p->drawRoundedRect(QRectF(r.x() + 12, carta.center().y() - 17, 3, 34), 1.5, 1.5);
    p->setRenderHint(QPainter::Antialiasing, false);

    // The cells come from the widened row, not from option.rect; helpEvent widens it in the same
    // way.
    const Celle k = celle(r);
    testo(p, k.data, c.cella, Qt::white, DataItaliana::testoGiorno(m.data));
    const bool due = PrimaNotaModello::dueRighe(m);
    const auto [rd, ro] = righeTesti(k.testi, due);
    testo(p, rd, c.descrizione, Qt::white, vtElidi(QFontMetrics(c.descrizione), m.descrizione, rd.width()));
    if (due)
        testo(p, ro, c.origine, VtColors::textMut(), vtElidi(QFontMetrics(c.origine), testoOrigine(m), ro.width()));
    testo(p, k.conto, c.cella, m.contoId.isEmpty() ? kAmbra : QColor(Qt::white), modello->nomeConto(m.contoId));
    const QString importo = euro2(m.importo);
    const QString trattino = QStringLiteral("—");
    testo(p, k.entrata, m.entrata ? c.importo : c.trattino, m.entrata ? kVerde : VtColors::textMut(),
          m.entrata ? importo : trattino, Qt::AlignRight);
    testo(p, k.uscita, m.entrata ? c.trattino : c.importo, m.entrata ? VtColors::textMut() : kRosso,
          m.entrata ? trattino : importo, Qt::AlignRight);
    // The margin keeps the tiny remainders of summed doubles from turning the balance red: -0.004
    // stays white, -0.01 is red.
    testo(p, k.saldo, c.saldo, saldo < -0.005 ? kRosso : QColor(Qt::white), euro2(saldo), Qt::AlignRight);
    const QPixmap &icona = m.modificabile() ? m_iconaModifica : m_iconaBlocco;
    if (!icona.isNull()) {
        const QSizeF lato = icona.deviceIndependentSize();
        // Centred by its size in logical pixels, so an icon with a higher pixel ratio is not
        // placed too high.
        p->drawPixmap(QPointF(k.icona.x(), k.icona.y() + (k.icona.height() - lato.height()) / 2), icona);
    }
    p->restore();
}

bool PrimaNotaDelegato::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                  const QModelIndex &index)
{
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const auto *modello = static_cast<const PrimaNotaModello *>(index.model());
    const MovimentoPrimaNota &m = modello->movimento(index.row());
    QRect r = option.rect;
    // The same widening as in paint(), without which the areas tested here would not lie over the
    // painted text.
    r.setWidth(view->viewport()->width() - r.x());
    const Celle k = celle(r);
    const bool due = PrimaNotaModello::dueRighe(m);
    const auto [rd, ro] = righeTesti(k.testi, due);
    // A text cut short shows whole; elsewhere a derived row says where it is corrected.
    QString suggerimento;
    // Cuts the text with the font and width used for painting, so it is true exactly when the
    // painted text was shortened.
    const auto tagliato = [](const QFont &f, const QString &t, int larghezza) {
        return vtElidi(QFontMetrics(f), t, larghezza) != t;
    };
    if (rd.contains(event->pos()) && tagliato(caratteri().descrizione, m.descrizione, rd.width()))
        suggerimento = vtSuggerimentoPiano(m.descrizione);
    else if (due && ro.contains(event->pos()) && tagliato(caratteri().origine, testoOrigine(m), ro.width()))
        suggerimento = vtSuggerimentoPiano(testoOrigine(m));
    else if (!m.modificabile())
        suggerimento = kRigaAutomatica;
    // Hiding explicitly removes a tip still showing from another row or cell.
    if (suggerimento.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPos(), suggerimento, view->viewport(), view->visualRect(index));
    return true;
}

// ---- the view -----------------------------------------------------------------------

PrimaNotaVista::PrimaNotaVista(PrimaNotaModello *modello, PrimaNotaDelegato *delegato, QWidget *parent)
    : QListView(parent), m_modello(modello), m_delegato(delegato)
{
    setObjectName(QStringLiteral("primaNotaRighe"));
    // The view takes ownership of the model and the delegate, which are therefore destroyed with
    // it.
    modello->setParent(this);
    delegato->setParent(this);
    setModel(modello);
    setItemDelegate(delegato);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Neither bar is wanted: the height is fixed to the sum of the rows and the width follows the
    // page.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(false);
    setSpacing(0);
    // Without tracking, move events come only while a button is held, and the pointer would not
    // change shape over editable rows.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_Hover, true);
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Only a full reset is followed, which is how setRighe delivers its rows; a model that
    // inserted or removed single rows would need its signals connected here too.
    connect(modello, &QAbstractItemModel::modelReset, this, &PrimaNotaVista::adattaAltezza);
    connect(this, &QAbstractItemView::clicked, this, &PrimaNotaVista::apriSePuoi);
    // The model may already hold rows, and their reset came before the connection above.
    adattaAltezza();
}

void PrimaNotaVista::adattaAltezza()
{
    const int una = PrimaNotaDelegato::altezza(false);
    const int due = PrimaNotaDelegato::altezza(true);
    // Summed in 64 bits and then capped at Qt's largest widget size, 16777215 px: with rows of 52
    // px that is reached after about 322,000 rows.
    qint64 altezza = 0;
    for (int i = 0; i < m_modello->rowCount(); ++i)
        altezza += PrimaNotaModello::dueRighe(m_modello->movimento(i)) ? due : una;
    setFixedHeight(int(std::min<qint64>(altezza, QWIDGETSIZE_MAX)));
}

// The one gate to editing, for the mouse and the keyboard alike: derived rows stop here.
void PrimaNotaVista::apriSePuoi(const QModelIndex &index)
{
    if (index.isValid() && m_modello->movimento(index.row()).modificabile())
        emit apri(index.row());
}

void PrimaNotaVista::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // With no current row the key goes on to QListView.
        if (currentIndex().isValid()) {
            apriSePuoi(currentIndex());
            return;
        }
        break;
    // The list is as tall as its rows: paging and the ends belong to the page's scroller.
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        // An ignored key event passes to the parent widgets, where the page's scroller can take
        // it.
        event->ignore();
        return;
    default:
        break;
    }
    QListView::keyPressEvent(event);
}

void PrimaNotaVista::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // Any row is remembered, even a derived one; paint() shows the pressed look on editable
        // rows only.
        m_premuta = indexAt(event->position().toPoint());
        if (m_premuta.isValid())
            viewport()->update(visualRect(m_premuta));
    }
    QListView::mousePressEvent(event);
}

void PrimaNotaVista::mouseReleaseEvent(QMouseEvent *event)
{
    // The old rectangle has to be marked for repainting before the index is cleared, or it could
    // no longer be found.
    if (m_premuta.isValid())
        viewport()->update(visualRect(m_premuta));
    // Cleared before the base call, which emits clicked and so can run the whole opening of the
    // row: the pressed look must not outlast the release.
    m_premuta = QPersistentModelIndex();
    QListView::mouseReleaseEvent(event);
}

void PrimaNotaVista::mouseMoveEvent(QMouseEvent *event)
{
    const QModelIndex sotto = indexAt(event->position().toPoint());
    if (sotto.isValid() && m_modello->movimento(sotto.row()).modificabile())
        viewport()->setCursor(Qt::PointingHandCursor);
    else
        viewport()->unsetCursor();
    QListView::mouseMoveEvent(event);
}

void PrimaNotaVista::leaveEvent(QEvent *event)
{
    // No move event follows once the pointer has left, so the hand cursor is dropped here.
    viewport()->unsetCursor();
    QListView::leaveEvent(event);
}

void PrimaNotaVista::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QListView::currentChanged(current, previous);
    if (!current.isValid())
        return;
    // The page's scroller follows the keyboard from row to row.
    if (QScrollArea *scorri = scorrimentoPagina()) {
        // The row's centre is made visible with half the row's height plus 8 px around it, so the
        // whole row comes into view: a 52 px row asks for 34 px above and below its centre.
        const QRect riga = visualRect(current);
        const QPoint centro = viewport()->mapTo(scorri->widget(), riga.center());
        scorri->ensureVisible(centro.x(), centro.y(), 0, riga.height() / 2 + 8);
    }
}

void PrimaNotaVista::wheelEvent(QWheelEvent *event)
{
    // The list has no scroller of its own: the wheel moves the page's.
    if (QScrollArea *scorri = scorrimentoPagina()) {
        // Sent straight to the scroll bar and delivered before the call returns; the list itself
        // must not handle the event again.
        QCoreApplication::sendEvent(scorri->verticalScrollBar(), event);
        return;
    }
    QListView::wheelEvent(event);
}

// The nearest scroll area among the ancestors that has a content widget, or null when the list
// stands outside one. It is searched anew on each call, so moving the list to another page needs
// no update.
QScrollArea *PrimaNotaVista::scorrimentoPagina() const
{
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (auto *scorri = qobject_cast<QScrollArea *>(w); scorri && scorri->widget())
            return scorri;
    return nullptr;
}
