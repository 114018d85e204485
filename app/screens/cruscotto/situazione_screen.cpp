/*
 * Shows one year's business figures as seven tabs under a header with a year selector and a
 * refresh button. _reload fetches the data for m_anno into m_dati, and _mostraTab then swaps the
 * single widget in the scroll area for a spinner, an error text or the content of the current tab.
 * The tab builders read *m_dati and make new widgets on each call, so changing tab or column
 * layout needs no new fetch. m_inCorso, m_errore and m_dati decide what is on view, and
 * m_generazione tells a late answer from the current one. The scroll area and its layout must
 * exist before _mostraTab runs, because it uses both without a check.
 */
#include "screens/cruscotto/situazione_screen.h"

#include "theme/vantoro_theme.h"
#include "utils/numero_italiano.h"
#include "widgets/flow_layout.h"
#include "widgets/glass.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_page.h"
#include "widgets/vt_spinner.h"
#include "widgets/vt_ui.h"

#include "clock.h"
#include "device/preferences.h"
#include "error.h"
#include "platform.h"
#include "services/preferenze_utente.h"
#include "spawn.h"
#include "utils/istanti_locali.h"
#include "utils/log_categorie.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// The colours carry meaning across the tabs: green for credits, profit and VAT in credit, red for
// debts, losses and overdue items, amber for VAT owed and close deadlines. Changing a value here
// changes it in each of those places.
QColor situazioneVerde()
{
    return QColor(0x45, 0xD4, 0x83);
}
QColor situazioneRosso()
{
    return QColor(0xFF, 0x6E, 0x6E);
}
QColor situazioneAmbra()
{
    return QColor(0xFF, 0xB4, 0x50);
}
QColor situazioneIndaco()
{
    return QColor(0x63, 0x5B, 0xFF);
}
QColor situazioneRosa()
{
    return QColor(0xFF, 0x5E, 0x9C);
}
QColor situazioneViola()
{
    return QColor(0xB2, 0x59, 0xF0);
}

// Both month tables start at January, so they are indexed with the calendar month minus one.
const char *const kSituazioneMesiLunghi[] = {"gennaio", "febbraio", "marzo",     "aprile",  "maggio",   "giugno",
                                             "luglio",  "agosto",   "settembre", "ottobre", "novembre", "dicembre"};
const char *const kSituazioneMesiBrevi[] = {"gen", "feb", "mar", "apr", "mag", "giu",
                                            "lug", "ago", "set", "ott", "nov", "dic"};

// Plain text format matters because customer, product and document names pass through here: a name
// holding something like <b> is shown as typed instead of being read as rich text.
QLabel *situazioneTesto(const QString &t, qreal px, int peso, QColor colore)
{
    auto *l = vtTesto(t, vtFont(px, peso), colore);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// A share in Italian form, at most one decimal: "12,3%", "100%".
QString situazioneQuota(double q)
{
    // Takes a fraction, not a percentage: 0.123 is passed on as 12.3.
    return NumeroItaliano::percentuale(q * 100.0);
}

// Keeps the share calculations free of a division by zero: with a total of 0, a row of 0 becomes 0
// / 1 = 0 rather than NaN. Any other total, negative ones included, is returned unchanged.
double situazioneDivisore(double totale)
{
    return totale == 0 ? 1.0 : totale;
}

// A thin bar filled to a share.
class SituazioneBarra : public QWidget {
public:
    // The share is clamped because rows can fall outside 0 to 1 when amounts have mixed signs:
    // with 150 and -50 the total is 100 and the shares are 1.5 and -0.5, drawn as a full and an
    // empty bar.
    explicit SituazioneBarra(double quota, QWidget *parent = nullptr)
        : QWidget(parent), m_quota(std::clamp(quota, 0.0, 1.0))
    {
        setFixedHeight(7);
        setMinimumWidth(20);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(VtColors::white(0.08));
        // The radius 3.5 is half the fixed height of 7, which gives fully round ends; change one
        // and the other must follow. The filled part is drawn over this track, so a share of 0.25
        // on a bar 200 pixels wide covers the first 50.
        p.drawRoundedRect(QRectF(rect()), 3.5, 3.5);
        if (m_quota > 0) {
            p.setBrush(situazioneVerde());
            p.drawRoundedRect(QRectF(0, 0, width() * m_quota, height()), 3.5, 3.5);
        }
    }

private:
    double m_quota;
};

// Builds one key figure card. The badge takes the colour in every case, while the figure itself
// takes it only with tinta and is white otherwise. The card is named nome and the figure's label
// nome plus "Valore", so both can be looked up.
QWidget *situazioneKpi(const QString &occhiello, const QString &valore, const QString &didascalia, QColor colore,
                       bool tinta, const QString &icona, const QString &nome)
{
    auto *w = new QWidget;
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);
    auto *testi = new QVBoxLayout;
    testi->setSpacing(4);
    testi->addWidget(situazioneTesto(occhiello, 11, 800, VtColors::textMut()));
    auto *v = situazioneTesto(valore, 24, 800, tinta ? colore : QColor(Qt::white));
    v->setObjectName(nome + QStringLiteral("Valore"));
    testi->addWidget(v);
    testi->addWidget(situazioneTesto(didascalia, 12, 400, VtColors::textDim()));
    l->addLayout(testi, 1);
    auto *badge = vtEtichettaIcona(icona, 22, colore);
    badge->setFixedSize(40, 40);
    badge->setAlignment(Qt::AlignCenter);
    // A radius of 20 on the fixed 40 by 40 size makes the badge a circle, and the alpha of 40 out
    // of 255 leaves only a faint tint of the colour behind the icon.
    badge->setStyleSheet(QStringLiteral("background: rgba(%1,%2,%3,40); border-radius: 20px;")
                             .arg(colore.red())
                             .arg(colore.green())
                             .arg(colore.blue()));
    l->addWidget(badge, 0, Qt::AlignTop);
    auto *card = new GlassCard(w);
    card->setObjectName(nome);
    card->setFixedWidth(300);
    return card;
}

// Formats the local calendar day rather than the stored instant, without leading zeros: 5 March
// 2025 gives 5/3/2025.
QString situazioneData(const QDateTime &d)
{
    const QDate g = ore_locali::giorno(d);
    return QStringLiteral("%1/%2/%3").arg(g.day()).arg(g.month()).arg(g.year());
}

} // namespace

// ---- pure parts --------------------------------------------------------------

QList<SituazioneScreen::MeseCassa> SituazioneScreen::_buildPrevisioni(const SituazioneData &dati, int modo,
                                                                      double saldoIniziale, QDate oggi)
{
    // The forecast covers twelve calendar months from the first day of the current one. An item
    // due earlier this month therefore counts in month 0 and not as overdue, even if its day has
    // passed.
    const QDate inizio(oggi.year(), oggi.month(), 1);
    // Maps a due date to its month slot, or to -1 when it falls before the window. With today in
    // November 2025, a date in February 2026 gives 1 * 12 + (2 - 11) = 3. Dates twelve or more
    // months ahead all land in slot 11, so the last month also holds everything beyond it.
    const auto idxOf = [&inizio](const QDateTime &d) {
        const QDate g = ore_locali::giorno(d);
        if (g < inizio)
            return -1;
        const int mesi = (g.year() - inizio.year()) * 12 + (g.month() - inizio.month());
        return std::min(mesi, 11);
    };
    double entrate[12] = {};
    double uscite[12] = {};
    double scaduteEntrate = 0;
    double scaduteUscite = 0;
    // Adds up what is still open on each invoice, not its full amount. Overdue sums are kept apart
    // here because modo decides below where they go.
    for (const ScadenzaFattura &s : dati.creditiAperti) {
        const double r = s.residuo();
        const int i = idxOf(s.scadenza);
        if (i < 0)
            scaduteEntrate += r;
        else
            entrate[i] += r;
    }
    for (const ScadenzaFattura &s : dati.debitiAperti) {
        const double r = s.residuo();
        const int i = idxOf(s.scadenza);
        if (i < 0)
            scaduteUscite += r;
        else
            uscite[i] += r;
    }
    // Mode 0 expects the overdue sums in the current month and mode 1 spreads them evenly over
    // six, so 600 overdue adds 100 to each of slots 0 to 5. With any other value they stay out of
    // the forecast altogether.
    if (modo == 0) {
        entrate[0] += scaduteEntrate;
        uscite[0] += scaduteUscite;
    } else if (modo == 1) {
        for (int i = 0; i < 6; ++i) {
            entrate[i] += scaduteEntrate / 6.0;
            uscite[i] += scaduteUscite / 6.0;
        }
    }
    QList<MeseCassa> out;
    // The balance runs on from month to month: starting at 1000, a month with 300 in and 500 out
    // closes at 800, and the next one starts from there.
    double saldo = saldoIniziale;
    for (int i = 0; i < 12; ++i) {
        saldo += entrate[i] - uscite[i];
        // Adding months to a first-of-month date never hits a day that the target month lacks, so
        // each step lands on exactly the next month.
        const QDate m = inizio.addMonths(i);
        out << MeseCassa{QString::fromLatin1(kSituazioneMesiBrevi[m.month() - 1]), entrate[i], uscite[i], saldo};
    }
    return out;
}

// Finds the largest single inflow or outflow, leaving the balance out. Starting from 1 means that
// an empty or all-zero forecast still gives a positive result, which can be used as a divisor.
double SituazioneScreen::massimoBarre(const QList<MeseCassa> &mesi)
{
    double m = 1;
    for (const MeseCassa &x : mesi)
        m = std::max({m, x.entrate, x.uscite});
    return m;
}

// Blank text counts as a balance of zero, so clearing the field is a valid entry. This matches the
// constructor, which shows a stored zero as empty text. Anything else is left to
// NumeroItaliano::leggi.
std::optional<double> SituazioneScreen::leggiSaldo(const QString &testo)
{
    const QString t = testo.trimmed();
    if (t.isEmpty())
        return 0.0;
    return NumeroItaliano::leggi(t);
}

// ---- the screen ----------------------------------------------------------------

SituazioneScreen::SituazioneScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("situazioneScreen"));
    // Until _caricaAnni has an answer, the current year is the only one on offer.
    m_anno = ore_locali::annoCorrente();
    m_anni = {m_anno};

    auto *esterno = new QWidget;
    auto *l = new QVBoxLayout(esterno);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);

    // m_anno has to be set before _reload starts, because _reload takes its own copy of the year
    // at the beginning.
    auto *anni = new VtScelta<int>(m_anno, {{m_anno, QStringLiteral("Anno %1").arg(m_anno)}}, [this](int a) {
        m_anno = a;
        spawn(_reload(), lcCruscotto(), QStringLiteral("[situazione]"));
    });
    // _caricaAnni finds the selector by this name in order to replace it, so the two strings must
    // stay equal.
    anni->setObjectName(QStringLiteral("situazioneAnno"));
    auto *aggiorna =
        vtBottoneIcona(QStringLiteral("situazioneAggiorna"), QStringLiteral("refresh"), QStringLiteral("Aggiorna"));
    connect(aggiorna, &QToolButton::clicked, this,
            [this] { spawn(_reload(), lcCruscotto(), QStringLiteral("[situazione]")); });
    // The shell's shared heading, so the title stands where every page has it.
    auto *testata = new VtTestataPagina(QStringLiteral("Situazione"),
                                        QStringLiteral("Anno di competenza %1 · fatturato, costi e IVA").arg(m_anno),
                                        {anni, aggiorna});
    testata->header()->setOcchiello(QStringLiteral("Andamento"));
    // _reload searches the labels under this header for the one starting with "Anno di competenza
    // " and rewrites it, so the subtitle given above must keep that beginning.
    m_header = testata;
    m_header->setObjectName(QStringLiteral("situazioneHeader"));

    // Tab bar: seven chips that wrap onto a second line when the width runs
    // out, so every label stays whole and in sight.
    struct VoceTab {
        const char *etichetta;
        const char *icona;
    };
    // The position in this table is the tab number: _tabContent switches on the same index, so
    // reordering or adding entries means changing that switch and the loop bound of 7 below as
    // well.
    static const VoceTab voci[] = {{"Riepilogo", "space_dashboard"},  {"Trimestrale", "insights"},
                                   {"Previsioni", "north_east"},      {"Geografica", "language"},
                                   {"Prodotti", "inventory_2"},       {"Clienti / Fornitori", "people"},
                                   {"Crediti / Debiti", "swap_horiz"}};
    auto *chips = new QWidget;
    auto *cl = new VtFlowLayout(chips, 8);
    cl->setContentsMargins(0, 6, 0, 6);
    for (int i = 0; i < 7; ++i) {
        // The index is captured by value, so each chip keeps its own tab number after the loop has
        // moved on.
        auto *chip = new VtInterruttore(
            QString::fromUtf8(voci[i].etichetta), i == m_tab, [this, i] { _impostaTab(i); },
            vtIcon(QString::fromLatin1(voci[i].icona)));
        chip->setObjectName(QStringLiteral("situazioneTab%1").arg(i));
        m_chips << chip;
        cl->addWidget(chip);
    }
    chips->setAttribute(Qt::WA_TranslucentBackground);
    m_tabBar = chips;
    l->addWidget(m_tabBar);

    auto *corpo = new QWidget;
    m_corpo = new QVBoxLayout(corpo);
    // The frame gives the side margins.
    m_corpo->setContentsMargins(0, 8, 0, 40);
    m_corpo->setSpacing(0);
    m_scorri = vtScorrevole(corpo);
    m_scorri->setObjectName(QStringLiteral("situazioneCorpo"));
    l->addWidget(m_scorri, 1);
    vtCorniceSchermata(this, testata, esterno, false);

    // The starting balance of the forecast, kept between runs.
    const std::optional<QString> chiaveSaldo = preferenze_utente::chiaveUtente(preferenze_utente::kSaldoIniziale);
    // Without a user key nothing is looked up, and without a stored value the members keep their
    // defaults.
    if (const auto saldo = chiaveSaldo ? Platform::preferences().getDouble(*chiaveSaldo) : std::nullopt) {
        m_saldoIniziale = *saldo;
        // QString::number writes no thousands separators, so the only point is the decimal one and
        // 1234.5 becomes "1234,50". A stored zero becomes empty text, which leggiSaldo reads back
        // as zero.
        m_saldoTesto =
            *saldo == 0 ? QString() : QString::number(*saldo, 'f', 2).replace(QLatin1Char('.'), QLatin1Char(','));
    }

    // The header, scroll area, body layout and chips are all in place by this point, as this call
    // and _reload need them. The two loads run independently and may finish in either order.
    _mostraTab();
    spawn(_reload(), lcCruscotto(), QStringLiteral("[situazione]"));
    spawn(_caricaAnni(), lcCruscotto(), QStringLiteral("[situazione]"));
}

SituazioneScreen::~SituazioneScreen() = default;

// Loads the figures for the chosen year and shows the spinner meanwhile. Calls may overlap, for
// instance when the year is changed twice quickly, and only the latest one may write its result.
QCoro::Task<void> SituazioneScreen::_reload()
{
    // The screen can be destroyed while the load is pending, so the pointer is checked after the
    // wait before any member is touched.
    QPointer self(this);
    // Each call takes the next number. If call 5 is still waiting when call 6 starts,
    // m_generazione is 6 by the time 5 resumes, and 5 gives up.
    const quint64 mia = ++m_generazione;
    // A local copy keeps the subtitle and the request on the same year even if m_anno changes
    // during the wait.
    const int anno = m_anno;
    m_inCorso = true;
    m_errore.clear();
    // The subtitle follows the chosen year.
    for (QLabel *lab : m_header->findChildren<QLabel *>())
        if (lab->text().startsWith(QLatin1String("Anno di competenza ")))
            lab->setText(QStringLiteral("Anno di competenza %1 · fatturato, costi e IVA").arg(anno));
    _mostraTab();
    // Until the check after the wait, results go into locals only, since the screen may be gone
    // when the coroutine resumes or its catch block runs.
    std::optional<SituazioneData> dati;
    QString errore;
    try {
        SituazioneData d = co_await SituazioneService::instance().carica(anno);
        dati = std::move(d);
    } catch (...) {
        errore = userErrorText(std::current_exception());
    }
    // The pointer test must come first, because reading m_generazione on a destroyed screen would
    // be invalid. A superseded call leaves m_inCorso set, as the newer call is the one to clear
    // it.
    if (!self || mia != m_generazione)
        co_return;
    m_inCorso = false;
    // After a failure dati is empty, so the previous year's figures are dropped instead of
    // lingering behind the error text.
    m_dati = std::move(dati);
    m_errore = errore;
    _mostraTab();
}

// Replaces the one-year selector made in the constructor with one listing the available years. An
// empty answer leaves the existing selector in place.
QCoro::Task<void> SituazioneScreen::_caricaAnni()
{
    QPointer self(this);
    const QList<int> anni = co_await SituazioneService::instance().anniDisponibili();
    if (!self || anni.isEmpty())
        co_return;
    m_anni = anni;
    std::vector<std::pair<int, QString>> voci;
    for (int a : anni)
        voci.emplace_back(a, QStringLiteral("Anno %1").arg(a));
    auto *vecchia = findChild<VtSceltaBase *>(QStringLiteral("situazioneAnno"));
    if (!vecchia)
        co_return;
    // first() needs a non-empty list, which the early return above ensures. Moving voci is fine
    // because it is not used again.
    auto *nuova = new VtScelta<int>(m_anni.contains(m_anno) ? m_anno : m_anni.first(), std::move(voci), [this](int a) {
        m_anno = a;
        spawn(_reload(), lcCruscotto(), QStringLiteral("[situazione]"));
    });
    nuova->setObjectName(QStringLiteral("situazioneAnno"));
    // The new selector has to take the old one's exact place in the header, which only the
    // parent's layout can do. With no layout to put it in, it has no parent to free it and is
    // deleted here.
    if (QLayout *lay = vecchia->parentWidget() ? vecchia->parentWidget()->layout() : nullptr) {
        lay->replaceWidget(vecchia, nuova);
        vecchia->deleteLater();
    } else {
        delete nuova;
    }
}

// Switching tab redraws from the data already loaded. m_tab is set first because both calls below
// read it.
void SituazioneScreen::_impostaTab(int tab)
{
    m_tab = tab;
    _aggiornaTabBar();
    _mostraTab();
}

void SituazioneScreen::_aggiornaTabBar()
{
    // The cast relies on m_chips holding only the VtInterruttore objects added in the constructor,
    // in tab order.
    for (int i = 0; i < m_chips.size(); ++i)
        static_cast<VtInterruttore *>(m_chips[i])->setSelezionato(i == m_tab);
}

// Measures the viewport, not the window, so the room taken by the side margins and the scroll bar
// is already excluded. At 900 pixels the layout still has one column, at 901 two; without a scroll
// area it has one.
bool SituazioneScreen::_dueColonne() const
{
    return m_scorri && m_scorri->viewport()->width() > 900;
}

void SituazioneScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Rebuilding the content is costly, so it happens only when the width crosses the two-column
    // limit. During a load it is skipped, as _reload calls _mostraTab at the end and that measures
    // the width again.
    if (_dueColonne() != m_ultimaDueColonne && !m_inCorso)
        _mostraTab();
}

// Replaces the content widget according to the current state. Loading comes before an error and an
// error before data, so m_errore must be cleared for the figures to appear.
void SituazioneScreen::_mostraTab()
{
    m_ultimaDueColonne = _dueColonne();
    // Saved before the old content goes and set again at the end, so that a rebuild tries to keep
    // the reader's place; the scroll bar limits the value to its current range.
    const int scorri = m_scorri->verticalScrollBar()->value();
    if (m_vista) {
        m_corpo->removeWidget(m_vista);
        // deleteLater acts only once control is back in the event loop, so the old view is hidden
        // at once to keep it from showing together with the new one. Each branch below assigns
        // m_vista again, which leaves no pointer to the discarded widget.
        m_vista->hide();
        m_vista->deleteLater();
    }
    if (m_inCorso) {
        auto *w = new QWidget;
        auto *l = new QVBoxLayout(w);
        l->addStretch(1);
        auto *s = new VtSpinner(28);
        s->setObjectName(QStringLiteral("situazioneAttesa"));
        l->addWidget(s, 0, Qt::AlignCenter);
        l->addStretch(1);
        w->setMinimumHeight(240);
        m_vista = w;
    } else if (!m_errore.isEmpty()) {
        auto *e = situazioneTesto(QStringLiteral("Errore: ") + m_errore, 14, 600, situazioneRosso());
        e->setObjectName(QStringLiteral("situazioneErrore"));
        e->setAlignment(Qt::AlignCenter);
        e->setWordWrap(true);
        e->setMinimumHeight(240);
        m_vista = e;
    } else {
        // The tab builders dereference m_dati without a check, so before the first result an empty
        // data set takes its place.
        if (!m_dati)
            m_dati = SituazioneData::vuota();
        m_vista = _tabContent();
    }
    m_corpo->addWidget(m_vista);
    m_scorri->verticalScrollBar()->setValue(scorri);
}

// Builds the content of the current tab. The default branch is tab 6, and it also catches any
// number out of range, so w is set on every path.
QWidget *SituazioneScreen::_tabContent()
{
    QWidget *w = nullptr;
    switch (m_tab) {
    case 0:
        w = _riepilogo();
        break;
    case 1:
        w = _trimestrale();
        break;
    case 2:
        w = _previsioni();
        break;
    case 3:
        w = _geografica();
        break;
    case 4:
        w = _prodotti();
        break;
    case 5:
        w = _clientiFornitori();
        break;
    default:
        w = _creditiDebiti();
        break;
    }
    w->setObjectName(QStringLiteral("situazioneContenuto%1").arg(m_tab));
    return w;
}

// ---- shared blocks ---------------------------------------------------------------

QLabel *SituazioneScreen::_titolo(const QString &testo)
{
    return situazioneTesto(testo, 20, 800, Qt::white);
}

QWidget *SituazioneScreen::_vuoto(const QString &titolo)
{
    auto *v = new VtVuoto(vtIcon(QStringLiteral("insights")), titolo,
                          QStringLiteral("Emetti o importa qualche documento: queste analisi si costruiscono da sole "
                                         "sulle fatture dell'anno scelto."));
    v->setObjectName(QStringLiteral("situazioneVuoto"));
    auto *w = new QWidget;
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 40, 0, 40);
    l->addWidget(v);
    return w;
}

// Builds a card with a four-column table: title in grid row 0, column headings in row 1, a divider
// in row 2 and the data from row 3 on. Headings beyond the fourth are ignored, and the last column
// pairs a bar with its percentage.
QWidget *SituazioneScreen::_tabella(const QString &titolo, const QStringList &colonne, const QList<RigaTab> &righe,
                                    const QString &nome)
{
    auto *w = new QWidget;
    auto *g = new QGridLayout(w);
    g->setContentsMargins(0, 0, 0, 0);
    g->setHorizontalSpacing(10);
    g->setVerticalSpacing(8);
    // Spare width is shared 4:2:3:4, so the label and the bar get twice as much as the count.
    const int flex[] = {4, 2, 3, 4};
    for (int c = 0; c < 4; ++c)
        g->setColumnStretch(c, flex[c]);
    g->addWidget(_titolo(titolo), 0, 0, 1, 4);
    for (int c = 0; c < 4 && c < colonne.size(); ++c) {
        auto *h = situazioneTesto(colonne[c].toUpper(), 10.5, 700, VtColors::textMut());
        // The count and amount headings are right-aligned to stand over their right-aligned
        // figures.
        if (c == 1 || c == 2)
            h->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        g->addWidget(h, 1, c);
    }
    auto *div = new VtDivisore(1, 0);
    g->addWidget(div, 2, 0, 1, 4);
    int r = 3;
    for (const RigaTab &riga : righe) {
        auto *et = situazioneTesto(riga.etichetta, 13.5, 500, Qt::white);
        et->setMinimumWidth(40);
        // Ignoring the text's natural width lets a long name be cut off rather than widen the
        // column and squeeze the figures; the tooltip still gives it in full.
        et->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        et->setToolTip(riga.etichetta);
        g->addWidget(et, r, 0);
        auto *cn = situazioneTesto(riga.conteggio, 13.5, 400, VtColors::textDim());
        cn->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        g->addWidget(cn, r, 1);
        auto *im = situazioneTesto(riga.importo, 13.5, 700, Qt::white);
        im->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        g->addWidget(im, r, 2);
        auto *q = new QWidget;
        auto *ql = new QHBoxLayout(q);
        ql->setContentsMargins(0, 0, 0, 0);
        ql->setSpacing(8);
        // The bar limits the share to between 0 and 1 but the text beside it does not: a share of
        // 1.2 fills the bar and is written as 120%.
        ql->addWidget(new SituazioneBarra(riga.quota), 1);
        auto *pct = situazioneTesto(situazioneQuota(riga.quota), 12, 600, VtColors::textDim());
        // Each row has its own layout, so a fixed width for the percentage is what makes the bars
        // end at the same point down the table.
        pct->setFixedWidth(42);
        pct->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        ql->addWidget(pct);
        g->addWidget(q, r, 3);
        ++r;
    }
    auto *card = new GlassCard(w);
    card->setObjectName(nome);
    card->setProperty("righe", int(righe.size()));
    return card;
}

// ---- Riepilogo -----------------------------------------------------------------------

QWidget *SituazioneScreen::_riepilogo()
{
    const SituazioneData &d = *m_dati;
    auto *w = new QWidget;
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(16);
    auto *flusso = new QWidget;
    auto *fl = new VtFlowLayout(flusso, 16);
    // Breaking even is not a loss: a profit of exactly 0 is shown in green.
    const bool perdita = d.utile < 0;
    // VAT paid on purchases minus VAT charged on sales: 1000 against 1500 gives -500, shown as
    // owed. Zero falls on the credit side.
    const double ivaNetta = d.ivaAcquisti - d.ivaVendite;
    fl->addWidget(situazioneKpi(QStringLiteral("FATTURATO NETTO"), euro(d.fatturato),
                                QStringLiteral("Imponibile emesse − note di credito"), situazioneRosa(), false,
                                QStringLiteral("receipt_long"), QStringLiteral("kpiFatturato")));
    fl->addWidget(situazioneKpi(QStringLiteral("COSTI TOTALI"), euro(d.costi),
                                QStringLiteral("Imponibile fatture ricevute"), situazioneViola(), false,
                                QStringLiteral("receipt"), QStringLiteral("kpiCosti")));
    fl->addWidget(situazioneKpi(
        QStringLiteral("UTILE D'IMPRESA"), euro(d.utile), QStringLiteral("Fatturato netto − costi"),
        perdita ? situazioneRosso() : situazioneVerde(), true,
        perdita ? QStringLiteral("south_west") : QStringLiteral("north_east"), QStringLiteral("kpiUtile")));
    // The margin is a fraction, so 0.25 is shown as 25%, without decimals. Unlike the profit card,
    // the figure is coloured only for a loss, while the badge is green or red in both cases.
    fl->addWidget(situazioneKpi(QStringLiteral("INDICE REDDITIVITÀ"), NumeroItaliano::percentuale(d.margine * 100.0, 0),
                                QStringLiteral("Utile / fatturato"), perdita ? situazioneRosso() : situazioneVerde(),
                                perdita, QStringLiteral("donut_small"), QStringLiteral("kpiMargine")));
    fl->addWidget(situazioneKpi(QStringLiteral("IVA NETTA"), euro2(ivaNetta),
                                ivaNetta >= 0 ? QStringLiteral("A credito") : QStringLiteral("A debito"),
                                ivaNetta >= 0 ? situazioneVerde() : situazioneAmbra(), true, QStringLiteral("euro"),
                                QStringLiteral("kpiIva")));
    // Two counts side by side read as a date ("6/4"): the total, each count named below.
    fl->addWidget(situazioneKpi(
        QStringLiteral("DOCUMENTI"), NumeroItaliano::numero(d.nEmesse + d.nRicevute, 0),
        NumeroItaliano::conteggio(d.nEmesse, QStringLiteral("emesso"), QStringLiteral("emessi")) +
            QStringLiteral(" · ") +
            NumeroItaliano::conteggio(d.nRicevute, QStringLiteral("ricevuto"), QStringLiteral("ricevuti")),
        situazioneIndaco(), false, QStringLiteral("description"), QStringLiteral("kpiDocumenti")));
    l->addWidget(flusso);

    auto *flussi = new QHBoxLayout;
    flussi->setSpacing(16);
    // Like situazioneKpi but with a larger figure, no badge and no fixed width, so the two cards
    // share the row equally through their stretch of 1.
    const auto flowCard = [](const QString &occhiello, double valore, const QString &didascalia, QColor colore,
                             const QString &nome) {
        auto *c = new QWidget;
        auto *cl = new QVBoxLayout(c);
        cl->setContentsMargins(0, 0, 0, 0);
        cl->setSpacing(4);
        cl->addWidget(situazioneTesto(occhiello, 11, 800, VtColors::textMut()));
        auto *v = situazioneTesto(euro(valore), 37, 800, colore);
        v->setObjectName(nome + QStringLiteral("Valore"));
        cl->addWidget(v);
        cl->addWidget(situazioneTesto(didascalia, 12, 400, VtColors::textDim()));
        auto *card = new GlassCard(c);
        card->setObjectName(nome);
        return card;
    };
    flussi->addWidget(flowCard(QStringLiteral("CREDITI VERSO CLIENTI"), d.crediti,
                               QStringLiteral("Al lordo dell'IVA · da incassare"), situazioneVerde(),
                               QStringLiteral("kpiCrediti")),
                      1);
    flussi->addWidget(flowCard(QStringLiteral("DEBITI VERSO FORNITORI"), d.debiti,
                               QStringLiteral("Al lordo dell'IVA · da pagare"), situazioneRosso(),
                               QStringLiteral("kpiDebiti")),
                      1);
    l->addLayout(flussi);
    // Takes up the spare height, so the cards stay at the top when the page is taller than they
    // are.
    l->addStretch(1);
    return w;
}

// ---- Trimestrale ---------------------------------------------------------------------

QWidget *SituazioneScreen::_trimestreCard(const Trimestre &t)
{
    static const char *const nomi[] = {"Primo", "Secondo", "Terzo", "Quarto"};
    auto *w = new QWidget;
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(6);
    // The quarter number is clamped for the lookup, so 0 would read as the first and 7 as the
    // fourth. The object names further down use the number as it is.
    l->addWidget(situazioneTesto(
        QString::fromLatin1(nomi[std::clamp(t.numero, 1, 4) - 1]) + QStringLiteral(" trimestre"), 17, 800, Qt::white));
    // Adds one line with the quarter's total and, indented below it, one line for each month. The
    // total comes from the Trimestre method and the monthly values from sel, so both must describe
    // the same quantity or the months won't add up to the heading. Without a colour the line is
    // white.
    const auto riga = [&](const QString &etichetta, double totale, const std::function<double(const MeseTri &)> &sel,
                          bool grande, std::optional<QColor> colore) {
        auto *h = new QHBoxLayout;
        const QColor c = colore.value_or(QColor(Qt::white));
        h->addWidget(situazioneTesto(etichetta, grande ? 15 : 13.5, grande ? 800 : 600, c));
        h->addStretch(1);
        h->addWidget(situazioneTesto(euro2(totale), grande ? 15 : 13.5, 700, c));
        l->addLayout(h);
        for (const MeseTri &m : t.mesi) {
            auto *mh = new QHBoxLayout;
            mh->setContentsMargins(12, 0, 0, 0);
            // The month is used as an index without clamping, so m.mese must be between 1 and 12.
            mh->addWidget(
                situazioneTesto(QString::fromLatin1(kSituazioneMesiLunghi[m.mese - 1]), 12, 400, VtColors::textMut()));
            mh->addStretch(1);
            mh->addWidget(situazioneTesto(euro2(sel(m)), 12, 400, VtColors::textMut()));
            l->addLayout(mh);
        }
    };
    riga(QStringLiteral("Fatturato lordo"), t.fatturato(), [](const MeseTri &m) { return m.fatturato; }, false, {});
    riga(QStringLiteral("Costi"), t.costi(), [](const MeseTri &m) { return m.costi; }, false, {});
    riga(QStringLiteral("Note di credito"), t.noteCredito(), [](const MeseTri &m) { return m.noteCredito; }, false, {});
    l->addWidget(new VtDivisore(1, 4));
    // The monthly values subtract both costs and credit notes: 1000 invoiced, 600 in costs and 100
    // in credit notes leave 300.
    riga(
        QStringLiteral("Utile lordo"), t.utile(),
        [](const MeseTri &m) { return m.fatturato - m.costi - m.noteCredito; }, true,
        t.utile() >= 0 ? situazioneVerde() : situazioneRosso());
    // VAT received of 200 against 350 issued gives -150, so the quarter owes VAT and turns amber.
    // A balance of zero counts as credit.
    const bool debito = t.ivaRicevuta() - t.ivaEmessa() < 0;
    const QColor c = debito ? situazioneAmbra() : situazioneVerde();
    auto *iva = new QWidget;
    auto *il = new QHBoxLayout(iva);
    il->setContentsMargins(12, 8, 12, 8);
    il->addWidget(
        situazioneTesto(debito ? QStringLiteral("IVA a debito") : QStringLiteral("IVA a credito"), 13, 700, c));
    il->addStretch(1);
    il->addWidget(situazioneTesto(euro2(t.ivaNetta()), 13, 800, c));
    iva->setObjectName(QStringLiteral("situazioneIva%1").arg(t.numero));
    iva->setAttribute(Qt::WA_StyledBackground);
    // The id selector limits the background to this box, so its labels don't get a rounded panel
    // of their own. The id must match the object name set above.
    iva->setStyleSheet(QStringLiteral("#situazioneIva%1 { background: rgba(%2,%3,%4,36); border-radius: 10px; }")
                           .arg(t.numero)
                           .arg(c.red())
                           .arg(c.green())
                           .arg(c.blue()));
    l->addWidget(iva);
    auto *card = new GlassCard(w);
    card->setObjectName(QStringLiteral("situazioneTrimestre%1").arg(t.numero));
    return card;
}

QWidget *SituazioneScreen::_trimestrale()
{
    const SituazioneData &d = *m_dati;
    if (d.trimestri.isEmpty())
        return _vuoto(QStringLiteral("Nessun dato per l'anno %1.").arg(m_anno));
    auto *w = new QWidget;
    auto *g = new QGridLayout(w);
    g->setContentsMargins(0, 0, 0, 0);
    g->setSpacing(16);
    const int colonne = _dueColonne() ? 2 : 1;
    // Cards fill the grid row by row: with two columns the third card (i = 2) goes to row 1,
    // column 0; with one column each card has its own row.
    for (int i = 0; i < d.trimestri.size(); ++i)
        g->addWidget(_trimestreCard(d.trimestri[i]), i / colonne, i % colonne, Qt::AlignTop);
    return w;
}

// ---- Prodotti ------------------------------------------------------------------------

QWidget *SituazioneScreen::_prodotti()
{
    const SituazioneData &d = *m_dati;
    if (d.prodotti.isEmpty())
        return _vuoto(QStringLiteral("Nessuna riga prodotto. L'analisi prodotti usa le fatture create in Vantoro (le "
                                     "importate non hanno il dettaglio righe)."));
    // The total covers all products, including those past the limit of 50 rows, so the percentages
    // shown may add up to less than 100.
    double totale = 0;
    for (const ProdottoRiga &p : d.prodotti)
        totale += p.ricavo;
    QList<RigaTab> righe;
    for (qsizetype i = 0; i < d.prodotti.size() && i < 50; ++i) {
        const ProdottoRiga &p = d.prodotti[i];
        const QString q = NumeroItaliano::numero(p.quantita);
        righe << RigaTab{p.descrizione, q, euro(p.ricavo), p.ricavo / situazioneDivisore(totale)};
    }
    return _tabella(QStringLiteral("Prodotti e servizi"),
                    {QStringLiteral("Prodotto"), QStringLiteral("Quantità"), QStringLiteral("Ricavo"),
                     QStringLiteral("% sul totale")},
                    righe, QStringLiteral("situazioneProdotti"));
}

// ---- Clienti / Fornitori ---------------------------------------------------------------

QWidget *SituazioneScreen::_clientiFornitori()
{
    const SituazioneData &d = *m_dati;
    // Used for customers and suppliers alike. Shares refer to the total of the whole list although
    // at most 20 rows are shown, in the order received: 1000 out of 4000 gives 0.25.
    const auto righeDi = [](const QList<ContoRiga> &lista) {
        double totale = 0;
        for (const ContoRiga &c : lista)
            totale += c.totale;
        QList<RigaTab> righe;
        for (qsizetype i = 0; i < lista.size() && i < 20; ++i)
            righe << RigaTab{lista[i].nome, QString::number(lista[i].documenti), euro(lista[i].totale),
                             lista[i].totale / situazioneDivisore(totale)};
        return righe;
    };
    auto *clienti =
        _tabella(QStringLiteral("Top clienti"),
                 {QStringLiteral("Cliente"), QStringLiteral("Doc"), QStringLiteral("Fatturato"), QStringLiteral("%")},
                 righeDi(d.clienti), QStringLiteral("situazioneClienti"));
    auto *fornitori =
        _tabella(QStringLiteral("Top fornitori"),
                 {QStringLiteral("Fornitore"), QStringLiteral("Doc"), QStringLiteral("Costo"), QStringLiteral("%")},
                 righeDi(d.fornitori), QStringLiteral("situazioneFornitori"));
    auto *w = new QWidget;
    // The casts give both branches the common type QBoxLayout *, which the conditional expression
    // needs since the two layout classes differ. The tables stand side by side when there is room
    // and one under the other when not.
    QBoxLayout *l =
        _dueColonne() ? static_cast<QBoxLayout *>(new QHBoxLayout(w)) : static_cast<QBoxLayout *>(new QVBoxLayout(w));
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(16);
    l->addWidget(clienti, 1, Qt::AlignTop);
    l->addWidget(fornitori, 1, Qt::AlignTop);
    return w;
}

// ---- Crediti / Debiti ------------------------------------------------------------------

QWidget *SituazioneScreen::_scadenzaRiga(const ScadenzaFattura &s, QColor colore)
{
    static const char *const mesi[] = {"gen", "feb", "mar", "apr", "mag", "giu",
                                       "lug", "ago", "set", "ott", "nov", "dic"};
    auto *w = new QWidget;
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, 4, 0, 4);
    l->setSpacing(10);
    auto *sx = new QVBoxLayout;
    sx->setSpacing(2);
    auto *nome = situazioneTesto(s.controparte, 13.5, 600, Qt::white);
    // Lets a long name be cut off instead of pushing the status pill and the amount out of the
    // row.
    nome->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    sx->addWidget(nome);
    // A missing number and one made only of spaces are treated alike, and both show a dash.
    const QString numero = s.numero.value_or(QString()).trimmed();
    sx->addWidget(situazioneTesto((numero.isEmpty() ? QStringLiteral("—") : numero) + QStringLiteral(" · scad. ") +
                                      situazioneData(s.scadenza),
                                  12, 400, VtColors::textMut()));
    l->addLayout(sx, 1);
    QString pill;
    QColor pc;
    // The pill names the state for items that are overdue, due today or coming up. Anything else
    // shows its month and year instead, such as "mar 2026", taken from the local day.
    switch (s.stato()) {
    case StatoScadenza::scaduta:
        pill = QStringLiteral("Scaduta");
        pc = situazioneRosso();
        break;
    case StatoScadenza::oggi:
        pill = QStringLiteral("Oggi");
        pc = situazioneAmbra();
        break;
    case StatoScadenza::inArrivo:
        pill = QStringLiteral("In arrivo");
        pc = situazioneAmbra();
        break;
    default: {
        const QDate g = ore_locali::giorno(s.scadenza);
        pill = QString::fromLatin1(mesi[g.month() - 1]) + QLatin1Char(' ') + QString::number(g.year());
        pc = situazioneIndaco();
    }
    }
    l->addWidget(new StatusPill(pill, pc), 0, Qt::AlignVCenter);
    auto *dx = new QVBoxLayout;
    dx->setSpacing(2);
    auto *res = situazioneTesto(euro(s.residuo()), 14, 800, colore);
    res->setAlignment(Qt::AlignRight);
    dx->addWidget(res);
    // When the open amount is lower than the original one, the original goes underneath: 300 left
    // on an invoice of 1000 reads as 300 with "di" and the 1000 below.
    if (s.ridotta()) {
        auto *di = situazioneTesto(QStringLiteral("di ") + euro(s.importo), 11.5, 400, VtColors::textMut());
        di->setAlignment(Qt::AlignRight);
        dx->addWidget(di);
    }
    l->addLayout(dx);
    return w;
}

QWidget *SituazioneScreen::_scadenzeCard(const QString &titolo, const QList<ScadenzaFattura> &lista, bool crediti)
{
    const QColor colore = crediti ? situazioneVerde() : situazioneRosso();
    // Sums the open amounts of the entire list, so the heading stays correct even when not all
    // rows are drawn.
    double totale = 0;
    for (const ScadenzaFattura &s : lista)
        totale += s.residuo();
    auto *w = new QWidget;
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(6);
    auto *testa = new QHBoxLayout;
    testa->addWidget(situazioneTesto(titolo, 16, 800, Qt::white));
    testa->addStretch(1);
    auto *tot = situazioneTesto(euro(totale), 16, 800, colore);
    tot->setObjectName(crediti ? QStringLiteral("situazioneTotaleCrediti") : QStringLiteral("situazioneTotaleDebiti"));
    testa->addWidget(tot);
    l->addLayout(testa);
    if (lista.isEmpty()) {
        l->addWidget(situazioneTesto(crediti ? QStringLiteral("Nessun credito aperto. Tutto incassato!")
                                             : QStringLiteral("Nessun debito aperto."),
                                     13, 400, VtColors::textDim()));
    } else {
        for (qsizetype i = 0; i < lista.size() && i < 40; ++i)
            l->addWidget(_scadenzaRiga(lista[i], colore));
    }
    auto *card = new GlassCard(w);
    card->setObjectName(crediti ? QStringLiteral("situazioneCrediti") : QStringLiteral("situazioneDebiti"));
    // Reports the rows drawn rather than the length of the list: 55 open invoices give 40. The
    // limit has to agree with the loop above.
    card->setProperty("righe", int(std::min<qsizetype>(lista.size(), 40)));
    return card;
}

// Places receivables and payables next to each other on wide views and stacks them on narrow ones.
// The last argument of _scadenzeCard selects colour, wording and object names.
QWidget *SituazioneScreen::_creditiDebiti()
{
    const SituazioneData &d = *m_dati;
    auto *w = new QWidget;
    QBoxLayout *l =
        _dueColonne() ? static_cast<QBoxLayout *>(new QHBoxLayout(w)) : static_cast<QBoxLayout *>(new QVBoxLayout(w));
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(16);
    l->addWidget(_scadenzeCard(QStringLiteral("Da incassare (crediti)"), d.creditiAperti, true), 1, Qt::AlignTop);
    l->addWidget(_scadenzeCard(QStringLiteral("Da pagare (debiti)"), d.debitiAperti, false), 1, Qt::AlignTop);
    return w;
}
