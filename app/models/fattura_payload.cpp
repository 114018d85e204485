#include "models/fattura_payload.h"

#include "models/campi_documento.h"
#include "models/valori.h"

#include <QMetaType>

namespace {

// The date's own calendar day, year padded to four digits; a local date
// stays local (no conversion to UTC).
QString _isoDate(const QDate &d)
{
    if (!d.isValid())
        return {};
    return QStringLiteral("%1-%2-%3")
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'));
}

QString _isoDate(const QDateTime &dt)
{
    return _isoDate(dt.date());
}

using campi::assente;
using campi::eNumero;
using valori::mappa;

// A line's numeric key: integers and floating-point numbers; anything else fails.
double numeroRiga(const QVariantMap &riga, const QString &chiave, double predefinito)
{
    const QVariant v = riga.value(chiave);
    if (assente(v))
        return predefinito;
    if (!eNumero(v))
        throw ErroreFormatoPayload(QStringLiteral("%1 non è un numero").arg(chiave));
    return v.toDouble();
}

QString testo(const QVariant &v)
{
    return assente(v) ? QString() : v.toString();
}

std::optional<QString> testoOpzionale(const QVariant &v)
{
    if (assente(v))
        return std::nullopt;
    return v.toString();
}

} // namespace

ErroreFormatoPayload::ErroreFormatoPayload(const QString &dettaglio)
    : std::runtime_error(QStringLiteral("TypeError: payload della fattura non valido: %1").arg(dettaglio).toStdString())
{
}

QVariantMap buildFatturaPayload(const DatiFatturaPayload &dati)
{
    const QString iban = dati.iban.trimmed();
    const QString beneficiario = dati.beneficiario.trimmed();
    const QString note = dati.note.trimmed();
    const QString collegata = dati.numeroFatturaCollegata.value_or(QString()).trimmed();

    QVariantList rate;
    for (const QVariantMap &r : dati.rate) {
        QVariantMap rata;
        const QVariant scadenza = r.value(QStringLiteral("scadenza"));
        if (scadenza.metaType().id() == QMetaType::QDateTime)
            rata.insert(QStringLiteral("scadenza"), _isoDate(scadenza.toDateTime()));
        else if (scadenza.metaType().id() == QMetaType::QDate)
            rata.insert(QStringLiteral("scadenza"), _isoDate(scadenza.toDate()));
        const QVariant importo = r.value(QStringLiteral("importo"));
        rata.insert(QStringLiteral("importo"), eNumero(importo) ? importo.toDouble() : 0.0);
        rate.append(rata);
    }

    QVariantList righe;
    for (const RigaFattura &r : dati.righe)
        righe.append(r.toMap());

    QVariantMap pagamento;
    pagamento.insert(QStringLiteral("modalita"), dati.modalitaPagamento);
    pagamento.insert(QStringLiteral("condizioni"), rate.size() >= 2 ? QStringLiteral("TP01") : QStringLiteral("TP02"));
    if (!iban.isEmpty())
        pagamento.insert(QStringLiteral("iban"), iban);
    if (!beneficiario.isEmpty())
        pagamento.insert(QStringLiteral("beneficiario"), beneficiario);
    if (!rate.isEmpty())
        pagamento.insert(QStringLiteral("rate"), rate);
    if (dati.senzaDatiPagamento)
        pagamento.insert(QStringLiteral("senzaDatiPagamento"), *dati.senzaDatiPagamento);

    QVariantMap p;
    p.insert(QStringLiteral("progressivo"), dati.progressivo);
    p.insert(QStringLiteral("numero"), dati.numero);
    p.insert(QStringLiteral("data"), _isoDate(dati.data));
    p.insert(QStringLiteral("tipoDocumento"), dati.tipoDocumento);
    p.insert(QStringLiteral("divisa"), QStringLiteral("EUR"));
    p.insert(QStringLiteral("cedente"), dati.cedente);
    p.insert(QStringLiteral("cessionario"), dati.cliente.toCessionario());
    p.insert(QStringLiteral("righe"), righe);
    p.insert(QStringLiteral("pagamento"), pagamento);
    if (!note.isEmpty())
        p.insert(QStringLiteral("note"), note);
    if (!collegata.isEmpty()) {
        QVariantMap fc;
        fc.insert(QStringLiteral("numero"), collegata);
        if (dati.dataFatturaCollegata)
            fc.insert(QStringLiteral("data"), _isoDate(*dati.dataFatturaCollegata));
        p.insert(QStringLiteral("fatturaCollegata"), fc);
    }
    return p;
}

QList<RigaFattura> righeDaPayload(const QVariantMap &payload)
{
    const QVariant v = payload.value(QStringLiteral("righe"));
    if (assente(v))
        return {};
    if (v.metaType().id() != QMetaType::QVariantList)
        throw ErroreFormatoPayload(QStringLiteral("righe non è una lista"));
    QList<RigaFattura> righe;
    for (const QVariant &e : v.toList()) {
        if (!mappa(e))
            throw ErroreFormatoPayload(QStringLiteral("una riga non è una mappa"));
        const QVariantMap m = e.toMap();
        RigaFattura r;
        r.descrizione = testo(m.value(QStringLiteral("descrizione")));
        r.quantita = numeroRiga(m, QStringLiteral("quantita"), 1);
        r.prezzoUnitario = numeroRiga(m, QStringLiteral("prezzoUnitario"), 0);
        r.aliquota = numeroRiga(m, QStringLiteral("aliquota"), 22);
        r.codice = testoOpzionale(m.value(QStringLiteral("codice")));
        r.natura = testoOpzionale(m.value(QStringLiteral("natura")));
        righe.append(r);
    }
    return righe;
}

ClienteFattura clienteDaPayload(const QVariantMap &payload)
{
    const QVariant v = payload.value(QStringLiteral("cessionario"));
    QVariantMap m;
    if (!assente(v)) {
        if (!mappa(v))
            throw ErroreFormatoPayload(QStringLiteral("cessionario non è una mappa"));
        m = v.toMap();
    }
    ClienteFattura c;
    c.denominazione = testo(m.value(QStringLiteral("denominazione")));
    c.piva = testoOpzionale(m.value(QStringLiteral("piva")));
    c.codiceFiscale = testoOpzionale(m.value(QStringLiteral("codiceFiscale")));
    c.indirizzo = testo(m.value(QStringLiteral("indirizzo")));
    c.cap = testo(m.value(QStringLiteral("cap")));
    c.comune = testo(m.value(QStringLiteral("comune")));
    c.provincia = testo(m.value(QStringLiteral("provincia")));
    const QVariant nazione = m.value(QStringLiteral("nazione"));
    c.nazione = assente(nazione) ? QStringLiteral("IT") : nazione.toString();
    // The payload writes Greece by its ISO code; the registry, the VIES check
    // and the EU tests know it as "EL".
    if (c.nazione.trimmed().compare(QLatin1String("GR"), Qt::CaseInsensitive) == 0)
        c.nazione = QStringLiteral("EL");
    const QVariant codice = m.value(QStringLiteral("codiceDestinatario"));
    c.codiceDestinatario = assente(codice) ? QStringLiteral("0000000") : codice.toString();
    c.pec = testoOpzionale(m.value(QStringLiteral("pec")));
    return c;
}
