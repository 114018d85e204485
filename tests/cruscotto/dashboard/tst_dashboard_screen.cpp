// The dashboard in a window over the local store: the flat-rate page of a
// user with payments, an overdue invoice and one without due date; the view
// built once every source of its figures has answered; a source
// that fails shown with "Riprova" while the others still count; the company
// view prefilled from the invoices, typing in its fields (an unreadable
// amount, a cleared field that new invoices leave alone); the change to the
// ordinary regime; the columns at a two-pane and a one-column width.
#include "arrotondamento.h"
#include "schermo_fixture.h"
#include "screens/commercialista/assistente_entry_card.h"
#include "screens/cruscotto/dashboard_screen.h"
#include "screens/fatture/crediti_scaduti_card.h"
#include "test_background.h"
#include "test_registry.h"
#include "theme/vantoro_theme.h"
#include "utils/numero_italiano.h"
#include "widgets/glass.h"
#include "widgets/vt_ui.h"

#include "platform/store/fault_injecting_store.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using vt_test::scorri;

namespace {

// The tests' "today". Due dates are read against it: 1 March 2026 is overdue and 1 December 2026
// is not, and the current year of the figures is 2026. Moving it changes what the screens below
// should show.
const QDateTime kAdessoDash(QDate(2026, 6, 20), QTime(10, 0));

// Advances the test clock in steps of 100 ms and calls scorri after each, until cond holds; 300
// rounds make 30 seconds of clock time. cond runs before the first step, so a state already
// reached costs nothing. Because it runs on every round, a caller's lambda can also record what it
// sees on the way.
template <typename F>
bool avanzaDash(vt_test::SchermoFixture &s, F cond, int giri = 300)
{
    for (int i = 0; i < giri; ++i) {
        if (cond())
            return true;
        s.clock->advance(100);
        scorri(3, 5);
    }
    return cond();
}

QVariantMap profiloDash(TipoSoggetto tipo)
{
    ProfiloFiscale p;
    p.tipoSoggetto = tipo;
    if (tipo == TipoSoggetto::societa) {
        p.ragioneSociale = QStringLiteral("Alfa Beta srl");
        p.formaSocietaria = QStringLiteral("SRL");
    }
    return p.toMap();
}

// No VAT here: importo equals imponibile. The number comes from the day of the year, so 1 February
// gives 32/2026, and two records of the same date would share a number: give each invoice of a
// test its own day. Without a scadenza the key is left out, not written as null.
QVariantMap archivioDash(const QDate &data, double imponibile, bool emessa, std::optional<QDate> scadenza)
{
    QVariantMap m{{"numero", QStringLiteral("%1/2026").arg(data.dayOfYear())},
                  {"data", data.startOfDay()},
                  {"importo", imponibile},
                  {"imponibile", imponibile},
                  {"emessa", emessa},
                  {"controparteNome", QStringLiteral("Rossi srl")}};
    if (scadenza)
        m.insert("scadenza", scadenza->startOfDay());
    return m;
}

QString testiDash(QWidget *w)
{
    QStringList t;
    // isVisibleTo does not ask whether the window itself is on screen, only whether a label is
    // hidden below w, so text in hidden parts of the page is left out. The line breaks keep a
    // search from matching across two labels.
    for (QLabel *l : w->findChildren<QLabel *>())
        if (l->isVisibleTo(w))
            t << l->text();
    return t.join(QLatin1Char('\n'));
}

} // namespace

// A test fills the local store, shows a DashboardScreen through the fixture and steps the clock
// until a condition on the page holds; then it reads both the figures and the child widgets.
// Records written before mostra belong to the first drawing, those written later must reach the
// page while it is open.
class TestDashboardScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { VtTheme::installa(); }

    // A new flat-rate user's year: three invoices issued in the app and
    // marked paid (they live only in the register) and one payment. The
    // revenue is the money received, as the cash journal shows it.
    void forfettarioFattureDelRegistroPagate()
    {
        vt_test::SchermoFixture s(kAdessoDash);
        // percorso gives paths below the user; with an empty argument it ends in a separator, and
        // chopped(1) takes that off to name the user document itself, where the profile is kept.
        s.fx->store.put(s.percorso(QString()).chopped(1), profiloDash(TipoSoggetto::forfettario));
        s.fx->store.put(s.percorso("incassi/a"),
                        {{"importo", 150.0}, {"data", QDateTime(QDate(2026, 3, 2), QTime(9, 0))}});
        // 800 + 926.5 + 500 = 2226.5, and the payment of 150 makes 2376.5. The wait below asks for
        // more than 2000, so the payment alone cannot end it. For the assistant the sum is rounded
        // to whole euros, 2377.
        const QList<std::pair<QString, double>> fatture{{"1", 800.0}, {"2", 926.5}, {"3", 500.0}};
        for (const auto &[numero, totale] : fatture)
            s.fx->store.put(s.percorso("fatture_emesse/e" + numero),
                            {{"numero", numero},
                             {"data", QDateTime(QDate(2026, 4, 1), QTime(9, 0))},
                             {"imponibile", totale},
                             {"imposta", 0.0},
                             {"totale", totale},
                             {"clienteNome", "Rossi"},
                             {"tipoDocumento", "TD01"},
                             {"pagata", true},
                             {"dataPagamento", QDateTime(QDate(2026, 5, 2), QTime(9, 0))}});
        auto *d = s.mostra(new DashboardScreen, QSize(1280, 860));
        QVERIFY(avanzaDash(s, [d] { return d->body()->isVisible() && d->dati().ricaviForfettario > 2000; }));
        QCOMPARE(d->dati().ricaviForfettario, 2376.5);
        const QString testi = testiDash(d);
        QVERIFY2(testi.contains(euro(2376.5)), qPrintable(testi));
        auto *assistente = d->findChild<AssistenteEntryCard *>();
        QCOMPARE(assistente->contesto().value("ricaviAnnoCorrente").toLongLong(), qint64(2377));
    }

    void forfettarioConIncassiEScadute()
    {
        vt_test::SchermoFixture s(kAdessoDash);
        s.fx->store.put(s.percorso(QString()).chopped(1), profiloDash(TipoSoggetto::forfettario));
        s.fx->store.put(s.percorso("incassi/a"),
                        {{"importo", 12000.0}, {"data", QDateTime(QDate(2026, 3, 2), QTime(9, 0))}});
        // x was due on 1 March and is overdue on 20 June; y has no due date and cannot be overdue,
        // so scadute() settles at 1.
        s.fx->store.put(s.percorso("fatture/x"), archivioDash(QDate(2026, 2, 1), 500, true, QDate(2026, 3, 1)));
        s.fx->store.put(s.percorso("fatture/y"), archivioDash(QDate(2026, 5, 1), 300, true, std::nullopt));
        auto *d = s.mostra(new DashboardScreen, QSize(1280, 860));
        QVERIFY(avanzaDash(
            s, [d] { return d->body()->isVisible() && d->dati().ricaviForfettario > 0 && d->scadute() == 1; }));
        auto *vista = qobject_cast<ForfettarioDashboard *>(d->body()->vista());
        QVERIFY(vista);
        QVERIFY(d->fontiInErrore().isEmpty());
        // The overdue card first, then the strip of the invoice without due date.
        auto *crediti = d->findChild<CreditiScadutiCard *>();
        QVERIFY(crediti->isVisible());
        auto *strip = d->findChild<ScadenzeDaCompletareCard *>();
        QVERIFY(strip->isVisible());
        QCOMPARE(strip->conteggio(), 1);
        QVERIFY(crediti->mapTo(d, QPoint(0, 0)).y() < strip->mapTo(d, QPoint(0, 0)).y());
        QVERIFY(strip->mapTo(d, QPoint(0, 0)).y() < vista->mapTo(d, QPoint(0, 0)).y());

        // The space before the euro sign in the expected label is a no-break one; a plain space
        // would not match.
        auto *pill = d->findChild<StatusPill *>(QStringLiteral("dashboardPillolaLimite"));
        QVERIFY(pill);
        // An overdue invoice and money to set aside: not "all under control".
        QCOMPARE(pill->label(), QStringLiteral("Sotto il limite 85.000\u00A0€"));
        auto *hero = d->findChild<HeroSalvadanaio *>();
        QVERIFY(hero);
        // The estimate's total is rounded to cents before the comparison, as the hero's figure is.
        // Nothing has been set aside in this test, so what remains is the full total.
        QCOMPARE(hero->figure().residuo, arrotondaCentesimi(vista->figure().esito.totale));
        auto *assistente = d->findChild<AssistenteEntryCard *>();
        QCOMPARE(assistente->contesto().value("ricaviAnnoCorrente").toLongLong(),
                 qint64(std::round(d->dati().ricaviForfettario)));
        const QString testi = testiDash(d);
        QVERIFY2(testi.contains(QStringLiteral("Proiezione fine anno")), qPrintable(testi));
        QVERIFY(testi.contains(QStringLiteral("Come ci arrivo")));
        // Two panes at this width: the assistant beside the hero.
        auto *colonne = d->findChild<DashboardColonne *>();
        QVERIFY(colonne->duePannelli());
        // The panes are laid out by the layout's next pass, a posted event.
        QVERIFY(avanzaDash(s, [colonne, d] {
            return colonne->destra()->mapTo(d, QPoint(0, 0)).x() > colonne->sinistra()->mapTo(d, QPoint(0, 0)).x();
        }));
        salvaScatto(d, QStringLiteral("forfettario_largo"));

        // One column in a narrow window.
        s.finestra->resize(560, 900);
        scorri();
        QVERIFY(avanzaDash(s, [colonne] { return !colonne->duePannelli(); }));
        QVERIFY(colonne->destra()->mapTo(d, QPoint(0, 0)).y() > colonne->sinistra()->mapTo(d, QPoint(0, 0)).y());
        salvaScatto(d, QStringLiteral("forfettario_stretto"));
    }

    // The cards read the receivables' whole list: settled invoices, overdue or
    // without a due date, count on neither; a reopened one and a partly paid
    // one count, with what is left on them (the reopened one keeps its
    // payment: nothing left).
    void saldateFuoriDalleCarte()
    {
        vt_test::SchermoFixture s(kAdessoDash);
        s.fx->store.put(s.percorso(QString()).chopped(1), profiloDash(TipoSoggetto::forfettario));
        QVariantMap pagataScaduta = archivioDash(QDate(2026, 1, 10), 700, true, QDate(2026, 2, 10));
        pagataScaduta.insert("pagata", true);
        s.fx->store.put(s.percorso("fatture/pagataScaduta"), pagataScaduta);
        QVariantMap pagataSenza = archivioDash(QDate(2026, 1, 11), 800, true, std::nullopt);
        pagataSenza.insert("pagata", true);
        s.fx->store.put(s.percorso("fatture/pagataSenza"), pagataSenza);
        QVariantMap riaperta = archivioDash(QDate(2026, 1, 12), 300, true, QDate(2026, 2, 12));
        riaperta.insert("pagata", true);
        riaperta.insert("riaperta", true);
        s.fx->store.put(s.percorso("fatture/riaperta"), riaperta);
        QVariantMap parziale = archivioDash(QDate(2026, 1, 13), 500, true, QDate(2026, 2, 13));
        parziale.insert("acconti", QVariantList{QVariantMap{{"data", QDateTime(QDate(2026, 2, 1), QTime(9, 0))},
                                                            {"importo", 200.0}}});
        s.fx->store.put(s.percorso("fatture/parziale"), parziale);
        s.fx->store.put(s.percorso("fatture/senza"), archivioDash(QDate(2026, 1, 14), 90, true, std::nullopt));
        auto *d = s.mostra(new DashboardScreen, QSize(1280, 860));
        QVERIFY(avanzaDash(s, [d] { return d->completo() && d->scadute() > 0; }));
        auto *crediti = d->findChild<CreditiScadutiCard *>();
        QCOMPARE(d->scadute(), 2);
        // riaperta is marked paid, so it adds 0; parziale adds 500 - 200 = 300. Two invoices are
        // counted, but the text is the one for 300 euros.
        QCOMPARE(crediti->findChild<QLabel *>(QStringLiteral("creditiScadutiTesto"))->text(),
                 CreditiScadutiCard::_testo(300));
        auto *strip = d->findChild<ScadenzeDaCompletareCard *>();
        // pagataSenza lacks a due date too but is settled, so only senza is counted.
        QCOMPARE(strip->conteggio(), 1);
        QVERIFY(strip->isVisible());
    }

    void accantonamentoSpostaIlHeroEPubblica()
    {
        vt_test::SchermoFixture s(kAdessoDash);
        s.fx->store.put(s.percorso(QString()).chopped(1), profiloDash(TipoSoggetto::forfettario));
        s.fx->store.put(s.percorso("incassi/a"),
                        {{"importo", 20000.0}, {"data", QDateTime(QDate(2026, 3, 2), QTime(9, 0))}});
        auto *d = s.mostra(new DashboardScreen, QSize(1280, 860));
        HeroSalvadanaio *hero = nullptr;
        QVERIFY(avanzaDash(s, [&] {
            hero = d->findChild<HeroSalvadanaio *>();
            return d->completo() && hero && hero->figure().residuo > 0;
        }));
        QCOMPARE(hero->figure().occhiello, QStringLiteral("Metti da parte ad oggi"));
        // Taken before the set-aside is written: the later check needs the amount due without it.
        const double dovuto = hero->figure().residuo;
        // The summary went to the user document.
        QVERIFY(avanzaDash(s, [&] {
            // Nothing in the test writes fondoTasse, so its presence shows that the screen
            // published it.
            return s.fx->store.read(s.percorso(QString()).chopped(1)).data().contains(QStringLiteral("fondoTasse"));
        }));

        s.fx->store.put(s.percorso("salvadanaio/v1"),
                        {{"importo", 500.0}, {"data", QDateTime(QDate(2026, 6, 1), QTime(12, 0))}});
        // Waits for accantonato to be exactly 500, the sign that the new record has reached the
        // page. The hero is looked up anew on each round, so the check does not rest on the
        // earlier widget still being there.
        QVERIFY(avanzaDash(s, [&] {
            hero = d->findChild<HeroSalvadanaio *>();
            return hero && hero->isVisible() && hero->figure().accantonato == 500;
        }));
        QCOMPARE(hero->figure().occhiello, QStringLiteral("Ti resta da mettere da parte"));
        // The difference is rounded once more, since subtracting doubles can leave a tail below
        // the cent.
        QCOMPARE(hero->figure().residuo, arrotondaCentesimi(dovuto - 500));
        QVERIFY(hero->figure().testo.contains(QStringLiteral(" ne hai già sistemati 500")));
        salvaScatto(d, QStringLiteral("accantonato"));
    }

    void fonteCheFallisceConRiprova()
    {
        vt_test::SchermoFixture s(kAdessoDash);
        s.fx->store.put(s.percorso(QString()).chopped(1), profiloDash(TipoSoggetto::forfettario));
        s.fx->store.put(s.percorso("incassi/a"),
                        {{"importo", 8000.0}, {"data", QDateTime(QDate(2026, 3, 2), QTime(9, 0))}});
        s.fx->store.put(s.percorso("f24/f"), {{"data", QDateTime(QDate(2026, 6, 1), QTime(0, 0))},
                                              {"totale", 100.0},
                                              {"tributi", QVariantList{}},
                                              {"pagato", true}});
        // Set before the screen is shown, so the first listen on incassi already fails. The handle
        // is kept to take the fault away later.
        const int guasto = s.fx->store.faults().failWith(FaultInjectingStore::Listen, s.percorso("incassi"),
                                                         QStringLiteral("unavailable"));
        auto *d = s.mostra(new DashboardScreen, QSize(1280, 860));
        // A failed source counts as an answer for completo(): the page is shown while one source
        // is in error. The single F24 proves that another list was read meanwhile.
        QVERIFY(avanzaDash(s, [d] {
            return !d->fontiInErrore().isEmpty() && d->dati().f24Anno.size() == 1 && d->completo() &&
                   d->body()->isVisible();
        }));
        QCOMPARE(d->fontiInErrore(), QStringList{QStringLiteral("gli incassi")});
        // The strip says so; the page still shows the figures of the others.
        auto *riprova = d->findChild<QPushButton *>(QStringLiteral("dashboardRiprova"));
        QVERIFY(riprova && riprova->isVisible());
        QVERIFY(testiDash(d).contains(QStringLiteral("Non riesco a leggere gli incassi")));
        QVERIFY(qobject_cast<ForfettarioDashboard *>(d->body()->vista()));
        QVERIFY(d->body()->isVisible());
        salvaScatto(d, QStringLiteral("errore"));

        // The fault goes first, or the retry would fail like the first attempt. Revenue above 0
        // can then only come from the payment of 8000, the only income in the store.
        s.fx->store.faults().remove(guasto);
        riprova->click();
        QVERIFY(avanzaDash(s, [d] { return d->fontiInErrore().isEmpty() && d->dati().ricaviForfettario > 0; }));
        QVERIFY(!d->findChild<QPushButton *>(QStringLiteral("dashboardRiprova")));
    }

    // A money figure is drawn only once every source it depends on has
    // answered: while one is late the page keeps its spinner, and the first
    // revenue it shows is already the true one (never the payments alone,
    // then the register's money added under the user's eyes).
    void figureSoloAFontiComplete_data()
    {
        // fonte is a path below the user, handed to percorso and then to the delay. It has to
        // match the path its source listens on: if it does not, nothing is late and the checks on
        // the waiting page fail.
        QTest::addColumn<QString>("fonte");
        QTest::newRow("incassi in ritardo") << QStringLiteral("incassi");
        QTest::newRow("archivio in ritardo") << QStringLiteral("fatture");
        QTest::newRow("pagate del registro in ritardo") << QStringLiteral("fatture_emesse/_prima_nota");
        QTest::newRow("bilanci in ritardo") << QStringLiteral("bilanci");
        QTest::newRow("F24 in ritardo") << QStringLiteral("f24");
        QTest::newRow("accantonamenti in ritardo") << QStringLiteral("salvadanaio");
    }
    void figureSoloAFontiComplete()
    {
        QFETCH(QString, fonte);
        vt_test::SchermoFixture s(kAdessoDash);
        s.fx->store.put(s.percorso(QString()).chopped(1), profiloDash(TipoSoggetto::forfettario));
        s.fx->store.put(s.percorso("incassi/a"),
                        {{"importo", 12000.0}, {"data", QDateTime(QDate(2026, 3, 2), QTime(9, 0))}});
        s.fx->store.put(s.percorso("fatture/x"), archivioDash(QDate(2026, 2, 1), 500, true, std::nullopt));
        s.fx->store.put(s.percorso("fatture_emesse/e1"),
                        {{"numero", "7"},
                         {"data", QDateTime(QDate(2026, 4, 1), QTime(9, 0))},
                         {"imponibile", 800.0},
                         {"imposta", 0.0},
                         {"totale", 800.0},
                         {"clienteNome", "Rossi"},
                         {"tipoDocumento", "TD01"},
                         {"pagata", true},
                         {"dataPagamento", QDateTime(QDate(2026, 5, 2), QTime(9, 0))}});
        // The source is held back for 5 seconds. Before the checks the clock moves at most 1.5
        // seconds for the profile and 0.8 in the loop, 2.3 in all, so the late answer cannot have
        // come. Any longer wait there has to stay under the delay.
        s.fx->store.faults().delay(FaultInjectingStore::Listen, s.percorso(fonte), 5000);
        auto *d = s.mostra(new DashboardScreen, QSize(1280, 860));
        QVERIFY(avanzaDash(
            s, [d] { return d->profiloArrivato(); }, 15));
        // Every other source has had time to answer; the late one has not.
        for (int i = 0; i < 8; ++i) {
            s.clock->advance(100);
            scorri(3, 5);
        }
        QVERIFY(!d->completo());
        QVERIFY(!d->body()->isVisible());
        QVERIFY(!d->findChild<HeroSalvadanaio *>());
        QVERIFY2(!testiDash(d).contains(QStringLiteral("Incassato")), qPrintable(testiDash(d)));
        QVERIFY(d->findChild<QWidget *>(QStringLiteral("dashboardAttesa"))->isVisible());

        // -1 means not seen yet. The lambda notes the revenue the first time it finds the body
        // visible: a page that opened on 12000 and then corrected itself would end on the right
        // figure but still fail on primo.
        double primo = -1;
        QVERIFY(avanzaDash(s, [&] {
            if (primo < 0 && d->body()->isVisible())
                primo = d->dati().ricaviForfettario;
            return d->completo() && d->body()->isVisible();
        }));
        // 12000 received, 500 from the archive invoice and 800 from the paid register invoice.
        QCOMPARE(primo, 13300.0);
        QCOMPARE(d->dati().ricaviForfettario, 13300.0);
        QVERIFY(testiDash(d).contains(euro(13300.0)));
        QVERIFY(!d->findChild<QWidget *>(QStringLiteral("dashboardAttesa"))->isVisible());
    }

    // Last year's lists are one more source of the money figures: the first
    // hero drawn already counts last year's balance still to pay.
    void saldoAnnoPrecedenteGiaNelPrimoDisegno()
    {
        vt_test::SchermoFixture s(kAdessoDash);
        s.fx->store.put(s.percorso(QString()).chopped(1), profiloDash(TipoSoggetto::forfettario));
        s.fx->store.put(s.percorso("incassi/a"),
                        {{"importo", 8000.0}, {"data", QDateTime(QDate(2026, 3, 2), QTime(9, 0))}});
        // The only record of 2025 in the store, so the previous year's balance checked below comes
        // from these 20000.
        s.fx->store.put(s.percorso("incassi/p"),
                        {{"importo", 20000.0}, {"data", QDateTime(QDate(2025, 3, 2), QTime(9, 0))}});
        auto *d = s.mostra(new DashboardScreen, QSize(1280, 860));
        std::optional<QString> primo;
        QVERIFY(avanzaDash(s, [&] {
            if (!primo && d->body()->isVisible()) {
                const auto *hero = d->findChild<HeroSalvadanaio *>();
                // If the body showed without a hero, primo becomes an empty text and the search
                // below fails with a message instead of reading a null pointer. The lambda sets
                // primo before it can return true, so the later dereference has a value.
                primo = hero ? hero->figure().testo : QString();
            }
            return d->completo() && d->body()->isVisible();
        }));
        QVERIFY(d->dati().saldoPrecedente && d->dati().saldoPrecedente->importo > 0);
        QVERIFY2(primo->contains(QStringLiteral("Il saldo 2025 ancora da versare")), qPrintable(*primo));
    }

    void senzaProfilo()
    {
        vt_test::SchermoFixture s(kAdessoDash);
        // No user document is written, so there is no profile to read. profiloArrivato() has to
        // become true all the same, or the page would go on waiting instead of inviting the user
        // to set one up.
        auto *d = s.mostra(new DashboardScreen, QSize(1280, 860));
        QVERIFY(avanzaDash(s, [d] { return d->profiloArrivato() && d->body()->vista(); }));
        QVERIFY(qobject_cast<VtVuoto *>(d->body()->vista()));
        QVERIFY(testiDash(d).contains(QStringLiteral("Imposta il tuo profilo fiscale")));
    }

    void societaPrecompilataEDigitata()
    {
        vt_test::SchermoFixture s(kAdessoDash);
        s.fx->store.put(s.percorso(QString()).chopped(1), profiloDash(TipoSoggetto::societa));
        s.fx->store.put(s.percorso("fatture/e1"), archivioDash(QDate(2026, 2, 1), 120000, true, QDate(2026, 12, 1)));
        // The field is prefilled in whole euros: 80000.4 becomes "80000".
        s.fx->store.put(s.percorso("fatture/p1"), archivioDash(QDate(2026, 2, 2), 80000.4, false, QDate(2026, 12, 1)));
        auto *d = s.mostra(new DashboardScreen, QSize(1280, 860));
        SocietaDashboard *v = nullptr;
        // v stays null while the body holds no company view, hence the test on v first. Waiting
        // for the costs makes sure the invoices have arrived, not only the profile.
        QVERIFY(avanzaDash(s, [&] {
            v = qobject_cast<SocietaDashboard *>(d->body()->vista());
            return v && v->campi()->campoCosti()->text() == QStringLiteral("80000");
        }));
        QLineEdit *ricavi = v->campi()->campoRicavi();
        QLineEdit *costi = v->campi()->campoCosti();
        QCOMPARE(ricavi->text(), QStringLiteral("120000"));
        QVERIFY(testiDash(d).contains(QStringLiteral("Precompilato da fatture 2026. Puoi correggerlo")));
        QVERIFY(testiDash(d).contains(QStringLiteral("Alfa Beta srl")));
        QCOMPARE(v->contesto().value("utile").toLongLong(), 40000);
        salvaScatto(d, QStringLiteral("societa"));

        // An amount it cannot read: the field says so, the estimate keeps the
        // last readable one ("5", typed just before).
        ricavi->selectAll();
        // The keys arrive one at a time: "5" is read as 5, then "5," is no amount yet and leaves 5
        // in force. The next key makes "5,5", read with the decimal comma as 5.5.
        QTest::keyClicks(ricavi, QStringLiteral("5,"));
        auto *errore = d->findChild<QLabel *>(QStringLiteral("dashboardRicaviErrore"));
        QVERIFY(errore->isVisible());
        QCOMPARE(v->_r(), 5.0);
        QCOMPARE(v->stima().esito.ricavi, 5.0);
        QTest::keyClicks(ricavi, QStringLiteral("5"));
        QVERIFY(!errore->isVisible());
        QCOMPARE(v->_r(), 5.5);
        // A second separator is refused.
        QTest::keyClicks(ricavi, QStringLiteral("."));
        QCOMPARE(ricavi->text(), QStringLiteral("5,5"));

        // Cleared by the user: new invoices leave it empty, the costs follow.
        ricavi->selectAll();
        QTest::keyClick(ricavi, Qt::Key_Backspace);
        QCOMPARE(ricavi->text(), QString());
        // An empty field counts as 0, unlike an unreadable one, which keeps the last value.
        QCOMPARE(v->_r(), 0.0);
        s.fx->store.put(s.percorso("fatture/e2"), archivioDash(QDate(2026, 3, 1), 30000, true, QDate(2026, 12, 1)));
        s.fx->store.put(s.percorso("fatture/p2"), archivioDash(QDate(2026, 3, 2), 10000, false, QDate(2026, 12, 1)));
        // 80000.4 + 10000 gives 90000.4, shown as 90000. The costs are waited for because they
        // prove that new invoices reached the fields; only then does a revenue field that is still
        // empty mean something.
        QVERIFY(avanzaDash(s, [costi] { return costi->text() == QStringLiteral("90000"); }));
        QCOMPARE(ricavi->text(), QString());
        // Each field has its own flag: clearing one counts as a change and stops its prefill,
        // while the other keeps following the invoices.
        QVERIFY(v->campi()->ricaviModificati());
        QVERIFY(!v->campi()->costiModificati());
        // 0 revenue less 90000, the whole euros in the field and not the 90000.4 of the invoices.
        // The loss gives a percentage of 0.
        QCOMPARE(v->stima().esito.utile, -90000.0);
        QCOMPARE(v->stima().percentuale, 0);

        // The profile changes to the ordinary regime: a new view, prefilled again.
        s.fx->store.put(s.percorso(QString()).chopped(1), profiloDash(TipoSoggetto::ordinario));
        OrdinarioDashboard *o = nullptr;
        // The cast gives null until the new view is in place. v, ricavi and costi belong to the
        // view it replaces and are not used from here on.
        QVERIFY(avanzaDash(s, [&] { return (o = qobject_cast<OrdinarioDashboard *>(d->body()->vista())) != nullptr; }));
        // 120000 + 30000: the revenue cleared in the company view is not carried over.
        QCOMPARE(o->campi()->campoRicavi()->text(), QStringLiteral("150000"));
        QCOMPARE(o->campi()->campoCosti()->text(), QStringLiteral("90000"));
        QVERIFY(testiDash(d).contains(QStringLiteral("Regime ordinario")));
        QCOMPARE(o->contesto().value("ricavi").toLongLong(), 150000);
        // Typed at the end of "90000", the 0 makes 900000, and the context follows without a step
        // of the clock.
        QTest::keyClicks(o->campi()->campoCosti(), QStringLiteral("0"));
        QCOMPARE(o->contesto().value("costi").toLongLong(), 900000);
        salvaScatto(d, QStringLiteral("ordinario"));
        s.finestra->resize(560, 900);
        scorri();
        salvaScatto(d, QStringLiteral("ordinario_stretto"));
    }

private:
    // For a look at the page: set VT_DASHBOARD_SCATTI to a folder.
    static void salvaScatto(QWidget *w, const QString &nome)
    {
        // Without the variable nothing is saved, so a normal run writes no pictures. The folder
        // must exist already, since saving a pixmap does not create it, and a repeated name
        // overwrites the earlier picture.
        const QString cartella = qEnvironmentVariable("VT_DASHBOARD_SCATTI");
        if (cartella.isEmpty())
            return;
        scorri();
        w->window()->grab().save(cartella + QLatin1Char('/') + nome + QStringLiteral(".png"));
    }
};

VT_TEST(TestDashboardScreen)
#include "tst_dashboard_screen.moc"
