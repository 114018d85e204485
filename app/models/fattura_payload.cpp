/*
 * Builds the invoice payload from the editor's data and reads its lines and customer back.
 * Building trims the free texts, turns dates into ISO text and leaves out optional keys that hold
 * nothing, with the payment details gathered in a nested map. The two readers each take one block
 * of the payload, "righe" or "cessionario", and fill gaps with defaults, so a payload with missing
 * keys can still be read. Key names are shared between the two directions only as literals, so
 * renaming one means changing both.
 */
#include "models/fattura_payload.h"

#include "models/valori.h"

#include <QMetaType>

namespace {

// The date's own calendar day, year padded to four digits; a local date
// stays local (no conversion to UTC).
QString _isoDate(const QDate &d)
{
    // An invalid date gives an empty text; the callers insert it as it is, so the key stays
    // present.
    if (!d.isValid())
        return {};
    // The zero padding keeps the ISO form: 5 March 2024 gives "2024-03-05".
    return QStringLiteral("%1-%2-%3")
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'));
}

QString _isoDate(const QDateTime &dt)
{
    return _isoDate(dt.date());
}

using valori::comeTesto;
using valori::nullo;

// The text form of a key, none when absent or null: the payload keeps
// whatever its writer stored, texts are not checked.
std::optional<QString> testoOpzionaleFatturaPayload(const QVariantMap &m, const QString &chiave)
{
    const QVariant v = m.value(chiave);
    if (nullo(v))
        return std::nullopt;
    return comeTesto(v);
}

QString testoFatturaPayload(const QVariantMap &m, const QString &chiave)
{
    return comeTesto(m.value(chiave));
}

} // namespace

QVariantMap buildFatturaPayload(const DatiFatturaPayload &dati)
{
    // Trimmed before the emptiness tests below, so a field holding only spaces counts as empty and
    // its key is left out.
    const QString iban = dati.iban.trimmed();
    const QString beneficiario = dati.beneficiario.trimmed();
    const QString note = dati.note.trimmed();
    // No linked number and a blank one become the same empty text, and both leave out the linked
    // invoice.
    const QString collegata = dati.numeroFatturaCollegata.value_or(QString()).trimmed();

    QVariantList rate;
    for (const QVariantMap &r : dati.rate) {
        QVariantMap rata;
        // An instalment whose due date is neither a date-time nor a date is kept without the
        // "scadenza" key.
        const QVariant scadenza = r.value(QStringLiteral("scadenza"));
        if (scadenza.metaType().id() == QMetaType::QDateTime)
            rata.insert(QStringLiteral("scadenza"), _isoDate(scadenza.toDateTime()));
        else if (scadenza.metaType().id() == QMetaType::QDate)
            rata.insert(QStringLiteral("scadenza"), _isoDate(scadenza.toDate()));
        const QVariant importo = r.value(QStringLiteral("importo"));
        // The amount is always written; anything that is not a number becomes 0 instead of
        // stopping the build.
        rata.insert(QStringLiteral("importo"), valori::numero(importo) ? importo.toDouble() : 0.0);
        rate.append(rata);
    }

    QVariantList righe;
    for (const RigaFattura &r : dati.righe)
        righe.append(r.toMap());

    QVariantMap pagamento;
    pagamento.insert(QStringLiteral("modalita"), dati.modalitaPagamento);
    // TP01 is payment in instalments and TP02 payment in full. A single instalment is still a full
    // payment, so it gets TP02, though its entry is written under "rate" as well.
    pagamento.insert(QStringLiteral("condizioni"), rate.size() >= 2 ? QStringLiteral("TP01") : QStringLiteral("TP02"));
    if (!iban.isEmpty())
        pagamento.insert(QStringLiteral("iban"), iban);
    if (!beneficiario.isEmpty())
        pagamento.insert(QStringLiteral("beneficiario"), beneficiario);
    if (!rate.isEmpty())
        pagamento.insert(QStringLiteral("rate"), rate);
    // Three states: unset leaves the key out, while true and false are both written.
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
    // The linked date is written only inside this block, so a date given without a number is
    // dropped.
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
    // An absent list of lines gives an empty result, not an error.
    const auto lista = valori::listaOpt(payload, QStringLiteral("righe"));
    if (!lista)
        return {};
    QList<RigaFattura> righe;
    for (const QVariant &e : *lista) {
        // One element that is not a map stops the whole read. A returned list therefore has
        // exactly one line for each stored element, in the same order.
        if (!valori::mappa(e))
            valori::tipoErrato(QStringLiteral("righe"), QStringLiteral("una lista di mappe"), e);
        const QVariantMap m = e.toMap();
        RigaFattura r;
        r.descrizione = testoFatturaPayload(m, QStringLiteral("descrizione"));
        // Defaults apply only to absent values: a line holding just prezzoUnitario 10 reads as
        // quantity 1 at 10 with rate 22, while a stored quantity or rate of 0 stays 0.
        r.quantita = valori::doubleOpt(m, QStringLiteral("quantita")).value_or(1);
        r.prezzoUnitario = valori::doubleOpt(m, QStringLiteral("prezzoUnitario")).value_or(0);
        r.aliquota = valori::doubleOpt(m, QStringLiteral("aliquota")).value_or(22);
        r.codice = testoOpzionaleFatturaPayload(m, QStringLiteral("codice"));
        r.natura = testoOpzionaleFatturaPayload(m, QStringLiteral("natura"));
        righe.append(r);
    }
    return righe;
}

ClienteFattura clienteDaPayload(const QVariantMap &payload)
{
    // A payload without a customer block is read as an empty map, so the result is a customer made
    // of defaults, with country "IT", and not an error.
    const QVariantMap m = valori::mappaOpt(payload, QStringLiteral("cessionario")).value_or(QVariantMap());
    ClienteFattura c;
    c.denominazione = testoFatturaPayload(m, QStringLiteral("denominazione"));
    c.piva = testoOpzionaleFatturaPayload(m, QStringLiteral("piva"));
    c.codiceFiscale = testoOpzionaleFatturaPayload(m, QStringLiteral("codiceFiscale"));
    c.indirizzo = testoFatturaPayload(m, QStringLiteral("indirizzo"));
    c.cap = testoFatturaPayload(m, QStringLiteral("cap"));
    c.comune = testoFatturaPayload(m, QStringLiteral("comune"));
    c.provincia = testoFatturaPayload(m, QStringLiteral("provincia"));
    c.nazione = testoOpzionaleFatturaPayload(m, QStringLiteral("nazione")).value_or(QStringLiteral("IT"));
    // The payload writes Greece by its ISO code; the registry, the VIES check
    // and the EU tests know it as "EL".
    if (c.nazione.trimmed().compare(QLatin1String("GR"), Qt::CaseInsensitive) == 0)
        c.nazione = QStringLiteral("EL");
    // The seven zeros stand in only for an absent or null code.
    c.codiceDestinatario =
        testoOpzionaleFatturaPayload(m, QStringLiteral("codiceDestinatario")).value_or(QStringLiteral("0000000"));
    c.pec = testoOpzionaleFatturaPayload(m, QStringLiteral("pec"));
    return c;
}
