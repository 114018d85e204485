// The profile page: how it loads (found, none, failing, slow, a late answer
// after typing), what its save writes and keeps, the fiscal blocks by
// regime, the other income through the Italian number reader, the issuer
// strip, the certificate applied to the state, and the activities proposed
// from a fake company register.
#include "accesso/shell/shell_support.h"
#include "registro_finto.h"
#include "test_await.h"
#include "test_registry.h"

#include "screens/profilo/profilo_screen.h"
#include "services/fisco/profilo_service.h"
#include "services/fisco/rates_config.h"
#include "widgets/vt_dialog.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_modal.h"

#include "platform.h"
#include "store/fault_injecting_store.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

using namespace shell_test;

// QTest columns and QFETCH carry values inside QVariant, which needs these enums known as
// metatypes. The declarations stand outside the namespaces and ahead of the first use.
Q_DECLARE_METATYPE(TipoSoggetto)
Q_DECLARE_METATYPE(CassaInps)

namespace {

// A stored profile whose regime, scheme and VAT period differ from the page's initial values, so a
// load that did nothing would be noticed. It also holds an activity id outside the catalogue and a
// key the page does not know, for the tests on what a save keeps. It has no legal form on purpose
// of the default checked after loading.
QVariantMap profiloSalvato()
{
    return {{"tipoSoggetto", "ordinario"}, {"coeffKey", "professionisti"},
            {"coefficiente", 0.78},        {"cassa", "commercianti"},
            {"periodicitaIva", "mensile"}, {"ragioneSociale", "MARIO ROSSI"},
            {"pIva", "12345678901"},       {"altriRedditi", 1234.5},
            {"indirizzo", "Via Po 2"},     {"codiceDestinatario", "ABC1234"},
            {"pec", "rossi@pec.it"},       {"oggettoSociale", QVariantList{"software_produzione", "sconosciuta"}},
            {"chiaveFutura", "resta"}};
}

} // namespace

// Profiles are put straight into the fixture's store, and the page reads them when it opens, so a
// test sets up data and faults first and creates the page afterwards. Time-outs and delays run on
// the fixture's clock, which moves when a test advances it.
class ProfiloScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Ambiente> m_amb;
    // The same object is handed to Platform, so a test can fill in records and errors here and
    // read back which numbers the page looked up.
    std::shared_ptr<RegistroFinto> m_registro;

    // Shows the page without waiting for it. Tests with a failing or slow read need this, because
    // caricato does not become true there until a retry.
    ProfiloScreen *apri() { return m_amb->mostra(new ProfiloScreen); }
    ProfiloScreen *apriCaricata()
    {
        auto *s = apri();
        if (!finche([&] { return s->caricato; }))
            return nullptr;
        return s;
    }
    FaultInjectingStore &guasti() { return m_amb->fx->store.faults(); }
    // Writes past the page, directly into the user's document; it has to run before the page opens
    // to be part of its first read.
    void salvaProfilo(const QVariantMap &p) { m_amb->fx->store.put(m_amb->utente(), {{"profilo", p}}); }
    // Reads what is really stored, not what the page shows. Without a stored profile the result is
    // an empty map.
    QVariantMap letto() { return m_amb->fx->store.read(m_amb->utente()).data().value("profilo").toMap(); }
    // Whatever message is on screen is returned at once. A test that expects a second, different
    // one clears the bar in between.
    QString snack(QWidget *w)
    {
        auto *msg = VtMessenger::of(w);
        finche([&] { return !msg->corrente().isEmpty(); });
        return msg->corrente();
    }
    // The search starts at the top-level window of w, so it also finds widgets placed outside the
    // page itself. It returns null when the name or the type does not match.
    template <typename T = QWidget>
    T *trova(QWidget *w, const QString &nome)
    {
        return w->window()->findChild<T *>(nome);
    }
    // Takes the last modal in the open list whatever its name, so the callers compare the object
    // name themselves. Null means that none opened in time.
    VtModal *dialogoAperto(QWidget *w)
    {
        VtModal *d = nullptr;
        finche([&] {
            const auto aperti = VtModal::aperti(w);
            d = aperti.isEmpty() ? nullptr : aperti.last();
            return d != nullptr;
        });
        return d;
    }
    // True means that the save has ended, not that it succeeded: salvando also drops after a
    // failed write or a refused field. The tests read the message or the store to learn the
    // outcome.
    bool salva(ProfiloScreen *s)
    {
        trova<QPushButton>(s, "profiloSalva")->click();
        return finche([&] { return !s->salvando; });
    }

private slots:
    void initTestCase() { VtTheme::installa(); }
    void init()
    {
        m_amb = std::make_unique<Ambiente>();
        // The fake register is built on the environment's functions, so the environment comes
        // first. It then takes their place in Platform, which must happen before a page is opened.
        m_registro = std::make_shared<RegistroFinto>(m_amb->fx->functions);
        Platform::setFunctions(m_registro);
        // The rates service is a singleton; resetting it before and after each test keeps a
        // configuration from passing between tests.
        RatesService::instance().reset();
    }
    void cleanup()
    {
        // Released in the reverse order of init(): first the register, then the environment whose
        // functions it was given.
        m_registro.reset();
        m_amb.reset();
        RatesService::instance().reset();
    }

    // ---- loading ----

    void caricaProfiloSalvato()
    {
        salvaProfilo(profiloSalvato());
        auto *s = apriCaricata();
        QVERIFY(s);
        QCOMPARE(s->tipoSoggetto, TipoSoggetto::ordinario);
        QCOMPARE(s->cassa, CassaInps::commercianti);
        QCOMPARE(s->periodicitaIva, PeriodicitaIva::mensile);
        QCOMPARE(s->ragioneSocialeCtrl->text(), QStringLiteral("MARIO ROSSI"));
        // The stored 1234.5 is shown with a decimal point and two digits. Saving must read this
        // text back as the same amount, as the test on untouched keys confirms.
        QCOMPARE(s->altriRedditiCtrl->text(), QStringLiteral("1234.50"));
        // The stored profile names no legal form, so the page's default stays.
        QCOMPARE(s->formaSocietaria, QStringLiteral("SRL"));
        // An id no longer in the catalogue counts but has no chip.
        QCOMPARE(s->oggettoSociale, (QStringList{"software_produzione", "sconosciuta"}));
        QVERIFY(trova(s, "profiloPagina")->isVisible());
        QVERIFY(trova<QPushButton>(s, "profiloSalva")->isEnabled());
        // One known and one unknown id make 2: the text counts the ids held, not the chips that
        // can be seen.
        QCOMPARE(trova<QLabel>(s, "profiloContoAttivitaTesto")->text(),
                 QStringLiteral("2 attività segnate: in fattura potrai scegliere solo queste."));
    }

    void senzaProfiloValoriIniziali()
    {
        auto *s = apriCaricata();
        QVERIFY(s);
        QCOMPARE(s->tipoSoggetto, TipoSoggetto::forfettario);
        QCOMPARE(s->coeffKey, QStringLiteral("professionisti"));
        QCOMPARE(s->cassa, CassaInps::gestioneSeparata);
        QCOMPARE(s->periodicitaIva, PeriodicitaIva::trimestrale);
        QVERIFY(s->ragioneSocialeCtrl->text().isEmpty());
        // A user without a profile is a normal case: the page loads with its initial values and
        // reports no error.
        QVERIFY(!s->erroreCaricamento);
        QCOMPARE(trova<QLabel>(s, "profiloContoAttivitaTesto")->text(),
                 QStringLiteral("Nessuna attività segnata: nessun controllo in emissione."));
    }

    void letturaFallitaMostraRiprova()
    {
        salvaProfilo(profiloSalvato());
        // The final 1 limits the fault to a single read, so the press on "Riprova" later succeeds
        // with no further setup.
        guasti().failWith(FaultInjectingStore::Get, m_amb->utente(), QStringLiteral("unavailable"), 1);
        auto *s = apri();
        QVERIFY(finche([&] { return s->erroreCaricamento.has_value(); }));
        QVERIFY(!s->caricato);
        QVERIFY(!trova(s, "profiloPagina")->isVisible());
        QVERIFY(s->erroreCaricamento->contains(QStringLiteral("unavailable")));
        // "Riprova" is on screen, not pushed below the fold by the hidden page.
        auto *riprova = trova<QPushButton>(s, "erroreCaricamentoRiprova");
        scorri();
        // The button's lower edge is mapped into window coordinates and must not exceed the
        // window's height.
        QVERIFY(riprova->mapTo(s->window(), QPoint(0, riprova->height())).y() <= s->window()->height());
        // Nothing to save over the stored profile while it could not be read.
        vt_test::await(s->_save());
        // The save is called directly because its page is hidden. At this point the fields hold
        // initial values, so a write would have replaced "ordinario" with "forfettario" and
        // emptied the name.
        QCOMPARE(letto().value("ragioneSociale").toString(), QStringLiteral("MARIO ROSSI"));
        QCOMPARE(letto().value("tipoSoggetto").toString(), QStringLiteral("ordinario"));
        trova<QPushButton>(s, "erroreCaricamentoRiprova")->click();
        QVERIFY(finche([&] { return s->caricato; }));
        QCOMPARE(s->ragioneSocialeCtrl->text(), QStringLiteral("MARIO ROSSI"));
        QVERIFY(trova(s, "profiloPagina")->isVisible());
    }

    void letturaLentaPoiRispostaTardiva()
    {
        salvaProfilo(profiloSalvato());
        // The first read answers after 15000 on the fake clock, later than the page's limit of
        // 10000; the 1 leaves the second read without delay.
        guasti().delay(FaultInjectingStore::Get, m_amb->utente(), 15000, 1);
        auto *s = apri();
        // The clock may move only after the read has begun. Advanced sooner, the time would pass
        // before the delay and the limit had started to count.
        QVERIFY(finche([&] { return guasti().count(FaultInjectingStore::Get) >= 1; }));
        scorri();
        // At 9999 the page must still be waiting; the single step further on reaches 10000 and
        // brings the time-out, which fixes the limit exactly.
        m_amb->clock->advance(9999);
        scorri();
        QVERIFY(!s->erroreCaricamento);
        QVERIFY(trova(s, "profiloAttesa")->isVisible());
        m_amb->clock->advance(1);
        QVERIFY(finche([&] { return s->erroreCaricamento.has_value(); }));
        QVERIFY(s->erroreCaricamento->contains(QStringLiteral("TimeoutException")));
        QVERIFY(!s->caricato);
        // "Riprova": the second read answers at once, the user starts typing.
        trova<QPushButton>(s, "erroreCaricamentoRiprova")->click();
        QVERIFY(finche([&] { return s->caricato; }));
        // Name and regime are changed to values that differ from the stored ones, so an overwrite
        // by the late answer would be seen in both.
        s->ragioneSocialeCtrl->setText(QStringLiteral("NUOVO NOME"));
        s->scegliTipo(TipoSoggetto::societa);
        // The first read answers late: it never overwrites what was typed.
        m_amb->clock->advance(5000);
        // The clock now stands at 10000 + 5000 = 15000, when the first read is due. The events are
        // run so that its answer can arrive before the checks; without this they would pass too
        // early to prove anything.
        scorri(10);
        QCOMPARE(s->ragioneSocialeCtrl->text(), QStringLiteral("NUOVO NOME"));
        QCOMPARE(s->tipoSoggetto, TipoSoggetto::societa);
        QVERIFY(!s->erroreCaricamento);
    }

    // ---- save ----

    void salvaMantieneLeChiaviNonModificate()
    {
        salvaProfilo(profiloSalvato());
        auto *s = apriCaricata();
        QVERIFY(s);
        // Blanks at both ends must be cut on saving, while those between the words stay.
        s->ragioneSocialeCtrl->setText(QStringLiteral("  ROSSI MARIO SRL "));
        QVERIFY(salva(s));
        QCOMPARE(snack(s), QStringLiteral("Profilo salvato"));
        const QVariantMap p = letto();
        QCOMPARE(p.value("ragioneSociale").toString(), QStringLiteral("ROSSI MARIO SRL"));
        QCOMPARE(p.value("codiceDestinatario").toString(), QStringLiteral("ABC1234"));
        QCOMPARE(p.value("pec").toString(), QStringLiteral("rossi@pec.it"));
        QCOMPARE(p.value("chiaveFutura").toString(), QStringLiteral("resta"));
        // The field was not touched, so its text "1234.50" went through the number reader. A point
        // before two digits is a decimal one here; taken for a thousands point it would have given
        // 123450.
        QCOMPARE(p.value("altriRedditi").toDouble(), 1234.5);
        // Unknown activity ids are dropped, the rest in catalogue order.
        QCOMPARE(p.value("oggettoSociale").toList(), (QVariantList{"software_produzione"}));
    }

    void salvaUnaVolta()
    {
        auto *s = apriCaricata();
        QVERIFY(s);
        // The delayed commit holds the save open until the clock is advanced, which gives the test
        // a stable moment to look at the disabled button and press again.
        guasti().delay(FaultInjectingStore::Commit, m_amb->utente(), 1000, 1);
        auto *bottone = trova<QPushButton>(s, "profiloSalva");
        bottone->click();
        QVERIFY(finche([&] { return s->salvando; }));
        QVERIFY(!bottone->isEnabled());
        vt_test::await(s->_save()); // a second press while saving does nothing
        m_amb->clock->advance(1000);
        QVERIFY(finche([&] { return !s->salvando; }));
        // Commits are counted at the store, so a second write with the same content would be
        // noticed as well.
        QCOMPARE(guasti().count(FaultInjectingStore::Commit), 1);
    }

    void salvataggioFallito()
    {
        auto *s = apriCaricata();
        QVERIFY(s);
        guasti().failWith(FaultInjectingStore::Commit, m_amb->utente(), QStringLiteral("unavailable"), 1);
        s->ragioneSocialeCtrl->setText(QStringLiteral("ROSSI"));
        // This passes although the write fails, since salva() waits for the end of the attempt;
        // the message below tells the failure.
        QVERIFY(salva(s));
        QVERIFY(snack(s).startsWith(QStringLiteral("Impossibile salvare il profilo. Riprova. (")));
        QVERIFY(snack(s).contains(QStringLiteral("unavailable")));
        // The typed name must survive the failure, so that the user can press save again without
        // retyping.
        QCOMPARE(s->ragioneSocialeCtrl->text(), QStringLiteral("ROSSI"));
    }

    // ---- fiscal blocks by regime ----

    void blocchiPerRegime_data()
    {
        QTest::addColumn<TipoSoggetto>("tipo");
        QTest::addColumn<QStringList>("visibili");
        QTest::addColumn<QStringList>("nascosti");
        QTest::addColumn<QVariantMap>("salvati");
        // A null QVariant in the expected map asks for a key that is present and holds null.
        const QVariant nullo = QVariant::fromValue(nullptr);
        // The test types other income and sets the quarterly option before choosing the regime.
        // Here both must be cleared in what is stored: 52.000 becomes 0, the option false and the
        // VAT period null.
        QTest::newRow("forfettario: search and group, pension scheme; no VAT period, no legal form")
            << TipoSoggetto::forfettario << QStringList{"profiloBloccoForfettario", "profiloBloccoCassa"}
            << QStringList{"profiloBloccoSocieta", "profiloBloccoOrdinario", "profiloBloccoIva"}
            << QVariantMap{{"periodicitaIva", nullo},
                           {"ivaTrimestralePerOpzione", false},
                           {"formaSocietaria", nullo},
                           {"altriRedditi", 0.0}};
        // This is the one regime of the three that keeps the typed income, so 52.000 is stored as
        // 52000.
        QTest::newRow("ordinario: pension scheme, other income, VAT period")
            << TipoSoggetto::ordinario
            << QStringList{"profiloBloccoCassa", "profiloBloccoOrdinario", "profiloBloccoIva"}
            << QStringList{"profiloBloccoForfettario", "profiloBloccoSocieta"}
            << QVariantMap{{"periodicitaIva", "trimestrale"},
                           {"ivaTrimestralePerOpzione", true},
                           {"formaSocietaria", nullo},
                           {"altriRedditi", 52000.0}};
        // The pension block is hidden, yet the scheme is still written with its initial value
        // "separata"; the other income, hidden as well, is stored as 0.
        QTest::newRow("società: legal form and name, VAT period; no pension scheme")
            << TipoSoggetto::societa << QStringList{"profiloBloccoSocieta", "profiloBloccoIva"}
            << QStringList{"profiloBloccoForfettario", "profiloBloccoCassa", "profiloBloccoOrdinario"}
            << QVariantMap{{"periodicitaIva", "trimestrale"},
                           {"ivaTrimestralePerOpzione", true},
                           {"formaSocietaria", "SRL"},
                           {"altriRedditi", 0.0},
                           {"cassa", "separata"}};
    }
    void blocchiPerRegime()
    {
        QFETCH(TipoSoggetto, tipo);
        QFETCH(QStringList, visibili);
        QFETCH(QStringList, nascosti);
        QFETCH(QVariantMap, salvati);
        auto *s = apriCaricata();
        QVERIFY(s);
        // Set while the page still has its initial regime, so each row shows what the chosen
        // regime keeps and what it clears.
        s->altriRedditiCtrl->setText(QStringLiteral("52.000"));
        s->ivaTrimestralePerOpzione = true;
        // The button's name is built from the regime's key, so the choice goes through the same
        // click a user makes.
        trova<QAbstractButton>(s, QStringLiteral("profiloTipo_") + TipoSoggettoX::key(tipo))->click();
        QCOMPARE(s->tipoSoggetto, tipo);
        for (const QString &n : visibili)
            QVERIFY2(trova(s, n)->isVisible(), qPrintable(n));
        for (const QString &n : nascosti)
            QVERIFY2(!trova(s, n)->isVisible(), qPrintable(n));
        QVERIFY(salva(s));
        const QVariantMap p = letto();
        // Only the listed keys are compared. For an expected null, contains() is needed as well:
        // value() on an absent key also gives a null QVariant, and a key never written would
        // otherwise pass as a cleared one.
        for (auto it = salvati.cbegin(); it != salvati.cend(); ++it) {
            // A cleared key is stored as null.
            const bool uguale = it.value().isNull() ? p.contains(it.key()) && p.value(it.key()).isNull()
                                                    : p.value(it.key()) == it.value();
            QVERIFY2(uguale, qPrintable(it.key() + QStringLiteral(": ") + p.value(it.key()).toString()));
        }
    }

    void paginaLungaNonSchiacciata()
    {
        // The fund's notes, the birth date and the rate make the page long:
        // the scroll area must give it its full height, not the minimum.
        auto *s = apriCaricata();
        QVERIFY(s);
        // The other-income field measured at the end is shown for this regime, so it has to be
        // chosen first.
        s->scegliTipo(TipoSoggetto::ordinario);
        s->scegliCassa(QStringLiteral("prof:enpam"));
        scorri(10);
        auto *area = s->findChild<QScrollArea *>();
        QWidget *w = area->widget();
        // Wrapped texts make the needed height depend on the width, so the page is measured at the
        // width it has now. A smaller height would mean that the scroll area squeezed its content
        // instead of scrolling it.
        QVERIFY(w->height() >= w->heightForWidth(w->width()));
        QVERIFY(s->altriRedditiCtrl->height() >= s->altriRedditiCtrl->minimumSizeHint().height());
    }

    // When leggibile is false the salvato column is not used: the test then expects the amount
    // stored before to be unchanged.
    void altriRedditi_data()
    {
        QTest::addColumn<QString>("digitato");
        QTest::addColumn<bool>("leggibile");
        QTest::addColumn<double>("salvato");
        // A point followed by three digits separates thousands, so the result is 52000 and not 52.
        QTest::newRow("thousands point") << QStringLiteral("52.000") << true << 52000.0;
        QTest::newRow("thousands point and decimal comma") << QStringLiteral("52.000,50") << true << 52000.5;
        QTest::newRow("plain digits") << QStringLiteral("52000") << true << 52000.0;
        // The sign and the blanks are dropped and the comma is the decimal mark: "€ 1 234,50"
        // gives 1234.5.
        QTest::newRow("euro sign and blanks") << QStringLiteral("€ 1 234,50") << true << 1234.5;
        QTest::newRow("blank is no other income") << QStringLiteral("  ") << true << 0.0;
        // A negative amount can be read, so no error is shown; it is stored as 0.
        QTest::newRow("a negative amount counts as none") << QStringLiteral("-300") << true << 0.0;
        QTest::newRow("letters are an error on the field") << QStringLiteral("cinquantamila") << false << 0.0;
    }
    void altriRedditi()
    {
        QFETCH(QString, digitato);
        QFETCH(bool, leggibile);
        QFETCH(double, salvato);
        // The stored profile is "ordinario", the regime that keeps other income, and its 1234.5
        // serves as the earlier value for the unreadable row.
        salvaProfilo(profiloSalvato());
        auto *s = apriCaricata();
        QVERIFY(s);
        s->altriRedditiCtrl->setText(digitato);
        // The error follows the text as it is set, before any save is tried.
        QCOMPARE(trova(s, "profiloErroreAltriRedditi")->isVisible(), !leggibile);
        QVERIFY(salva(s));
        if (leggibile) {
            QCOMPARE(letto().value("altriRedditi").toDouble(), salvato);
            return;
        }
        // The message names the field in brackets, so the refusal can be told from a store error,
        // which shares the same beginning.
        QVERIFY(snack(s).startsWith(QStringLiteral("Impossibile salvare il profilo. Riprova. (Altri redditi")));
        QCOMPARE(letto().value("altriRedditi").toDouble(), 1234.5); // nothing written
    }

    void aliquotaDellaCassa()
    {
        auto *s = apriCaricata();
        QVERIFY(s);
        // The page's key has the prefix "prof:" while the rates configuration is asked for the
        // bare "enpam".
        s->scegliCassa(QStringLiteral("prof:enpam"));
        QVERIFY(trova(s, "profiloBloccoAliquota")->isVisible());
        QVERIFY(!trova(s, "profiloAltraTutela")->isVisible());
        const auto fondo = RatesService::instance().config().cassaProfessionale(QStringLiteral("enpam"));
        QVERIFY(fondo);
        // The rates come from the configuration in use, so the test follows its table and needs no
        // list of its own. A rate that must be applied for sets altraTutela and shows the notice;
        // another one has to clear both again.
        for (const AliquotaCassa &a : vociAliquota(fondo)) {
            s->scegliAliquota(a.id);
            QCOMPARE(s->altraTutela, a.daRichiedere);
            QCOMPARE(trova(s, "profiloAvvisoAliquota")->isVisible(), a.daRichiedere);
        }
        // Another scheme clears the chosen rate.
        s->scegliCassa(QStringLiteral("artigiani"));
        // The rate ids belong to one fund, so a choice made there must not remain attached to a
        // different scheme.
        QVERIFY(!s->aliquotaCassaId);
        QVERIFY(trova(s, "profiloRiduzione35")->isVisible());
    }

    // ---- issuer card ----

    void strisciaDatiMancanti()
    {
        auto *s = apriCaricata();
        QVERIFY(s);
        // With nothing typed all six entries are listed, in this fixed order; VAT number and tax
        // code share one entry because either will do.
        QCOMPARE(s->datiMancanti(), (QStringList{"ragione sociale o nome", "partita IVA o codice fiscale", "indirizzo",
                                                 "CAP", "comune", "provincia"}));
        s->ragioneSocialeCtrl->setText(QStringLiteral("ROSSI"));
        s->codiceFiscaleCtrl->setText(QStringLiteral("RSSMRA80A01H501U"));
        s->indirizzoCtrl->setText(QStringLiteral("Via Roma 1"));
        // The tax code alone settles the shared entry, so three of the six are left and the VAT
        // number can stay empty.
        QCOMPARE(s->datiMancanti(), (QStringList{"CAP", "comune", "provincia"}));
        QVERIFY(trova(s, "profiloDatiMancanti")->isVisible());
        s->capCtrl->setText(QStringLiteral("20100"));
        s->comuneCtrl->setText(QStringLiteral("MILANO"));
        // A province in small letters counts as given, and the field is not rewritten.
        s->provinciaCtrl->setText(QStringLiteral("mi"));
        QVERIFY(s->datiMancanti().isEmpty());
        QVERIFY(!trova(s, "profiloDatiMancanti")->isVisible());
        QVERIFY(trova(s, "profiloDatiCompleti")->isVisible());
        QCOMPARE(s->provinciaCtrl->text(), QStringLiteral("mi")); // saved as typed

        // A wrong check letter is said as it is typed, not promised as good.
        s->codiceFiscaleCtrl->setText(QStringLiteral("RSSMRA80A01H501X"));
        // Only the last character differs from the valid code, U against X. Nothing is empty now,
        // yet the strip must go back to its warning state.
        QVERIFY(trova(s, "profiloDatiMancanti")->isVisible());
        QVERIFY(!trova(s, "profiloDatiCompleti")->isVisible());
        // The labels inside the strip are searched by the beginning of their text, since the
        // message is one among several.
        bool detto = false;
        for (QLabel *l : trova(s, "profiloDatiMancanti")->findChildren<QLabel *>())
            detto =
                detto || l->text().startsWith(QStringLiteral("Codice fiscale non valido: il carattere di controllo"));
        QVERIFY(detto);
        s->codiceFiscaleCtrl->setText(QStringLiteral("RSSMRA80A01H501U"));
        QVERIFY(trova(s, "profiloDatiCompleti")->isVisible());
    }

    void compilaDaPiva()
    {
        // The record has street, town and province but no postal code, which lets the test compare
        // a field that is replaced with one that is left alone.
        m_registro->record.insert(QStringLiteral("12345678901"),
                                  {{"companyName", "ALFA SRL"},
                                   {"address", QVariantMap{{"registeredOffice", QVariantMap{{"streetName", "Via Po 2"},
                                                                                            {"town", "TORINO"},
                                                                                            {"province", "TO"}}}}}});
        auto *s = apriCaricata();
        QVERIFY(s);
        // Ten digits are one too few, so the call must end with a message before the register is
        // asked, as the empty list of lookups confirms.
        s->pIvaCtrl->setText(QStringLiteral("1234567890"));
        vt_test::await(s->_compilaDaPiva());
        QCOMPARE(snack(s), QStringLiteral("Inserisci prima la partita IVA (11 cifre)."));
        QVERIFY(m_registro->cercate.isEmpty());
        // Without this the next snack() would return the warning about the eleven digits, which
        // may still be showing.
        VtMessenger::of(s)->clearSnackBars();
        // For the lookup the prefix and the blanks are removed, which gives 12345678901; the field
        // itself keeps the text as typed.
        s->pIvaCtrl->setText(QStringLiteral("IT 123 456 789 01"));
        // A value typed beforehand and absent from the record: it must still be there after the
        // fill.
        s->capCtrl->setText(QStringLiteral("10100"));
        s->indirizzoCtrl->setText(QStringLiteral("Via Mia 3"));
        vt_test::await(s->_compilaDaPiva());
        QCOMPARE(m_registro->cercate, QStringList{QStringLiteral("12345678901")});
        QCOMPARE(s->ragioneSocialeCtrl->text(), QStringLiteral("ALFA SRL"));
        QCOMPARE(s->indirizzoCtrl->text(), QStringLiteral("Via Po 2")); // filled fields are replaced
        QCOMPARE(s->capCtrl->text(), QStringLiteral("10100"));          // an empty value leaves the field
        QCOMPARE(s->pIvaCtrl->text(), QStringLiteral("IT 123 456 789 01"));
        QCOMPARE(snack(s), QStringLiteral("Dati compilati: controllali e salva."));
        // The flag has to drop at the end, or the page would go on showing a search in progress.
        QVERIFY(!s->cercandoPiva);
    }

    // ---- certificate ----

    void applicaVisura_data()
    {
        QTest::addColumn<TipoSoggetto>("prima");
        QTest::addColumn<QVariantMap>("letto");
        QTest::addColumn<TipoSoggetto>("tipo");
        QTest::addColumn<QString>("forma");
        QTest::addColumn<QString>("coeff");
        QTest::addColumn<CassaInps>("cassa");
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("piva");
        // The expected length of the list that the call returns. In each row it equals the number
        // of values that differ from the state the test starts with.
        QTest::addColumn<int>("cambi");
        // Three changes: regime from forfettario to società, form from SNC to SRL, name from MARIO
        // to ALFA SRL.
        QTest::newRow("a company in SRL form sets Società and SRL")
            << TipoSoggetto::forfettario
            << QVariantMap{{"tipoSoggetto", "societa"}, {"formaSocietaria", "SRL"}, {"ragioneSociale", "ALFA SRL"}}
            << TipoSoggetto::societa << "SRL"
            << "professionisti" << CassaInps::gestioneSeparata << "ALFA SRL"
            << "" << 3;
        // The regime changes and counts as one; "SPA" is not offered by the page, so SNC stays and
        // adds nothing.
        QTest::newRow("a form outside the four keeps the previous one")
            << TipoSoggetto::ordinario << QVariantMap{{"tipoSoggetto", "societa"}, {"formaSocietaria", "SPA"}}
            << TipoSoggetto::societa << "SNC"
            << "professionisti" << CassaInps::gestioneSeparata << "MARIO"
            << "" << 1;
        // Four changes: the regime leaves società for forfettario, the code sets the group and the
        // scheme, and the VAT number is filled without its "IT" prefix.
        QTest::newRow("a person's ATECO code presets group and scheme")
            << TipoSoggetto::societa
            << QVariantMap{{"tipoSoggetto", "persona_fisica"}, {"codiceAteco", "96.02.01"}, {"pIva", "IT12345678901"}}
            << TipoSoggetto::forfettario << "SNC"
            << "altre_attivita" << CassaInps::artigiani << "MARIO"
            << "12345678901" << 4;
        // A certificate shows that someone is a person, not which regime they chose, so ordinario
        // stays and only group and scheme count: two changes.
        QTest::newRow("a person's certificate leaves an ordinario regime")
            << TipoSoggetto::ordinario << QVariantMap{{"tipoSoggetto", "persona_fisica"}, {"codiceAteco", "96.02.01"}}
            << TipoSoggetto::ordinario << "SNC"
            << "altre_attivita" << CassaInps::artigiani << "MARIO"
            << "" << 2;
        QTest::newRow("no kind stated: regime, form and scheme stay")
            << TipoSoggetto::societa << QVariantMap{{"ragioneSociale", "BETA SNC"}} << TipoSoggetto::societa << "SNC"
            << "professionisti" << CassaInps::gestioneSeparata << "BETA SNC"
            << "" << 1;
        // "IT 123" loses prefix and blank and is taken over as 123, with no demand for eleven
        // digits; the blank name is treated as not read.
        QTest::newRow("partial data: a blank name keeps the typed one")
            << TipoSoggetto::forfettario << QVariantMap{{"ragioneSociale", " "}, {"pIva", "IT 123"}}
            << TipoSoggetto::forfettario << "SNC"
            << "professionisti" << CassaInps::gestioneSeparata << "MARIO"
            << "123" << 1;
        QTest::newRow("nothing read changes nothing")
            << TipoSoggetto::forfettario << QVariantMap{} << TipoSoggetto::forfettario << "SNC"
            << "professionisti" << CassaInps::gestioneSeparata << "MARIO"
            << "" << 0;
    }
    void applicaVisura()
    {
        QFETCH(TipoSoggetto, prima);
        QFETCH(QVariantMap, letto);
        QFETCH(TipoSoggetto, tipo);
        QFETCH(QString, forma);
        QFETCH(QString, coeff);
        QFETCH(CassaInps, cassa);
        QFETCH(QString, nome);
        QFETCH(QString, piva);
        QFETCH(int, cambi);
        auto *s = apriCaricata();
        QVERIFY(s);
        // The starting state is set directly on the page. SNC is neither the default form nor one
        // that a row reads, so finding it afterwards proves that the form was kept.
        s->tipoSoggetto = prima;
        s->formaSocietaria = QStringLiteral("SNC");
        s->ragioneSocialeCtrl->setText(QStringLiteral("MARIO"));
        const QStringList elenco = s->_applicaVisura(VisuraResult::fromMap(letto));
        QCOMPARE(s->tipoSoggetto, tipo);
        QCOMPARE(s->formaSocietaria, forma);
        QCOMPARE(s->coeffKey, coeff);
        QCOMPARE(s->cassa, cassa);
        QCOMPARE(s->ragioneSocialeCtrl->text(), nome);
        QCOMPARE(s->pIvaCtrl->text(), piva);
        QCOMPARE(elenco.size(), cambi);
        // Checked for the rows with this code only: the label of the preset entry must end with
        // the ATECO code it came from.
        if (letto.value("codiceAteco") == QStringLiteral("96.02.01"))
            QVERIFY(s->voceImpostata && s->voceImpostata->endsWith(QStringLiteral(" · ATECO 96.02.01")));
    }

    // ---- activities ----

    void propostaDalRegistro_data()
    {
        QTest::addColumn<QVariantMap>("record");
        QTest::addColumn<bool>("aggiungi");
        QTest::addColumn<QStringList>("attese");
        // Both rows use the same record, so the answer in the dialog alone makes the difference in
        // the resulting list.
        QTest::newRow("a recognised code, confirmed") << QVariantMap{{"companyName", "ALFA"}, {"atecoCode", "62.01.00"}}
                                                      << true << QStringList{"software_produzione"};
        QTest::newRow("a recognised code, cancelled")
            << QVariantMap{{"companyName", "ALFA"}, {"atecoCode", "62.01.00"}} << false << QStringList{};
    }
    void propostaDalRegistro()
    {
        QFETCH(QVariantMap, record);
        QFETCH(bool, aggiungi);
        QFETCH(QStringList, attese);
        m_registro->record.insert(QStringLiteral("12345678901"), record);
        auto *s = apriCaricata();
        QVERIFY(s);
        s->pIvaCtrl->setText(QStringLiteral("12345678901"));
        trova<QPushButton>(s, "profiloCercaRegistro")->click();
        // The search started by the click is now suspended in the dialog. That is why the flag
        // must still be set and the button disabled, which keeps a second search from starting.
        auto *d = dialogoAperto(s);
        QVERIFY(d);
        QCOMPARE(d->objectName(), QStringLiteral("profiloPropostaAttivita"));
        QVERIFY(s->cercandoAttivita);
        QVERIFY(!trova<QPushButton>(s, "profiloCercaRegistro")->isEnabled());
        auto *bottone = d->findChild<QPushButton *>(aggiungi ? "profiloPropostaAggiungi" : "profiloPropostaAnnulla");
        // The button carries the number of activities it would add, one for this record.
        if (aggiungi)
            QCOMPARE(bottone->text(), QStringLiteral("Aggiungi 1"));
        bottone->click();
        QVERIFY(finche([&] { return !s->cercandoAttivita; }));
        // After a cancel the list must be as empty as before the search.
        QCOMPARE(s->oggettoSociale, attese);
        if (aggiungi) {
            QCOMPARE(snack(s), QStringLiteral("Attività aggiunte: controllale e salva il profilo."));
            // The switch on the page must follow the list, not just the data behind it.
            QVERIFY(trova<VtInterruttore>(s, "profiloAttivita_software_produzione")->selezionato());
        }
        // Asked again, the same activity is already ticked.
        if (aggiungi) {
            VtMessenger::of(s)->clearSnackBars();
            // Awaited directly because no dialog is expected: the one recognised activity is
            // already in the list, so the call ends with a message. An open dialog would leave it
            // waiting for an answer.
            vt_test::await(s->_attivitaDaVisura());
            QCOMPARE(snack(s),
                     QStringLiteral("Nessuna nuova attività da aggiungere: quelle riconosciute sono già segnate."));
        }
    }

    void propostaSenzaAttivita()
    {
        // The record exists but has no ATECO code, so the lookup succeeds and there is nothing to
        // propose. This differs from a failed lookup, which gives a message instead of a dialog.
        m_registro->record.insert(QStringLiteral("12345678901"), {{"companyName", "ALFA"}});
        auto *s = apriCaricata();
        QVERIFY(s);
        s->pIvaCtrl->setText(QStringLiteral("1234567890"));
        // With ten digits the call ends before any dialog, so it can be awaited; the complete
        // number below opens one, and the click leaves the test free to answer it.
        vt_test::await(s->_attivitaDaVisura());
        QCOMPARE(snack(s), QStringLiteral("Scrivi prima la partita IVA (11 cifre) nei dati per la fattura."));
        s->pIvaCtrl->setText(QStringLiteral("12345678901"));
        trova<QPushButton>(s, "profiloCercaRegistro")->click();
        auto *d = dialogoAperto(s);
        QVERIFY(d);
        QCOMPARE(d->objectName(), QStringLiteral("profiloNessunaAttivita"));
        QVERIFY(d->findChild<QLabel *>("profiloNessunaAttivitaTesto")
                    ->text()
                    .startsWith(QStringLiteral("Da registro imprese non risulta")));
        d->findChild<QPushButton *>("profiloNessunaAttivitaOk")->click();
        QVERIFY(finche([&] { return !s->cercandoAttivita; }));
        QVERIFY(s->oggettoSociale.isEmpty());
    }

    void registroInErrore()
    {
        // The error is tied to the number typed below, so this lookup fails while the page itself
        // loads normally.
        m_registro->errori.insert(QStringLiteral("12345678901"), QStringLiteral("unavailable"));
        auto *s = apriCaricata();
        QVERIFY(s);
        s->pIvaCtrl->setText(QStringLiteral("12345678901"));
        vt_test::await(s->_attivitaDaVisura());
        QVERIFY(snack(s).startsWith(QStringLiteral("Ricerca non riuscita: ")));
        // The flag must drop after an error too, since the search button is disabled while it is
        // set.
        QVERIFY(!s->cercandoAttivita);
    }
};

VT_TEST(ProfiloScreenTest)
#include "tst_profilo_screen.moc"
