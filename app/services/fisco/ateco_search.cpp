#include "ateco_search.h"

namespace {

// One row of the catalogue as it reads; keywords are comma-separated.
struct RigaAteco {
    const char *descrizione;
    const char *codice;
    const char *gruppo;
    CassaInps cassa;
    const char *cassaProfessionaleId; // nullptr: none
    const char *paroleChiave;
};

// clang-format off
constexpr RigaAteco kCatalogoAtecoSearch[] = {
    {"Estetista / centro estetico", "96.22.09", "altre_attivita", CassaInps::artigiani, nullptr,
     "estetista, estetica, centro estetico, bellezza, beauty, trattamenti, benessere"},
    {"Onicotecnica / nail artist", "96.02.02", "altre_attivita", CassaInps::artigiani, nullptr,
     "nail, unghie, onicotecnica, ricostruzione unghie"},
    {"Parrucchiere / barbiere", "96.02.01", "altre_attivita", CassaInps::artigiani, nullptr,
     "parrucchiere, parrucchiera, barbiere, capelli, hair"},
    {"Truccatore / make-up artist", "96.02.03", "altre_attivita", CassaInps::gestioneSeparata, nullptr,
     "truccatore, makeup, make-up, mua"},
    {"Tatuatore / piercing", "96.09.05", "altre_attivita", CassaInps::artigiani, nullptr,
     "tatuatore, tattoo, tatuaggi, piercing"},
    {"Massaggiatore / operatore benessere", "96.04.20", "altre_attivita", CassaInps::artigiani, nullptr,
     "massaggiatore, massaggi, benessere, spa, olistico"},
    {"Personal trainer / istruttore fitness", "85.51.00", "altre_attivita", CassaInps::gestioneSeparata, nullptr,
     "personal trainer, istruttore, palestra, fitness, pilates, yoga"},
    {"Impresa di pulizie", "81.21.00", "altre_attivita", CassaInps::artigiani, nullptr,
     "pulizie, impresa di pulizie, sanificazione, colf"},
    {"Giardiniere", "81.30.00", "altre_attivita", CassaInps::artigiani, nullptr,
     "giardiniere, giardinaggio, verde, manutenzione verde"},
    {"Disinfestazione", "81.29.10", "altre_attivita", CassaInps::artigiani, nullptr,
     "disinfestazione, derattizzazione"},
    {"Autotrasportatore merci", "49.41.00", "altre_attivita", CassaInps::artigiani, nullptr,
     "autotrasporto, trasporti, camionista, padroncino"},
    {"Corriere / rider / consegne", "53.20.00", "altre_attivita", CassaInps::artigiani, nullptr,
     "corriere, consegne, rider, fattorino, delivery"},
    {"Tassista / NCC", "49.32.10", "altre_attivita", CassaInps::artigiani, nullptr,
     "taxi, tassista, ncc, autista, noleggio con conducente"},
    {"Traslochi", "49.42.00", "altre_attivita", CassaInps::artigiani, nullptr,
     "traslochi, trasloco, facchinaggio"},
    {"Sarto / sartoria", "95.29.01", "altre_attivita", CassaInps::artigiani, nullptr,
     "sarto, sarta, sartoria, riparazioni abiti, cucito"},
    {"Calzolaio", "95.23.00", "altre_attivita", CassaInps::artigiani, nullptr,
     "calzolaio, riparazione scarpe"},
    {"Falegname", "16.29.20", "altre_attivita", CassaInps::artigiani, nullptr,
     "falegname, falegnameria, mobili su misura"},
    {"Fabbro", "25.62.00", "altre_attivita", CassaInps::artigiani, nullptr,
     "fabbro, carpenteria metallica"},
    {"Meccanico / autofficina", "45.20.10", "altre_attivita", CassaInps::artigiani, nullptr,
     "meccanico, officina, autoriparazioni, gommista, carrozziere, elettrauto"},
    {"Programmatore / sviluppatore", "62.01.00", "altre_attivita", CassaInps::gestioneSeparata, nullptr,
     "programmatore, sviluppatore, developer, software, informatico, app"},
    {"Consulente informatico / IT", "62.02.00", "altre_attivita", CassaInps::gestioneSeparata, nullptr,
     "consulente informatico, it, sistemista, cybersecurity"},
    {"Social media manager / digital ads", "73.11.02", "altre_attivita", CassaInps::gestioneSeparata, nullptr,
     "social media, social, ads, advertising, digital marketing, seo"},
    {"Copywriter / content creator", "90.03.09", "altre_attivita", CassaInps::gestioneSeparata, nullptr,
     "copywriter, content, creator, blogger, youtuber, influencer, tiktoker"},
    {"Videomaker / montaggio video", "59.11.00", "altre_attivita", CassaInps::gestioneSeparata, nullptr,
     "videomaker, video, riprese, montaggio, filmmaker"},
    {"Grafico / web designer", "74.10.21", "professionisti", CassaInps::gestioneSeparata, nullptr,
     "grafico, graphic, designer, web design, ux, ui, logo"},
    {"Fotografo", "74.20.19", "professionisti", CassaInps::gestioneSeparata, nullptr,
     "fotografo, foto, fotografia, wedding photographer"},
    {"Traduttore / interprete", "74.30.00", "professionisti", CassaInps::gestioneSeparata, nullptr,
     "traduttore, traduzioni, interprete, lingue"},
    {"Consulente aziendale / marketing", "70.22.09", "professionisti", CassaInps::gestioneSeparata, nullptr,
     "consulente, consulenza, marketing, business, coach, formatore aziendale"},
    {"Architetto", "71.11.00", "professionisti", CassaInps::gestioneSeparata, nullptr,
     "architetto, progettista, interior design"},
    {"Ingegnere", "71.12.10", "professionisti", CassaInps::gestioneSeparata, nullptr,
     "ingegnere, ingegneria"},
    {"Geometra", "71.12.30", "professionisti", CassaInps::gestioneSeparata, nullptr,
     "geometra"},
    {"Avvocato", "69.10.10", "professionisti", CassaInps::gestioneSeparata, nullptr,
     "avvocato, legale, studio legale"},
    {"Commercialista / consulente fiscale", "69.20.11", "professionisti", CassaInps::gestioneSeparata, nullptr,
     "commercialista, fiscale, contabile, tributarista, consulente del lavoro"},
    {"Psicologo / psicoterapeuta", "86.90.30", "professionisti", CassaInps::gestioneSeparata, nullptr,
     "psicologo, psicologa, psicoterapeuta, psicoterapia"},
    {"Fisioterapista / osteopata", "86.90.21", "professionisti", CassaInps::gestioneSeparata, nullptr,
     "fisioterapista, osteopata, riabilitazione"},
    {"Nutrizionista / dietista", "86.90.30", "professionisti", CassaInps::gestioneSeparata, nullptr,
     "nutrizionista, dietista, biologo nutrizionista"},
    {"Logopedista", "86.90.29", "professionisti", CassaInps::gestioneSeparata, nullptr,
     "logopedista, logopedia"},
    {"Infermiere libero professionista", "86.90.29", "professionisti", CassaInps::gestioneSeparata, nullptr,
     "infermiere, infermiera, oss, assistenza domiciliare"},
    {"Veterinario", "75.00.00", "professionisti", CassaInps::gestioneSeparata, nullptr,
     "veterinario, veterinaria"},
    {"Dentista / odontoiatra", "86.23.00", "professionisti", CassaInps::cassaProfessionale, "enpam",
     "dentista, odontoiatra"},
    {"Medico chirurgo / specialista", "86.22.09", "professionisti", CassaInps::cassaProfessionale, "enpam",
     "medico, medico chirurgo, specialista, dottore, ambulatorio, enpam"},
    {"Odontotecnico", "32.50.20", "altre_attivita", CassaInps::artigiani, nullptr,
     "odontotecnico, protesi dentarie"},
    {"Insegnante / ripetizioni / corsi", "85.59.90", "professionisti", CassaInps::gestioneSeparata, nullptr,
     "insegnante, docente, ripetizioni, tutor, corsi, formazione, lezioni"},
    {"Idraulico / termoidraulico", "43.22.01", "costruzioni_immobiliare", CassaInps::artigiani, nullptr,
     "idraulico, impianti idraulici, termoidraulico, caldaie"},
    {"Elettricista", "43.21.01", "costruzioni_immobiliare", CassaInps::artigiani, nullptr,
     "elettricista, impianti elettrici, antennista, domotica"},
    {"Climatizzazione / condizionatori", "43.22.03", "costruzioni_immobiliare", CassaInps::artigiani, nullptr,
     "climatizzazione, condizionatori, condizionamento, aria condizionata"},
    {"Muratore / impresa edile", "43.99.09", "costruzioni_immobiliare", CassaInps::artigiani, nullptr,
     "muratore, edile, edilizia, costruzioni, ristrutturazioni, cantiere"},
    {"Imbianchino / pittore edile", "43.34.00", "costruzioni_immobiliare", CassaInps::artigiani, nullptr,
     "imbianchino, pittore, tinteggiatura, verniciatura"},
    {"Piastrellista / posatore pavimenti", "43.33.00", "costruzioni_immobiliare", CassaInps::artigiani, nullptr,
     "piastrellista, pavimenti, posatore, rivestimenti"},
    {"Cartongessista", "43.39.09", "costruzioni_immobiliare", CassaInps::artigiani, nullptr,
     "cartongesso, cartongessista, controsoffitti"},
    {"Serramentista / infissi", "43.32.01", "costruzioni_immobiliare", CassaInps::artigiani, nullptr,
     "serramentista, infissi, serramenti, finestre, porte"},
    {"Agente immobiliare", "68.31.00", "costruzioni_immobiliare", CassaInps::commercianti, nullptr,
     "agente immobiliare, immobiliare, agenzia immobiliare"},
    {"Negozio / commercio al dettaglio", "47.19.10", "commercio_ristorazione", CassaInps::commercianti, nullptr,
     "negozio, commercio, dettaglio, vendita, shop, boutique, abbigliamento"},
    {"E-commerce / vendita online", "47.91.10", "commercio_ristorazione", CassaInps::commercianti, nullptr,
     "e-commerce, ecommerce, vendita online, dropshipping, amazon, shopify"},
    {"Ristorante / trattoria / pizzeria", "56.10.11", "commercio_ristorazione", CassaInps::commercianti, nullptr,
     "ristorante, trattoria, pizzeria, ristorazione, cucina, osteria"},
    {"Bar / caffetteria / pub", "56.30.00", "commercio_ristorazione", CassaInps::commercianti, nullptr,
     "bar, caffetteria, pub, birreria, caffè"},
    {"Gelateria / pasticceria", "56.10.30", "commercio_ristorazione", CassaInps::commercianti, nullptr,
     "gelateria, pasticceria, gelato, dolci"},
    {"Catering / banqueting", "56.21.00", "commercio_ristorazione", CassaInps::commercianti, nullptr,
     "catering, banqueting, rinfreschi"},
    {"Panificio / forno", "10.71.10", "commercio_ristorazione", CassaInps::commercianti, nullptr,
     "panificio, forno, pane, panettiere"},
    {"B&B / affittacamere / casa vacanze", "55.20.51", "commercio_ristorazione", CassaInps::commercianti, nullptr,
     "b&b, bed and breakfast, affittacamere, casa vacanze, airbnb, affitti brevi"},
    {"Hotel / albergo", "55.10.00", "commercio_ristorazione", CassaInps::commercianti, nullptr,
     "hotel, albergo, struttura ricettiva"},
    {"Fioraio", "47.76.10", "commercio_ristorazione", CassaInps::commercianti, nullptr,
     "fioraio, fiori, fiorista"},
    {"Ambulante (non alimentare)", "47.82.01", "ambulante_altri", CassaInps::commercianti, nullptr,
     "ambulante, mercato, bancarella, mercatino"},
    {"Ambulante alimentare", "47.81.01", "commercio_ristorazione", CassaInps::commercianti, nullptr,
     "ambulante alimentare, food truck, street food"},
    {"Agente / rappresentante di commercio", "46.19.02", "intermediari", CassaInps::commercianti, nullptr,
     "agente di commercio, rappresentante, procacciatore, agente, enasarco"},
};
// clang-format on

QString soloCifreAtecoSearch(const QString &s)
{
    QString out;
    for (const QChar c : s)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            out += c;
    return out;
}

QList<AtecoVoce> costruisciCatalogoAtecoSearch()
{
    QList<AtecoVoce> voci;
    voci.reserve(int(std::size(kCatalogoAtecoSearch)));
    for (const RigaAteco &r : kCatalogoAtecoSearch) {
        AtecoVoce v;
        v.descrizione = QString::fromUtf8(r.descrizione);
        v.codice = QString::fromUtf8(r.codice);
        v.gruppo = QString::fromUtf8(r.gruppo);
        v.cassa = r.cassa;
        v.paroleChiave = QString::fromUtf8(r.paroleChiave).split(QStringLiteral(", "));
        if (r.cassaProfessionaleId)
            v.cassaProfessionaleId = QString::fromUtf8(r.cassaProfessionaleId);
        voci.append(std::move(v));
    }
    return voci;
}

bool corrisponde(const AtecoVoce &v, const QString &q)
{
    if (v.descrizione.toLower().contains(q) || v.codice.contains(q))
        return true;
    for (const QString &k : v.paroleChiave)
        if (k.contains(q) || q.contains(k))
            return true;
    return false;
}

} // namespace

const QList<AtecoVoce> &catalogoAteco()
{
    static const QList<AtecoVoce> catalogo = costruisciCatalogoAtecoSearch();
    return catalogo;
}

QList<AtecoVoce> cercaAteco(const QString &query)
{
    const QString q = query.trimmed().toLower();
    QList<AtecoVoce> out;
    if (q.size() < 2)
        return out;
    // No ranking on purpose: the catalogue's order is the order shown.
    for (const AtecoVoce &v : catalogoAteco()) {
        if (!corrisponde(v, q))
            continue;
        out.append(v);
        if (out.size() == 10)
            break;
    }
    return out;
}

std::optional<AtecoVoce> voceByAteco(const std::optional<QString> &codiceAteco)
{
    if (!codiceAteco)
        return std::nullopt;
    const QString d = soloCifreAtecoSearch(*codiceAteco);
    if (d.size() < 2)
        return std::nullopt;
    const QList<AtecoVoce> &catalogo = catalogoAteco();
    for (const AtecoVoce &v : catalogo)
        if (soloCifreAtecoSearch(v.codice) == d)
            return v;
    for (int n : {4, 3, 2}) {
        if (n > d.size())
            continue;
        const QString prefisso = d.left(n);
        for (const AtecoVoce &v : catalogo)
            if (soloCifreAtecoSearch(v.codice).startsWith(prefisso))
                return v;
    }
    return std::nullopt;
}
