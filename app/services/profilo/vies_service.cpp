/*
 * Checks a European VAT number through the backend function verificaVies and turns the reply into
 * a typed result. The request runs as a coroutine; its failures are turned into a ViesException
 * carrying Italian text, and a reply that is a map is read field by field with tolerant defaults.
 * A separate table of country codes answers whether a country belongs to the scheme, and the
 * request itself does not consult it.
 */
#include "services/profilo/vies_service.h"
#include "utils/data_iso.h"

#include "models/valori.h"
#include "services/backend/fn_call.h"

#include "clock.h"
#include "error.h"

// Keys are the codes VIES uses, which differ from ISO for Greece: "EL" is found, "GR" is not.
const QMap<QString, QString> paesiVies = {
    {QStringLiteral("AT"), QStringLiteral("Austria")},     {QStringLiteral("BE"), QStringLiteral("Belgio")},
    {QStringLiteral("BG"), QStringLiteral("Bulgaria")},    {QStringLiteral("CY"), QStringLiteral("Cipro")},
    {QStringLiteral("CZ"), QStringLiteral("Cechia")},      {QStringLiteral("DE"), QStringLiteral("Germania")},
    {QStringLiteral("DK"), QStringLiteral("Danimarca")},   {QStringLiteral("EE"), QStringLiteral("Estonia")},
    {QStringLiteral("EL"), QStringLiteral("Grecia")},      {QStringLiteral("ES"), QStringLiteral("Spagna")},
    {QStringLiteral("FI"), QStringLiteral("Finlandia")},   {QStringLiteral("FR"), QStringLiteral("Francia")},
    {QStringLiteral("HR"), QStringLiteral("Croazia")},     {QStringLiteral("HU"), QStringLiteral("Ungheria")},
    {QStringLiteral("IE"), QStringLiteral("Irlanda")},     {QStringLiteral("IT"), QStringLiteral("Italia")},
    {QStringLiteral("LT"), QStringLiteral("Lituania")},    {QStringLiteral("LU"), QStringLiteral("Lussemburgo")},
    {QStringLiteral("LV"), QStringLiteral("Lettonia")},    {QStringLiteral("MT"), QStringLiteral("Malta")},
    {QStringLiteral("NL"), QStringLiteral("Paesi Bassi")}, {QStringLiteral("PL"), QStringLiteral("Polonia")},
    {QStringLiteral("PT"), QStringLiteral("Portogallo")},  {QStringLiteral("RO"), QStringLiteral("Romania")},
    {QStringLiteral("SE"), QStringLiteral("Svezia")},      {QStringLiteral("SI"), QStringLiteral("Slovenia")},
    {QStringLiteral("SK"), QStringLiteral("Slovacchia")},
};

bool paeseVies(const QString &codice)
{
    // Case and outer spaces are ignored, so " it " is accepted as "IT".
    return paesiVies.contains(codice.trimmed().toUpper());
}

ViesException::ViesException(QString messaggio) : m_messaggio(std::move(messaggio))
{
    // Reads the member, since the parameter has already been moved from.
    m_what = QStringLiteral("ViesException: %1").arg(m_messaggio).toStdString();
}

EsitoVies EsitoVies::daMappa(const QVariantMap &m)
{
    // Only a real boolean counts. A missing field, the text "true" or the number 1 all give false,
    // so a malformed reply can't pass as a valid VAT number.
    const auto vero = [&m](const char *k) {
        const QVariant v = m.value(QString::fromLatin1(k));
        return v.typeId() == QMetaType::Bool && v.toBool();
    };
    const auto testo = [&m](const char *k) { return valori::comeTesto(m.value(QString::fromLatin1(k))); };

    EsitoVies e;
    e.valido = vero("valido");
    e.denominazione = testo("denominazione");
    e.paese = testo("paese");
    e.partitaIva = testo("partitaIva");
    e.daCache = vero("daCache");
    const QString quando = testo("verificatoIl").trimmed();
    const std::optional<QDateTime> t = DataIso::momento(quando);
    // Without a readable timestamp the check is dated to the present moment; either way the time
    // is converted to local.
    e.verificatoIl = (t ? *t : Clock::instance().now()).toLocalTime();
    return e;
}

ViesService &ViesService::instance()
{
    static ViesService s;
    return s;
}

// The parameters are taken by value so that they live in the coroutine while it is suspended.
QCoro::Task<EsitoVies> ViesService::verifica(QString paese, QString partitaIva) const
{
    const QVariantMap dati{{QStringLiteral("paese"), paese}, {QStringLiteral("partitaIva"), partitaIva}};
    QVariant risultato;
    try {
        const QVariant r = co_await callFn(QStringLiteral("verificaVies"), dati);
        risultato = r;
    } catch (const ViesException &) {
        throw;
    } catch (const PlatformException &e) {
        const QString testo = e.message().trimmed();
        const QString &codice = e.code();
        // The server's own message has priority; the codes below matter only when it is blank.
        if (!testo.isEmpty())
            throw ViesException(testo);
        if (codice == QLatin1String("unavailable"))
            throw ViesException(QStringLiteral("I registri IVA europei non rispondono in questo momento."));
        if (codice == QLatin1String("resource-exhausted") || codice == QLatin1String("permission-denied") ||
            codice == QLatin1String("invalid-argument"))
            throw ViesException(QStringLiteral("Verifica non consentita."));
        throw ViesException(QStringLiteral("Verifica non riuscita."));
    } catch (const std::exception &e) {
        throw ViesException(QStringLiteral("Verifica non riuscita: ") + userErrorText(e));
    }
    // Needed because toMap gives an empty map for other types, which daMappa would present as a
    // completed check with a negative outcome.
    if (!valori::mappa(risultato))
        throw ViesException(QStringLiteral("Risposta non riconosciuta dal server."));
    co_return EsitoVies::daMappa(risultato.toMap());
}
