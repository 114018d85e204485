// The invoice editor's rules that need no window: due dates, the instalment
// plan, the ordered field checks, the validation answer, the refund line of
// the stamp duty, the number proposal and the payload of the form.
#include "editor/fattura_nuova_stato.h"
#include "services/fatture/registrazioni_sospese.h"
#include "test_registry.h"

#include <QTest>

namespace {

QString s(const char *t)
{
    return QString::fromUtf8(t);
}

// Year, month, day, then an optional time; without one the result is midnight, which the expected
// month-end dates count on. Fixed dates keep the results independent of the day the tests run.
QDateTime giorno(int a, int m, int g, int h = 0, int min = 0)
{
    return QDateTime(QDate(a, m, g), QTime(h, min));
}

// Quantity, unit price, VAT rate. Leaving natura out gives nullopt, which differs from a blank
// text, though the field check treats a blank one as missing too. Tests that count money use rate
// 0 with N2.2, so the total is simply the price.
RigaFattura rigaRegoleEditor(double q, double p, double aliquota, std::optional<QString> natura = std::nullopt)
{
    RigaFattura r;
    r.descrizione = s("Consulenza");
    r.quantita = q;
    r.prezzoUnitario = p;
    r.aliquota = aliquota;
    r.natura = natura;
    return r;
}

// A complete issuer. Its pIva must stay different from the customer's in moduloValido(), or the
// form would fail as an invoice to oneself; controlli() brings that case about by giving this
// number to the customer.
ProfiloFiscale profiloCompleto(TipoSoggetto tipo = TipoSoggetto::ordinario)
{
    ProfiloFiscale p;
    p.tipoSoggetto = tipo;
    p.ragioneSociale = s("Studio Prova");
    p.pIva = s("01234567890");
    p.indirizzo = s("Via Roma 1");
    p.cap = s("20100");
    p.comune = s("Milano");
    p.provincia = s("MI");
    return p;
}

// A form that passes every check.
FatturaNuovaStato moduloValido(const QString &tipo = s("fattura"))
{
    ParametriFatturaNuova par;
    par.tipo = tipo;
    FatturaNuovaStato st(par, giorno(2026, 3, 10, 9, 30));
    st.profilo = profiloCompleto();
    st.attivitaId = s("consulenza");
    st.denominazione = s("Cliente Srl");
    st.piva = s("09876543210");
    st.righe = {rigaRegoleEditor(1, 100, 22)};
    st.numero = s("7");
    st.fatturaCollegataNumero = s("3");
    return st;
}

using Piano = QList<QPair<QDate, double>>;

// Reduces a plan to due date and amount, the pair the tables spell out. The time of day is dropped
// here, so a test that cares about it must read scadenza itself, as rate() does for a paid
// invoice.
Piano piano(const QList<QVariantMap> &rate)
{
    Piano out;
    for (const QVariantMap &r : rate)
        out << qMakePair(r.value(s("scadenza")).toDateTime().date(), r.value(s("importo")).toDouble());
    return out;
}

} // namespace

// The tests call the form state's underscored rules directly, each on objects of its own, so no
// row depends on another. Where a method reads the state, the fields are set before the call,
// because the result is computed from what the form holds at that moment.
class TestRegoleEditor : public QObject {
    Q_OBJECT

private slots:
    void scadenze_data()
    {
        QTest::addColumn<QDateTime>("data");
        QTest::addColumn<QString>("termine");
        QTest::addColumn<bool>("pagata");
        QTest::addColumn<QDateTime>("attesa");
        QTest::newRow("immediata keeps the date and time")
            << giorno(2026, 3, 15, 10) << s("immediata") << false << giorno(2026, 3, 15, 10);
        // 31 January + 30 days is 2 March, and the end of that month is 31 March: the days are
        // added first and the month end taken afterwards. The 10:00 of the input is gone, unlike
        // in the row for immediata.
        QTest::newRow("30 month-end from 31 January lands on 31 March")
            << giorno(2027, 1, 31, 10) << s("30fm") << false << giorno(2027, 3, 31);
        QTest::newRow("45 days from 15 March") << giorno(2026, 3, 15) << s("45") << false << giorno(2026, 4, 29);
        // 20 November + 60 days is 19 January, hence 31 January.
        QTest::newRow("60 month-end across the year")
            << giorno(2026, 11, 20) << s("60fm") << false << giorno(2027, 1, 31);
        // 30 November + 90 days is 28 February 2028, which moves on by one day because 2028 is a
        // leap year.
        QTest::newRow("90 month-end into a leap February")
            << giorno(2027, 11, 30) << s("90fm") << false << giorno(2028, 2, 29);
        QTest::newRow("already paid is the date itself")
            << giorno(2026, 3, 15, 10) << s("60fm") << true << giorno(2026, 3, 15, 10);
    }
    void scadenze()
    {
        QFETCH(QDateTime, data);
        QFETCH(QString, termine);
        QFETCH(bool, pagata);
        QFETCH(QDateTime, attesa);
        FatturaNuovaStato st({}, data);
        // _scadenzaDaTermine() reads this flag from the state, while term and date come as
        // arguments.
        st.giaPagata = pagata;
        QCOMPARE(st._scadenzaDaTermine(termine, data), attesa);
    }

    void fineMese_data()
    {
        QTest::addColumn<QDateTime>("data");
        QTest::addColumn<QDate>("attesa");
        QTest::newRow("31 January") << giorno(2026, 1, 31, 23, 59) << QDate(2026, 1, 31);
        QTest::newRow("February of a leap year") << giorno(2028, 2, 3) << QDate(2028, 2, 29);
        QTest::newRow("February of a common year") << giorno(2027, 2, 28) << QDate(2027, 2, 28);
        QTest::newRow("December") << giorno(2026, 12, 1) << QDate(2026, 12, 31);
    }
    void fineMese()
    {
        QFETCH(QDateTime, data);
        QFETCH(QDate, attesa);
        const QDateTime f = FatturaNuovaStato::_fineMese(data);
        QCOMPARE(f.date(), attesa);
        QCOMPARE(f.time(), QTime(0, 0));
        // Days run over months and years; a daylight-saving change does not move them.
        QCOMPARE(FatturaNuovaStato::_piuGiorni(giorno(2026, 3, 28, 15), 1).date(), QDate(2026, 3, 29));
        QCOMPARE(FatturaNuovaStato::_piuGiorni(giorno(2026, 12, 20), 30).date(), QDate(2027, 1, 19));
    }

    void rate_data()
    {
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<double>("prezzo");
        QTest::addColumn<QDateTime>("data");
        QTest::addColumn<QString>("termine");
        QTest::addColumn<QString>("nRate");
        QTest::addColumn<QString>("ogni");
        QTest::addColumn<bool>("fineMese");
        QTest::addColumn<bool>("pagata");
        QTest::addColumn<Piano>("atteso");
        const QDateTime d = giorno(2026, 3, 10, 9, 30);
        // 100 / 3 rounds to 33.33; two of those leave 33.34 for the last, so the plan adds up to
        // 100.00. Without month end the dates are 30, 60 and 90 days after 10 March.
        QTest::newRow("100.00 in 3: the last takes the remainder")
            << s("fattura") << 100.0 << d << s("rate") << s("3") << s("30") << false << false
            << Piano{{QDate(2026, 4, 9), 33.33}, {QDate(2026, 5, 9), 33.33}, {QDate(2026, 6, 8), 33.34}};
        QTest::newRow("31 January plus a month, three times")
            << s("fattura") << 90.0 << giorno(2027, 1, 31) << s("rate") << s("3") << s("30") << false << false
            << Piano{{QDate(2027, 3, 2), 30.0}, {QDate(2027, 4, 1), 30.0}, {QDate(2027, 5, 1), 30.0}};
        // The first date is 31 January + 30 days = 2 March, taken to 31 March; the other two are
        // the month ends that follow.
        QTest::newRow("31 January plus a month at month end")
            << s("fattura") << 90.0 << giorno(2027, 1, 31) << s("rate") << s("3") << s("30") << true << false
            << Piano{{QDate(2027, 3, 31), 30.0}, {QDate(2027, 4, 30), 30.0}, {QDate(2027, 5, 31), 30.0}};
        // Counting days would skip a month here: 31 December + 60 is 1 March, whose month end is
        // 31 March, and February would get no instalment. Stepping by months from the first date,
        // 31 January, gives 28 February and then 31 March.
        QTest::newRow("31 December at month end steps by months through February")
            << s("fattura") << 90.0 << giorno(2025, 12, 31) << s("rate") << s("3") << s("30") << true << false
            << Piano{{QDate(2026, 1, 31), 30.0}, {QDate(2026, 2, 28), 30.0}, {QDate(2026, 3, 31), 30.0}};
        // 31 December + 60 days is 1 March, so the first date is 31 March. The interval of 60 days
        // then counts as two months: 31 May, 31 July.
        QTest::newRow("every 60 days at month end steps two months")
            << s("fattura") << 90.0 << giorno(2025, 12, 31) << s("rate") << s("3") << s("60") << true << false
            << Piano{{QDate(2026, 3, 31), 30.0}, {QDate(2026, 5, 31), 30.0}, {QDate(2026, 7, 31), 30.0}};
        QTest::newRow("already paid: one instalment on the date")
            << s("fattura") << 100.0 << d << s("rate") << s("3") << s("30") << true << true << Piano{{d.date(), 100.0}};
        QTest::newRow("credit note: no plan")
            << s("nota_credito") << 100.0 << d << s("rate") << s("3") << s("30") << false << false << Piano{};
        // The count of 3 and the interval are set but play no part, since the term is 45 and not
        // rate: 10 March + 45 days is 24 April.
        QTest::newRow("single term: one instalment at its due date")
            << s("fattura") << 50.0 << d << s("45") << s("3") << s("30") << false << false
            << Piano{{QDate(2026, 4, 24), 50.0}};
        QTest::newRow("unreadable count gives one instalment")
            << s("fattura") << 50.0 << d << s("rate") << s("") << s("30") << false << false
            << Piano{{QDate(2026, 4, 9), 50.0}};
        // Both texts fall back: 0 becomes 1 instalment and the unreadable interval x becomes 30
        // days, which gives 10 March + 30 = 9 April.
        QTest::newRow("zero count is held to one") << s("fattura") << 50.0 << d << s("rate") << s("0") << s("x")
                                                   << false << false << Piano{{QDate(2026, 4, 9), 50.0}};
    }
    void rate()
    {
        QFETCH(QString, tipo);
        QFETCH(double, prezzo);
        QFETCH(QDateTime, data);
        QFETCH(QString, termine);
        QFETCH(QString, nRate);
        QFETCH(QString, ogni);
        QFETCH(bool, fineMese);
        QFETCH(bool, pagata);
        QFETCH(Piano, atteso);
        ParametriFatturaNuova par;
        par.tipo = tipo;
        FatturaNuovaStato st(par, data);
        st.righe = {rigaRegoleEditor(1, prezzo, 0, s("N2.2"))};
        st.termine = termine;
        st.nRate = nRate;
        st.ogniGiorni = ogni;
        st.rateFineMese = fineMese;
        st.giaPagata = pagata;
        const Piano p = piano(st._rate());
        QCOMPARE(p.size(), atteso.size());
        for (int i = 0; i < p.size(); ++i) {
            QCOMPARE(p[i].first, atteso[i].first);
            QVERIFY2(std::abs(p[i].second - atteso[i].second) < 0.005, qPrintable(QString::number(p[i].second)));
        }
        // piano() drops the time, so the paid case is read again in full: the instalment must keep
        // the document's 09:30.
        if (pagata)
            QCOMPARE(st._rate().first().value(s("scadenza")).toDateTime(), data);
    }

    // Plans never hold an empty or negative instalment and always add up.
    void importiRate_data()
    {
        QTest::addColumn<double>("totale");
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("attese");
        QTest::addColumn<double>("prima");
        QTest::addColumn<double>("ultima");
        // 100 cents do not divide by 36: 0.03 for the first 35 would already take 1.05 and leave
        // the last one negative. So the amounts go down within the plan; 28 of 0.03 and 8 of 0.02,
        // for example, make 1.00.
        QTest::newRow("1.00 in 36 spreads the cents") << 1.00 << 36 << 36 << 0.03 << 0.02;
        // 1000 / 36 rounds to 27.78; 35 of them make 972.30, and the last takes the 27.70 that is
        // left.
        QTest::newRow("1000.00 in 36 keeps the remainder rule") << 1000.0 << 36 << 36 << 27.78 << 27.70;
        // Ten cents cannot fill 36 instalments of at least one cent, so the plan gets shorter
        // instead of holding zeros.
        QTest::newRow("0.10 in 36 gives ten of one cent") << 0.10 << 36 << 10 << 0.01 << 0.01;
        QTest::newRow("out of range count is held to 36") << 3600.0 << 40 << 36 << 100.0 << 100.0;
    }
    void importiRate()
    {
        QFETCH(double, totale);
        QFETCH(int, n);
        QFETCH(int, attese);
        QFETCH(double, prima);
        QFETCH(double, ultima);
        FatturaNuovaStato st({}, giorno(2026, 1, 15));
        st.righe = {rigaRegoleEditor(1, totale, 0, s("N2.2"))};
        st.termine = s("rate");
        st.nRate = QString::number(n);
        const QList<QVariantMap> rate = st._rate();
        // attese can be lower than n, as the 0.10 row shows. The size is compared before first()
        // and last() are read, since neither may be called on an empty list.
        QCOMPARE(rate.size(), attese);
        double somma = 0;
        for (const QVariantMap &r : rate) {
            const double v = r.value(s("importo")).toDouble();
            QVERIFY(v > 0);
            somma += v;
        }
        QVERIFY(std::abs(somma - totale) < 0.005);
        QVERIFY(std::abs(rate.first().value(s("importo")).toDouble() - prima) < 0.005);
        QVERIFY(std::abs(rate.last().value(s("importo")).toDouble() - ultima) < 0.005);
    }

    void riepilogo()
    {
        FatturaNuovaStato st({}, giorno(2026, 3, 10));
        st.righe = {rigaRegoleEditor(1, 100, 0, s("N2.2"))};
        // nRate and ogniGiorni are left as the form opens with them. The summary shows what they
        // are: 3 instalments, the first 30 days after 10 March.
        st.termine = s("rate");
        st.rateFineMese = false;
        QCOMPARE(st._riepilogoRate(), s("3 rate da 33,33\u00a0€ · prima il 09/04/2026"));
        // With no readable count the summary is empty, while _rate() still gives one instalment
        // for the same text.
        st.nRate = s("");
        QCOMPARE(st._riepilogoRate(), QString());
    }

    // An edited document keeps its stored plan until its terms or total change.
    void pianoSalvato()
    {
        ParametriFatturaNuova par;
        par.tipo = s("proforma");
        par.modificaId = s("doc1");
        par.righe = QList<RigaFattura>{rigaRegoleEditor(1, 100, 0, s("N2.2"))};
        // Two uneven amounts on dates that the form's own 3 instalments would not give, so finding
        // them again proves the saved plan is in use. Their sum, 100.00, matches the line above.
        const QVariantList salvate{
            QVariantMap{{s("scadenza"), giorno(2026, 5, 1)}, {s("importo"), 40.0}},
            QVariantMap{{s("scadenza"), giorno(2026, 7, 1)}, {s("importo"), 60.0}},
        };
        par.pagamento = QVariantMap{{s("modalita"), s("MP01")}, {s("rate"), salvate}};
        FatturaNuovaStato st(par, giorno(2026, 3, 10));
        // Moves the document's payment data into the state. They name no term: the two instalments
        // are enough for the form to read it as rate.
        st._applicaPrefill();
        QCOMPARE(st.termine, s("rate"));
        QCOMPARE(st.modalita, s("MP01"));
        QCOMPARE(piano(st._rate()), (Piano{{QDate(2026, 5, 1), 40.0}, {QDate(2026, 7, 1), 60.0}}));
        // The total goes to 110.00, which the saved 40 + 60 no longer cover, so the plan is
        // computed from the form's own count of 3.
        st._aggiungiRiga(rigaRegoleEditor(1, 10, 0, s("N2.2")));
        QCOMPARE(st._rate().size(), 3); // the total changed: computed afresh
        // The total is 100.00 again and would fit the saved plan, but pianoCambiato() says the
        // terms were touched, so the two saved instalments must not come back.
        st._rimuoviRiga(1);
        st.pianoCambiato();
        QCOMPARE(st._rate().size(), 3);
    }

    void controlli_data()
    {
        // caso is the name of a break in controlli(), not free text: a new row also needs its
        // place in ordine and its break in the code there. A name absent from ordine leaves the
        // form intact, which is what ok relies on.
        QTest::addColumn<QString>("caso");
        QTest::addColumn<QString>("messaggio");
        QTest::newRow("no profile") << s("profilo")
                                    << s("Non riesco a leggere i tuoi dati di fatturazione. Riprova "
                                         "fra un istante.");
        QTest::newRow("issuer data missing")
            << s("emittente")
            << s("Mancano i dati di chi emette la fattura: indirizzo, CAP. Usa \"Compila i miei dati\" qui sopra: si "
                 "fa una volta sola, e se hai la partita IVA li recupero io.");
        QTest::newRow("no activity") << s("attivita") << s("Seleziona l'attività.");
        QTest::newRow("no customer name") << s("nome") << s("Inserisci la denominazione del cliente.");
        QTest::newRow("no VAT number nor tax code") << s("piva") << s("Il cliente deve avere P.IVA o codice fiscale.");
        QTest::newRow("code for a customer abroad given to an Italian one")
            << s("codiceEstero")
            << s("Il codice destinatario XXXXXXX vale solo per un cliente estero con partita IVA straniera: SdI "
                 "scarterebbe la fattura. Scrivi il codice destinatario del cliente (7 caratteri), oppure 0000000 se "
                 "non ce l'ha e indica la sua PEC.");
        QTest::newRow("invoice to the issuer's own VAT number")
            << s("stessaPiva")
            << s("La partita IVA del cliente (01234567890) è la tua: SdI scarta una fattura in cui chi emette e chi "
                 "riceve hanno la stessa partita IVA. Controlla la partita IVA del cliente.");
        QTest::newRow("no lines") << s("righe") << s("Aggiungi almeno una riga.");
        QTest::newRow("second line at rate 0 without natura")
            << s("natura")
            << s("Riga 2 ha IVA 0 ma nessuna natura dell'operazione. Rimuovila e riaggiungila indicando la natura "
                 "(es. N2.2 se l'operazione non è soggetta a IVA): senza, la fattura viene scartata.");
        QTest::newRow("a character SdI cannot take")
            << s("carattere")
            << s("Il carattere «🎂» alla riga 1 non è accettato dallo SdI: toglilo o scrivilo a parole.");
        QTest::newRow("blank number") << s("numero") << s("Inserisci il numero.");
        const QString intero = s("Il numero deve essere un numero intero (solo cifre): la serie si conta su quello. "
                                 "Se usi un formato tipo \"2026/12\", scrivi solo 12.");
        QTest::newRow("number with a slash") << s("barra") << intero;
        QTest::newRow("number zero") << s("zero") << intero;
        QTest::newRow("credit note without the credited number")
            << s("collegata") << s("Indica il numero della fattura da stornare.");
        QTest::newRow("all good") << s("ok") << QString();
    }
    void controlli()
    {
        QFETCH(QString, caso);
        QFETCH(QString, messaggio);
        // Each row breaks one check and every later one: the first must win.
        FatturaNuovaStato st = moduloValido(s("nota_credito"));
        // The order in which _validaCampi() must run its checks, the first failure giving the
        // message. Changing the order there means changing it here.
        const QStringList ordine{s("profilo"),      s("emittente"),  s("attivita"), s("nome"),     s("piva"),
                                 s("codiceEstero"), s("stessaPiva"), s("righe"),    s("natura"),   s("carattere"),
                                 s("numero"),       s("barra"),      s("zero"),     s("collegata")};
        const int da = ordine.indexOf(caso);
        // Breaks one thing in st, which it captures by reference. Some breaks write the same
        // field: numero, barra and zero set st.numero, natura and carattere set st.righe, piva and
        // stessaPiva set st.piva. The last one applied is the one that stays.
        auto rompi = [&](const QString &c) {
            if (c == QLatin1String("emittente")) {
                st.profilo->indirizzo.reset();
                st.profilo->cap = s("  ");
            } else if (c == QLatin1String("attivita")) {
                st.attivitaId.reset();
            } else if (c == QLatin1String("nome")) {
                st.denominazione = s("   ");
            } else if (c == QLatin1String("piva")) {
                st.piva = s(" ");
            } else if (c == QLatin1String("codiceEstero")) {
                // Spaces and lower case must not hide the code: it has to be recognised as
                // XXXXXXX.
                st.codiceDestinatario = s(" xxxxxxx ");
            } else if (c == QLatin1String("stessaPiva")) {
                // An ordinary invoice: a credit note may correct one to oneself.
                st.parametri.tipo = s("fattura");
                // The prefix and the space must not count in the comparison, so this equals the
                // issuer's 01234567890.
                st.piva = s("IT 01234567890");
            } else if (c == QLatin1String("carattere")) {
                st.righe = {rigaRegoleEditor(1, 10, 22)};
                st.righe[0].descrizione = s("Torta 🎂");
            } else if (c == QLatin1String("natura")) {
                st.righe = {rigaRegoleEditor(1, 10, 22), rigaRegoleEditor(1, 10, 0, s(" "))};
            } else if (c == QLatin1String("righe")) {
                // Lines come back below when the natura row runs.
            } else if (c == QLatin1String("numero")) {
                st.numero = s("  ");
            } else if (c == QLatin1String("barra")) {
                st.numero = s("2026/12");
            } else if (c == QLatin1String("zero")) {
                st.numero = s("0");
            } else if (c == QLatin1String("collegata")) {
                st.fatturaCollegataNumero = s(" ");
            }
        };
        if (da >= 0) {
            // Backwards, so that the row's own break is applied last and wins where fields are
            // shared. For numero the number becomes 0, then 2026/12, then blank, and the blank
            // number is what must be reported.
            for (int i = ordine.size() - 1; i >= da; --i)
                rompi(ordine[i]);
            // Emptied after the loop, because the natura break has put two lines in the form by
            // then.
            if (caso == QLatin1String("righe"))
                st.righe.clear();
            // The emittente break writes through st.profilo, so the profile can be removed only
            // when the loop is done.
            if (caso == QLatin1String("profilo"))
                st.profilo.reset();
        }
        QCOMPARE(st._validaCampi().value_or(QString()), messaggio);
    }

    // Texts SdI cannot take, named where they are; what has a plain form
    // passes (the file writes it so).
    void testiNonAmmessi_data()
    {
        QTest::addColumn<QString>("campo");
        QTest::addColumn<QString>("testo");
        QTest::addColumn<QString>("messaggio");
        QTest::newRow("invisible characters, marks and symbols with a plain form")
            << s("descrizione") << s("Consulenza\u200b tecnica™ • ≥ 2 ore → ok\u00ad") << QString();
        // Each refused character is named once, in order of appearance: the second 🎂 is left out,
        // and more than one turns the sentence to the plural.
        QTest::newRow("two characters of one line in one message")
            << s("descrizione") << s("Torta 🎂 e 咖啡, ancora 🎂")
            << s("I caratteri «🎂», «咖» e «啡» alla riga 1 non sono accettati dallo SdI: toglili o scrivili a "
                 "parole.");
        QTest::newRow("the article code") << s("codice") << s("ART→1✓")
                                          << s("Il carattere «✓» nel codice articolo della riga 1 non è accettato "
                                               "dallo SdI: toglilo o scrivilo a parole.");
        QTest::newRow("the customer's name")
            << s("denominazione") << s("Caffè ☕ Srl")
            << s("Il carattere «☕» nella denominazione del cliente non è accettato dallo SdI: toglilo o scrivilo a "
                 "parole.");
        QTest::newRow("the note") << s("note") << s("Grazie 🙏")
                                  << s("Il carattere «🙏» nelle note non è accettato dallo SdI: toglilo o scrivilo a "
                                       "parole.");
        // 998 letters + 2 euro signs are 1000 as typed, but each € is written EUR: 998 + 6 = 1004.
        // The limit holds for the text in the file, and the message gives both counts.
        QTest::newRow("a description of 1000 characters as typed that the euro signs lengthen")
            << s("descrizione") << QString(998, QLatin1Char('a')) + s("€€")
            << s("Riga 1: la descrizione è troppo lunga: 1000 caratteri, che nel file diventano 1004 perché alcuni "
                 "simboli si scrivono con più lettere (€ diventa EUR, … diventa ...); al massimo 1000.");
        QTest::newRow("a description too long as typed")
            << s("descrizione") << QString(1001, QLatin1Char('a'))
            << s("Riga 1: la descrizione è troppo lunga (1001 caratteri, al massimo 1000).");
    }
    void testiNonAmmessi()
    {
        QFETCH(QString, campo);
        QFETCH(QString, testo);
        QFETCH(QString, messaggio);
        FatturaNuovaStato st = moduloValido();
        if (campo == QLatin1String("descrizione"))
            st.righe[0].descrizione = testo;
        else if (campo == QLatin1String("codice"))
            st.righe[0].codice = testo;
        else if (campo == QLatin1String("denominazione"))
            st.denominazione = testo;
        else if (campo == QLatin1String("note"))
            st.note = testo;
        QCOMPARE(st._validaCampi().value_or(QString()), messaggio);
        // A document that never reaches SdI takes them.
        ParametriFatturaNuova par;
        // The same form with the type changed to a quote: the texts stay in place and must now
        // pass, the 1001-character description included.
        par.tipo = s("preventivo");
        st.parametri = par;
        QCOMPARE(st._validaCampi(), std::nullopt);
    }

    void controlliPerTipo()
    {
        // A proforma needs neither activity nor a tax identity.
        FatturaNuovaStato st = moduloValido(s("proforma"));
        // On a credit note the same two gaps are refused, as the attivita and piva rows of
        // controlli() show; here the type lifts both checks.
        st.attivitaId.reset();
        st.piva.clear();
        QCOMPARE(st._validaCampi(), std::nullopt);
    }

    void esito_data()
    {
        QTest::addColumn<QVariantMap>("risposta");
        QTest::addColumn<QString>("atteso");
        const QString nonValida = s("La fattura NON è valida: non può essere trasmessa così.\n\n");
        // The third outcome, next to valid and not valid: given when the reply holds no verdict
        // the reader accepts, so silence is not taken as approval.
        const QString incerto = s("Il server ha risposto senza indicare l'esito della validazione: non posso "
                                  "confermare che la fattura sia valida. Riprova, e se il messaggio resta uguale "
                                  "controlla i dati prima di emettere.");
        QTest::newRow("valid only") << QVariantMap{{s("valid"), true}} << s("Fattura valida ✓ (struttura corretta).");
        // The verdict is two data levels down and is the text false, not a boolean; both must be
        // understood. With no reason in the reply a fixed sentence takes its place.
        QTest::newRow("nested is_valid text false")
            << QVariantMap{{s("data"), QVariantMap{{s("data"), QVariantMap{{s("is_valid"), s("false")}}}}}}
            << nonValida + s("Il server non ha spiegato il motivo.");
        // A listed error outweighs success = true.
        QTest::newRow("success with one error map")
            << QVariantMap{{s("success"), true},
                           {s("errors"), QVariantList{QVariantMap{{s("message"), s("CAP errato")}}}}}
            << nonValida + s("- CAP errato");
        QTest::newRow("positive note only") << QVariantMap{{s("message"), s("The document is valid")}} << incerto;
        // valida is true, yet errors are found. The two texts are the same once trimmed and count
        // once, the map without a message is shown as key and value, and the negative message
        // counts as an error too. They come out in the order errori, error, message.
        QTest::newRow("errors found at every level, once each")
            << QVariantMap{{s("data"), QVariantMap{{s("errori"), QVariantList{s(" Manca IBAN "), s("Manca IBAN")}},
                                                   {s("valida"), true}}},
                           {s("error"), QVariantMap{{s("codice"), s("00400")}}},
                           {s("message"), s("Invalid document")}}
            << nonValida + s("- Manca IBAN\n- codice: 00400\n- Invalid document");
        QTest::newRow("ok text is no error") << QVariantMap{{s("message"), s("OK")}, {s("valida"), s("true")}}
                                             << s("Fattura valida ✓ (struttura corretta).");
        // The row above shows that the text true is accepted in lower case; with a capital it is
        // read neither as valid nor as invalid.
        QTest::newRow("capitalised True is not a verdict") << QVariantMap{{s("valid"), s("True")}} << incerto;
    }
    void esito()
    {
        QFETCH(QVariantMap, risposta);
        QFETCH(QString, atteso);
        QCOMPARE(FatturaNuovaStato::_leggiEsito(risposta), atteso);
    }

    void rigaBollo()
    {
        FatturaNuovaStato st({}, giorno(2026, 3, 10));
        st.profilo = profiloCompleto(TipoSoggetto::forfettario);
        st._aggiungiRiga(rigaRegoleEditor(1, 100, 0, s("N2.2")));
        QVERIFY(st._bolloDovuto());
        QCOMPARE(st._baseBollo(), 100.0);
        QCOMPARE(st._indiceRigaBollo(), -1);
        // Charged to the customer: the refund line joins and the base stays.
        st._scegliBollo(true);
        QCOMPARE(st.righe.size(), 2);
        QCOMPARE(st._indiceRigaBollo(), 1);
        QCOMPARE(st._totale(), 102.0);
        QVERIFY(st._bolloDovuto());
        // A new line goes after it; the refund line keeps its place.
        st._aggiungiRiga(rigaRegoleEditor(1, 10, 0, s("N2.2")));
        QCOMPARE(st._indiceRigaBollo(), 1);
        QCOMPARE(st.righe.size(), 3);
        // Removing the refund line goes back to "La pago io".
        st._rimuoviRiga(1);
        // In these tests the flag and the refund line come and go together, whichever of the two
        // is changed first.
        QVERIFY(!st.bolloAlCliente);
        QCOMPARE(st._indiceRigaBollo(), -1);
        // Removing the line that made the duty due drops the charge and the refund line.
        st._scegliBollo(true);
        // The lines are 100, 10 and the refund. Removing the first leaves a base of 10, too little
        // for the duty.
        QCOMPARE(st.righe.size(), 3);
        st._rimuoviRiga(0);
        QVERIFY(!st.bolloAlCliente);
        QCOMPARE(st.righe.size(), 1);
        QCOMPARE(st.righe.first().prezzoUnitario, 10.0);
    }

    void rigaBolloSottoSoglia()
    {
        FatturaNuovaStato st({}, giorno(2026, 3, 10));
        st.profilo = profiloCompleto(TipoSoggetto::forfettario);
        st._aggiungiRiga(rigaRegoleEditor(1, 100, 0, s("N2.2")));
        st._scegliBollo(true);
        // This line goes after the refund, which then stands between the two invoiced ones, so the
        // cleanup must find it by what it is, not by being last.
        st._aggiungiRiga(rigaRegoleEditor(1, 5, 0, s("N2.2")));
        st._rimuoviRiga(0); // the base falls to 5.00
        QVERIFY(!st.bolloAlCliente);
        QCOMPARE(st.righe.size(), 1);
        QCOMPARE(st.righe.first().prezzoUnitario, 5.0);
    }

    void prefillRigaBollo()
    {
        ParametriFatturaNuova par;
        // The document already carries a refund line and no separate flag: _applicaPrefill() must
        // recognise the line and turn bolloAlCliente on from it.
        par.righe = QList<RigaFattura>{rigaRegoleEditor(1, 100, 0, s("N2.2")), RigaFattura::rimborsoBollo()};
        ClienteFattura cliente;
        cliente.denominazione = s("Kunde GmbH");
        cliente.nazione = s(" de ");
        par.cliente = cliente;
        FatturaNuovaStato st(par, giorno(2026, 3, 10));
        st._applicaPrefill();
        QVERIFY(st.bolloAlCliente);
        QCOMPARE(st.nazione, s("DE"));
    }

    void numeroProposto()
    {
        FatturaNuovaStato st({}, giorno(2026, 3, 10));
        QVERIFY(st._applicaNumeroProposto(42));
        QCOMPARE(st.numero, s("42"));
        QCOMPARE(st.note, s("Saldo fattura n. 42"));
        // The user's own number stays; only the proposal moves.
        st.numero = s("57");
        // 57 is not the earlier proposal 42, so it counts as typed by the user: the call returns
        // false, yet numeroProposto still moves to 3.
        QVERIFY(!st._applicaNumeroProposto(3));
        QCOMPARE(st.numero, s("57"));
        QCOMPARE(st.numeroProposto, 3);
        // Reserved at issue as 7 instead of 5: number and note follow.
        st.numero = s("5");
        st.note = s("Saldo fattura n. 5");
        // The first argument is the number reserved, the second the one the form had. The note is
        // rewritten because it is the balance mark of that same number 5.
        QVERIFY(st._applicaNumeroRiservato(7, 5));
        QCOMPARE(st.numero, s("7"));
        QCOMPARE(st.note, s("Saldo fattura n. 7"));
        // A proforma's note is never touched.
        ParametriFatturaNuova par;
        par.tipo = s("proforma");
        FatturaNuovaStato pf(par, giorno(2026, 3, 10));
        pf.note = s("");
        // The same call on an invoice wrote the balance note; for a proforma the empty note stays
        // empty.
        pf._applicaNumeroProposto(4);
        QCOMPARE(pf.note, QString());
        // No proposal yet (its read failed): a number typed over the one the
        // form opened with stays the user's; an untouched field takes it.
        FatturaNuovaStato tardi({}, giorno(2026, 3, 10));
        // Sets what the form opens with, the value against which a later proposal tells a typed
        // number from an untouched one.
        tardi._applicaPrefill();
        tardi.numero = s("57");
        QVERIFY(!tardi._applicaNumeroProposto(3));
        QCOMPARE(tardi.numero, s("57"));
        QCOMPARE(tardi.numeroProposto, 3);
        FatturaNuovaStato intatto({}, giorno(2026, 3, 10));
        intatto._applicaPrefill();
        QVERIFY(intatto._applicaNumeroProposto(3));
        QCOMPARE(intatto.numero, s("3"));
    }

    void notaSaldoSegueIlNumeroScritto_data()
    {
        QTest::addColumn<QString>("nota");
        QTest::addColumn<QString>("scritto");
        QTest::addColumn<QString>("attesa");
        QTest::newRow("the mark follows the number") << s("Saldo fattura n. 1") << s("2") << s("Saldo fattura n. 2");
        QTest::newRow("words after the number stay")
            << s("Saldo fattura n. 1 e acconto") << s("2") << s("Saldo fattura n. 1 e acconto");
        QTest::newRow("another note stays") << s("Bonifico a 30 giorni") << s("2") << s("Bonifico a 30 giorni");
        QTest::newRow("an emptied number leaves it") << s("Saldo fattura n. 1") << s("") << s("Saldo fattura n. 1");
    }
    void notaSaldoSegueIlNumeroScritto()
    {
        QFETCH(QString, nota);
        QFETCH(QString, scritto);
        QFETCH(QString, attesa);
        FatturaNuovaStato st({}, giorno(2026, 3, 10));
        st.note = nota;
        // The return value says whether the note changed, so the table needs no column for it.
        QCOMPARE(st._cambiaNumero(scritto), attesa != nota);
        QCOMPARE(st.note, attesa);
        QCOMPARE(st.numero, scritto);
    }

    // A quote made into an invoice keeps its terms; its one due date, read
    // back into them, runs again from the invoice's date.
    void terminiDelDocumentoConvertito_data()
    {
        QTest::addColumn<QVariantList>("rate");
        QTest::addColumn<QString>("termine");
        // One instalment with its date as ISO text, not as a QDateTime, so reading the date from
        // text is tested as well.
        const auto una = [](const char *scadenza) {
            return QVariantList{QVariantMap{{s("scadenza"), s(scadenza)}, {s("importo"), 100.0}}};
        };
        // From the quote's date, 15 January: + 30 days is 14 February, month end 28 February.
        QTest::newRow("30 days month-end") << una("2026-02-28") << s("30fm");
        // 15 January + 45 days is 1 March.
        QTest::newRow("45 days") << una("2026-03-01") << s("45");
        QTest::newRow("immediate") << una("2026-01-15") << s("immediata");
        // 10 February is 26 days after 15 January and no month end, so the document gives no term
        // and the saved settings supply 60fm.
        QTest::newRow("a date no terms give: the saved ones") << una("2026-02-10") << s("60fm");
    }
    void terminiDelDocumentoConvertito()
    {
        QFETCH(QVariantList, rate);
        QFETCH(QString, termine);
        const QVariantMap pagamento{{s("modalita"), s("MP08")}, {s("rate"), rate}};
        ParametriFatturaNuova par;
        par.tipo = s("fattura");
        // The quote's own date goes in here, because the term is worked out from the distance
        // between it and the due date. The invoice's date, 10 April, comes in afterwards with the
        // new state.
        par.pagamento = FatturaNuovaStato::pagamentoPerConversione(pagamento, giorno(2026, 1, 15));
        FatturaNuovaStato st(par, giorno(2026, 4, 10));
        st._applicaPrefill();
        // The saved settings, read after the prefill, fill only what the document left open.
        st._applicaDatiPagamento({{s("metodo"), s("MP05")}, {s("termine"), s("60fm")}});
        QCOMPARE(st.termine, termine);
        QCOMPARE(st.modalita, s("MP08"));
        // The due date runs from 10 April: with 45 days it is 25 May, not the quote's 1 March.
        QCOMPARE(st._scadenzaMostrata().date(), st._scadenzaDaTermine(termine, giorno(2026, 4, 10)).date());
    }

    void giaPagataSoloDoveHaSenso_data()
    {
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QString>("modalita");
        QTest::addColumn<bool>("offerta");
        QTest::newRow("invoice") << s("fattura") << s("MP05") << true;
        QTest::newRow("proforma") << s("proforma") << s("MP05") << true;
        QTest::newRow("quote: nothing owed yet") << s("preventivo") << s("MP05") << false;
        QTest::newRow("credit note: nothing to pay") << s("nota_credito") << s("MP05") << false;
        // The type alone would allow it; modalita stornato takes the offer away.
        QTest::newRow("reversed invoice") << s("fattura") << s("stornato") << false;
    }
    void giaPagataSoloDoveHaSenso()
    {
        QFETCH(QString, tipo);
        QFETCH(QString, modalita);
        QFETCH(bool, offerta);
        ParametriFatturaNuova par;
        par.tipo = tipo;
        FatturaNuovaStato st(par, giorno(2026, 3, 10));
        st.modalita = modalita;
        QCOMPARE(st._offrePagata(), offerta);
    }

    void payload()
    {
        FatturaNuovaStato st = moduloValido(s("nota_credito"));
        // numero must go out without these spaces, and progressivo carries the same number as an
        // integer, 12.
        st.numero = s(" 12 ");
        st.fatturaCollegataNumero = s("9");
        st.termine = s("rate");
        const QVariantMap p = st._payload();
        QCOMPARE(p.value(s("numero")).toString(), s("12"));
        QCOMPARE(p.value(s("progressivo")).toLongLong(), 12);
        QCOMPARE(p.value(s("tipoDocumento")).toString(), s("TD04"));
        QVERIFY(p.contains(s("cedente")));
        QCOMPARE(p.value(s("cessionario")).toMap().value(s("denominazione")).toString(), s("Cliente Srl"));

        FatturaNuovaStato f = moduloValido();
        f.termine = s("rate");
        f.nRate = s("2");
        const QVariantMap pf = f._payload();
        QCOMPARE(pf.value(s("tipoDocumento")).toString(), s("TD01"));
        QCOMPARE(pf.value(s("pagamento")).toMap().value(s("rate")).toList().size(), 2);
    }

    // A kept record must survive the trip to a map and back, so registrazioneToMap() and
    // registrazioneFromMap() have to agree on keys and types. A field is covered when it has a
    // comparison at the end.
    void registrazioneConservata()
    {
        DatiEmissione e;
        e.serie = s("fatture");
        e.numero = s("7");
        e.data = giorno(2026, 3, 10, 9, 30);
        e.clienteNome = s("Cliente Srl");
        e.imponibile = 100;
        e.imposta = 22;
        e.attivitaId = s("consulenza");
        e.tipoDocumento = s("TD01");
        e.payload = {{s("numero"), s("7")}};
        e.cliente.denominazione = s("Cliente Srl");
        e.cliente.piva = s("09876543210");
        e.idArchivio = s("em_2026_7");
        e.recordArchivio = QVariantMap{{s("numero"), s("7")}};
        e.documentoDaConvertire = s("doc1");
        const DatiEmissione letta = registrazioneFromMap(registrazioneToMap(e));
        QCOMPARE(letta.numero, e.numero);
        QCOMPARE(letta.data, e.data);
        QCOMPARE(letta.cliente, e.cliente);
        QCOMPARE(letta.idArchivio, e.idArchivio);
        QCOMPARE(letta.recordArchivio, e.recordArchivio);
        QCOMPARE(letta.documentoDaConvertire, e.documentoDaConvertire);
        // Never set above: an absent optional must come back absent, not as an empty text or a
        // default date.
        QCOMPARE(letta.documentoDaEliminare, std::nullopt);
        QCOMPARE(letta.dataPagamento, std::nullopt);
        QCOMPARE(letta.payload, e.payload);
    }
};

VT_TEST(TestRegoleEditor)
#include "tst_regole_editor.moc"
