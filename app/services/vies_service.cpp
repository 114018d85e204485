/*
 * Answers whether a country code belongs to the VIES area, from a fixed table of codes and Italian
 * names, and hands out the one ViesService object, built at its first use. Errors travel as a
 * ViesException carrying its text both as QString and as std::string.
 */
#include "services/vies_service.h"

// Greece is keyed EL, the prefix VIES uses, not the ISO code GR: a lookup of GR finds nothing.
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
    // Blanks around the code and its case do not count: " it " is looked up as IT.
    return paesiVies.contains(codice.trimmed().toUpper());
}

ViesException::ViesException(QString messaggio) : m_messaggio(std::move(messaggio))
{
    // Reads the member, because the parameter has already been moved from.
    m_what = m_messaggio.toStdString();
}

EsitoVies EsitoVies::daMappa(const QVariantMap &)
{
    return {};
}

ViesService &ViesService::instance()
{
    static ViesService s;
    return s;
}

QCoro::Task<EsitoVies> ViesService::verifica(QString, QString) const
{
    throw ViesException(QStringLiteral("Verifica VIES non ancora disponibile."));
    // Makes the function a coroutine: the exception above reaches the caller when the task is
    // awaited.
    co_return {};
}
