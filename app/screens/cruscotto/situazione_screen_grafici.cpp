// The forecast tab (bars, donut, balance line on Qt Charts) and the place
// tab (map, per-country and per-province tables) of the analytics screen.
#include "screens/cruscotto/situazione_screen.h"

#include "screens/cruscotto/mappa_geo.h"
#include "theme/vantoro_theme.h"
#include "widgets/glass.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_ui.h"

#include "clock.h"
#include "device/preferences.h"
#include "platform.h"
#include "services/preferenze_utente.h"
#include "utils/istanti_locali.h"

#include <QAreaSeries>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPieSeries>
#include <QPieSlice>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace {

QColor graficiVerde()
{
    return QColor(0x45, 0xD4, 0x83);
}
QColor graficiRosso()
{
    return QColor(0xFF, 0x6E, 0x6E);
}
QColor graficiIndaco()
{
    return QColor(0x63, 0x5B, 0xFF);
}

// One row of the table below: a two-letter code with its latitude and longitude in decimal
// degrees.
struct GraficiProvincia {
    const char *codice;
    double lat;
    double lon;
};

// Codes are stored in upper case and looked up by exact match, so a new row must follow the same
// form. A code entered twice would not fail: the later row would replace the earlier one when the
// hash is filled.
const GraficiProvincia kGraficiProvince[] = {
    {"AG", 37.31, 13.58}, {"AL", 44.91, 8.62},  {"AN", 43.62, 13.51}, {"AO", 45.74, 7.32},  {"AR", 43.46, 11.88},
    {"AP", 42.85, 13.58}, {"AT", 44.9, 8.21},   {"AV", 40.91, 14.79}, {"BA", 41.12, 16.87}, {"BT", 41.32, 16.28},
    {"BL", 46.14, 12.22}, {"BN", 41.13, 14.78}, {"BG", 45.7, 9.67},   {"BI", 45.57, 8.05},  {"BO", 44.49, 11.34},
    {"BZ", 46.5, 11.35},  {"BS", 45.54, 10.22}, {"BR", 40.63, 17.94}, {"CA", 39.22, 9.12},  {"CL", 37.49, 14.06},
    {"CB", 41.56, 14.66}, {"CE", 41.07, 14.33}, {"CT", 37.51, 15.08}, {"CZ", 38.91, 16.59}, {"CH", 42.35, 14.17},
    {"CO", 45.81, 9.08},  {"CS", 39.3, 16.25},  {"CR", 45.13, 10.02}, {"KR", 39.08, 17.12}, {"CN", 44.39, 7.55},
    {"EN", 37.57, 14.28}, {"FM", 43.16, 13.72}, {"FE", 44.84, 11.62}, {"FI", 43.77, 11.26}, {"FG", 41.46, 15.55},
    {"FC", 44.22, 12.04}, {"FR", 41.64, 13.35}, {"GE", 44.41, 8.93},  {"GO", 45.94, 13.62}, {"GR", 42.76, 11.11},
    {"IM", 43.89, 8.03},  {"IS", 41.6, 14.23},  {"SP", 44.11, 9.83},  {"AQ", 42.35, 13.4},  {"LT", 41.47, 12.9},
    {"LE", 40.35, 18.17}, {"LC", 45.85, 9.39},  {"LI", 43.55, 10.31}, {"LO", 45.31, 9.5},   {"LU", 43.84, 10.5},
    {"MC", 43.3, 13.45},  {"MN", 45.16, 10.79}, {"MS", 44.04, 10.14}, {"MT", 40.67, 16.6},  {"ME", 38.19, 15.55},
    {"MI", 45.46, 9.19},  {"MO", 44.65, 10.93}, {"MB", 45.58, 9.27},  {"NA", 40.85, 14.27}, {"NO", 45.45, 8.62},
    {"NU", 40.32, 9.33},  {"OR", 39.9, 8.59},   {"PD", 45.41, 11.88}, {"PA", 38.12, 13.36}, {"PR", 44.8, 10.33},
    {"PV", 45.19, 9.16},  {"PG", 43.11, 12.39}, {"PU", 43.91, 12.91}, {"PE", 42.46, 14.22}, {"PC", 45.05, 9.69},
    {"PI", 43.72, 10.4},  {"PT", 43.93, 10.92}, {"PN", 45.96, 12.66}, {"PZ", 40.64, 15.81}, {"PO", 43.88, 11.1},
    {"RG", 36.93, 14.72}, {"RA", 44.42, 12.2},  {"RC", 38.11, 15.65}, {"RE", 44.7, 10.63},  {"RI", 42.4, 12.86},
    {"RN", 44.06, 12.57}, {"RM", 41.9, 12.5},   {"RO", 45.07, 11.79}, {"SA", 40.68, 14.76}, {"SS", 40.73, 8.56},
    {"SV", 44.31, 8.48},  {"SI", 43.32, 11.33}, {"SR", 37.07, 15.29}, {"SO", 46.17, 9.87},  {"SU", 39.16, 8.52},
    {"TA", 40.46, 17.24}, {"TE", 42.66, 13.7},  {"TR", 42.56, 12.65}, {"TO", 45.07, 7.69},  {"TP", 38.02, 12.51},
    {"TN", 46.07, 11.12}, {"TV", 45.67, 12.24}, {"TS", 45.65, 13.77}, {"UD", 46.06, 13.24}, {"VA", 45.82, 8.83},
    {"VE", 45.44, 12.32}, {"VB", 45.92, 8.55},  {"VC", 45.32, 8.42},  {"VR", 45.44, 10.99}, {"VV", 38.68, 16.1},
    {"VI", 45.55, 11.55}, {"VT", 42.42, 12.1},
};

// Turns the array into a hash on the first call and returns the same object from then on, so
// lookups don't scan the rows. The static lives until the program ends, which keeps the returned
// reference valid for callers.
const QHash<QString, QPointF> &graficiTabellaProvince()
{
    static const QHash<QString, QPointF> t = [] {
        QHash<QString, QPointF> h;
        for (const GraficiProvincia &p : kGraficiProvince)
            h.insert(QString::fromLatin1(p.codice), QPointF(p.lat, p.lon));
        return h;
    }();
    return t;
}

// Common base of the bar, donut and balance charts: transparent, without legend or margins, so the
// card behind shows through. The caller adds series and axes, then passes the chart to
// graficiVista, whose view takes ownership of it.
QChart *graficiChartVuoto()
{
    auto *c = new QChart;
    c->setBackgroundVisible(false);
    c->setPlotAreaBackgroundVisible(false);
    c->legend()->hide();
    c->setMargins(QMargins(0, 0, 0, 0));
    c->setBackgroundRoundness(0);
    c->setAnimationOptions(QChart::NoAnimation);
    // Both calls are needed for Italian number formatting: the locale has no effect on axis labels
    // unless localized numbers are switched on.
    c->setLocalizeNumbers(true);
    c->setLocale(QLocale(QLocale::Italian, QLocale::Italy));
    return c;
}

// The view owns the chart it is given, so deleting the view frees the chart with its series and
// axes.
QChartView *graficiVista(QChart *c, int altezza, const QString &nome)
{
    auto *v = new QChartView(c);
    v->setRenderHint(QPainter::Antialiasing);
    v->setFixedHeight(altezza);
    v->setStyleSheet(QStringLiteral("background: transparent;"));
    v->setFrameShape(QFrame::NoFrame);
    v->setObjectName(nome);
    return v;
}

// Five ticks include both ends, so the range is cut into four equal steps: 0 to 1000 is labelled
// 0, 250, 500, 750 and 1000. Labels are rounded to whole numbers. The caller must pass lo below
// hi, otherwise the axis has no extent to scale against.
void graficiAsse(QValueAxis *a, double lo, double hi)
{
    a->setRange(lo, hi);
    a->setTickCount(5);
    a->setLabelFormat(QStringLiteral("%.0f"));
    a->setGridLineColor(VtColors::white(0.08));
    a->setLinePen(Qt::NoPen);
    a->setLabelsColor(VtColors::white(0.55));
    QFont f = vtFont(10);
    a->setLabelsFont(f);
}

QLabel *graficiTesto(const QString &t, qreal px, int peso, QColor c)
{
    auto *l = vtTesto(t, vtFont(px, peso), c);
    // Plain text keeps Qt from reading characters such as < or & in the string as markup.
    l->setTextFormat(Qt::PlainText);
    return l;
}

// A 10 px dot with its caption. A radius of 5 on a side of 10 gives a full circle, while 3 gives a
// rounded square. The colour goes into the style sheet as #rrggbb, so any alpha in it is dropped.
QWidget *graficiPallino(QColor c, const QString &testo, bool quadrato)
{
    auto *w = new QWidget;
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(6);
    auto *dot = new QLabel;
    dot->setFixedSize(10, 10);
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: %2px;").arg(c.name()).arg(quadrato ? 3 : 5));
    l->addWidget(dot);
    l->addWidget(graficiTesto(testo, 12, 500, VtColors::textDim()));
    return w;
}

} // namespace

// ---- Previsioni ------------------------------------------------------------------------

QWidget *SituazioneScreen::_previsioni()
{
    // Needs m_dati to be loaded, since it is dereferenced without a check. The forecast is worked
    // out again at every build from m_dati, m_modo and m_saldoIniziale, so a change to the mode or
    // the balance only needs a rebuild of the tab, not a new load.
    const SituazioneData &d = *m_dati;
    const QList<MeseCassa> mesi = _buildPrevisioni(d, m_modo, m_saldoIniziale, ore_locali::oggi());
    const double massimo = massimoBarre(mesi);

    auto *w = new QWidget;
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(16);

    // Mode chips.
    auto *modi = new QHBoxLayout;
    modi->setSpacing(8);
    // The position of each label is the mode number passed to _buildPrevisioni: 0 puts overdue
    // items in the current month, 1 spreads them over six months, 2 leaves them out. Reordering
    // the labels without changing that method would attach the wrong rule to each chip.
    const QStringList etichette{QStringLiteral("Includi scadute nel mese corrente"),
                                QStringLiteral("Distribuiscile su 6 mesi"), QStringLiteral("Escludile")};
    for (int i = 0; i < 3; ++i) {
        // The mode must be stored before _mostraTab, because the rebuilt tab reads m_modo both for
        // the figures and for the chip shown as selected.
        auto *chip = new VtInterruttore(etichette[i], m_modo == i, [this, i] {
            m_modo = i;
            _mostraTab();
        });
        chip->setObjectName(QStringLiteral("situazioneModo%1").arg(i));
        modi->addWidget(chip);
    }
    modi->addStretch(1);
    l->addLayout(modi);

    // Bars.
    auto *barreChart = graficiChartVuoto();
    auto *entrate = new QBarSet(QStringLiteral("Crediti (entrate)"));
    auto *uscite = new QBarSet(QStringLiteral("Debiti (uscite)"));
    entrate->setColor(graficiVerde());
    entrate->setBorderColor(graficiVerde());
    uscite->setColor(graficiRosso());
    uscite->setBorderColor(graficiRosso());
    QStringList categorie;
    // Bars are matched to months by position only: the i-th value of each set stands over the i-th
    // category. The three lists must therefore be filled together and in the same order.
    for (const MeseCassa &m : mesi) {
        *entrate << m.entrate;
        *uscite << m.uscite;
        categorie << m.etichetta;
    }
    auto *barre = new QBarSeries;
    barre->append(entrate);
    barre->append(uscite);
    barre->setBarWidth(0.6);
    barreChart->addSeries(barre);
    auto *mesiAsse = new QBarCategoryAxis;
    mesiAsse->append(categorie);
    mesiAsse->setLabelsColor(VtColors::white(0.55));
    mesiAsse->setLabelsFont(vtFont(10));
    mesiAsse->setGridLineVisible(false);
    mesiAsse->setLinePen(Qt::NoPen);
    // An axis has to be added to the chart before a series can be attached to it, and the series
    // must already be on the chart too. The same order is kept for the value axis.
    barreChart->addAxis(mesiAsse, Qt::AlignBottom);
    barre->attachAxis(mesiAsse);
    auto *valori = new QValueAxis;
    graficiAsse(valori, 0, massimo);
    // Only the numbers are hidden; the grid lines set by graficiAsse still mark the quarters of
    // the range.
    valori->setLabelsVisible(false);
    barreChart->addAxis(valori, Qt::AlignLeft);
    barre->attachAxis(valori);

    auto *cardBarre = new QWidget;
    auto *bl = new QVBoxLayout(cardBarre);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->setSpacing(8);
    bl->addWidget(_titolo(QStringLiteral("Entrate e uscite previste")));
    auto *legenda = new QHBoxLayout;
    legenda->setSpacing(16);
    legenda->addWidget(graficiPallino(graficiVerde(), QStringLiteral("Crediti (entrate)"), false));
    legenda->addWidget(graficiPallino(graficiRosso(), QStringLiteral("Debiti (uscite)"), false));
    legenda->addStretch(1);
    bl->addLayout(legenda);
    bl->addWidget(graficiVista(barreChart, 240, QStringLiteral("situazioneBarre")));

    // Donut: a ring 0.42 r thick, from the top, clockwise.
    auto *ciambellaChart = graficiChartVuoto();
    auto *torta = new QPieSeries;
    // The hole is a share of the pie's radius: 0.58 leaves the remaining 0.42 as the ring.
    torta->setHoleSize(0.58);
    torta->setPieSize(1.0);
    torta->setPieStartAngle(0);
    torta->setPieEndAngle(360);
    // Slices are proportional to the two totals: 3000 of credits and 1000 of debts give 270 and 90
    // degrees. When both are zero there would be nothing to draw, so a single faint slice of value
    // 1 stands in as an empty ring.
    if (d.crediti + d.debiti > 0) {
        QPieSlice *c = torta->append(QStringLiteral("Crediti"), d.crediti);
        c->setColor(graficiVerde());
        c->setBorderWidth(0);
        c->setBorderColor(Qt::transparent);
        QPieSlice *dd = torta->append(QStringLiteral("Debiti"), d.debiti);
        dd->setColor(graficiRosso());
        dd->setBorderWidth(0);
        dd->setBorderColor(Qt::transparent);
    } else {
        QPieSlice *vuota = torta->append(QString(), 1);
        vuota->setColor(VtColors::white(0.08));
        vuota->setBorderColor(Qt::transparent);
    }
    ciambellaChart->addSeries(torta);
    auto *cardTorta = new QWidget;
    auto *tl = new QVBoxLayout(cardTorta);
    tl->setContentsMargins(0, 0, 0, 0);
    tl->setSpacing(8);
    tl->addWidget(_titolo(QStringLiteral("Crediti vs debiti")));
    tl->addWidget(graficiVista(ciambellaChart, 200, QStringLiteral("situazioneCiambella")));
    // Amounts come from the data and not from the slices, so the legend still shows zero for both
    // when the placeholder ring is drawn.
    const auto rigaLegenda = [&](QColor c, const QString &t, double v) {
        auto *h = new QHBoxLayout;
        h->addWidget(graficiPallino(c, t, true));
        h->addStretch(1);
        h->addWidget(graficiTesto(euro(v), 13, 700, Qt::white));
        tl->addLayout(h);
    };
    rigaLegenda(graficiVerde(), QStringLiteral("Crediti"), d.crediti);
    rigaLegenda(graficiRosso(), QStringLiteral("Debiti"), d.debiti);

    auto *coppia = new QHBoxLayout;
    coppia->setSpacing(16);
    coppia->addWidget(new GlassCard(cardBarre), 3, Qt::AlignTop);
    coppia->addWidget(new GlassCard(cardTorta), 2, Qt::AlignTop);
    l->addLayout(coppia);

    // Balance line over an area, with the zero line.
    double lo = 0;
    double hi = 0;
    for (const MeseCassa &m : mesi) {
        lo = std::min(lo, m.saldo);
        hi = std::max(hi, m.saldo);
    }
    // Equal bounds can only mean that all balances are zero or that there are no months. The range
    // is widened to -1 to 1 so that the axis keeps a height and the line runs through the middle.
    if (lo == hi) {
        lo = -1;
        hi = 1;
    }
    auto *lineaChart = graficiChartVuoto();
    auto *linea = new QLineSeries;
    // The lower edge of the area lies at lo and not at zero, so the fill always reaches the bottom
    // of the plot, even under negative balances.
    auto *base = new QLineSeries;
    for (int i = 0; i < mesi.size(); ++i) {
        linea->append(i, mesi[i].saldo);
        base->append(i, lo);
    }
    auto *area = new QAreaSeries(linea, base);
    QColor fondo = graficiIndaco();
    fondo.setAlphaF(0.18);
    area->setBrush(fondo);
    area->setPen(Qt::NoPen);
    lineaChart->addSeries(area);
    // The area has no pen, so the same points go into a second series that draws the stroke and
    // the month markers.
    auto *tratto = new QLineSeries;
    for (int i = 0; i < mesi.size(); ++i)
        tratto->append(i, mesi[i].saldo);
    tratto->setPen(QPen(graficiIndaco(), 2.4));
    tratto->setPointsVisible(true);
    tratto->setMarkerSize(5.2);
    tratto->setColor(graficiIndaco());
    lineaChart->addSeries(tratto);
    QLineSeries *zero = nullptr;
    // Zero gets its own line only when it falls strictly inside the range. Otherwise it coincides
    // with the top or bottom edge of the plot.
    if (lo < 0 && hi > 0) {
        zero = new QLineSeries;
        zero->append(0, 0);
        zero->append(std::max<qsizetype>(1, mesi.size() - 1), 0);
        zero->setPen(QPen(VtColors::white(0.25), 1));
        lineaChart->addSeries(zero);
    }
    // The month labels stand under the points.
    auto *asseX = new QCategoryAxis;
    // Twelve months give positions 0 to 11. The lower limit of 1 keeps the range from collapsing
    // to 0 to 0 when there is a single month or none; the zero line uses the same bound so that it
    // spans the full width.
    asseX->setRange(0, std::max<qsizetype>(1, mesi.size() - 1));
    // Each category ends at the index of its month. Placing labels on the value puts them under
    // the point, whereas the default would centre them between one point and the next.
    asseX->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    // QCategoryAxis ignores a label it already holds, so the labels must differ. Twelve
    // consecutive months never repeat a name.
    for (int i = 0; i < mesi.size(); ++i)
        asseX->append(mesi[i].etichetta, i);
    asseX->setLabelsColor(VtColors::white(0.55));
    asseX->setLabelsFont(vtFont(10));
    asseX->setGridLineVisible(false);
    asseX->setLinePen(Qt::NoPen);
    lineaChart->addAxis(asseX, Qt::AlignBottom);
    auto *asseY = new QValueAxis;
    graficiAsse(asseY, lo, hi);
    lineaChart->addAxis(asseY, Qt::AlignLeft);
    // Covers the area, the stroke and, when present, the zero line. It has to run after all of
    // them and both axes are on the chart: a series left unattached would not be scaled to the
    // same range as the others.
    for (QAbstractSeries *s : lineaChart->series()) {
        s->attachAxis(asseX);
        s->attachAxis(asseY);
    }

    auto *cardLinea = new QWidget;
    auto *ll = new QVBoxLayout(cardLinea);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->setSpacing(8);
    auto *testaLinea = new QHBoxLayout;
    testaLinea->addWidget(_titolo(QStringLiteral("Previsione finanziaria della cassa")), 1);
    auto *campo = new QLineEdit(m_saldoTesto);
    campo->setObjectName(QStringLiteral("situazioneSaldo"));
    campo->setPlaceholderText(QStringLiteral("0,00"));
    // This filters characters, not numbers: "1-2,,3" passes, so _salvaSaldo still has to parse the
    // text. The star also accepts an empty field, which matters because QLineEdit emits
    // returnPressed only while the validator finds the text acceptable.
    campo->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.,\\-]*")), campo));
    campo->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    auto *etichettaCampo = new VtCampo(QStringLiteral("Saldo iniziale cassa (€)"), campo);
    etichettaCampo->setFixedWidth(190);
    testaLinea->addWidget(etichettaCampo, 0, Qt::AlignTop);
    ll->addLayout(testaLinea);
    if (!m_saldoErrore.isEmpty()) {
        auto *err = graficiTesto(m_saldoErrore, 12, 600, graficiRosso());
        err->setObjectName(QStringLiteral("situazioneSaldoErrore"));
        err->setAlignment(Qt::AlignRight);
        ll->addWidget(err);
    }
    // textEdited fires for the user's typing and not for setText. It only remembers the text, so a
    // rebuild caused by a mode chip doesn't lose it; the forecast changes when Return is pressed.
    connect(campo, &QLineEdit::textEdited, this, [this](const QString &t) { m_saldoTesto = t; });
    // The member is refreshed first because _salvaSaldo reads m_saldoTesto and not the field.
    connect(campo, &QLineEdit::returnPressed, this, [this, campo] {
        m_saldoTesto = campo->text();
        _salvaSaldo();
    });
    ll->addWidget(graficiTesto(QStringLiteral("Saldo cumulato: parte dal saldo iniziale e somma entrate − uscite "
                                              "previste."),
                               12, 400, VtColors::textMut()));
    ll->addWidget(graficiVista(lineaChart, 220, QStringLiteral("situazioneLinea")));
    l->addWidget(new GlassCard(cardLinea));
    return w;
}

// Applies the typed balance. Valid text replaces m_saldoIniziale, is stored under the user's key
// and redraws the forecast; invalid text changes only the error message. Both paths end in a
// rebuild, because _previsioni is what shows the message and the figures.
void SituazioneScreen::_salvaSaldo()
{
    const auto valore = leggiSaldo(m_saldoTesto);
    if (!valore) {
        // The balance in effect stays; the field says why.
        m_saldoErrore = QStringLiteral("Importo non valido: scrivi ad esempio 1.500,50");
        _mostraTab();
        // Each build of the tab creates a new field, so it is looked up by name after the rebuild
        // and not through a pointer kept from before. It may be absent, hence the test.
        if (auto *c = findChild<QLineEdit *>(QStringLiteral("situazioneSaldo")))
            c->setFocus();
        return;
    }
    // Cleared before the rebuild, otherwise _previsioni would show the old message beside the new
    // balance.
    m_saldoErrore.clear();
    m_saldoIniziale = *valore;
    // Without a key the balance still applies to this screen but is not stored.
    if (const std::optional<QString> k = preferenze_utente::chiaveUtente(preferenze_utente::kSaldoIniziale))
        Platform::preferences().setDouble(*k, *valore);
    _mostraTab();
}

// ---- Geografica ------------------------------------------------------------------------

std::optional<QPointF> SituazioneScreen::coordinateProvincia(const QString &codice)
{
    // The match is case-sensitive: "MI" is found, "mi" is not. Callers upper-case the code first,
    // as puntiMappa does.
    const auto &t = graficiTabellaProvince();
    const auto it = t.constFind(codice);
    if (it == t.constEnd())
        return std::nullopt;
    return *it;
}

// Counts distinct codes in the hash, so a repeated row in the array would count once.
int SituazioneScreen::numeroProvince()
{
    return int(graficiTabellaProvince().size());
}

// Keeps the order of the rows and the label as written; only the lookup uses the upper-case form.
// Rows without coordinates are dropped, so the map can show fewer places than the province table,
// which reads the same list directly.
QList<SituazioneScreen::PuntoMappa> SituazioneScreen::puntiMappa(const QList<GeoRiga> &province)
{
    QList<PuntoMappa> out;
    for (const GeoRiga &r : province) {
        if (const auto c = coordinateProvincia(r.etichetta.toUpper()))
            out << PuntoMappa{r.totale, r.etichetta, *c};
    }
    return out;
}

double SituazioneScreen::raggioBolla(double fatt, double massimo)
{
    // With a maximum of 10000, a place at 10000 gets 32 px, one at 2500 gets 0.5 × 26 + 6 = 19 px
    // and one at 0 gets 6 px. Negative amounts are raised to 0 first, since the square root of a
    // negative ratio would be NaN.
    const double rapporto = massimo > 0 ? std::max(0.0, fatt / massimo) : 0.0;
    return std::sqrt(rapporto) * 26.0 + 6.0;
}

QList<SituazioneScreen::PuntoMappa> SituazioneScreen::puntiEtichettati(const QList<PuntoMappa> &punti)
{
    // Sorts a copy, so the caller's order is untouched. The stable sort lets rows with equal
    // amounts keep their order, which decides who gets the last label. With fewer than six points,
    // mid returns them all.
    QList<PuntoMappa> copia = punti;
    std::stable_sort(copia.begin(), copia.end(),
                     [](const PuntoMappa &a, const PuntoMappa &b) { return a.fatt > b.fatt; });
    return copia.mid(0, 6);
}

QWidget *SituazioneScreen::_mappaGeo()
{
    const QList<PuntoMappa> punti = puntiMappa(m_dati->geoProvince);
    // Starting at 0 means that if no amount is positive the maximum stays 0, and raggioBolla then
    // gives every bubble its minimum size.
    double m = 0;
    for (const PuntoMappa &p : punti)
        m = std::max(m, p.fatt);
    const QList<PuntoMappa> etichettati = puntiEtichettati(punti);
    QList<MappaGeo::Bolla> bolle;
    for (const PuntoMappa &p : punti) {
        MappaGeo::Bolla b;
        // PuntoMappa holds latitude in x and longitude in y, the reverse of the usual horizontal
        // and vertical reading.
        b.lat = p.point.x();
        b.lon = p.point.y();
        b.raggio = raggioBolla(p.fatt, m);
        bolle << b;
    }
    // Labels on the six largest (first occurrence of each, in the rows' order).
    for (const PuntoMappa &e : etichettati) {
        // The sorted copy no longer knows its row indexes, so each entry is matched back by label
        // and amount. The amounts are unchanged copies, so exact comparison works. The isEmpty
        // test skips bubbles already labelled: two identical rows among the six label two
        // different bubbles, not the same one twice.
        for (qsizetype i = 0; i < punti.size(); ++i) {
            if (bolle[i].etichetta.isEmpty() && punti[i].label == e.label && punti[i].fatt == e.fatt) {
                bolle[i].etichetta = e.label;
                break;
            }
        }
    }
    auto *mappa = new MappaGeo;
    mappa->setFixedHeight(440);
    mappa->setBolle(bolle);
    // These bounds enclose the whole table, whose latitudes run from 36.93 to 46.5 and longitudes
    // from 7.32 to 18.17. A row added outside them would call for wider values.
    mappa->adattaA(47.1, 6.6, 36.6, 18.6, 24);
    return mappa;
}

QWidget *SituazioneScreen::_geografica()
{
    const SituazioneData &d = *m_dati;
    // An empty province list replaces the whole tab, including the country table.
    if (d.geoProvince.isEmpty())
        return _vuoto(QStringLiteral("Nessuna fattura emessa."));
    auto *w = new QWidget;
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(16);

    auto *cm = new QWidget;
    auto *cml = new QVBoxLayout(cm);
    cml->setContentsMargins(0, 0, 0, 0);
    cml->setSpacing(4);
    cml->addWidget(_titolo(QStringLiteral("Mappa fatturato per provincia")));
    auto *nota = graficiTesto(QStringLiteral("Cartina interattiva (zoom e trascina): le bolle verdi indicano il "
                                             "fatturato per provincia."),
                              12, 400, VtColors::textMut());
    nota->setWordWrap(true);
    cml->addWidget(nota);
    cml->addSpacing(10);
    cml->addWidget(_mappaGeo());
    auto *cardMappa = new GlassCard(cm);
    cardMappa->setObjectName(QStringLiteral("situazioneMappaCard"));
    l->addWidget(cardMappa);

    // The total covers the full list, even the rows cut off by limite, so shares refer to
    // everything and not to the rows shown. With 30 provinces of 100 each, every row gets 100 /
    // 3000 = 0.033 and the 25 visible ones add up to about 0.83.
    const auto righeDi = [](const QList<GeoRiga> &lista, int limite) {
        double totale = 0;
        for (const GeoRiga &g : lista)
            totale += g.totale;
        // Avoids dividing by zero: when every amount is 0, each share comes out as 0.
        const double div = totale == 0 ? 1.0 : totale;
        QList<RigaTab> righe;
        // A negative limite means no limit. Otherwise the first rows are taken in the order
        // received, with no sorting here.
        for (qsizetype i = 0; i < lista.size() && (limite < 0 || i < limite); ++i)
            righe << RigaTab{lista[i].etichetta, QString::number(lista[i].documenti), euro(lista[i].totale),
                             lista[i].totale / div};
        return righe;
    };
    l->addWidget(_tabella(QStringLiteral("Per nazione"),
                          {QStringLiteral("Nazione"), QStringLiteral("Documenti"), QStringLiteral("Fatturato"),
                           QStringLiteral("% sul totale")},
                          righeDi(d.geoNazioni, -1), QStringLiteral("situazioneNazioni")));
    l->addWidget(_tabella(QStringLiteral("Per provincia"),
                          {QStringLiteral("Provincia"), QStringLiteral("Documenti"), QStringLiteral("Fatturato"),
                           QStringLiteral("% sul totale")},
                          righeDi(d.geoProvince, 25), QStringLiteral("situazioneProvince")));
    return w;
}
