/*
 * Reads and writes the records of the invoice archive. The public readers all end in leggiFattura
 * and differ only in whether dates are turned to local time, so a change to a reading rule there
 * reaches every one of them. The direction and document type have their own static functions,
 * which leggiFattura calls too, so that code reading raw maps can apply the same rules.
 */
#include "fattura_doc.h"

#include "type_error.h"
#include "utils/istanti_locali.h"
#include "valori.h"

#include "platform/clock.h"
#include "platform/store/document_store.h"

#include <QRegularExpression>

FatturaDoc FatturaDoc::fromDoc(const DocumentSnapshot &doc)
{
    return fromMap(doc.id(), doc.data());
}

namespace {

// fromMap's reading; `data` turned to local time when locale holds, else
// kept in the zone it was read in.
FatturaDoc leggiFattura(const QString &id, const QVariantMap &m, bool locale)
{
    // A missing amount becomes 0 through this helper. daPagare and ritenuta are read without it,
    // so that an unknown figure stays distinct from a zero one.
    const auto importo = [&m](const char *k) { return valori::doubleOpt(m, QString::fromLatin1(k)).value_or(0.0); };
    FatturaDoc f;
    f.id = id;
    const QVariant data = m.value(QStringLiteral("data"));
    // A record without a date takes the moment of reading, so two reads of it give different
    // dates. This holds in both modes: locale affects only stored dates.
    if (valori::nullo(data))
        f.data = Clock::instance().now();
    else if (data.typeId() == QMetaType::QDateTime)
        f.data = locale ? ore_locali::comeLocale(data.toDateTime()) : data.toDateTime();
    else
        throw TypeError(QStringLiteral("data"), QStringLiteral("una data"), data);
    f.imponibile = importo("imponibile");
    f.iva = importo("iva");
    f.importo = importo("importo");
    f.numero = valori::testoOpt(m, QStringLiteral("numero"));
    f.emessa = FatturaDoc::leggiEmessa(m);
    f.controparteNome = valori::testoOpt(m, QStringLiteral("controparteNome"));
    f.contropartePiva = valori::testoOpt(m, QStringLiteral("contropartePiva"));
    f.tipoDocumento = FatturaDoc::leggiTipoDocumento(id, m);
    f.daPagare = valori::doubleOpt(m, QStringLiteral("daPagare"));
    f.ritenuta = valori::doubleOpt(m, QStringLiteral("ritenuta"));
    // A due date of another kind is ignored and left unset, whereas a wrong kind in data throws.
    if (const QVariant s = m.value(QStringLiteral("scadenza")); s.typeId() == QMetaType::QDateTime)
        f.scadenza = locale ? ore_locali::comeLocale(s.toDateTime()) : s.toDateTime();
    return f;
}

} // namespace

FatturaDoc FatturaDoc::fromMap(const QString &id, const QVariantMap &m)
{
    return leggiFattura(id, m, true);
}

FatturaDoc FatturaDoc::fromMapComeLetta(const QString &id, const QVariantMap &m)
{
    return leggiFattura(id, m, false);
}

QVariantMap FatturaDoc::toMap() const
{
    // Absent texts are written as explicit nulls, so their keys are present in every written map.
    const auto testo = [](const std::optional<QString> &s) { return s ? QVariant(*s) : QVariant::fromValue(nullptr); };
    QVariantMap m{
        {QStringLiteral("data"), data},
        {QStringLiteral("imponibile"), imponibile},
        {QStringLiteral("iva"), iva},
        {QStringLiteral("importo"), importo},
        {QStringLiteral("numero"), testo(numero)},
        {QStringLiteral("emessa"), emessa},
        {QStringLiteral("controparteNome"), testo(controparteNome)},
        {QStringLiteral("contropartePiva"), testo(contropartePiva)},
        {QStringLiteral("tipoDocumento"), tipoDocumento},
        {QStringLiteral("createdAt"), FieldValue::serverTimestamp()},
    };
    // These three keys are left out when unset, and the reader then gives them back as unset. A
    // known value of 0 is still written, because the test is on presence and not on the amount.
    if (daPagare)
        m.insert(QStringLiteral("daPagare"), *daPagare);
    if (scadenza)
        m.insert(QStringLiteral("scadenza"), *scadenza);
    if (ritenuta)
        m.insert(QStringLiteral("ritenuta"), *ritenuta);
    return m;
}

bool FatturaDoc::leggiEmessa(const QVariantMap &m)
{
    return valori::boolOpt(m, QStringLiteral("emessa")).value_or(true);
}

QString FatturaDoc::leggiTipoDocumento(const QString &id, const QVariantMap &m)
{
    // A stored type wins over the id and the sign: a record stored as "TD01" with a negative
    // amount stays "TD01".
    if (const auto t = valori::testoOpt(m, QStringLiteral("tipoDocumento")); !valori::vuoto(t))
        return t->trimmed();
    // Older records: the mirror written at sending and the rebuild put the type of a
    // credit note into the id and stored its amounts negative.
    static const QRegularExpression idNotaCredito(QStringLiteral("^em_[0-9]+_TD04_"));
    // For example "em_2023_TD04_12" matches, while "em_2023_TD01_12" does not and goes on to the
    // amounts.
    if (idNotaCredito.match(id).hasMatch())
        return QStringLiteral("TD04");
    const double importo = valori::doubleOpt(m, QStringLiteral("importo")).value_or(0.0);
    const double imponibile = valori::doubleOpt(m, QStringLiteral("imponibile")).value_or(0.0);
    // One negative amount is enough: importo -122 with no imponibile gives "TD04". Missing amounts
    // read as 0, which is not negative, so a record without any falls through to "TD01".
    if (importo < 0 || imponibile < 0)
        return QStringLiteral("TD04");
    return QStringLiteral("TD01");
}
