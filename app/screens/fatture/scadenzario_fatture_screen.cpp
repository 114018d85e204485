#include "screens/fatture/scadenzario_fatture_screen.h"
#include "utils/data_italiana.h"

#include "screens/fatture/fattura_da_lista.h"
#include "screens/fatture/solleciti_azioni.h"
#include "screens/schermate.h"
#include "services/cruscotto/dashboard_figure_fonti.h"
#include "services/fatture/scadenzario_service.h"
#include "theme/vantoro_theme.h"
#include "utils/istanti_locali.h"
#include "widgets/duo_cta_rail.h"
#include "widgets/errore_caricamento.h"
#include "widgets/foldable.h"
#include "widgets/glass.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_lista.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_navigator.h"
#include "widgets/vt_page.h"
#include "widgets/vt_scheda.h"
#include "widgets/vt_spinner.h"
#include "widgets/vt_ui.h"

#include "error.h"
#include "spawn.h"
#include "utils/log_categorie.h"

#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

const QColor kVerdeScadenzarioFatture(0x45, 0xD4, 0x83);
const QColor kArancioScadenzarioFatture(0xFF, 0xB4, 0x50);
const QColor kRossoScadenzarioFatture(0xFF, 0x6E, 0x6E);
const QColor kRosaScadenzarioFatture(0xFF, 0x5E, 0x9C);

QString giorniParola(int n)
{
    return n == 1 ? QStringLiteral("giorno") : QStringLiteral("giorni");
}

// A one-line label that ends in "…" when it has no room; text() keeps the
// whole text.
class ElisaScadenzarioFatture : public QLabel {
public:
    ElisaScadenzarioFatture(const QString &testo, const QFont &font, const QColor &colore)
    {
        setTextFormat(Qt::PlainText);
        setText(testo);
        setFont(font);
        vtColoreTesto(this, colore);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setMinimumWidth(24);
        setToolTip(vtSuggerimentoPiano(testo));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setFont(font());
        p.setPen(palette().color(QPalette::WindowText));
        const QRect r = contentsRect();
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, vtElidi(fontMetrics(), text(), r.width()));
    }
};

// The thin bar in the state colour at the left of a card.
class BarraScadenzarioFatture : public QWidget {
public:
    explicit BarraScadenzarioFatture(QColor colore) : m_colore(colore) { setFixedWidth(4); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_colore);
        p.drawRoundedRect(QRectF(rect()), 2, 2);
    }

private:
    QColor m_colore;
};

} // namespace

// ---- rules -------------------------------------------------------------------

ScadenzarioFattureScreen::Elenco ScadenzarioFattureScreen::_elenca(const QList<ScadenzaFattura> &voci,
                                                                   const QString &cerca, bool conSaldate)
{
    // Sorted on the due dates' instants, read once per item: a long archive
    // would read them again at every comparison.
    using Posto = std::pair<qint64, qsizetype>;
    std::vector<Posto> aperte, saldate;
    Elenco e;
    const QString q = cerca.toLower();
    const QDate oggi = ScadenzaFattura::oggi();
    IstantiLocali istanti;
    for (qsizetype i = 0; i < voci.size(); ++i) {
        const ScadenzaFattura &s = voci[i];
        if (!q.isEmpty() && !s.controparte.toLower().contains(q) && !s.numero.value_or(QString()).toLower().contains(q))
            continue;
        const Posto posto{istanti.ms(s.scadenza), i};
        if (s.saldata()) {
            saldate.push_back(posto);
            continue;
        }
        aperte.push_back(posto);
        e.totale += s.residuo();
        if (s.giorni(oggi) < 0)
            ++e.scadute;
    }
    const auto prima = [](const Posto &a, const Posto &b) { return a.first < b.first; };
    std::stable_sort(aperte.begin(), aperte.end(), prima);
    std::stable_sort(saldate.begin(), saldate.end(), [](const Posto &a, const Posto &b) { return a.first > b.first; });
    e.voci = voci;
    e.aperte.reserve(qsizetype(aperte.size()));
    for (const Posto &p : aperte)
        e.aperte << p.second;
    e.quanteSaldate = int(saldate.size());
    if (!conSaldate)
        return e;
    e.saldate.reserve(qsizetype(saldate.size()));
    for (const Posto &p : saldate)
        e.saldate << p.second;
    return e;
}

ScadenzarioFattureScreen::StatoInfo ScadenzarioFattureScreen::_statoInfo(const ScadenzaFattura &s)
{
    const QString scadenza = DataItaliana::testoGiorno(s.scadenza);
    const QDate oggi = ScadenzaFattura::oggi();
    switch (s.stato(oggi)) {
    case StatoScadenza::pagata: {
        QString t = s.fonte == FonteScadenza::emessa ? QStringLiteral("Incassata") : QStringLiteral("Pagata");
        if (s.dataPagamento)
            t += QStringLiteral(" il ") + DataItaliana::testoGiorno(*s.dataPagamento);
        return {kVerdeScadenzarioFatture, t, QStringLiteral("check_circle")};
    }
    case StatoScadenza::parziale:
        return {kRosaScadenzarioFatture,
                QStringLiteral("Acconto ") + euro2(s.totaleAcconti()) + QStringLiteral(" · resta ") +
                    euro2(s.residuo()) + QStringLiteral(" entro ") + scadenza,
                QStringLiteral("savings")};
    case StatoScadenza::scaduta: {
        const int n = -s.giorni(oggi);
        const QString inizio = QStringLiteral("Scaduta da ") + QString::number(n) + QLatin1Char(' ') + giorniParola(n);
        return {kRossoScadenzarioFatture,
                s.ridotta() ? inizio + QStringLiteral(" · resta ") + euro2(s.residuo())
                            : inizio + QStringLiteral(" (") + scadenza + QLatin1Char(')'),
                QStringLiteral("warning_amber")};
    }
    case StatoScadenza::oggi:
        return {kArancioScadenzarioFatture, QStringLiteral("Scade oggi"), QStringLiteral("today")};
    case StatoScadenza::inArrivo: {
        const int g = s.giorni(oggi);
        return {kArancioScadenzarioFatture,
                QStringLiteral("Scade tra ") + QString::number(g) + QLatin1Char(' ') + giorniParola(g) +
                    QStringLiteral(" (") + scadenza + QLatin1Char(')'),
                QStringLiteral("schedule")};
    }
    case StatoScadenza::futura:
        break;
    }
    return {VtColors::white(0.78), QStringLiteral("Scadenza ") + scadenza, QStringLiteral("event")};
}

QString ScadenzarioFattureScreen::_testoAperte(int k)
{
    return k == 1 ? QStringLiteral("1 fattura aperta") : QString::number(k) + QStringLiteral(" fatture aperte");
}

QString ScadenzarioFattureScreen::_testoScadute(int m)
{
    return m == 1 ? QStringLiteral("1 scaduta") : QString::number(m) + QStringLiteral(" scadute");
}

QVariantMap ScadenzarioFattureScreen::_dettaglioMap(const ScadenzaFattura &s)
{
    return s.toDettaglioMap();
}

// ---- the screen --------------------------------------------------------------

ScadenzarioFattureScreen::ScadenzarioFattureScreen(int tabIniziale, QWidget *parent)
    : QWidget(parent), m_tab(tabIniziale == 1 ? 1 : 0)
{
    setProperty("schermata", QStringLiteral("ScadenzarioFattureScreen"));
    auto *testata = new VtTestataPagina(QStringLiteral("Scadenzario"));
    testata->setObjectName(QStringLiteral("scadenzarioTestata"));

    auto *elenco = new QWidget;
    elenco->setObjectName(QStringLiteral("scadenzarioElenco"));
    auto *el = new QVBoxLayout(elenco);
    el->setContentsMargins(0, 0, 0, 0);
    el->setSpacing(12);
    m_segmenti = new VtSegmenti({QStringLiteral("Da incassare"), QStringLiteral("Da pagare")},
                                {vtIcon(QStringLiteral("south_west")), vtIcon(QStringLiteral("north_east"))}, m_tab,
                                [this](int i) { setTab(i); });
    m_segmenti->setObjectName(QStringLiteral("scadenzarioSegmenti"));
    el->addWidget(m_segmenti);
    m_campoCerca = new QLineEdit(elenco);
    m_campoCerca->setObjectName(QStringLiteral("scadenzarioCerca"));
    m_campoCerca->setPlaceholderText(QStringLiteral("Cerca per cliente o numero…"));
    m_campoCerca->addAction(vtIcon(QStringLiteral("search"), VtColors::textMut()), QLineEdit::LeadingPosition);
    m_campoCerca->setClearButtonEnabled(true);
    m_campoCerca->setMaximumWidth(460);
    connect(m_campoCerca, &QLineEdit::textChanged, this, [this](const QString &t) {
        m_cerca = t.trimmed();
        _serveIntera();
        _ridisegna();
    });
    el->addWidget(m_campoCerca);

    auto *contenuto = new QWidget;
    contenuto->setObjectName(QStringLiteral("scadenzarioContenuto"));
    m_lista = new QVBoxLayout(contenuto);
    m_lista->setContentsMargins(0, 0, 0, 0);
    m_lista->setSpacing(10);
    m_scorri = vtScorrevole(contenuto);
    m_scorri->setObjectName(QStringLiteral("scadenzarioScorri"));
    el->addWidget(m_scorri, 1);
    // More cards as the end of the list comes near.
    vtAltreVersoLaFine(
        m_scorri, this, [this] { return m_disegnate < m_coda.size(); }, [this] { _mostraAltre(); });

    auto *segnaposto =
        vtEtichetta(QStringLiteral("Scegli una fattura dall'elenco per vederla qui."), vtFont(14), VtColors::textDim());
    segnaposto->setObjectName(QStringLiteral("scadenzarioSegnaposto"));
    segnaposto->setAlignment(Qt::AlignCenter);
    segnaposto->setWordWrap(true);
    m_pannelli = new AdaptiveTwoPane(elenco, nullptr, segnaposto, 840);
    connect(m_pannelli, &AdaptiveTwoPane::layoutCambiato, this, [this] { _ridisegna(); });
    // The list scrolls on its own, under a heading that stays.
    vtCorniceSchermata(this, testata, m_pannelli, false);

    _ascolta(m_tab);
    _ridisegna();
}

bool ScadenzarioFattureScreen::duePannelli() const
{
    return m_pannelli->duePannelli();
}

std::optional<ScadenzarioFattureScreen::Elenco> ScadenzarioFattureScreen::elenco() const
{
    const Fonte &f = m_fonti[m_tab];
    if (!f.voci || f.errore)
        return std::nullopt;
    if (!f.soloAperte)
        return _elenca(*f.voci, m_cerca);
    if (!m_cerca.isEmpty() || m_mostraSaldate || !f.saldate)
        return std::nullopt;
    Elenco e = _elenca(*f.voci, QString(), false);
    e.quanteSaldate = *f.saldate;
    return e;
}

int ScadenzarioFattureScreen::cardMostrate() const
{
    int n = 0;
    for (const QWidget *w : findChildren<QWidget *>())
        n += w->property("scadenzaId").isValid() && !w->isHidden() ? 1 : 0;
    return n;
}

void ScadenzarioFattureScreen::setTab(int tab)
{
    tab = tab == 1 ? 1 : 0;
    m_segmenti->setSelezionato(tab);
    if (tab == m_tab)
        return;
    m_tab = tab;
    m_selezionata.reset();
    m_pannelli->setDetail(nullptr);
    m_disegnate = 0;
    _ascolta(tab);
    _serveIntera();
    _ridisegna();
    m_scorri->verticalScrollBar()->setValue(0);
}

void ScadenzarioFattureScreen::setCerca(const QString &testo)
{
    m_campoCerca->setText(testo);
}

void ScadenzarioFattureScreen::setMostraSaldate(bool mostra)
{
    m_mostraSaldate = mostra;
    _serveIntera();
    _ridisegna();
}

void ScadenzarioFattureScreen::_serveIntera()
{
    Fonte &f = m_fonti[m_tab];
    if (f.ascolto && !f.intera && (m_mostraSaldate || !m_cerca.isEmpty()))
        _ascoltaIntera(m_tab);
}

void ScadenzarioFattureScreen::_ascolta(int tab)
{
    Fonte &f = m_fonti[tab];
    if (f.ascolto)
        return;
    f.ascolto = true;
    if (tab != 0) {
        _ascoltaIntera(tab);
        return;
    }
    // The open receivables are few beside every receivable and read far
    // sooner: they are shown with the count of the settled ones, which are
    // read (with the whole list) only once shown or searched. Should either
    // fail, the whole list stands in.
    const auto intera = [this, tab] {
        if (!m_fonti[tab].intera)
            _ascoltaIntera(tab);
    };
    f.anteprima = DashboardFonti::creditiAperti().listen(
        this,
        [this, tab](QList<ScadenzaFattura> aperte) {
            Fonte &f = m_fonti[tab];
            if (!f.errore && (!f.voci || f.soloAperte)) {
                f.soloAperte = true;
                f.voci = std::move(aperte);
                if (tab == m_tab)
                    _ridisegna();
            }
        },
        [intera](std::exception_ptr) { intera(); }, intera);
    f.conteggio = DashboardFonti::creditiSaldati().listen(
        this,
        [this, tab](int n) {
            Fonte &f = m_fonti[tab];
            if (f.saldate == n)
                return;
            f.saldate = n;
            if (f.soloAperte && tab == m_tab)
                _ridisegna();
        },
        [intera](std::exception_ptr) { intera(); }, intera);
}

void ScadenzarioFattureScreen::_ascoltaIntera(int tab)
{
    const auto &servizio = ScadenzarioService::instance();
    const Stream<QList<ScadenzaFattura>> flusso = tab == 0 ? servizio.watchEmesse() : servizio.watchPassive();
    m_fonti[tab].intera = true;
    m_fonti[tab].iscrizione = flusso.listen(
        this,
        [this, tab](QList<ScadenzaFattura> voci) {
            Fonte &f = m_fonti[tab];
            // After a failure the list stays on the error until a retry:
            // half of it may be missing.
            if (f.errore)
                return;
            f.anteprima.cancel();
            f.conteggio.cancel();
            f.soloAperte = false;
            f.voci = std::move(voci);
            if (tab == m_tab)
                _ridisegna();
        },
        [this, tab](std::exception_ptr e) {
            Fonte &f = m_fonti[tab];
            if (f.errore)
                return;
            f.errore = userErrorText(e);
            if (tab == m_tab)
                _ridisegna();
        },
        [this, tab] {
            Fonte &f = m_fonti[tab];
            if ((f.voci && !f.soloAperte) || f.errore)
                return;
            // Ended without a list: nothing to show, not a spinner forever.
            f.anteprima.cancel();
            f.conteggio.cancel();
            f.soloAperte = false;
            f.voci = QList<ScadenzaFattura>();
            if (tab == m_tab)
                _ridisegna();
        });
}

void ScadenzarioFattureScreen::_riprova()
{
    Fonte &f = m_fonti[m_tab];
    f.iscrizione.cancel();
    f.anteprima.cancel();
    f.conteggio.cancel();
    f.saldate.reset();
    f.soloAperte = false;
    f.intera = false;
    f.voci.reset();
    f.errore.reset();
    f.ascolto = false;
    _ascolta(m_tab);
    _serveIntera();
    _ridisegna();
}

void ScadenzarioFattureScreen::_ridisegna()
{
    const int prima = m_disegnate;
    vtSvuotaLista(m_lista);
    m_coda = {};
    m_elenco = {};
    m_disegnate = 0;
    m_duo = isDuoClosedView(this);
    const Fonte &f = m_fonti[m_tab];
    if (f.errore) {
        m_nSaldate = 0;
        _aggiornaRail();
        QPointer<ScadenzarioFattureScreen> self(this);
        auto *errore = new ErroreCaricamento(
            QStringLiteral("Non riesco a leggere lo scadenzario"),
            QStringLiteral("Controlla la connessione e riprova: le fatture salvate non sono state toccate."), *f.errore,
            [self] {
                if (self)
                    self->_riprova();
            });
        m_lista->addWidget(errore);
        return;
    }
    // While only the open ones are read, a search waits for the whole list,
    // and so does an empty list for the count that tells it apart from a
    // new user's.
    if (!f.voci || (f.soloAperte && (!m_cerca.isEmpty() || (f.voci->isEmpty() && !f.saldate)))) {
        vtListaInAttesa(m_lista, QStringLiteral("scadenzarioAttesa"));
        return;
    }
    if (f.soloAperte) {
        m_elenco = _elenca(*f.voci, QString(), false);
        m_elenco.quanteSaldate = f.saldate.value_or(0);
    } else {
        m_elenco = _elenca(*f.voci, m_cerca, m_mostraSaldate);
    }
    const Elenco &e = m_elenco;
    m_nSaldate = e.quanteSaldate;
    _aggiornaRail();
    if (e.vuoto()) {
        if (m_cerca.isEmpty()) {
            m_lista->addWidget(_vuoto());
        } else {
            auto *nessuno = vtEtichetta(QStringLiteral("Nessun risultato per \"") + m_cerca + QStringLiteral("\"."),
                                        vtFont(14), VtColors::textDim());
            nessuno->setObjectName(QStringLiteral("scadenzarioNessunRisultato"));
            nessuno->setAlignment(Qt::AlignCenter);
            nessuno->setWordWrap(true);
            m_lista->addSpacing(40);
            m_lista->addWidget(nessuno);
        }
        m_lista->addStretch(1);
        return;
    }

    m_lista->addWidget(_riepilogo(e));
    m_coda.due = duePannelli();
    m_coda.aperte = e.aperte.size();
    m_coda.tuttoFatto = e.aperte.isEmpty();
    // On a closed dual-screen view the rail stands in for the toggle.
    m_coda.interruttore = e.quanteSaldate > 0 && !m_duo;
    m_coda.saldate = e.quanteSaldate > 0 && m_mostraSaldate ? e.saldate.size() : 0;
    m_coda.attesa = e.quanteSaldate > 0 && m_mostraSaldate && f.soloAperte;
    m_lista->addStretch(1);
    // As many cards as before a refresh, so the list does not jump back.
    while (m_disegnate < m_coda.size() && m_disegnate < std::max<int>(prima, kPasso))
        _mostraAltre();
}

void ScadenzarioFattureScreen::_mostraAltre()
{
    const int fine = std::min<int>(int(m_coda.size()), m_disegnate + kPasso);
    for (; m_disegnate < fine; ++m_disegnate)
        m_lista->insertWidget(m_lista->count() - 1, _daCoda(m_disegnate));
}

QWidget *ScadenzarioFattureScreen::_daCoda(qsizetype k)
{
    if (k < m_coda.aperte)
        return _card(m_elenco.aperta(k), m_coda.due);
    k -= m_coda.aperte;
    if (m_coda.tuttoFatto && k-- == 0) {
        auto *w = new QWidget;
        w->setObjectName(QStringLiteral("scadenzarioTuttoFatto"));
        auto *l = new QVBoxLayout(w);
        l->setContentsMargins(0, 20, 0, 20);
        l->setSpacing(8);
        l->addWidget(vtEtichettaIcona(QStringLiteral("check_circle"), 40, kVerdeScadenzarioFatture), 0,
                     Qt::AlignHCenter);
        auto *t = vtEtichetta(m_tab == 0 ? QStringLiteral("Tutto incassato: non c'è niente in sospeso.")
                                         : QStringLiteral("Tutto pagato: non c'è niente in sospeso."),
                              vtFont(14, 600), VtColors::textDim());
        t->setAlignment(Qt::AlignCenter);
        t->setWordWrap(true);
        l->addWidget(t);
        return w;
    }
    if (m_coda.interruttore && k-- == 0)
        return _interruttoreSaldate(m_elenco.quanteSaldate);
    if (m_coda.attesa) {
        auto *s = new VtSpinner(24, VtColors::primary());
        s->setObjectName(QStringLiteral("scadenzarioAttesaSaldate"));
        auto *w = new QWidget;
        auto *l = new QHBoxLayout(w);
        l->setContentsMargins(0, 12, 0, 12);
        l->addWidget(s, 0, Qt::AlignHCenter);
        return w;
    }
    return _card(m_elenco.saldata(k), m_coda.due);
}

QWidget *ScadenzarioFattureScreen::_riepilogo(const Elenco &e)
{
    auto *contenuto = new QWidget;
    auto *l = new QHBoxLayout(contenuto);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);
    auto *testi = new QVBoxLayout;
    testi->setSpacing(4);
    const bool incassi = m_tab == 0;
    testi->addWidget(new VtOcchiello(incassi ? QStringLiteral("Da incassare") : QStringLiteral("Da pagare")));
    auto *totale =
        vtEtichetta(euro2(e.totale), vtFont(30, 800), incassi ? kVerdeScadenzarioFatture : kArancioScadenzarioFatture);
    totale->setObjectName(QStringLiteral("riepilogoTotale"));
    testi->addWidget(totale);
    auto *aperte = vtEtichetta(_testoAperte(int(e.aperte.size())), vtFont(13), VtColors::textDim());
    aperte->setObjectName(QStringLiteral("riepilogoAperte"));
    testi->addWidget(aperte);
    l->addLayout(testi, 1);
    if (e.scadute > 0) {
        auto *pill = new StatusPill(_testoScadute(e.scadute), kRossoScadenzarioFatture,
                                    vtIcon(QStringLiteral("warning_amber"), kRossoScadenzarioFatture));
        pill->setObjectName(QStringLiteral("riepilogoScadute"));
        l->addWidget(pill, 0, Qt::AlignTop);
    }
    auto *card = new GlassCard(contenuto, QMargins(20, 18, 20, 18));
    card->setObjectName(QStringLiteral("scadenzarioRiepilogo"));
    return card;
}

QWidget *ScadenzarioFattureScreen::_vuoto()
{
    const bool incassi = m_tab == 0;
    auto *v = new VtVuoto(
        vtIcon(QStringLiteral("event_available")),
        incassi ? QStringLiteral("Nessuna fattura da incassare") : QStringLiteral("Nessuna fattura da pagare"),
        incassi ? QStringLiteral("Le fatture che emetti compaiono qui con la loro scadenza, e restano in elenco finché "
                                 "non le segni incassate.")
                : QStringLiteral("Le fatture dei fornitori compaiono qui dopo la sincronizzazione del ciclo passivo, "
                                 "con la data entro cui vanno pagate."));
    v->setObjectName(QStringLiteral("scadenzarioVuoto"));
    return new GlassCard(v);
}

QWidget *ScadenzarioFattureScreen::_interruttoreSaldate(int n)
{
    const QString etichetta = (m_tab == 0 ? QStringLiteral("Incassate (") : QStringLiteral("Pagate (")) +
                              QString::number(n) + QLatin1Char(')');
    auto *b =
        new VtBottoneTenue(vtIcon(m_mostraSaldate ? QStringLiteral("expand_more") : QStringLiteral("chevron_right")),
                           etichetta, [this] { setMostraSaldate(!m_mostraSaldate); });
    b->setObjectName(QStringLiteral("scadenzarioSaldate"));
    auto *riga = new QWidget;
    auto *l = new QHBoxLayout(riga);
    l->setContentsMargins(0, 8, 0, 0);
    l->addWidget(b);
    l->addStretch(1);
    return riga;
}

QWidget *ScadenzarioFattureScreen::_card(const ScadenzaFattura &s, bool due)
{
    const bool incassi = s.fonte == FonteScadenza::emessa;
    const StatoInfo info = _statoInfo(s);

    auto *contenuto = new QWidget;
    auto *colonna = new QVBoxLayout(contenuto);
    colonna->setContentsMargins(0, 0, 0, 0);
    colonna->setSpacing(10);

    auto *prima = new QHBoxLayout;
    prima->setSpacing(12);
    prima->addWidget(new BarraScadenzarioFatture(info.colore));
    auto *testi = new QVBoxLayout;
    testi->setSpacing(2);
    const QString nomeTesto =
        s.controparte.isEmpty() ? (incassi ? QStringLiteral("Cliente") : QStringLiteral("Fornitore")) : s.controparte;
    auto *nome = new ElisaScadenzarioFatture(nomeTesto, vtFont(15, 700), Qt::white);
    nome->setObjectName(QStringLiteral("scadenzaNome"));
    testi->addWidget(nome);
    const QString numero = s.numero ? *s.numero : QStringLiteral("—");
    auto *sotto = new ElisaScadenzarioFatture(QStringLiteral("N. ") + numero + QStringLiteral(" · ") +
                                                  DataItaliana::testoGiorno(s.data),
                                              vtFont(12.5), VtColors::textMut());
    sotto->setObjectName(QStringLiteral("scadenzaNumero"));
    testi->addWidget(sotto);
    prima->addLayout(testi, 1);
    auto *importi = new QVBoxLayout;
    importi->setSpacing(2);
    auto *importo = vtEtichetta(euro2(s.importo), vtFont(15, 700), Qt::white);
    importo->setObjectName(QStringLiteral("scadenzaImporto"));
    importo->setAlignment(Qt::AlignRight);
    importi->addWidget(importo);
    if (s.ridotta()) {
        auto *resta =
            vtEtichetta(QStringLiteral("resta ") + euro2(s.residuo()), vtFont(12.5, 600), kArancioScadenzarioFatture);
        resta->setObjectName(QStringLiteral("scadenzaResta"));
        resta->setAlignment(Qt::AlignRight);
        importi->addWidget(resta);
    }
    prima->addLayout(importi);
    prima->addWidget(vtEtichettaIcona(QStringLiteral("chevron_right"), 20, VtColors::textMut()), 0, Qt::AlignVCenter);
    colonna->addLayout(prima);

    auto *seconda = new QHBoxLayout;
    seconda->setSpacing(8);
    seconda->addWidget(vtEtichettaIcona(info.icona, 18, info.colore));
    auto *stato = new ElisaScadenzarioFatture(info.testo, vtFont(13, 600), info.colore);
    stato->setObjectName(QStringLiteral("scadenzaStato"));
    seconda->addWidget(stato, 1);
    // Beside a detail the card is narrow: the buttons take a row of their
    // own, so the state line (the due date) is read whole.
    QHBoxLayout *bottoni = seconda;
    if (due) {
        colonna->addLayout(seconda);
        bottoni = new QHBoxLayout;
        bottoni->setSpacing(8);
        bottoni->addStretch(1);
    }
    if (incassi && !s.saldata())
        bottoni->addWidget(_bottoneSollecita(s));
    bottoni->addWidget(_bottonePagata(s));
    colonna->addLayout(bottoni);

    const bool scelta = due && m_selezionata && m_selezionata->id == s.id;
    auto *card =
        new VtSchedaTocco(contenuto, QMargins(14, 12, 12, 10),
                          scelta ? std::optional<QColor>(VtColors::alpha(kRosaScadenzarioFatture, 0.26)) : std::nullopt,
                          [this, s] { _tocca(s); });
    card->setObjectName(scelta ? QStringLiteral("scadenzaCardScelta") : QStringLiteral("scadenzaCard"));
    card->setProperty("scadenzaId", s.id);
    return card;
}

QWidget *ScadenzarioFattureScreen::_bottonePagata(const ScadenzaFattura &s)
{
    const bool incassi = s.fonte == FonteScadenza::emessa;
    const bool saldata = s.saldata();
    const QString etichetta = saldata ? (incassi ? QStringLiteral("Incassata") : QStringLiteral("Pagata"))
                                      : (incassi ? QStringLiteral("Segna incassata") : QStringLiteral("Segna pagata"));
    const QColor colore = saldata ? kVerdeScadenzarioFatture : kRosaScadenzarioFatture;
    const QIcon ic =
        vtIcon(saldata ? QStringLiteral("check_circle") : QStringLiteral("radio_button_unchecked"), colore);
    const auto tocca = [this, s] { spawn(_segnaPagata(s), lcFatture(), QStringLiteral("[scadenzario]")); };
    QAbstractButton *b = nullptr;
    if (m_duo) {
        auto *t = new QToolButton;
        t->setIcon(ic);
        t->setIconSize(QSize(22, 22));
        t->setToolTip(etichetta);
        t->setAccessibleName(etichetta);
        t->setCursor(Qt::PointingHandCursor);
        connect(t, &QToolButton::clicked, this, tocca);
        b = t;
    } else {
        b = new VtBottoneTenue(ic, etichetta, tocca, colore);
    }
    b->setObjectName(QStringLiteral("scadenzaPagata"));
    b->setProperty("etichetta", etichetta);
    return b;
}

QWidget *ScadenzarioFattureScreen::_bottoneSollecita(const ScadenzaFattura &s)
{
    auto *b = new QToolButton;
    b->setObjectName(QStringLiteral("scadenzaSollecita"));
    b->setIcon(vtIcon(QStringLiteral("notifications_active"), kRosaScadenzarioFatture));
    b->setIconSize(QSize(22, 22));
    b->setToolTip(QStringLiteral("Sollecita il pagamento"));
    b->setAccessibleName(QStringLiteral("Sollecita il pagamento"));
    b->setCursor(Qt::PointingHandCursor);
    connect(b, &QToolButton::clicked, this, [this, s] {
        spawn(sollecitaPagamento(QPointer<QWidget>(this), s), lcFatture(), QStringLiteral("[scadenzario]"));
    });
    return b;
}

void ScadenzarioFattureScreen::_tocca(const ScadenzaFattura &s)
{
    if (duePannelli()) {
        // The detail is keyed by the invoice: the same one stays as it is.
        if (m_selezionata && m_selezionata->id == s.id && m_pannelli->detail())
            return;
        m_selezionata = s;
        _ridisegna();
    }
    spawn(_apriDettaglio(s), lcFatture(), QStringLiteral("[scadenzario]"));
}

QCoro::Task<void> ScadenzarioFattureScreen::_apriDettaglio(ScadenzaFattura s)
{
    QPointer<ScadenzarioFattureScreen> self(this);
    const std::optional<ScadenzaFattura> completa = co_await fatturaCompleta(self.data(), s);
    if (!self || !completa)
        co_return;
    if (duePannelli()) {
        // Another invoice tapped meanwhile: its own detail comes.
        if (m_selezionata && m_selezionata->id == s.id)
            m_pannelli->setDetail(Schermate::fatturaDettaglio(_dettaglioMap(*completa), true));
        co_return;
    }
    if (auto *nav = VtNavigator::of(this))
        co_await nav->push(Schermate::fatturaDettaglio(_dettaglioMap(*completa), false));
}

QCoro::Task<void> ScadenzarioFattureScreen::_segnaPagata(ScadenzaFattura s)
{
    if (m_inScrittura.contains(s.id))
        co_return;
    QPointer<ScadenzarioFattureScreen> self(this);
    QPointer<VtMessenger> messenger = VtMessenger::of(this);
    m_inScrittura.insert(s.id);
    QString errore;
    try {
        co_await ScadenzarioService::instance().segnaPagata(s, !s.saldata());
    } catch (const std::exception &e) {
        errore = userErrorText(e);
    }
    if (self) {
        self->m_inScrittura.remove(s.id);
        // The stream redraws the card on success; after a failure the
        // button comes back as it was.
        if (!errore.isEmpty())
            self->_ridisegna();
    }
    if (!errore.isEmpty() && messenger)
        messenger->showSnackBar(QStringLiteral("Non salvato: ") + errore);
}

void ScadenzarioFattureScreen::_aggiornaRail()
{
    if (m_rail) {
        m_rail->hide();
        m_rail->setParent(nullptr);
        m_rail->deleteLater();
        m_rail = nullptr;
    }
    if (!m_duo || m_nSaldate == 0)
        return;
    const bool incassi = m_tab == 0;
    DuoRailAction azione;
    if (m_mostraSaldate) {
        azione.label = incassi ? QStringLiteral("Nascondi le Incassate") : QStringLiteral("Nascondi le Pagate");
        azione.icon = vtIcon(QStringLiteral("unfold_less"));
    } else {
        azione.label = (incassi ? QStringLiteral("Incassate (") : QStringLiteral("Pagate (")) +
                       QString::number(m_nSaldate) + QLatin1Char(')');
        azione.icon = vtIcon(QStringLiteral("inventory_2"));
        azione.badge = m_nSaldate;
    }
    azione.onTap = [this] { setMostraSaldate(!m_mostraSaldate); };
    m_rail = new DuoActionRail({azione}, this);
    m_rail->setObjectName(QStringLiteral("scadenzarioRail"));
    DuoRailFabLocation::applica(m_rail, this);
    m_rail->show();
    m_rail->raise();
}

void ScadenzarioFattureScreen::paintEvent(QPaintEvent *)
{
    if (m_pagina)
        vtSfondoPagina(this);
}

void ScadenzarioFattureScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    const auto *nav = VtNavigator::of(this);
    QWidget *pagina = nav ? nav->paginaDi(this) : nullptr;
    m_pagina = pagina == this && nav->widget(0) != this;
    if (isDuoClosedView(this) != m_duo)
        _ridisegna();
}

void ScadenzarioFattureScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (isDuoClosedView(this) != m_duo)
        _ridisegna();
}
