/*
 * Matches company records and declared purposes against a built-in table of billable activities.
 * The table is converted once into a list of entries, which the lookups, the refusal message and
 * the deduction all read. For a record, a recursive walk gathers texts by the wording of their
 * keys, keeping code texts apart from descriptions; the deduction then tries code prefixes first
 * and keywords second. Both sides of a comparison go through the same reduction, digits for codes
 * and unaccented lower case for words, so punctuation and accents don't decide a match. Only
 * constants outlive a call.
 */
#include "services/profilo/oggetto_sociale.h"

#include <QRegularExpression>
#include <QVariantHash>

namespace {

// One row of the catalogue as it reads; list items are comma-separated.
struct RigaAttivita {
    const char *id;
    const char *etichetta;
    const char *codiceAteco;
    const char *categoria;
    // A short prefix takes in a whole branch: "68" selects any read code whose digits begin with
    // 68, while "46.18.4" needs the five digits 46184.
    const char *prefissiAteco;
    // Compared as substrings without word boundaries, so a cut stem such as "immobil" matches both
    // "immobili" and "immobiliare".
    const char *paroleChiave;
};

// clang-format off
constexpr RigaAttivita kCatalogoOggettoSociale[] = {
    {"software_produzione", "Produzione software e app", "62.01", "Informatica",
     "62.01, 62.10, 58.21, 58.29",
     "software, produzione di programmi, sviluppo di applicazioni, app per smartphone"},
    {"it_consulenza", "Consulenza informatica e servizi IT", "62.20.10", "Informatica",
     "62.02, 62.03, 62.20, 63.11, 63.10",
     "consulenza informatica, servizi informatici, assistenza informatica, sistemi informatici, elaborazione dati"},
    {"pagamenti_elettronici", "Sistemi di pagamento elettronici: gestione e assistenza", "62.09", "Informatica",
     "62.09, 62.90, 66.19",
     "pagamenti elettronici, sistemi di pagamento, moneta elettronica, terminali di pagamento"},
    {"commercio_elettronica", "Commercio computer, programmi e apparecchiature elettroniche", "46.51", "Commercio",
     "46.5, 47.4",
     "commercio di computer, apparecchiature informatiche, apparecchiature elettroniche, hardware"},
    {"ecommerce", "Commercio al dettaglio via internet (e-commerce)", "47.91.10", "Commercio",
     "47.91",
     "e-commerce, ecommerce, commercio elettronico, vendita online, via internet"},
    {"veicoli_commercio", "Commercio autoveicoli e beni mobili registrati", "45.11", "Commercio",
     "45.1, 47.81, 46.71, 46.18.4",
     "autoveicol, commercio di auto, autosalone"},
    {"vending_vendita", "Vendita beni (alimentari e non) tramite distributori automatici", "47.11.02", "Vending",
     "47.99, 47.11.02",
     "distributori automatici, vending"},
    {"vending_macchine", "Commercio, manutenzione e riparazione di distributori automatici", "33.12", "Vending",
     "33.12, 46.66, 46.50.3",
     "manutenzione di distributori, riparazione di distributori, installazione di distributori"},
    {"immobili", "Compravendita, locazione, costruzione e ristrutturazione immobili", "68.10", "Immobiliare",
     "68, 41.2, 41.0",
     "immobil, compravendita di fabbricati, locazione di fabbricati"},
    {"musica_produzione", "Produzione, registrazione ed edizione musicale (etichetta discografica)", "59.20", "Musica",
     "59.20",
     "edizione musical, produzione musical, registrazione musical, discografic"},
    {"musica_management", "Management artisti, organizzazione concerti ed eventi", "90.01", "Musica",
     "90.0, 90.20, 90.39, 74.99.93, 82.30",
     "management di artisti, organizzazione di concerti, organizzazione di eventi, rappresentazioni artistiche"},
    {"estetica_servizi", "Servizi estetici, cura del corpo, centri benessere e SPA", "96.22", "Estetica",
     "96.21, 96.22, 96.23, 96.02, 96.04",
     "estetic, bellezza, trattamenti, cura del corpo, centro benessere, centri benessere, parrucchier"},
    {"tatuaggi", "Tatuaggi e piercing", "96.09", "Estetica",
     "96.09, 96.99.91",
     "tatuagg, piercing"},
    {"cosmetici_vendita", "Vendita cosmetici e prodotti per la cura della persona", "47.75", "Estetica",
     "47.75",
     "cosmetic, profumeria"},
    {"formazione", "Corsi di formazione, workshop e seminari", "85.59", "Formazione",
     "85.5, 85.6",
     "formazione, corsi di, workshop, seminari, docenza"},
};
// clang-format on

QList<AttivitaFatturabile> costruisciCatalogoOggettoSociale()
{
    // The separator is exactly a comma and a space. Written as "62.01,62.10", two prefixes would
    // stay one item and reduce to the digits 62016210.
    const auto lista = [](const char *s) { return QString::fromUtf8(s).split(QStringLiteral(", ")); };
    QList<AttivitaFatturabile> voci;
    voci.reserve(int(std::size(kCatalogoOggettoSociale)));
    for (const RigaAttivita &r : kCatalogoOggettoSociale)
        voci.append({QString::fromUtf8(r.id), QString::fromUtf8(r.etichetta), QString::fromUtf8(r.codiceAteco),
                     QString::fromUtf8(r.categoria), lista(r.prefissiAteco), lista(r.paroleChiave)});
    return voci;
}

// The record itself is level 0 and each nested map or list adds one, so a map inside a list sits
// two levels below the map that holds the list.
constexpr int kProfonditaMassima = 6;
constexpr int kPercorsiMassimi = 200;

bool isMappa(const QVariant &v)
{
    // Tests the stored type, not what it could convert to, because the branch taken in voci and
    // lista depends on it.
    const int t = v.typeId();
    return t == QMetaType::QVariantMap || t == QMetaType::QVariantHash;
}

bool isLista(const QVariant &v)
{
    // Qt can convert a plain string to a QStringList, so a convertibility test would send ordinary
    // texts to lista, which skips plain values, instead of to foglia.
    const int t = v.typeId();
    return t == QMetaType::QVariantList || t == QMetaType::QStringList;
}

// Walks a company record collecting the leaf paths and the texts whose key
// names a code or an activity. Bounded in depth and in paths, so a deep or
// huge backend answer stays cheap.
struct Visita {
    QStringList campi;
    QStringList ateco;
    QStringList descrizioni;
    // Must be set before the walk starts, since foglia calls it without a null check. It is a
    // pointer because the function it stands for is a private member of OggettoSocialeService, out
    // of reach from this struct.
    QString (*piatto)(const QString &) = nullptr;

    bool puoScendere(int profondita) const
    {
        // Asked on entering a map or list, not for each leaf: a map entered with 200 paths already
        // collected still adds all its own leaves.
        return profondita <= kProfonditaMassima && campi.size() <= kPercorsiMassimi;
    }

    void mappa(const QVariant &m, const std::optional<QString> &percorso, int profondita)
    {
        if (!puoScendere(profondita))
            return;
        if (m.typeId() == QMetaType::QVariantHash) {
            // A hash has no order of its own: walk it by key like a map.
            const QVariantHash h = m.toHash();
            // Sorting by key makes the order of the collected paths and texts repeatable, and with
            // it which containers are still entered once the path limit is near.
            QVariantMap ordinata;
            for (auto it = h.cbegin(); it != h.cend(); ++it)
                ordinata.insert(it.key(), it.value());
            voci(ordinata, percorso, profondita);
        } else {
            voci(m.toMap(), percorso, profondita);
        }
    }

    void voci(const QVariantMap &m, const std::optional<QString> &percorso, int profondita)
    {
        for (auto it = m.cbegin(); it != m.cend(); ++it) {
            // The root has no path, which avoids a leading dot. With the "[]" added by lista, a
            // code in a list of offices gets a path like "sedi[].ateco".
            const QString p = percorso ? *percorso + QLatin1Char('.') + it.key() : it.key();
            const QVariant &v = it.value();
            if (isMappa(v))
                mappa(v, p, profondita + 1);
            else if (isLista(v))
                lista(v.toList(), p, profondita + 1);
            else
                foglia(it.key(), p, v);
        }
    }

    void lista(const QVariantList &l, const QString &percorso, int profondita)
    {
        if (!puoScendere(profondita))
            return;
        const QString p = percorso + QStringLiteral("[]");
        for (const QVariant &item : l) {
            if (isMappa(item))
                mappa(item, p, profondita + 1);
            else if (isLista(item))
                lista(item.toList(), p, profondita + 1);
            // plain values inside a list say nothing about their meaning
        }
    }

    void foglia(const QString &chiave, const QString &percorso, const QVariant &v)
    {
        // Maps in the same list share their paths, so each path is kept once. It is recorded
        // before the value is looked at, so fields that are null or blank are listed too.
        if (!campi.contains(percorso))
            campi.append(percorso);
        const QString testo = v.isNull() ? QString() : v.toString().trimmed();
        if (testo.isEmpty())
            return;
        // Flattening the key lets "Attività" match the fragment "attivit" whatever its case or
        // accent.
        const QString k = piatto(chiave);
        const auto contiene = [&k](std::initializer_list<const char *> parole) {
            for (const char *w : parole)
                if (k.contains(QLatin1String(w)))
                    return true;
            return false;
        };
        // Code words are tested first and win: a key such as "descrizioneAteco" feeds the codes
        // only, and its text is not searched for keywords.
        if (contiene({"ateco", "nace", "classificazione", "classification"}))
            ateco.append(testo);
        else if (contiene({"attivit", "activit", "oggetto", "descrizione", "description", "settore", "sector"}))
            descrizioni.append(testo);
    }
};

} // namespace

const QList<AttivitaFatturabile> &catalogoAttivita()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers.
    static const QList<AttivitaFatturabile> catalogo = costruisciCatalogoOggettoSociale();
    return catalogo;
}

const EsitoFatturabilita &EsitoFatturabilita::positivo()
{
    static const EsitoFatturabilita esito{true, std::nullopt};
    return esito;
}

QList<AttivitaFatturabile> OggettoSocialeService::catalogoCompleto()
{
    return catalogoAttivita();
}

QList<AttivitaFatturabile> OggettoSocialeService::attivitaAmmesse(const QStringList &ids)
{
    QList<AttivitaFatturabile> out;
    // Looping over the catalogue instead of the ids gives the fixed order and returns an entry
    // once even if its id is listed twice.
    for (const AttivitaFatturabile &a : catalogoAttivita())
        if (ids.contains(a.id))
            out.append(a);
    return out;
}

QList<AttivitaFatturabile> OggettoSocialeService::attivitaSelezionabili(const QStringList &oggettoSociale)
{
    // Only an empty list opens the whole catalogue; a list holding nothing but unknown ids yields
    // no activities.
    return oggettoSociale.isEmpty() ? catalogoCompleto() : attivitaAmmesse(oggettoSociale);
}

std::optional<AttivitaFatturabile> OggettoSocialeService::attivitaById(const std::optional<QString> &id)
{
    if (!id)
        return std::nullopt;
    for (const AttivitaFatturabile &a : catalogoAttivita())
        if (a.id == *id)
            return a;
    return std::nullopt;
}

EsitoFatturabilita OggettoSocialeService::verifica(const std::optional<QString> &attivitaId,
                                                   const QStringList &oggettoSociale)
{
    // With nothing declared every invoice passes, even one without an activity. Otherwise a
    // missing id is refused, and the comparison is on ids alone, without asking whether the
    // catalogue knows them.
    if (oggettoSociale.isEmpty() || (attivitaId && oggettoSociale.contains(*attivitaId)))
        return EsitoFatturabilita::positivo();
    QString messaggio = QStringLiteral("Non puoi emettere questa fattura: l'attività");
    // A missing or unknown id has no label, and the sentence still reads correctly without the
    // quoted name.
    if (const auto a = attivitaById(attivitaId))
        messaggio += QStringLiteral(" \"") + a->etichetta + QLatin1Char('"');
    messaggio += QStringLiteral(" non rientra nel tuo oggetto sociale. Per fatturarla devi prima ampliare "
                                "l'oggetto sociale e/o gli ATECO in Camera di Commercio (col tuo commercialista).");
    return {false, messaggio};
}

DeduzioneOggettoSociale OggettoSocialeService::deduciDaVisura(const QVariantMap &record)
{
    Visita visita;
    visita.piatto = &OggettoSocialeService::_piatto;
    // Starts at voci because the record is already a sorted map; level 0 needs no limit check.
    visita.voci(record, std::nullopt, 0);
    return deduci(visita.campi, visita.ateco, visita.descrizioni);
}

DeduzioneOggettoSociale OggettoSocialeService::deduci(const QStringList &campi, const QStringList &ateco,
                                                      const QStringList &descrizioni)
{
    DeduzioneOggettoSociale out;
    out.campi = campi;

    QStringList codici;
    for (const QString &testo : ateco) {
        auto it = _reCodiceAteco().globalMatch(testo);
        while (it.hasNext()) {
            const QString letto = it.next().captured(0);
            const QString cifre = _soloCifre(letto);
            // Duplicates are judged on digits here but on the written text below: "62.01" and
            // "6201" give one code to compare, 6201, and two entries in atecoLetti.
            if (!codici.contains(cifre))
                codici.append(cifre);
            if (!out.atecoLetti.contains(letto))
                out.atecoLetti.append(letto);
        }
    }

    QStringList piatti;
    for (const QString &d : descrizioni)
        piatti.append(_testoPiatto(d));
    // Flattened texts contain no semicolon, so this separator stops a keyword from matching across
    // the end of one description and the start of the next.
    const QString testo = piatti.join(QStringLiteral(" ; "));

    const QList<AttivitaFatturabile> &catalogo = catalogoAttivita();
    QList<bool> scelta(catalogo.size(), false);
    for (int i = 0; i < catalogo.size(); ++i) {
        for (const QString &prefisso : catalogo[i].prefissiAteco) {
            const QString p = _soloCifre(prefisso);
            // Every string starts with an empty one, so a prefix without digits would select its
            // activity for any code read.
            if (p.isEmpty())
                continue;
            // The read code must be at least as long as the prefix: "62.01.09" becomes 620109 and
            // matches 6201, whereas a bare "62" does not.
            const bool trovato =
                std::any_of(codici.cbegin(), codici.cend(), [&p](const QString &c) { return c.startsWith(p); });
            if (trovato) {
                scelta[i] = true;
                break;
            }
        }
    }
    if (!testo.isEmpty()) {
        for (int i = 0; i < catalogo.size(); ++i) {
            // Skipping activities already chosen by code keeps daParoleChiave true only when a
            // keyword added something the codes had not.
            if (scelta[i])
                continue;
            for (const QString &parola : catalogo[i].paroleChiave) {
                const QString k = _testoPiatto(parola);
                if (!k.isEmpty() && testo.contains(k)) {
                    scelta[i] = true;
                    out.daParoleChiave = true;
                    break;
                }
            }
        }
    }
    // Ids are gathered in a separate pass so that code and keyword matches come out together in
    // catalogue order.
    for (int i = 0; i < catalogo.size(); ++i)
        if (scelta[i])
            out.ids.append(catalogo[i].id);
    return out;
}

QString OggettoSocialeService::_piatto(const QString &s)
{
    // The two strings are paired by position and must keep the same length; a character added to
    // one needs its counterpart at the same index in the other. Capitals are covered by lowering
    // the text first.
    static const QString accentate = QStringLiteral("àáâäèéêëìíîïòóôöùúûüç");
    static const QString semplici = QStringLiteral("aaaaeeeeiiiioooouuuuc");
    QString out = s.toLower();
    for (QChar &c : out) {
        const qsizetype i = accentate.indexOf(c);
        if (i >= 0)
            c = semplici.at(i);
    }
    return out;
}

QString OggettoSocialeService::_testoPiatto(const QString &s)
{
    // Accents must go before the replacement, or the final letter of "attività" would be lost as a
    // non-alphanumeric. "Vendita on-line: E-Commerce" becomes "vendita on line e commerce".
    return _piatto(s).replace(_reNonAlfanumerico(), QStringLiteral(" ")).trimmed();
}

QString OggettoSocialeService::_soloCifre(const QString &s)
{
    QString out;
    for (const QChar c : s)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            out += c;
    return out;
}

const QRegularExpression &OggettoSocialeService::_reNonAlfanumerico()
{
    static const QRegularExpression re(QStringLiteral("[^a-z0-9]+"));
    return re;
}

// Two digits, then up to three groups of one or two digits, each with an optional dot or dash
// before it: "62", "62.01", "6201" and "62.20.10" are each read whole.
const QRegularExpression &OggettoSocialeService::_reCodiceAteco()
{
    // Digits are ASCII only here: QRegularExpression leaves \d without Unicode properties.
    static const QRegularExpression re(QStringLiteral("\\d{2}(?:[.\\-]?\\d{1,2}){0,3}"));
    return re;
}
