/*
 * Converts customers, issued invoices and archive records into SituazioneVoce values, then adds
 * those up into one year's SituazioneData. The conversion functions touch no shared state, while
 * conta sends each voce by its source to the registry, the issued side or the received side. The
 * order of the calls matters: a missing buyer's place is looked up in the customers counted so
 * far, and an archive invoice is dropped when its key is among those of the register. Open items
 * are collected whatever their year, the other totals only from documents of the year. At the end
 * risultato derives the profit, sorts the lists and empties the counter.
 */
#include "services/cruscotto/situazione_conteggio.h"
#include "utils/segno_ricavo.h"

#include "models/valori.h"
#include "services/fatture/scadenzario_service.h"
#include "utils/istanti_locali.h"

#include <QDateTime>

#include <algorithm>
#include <numeric>

namespace {

QString situazioneTestoPulito(const QVariant &v)
{
    // Trimmed and in capitals, so that " mi " and "MI" make one group and a VAT number typed in
    // either case finds its registry entry.
    return valori::comeTesto(v).trimmed().toUpper();
}

QString situazioneNome(const QString &controparte)
{
    const QString nome = controparte.trimmed();
    // Blank names share the one dash, so all their invoices add up under a single counterpart.
    return nome.isEmpty() ? QStringLiteral("—") : nome;
}

// Place and lines of an issued invoice of the year, from its payload's
// buyer and lines.
void situazioneLuogoERighe(SituazioneVoce &v, const ScadenzaFattura &s, const QVariant &payloadV)
{
    // A payload that is not a map reads as an empty one: place and lines stay empty, and the
    // defaults are chosen later, when the voce is counted.
    const QVariantMap payload = valori::mappa(payloadV) ? payloadV.toMap() : QVariantMap();
    const QVariant cessV = payload.value(QStringLiteral("cessionario"));
    const bool haCess = valori::mappa(cessV);
    const QVariantMap cess = haCess ? cessV.toMap() : QVariantMap();
    v.provincia = haCess ? situazioneTestoPulito(cess.value(QStringLiteral("provincia"))) : QString();
    v.nazione = haCess ? situazioneTestoPulito(cess.value(QStringLiteral("nazione"))) : QString();
    // The VAT number is kept only if the province or the country is missing. The invoice's own
    // number comes first, the buyer's only when that is blank.
    if (v.provincia.isEmpty() || v.nazione.isEmpty()) {
        QString piva = s.contropartePiva.value_or(QString());
        if (piva.trimmed().isEmpty() && haCess)
            piva = valori::comeTesto(cess.value(QStringLiteral("piva")));
        v.pivaRegistro = piva.trimmed().toUpper();
    }
    v.nome = situazioneNome(s.controparte);

    const QVariant righeV = payload.value(QStringLiteral("righe"));
    if (!valori::lista(righeV))
        return;
    const QVariantList righe = righeV.toList();
    for (const QVariant &rv : righe) {
        if (!valori::mappa(rv))
            continue;
        const QVariantMap r = rv.toMap();
        const QVariant descV = r.value(QStringLiteral("descrizione"));
        // A missing description and one of spaces alone both become "Prodotto", so unnamed lines
        // gather in one product instead of an empty-named row.
        QString descrizione = valori::nullo(descV) ? QStringLiteral("Prodotto") : valori::comeTesto(descV).trimmed();
        if (descrizione.isEmpty())
            descrizione = QStringLiteral("Prodotto");
        // A line without a quantity counts as one piece and one without a price as free: a price
        // of 50 alone gives a revenue of 50, a quantity of 3 alone gives 3 pieces and 0.
        const double q = valori::doubleOpt(r, QStringLiteral("quantita")).value_or(1.0);
        const double prezzo = valori::doubleOpt(r, QStringLiteral("prezzoUnitario")).value_or(0.0);
        v.righe << SituazioneRiga{std::move(descrizione), q, prezzo};
    }
}

// An invoice's month, whether it is of the year, and its amounts.
void situazioneCifre(SituazioneVoce &v, const ScadenzaFattura &s, int anno)
{
    // The local day decides the year and the month: at UTC+1 an invoice stamped 31 December 23:30
    // UTC belongs to January of the next year.
    const QDate data = ore_locali::giorno(s.data);
    v.delliAnno = data.year() == anno;
    v.mese = data.month();
    v.imponibile = s.imponibile;
    v.imposta = s.imposta;
    v.importo = s.importo;
}

// The invoice as an open item, while something of it is still due.
void situazioneAperta(SituazioneVoce &v, ScadenzaFattura s)
{
    // The year is not looked at here: an invoice of an earlier year with something left to pay is
    // still an open item.
    if (!s.saldata() && s.residuo() > 0) {
        s.payload.reset();
        v.aperta = std::move(s);
    }
}

// The figures of an issued invoice or credit note, and its open item.
void situazioneAttiva(SituazioneVoce &v, ScadenzaFattura s, int anno, const situazione_voce::Payload &payload)
{
    // Everything needed from s is read before the last step, which moves it into the open item. A
    // credit note takes no place or lines and is not kept as an open item.
    v.nota = s.isNotaCredito();
    situazioneCifre(v, s, anno);
    if (v.delliAnno && !v.nota)
        situazioneLuogoERighe(v, s, payload());
    else if (v.delliAnno)
        v.nome = situazioneNome(s.controparte);
    if (!v.nota)
        situazioneAperta(v, std::move(s));
}

} // namespace

namespace situazione_voce {

SituazioneVoce cliente(const QVariantMap &dati)
{
    SituazioneVoce v;
    v.fonte = SituazioneVoce::Fonte::cliente;
    v.pivaRegistro = situazioneTestoPulito(dati.value(QStringLiteral("piva")));
    // Without a VAT number no invoice could find this customer, so the voce goes back empty and
    // conta passes over it.
    if (v.pivaRegistro.isEmpty())
        return v;
    const QVariant naz = dati.value(QStringLiteral("nazione"));
    v.provincia = situazioneTestoPulito(dati.value(QStringLiteral("provincia")));
    // Only a missing or null country becomes "IT" here. A blank one stays empty, and gets "IT"
    // when an invoice that looks it up is counted.
    v.nazione = valori::nullo(naz) ? QStringLiteral("IT") : situazioneTestoPulito(naz);
    return v;
}

SituazioneVoce emessa(const QString &id, const QVariantMap &dati, int anno, const Payload &payload)
{
    SituazioneVoce v;
    v.fonte = SituazioneVoce::Fonte::registro;
    ScadenzaFattura s = ScadenzaFattura::fromEmessaRaw(id, dati);
    // An invoice without a number gets no key: two of them could not be told apart, so neither is
    // taken for a copy of the other.
    if (!s.numero.value_or(QString()).trimmed().isEmpty())
        v.chiave = ScadenzarioService::chiaveDedup(s);
    situazioneAttiva(v, std::move(s), anno, payload);
    return v;
}

SituazioneVoce archivio(const QString &id, const QVariantMap &dati, int anno, const Payload &payload)
{
    SituazioneVoce v;
    const QVariant emessa = dati.value(QStringLiteral("emessa"));
    // Only a stored boolean false makes a received invoice. A missing value, or the text "false",
    // leaves the record among the issued ones.
    if (emessa.typeId() == QMetaType::Bool && !emessa.toBool()) {
        v.fonte = SituazioneVoce::Fonte::passiva;
        ScadenzaFattura s = ScadenzaFattura::fromPassiva(id, dati);
        situazioneCifre(v, s, anno);
        if (v.delliAnno)
            v.nome = situazioneNome(s.controparte);
        situazioneAperta(v, std::move(s));
        return v;
    }
    v.fonte = SituazioneVoce::Fonte::archivio;
    ScadenzaFattura s = ScadenzaFattura::fromEmessaImportata(id, dati);
    if (!s.numero.value_or(QString()).trimmed().isEmpty())
        v.chiave = ScadenzarioService::chiaveDedup(s);
    // A mirror of a register invoice is left out before its year is looked
    // at: what fails there fails only an invoice that counts.
    try {
        situazioneAttiva(v, std::move(s), anno, payload);
    } catch (...) {
        // The key is already set, so conta can still recognise a copy of a register invoice and
        // drop it with its error. Otherwise it rethrows before the half-filled figures are
        // counted. What is thrown above the try leaves this function at once.
        v.errore = std::current_exception();
        v.erroreSeContata = true;
    }
    return v;
}

} // namespace situazione_voce

void SituazioneConteggio::Chiavi::aggiungi(QString chiave)
{
    // The hash picks the part, and contiene must pick it the same way or it would look in the
    // wrong set: a hash of 130 gives part 2 in both. It is taken before the key is moved away
    // below.
    Parte &p = m_parti[qHash(chiave) % kParti];
    std::lock_guard<std::mutex> lock(p.mx);
    p.chiavi.insert(std::move(chiave));
}

bool SituazioneConteggio::Chiavi::contiene(const QString &chiave) const
{
    const Parte &p = m_parti[qHash(chiave) % kParti];
    std::lock_guard<std::mutex> lock(p.mx);
    return p.chiavi.contains(chiave);
}

// The reference points into a vector that may move when a new key is added, so use it before the
// next call on the same group.
SituazioneConteggio::Acc &SituazioneConteggio::Gruppi::di(const QString &k)
{
    auto it = indice.constFind(k);
    if (it != indice.constEnd())
        return acc[size_t(*it)];
    // The size before the append is the new entry's place: the third key gets 2 in the index, and
    // both chiavi and acc hold it at position 2.
    indice.insert(k, int(acc.size()));
    chiavi << k;
    acc.emplace_back();
    return acc.back();
}

SituazioneConteggio::SituazioneConteggio(int anno) : m_anno(anno)
{
    // All twelve months exist from the start, so month m is found at m - 1 and a month without
    // invoices still shows, with zeros.
    for (int m = 1; m <= 12; ++m)
        m_mesi << MeseTri{m};
}

void SituazioneConteggio::conta(SituazioneVoce &&v)
{
    // Checked before the source, because a voce made only to carry an error still has the default
    // one.
    if (v.errore && !v.erroreSeContata)
        std::rethrow_exception(v.errore);
    switch (v.fonte) {
    case SituazioneVoce::Fonte::cliente:
        // A later customer with the same VAT number replaces an earlier one.
        if (!v.pivaRegistro.isEmpty())
            m_registro.insert(v.pivaRegistro, Sede{std::move(v.provincia), std::move(v.nazione)});
        return;
    case SituazioneVoce::Fonte::registro:
        // Added for invoices of other years too: an unpaid one may also be in the archive, and its
        // copy would count the same credit twice.
        if (!v.chiave.isEmpty())
            m_chiaviRegistro.aggiungi(v.chiave);
        _attiva(std::move(v));
        return;
    case SituazioneVoce::Fonte::archivio:
        // The same invoice (year, type and number) already in the register.
        if (!v.chiave.isEmpty() && m_chiaviRegistro.contiene(v.chiave))
            return;
        if (v.errore)
            std::rethrow_exception(v.errore);
        _attiva(std::move(v));
        return;
    case SituazioneVoce::Fonte::passiva:
        _passiva(std::move(v));
        return;
    }
}

void SituazioneConteggio::_attiva(SituazioneVoce &&v)
{
    if (v.delliAnno) {
        // Safe to index only inside this test: an invalid date has month 0, but also year 0, so it
        // is not of the year.
        MeseTri &mese = m_mesi[v.mese - 1];
        if (v.nota) {
            // Positive amounts that lower the year, whatever the stored sign.
            m_imponibileG -= segno_ricavo::ricavo(v.imponibile, true);
            m_ivaG -= segno_ricavo::ricavo(v.imposta, true);
            mese.noteCredito -= segno_ricavo::ricavo(v.importo, true);
            mese.ivaEmessa += segno_ricavo::ricavo(v.imposta, true);
            // It lowers what its customer was invoiced, net as the rest.
            m_clienti.di(v.nome).somma -= segno_ricavo::ricavo(v.imponibile, true);
        } else {
            ++m_out.nEmesse;
            m_imponibileF += v.imponibile;
            m_ivaF += v.imposta;
            mese.fatturato += v.importo;
            mese.ivaEmessa += v.imposta;
            _luogoClienteProdotti(v);
        }
    }
    if (v.aperta) {
        // The amount due is read before the item is moved out on the next line.
        m_out.crediti += v.aperta->residuo();
        m_crediti.push_back(std::move(*v.aperta));
    }
}

void SituazioneConteggio::_passiva(SituazioneVoce &&v)
{
    if (v.delliAnno) {
        ++m_out.nRicevute;
        // The year's costs are net of VAT, while the month's costs and the supplier's total below
        // take the full amount of the invoice.
        m_out.costi += v.imponibile;
        m_out.ivaAcquisti += v.imposta;
        MeseTri &mese = m_mesi[v.mese - 1];
        mese.costi += v.importo;
        mese.ivaRicevuta += v.imposta;
        Acc &f = m_fornitori.di(v.nome);
        ++f.n;
        f.somma += v.importo;
    }
    if (v.aperta) {
        m_out.debiti += v.aperta->residuo();
        m_debiti.push_back(std::move(*v.aperta));
    }
}

void SituazioneConteggio::_luogoClienteProdotti(const SituazioneVoce &v)
{
    // Place: the payload's buyer, then the registry by VAT number.
    QString provincia = v.provincia;
    QString nazione = v.nazione;
    // Each missing half is filled on its own: a buyer with province "MI" and no country,
    // registered as "RM" and "CH", counts under "MI" and "CH".
    if ((provincia.isEmpty() || nazione.isEmpty()) && !v.pivaRegistro.isEmpty()) {
        const auto it = m_registro.constFind(v.pivaRegistro);
        if (it != m_registro.constEnd()) {
            if (provincia.isEmpty())
                provincia = it->provincia;
            if (nazione.isEmpty())
                nazione = it->nazione;
        }
    }
    if (provincia.isEmpty())
        provincia = QStringLiteral("N/D");
    if (nazione.isEmpty())
        nazione = QStringLiteral("IT");
    // These references stay good side by side because each comes from a different group, and
    // adding to one does not move the others.
    Acc &p = m_province.di(provincia);
    ++p.n;
    p.somma += v.imponibile;
    Acc &n = m_nazioni.di(nazione);
    ++n.n;
    n.somma += v.imponibile;

    // Net of VAT, as the products beside them.
    Acc &c = m_clienti.di(v.nome);
    ++c.n;
    c.somma += v.imponibile;

    // For products somma holds the pieces and somma2 the revenue: 3 pieces at 20 add 3 and 60. The
    // revenue comes from the lines, not from the invoice's taxable amount, so the two totals may
    // differ.
    for (const SituazioneRiga &r : v.righe) {
        Acc &a = m_prodotti.di(r.descrizione);
        a.somma += r.quantita;
        a.somma2 += r.quantita * r.prezzo;
    }
}

QList<ScadenzaFattura> SituazioneConteggio::_perScadenza(std::deque<ScadenzaFattura> aperte)
{
    // Their places sorted, not the items: each is moved once, into a list
    // of its final size.
    std::vector<qsizetype> ordine(aperte.size());
    std::iota(ordine.begin(), ordine.end(), 0);
    // Earliest due first, and equal dates keep the order in which they were counted. Items due on
    // 20, 5 and 12 May give the places 1, 2, 0.
    std::stable_sort(ordine.begin(), ordine.end(), [&aperte](qsizetype a, qsizetype b) {
        return aperte[size_t(a)].scadenza < aperte[size_t(b)].scadenza;
    });
    QList<ScadenzaFattura> out;
    out.reserve(qsizetype(aperte.size()));
    for (const qsizetype i : ordine)
        out << std::move(aperte[size_t(i)]);
    return out;
}

QList<GeoRiga> SituazioneConteggio::_righeGeo(const Gruppi &g)
{
    QList<GeoRiga> out;
    out.reserve(g.chiavi.size());
    for (qsizetype i = 0; i < g.chiavi.size(); ++i)
        out << GeoRiga{g.chiavi[i], g.acc[size_t(i)].n, g.acc[size_t(i)].somma};
    // Largest total first; the stable sort leaves equal totals in first-seen order.
    std::stable_sort(out.begin(), out.end(), [](const GeoRiga &a, const GeoRiga &b) { return a.totale > b.totale; });
    return out;
}

QList<ContoRiga> SituazioneConteggio::_righeConto(const Gruppi &g)
{
    QList<ContoRiga> out;
    out.reserve(g.chiavi.size());
    // A customer with only a credit note this year was invoiced nothing in it.
    for (qsizetype i = 0; i < g.chiavi.size(); ++i)
        if (g.acc[size_t(i)].n > 0)
            out << ContoRiga{g.chiavi[i], g.acc[size_t(i)].n, g.acc[size_t(i)].somma};
    std::stable_sort(out.begin(), out.end(),
                     [](const ContoRiga &a, const ContoRiga &b) { return a.totale > b.totale; });
    return out;
}

// Call it once, after the last conta: it moves the open items and the totals out, so the counter
// is spent afterwards.
SituazioneData SituazioneConteggio::risultato() &&
{
    SituazioneData &out = m_out;
    out.fatturato = m_imponibileF - m_imponibileG;
    out.ivaVendite = m_ivaF - m_ivaG;
    out.utile = out.fatturato - out.costi;
    // A year without revenue has margin 0 instead of a division by zero. With 1000 of revenue and
    // 400 of costs the profit is 600 and the margin 0.6.
    out.margine = out.fatturato == 0 ? 0.0 : out.utile / out.fatturato;

    out.creditiAperti = _perScadenza(std::move(m_crediti));
    out.debitiAperti = _perScadenza(std::move(m_debiti));

    // Three months from t * 3: for t = 1 the places 3 to 5, April to June, become quarter 2.
    for (int t = 0; t < 4; ++t)
        out.trimestri << Trimestre{t + 1, m_mesi.mid(t * 3, 3)};

    out.geoProvince = _righeGeo(m_province);
    out.geoNazioni = _righeGeo(m_nazioni);
    out.clienti = _righeConto(m_clienti);
    out.fornitori = _righeConto(m_fornitori);
    out.prodotti.reserve(m_prodotti.chiavi.size());
    for (qsizetype i = 0; i < m_prodotti.chiavi.size(); ++i)
        out.prodotti << ProdottoRiga{m_prodotti.chiavi[i], m_prodotti.acc[size_t(i)].somma,
                                     m_prodotti.acc[size_t(i)].somma2};
    std::stable_sort(out.prodotti.begin(), out.prodotti.end(),
                     [](const ProdottoRiga &a, const ProdottoRiga &b) { return a.ricavo > b.ricavo; });
    // out is a reference to a member, so without the move the whole result would be copied.
    return std::move(out);
}
