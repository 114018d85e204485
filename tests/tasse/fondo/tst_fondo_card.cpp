// The tax-fund card's figures and its window, the deposit sheet, the card of
// where to keep the money and the revenue-limit card.
#include "ambiente_fondo.h"

#include "config/partner_links.h"
#include "screens/tasse/dove_mettere_card.h"
#include "screens/tasse/soglia_limite_card.h"
#include "services/tasse/fondo_tasse_sync.h"
#include "services/tasse/partner_service.h"
#include "services/tasse/salvadanaio_service.h"
#include "theme/vantoro_theme.h"
#include "widgets/etichetta_elisa.h"
#include "widgets/glass.h"
#include "widgets/vt_date_picker.h"
#include "widgets/vt_messenger.h"

#include "store/fault_injecting_store.h"

#include <QCalendarWidget>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using fondo_test::f24;
using fondo_test::il;
using fondo_test::scadenza;
using fondo_test::scorri;
using fondo_test::tributo;
using fondo_test::versamento;

namespace {

// Amounts carry a no-break space before the euro sign; an ordinary space looks the same in a
// failure message but makes the comparison fail.
const QString kNbspFondo = QStringLiteral("\u00A0");

// Takes the digits already grouped, such as "1.900", so the expected text does not pass through
// the formatter of the program being tested.
QString euroTestoFondo(const QString &cifra)
{
    return cifra + kNbspFondo + QStringLiteral("€");
}

// Flattens the figures into a map, so that a data row can list just the keys it cares about. A
// missing optional line becomes an empty string. A missing next deadline becomes an empty title
// with amount -1, which keeps "no deadline" apart from "deadline with amount 0".
QVariantMap mappaCifreFondo(const FondoTasseCifre &c)
{
    return {
        {"sistemato", c.sistemato},
        {"accantonato", c.accantonato},
        {"f24Contati", c.f24Contati},
        {"f24Imposte", c.f24Imposte},
        {"f24Contributi", c.f24Contributi},
        {"perImposte", c.perImposte},
        {"perContributi", c.perContributi},
        {"senzaDestinazione", c.senzaDestinazione},
        {"ripartizioneNota", c.ripartizioneNota},
        {"dueRiquadri", c.dueRiquadri},
        {"quotaImposte", c.quotaImposte},
        {"progresso", c.progresso},
        {"percentuale", c.percentuale},
        {"mancante", c.mancante},
        {"completo", c.completo},
        {"stato", c.stato},
        {"rigaF24", c.rigaF24.value_or(QString())},
        {"rigaSenzaDestinazione", c.rigaSenzaDestinazione.value_or(QString())},
        {"rigaContributiMancanti", c.rigaContributiMancanti.value_or(QString())},
        {"prossimaTitolo", c.prossima ? c.prossima->titolo : QString()},
        {"prossimaImporto", c.prossima ? c.prossima->importo : -1.0},
    };
}

// Reads a label by object name, whether it is visible or not. An EtichettaElisa is asked for its
// whole text, so the result does not depend on the width of the window. A label that does not
// exist gives an empty string, the same as an empty label.
QString testoFondoDi(QWidget *radice, const QString &nome)
{
    auto *l = radice->findChild<QLabel *>(nome);
    if (auto *e = qobject_cast<EtichettaElisa *>(l))
        return e->testoIntero();
    return l ? l->text() : QString();
}

} // namespace

// QTest runs the private slots in order and pairs each slot with the one of the same name ending
// in _data, calling it once per row. The first group checks pure figures without a window; the
// later ones build an Ambiente of their own, so no stored document is carried from one test to the
// next.
class FondoCardTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { VtTheme::installa(); }

    // Runs before each test and before each data row. The state reset here is static or held by a
    // singleton and outlives an Ambiente: without it, the robo-advisor link set in
    // doveMettereSenzaPartner() or a partner list already loaded would leak into later tests.
    void init()
    {
        FondoTasseSync::_azzera();
        PartnerService::instance()._azzera();
        PartnerLinks::_sostituisci(std::nullopt, std::nullopt);
    }

    // ---- the figures ------------------------------------------------------------------------

    void cifre_data()
    {
        // Column names and types must match the QFETCH lines in cifre(). The last column holds
        // only the figures that matter to the row.
        QTest::addColumn<FondoTasseCardDati>("dati");
        QTest::addColumn<QList<F24Pagamento>>("moduli");
        QTest::addColumn<QList<Versamento>>("versamenti");
        QTest::addColumn<QVariantMap>("atteso");

        // The deadlines are placed around 10 March 2026, the day cifre() passes as today: this one
        // and the INPS instalment of 18 May are still to come.
        const Scadenza saldo =
            scadenza(QStringLiteral("Saldo e primo acconto"), QDate(2026, 6, 30), 2000.0, TipoScadenza::imposta);
        const Scadenza rata =
            scadenza(QStringLiteral("INPS 1ª rata"), QDate(2026, 5, 18), 1100.0, TipoScadenza::inpsFissa);
        // The flag at the end marks it as belonging to the previous year, although its date, 16
        // February, is in 2026.
        const Scadenza vecchia =
            scadenza(QStringLiteral("INPS 4ª rata 2025"), QDate(2026, 2, 16), 1100.0, TipoScadenza::inpsFissa, true);
        // Eight days before today, so it cannot be the next deadline even while it is unpaid.
        const Scadenza passata =
            scadenza(QStringLiteral("Diritto annuale"), QDate(2026, 3, 2), 300.0, TipoScadenza::imposta);
        // The nearest date after today but with no amount, so there is nothing to pay and it must
        // be passed over when the next deadline is chosen.
        const Scadenza promemoria =
            scadenza(QStringLiteral("Promemoria"), QDate(2026, 4, 1), std::nullopt, TipoScadenza::imposta);
        const auto imp = DestinazioneVersamento::imposte;
        const auto con = DestinazioneVersamento::contributi;
        const auto gen = DestinazioneVersamento::generico;
        const QDateTime marzo = il(2026, 3, 1);

        {
            // The paid form of 1,100 matches last year's instalment in date, section and amount.
            // It is used up there, so nothing of it counts towards this year's 3,000: only the 500
            // deposit remains, and the line about forms is absent.
            FondoTasseCardDati d;
            d.dovuto = 3000;
            d.scadenze = {vecchia, saldo};
            QTest::newRow("una scadenza dell'anno prima non conta mai")
                << d << QList<F24Pagamento>{f24(il(2026, 2, 16), 1100, {tributo("AF", "INPS", 1100)})}
                << QList<Versamento>{versamento(500, marzo)}
                << QVariantMap{{"sistemato", 500.0},
                               {"f24Contati", 0.0},
                               {"rigaF24", QString()},
                               {"prossimaTitolo", "Saldo e primo acconto"},
                               {"prossimaImporto", 2000.0}};
        }
        {
            // Paid forms are matched with deadlines of their own category. The 1,100 INPS form
            // closes the May instalment and the 800 tax form covers part of the June payment,
            // giving 1,900; the unpaid 5,000 form is ignored. With the 200 deposit that makes
            // 2,100 of 4,000, or 52.5%, shown as 53.
            FondoTasseCardDati d;
            d.dovuto = 4000;
            d.imposta = 2900;
            d.contributi = 1100;
            // This title and date must not appear in the result: when this year's deadlines are
            // known, the next one is taken from them. Here it is the June payment with 2,000 - 800
            // = 1,200 still open, since the May instalment is already covered.
            d.prossimaTitolo = QStringLiteral("Ignorata con la copertura");
            d.prossimaData = il(2026, 4, 1);
            d.scadenze = {passata, promemoria, saldo, rata};
            QTest::newRow("con copertura: il coperto, per categoria, e la prima scadenza aperta")
                << d
                << QList<F24Pagamento>{f24(il(2026, 5, 15), 1100, {tributo("AF", "INPS", 1100)}),
                                       f24(il(2026, 6, 28), 800, {tributo("1792", "Erario", 800)}),
                                       f24(il(2026, 6, 29), 5000, {tributo("1792", "Erario", 5000)}, false)}
                << QList<Versamento>{versamento(200, marzo, imp)}
                << QVariantMap{{"f24Contati", 1900.0},
                               {"f24Contributi", 1100.0},
                               {"f24Imposte", 800.0},
                               {"sistemato", 2100.0},
                               {"perImposte", 1000.0},
                               {"perContributi", 1100.0},
                               {"senzaDestinazione", 0.0},
                               {"ripartizioneNota", true},
                               {"rigaSenzaDestinazione", QString()},
                               {"rigaContributiMancanti", QString()},
                               {"percentuale", 53},
                               {"rigaF24", QStringLiteral("Messi da parte ") + euroTestoFondo("200") +
                                               QStringLiteral(" · già versati o compensati con F24 ") +
                                               euroTestoFondo("1.900")},
                               {"prossimaTitolo", "Saldo e primo acconto"},
                               {"prossimaImporto", 1200.0}};
        }
        {
            // The only deadline is last year's, so there is no coverage to work from and each paid
            // form counts by itself. The first counts its rows, 300 + 200 = 500, not its total of
            // 510. A form with no rows, or with rows adding up to 0, counts its total: 250 and 80.
            // The sum is 830, and the unpaid 999 is left out.
            FondoTasseCardDati d;
            d.dovuto = 1000;
            // With no deadline of this year to choose from, the title given by the dashboard is
            // used. Its amount is not set in this row and is expected as 0, not as the -1 that
            // stands for no deadline.
            d.prossimaTitolo = QStringLiteral("Dal cruscotto");
            d.prossimaData = il(2026, 6, 30);
            d.scadenze = {vecchia};
            QTest::newRow("senza copertura: le righe, o il totale del modulo")
                << d
                << QList<F24Pagamento>{f24(il(2026, 2, 10), 510,
                                           {tributo("1792", "Erario", 300), tributo("AF", "INPS", 200)}),
                                       f24(il(2026, 2, 20), 250, {}),
                                       f24(il(2026, 2, 21), 80, {tributo("1792", "Erario", 0)}),
                                       f24(il(2026, 2, 22), 999, {tributo("1792", "Erario", 999)}, false)}
                << QList<Versamento>{} << QVariantMap{{"f24Contati", 830.0},    {"f24Imposte", 300.0},
                                                      {"f24Contributi", 200.0}, {"sistemato", 830.0},
                                                      {"percentuale", 83},      {"mancante", 170.0},
                                                      {"dueRiquadri", false},   {"prossimaTitolo", "Dal cruscotto"},
                                                      {"prossimaImporto", 0.0}};
        }
        {
            // A date and an amount are not enough: without a title there is no next deadline at
            // all, hence the empty title and -1.
            FondoTasseCardDati d;
            d.dovuto = 1000;
            d.prossimaData = il(2026, 6, 30);
            d.prossimaImporto = 300;
            QTest::newRow("senza copertura e senza titolo: nessuna prossima")
                << d << QList<F24Pagamento>{} << QList<Versamento>{}
                << QVariantMap{{"prossimaTitolo", QString()}, {"prossimaImporto", -1.0}};
        }
        {
            // A deposit with no destination and one marked generico are treated alike: 400 + 100 =
            // 500 goes to neither category. All four still count in the total, 2,000 of 5,000 or
            // 40%. Contributions have 500 of 2,000, so the line names the missing 1,500.
            FondoTasseCardDati d;
            d.dovuto = 5000;
            d.imposta = 3000;
            d.contributi = 2000;
            QTest::newRow("ripartizione nota: senza destinazione e contributi mancanti")
                << d << QList<F24Pagamento>{}
                << QList<Versamento>{versamento(1000, marzo, imp), versamento(500, marzo, con), versamento(400, marzo),
                                     versamento(100, marzo, gen)}
                << QVariantMap{{"perImposte", 1000.0},
                               {"perContributi", 500.0},
                               {"senzaDestinazione", 500.0},
                               {"ripartizioneNota", true},
                               {"rigaSenzaDestinazione",
                                euroTestoFondo("500") + QStringLiteral(" senza destinazione riconosciuta: contano nel "
                                                                       "totale ma non nelle due voci.")},
                               {"rigaContributiMancanti",
                                QStringLiteral("Ai contributi mancano ") + euroTestoFondo("1.500") +
                                    QStringLiteral(": sono le rate fisse, arrivano anche a incassi zero.")},
                               {"percentuale", 40}};
        }
        {
            // Only the contributions share is given, so the tax share is the rest: 5,000 - 2,000 =
            // 3,000. Both boxes are wanted, but no deposit says where it belongs, so the split
            // stays unknown and the two explanatory lines are left out even though 700 has no
            // destination.
            FondoTasseCardDati d;
            d.dovuto = 5000;
            d.contributi = 2000;
            QTest::newRow("ripartizione ignota: solo versamenti generici")
                << d << QList<F24Pagamento>{} << QList<Versamento>{versamento(700, marzo)}
                << QVariantMap{{"ripartizioneNota", false},
                               {"dueRiquadri", true},
                               {"quotaImposte", 3000.0},
                               {"senzaDestinazione", 700.0},
                               {"rigaSenzaDestinazione", QString()},
                               {"rigaContributiMancanti", QString()}};
        }
        {
            // 3,333 / 5,000 is 66.66%, rounded to 67. The amount still missing is the exact
            // difference, 1,667, and is not worked out from the rounded percentage.
            FondoTasseCardDati d;
            d.dovuto = 5000;
            QTest::newRow("3.333 su 5.000: 67 per cento, mancano 1.667")
                << d << QList<F24Pagamento>{} << QList<Versamento>{versamento(3333, marzo)}
                << QVariantMap{
                       {"percentuale", 67},
                       {"mancante", 1667.0},
                       {"completo", false},
                       {"stato", QStringLiteral("Coperto il 67% · ti mancano ") + euroTestoFondo("1.667") + "."}};
        }
        {
            // With nothing due there is no ratio to compute. The 100 deposit still shows as set
            // aside, but the fund is not called complete, and the text asks for an income instead.
            FondoTasseCardDati d;
            QTest::newRow("dovuto 0: barra vuota, si invita a registrare incassi")
                << d << QList<F24Pagamento>{} << QList<Versamento>{versamento(100, marzo)}
                << QVariantMap{{"sistemato", 100.0},
                               {"progresso", 0.0},
                               {"percentuale", 0},
                               {"completo", false},
                               {"mancante", 0.0},
                               {"stato", QStringLiteral("Aggiungi un incasso per stimare quanto accantonare.")}};
        }
        {
            // 600 + 399.996 = 999.996, which becomes 1,000.00 once rounded to cents. The
            // comparison with the amount due has to use the rounded sum, or the card would report
            // a fraction of a cent missing.
            FondoTasseCardDati d;
            d.dovuto = 1000;
            QTest::newRow("coperto: la somma arrotondata raggiunge il dovuto")
                << d << QList<F24Pagamento>{} << QList<Versamento>{versamento(600, marzo), versamento(399.996, marzo)}
                << QVariantMap{{"sistemato", 1000.0},
                               {"completo", true},
                               {"progresso", 1.0},
                               {"mancante", 0.0},
                               {"stato", QStringLiteral("Sei coperto: hai messo da parte tutto il dovuto.")}};
        }
        {
            // 1,500 / 1,000 would be 150%: progress stops at 1 and percentage at 100, and the
            // missing amount is 0 rather than -500.
            FondoTasseCardDati d;
            d.dovuto = 1000;
            QTest::newRow("oltre il dovuto: la barra si ferma al pieno")
                << d << QList<F24Pagamento>{} << QList<Versamento>{versamento(1500, marzo)}
                << QVariantMap{{"progresso", 1.0}, {"percentuale", 100}, {"mancante", 0.0}, {"completo", true}};
        }
    }

    void cifre()
    {
        QFETCH(FondoTasseCardDati, dati);
        QFETCH(QList<F24Pagamento>, moduli);
        QFETCH(QList<Versamento>, versamenti);
        QFETCH(QVariantMap, atteso);
        // The day is passed in as an argument, so these rows need neither a clock nor a store.
        const QVariantMap c = mappaCifreFondo(cifreFondoTasse(dati, moduli, versamenti, QDate(2026, 3, 10)));
        for (auto it = atteso.cbegin(); it != atteso.cend(); ++it) {
            // A misspelt key would otherwise read as an invalid value, which converts to 0 and
            // would match an expected 0.0.
            QVERIFY2(c.contains(it.key()), qPrintable(it.key()));
            // The type written in the row selects the comparison: 53 is an int and must match
            // exactly, while 500.0 allows for floating-point error. Adding 1 to both sides is
            // needed because qFuzzyCompare works relative to its operands and does not work when
            // one of them is 0.
            if (it.value().typeId() == QMetaType::Double)
                QVERIFY2(qFuzzyCompare(1.0 + c.value(it.key()).toDouble(), 1.0 + it.value().toDouble()),
                         qPrintable(it.key() + QStringLiteral(": ") + c.value(it.key()).toString()));
            else
                QVERIFY2(c.value(it.key()) == it.value(),
                         qPrintable(it.key() + QStringLiteral(": ") + c.value(it.key()).toString()));
        }
    }

    // ---- the card in a window ---------------------------------------------------------------

    void treUltimiElencatiTuttiContati()
    {
        // Four deposits adding up to 1,000, of which the card lists the three newest. The one of
        // 10 January has no row but must still be in the total. The fixture comes first because
        // the service writes the deposits into its store.
        fondo_test::Ambiente amb;
        SalvadanaioService &s = SalvadanaioService::instance();
        vt_test::await(s.add(versamento(100, il(2026, 1, 10), DestinazioneVersamento::imposte)));
        vt_test::await(s.add(
            versamento(200, il(2026, 2, 10), DestinazioneVersamento::contributi, QStringLiteral("Bonifico febbraio"))));
        vt_test::await(s.add(versamento(300, il(2026, 3, 1))));
        vt_test::await(s.add(versamento(400, il(2026, 3, 9), DestinazioneVersamento::generico)));
        FondoTasseCardDati d;
        d.dovuto = 5000;
        auto *card = amb.mostra(new FondoTasseCard(d));
        // versamenti() holds all four deposits, not just the listed ones, so it tells when the
        // stream has delivered everything.
        QVERIFY(fondo_test::finche([&] { return card->versamenti().size() == 4; }));
        scorri();
        const auto righe = fondo_test::visibili(card, QStringLiteral("fondoVersamento"));
        QCOMPARE(righe.size(), 3);
        // Rows run from newest to oldest. The deposits of 9 and 1 March have no note and fall back
        // to the plain word; the generic destination adds no suffix, exactly like a missing one.
        QCOMPARE(testoFondoDi(righe.at(0), QStringLiteral("fondoVersamentoTesto")), QStringLiteral("Versamento"));
        QCOMPARE(testoFondoDi(righe.at(1), QStringLiteral("fondoVersamentoTesto")), QStringLiteral("Versamento"));
        // The note replaces the plain word, and a specific destination is added after the dot.
        QCOMPARE(testoFondoDi(righe.at(2), QStringLiteral("fondoVersamentoTesto")),
                 QStringLiteral("Bonifico febbraio · Contributi"));
        QCOMPARE(testoFondoDi(card, QStringLiteral("fondoSistemato")), euroTestoFondo("1.000"));
        QCOMPARE(testoFondoDi(card, QStringLiteral("fondoAnno")), QStringLiteral("2026"));
        // 1,000 of 5,000 is 20%, with 4,000 missing.
        QCOMPARE(testoFondoDi(card, QStringLiteral("fondoStato")),
                 QStringLiteral("Coperto il 20% · ti mancano ") + euroTestoFondo("4.000") + ".");

        // New fields from the dashboard redraw the card.
        d.dovuto = 1000;
        // The deposits stay the same and only the amount due drops to 1,000, so the state has to
        // be worked out again from deposits the card already holds.
        card->setDati(d);
        scorri();
        QCOMPARE(testoFondoDi(card, QStringLiteral("fondoStato")),
                 QStringLiteral("Sei coperto: hai messo da parte tutto il dovuto."));
    }

    void erroriDelloStreamComeListeVuote()
    {
        // The deposit is stored before the faults are set. The empty list expected at the end
        // therefore comes from the failed read and not from an empty collection.
        fondo_test::Ambiente amb;
        vt_test::await(SalvadanaioService::instance().add(versamento(100, il(2026, 1, 10))));
        // Both listening and querying fail, so the card cannot get the data by either way. The
        // faults must be in place before the card is created, because it may start reading at
        // once.
        amb.fx->store.faults().failWith(FaultInjectingStore::Listen | FaultInjectingStore::Query,
                                        amb.percorso(QStringLiteral("salvadanaio")), QStringLiteral("unavailable"));
        FondoTasseCardDati d;
        d.dovuto = 500;
        auto *card = amb.mostra(new FondoTasseCard(d));
        // There is no change to wait for, since the list is empty from the start; a fixed number
        // of turns gives the error time to arrive.
        scorri(10);
        QVERIFY(card->versamenti().isEmpty());
        QCOMPARE(testoFondoDi(card, QStringLiteral("fondoSistemato")), euroTestoFondo("0"));
    }

    // Follows one deposit through a single sheet: refused amount, refused year, date picker,
    // failed write and finally a successful save. The steps depend on each other, because the
    // sheet stays open and keeps the fields filled in by the earlier ones.
    void registraVersamento()
    {
        fondo_test::Ambiente amb;
        FondoTasseCardDati d;
        d.dovuto = 3000;
        d.imposta = 2000;
        d.contributi = 1000;
        d.etichettaContributi = QStringLiteral("Contributi INPS");
        auto *card = amb.mostra(new FondoTasseCard(d));
        amb.fotografa(QStringLiteral("fondo_vuoto_con_dovuto"));
        QVERIFY(amb.clicca(QStringLiteral("fondoRegistraVersamento")));
        // The sheet is looked for by name until it is visible; only then are its fields fetched.
        QVERIFY(fondo_test::finche([&] { return amb.unico(QStringLiteral("versamentoSheet")) != nullptr; }));
        auto *sheet = qobject_cast<AddVersamentoSheet *>(amb.unico(QStringLiteral("versamentoSheet")));
        QVERIFY(sheet);
        // A new sheet starts from the day of the manual clock and the generic destination.
        QCOMPARE(sheet->data(), QDate(2026, 3, 10));
        QCOMPARE(sheet->destinazione(), DestinazioneVersamento::generico);
        // These pointers are reused after each refused attempt, which works only because the sheet
        // is not rebuilt. They must not be used once it has closed.
        auto *importo = sheet->findChild<QLineEdit *>(QStringLiteral("versamentoImporto"));
        auto *errore = sheet->findChild<QLabel *>(QStringLiteral("versamentoErrore"));
        amb.fotografa(QStringLiteral("foglio_versamento"));

        // Text the parser cannot read.
        importo->setText(QStringLiteral("mille"));
        QVERIFY(amb.clicca(QStringLiteral("versamentoAggiungi")));
        // The same error has to appear twice: as a message in the window and in the sheet's own
        // label.
        QVERIFY(amb.messaggio(QStringLiteral("Inserisci un importo valido")));
        QCOMPARE(errore->text(), QStringLiteral("Inserisci un importo valido"));
        amb.fotografa(QStringLiteral("foglio_importo_non_valido"));
        // Removes the old message, so that the next check cannot be satisfied by it.
        amb.messaggi()->clearSnackBars();

        // A date of another year (the picker offers only this one).
        importo->setText(QStringLiteral("1.250,50"));
        // Set directly on the sheet, since the picker would not allow this day. The amount is
        // valid by now, so the year is the only reason left for a refusal.
        sheet->setData(QDate(2025, 12, 31));
        QVERIFY(amb.clicca(QStringLiteral("versamentoAggiungi")));
        const QString altroAnno =
            QStringLiteral("Il fondo tasse mostra un anno per volta: qui puoi registrare solo versamenti del 2026.");
        QVERIFY(amb.messaggio(altroAnno));
        QCOMPARE(errore->text(), altroAnno);
        amb.fotografa(QStringLiteral("foglio_altro_anno"));
        amb.messaggi()->clearSnackBars();
        // Neither of the two refused attempts may have written anything.
        QVERIFY(amb.lista(QStringLiteral("salvadanaio")).isEmpty());

        // The picker offers this year only.
        QVERIFY(amb.clicca(QStringLiteral("versamentoData")));
        // The picker opens on top of the sheet, so it is the last of the open modals; the cast
        // fails if something else is there.
        auto *picker = qobject_cast<VtDatePicker *>(VtModal::aperti(amb.finestra.get()).last());
        QVERIFY(picker);
        QCOMPARE(picker->calendario()->minimumDate(), QDate(2026, 1, 1));
        QCOMPARE(picker->calendario()->maximumDate(), QDate(2026, 12, 31));
        // Choosing a day in the picker is not enough: the sheet takes the date over after the OK
        // button is pressed, replacing the refused 2025 date.
        picker->setData(QDate(2026, 2, 27));
        QVERIFY(amb.clicca(QStringLiteral("vtDatePickerOk")));
        QCOMPARE(sheet->data(), QDate(2026, 2, 27));
        QCOMPARE(sheet->findChild<QLabel *>(QStringLiteral("versamentoDataTesto"))->text(),
                 QStringLiteral("27/02/2026"));

        // A failed write keeps the sheet open with what was typed.
        QVERIFY(amb.clicca(QStringLiteral("versamentoDestinazione_contributi")));
        QCOMPARE(sheet->destinazione(), DestinazioneVersamento::contributi);
        // The spaces around the note are deliberate input: the stored text is checked further down
        // without them.
        sheet->findChild<QLineEdit *>(QStringLiteral("versamentoNota"))->setText(QStringLiteral("  conto myPOS "));
        // Makes commits on the deposits collection fail until the returned id is passed to
        // remove().
        const int guasto = amb.fx->store.faults().failWith(
            FaultInjectingStore::Commit, amb.percorso(QStringLiteral("salvadanaio")), QStringLiteral("unavailable"));
        QVERIFY(amb.clicca(QStringLiteral("versamentoAggiungi")));
        // The text is compared up to the opening bracket, because what follows is the detail of
        // the error.
        QVERIFY(amb.messaggio(QStringLiteral("Impossibile salvare, riprova. (")));
        QVERIFY(amb.unico(QStringLiteral("versamentoSheet")));
        // If the sheet stayed busy after the failure, the user could not try again.
        QVERIFY(!sheet->busy());
        QCOMPARE(importo->text(), QStringLiteral("1.250,50"));
        amb.fotografa(QStringLiteral("foglio_scrittura_fallita"));
        amb.messaggi()->clearSnackBars();

        // Saved: the sheet closes, the card follows the stream.
        amb.fx->store.faults().remove(guasto);
        // The second attempt uses the values still in the sheet; nothing is typed again.
        QVERIFY(amb.clicca(QStringLiteral("versamentoAggiungi")));
        // Waits until no modal is open, so the picker must be gone as well as the sheet.
        QVERIFY(fondo_test::finche([&] { return VtModal::aperti(amb.finestra.get()).isEmpty(); }));
        const auto docs = amb.lista(QStringLiteral("salvadanaio"));
        // Exactly one document: the failed attempt must not have left another behind.
        QCOMPARE(docs.size(), 1);
        // "1.250,50" is stored as the number 1250.5, not as the text typed in.
        QCOMPARE(docs.first().data().value("importo").toDouble(), 1250.5);
        QCOMPARE(docs.first().data().value("destinazione").toString(), QStringLiteral("contributi"));
        QCOMPARE(docs.first().data().value("nota").toString(), QStringLiteral("conto myPOS"));
        QCOMPARE(docs.first().data().value("data").toDateTime().date(), QDate(2026, 2, 27));
        // The card is never told about the new deposit directly; it learns of it from the stream,
        // so the test has to wait.
        QVERIFY(fondo_test::finche([&] { return card->versamenti().size() == 1; }));
        scorri();
        // The deposit is larger than the 1,000 due for contributions, and the category figure
        // shows it whole instead of stopping at the share.
        QCOMPARE(card->cifre().perContributi, 1250.5);
        const auto riquadri = fondo_test::visibili<QLabel>(card, QStringLiteral("quotaCoperti"));
        // One box for taxes and one for contributions, since both shares were given.
        QCOMPARE(riquadri.size(), 2);
        amb.fotografa(QStringLiteral("fondo_parziale_due_riquadri"));
    }

    // The dot has two readings. With a comma present it groups thousands, so "1.250,50" is 1250.5;
    // in "12.5" it is the decimal point. Outer spaces and the euro sign are ignored. Zero,
    // negative amounts and anything under a cent, such as "0,001", are refused just like text.
    void importoDelFoglio_data()
    {
        QTest::addColumn<QString>("testo");
        QTest::addColumn<double>("importo"); // 0: refused
        QTest::newRow("punto delle migliaia e virgola") << QStringLiteral("1.250,50") << 1250.5;
        QTest::newRow("virgola decimale") << QStringLiteral("1250,50") << 1250.5;
        QTest::newRow("punto decimale") << QStringLiteral("12.5") << 12.5;
        QTest::newRow("spazi intorno") << QStringLiteral("  500 ") << 500.0;
        QTest::newRow("con il simbolo") << QStringLiteral("80 €") << 80.0;
        QTest::newRow("testo") << QStringLiteral("cinquecento") << 0.0;
        QTest::newRow("vuoto") << QString() << 0.0;
        QTest::newRow("zero") << QStringLiteral("0") << 0.0;
        QTest::newRow("negativo") << QStringLiteral("-20") << 0.0;
        QTest::newRow("meno di un centesimo") << QStringLiteral("0,001") << 0.0;
    }

    void importoDelFoglio()
    {
        QFETCH(QString, testo);
        QFETCH(double, importo);
        // The parser is static, so no sheet or window is needed. An empty result means the text
        // was refused.
        const auto letto = AddVersamentoSheet::leggiImporto(testo);
        // Comparing a double with == is exact here, because the 0 comes straight from the data row
        // and no arithmetic touches it.
        if (importo == 0)
            QVERIFY(!letto);
        else
            QCOMPARE(letto, std::optional<double>(importo));
    }

    // Tries the three ways a removal can end: cancelled, failed and done. Each must leave the
    // store and the card in agreement.
    void togliVersamento()
    {
        fondo_test::Ambiente amb;
        vt_test::await(SalvadanaioService::instance().add(versamento(300, il(2026, 3, 1))));
        vt_test::await(SalvadanaioService::instance().add(versamento(120, il(2026, 3, 2))));
        FondoTasseCardDati d;
        d.dovuto = 400;
        auto *card = amb.mostra(new FondoTasseCard(d));
        QVERIFY(fondo_test::finche([&] { return card->versamenti().size() == 2; }));
        scorri();

        // "Annulla" keeps it.
        QVERIFY(amb.clicca(QStringLiteral("fondoVersamentoRimuovi")));
        // The dialog is recognised by its confirm button, which becomes visible when it opens.
        QVERIFY(fondo_test::finche([&] { return amb.unico(QStringLiteral("vtConfermaAzione")) != nullptr; }));
        amb.fotografa(QStringLiteral("conferma_eliminazione"));
        QVERIFY(amb.clicca(QStringLiteral("vtConfermaAnnulla")));
        scorri();
        // Read from the store and not from the card, so it proves that cancelling deleted nothing.
        QCOMPARE(amb.lista(QStringLiteral("salvadanaio")).size(), 2);

        // A failed removal is shown and the row stays.
        const int guasto = amb.fx->store.faults().failWith(
            FaultInjectingStore::Commit, amb.percorso(QStringLiteral("salvadanaio")), QStringLiteral("unavailable"));
        QVERIFY(amb.clicca(QStringLiteral("fondoVersamentoRimuovi")));
        QVERIFY(fondo_test::finche([&] { return amb.unico(QStringLiteral("vtConfermaAzione")) != nullptr; }));
        QVERIFY(amb.clicca(QStringLiteral("vtConfermaAzione")));
        QVERIFY(amb.messaggio(QStringLiteral("Impossibile eliminare il versamento, riprova. (")));
        // The failed deletion must not drop the row early: both the card's data and its visible
        // rows are still two.
        QCOMPARE(card->versamenti().size(), 2);
        QCOMPARE(fondo_test::visibili(card, QStringLiteral("fondoVersamento")).size(), 2);
        amb.messaggi()->clearSnackBars();

        // "Elimina": gone from the store and from the card.
        amb.fx->store.faults().remove(guasto);
        QVERIFY(amb.clicca(QStringLiteral("fondoVersamentoRimuovi")));
        QVERIFY(fondo_test::finche([&] { return amb.unico(QStringLiteral("vtConfermaAzione")) != nullptr; }));
        QVERIFY(amb.clicca(QStringLiteral("vtConfermaAzione")));
        // The row goes away when the stream reports the deletion, so this waits before reading the
        // store.
        QVERIFY(fondo_test::finche([&] { return card->versamenti().size() == 1; }));
        QCOMPARE(amb.lista(QStringLiteral("salvadanaio")).size(), 1);
        QCOMPARE(card->versamenti().first().importo, 300.0);
    }

    // 2,500 + 1,200 = 3,700 covers the 3,600 due. Each category is covered by itself too: 2,500
    // against 2,400 for taxes, and 1,200 against exactly 1,200 for contributions.
    void fondoCompleto()
    {
        fondo_test::Ambiente amb;
        vt_test::await(SalvadanaioService::instance().add(versamento(
            2500, il(2026, 3, 1), DestinazioneVersamento::imposte, QStringLiteral("Bonifico su conto myPOS"))));
        vt_test::await(
            SalvadanaioService::instance().add(versamento(1200, il(2026, 3, 2), DestinazioneVersamento::contributi)));
        FondoTasseCardDati d;
        d.dovuto = 3600;
        d.imposta = 2400;
        d.contributi = 1200;
        d.etichettaContributi = QStringLiteral("Contributi INPS");
        // No list of deadlines is given, so the card takes the next one from these fields and
        // writes the date as day and month name.
        d.prossimaTitolo = QStringLiteral("Saldo e primo acconto");
        d.prossimaData = il(2026, 6, 30, 0, 0);
        d.prossimaImporto = 1450;
        auto *card = amb.mostra(new FondoTasseCard(d));
        QVERIFY(fondo_test::finche([&] { return card->versamenti().size() == 2; }));
        scorri();
        QVERIFY(card->cifre().completo);
        QCOMPARE(testoFondoDi(card, QStringLiteral("fondoProssimaTesto")),
                 QStringLiteral("Prossima: Saldo e primo acconto · 30 giugno"));
        // "pieno" is the property that marks a box whose share is fully covered; reaching the
        // share exactly is enough.
        for (QLabel *c : fondo_test::visibili<QLabel>(card, QStringLiteral("quotaCoperti")))
            QVERIFY(c->property("pieno").toBool());
        amb.fotografa(QStringLiteral("fondo_completo"));
        // The second picture shows the same content in a narrow window; fotografa() runs the event
        // loop first, so the layout has adapted by then.
        amb.finestra->resize(400, 900);
        amb.fotografa(QStringLiteral("fondo_completo_stretto"));
    }

    // Default data stands for a user with nothing due and no deposits.
    void fondoVuoto()
    {
        fondo_test::Ambiente amb;
        auto *card = amb.mostra(new FondoTasseCard(FondoTasseCardDati{}));
        scorri();
        QCOMPARE(testoFondoDi(card, QStringLiteral("fondoStato")),
                 QStringLiteral("Aggiungi un incasso per stimare quanto accantonare."));
        QVERIFY(fondo_test::visibili(card, QStringLiteral("fondoVersamento")).isEmpty());
        // The lookup covers hidden widgets as well, so the box must not have been created at all.
        QVERIFY(!card->findChild<QWidget *>(QStringLiteral("fondoQuotaImposte")));
        amb.fotografa(QStringLiteral("fondo_vuoto"));
    }

    // ---- where to keep the money ------------------------------------------------------------

    void etichettaRobo_data()
    {
        // The label and the enabled state depend on the number of partners and on whether a
        // general link exists. Either one is enough to enable the button; the number appears in
        // the text for three partners but not for one.
        QTest::addColumn<int>("partner");
        QTest::addColumn<bool>("roboAttivo");
        QTest::addColumn<QString>("etichetta");
        QTest::addColumn<bool>("abilitato");
        QTest::newRow("nessuno e nessun link") << 0 << false << QStringLiteral("In arrivo") << false;
        QTest::newRow("nessuno ma il link") << 0 << true << QStringLiteral("Scopri i robo-advisor") << true;
        QTest::newRow("uno") << 1 << false << QStringLiteral("Scopri i robo-advisor") << true;
        QTest::newRow("tre") << 3 << false << QStringLiteral("Scopri i 3 partner") << true;
    }

    void etichettaRobo()
    {
        QFETCH(int, partner);
        QFETCH(bool, roboAttivo);
        QFETCH(QString, etichetta);
        QFETCH(bool, abilitato);
        // Both functions are static, so the rule is checked without building a card.
        QCOMPARE(DoveMettereCard::etichettaRobo(partner, roboAttivo), etichetta);
        QCOMPARE(DoveMettereCard::roboAbilitato(partner, roboAttivo), abilitato);
    }

    // With a single partner there is nothing to choose from, so the button opens its link directly
    // and no sheet appears.
    void doveMettereUnPartner()
    {
        fondo_test::Ambiente amb;
        // Written through the store itself, because amb.put() would place the document under the
        // user's path while this configuration is shared.
        amb.fx->store.put(QStringLiteral("app_config/partner_investimenti"),
                          {{"partner", QVariantList{QVariantMap{{"nome", "Solo"}, {"url", "https://solo.it/x"}}}}});
        auto *card = amb.mostra(new DoveMettereCard);
        QVERIFY(fondo_test::finche([&] { return card->partner().size() == 1; }));
        auto *robo = card->findChild<QPushButton *>(QStringLiteral("doveMettereRobo"));
        QCOMPARE(robo->text(), QStringLiteral("Scopri i robo-advisor"));
        QVERIFY(amb.clicca(QStringLiteral("doveMettereRobo")));
        // The device's opener records addresses in a list, which lets the test check what was
        // opened.
        QVERIFY(fondo_test::finche([&] { return amb.fx->device.urlOpener->opened.size() == 1; }));
        QCOMPARE(amb.fx->device.urlOpener->opened.first().url, QUrl(QStringLiteral("https://solo.it/x")));
        QVERIFY(VtModal::aperti(amb.finestra.get()).isEmpty());
    }

    // The partners are stored in the order 3, 1, 2 and must be shown by "ordine". The second has a
    // link that is not https: it is still counted and listed, but pressing it opens nothing.
    void doveMettereTrePartner()
    {
        fondo_test::Ambiente amb;
        QVariantList partner;
        partner << QVariantMap{{"nome", "Terzo"}, {"url", "https://c.it"}, {"ordine", 3}}
                << QVariantMap{{"nome", "Primo"},
                               {"url", "https://a.it"},
                               {"descrizione", "Portafogli ETF a basso costo."},
                               {"nota", "Primi 6 mesi senza commissioni"},
                               {"ordine", 1}}
                << QVariantMap{{"nome", "Secondo"}, {"url", "javascript:alert(1)"}, {"ordine", 2}};
        amb.fx->store.put(QStringLiteral("app_config/partner_investimenti"), {{"partner", partner}});
        auto *card = amb.mostra(new DoveMettereCard, QSize(720, 1000));
        QVERIFY(fondo_test::finche([&] { return card->partner().size() == 3; }));
        QCOMPARE(card->findChild<QPushButton *>(QStringLiteral("doveMettereRobo"))->text(),
                 QStringLiteral("Scopri i 3 partner"));
        amb.fotografa(QStringLiteral("dove_mettere"));
        QVERIFY(amb.clicca(QStringLiteral("doveMettereRobo")));
        QVERIFY(fondo_test::finche([&] { return amb.unico(QStringLiteral("partnerSheet")) != nullptr; }));
        // visibili() sorts from top to bottom, so the indexes below check the order on the screen
        // and not the order of creation.
        auto box = fondo_test::visibili<QAbstractButton>(amb.finestra.get(), QStringLiteral("partnerInvestimento"));
        QCOMPARE(box.size(), 3);
        QCOMPARE(box.at(0)->accessibleName(), QStringLiteral("Primo"));
        QCOMPARE(box.at(2)->accessibleName(), QStringLiteral("Terzo"));
        amb.fotografa(QStringLiteral("foglio_partner"));
        // A partner whose link is not https closes the sheet and opens nothing.
        box.at(1)->click();
        QVERIFY(fondo_test::finche([&] { return VtModal::aperti(amb.finestra.get()).isEmpty(); }));
        // A few more turns after the sheet has closed, so that an address opened late would still
        // be noticed.
        scorri();
        QVERIFY(amb.fx->device.urlOpener->opened.isEmpty());
        // The sheet is opened again, and its buttons have to be fetched anew: those in box
        // belonged to the sheet that was closed.
        QVERIFY(amb.clicca(QStringLiteral("doveMettereRobo")));
        QVERIFY(fondo_test::finche([&] { return amb.unico(QStringLiteral("partnerSheet")) != nullptr; }));
        fondo_test::visibili<QAbstractButton>(amb.finestra.get(), QStringLiteral("partnerInvestimento")).at(0)->click();
        QVERIFY(fondo_test::finche([&] { return amb.fx->device.urlOpener->opened.size() == 1; }));
        QCOMPARE(amb.fx->device.urlOpener->opened.first().url, QUrl(QStringLiteral("https://a.it")));
        QVERIFY(VtModal::aperti(amb.finestra.get()).isEmpty());
    }

    void doveMettereSenzaPartner()
    {
        fondo_test::Ambiente amb;
        auto *card = amb.mostra(new DoveMettereCard);
        // An empty result and a result not loaded yet both leave the card without partners.
        // caricata() has a value only after loading, so the checks below concern a list known to
        // be empty.
        QVERIFY(fondo_test::finche([] { return PartnerService::instance().caricata().has_value(); }));
        scorri();
        auto *robo = card->findChild<QPushButton *>(QStringLiteral("doveMettereRobo"));
        QCOMPARE(robo->text(), QStringLiteral("In arrivo"));
        // With neither partners nor a general link, the button has nowhere to lead.
        QVERIFY(!robo->isEnabled());
        auto *mypos = card->findChild<QPushButton *>(QStringLiteral("doveMettereMypos"));
        QVERIFY(mypos->isEnabled());
        QVERIFY(amb.clicca(QStringLiteral("doveMettereMypos")));
        QVERIFY(fondo_test::finche([&] { return amb.fx->device.urlOpener->opened.size() == 1; }));
        QCOMPARE(amb.fx->device.urlOpener->opened.first().url.toString(), PartnerLinks::mypos());

        // With the robo-advisor link set, no partner opens that link.
        PartnerLinks::_sostituisci(std::nullopt, QStringLiteral("https://robo.example.it/via"));
        // A second card is built after the link has been set, so it works out its label and
        // enabled state with the new value.
        auto *altra = new DoveMettereCard;
        amb.mostra(altra);
        scorri();
        QVERIFY(amb.clicca(QStringLiteral("doveMettereRobo")));
        // The list still holds the address opened by the first card, so the new one makes two and
        // is read with last().
        QVERIFY(fondo_test::finche([&] { return amb.fx->device.urlOpener->opened.size() == 2; }));
        QCOMPARE(amb.fx->device.urlOpener->opened.last().url, QUrl(QStringLiteral("https://robo.example.it/via")));
    }

    // ---- the revenue limit ------------------------------------------------------------------

    void soglia_data()
    {
        // The state travels as an int because the column is declared that way. An empty message
        // means that the row does not check the text.
        QTest::addColumn<double>("ricavi");
        QTest::addColumn<double>("limite");
        QTest::addColumn<int>("stato");
        QTest::addColumn<double>("progresso");
        QTest::addColumn<QString>("messaggio");
        const auto verde = int(StatoSoglia::verde);
        const auto ambra = int(StatoSoglia::ambra);
        const auto rosso = int(StatoSoglia::rosso);
        const QString oltre85 = QStringLiteral("Hai superato il limite di ") + euroTestoFondo("85.000") +
                                QStringLiteral(": oltre questa soglia esci dal forfettario e il conto cambia.");
        QTest::newRow("72.000 su 85.000 verde")
            << 72000.0 << 85000.0 << verde << 72000.0 / 85000.0
            << QStringLiteral("Ti restano ") + euroTestoFondo("13.000") + " prima del limite.";
        // 72,250 / 85,000 is exactly 0.85 and still green: amber starts above 85%, as the next row
        // shows with 72,300.
        QTest::newRow("72.250 su 85.000 ancora verde") << 72250.0 << 85000.0 << verde << 0.85 << QString();
        QTest::newRow("72.300 su 85.000 ambra") << 72300.0 << 85000.0 << ambra << 72300.0 / 85000.0 << QString();
        // Reaching the limit is not exceeding it: the bar is full and 0 is left, but the state
        // stays amber.
        QTest::newRow("85.000 su 85.000 ambra, non oltre")
            << 85000.0 << 85000.0 << ambra << 1.0
            << QStringLiteral("Ti restano ") + euroTestoFondo("0") + " prima del limite.";
        // 86,000 / 85,000 is more than 1, so the progress is held at 1 and the message changes
        // from what is left to the limit exceeded.
        QTest::newRow("86.000 su 85.000 rosso") << 86000.0 << 85000.0 << rosso << 1.0 << oltre85;
        // A limit of 0 gives no ratio, so progress is 0 in this row and the next. Only the revenue
        // decides the state: none is green, any amount above 0 is red.
        QTest::newRow("limite 0 senza ricavi") << 0.0 << 0.0 << verde << 0.0 << QString();
        QTest::newRow("limite 0 con ricavi: rosso, barra vuota") << 10.0 << 0.0 << rosso << 0.0 << QString();
        // The thresholds follow the limit given: 86,000 is red against 85,000 but only 86%, so
        // amber, against 100,000.
        QTest::newRow("limite 100.000: 86.000 ambra")
            << 86000.0 << 100000.0 << ambra << 0.86
            << QStringLiteral("Ti restano ") + euroTestoFondo("14.000") + " prima del limite.";
        QTest::newRow("limite 100.000: 85.000 verde") << 85000.0 << 100000.0 << verde << 0.85 << QString();
        QTest::newRow("limite 100.000: oltre")
            << 100500.0 << 100000.0 << rosso << 1.0
            << QStringLiteral("Hai superato il limite di ") + euroTestoFondo("100.000") +
                   QStringLiteral(": oltre questa soglia esci dal forfettario e il conto cambia.");
    }

    void soglia()
    {
        QFETCH(double, ricavi);
        QFETCH(double, limite);
        QFETCH(int, stato);
        QFETCH(double, progresso);
        QFETCH(QString, messaggio);
        const SogliaLimiteCifre c = cifreSogliaLimite(ricavi, limite);
        QCOMPARE(int(c.stato), stato);
        QVERIFY(qFuzzyCompare(1.0 + c.progresso, 1.0 + progresso));
        // oltre and the red state must agree in every row, including the one with limit 0 and some
        // revenue.
        QCOMPARE(c.oltre, stato == int(StatoSoglia::rosso));
        if (!messaggio.isEmpty())
            QCOMPARE(c.messaggio, messaggio);
        // The card lives on the stack and is never shown; its labels can be read all the same,
        // because testoFondoDi() does not ask for visibility.
        SogliaLimiteCard card(ricavi, limite);
        QCOMPARE(testoFondoDi(&card, QStringLiteral("sogliaMessaggio")), c.messaggio);
        QCOMPARE(testoFondoDi(&card, QStringLiteral("sogliaLimite")), QStringLiteral("/ ") + euro(limite));
    }

    // Puts one card for each state in the same window: 52,000 is about 61% of the limit, 80,000
    // about 94% and 86,000 is over it.
    void sogliaInFinestra()
    {
        fondo_test::Ambiente amb;
        auto *box = new QWidget;
        auto *l = new QVBoxLayout(box);
        auto *verde = new SogliaLimiteCard(52000, 85000);
        auto *ambra = new SogliaLimiteCard(80000, 85000);
        auto *rossa = new SogliaLimiteCard(86000, 85000);
        l->addWidget(verde);
        l->addWidget(ambra);
        l->addWidget(rossa);
        l->addStretch(1);
        amb.mostra(box);
        // 90,000 of 100,000 is 90%, so raising the limit must bring the card back from red to
        // amber even though the revenue has grown.
        rossa->setValori(90000, 100000);
        QCOMPARE(rossa->cifre().stato, StatoSoglia::ambra);
        // Going back to red checks the change in the other direction and leaves the three states
        // together for the picture.
        rossa->setValori(86000, 85000);
        QCOMPARE(rossa->cifre().stato, StatoSoglia::rosso);
        amb.fotografa(QStringLiteral("soglia_limite"));
    }
};

// Registers the class while static objects are initialised, before main() runs. The shared main
// creates the object, runs it and deletes it; the class name is also what "-class" selects.
VT_TEST(FondoCardTest)
#include "tst_fondo_card.moc"
