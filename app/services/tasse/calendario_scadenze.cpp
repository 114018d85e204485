/*
 * Builds the tax deadlines of one year and answers what the screen, the recap and the PDF ask
 * about them. calcolaCalendario gathers the rows, sorts them by date and only then matches the
 * paid F24 forms to them. From there on a row is known by its position in righe: periodi,
 * copertura, arretrata and prossima all hold such positions, so righe must not be reordered or
 * changed afterwards. residuo() is the shared measure of what is left on a row, used by the
 * totals, the tiles and the recap.
 */
#include "services/tasse/calendario_scadenze.h"

#include "arrotondamento.h"
#include "services/fatture/fatture_service.h"
#include "services/fisco/tax_engine.h"
#include "services/tasse/saldo_precedente.h"
#include "services/tasse/scadenze_builder.h"
#include "utils/numero_italiano.h"

#include <QLocale>

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

// Amounts up to and including one cent count as nothing: a row of 100.00 covered for 99.99 is
// treated as paid.
constexpr double kCalendarioSoglia = 0.01;

// The year is stored as text, so it is compared as text after trimming: "2024 " matches 2024,
// "2024/25" does not. With duplicates the first in the list wins.
std::optional<Bilancio> bilancioDellAnno(const QList<Bilancio> &bilanci, int anno)
{
    const QString testo = QString::number(anno);
    for (const Bilancio &b : bilanci)
        if (b.anno.trimmed() == testo)
            return b;
    return std::nullopt;
}

double imponibileFattureCalendario(const QList<FatturaDoc> &fatture, bool emesse)
{
    double s = 0;
    for (const FatturaDoc &f : fatture)
        if (f.emessa == emesse)
            s += f.imponibile;
    return s;
}

QString maiuscolaInizialeCalendario(const QString &t)
{
    return t.isEmpty() ? t : t.left(1).toUpper() + t.mid(1);
}

} // namespace

// Revenue and costs choose their source separately, and a missing or zero figure in the balance
// sheet falls back to the invoices. Example: a 2024 sheet with revenue 50000 and costs 0, plus
// received invoices for 8000, gives 50000 and 8000.
RicaviCostiAnno ricaviCostiAnno(const QList<Bilancio> &bilanci, const QList<FatturaDoc> &fattureAnno, int anno)
{
    RicaviCostiAnno rc;
    const std::optional<Bilancio> bilancio = bilancioDellAnno(bilanci, anno);
    const bool ricaviDaBilancio = bilancio && bilancio->ricavi && *bilancio->ricavi > 0;
    const double ricaviFatture = imponibileFattureCalendario(fattureAnno, true);
    const double costiFatture = imponibileFattureCalendario(fattureAnno, false);
    rc.ricavi = ricaviDaBilancio ? *bilancio->ricavi : ricaviFatture;
    rc.costi = bilancio && bilancio->costi && *bilancio->costi > 0 ? *bilancio->costi : costiFatture;
    // The label follows the revenue alone: in the example above it reads "bilancio 2024" although
    // the costs come from invoices.
    if (ricaviDaBilancio)
        rc.fonte = QStringLiteral("bilancio ") + QString::number(anno);
    else if (ricaviFatture > 0 || costiFatture > 0)
        rc.fonte = QStringLiteral("fatture ") + QString::number(anno);
    return rc;
}

// For days still ahead; tile() calls it only for rows that are not past.
QString parolaGiorni(int giorni)
{
    return giorni == 0 ? QStringLiteral("oggi")
                       : QStringLiteral("tra ") +
                             NumeroItaliano::conteggio(giorni, QStringLiteral("giorno"), QStringLiteral("giorni"));
}

// adesso is stored in the result, so later calls to tile() and riepilogo() judge the deadlines by
// the same instant as the totals computed here.
CalendarioScadenze calcolaCalendario(const FontiScadenze &f, int anno, const QDateTime &adesso,
                                     const RatesConfig &rates)
{
    CalendarioScadenze c;
    c.anno = anno;
    c.adesso = adesso;
    c.rates = rates;
    // Without a profile these two fields take defaults, but calendarioRegime below still receives
    // the missing profile as it is.
    c.regime = f.profilo ? f.profilo->tipoSoggetto : TipoSoggetto::forfettario;
    c.cassa = f.profilo ? f.profilo->cassa : CassaInps::gestioneSeparata;
    const CalendarioRegime regime =
        calendarioRegime(f.profilo, f.incassi, f.pagateRegistro, f.fattureAnno, f.bilanci, anno, rates);
    c.ricavi = regime.ricavi;
    c.costi = regime.costi;
    c.fonte = regime.fonte.value_or(QStringLiteral("fatture ") + QString::number(anno));
    FontiAnnoPrecedente precedente;
    precedente.incassi = f.incassiPrecedenti;
    precedente.pagateRegistro = f.pagateRegistroPrecedenti;
    precedente.fatture = f.fatturePrecedenti;
    precedente.f24 = f.f24Precedenti;
    QList<Scadenza> righe =
        conSaldoPrecedente(regime.righe, saldoAnnoPrecedente(f.profilo, precedente, f.bilanci, anno, rates));
    righe << ScadenzeBuilder::righeRitenute(anno, f.passive);

    // VAT rows go after the builder's, each with its period.
    QList<std::optional<PeriodoIva>> periodoDi(righe.size());
    // periodoDi starts with one empty entry for each row gathered so far. From here on, a row
    // added to righe needs an entry there too, or the periods end up on the wrong rows.
    if (c.regime != TipoSoggetto::forfettario && f.profilo && f.profilo->periodicitaIva) {
        c.periodicitaIva = f.profilo->periodicitaIva;
        QList<MovIva> movimenti;
        movimenti.reserve(f.fattureAnno.size() + f.fatturePrecedenti.size());
        for (const FatturaDoc &d : f.fattureAnno)
            movimenti << d.mov();
        for (const FatturaDoc &d : f.fatturePrecedenti)
            movimenti << d.mov();
        const QList<PeriodoIva> periodi = IvaEngine::calcola(anno, movimenti, *f.profilo->periodicitaIva);
        // A period for which rigaIva gives no row adds nothing to either list.
        for (const PeriodoIva &p : periodi)
            if (const std::optional<Scadenza> r = ScadenzeBuilder::rigaIva(p)) {
                righe << *r;
                periodoDi << p;
            }
    }

    // Stable sort by date, the periods carried along.
    std::vector<int> ordine(size_t(righe.size()));
    // Positions are sorted instead of rows, so that both lists can be read in the same new order.
    // On equal dates the VAT rows stay last, after the withholding rows.
    std::iota(ordine.begin(), ordine.end(), 0);
    std::stable_sort(ordine.begin(), ordine.end(),
                     [&righe](int a, int b) { return righe.at(a).data < righe.at(b).data; });
    c.righe.reserve(righe.size());
    for (int i : ordine) {
        // The size before the append is the position the row is about to take. If ordine is {2, 0,
        // 1} and row 2 has a period, it is stored under key 0; appending first would shift every
        // key by one.
        if (periodoDi.at(i))
            c.periodi.insert(int(c.righe.size()), *periodoDi.at(i));
        c.righe << righe.at(i);
    }

    // Forms not marked as paid are left out here, so they never lower a residual; those still to
    // pay travel separately in daPagare.
    for (const QList<F24Pagamento> *lista : {&f.f24Anno, &f.f24AnnoDopo})
        for (const F24Pagamento &p : *lista)
            if (p.pagato)
                c.pagati << p;
    c.daPagare = f.f24DaPagare;
    std::stable_sort(c.daPagare.begin(), c.daPagare.end(),
                     [](const F24Pagamento &a, const F24Pagamento &b) { return a.data < b.data; });

    // Has to follow the sort, because the coverage refers to rows by position, and to precede the
    // totals, because residuo() reads it.
    c.copertura = abbinaF24AlleScadenze(c.pagati, c.righe);

    // Totals of the amounts as shown, each in cents: the recap, the summary
    // and the PDF add up to the same figure.
    double stimato = 0;
    // Example: rows of 100.10 and 50.00 with 60.10 covered on the first give an estimate of 150.10
    // and 90.00 left.
    double resta = 0;
    for (int i = 0; i < c.righe.size(); ++i)
        if (const auto &importo = c.righe.at(i).importo) {
            stimato += arrotondaCentesimi(*importo);
            resta += c.residuo(i);
        }
    c.totaleStimato = arrotondaCentesimi(stimato);
    // Adds the whole forms, including any part that matches no row of the calendar.
    double pagato = 0;
    for (const F24Pagamento &p : std::as_const(c.pagati))
        pagato += p.totale;
    c.pagatoF24 = arrotondaCentesimi(pagato);
    // totaleStimato less what the forms cover (never more than a row's amount).
    c.daVersare = std::max(0.0, arrotondaCentesimi(resta));

    // The rows are in date order, so the first hit on each side is the oldest overdue deadline and
    // the nearest one to come. Rows without an amount or already settled are passed over.
    for (int i = 0; i < c.righe.size(); ++i) {
        const Scadenza &s = c.righe.at(i);
        if (!s.importo || c.residuo(i) <= kCalendarioSoglia)
            continue;
        if (s.passata(adesso)) {
            if (!c.arretrata)
                c.arretrata = i;
        } else if (!c.prossima) {
            c.prossima = i;
        }
    }
    return c;
}

double CalendarioScadenze::residuo(int riga) const
{
    // In cents: a residual of one cent is one cent, whatever the binary
    // remainder of the subtraction.
    const Scadenza &s = righe.at(riga);
    // Example: 100 - 99.99 comes out slightly above 0.01 in binary and would miss the threshold;
    // rounded to cents it is 0.01 and counts as settled.
    return s.importo ? arrotondaCentesimi(*s.importo - copertura.copertoDi(riga)) : 0.0;
}

bool CalendarioScadenze::haImporti() const
{
    return std::any_of(righe.cbegin(), righe.cend(), [](const Scadenza &s) { return s.importo && *s.importo > 0; });
}

// Works out the facts first (paid, part-paid, in credit), then the state word and colour, and last
// the label, which may replace the word. riga must be a valid position in righe.
StatoTile CalendarioScadenze::tile(int riga) const
{
    const Scadenza &s = righe.at(riga);
    StatoTile t;
    t.giorni = s.giorniMancanti(adesso);
    t.passata = s.passata(adesso);
    t.coperto = copertura.copertoDi(riga);
    t.conImporto = s.importo && *s.importo > 0;
    t.residuo = t.conImporto ? residuo(riga) : 0.0;
    t.match = f24Match(s, pagati);
    // With a positive amount only the residual decides. With no amount at all, a matching paid
    // form is enough. An amount of exactly zero does not count as paid.
    t.pagata = t.conImporto ? t.residuo <= kCalendarioSoglia : (!s.importo && t.match.has_value());
    // Example: 200 covered out of 500 leaves 300, a part payment; with all 500 covered the row is
    // paid instead.
    t.acconto = t.conImporto && t.coperto > kCalendarioSoglia && t.residuo > kCalendarioSoglia;
    // Only VAT rows have an entry in periodi. The annual balance is excluded, and interest counts
    // as part of what is due.
    if (const auto it = periodi.constFind(riga); it != periodi.constEnd())
        t.aCredito = !it->saldoAnnuale && it->daVersare + it->interessi <= kCalendarioSoglia;

    // A deadline passed with something left is overdue, even when partly
    // paid: its residual must not read as a plain instalment.
    if (t.pagata) {
        t.parola = QStringLiteral("pagata");
        t.colore = ColoriScadenze::verde();
    } else if (t.passata) {
        t.parola = QStringLiteral("scaduta");
        t.colore = ColoriScadenze::rosso();
    } else if (t.acconto) {
        t.parola = QStringLiteral("acconto");
        t.colore = ColoriScadenze::viola();
    } else {
        t.parola = parolaGiorni(t.giorni);
        // The colour changes after 30 days: 30 is still ambra, 31 is rosa.
        t.colore = t.giorni > 30 ? ColoriScadenze::rosa() : ColoriScadenze::ambra();
    }
    // A reminder or a credit replaces the label only; parola and colore keep the state found
    // above, even for a deadline already past.
    if (s.promemoria)
        t.etichetta = QStringLiteral("niente da versare");
    else if (t.aCredito)
        t.etichetta = QStringLiteral("a credito");
    else
        t.etichetta = t.parola;
    t.coloreEtichetta = s.promemoria || t.aCredito ? ColoriScadenze::verde() : t.colore;
    // VAT rows keep viola on the badge whatever their state, while the label colour still shows
    // it.
    t.coloreBadge = s.tipo == TipoScadenza::iva ? ColoriScadenze::viola() : t.coloreEtichetta;
    t.bordoVerde = t.pagata || s.promemoria;
    return t;
}

// What was paid comes from the coverage, by category, and what is left comes from the residuals of
// the rows. Sections at or below the threshold stay unset.
RiepilogoAnno CalendarioScadenze::riepilogo() const
{
    RiepilogoAnno r;
    const double inps = copertura.copertoPerCategoria(QStringLiteral("inps"));
    if (inps > kCalendarioSoglia) {
        RigaRiepilogo riga{QStringLiteral("Contributi INPS"), inps, {}, false};
        double precedente = 0;
        for (int i = 0; i < righe.size(); ++i)
            if (righe.at(i).annoPrecedente)
                precedente += copertura.copertoDi(i);
        if (precedente > kCalendarioSoglia)
            riga.nota =
                QStringLiteral("di cui %1 è il saldo dell'anno scorso, versato a febbraio").arg(euro2(precedente));
        r.inps = riga;
    }
    const double imposte = copertura.copertoPerCategoria(QStringLiteral("imposta"));
    if (imposte > kCalendarioSoglia)
        r.imposte = RigaRiepilogo{QStringLiteral("Imposte"), imposte, {}, false};
    const double iva = copertura.copertoPerCategoria(QStringLiteral("iva"));
    if (iva > kCalendarioSoglia)
        r.iva = RigaRiepilogo{QStringLiteral("IVA"), iva, {}, false};
    for (const PiuDelDovutoF24 &p : copertura.piuDelDovuto) {
        // A surplus may carry a position outside righe; the title is then empty, since at() must
        // not be called out of range.
        const QString titolo =
            p.scadenza >= 0 && p.scadenza < righe.size() ? righe.at(p.scadenza).titolo.toLower() : QString();
        r.piuDelDovuto << RigaRiepilogo{QStringLiteral("In più su ") + titolo, p.importo,
                                        QStringLiteral("la stima dell'app era più bassa del dovuto vero"), false};
    }
    QStringList nomi;
    // QHash keeps no order, so nomi remembers the names as first met. Example: A 10, B 5, A 7
    // becomes A 17, then B 5.
    QHash<QString, double> somme;
    for (const FuoriCalendarioF24 &fc : copertura.fuoriCalendario) {
        if (!somme.contains(fc.nome))
            nomi << fc.nome;
        somme[fc.nome] += fc.importo;
    }
    for (const QString &n : std::as_const(nomi))
        r.fuoriCalendario << RigaRiepilogo{maiuscolaInizialeCalendario(n), somme.value(n),
                                           QStringLiteral("non è una scadenza di Vantoro, ma è dovuto lo stesso"),
                                           false};
    if (copertura.residuoNonAbbinato > kCalendarioSoglia)
        r.senzaCausale =
            RigaRiepilogo{QStringLiteral("Senza causale riconosciuta"), copertura.residuoNonAbbinato, {}, false};
    r.totalePagato = copertura.totalePagato();
    r.notaCompensazione = copertura.notaCompensazione(pagatoF24);

    double resta = 0;
    for (int i = 0; i < righe.size(); ++i) {
        const Scadenza &s = righe.at(i);
        const double res = residuo(i);
        if (!s.importo || res <= kCalendarioSoglia)
            continue;
        const bool scaduta = s.giorniMancanti(adesso) < 0;
        RigaRiepilogo riga{s.titolo + QStringLiteral(" · ") +
                               QLocale().toString(s.data.date(), QStringLiteral("d MMM")),
                           res, scaduta ? QStringLiteral("già scaduta") : QString(), scaduta};
        // The warning is appended, so an overdue row keeps "già scaduta" in front of it.
        if (s.soloPrimoAcconto && !s.avvertenza.isEmpty())
            riga.nota = riga.nota.isEmpty() ? s.avvertenza : riga.nota + QStringLiteral(" · ") + s.avvertenza;
        r.resta << riga;
        resta += res;
    }
    // The residuals are already in cents; this rounding removes the binary remainder their sum can
    // gather.
    r.totaleDaVersare = arrotondaCentesimi(resta);
    return r;
}

// Paid rows are listed too, with the full amount beside the covered part: 500 with 200 covered
// gives importo 500 and pagato 200. The list is empty exactly when haImporti() is false.
QList<F24Riga> CalendarioScadenze::righePdf() const
{
    QList<F24Riga> out;
    for (int i = 0; i < righe.size(); ++i) {
        const Scadenza &s = righe.at(i);
        if (!s.importo || *s.importo <= 0)
            continue;
        F24Riga r;
        r.scadenza = s.data;
        r.descrizione = s.titolo;
        r.codiceTributo = codiceTributo(s);
        r.importo = *s.importo;
        r.pagato = copertura.copertoDi(i);
        if (s.soloPrimoAcconto)
            r.avvertenza = s.avvertenza;
        out << r;
    }
    return out;
}
