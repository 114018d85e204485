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

QList<SituazioneService::Documento> situazioneDocumenti(const QuerySnapshot &snap)
{
    QList<SituazioneService::Documento> out;
    out.reserve(snap.size());
    for (const DocumentSnapshot &d : snap.docs)
        out << SituazioneService::Documento{d.id(), d.data()};
    return out;
}

struct SituazioneLetture {
    QuerySnapshot emesse;
    QuerySnapshot archivio;
    QuerySnapshot clienti;
};

// The reads are started together (tasks run eagerly up to their first
// suspension) and awaited together.
QCoro::Task<SituazioneLetture> situazioneLeggiTre(QString uid)
{
    const QString base = QStringLiteral("users/%1/").arg(uid);
    QCoro::Task<QuerySnapshot> a = Platform::store().collection(base + QStringLiteral("fatture_emesse")).get();
    QCoro::Task<QuerySnapshot> b = Platform::store().collection(base + QStringLiteral("fatture")).get();
    QCoro::Task<QuerySnapshot> c = Platform::store().collection(base + QStringLiteral("clienti_anagrafica")).get();
    SituazioneLetture out;
    out.emesse = co_await std::move(a);
    out.archivio = co_await std::move(b);
    out.clienti = co_await std::move(c);
    co_return out;
}

// The years found so far stay when a read fails or is late.
struct SituazioneAnni {
    QList<SituazioneService::Documento> emesse;
    QList<SituazioneService::Documento> archivio;
};

QCoro::Task<void> situazioneLeggiAnni(QString uid, std::shared_ptr<SituazioneAnni> st)
{
    const QString base = QStringLiteral("users/%1/").arg(uid);
    QCoro::Task<QuerySnapshot> a = Platform::store().collection(base + QStringLiteral("fatture_emesse")).get();
    QCoro::Task<QuerySnapshot> b = Platform::store().collection(base + QStringLiteral("fatture")).get();
    const QuerySnapshot sa = co_await std::move(a);
    st->emesse = situazioneDocumenti(sa);
    const QuerySnapshot sb = co_await std::move(b);
    st->archivio = situazioneDocumenti(sb);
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
    const SituazioneLetture l =
        co_await withTimeout(situazioneLeggiTre(*uid), kAttesaCaricaMs, QStringLiteral("situazione"));
    co_return aggrega(situazioneDocumenti(l.emesse), situazioneDocumenti(l.archivio), situazioneDocumenti(l.clienti),
                      anno);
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
    co_return anniDa(st->emesse, st->archivio, corrente);
}

QList<int> SituazioneService::anniDa(const QList<Documento> &emesse, const QList<Documento> &archivio,
                                     int annoCorrente)
{
    QSet<int> anni{annoCorrente};
    const auto aggiungi = [&anni](const QList<Documento> &docs) {
        for (const Documento &d : docs) {
            const QVariant v = d.dati.value(QStringLiteral("data"));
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

SituazioneData SituazioneService::aggrega(const QList<Documento> &emesse, const QList<Documento> &archivio,
                                          const QList<Documento> &clienti, int anno)
{
    // Registry: VAT number -> province and country.
    struct Sede {
        QString provincia;
        QString nazione;
    };
    QHash<QString, Sede> registro;
    registro.reserve(clienti.size());
    for (const Documento &d : clienti) {
        const QString piva = situazioneTestoPulito(d.dati.value(QStringLiteral("piva")));
        if (piva.isEmpty())
            continue;
        const QVariant naz = d.dati.value(QStringLiteral("nazione"));
        registro.insert(piva, Sede{situazioneTestoPulito(d.dati.value(QStringLiteral("provincia"))),
                                   valori::nullo(naz) ? QStringLiteral("IT") : situazioneTestoPulito(naz)});
    }

    // Receivables and payables of every year, each with its stored map.
    struct Voce {
        ScadenzaFattura s;
        const QVariantMap *dati;
    };
    std::vector<Voce> attive;
    std::vector<Voce> passive;
    attive.reserve(size_t(emesse.size() + archivio.size()));
    passive.reserve(size_t(archivio.size()));
    QSet<QString> chiaviRegistro;
    chiaviRegistro.reserve(emesse.size());
    for (const Documento &d : emesse) {
        ScadenzaFattura s = ScadenzaFattura::fromEmessaRaw(d.id, d.dati);
        if (!s.numero.value_or(QString()).trimmed().isEmpty())
            chiaviRegistro.insert(ScadenzarioService::chiaveDedup(s));
        attive.push_back(Voce{std::move(s), &d.dati});
    }
    for (const Documento &d : archivio) {
        const QVariant emessa = d.dati.value(QStringLiteral("emessa"));
        if (emessa.typeId() == QMetaType::Bool && !emessa.toBool()) {
            passive.push_back(Voce{ScadenzaFattura::fromPassiva(d.id, d.dati), &d.dati});
            continue;
        }
        ScadenzaFattura s = ScadenzaFattura::fromEmessaImportata(d.id, d.dati);
        // The same invoice (year, type and number) already in the register.
        if (!s.numero.value_or(QString()).trimmed().isEmpty()
            && chiaviRegistro.contains(ScadenzarioService::chiaveDedup(s)))
            continue;
        attive.push_back(Voce{std::move(s), &d.dati});
    }

    SituazioneData out;
    QList<MeseTri> mesi;
    for (int m = 1; m <= 12; ++m)
        mesi << MeseTri{m};

    SituazioneGruppi province;
    SituazioneGruppi nazioni;
    SituazioneGruppi gruppiClienti;
    SituazioneGruppi gruppiFornitori;
    SituazioneGruppi prodotti;
    double imponibileF = 0;
    double imponibileG = 0;
    double ivaF = 0;
    double ivaG = 0;

    const QString chiavePayload = QStringLiteral("payload");
    const QString chiaveCessionario = QStringLiteral("cessionario");
    const QString chiaveRighe = QStringLiteral("righe");
    const QString chiaveQuantita = QStringLiteral("quantita");
    const QString chiavePrezzo = QStringLiteral("prezzoUnitario");
    const QString chiaveDescrizione = QStringLiteral("descrizione");
    const QString prodottoGenerico = QStringLiteral("Prodotto");
    const QString senzaNome = QStringLiteral("—");

    for (const Voce &v : attive) {
        const ScadenzaFattura &s = v.s;
        const bool nota = s.isNotaCredito();
        if (!nota && !s.saldata() && s.residuo() > 0) {
            out.creditiAperti << s;
            out.crediti += s.residuo();
        }
        const QDate data = situazioneGiorno(s.data);
        if (data.year() != anno)
            continue;
        MeseTri &mese = mesi[data.month() - 1];
        if (nota) {
            // Positive amounts that lower the year, whatever the stored sign.
            imponibileG -= segno_ricavo::ricavo(s.imponibile, true);
            ivaG -= segno_ricavo::ricavo(s.imposta, true);
            mese.noteCredito -= segno_ricavo::ricavo(s.importo, true);
            mese.ivaEmessa += segno_ricavo::ricavo(s.imposta, true);
            continue;
        }
        ++out.nEmesse;
        imponibileF += s.imponibile;
        ivaF += s.imposta;
        mese.fatturato += s.importo;
        mese.ivaEmessa += s.imposta;

        // Place: the payload's buyer, then the registry by VAT number.
        const QVariant payloadV = v.dati->value(chiavePayload);
        const QVariantMap payload = valori::mappa(payloadV) ? payloadV.toMap() : QVariantMap();
        const QVariant cessV = payload.value(chiaveCessionario);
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
                const auto it = registro.constFind(piva);
                if (it != registro.constEnd()) {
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
        SituazioneAcc &p = province.di(provincia);
        ++p.n;
        p.somma += s.imponibile;
        SituazioneAcc &n = nazioni.di(nazione);
        ++n.n;
        n.somma += s.imponibile;

        const QString nome = s.controparte.trimmed();
        SituazioneAcc &c = gruppiClienti.di(nome.isEmpty() ? senzaNome : nome);
        ++c.n;
        c.somma += s.importo;

        const QVariant righeV = payload.value(chiaveRighe);
        if (valori::lista(righeV)) {
            const QVariantList righe = righeV.toList();
            for (const QVariant &rv : righe) {
                if (!valori::mappa(rv))
                    continue;
                const QVariantMap r = rv.toMap();
                const QVariant descV = r.value(chiaveDescrizione);
                QString descrizione =
                    valori::nullo(descV) ? prodottoGenerico : valori::comeTesto(descV).trimmed();
                if (descrizione.isEmpty())
                    descrizione = prodottoGenerico;
                const double q = valori::doubleOpt(r, chiaveQuantita).value_or(1.0);
                const double prezzo = valori::doubleOpt(r, chiavePrezzo).value_or(0.0);
                SituazioneAcc &a = prodotti.di(descrizione);
                a.somma += q;
                a.somma2 += q * prezzo;
            }
        }
    }

    for (const Voce &v : passive) {
        const ScadenzaFattura &s = v.s;
        if (!s.saldata() && s.residuo() > 0) {
            out.debitiAperti << s;
            out.debiti += s.residuo();
        }
        const QDate data = situazioneGiorno(s.data);
        if (data.year() != anno)
            continue;
        ++out.nRicevute;
        out.costi += s.imponibile;
        out.ivaAcquisti += s.imposta;
        MeseTri &mese = mesi[data.month() - 1];
        mese.costi += s.importo;
        mese.ivaRicevuta += s.imposta;
        const QString nome = s.controparte.trimmed();
        SituazioneAcc &f = gruppiFornitori.di(nome.isEmpty() ? senzaNome : nome);
        ++f.n;
        f.somma += s.importo;
    }

    out.fatturato = imponibileF - imponibileG;
    out.ivaVendite = ivaF - ivaG;
    out.utile = out.fatturato - out.costi;
    out.margine = out.fatturato == 0 ? 0.0 : out.utile / out.fatturato;

    const auto perScadenza = [](const ScadenzaFattura &a, const ScadenzaFattura &b) { return a.scadenza < b.scadenza; };
    std::stable_sort(out.creditiAperti.begin(), out.creditiAperti.end(), perScadenza);
    std::stable_sort(out.debitiAperti.begin(), out.debitiAperti.end(), perScadenza);

    for (int t = 0; t < 4; ++t)
        out.trimestri << Trimestre{t + 1, mesi.mid(t * 3, 3)};

    out.geoProvince = situazioneRigheGeo(province);
    out.geoNazioni = situazioneRigheGeo(nazioni);
    out.clienti = situazioneRigheConto(gruppiClienti);
    out.fornitori = situazioneRigheConto(gruppiFornitori);
    out.prodotti.reserve(prodotti.chiavi.size());
    for (qsizetype i = 0; i < prodotti.chiavi.size(); ++i)
        out.prodotti << ProdottoRiga{prodotti.chiavi[i], prodotti.acc[size_t(i)].somma, prodotti.acc[size_t(i)].somma2};
    std::stable_sort(out.prodotti.begin(), out.prodotti.end(),
                     [](const ProdottoRiga &a, const ProdottoRiga &b) { return a.ricavo > b.ricavo; });
    return out;
}
