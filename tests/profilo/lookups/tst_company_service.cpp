// Company-register lookups: reading records, the PEC and SDI merge, the
// search and activity lookups, and the messages of their failures.
#include "lookups_support.h"
#include "services/profilo/company_service.h"
#include "test_await.h"
#include "test_registry.h"

#include <QTest>

using namespace lookups_test;

// Checks how company-register records become CompanyResult values and how CompanyService fetches
// them. The data-driven tests script an answer or a failure for each companyLookup path on the
// fake callables in m_fn, run a lookup through the shared service instance, then compare the
// result and the list of requests made. Tests in which time matters call orologio() before
// starting the lookup and move the clock by hand. init() installs new fakes before each row and
// cleanup() removes them, so call counts start again at zero. The metatype lets optional texts be
// used as columns, where an absent value differs from an empty one.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Awaits the lookup and turns a CompanyException into its message; any other exception type
// escapes to the test. A lookup that succeeds gives "ok", so a missing failure shows up as an
// ordinary mismatch in QCOMPARE.
QString messaggioDi(QCoro::Task<std::optional<CompanyResult>> t)
{
    try {
        vt_test::await(std::move(t));
    } catch (const CompanyException &e) {
        return e.messaggio();
    }
    return QStringLiteral("ok");
}

// Holds neither PEC nor SDI code, so in the merge tests these values can come only from the
// follow-up answers.
const QVariantMap kBase = mappa({{"companyName", "Rossi Srl"}, {"vatCode", "01234567890"}});

} // namespace

class CompanyServiceTest : public QObject {
    Q_OBJECT

    std::shared_ptr<CallableFinti> m_fn;
    // Stays null unless the test calls orologio().
    std::unique_ptr<ManualClock> m_clock;
    CompanyService &servizio() { return CompanyService::instance(); }
    // Clock gets a raw pointer while m_clock keeps ownership, so the object must live until
    // cleanup() has unset the instance. Call it before starting the lookup whose delays the test
    // wants to control.
    ManualClock &orologio()
    {
        m_clock = std::make_unique<ManualClock>();
        Clock::setInstance(m_clock.get());
        return *m_clock;
    }

private slots:
    void init() { m_fn = installaCallableFinti(); }
    void cleanup()
    {
        // Unset the global pointer first: m_clock.reset() destroys the object it points to.
        Clock::setInstance(nullptr);
        m_clock.reset();
        Platform::reset();
    }

    // Each row feeds one record and checks a single field, named in "campo" by a key of the table
    // in fromMap().
    void fromMap_data()
    {
        QTest::addColumn<QVariantMap>("record");
        QTest::addColumn<QString>("campo");
        QTest::addColumn<std::optional<QString>>("atteso");
        // An absent value, as opposed to t(""), which is a present but empty text. The rows rely
        // on this difference.
        const auto nessuno = std::optional<QString>();
        const auto t = [](const char *s) { return std::optional<QString>(QString::fromUtf8(s)); };

        // A blank alias does not count: companyName is " ", so the next one, denomination, gives
        // "Alfa" and name is not reached.
        QTest::newRow("name: first alias with text wins")
            << mappa({{"companyName", " "}, {"denomination", "Alfa"}, {"name", "Beta"}}) << "ragioneSociale"
            << t("Alfa");
        QTest::newRow("name: none gives empty text") << mappa({{"vat", "1"}}) << "ragioneSociale" << t("");
        // The value needs LL because it exceeds 32 bits; it must come out as plain digits, with no
        // exponent or rounding.
        QTest::newRow("VAT number given as a number")
            << mappa({{"vatNumber", 12345678901LL}}) << "piva" << t("12345678901");
        // The empty vatCode is passed over, and " 0123 " from piva loses its blanks but keeps its
        // leading zero.
        QTest::newRow("VAT number trimmed, later alias")
            << mappa({{"vatCode", ""}, {"piva", " 0123 "}}) << "piva" << t("0123");
        // Unlike the company name, which falls back to empty text, a missing VAT number stays
        // absent.
        QTest::newRow("no VAT number") << mappa({{"name", "X"}}) << "piva" << nessuno;
        QTest::newRow("tax code alias") << mappa({{"cf", "RSSMRA80A01H501U"}}) << "codiceFiscale"
                                        << t("RSSMRA80A01H501U");
        QTest::newRow("SDI from recipientCode") << mappa({{"recipientCode", "M5UXCR1"}}) << "sdi" << t("M5UXCR1");
        QTest::newRow("PEC from certifiedEmail") << mappa({{"certifiedEmail", "a@pec.it"}}) << "pec" << t("a@pec.it");
        const QVariantMap sede = mappa({{"zipCode", "20121"},
                                        {"town", "Milano"},
                                        {"province", "MI"},
                                        {"toponym", "Via"},
                                        {"street", "Roma"},
                                        {"streetNumber", "1"}});
        // Both levels hold a town; the nested registeredOffice supplies Milano and the outer
        // Torino is ignored.
        QTest::newRow("address: registered office inside the address map")
            << mappa({{"address", mappa({{"registeredOffice", sede}, {"town", "Torino"}})}}) << "comune" << t("Milano");
        // With no registeredOffice inside, the same fields are read straight from the address map.
        QTest::newRow("address: the address map itself") << mappa({{"address", sede}}) << "cap" << t("20121");
        // toponym, street and streetNumber are joined with single blanks: "Via" + "Roma" + "1"
        // gives "Via Roma 1".
        QTest::newRow("address: street built from its parts")
            << mappa({{"address", sede}}) << "indirizzo" << t("Via Roma 1");
        // The number 7 is an integer here and must still be turned into text.
        QTest::newRow("address: streetName and number when no toponym")
            << mappa({{"address", mappa({{"streetName", "Corso"}, {"number", 7}})}}) << "indirizzo" << t("Corso 7");
        QTest::newRow("address: full address wins over the parts")
            << mappa({{"address", mappa({{"fullAddress", " Via Po 3 "}, {"street", "X"}})}}) << "indirizzo"
            << t("Via Po 3");
        // When address is text it is not copied into indirizzo, which comes out empty rather than
        // absent.
        QTest::newRow("address: text address gives no address fields")
            << mappa({{"address", "Via Roma 1"}, {"town", "Milano"}}) << "indirizzo" << t("");
        // The top-level town is no fallback either: town is read from the address map, so Milano
        // is not picked up.
        QTest::newRow("address: text address gives no town")
            << mappa({{"address", "Via Roma 1"}, {"town", "Milano"}}) << "comune" << t("");
        QTest::newRow("province code alias")
            << mappa({{"address", mappa({{"provinceCode", "TO"}})}}) << "provincia" << t("TO");
    }
    void fromMap()
    {
        QFETCH(QVariantMap, record);
        QFETCH(QString, campo);
        QFETCH(std::optional<QString>, atteso);
        const CompanyResult r = CompanyResult::fromMap(record);
        // ragioneSociale is a plain QString and converts to a filled optional, which is why a
        // missing name is compared with t("") and not with nessuno.
        const QMap<QString, std::optional<QString>> campi = {
            {"ragioneSociale", r.ragioneSociale}, {"piva", r.piva}, {"codiceFiscale", r.codiceFiscale},
            {"indirizzo", r.indirizzo},           {"cap", r.cap},   {"comune", r.comune},
            {"provincia", r.provincia},           {"pec", r.pec},   {"sdi", r.sdi}};
        // value() gives an absent optional for an unknown key, so a mistyped "campo" would pass in
        // a row that expects nothing.
        QVERIFY(campi.contains(campo));
        QCOMPARE(campi.value(campo), atteso);
        // Trimming and alias choice affect only the fields; raw must remain equal to the record
        // that came in.
        QCOMPARE(r.raw, record);
    }

    void sottotitolo_data()
    {
        QTest::addColumn<QVariantMap>("record");
        QTest::addColumn<QString>("atteso");
        const QVariantMap milano = mappa({{"town", "Milano"}, {"province", "MI"}});
        // The two parts are joined by " · ", and the province follows the town in brackets.
        QTest::newRow("VAT number and town with province")
            << mappa({{"vat", "01234567890"}, {"address", milano}}) << "P.IVA 01234567890 · Milano (MI)";
        // The tax code stands in when there is no VAT number, and no separator is left behind when
        // the town is missing.
        QTest::newRow("tax code only, no town, still labelled P.IVA")
            << mappa({{"taxCode", "RSSMRA80A01H501U"}}) << "P.IVA RSSMRA80A01H501U";
        // Without a province the brackets disappear too, and without a number so does the label.
        QTest::newRow("town without province") << mappa({{"address", mappa({{"town", "Bari"}})}}) << "Bari";
        QTest::newRow("nothing") << mappa({{"name", "X"}}) << "";
    }
    void sottotitolo()
    {
        QFETCH(QVariantMap, record);
        QFETCH(QString, atteso);
        QCOMPARE(CompanyResult::fromMap(record).sottotitolo(), atteso);
    }

    // Converts the same base record twice, first without and then with SDI code and PEC, to tell
    // the defaults from the copied values.
    void toClienteAnagrafica()
    {
        const ClienteAnagrafica senza = CompanyResult::fromMap(kBase).toClienteAnagrafica();
        // With no SDI code in the record, the recipient code is filled with seven zeros rather
        // than left empty.
        QCOMPARE(senza.codiceDestinatario, QStringLiteral("0000000"));
        QCOMPARE(senza.denominazione, QStringLiteral("Rossi Srl"));
        QCOMPARE(senza.piva, std::optional<QString>(QStringLiteral("01234567890")));
        QCOMPARE(senza.nazione, QStringLiteral("IT"));
        QCOMPARE(senza.fonte, QStringLiteral("company"));
        // The register supplies no id, so the converted customer starts with an empty one.
        QVERIFY(senza.id.isEmpty());
        QVERIFY(!senza.email && !senza.telefono);

        // kBase is const and shared by the tests, so the additions go into a copy.
        QVariantMap conSdi = kBase;
        conSdi.insert(QStringLiteral("sdiCode"), QStringLiteral("KRRH6B9"));
        conSdi.insert(QStringLiteral("pec"), QStringLiteral("rossi@pec.it"));
        const ClienteAnagrafica c = CompanyResult::fromMap(conSdi).toClienteAnagrafica();
        QCOMPARE(c.codiceDestinatario, QStringLiteral("KRRH6B9"));
        QCOMPARE(c.pec, std::optional<QString>(QStringLiteral("rossi@pec.it")));
    }

    // The message is chosen from the text of the error alone. Several rows match more than one
    // pattern, so they also fix the order in which the patterns are tried.
    void messaggio_data()
    {
        QTest::addColumn<QString>("errore");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("time-out") << "TimeoutException after 30000 ms: companyLookup"
                                  << "Il registro imprese non ha risposto in tempo. Riprova.";
        QTest::newRow("session expired") << "[firebase_functions/unauthenticated] Accedi"
                                         << "Sessione scaduta: rientra.";
        // The text also contains "internal"; the 402 must be tested first or the user would see
        // the general registry message.
        QTest::newRow("credit exhausted by HTTP status") << "[firebase_functions/internal] HTTP 402"
                                                         << "Credito esaurito sul servizio dati imprese.";
        QTest::newRow("service not enabled") << "[firebase_functions/permission-denied]"
                                             << "Questo servizio non è attivo sul nostro account.";
        // Again both "internal" and "404" occur, and the missing company has to win.
        QTest::newRow("404 comes before internal")
            << "[firebase_functions/internal] upstream 404"
            << "Nessuna impresa trovata con questi dati. Controlla la P.IVA, o compila i campi a mano.";
        QTest::newRow("not found in words")
            << "company not found"
            << "Nessuna impresa trovata con questi dati. Controlla la P.IVA, o compila i campi a mano.";
        QTest::newRow("offline") << "[firebase_functions/unavailable] giù"
                                 << "Connessione assente: non riesco a raggiungere il registro.";
        QTest::newRow("socket failure") << "SocketException: refused"
                                        << "Connessione assente: non riesco a raggiungere il registro.";
        // The bare upper-case word is recognised as well as the lower-case code, although matching
        // is otherwise case-sensitive.
        QTest::newRow("internal upper case") << "INTERNAL"
                                             << "Il registro imprese non ha saputo rispondere per questi dati. Se la "
                                                "P.IVA è estera, qui non c'è: è il registro italiano.";
        // In lower case these words would select the "not found" or "offline" message; capitalised
        // they match nothing and end in the general one.
        QTest::newRow("tests are case-sensitive") << "Not Found / Unavailable"
                                                  << "Ricerca non riuscita. Riprova fra poco.";
        QTest::newRow("anything else") << "[firebase_functions/aborted]"
                                       << "Ricerca non riuscita. Riprova fra poco.";
    }
    void messaggio()
    {
        QFETCH(QString, errore);
        QFETCH(QString, atteso);
        QCOMPARE(CompanyService::_messaggio(errore), atteso);
    }

    // Lists the shapes in which the base answer may arrive; "trovata" tells whether a company can
    // be read from it.
    void perPivaUnwrapsTheRecord_data()
    {
        QTest::addColumn<QVariant>("risposta");
        QTest::addColumn<bool>("trovata");
        QTest::newRow("a record") << conData(kBase) << true;
        // The text "x" is skipped, kBase is taken as the first map, and the later "Altra" is
        // ignored.
        QTest::newRow("a list: its first map")
            << conData(QVariantList{QStringLiteral("x"), kBase, mappa({{"name", "Altra"}})}) << true;
        // The record may sit under data twice, here as data, then data again, then a list.
        QTest::newRow("data wrapping a list once more") << conData(mappa({{"data", QVariantList{kBase}}})) << true;
        // An empty map counts as no company, so the result is empty and no exception is thrown.
        QTest::newRow("an empty record") << conData(QVariantMap()) << false;
        QTest::newRow("a list without maps") << conData(QVariantList{1, 2}) << false;
        QTest::newRow("no data") << QVariant(QVariantMap()) << false;
    }
    void perPivaUnwrapsTheRecord()
    {
        QFETCH(QVariant, risposta);
        QFETCH(bool, trovata);
        // Only IT-start has an answer. The failure set for the bare function name covers the other
        // paths, so the PEC and SDI requests fail and the found company must still be returned.
        m_fn->risponde(QStringLiteral("companyLookup/IT-start"), risposta);
        m_fn->fallisce(QStringLiteral("companyLookup"), QStringLiteral("not-found"));
        const auto r = vt_test::await(servizio().perPiva(QStringLiteral("01234567890")));
        // QCOMPARE leaves the test on a mismatch, so r is dereferenced below only when it holds a
        // company.
        QCOMPARE(bool(r), trovata);
        if (trovata)
            QCOMPARE(r->ragioneSociale, QStringLiteral("Rossi Srl"));
        else
            QCOMPARE(m_fn->chiamate.size(), 1); // nothing more asked for a missing company
        // The first request must be the base lookup, carrying the VAT number as id.
        QCOMPARE(m_fn->chiamate.first().dati.toMap(), mappa({{"path", "IT-start"}, {"id", "01234567890"}}));
    }

    // In the "pec" and "sdi" columns an invalid QVariant means that the request fails; any other
    // value is the answer it gets.
    void perPivaMergesPecAndSdi_data()
    {
        QTest::addColumn<QVariantMap>("base");
        QTest::addColumn<QVariant>("pec");
        QTest::addColumn<QVariant>("sdi");
        QTest::addColumn<std::optional<QString>>("pecAttesa");
        QTest::addColumn<std::optional<QString>>("sdiAtteso");
        const auto t = [](const char *s) { return std::optional<QString>(QString::fromUtf8(s)); };
        QVariantMap conPec = kBase;
        conPec.insert(QStringLiteral("pec"), QStringLiteral("base@pec.it"));
        // The PEC key is present but empty, while the SDI code is filled, so the two halves of the
        // merge go opposite ways in one record.
        QVariantMap pecVuota = kBase;
        pecVuota.insert(QStringLiteral("pec"), QString());
        pecVuota.insert(QStringLiteral("sdiCode"), QStringLiteral("BASE123"));

        // The base record keeps its PEC although the PEC request offers another; the missing SDI
        // code is filled from an answer that is plain text.
        QTest::newRow("base PEC wins") << conPec << conData(mappa({{"pec", "altra@pec.it"}}))
                                       << conData(QStringLiteral("X")) << t("base@pec.it") << t("X");
        // An empty base PEC counts as missing and takes the new address, while BASE123 stays in
        // place of ALTRO77.
        QTest::newRow("empty base PEC is replaced, base SDI wins")
            << pecVuota << conData(mappa({{"pec", "nuova@pec.it"}})) << conData(QStringLiteral("ALTRO77"))
            << t("nuova@pec.it") << t("BASE123");
        QTest::newRow("PEC from any value holding an at sign")
            << kBase << conData(mappa({{"pec", " "}, {"zz", " info@pec.it "}})) << QVariant() << t("info@pec.it")
            << std::optional<QString>();
        QTest::newRow("SDI as plain text with blanks")
            << kBase << QVariant() << conData(QStringLiteral("  M5UXCR1 ")) << std::optional<QString>() << t("M5UXCR1");
        // The invalid first item of the list is skipped, then the empty "code", and "value" gives
        // W7YVJK9.
        QTest::newRow("SDI under a later key, in a list")
            << kBase << QVariant() << conData(QVariantList{QVariant(), mappa({{"code", ""}, {"value", "W7YVJK9"}})})
            << std::optional<QString>() << t("W7YVJK9");
        // The search through unlisted keys applies to the PEC only: "X@Y" must not be taken as an
        // SDI code.
        QTest::newRow("SDI map without listed keys") << kBase << QVariant() << conData(mappa({{"other", "X@Y"}}))
                                                     << std::optional<QString>() << std::optional<QString>();
    }
    void perPivaMergesPecAndSdi()
    {
        QFETCH(QVariantMap, base);
        QFETCH(QVariant, pec);
        QFETCH(QVariant, sdi);
        QFETCH(std::optional<QString>, pecAttesa);
        QFETCH(std::optional<QString>, sdiAtteso);
        m_fn->risponde(QStringLiteral("companyLookup/IT-start"), conData(base));
        if (pec.isValid())
            m_fn->risponde(QStringLiteral("companyLookup/IT-pec"), pec);
        else
            m_fn->fallisce(QStringLiteral("companyLookup/IT-pec"), QStringLiteral("not-found"));
        // The follow-up failures use different codes, not-found and internal; neither may turn
        // into an error of perPiva().
        if (sdi.isValid())
            m_fn->risponde(QStringLiteral("companyLookup/IT-sdicode"), sdi);
        else
            m_fn->fallisce(QStringLiteral("companyLookup/IT-sdicode"), QStringLiteral("internal"));
        const auto r = vt_test::await(servizio().perPiva(QStringLiteral("01234567890")));
        QVERIFY(r);
        QCOMPARE(r->pec, pecAttesa);
        QCOMPARE(r->sdi, sdiAtteso);
        // The merged SDI code is also written back into raw under "sdiCode". With no code from
        // either side, both sides of the comparison are empty text.
        QCOMPARE(r->raw.value(QStringLiteral("sdiCode")).toString(),
                 sdiAtteso.value_or(base.value(QStringLiteral("sdiCode")).toString()));
    }

    // Proves that the follow-up requests overlap, by giving each a delay of 1000 ms and letting
    // only 1000 ms pass in all.
    void perPivaAsksPecAndSdiTogether()
    {
        // Install the manual clock before the lookup starts, so that its delays wait for
        // advance().
        ManualClock &clock = orologio();
        m_fn->risponde(QStringLiteral("companyLookup/IT-start"), conData(kBase));
        m_fn->risponde(QStringLiteral("companyLookup/IT-pec"), conData(QStringLiteral("a@pec.it")), 1000);
        m_fn->risponde(QStringLiteral("companyLookup/IT-sdicode"), conData(QStringLiteral("ABC1234")), 1000);
        auto esito = avvia(servizio().perPiva(QStringLiteral("01234567890")));
        // Lets the lookup run as far as it can while the clock stands still.
        scorri();
        // Both requests are out before either has answered.
        QCOMPARE(m_fn->percorsi(), (QStringList{"IT-start", "IT-pec", "IT-sdicode"}));
        // Only the base lookup has finished at this point.
        QCOMPARE(m_fn->concluse, 1);
        // One step completes both; asked one after the other, they would need 2000 ms and the next
        // check would fail.
        clock.advance(1000);
        scorri();
        QVERIFY(esito->has_value());
        QCOMPARE(esito->value()->pec, std::optional<QString>(QStringLiteral("a@pec.it")));
        QCOMPARE(esito->value()->sdi, std::optional<QString>(QStringLiteral("ABC1234")));
    }

    // A failure of the base lookup reaches the caller as CompanyException, in contrast to the
    // tolerated PEC and SDI failures.
    void perPivaFailsOnlyWithTheBaseLookup()
    {
        m_fn->fallisce(QStringLiteral("companyLookup/IT-start"), QStringLiteral("unavailable"), QStringLiteral("giù"));
        QCOMPARE(messaggioDi(servizio().perPiva(QStringLiteral("01234567890"))),
                 QStringLiteral("Connessione assente: non riesco a raggiungere il registro."));
        // The follow-up requests depend on a found company, so none goes out after this failure.
        QCOMPARE(m_fn->chiamate.size(), 1);

        // A list is accepted under data, as in the unwrapping test, but the answer itself must be
        // a map. This bare list therefore ends in the general message.
        m_fn->risponde(QStringLiteral("companyLookup/IT-start"), QVariantList{kBase}); // not a map
        QCOMPARE(messaggioDi(servizio().perPiva(QStringLiteral("01234567890"))),
                 QStringLiteral("Ricerca non riuscita. Riprova fra poco."));
    }

    // Pins the limit to the millisecond: still waiting at 29999, given up at 30000.
    void lookupGivesUpAfterThirtySeconds()
    {
        ManualClock &clock = orologio();
        // The answer is due at 45000 ms, well after the limit, so only the time-out can end the
        // lookup.
        m_fn->risponde(QStringLiteral("companyLookup/IT-start"), conData(kBase), 45000);
        std::optional<QString> messaggio;
        // The output pointer is a parameter and not a capture: parameters are copied into the
        // coroutine frame, while captures would die with the temporary lambda at the end of this
        // statement, before the coroutine resumes.
        auto esito = avvia([](std::optional<QString> *out) -> QCoro::Task<bool> {
            try {
                co_await CompanyService::instance().perPiva(QStringLiteral("01234567890"));
            } catch (const CompanyException &e) {
                *out = e.messaggio();
            }
            co_return true;
        }(&messaggio));
        scorri();
        clock.advance(29999);
        scorri();
        // Without this check a limit that is too short would go unnoticed.
        QVERIFY(!esito->has_value());
        clock.advance(1);
        scorri();
        QVERIFY(esito->has_value());
        QCOMPARE(messaggio,
                 std::optional<QString>(QStringLiteral("Il registro imprese non ha risposto in tempo. Riprova.")));
    }

    // The search accepts lists only, under one of several keys; whatever else it receives gives an
    // empty result instead of an error.
    void cerca_data()
    {
        QTest::addColumn<QVariant>("risposta");
        QTest::addColumn<QStringList>("nomi");
        const QVariantMap a = mappa({{"companyName", "Alfa"}});
        const QVariantMap b = mappa({{"companyName", "Beta"}});
        // Beta comes before Alfa on purpose, so sorting by name would be noticed; the 3 between
        // them is dropped.
        QTest::newRow("a list, non-maps skipped, order kept")
            << conData(QVariantList{b, 3, a}) << QStringList{"Beta", "Alfa"};
        QTest::newRow("a map with companies")
            << conData(mappa({{"companies", QVariantList{a}}})) << QStringList{"Alfa"};
        // The nested data is found first and is a map, so the lookup stops there and Beta under
        // companies is not returned.
        QTest::newRow("a map whose data is a map: companies not consulted")
            << conData(mappa({{"data", a}, {"companies", QVariantList{b}}})) << QStringList{};
        QTest::newRow("a map with result") << conData(mappa({{"result", QVariantList{b}}})) << QStringList{"Beta"};
        // Unlike perPiva(), the search does not treat a lone record as a result.
        QTest::newRow("a single record") << conData(a) << QStringList{};
    }
    void cerca()
    {
        QFETCH(QVariant, risposta);
        QFETCH(QStringList, nomi);
        m_fn->risponde(QStringLiteral("companyLookup/IT-search"), risposta);
        const QList<CompanyResult> r = vt_test::await(servizio().cerca(QStringLiteral("rossi")));
        QStringList trovati;
        for (const CompanyResult &c : r)
            trovati << c.ragioneSociale;
        QCOMPARE(trovati, nomi);
        // The text is nested: the outer "query" holds the parameters and the inner one the words
        // searched for.
        QCOMPARE(m_fn->chiamate.first().dati.toMap(),
                 mappa({{"path", "IT-search"}, {"query", mappa({{"query", "rossi"}})}}));
    }

    void cercaFailureCarriesTheMessage()
    {
        // This code leads to the same message as HTTP 402 in messaggio_data().
        m_fn->fallisce(QStringLiteral("companyLookup/IT-search"), QStringLiteral("resource-exhausted"));
        try {
            vt_test::await(servizio().cerca(QStringLiteral("rossi")));
            // Reached only if the search returns without throwing.
            QFAIL("nessun errore");
        } catch (const CompanyException &e) {
            QCOMPARE(e.messaggio(), QStringLiteral("Credito esaurito sul servizio dati imprese."));
        }
    }

    // "percorsi" lists the requests expected, in order, which shows when the second lookup is
    // made. An invalid QVariant again stands for a failing request.
    void datiAttivita_data()
    {
        QTest::addColumn<QVariant>("advanced");
        QTest::addColumn<QVariant>("full");
        QTest::addColumn<QString>("chiaveAttesa"); // "" for none
        QTest::addColumn<QStringList>("percorsi");
        const QVariantMap conAteco = mappa({{"codiceATECO", "62.01"}});
        const QVariantMap senza = mappa({{"name", "Rossi"}});
        const QVariantMap full = mappa({{"shareCapital", 10000}});
        // The capitals in codiceATECO must not hide the key. IT-full has an answer ready, so only
        // the request list proves that it was not asked.
        QTest::newRow("activity key in any case: IT-full not asked")
            << conData(conAteco) << conData(full) << "codiceATECO" << QStringList{"IT-advanced"};
        QTest::newRow("no activity key: the full record")
            << conData(senza) << conData(full) << "shareCapital" << QStringList{"IT-advanced", "IT-full"};
        // A failing first lookup is handled like a record without an activity key: IT-full is
        // asked next.
        QTest::newRow("advanced fails: the full record")
            << QVariant() << conData(full) << "shareCapital" << QStringList{"IT-advanced", "IT-full"};
        // Unlike perPiva(), this lookup swallows its failures and returns an empty result.
        QTest::newRow("both fail: nothing, no error")
            << QVariant() << QVariant() << "" << QStringList{"IT-advanced", "IT-full"};
        QTest::newRow("empty full record: nothing")
            << conData(senza) << conData(QVariantMap()) << "" << QStringList{"IT-advanced", "IT-full"};
    }
    void datiAttivita()
    {
        QFETCH(QVariant, advanced);
        QFETCH(QVariant, full);
        QFETCH(QString, chiaveAttesa);
        QFETCH(QStringList, percorsi);
        if (advanced.isValid())
            m_fn->risponde(QStringLiteral("companyLookup/IT-advanced"), advanced);
        else
            m_fn->fallisce(QStringLiteral("companyLookup/IT-advanced"), QStringLiteral("internal"));
        if (full.isValid())
            m_fn->risponde(QStringLiteral("companyLookup/IT-full"), full);
        else
            m_fn->fallisce(QStringLiteral("companyLookup/IT-full"), QStringLiteral("unavailable"));
        const auto r = vt_test::await(servizio().datiAttivita(QStringLiteral("01234567890")));
        // value(0) gives empty text for an empty key list, where first() would need at least one
        // key. Each expected record has a single key, so the first one identifies which answer was
        // used.
        QCOMPARE(r ? r->keys().value(0) : QString(), chiaveAttesa);
        QCOMPARE(m_fn->percorsi(), percorsi);
    }
};

VT_TEST(CompanyServiceTest)
#include "tst_company_service.moc"
