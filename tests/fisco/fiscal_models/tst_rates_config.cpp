// The tax parameters: built-in set, reading a remote document over it,
// validation texts and the professional-fund lookups.
#include "models/type_error.h"
#include "services/fisco/rates_config.h"
#include "test_registry.h"

#include <QTest>

namespace {

// The id doubles as `nome`, and `daRichiedere` and `chiSpetta` are not set, so a rate read from
// this map takes the values for absent keys there.
QVariantMap rate(const QString &id, double valore, bool predefinita = false)
{
    return {{"id", id}, {"nome", id}, {"valore", valore}, {"predefinita", predefinita}};
}

} // namespace

// No fixture or clock is needed here: the slots build a config or a fund in memory and compare the
// result. Qt Test runs the private slots in declaration order and calls a slot once per row of its
// `_data` twin, so the two names must stay paired.
class RatesConfigTest : public QObject {
    Q_OBJECT

private slots:
    void builtInSetIsValid()
    {
        const RatesConfig &r = RatesConfig::defaults();
        // The problem texts go into the failure message, which then says which check failed.
        QVERIFY2(r.valido(), qPrintable(r.problemi().join("; ")));
        // A default-constructed config must equal the built-in set, because tests elsewhere start
        // from a plain `RatesConfig` and expect the built-in funds in it.
        QCOMPARE(r, RatesConfig{});
        QCOMPARE(r.limiteRicavi, 85000.0);
        QCOMPARE(r.coefficienti.size(), 6);
        // The coefficients are a list of key and value pairs, so their order is part of the
        // contract and is pinned here.
        QCOMPARE(r.coefficienti.first().first, QStringLiteral("commercio_ristorazione"));
        // Lookup trims the key first; a key of blanks then counts as no key and gives no value
        // instead of a default.
        QCOMPARE(r.coefficientePer(QStringLiteral(" professionisti ")), std::optional<double>(0.78));
        QCOMPARE(r.coefficientePer(QStringLiteral("  ")), std::nullopt);
        // Fund ids are matched without outer blanks and without regard to case: " ENPAM " finds
        // the entry stored as "enpam".
        const auto enpam = r.cassaProfessionale(QStringLiteral(" ENPAM "));
        QVERIFY(enpam);
        QCOMPARE(enpam->nome, QStringLiteral("ENPAM — Quota B (medici e odontoiatri)"));
        QCOMPARE(enpam->aliquote.size(), 3);
        QCOMPARE(enpam->rateizzazioni.size(), 4);
        QCOMPARE(enpam->dichiarazioneNome, QStringLiteral("Modello D"));
        // No id, a blank id and an unknown id give the same empty result, so a caller must test it
        // before reading the fund.
        QVERIFY(!r.cassaProfessionale(std::nullopt));
        QVERIFY(!r.cassaProfessionale(QStringLiteral(" ")));
        QVERIFY(!r.cassaProfessionale(QStringLiteral("inarcassa")));
        // An empty document takes the built-in set whole.
        QCOMPARE(RatesConfig::fromMap({}), r);
    }

    // A remote document read over the built-in set, then validated.
    void remoteDocument_data()
    {
        QTest::addColumn<QVariantMap>("doc");
        // Texts are compared as an ordered list: a row with several problems also fixes the order
        // of the checks.
        QTest::addColumn<QStringList>("problems");
        QTest::newRow("only the revenue limit") << QVariantMap{{"limiteRicavi", 65000}} << QStringList{};
        // The document holds the limit alone, so it is checked against the built-in exit
        // threshold. The comparison has to run on the merged values, not on the keys that arrived.
        QTest::newRow("revenue limit above the exit threshold")
            << QVariantMap{{"limiteRicavi", 120000}} << QStringList{"sogliaUscita minore del limite ricavi"};
        QTest::newRow("exit threshold 0 is never compared")
            << QVariantMap{{"limiteRicavi", 120000}, {"sogliaUscita", 0}} << QStringList{};
        // A limit of 0 gives one text, not two, since the exit threshold is not below it.
        QTest::newRow("non-positive revenue limit")
            << QVariantMap{{"limiteRicavi", 0}} << QStringList{"limiteRicavi non positivo"};
        // Rates are fractions: 15% is 0.15, so 15 is out of scale.
        QTest::newRow("tax rate as a percentage")
            << QVariantMap{{"impostaStd", 15}} << QStringList{"impostaStd fuori scala"};
        QTest::newRow("start-up rate of zero")
            << QVariantMap{{"impostaStartup", 0}} << QStringList{"impostaStartup fuori scala"};
        QTest::newRow("minimum above the bracket threshold")
            << QVariantMap{{"minimale", 60000}} << QStringList{"minimale maggiore della soglia di scaglione"};
        QTest::newRow("separate-scheme ceiling of zero")
            << QVariantMap{{"massimaleGestioneSeparata", 0}} << QStringList{"massimaleGestioneSeparata non positivo"};
        // The text does not name the field, so six bad days give the same line six times. The
        // values lie on both sides of the range: 0 and -1 below, 32, 40 and 99 above.
        QTest::newRow("six bad days") << QVariantMap{{"saldoGiorno", 0},   {"acconto2Giorno", 32}, {"inpsR1Giorno", -1},
                                                     {"inpsR2Giorno", 40}, {"inpsR3Giorno", 0},    {"inpsR4Giorno", 99}}
                                      << QStringList(6, QStringLiteral("giorno di scadenza fuori range"));
        QTest::newRow("a bad month") << QVariantMap{{"inpsR4Mese", 13}} << QStringList{"mese di scadenza fuori range"};
        // Both rates have a good id and value, but `rate` leaves `predefinita` false on each. The
        // missing default is reported once for the fund, not once per rate.
        QTest::newRow("fund rates with no default")
            << QVariantMap{{"casseProfessionali",
                            QVariantMap{
                                {"cipag", QVariantMap{{"aliquotaPiena", 0.18},
                                                      {"aliquote", QVariantList{rate("a", 0.18), rate("b", 0.09)}}}}}}}
            << QStringList{"cipag: nessuna aliquota predefinita"};
        // Traced in order: `aliquotaPiena` 1 fails because the upper bound is excluded, and
        // `etaSoglia` 121 is one past the last good age. The first "a" is a valid default, so no
        // text about a missing default appears; the second "a" is a duplicate first and out of
        // scale (1.2) next.
        QTest::newRow("fund with every flaw, in order")
            << QVariantMap{{"casseProfessionali",
                            QVariantMap{
                                {"x", QVariantMap{{"aliquotaPiena", 1},
                                                  {"aliquotaRidotta", -0.1},
                                                  {"aliquotaOltreMassimale", 1.5},
                                                  {"massimale", -1},
                                                  {"minimo", -5},
                                                  {"franchigiaGiovani", -1},
                                                  {"etaSoglia", 121},
                                                  {"aliquote", QVariantList{rate("a", 0.2, true), rate("a", 1.2)}},
                                                  {"dichiarazioneMese", 13},
                                                  {"dichiarazioneGiorno", 32},
                                                  {"scadenzaMese", 0},
                                                  {"scadenzaGiorno", 0}}}}}}
            << QStringList{"x: aliquotaPiena fuori scala",
                           "x: aliquotaRidotta fuori scala",
                           "x: aliquotaOltreMassimale fuori scala",
                           "x: massimale negativo",
                           "x: minimo negativo",
                           "x: franchigia negativa",
                           "x: etaSoglia fuori range",
                           "x: aliquota duplicata \"a\"",
                           "x: aliquota \"a\" fuori scala",
                           "x: mese della dichiarazione fuori range",
                           "x: giorno della dichiarazione fuori range",
                           "x: mese di scadenza fuori range",
                           "x: giorno di scadenza fuori range"};
        // The rest of the fund comes from the built-in "enpam" entry. Its exemptions are 5446.77
        // and 10059.28, so a ceiling of 8000 is passed by the higher one alone, which is enough
        // for the text.
        QTest::newRow("exemption over the ceiling")
            << QVariantMap{{"casseProfessionali", QVariantMap{{"enpam", QVariantMap{{"massimale", 8000}}}}}}
            << QStringList{"enpam: franchigia oltre il massimale"};
    }
    void remoteDocument()
    {
        QFETCH(QVariantMap, doc);
        QFETCH(QStringList, problems);
        // Reading does not reject bad values: `fromMap` throws on a wrong type, while a number out
        // of range is kept and shows up in `problemi()`. Callers need both steps.
        const RatesConfig r = RatesConfig::fromMap(doc);
        QCOMPARE(r.problemi(), problems);
        QCOMPARE(r.valido(), problems.isEmpty());
    }

    // Each rate goes through every check: a second rate without id is also a duplicate.
    void everyRateCheckApplies()
    {
        // The fund is filled directly because reading from a map drops rates without an id, so
        // these checks could not be reached that way.
        CassaProfessionale c = CassaProfessionale::enpam();
        // The first rate fails on its id alone and, being the default, keeps the missing-default
        // text away. The second has no id, repeats the empty id and has the value 1.0, just out of
        // scale, which makes three texts.
        c.aliquote = {AliquotaCassa{{}, {}, 0.1, {}, true, false}, AliquotaCassa{{}, {}, 1.0, {}, false, false}};
        QCOMPARE(c.problemi(QStringLiteral("f")),
                 (QStringList{"f: aliquota senza id", "f: aliquota senza id", "f: aliquota duplicata \"\"",
                              "f: aliquota \"\" fuori scala"}));
    }

    void absentKeysKeepBuiltInValues()
    {
        // A sparse document mixing number kinds: integers are accepted for decimal fields, and
        // decimals for whole ones.
        const RatesConfig r = RatesConfig::fromMap(
            {{"limiteRicavi", 65000}, {"saldoGiorno", 20.9}, {"anno", 2027.0}, {"artFisso", QVariant()}});
        QCOMPARE(r.limiteRicavi, 65000.0);
        QCOMPARE(r.saldoGiorno, 20); // fraction dropped
        QCOMPARE(r.anno, 2027);
        QCOMPARE(r.artFisso, 4521.36); // null takes the built-in value
        QCOMPARE(r.sepPiena, 0.2607);
        // With the fund key absent the built-in funds stay; once the key is present, the list
        // holds just the funds it names.
        QCOMPARE(r.casseProfessionali, RatesConfig::defaults().casseProfessionali);
    }

    void wrongTypeIsATypeError_data()
    {
        QTest::addColumn<QVariantMap>("doc");
        // The error names entries of the two maps by path, as in "coefficienti.a", but a field
        // inside a fund or a rate by its bare key, as in "aliquotaPiena" or "valore". Code that
        // shows the key cannot tell from it which fund was wrong.
        QTest::addColumn<QString>("key");
        QTest::newRow("number as text") << QVariantMap{{"minimale", "18808"}} << "minimale";
        QTest::newRow("day as text") << QVariantMap{{"saldoGiorno", "20"}} << "saldoGiorno";
        // An empty list is still the wrong type; it is not taken as an empty map.
        QTest::newRow("coefficients not a map") << QVariantMap{{"coefficienti", QVariantList{}}} << "coefficienti";
        QTest::newRow("coefficient as text")
            << QVariantMap{{"coefficienti", QVariantMap{{"a", "0.5"}}}} << "coefficienti.a";
        QTest::newRow("fund not a map") << QVariantMap{{"casseProfessionali", QVariantMap{{"enpam", 1}}}}
                                        << "casseProfessionali.enpam";
        QTest::newRow("fund rate as text")
            << QVariantMap{{"casseProfessionali", QVariantMap{{"enpam", QVariantMap{{"aliquotaPiena", "0.2"}}}}}}
            << "aliquotaPiena";
        QTest::newRow("fund name as number")
            << QVariantMap{{"casseProfessionali", QVariantMap{{"enpam", QVariantMap{{"nome", 3}}}}}} << "nome";
        QTest::newRow("payment plans not a list")
            << QVariantMap{{"casseProfessionali", QVariantMap{{"enpam", QVariantMap{{"rateizzazioni", "x"}}}}}}
            << "rateizzazioni";
        // An item that is a map is read strictly, so its text value throws. An item that is no map
        // at all is skipped instead, as `otherFundStartsFromFallbacks` shows with "x".
        QTest::newRow("rate value as text")
            << QVariantMap{{"casseProfessionali",
                            QVariantMap{{"enpam", QVariantMap{{"aliquote", QVariantList{QVariantMap{
                                                                               {"id", "a"}, {"valore", "0.1"}}}}}}}}}
            << "valore";
    }
    void wrongTypeIsATypeError()
    {
        QFETCH(QVariantMap, doc);
        QFETCH(QString, key);
        try {
            RatesConfig::fromMap(doc);
            QFAIL("no error");
        } catch (const TypeError &e) {
            // The key is compared, not the message, so the wording can change freely. Another kind
            // of exception would escape this handler and fail the test.
            QCOMPARE(e.key(), key);
        }
    }

    void remoteEnpamKeepsBuiltInValues()
    {
        // The fund key is trimmed and put in lower case before the built-in entry is looked for.
        // Without that, "ENPAM " would count as another fund and start from the general fallbacks.
        const RatesConfig r =
            RatesConfig::fromMap({{"casseProfessionali", QVariantMap{{"ENPAM ", QVariantMap{{"minimo", 300}}}}}});
        QCOMPARE(r.casseProfessionali.size(), 1);
        QCOMPARE(r.casseProfessionali.first().first, QStringLiteral("enpam"));
        CassaProfessionale expected = CassaProfessionale::enpam();
        expected.minimo = 300;
        // The whole fund is compared, so a field lost while merging shows up even if no line here
        // names it.
        QCOMPARE(r.casseProfessionali.first().second, expected);
    }

    void otherFundStartsFromFallbacks()
    {
        // Of the payment plans, "" and "  " are dropped, " una " keeps its blanks and the number 2
        // becomes "2". Of the four rates just " ok " stays: the others have value 0, are not a
        // map, or have an empty id. A name of blanks counts as absent.
        const RatesConfig r = RatesConfig::fromMap(
            {{"casseProfessionali",
              QVariantMap{{"Inarcassa", QVariantMap{{"aliquotaPiena", 0.145},
                                                    {"nome", "   "},
                                                    {"rateizzazioni", QVariantList{"", " una ", "  ", 2}},
                                                    {"aliquote", QVariantList{rate("zero", 0), "x", rate("", 0.1),
                                                                              rate(" ok ", 0.1, true)}},
                                                    {"dichiarazioneNome", " Modello 2 "}}}}}});
        // Naming one fund replaces the list, so the built-in fund is gone unless the document
        // names it too.
        QVERIFY(!r.cassaProfessionale(QStringLiteral("enpam")));
        const auto c = r.cassaProfessionale(QStringLiteral("inarcassa"));
        QVERIFY(c);
        QCOMPARE(c->nome, QStringLiteral("Cassa professionale"));
        // The age and the due date were not sent; they come from the fallbacks for funds without a
        // built-in entry.
        QCOMPARE(c->etaSoglia, 40);
        QCOMPARE(c->scadenzaMese, 10);
        QCOMPARE(c->scadenzaGiorno, 31);
        QCOMPARE(c->dichiarazioneNome, QStringLiteral("Modello 2"));
        QCOMPARE(c->rateizzazioni, (QStringList{" una ", "2"}));
        // Rates with value 0 or without id are dropped on reading; ids are trimmed.
        QCOMPARE(c->aliquote.size(), 1);
        QCOMPARE(c->aliquote.first().id, QStringLiteral("ok"));
        QVERIFY(r.valido());

        // An empty entry still creates a fund, with the fallback name and no rates, instead of
        // being skipped.
        const RatesConfig bare = RatesConfig::fromMap({{"casseProfessionali", QVariantMap{{"x", QVariantMap{}}}}});
        QCOMPARE(bare.cassaProfessionale(QStringLiteral("x"))->aliquote.size(), 0);
        QCOMPARE(bare.cassaProfessionale(QStringLiteral("x"))->nome, QStringLiteral("Cassa professionale"));
    }

    void remoteCoefficientsReplaceTheWholeMap()
    {
        // Unlike the fields of a known fund, coefficients are not merged: a document with one key
        // leaves one of the six, so it must send the full map.
        const RatesConfig r = RatesConfig::fromMap({{"coefficienti", QVariantMap{{"professionisti", 0.8}}}});
        QCOMPARE(r.coefficientePer(QStringLiteral("professionisti")), std::optional<double>(0.8));
        QCOMPARE(r.coefficientePer(QStringLiteral("intermediari")), std::nullopt);
        QCOMPARE(r.coefficienti.size(), 1);
    }

    void rateFlagsOnlyFromBooleanTrue()
    {
        // Flags are lenient where numbers are strict: "true" and 1 do not throw, they read as
        // false. The id 7 becomes text, and the value 1 passes because range checks belong to
        // `problemi()`.
        const AliquotaCassa a = AliquotaCassa::fromMap(
            {{"id", 7}, {"valore", 1}, {"predefinita", "true"}, {"daRichiedere", 1}, {"chiSpetta", "  tutti "}});
        QCOMPARE(a.id, QStringLiteral("7"));
        QCOMPARE(a.valore, 1.0);
        QCOMPARE(a.predefinita, false);
        QCOMPARE(a.daRichiedere, false);
        QCOMPARE(a.chiSpetta, QStringLiteral("tutti"));
        // A map without id or value still reads; leaving out such rates is the job of the code
        // that reads the fund's list.
        QCOMPARE(AliquotaCassa::fromMap({{"predefinita", true}}).predefinita, true);
    }

    void chosenRate_data()
    {
        QTest::addColumn<QString>("id"); // "<none>": no id
        QTest::addColumn<bool>("altraTutela");
        QTest::addColumn<double>("expected");
        QTest::newRow("stored rate") << "meta" << false << 0.0975;
        // A known stored id wins over the other-cover flag: the result is 0.02, not the reduced
        // 0.0975.
        QTest::newRow("stored rate with blanks") << " ridotta " << true << 0.02;
        QTest::newRow("no id, other cover: reduced") << "<none>" << true << 0.0975;
        QTest::newRow("no id: full") << "<none>" << false << 0.195;
        // An id the fund does not know is not an error; the choice falls back to the full rate.
        QTest::newRow("unknown id: full") << "x" << false << 0.195;
        QTest::newRow("blank id, other cover: reduced") << "  " << true << 0.0975;
    }
    void chosenRate()
    {
        QFETCH(QString, id);
        QFETCH(bool, altraTutela);
        QFETCH(double, expected);
        const CassaProfessionale enpam = CassaProfessionale::enpam();
        // A text column cannot hold an absent value, so a marker stands for it. This keeps "no id"
        // apart from the blank id of the last row.
        const std::optional<QString> idOpt = id == QLatin1String("<none>") ? std::nullopt : std::optional(id);
        QCOMPARE(enpam.aliquotaScelta(idOpt, altraTutela), expected);
    }

    void rateLookups()
    {
        CassaProfessionale enpam = CassaProfessionale::enpam();
        QCOMPARE(enpam.aliquotaPredefinitaId(), std::optional<QString>(QStringLiteral("intera")));
        QCOMPARE(enpam.aliquotaPerId(QStringLiteral(" meta "))->valore, 0.0975);
        QVERIFY(!enpam.aliquotaPerId(QStringLiteral(" ")));
        QVERIFY(!enpam.aliquotaPerId(std::nullopt));
        // The flag is cleared on "intera", which is also first in the list, so the same answer now
        // comes from position and not from the flag.
        enpam.aliquote[0].predefinita = false;
        QCOMPARE(enpam.aliquotaPredefinitaId(), std::optional<QString>(QStringLiteral("intera"))); // the first
        // With the list empty no default id exists, yet a rate is still found: 0.195 comes from
        // the fund's own full rate.
        enpam.aliquote.clear();
        QCOMPARE(enpam.aliquotaPredefinitaId(), std::nullopt);
        // Without rates the stored id is ignored.
        QCOMPARE(enpam.aliquotaScelta(QStringLiteral("meta"), false), 0.195);
    }
};

// The class uses `Q_OBJECT` inside a .cpp, so the .moc include must stay below it; without it the
// meta-object would be missing at link time.
VT_TEST(RatesConfigTest)
#include "tst_rates_config.moc"
