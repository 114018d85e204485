// The start-up gate: what it shows before and after sign-in, the profile
// load with its retries on the test clock, the error page, the wizard and
// guided billing seams, the blocking update and the sign-out.
#include "shell_support.h"
#include "test_await.h"
#include "test_registry.h"

#include "screens/accesso/gate.h"
#include "screens/accesso/home_shell_desktop.h"
#include "screens/accesso/login_screen.h"
#include "screens/comuni/intro_slides_screen.h"
#include "screens/profilo/profilo_fatturazione_screen.h"
#include "screens/profilo/profilo_setup_screen.h"
#include "services/accesso/aggiornamenti.h"
#include "services/accesso/auth_service.h"
#include "services/accesso/onboarding_service.h"
#include "services/preferenze_utente.h"
#include "widgets/errore_caricamento.h"

#include "platform.h"
#include "store/fault_injecting_store.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace shell_test;
using V = AuthedGate::Vista;

// Mounts a Gate on the test fixture and follows the views it goes through, from start to sign-out.
// A test first sets the preferences, the user document and the read faults, then calls avvia(),
// and autenticato() when it needs the AuthedGate inside, because the gate begins to load as soon
// as it is shown. Retry waits run on the fixture's clock, which tests move by hand. The fixture
// and the version server are rebuilt for each test, while the version URL, the remembered version
// and the Platform preferences are shared by the process and have to be put back.
Q_DECLARE_METATYPE(AuthedGate::Vista)

namespace {
// Every view an AuthedGate shows from the moment it is watched.
struct Percorso {
    QList<V> viste;
    void segui(AuthedGate *g)
    {
        // The list opens with the view on show at this moment; earlier ones are lost. Tests
        // therefore call segui() before they move the clock or press anything.
        viste = {g->vista()};
        QObject::connect(g, &AuthedGate::vistaCambiata, g, [this](V v) { viste << v; });
    }
};
} // namespace

class GateTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Ambiente> m_amb;
    // Serves the version file the update check asks for. A test sets corpo for the answer and
    // trattieni to hold it back.
    std::unique_ptr<ServerVersione> m_server;

    // Writes the plain key, with no user in it. The gate's own record of the guided billing page
    // is read back under the key of the user, from preferenze_utente::chiave.
    void preferenza(const QString &chiave) { m_amb->fx->device.preferences->values.insert(chiave, true); }
    void conProfilo()
    {
        // A user document with a tipoSoggetto in profilo is enough for the gate to skip the
        // wizard.
        m_amb->fx->store.put(
            m_amb->utente(),
            {{QStringLiteral("profilo"), QVariantMap{{QStringLiteral("tipoSoggetto"), QStringLiteral("forfettario")}}},
             {QStringLiteral("codiceCliente"), QStringLiteral("VT4K7M2P")}});
    }
    // The profile reads of the gate (the user document), failing times times.
    void profiloIlleggibile(int times = -1)
    {
        // With times at 1 the first read fails and the next one succeeds. With the default of -1
        // the reads go on failing until faults().clear().
        m_amb->fx->store.faults().failWith(FaultInjectingStore::Get, m_amb->utente(), QStringLiteral("unavailable"),
                                           times);
    }
    // Counts the reads of the whole store, not just of the user document. While the gate is still
    // loading the figure equals its attempts at the profile; once the shell is open the shell's
    // own reads add to it.
    int letture() const { return m_amb->fx->store.faults().count(FaultInjectingStore::Get); }

    Gate *avvia()
    {
        auto *g = m_amb->mostra(new Gate);
        // The result of the wait is not checked here: if it runs out, the gate comes back still on
        // caricamento and the caller's own check of the view fails.
        finche([&] { return g->vista() != Gate::Vista::caricamento; });
        return g;
    }
    AuthedGate *autenticato(Gate *g)
    {
        // The inner gate exists only during a session, so this returns null when none has appeared
        // by the end of the wait.
        finche([&] { return g->authedGate() != nullptr; }, 5000);
        return g->authedGate();
    }
    // The billing page trova() gives, once it has loaded.
    template <typename F>
    ProfiloFatturazioneScreen *paginaFatturazione(F trova)
    {
        ProfiloFatturazioneScreen *f = nullptr;
        finche([&] {
            // Looked up again at each turn, because the page may not exist yet or may still be
            // loading. A null result means that no page was found.
            f = trova();
            return f && f->caricato();
        });
        return f;
    }

private slots:
    void initTestCase() { VtTheme::installa(); }
    void init()
    {
        m_amb = std::make_unique<Ambiente>();
        m_server = std::make_unique<ServerVersione>();
        // The URL and the forgotten version must be in place before a test mounts a Gate, which
        // asks for the version on its own.
        Aggiornamenti::setUrlFileVersione(m_server->url());
        Aggiornamenti::dimenticaVersione();
    }
    void cleanup()
    {
        // The fixture goes first, taking the gate with it, while the server it may still be asking
        // is alive. Only then do the server and the URL go.
        m_amb.reset();
        m_server.reset();
        Aggiornamenti::setUrlFileVersione(std::nullopt);
        Aggiornamenti::dimenticaVersione();
    }

    void unFallimentoPoiSuccessoSenzaPaginaDiErrore()
    {
        // With the intro and the guided billing both marked as seen, the profile read is all that
        // stands between the start and the shell.
        preferenza(OnboardingService::kIntroVisto);
        preferenza(OnboardingService::kFatturazioneGuidata);
        conProfilo();
        profiloIlleggibile(1);
        auto *g = avvia();
        QCOMPARE(g->vista(), Gate::Vista::autenticato);
        auto *a = autenticato(g);
        Percorso p;
        p.segui(a);
        // Wait for the failed read before moving the clock: the retry wait starts after the
        // failure, and time moved earlier would not count towards it.
        QVERIFY(finche([&] { return letture() == 1; }));
        scorri();
        QCOMPARE(a->vista(), V::caricamento);
        m_amb->clock->advance(2000);
        QVERIFY(finche([&] { return a->vista() == V::shell; }));
        QVERIFY(!p.viste.contains(V::errore));
        QVERIFY(!a->error());
        // One read that failed and one that succeeded after the 2 second wait.
        QCOMPARE(letture(), 2);
    }

    void treFallimentiDopoDodiciSecondi()
    {
        preferenza(OnboardingService::kIntroVisto);
        conProfilo();
        profiloIlleggibile();
        auto *a = autenticato(avvia());
        Percorso p;
        p.segui(a);
        QVERIFY(finche([&] { return letture() == 1; }));
        // The waits grow with each failure: 2, 4 and 6 seconds, 12 in all. Each read must have
        // happened before the clock moves on to the next wait.
        m_amb->clock->advance(2000);
        QVERIFY(finche([&] { return letture() == 2; }));
        m_amb->clock->advance(4000);
        QVERIFY(finche([&] { return letture() == 3; }));
        // One millisecond short of the 6 second wait, so the next two checks pin its exact end.
        m_amb->clock->advance(5999);
        scorri();
        QCOMPARE(a->vista(), V::caricamento); // the wait after the third failure comes first
        m_amb->clock->advance(1);
        QVERIFY(finche([&] { return a->vista() == V::errore; }));
        QCOMPARE(letture(), 3);
        // A read that failed is not a missing profile. Opening the wizard here would ask an
        // existing user to set up the profile again.
        QVERIFY(!p.viste.contains(V::setup));
        QVERIFY(!p.viste.contains(V::shell));

        auto *pagina = a->corrente();
        QCOMPARE(pagina->findChild<QLabel *>(QStringLiteral("erroreProfiloTitolo"))->text(),
                 QStringLiteral("Non riesco a leggere il tuo profilo"));
        QCOMPARE(pagina->findChild<QLabel *>(QStringLiteral("erroreProfiloDettaglio"))->text(),
                 QStringLiteral("Dettaglio: Errore simulato (unavailable)."));

        // "RIPROVA": the loading view while it runs, never the shell.
        pagina->findChild<QPushButton *>(QStringLiteral("erroreProfiloRiprova"))->click();
        QVERIFY(finche([&] { return a->vista() == V::caricamento; }));
        // A retry starts a whole new round with the same three waits. This stops it at 11,999 ms
        // of 12,000, and the three new reads bring the count from 3 to 6.
        m_amb->clock->advance(2000 + 4000 + 5999);
        scorri();
        QCOMPARE(a->vista(), V::caricamento);
        m_amb->clock->advance(1);
        QVERIFY(finche([&] { return a->vista() == V::errore; }));
        QCOMPARE(letture(), 6);

        // The database answers again: the profile is there, the shell follows.
        m_amb->fx->store.faults().clear();
        // Set before the retry succeeds; without it the gate would offer the billing page first
        // and not go straight to the shell.
        preferenza(OnboardingService::kFatturazioneGuidata);
        a->corrente()->findChild<QPushButton *>(QStringLiteral("erroreProfiloRiprova"))->click();
        QVERIFY(finche([&] { return a->vista() == V::shell; }));
        QVERIFY(!p.viste.contains(V::setup));
        // Keeps the views after the last error, so the list shows that loading led to the shell
        // with nothing in between.
        const QList<V> dopoErrore = p.viste.mid(p.viste.lastIndexOf(V::errore) + 1);
        QCOMPARE(dopoErrore, (QList<V>{V::caricamento, V::shell}));
    }

    // The detail line is Italian: the error's own message, else its code's
    // sentence; never a "plugin/code" mark.
    void dettaglioDellErrore()
    {
        // The order of choice: a message of the error itself wins, an error without one gets the
        // sentence for its code, and a timeout has a sentence of its own.
        QCOMPARE(ErroreCaricamento::dettaglio(PlatformException(QStringLiteral("cloud_firestore"),
                                                                QStringLiteral("permission-denied"),
                                                                QStringLiteral("Accesso negato."))),
                 QStringLiteral("Accesso negato."));
        QCOMPARE(ErroreCaricamento::dettaglio(
                     PlatformException(QStringLiteral("cloud_firestore"), QStringLiteral("unavailable"))),
                 QStringLiteral("Il servizio non è disponibile in questo momento. Riprova più tardi."));
        QCOMPARE(ErroreCaricamento::dettaglio(TimeoutException(20000)),
                 QStringLiteral("Il servizio non ha risposto in tempo. Riprova."));
    }

    void senzaProfiloIlWizardPoiLaFatturazioneGuidata()
    {
        preferenza(OnboardingService::kIntroVisto);
        // The user document exists and can be read but has no profilo. That, unlike a failed read,
        // is what leads to the wizard.
        m_amb->fx->store.put(m_amb->utente(), {{QStringLiteral("displayName"), QStringLiteral("Nuovo")}});
        auto *a = autenticato(avvia());
        Percorso p;
        p.segui(a);
        QVERIFY(finche([&] { return a->vista() == V::setup; }));
        QCOMPARE(a->corrente()->property("schermata").toString(), QStringLiteral("ProfiloSetupScreen"));
        QCOMPARE(a->needsSetup(), std::optional<bool>(true));

        // The wizard saves the first profile, shows its own billing step and
        // then runs its finishing action: the billing page was offered once,
        // so the gate goes on to the shell instead of offering it again.
        a->corrente()->findChild<QPushButton *>(QStringLiteral("setupContinua"))->click();
        // The wizard's billing step is pushed on the navigator, over the gate, so it is looked for
        // at the top of the stack while the gate's own view stays on setup.
        auto *passo = paginaFatturazione([&] { return qobject_cast<ProfiloFatturazioneScreen *>(m_amb->nav->top()); });
        QVERIFY(passo);
        QCOMPARE(a->vista(), V::setup);
        passo->findChild<QPushButton *>(QStringLiteral("fatturazioneSalta"))->click();
        QVERIFY(finche([&] { return a->vista() == V::shell; }));
        QVERIFY(!p.viste.contains(V::fatturazioneGuidata));
        // Skipping the step counts as having been offered it, so the flag is stored for this user
        // all the same.
        QCOMPARE(m_amb->fx->device.preferences->getBool(
                     preferenze_utente::chiave(m_amb->fx->uid, OnboardingService::kFatturazioneGuidata)),
                 std::optional<bool>(true));
    }

    // A profile made before the billing page existed: the gate offers the
    // page once, and its finishing action records that it was offered.
    void profiloEsistenteFatturazioneGuidataUnaVolta()
    {
        // Only the intro is marked as seen. The missing billing flag is what makes the gate stop
        // at the guided page.
        preferenza(OnboardingService::kIntroVisto);
        conProfilo();
        auto *a = autenticato(avvia());
        QVERIFY(finche([&] { return a->vista() == V::fatturazioneGuidata; }));
        // Here the page is the gate's current view, not one pushed over it as in the wizard.
        auto *guidata = paginaFatturazione([&] { return qobject_cast<ProfiloFatturazioneScreen *>(a->corrente()); });
        QVERIFY(guidata);
        guidata->findChild<QPushButton *>(QStringLiteral("fatturazioneSalta"))->click();
        QVERIFY(finche([&] { return a->vista() == V::shell; }));
        QCOMPARE(m_amb->fx->device.preferences->getBool(
                     preferenze_utente::chiave(m_amb->fx->uid, OnboardingService::kFatturazioneGuidata)),
                 std::optional<bool>(true));
    }

    // A new user on a fresh machine: sign-up, the wizard with its billing
    // step (offered once), the shell.
    void nuovoUtenteDallaRegistrazioneAllaShell()
    {
        // Destroyed before the new one is built. A plain assignment would build the second fixture
        // first and then run the destructor of the first, which could undo what the second had set
        // up.
        m_amb.reset();
        m_amb = std::make_unique<Ambiente>(vt_test::PlatformFixtureOptions{.signIn = false});
        preferenza(OnboardingService::kIntroVisto);
        auto *g = avvia();
        QCOMPARE(g->vista(), Gate::Vista::login);
        auto *login = g->corrente();
        // Switches the login form to sign-up, so that the same loginAccedi button now registers
        // the account.
        login->findChild<QPushButton *>(QStringLiteral("loginCambiaModo"))->click();
        login->findChild<QLineEdit *>(QStringLiteral("loginNome"))->setText(QStringLiteral("Anna Bianchi"));
        login->findChild<QLineEdit *>(QStringLiteral("loginEmail"))->setText(QStringLiteral("anna@vantoro.it"));
        login->findChild<QLineEdit *>(QStringLiteral("loginPassword"))->setText(QStringLiteral("password-anna"));
        login->findChild<QPushButton *>(QStringLiteral("loginAccedi"))->click();

        auto *a = autenticato(g);
        QVERIFY(a);
        QVERIFY(finche([&] { return a->vista() == V::setup; }, 5000));
        auto *wizard = qobject_cast<ProfiloSetupScreen *>(a->corrente());
        QVERIFY(wizard);
        wizard->findChild<QAbstractButton *>(QStringLiteral("setupTipo_ordinario"))->click();
        wizard->findChild<QAbstractButton *>(QStringLiteral("setupFatturazioneTestata"))->click();
        wizard->findChild<QLineEdit *>(QStringLiteral("setupRagioneSociale"))->setText(QStringLiteral("ANNA BIANCHI"));
        wizard->findChild<QPushButton *>(QStringLiteral("setupContinua"))->click();

        auto *passo = paginaFatturazione([&] { return qobject_cast<ProfiloFatturazioneScreen *>(m_amb->nav->top()); });
        QVERIFY(passo);
        // The business name typed in the wizard is proposed as the payee of the billing step.
        QCOMPARE(passo->beneficiarioCtrl()->text(), QStringLiteral("ANNA BIANCHI"));
        // Saved and not skipped, so the payee must also reach the user's meta/pagamento document,
        // read back below.
        passo->findChild<QPushButton *>(QStringLiteral("fatturazioneSalva"))->click();
        QVERIFY(finche([&] { return a->vista() == V::shell; }));
        QVERIFY(a->findChild<HomeShellDesktop *>());

        // This account was made during the test, so its paths and preference key are built from
        // the uid of the current session.
        const auto uid = AuthService::instance().uid();
        QVERIFY(uid);
        const DocumentSnapshot utente = m_amb->fx->store.read(QStringLiteral("users/") + *uid);
        const auto profilo = ProfiloFiscale::fromUserDoc(utente.data());
        QVERIFY(profilo);
        QCOMPARE(profilo->tipoSoggetto, TipoSoggetto::ordinario);
        QCOMPARE(profilo->ragioneSociale, std::optional<QString>(QStringLiteral("ANNA BIANCHI")));
        QCOMPARE(m_amb->fx->store.read(QStringLiteral("users/") + *uid + QStringLiteral("/meta/pagamento"))
                     .data()
                     .value(QStringLiteral("beneficiario"))
                     .toString(),
                 QStringLiteral("ANNA BIANCHI"));
        QCOMPARE(m_amb->fx->device.preferences->getBool(
                     preferenze_utente::chiave(*uid, OnboardingService::kFatturazioneGuidata)),
                 std::optional<bool>(true));
    }

    void flagGuidatoIlleggibileVaAllaShell()
    {
        preferenza(OnboardingService::kIntroVisto);
        conProfilo();
        // One failure opens a 2 second gap between the first read and the next, in which the
        // preferences can be taken away before the gate looks at the billing flag.
        profiloIlleggibile(1);
        auto *a = autenticato(avvia());
        QVERIFY(finche([&] { return letture() == 1; }));
        // The preferences go away while the gate waits to try again.
        Platform::setPreferences(nullptr);
        m_amb->clock->advance(2000);
        // The billing flag was not set, so with readable preferences the guided page would come
        // here. A flag that cannot be read lets the user through to the shell.
        QVERIFY(finche([&] { return a->vista() == V::shell; }));
        // The preferences belong to the whole process, so they are put back before the fixture is
        // taken down.
        Platform::setPreferences(m_amb->fx->device.preferences);
    }

    void aggiornamentoBloccanteSostituisceLaShell()
    {
        m_amb->fx->device.appInfo->packaged = QStringLiteral("1.0.0");
        vt_test::await(Aggiornamenti::inizializza());
        // The answer has no bloccoAttivo and still blocks: a newer version is mandatory unless the
        // field says false.
        m_server->corpo = R"({"versione":"1.1.0","note":"Obbligatorio"})";
        // Holds the answer back so that the shell opens first and the update has something to
        // replace.
        m_server->trattieni = true;
        preferenza(OnboardingService::kIntroVisto);
        preferenza(OnboardingService::kFatturazioneGuidata);
        conProfilo();
        auto *a = autenticato(avvia());
        QVERIFY(finche([&] { return a->vista() == V::shell; }));
        // A page pushed over the shell goes with it.
        m_amb->nav->push(new QWidget);
        QCOMPARE(m_amb->nav->depth(), 2);
        m_server->rilascia();
        QVERIFY(finche([&] { return a->vista() == V::aggiornamento; }));
        // From two pages to one: the page pushed over the shell is gone, so nothing covers the
        // update view.
        QCOMPARE(m_amb->nav->depth(), 1);
        QCOMPARE(a->mandatoryUpdate()->versione, QStringLiteral("1.1.0"));
        // Waits for the shell widget itself to be gone, since a change of view alone would not
        // prove that it was destroyed.
        QVERIFY(finche([&] { return a->findChildren<HomeShellDesktop *>().isEmpty(); }));
    }

    void aggiornamentoBloccantePrimaDellErrore()
    {
        m_amb->fx->device.appInfo->packaged = QStringLiteral("1.0.0");
        vt_test::await(Aggiornamenti::inizializza());
        m_server->corpo = R"({"versione":"1.1.0","bloccoAttivo":true})";
        preferenza(OnboardingService::kIntroVisto);
        profiloIlleggibile();
        auto *a = autenticato(avvia());
        QVERIFY(finche([&] { return a->vista() == V::aggiornamento; }));
        // The whole 2 + 4 + 6 seconds in one step. The profile load goes on behind the update view
        // and runs out of attempts.
        m_amb->clock->advance(12000);
        scorri();
        QVERIFY(finche([&] { return letture() == 3; }));
        scorri();
        QCOMPARE(a->vista(), V::aggiornamento);
        // The failure is recorded, yet the view does not move: a blocking update comes before the
        // error page.
        QVERIFY(a->error());
    }

    void aggiornamentoNonBloccanteIgnoratoDalGate()
    {
        m_amb->fx->device.appInfo->packaged = QStringLiteral("1.0.0");
        vt_test::await(Aggiornamenti::inizializza());
        m_server->corpo = R"({"versione":"1.1.0","bloccoAttivo":false})";
        preferenza(OnboardingService::kIntroVisto);
        preferenza(OnboardingService::kFatturazioneGuidata);
        conProfilo();
        auto *a = autenticato(avvia());
        // The shell can open before the version is known, so the test also waits for the server to
        // have had two requests. Otherwise the shell would prove nothing about the update being
        // ignored.
        QVERIFY(finche([&] { return a->vista() == V::shell && m_server->richieste >= 2; }));
        scorri();
        QCOMPARE(a->vista(), V::shell);
        QVERIFY(!a->mandatoryUpdate());
    }

    void esciDallaPaginaDiErrore_data()
    {
        QTest::addColumn<bool>("introVisto");
        QTest::addColumn<Gate::Vista>("dopo");
        // Signing out leads to the same place as a start without a session: the intro flag decides
        // between the login and the slides.
        QTest::newRow("intro seen: the login screen") << true << Gate::Vista::login;
        QTest::newRow("intro never finished: the intro slides") << false << Gate::Vista::intro;
    }
    void esciDallaPaginaDiErrore()
    {
        QFETCH(bool, introVisto);
        QFETCH(Gate::Vista, dopo);
        if (introVisto)
            preferenza(OnboardingService::kIntroVisto);
        // Reads fail throughout, so the gate ends on the error page, the one with the sign-out
        // button used below.
        profiloIlleggibile();
        auto *g = avvia();
        // A sign-in restored at start goes straight on, whatever the intro flag.
        QCOMPARE(g->vista(), Gate::Vista::autenticato);
        auto *a = autenticato(g);
        QVERIFY(finche([&] { return letture() == 1; }));
        m_amb->clock->advance(12000);
        QVERIFY(finche([&] { return a->vista() == V::errore; }));
        a->corrente()->findChild<QPushButton *>(QStringLiteral("erroreProfiloEsci"))->click();
        QVERIFY(finche([&] { return g->vista() == dopo; }));
        QVERIFY(!AuthService::instance().uid());
        // The inner gate belongs to the session, so none may be left once the user is out.
        QVERIFY(!g->authedGate());
    }

    void primoAvvioIntroPoiLogin()
    {
        m_amb.reset();
        m_amb = std::make_unique<Ambiente>(vt_test::PlatformFixtureOptions{.signIn = false});
        auto *g = avvia();
        QCOMPARE(g->vista(), Gate::Vista::intro);
        g->corrente()->findChild<QPushButton *>(QStringLiteral("introSalta"))->click();
        QVERIFY(finche([&] { return g->vista() == Gate::Vista::login; }));
        QVERIFY(qobject_cast<LoginScreen *>(g->corrente()));
        // Stored under the plain key, not under a user's: the intro is seen once per machine,
        // which is why a second account skips it.
        QCOMPARE(m_amb->fx->device.preferences->getBool(OnboardingService::kIntroVisto), std::optional<bool>(true));

        // Signing in moves the gate on; another account on the same machine
        // sees no intro after signing out.
        conProfiloPer(m_amb->fx->signIn(QStringLiteral("a@vantoro.it"), QStringLiteral("password-a")));
        QVERIFY(finche([&] { return g->vista() == Gate::Vista::autenticato; }));
        m_amb->fx->signOut();
        QVERIFY(finche([&] { return g->vista() == Gate::Vista::login; }));
    }

    void unaSessioneUnGate()
    {
        preferenza(OnboardingService::kIntroVisto);
        preferenza(OnboardingService::kFatturazioneGuidata);
        conProfilo();
        auto *g = avvia();
        // A QPointer turns null when the gate is destroyed, which the test uses further down to
        // see the old one go.
        QPointer<AuthedGate> primo = autenticato(g);
        QVERIFY(finche([&] { return primo->vista() == V::shell; }));
        // The shell's own start-up checks (registrations left pending, the
        // day's notices) read after its first frame: wait until reads stop.
        int lettureDopo = -1;
        int ferme = 0;
        QVERIFY(finche([&] {
            const int n = letture();
            // Twenty turns in a row with the same count end the wait, and any new read starts
            // again from zero. Counts of 3, 3, 4 give 0, 1, 0; the first turn cannot match because
            // lettureDopo starts at -1.
            ferme = n == lettureDopo ? ferme + 1 : 0;
            lettureDopo = n;
            return ferme >= 20;
        }));

        // A new sign-in of the same account: a new state event, same gate.
        m_amb->fx->signIn(m_amb->fx->options.email, m_amb->fx->options.password);
        scorri();
        QCOMPARE(g->authedGate(), primo.data());
        // The settled count has not moved: the repeated sign-in neither rebuilt the gate nor read
        // the profile again.
        QCOMPARE(letture(), lettureDopo);

        // Out and in again: a new gate that loads again.
        m_amb->fx->signOut();
        QVERIFY(finche([&] { return g->vista() == Gate::Vista::login; }));
        // The login view can be on show before the old gate is destroyed, so its end is waited for
        // separately.
        QVERIFY(finche([&] { return primo.isNull(); }));
        m_amb->fx->signIn(m_amb->fx->options.email, m_amb->fx->options.password);
        auto *secondo = autenticato(g);
        QVERIFY(finche([&] { return secondo->vista() == V::shell; }));
        // More reads than the settled count show that the second gate loaded for itself and took
        // nothing over from the first.
        QVERIFY(letture() > lettureDopo);
    }

private:
    void conProfiloPer(const QString &uid)
    {
        // Takes the uid as an argument because the account is signed in during the test, whereas
        // conProfilo() writes to the path given by the fixture.
        m_amb->fx->store.put(QStringLiteral("users/") + uid,
                             {{QStringLiteral("profilo"),
                               QVariantMap{{QStringLiteral("tipoSoggetto"), QStringLiteral("forfettario")}}}});
    }
};

VT_TEST(GateTest)
#include "tst_gate.moc"
