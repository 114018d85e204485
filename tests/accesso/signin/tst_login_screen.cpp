// The login screen offscreen, over the embedded authentication engine, the
// embedded store and the fake keychain and biometrics: the error messages in
// their order, the busy state, Google sign-in, the password reset, the quick
// login set up after an e-mail sign-in and used again later.
#include "clock.h"
#include "device/desktop_devices.h"
#include "error.h"
#include "platform.h"
#include "platform_fixture.h"
#include "screens/accesso/login_screen.h"
#include "services/accesso/auth_service.h"
#include "services/accesso/biometric_service.h"
#include "signin_support.h"
#include "test_registry.h"
#include "theme/vantoro_theme.h"
#include "widgets/vt_busy_button.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_modal.h"

#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

using namespace signin_test;

namespace {

// The one account that Ambiente prepares. Tests add blanks around the address where they check
// trimming.
const QString kEmail = QStringLiteral("mario.rossi@vantoro.it");
const QString kPassword = QStringLiteral("segreta-123");

// A function, because Ambiente's fixture member needs its options ready in its initializer, before
// the constructor body runs. The automatic sign-in is off since Ambiente makes its own account.
vt_test::PlatformFixtureOptions senzaAccesso()
{
    vt_test::PlatformFixtureOptions o;
    o.signIn = false;
    return o;
}

// The engines (the store's rules follow whoever is signed in), one existing
// account (signed out) and the screen on show.
struct Ambiente {
    // Declared before the screen, so it is built first and destroyed last: the screen uses engines
    // that the fixture owns.
    vt_test::PlatformFixture fx{senzaAccesso()};
    QString uid;
    std::unique_ptr<LoginScreen> schermo;

    Ambiente()
    {
        // The uid is kept so tests can check who is signed in, not just that someone is. After the
        // sign-out firmato() is empty, so a uid seen later comes from the screen's own work.
        uid = fx.signIn(kEmail, kPassword);
        fx.signOut();
    }
    // The screen goes first and scorri() runs after it, both while the fixture is still alive.
    ~Ambiente()
    {
        schermo.reset();
        scorri();
    }

    FakeKeychain &keychain() { return *fx.device.keychain; }
    FakeBiometrics &biometrics() { return *fx.device.biometrics; }

    // May be called again to stand for a later start of the app: the keychain and the account
    // stay, the screen and its typed texts are new. Whatever the screen should find when it opens,
    // such as the stored flag or an engine option, has to be set before this call.
    void apri()
    {
        schermo = std::make_unique<LoginScreen>();
        schermo->resize(1000, 760);
        schermo->show();
        scorri();
    }

    // Finds a descendant by object name and type, and gives null when there is none. Most callers
    // use the result unchecked, so a renamed widget crashes the test; the dialog tests use the
    // null to see that the dialog is gone.
    template <typename T = QWidget>
    T *w(const char *nome) const
    {
        return schermo->findChild<T *>(QLatin1String(nome));
    }
    VtBusyButton *principale() const { return w<VtBusyButton>("loginAccedi"); }
    QLabel *errore() const { return w<QLabel>("loginErrore"); }
    // isHidden() reads the widget's own flag and ignores its parents, so a widget inside a hidden
    // container still counts as shown here.
    bool mostrato(const char *nome) const { return !w(nome)->isHidden(); }
    QString snack() const { return VtMessenger::of(schermo.get())->corrente(); }
    // Empty when nobody is signed in, so one comparison covers both whether and who.
    std::optional<QString> firmato() const
    {
        const auto u = fx.auth->currentUser();
        return u ? std::optional<QString>(u->uid) : std::nullopt;
    }

    // setText() replaces the whole content, so a second call in the same test leaves nothing of
    // the first.
    void digita(const QString &email, const QString &password)
    {
        w<QLineEdit>("loginEmail")->setText(email);
        w<QLineEdit>("loginPassword")->setText(password);
    }
    // Lets a running operation end: password hashing runs on a worker
    // thread, so this waits for real (never longer than the work takes).
    bool finisci()
    {
        // Gives up after 20 seconds and then returns false. If nothing is busy it returns true at
        // once, which is why premi() lets the click take effect first.
        const bool finita = QTest::qWaitFor([this] { return !principale()->busy(); }, 20000);
        scorri();
        return finita;
    }
    // Clicks and lets the operation run to its end.
    bool premi(const char *nome)
    {
        // click() does nothing on a disabled button. finisci() would then still return true, so a
        // true result alone does not prove that an operation ran.
        w<QPushButton>(nome)->click();
        scorri();
        // The wait watches the main button whichever one was pressed, so it counts on the Google
        // and biometric paths showing their busy state there too.
        return finisci();
    }
};

} // namespace

// Each test builds its own Ambiente, prepares faults or stored entries, opens the screen and
// drives it through its named widgets. The Ambiente is local to the test body, so it is gone
// before cleanup() takes the clock away.
class LoginScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ManualClock> m_clock;

private slots:
    // Runs once ahead of all the tests, so the theme is in place before the first screen is built.
    void initTestCase() { VtTheme::installa(); }
    void init()
    {
        // The clock starts at the present time and moves when a test advances it. Clock gets a
        // bare pointer; m_clock remains the owner.
        m_clock = std::make_unique<ManualClock>(QDateTime::currentDateTime());
        Clock::setInstance(m_clock.get());
    }
    void cleanup()
    {
        scorri();
        // The pointer is withdrawn before the clock is destroyed. The other way round, Clock would
        // hold a dangling pointer for a moment.
        Clock::setInstance(nullptr);
        m_clock.reset();
    }

    // The first column is the error code and the second its detail text. A key is recognised in
    // either one: email-not-verified arrives in the detail under the code unknown, while
    // wrong-password is a code of its own.
    void messaggiDiErrore_data()
    {
        QTest::addColumn<QString>("codice");
        QTest::addColumn<QString>("dettaglio");
        QTest::addColumn<QString>("atteso");
        const QString credenziali = QStringLiteral("Email o password non corretti.");
        const QString rete = QStringLiteral("Nessuna connessione: controlla la rete e riprova.");
        QTest::newRow("password errata") << "wrong-password"
                                         << "" << credenziali;
        QTest::newRow("credenziali non valide") << "invalid-credential"
                                                << "" << credenziali;
        QTest::newRow("email già usata") << "email-already-in-use"
                                         << ""
                                         << "Email già registrata.";
        QTest::newRow("password debole") << "weak-password"
                                         << ""
                                         << "Password troppo debole (min 6).";
        QTest::newRow("email da confermare")
            << "unknown"
            << "email-not-verified"
            << "Conferma la tua email prima di accedere (controlla la posta, anche lo spam).";
        QTest::newRow("rete assente") << "network-request-failed"
                                      << "" << rete;
        QTest::newRow("socket") << "unknown"
                                << "SocketException: Connection refused" << rete;
        QTest::newRow("nome host") << "unknown"
                                   << "Failed host lookup: 'x'" << rete;
        QTest::newRow("troppi tentativi") << "too-many-requests"
                                          << ""
                                          << "Troppi tentativi. Attendi qualche minuto e riprova.";
        QTest::newRow("account disattivato") << "user-disabled"
                                             << ""
                                             << "Questo account è disattivato.";
        QTest::newRow("account inesistente") << "user-not-found"
                                             << ""
                                             << "Nessun account con questa email.";
        // The table's order decides, not where the keys stand in the text.
        QTest::newRow("rete prima di account inesistente") << "network-request-failed"
                                                           << "user-not-found" << rete;
        // The previous row with the two values swapped. The result is the same network sentence,
        // since network-request-failed ranks above user-not-found.
        QTest::newRow("account inesistente poi rete") << "user-not-found"
                                                      << "network-request-failed" << rete;
        // wrong-password stands in the detail and too-many-requests in the code, yet the
        // credentials sentence wins because its key ranks higher.
        QTest::newRow("password errata prima di troppi tentativi") << "too-many-requests"
                                                                   << "wrong-password" << credenziali;
        // With no key found, the general sentence is followed by a second line with the detail in
        // brackets. Wrong-Password has capitals, so it is no match and ends up there.
        QTest::newRow("le chiavi distinguono le maiuscole") << "unknown"
                                                            << "Wrong-Password"
                                                            << "Accesso non riuscito. Riprova.\n(Wrong-Password)";
        // The bracketed text is the detail, guasto, and not the code internal-error.
        QTest::newRow("nessuna chiave") << "internal-error"
                                        << "guasto"
                                        << "Accesso non riuscito. Riprova.\n(guasto)";
    }
    void messaggiDiErrore()
    {
        QFETCH(QString, atteso);
        QFETCH(QString, codice);
        QFETCH(QString, dettaglio);
        Ambiente a;
        a.apri();
        // The fault is tied to the engine method by name. The typed credentials are the right
        // ones, so the failure can come from the fault alone.
        a.fx.auth->faults.fail(QStringLiteral("signInWithEmailAndPassword"), codice, dettaglio);
        a.digita(kEmail, kPassword);
        // The line must start out hidden, or the check after the attempt would prove nothing.
        QVERIFY(!a.mostrato("loginErrore"));
        QVERIFY(a.premi("loginAccedi"));
        QVERIFY(a.mostrato("loginErrore"));
        QCOMPARE(a.errore()->text(), atteso);
        QVERIFY(!a.firmato());
    }

    // No faults are set here: the embedded engine itself refuses, which checks that its real
    // errors reach the same sentences. One screen serves all three attempts, so each starts from
    // what the last one left.
    void erroriDelMotoreDiAccesso()
    {
        Ambiente a;
        a.apri();
        a.digita(kEmail, QStringLiteral("sbagliata"));
        QVERIFY(a.premi("loginAccedi"));
        QCOMPARE(a.errore()->text(), QStringLiteral("Email o password non corretti."));
        a.digita(QStringLiteral("nessuno@vantoro.it"), kPassword);
        QVERIFY(a.premi("loginAccedi"));
        QCOMPARE(a.errore()->text(), QStringLiteral("Nessun account con questa email."));
        // Another attempt clears the line first; a success leaves it empty.
        a.digita(kEmail, kPassword);
        QVERIFY(a.premi("loginAccedi"));
        QVERIFY(!a.mostrato("loginErrore"));
        QCOMPARE(a.firmato(), std::optional<QString>(a.uid));
    }

    void occupatoDisabilitaLeAzioni()
    {
        Ambiente a;
        // The flag makes the biometric button appear, so that its enabled state can be checked
        // along with the others.
        a.keychain().entries.insert(QStringLiteral("vt_bio_enabled"), QStringLiteral("1"));
        a.apri();
        QVERIFY(a.mostrato("loginBiometria"));
        // The delay runs on the manual clock, so the sign-in stays pending for as long as the test
        // needs, whatever the speed of the machine.
        a.fx.auth->faults.delay(QStringLiteral("signInWithEmailAndPassword"), 5000);
        a.digita(kEmail, kPassword);
        // Clicked directly and not through premi(), which would wait for an end that cannot come
        // before the clock moves.
        a.w<QPushButton>("loginAccedi")->click();
        scorri();
        QVERIFY(a.principale()->busy());
        QVERIFY(a.principale()->text().isEmpty()); // the spinner stands in for the text
        // The name goes in as the failure message, so a failed check says which button it was.
        for (const char *nome : {"loginAccedi", "loginGoogle", "loginPasswordDimenticata", "loginBiometria"})
            QVERIFY2(!a.w(nome)->isEnabled(), nome);
        // Switching the mode stays possible while a sign-in is running.
        QVERIFY(a.w("loginCambiaModo")->isEnabled());

        // Ends the delay set above, 5000 against 5000. The sign-in still has its own work to do,
        // so finisci() waits in real time.
        m_clock->advance(5000);
        QVERIFY(a.finisci());
        QCOMPARE(a.principale()->text(), QStringLiteral("ACCEDI"));
        for (const char *nome : {"loginAccedi", "loginGoogle", "loginPasswordDimenticata", "loginBiometria"})
            QVERIFY2(a.w(nome)->isEnabled(), nome);
        QCOMPARE(a.firmato(), std::optional<QString>(a.uid));
    }

    void cambioDiModalita()
    {
        Ambiente a;
        a.keychain().entries.insert(QStringLiteral("vt_bio_enabled"), QStringLiteral("1"));
        a.apri();
        // A failed attempt comes first so that there is an error line to carry across the switch.
        a.fx.auth->faults.fail(QStringLiteral("signInWithEmailAndPassword"), QStringLiteral("wrong-password"));
        a.digita(QStringLiteral("x@y.it"), QStringLiteral("pw"));
        QVERIFY(a.premi("loginAccedi"));
        QVERIFY(!a.mostrato("loginNome"));
        QVERIFY(a.mostrato("loginPasswordDimenticata") && a.mostrato("loginBiometria"));

        a.w<QPushButton>("loginCambiaModo")->click();
        QVERIFY(a.mostrato("loginNome"));
        QCOMPARE(a.w<QLineEdit>("loginNome")->placeholderText(), QStringLiteral("Nome e cognome"));
        // Reset and quick login belong to signing in, so both disappear in registration mode, even
        // though the stored flag is still there.
        QVERIFY(!a.mostrato("loginPasswordDimenticata") && !a.mostrato("loginBiometria"));
        QCOMPARE(a.principale()->text(), QStringLiteral("CREA ACCOUNT"));
        QCOMPARE(a.w<QPushButton>("loginCambiaModo")->text(), QStringLiteral("Hai già un account? Accedi"));
        // Typed texts and the error line survive the switch.
        QCOMPARE(a.w<QLineEdit>("loginEmail")->text(), QStringLiteral("x@y.it"));
        QCOMPARE(a.errore()->text(), QStringLiteral("Email o password non corretti."));
        QVERIFY(a.mostrato("loginErrore"));

        // The way back has to restore everything: the flag is still set, so the biometric button
        // returns with the reset link.
        a.w<QPushButton>("loginCambiaModo")->click();
        QVERIFY(!a.mostrato("loginNome"));
        QVERIFY(a.mostrato("loginPasswordDimenticata") && a.mostrato("loginBiometria"));
        QCOMPARE(a.principale()->text(), QStringLiteral("ACCEDI"));
        QCOMPARE(a.w<QPushButton>("loginCambiaModo")->text(), QStringLiteral("Non hai un account? Registrati"));
        QCOMPARE(a.w<QLineEdit>("loginPassword")->text(), QStringLiteral("pw"));
    }

    // Registration signs the new account in; the log names its uid, never the address.
    // The line is of the sign-in area's debug log: written only when that area is turned on.
    void registrazioneRegistraLUid_data()
    {
        QTest::addColumn<QString>("regole");
        QTest::addColumn<bool>("registrato");
        QTest::newRow("debug off by default") << QString() << false;
        QTest::newRow("sign-in area turned on") << QStringLiteral("vantoro.accesso.debug=true") << true;
        QTest::newRow("another area turned on") << QStringLiteral("vantoro.fatture.debug=true") << false;
        // Qt splits off the trailing .debug and matches vantoro.* against the category, so
        // vantoro.accesso is included.
        QTest::newRow("every area turned on") << QStringLiteral("vantoro.*.debug=true") << true;
        // Qt applies the rules in order and the last match decides, so the second line undoes the
        // first.
        QTest::newRow("sign-in area turned on then off")
            << QStringLiteral("vantoro.accesso.debug=true\nvantoro.accesso.debug=false") << false;
    }

    void registrazioneRegistraLUid()
    {
        QFETCH(QString, regole);
        QFETCH(bool, registrato);
        // Rules from the environment come after the program's own and would decide instead.
        if (qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
            QSKIP("QT_LOGGING_RULES is set in the environment");
        Ambiente a;
        a.apri();
        a.w<QPushButton>("loginCambiaModo")->click();
        // Blanks on both sides on purpose: the account must end up with the name "Anna Bianchi".
        a.w<QLineEdit>("loginNome")->setText(QStringLiteral("  Anna Bianchi "));
        a.digita(QStringLiteral("anna.bianchi@vantoro.it"), QStringLiteral("nuova-pw-1"));

        // A message handler is a plain function pointer, so the lambda cannot capture and needs a
        // static list. The list outlives the row, hence the clear().
        static QStringList registro;
        registro.clear();
        QLoggingCategory::setFilterRules(regole);
        // A failing QVERIFY returns from the function at once. The guard puts the rules back on
        // that way out too.
        const auto ripristina = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        const QtMessageHandler prima =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &c, const QString &m) {
                registro << QString::fromLatin1(c.category) + QStringLiteral(": ") + m;
            });
        // The result is kept and checked after the old handler is back. A QVERIFY around this call
        // could return early and leave the test's handler installed.
        const bool finito = a.premi("loginAccedi");
        qInstallMessageHandler(prima);
        QVERIFY(finito);

        QVERIFY2(!a.mostrato("loginErrore"), qPrintable(a.errore()->text()));
        const auto u = a.fx.auth->currentUser();
        // A new account must be signed in, not the one that Ambiente made.
        QVERIFY(u && u->uid != a.uid);
        QCOMPARE(u->displayName, std::optional<QString>(QStringLiteral("Anna Bianchi")));
        // The whole line is compared, category included. In rows where the area is off the same
        // check demands that it be missing.
        QCOMPARE(registro.contains(QStringLiteral("vantoro.accesso: registrato ") + u->uid +
                                   QStringLiteral(" → schermata verifica email")),
                 registrato);
        // Looks for the name part of the address in everything logged during the registration, not
        // just in the line above.
        for (const QString &riga : registro)
            QVERIFY2(!riga.contains(QStringLiteral("anna.bianchi")), qPrintable(riga));
        // Registration does not set up the quick login.
        QVERIFY(a.keychain().entries.isEmpty());
    }

    void accessoImpostaLAccessoRapido()
    {
        Ambiente a;
        a.apri();
        QVERIFY(!a.mostrato("loginBiometria"));
        a.digita(QStringLiteral(" ") + kEmail, kPassword);
        QVERIFY(a.premi("loginAccedi"));
        QVERIFY(!a.mostrato("loginErrore"));
        QCOMPARE(a.firmato(), std::optional<QString>(a.uid));
        // Stored as typed, without asking.
        QCOMPARE(a.keychain().entries.value(QStringLiteral("vt_bio_email")), QStringLiteral(" ") + kEmail);
        QCOMPARE(a.keychain().entries.value(QStringLiteral("vt_bio_pwd")), kPassword);
        QCOMPARE(a.keychain().entries.value(QStringLiteral("vt_bio_enabled")), QStringLiteral("1"));
    }

    // A keychain that refuses the credentials is no failed sign-in.
    void portachiaviRifiutaDopoLAccesso()
    {
        Ambiente a;
        a.apri();
        // Set once the screen is open, and for writes, so the opening reads work as usual and the
        // refusal meets the storing that follows the sign-in.
        a.keychain().failWritesWith = QStringLiteral("unavailable");
        a.digita(kEmail, kPassword);
        // Must come before the action. QTest drops the matching warning and fails the test if it
        // does not turn up, so the warning itself is being checked.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^accesso rapido non configurato")));
        QVERIFY(a.premi("loginAccedi"));
        QVERIFY2(!a.mostrato("loginErrore"), qPrintable(a.errore()->text()));
        QCOMPARE(a.firmato(), std::optional<QString>(a.uid));
        QVERIFY(a.keychain().entries.isEmpty());
    }

    // This machine's own engine has no biometrics: nothing is stored and the
    // quick login stays out of sight.
    void senzaBiometriaNienteAccessoRapido()
    {
        Ambiente a;
        // Comes after Ambiente, whose fixture installs the fake engine, and before apri(), so the
        // screen meets this engine from the start.
        Platform::setBiometrics(std::make_shared<UnavailableBiometrics>());
        a.apri();
        a.digita(kEmail, kPassword);
        QVERIFY(a.premi("loginAccedi"));
        QCOMPARE(a.firmato(), std::optional<QString>(a.uid));
        QVERIFY(a.keychain().entries.isEmpty());
        a.fx.signOut();
        // A second opening after a successful sign-in: with a working engine the button would now
        // be there, as accessoBiometricoDopoUnaUscita() shows.
        a.apri();
        QVERIFY(!a.mostrato("loginBiometria"));
    }

    // The button follows the flag alone as far as the keychain goes: the first row stores no
    // e-mail or password and still expects it. A keychain that cannot be read hides it.
    void pulsanteBiometrico_data()
    {
        QTest::addColumn<QString>("flag");
        QTest::addColumn<QString>("errorePortachiavi");
        QTest::addColumn<bool>("mostrato");
        QTest::newRow("impostato") << "1"
                                   << "" << true;
        QTest::newRow("mai impostato") << ""
                                       << "" << false;
        QTest::newRow("portachiavi illeggibile") << "1"
                                                 << "unavailable" << false;
    }
    void pulsanteBiometrico()
    {
        QFETCH(QString, errorePortachiavi);
        QFETCH(bool, mostrato);
        QFETCH(QString, flag);
        Ambiente a;
        // An empty cell means that no entry is made, not that an empty one is stored.
        if (!flag.isEmpty())
            a.keychain().entries.insert(QStringLiteral("vt_bio_enabled"), flag);
        a.keychain().failWith = errorePortachiavi;
        a.apri();
        QCOMPARE(a.mostrato("loginBiometria"), mostrato);
    }

    // Failures show up in two places. Trouble with the recognition goes to the passing message and
    // leaves the error line empty; a refusal by the sign-in engine goes to the error line with no
    // message.
    void accessoBiometrico_data()
    {
        QTest::addColumn<bool>("passa");
        QTest::addColumn<QString>("codice");
        QTest::addColumn<QString>("passwordSalvata");
        QTest::addColumn<QString>("snack");
        QTest::addColumn<QString>("errore");
        QTest::addColumn<bool>("firmato");
        QTest::newRow("riconosciuto") << true << "" << kPassword << ""
                                      << "" << true;
        QTest::newRow("non riconosciuto")
            << false << "" << kPassword << "Riconoscimento non riuscito. Riprova o accedi con email e password."
            << "" << false;
        QTest::newRow("biometria non registrata")
            << true << "NotEnrolled" << kPassword
            << "Accesso biometrico non disponibile su questo dispositivo. Accedi con email e password."
            << "" << false;
        // The recognition passes and the stored password is handed over, but it is no longer the
        // account's, so the usual credentials sentence appears.
        QTest::newRow("password cambiata altrove") << true << ""
                                                   << "vecchia-pw"
                                                   << ""
                                                   << "Email o password non corretti." << false;
    }
    void accessoBiometrico()
    {
        QFETCH(bool, passa);
        QFETCH(QString, codice);
        QFETCH(QString, passwordSalvata);
        QFETCH(bool, firmato);
        QFETCH(QString, snack);
        QFETCH(QString, errore);
        Ambiente a;
        a.keychain().entries.insert(QStringLiteral("vt_bio_email"), kEmail);
        a.keychain().entries.insert(QStringLiteral("vt_bio_pwd"), passwordSalvata);
        a.keychain().entries.insert(QStringLiteral("vt_bio_enabled"), QStringLiteral("1"));
        a.biometrics().passes = passa;
        a.biometrics().errorCode = codice;
        // A copy taken before the screen opens, compared at the end. It also shows that an
        // outdated password stays stored after it has been refused.
        const auto salvate = a.keychain().entries;
        a.apri();
        QVERIFY(a.premi("loginBiometria"));
        QCOMPARE(a.snack(), snack);
        QCOMPARE(a.mostrato("loginErrore"), !errore.isEmpty());
        QCOMPARE(a.errore()->text(), errore);
        QCOMPARE(a.firmato().has_value(), firmato);
        // This path never writes the credentials again.
        QCOMPARE(a.keychain().entries, salvate);
    }

    // The full round: an ordinary sign-in stores the pair, signing out leaves it there, and a new
    // screen signs in with it. Nothing is typed on the second screen, so the credentials can come
    // from the keychain alone.
    void accessoBiometricoDopoUnaUscita()
    {
        Ambiente a;
        a.apri();
        a.digita(kEmail, kPassword);
        QVERIFY(a.premi("loginAccedi"));
        a.fx.signOut();
        a.apri();
        QVERIFY(a.mostrato("loginBiometria"));
        QVERIFY(a.premi("loginBiometria"));
        QCOMPARE(a.firmato(), std::optional<QString>(a.uid));
    }

    void google_data()
    {
        QTest::addColumn<QString>("guasto"); // "" = the user closes the dialog
        QTest::addColumn<QString>("errore");
        // A cancelled dialog is no error: no line, no message, and no warning in the log.
        QTest::newRow("annullato") << ""
                                   << "";
        QTest::newRow("scambio fallito") << "sign_in_failed"
                                         << "Accesso non riuscito. Riprova.";
        // On the Google path a network failure gets the general sentence, unlike the e-mail
        // sign-in. Of these rows, unavailable is the one with a sentence of its own.
        QTest::newRow("rete assente") << "network-request-failed"
                                      << "Accesso non riuscito. Riprova.";
        QTest::newRow("nessun client Google in questa versione")
            << "unavailable"
            << "L'accesso con Google non è disponibile in questa versione.";
    }
    void google()
    {
        QFETCH(QString, guasto);
        QFETCH(QString, errore);
        Ambiente a;
        a.fx.google->failWith = guasto;
        a.apri();
        // Set for real failures alone: an expected message that does not arrive fails the test,
        // and a cancelled sign-in expects none.
        if (!guasto.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^accesso con Google")));
        QVERIFY(a.premi("loginGoogle"));
        QCOMPARE(a.mostrato("loginErrore"), !errore.isEmpty());
        QCOMPARE(a.errore()->text(), errore);
        QVERIFY(a.snack().isEmpty());
        // The button has to be usable again after a failure or a cancelled dialog, so the user can
        // retry.
        QVERIFY(a.w("loginGoogle")->isEnabled());
    }

    void googleRiuscito()
    {
        Ambiente a;
        const QString token =
            a.fx.googleIdToken(QStringLiteral("g-123"), QStringLiteral("anna@gmail.com"), QStringLiteral("Anna"));
        // The answer is queued before the press. With an empty queue the fake would behave as if
        // the user had closed the dialog.
        a.fx.google->answers.push_back(GoogleCredential{token, QStringLiteral("accesso")});
        a.apri();
        QVERIFY(a.premi("loginGoogle"));
        QVERIFY(!a.mostrato("loginErrore"));
        const auto u = a.fx.auth->currentUser();
        QVERIFY(u && u->email == QStringLiteral("anna@gmail.com"));
        // Google sign-ins leave the quick login alone.
        QVERIFY(a.keychain().entries.isEmpty());
    }

    // invii counts calls to the engine, failed ones included, so a row can expect 1 together with
    // a failure message.
    void reimpostaPassword_data()
    {
        QTest::addColumn<QString>("digitata");
        QTest::addColumn<QString>("nelDialogo"); // replaces the prefilled text when not "-"
        QTest::addColumn<QString>("guasto");
        QTest::addColumn<QString>("detto"); // the failure's own message
        QTest::addColumn<int>("invii");
        QTest::addColumn<QString>("snack");
        // The form holds the address with blanks around it; the dialog and the final message must
        // both show it without them.
        QTest::newRow("indirizzo del modulo")
            << QStringLiteral("  ") + kEmail + QStringLiteral(" ") << "-"
            << ""
            << "" << 1
            << QStringLiteral("Email di reset inviata a ") + kEmail + QStringLiteral(" (controlla anche lo spam).");
        // Blanks alone count as no address: the dialog closes, the engine is not called and no
        // message appears.
        QTest::newRow("indirizzo vuoto") << kEmail << "   "
                                         << ""
                                         << "" << 0 << "";
        QTest::newRow("invio fallito") << kEmail << "-"
                                       << "network-request-failed"
                                       << "" << 1 << "Impossibile inviare l'email. Verifica l'indirizzo.";
        // No fault is set here; the engine itself refuses the unknown account. The user reads the
        // same sentence as for a failed sending.
        QTest::newRow("account inesistente") << "nessuno@vantoro.it"
                                             << "-"
                                             << ""
                                             << "" << 1 << "Impossibile inviare l'email. Verifica l'indirizzo.";
        // A shared server sends no e-mail: its own sentence says whom to ask.
        const QString chiedi =
            QStringLiteral("Il server condiviso non invia email: chiedi all'amministratore del server "
                           "di reimpostare la password.");
        QTest::newRow("server che non invia email") << kEmail << "-"
                                                    << "unavailable" << chiedi << 1 << chiedi;
    }
    void reimpostaPassword()
    {
        QFETCH(int, invii);
        QFETCH(QString, snack);
        QFETCH(QString, digitata);
        QFETCH(QString, nelDialogo);
        QFETCH(QString, guasto);
        QFETCH(QString, detto);
        Ambiente a;
        a.apri();
        if (!guasto.isEmpty())
            a.fx.auth->faults.fail(QStringLiteral("sendPasswordResetEmail"), guasto, detto);
        a.digita(digitata, QString());
        a.w<QPushButton>("loginPasswordDimenticata")->click();
        scorri();
        auto *dialog = a.w<VtModal>("loginResetDialog");
        QVERIFY(dialog);
        auto *campo = dialog->findChild<QLineEdit *>(QStringLiteral("loginResetEmail"));
        QCOMPARE(campo->text(), digitata.trimmed());
        // "-" leaves the prefilled address as it is.
        if (nelDialogo != QLatin1String("-"))
            campo->setText(nelDialogo);
        dialog->findChild<QPushButton *>(QStringLiteral("loginResetInvia"))->click();
        // The closing of the dialog and the request that follows it need several turns to get
        // through, so a fixed number is given.
        for (int i = 0; i < 20; ++i)
            scorri();
        // The lookup must come back empty, so the dialog has to be destroyed; hiding it would not
        // be enough.
        QVERIFY(!a.w<VtModal>("loginResetDialog"));
        QCOMPARE(a.fx.auth->faults.calls(QStringLiteral("sendPasswordResetEmail")), invii);
        QCOMPARE(a.snack(), snack);
        // Problems with the reset are told in the passing message and never touch the sign-in
        // error line.
        QVERIFY(!a.mostrato("loginErrore"));
    }

    // Google is offered only where the engine can sign a Google account in.
    void googleOnlyWhereItCanWork()
    {
        for (const bool senza : {false, true}) {
            // A new environment for each value, destroyed at the end of the round, so the option
            // can be set before its screen opens.
            Ambiente a;
            a.fx.auth->senzaGoogle = senza;
            a.apri();
            // isVisibleTo() takes the parents up to the screen into account, so this also holds if
            // a container around the button is what gets hidden.
            QCOMPARE(a.w("loginGoogle")->isVisibleTo(a.schermo.get()), !senza);
            QVERIFY(a.w("loginAccedi")->isVisibleTo(a.schermo.get()));
        }
    }

    // Where the engine sends no e-mail, the dialog says so at once: no address
    // is asked for and nothing is sent.
    void reimpostaPasswordSenzaEmail()
    {
        Ambiente a;
        a.fx.auth->senzaEmail = true;
        a.apri();
        a.digita(kEmail, QString());
        a.w<QPushButton>("loginPasswordDimenticata")->click();
        scorri();
        auto *dialog = a.w<VtModal>("loginResetDialog");
        QVERIFY(dialog);
        QVERIFY(!dialog->findChild<QLineEdit *>(QStringLiteral("loginResetEmail")));
        QVERIFY(!dialog->findChild<QPushButton *>(QStringLiteral("loginResetInvia")));
        bool detto = false;
        // The sentence may be in any label of the dialog, so all of them are searched and one
        // match is enough.
        for (QLabel *l : dialog->findChildren<QLabel *>())
            detto = detto || l->text().contains(QStringLiteral("Il server condiviso non invia email"));
        QVERIFY(detto);
        dialog->findChild<QPushButton *>(QStringLiteral("loginResetOk"))->click();
        for (int i = 0; i < 10; ++i)
            scorri();
        QVERIFY(!a.w<VtModal>("loginResetDialog"));
        QCOMPARE(a.fx.auth->faults.calls(QStringLiteral("sendPasswordResetEmail")), 0);
        QVERIFY(a.snack().isEmpty());
    }

    void reimpostaPasswordAnnullata()
    {
        Ambiente a;
        a.apri();
        a.digita(kEmail, QString());
        a.w<QPushButton>("loginPasswordDimenticata")->click();
        scorri();
        // The modal's own widget reaches beyond its visible box, so a click at its point (3, 3),
        // near the top left corner, counts as outside.
        auto *dialog = a.w<VtModal>("loginResetDialog");
        QVERIFY(dialog);
        // A tap outside closes it, with no result.
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
        for (int i = 0; i < 10; ++i)
            scorri();
        QVERIFY(!a.w<VtModal>("loginResetDialog"));
        // Closing this way must not send to the prefilled address, which was valid and ready to
        // go.
        QCOMPARE(a.fx.auth->faults.calls(QStringLiteral("sendPasswordResetEmail")), 0);
        QVERIFY(a.snack().isEmpty());
    }
};

// As with the other test class, the .moc include has to follow the class it belongs to.
VT_TEST(LoginScreenTest)
#include "tst_login_screen.moc"
