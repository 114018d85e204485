// The first-run wizard: the profile it builds from its state, the VAT-number
// lookup against a fake company register (when it starts, while one runs,
// what it fills), and the save with its one retry on a failing store.
#include "accesso/shell/shell_support.h"
#include "registro_finto.h"
#include "test_await.h"
#include "test_registry.h"

#include "screens/profilo/profilo_fatturazione_screen.h"
#include "screens/profilo/profilo_setup_screen.h"
#include "services/accesso/onboarding_service.h"
#include "services/fisco/profilo_service.h"
#include "services/fisco/rates_config.h"
#include "widgets/vt_messenger.h"

#include "platform.h"
#include "store/fault_injecting_store.h"

#include <QLineEdit>
#include <QPushButton>

using namespace shell_test;

// Qt Test keeps column values in QVariant, so an enum used with addColumn and QFETCH is declared
// as a metatype, outside any namespace and ahead of its first use.
Q_DECLARE_METATYPE(TipoSoggetto)
Q_DECLARE_METATYPE(CassaInps)
Q_DECLARE_METATYPE(PeriodicitaIva)

class ProfiloSetupTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Ambiente> m_amb;
    // The same object is handed to Platform, so the wizard's lookups arrive here. A test fills
    // record or errori beforehand and reads the numbers asked for, in order, from cercate.
    std::shared_ptr<RegistroFinto> m_registro;
    // Counts the end of the whole wizard. A saved profile alone does not move it: the billing page
    // has to be left first.
    int m_fatti = 0;

    // Waits for nothing: the tests set fields on the returned screen straight away.
    ProfiloSetupScreen *apri()
    {
        m_fatti = 0;
        return m_amb->mostra(new ProfiloSetupScreen([this] { ++m_fatti; }));
    }
    FaultInjectingStore &guasti() { return m_amb->fx->store.faults(); }
    // Reads the user's document from the store and not the screen's state. The result is empty
    // while no profile is stored, which is how the tests check that a failed save left nothing
    // behind.
    std::optional<ProfiloFiscale> salvato()
    {
        return ProfiloFiscale::fromUserDoc(m_amb->fx->store.read(m_amb->utente()).data());
    }
    // toMap() wraps the fields in a "profilo" entry, as in the user's document; this returns the
    // inner map.
    static QVariantMap chiavi(const ProfiloFiscale &p) { return p.toMap().value(QStringLiteral("profilo")).toMap(); }
    // The billing page the wizard pushed as its last step, once it is on top.
    ProfiloFatturazioneScreen *paginaFatturazione()
    {
        // The cast gives null as long as the wizard itself is on top, so the wait covers both the
        // push and the page's own load. If another page is still on top when the wait runs out,
        // the result is null, which the callers check.
        ProfiloFatturazioneScreen *f = nullptr;
        finche([&] {
            f = qobject_cast<ProfiloFatturazioneScreen *>(m_amb->nav->top());
            return f && f->caricato();
        });
        return f;
    }

private slots:
    void initTestCase() { VtTheme::installa(); }
    void init()
    {
        m_amb = std::make_unique<Ambiente>();
        // The fake is built on the environment's own functions, so the environment has to exist
        // first. Platform must be given the fake before a test opens the wizard, or the lookups
        // would not reach it.
        m_registro = std::make_shared<RegistroFinto>(m_amb->fx->functions);
        Platform::setFunctions(m_registro);
        // The rates service is one instance for the whole process. Without a reset here and in
        // cleanup, the reduced table that coefficienteIgnoto loads would remain for later tests.
        RatesService::instance().reset();
    }
    void cleanup()
    {
        // Taken down in the reverse order of init: the fake was made from the environment's
        // functions, so it is let go first.
        m_registro.reset();
        m_amb.reset();
        RatesService::instance().reset();
    }

    void costruisciProfilo_data()
    {
        QTest::addColumn<TipoSoggetto>("tipo");
        QTest::addColumn<CassaInps>("cassa");
        QTest::addColumn<QString>("fondo");
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("piva");
        QTest::addColumn<QString>("indirizzo");
        // Holds just the keys a row is about. The loop in costruisciProfilo compares these and
        // ignores the other values.
        QTest::addColumn<QVariantMap>("attese");
        // A null that is present in the map: a field with nothing to say is still expected as a
        // key, not left out.
        const QVariant nullo = QVariant::fromValue(nullptr);
        // The test sets "SNC" and a monthly period before it chooses the kind, in this row as
        // well. Both nulls below therefore show that the builder drops them for a forfettario, not
        // that they were never set.
        QTest::newRow("untouched: forfettario, professionisti, separate scheme, no VAT period")
            << TipoSoggetto::forfettario << CassaInps::gestioneSeparata << QString() << QString() << QString()
            << QString()
            << QVariantMap{{"tipoSoggetto", "forfettario"},
                           {"coeffKey", "professionisti"},
                           {"coefficiente", 0.78},
                           {"startup", false},
                           {"cassa", "separata"},
                           {"cassaProfessionaleId", nullo},
                           {"periodicitaIva", nullo},
                           {"formaSocietaria", nullo},
                           {"ragioneSociale", ""},
                           {"pIva", ""},
                           {"indirizzo", nullo},
                           {"codiceAteco", nullo},
                           {"codiceFiscale", nullo},
                           {"codiceDestinatario", nullo},
                           {"pec", nullo},
                           {"oggettoSociale", QVariantList()},
                           {"altriRedditi", 0.0},
                           {"dataNascita", nullo},
                           {"aliquotaCassaId", nullo}};
        // The one kind in this table for which the legal form survives.
        QTest::newRow("a company keeps its legal form and VAT period, its name trimmed")
            << TipoSoggetto::societa << CassaInps::gestioneSeparata << QString()
            << QStringLiteral("  Rossi Impianti SNC ") << QString() << QString()
            << QVariantMap{{"tipoSoggetto", "societa"},
                           {"formaSocietaria", "SNC"},
                           {"periodicitaIva", "mensile"},
                           {"ragioneSociale", "Rossi Impianti SNC"}};
        // Here the monthly period is kept, while the "SNC" chosen beforehand is dropped.
        QTest::newRow("ordinario: VAT period, no legal form")
            << TipoSoggetto::ordinario << CassaInps::commercianti << QString() << QString() << QString() << QString()
            << QVariantMap{{"tipoSoggetto", "ordinario"},
                           {"formaSocietaria", nullo},
                           {"periodicitaIva", "mensile"},
                           {"cassa", "commercianti"}};
        // "enpam" is set on the screen while the scheme is artigiani. The scheme decides whether
        // the id goes into the profile, so a change of scheme need not clear the field.
        QTest::newRow("a fund id left over from another scheme is not saved")
            << TipoSoggetto::forfettario << CassaInps::artigiani << QStringLiteral("enpam") << QString() << QString()
            << QString() << QVariantMap{{"cassa", "artigiani"}, {"cassaProfessionaleId", nullo}};
        QTest::newRow("the fund id goes with the professional fund")
            << TipoSoggetto::forfettario << CassaInps::cassaProfessionale << QStringLiteral("enpam") << QString()
            << QString() << QString() << QVariantMap{{"cassa", "professionale"}, {"cassaProfessionaleId", "enpam"}};
        // Only the outer blanks go: "  IT 12345678901 " becomes "IT 12345678901", with prefix and
        // inner blank kept. Reducing the number to its digits is left to the lookup.
        QTest::newRow("VAT number trimmed but otherwise as typed; address trimmed")
            << TipoSoggetto::forfettario << CassaInps::gestioneSeparata << QString() << QString()
            << QStringLiteral("  IT 12345678901 ") << QStringLiteral(" Via Roma 1 ")
            << QVariantMap{{"pIva", "IT 12345678901"}, {"indirizzo", "Via Roma 1"}};
    }
    void costruisciProfilo()
    {
        QFETCH(TipoSoggetto, tipo);
        QFETCH(CassaInps, cassa);
        QFETCH(QString, fondo);
        QFETCH(QString, nome);
        QFETCH(QString, piva);
        QFETCH(QString, indirizzo);
        QFETCH(QVariantMap, attese);
        auto *s = apri();
        // Legal form and period are set before the kind, so each row starts with values that may
        // not belong to its kind and the builder has to sort them out.
        s->formaSocietaria = QStringLiteral("SNC");
        s->scegliPeriodicita(PeriodicitaIva::mensile);
        s->scegliTipo(tipo);
        s->cassa = cassa;
        // With an empty column the field is not touched, so it stays unset and does not become an
        // empty text.
        if (!fondo.isEmpty())
            s->cassaProfessionaleId = fondo;
        s->ragioneSocialeCtrl->setText(nome);
        s->indirizzoCtrl->setText(indirizzo);
        {
            // Setting the text would otherwise start a lookup as soon as it holds eleven digits,
            // and this test is about the builder alone.
            const QSignalBlocker senzaRicerca(s->pIvaCtrl);
            s->pIvaCtrl->setText(piva);
        }
        const QVariantMap p = chiavi(s->_costruisciProfilo());
        // The number of keys is the same for every kind, because unused fields are written as
        // null. A field added to or removed from the profile changes this count.
        QCOMPARE(p.size(), 25);
        // The message names the key and the value found, since a bare failure inside the loop
        // would not tell which field was wrong.
        for (auto it = attese.cbegin(); it != attese.cend(); ++it)
            QVERIFY2(p.value(it.key()) == it.value(),
                     qPrintable(it.key() + QStringLiteral(": ") + p.value(it.key()).toString()));
    }

    void coefficienteIgnoto_data()
    {
        QTest::addColumn<QString>("gruppo");
        QTest::addColumn<bool>("ignoto");
        QTest::newRow("a group the parameters have") << QStringLiteral("professionisti") << false;
        QTest::newRow("a group the parameters lack") << QStringLiteral("intermediari") << true;
    }
    void coefficienteIgnoto()
    {
        QFETCH(QString, gruppo);
        QFETCH(bool, ignoto);
        // The stored table knows a single group, "professionisti", so "intermediari" has no
        // coefficient to find.
        m_amb->fx->store.put(QStringLiteral("app_config/forfettario_rates"),
                             {{QStringLiteral("coefficienti"), QVariantMap{{QStringLiteral("professionisti"), 0.78}}}});
        // The table has to be loaded before the profile is built, since the builder takes the
        // coefficient from the rates service.
        vt_test::await(RatesService::instance().load());
        auto *s = apri();
        s->coeffKey = gruppo;
        try {
            s->_costruisciProfilo();
            QVERIFY(!ignoto);
        } catch (const CoefficienteIgnoto &e) {
            // The exception is right only for the missing group. In the other direction, the check
            // after the call above fails if the unknown group gets through without one.
            QVERIFY(ignoto);
            QCOMPARE(e.gruppo(), gruppo);
            QCOMPARE(e.toString(),
                     QStringLiteral("Coefficiente di redditività sconosciuto per il gruppo \"%1\".").arg(gruppo));
        }
        if (!ignoto)
            return;
        // "Continua" says so, saves nothing and leaves the wizard open.
        s->findChild<QPushButton *>(QStringLiteral("setupContinua"))->click();
        auto *msg = VtMessenger::of(s);
        QVERIFY(finche([&] { return !msg->corrente().isEmpty(); }));
        QCOMPARE(msg->corrente(),
                 QStringLiteral("Riseleziona il tipo di attività: quella scelta non ha un coefficiente valido."));
        // The wizard must leave its saving state after this error too, or the user could not
        // choose another activity and try again.
        QVERIFY(finche([&] { return !s->salvando; }));
        QVERIFY(!salvato());
        QCOMPARE(m_fatti, 0);
    }

    void ricercaPartiva_data()
    {
        QTest::addColumn<QString>("digitato");
        QTest::addColumn<QStringList>("cercate");
        QTest::newRow("ten digits never look up") << QStringLiteral("1234567890") << QStringList{};
        // After 1234567890 the right check digit would be 3, so this number is not a valid one. It
        // is looked up all the same: the lookup goes by the eleven digits and does not wait for a
        // correct check digit.
        QTest::newRow("the 11th digit looks up at once")
            << QStringLiteral("12345678901") << QStringList{QStringLiteral("12345678901")};
        QTest::newRow("prefix and blanks are dropped for the lookup")
            << QStringLiteral("IT 123 456 789 01") << QStringList{QStringLiteral("12345678901")};
    }
    void ricercaPartiva()
    {
        QFETCH(QString, digitato);
        QFETCH(QStringList, cercate);
        auto *s = apri();
        s->pIvaCtrl->setText(digitato);
        scorri();
        // Compares the whole list, so a second lookup for the same input would fail as well as a
        // missing one.
        QCOMPARE(m_registro->cercate, cercate);
        // The VAT number is saved as typed (trimmed), whatever was looked up.
        QCOMPARE(s->_costruisciProfilo().pIva, std::optional<QString>(digitato));
    }

    // A partita IVA whose check digit is wrong is said as it is typed, not at
    // the first invoice; a number still being typed says nothing.
    void partitaIvaControllataMentreSiScrive_data()
    {
        QTest::addColumn<QString>("digitato");
        QTest::addColumn<bool>("errore");
        // Seven digits: too short to judge, so no error yet.
        QTest::newRow("still typing") << QStringLiteral("0112345") << false;
        // Worked through for 0123456789: the digits in odd places, 0, 2, 4, 6 and 8, add up to 20.
        // Those in even places are doubled, less 9 when above 9, giving 2, 6, 1, 5 and 9, or 23.
        // The sum is 43, and 7 brings it to 50, so 7 is the right last digit.
        QTest::newRow("check digit right") << QStringLiteral("01234567897") << false;
        QTest::newRow("check digit wrong") << QStringLiteral("01234567890") << true;
        // Without prefix and blanks this is 01234567890, the number of the row before, so the
        // check works on the digits and not on the text as typed.
        QTest::newRow("with prefix and blanks, wrong") << QStringLiteral("IT 012 345 678 90") << true;
    }
    void partitaIvaControllataMentreSiScrive()
    {
        QFETCH(QString, digitato);
        QFETCH(bool, errore);
        auto *s = apri();
        s->pIvaCtrl->setText(digitato);
        scorri();
        auto *etichetta = s->findChild<QLabel *>(QStringLiteral("setupErrorePiva"));
        QVERIFY(etichetta);
        // isHidden() tells the label's own state. isVisible() would also be false when a block
        // around it is closed, whatever the check had found.
        QCOMPARE(!etichetta->isHidden(), errore);
        if (errore)
            QVERIFY(!etichetta->text().isEmpty());
    }

    void unaRicercaAllaVolta()
    {
        // The fake holds its answers back until rilascia(), which keeps the lookup running long
        // enough to look at the busy state. It has to be set before the number is typed.
        m_registro->trattieni = true;
        m_registro->record.insert(QStringLiteral("12345678901"),
                                  {{QStringLiteral("companyName"), QStringLiteral("ALFA SRL")}});
        auto *s = apri();
        s->pIvaCtrl->setText(QStringLiteral("12345678901"));
        QVERIFY(finche([&] { return s->cercandoPiva; }));
        QVERIFY(s->findChild<QWidget *>(QStringLiteral("setupAttesaPiva"))->isVisible());
        // Busy: typing another number starts nothing.
        s->pIvaCtrl->setText(QStringLiteral("98765432109"));
        scorri();
        QCOMPARE(m_registro->cercate, QStringList{QStringLiteral("12345678901")});
        m_registro->rilascia();
        QVERIFY(finche([&] { return !s->cercandoPiva; }));
        // The number remembered is the one that was looked up, although the field has held another
        // since. That second number was not queued either: the count below is still 1.
        QCOMPARE(s->ultimaPivaCercata, QStringLiteral("12345678901"));
        // The same digits again: nothing; other digits: a new lookup.
        s->pIvaCtrl->setText(QStringLiteral("IT12345678901"));
        scorri();
        QCOMPARE(m_registro->cercate.size(), 1);
        s->pIvaCtrl->setText(QStringLiteral("98765432109"));
        // With the lookup finished and different digits in the field, the number refused earlier
        // is now looked up.
        QVERIFY(finche([&] { return m_registro->cercate.size() == 2; }));
        QCOMPARE(m_registro->cercate.last(), QStringLiteral("98765432109"));
    }

    void esitoRicerca_data()
    {
        QTest::addColumn<QVariantMap>("record");
        QTest::addColumn<QString>("errore");
        QTest::addColumn<QString>("nota");
        // No record and no error: the register answers but knows nothing, which gets a different
        // note from a lookup that fails.
        QTest::newRow("no record") << QVariantMap{} << QString()
                                   << QStringLiteral("Non ho trovato i dati da questa partita IVA: compilali a mano.");
        QTest::newRow("the lookup fails") << QVariantMap{} << QStringLiteral("unavailable")
                                          << QStringLiteral("Non riesco a cercare i dati adesso: compilali a mano.");
        QTest::newRow("a record without activities")
            << QVariantMap{{"companyName", "ALFA SRL"}} << QString()
            << QStringLiteral("Dati compilati dalla partita IVA: controllali.");
        // The activity behind the code is named in the note as a suggestion. The test's last check
        // shows that it does not enter the profile before the user confirms it.
        QTest::newRow("a record whose code names an activity")
            << QVariantMap{{"companyName", "ALFA SRL"}, {"atecoCode", "62.01.00"}} << QString()
            << QStringLiteral("Dati compilati dalla partita IVA: controllali. Attività riconosciute: Produzione "
                              "software e app. Le confermi in Profilo, sezione \"Le tue attività\".");
    }
    void esitoRicerca()
    {
        QFETCH(QVariantMap, record);
        QFETCH(QString, errore);
        QFETCH(QString, nota);
        const QString piva = QStringLiteral("12345678901");
        if (!record.isEmpty())
            m_registro->record.insert(piva, record);
        if (!errore.isEmpty())
            m_registro->errori.insert(piva, errore);
        auto *s = apri();
        s->pIvaCtrl->setText(piva);
        // cercandoPiva is false before a lookup starts as well as after it ends. Asking first
        // whether the register was called tells the two apart.
        QVERIFY(finche([&] { return !m_registro->cercate.isEmpty() && !s->cercandoPiva; }));
        QCOMPARE(s->notaPiva, std::optional<QString>(nota));
        QVERIFY(s->findChild<QLabel *>(QStringLiteral("setupNotaPiva"))->isVisible());
        // After a failure the same number can be looked up again.
        QCOMPARE(s->ultimaPivaCercata, errore.isEmpty() ? piva : QString());
        // True in every row, also when the note names an activity.
        QVERIFY(s->_costruisciProfilo().oggettoSociale.isEmpty());
    }

    void riempieSoloICampiVuoti()
    {
        // The record offers more than the wizard takes, so the checks below can tell the fields it
        // fills from those it leaves.
        m_registro->record.insert(QStringLiteral("12345678901"),
                                  {{QStringLiteral("companyName"), QStringLiteral("ALFA SRL")},
                                   {QStringLiteral("taxCode"), QStringLiteral("RSSMRA80A01F205X")},
                                   {QStringLiteral("pec"), QStringLiteral("alfa@pec.it")},
                                   {QStringLiteral("sdiCode"), QStringLiteral("ABC1234")},
                                   {QStringLiteral("address"),
                                    QVariantMap{{QStringLiteral("registeredOffice"),
                                                 QVariantMap{{QStringLiteral("streetName"), QStringLiteral("Via Po 2")},
                                                             {QStringLiteral("zipCode"), QStringLiteral("10121")},
                                                             {QStringLiteral("town"), QStringLiteral("TORINO")},
                                                             {QStringLiteral("province"), QStringLiteral("TO")}}}}}});
        auto *s = apri();
        // Typed before the number, so the field is no longer empty when the record arrives.
        s->indirizzoCtrl->setText(QStringLiteral("Via Mia 3"));
        s->pIvaCtrl->setText(QStringLiteral("12345678901"));
        QVERIFY(finche([&] { return !m_registro->cercate.isEmpty() && !s->cercandoPiva; }));
        // The rule works field by field: the street typed by hand stays, while postcode, town and
        // province, still empty, come from the record.
        QCOMPARE(s->indirizzoCtrl->text(), QStringLiteral("Via Mia 3"));
        QCOMPARE(s->capCtrl->text(), QStringLiteral("10121"));
        QCOMPARE(s->comuneCtrl->text(), QStringLiteral("TORINO"));
        QCOMPARE(s->provinciaCtrl->text(), QStringLiteral("TO"));
        QCOMPARE(s->ragioneSocialeCtrl->text(), QStringLiteral("ALFA SRL"));
        const ProfiloFiscale p = s->_costruisciProfilo();
        // The tax code is taken from the record's "taxCode" into the profile, though the user
        // never typed one.
        QCOMPARE(p.codiceFiscale, std::optional<QString>(QStringLiteral("RSSMRA80A01F205X")));
        // The register's VAT number, PEC and SDI code are not taken.
        QVERIFY(!p.pec);
        QVERIFY(!p.codiceDestinatario);
        QCOMPARE(p.pIva, std::optional<QString>(QStringLiteral("12345678901")));
    }

    void continuaCercaPrimaDiSalvare()
    {
        m_registro->record.insert(QStringLiteral("12345678901"),
                                  {{QStringLiteral("companyName"), QStringLiteral("ALFA SRL")}});
        auto *s = apri();
        {
            // Typed without triggering the lookup: "Continua" runs it first.
            const QSignalBlocker b(s->pIvaCtrl);
            s->pIvaCtrl->setText(QStringLiteral("12345678901"));
        }
        s->findChild<QPushButton *>(QStringLiteral("setupContinua"))->click();
        auto *f = paginaFatturazione();
        QVERIFY(f);
        // One lookup: "Continua" catches up on the one that the blocked signal had kept from
        // starting.
        QCOMPARE(m_registro->cercate, QStringList{QStringLiteral("12345678901")});
        // The name came from the register, so the profile was built after the answer had filled
        // the field and not at the moment of the click.
        QCOMPARE(salvato()->ragioneSociale, std::optional<QString>(QStringLiteral("ALFA SRL")));
        // The billing step sees the name just saved as payee.
        QCOMPARE(f->beneficiarioCtrl()->text(), QStringLiteral("ALFA SRL"));
        // The profile is already stored, but the wizard is not finished while the billing page is
        // open.
        QCOMPARE(m_fatti, 0);
        // Checked on both sides of the skip: the mark is not set by merely showing the page, and
        // it is there once the page has been left.
        QVERIFY(!vt_test::await(OnboardingService::instance().fatturazioneGuidataVista()));
        f->findChild<QPushButton *>(QStringLiteral("fatturazioneSalta"))->click();
        QVERIFY(finche([&] { return m_fatti == 1; }));
        // The billing page has gone from the stack and the wizard is the one page left; moving on
        // from it is up to the finishing action.
        QCOMPARE(m_amb->nav->depth(), 1);
        // Offered once in the wizard: the gate does not offer the billing page again.
        QVERIFY(vt_test::await(OnboardingService::instance().fatturazioneGuidataVista()));
    }

    void salvataggioConUnTentativoInPiu_data()
    {
        // How many commits in a row the store refuses: 1 is used up by the first save, 2 also by
        // the automatic retry.
        QTest::addColumn<int>("guasti");
        QTest::addColumn<bool>("salva");
        QTest::newRow("the first save fails, the retry after 2 s succeeds") << 1 << true;
        QTest::newRow("both fail: the wizard stays with the input and Riprova") << 2 << false;
    }
    void salvataggioConUnTentativoInPiu()
    {
        QFETCH(int, guasti);
        QFETCH(bool, salva);
        auto *s = apri();
        s->scegliTipo(TipoSoggetto::ordinario);
        s->ragioneSocialeCtrl->setText(QStringLiteral("MARIO ROSSI"));
        // The column variable has the same name as the member function, hence this->. The fault is
        // tied to commits on the user's document, where the profile is saved.
        this->guasti().failWith(FaultInjectingStore::Commit, m_amb->utente(), QStringLiteral("unavailable"), guasti);
        s->findChild<QPushButton *>(QStringLiteral("setupContinua"))->click();
        // One commit has been tried and a timer is waiting on the test's clock: the screen is now
        // between the first save and its retry. Moving the clock before that timer exists would
        // not bring the retry closer.
        QVERIFY(finche([&] {
            return this->guasti().count(FaultInjectingStore::Commit) >= 1 && m_amb->clock->pendingTimers() > 0;
        }));
        // During the pause both buttons are off, so the user can neither start a second save nor
        // leave in the middle of this one.
        QVERIFY(!s->findChild<QPushButton *>(QStringLiteral("setupContinua"))->isEnabled());
        QVERIFY(!s->findChild<QPushButton *>(QStringLiteral("setupEsci"))->isEnabled());
        // One millisecond short of the 2000 ms pause: the count must still be 1. The single
        // millisecond added afterwards sets off the retry.
        m_amb->clock->advance(1999);
        scorri();
        QCOMPARE(this->guasti().count(FaultInjectingStore::Commit), 1);
        m_amb->clock->advance(1);
        auto *msg = VtMessenger::of(s);
        if (salva) {
            auto *f = paginaFatturazione();
            QVERIFY(f);
            QCOMPARE(salvato()->tipoSoggetto, TipoSoggetto::ordinario);
            // A first failure that the retry makes good is not reported to the user.
            QVERIFY(msg->corrente().isEmpty());
            f->findChild<QPushButton *>(QStringLiteral("fatturazioneSalta"))->click();
            QVERIFY(finche([&] { return m_fatti == 1; }));
            return;
        }
        // The second failure ends the attempt: the saving state is left and salvataggioFallito
        // takes over, which goes with the visible "Riprova".
        QVERIFY(finche([&] { return !s->salvando; }));
        QVERIFY(s->salvataggioFallito);
        QCOMPARE(m_fatti, 0);
        QVERIFY(!salvato());
        // Still on the wizard: the billing page is pushed only after a save that worked.
        QCOMPARE(m_amb->nav->depth(), 1);
        QVERIFY(msg->corrente().isEmpty()); // no promise of a later attempt
        QCOMPARE(s->ragioneSocialeCtrl->text(), QStringLiteral("MARIO ROSSI"));
        QCOMPARE(s->tipoSoggetto, TipoSoggetto::ordinario);
        auto *riprova = s->findChild<QPushButton *>(QStringLiteral("setupRiprova"));
        QVERIFY(riprova->isVisible());
        // The store answers again: "Riprova" saves and moves on.
        riprova->click();
        // Both faults were used up by the save and its retry, so this third commit goes through
        // without the clock being moved.
        QVERIFY(paginaFatturazione());
        QCOMPARE(salvato()->ragioneSociale, std::optional<QString>(QStringLiteral("MARIO ROSSI")));
        // The failure mark has to go after a good save, although the wizard stays on the stack
        // under the billing page.
        QVERIFY(!s->salvataggioFallito);
    }

    void professioneDalCatalogo()
    {
        auto *s = apri();
        // The results are there as soon as the text is set; the search needs no wait.
        s->ricercaCtrl->setText(QStringLiteral("dentista"));
        QVERIFY(!s->risultati.isEmpty());
        const AtecoVoce voce = s->risultati.first();
        QCOMPARE(voce.cassaProfessionaleId, std::optional<QString>(QStringLiteral("enpam")));
        // Picking an entry sets several things at once: the scheme, the fund, the activity code
        // and the coefficient group. It also closes the search by clearing the text and the
        // results.
        s->_pickVoce(voce);
        QCOMPARE(s->cassa, CassaInps::cassaProfessionale);
        // The line shown for the choice joins the entry's description and its code, separated by "
        // · ATECO ".
        QCOMPARE(s->voceImpostata,
                 std::optional<QString>(voce.descrizione + QStringLiteral(" · ATECO ") + voce.codice));
        QVERIFY(s->ricercaCtrl->text().isEmpty());
        QVERIFY(s->risultati.isEmpty());
        QVERIFY(s->findChild<QLabel *>(QStringLiteral("setupNotaFondo"))->isVisible());
        auto *tutela = s->findChild<QAbstractButton *>(QStringLiteral("setupAltraTutela"));
        QCOMPARE(tutela->text(), QStringLiteral("Pensionato o altra copertura (aliquota ridotta)"));
        // Another kind hides the block but keeps what was taken over.
        s->scegliTipo(TipoSoggetto::ordinario);
        QVERIFY(!s->findChild<QWidget *>(QStringLiteral("setupBloccoForfettario"))->isVisible());
        // Code, group and fund are still in the profile of an ordinario. The fund id stays because
        // the scheme is still the professional fund: it depends on the scheme and not on the kind.
        const ProfiloFiscale p = s->_costruisciProfilo();
        QCOMPARE(p.codiceAteco, std::optional<QString>(voce.codice));
        QCOMPARE(p.coeffKey, voce.gruppo);
        QCOMPARE(p.cassaProfessionaleId, std::optional<QString>(QStringLiteral("enpam")));
    }

    void schedaFatturazione()
    {
        auto *s = apri();
        auto *corpo = s->findChild<QWidget *>(QStringLiteral("setupFatturazioneCorpo"));
        auto *testata = s->findChild<QAbstractButton *>(QStringLiteral("setupFatturazioneTestata"));
        // The card starts closed; its header opens it.
        QVERIFY(!corpo->isVisible());
        testata->click();
        QVERIFY(corpo->isVisible());
        // The name field lies in this card, so closing it now would hide what the user has typed.
        s->ragioneSocialeCtrl->setText(QStringLiteral("ROSSI"));
        testata->click(); // typed text keeps it open
        QVERIFY(corpo->isVisible());
        // For a company the one name field moves to the company block.
        s->scegliTipo(TipoSoggetto::societa);
        // The field itself is moved, not copied: the pointer stays valid and now belongs to the
        // company block.
        QVERIFY(s->findChild<QWidget *>(QStringLiteral("setupBloccoSocieta"))->isAncestorOf(s->ragioneSocialeCtrl));
        // A second field with the same name would leave two texts to keep in step; there is one,
        // and it carries its text along.
        QCOMPARE(s->findChildren<QLineEdit *>(QStringLiteral("setupRagioneSociale")).size(), 1);
        QCOMPARE(s->ragioneSocialeCtrl->text(), QStringLiteral("ROSSI"));
    }
};

VT_TEST(ProfiloSetupTest)
#include "tst_profilo_setup.moc"
