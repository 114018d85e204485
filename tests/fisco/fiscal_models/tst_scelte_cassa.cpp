// The pension-scheme, fund and rate choices of the profile screens, their
// explanatory notes and the contributions label.
#include "models/profilo_fiscale.h"
#include "platform/clock.h"
#include "test_registry.h"

#include <QTest>

namespace {

// Turns the marker used in the data rows into an absent value; other strings, blank ones too, pass
// through unchanged.
std::optional<QString> opt(const QString &s)
{
    if (s == QLatin1String("<none>"))
        return std::nullopt;
    return s;
}

// The fund is added after the built-in ones, which stay available. The id is stored as given,
// without the trimming and lower-casing done by `fromMap`, so pass it already normalised.
RatesConfig withFund(const QString &id, const CassaProfessionale &c)
{
    RatesConfig r;
    r.casseProfessionali.append({id, c});
    return r;
}

} // namespace

class ScelteCassaTest : public QObject {
    Q_OBJECT

private:
    // The day matters to `exemptionNote`: the birth dates in its rows are set around 15 June 2026,
    // so moving it changes the ages in the expected texts.
    ManualClock m_clock{QDateTime(QDate(2026, 6, 15), QTime(9, 0))};

private slots:
    // Qt Test calls this before each test function and each data row, so a row starts with the
    // fixed clock in place.
    void init() { Clock::setInstance(&m_clock); }
    // The global clock holds a pointer to a member of this object, so it must be reset before the
    // object goes away. Qt Test calls this after a failed test too.
    void cleanup() { Clock::setInstance(nullptr); }

    void schemeEntries()
    {
        // The three INPS schemes come first, then one entry per fund in the config.
        const QList<VoceCassa> voci = vociCassa(RatesConfig::defaults());
        QCOMPARE(voci.size(), 4);
        QCOMPARE(voci[0], (VoceCassa{"separata", "INPS Gestione Separata", CassaInps::gestioneSeparata, {}}));
        QCOMPARE(voci[1], (VoceCassa{"artigiani", "INPS Artigiani", CassaInps::artigiani, {}}));
        QCOMPARE(voci[2], (VoceCassa{"commercianti", "INPS Commercianti", CassaInps::commercianti, {}}));
        // A fund's key is "prof:" plus its id, which keeps it apart from the fixed scheme keys;
        // its label is the fund's full name.
        QCOMPARE(voci[3], (VoceCassa{"prof:enpam", "ENPAM — Quota B (medici e odontoiatri)",
                                     CassaInps::cassaProfessionale, QStringLiteral("enpam")}));
    }

    void currentScheme_data()
    {
        QTest::addColumn<CassaInps>("cassa");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("chiave");
        QTest::newRow("fund id with blanks and capitals") << CassaInps::cassaProfessionale << " ENPAM "
                                                          << "prof:enpam";
        // A fund that has left the config must still give the screen a valid selection, so the
        // separate scheme is chosen instead of an empty entry.
        QTest::newRow("unknown fund falls back to the separate scheme") << CassaInps::cassaProfessionale << "inarcassa"
                                                                        << "separata";
        QTest::newRow("fund scheme without id") << CassaInps::cassaProfessionale << "<none>"
                                                << "separata";
        // The fund id counts only with the fund scheme; an id left over from an earlier choice
        // does not change the others.
        QTest::newRow("traders ignore the fund id") << CassaInps::commercianti << "enpam"
                                                    << "commercianti";
        QTest::newRow("separate scheme") << CassaInps::gestioneSeparata << "<none>"
                                         << "separata";
    }
    void currentScheme()
    {
        QFETCH(CassaInps, cassa);
        QFETCH(QString, id);
        QFETCH(QString, chiave);
        QCOMPARE(voceCassaCorrente(RatesConfig::defaults(), cassa, opt(id)).chiave, chiave);
    }

    void rateChoices()
    {
        const CassaProfessionale enpam = CassaProfessionale::enpam();
        QCOMPARE(vociAliquota(enpam).size(), 3);
        CassaProfessionale single = enpam;
        // One rate is no choice, so the list is empty instead of holding a single entry. An absent
        // fund gives the same result, and a screen can treat both alike.
        single.aliquote = {enpam.aliquote.first()};
        QVERIFY(vociAliquota(single).isEmpty());
        QVERIFY(vociAliquota(std::nullopt).isEmpty());
    }

    void currentRate_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("altraTutela");
        QTest::addColumn<QString>("expected");
        QTest::newRow("stored rate kept") << "meta" << false << "meta";
        QTest::newRow("stored rate trimmed") << " ridotta " << false << "ridotta";
        QTest::newRow("unknown stored rate: the default") << "x" << false << "intera";
        // With other cover the pick is the first rate that has to be requested. It agrees with
        // `aliquotaScelta`, which returns 0.0975, the value of "meta", for the same input.
        QTest::newRow("nothing stored, other cover: first to request") << "<none>" << true << "meta";
        QTest::newRow("nothing stored: the default") << "<none>" << false << "intera";
    }
    void currentRate()
    {
        QFETCH(QString, stored);
        QFETCH(bool, altraTutela);
        QFETCH(QString, expected);
        QCOMPARE(aliquotaCorrente(CassaProfessionale::enpam(), opt(stored), altraTutela), opt(expected));
    }

    void currentRateWithoutChoice()
    {
        CassaProfessionale single = CassaProfessionale::enpam();
        single.aliquote.resize(1);
        // The stored id matches the one rate left, yet the answer is empty: the selection follows
        // `vociAliquota`, which offers nothing here.
        QCOMPARE(aliquotaCorrente(single, QStringLiteral("intera"), false), std::nullopt);
        QCOMPARE(aliquotaCorrente(std::nullopt, QStringLiteral("intera"), false), std::nullopt);
    }

    void fundNote()
    {
        // With several rates the note sends the user to the choice below; because the fund has a
        // ceiling, it also gives the limit and the 1% on the excess.
        QCOMPARE(notaCassaProfessionale(CassaProfessionale::enpam()),
                 QStringLiteral("ENPAM — Quota B (medici e odontoiatri): 19,5% sul reddito fino a 150.000 €, 1% "
                                "sull'eccedenza. Sotto scegli l'aliquota che ti spetta. Nel forfettario la base è il "
                                "reddito del coefficiente, lo stesso che dichiari alla cassa (rigo LM34): resta una "
                                "stima, il conto definitivo lo fa la cassa."));
        // A fund with no rate list and no ceiling set: the limit and the excess vanish from the
        // text, and the reduced rate is tied to the switch instead.
        CassaProfessionale c;
        c.nome = QStringLiteral("Cassa X");
        c.aliquotaPiena = 0.2607;
        c.aliquotaRidotta = 0.1;
        // Amounts use the Italian format with no padding zero: 1234.5 reads "1.234,5", while
        // 5446.77 keeps both decimals.
        c.minimo = 1234.5;
        QCOMPARE(notaCassaProfessionale(c),
                 QStringLiteral("Cassa X: 26,07% sul reddito. L'aliquota ridotta (10%) si attiva con l'interruttore "
                                "\"Pensionato o altra copertura\" qui sotto. Contributo minimo 1.234,5 €. Nel "
                                "forfettario la base è il reddito del coefficiente, lo stesso che dichiari alla cassa "
                                "(rigo LM34): resta una stima, il conto definitivo lo fa la cassa."));
    }

    void exemptionNote_data()
    {
        QTest::addColumn<QDate>("birth");
        QTest::addColumn<QString>("expected");
        // The lower exemption leaves more income subject to contributions, so the estimate errs on
        // the high side.
        QTest::newRow("no birth date: the lower exemption")
            << QDate()
            << "Serve per la franchigia già coperta dal contributo fisso di iscrizione: 5.446,77 € sotto "
               "i 40 anni, 10.059,28 € sopra. Senza data uso la più bassa (5.446,77 €), che è la stima più "
               "prudente.";
        QTest::newRow("36 years: below the threshold")
            << QDate(1990, 6, 15)
            << "Hai 36 anni, quindi sotto i 40 anni: i primi 5.446,77 € di reddito non "
               "producono contributo, perché già coperti dal contributo fisso di iscrizione. "
               "Sotto quella soglia non versi nulla.";
        // Born on 15 June 1986, the user turns 40 on the test day. The birthday itself counts and
        // the threshold belongs to the upper group, so the higher exemption applies.
        QTest::newRow("exactly 40: from the threshold on")
            << QDate(1986, 6, 15)
            << "Hai 40 anni, quindi dai 40 anni in su: i primi 10.059,28 € di reddito non "
               "producono contributo, perché già coperti dal contributo fisso di iscrizione. "
               "Sotto quella soglia non versi nulla.";
        // One day later in the calendar, the birthday is tomorrow: the age is 39 and the lower
        // exemption holds.
        QTest::newRow("day before 40")
            << QDate(1986, 6, 16)
            << "Hai 39 anni, quindi sotto i 40 anni: i primi 5.446,77 € di reddito non "
               "producono contributo, perché già coperti dal contributo fisso di iscrizione. "
               "Sotto quella soglia non versi nulla.";
    }
    void exemptionNote()
    {
        QFETCH(QDate, birth);
        QFETCH(QString, expected);
        // A default `QDate` is invalid and stands for no birth date in the rows.
        const std::optional<QDate> b = birth.isValid() ? std::optional(birth) : std::nullopt;
        QCOMPARE(notaFranchigiaCassa(CassaProfessionale::enpam(), b), expected);
    }

    void contributionsLabel_data()
    {
        QTest::addColumn<QString>("fundName"); // "<none>": only the built-in funds
        QTest::addColumn<CassaInps>("cassa");
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("expected");
        QTest::newRow("INPS scheme") << "<none>" << CassaInps::artigiani << "enpam" << 24 << "Contributi INPS";
        // The name is cut at its dash, leaving "ENPAM"; "Contributi ENPAM" has 16 characters and
        // fits both 24 and 20.
        QTest::newRow("enpam short name")
            << "<none>" << CassaInps::cassaProfessionale << " ENPAM" << 24 << "Contributi ENPAM";
        QTest::newRow("enpam within 20 characters")
            << "<none>" << CassaInps::cassaProfessionale << "enpam" << 20 << "Contributi ENPAM";
        QTest::newRow("unknown fund") << "<none>" << CassaInps::cassaProfessionale << "x" << 24
                                      << "Contributi previdenziali";
        // "Contributi previdenziali" has exactly 24 characters, so it fits the row above but not
        // 20, and the bare word is left.
        QTest::newRow("unknown fund, short label")
            << "<none>" << CassaInps::cassaProfessionale << "x" << 20 << "Contributi";
        // A cut at the bracket in first place would leave an empty name, so the name stays whole:
        // 28 characters against 40.
        QTest::newRow("leading bracket is no cut")
            << "(CNPR) Ragionieri" << CassaInps::cassaProfessionale << "f" << 40 << "Contributi (CNPR) Ragionieri";
        // "Contributi Cassa Forense" has exactly 24 characters, so the limit is inclusive. The
        // comma and the hyphen come after the dash and play no part.
        QTest::newRow("cut at the first en dash") << "Cassa Forense – avvocati, - x" << CassaInps::cassaProfessionale
                                                  << "f" << 24 << "Contributi Cassa Forense";
        // With the name the label would have 35 characters. It is not shortened with dots; the
        // generic label takes its place, and in the next row, at 12, even that is too long.
        QTest::newRow("short name over the limit")
            << "Cassa Nazionale Geometri" << CassaInps::cassaProfessionale << "f" << 24 << "Contributi previdenziali";
        QTest::newRow("short name over a small limit")
            << "Cassa Nazionale Geometri" << CassaInps::cassaProfessionale << "f" << 12 << "Contributi";
    }
    void contributionsLabel()
    {
        QFETCH(QString, fundName);
        QFETCH(CassaInps, cassa);
        QFETCH(QString, id);
        QFETCH(int, max);
        QFETCH(QString, expected);
        RatesConfig r;
        if (fundName != QLatin1String("<none>")) {
            CassaProfessionale c;
            c.nome = fundName;
            r = withFund(QStringLiteral("f"), c);
        }
        QCOMPARE(etichettaContributi(r, cassa, id, max), expected);
        // These rows run again without the last argument, so a change of the default limit is
        // noticed.
        if (max == 24)
            QCOMPARE(etichettaContributi(r, cassa, id), expected); // the default limit
    }
};

VT_TEST(ScelteCassaTest)
#include "tst_scelte_cassa.moc"
