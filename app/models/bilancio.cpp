/*
 * Moves a year's balance-sheet figures from an extraction result or a stored document into one
 * record, and back to a map for saving. Both readers share one template, so they use the same
 * keys, and a figure that is absent stays empty instead of becoming zero. Two further rules
 * estimate taxes from the figures and pick a believable year out of free text.
 */
#include "models/bilancio.h"

#include "models/valori.h"

#include "platform/store/document_store.h"

#include <QRegularExpression>

namespace {

template <typename T>
void leggiCifreBilancio(T &dest, const QVariantMap &m)
{
    dest.ricavi = valori::doubleOpt(m, QStringLiteral("ricavi"));
    dest.costi = valori::doubleOpt(m, QStringLiteral("costi"));
    dest.utileAnteImposte = valori::doubleOpt(m, QStringLiteral("utileAnteImposte"));
    dest.imposte = valori::doubleOpt(m, QStringLiteral("imposte"));
    dest.utileNetto = valori::doubleOpt(m, QStringLiteral("utileNetto"));
    dest.patrimonioNetto = valori::doubleOpt(m, QStringLiteral("patrimonioNetto"));
    dest.totaleAttivo = valori::doubleOpt(m, QStringLiteral("totaleAttivo"));
}

// An empty figure is written as an explicit null, so its key is still present in the saved map.
QVariant cifraBilancio(const std::optional<double> &v)
{
    return v ? QVariant(*v) : QVariant::fromValue(nullptr);
}

} // namespace

BilancioResult BilancioResult::fromMap(const QVariantMap &m)
{
    BilancioResult r;
    const QVariant anno = m.value(QStringLiteral("anno"));
    if (!valori::nullo(anno))
        r.anno = valori::comeTesto(anno);
    leggiCifreBilancio(r, m);
    return r;
}

// The year comes from the caller and r.anno is ignored; caricatoIl stays unset.
Bilancio Bilancio::daRisultato(const QString &anno, const BilancioResult &r)
{
    Bilancio b;
    b.anno = anno;
    b.ricavi = r.ricavi;
    b.costi = r.costi;
    b.utileAnteImposte = r.utileAnteImposte;
    b.imposte = r.imposte;
    b.utileNetto = r.utileNetto;
    b.patrimonioNetto = r.patrimonioNetto;
    b.totaleAttivo = r.totaleAttivo;
    return b;
}

Bilancio Bilancio::fromDoc(const DocumentSnapshot &doc)
{
    const QVariantMap &m = doc.data();
    Bilancio b;
    const QVariant anno = m.value(QStringLiteral("anno"));
    // Without a stored year, the document's id serves as the year.
    b.anno = valori::nullo(anno) ? doc.id() : valori::comeTesto(anno);
    leggiCifreBilancio(b, m);
    const QVariant caricato = m.value(QStringLiteral("caricatoIl"));
    if (!valori::nullo(caricato)) {
        if (caricato.typeId() != QMetaType::QDateTime)
            throw TypeError(QStringLiteral("caricatoIl"), QStringLiteral("una data"), caricato);
        b.caricatoIl = caricato.toDateTime().toLocalTime();
    }
    return b;
}

QVariantMap Bilancio::toMap() const
{
    // The upload time is a server timestamp at each save; the caricatoIl held in memory is not
    // written back.
    return {
        {QStringLiteral("anno"), anno},
        {QStringLiteral("ricavi"), cifraBilancio(ricavi)},
        {QStringLiteral("costi"), cifraBilancio(costi)},
        {QStringLiteral("utileAnteImposte"), cifraBilancio(utileAnteImposte)},
        {QStringLiteral("imposte"), cifraBilancio(imposte)},
        {QStringLiteral("utileNetto"), cifraBilancio(utileNetto)},
        {QStringLiteral("patrimonioNetto"), cifraBilancio(patrimonioNetto)},
        {QStringLiteral("totaleAttivo"), cifraBilancio(totaleAttivo)},
        {QStringLiteral("caricatoIl"), FieldValue::serverTimestamp()},
    };
}

double Bilancio::imposteStimate() const
{
    // A stored pre-tax profit wins, even when it is 0; otherwise a missing revenue or cost counts
    // as 0. With revenues 100000 and costs 60000 the profit is 40000, and the estimate 9600 + 1560
    // = 11160. A loss gives 0, not a negative tax.
    const double utile = utileAnteImposte ? *utileAnteImposte : ricavi.value_or(0) - costi.value_or(0);
    if (utile <= 0)
        return 0;
    return 0.24 * utile + 0.039 * utile;
}

std::optional<int> annoBilancioPlausibile(const QString &testo, int annoCorrente)
{
    // Whole runs of exactly four digits: "31/12/2023" gives 31, 12, 2023.
    static const QRegularExpression quattroCifre(QStringLiteral("(?<!\\d)(\\d{4})(?!\\d)"));
    auto it = quattroCifre.globalMatch(testo);
    while (it.hasNext()) {
        const int anno = it.next().captured(1).toInt();
        // The first plausible year wins, not the latest: with annoCorrente 2024, "2031 e 2022"
        // skips 2031, which is above 2025, and returns 2022.
        if (anno >= 1900 && anno <= 2099 && anno <= annoCorrente + 1)
            return anno;
    }
    return std::nullopt;
}
