// The rules of the cost centres that need no store: the built-in catalogue,
// keyword proposals (literal keywords, word edges, ties), supplier keys,
// normalisation, spend per centre with credit notes and both directions,
// and the composition of the screen's bar.
#include "ambiente_centri.h"
#include "test_registry.h"

#include "screens/cassa/avviso_voci_nuove.h"
#include "screens/cassa/centri_costo_screen.h"

#include <QRegularExpression>
#include <QTest>

namespace {

// The rule as the pattern language would say it: the keyword escaped, not
// preceded by a-z0-9 and, up to 3 characters, not followed by one either.
bool regoleSecondoModello(const QString &t, const QString &k)
{
    // The length that decides on the right-hand edge is that of the keyword before escaping: "c++"
    // counts as 3 characters although its escaped form is longer, so it must end at an edge.
    // "carburant" has 9, gets no condition on its right and so also matches "carburanti".
    const QString modello = QStringLiteral("(?<![a-z0-9])") + QRegularExpression::escape(k) +
                            (k.size() <= 3 ? QStringLiteral("(?![a-z0-9])") : QString());
    // The pattern is searched for anywhere in t, and a rejected occurrence does not end the
    // search: in "timtim tim" the first "tim" is followed by a letter, the second preceded by one,
    // and the third matches. The classes hold lower-case letters only, so t and k must come in
    // already lower-cased.
    return QRegularExpression(modello).match(t).hasMatch();
}

// "id:kw1,kw2;id2:kw" as user centres.
QList<CentroCosto> regolePersonali(const QString &testo)
{
    // An empty description gives an empty list, since empty parts are skipped; the rows of
    // proponi_data without user centres rely on this to run on the built-in catalogue alone.
    QList<CentroCosto> out;
    for (const QString &parte : testo.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString id = parte.section(QLatin1Char(':'), 0, 0);
        // Everything after the first colon is split at the commas and kept as typed, blanks
        // included: "p_cpp: C++ " yields the keyword " C++ ", which leaves the trimming to the
        // code under test. The name is just the id in capitals.
        out << CentroCosto{id, id.toUpper(), parte.section(QLatin1Char(':'), 1).split(QLatin1Char(',')), true};
    }
    return out;
}

} // namespace

// Qt Test runs a slot once for each row added by the slot of the same name ending in _data, so a
// new case for those tests is a new row, and its values must follow the order and types of the
// columns.
class CentriRegoleTest : public QObject {
    Q_OBJECT

private slots:
    void catalogoIncorporato()
    {
        // The totals below pin the catalogue as a whole: adding or dropping a keyword means
        // changing 208 as well, and a new centre means changing 21 here and the 22 that the
        // screen's test of a new centre waits for.
        const QList<CentroCosto> &c = catalogoCentri();
        QCOMPARE(c.size(), 21);
        QCOMPARE(c.first().id, QStringLiteral("utenze_energia"));
        QCOMPARE(c.last().id, QStringLiteral("altro"));
        // The last centre has no keywords, so no text can lead to it through a keyword match.
        QVERIFY(c.last().parole.isEmpty());
        int parole = 0;
        for (const CentroCosto &x : c) {
            QVERIFY(!x.personalizzato);
            parole += int(x.parole.size());
        }
        QCOMPARE(parole, 208);
        QCOMPARE(CentroCosto::diId(QStringLiteral("banca"), c)->parole.last(), QStringLiteral("pos"));
        // An empty id and a missing one both find no centre, which is how an item not yet assigned
        // is told from one that is.
        QVERIFY(!CentroCosto::diId(QString(), c));
        QVERIFY(!CentroCosto::diId(std::nullopt, c));
    }

    void centroDaMappa()
    {
        // The number 3 in the list must come out as the text "3", and a centre read from a map
        // counts as the user's own even though the map does not say so.
        const CentroCosto c = CentroCosto::fromMap({{"id", "p_x"}, {"nome", "X"}, {"parole", QVariantList{"a", 3}}});
        QCOMPARE(c.parole, QStringList({"a", "3"}));
        QVERIFY(c.personalizzato);
        QCOMPARE(CentroCosto::fromMap(c.toMap()), c);
        // Name and keywords may be missing from the map: the centre is still built, with an empty
        // keyword list.
        QVERIFY(CentroCosto::fromMap({{"id", "p_y"}}).parole.isEmpty());
        // The code starts empty, so the comparison after the block also fails when nothing is
        // thrown at all.
        QString codice;
        try {
            // Keywords stored as a single text instead of a list must be refused. QVariant's own
            // conversion to a string list would quietly turn "hotel" into a list of one element.
            CentroCosto::fromMap({{"id", "p_z"}, {"nome", "Z"}, {"parole", "hotel"}});
        } catch (const PlatformException &e) {
            codice = e.code();
        }
        QCOMPARE(codice, QStringLiteral("type-error"));
    }

    void proponi_data()
    {
        // An empty centro together with an empty motivo stands for no proposal. The motivo is the
        // keyword that decided, in the spelling its centre gives it.
        QTest::addColumn<QString>("testo");
        QTest::addColumn<QString>("personali");
        QTest::addColumn<QString>("centro");
        QTest::addColumn<QString>("motivo");
        QTest::newRow("short keyword as a whole word") << "TIM S.p.A."
                                                       << ""
                                                       << "utenze_telefoniche"
                                                       << "tim";
        // "ottimo" does contain "tim", but with a "t" before it, so the left-hand edge already
        // rules it out.
        QTest::newRow("short keyword never inside a word") << "Ottimo Srl"
                                                           << ""
                                                           << ""
                                                           << "";
        QTest::newRow("bar as a word") << "Bar Sport"
                                       << ""
                                       << "pasti_aziendali"
                                       << "bar";
        // "bar" starts the word and passes on the left; having 3 characters it must also end at an
        // edge, and here a "b" follows.
        QTest::newRow("bar not as a prefix") << "Barbiere Rossi"
                                             << ""
                                             << ""
                                             << "";
        QTest::newRow("stem runs on") << "Carburanti Rossi"
                                      << ""
                                      << "carburante"
                                      << "carburant";
        // Length is what ranks the matches: the 14 characters of "google ireland" must beat any
        // shorter keyword found in the same text, wherever it stands.
        QTest::newRow("longest keyword wins") << "Google Ireland Limited"
                                              << ""
                                              << "marketing"
                                              << "google ireland";
        // Among built-in centres a later keyword of the same length does not displace the one
        // already held. The rows on user centres below show the opposite rule for those.
        QTest::newRow("equal length: first found") << "Enel Energia fornitura luce"
                                                   << ""
                                                   << "utenze_energia"
                                                   << "enel";
        QTest::newRow("accents folded") << "Caffè Centrale"
                                        << ""
                                        << "pasti_aziendali"
                                        << "caffe";
        // "pos" is followed by a "t" here and has only 3 characters, so it does not match;
        // otherwise the post office could count as a bank cost.
        QTest::newRow("pos not in poste") << "POSTE ITALIANE"
                                          << ""
                                          << "trasporti"
                                          << "poste italiane";
        // Both keywords are "hotel" once normalised, 5 characters each, and the user's centre
        // takes the tie from the built-in one. The motivo keeps the capital letter the user typed,
        // so matching must not overwrite the keyword itself.
        QTest::newRow("user centre takes an equal length") << "Hotel Roma"
                                                           << "p_hotel:Hotel"
                                                           << "p_hotel"
                                                           << "Hotel";
        // Being the user's own is no advantage over length: "roma" has 4 characters and loses to
        // the built-in "hotel" with 5.
        QTest::newRow("shorter user keyword loses") << "Hotel Roma"
                                                    << "p_roma:roma"
                                                    << "viaggi"
                                                    << "hotel";
        // Three centres tie on "hotel": the built-in one, p_a and p_b. Each user centre takes an
        // equal length from the one before, so the last in the list remains.
        QTest::newRow("later user centre wins") << "Hotel Roma"
                                                << "p_a:hotel;p_b:hotel"
                                                << "p_b"
                                                << "hotel";
        // The blanks around the keyword are dropped both for the match and in the motivo. What is
        // left has 3 characters, and the blank after it in the text provides the right-hand edge.
        QTest::newRow("keyword with pattern characters") << "Libro C++ base"
                                                         << "p_cpp: C++ "
                                                         << "p_cpp"
                                                         << "C++";
        QTest::newRow("parentheses are literal") << "Noleggio (Auto) Roma"
                                                 << "p_auto:(auto)"
                                                 << "p_auto"
                                                 << "(auto)";
        // Read as a pattern, "(auto)" would be a group and match the bare word "auto". Read as
        // literal text it needs the parentheses, which this text lacks.
        QTest::newRow("parentheses do not group") << "Noleggio auto Roma"
                                                  << "p_auto:(auto)"
                                                  << ""
                                                  << "";
        QTest::newRow("dot is literal") << "axb"
                                        << "p_ab:a.b"
                                        << ""
                                        << "";
        QTest::newRow("blank text") << "   "
                                    << ""
                                    << ""
                                    << "";
    }
    void proponi()
    {
        QFETCH(QString, testo);
        QFETCH(QString, personali);
        QFETCH(QString, centro);
        QFETCH(QString, motivo);
        // The user's centres go after the catalogue, and the order matters: the outcome of a tie
        // depends on which centre is met later.
        const auto p = CentriCostoService::proponi(testo, catalogoCentri() + regolePersonali(personali));
        // A missing proposal is read as an empty id, so rows that expect nothing use the same
        // comparison and p is never dereferenced when empty.
        QCOMPARE(p ? p->centro.id : QString(), centro);
        QCOMPARE(p ? p->motivo : QString(), motivo);
    }

    void contiene_data()
    {
        // Texts and keywords are given here already normalised, since this step compares
        // characters as they are; lower-casing and folding have their own table below.
        QTest::addColumn<QString>("t");
        QTest::addColumn<QString>("k");
        QTest::addColumn<bool>("atteso");
        QTest::newRow("whole short word") << "tim s.p.a."
                                          << "tim" << true;
        QTest::newRow("short word inside") << "ottimo srl"
                                           << "tim" << false;
        QTest::newRow("short word as prefix") << "barbiere"
                                              << "bar" << false;
        QTest::newRow("short word before punctuation") << "pos."
                                                       << "pos" << true;
        QTest::newRow("long keyword as prefix") << "carburanti"
                                                << "carburant" << true;
        QTest::newRow("long keyword inside") << "xcarburante"
                                             << "carburant" << false;
        // "q8" is followed by "0", and a digit continues a word just as a letter does, so a short
        // keyword may not stop there.
        QTest::newRow("digit is a word character") << "q80"
                                                   << "q8" << false;
        QTest::newRow("digit before") << "2ip"
                                      << "ip" << false;
        QTest::newRow("hyphen is an edge") << "e-distribuzione spa"
                                           << "e-distribuzione" << true;
        // "ñ" is outside a-z and normalising leaves it as it is, so it counts as an edge and the
        // keyword after it is found.
        QTest::newRow("unfolded accent is an edge") << "ñip"
                                                    << "ip" << true;
        // The search has to go on after an occurrence that fails its edges: the one at position 0
        // and the one at position 3 are rejected, the one at position 7 counts.
        QTest::newRow("later occurrence") << "timtim tim"
                                          << "tim" << true;
        QTest::newRow("plus signs") << "libro c++"
                                    << "c++" << true;
        // The left-hand edge also applies to keywords that end in signs: the "c" is preceded by a
        // "b", so "c++" is not found inside "abc++".
        QTest::newRow("plus signs inside") << "abc++"
                                           << "c++" << false;
        QTest::newRow("brackets") << "noleggio (auto)"
                                  << "(auto)" << true;
        QTest::newRow("dot") << "axb"
                             << "a.b" << false;
        // The doubled backslash is C++ notation: the text holds a single one, and the keyword is
        // the 4 characters of "\lan".
        QTest::newRow("backslash") << "rete \\lan"
                                   << "\\lan" << true;
        QTest::newRow("star") << "aaa"
                              << "a*" << false;
        // An empty keyword must never match, or a centre with a blank entry among its keywords
        // could claim items at random.
        QTest::newRow("empty keyword") << "abc"
                                       << "" << false;
    }
    void contiene()
    {
        QFETCH(QString, t);
        QFETCH(QString, k);
        QFETCH(bool, atteso);
        QCOMPARE(CentriCostoService::_contiene(t, k), atteso);
        // The result is checked a second time against the pattern, so that both ways of stating
        // the rule stay in step. The empty keyword is left out because its pattern would be the
        // two edge conditions alone, which hold, for instance, between two blanks.
        if (!k.isEmpty())
            QCOMPARE(regoleSecondoModello(t, k), atteso);
    }

    void chiaveFornitore_data()
    {
        QTest::addColumn<QVariant>("piva");
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("chiave");
        // Only the digits count: the country prefix and the blanks go, leaving 11 digits. The VAT
        // number takes precedence, so the name "Rossi" leaves no trace in the key.
        QTest::newRow("vat with prefix and blanks") << QVariant("IT 0123 4567 890") << "Rossi"
                                                    << "piva:01234567890";
        QTest::newRow("vat digits") << QVariant("01234567890") << ""
                                    << "piva:01234567890";
        QTest::newRow("8 digits are enough") << QVariant("12345678") << "X"
                                             << "piva:12345678";
        // The limit lies between 7 and 8 digits. Below it the number is ignored and the key is
        // made from the normalised name, here with the double blank reduced to one.
        QTest::newRow("7 digits fall back to the name") << QVariant("1234567") << "Rossi  Srl"
                                                        << "nome:rossi srl";
        QTest::newRow("runs of blanks") << QVariant() << "ENEL  Energia"
                                        << "nome:enel energia";
        QTest::newRow("accents") << QVariant() << "Città Srl"
                                 << "nome:citta srl";
        QTest::newRow("dots stay in the key") << QVariant() << "TIM S.p.A."
                                              << "nome:tim s.p.a.";
        // With neither a usable number nor a name the key is empty, not "nome:" with nothing after
        // it, so such items do not end up sharing one supplier.
        QTest::newRow("nothing") << QVariant() << "  "
                                 << "";
    }
    void chiaveFornitore()
    {
        QFETCH(QVariant, piva);
        QFETCH(QString, nome);
        QFETCH(QString, chiave);
        // An invalid variant becomes a missing VAT number, which is a different argument from an
        // empty text.
        const std::optional<QString> p = piva.isValid() ? std::optional<QString>(piva.toString()) : std::nullopt;
        QCOMPARE(CentriCostoService::_chiaveFornitore(p, nome), chiave);
    }

    void normalizza_data()
    {
        QTest::addColumn<QString>("testo");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("case and blanks") << "  Enel \t Energia\n"
                                         << "enel energia";
        QTest::newRow("the ten accents") << "àáèéìíòóùú"
                                         << "aaeeiioouu";
        // Lower-casing must come before or along with the folding: "É" has to end as "e", not as
        // "é".
        QTest::newRow("upper-case accents") << "PERCHÉ CITTÀ"
                                            << "perche citta";
        // Only the accented vowels of the row above are folded. "Ñ" is lower-cased but keeps its
        // tilde, and "ç" stays, while the "ú" in the same word becomes "u".
        QTest::newRow("other accents stay") << "Ñandú ç"
                                            << "ñandu ç";
        // The no-break space counts as a blank too: two in a row become one ordinary space, so
        // text pasted with them still meets the keywords.
        QTest::newRow("no-break space") << "a\u00A0\u00A0b"
                                        << "a b";
        QTest::newRow("empty") << "   "
                               << "";
    }
    void normalizza()
    {
        QFETCH(QString, testo);
        QFETCH(QString, atteso);
        QCOMPARE(CentriCostoService::_normalizza(testo), atteso);
    }

    void spesaPerCentro()
    {
        using centri_test::voce;
        // The trailing true marks an item as money coming in. Amounts carry their own sign, so the
        // credit note is given as a negative invoice.
        const QList<VoceDaClassificare> voci{
            voce("f1", TipoVoce::fatturaPassiva, 200, "c1"),
            voce("aperta", TipoVoce::fatturaPassiva, 30),
            voce("nc", TipoVoce::fatturaPassiva, -120.5, "c1"), // a received credit note
            voce("inc", TipoVoce::incasso, 999, "c1", {}, true),
            voce("uscita", TipoVoce::movimentoManuale, 50, "c2"),
            voce("entrata", TipoVoce::movimentoManuale, 70, "c2", {}, true),
            voce("vuoto", TipoVoce::movimentoManuale, 10, QString()),
            voce("soloEntrata", TipoVoce::movimentoManuale, 5, "c3", {}, true),
        };
        // c1 is 200 - 120.5 = 79.5, without the 999 received. The empty id gathers 30 with no
        // centre and 10 with an empty one. c2 keeps its 50 and ignores the 70 coming in, and c3,
        // which only has income, is absent rather than zero. The order is that of first
        // appearance, not of amount.
        const QList<std::pair<QString, double>> attese{{"c1", 79.5}, {"", 40.0}, {"c2", 50.0}};
        QCOMPARE(CentriCostoService::totalePerCentro(voci), attese);
        QVERIFY(CentriCostoService::totalePerCentro({}).isEmpty());
        QVERIFY(CentriCostoService::totalePerCentro({voce("i", TipoVoce::incasso, 5, {}, {}, true)}).isEmpty());
    }

    void peso_data()
    {
        QTest::addColumn<double>("a");
        QTest::addColumn<double>("t");
        QTest::addColumn<int>("peso");
        // Without a total there is nothing to divide by; the weight is then the minimum of 1,
        // never 0.
        QTest::newRow("no total") << 5.0 << 0.0 << 1;
        // 3 out of 10003 is about 0.3 thousandths and would round to 0, so the minimum of 1 keeps
        // the segment on the bar.
        QTest::newRow("tiny share still shows") << 3.0 << 10003.0 << 1;
        QTest::newRow("whole total") << 10.0 << 10.0 << 1000;
        QTest::newRow("half rounds away from zero") << 2.5 << 1000.0 << 3;
        QTest::newRow("a third") << 1.0 << 3.0 << 333;
    }
    void peso()
    {
        QFETCH(double, a);
        QFETCH(double, t);
        QFETCH(int, peso);
        QCOMPARE(CentriCostoScreen::_peso(a, t), peso);
    }

    void percento_data()
    {
        QTest::addColumn<double>("a");
        QTest::addColumn<double>("t");
        QTest::addColumn<QString>("testo");
        QTest::newRow("no total") << 5.0 << 0.0 << "0%";
        QTest::newRow("0.03 percent") << 3.0 << 10003.0 << "<1%";
        // The test for less than 1 comes before the rounding: 0.99 rounded first would read "1%".
        QTest::newRow("just under 1") << 0.99 << 100.0 << "<1%";
        QTest::newRow("exactly 1") << 1.0 << 100.0 << "1%";
        QTest::newRow("half rounds up") << 2.5 << 100.0 << "3%";
        QTest::newRow("whole total") << 7.0 << 7.0 << "100%";
    }
    void percento()
    {
        QFETCH(double, a);
        QFETCH(double, t);
        QFETCH(QString, testo);
        QCOMPARE(CentriCostoScreen::_percento(a, t), testo);
    }

    void coloreCentro()
    {
        // The centre "altro" is neutral at any position, so its colour never depends on how many
        // centres come before it.
        QCOMPARE(CentriCostoScreen::_coloreCentro("altro", 0), VtPalette::neutro());
        QCOMPARE(CentriCostoScreen::_coloreCentro("altro", 5), VtPalette::neutro());
        QCOMPARE(CentriCostoScreen::_coloreCentro("marketing", 0), QColor(0xFF, 0x5E, 0x9C));
        QCOMPARE(CentriCostoScreen::_coloreCentro("marketing", 7), QColor(0x7C, 0x9C, 0xFF));
        // Position 8 gives the colour of position 0 again: the palette has eight colours and
        // starts over.
        QCOMPARE(CentriCostoScreen::_coloreCentro("marketing", 8), QColor(0xFF, 0x5E, 0x9C));
    }

    void composizioneDiNoveCentri()
    {
        using centri_test::voce;
        QList<VoceDaClassificare> voci;
        const QStringList ids{"c1", "c2", "altro", "c4", "c5", "c6", "c7", "c8", "c9"};
        // The amounts run from 900 down to 100 in steps of 100, already in descending order, and
        // add up to 4500. "altro" is put third on purpose, to see that it keeps its place and
        // still stays neutral.
        for (int i = 0; i < ids.size(); ++i)
            voci << voce(QStringLiteral("f%1").arg(i), TipoVoce::fatturaPassiva, 900.0 - 100 * i, ids[i]);
        voci << voce("aperta", TipoVoce::fatturaPassiva, 12);
        const auto c = CentriCostoScreen::_composizioneDi(voci);
        QCOMPARE(c.centri.size(), 9);
        QCOMPARE(c.totale, 4500.0);
        // The 12 still without a centre is kept apart and does not enter the total, so the shares
        // are those of classified spend only.
        QCOMPARE(c.daClassificare, 12.0);
        // Six centres have a segment of their own and the seventh segment gathers the rest: c7, c8
        // and c9, with 300 + 200 + 100 = 600.
        QCOMPARE(c.segmenti.size(), 7);
        QCOMPARE(c.altri, 3);
        QCOMPARE(c.sommaAltri, 600.0);
        QCOMPARE(c.segmenti[2].id, QStringLiteral("altro"));
        QCOMPARE(c.segmenti[2].colore, VtPalette::neutro());
        // Colours go by position on the bar, and "altro" uses up a position although it does not
        // use its colour: c4 therefore has index 3.
        QCOMPARE(c.segmenti[3].colore, CentriCostoScreen::_coloreCentro("c4", 3));
        // The gathered segment has an empty id, which no centre has. Its weight comes from the
        // sum, 600 out of 4500, that is 133 thousandths.
        QCOMPARE(c.segmenti.last().id, QString());
        QCOMPARE(c.segmenti.last().colore, VtPalette::neutro());
        QCOMPARE(c.segmenti.last().peso, CentriCostoScreen::_peso(600, 4500));
    }

    void composizioneSoloCentriSopraZero()
    {
        using centri_test::voce;
        // A centre lowered below nothing by a credit note has no share of T.
        const auto c = CentriCostoScreen::_composizioneDi({voce("a", TipoVoce::fatturaPassiva, 10000, "grande"),
                                                           voce("b", TipoVoce::fatturaPassiva, 3, "piccolo"),
                                                           voce("nc", TipoVoce::fatturaPassiva, -50, "rimborsi"),
                                                           voce("in", TipoVoce::incasso, 400, "grande", {}, true)});
        QCOMPARE(c.centri.size(), 2);
        // The total is 10000 + 3. Taking the -50 into it would make the shares of the other
        // centres add up to more than the whole, and the 400 is income.
        QCOMPARE(c.totale, 10003.0);
        QCOMPARE(c.segmenti[1].peso, 1);
        QCOMPARE(CentriCostoScreen::_percento(3, c.totale), QStringLiteral("<1%"));

        // Items still open are enough to show the panel, though there is no centre and no segment
        // to draw. Income alone, in the last check, is not.
        const auto soloAperte = CentriCostoScreen::_composizioneDi({voce("x", TipoVoce::fatturaPassiva, 80)});
        QVERIFY(soloAperte.visibile());
        QVERIFY(soloAperte.centri.isEmpty());
        QVERIFY(soloAperte.segmenti.isEmpty());
        QVERIFY(!CentriCostoScreen::_composizioneDi({voce("i", TipoVoce::incasso, 5, {}, {}, true)}).visibile());
    }

    void anniScelta()
    {
        QCOMPARE(CentriCostoScreen::_anniScelta(2026, 2026), QList<int>({2026, 2025}));
        QCOMPARE(CentriCostoScreen::_anniScelta(2026, 2025), QList<int>({2026, 2025}));
        // A chosen year older than the usual two is added at the end, without the years in
        // between. When it is one of the two, as in the lines above, it is not repeated.
        QCOMPARE(CentriCostoScreen::_anniScelta(2026, 2022), QList<int>({2026, 2025, 2022}));
    }

    void nomeFornitore()
    {
        const QMap<QString, QString> nomi{{"piva:0123", "Rossi Srl"}, {"nome:vuoto", ""}};
        QCOMPARE(DialogoFornitori::_nomeFornitore("piva:0123", nomi), QStringLiteral("Rossi Srl"));
        // A supplier with no stored name is shown by its key: the "piva:" prefix gives way to a
        // readable one in front of the number.
        QCOMPARE(DialogoFornitori::_nomeFornitore("piva:999", nomi), QStringLiteral("P.IVA 999"));
        // An empty stored name is treated like a missing one, and the text after "nome:" in the
        // key stands in for it.
        QCOMPARE(DialogoFornitori::_nomeFornitore("nome:vuoto", nomi), QStringLiteral("vuoto"));
    }

    void testiAvviso()
    {
        // The items carry a type and nothing else, which shows that the title depends only on the
        // types and on how many items there are.
        const auto voce = [](TipoVoce tipo) {
            VoceDaClassificare v;
            v.tipo = tipo;
            return v;
        };
        QCOMPARE(AvvisoVociNuove::_titolo({voce(TipoVoce::fatturaPassiva)}),
                 QStringLiteral("È arrivata una nuova fattura"));
        QCOMPARE(AvvisoVociNuove::_titolo({voce(TipoVoce::incasso)}), QStringLiteral("È arrivato un nuovo incasso"));
        QCOMPARE(AvvisoVociNuove::_titolo({voce(TipoVoce::movimentoManuale)}),
                 QStringLiteral("È arrivato un nuovo movimento"));
        // From several items on, the title gives their number and a generic word, whatever the mix
        // of types. For a single one the wording follows the type, because article and participle
        // change with its gender.
        QCOMPARE(AvvisoVociNuove::_titolo(
                     {voce(TipoVoce::incasso), voce(TipoVoce::incasso), voce(TipoVoce::fatturaPassiva)}),
                 QStringLiteral("Sono arrivate 3 nuove voci"));
        // Italian takes the plural for zero as well, so only 1 has the singular form.
        QCOMPARE(AvvisoVociNuove::_testoAssegna(0), QStringLiteral("Assegna 0 voci"));
        QCOMPARE(AvvisoVociNuove::_testoAssegna(1), QStringLiteral("Assegna 1 voce"));
        QCOMPARE(AvvisoVociNuove::_testoAssegna(2), QStringLiteral("Assegna 2 voci"));
    }
};

VT_TEST(CentriRegoleTest)
#include "tst_regole.moc"
