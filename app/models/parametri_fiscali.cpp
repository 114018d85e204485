/*
 * Builds, checks and queries the tax parameters. RatesConfig::fromMap starts from the built-in
 * set, overwrites the keys given, and hands each professional fund to CassaProfessionale::fromMap
 * together with the built-in fund of the same id. Wrong kinds of value stop the reading, while
 * values out of range are let through for problemi to report, so a caller checks valido() after
 * fromMap. The query methods scan the ordered lists and return the first match, or nothing.
 */
#include "parametri_fiscali.h"

#include "valori.h"

using namespace valori;

namespace {

QString quoted(const QString &s)
{
    return QLatin1Char('"') + s + QLatin1Char('"');
}

// Fund ids are stored and searched through this same function, so " ENPAM " finds the key enpam. A
// fund put directly into casseProfessionali must already have a trimmed, lower-case key, or
// cassaProfessionale cannot find it.
QString normalizzaId(const QString &id)
{
    return id.trimmed().toLower();
}

} // namespace

// ---------------------------------------------------------------- AliquotaCassa

AliquotaCassa AliquotaCassa::fromMap(const QVariantMap &m)
{
    AliquotaCassa a;
    // Trimmed because aliquotaPerId trims the id it looks for and then compares exactly; a stored
    // space would make the rate impossible to find.
    a.id = comeTesto(m.value(QStringLiteral("id"))).trimmed();
    a.nome = comeTesto(m.value(QStringLiteral("nome"))).trimmed();
    a.chiSpetta = comeTesto(m.value(QStringLiteral("chiSpetta"))).trimmed();
    // A missing rate becomes 0, which makes CassaProfessionale::fromMap leave the whole entry out.
    a.valore = doubleOpt(m, QStringLiteral("valore")).value_or(0);
    const QVariant pred = m.value(QStringLiteral("predefinita"));
    // Only a real bool counts. Without the type check QVariant would also turn a non-zero number
    // or a text such as "yes" into true.
    a.predefinita = pred.typeId() == QMetaType::Bool && pred.toBool();
    const QVariant rich = m.value(QStringLiteral("daRichiedere"));
    a.daRichiedere = rich.typeId() == QMetaType::Bool && rich.toBool();
    return a;
}

// ---------------------------------------------------------- CassaProfessionale

CassaProfessionale CassaProfessionale::enpam()
{
    CassaProfessionale c;
    c.nome = QStringLiteral("ENPAM — Quota B (medici e odontoiatri)");
    // Rates are fractions of 1, so 0.195 is 19.5%. These two fields repeat the values of the
    // entries intera and meta below and are what aliquotaScelta uses when no listed rate is
    // chosen, so a new rate has to be changed in both places, and in the label text too.
    c.aliquotaPiena = 0.195;
    c.aliquotaRidotta = 0.0975;
    c.massimale = 150000;
    c.aliquotaOltreMassimale = 0.01;
    c.minimo = 0;
    c.franchigiaGiovani = 5446.77;
    c.franchigiaAdulti = 10059.28;
    c.etaSoglia = 40;
    c.rateizzazioni = {
        QStringLiteral("in unica soluzione, il 31 ottobre"),
        QStringLiteral("in 2 rate: 31 ottobre e 31 dicembre"),
        QStringLiteral("in 5 rate: 31 ottobre, 31 dicembre, 28 febbraio, 30 aprile, 30 giugno"),
        QStringLiteral("in 9 rate mensili, dal 31 ottobre al 30 giugno"),
    };
    // The ids are what aliquotaPerId matches exactly, so renaming one makes a choice saved under
    // the old id fall back to the full or reduced rate. One entry has to be marked predefinita,
    // otherwise problemi complains.
    c.aliquote = {
        AliquotaCassa{QStringLiteral("intera"), QStringLiteral("Aliquota intera (19,5%)"), 0.195,
                      QStringLiteral("Chi esercita solo la libera professione. È anche quella che si versa se "
                                     "non hai chiesto nessuna riduzione."),
                      true, false},
        AliquotaCassa{QStringLiteral("meta"), QStringLiteral("Metà dell'aliquota intera (9,75%)"), 0.0975,
                      QStringLiteral("Pensionati, iscritti Inps con reddito extramoenia, convenzionati e "
                                     "specialisti ambulatoriali."),
                      false, true},
        AliquotaCassa{QStringLiteral("ridotta"), QStringLiteral("Aliquota ridotta (2%)"), 0.02,
                      QStringLiteral("Tirocinanti del corso di formazione in Medicina generale, e chi produce "
                                     "reddito in intramoenia."),
                      false, true},
    };
    c.dichiarazioneMese = 7;
    c.dichiarazioneGiorno = 31;
    c.dichiarazioneNome = QStringLiteral("Modello D");
    c.scadenzaMese = 10;
    c.scadenzaGiorno = 31;
    return c;
}

CassaProfessionale CassaProfessionale::fromMap(const QVariantMap &m, const std::optional<CassaProfessionale> &base)
{
    // Starting from the base (or the fallbacks) leaves every key the map
    // does not give at the base's value.
    CassaProfessionale c = base.value_or(CassaProfessionale{});

    // A blank text counts as absent, so an empty name in the map does not erase the name taken
    // from the base.
    const auto nonVuoto = [&m](const QString &key) -> std::optional<QString> {
        const auto t = testoOpt(m, key);
        if (!t || t->trimmed().isEmpty())
            return std::nullopt;
        return t->trimmed();
    };
    if (auto v = nonVuoto(QStringLiteral("nome")))
        c.nome = *v;
    // The test is on the presence of the value, not on the number: a given 0 replaces the base.
    // For example massimale 0 over a base of 150000 removes the ceiling, while leaving the key out
    // keeps 150000.
    if (auto v = doubleOpt(m, QStringLiteral("aliquotaPiena")))
        c.aliquotaPiena = *v;
    if (auto v = doubleOpt(m, QStringLiteral("aliquotaRidotta")))
        c.aliquotaRidotta = *v;
    if (auto v = doubleOpt(m, QStringLiteral("massimale")))
        c.massimale = *v;
    if (auto v = doubleOpt(m, QStringLiteral("aliquotaOltreMassimale")))
        c.aliquotaOltreMassimale = *v;
    if (auto v = doubleOpt(m, QStringLiteral("minimo")))
        c.minimo = *v;
    if (auto v = doubleOpt(m, QStringLiteral("franchigiaGiovani")))
        c.franchigiaGiovani = *v;
    if (auto v = doubleOpt(m, QStringLiteral("franchigiaAdulti")))
        c.franchigiaAdulti = *v;
    if (auto v = intOpt(m, QStringLiteral("etaSoglia")))
        c.etaSoglia = *v;
    // A list that is present replaces the base's list as a whole, it is not merged; an empty one
    // clears it. Blank items are dropped, the others keep their text as written.
    if (auto v = listaOpt(m, QStringLiteral("rateizzazioni"))) {
        QStringList rate;
        for (const QVariant &item : *v) {
            const QString t = comeTesto(item);
            if (!t.trimmed().isEmpty())
                rate << t;
        }
        c.rateizzazioni = rate;
    }
    if (auto v = listaOpt(m, QStringLiteral("aliquote"))) {
        QList<AliquotaCassa> aliquote;
        for (const QVariant &item : *v) {
            if (!mappa(item))
                continue;
            const AliquotaCassa a = AliquotaCassa::fromMap(item.toMap());
            // Entries without an id or with a rate of 0 or less are dropped silently, so problemi
            // does not see them when the fund comes from a map. A rate that is too high is kept:
            // 19.5 written instead of 0.195 passes here and is reported there as out of scale.
            if (!a.id.isEmpty() && a.valore > 0)
                aliquote << a;
        }
        c.aliquote = aliquote;
    }
    if (auto v = intOpt(m, QStringLiteral("dichiarazioneMese")))
        c.dichiarazioneMese = *v;
    if (auto v = intOpt(m, QStringLiteral("dichiarazioneGiorno")))
        c.dichiarazioneGiorno = *v;
    if (auto v = nonVuoto(QStringLiteral("dichiarazioneNome")))
        c.dichiarazioneNome = *v;
    if (auto v = intOpt(m, QStringLiteral("scadenzaMese")))
        c.scadenzaMese = *v;
    if (auto v = intOpt(m, QStringLiteral("scadenzaGiorno")))
        c.scadenzaGiorno = *v;
    return c;
}

// Returns one message per broken rule, each starting with the fund's id, and an empty list when
// all rules hold. It goes on after the first problem so that they can be shown together.
QStringList CassaProfessionale::problemi(const QString &id) const
{
    QStringList p;
    const QString pre = id + QStringLiteral(": ");
    // The full rate must be above 0, while the reduced rate and the one over the ceiling may be 0.
    // A fund with no built-in base that omits aliquotaPiena keeps the fallback 0 and is caught
    // here.
    if (aliquotaPiena <= 0 || aliquotaPiena >= 1)
        p << pre + QStringLiteral("aliquotaPiena fuori scala");
    if (aliquotaRidotta < 0 || aliquotaRidotta >= 1)
        p << pre + QStringLiteral("aliquotaRidotta fuori scala");
    if (aliquotaOltreMassimale < 0 || aliquotaOltreMassimale >= 1)
        p << pre + QStringLiteral("aliquotaOltreMassimale fuori scala");
    if (massimale < 0)
        p << pre + QStringLiteral("massimale negativo");
    if (minimo < 0)
        p << pre + QStringLiteral("minimo negativo");
    if (franchigiaGiovani < 0 || franchigiaAdulti < 0)
        p << pre + QStringLiteral("franchigia negativa");
    // Compared only when there is a ceiling, since massimale 0 means none and each allowance would
    // otherwise count as exceeding it.
    if (massimale > 0 && (franchigiaGiovani >= massimale || franchigiaAdulti >= massimale))
        p << pre + QStringLiteral("franchigia oltre il massimale");
    if (etaSoglia < 0 || etaSoglia > 120)
        p << pre + QStringLiteral("etaSoglia fuori range");
    QStringList visti;
    for (const AliquotaCassa &a : aliquote) {
        if (a.id.isEmpty())
            p << pre + QStringLiteral("aliquota senza id");
        // A second rate with the same id could never be chosen, because aliquotaPerId stops at the
        // first match.
        if (visti.contains(a.id))
            p << pre + QStringLiteral("aliquota duplicata ") + quoted(a.id);
        if (a.valore <= 0 || a.valore >= 1)
            p << pre + QStringLiteral("aliquota ") + quoted(a.id) + QStringLiteral(" fuori scala");
        visti << a.id;
    }
    // No list at all is valid, since aliquotaScelta then works with the full and reduced rates; a
    // list that has entries needs a default.
    if (!aliquote.isEmpty() &&
        std::none_of(aliquote.cbegin(), aliquote.cend(), [](const AliquotaCassa &a) { return a.predefinita; }))
        p << pre + QStringLiteral("nessuna aliquota predefinita");
    // Month and day may be 0 here, for a fund with no declaration. The payment deadline below has
    // no such case and starts from 1.
    if (dichiarazioneMese < 0 || dichiarazioneMese > 12)
        p << pre + QStringLiteral("mese della dichiarazione fuori range");
    if (dichiarazioneGiorno < 0 || dichiarazioneGiorno > 31)
        p << pre + QStringLiteral("giorno della dichiarazione fuori range");
    if (scadenzaMese < 1 || scadenzaMese > 12)
        p << pre + QStringLiteral("mese di scadenza fuori range");
    if (scadenzaGiorno < 1 || scadenzaGiorno > 31)
        p << pre + QStringLiteral("giorno di scadenza fuori range");
    return p;
}

std::optional<AliquotaCassa> CassaProfessionale::aliquotaPerId(const std::optional<QString> &id) const
{
    if (vuoto(id))
        return std::nullopt;
    // Spaces are ignored but case is not: " meta " finds meta, "META" finds nothing. Fund ids, by
    // contrast, are also lower-cased.
    const QString cercato = id->trimmed();
    for (const AliquotaCassa &a : aliquote)
        if (a.id == cercato)
            return a;
    return std::nullopt;
}

std::optional<QString> CassaProfessionale::aliquotaPredefinitaId() const
{
    for (const AliquotaCassa &a : aliquote)
        if (a.predefinita)
            return a.id;
    // With no entry marked as default the first one stands in, so the result is empty only when
    // the list is empty.
    if (!aliquote.isEmpty())
        return aliquote.first().id;
    return std::nullopt;
}

// A listed rate wins; an unknown id is treated like no choice, and altraTutela then decides. With
// the built-in fund, "ridotta" gives 0.02 whatever the flag, an unknown id with the flag set gives
// 0.0975, and no id without the flag gives 0.195. The entry marked predefinita is not consulted.
double CassaProfessionale::aliquotaScelta(const std::optional<QString> &idAliquota, bool altraTutela) const
{
    if (!aliquote.isEmpty() && !vuoto(idAliquota)) {
        if (auto a = aliquotaPerId(idAliquota))
            return a->valore;
    }
    return altraTutela ? aliquotaRidotta : aliquotaPiena;
}

// ----------------------------------------------------------------- RatesConfig

QList<std::pair<QString, double>> RatesConfig::defaultCoefficienti()
{
    return {
        {QStringLiteral("commercio_ristorazione"), 0.40}, {QStringLiteral("ambulante_altri"), 0.54},
        {QStringLiteral("intermediari"), 0.62},           {QStringLiteral("altre_attivita"), 0.67},
        {QStringLiteral("professionisti"), 0.78},         {QStringLiteral("costruzioni_immobiliare"), 0.86},
    };
}

QList<std::pair<QString, CassaProfessionale>> RatesConfig::defaultCasse()
{
    return {{QStringLiteral("enpam"), CassaProfessionale::enpam()}};
}

const RatesConfig &RatesConfig::defaults()
{
    // Built once, at the first call, from the member initialisers in the header; the reference
    // stays valid until the program ends.
    static const RatesConfig d;
    return d;
}

RatesConfig RatesConfig::fromMap(const QVariantMap &m)
{
    RatesConfig r; // the built-in set: absent keys keep it, never the record in use
    // Both helpers leave the field alone when the key is absent, so r keeps its built-in value; a
    // given 0 is written.
    const auto d = [&m](const char *key, double &field) {
        if (auto v = doubleOpt(m, QLatin1String(key)))
            field = *v;
    };
    const auto i = [&m](const char *key, int &field) {
        if (auto v = intOpt(m, QLatin1String(key)))
            field = *v;
    };
    i("anno", r.anno);
    d("impostaStartup", r.impostaStartup);
    d("impostaStd", r.impostaStd);
    d("limiteRicavi", r.limiteRicavi);
    d("sogliaUscita", r.sogliaUscita);
    d("sepPiena", r.sepPiena);
    d("sepRidotta", r.sepRidotta);
    d("minimale", r.minimale);
    d("sogliaScaglione", r.sogliaScaglione);
    d("artFisso", r.artFisso);
    d("artA1", r.artA1);
    d("artA2", r.artA2);
    d("comFisso", r.comFisso);
    d("comA1", r.comA1);
    d("comA2", r.comA2);
    d("riduzioneArtCom", r.riduzioneArtCom);
    d("massimaleGestioneSeparata", r.massimaleGestioneSeparata);
    i("saldoMese", r.saldoMese);
    i("saldoGiorno", r.saldoGiorno);
    i("acconto2Mese", r.acconto2Mese);
    i("acconto2Giorno", r.acconto2Giorno);
    i("inpsR1Mese", r.inpsR1Mese);
    i("inpsR1Giorno", r.inpsR1Giorno);
    i("inpsR2Mese", r.inpsR2Mese);
    i("inpsR2Giorno", r.inpsR2Giorno);
    i("inpsR3Mese", r.inpsR3Mese);
    i("inpsR3Giorno", r.inpsR3Giorno);
    i("inpsR4Mese", r.inpsR4Mese);
    i("inpsR4Giorno", r.inpsR4Giorno);

    // The given map replaces all the built-in coefficients: with only professionisti in it,
    // coefficientePer finds no other key. The new order is the map's own, sorted by key, not that
    // of defaultCoefficienti.
    if (auto coeff = mappaOpt(m, QStringLiteral("coefficienti"))) {
        QList<std::pair<QString, double>> nuovi;
        for (auto it = coeff->cbegin(); it != coeff->cend(); ++it) {
            // The error names the full path, such as coefficienti.professionisti, and leaves
            // fromMap at once, so no partly filled record is returned.
            if (!numero(it.value()))
                throw TypeError(QStringLiteral("coefficienti.") + it.key(), QStringLiteral("un numero"), it.value());
            nuovi.append({it.key(), it.value().toDouble()});
        }
        r.coefficienti = nuovi;
    }

    if (auto casse = mappaOpt(m, QStringLiteral("casseProfessionali"))) {
        const RatesConfig &builtIn = defaults();
        QList<std::pair<QString, CassaProfessionale>> nuove;
        for (auto it = casse->cbegin(); it != casse->cend(); ++it) {
            const QString id = normalizzaId(it.key());
            if (!mappa(it.value()))
                throw TypeError(QStringLiteral("casseProfessionali.") + it.key(), QStringLiteral("una mappa"),
                                it.value());
            // A map for enpam that gives only massimale keeps the other built-in values of that
            // fund; an id without a built-in fund starts from the struct's fallbacks. Built-in
            // funds that the map does not mention are not carried over.
            const CassaProfessionale cassa =
                CassaProfessionale::fromMap(it.value().toMap(), builtIn.cassaProfessionale(id));
            // Two keys that normalise alike ("ENPAM", "enpam "): the later wins, in the first one's place.
            auto found = std::find_if(nuove.begin(), nuove.end(), [&id](const auto &e) { return e.first == id; });
            if (found != nuove.end())
                found->second = cassa;
            else
                nuove.append({id, cassa});
        }
        r.casseProfessionali = nuove;
    }
    return r;
}

QStringList RatesConfig::problemi() const
{
    QStringList p;
    if (limiteRicavi <= 0)
        p << QStringLiteral("limiteRicavi non positivo");
    // A threshold of 0 or less skips this comparison. Equal values pass: only an exit threshold
    // below the revenue limit is reported.
    if (sogliaUscita > 0 && sogliaUscita < limiteRicavi)
        p << QStringLiteral("sogliaUscita minore del limite ricavi");
    if (minimale > sogliaScaglione)
        p << QStringLiteral("minimale maggiore della soglia di scaglione");
    if (impostaStd <= 0 || impostaStd >= 1)
        p << QStringLiteral("impostaStd fuori scala");
    if (impostaStartup <= 0 || impostaStartup >= 1)
        p << QStringLiteral("impostaStartup fuori scala");
    if (massimaleGestioneSeparata <= 0)
        p << QStringLiteral("massimaleGestioneSeparata non positivo");
    for (const auto &[id, cassa] : casseProfessionali)
        p << cassa.problemi(id);
    // The message does not say which deadline is wrong, so two bad days give two identical lines.
    for (int g : {saldoGiorno, acconto2Giorno, inpsR1Giorno, inpsR2Giorno, inpsR3Giorno, inpsR4Giorno})
        if (g < 1 || g > 31)
            p << QStringLiteral("giorno di scadenza fuori range");
    for (int mese : {saldoMese, acconto2Mese, inpsR1Mese, inpsR2Mese, inpsR3Mese, inpsR4Mese})
        if (mese < 1 || mese > 12)
            p << QStringLiteral("mese di scadenza fuori range");
    return p;
}

std::optional<double> RatesConfig::coefficientePer(const QString &key) const
{
    // Only spaces are removed, so the case must match the stored key. An unknown key gives no
    // value rather than 0, which lets the caller tell it from a real coefficient.
    const QString k = key.trimmed();
    if (k.isEmpty())
        return std::nullopt;
    for (const auto &[nome, valore] : coefficienti)
        if (nome == k)
            return valore;
    return std::nullopt;
}

std::optional<CassaProfessionale> RatesConfig::cassaProfessionale(const std::optional<QString> &id) const
{
    if (!id)
        return std::nullopt;
    const QString k = normalizzaId(*id);
    if (k.isEmpty())
        return std::nullopt;
    for (const auto &[nome, cassa] : casseProfessionali)
        if (nome == k)
            return cassa;
    return std::nullopt;
}
