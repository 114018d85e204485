// The rules behind the two forms and the two lists, without a window: what
// the product form reads and refuses, how the customer form handles the
// country, the recipient code and the register's values, and the searches.
#include "customers_support.h"
#include "test_registry.h"

#include "screens/anagrafica/anagrafica_clienti_screen.h"
#include "screens/anagrafica/form_cliente.h"
#include "screens/anagrafica/form_prodotto.h"
#include "screens/anagrafica/listino_screen.h"

using Campi = FormCliente::Campi;

namespace {

// The default price and rate serve the tests that look only at the texts.
ProdottoListino prodotto(const QString &id, const QString &codice, const QString &descrizione, double prezzo = 10,
                         double aliquota = 22)
{
    ProdottoListino p;
    p.id = id;
    p.codice = codice;
    p.descrizione = descrizione;
    p.prezzoUnitario = prezzo;
    p.aliquota = aliquota;
    return p;
}

// A register record with every field used here filled in, so each test blanks only what it is
// about. The check digit of 01234567890 ought to be 7, so this record suits the merging helpers;
// an Italian customer with this number in the form would be refused by _leggi.
CompanyResult impresa()
{
    CompanyResult r;
    r.ragioneSociale = QStringLiteral("Rossi Srl");
    r.piva = QStringLiteral("01234567890");
    r.codiceFiscale = QStringLiteral("01234567890");
    r.indirizzo = QStringLiteral("Via Roma 1");
    r.cap = QStringLiteral("20100");
    r.comune = QStringLiteral("Milano");
    r.provincia = QStringLiteral("MI");
    r.pec = QStringLiteral("rossi@pec.it");
    r.sdi = QStringLiteral("ABC1234");
    return r;
}

} // namespace

// The underscore functions are static and work on plain values, so each rule can be tried with no
// window, store or register.
class RegoleTest : public QObject {
    Q_OBJECT

private slots:
    // ---- product form --------------------------------------------------------

    void prodottoLetto_data()
    {
        QTest::addColumn<QString>("prezzo");
        QTest::addColumn<QString>("aliquota");
        QTest::addColumn<double>("prezzoLetto");
        QTest::addColumn<double>("aliquotaLetta");
        QTest::newRow("decimal comma") << "12,5"
                                       << "22" << 12.5 << 22.0;
        // With both signs present, the dot separates thousands and the comma decimals: 1.234,50 is
        // 1234.5.
        QTest::newRow("thousands and decimals") << "1.234,50"
                                                << "22" << 1234.5 << 22.0;
        // A dot on its own can still be a decimal point, and 1234.5 keeps its half. In the last
        // row the dot of 1.000 stands before three digits and gives 1000, not 1.
        QTest::newRow("decimal point") << "1234.5"
                                       << "10" << 1234.5 << 10.0;
        QTest::newRow("half rate kept") << "80"
                                        << "4,5" << 80.0 << 4.5;
        // Zero is accepted as a rate; only an empty field counts as missing.
        QTest::newRow("zero rate") << "100"
                                   << "0" << 100.0 << 0.0;
        QTest::newRow("blanks and euro sign") << " 1.000 € "
                                              << " 5 " << 1000.0 << 5.0;
    }
    void prodottoLetto()
    {
        QFETCH(QString, prezzo);
        QFETCH(QString, aliquota);
        QFETCH(double, prezzoLetto);
        QFETCH(double, aliquotaLetta);
        // The braces fill the fields in the order description, price, rate, unit. Passing no
        // existing product makes this a new one, which is why its id stays empty below.
        const auto l = FormProdotto::_leggi({QStringLiteral("Consulenza"), prezzo, aliquota, QStringLiteral(" ore ")},
                                            std::nullopt);
        // On a refusal the test prints the form's own error text, which tells which value was not
        // read.
        QVERIFY2(l.prodotto, qPrintable(l.errore));
        QCOMPARE(l.prodotto->prezzoUnitario, prezzoLetto);
        QCOMPARE(l.prodotto->aliquota, aliquotaLetta);
        // The unit passes through with its blanks; _leggi does not trim it.
        QCOMPARE(l.prodotto->unitaMisura, std::optional<QString>(QStringLiteral(" ore ")));
        QVERIFY(l.prodotto->id.isEmpty());
    }

    // Each row spoils one field and leaves the others acceptable, so the reported field and
    // message can only come from that one. The field is named by its object name, the same one the
    // screen tests use to find the widget.
    void prodottoRifiutato_data()
    {
        QTest::addColumn<QString>("descrizione");
        QTest::addColumn<QString>("prezzo");
        QTest::addColumn<QString>("aliquota");
        QTest::addColumn<QString>("campo");
        QTest::addColumn<QString>("errore");
        QTest::newRow("blank description") << "   "
                                           << "10"
                                           << "22"
                                           << "prodottoDescrizione"
                                           << "Inserisci la descrizione.";
        // Empty and unreadable are kept apart: an empty price asks for a value, while "12,3,4" and
        // "dieci" show how to write one.
        QTest::newRow("empty price") << "Ore"
                                     << ""
                                     << "22"
                                     << "prodottoPrezzo"
                                     << "Inserisci il prezzo unitario.";
        QTest::newRow("unreadable price") << "Ore"
                                          << "12,3,4"
                                          << "22"
                                          << "prodottoPrezzo"
                                          << "Prezzo non valido: scrivilo come 1.234,50.";
        QTest::newRow("words for price") << "Ore"
                                         << "dieci"
                                         << "22"
                                         << "prodottoPrezzo"
                                         << "Prezzo non valido: scrivilo come 1.234,50.";
        QTest::newRow("empty rate") << "Ore"
                                    << "10"
                                    << " "
                                    << "prodottoAliquota"
                                    << "Inserisci l'aliquota IVA.";
        // A rate with two percent signs is refused rather than read as 22.
        QTest::newRow("unreadable rate") << "Ore"
                                         << "10"
                                         << "22%%"
                                         << "prodottoAliquota"
                                         << "Aliquota IVA non valida: scrivila come 22 o 4,5.";
        QTest::newRow("negative rate") << "Ore"
                                       << "10"
                                       << "-4"
                                       << "prodottoAliquota"
                                       << "Aliquota IVA non valida: scrivila come 22 o 4,5.";
        // The rate must lie between 0 and 100. 220 is a readable number and is refused only for
        // its size, just as -4 is refused for its sign.
        QTest::newRow("rate above 100") << "Ore"
                                        << "10"
                                        << "220"
                                        << "prodottoAliquota"
                                        << "Aliquota IVA non valida: scrivila come 22 o 4,5.";
    }
    void prodottoRifiutato()
    {
        QFETCH(QString, descrizione);
        QFETCH(QString, prezzo);
        QFETCH(QString, aliquota);
        QFETCH(QString, campo);
        QFETCH(QString, errore);
        const auto l = FormProdotto::_leggi({descrizione, prezzo, aliquota, QString()}, std::nullopt);
        QVERIFY(!l.prodotto);
        QCOMPARE(l.campo, campo);
        QCOMPARE(l.errore, errore);
    }

    void prodottoRiapertoComeSalvato()
    {
        // A stored 4.5 reopens as 4,5 and saves back as 4.5; the id and code stay.
        ProdottoListino p =
            prodotto(QStringLiteral("id1"), QStringLiteral("P0007"), QStringLiteral("Trasporto"), 1234.5, 4.5);
        p.unitaMisura = QStringLiteral("km");
        const auto campi = FormProdotto::_campiDa(p);
        QCOMPARE(campi.prezzo, QStringLiteral("1234,50")); // money: both cents
        QCOMPARE(campi.aliquota, QStringLiteral("4,5"));
        QCOMPARE(campi.unita, QStringLiteral("km"));
        // The fields carry neither id nor code. Handing over the original product is what
        // preserves both; without it the edit would come out as a new product.
        const auto l = FormProdotto::_leggi(campi, p);
        QVERIFY(l.prodotto);
        // Compares the whole product, so a price or rate altered on the way through text would
        // fail here: 1234.5 becomes "1234,50" and is read back as 1234.5.
        QCOMPARE(*l.prodotto, p);

        const auto nuovo = FormProdotto::_campiDa(std::nullopt);
        QCOMPARE(nuovo.aliquota, QStringLiteral("22"));
        // The price starts empty, so the user has to type one, while the rate is proposed.
        QVERIFY(nuovo.prezzo.isEmpty());
    }

    void rigaDelListino()
    {
        // A no-break space keeps the amount and the euro sign on one line. The price shows two
        // decimals and the rate only those it needs: 22 and not 22,00.
        QCOMPARE(ListinoScreen::_dettaglio(prodotto({}, {}, {}, 12.5, 22)), QStringLiteral("12,50\u00A0€ · IVA 22%"));
        // Here the thousands are separated by a dot, unlike in the form field, where the same
        // price is written 1234,50.
        QCOMPARE(ListinoScreen::_dettaglio(prodotto({}, {}, {}, 1234.5, 4.5)),
                 QStringLiteral("1.234,50\u00A0€ · IVA 4,5%"));
    }

    void ricercaProdotti()
    {
        const QList<ProdottoListino> tutti = {
            prodotto(QStringLiteral("a"), QStringLiteral("P0012"), QStringLiteral("Consulenza")),
            prodotto(QStringLiteral("b"), QStringLiteral("P0030"), QStringLiteral("Ore di sviluppo")),
            prodotto(QStringLiteral("c"), QStringLiteral("X-9"), QStringLiteral("Trasferta"))};
        // Joins the ids found, so one comparison checks both which products match and that they
        // keep the order of the list.
        const auto ids = [&](const QString &q) {
            QStringList out;
            for (const auto &p : ListinoScreen::_filtra(tutti, q))
                out << p.id;
            return out.join(QLatin1Char(','));
        };
        // An empty search shows everything, whereas a text found nowhere gives an empty list.
        QCOMPARE(ids(QString()), QStringLiteral("a,b,c"));
        QCOMPARE(ids(QStringLiteral("p00")), QStringLiteral("a,b"));
        // The query is searched as one piece of text and not word by word: it matches because the
        // description is followed by a blank and then the code.
        QCOMPARE(ids(QStringLiteral("sviluppo p003")), QStringLiteral("b")); // description, blank, code
        QCOMPARE(ids(QStringLiteral("consulenza")), QStringLiteral("a"));
        QCOMPARE(ids(QStringLiteral("nulla")), QString());
    }

    // ---- customer form: country and recipient code ---------------------------

    void paeseAllApertura_data()
    {
        // Splits a stored country into the entry chosen in the list and the free code beside it.
        // The entry "--" stands for a country outside the list, and only then is the free code
        // filled.
        QTest::addColumn<QString>("nazione");
        QTest::addColumn<QString>("scelta");
        QTest::addColumn<QString>("sigla");
        QTest::newRow("italian") << "IT"
                                 << "IT"
                                 << "";
        // A customer stored without a country is treated as Italian, and so is a new one.
        QTest::newRow("blank is italian") << "  "
                                          << "IT"
                                          << "";
        // Case and surrounding blanks are set aside before the comparison, so "el" selects the
        // entry EL.
        QTest::newRow("greece by its VIES prefix") << "el"
                                                   << "EL"
                                                   << "";
        QTest::newRow("outside VIES") << " ch "
                                      << "--"
                                      << "CH";
        // The list uses EL for Greece, the prefix VIES uses. GR is the ISO code and matches no
        // entry, so it is kept as a free code instead of being converted or lost.
        QTest::newRow("GR is not a VIES prefix") << "GR"
                                                 << "--"
                                                 << "GR";
    }
    void paeseAllApertura()
    {
        QFETCH(QString, nazione);
        QFETCH(QString, scelta);
        QFETCH(QString, sigla);
        ClienteAnagrafica c;
        c.nazione = nazione;
        const auto p = FormCliente::_paeseDa(c);
        QCOMPARE(p.scelta, scelta);
        QCOMPARE(p.libero, sigla);
        QCOMPARE(FormCliente::_paeseDa(std::nullopt).scelta, QStringLiteral("IT"));
    }

    void vociDelPaese()
    {
        const auto voci = FormCliente::_vociPaese();
        // The 27 countries of the European Union plus the entry for all the others.
        QCOMPARE(int(voci.size()), 28);
        QStringList nomi;
        for (const auto &v : voci)
            nomi << v.second;
        // Each pair holds the code first and the label second. The positions checked here follow
        // the Italian names and not the codes: Cechia comes fourth and Ungheria last among the
        // countries.
        QCOMPARE(nomi.first(), QStringLiteral("Austria (AT)"));
        QCOMPARE(nomi.at(3), QStringLiteral("Cechia (CZ)"));
        QCOMPARE(nomi.at(11), QStringLiteral("Grecia (EL)"));
        QCOMPARE(nomi.at(13), QStringLiteral("Italia (IT)"));
        QCOMPARE(nomi.at(26), QStringLiteral("Ungheria (HU)"));
        // The entry for the other countries closes the list, out of alphabetical order, and its
        // code is the "--" that _paeseDa returns.
        QCOMPARE(voci.back(), std::make_pair(QStringLiteral("--"), QStringLiteral("Altro (fuori UE)")));
    }

    void codiceAllineato_data()
    {
        // Two codes are only fillers: 0000000 for an Italian customer without a code of its own
        // and XXXXXXX for a foreign one. Changing country swaps one for the other and leaves a
        // real code alone.
        QTest::addColumn<QString>("codice");
        QTest::addColumn<bool>("estero");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("default code abroad") << "0000000" << true << "XXXXXXX";
        // A blank field counts as a filler too, so abroad it becomes XXXXXXX.
        QTest::newRow("empty code abroad") << " " << true << "XXXXXXX";
        QTest::newRow("foreign code back home") << "XXXXXXX" << false << "0000000";
        QTest::newRow("lower-case foreign code back home") << "xxxxxxx" << false << "0000000";
        // ABC1234 was assigned to somebody, so it survives the change of country in both
        // directions.
        QTest::newRow("real code abroad stays") << "ABC1234" << true << "ABC1234";
        QTest::newRow("real code at home stays") << "ABC1234" << false << "ABC1234";
        QTest::newRow("default code at home stays") << "0000000" << false << "0000000";
    }
    void codiceAllineato()
    {
        QFETCH(QString, codice);
        QFETCH(bool, estero);
        QFETCH(QString, atteso);
        QCOMPARE(FormCliente::_codiceAllineato(codice, estero), atteso);
    }

    void paeseEffettivo()
    {
        // The free code matters only with "--". Text left in it from an earlier choice must not
        // override DE.
        QCOMPARE(FormCliente::_paeseEffettivo(QStringLiteral("DE"), QStringLiteral("ch")), QStringLiteral("DE"));
        // The free code is trimmed and put in capitals, so " ch" and "CH" give the same country.
        QCOMPARE(FormCliente::_paeseEffettivo(QStringLiteral("--"), QStringLiteral(" ch")), QStringLiteral("CH"));
        // With "--" chosen and no code typed yet, the country is empty and does not count as
        // foreign. The missing code is reported later by _leggi.
        QVERIFY(!FormCliente::_estero(FormCliente::_paeseEffettivo(QStringLiteral("--"), QString())));
        QVERIFY(!FormCliente::_estero(QStringLiteral("IT")));
        QVERIFY(FormCliente::_estero(QStringLiteral("FR")));
    }

    // ---- customer form: what is required, what is saved ----------------------

    void clienteRifiutato_data()
    {
        QTest::addColumn<QString>("denominazione");
        QTest::addColumn<QString>("scelta");
        QTest::addColumn<QString>("sigla");
        QTest::addColumn<QString>("campo");
        // A name made of blanks counts as missing, even though _leggi does not trim the name it
        // accepts.
        QTest::newRow("blank name") << "  "
                                    << "IT"
                                    << ""
                                    << "clienteDenominazione";
        QTest::newRow("other country without code") << "Müller AG"
                                                    << "--"
                                                    << ""
                                                    << "clienteSigla";
        // The free code must be exactly letters, two of them: "C" is too short and "C1" has a
        // digit, while "ch" is accepted in the next test.
        QTest::newRow("other country with one letter") << "Müller AG"
                                                       << "--"
                                                       << "C"
                                                       << "clienteSigla";
        QTest::newRow("other country with digits") << "Müller AG"
                                                   << "--"
                                                   << "C1"
                                                   << "clienteSigla";
    }
    void clienteRifiutato()
    {
        QFETCH(QString, denominazione);
        QFETCH(QString, scelta);
        QFETCH(QString, sigla);
        QFETCH(QString, campo);
        // Starts from the fields of a new customer, so the empty numbers are allowed and the row's
        // own values decide the outcome.
        Campi c = FormCliente::_campiDa(std::nullopt);
        c.denom = denominazione;
        const auto l = FormCliente::_leggi(c, scelta, sigla, std::nullopt);
        QVERIFY(!l.cliente);
        QCOMPARE(l.campo, campo);
        // The wording is left free here; the field is what the form needs to point at the mistake.
        QVERIFY(!l.errore.isEmpty());
    }

    void clienteSalvato()
    {
        // A new customer: "manuale", the SDI code "0000000", country from the list.
        Campi c = FormCliente::_campiDa(std::nullopt);
        QCOMPARE(c.codDest, QStringLiteral("0000000"));
        c.denom = QStringLiteral(" Bianchi ");
        auto l = FormCliente::_leggi(c, QStringLiteral("IT"), QString(), std::nullopt);
        QVERIFY(l.cliente);
        // With no existing customer the source is "manuale". When one is passed, its source is
        // kept, as checked below.
        QCOMPARE(l.cliente->fonte, QStringLiteral("manuale"));
        QCOMPARE(l.cliente->nazione, QStringLiteral("IT"));
        QVERIFY(l.cliente->id.isEmpty());
        QCOMPARE(l.cliente->denominazione, QStringLiteral(" Bianchi ")); // the service trims

        // "Altro (fuori UE)" with its code, lower-case as typed.
        l = FormCliente::_leggi(c, QStringLiteral("--"), QStringLiteral("ch"), std::nullopt);
        // The stored country is the real code and never the "--" of the list.
        QCOMPARE(l.cliente->nazione, QStringLiteral("CH"));

        // A register customer keeps "company"; an imported one keeps "fic" and its id.
        ClienteAnagrafica registro = impresa().toClienteAnagrafica();
        // Sets the source by hand, so the check does not depend on what the conversion puts there.
        registro.fonte = QStringLiteral("company");
        QCOMPARE(FormCliente::_leggi(c, QStringLiteral("IT"), {}, registro).cliente->fonte, QStringLiteral("company"));
        ClienteAnagrafica fic;
        fic.id = QStringLiteral("c9");
        fic.fonte = QStringLiteral("fic");
        const auto f = FormCliente::_leggi(c, QStringLiteral("IT"), {}, fic);
        QCOMPARE(f.cliente->fonte, QStringLiteral("fic"));
        // Losing the id would make an edit indistinguishable from a new customer, whose id is
        // empty.
        QCOMPARE(f.cliente->id, QStringLiteral("c9"));
    }

    // ---- customer form: values from the register -----------------------------

    void soloICampiVuoti()
    {
        Campi c = FormCliente::_campiDa(std::nullopt);
        c.denom = QStringLiteral("Rossi");
        c.pec = QStringLiteral("mia@pec.it");
        c.ind = QStringLiteral("Via Verdi 3");
        // Changes the fields in place and returns the labels of those it filled, in form order,
        // for the user to be told. Name, PEC and address were typed already, so they are missing
        // from the list.
        const QStringList etichette = FormCliente::_riempiVuoti(c, impresa());
        QCOMPARE(etichette,
                 (QStringList{QStringLiteral("codice fiscale"), QStringLiteral("CAP"), QStringLiteral("comune"),
                              QStringLiteral("provincia"), QStringLiteral("codice SDI")}));
        QCOMPARE(c.denom, QStringLiteral("Rossi"));
        QCOMPARE(c.pec, QStringLiteral("mia@pec.it"));
        QCOMPARE(c.ind, QStringLiteral("Via Verdi 3"));
        QCOMPARE(c.codDest, QStringLiteral("ABC1234")); // "0000000" counted as empty
        // The VAT number stays empty although the register has one: this helper leaves it to the
        // user.
        QVERIFY(c.piva.isEmpty());                      // never filled

        // Everything already typed: nothing to add.
        QVERIFY(FormCliente::_riempiVuoti(c, impresa()).isEmpty());

        // A real code stays; blanks in the register count as nothing.
        Campi d = FormCliente::_campiDa(std::nullopt);
        d.codDest = QStringLiteral("KRRH6B9");
        CompanyResult r = impresa();
        r.pec = QStringLiteral("   ");
        // The returned labels are not needed here; only the effect on the two fields matters.
        FormCliente::_riempiVuoti(d, r);
        QCOMPARE(d.codDest, QStringLiteral("KRRH6B9"));
        // The register's PEC is made of blanks and must not be copied as if it were an address.
        QVERIFY(d.pec.isEmpty());
    }

    // The opposite of _riempiVuoti: what the register knows replaces what was typed, VAT number
    // included. What it does not know leaves the field as it was.
    void registroSovrascrive()
    {
        Campi c = FormCliente::_campiDa(std::nullopt);
        c.denom = QStringLiteral("Nome mio");
        c.ind = QStringLiteral("Via Vecchia");
        c.pec = QStringLiteral("mia@pec.it");
        c.email = QStringLiteral("info@rossi.it");
        CompanyResult r = impresa();
        // The two ways of having no value: the PEC is optional and can be absent, the postal code
        // is a plain text and can only be empty. Neither may wipe out the field.
        r.pec.reset();
        r.cap.clear();
        c.cap = QStringLiteral("00100");
        FormCliente::_sovrascrivi(c, r);
        QCOMPARE(c.denom, QStringLiteral("Rossi Srl"));
        QCOMPARE(c.ind, QStringLiteral("Via Roma 1"));
        QCOMPARE(c.piva, QStringLiteral("01234567890"));
        QCOMPARE(c.codDest, QStringLiteral("ABC1234"));
        QCOMPARE(c.pec, QStringLiteral("mia@pec.it")); // no PEC in the register
        QCOMPARE(c.cap, QStringLiteral("00100"));      // empty in the register
        // The register record built here has no e-mail, so the typed one stays.
        QCOMPARE(c.email, QStringLiteral("info@rossi.it"));
    }

    void dataOraDellaVerifica()
    {
        // In early March Rome is one hour ahead of UTC, so 08:07 becomes 09:07. Day, month and
        // hour keep their leading zero.
        const QDateTime utc(QDate(2026, 3, 5), QTime(8, 7), Qt::UTC);
        QCOMPARE(FormCliente::_dataOra(utc), QStringLiteral("05/03/2026 09:07")); // Europe/Rome
    }

    // ---- registry ------------------------------------------------------------

    void ricercaClienti()
    {
        // Each customer leaves some fields empty, so every search below can match through one
        // known field: b has a tax code and no VAT number, m has neither.
        ClienteAnagrafica a;
        a.id = QStringLiteral("a");
        a.denominazione = QStringLiteral("Rossi Srl");
        a.piva = QStringLiteral("01234567890");
        a.comune = QStringLiteral("Milano");
        ClienteAnagrafica b;
        b.id = QStringLiteral("b");
        b.denominazione = QStringLiteral("Mario Bianchi");
        b.codiceFiscale = QStringLiteral("BNCMRA80A01H501U");
        b.comune = QStringLiteral("Roma");
        ClienteAnagrafica m;
        m.id = QStringLiteral("m");
        m.denominazione = QStringLiteral("Müller GmbH");
        m.comune = QStringLiteral("Forlì");
        const QList<ClienteAnagrafica> tutti = {a, b, m};
        const auto ids = [&](const QString &q) {
            QStringList out;
            for (const auto &c : AnagraficaClientiScreen::_filtra(tutti, q))
                out << c.id;
            return out.join(QLatin1Char(','));
        };
        QCOMPARE(ids(QStringLiteral("mil")), QStringLiteral("a"));
        // A match may start in the middle of a number: 4567 lies inside 01234567890.
        QCOMPARE(ids(QStringLiteral("4567")), QStringLiteral("a"));
        QCOMPARE(ids(QStringLiteral("bncmra")), QStringLiteral("b"));
        // The name is directly followed by a blank and the VAT number in the searched text, so a
        // query can run from one into the other.
        QCOMPARE(ids(QStringLiteral("srl 0123")), QStringLiteral("a")); // across the joined text
        // One query can match different fields: a through "Rossi" and b through "Roma", in the
        // order of the list.
        QCOMPARE(ids(QStringLiteral("ro")), QStringLiteral("a,b"));
        // Accents and case set aside, both ways.
        QCOMPARE(ids(QStringLiteral("mull")), QStringLiteral("m"));
        // The query is stripped of accents as well as the customer's text; stripping only one side
        // would lose either this search or the one before.
        QCOMPARE(ids(QStringLiteral("müll")), QStringLiteral("m"));
        QCOMPARE(ids(QStringLiteral("forli")), QStringLiteral("m"));
        QCOMPARE(AnagraficaClientiScreen::_iniziale(QString()), QStringLiteral("?"));
        // The initial is put in capitals but keeps its accent, unlike the search. An empty name
        // gives a question mark, so there is always something to show.
        QCOMPARE(AnagraficaClientiScreen::_iniziale(QStringLiteral("ètoile")), QStringLiteral("È"));
    }

    void clientePerLaFattura()
    {
        ClienteAnagrafica c = impresa().toClienteAnagrafica();
        c.denominazione = QStringLiteral("Rossi Srl");
        c.email = QStringLiteral("info@rossi.it");
        c.telefono = QStringLiteral("02 123");
        // A country other than Italy shows that the value is carried over as it is: not reset to
        // IT, and not turned into GR.
        c.nazione = QStringLiteral("EL");
        const ClienteFattura f = AnagraficaClientiScreen::_clienteFattura(c);
        QCOMPARE(f.denominazione, c.denominazione);
        QCOMPARE(f.piva, c.piva);
        QCOMPARE(f.nazione, QStringLiteral("EL"));
        QCOMPARE(f.codiceDestinatario, c.codiceDestinatario);
        QCOMPARE(f.pec, c.pec);
    }

    void completatoDalRegistro()
    {
        ClienteAnagrafica s;
        s.id = QStringLiteral("c1");
        s.denominazione = QStringLiteral("Rossi");
        // The blanks are there on purpose: completing a customer leaves its stored VAT number
        // exactly as it was, although the lookup uses the trimmed one.
        s.piva = QStringLiteral(" 01234567890 ");
        s.indirizzo = QStringLiteral("Via Mia 2");
        // Blanks count as empty, so this postal code is replaced by 20100, while the address typed
        // by the user stays.
        s.cap = QStringLiteral("  ");
        s.codiceDestinatario = QStringLiteral("0000000");
        s.email = QStringLiteral("a@b.it");
        s.fonte = QStringLiteral("fic");
        CompanyResult r = impresa();
        r.ragioneSociale = QStringLiteral("Altro nome");
        // Starts from the stored customer and takes from the register only what is missing, so the
        // id, the source and the e-mail remain those of the stored one.
        const ClienteAnagrafica c = AnagraficaClientiScreen::_completato(s, r);
        QCOMPARE(c.id, s.id);
        QCOMPARE(c.denominazione, QStringLiteral("Rossi"));
        QCOMPARE(c.piva, s.piva);
        QCOMPARE(c.indirizzo, QStringLiteral("Via Mia 2"));
        QCOMPARE(c.cap, QStringLiteral("20100"));
        QCOMPARE(c.pec, std::optional<QString>(QStringLiteral("rossi@pec.it")));
        // 0000000 only says that no code is known, so the register's code takes its place. A real
        // one is kept, as the last check shows.
        QCOMPARE(c.codiceDestinatario, QStringLiteral("ABC1234"));
        QCOMPARE(c.email, s.email);
        QCOMPARE(c.fonte, QStringLiteral("fic"));

        // A real stored code stays.
        s.codiceDestinatario = QStringLiteral("KRRH6B9");
        QCOMPARE(AnagraficaClientiScreen::_completato(s, r).codiceDestinatario, QStringLiteral("KRRH6B9"));
    }

    void candidati()
    {
        // One customer for each reason: the first already has a PEC, the second has only blanks
        // for a VAT number and cannot be looked up, the third has a blank PEC, which counts as
        // none. Only the third remains.
        ClienteAnagrafica conPec;
        conPec.piva = QStringLiteral("1");
        conPec.pec = QStringLiteral("x@pec.it");
        ClienteAnagrafica senzaPiva;
        senzaPiva.piva = QStringLiteral("  ");
        ClienteAnagrafica pecVuota;
        pecVuota.id = QStringLiteral("ok");
        pecVuota.piva = QStringLiteral("2");
        pecVuota.pec = QStringLiteral(" ");
        const auto c = AnagraficaClientiScreen::_candidati({conPec, senzaPiva, pecVuota});
        QCOMPARE(c.size(), 1);
        QCOMPARE(c.first().id, QStringLiteral("ok"));
    }

    void domandaERiepilogo()
    {
        // Checks the start of the question, where the number decides between "cliente" and
        // "clienti".
        QVERIFY(AnagraficaClientiScreen::_domandaCompletamento(1).startsWith(
            QLatin1String("Cerco PEC, indirizzo e codice SDI di 1 cliente nei")));
        QVERIFY(AnagraficaClientiScreen::_domandaCompletamento(2).startsWith(
            QLatin1String("Cerco PEC, indirizzo e codice SDI di 2 clienti nei")));

        // The same result is filled in step by step, so each check below also relies on the values
        // set before it.
        EsitoCompletamento e;
        e.aggiornati = 3;
        e.pecTrovate = 2;
        // The title depends on the reason for the stop: with fermatoPer empty the run counts as
        // finished.
        QCOMPARE(AnagraficaClientiScreen::_titoloRiepilogo(e), QStringLiteral("Completamento finito"));
        // With nobody missing, the third line says that all were found instead of printing a zero.
        QCOMPARE(AnagraficaClientiScreen::_testoRiepilogo(e),
                 QStringLiteral("Aggiornati 3 clienti.\nPEC trovate: 2.\nTutti trovati nei registri."));
        e.nonTrovati = 1;
        QCOMPARE(AnagraficaClientiScreen::_testoRiepilogo(e),
                 QStringLiteral("Aggiornati 3 clienti.\nPEC trovate: 2.\nNon trovati nei registri: 1."));
        // A reason for the stop changes the title and adds two lines, the reason itself and the
        // number of customers left out. The counts reached so far are still reported, since those
        // changes were saved.
        e.fermatoPer = QStringLiteral("Credito esaurito sul servizio dati imprese.");
        e.nonElaborati = 4;
        QCOMPARE(AnagraficaClientiScreen::_titoloRiepilogo(e), QStringLiteral("Completamento interrotto"));
        QCOMPARE(
            AnagraficaClientiScreen::_testoRiepilogo(e),
            QStringLiteral("Aggiornati 3 clienti.\nPEC trovate: 2.\nNon trovati nei registri: 1.\n"
                           "Mi sono fermato: Credito esaurito sul servizio dati imprese.\nClienti non elaborati: 4."));
    }
};

VT_TEST(RegoleTest)
#include "tst_regole.moc"
