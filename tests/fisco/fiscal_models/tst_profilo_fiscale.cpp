// The fiscal profile: reading the stored map (defaults, type errors,
// tolerant readings), writing it back, age, issuer data and issuer block.
#include "models/profilo_fiscale.h"
#include "models/type_error.h"
#include "platform/clock.h"
#include "services/fisco/tax_engine.h"
#include "test_registry.h"

#include <QTest>

namespace {

// Checks how a ProfiloFiscale is read from a stored map, written back, and turned into engine
// input or an issuer block. fromMap() reads the inner map, while fromUserDoc() and toMap() work
// with the outer one, where the profile sits under the key "profilo". Most tests change one key or
// field, run one conversion and look at the outcome, often through storedProfile(). issuer()
// supplies a complete starting profile, and a manual clock installed around each test fixes
// "today" for the age rows.
QVariant nullValue()
{
    return QVariant::fromValue(nullptr);
}

// Null has two forms here: an invalid QVariant, which value() also returns for a missing key, and
// a stored nullptr. Both count, so a test that cares whether the key exists must also ask
// contains().
bool isNull(const QVariant &v)
{
    return !v.isValid() || v.typeId() == QMetaType::Nullptr;
}

// Unwraps the "profilo" level that toMap() adds, so the result can go straight back into
// fromMap().
QVariantMap storedProfile(const ProfiloFiscale &p)
{
    return p.toMap().value(QStringLiteral("profilo")).toMap();
}

// Fills exactly the fields an issuer needs, so toCedente() succeeds until a test removes
// something. The blanks around the name and tax code are deliberate: issuerBlock() expects them
// trimmed.
ProfiloFiscale issuer()
{
    ProfiloFiscale p;
    p.ragioneSociale = QStringLiteral("  Studio Rossi ");
    p.pIva = QStringLiteral("12345678901");
    p.codiceFiscale = QStringLiteral(" RSSMRA85C07F205X ");
    p.indirizzo = QStringLiteral("Via Roma 1");
    p.cap = QStringLiteral("20100");
    p.comune = QStringLiteral("Milano");
    p.provincia = QStringLiteral("MI");
    return p;
}

} // namespace

class ProfiloFiscaleTest : public QObject {
    Q_OBJECT

private:
    // Installed by address in init() and taken out in cleanup(), which Qt Test runs around each
    // test function and each data row. No pointer to it is left installed once a test ends.
    ManualClock m_clock;

private slots:
    void init() { Clock::setInstance(&m_clock); }
    void cleanup() { Clock::setInstance(nullptr); }

    void emptyMapGivesReaderDefaults()
    {
        const ProfiloFiscale p = ProfiloFiscale::fromMap({});
        QCOMPARE(p.tipoSoggetto, TipoSoggetto::forfettario);
        // The default key and the default coefficient 0.78 belong together; change one and the
        // other has to follow.
        QCOMPARE(p.coeffKey, QStringLiteral("professionisti"));
        QCOMPARE(p.coefficiente, 0.78);
        QCOMPARE(p.startup, false);
        QCOMPARE(p.cassa, CassaInps::gestioneSeparata);
        // These optionals must stay unset and not hold an empty text or date, since the engine
        // treats an absent age or id as a case of its own.
        QVERIFY(!p.cassaProfessionaleId && !p.dataNascita && !p.aliquotaCassaId);
        QCOMPARE(p.altriRedditi, 0.0);
        QVERIFY(!p.altraTutela && !p.riduzione35 && !p.ivaTrimestralePerOpzione);
        QVERIFY(!p.periodicitaIva);
        for (const auto &t : {p.formaSocietaria, p.ragioneSociale, p.pIva, p.codiceAteco, p.codiceFiscale, p.indirizzo,
                              p.cap, p.comune, p.provincia, p.codiceDestinatario, p.pec})
            QVERIFY(!t);
        QVERIFY(p.oggettoSociale.isEmpty());
        // Every key given as null reads the same as an empty map.
        QVariantMap allNull;
        // The keys come from what toMap() writes, so a newly stored field joins this check without
        // an edit here.
        for (const QString &k : storedProfile(p).keys())
            allNull.insert(k, nullValue());
        QCOMPARE(ProfiloFiscale::fromMap(allNull), p);
    }

    // One stored key, read and written back: the stored form after a round trip.
    void readsStoredKey_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("written");
        // Wraps the text in a QVariant because the columns have that type; a bare literal would be
        // stored as a QString and not match.
        const auto s = [](const char *t) { return QVariant(QString::fromUtf8(t)); };
        const QVariant none = nullValue();

        QTest::newRow("regime by name") << "tipoSoggetto" << s("societa") << s("societa");
        QTest::newRow("regime in capitals is no match") << "tipoSoggetto" << s("Ordinario") << s("forfettario");
        // A regime of the wrong type falls back to the default, whereas a VAT period given as a
        // number raises a TypeError, as wrongTypeIsATypeError() shows.
        QTest::newRow("regime of another type is no match") << "tipoSoggetto" << QVariant(1) << s("forfettario");
        // The stored text differs from the enum name: cassaProfessionale is saved as
        // "professionale". The enum name itself is not recognised and falls back to "separata", as
        // a later row shows.
        QTest::newRow("scheme by its stored text") << "cassa" << s("professionale") << s("professionale");
        QTest::newRow("scheme in capitals is no match") << "cassa" << s("Separata") << s("separata");
        QTest::newRow("craftsmen by stored text") << "cassa" << s("artigiani") << s("artigiani");
        QTest::newRow("scheme by value name is no match") << "cassa" << s("cassaProfessionale") << s("separata");
        QTest::newRow("fund id trimmed and lower-cased") << "cassaProfessionaleId" << s("  ENPAM ") << s("enpam");
        QTest::newRow("fund id of only spaces is none") << "cassaProfessionaleId" << s("   ") << none;
        // Unlike the fund id, the rate id keeps its capitals. Blanks are trimmed from both.
        QTest::newRow("rate id trimmed, case kept") << "aliquotaCassaId" << s(" Meta ") << s("Meta");
        QTest::newRow("coefficient key kept as stored") << "coeffKey" << s(" intermediari") << s(" intermediari");
        QTest::newRow("empty coefficient key stays empty") << "coeffKey" << s("") << s("");
        // An integer is accepted where a double is expected; text such as "0.78" is not.
        QTest::newRow("whole-number coefficient") << "coefficiente" << QVariant(1) << QVariant(1.0);
        QTest::newRow("VAT period by name") << "periodicitaIva" << s("trimestrale") << s("trimestrale");
        QTest::newRow("VAT period in capitals is none") << "periodicitaIva" << s("Mensile") << none;
        QTest::newRow("VAT period with a leading space is none") << "periodicitaIva" << s(" mensile") << none;
        QTest::newRow("texts are not trimmed") << "ragioneSociale" << s(" Rossi ") << s(" Rossi ");
        QTest::newRow("birth date as ISO text") << "dataNascita" << s("1985-03-07") << s("1985-03-07");
        QTest::newRow("birth date with blanks around") << "dataNascita" << s(" 1985-03-07 ") << s("1985-03-07");
        QTest::newRow("birth date as local timestamp")
            << "dataNascita" << QVariant(QDateTime(QDate(1985, 3, 7), QTime(0, 0))) << s("1985-03-07");
        // 23:00 UTC on 6 March is midnight on 7 March one hour ahead of UTC, as in Italy. The day
        // has to be taken in local time, and the row counts on a local zone at least an hour
        // ahead.
        QTest::newRow("birth date as UTC timestamp of local midnight")
            << "dataNascita" << QVariant(QDateTime(QDate(1985, 3, 6), QTime(23, 0), Qt::UTC)) << s("1985-03-07");
        // Text is handled differently from a timestamp: the date part is taken as written and no
        // zone conversion follows. In Italy 23:30Z would already be 8 March.
        QTest::newRow("birth date as date-time text keeps the written day")
            << "dataNascita" << s("1985-03-07T23:30:00Z") << s("1985-03-07");
        // In UTC this is 19:30 on 6 March; the written 7 March still wins.
        QTest::newRow("birth date with offset keeps the written day")
            << "dataNascita" << s("1985-03-07 00:30:00+05:00") << s("1985-03-07");
        QTest::newRow("Italian short date is unreadable") << "dataNascita" << s("07/03/1985") << none;
        QTest::newRow("impossible day is unreadable") << "dataNascita" << s("1985-02-30") << none;
        // A birth date that cannot be read, even one of the wrong type, becomes none and raises no
        // TypeError, unlike most other fields with a type mismatch.
        QTest::newRow("birth date as a number is unreadable") << "dataNascita" << QVariant(479001600000LL) << none;
        QTest::newRow("birth date as a list is unreadable") << "dataNascita" << QVariant(QVariantList{1}) << none;
        QTest::newRow("year padded to four digits") << "dataNascita" << s("0985-03-07") << s("0985-03-07");
        // Only the truly empty item is dropped. The number 3 becomes "3", and the single blank
        // survives because items are not trimmed.
        QTest::newRow("activities: items as text, empty ones dropped")
            << "oggettoSociale" << QVariant(QVariantList{s("a"), s(""), QVariant(3), s(" ")})
            << QVariant(QVariantList{s("a"), s("3"), s(" ")});
    }
    void readsStoredKey()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QVariant, written);
        const ProfiloFiscale p = ProfiloFiscale::fromMap({{key, stored}});
        const QVariant out = storedProfile(p).value(key);
        // A null may come back in either form, so it is tested with isNull() and not compared with
        // the expected value.
        if (isNull(written))
            QVERIFY2(isNull(out), qPrintable(out.toString()));
        else
            QCOMPARE(out, written);
    }

    // Strict keys: a value of the wrong type must not be converted or replaced by a default, even
    // when it looks readable, like "0.78" or the number 1 for a flag.
    void wrongTypeIsATypeError_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("coefficient as text") << "coefficiente" << QVariant(QStringLiteral("0.78"));
        QTest::newRow("other income as text") << "altriRedditi" << QVariant(QStringLiteral("0"));
        QTest::newRow("flag as text") << "startup" << QVariant(QStringLiteral("true"));
        QTest::newRow("flag as number") << "riduzione35" << QVariant(1);
        QTest::newRow("coefficient key as number") << "coeffKey" << QVariant(5);
        QTest::newRow("fund id as number") << "cassaProfessionaleId" << QVariant(3);
        QTest::newRow("VAT number as number") << "pIva" << QVariant(12345678901LL);
        QTest::newRow("VAT period as number") << "periodicitaIva" << QVariant(1);
        QTest::newRow("activities as text") << "oggettoSociale" << QVariant(QStringLiteral("a"));
    }
    void wrongTypeIsATypeError()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        try {
            ProfiloFiscale::fromUserDoc(QVariantMap{{QStringLiteral("profilo"), QVariantMap{{key, stored}}}});
            QFAIL("no error");
        } catch (const TypeError &e) {
            // The error carries the bare key, without the "profilo" prefix, and its text must name
            // it too.
            QCOMPARE(e.key(), key);
            QVERIFY(e.toString().contains(key));
        }
    }

    // Anything but a map under "profilo" means there is no profile, and no error. An empty map
    // does count as a profile, made up of defaults.
    void userDocWithoutProfileMapIsNone_data()
    {
        QTest::addColumn<QVariantMap>("data");
        QTest::addColumn<bool>("found");
        QTest::newRow("no data") << QVariantMap{} << false;
        QTest::newRow("no profilo") << QVariantMap{{"email", "a@b.it"}} << false;
        QTest::newRow("profilo null") << QVariantMap{{"profilo", nullValue()}} << false;
        QTest::newRow("profilo as text") << QVariantMap{{"profilo", "x"}} << false;
        QTest::newRow("profilo as list") << QVariantMap{{"profilo", QVariantList{1}}} << false;
        QTest::newRow("empty profilo map") << QVariantMap{{"profilo", QVariantMap{}}} << true;
    }
    void userDocWithoutProfileMapIsNone()
    {
        QFETCH(QVariantMap, data);
        QFETCH(bool, found);
        QCOMPARE(ProfiloFiscale::fromUserDoc(data).has_value(), found);
    }

    void toMapWritesAll25KeysAndRoundTrips()
    {
        ProfiloFiscale p = issuer();
        // These values differ from the defaults, so a field lost on the way out or back makes the
        // final comparison fail.
        p.tipoSoggetto = TipoSoggetto::ordinario;
        p.coeffKey = QStringLiteral("altre_attivita");
        p.coefficiente = 0.67;
        p.startup = true;
        p.cassa = CassaInps::cassaProfessionale;
        p.cassaProfessionaleId = QStringLiteral("enpam");
        p.dataNascita = QDate(1985, 3, 7);
        p.aliquotaCassaId = QStringLiteral("meta");
        p.altriRedditi = 1234.5;
        p.altraTutela = true;
        p.periodicitaIva = PeriodicitaIva::mensile;
        p.codiceAteco = QStringLiteral("86.21.00");
        p.codiceDestinatario = QStringLiteral("0000000");
        p.oggettoSociale = {QStringLiteral("consulenza")};
        // pec left absent: written as null, so a save clears a stored one.

        const QVariantMap whole = p.toMap();
        QCOMPARE(whole.keys(), QStringList{QStringLiteral("profilo")});
        const QVariantMap m = storedProfile(p);
        // One key per stored field, including absent ones. A new stored field has to raise this
        // number.
        QCOMPARE(m.size(), 25);
        // contains() comes first because isNull() alone would also accept a missing key.
        QVERIFY(m.contains(QStringLiteral("pec")) && isNull(m.value(QStringLiteral("pec"))));
        QCOMPARE(m.value(QStringLiteral("cassa")), QVariant(QStringLiteral("professionale")));
        QCOMPARE(m.value(QStringLiteral("tipoSoggetto")), QVariant(QStringLiteral("ordinario")));
        QCOMPARE(m.value(QStringLiteral("periodicitaIva")), QVariant(QStringLiteral("mensile")));
        QCOMPARE(m.value(QStringLiteral("pIva")), QVariant(QStringLiteral("12345678901")));
        // Goes through the outer map, so the "profilo" wrapper is covered along with the fields.
        QCOMPARE(ProfiloFiscale::fromUserDoc(whole), std::optional<ProfiloFiscale>(p));
    }

    void age_data()
    {
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QDate>("birth");
        QTest::addColumn<int>("expected"); // -1: none
        QTest::newRow("day before the 40th birthday") << QDate(2026, 3, 6) << QDate(1986, 3, 7) << 39;
        QTest::newRow("on the 40th birthday") << QDate(2026, 3, 7) << QDate(1986, 3, 7) << 40;
        QTest::newRow("birthday month not reached") << QDate(2026, 2, 28) << QDate(1986, 3, 1) << 39;
        // 2026 - 1988 = 38, less one because 28 February comes before the 29th: 37.
        QTest::newRow("leap-day birth on 28 February") << QDate(2026, 2, 28) << QDate(1988, 2, 29) << 37;
        QTest::newRow("born today") << QDate(2026, 3, 7) << QDate(2026, 3, 7) << 0;
        // A birth date after today gives no age instead of a negative one. The -1 exists only in
        // this table, as value_or(-1) shows.
        QTest::newRow("birth date in the future") << QDate(2026, 3, 7) << QDate(2026, 3, 8) << -1;
        QTest::newRow("no birth date") << QDate(2026, 3, 7) << QDate() << -1;
    }
    void age()
    {
        QFETCH(QDate, today);
        QFETCH(QDate, birth);
        QFETCH(int, expected);
        // Half past midnight in local time. One hour ahead of UTC, the UTC date is still the day
        // before, so an age worked out from it would give 39 on the 40th birthday.
        m_clock.setNow(QDateTime(today, QTime(0, 30)));
        ProfiloFiscale p;
        if (birth.isValid())
            p.dataNascita = birth;
        const auto eta = p.eta();
        QCOMPARE(eta.value_or(-1), expected);
        // The engine input must carry the same optional age, including its absence.
        QCOMPARE(p.toCalcolo().eta, eta);
    }

    void toCalcoloCopiesTheEngineFields()
    {
        ProfiloFiscale p;
        p.coefficiente = 0.67;
        p.startup = true;
        p.cassa = CassaInps::artigiani;
        p.altraTutela = true;
        p.riduzione35 = true;
        // The fund and rate ids are copied even though the scheme is craftsmen; toCalcolo() does
        // not filter fields by scheme.
        p.cassaProfessionaleId = QStringLiteral("enpam");
        p.aliquotaCassaId = QStringLiteral("meta");
        p.altriRedditi = 30000;
        const ProfiloCalcolo c = p.toCalcolo();
        QCOMPARE(c.coefficiente, 0.67);
        QVERIFY(c.startup && c.altraTutela && c.riduzione35);
        QCOMPARE(c.cassaInps, CassaInps::artigiani);
        QCOMPARE(c.cassaProfessionaleId, p.cassaProfessionaleId);
        QCOMPARE(c.aliquotaCassaId, p.aliquotaCassaId);
        QCOMPARE(c.altriRedditi, 30000.0);
    }

    void missingIssuerData_data()
    {
        QTest::addColumn<QString>("clear"); // fields blanked, comma-separated
        QTest::addColumn<QStringList>("missing");
        QTest::newRow("complete") << "" << QStringList{};
        // Either number is enough, so clearing one leaves nothing missing; only clearing both adds
        // the single combined entry.
        QTest::newRow("tax code alone suffices") << "pIva" << QStringList{};
        QTest::newRow("VAT number alone suffices") << "codiceFiscale" << QStringList{};
        QTest::newRow("neither VAT number nor tax code")
            << "pIva,codiceFiscale" << QStringList{"partita IVA o codice fiscale"};
        QTest::newRow("blank name counts as missing") << "ragioneSociale" << QStringList{"ragione sociale o nome"};
        QTest::newRow("everything missing, in order")
            << "ragioneSociale,pIva,codiceFiscale,indirizzo,cap,comune,provincia"
            << QStringList{
                   "ragione sociale o nome", "partita IVA o codice fiscale", "indirizzo", "CAP", "comune", "provincia"};
    }
    void missingIssuerData()
    {
        QFETCH(QString, clear);
        QFETCH(QStringList, missing);
        ProfiloFiscale p = issuer();
        QVariantMap m = storedProfile(p);
        // Skipping empty parts matters for the "complete" row: splitting "" would otherwise give
        // one empty key and insert it into the map.
        for (const QString &k : clear.split(QLatin1Char(','), Qt::SkipEmptyParts))
            m.insert(k, k == QLatin1String("ragioneSociale") ? QVariant(QStringLiteral("   ")) : nullValue());
        // The fields are cleared by key in the map, so the profile is rebuilt from it before the
        // check.
        p = ProfiloFiscale::fromMap(m);
        QCOMPARE(p.datiEmittenteMancanti(), missing);
        // toCedente() gives a block exactly when the list of missing data is empty, so callers can
        // rely on either one.
        QCOMPARE(p.toCedente().has_value(), missing.isEmpty());
    }

    void issuerBlock()
    {
        ProfiloFiscale p = issuer();
        // With the tax code still present the block is built, and the "piva" key is left out
        // altogether instead of being written as null.
        p.pIva.reset();
        // The province is both trimmed and upper-cased in the block.
        p.provincia = QStringLiteral("  mi ");
        const auto c = p.toCedente();
        QVERIFY(c);
        QVERIFY(!c->contains(QStringLiteral("piva")));
        QCOMPARE(c->value(QStringLiteral("codiceFiscale")).toString(), QStringLiteral("RSSMRA85C07F205X"));
        QCOMPARE(c->value(QStringLiteral("denominazione")).toString(), QStringLiteral("Studio Rossi"));
        QCOMPARE(c->value(QStringLiteral("provincia")).toString(), QStringLiteral("MI"));
        QCOMPARE(c->value(QStringLiteral("nazione")).toString(), QStringLiteral("IT"));
        // issuer() does not set a regime, so this is the code for the default, forfettario. A
        // company gets RF01.
        QCOMPARE(c->value(QStringLiteral("regimeFiscale")).toString(), QStringLiteral("RF19"));
        p.tipoSoggetto = TipoSoggetto::societa;
        QCOMPARE(p.toCedente()->value(QStringLiteral("regimeFiscale")).toString(), QStringLiteral("RF01"));
    }

    // The wizard saves the VAT number as typed; the e-invoice wants the 11 digits.
    void issuerVatNumberIsTheElevenDigits_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("piva");
        QTest::newRow("plain digits") << "12345678901"
                                      << "12345678901";
        QTest::newRow("country prefix and blank") << "IT 12345678901"
                                                  << "12345678901";
        QTest::newRow("lower-case prefix, no blank") << "it12345678901"
                                                     << "12345678901";
        QTest::newRow("blanks inside and around") << " 123 456 789 01 "
                                                  << "12345678901";
        // Ten digits do not make a valid number, so nothing is extracted and the text is only
        // trimmed. The row expects no error and no missing key.
        QTest::newRow("not an Italian number: kept as typed, trimmed") << " 1234567890 "
                                                                       << "1234567890";
    }
    void issuerVatNumberIsTheElevenDigits()
    {
        QFETCH(QString, typed);
        QFETCH(QString, piva);
        ProfiloFiscale p = issuer();
        p.pIva = typed;
        QCOMPARE(p.toCedente()->value(QStringLiteral("piva")).toString(), piva);
        // The clean-up happens only while building the block. The profile keeps prefix and blanks,
        // so the user finds the number as entered.
        QCOMPARE(storedProfile(p).value(QStringLiteral("pIva")).toString(), typed); // stored as typed
    }
};

VT_TEST(ProfiloFiscaleTest)
#include "tst_profilo_fiscale.moc"
