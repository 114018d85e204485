#include "services/cruscotto/situazione_service.h"
#include "utils/segno_ricavo.h"

#include "models/valori.h"
#include "services/dati_utente.h"
#include "services/fatture/scadenzario_service.h"

#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/store/document_store.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// The grouping accumulator: a count and one or two sums.
struct SituazioneAcc {
    int n = 0;
    double somma = 0;
    double somma2 = 0;
};

// Groups in first-seen order, so equal totals keep the order of the documents.
struct SituazioneGruppi {
    QHash<QString, int> indice;
    QList<QString> chiavi;
    std::vector<SituazioneAcc> acc;

    SituazioneAcc &di(const QString &k)
    {
        auto it = indice.constFind(k);
        if (it != indice.constEnd())
            return acc[size_t(*it)];
        indice.insert(k, int(acc.size()));
        chiavi << k;
        acc.emplace_back();
        return acc.back();
    }
};

// The local calendar day; a value already in local time is read as is
// (converting again costs a time-zone lookup per document).
QDate situazioneGiorno(const QDateTime &d)
{
    return d.timeSpec() == Qt::LocalTime ? d.date() : d.toLocalTime().date();
}

QString situazioneTestoPulito(const QVariant &v)
{
    return valori::comeTesto(v).trimmed().toUpper();
}

QList<GeoRiga> situazioneRigheGeo(const SituazioneGruppi &g)
{
    QList<GeoRiga> out;
    out.reserve(g.chiavi.size());
    for (qsizetype i = 0; i < g.chiavi.size(); ++i)
        out << GeoRiga{g.chiavi[i], g.acc[size_t(i)].n, g.acc[size_t(i)].somma};
    std::stable_sort(out.begin(), out.end(), [](const GeoRiga &a, const GeoRiga &b) { return a.totale > b.totale; });
    return out;
}

QList<ContoRiga> situazioneRigheConto(const SituazioneGruppi &g)
{
    QList<ContoRiga> out;
    out.reserve(g.chiavi.size());
    for (qsizetype i = 0; i < g.chiavi.size(); ++i)
        out << ContoRiga{g.chiavi[i], g.acc[size_t(i)].n, g.acc[size_t(i)].somma};
    std::stable_sort(out.begin(), out.end(),
                     [](const ContoRiga &a, const ContoRiga &b) { return a.totale > b.totale; });
    return out;
}

// The years of the register and the archive are read from their `data`
// fields alone: the rest of each document is never decoded.
QList<QVariant> situazioneDate(const QuerySnapshot &snap)
{
    const QString campo = QStringLiteral("data");
    QList<QVariant> out;
    out.reserve(snap.size());
    for (const DocumentSnapshot &d : snap.docs)
        out << d.get(campo);
    return out;
}

// The years found so far stay when a read fails or is late.
struct SituazioneAnni {
    QList<QVariant> emesse;
    QList<QVariant> archivio;
};

QCoro::Task<void> situazioneLeggiAnni(QString uid, std::shared_ptr<SituazioneAnni> st)
{
    const QString base = QStringLiteral("users/%1/").arg(uid);
    QCoro::Task<QuerySnapshot> a = Platform::store().collection(base + QStringLiteral("fatture_emesse")).get();
    QCoro::Task<QuerySnapshot> b = Platform::store().collection(base + QStringLiteral("fatture")).get();
    const QuerySnapshot sa = co_await std::move(a);
    st->emesse = situazioneDate(sa);
    const QuerySnapshot sb = co_await std::move(b);
    st->archivio = situazioneDate(sb);
}

QList<int> situazioneAnniDa(const QList<QVariant> &emesse, const QList<QVariant> &archivio, int annoCorrente)
{
    QSet<int> anni{annoCorrente};
    const auto aggiungi = [&anni](const QList<QVariant> &date) {
        for (const QVariant &v : date) {
            if (valori::numero(v))
                continue;
            const auto data = ScadenzaFattura::_asDateOrNull(v);
            if (data && data->isValid())
                anni.insert(data->toLocalTime().date().year());
        }
    };
    aggiungi(emesse);
    aggiungi(archivio);
    QList<int> out(anni.begin(), anni.end());
    std::sort(out.begin(), out.end(), std::greater<int>());
    return out;
}

// The aggregation, fed one document at a time in the order the figures
// need (the registry, then the whole register, then the archive) and
// keeping nothing of a document once it is counted but its open item and
// its register key: a large store is decoded a row at a time, each row once.
class SituazioneAggregatore {
public:
    explicit SituazioneAggregatore(int anno) : m_anno(anno)
    {
        for (int m = 1; m <= 12; ++m)
            m_mesi << MeseTri{m};
    }

    // Registry: VAT number -> province and country.
    void cliente(const QVariantMap &dati)
    {
        const QString piva = situazioneTestoPulito(dati.value(QStringLiteral("piva")));
        if (piva.isEmpty())
            return;
        const QVariant naz = dati.value(QStringLiteral("nazione"));
        m_registro.insert(piva, Sede{situazioneTestoPulito(dati.value(QStringLiteral("provincia"))),
                                     valori::nullo(naz) ? QStringLiteral("IT") : situazioneTestoPulito(naz)});
    }

    // A register entry; every one comes before the first archive record.
    void emessa(const QString &id, const QVariantMap &dati)
    {
        ScadenzaFattura s = ScadenzaFattura::fromEmessaRaw(id, dati);
        if (!s.numero.value_or(QString()).trimmed().isEmpty())
            m_chiaviRegistro.insert(ScadenzarioService::chiaveDedup(s));
        _attiva(std::move(s), dati);
    }

    void archivio(const QString &id, const QVariantMap &dati)
    {
        const QVariant emessa = dati.value(QStringLiteral("emessa"));
        if (emessa.typeId() == QMetaType::Bool && !emessa.toBool()) {
            _passiva(ScadenzaFattura::fromPassiva(id, dati));
            return;
        }
        ScadenzaFattura s = ScadenzaFattura::fromEmessaImportata(id, dati);
        // The same invoice (year, type and number) already in the register.
        if (!s.numero.value_or(QString()).trimmed().isEmpty()
            && m_chiaviRegistro.contains(ScadenzarioService::chiaveDedup(s)))
            return;
        _attiva(std::move(s), dati);
    }

    SituazioneData risultato() &&
    {
        SituazioneData &out = m_out;
        out.fatturato = m_imponibileF - m_imponibileG;
        out.ivaVendite = m_ivaF - m_ivaG;
        out.utile = out.fatturato - out.costi;
        out.margine = out.fatturato == 0 ? 0.0 : out.utile / out.fatturato;

        const auto perScadenza = [](const ScadenzaFattura &a, const ScadenzaFattura &b) {
            return a.scadenza < b.scadenza;
        };
        std::stable_sort(out.creditiAperti.begin(), out.creditiAperti.end(), perScadenza);
        std::stable_sort(out.debitiAperti.begin(), out.debitiAperti.end(), perScadenza);

        for (int t = 0; t < 4; ++t)
            out.trimestri << Trimestre{t + 1, m_mesi.mid(t * 3, 3)};

        out.geoProvince = situazioneRigheGeo(m_province);
        out.geoNazioni = situazioneRigheGeo(m_nazioni);
        out.clienti = situazioneRigheConto(m_clienti);
        out.fornitori = situazioneRigheConto(m_fornitori);
        out.prodotti.reserve(m_prodotti.chiavi.size());
        for (qsizetype i = 0; i < m_prodotti.chiavi.size(); ++i)
            out.prodotti << ProdottoRiga{m_prodotti.chiavi[i], m_prodotti.acc[size_t(i)].somma,
                                         m_prodotti.acc[size_t(i)].somma2};
        std::stable_sort(out.prodotti.begin(), out.prodotti.end(),
                         [](const ProdottoRiga &a, const ProdottoRiga &b) { return a.ricavo > b.ricavo; });
        return std::move(out);
    }

private:
    struct Sede {
        QString provincia;
        QString nazione;
    };

    void _attiva(ScadenzaFattura s, const QVariantMap &dati)
    {
        const bool nota = s.isNotaCredito();
        const QDate data = situazioneGiorno(s.data);
        const bool delliAnno = data.year() == m_anno;
        if (delliAnno) {
            MeseTri &mese = m_mesi[data.month() - 1];
            if (nota) {
                // Positive amounts that lower the year, whatever the stored sign.
                m_imponibileG -= segno_ricavo::ricavo(s.imponibile, true);
                m_ivaG -= segno_ricavo::ricavo(s.imposta, true);
                mese.noteCredito -= segno_ricavo::ricavo(s.importo, true);
                mese.ivaEmessa += segno_ricavo::ricavo(s.imposta, true);
            } else {
                ++m_out.nEmesse;
                m_imponibileF += s.imponibile;
                m_ivaF += s.imposta;
                mese.fatturato += s.importo;
                mese.ivaEmessa += s.imposta;
                _luogoClienteProdotti(s, dati);
            }
        }
        if (!nota && !s.saldata() && s.residuo() > 0) {
            m_out.crediti += s.residuo();
            m_out.creditiAperti << std::move(s);
        }
    }

    void _passiva(ScadenzaFattura s)
    {
        const QDate data = situazioneGiorno(s.data);
        if (data.year() == m_anno) {
            ++m_out.nRicevute;
            m_out.costi += s.imponibile;
            m_out.ivaAcquisti += s.imposta;
            MeseTri &mese = m_mesi[data.month() - 1];
            mese.costi += s.importo;
            mese.ivaRicevuta += s.imposta;
            const QString nome = s.controparte.trimmed();
            SituazioneAcc &f = m_fornitori.di(nome.isEmpty() ? m_senzaNome : nome);
            ++f.n;
            f.somma += s.importo;
        }
        if (!s.saldata() && s.residuo() > 0) {
            m_out.debiti += s.residuo();
            m_out.debitiAperti << std::move(s);
        }
    }

    // Place, customer and product lines of an invoice of the year.
    void _luogoClienteProdotti(const ScadenzaFattura &s, const QVariantMap &dati)
    {
        // Place: the payload's buyer, then the registry by VAT number.
        const QVariant payloadV = dati.value(m_chiavePayload);
        const QVariantMap payload = valori::mappa(payloadV) ? payloadV.toMap() : QVariantMap();
        const QVariant cessV = payload.value(m_chiaveCessionario);
        const bool haCess = valori::mappa(cessV);
        const QVariantMap cess = haCess ? cessV.toMap() : QVariantMap();
        QString provincia = haCess ? situazioneTestoPulito(cess.value(QStringLiteral("provincia"))) : QString();
        QString nazione = haCess ? situazioneTestoPulito(cess.value(QStringLiteral("nazione"))) : QString();
        if (provincia.isEmpty() || nazione.isEmpty()) {
            QString piva = s.contropartePiva.value_or(QString());
            if (piva.trimmed().isEmpty() && haCess)
                piva = valori::comeTesto(cess.value(QStringLiteral("piva")));
            piva = piva.trimmed().toUpper();
            if (!piva.isEmpty()) {
                const auto it = m_registro.constFind(piva);
                if (it != m_registro.constEnd()) {
                    if (provincia.isEmpty())
                        provincia = it->provincia;
                    if (nazione.isEmpty())
                        nazione = it->nazione;
                }
            }
        }
        if (provincia.isEmpty())
            provincia = QStringLiteral("N/D");
        if (nazione.isEmpty())
            nazione = QStringLiteral("IT");
        SituazioneAcc &p = m_province.di(provincia);
        ++p.n;
        p.somma += s.imponibile;
        SituazioneAcc &n = m_nazioni.di(nazione);
        ++n.n;
        n.somma += s.imponibile;

        const QString nome = s.controparte.trimmed();
        SituazioneAcc &c = m_clienti.di(nome.isEmpty() ? m_senzaNome : nome);
        ++c.n;
        c.somma += s.importo;

        const QVariant righeV = payload.value(m_chiaveRighe);
        if (!valori::lista(righeV))
            return;
        const QVariantList righe = righeV.toList();
        for (const QVariant &rv : righe) {
            if (!valori::mappa(rv))
                continue;
            const QVariantMap r = rv.toMap();
            const QVariant descV = r.value(m_chiaveDescrizione);
            QString descrizione = valori::nullo(descV) ? m_prodottoGenerico : valori::comeTesto(descV).trimmed();
            if (descrizione.isEmpty())
                descrizione = m_prodottoGenerico;
            const double q = valori::doubleOpt(r, m_chiaveQuantita).value_or(1.0);
            const double prezzo = valori::doubleOpt(r, m_chiavePrezzo).value_or(0.0);
            SituazioneAcc &a = m_prodotti.di(descrizione);
            a.somma += q;
            a.somma2 += q * prezzo;
        }
    }

    const int m_anno;
    QHash<QString, Sede> m_registro;
    QSet<QString> m_chiaviRegistro;
    SituazioneData m_out;
    QList<MeseTri> m_mesi;
    SituazioneGruppi m_province;
    SituazioneGruppi m_nazioni;
    SituazioneGruppi m_clienti;
    SituazioneGruppi m_fornitori;
    SituazioneGruppi m_prodotti;
    double m_imponibileF = 0;
    double m_imponibileG = 0;
    double m_ivaF = 0;
    double m_ivaG = 0;

    const QString m_chiavePayload = QStringLiteral("payload");
    const QString m_chiaveCessionario = QStringLiteral("cessionario");
    const QString m_chiaveRighe = QStringLiteral("righe");
    const QString m_chiaveQuantita = QStringLiteral("quantita");
    const QString m_chiavePrezzo = QStringLiteral("prezzoUnitario");
    const QString m_chiaveDescrizione = QStringLiteral("descrizione");
    const QString m_prodottoGenerico = QStringLiteral("Prodotto");
    const QString m_senzaNome = QStringLiteral("—");
};

// The three reads are started together (tasks run eagerly up to their first
// suspension), the small registry first: each collection is counted as soon
// as it arrives, while the store reads the next, and its rows are let go
// once counted.
QCoro::Task<SituazioneData> situazioneLeggiEAggrega(QString uid, int anno)
{
    const QString base = QStringLiteral("users/%1/").arg(uid);
    QCoro::Task<QuerySnapshot> c = Platform::store().collection(base + QStringLiteral("clienti_anagrafica")).get();
    QCoro::Task<QuerySnapshot> a = Platform::store().collection(base + QStringLiteral("fatture_emesse")).get();
    QCoro::Task<QuerySnapshot> b = Platform::store().collection(base + QStringLiteral("fatture")).get();
    // Each row decoded once, into a map that lives only while it is counted.
    SituazioneAggregatore agg(anno);
    {
        const QuerySnapshot clienti = co_await std::move(c);
        for (const DocumentSnapshot &d : clienti.docs)
            agg.cliente(d.dataUncached());
    }
    {
        const QuerySnapshot emesse = co_await std::move(a);
        for (const DocumentSnapshot &d : emesse.docs)
            agg.emessa(d.id(), d.dataUncached());
    }
    {
        const QuerySnapshot archivio = co_await std::move(b);
        for (const DocumentSnapshot &d : archivio.docs)
            agg.archivio(d.id(), d.dataUncached());
    }
    co_return std::move(agg).risultato();
}

} // namespace

double Trimestre::_sum(const std::function<double(const MeseTri &)> &selettore) const
{
    double s = 0;
    for (const MeseTri &m : mesi)
        s += selettore(m);
    return s;
}

double Trimestre::fatturato() const { return _sum([](const MeseTri &m) { return m.fatturato; }); }
double Trimestre::costi() const { return _sum([](const MeseTri &m) { return m.costi; }); }
double Trimestre::noteCredito() const { return _sum([](const MeseTri &m) { return m.noteCredito; }); }
double Trimestre::ivaEmessa() const { return _sum([](const MeseTri &m) { return m.ivaEmessa; }); }
double Trimestre::ivaRicevuta() const { return _sum([](const MeseTri &m) { return m.ivaRicevuta; }); }

SituazioneService &SituazioneService::instance()
{
    static SituazioneService s;
    return s;
}

QCoro::Task<SituazioneData> SituazioneService::carica(int anno) const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        co_return SituazioneData::vuota();
    SituazioneData d = co_await withTimeout(situazioneLeggiEAggrega(*uid, anno), kAttesaCaricaMs, QStringLiteral("situazione"));
    co_return d;
}

QCoro::Task<QList<int>> SituazioneService::anniDisponibili() const
{
    const int corrente = Clock::instance().now().toLocalTime().date().year();
    const auto uid = dati_utente::uid();
    if (!uid)
        co_return QList<int>{corrente};
    auto st = std::make_shared<SituazioneAnni>();
    try {
        co_await withTimeout(situazioneLeggiAnni(*uid, st), kAttesaAnniMs, QStringLiteral("anni"));
    } catch (...) {
        // The years gathered so far are enough.
    }
    co_return situazioneAnniDa(st->emesse, st->archivio, corrente);
}

QList<int> SituazioneService::anniDa(const QList<Documento> &emesse, const QList<Documento> &archivio,
                                     int annoCorrente)
{
    const auto date = [](const QList<Documento> &docs) {
        QList<QVariant> out;
        out.reserve(docs.size());
        for (const Documento &d : docs)
            out << d.dati.value(QStringLiteral("data"));
        return out;
    };
    return situazioneAnniDa(date(emesse), date(archivio), annoCorrente);
}

SituazioneData SituazioneService::aggrega(const QList<Documento> &emesse, const QList<Documento> &archivio,
                                          const QList<Documento> &clienti, int anno)
{
    SituazioneAggregatore agg(anno);
    for (const Documento &d : clienti)
        agg.cliente(d.dati);
    for (const Documento &d : emesse)
        agg.emessa(d.id, d.dati);
    for (const Documento &d : archivio)
        agg.archivio(d.id, d.dati);
    return std::move(agg).risultato();
}
