/*
 * Holds the built-in cost centres and converts the user's own centres to and from their stored
 * map. Both kinds share one struct and differ by the personalizzato flag: catalogue entries are
 * built with false, while anything read by fromMap gets true. diId resolves a stored id against
 * whichever list the caller passes, so a caller that wants both kinds found must pass a list
 * holding both.
 */
#include "models/centro_costo.h"

#include "models/valori.h"

// Reads leniently for the two texts and strictly for the list: a missing id or nome leaves an
// empty text, so the result can be a centre without an id, which diId will not find.
CentroCosto CentroCosto::fromMap(const QVariantMap &m)
{
    CentroCosto c;
    c.id = valori::comeTesto(m.value(QStringLiteral("id")));
    c.nome = valori::comeTesto(m.value(QStringLiteral("nome")));
    // A missing list leaves parole empty. Each element goes through comeTesto, and the stored
    // order is kept because keyword order matters for proposals.
    if (const auto parole = valori::listaOpt(m, QStringLiteral("parole")))
        for (const QVariant &p : *parole)
            c.parole << valori::comeTesto(p);
    // Set regardless of what the map holds, since stored centres are the user's own; a stored
    // false is ignored.
    c.personalizzato = true;
    return c;
}

// Meant for user centres. The flag is written as true whatever the member says, so a catalogue
// centre sent through toMap and fromMap would come back personalizzato and no longer compare equal
// to its original.
QVariantMap CentroCosto::toMap() const
{
    // Copied element by element into a QVariantList, the generic list form of a QVariantMap value,
    // instead of storing a QStringList. The order is preserved.
    QVariantList parole;
    for (const QString &p : this->parole)
        parole << p;
    return {{QStringLiteral("id"), id},
            {QStringLiteral("nome"), nome},
            {QStringLiteral("parole"), parole},
            {QStringLiteral("personalizzato"), true}};
}

// Looks an id up by exact, case-sensitive comparison, without trimming: with the catalogue,
// "software" finds its centre and "Software" finds none. The result is a copy, so changing it
// leaves the list as it was.
std::optional<CentroCosto> CentroCosto::diId(const std::optional<QString> &id, const QList<CentroCosto> &centri)
{
    // The empty id is refused up front because a centre read from a map without an id has an empty
    // one and would otherwise match.
    if (!id || id->isEmpty())
        return std::nullopt;
    // With duplicate ids the earlier entry wins, so the order in which a caller joins lists
    // decides which centre is returned.
    for (const CentroCosto &c : centri)
        if (c.id == *id)
            return c;
    return std::nullopt;
}

namespace {

// Builds one catalogue entry with personalizzato false. The initialiser is positional, so it must
// follow the order in which CentroCosto declares its members.
CentroCosto centroCostoBase(const char *id, const char *nome, QStringList parole)
{
    return CentroCosto{QString::fromUtf8(id), QString::fromUtf8(nome), std::move(parole), false};
}

} // namespace

// The ids are what costs store in `centroCostoId`: changing one would leave costs already stored
// under it without a match in diId, whereas the display name can change freely.
const QList<CentroCosto> &catalogoCentri()
{
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid. Some keywords stop before the word's ending, such as "carburant", "pubblicit"
    // and "spedizion". "altro" comes last and has no keywords, so no keyword can lead to it.
    static const QList<CentroCosto> catalogo{
        centroCostoBase("utenze_energia", "Utenze Energia",
                        {"enel", "e-distribuzione", "a2a", "hera", "iren", "edison", "sorgenia", "acea", "illumia",
                         "energia elettrica", "fornitura elettrica", "luce", "servizio elettrico"}),
        centroCostoBase("utenze_telefoniche", "Utenze Telefoniche",
                        {"tim", "telecom", "vodafone", "wind", "windtre", "iliad", "fastweb", "ho mobile",
                         "poste mobile", "linea telefonica", "fibra", "adsl", "connettivita", "telefonia"}),
        centroCostoBase("utenze_riscaldamento", "Utenze Riscaldamento",
                        {"gas naturale", "metano", "riscaldamento", "gasolio riscaldamento", "teleriscaldamento",
                         "caldaia", "pellet", "gpl"}),
        centroCostoBase("carburante", "Carburante",
                        {"carburant", "rifornimento", "benzina", "distributore", "q8", "tamoil", "esso", "ip", "agip",
                         "eni station", "api", "keropetrol", "pompa"}),
        centroCostoBase("servizi_aziendali", "Servizi Aziendali",
                        {"consulenza", "commercialista", "studio associato", "avvocato", "legale", "notaio", "revisore",
                         "paghe", "elaborazione dati", "servizi ammin", "camera di commercio", "certificazione"}),
        centroCostoBase("marketing", "Marketing",
                        {"google ireland", "google ads", "meta platforms", "facebook", "tiktok", "linkedin",
                         "pubblicit", "advertising", "sponsorizzazione", "campagna", "volantin", "tipografia",
                         "stampa promo", "grafica"}),
        centroCostoBase("pasti_aziendali", "Pasti Aziendali",
                        {"ristorante", "trattoria", "pizzeria", "osteria", "bar", "caffe", "catering", "buoni pasto",
                         "ticket restaurant", "mensa", "gastronomia"}),
        centroCostoBase("leasing", "Leasing",
                        {"leasing", "noleggio lungo termine", "nlt", "ald automotive", "arval", "leasys", "ayvens",
                         "canone leasing"}),
        centroCostoBase("finanziamenti", "Finanziamenti",
                        {"finanziamento", "rata mutuo", "mutuo", "prestito", "findomestic", "agos", "compass",
                         "cofidis", "santander consumer", "interessi passivi"}),
        centroCostoBase(
            "merci", "Merci e materiali",
            {"fornitura merce", "materiale", "ricambi", "materie prime", "acquisto merce", "ingrosso", "utensil"}),
        centroCostoBase("software", "Software e abbonamenti",
                        {"adobe", "microsoft", "google workspace", "aruba", "shopify", "apple", "dropbox", "zoom",
                         "canva", "openai", "abbonamento", "licenza software", "hosting", "dominio", "cloud"}),
        centroCostoBase("trasporti", "Trasporti e spedizioni",
                        {"dhl", "brt", "bartolini", "gls", "sda", "ups", "fedex", "tnt", "poste italiane", "spedizion",
                         "corriere", "trasporto merci", "logistica"}),
        centroCostoBase("viaggi", "Viaggi e trasferte",
                        {"hotel", "albergo", "trenitalia", "italo", "ryanair", "easyjet", "ita", "booking",
                         "autostrade", "telepass", "pedaggio", "taxi", "parcheggio"}),
        centroCostoBase(
            "affitti", "Affitti e locazioni",
            {"affitto", "locazione", "canone locazione", "immobiliare", "spese condominiali", "condominio"}),
        centroCostoBase("assicurazioni", "Assicurazioni",
                        {"assicuraz", "polizza", "generali", "unipol", "allianz", "axa", "zurich", "reale mutua",
                         "groupama", "rc auto"}),
        centroCostoBase("manutenzioni", "Manutenzioni e riparazioni",
                        {"manutenzione", "riparazione", "assistenza tecnica", "officina", "tagliando", "gommista",
                         "idraulic", "elettricista", "imbianchino"}),
        centroCostoBase("ufficio", "Cancelleria e ufficio",
                        {"cancelleria", "toner", "cartucce", "carta a4", "ufficio", "stampante", "arredo ufficio"}),
        centroCostoBase("collaborazioni", "Compensi e collaborazioni",
                        {"prestazione occasionale", "collaborazione", "compenso", "ritenuta", "freelance",
                         "prestazione professionale"}),
        centroCostoBase("banca", "Banca e commissioni",
                        {"commissioni bancarie", "spese bancarie", "intesa", "unicredit", "bper", "banco bpm", "nexi",
                         "sumup", "satispay", "stripe", "paypal", "mypos", "pos"}),
        centroCostoBase("formazione", "Formazione",
                        {"corso", "formazione", "master", "seminario", "webinar", "aggiornamento professionale"}),
        centroCostoBase("altro", "Altro", {}),
    };
    return catalogo;
}
