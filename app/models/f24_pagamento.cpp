/*
 * Converts F24 forms and their tax lines between stored maps and structs, sorts lines into tax
 * categories and works out when a form is due. A stored form passes from fromDoc to fromMap, which
 * hands the lines to tributiF24 and on to TributoF24::fromMap; F24Result::fromMap reads its lines
 * through the same helper, so both sources follow one set of rules. A form without a readable date
 * gets the epoch as a placeholder, and dataNota is what tells that placeholder from a real date.
 */
#include "f24_pagamento.h"

#include "scadenza_fattura.h"
#include "valori.h"

#include "platform/store/document_store.h"

#include <QRegularExpression>

namespace {

// A text of any stored kind, none when absent or null.
std::optional<QString> testoF24(const QVariantMap &m, const char *chiave)
{
    const QVariant v = m.value(QLatin1String(chiave));
    if (valori::nullo(v))
        return std::nullopt;
    return valori::comeTesto(v);
}

// A timestamp, a date-time or an ISO text; numbers and anything else are no date.
std::optional<QDateTime> dataF24(const QVariant &v)
{
    // The kind is checked before the shared parser, which also takes integer milliseconds; without
    // this test a stored number would turn into a date.
    if (v.typeId() != QMetaType::QDateTime && v.typeId() != QMetaType::QString)
        return std::nullopt;
    return ScadenzaFattura::asDateOrNull(v);
}

// The maps of a stored list of lines; other elements are skipped.
QList<TributoF24> tributiF24(const QVariantMap &m)
{
    QList<TributoF24> out;
    const auto lista = valori::listaOpt(m, QStringLiteral("tributi"));
    if (!lista)
        return out;
    for (const QVariant &e : *lista)
        if (valori::mappa(e))
            out << TributoF24::fromMap(e.toMap());
    return out;
}

QVariant nulloF24(const std::optional<QString> &s)
{
    return valori::valore(s);
}

} // namespace

// ------------------------------------------------------------------ TributoF24

TributoF24 TributoF24::fromMap(const QVariantMap &m)
{
    TributoF24 t;
    t.codice = testoF24(m, "codice").value_or(QString());
    t.descrizione = testoF24(m, "descrizione");
    t.sezione = testoF24(m, "sezione");
    t.anno = testoF24(m, "anno");
    t.importo = valori::doubleOpt(m, QStringLiteral("importo")).value_or(0.0);
    return t;
}

QVariantMap TributoF24::toMap() const
{
    return {{QStringLiteral("codice"), codice},
            {QStringLiteral("descrizione"), nulloF24(descrizione)},
            {QStringLiteral("sezione"), nulloF24(sezione)},
            {QStringLiteral("anno"), nulloF24(anno)},
            {QStringLiteral("importo"), importo}};
}

QString TributoF24::categoria() const
{
    // The order of the tests decides the result. Code "6001" in section "Erario" matches no INPS
    // or VAT word, then its 60 prefix gives "iva"; were the Erario test first, it would give
    // "imposta".
    static const QRegularExpression soloCifre(QStringLiteral("^[0-9]+$"));
    const QString c = codice.trimmed().toUpper();
    const QString s = sezione.value_or(QString()).toLower();
    if (s.contains(QLatin1String("inps")) || s.contains(QLatin1String("previd")))
        return QStringLiteral("inps");
    if (s.contains(QLatin1String("iva")))
        return QStringLiteral("iva");
    // VAT is paid in the form's Erario section too: its 60xx codes tell it.
    if (soloCifre.match(c).hasMatch() && c.startsWith(QLatin1String("60")))
        return QStringLiteral("iva");
    if (s.contains(QLatin1String("erario")) || s.contains(QLatin1String("imposta")))
        return QStringLiteral("imposta");

    // Reached only when the section gave no answer. A code that is not all digits counts as a
    // contribution, and so does an empty one, because the pattern needs at least one digit.
    if (!soloCifre.match(c).hasMatch())
        return QStringLiteral("inps");
    if (c.startsWith(QLatin1String("60")))
        return QStringLiteral("iva");
    return QStringLiteral("imposta");
}

std::optional<QString> TributoF24::etichettaFuoriCalendario() const
{
    // Codes are tested before the section because they give the more precise label: 3801 is the
    // regional surtax and 3844 the municipal one, whatever the section says.
    const QString c = codice.trimmed().toUpper();
    if (c == QLatin1String("3850"))
        return QStringLiteral("diritto camerale");
    if (c.startsWith(QLatin1String("380")))
        return QStringLiteral("addizionale regionale IRPEF");
    if (c.startsWith(QLatin1String("384")))
        return QStringLiteral("addizionale comunale IRPEF");
    if (c == QLatin1String("3918") || c == QLatin1String("3912") || c == QLatin1String("3913") ||
        c == QLatin1String("3914"))
        return QStringLiteral("IMU");

    // The fallback for codes not listed above. In section "IMU e altri tributi locali", code 3918
    // has already returned "IMU", while 3916 gets here and becomes "tributo locale".
    const QString s = sezione.value_or(QString()).toLower();
    if (s.contains(QLatin1String("regioni")) || s.contains(QLatin1String("enti locali")) ||
        s.contains(QLatin1String("imu")) || s.contains(QLatin1String("locali")))
        return QStringLiteral("tributo locale");
    return std::nullopt;
}

// ---------------------------------------------------------------- F24Pagamento

QDateTime F24Pagamento::dataIgnota()
{
    return QDateTime::fromMSecsSinceEpoch(0).toLocalTime();
}

F24Pagamento F24Pagamento::fromDoc(const DocumentSnapshot &doc)
{
    return fromMap(doc.id(), doc.data());
}

F24Pagamento F24Pagamento::fromMap(const QString &id, const QVariantMap &m)
{
    F24Pagamento f;
    f.id = id;
    const auto data = dataF24(m.value(QStringLiteral("data")));
    // Set from the same optional as data, so the two always agree after a read; scadutoAl relies
    // on this flag to ignore the placeholder.
    f.dataNota = data.has_value();
    f.data = data.value_or(dataIgnota());
    f.totale = valori::doubleOpt(m, QStringLiteral("totale")).value_or(0.0);
    f.tributi = tributiF24(m);
    // Only a stored false is unpaid: a form without the key reads as paid.
    const QVariant pagato = m.value(QStringLiteral("pagato"));
    // Both the kind and the value are tested, so a null, a number 0 or the text "false" also reads
    // as paid.
    f.pagato = !(pagato.typeId() == QMetaType::Bool && !pagato.toBool());
    f.filePath = valori::testoOpt(m, QStringLiteral("filePath"));
    return f;
}

QVariantMap F24Pagamento::toMap() const
{
    QVariantList righe;
    for (const TributoF24 &t : tributi)
        righe << t.toMap();
    QVariantMap m{{QStringLiteral("data"), data},
                  {QStringLiteral("totale"), totale},
                  {QStringLiteral("tributi"), righe},
                  {QStringLiteral("pagato"), pagato}};
    // An absent path leaves the key out, unlike the absent texts of a tax line, which are written
    // as null.
    if (filePath)
        m.insert(QStringLiteral("filePath"), *filePath);
    // The backend's reminders read the due date of the forms still to pay.
    m.insert(QStringLiteral("scadenza"), pagato ? QVariant::fromValue(nullptr) : QVariant(data));
    m.insert(QStringLiteral("createdAt"), FieldValue::serverTimestamp());
    return m;
}

QString F24Pagamento::descrizione() const
{
    if (tributi.isEmpty())
        return QStringLiteral("F24");
    // Lines without a code are left out, so a form whose lines all lack one gives an empty text
    // rather than "F24".
    QStringList codici;
    for (const TributoF24 &t : tributi)
        if (!t.codice.isEmpty())
            codici << t.codice;
    return codici.join(QStringLiteral(" · "));
}

bool F24Pagamento::scadutoAl(QDate giorno) const
{
    // The comparison is strict: a form due on 16 March is not overdue on the 16th and is on the
    // 17th. Without the dataNota test every unpaid form with an unreadable date would count as
    // overdue, since its placeholder lies in 1970.
    return !pagato && dataNota && data.toLocalTime().date() < giorno;
}

bool F24Pagamento::scadutoAl(const QDateTime &giorno) const
{
    return scadutoAl(giorno.toLocalTime().date());
}

int F24Pagamento::giorniAllaScadenza(QDate giorno) const
{
    // Due on 16 March, a form gives 6 from 10 March and -2 from 18 March. Neither pagato nor
    // dataNota is looked at here: an undated form counts to the epoch day and gives a large
    // negative number, so callers need to check dataNota themselves.
    return int(giorno.daysTo(data.toLocalTime().date()));
}

int F24Pagamento::giorniAllaScadenza(const QDateTime &giorno) const
{
    return giorniAllaScadenza(giorno.toLocalTime().date());
}

// ------------------------------------------------------------------- F24Result

F24Result F24Result::fromMap(const QVariantMap &m)
{
    F24Result r;
    r.tributi = tributiF24(m);
    const QVariant totale = m.value(QStringLiteral("totale"));
    if (valori::numero(totale) && totale.toDouble() > 0) {
        r.totale = totale.toDouble();
    } else {
        // Negative lines reduce the sum: with a stored total of 0 and lines of 100 and -30, the
        // result is 70. A sum of 0 or less leaves the total unset, so callers can tell "not read"
        // from an amount.
        double somma = 0;
        for (const TributoF24 &t : r.tributi)
            somma += t.importo;
        if (somma > 0)
            r.totale = somma;
    }
    const QVariant data = m.value(QStringLiteral("dataVersamento"));
    // The value is turned to text first, so a stored number is parsed as text and not taken as
    // milliseconds.
    if (!valori::nullo(data))
        r.dataVersamento = ScadenzaFattura::asDateOrNull(QVariant(valori::comeTesto(data)));
    return r;
}
