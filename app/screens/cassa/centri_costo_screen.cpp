/*
 * Shows one year's costs and receipts with their cost centres, the share of each centre and the
 * tools to classify what is left. _carica reads catalogue and items, computes the proposals and
 * stores all three together; _ridisegna then rebuilds the page from these members, drawing rows in
 * steps as the user scrolls. Actions write through CentriCostoService and reload without the
 * waiting view, so the page shows stored data instead of patching its own copy. After each await a
 * guarded pointer tells whether the screen still exists. The suppliers dialog edits the remembered
 * supplier-to-centre map and reports whether anything changed.
 */
#include "screens/cassa/centri_costo_screen.h"
#include "utils/data_italiana.h"

#include "screens/cassa/nome_voce_apribile.h"
#include "screens/cassa/pillola_centro.h"
#include "theme/vantoro_theme.h"
#include "utils/numero_italiano.h"
#include "widgets/etichetta_elisa.h"
#include "widgets/glass.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_lista.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_page.h"
#include "widgets/vt_spinner.h"
#include "widgets/vt_ui.h"

#include "platform/store/in_disparte.h"

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/spawn.h"
#include "utils/log_categorie.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Green marks an assigned row or money received, red an unassigned row or a dialog error, amber
// the bands asking for attention.
const QColor kCentriScreenVerde(0x45, 0xD4, 0x83);
const QColor kCentriScreenAmbra(0xFF, 0xB4, 0x50);
const QColor kCentriScreenRosso(0xFF, 0x6E, 0x6E);
// Used only for messages that carry a retry button; the others take the messenger's default
// duration.
constexpr qint64 kCentriScreenDurataRiprova = 8000;

QString centriScreenTipo(TipoVoce tipo)
{
    switch (tipo) {
    case TipoVoce::fatturaPassiva:
        return QStringLiteral("Fattura ricevuta");
    case TipoVoce::incasso:
        return QStringLiteral("Incasso");
    case TipoVoce::movimentoManuale:
        break;
    }
    return QStringLiteral("Movimento");
}

QString centriScreenVoci(qsizetype n)
{
    return NumeroItaliano::conteggio(n, QStringLiteral("voce"), QStringLiteral("voci"));
}

// Rounded to the nearest whole number, halves away from zero.
qint64 centriScreenArrotonda(double v)
{
    return qint64(std::round(v));
}

// A fixed-width cell of a row or of the table header.
QWidget *centriScreenCella(QWidget *w, int larghezza)
{
    w->setFixedWidth(larghezza);
    return w;
}

// A width of 0 leaves the label unfixed, which the flexible supplier column needs. Plain text
// format keeps Qt from reading the heading as rich text.
QLabel *centriScreenTestata(const QString &testo, int larghezza, Qt::Alignment allineamento = Qt::AlignLeft)
{
    auto *l = new QLabel(testo);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(allineamento | Qt::AlignVCenter);
    if (larghezza > 0)
        l->setFixedWidth(larghezza);
    return l;
}

// A round dot in a centre's colour.
class CentriScreenPunto : public QWidget {
public:
    explicit CentriScreenPunto(QColor colore) : m_colore(colore) { setFixedSize(10, 10); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_colore);
        // The inset of half a pixel leaves a 9 by 9 circle in the 10 by 10 widget, so the smoothed
        // edge is not cut off.
        p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }

private:
    QColor m_colore;
};

// The composition bar: one segment per weight, fully rounded ends.
class CentriScreenBarra : public QWidget {
public:
    explicit CentriScreenBarra(QList<CentriCostoScreen::Segmento> segmenti) : m_segmenti(std::move(segmenti))
    {
        setObjectName(QStringLiteral("centriBarra"));
        setFixedHeight(14);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    int segmenti() const { return int(m_segmenti.size()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect());
        const QPainterPath forma = vtStadio(r);
        // The faint track is painted first and is all that shows when there are no weights.
        p.fillPath(forma, VtColors::white(0.06));
        qint64 somma = 0;
        for (const auto &s : m_segmenti)
            somma += s.peso;
        // Also keeps the division by somma below from dividing by zero.
        if (somma <= 0)
            return;
        // The segments are plain rectangles; this clip is what rounds the two outer ends.
        p.setClipPath(forma);
        qreal x = r.left();
        const qreal spazio = m_segmenti.size() > 1 ? 2 : 0;
        // The gaps are taken off before the width is shared out. With 3 segments in 304 pixels,
        // 300 are left: weights 500, 300 and 200 get 150, 90 and 60, and the two gaps of 2 fill
        // the rest.
        const qreal utile = r.width() - spazio * qreal(m_segmenti.size() - 1);
        for (const auto &s : m_segmenti) {
            const qreal w = utile * qreal(s.peso) / qreal(somma);
            p.fillRect(QRectF(x, r.top(), w, r.height()), s.colore);
            x += w + spazio;
        }
    }

private:
    QList<CentriCostoScreen::Segmento> m_segmenti;
};

// A round accept button with a check mark.
QToolButton *centriScreenAccetta(const QString &suggerimento)
{
    auto *b = new QToolButton;
    b->setObjectName(QStringLiteral("centriAccetta"));
    b->setIcon(vtIcon(QStringLiteral("check"), kCentriScreenVerde));
    b->setIconSize(QSize(18, 18));
    b->setFixedSize(32, 32);
    b->setCursor(Qt::PointingHandCursor);
    b->setToolTip(vtSuggerimentoPiano(suggerimento));
    b->setAccessibleName(suggerimento);
    b->setStyleSheet(QStringLiteral("QToolButton { background-color: %1; border: 1px solid %2; border-radius: 16px; }"
                                    "QToolButton:hover { background-color: %3; }")
                         .arg(VtColors::css(VtColors::alpha(kCentriScreenVerde, 0.16)),
                              VtColors::css(VtColors::alpha(kCentriScreenVerde, 0.55)),
                              VtColors::css(VtColors::alpha(kCentriScreenVerde, 0.30))));
    return b;
}

// A drop-down in a pill tinted by colore.
void centriScreenTinta(QComboBox *c, const QColor &colore)
{
    c->setStyleSheet(
        QStringLiteral("QComboBox { background-color: %1; border: 1px solid %2; border-radius: 15px;"
                       " padding: 4px 10px 4px 14px; font-size: 13px; font-weight: 600; color: white; }")
            .arg(VtColors::css(VtColors::alpha(colore, 0.13)), VtColors::css(VtColors::alpha(colore, 0.45))));
}

// Run after an item was opened from its row. Taking the guarded pointer by value keeps it in the
// coroutine's frame, whatever happens to the row's lambda.
QCoro::Task<void> centriScreenRicarica(QPointer<CentriCostoScreen> schermo)
{
    if (schermo)
        co_await schermo->_carica(false);
}

} // namespace

// ---- rules ---------------------------------------------------------------------------

int CentriCostoScreen::_peso(double importo, double totale)
{
    // Written as a negation so that a NaN total ends here too, along with zero and negative ones.
    if (!(totale > 0))
        return 1;
    // The weight is the share in thousandths: 250 of 1000 gives 250. A share of 0.2 thousandths
    // rounds to 0 and is lifted to 1, so a very small centre still has a segment.
    const qint64 p = centriScreenArrotonda(importo / totale * 1000);
    return int(std::clamp<qint64>(p, 1, 1000));
}

QString CentriCostoScreen::_percento(double importo, double totale)
{
    if (!(totale > 0))
        return QStringLiteral("0%");
    const double p = importo / totale * 100;
    // Tested before rounding, so 0.6 shows as "<1%" and not as "1%", while 1.4 shows as "1%".
    // Rounded shares need not add up to 100: three equal ones show 33% each.
    if (p >= 1)
        return QString::number(centriScreenArrotonda(p)) + QLatin1Char('%');
    return QStringLiteral("<1%");
}

QColor CentriCostoScreen::_coloreCentro(const QString &id, int posizione)
{
    // This id is neutral at whatever position it ranks, like the segment that gathers the
    // remaining centres.
    if (id == QStringLiteral("altro"))
        return VtPalette::neutro();
    static const QColor colori[8] = {QColor(0xFF, 0x5E, 0x9C), QColor(0xB2, 0x59, 0xF0), QColor(0x63, 0x5B, 0xFF),
                                     QColor(0x2F, 0xD4, 0xC8), QColor(0x45, 0xD4, 0x83), QColor(0xFF, 0xB4, 0x50),
                                     QColor(0xFF, 0x8A, 0x5B), QColor(0x7C, 0x9C, 0xFF)};
    // Colours repeat after eight: position 8 takes the first again. The second modulo keeps a
    // negative position in range, as -1 becomes 7.
    return colori[((posizione % 8) + 8) % 8];
}

// Splits the year's items into what the composition card draws: ranked centres, their total, bar
// segments, the remainder and the unclassified amount. It reads no member, so the result depends
// on voci alone.
CentriCostoScreen::Composizione CentriCostoScreen::_composizioneDi(const QList<VoceDaClassificare> &voci)
{
    Composizione c;
    for (const auto &[id, importo] : CentriCostoService::totalePerCentro(voci)) {
        // An empty id stands for the items without a centre. Their sum is kept apart and does not
        // enter totale, so percentages are shares of the classified amount.
        if (id.isEmpty())
            c.daClassificare = importo;
        else if (importo > 0) // a centre lowered to nothing by credit notes has no share
            c.centri.append({id, importo});
    }
    // Stable, so centres with equal amounts keep the order in which the service returned them.
    std::stable_sort(c.centri.begin(), c.centri.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    // The total must be complete before the next loop, since each weight is a share of it.
    for (const auto &e : c.centri)
        c.totale += e.second;
    for (int i = 0; i < c.centri.size(); ++i) {
        // Only the first kPrimi centres get a segment of their own. The rank i also picks the
        // colour, and _composizione uses the same rank for the rows, so that bar and rows match.
        if (i < kPrimi) {
            c.segmenti.append(
                {c.centri[i].first, _peso(c.centri[i].second, c.totale), _coloreCentro(c.centri[i].first, i)});
        } else {
            ++c.altri;
            c.sommaAltri += c.centri[i].second;
        }
    }
    // The remainder is one neutral segment with an empty id, placed last whatever its size.
    if (c.sommaAltri > 0)
        c.segmenti.append({QString(), _peso(c.sommaAltri, c.totale), VtPalette::neutro()});
    return c;
}

// Offers the current year and the one before, plus the chosen year when it is neither, newest
// first: for 2025 with 2022 chosen the list is 2025, 2024, 2022.
QList<int> CentriCostoScreen::_anniScelta(int corrente, int scelto)
{
    QList<int> anni{corrente, corrente - 1};
    if (!anni.contains(scelto))
        anni << scelto;
    std::sort(anni.begin(), anni.end(), std::greater<int>());
    return anni;
}

// ---- the screen -------------------------------------------------------------------------

CentriCostoScreen::CentriCostoScreen(QWidget *parent) : QWidget(parent), m_anno(Clock::instance().today().year())
{
    setObjectName(QStringLiteral("centriCostoScreen"));
    setProperty("schermata", QStringLiteral("CentriCostoScreen"));

    // Only an empty box here: _aggiornaTestata fills it, and fills it again at each change of
    // year.
    m_sceltaAnno = new QWidget;
    m_sceltaAnno->setObjectName(QStringLiteral("centriAnnoBox"));
    auto *al = new QHBoxLayout(m_sceltaAnno);
    al->setContentsMargins(0, 0, 0, 0);
    m_nuovoCentro = new VtBottoneTenue(vtIcon(QStringLiteral("add")), QStringLiteral("Nuovo centro"), [this] {
        if (!m_occupato)
            spawn(_nuovoCentro(), lcCassa(), QStringLiteral("[centri]"));
    });
    m_nuovoCentro->setObjectName(QStringLiteral("centriNuovo"));
    auto *testata = new VtTestataPagina(QStringLiteral("Centri di costo"),
                                        QStringLiteral("Dove finiscono i soldi: fatture ricevute, spese e incassi "
                                                       "inseriti a mano"),
                                        {m_sceltaAnno, m_nuovoCentro});
    testata->setObjectName(QStringLiteral("centriTestata"));

    auto *corpo = new QWidget;
    corpo->setObjectName(QStringLiteral("centriCorpo"));
    auto *cl = new QVBoxLayout(corpo);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(12);
    m_fascia = new QVBoxLayout;
    m_fascia->setContentsMargins(0, 0, 0, 0);
    cl->addLayout(m_fascia);
    // The waiting view and the scroll area share the same place; _ridisegna shows one and hides
    // the other.
    m_attesa = vtVistaInAttesa(QStringLiteral("centriAttesa"));
    cl->addWidget(m_attesa, 1);
    auto *contenuto = new QWidget;
    contenuto->setObjectName(QStringLiteral("centriContenuto"));
    m_lista = new QVBoxLayout(contenuto);
    m_lista->setContentsMargins(0, 0, 0, 16);
    m_lista->setSpacing(0);
    m_scorri = vtScorrevole(contenuto);
    m_scorri->setObjectName(QStringLiteral("centriScorri"));
    cl->addWidget(m_scorri, 1);
    // More rows as the end of the list comes near.
    vtAltreVersoLaFine(
        m_scorri, this, [this] { return m_disegnate < m_coda.size(); }, [this] { _mostraAltre(); });
    vtCorniceSchermata(this, testata, corpo, false);

    // Fills the year box and draws the waiting or empty state before any data is there. Both calls
    // need the widgets created above.
    _aggiornaTestata();
    _ridisegna();
    // Started last, because _carica touches m_scorri and redraws at once, before its first await.
    spawn(_carica(true), lcCassa(), QStringLiteral("[centri]"));
}

// The list under the current filter. The composition and the count of items to do use m_voci
// instead, so the switch does not alter them.
QList<VoceDaClassificare> CentriCostoScreen::_mostrate() const
{
    if (!m_soloDaClassificare)
        return m_voci;
    QList<VoceDaClassificare> out;
    for (const VoceDaClassificare &v : m_voci)
        if (!v.assegnata())
            out << v;
    return out;
}

int CentriCostoScreen::_daFare() const
{
    return int(
        std::count_if(m_voci.cbegin(), m_voci.cend(), [](const VoceDaClassificare &v) { return !v.assegnata(); }));
}

// No id and an id that the catalogue no longer holds give the same text.
QString CentriCostoScreen::_nome(const std::optional<QString> &id) const
{
    if (const auto c = CentroCosto::diId(id, m_centri))
        return c->nome;
    return QStringLiteral("Da classificare");
}

// Only looks up what the last load computed, so it is cheap enough to call for each row. An
// assigned item has no proposal even if one was computed for it.
std::optional<PropostaCentro> CentriCostoScreen::proposta(const VoceDaClassificare &voce) const
{
    if (voce.assegnata())
        return std::nullopt;
    const auto it = m_proposte.constFind(voce.chiave());
    if (it == m_proposte.cend())
        return std::nullopt;
    return *it;
}

void CentriCostoScreen::setAnno(int anno)
{
    if (anno == m_anno)
        return;
    // Set before the load starts, because _carica takes its year from here; the header is rebuilt
    // since the list of years depends on it.
    m_anno = anno;
    _aggiornaTestata();
    spawn(_carica(true), lcCassa(), QStringLiteral("[centri]"));
}

// The filter works on the items already in memory, so nothing is read again. The scroll bar goes
// back to the top because the old position means nothing in a list of another length.
void CentriCostoScreen::setSoloDaClassificare(bool solo)
{
    m_soloDaClassificare = solo;
    _ridisegna();
    m_scorri->verticalScrollBar()->setValue(0);
}

void CentriCostoScreen::_avviso(const QString &testo, std::function<void()> riprova)
{
    // Callers check first that the screen is still there: a result that
    // arrives after it closed says nothing.
    VtMessenger *msg = VtMessenger::of(this);
    // No messenger, no message: the result is dropped without an error.
    if (!msg)
        return;
    if (riprova)
        msg->showSnackBar(testo, kCentriScreenDurataRiprova, QStringLiteral("Riprova"), std::move(riprova));
    else
        msg->showSnackBar(testo);
}

// ---- loading ------------------------------------------------------------------------------

QCoro::Task<void> CentriCostoScreen::_carica(bool conAttesa)
{
    QPointer<CentriCostoScreen> self(this);
    // Position and number of drawn rows are taken before any redraw, which resets both.
    const int offset = m_scorri->widget() ? m_scorri->verticalScrollBar()->value() : 0;
    const int disegnate = m_disegnate;
    // Gives this load its number; the comparison after the reads tells whether a later one has
    // started.
    const quint64 numero = ++m_caricamenti;
    if (conAttesa) {
        m_caricamento = true;
        _ridisegna();
    }
    // A copy, since setAnno may change m_anno while the reads are suspended.
    const int anno = m_anno;
    QList<CentroCosto> centri;
    QList<VoceDaClassificare> voci;
    std::optional<QString> errore;
    QHash<QString, PropostaCentro> proposte;
    try {
        CentriCostoService &servizio = CentriCostoService::instance();
        centri = co_await servizio.catalogo();
        voci = co_await servizio.voci(anno);
        // Proposals once per load, not at every drawing of a row; a large
        // year's on the readers' threads.
        const QMap<QString, QString> memoria = servizio.cacheFornitori();
        // Captures copies and no this, so it can run on another thread even if the screen changes
        // or is destroyed meanwhile.
        std::function<QHash<QString, PropostaCentro>()> proponi = [voci, centri, memoria] {
            QHash<QString, PropostaCentro> out;
            const auto p = CentriCostoService::proposte(voci, centri, memoria);
            // The result runs parallel to voci, with an empty optional where nothing was
            // recognised. Only found proposals enter the hash, keyed by item.
            for (qsizetype i = 0; i < voci.size(); ++i)
                if (p[size_t(i)])
                    out.insert(voci[i].chiave(), *p[size_t(i)]);
            return out;
        };
        proposte = co_await in_disparte::esegui<QHash<QString, PropostaCentro>>(std::move(proponi), voci.size());
    } catch (const std::exception &e) {
        // Only the text is kept: a co_await is not allowed inside a catch block, and the screen
        // must first be known to exist.
        errore = userErrorText(e);
    }
    // Of overlapping loads only the newest is shown: an older one that ends
    // last would put stale rows back.
    if (!self || numero != m_caricamenti)
        co_return;
    if (errore) {
        // The previous lists stay.
        m_caricamento = false;
        // Draws at least as many rows as before, otherwise the list would be too short to scroll
        // back to offset.
        _ridisegna(disegnate);
        _tornaA(offset);
        _avviso(QStringLiteral("Non riesco a leggere le voci: ") + *errore, [self] {
            if (self)
                spawn(self->_carica(false), lcCassa(), QStringLiteral("[centri]"));
        });
        co_return;
    }
    // Replaced together and only after all the reads succeeded, so that rows, centres and
    // proposals belong to the same load.
    m_centri = std::move(centri);
    m_voci = std::move(voci);
    m_proposte = std::move(proposte);
    // Cleared by whichever load is the newest, even one started without the waiting view: it may
    // have overtaken a load that showed it, whose own end is discarded. It must precede
    // _ridisegna, which draws no rows while the flag is set.
    m_caricamento = false;
    // After a load with the waiting view the list starts over with its first step of rows; a quiet
    // reload keeps its length and its place.
    _ridisegna(conAttesa ? 0 : disegnate);
    if (!conAttesa)
        _tornaA(offset);
}

void CentriCostoScreen::_tornaA(int offset)
{
    if (offset <= 0)
        return;
    QPointer<CentriCostoScreen> self(this);
    // Put off to the next turn of the event loop, because the scroll bar's range is updated only
    // when the new rows have been laid out. If the list became shorter, an offset of 900 with a
    // new maximum of 640 ends at 640.
    QTimer::singleShot(0, this, [self, offset] {
        if (!self || !self->m_scorri)
            return;
        QScrollBar *b = self->m_scorri->verticalScrollBar();
        b->setValue(std::min(offset, b->maximum()));
    });
}

// ---- drawing --------------------------------------------------------------------------------

void CentriCostoScreen::_aggiornaTestata()
{
    // The year choice is built again: its entries follow the chosen year.
    auto *l = static_cast<QHBoxLayout *>(m_sceltaAnno->layout());
    // takeAt hands the layout item to the caller, and deleting it does not delete its widget, so
    // the two are disposed of separately.
    while (QLayoutItem *it = l->takeAt(0)) {
        if (QWidget *w = it->widget())
            vtScarta(w);
        delete it;
    }
    std::vector<std::pair<int, QString>> anni;
    for (int a : _anniScelta(Clock::instance().today().year(), m_anno))
        anni.emplace_back(a, QString::number(a));
    auto *scelta = new VtScelta<int>(m_anno, std::move(anni), [this](int a) { setAnno(a); });
    scelta->setObjectName(QStringLiteral("centriAnno"));
    l->addWidget(scelta);
    m_nuovoCentro->setEnabled(!m_occupato);
}

// Rebuilds only the band above the list, without touching the rows. _riempi relies on this to
// change the button's text and state when m_occupato changes.
void CentriCostoScreen::_aggiornaFascia()
{
    while (QLayoutItem *it = m_fascia->takeAt(0)) {
        if (QWidget *w = it->widget())
            vtScarta(w);
        delete it;
    }
    m_nuovoCentro->setEnabled(!m_occupato);
    // Hidden during the wait, when m_voci may still hold the items of the year shown before.
    if (!m_caricamento && _daFare() > 0)
        m_fascia->addWidget(_fasciaDaFare());
}

// Rebuilds everything under the header from the members. At least almeno rows are drawn, if there
// are that many, so that a reload can return to the same scroll position.
void CentriCostoScreen::_ridisegna(int almeno)
{
    _aggiornaFascia();
    m_attesa->setVisible(m_caricamento);
    m_scorri->setVisible(!m_caricamento);
    vtSvuotaLista(m_lista);
    m_coda.clear();
    m_disegnate = 0;
    // The old layout goes away with the list just emptied. Null makes _mostraAltre do nothing
    // until _elenco sets a new one.
    m_righe = nullptr;
    if (m_caricamento)
        return;

    // Built from all items of the year and not from the filtered ones.
    const Composizione c = _composizioneDi(m_voci);
    if (c.visibile()) {
        m_lista->addWidget(_composizione(c));
        m_lista->addSpacing(18);
    }
    m_coda = _mostrate();
    // Must precede the loop below, because _elenco creates the m_righe that _mostraAltre fills.
    m_lista->addWidget(_elenco(int(m_coda.size())));
    m_lista->addStretch(1);
    // Runs at least once, so the first step of rows appears even with almeno at 0. If kPasso were
    // 50, an almeno of 130 would draw 150 rows.
    do
        _mostraAltre();
    while (m_disegnate < almeno && m_disegnate < m_coda.size());
}

// Adds the next kPasso rows of m_coda, or as many as remain. m_disegnate is both the count of
// drawn rows and the index of the next one, and it carries on from one call to the next.
void CentriCostoScreen::_mostraAltre()
{
    if (!m_righe)
        return;
    const int fino = std::min<int>(int(m_coda.size()), m_disegnate + kPasso);
    for (; m_disegnate < fino; ++m_disegnate)
        m_righe->addWidget(_riga(m_coda[m_disegnate]));
}

QWidget *CentriCostoScreen::_fasciaDaFare()
{
    // The button is built in its busy or idle form and not updated later; _aggiornaFascia replaces
    // the whole band when m_occupato changes.
    auto *bottone = vtBottone(m_occupato ? QStringLiteral("Ci penso…") : QStringLiteral("Riempi in automatico"),
                              VtStileBottone::pieno);
    bottone->setObjectName(QStringLiteral("centriRiempi"));
    bottone->setEnabled(!m_occupato);
    connect(bottone, &QPushButton::clicked, this, [this] {
        if (!m_occupato)
            spawn(_riempi(), lcCassa(), QStringLiteral("[centri]"));
    });
    auto *f = new VtFascia(
        vtIcon(QStringLiteral("rule"), kCentriScreenAmbra),
        _daFare() == 1 ? QStringLiteral("1 voce del %1 non è ancora attribuita a un centro. Posso provare a "
                                        "riconoscerla dal fornitore e dalla descrizione.")
                             .arg(m_anno)
                       : QStringLiteral("%1 voci del %2 non sono ancora attribuite a un centro. Posso provare a "
                                        "riconoscerle dal fornitore e dalla descrizione.")
                             .arg(_daFare())
                             .arg(m_anno),
        kCentriScreenAmbra, bottone);
    f->setObjectName(QStringLiteral("centriDaFare"));
    return f;
}

// Lays out the card from values already worked out in _composizioneDi; nothing is summed here.
QWidget *CentriCostoScreen::_composizione(const Composizione &c)
{
    auto *w = new QWidget;
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);

    auto *alto = new QHBoxLayout;
    alto->setSpacing(16);
    // This total leaves out the unclassified items, which the strip at the bottom states
    // separately.
    auto *spese = new VtCifra(QStringLiteral("SPESE DEL ") + QString::number(m_anno), euro2(c.totale), Qt::white, true);
    spese->setObjectName(QStringLiteral("centriSpese"));
    alto->addWidget(spese, 0, Qt::AlignTop);
    alto->addStretch(1);
    // The list is sorted by falling amount, so the first centre is the highest. It is empty when
    // no centre has a positive amount.
    if (!c.centri.isEmpty()) {
        const auto &[id, importo] = c.centri.first();
        auto *top = new QWidget;
        top->setObjectName(QStringLiteral("centriVocePiuAlta"));
        auto *tl = new QVBoxLayout(top);
        tl->setContentsMargins(0, 0, 0, 0);
        tl->setSpacing(2);
        auto *occhiello = new VtOcchiello(QStringLiteral("VOCE PIÙ ALTA"));
        occhiello->setAlignment(Qt::AlignRight);
        tl->addWidget(occhiello);
        auto *nome = vtEtichetta(_nome(id), vtFont(15, 700), Qt::white);
        nome->setObjectName(QStringLiteral("centriVocePiuAltaNome"));
        nome->setAlignment(Qt::AlignRight);
        tl->addWidget(nome);
        auto *cifra = vtEtichetta(euro2(importo) + QStringLiteral(" · ") + _percento(importo, c.totale), vtFont(12.5),
                                  VtColors::textDim());
        cifra->setAlignment(Qt::AlignRight);
        tl->addWidget(cifra);
        alto->addWidget(top, 0, Qt::AlignTop);
    }
    l->addLayout(alto);

    l->addWidget(new CentriScreenBarra(c.segmenti));
    // The index passed as position is the one used for the segments, which gives each dot the
    // colour of its segment.
    for (int i = 0; i < std::min<int>(kPrimi, int(c.centri.size())); ++i)
        l->addWidget(_rigaCentro(c.centri[i].first, c.centri[i].second, c.totale, i));
    if (c.centri.size() > kPrimi)
        l->addWidget(_rigaResto(c.altri, c.sommaAltri, c.totale));
    if (c.daClassificare > 0)
        l->addWidget(_strisciaDaClassificare(c.daClassificare));

    auto *card = new GlassCard(w, QMargins(20, 18, 20, 18));
    card->setObjectName(QStringLiteral("centriComposizione"));
    return card;
}

// posizione is the centre's rank and serves only to pick the colour. The id is also put in a
// property, so that a row can be told from its siblings.
QWidget *CentriCostoScreen::_rigaCentro(const QString &id, double importo, double totale, int posizione)
{
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("centriRigaCentro"));
    w->setProperty("centroId", id);
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    l->addWidget(new CentriScreenPunto(_coloreCentro(id, posizione)), 0, Qt::AlignVCenter);
    l->addWidget(new EtichettaElisa(_nome(id), vtFont(13.5, 600), Qt::white), 1);
    auto *cifra = vtEtichetta(euro2(importo), vtFont(13.5, 600), Qt::white);
    l->addWidget(cifra);
    auto *pct = vtEtichetta(_percento(importo, totale), vtFont(12.5), VtColors::textDim());
    pct->setObjectName(QStringLiteral("centriPercento"));
    // The fixed width lines up the percentages of all rows, here and in _rigaResto, whatever their
    // number of digits.
    pct->setFixedWidth(44);
    pct->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    l->addWidget(pct);
    return w;
}

// One line for all the centres past the first kPrimi. Its dot is neutral like the last segment of
// the bar.
QWidget *CentriCostoScreen::_rigaResto(int n, double somma, double totale)
{
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("centriRigaResto"));
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    l->addWidget(new CentriScreenPunto(VtPalette::neutro()), 0, Qt::AlignVCenter);
    const QString testo = n == 1 ? QStringLiteral("Un altro centro") : QStringLiteral("Altri %1 centri").arg(n);
    auto *nome = vtEtichetta(testo, vtFont(13.5, 600), VtColors::textDim());
    nome->setObjectName(QStringLiteral("centriRestoNome"));
    l->addWidget(nome, 1);
    l->addWidget(vtEtichetta(euro2(somma), vtFont(13.5, 600), VtColors::textDim()));
    auto *pct = vtEtichetta(_percento(somma, totale), vtFont(12.5), VtColors::textDim());
    pct->setFixedWidth(44);
    pct->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    l->addWidget(pct);
    return w;
}

QWidget *CentriCostoScreen::_strisciaDaClassificare(double importo)
{
    auto *vediamoli = vtBottone(QStringLiteral("Vediamoli"), VtStileBottone::testo);
    vediamoli->setObjectName(QStringLiteral("centriVediamoli"));
    // Turns the filter on, which redraws the list with only the unassigned items and scrolls to
    // the top.
    connect(vediamoli, &QPushButton::clicked, this, [this] { setSoloDaClassificare(true); });
    auto *f = new VtFascia(vtIcon(QStringLiteral("help_outline"), kCentriScreenAmbra),
                           euro2(importo) + QStringLiteral(" non sono ancora attribuiti a un centro: finché restano "
                                                           "qui, i totali qui sopra sono incompleti."),
                           kCentriScreenAmbra, vediamoli);
    f->setObjectName(QStringLiteral("centriStrisciaDaClassificare"));
    return f;
}

// Builds the list's frame: title, filter, column headings and an empty m_righe that _mostraAltre
// then fills. mostrate is the length of the whole filtered list and not the number of rows drawn
// so far.
QWidget *CentriCostoScreen::_elenco(int mostrate)
{
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("centriElenco"));
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);

    auto *riga = new QHBoxLayout;
    riga->setSpacing(10);
    riga->addWidget(vtEtichetta(QStringLiteral("Voci"), vtFont(17, 800), Qt::white));
    // The callback redraws the page, so this switch is itself replaced by one built with the new
    // value.
    auto *filtro = new VtInterruttore(QStringLiteral("Solo da classificare"), m_soloDaClassificare,
                                      [this] { setSoloDaClassificare(!m_soloDaClassificare); });
    filtro->setObjectName(QStringLiteral("centriSoloDaClassificare"));
    riga->addWidget(filtro);
    auto *fornitori = new VtBottoneTenue(vtIcon(QStringLiteral("memory")), QStringLiteral("Fornitori memorizzati"),
                                         [this] { spawn(_apriFornitori(), lcCassa(), QStringLiteral("[centri]")); });
    fornitori->setObjectName(QStringLiteral("centriFornitori"));
    riga->addWidget(fornitori);
    riga->addStretch(1);
    auto *conta = vtEtichetta(centriScreenVoci(mostrate), vtFont(13), VtColors::textDim());
    conta->setObjectName(QStringLiteral("centriConta"));
    riga->addWidget(conta);
    l->addLayout(riga);

    // The flexible column takes what the fixed ones leave.
    QLabel *fornitore = centriScreenTestata(QStringLiteral("FORNITORE"), 0);
    // With a stretch of 1 among fixed columns, this one absorbs all the width left over.
    QSizePolicy sp(QSizePolicy::Expanding, QSizePolicy::Preferred);
    sp.setHorizontalStretch(1);
    fornitore->setSizePolicy(sp);
    // The widths 82, 120, 18, 250 and 42 are repeated in _riga and _pillolaCentro. They must
    // change together, or headings and cells no longer line up.
    auto *testata = new VtTestata(
        {centriScreenTestata(QStringLiteral("DATA"), 82), fornitore,
         centriScreenTestata(QStringLiteral("IMPORTO"), 120, Qt::AlignRight), centriScreenCella(new QWidget, 18),
         centriScreenTestata(QStringLiteral("CENTRO DI COSTO"), 250), centriScreenCella(new QWidget, 42)});
    l->addWidget(testata);

    if (mostrate == 0) {
        auto *vuoto =
            vtEtichetta(QStringLiteral("Niente da mostrare per il ") + QString::number(m_anno) + QLatin1Char('.'),
                        vtFont(14), VtColors::textDim());
        vuoto->setObjectName(QStringLiteral("centriVuoto"));
        vuoto->setAlignment(Qt::AlignCenter);
        vuoto->setContentsMargins(0, 24, 0, 24);
        l->addWidget(vuoto);
    }
    // Created even for an empty list: _mostraAltre then runs normally and adds nothing.
    m_righe = new QVBoxLayout;
    m_righe->setSpacing(0);
    l->addLayout(m_righe);
    return w;
}

// Builds one row. The state colour, green or red, goes both to the row and to the centre's pill,
// while the amount has its own rule.
QWidget *CentriCostoScreen::_riga(const VoceDaClassificare &voce)
{
    const std::optional<PropostaCentro> p = proposta(voce);
    const QColor stato = voce.assegnata() ? kCentriScreenVerde : kCentriScreenRosso;

    auto *data = vtEtichetta(DataItaliana::testoGiorno(voce.data), vtFont(13), VtColors::textDim());
    data->setFixedWidth(82);

    auto *nomeCol = new QWidget;
    auto *nl = new QVBoxLayout(nomeCol);
    nl->setContentsMargins(0, 0, 0, 0);
    nl->setSpacing(2);
    // The name can start a reload long after the row was built, so its callback holds a guarded
    // pointer and not this.
    QPointer<CentriCostoScreen> self(this);
    auto *nome = new NomeVoceApribile(voce, voce.controparte, vtFont(14, 700), Qt::white,
                                      [self] { return centriScreenRicarica(self); });
    nl->addWidget(nome);
    QString sotto = centriScreenTipo(voce.tipo) + QStringLiteral(" · ") + voce.descrizione;
    if (voce.tipo == TipoVoce::fatturaPassiva)
        sotto += QStringLiteral(" · ") + (voce.pagata ? QStringLiteral("Pagata") : QStringLiteral("Da pagare"));
    auto *sottotitolo = new EtichettaElisa(sotto, vtFont(12), VtColors::textDim());
    sottotitolo->setObjectName(QStringLiteral("centriRigaSotto"));
    nl->addWidget(sottotitolo);
    QSizePolicy sp(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Same stretch as the supplier heading, so that both take the same leftover width.
    sp.setHorizontalStretch(1);
    nomeCol->setSizePolicy(sp);
    nomeCol->setMinimumWidth(80);

    // Money in (payments, journal rows of money received) in green.
    auto *importo = vtEtichetta(euro2(voce.importo), vtFont(14, 700), voce.entrata ? kCentriScreenVerde : Qt::white);
    importo->setObjectName(QStringLiteral("centriRigaImporto"));
    importo->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    importo->setFixedWidth(120);

    // A row without a proposal gets an empty widget of the same width, which keeps the pills
    // aligned between rows.
    QWidget *accetta = nullptr;
    if (p) {
        const QString centroId = p->centro.id;
        auto *b = centriScreenAccetta(QStringLiteral("Accetta: ") + p->centro.nome + QStringLiteral(" (") + p->motivo +
                                      QLatin1Char(')'));
        // voce is captured by value: the parameter refers to an element of m_coda, which each
        // redraw clears.
        connect(b, &QToolButton::clicked, this,
                [this, voce, centroId] { spawn(_assegna(voce, centroId), lcCassa(), QStringLiteral("[centri]")); });
        auto *box = new QWidget;
        auto *bl = new QHBoxLayout(box);
        bl->setContentsMargins(0, 0, 0, 0);
        bl->addWidget(b, 0, Qt::AlignCenter);
        accetta = box;
    } else {
        accetta = new QWidget;
    }
    accetta->setFixedWidth(42);

    auto *riga = new VtRiga(
        {data, nomeCol, importo, centriScreenCella(new QWidget, 18), _pillolaCentro(voce, p, stato), accetta}, stato);
    // The row itself does nothing on a tap, but its drop-down and buttons must work.
    riga->setEnabled(true);
    // Inside a button a label would take the button's text colour instead of its own.
    for (QLabel *l : riga->findChildren<QLabel *>())
        l->setForegroundRole(QPalette::WindowText);
    riga->setObjectName(QStringLiteral("centriRiga"));
    riga->setProperty("voceId", voce.id);
    return riga;
}

// Builds the drop-down that shows and changes the centre of an item. Choosing an entry starts
// _assegna, as does the accept button beside it.
QWidget *CentriCostoScreen::_pillolaCentro(const VoceDaClassificare &voce,
                                           const std::optional<PropostaCentro> &proposta, const QColor &colore)
{
    const VoceDaClassificare v = voce;
    // Its list of centres is built when the user opens it.
    auto *scelta =
        new PillolaCentro(voce.assegnata() ? *voce.centroCostoId : QString(), m_centri,
                          [this, v](QString id) { spawn(_assegna(v, id), lcCassa(), QStringLiteral("[centri]")); });
    scelta->setObjectName(QStringLiteral("centriPillola"));
    scelta->setFixedWidth(250);
    // The list is not filled yet, so the placeholder must carry the visible text: the assigned
    // centre, a proposal marked as such, or the request to assign.
    if (voce.assegnata())
        scelta->setPlaceholderText(_nome(voce.centroCostoId));
    else if (proposta)
        scelta->setPlaceholderText(QStringLiteral("Proposto: ") + proposta->centro.nome);
    else
        scelta->setPlaceholderText(QStringLiteral("Da assegnare"));
    centriScreenTinta(scelta, colore);
    // With no current entry the tooltip repeats the placeholder, so a name cut short by the fixed
    // width can still be read in full.
    scelta->setToolTip(
        vtSuggerimentoPiano(scelta->currentIndex() >= 0 ? scelta->currentText() : scelta->placeholderText()));
    return scelta;
}

// ---- actions --------------------------------------------------------------------------------

QCoro::Task<void> CentriCostoScreen::_assegna(VoceDaClassificare voce, QString centroId)
{
    // No centre was chosen: nothing is written and no message appears.
    if (centroId.isEmpty())
        co_return;
    QPointer<CentriCostoScreen> self(this);
    // The number of other items of the same supplier that the service assigned along with this
    // one.
    int n = 0;
    std::optional<QString> errore;
    try {
        // The service gets all items of the year, even with the filter on, to find the others of
        // this supplier.
        n = co_await CentriCostoService::instance().assegnaEImpara(voce, centroId, m_voci);
    } catch (const std::exception &e) {
        errore = userErrorText(e);
    }
    if (!self)
        co_return;
    if (errore) {
        // The retry keeps its own copies of item and centre, so it repeats the same assignment
        // even if the rows have been rebuilt since.
        _avviso(QStringLiteral("Non riesco a salvare: ") + *errore, [self, voce, centroId] {
            if (self)
                spawn(self->_assegna(voce, centroId), lcCassa(), QStringLiteral("[centri]"));
        });
        // What was written before the failure shows.
        co_await _carica(false);
        co_return;
    }
    co_await _carica(false);
    // The reload suspends as well, so the earlier check no longer holds.
    if (!self)
        co_return;
    // Read after the reload, from the catalogue just stored.
    const QString nome = _nome(centroId);
    // With n at 0 the message explains that the supplier is now remembered; 1 has its own wording,
    // and 3 gives "insieme ad altre 3 voci di" and the supplier.
    if (n != 0)
        _avviso(QStringLiteral("Assegnata ") + NumeroItaliano::preposizioneA(nome) +
                (n == 1 ? QStringLiteral(", insieme a un'altra voce di ")
                        : QStringLiteral(", insieme ad altre ") + QString::number(n) + QStringLiteral(" voci di ")) +
                voce.controparte + QLatin1Char('.'));
    else
        _avviso(QStringLiteral("Assegnata ") + NumeroItaliano::preposizioneA(nome) +
                QStringLiteral(". Da ora le fatture di ") + voce.controparte + QStringLiteral(" andranno lì da sole."));
}

// Lets the service assign what it recognises in the shown year, then reloads and reports the
// outcome.
QCoro::Task<void> CentriCostoScreen::_riempi()
{
    // The buttons check this too, but the retry in the message calls the coroutine directly.
    if (m_occupato)
        co_return;
    QPointer<CentriCostoScreen> self(this);
    m_occupato = true;
    // Shows the button as busy and turns off the new centre button at once, without rebuilding the
    // rows.
    _aggiornaFascia();
    int n = 0;
    std::optional<QString> errore;
    try {
        n = co_await CentriCostoService::instance().riempiAutomaticamente(m_anno);
    } catch (const std::exception &e) {
        errore = userErrorText(e);
    }
    if (!self)
        co_return;
    // Runs after a failure too, since some items may have been written before it.
    co_await _carica(false);
    if (!self)
        co_return;
    // Released only after the reload, so a second run cannot start while the rows still show the
    // old state. The band must then be rebuilt to turn the button on again.
    m_occupato = false;
    _aggiornaFascia();
    if (errore)
        _avviso(QStringLiteral("Non riesco a completare: ") + *errore, [self] {
            if (self)
                spawn(self->_riempi(), lcCassa(), QStringLiteral("[centri]"));
        });
    else if (n != 0)
        _avviso(n == 1 ? QStringLiteral("Attribuita 1 voce. Controlla che sia finita dove volevi.")
                       : QStringLiteral("Attribuite ") + QString::number(n) +
                             QStringLiteral(" voci. Controlla che siano finite dove volevi."));
    else
        _avviso(QStringLiteral("Nessuna voce riconosciuta: vanno attribuite a mano."));
}

// Asks for a name and optional words, then leaves the saving to _creaCentro.
QCoro::Task<void> CentriCostoScreen::_nuovoCentro()
{
    QPointer<CentriCostoScreen> self(this);
    auto *corpo = new QWidget;
    auto *l = new QVBoxLayout(corpo);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);
    auto *nome = new QLineEdit;
    nome->setObjectName(QStringLiteral("centriNuovoNome"));
    nome->setPlaceholderText(QStringLiteral("es. Trasferte estero"));
    l->addWidget(new VtCampo(QStringLiteral("Nome"), nome));
    auto *parole = new QLineEdit;
    parole->setObjectName(QStringLiteral("centriNuovoParole"));
    parole->setPlaceholderText(QStringLiteral("es. hotel madrid, iberia"));
    l->addWidget(new VtCampo(QStringLiteral("Parole per riconoscerlo (facoltative)"), parole));
    l->addWidget(vtTesto(QStringLiteral("Separale con la virgola. Quando una di queste parole compare nel fornitore o "
                                        "nella descrizione, Vantoro proporrà questo centro."),
                         vtFont(12.5), VtColors::textDim()));
    auto *d = new VtDialog(this, QStringLiteral("Nuovo centro di costo"), corpo);
    d->setObjectName(QStringLiteral("centriNuovoDialogo"));
    d->setLarghezzaMax(420);
    d->aggiungiAzione(QStringLiteral("Annulla"), QVariant(false), VtStileBottone::testo,
                      QStringLiteral("centriNuovoAnnulla"));
    d->aggiungiAzione(QStringLiteral("Crea"), QVariant(true), VtStileBottone::pieno, QStringLiteral("centriNuovoCrea"));
    // The fields belong to the dialog's content and may be gone when run() resumes, hence the
    // guarded pointers.
    QPointer<QLineEdit> campoNome(nome);
    QPointer<QLineEdit> campoParole(parole);
    // Opened before run() so that the name field can take the focus; run() then only waits for the
    // answer.
    d->open();
    nome->setFocus();
    const QVariant scelta = co_await d->run();
    if (!self || !scelta.toBool() || !campoNome || !campoParole)
        co_return;
    const QString testo = campoNome->text();
    // A name made only of blanks ends the action without a message. The test trims, but the text
    // is passed on as typed.
    if (testo.trimmed().isEmpty())
        co_return;
    QStringList chiavi;
    // Empty pieces are dropped: "hotel madrid, , iberia" gives two words, and an empty field gives
    // none.
    for (const QString &p : campoParole->text().split(QLatin1Char(','))) {
        const QString t = p.trimmed();
        if (!t.isEmpty())
            chiavi << t;
    }
    // A separate coroutine, so that a retry repeats the saving with the same values without
    // opening the dialog again.
    co_await _creaCentro(testo, chiavi);
}

QCoro::Task<void> CentriCostoScreen::_creaCentro(QString nome, QStringList parole)
{
    QPointer<CentriCostoScreen> self(this);
    std::optional<QString> errore;
    std::optional<QString> giaUsato;
    try {
        co_await CentriCostoService::instance().creaPersonalizzato(nome, parole);
    } catch (const std::exception &e) {
        // Set for every failure, the taken name included, which is why giaUsato has to be tested
        // first below.
        errore = userErrorText(e);
        // A name already taken: trying again would not help.
        if (const auto *p = dynamic_cast<const PlatformException *>(&e); p && p->code() == u"already-exists")
            giaUsato = p->message();
    }
    if (!self)
        co_return;
    if (giaUsato) {
        // The empty function means no retry button; the text is the exception's own message.
        _avviso(*giaUsato, {});
        co_return;
    }
    if (errore) {
        _avviso(QStringLiteral("Non riesco a creare il centro: ") + *errore, [self, nome, parole] {
            if (self)
                spawn(self->_creaCentro(nome, parole), lcCassa(), QStringLiteral("[centri]"));
        });
        co_return;
    }
    // The new centre reaches the drop-downs only through a reload of the catalogue. Proposals are
    // computed again too, now with its words.
    co_await _carica(false);
}

// Reads the remembered suppliers and their display names, lets the user edit them in a dialog and
// reloads the items if anything changed.
QCoro::Task<void> CentriCostoScreen::_apriFornitori()
{
    QPointer<CentriCostoScreen> self(this);
    QMap<QString, QString> mappa;
    QMap<QString, QString> nomi;
    std::optional<QString> errore;
    try {
        mappa = co_await CentriCostoService::instance().fornitori();
        nomi = co_await CentriCostoService::instance().nomiFornitori();
    } catch (const std::exception &e) {
        errore = userErrorText(e);
    }
    if (!self)
        co_return;
    if (errore) {
        _avviso(QStringLiteral("Non riesco a leggere i fornitori: ") + *errore, [self] {
            if (self)
                spawn(self->_apriFornitori(), lcCassa(), QStringLiteral("[centri]"));
        });
        co_return;
    }
    QPointer<DialogoFornitori> d = new DialogoFornitori(this, mappa, nomi, m_centri);
    // What changed is shown however the dialog was closed.
    auto cambiato = std::make_shared<bool>(false);
    // The flag is copied at the moment the dialog finishes, while it can still be asked.
    connect(d, &VtModal::finished, this, [d, cambiato] {
        if (d)
            *cambiato = d->cambiato();
    });
    co_await d->run();
    if (self && *cambiato)
        co_await _carica(false);
}

// ---- the suppliers dialog ----------------------------------------------------------------------

DialogoFornitori::DialogoFornitori(QWidget *contesto, QMap<QString, QString> mappa, QMap<QString, QString> nomi,
                                   QList<CentroCosto> centri)
    : VtDialog(contesto, QStringLiteral("Fornitori memorizzati")), m_mappa(std::move(mappa)), m_nomi(std::move(nomi)),
      m_centri(std::move(centri))
{
    setObjectName(QStringLiteral("centriDialogoFornitori"));
    setLarghezzaMax(620);
    auto *corpo = new QWidget;
    auto *l = new QVBoxLayout(corpo);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);
    auto *testo = vtTesto(m_mappa.isEmpty()
                              ? QStringLiteral("Ancora nessuno. Appena assegni un centro a una fattura, il fornitore "
                                               "viene ricordato e le sue fatture successive finiscono lì da sole.")
                              : QStringLiteral("Quando arriva una fattura da questi fornitori, Vantoro la mette nel "
                                               "centro indicato. Puoi cambiarlo o toglierlo."),
                          vtFont(13.5), VtColors::textDim());
    testo->setObjectName(QStringLiteral("centriFornitoriTesto"));
    l->addWidget(testo);
    m_erroreBox = new QWidget;
    m_erroreBox->setObjectName(QStringLiteral("centriFornitoriErrore"));
    // _errore later casts this box's layout back to QVBoxLayout, so the type must stay the same.
    new QVBoxLayout(m_erroreBox);
    m_erroreBox->layout()->setContentsMargins(0, 0, 0, 0);
    m_erroreBox->hide();
    l->addWidget(m_erroreBox);
    // With no suppliers m_righe stays null, and _ridisegna returns at once.
    if (!m_mappa.isEmpty()) {
        auto *righe = new QWidget;
        m_righe = new QVBoxLayout(righe);
        m_righe->setContentsMargins(0, 0, 8, 0);
        m_righe->setSpacing(8);
        auto *scorri = vtScorrevole(righe);
        scorri->setObjectName(QStringLiteral("centriFornitoriScorri"));
        // Each row counts for 48 pixels plus 8, up to 360: 3 suppliers ask for 152 and 7 for 344,
        // while 8 would need 392 and get 360.
        scorri->setMinimumHeight(std::min(360, int(m_mappa.size()) * 48 + 8));
        l->addWidget(scorri, 1);
        _ridisegna();
    }
    setContenuto(corpo);
    // Any edit has already been saved when it was made, so closing has nothing left to write.
    aggiungiAzione(
        QStringLiteral("Chiudi"), [this] { done(QVariant(m_cambiato)); }, VtStileBottone::pieno,
        QStringLiteral("centriFornitoriChiudi"));
}

// Falls back to the key when no display name is stored, with its prefix made readable: "piva:123"
// becomes "P.IVA 123" and "nome:ferramenta" becomes "ferramenta". The 5 is the length of either
// prefix.
QString DialogoFornitori::_nomeFornitore(const QString &chiave, const QMap<QString, QString> &nomi)
{
    const QString nome = nomi.value(chiave);
    if (!nome.isEmpty())
        return nome;
    QString t = chiave;
    if (const qsizetype i = t.indexOf(QStringLiteral("piva:")); i >= 0)
        t.replace(i, 5, QStringLiteral("P.IVA "));
    if (const qsizetype i = t.indexOf(QStringLiteral("nome:")); i >= 0)
        t.remove(i, 5);
    return t;
}

// Rebuilds the rows from m_mappa, which changes only after a successful write, so a redraw also
// undoes a choice that could not be saved.
void DialogoFornitori::_ridisegna()
{
    if (!m_righe)
        return;
    vtSvuotaLista(m_righe);
    QStringList chiavi = m_mappa.keys();
    // Sorted by the name the user reads, ignoring case. The keys come from the map in ascending
    // order, and the stable sort keeps that order between equal names.
    std::stable_sort(chiavi.begin(), chiavi.end(), [this](const QString &a, const QString &b) {
        return _nomeFornitore(a, m_nomi).toLower() < _nomeFornitore(b, m_nomi).toLower();
    });
    for (const QString &chiave : chiavi) {
        auto *riga = new QWidget;
        riga->setObjectName(QStringLiteral("centriFornitoreRiga"));
        riga->setProperty("chiave", chiave);
        auto *rl = new QHBoxLayout(riga);
        rl->setContentsMargins(0, 0, 0, 0);
        rl->setSpacing(10);
        rl->addWidget(new EtichettaElisa(_nomeFornitore(chiave, m_nomi), vtFont(14, 600), Qt::white), 1);
        std::vector<std::pair<QString, QString>> centri;
        for (const CentroCosto &c : m_centri)
            centri.emplace_back(c.id, c.nome);
        auto *scelta = new VtScelta<QString>(m_mappa.value(chiave), std::move(centri), [this, chiave](QString id) {
            spawn(_cambia(chiave, id), lcCassa(), QStringLiteral("[centri]"));
        });
        scelta->setObjectName(QStringLiteral("centriFornitoreCentro"));
        scelta->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        scelta->setFixedWidth(230);
        // For a supplier whose remembered centre is no longer in the catalogue.
        scelta->setPlaceholderText(QStringLiteral("Centro non più esistente"));
        rl->addWidget(scelta);
        auto *dimentica = vtBottoneIcona(QStringLiteral("centriFornitoreDimentica"), QStringLiteral("close"),
                                         QStringLiteral("Dimentica questo fornitore"), VtColors::textDim(), 20);
        connect(dimentica, &QToolButton::clicked, this,
                [this, chiave] { spawn(_dimentica(chiave), lcCassa(), QStringLiteral("[centri]")); });
        rl->addWidget(dimentica);
        m_righe->addWidget(riga);
    }
    m_righe->addStretch(1);
}

// Shows one error at a time above the rows, with a button that hides it and then runs riprova.
// Hiding comes first, so an error raised by the new attempt is not hidden by the old click.
void DialogoFornitori::_errore(const QString &testo, std::function<void()> riprova)
{
    // Inside the dialog: a message under it would not be seen.
    vtSvuotaLista(static_cast<QVBoxLayout *>(m_erroreBox->layout()));
    auto *bottone = vtBottone(QStringLiteral("Riprova"), VtStileBottone::testo);
    bottone->setObjectName(QStringLiteral("centriFornitoriRiprova"));
    connect(bottone, &QPushButton::clicked, this, [this, riprova] {
        m_erroreBox->hide();
        if (riprova)
            riprova();
    });
    auto *f = new VtFascia(vtIcon(QStringLiteral("error"), kCentriScreenRosso), testo, kCentriScreenRosso, bottone);
    f->setObjectName(QStringLiteral("centriFornitoriErroreTesto"));
    m_erroreBox->layout()->addWidget(f);
    m_erroreBox->show();
}

// Remembers another centre for a supplier. The local map and the changed flag are touched only
// after the service has accepted the write.
QCoro::Task<void> DialogoFornitori::_cambia(QString chiave, QString centroId)
{
    QPointer<DialogoFornitori> self(this);
    m_erroreBox->hide();
    std::optional<QString> errore;
    try {
        // The display name is sent along with the key. When none was stored, this is the readable
        // form of the key.
        co_await CentriCostoService::instance().ricordaFornitore(chiave, _nomeFornitore(chiave, m_nomi), centroId);
    } catch (const std::exception &e) {
        errore = userErrorText(e);
    }
    if (!self)
        co_return;
    if (errore) {
        // The row goes back to what is stored.
        _ridisegna();
        // The retry keeps key and centre by value, because the redraw above has already replaced
        // the drop-down that held the choice.
        _errore(QStringLiteral("Non riesco a salvare: ") + *errore, [self, chiave, centroId] {
            if (self)
                spawn(self->_cambia(chiave, centroId), lcCassa(), QStringLiteral("[centri]"));
        });
        co_return;
    }
    m_mappa.insert(chiave, centroId);
    // Makes the screen reload its items after the dialog has closed.
    m_cambiato = true;
    _ridisegna();
}

// Removes a supplier from the memory. The row stays until the write succeeds, so after a failure
// nothing has to be redrawn.
QCoro::Task<void> DialogoFornitori::_dimentica(QString chiave)
{
    QPointer<DialogoFornitori> self(this);
    m_erroreBox->hide();
    std::optional<QString> errore;
    try {
        co_await CentriCostoService::instance().dimenticaFornitore(chiave);
    } catch (const std::exception &e) {
        errore = userErrorText(e);
    }
    if (!self)
        co_return;
    if (errore) {
        _errore(QStringLiteral("Non riesco a salvare: ") + *errore, [self, chiave] {
            if (self)
                spawn(self->_dimentica(chiave), lcCassa(), QStringLiteral("[centri]"));
        });
        co_return;
    }
    // The local copy follows the store, and the redraw then leaves the row out.
    m_mappa.remove(chiave);
    m_cambiato = true;
    _ridisegna();
}
