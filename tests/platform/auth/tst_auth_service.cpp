// AuthService on the embedded engines: registration, verification link,
// sign-in, wrong password and lock-out, reset link, password change,
// Google, sign-out and the deletion of the account.
#include "auth/outbox.h"
#include "auth_test_util.h"
#include "objects/object_storage.h"
#include "platform.h"
#include "platform_fixture.h"
#include "services/accesso/auth_service.h"
#include "services/backend/fn_call.h"
#include "test_await.h"
#include "test_registry.h"

#include "functions/fisco_chat_settings.h"

#include <QStandardPaths>
#include <QTest>

namespace {
const QString kEmail = QStringLiteral("laura@example.it");
const QString kPassword = QStringLiteral("segreta1");

using vt_test::errorOf;
} // namespace

// Each test runs against a new PlatformFixture, while AuthService is reached through instance().
// The tests act through the service and then check the effects behind it: the user document in the
// store, the mails in the outbox folder and the calls counted by the fault injectors.
class AuthServiceTest : public QObject {
    Q_OBJECT

private:
    // Made by init() and dropped by cleanup(), which Qt Test runs around every test function, so
    // no documents, mails or injected faults are meant to pass from one test to the next.
    std::unique_ptr<vt_test::PlatformFixture> m_fx;
    AuthService &auth() { return AuthService::instance(); }
    QString outbox() const { return m_fx->authEngine->outboxFolder(); }
    // Needs a signed-in user, because the uid is dereferenced without a check. Tests that have
    // signed out read the store by a saved uid instead.
    DocumentSnapshot userDoc() { return m_fx->store.read(QStringLiteral("users/") + *auth().uid()); }

    // Registers kEmail and returns the uid. The user stays signed in and the outbox holds one
    // verification mail, which is where the mail counts below start from.
    QString registered(const QString &name = QStringLiteral("Laura Verdi"))
    {
        return vt_test::await(auth().register_(kEmail, kPassword, name)).user.uid;
    }

private slots:
    void init()
    {
        vt_test::PlatformFixtureOptions o;
        // The tests start signed out, so that registration and sign-in go through AuthService
        // itself.
        o.signIn = false;
        m_fx = std::make_unique<vt_test::PlatformFixture>(o);
        auth().setReviewAccounts({QStringLiteral("revisore@vantoro.it")});
    }
    void cleanup() { m_fx.reset(); }

    void signedOutThereIsNobody()
    {
        QVERIFY(!auth().uid());
        QVERIFY(!auth().email());
        QVERIFY(!auth().haPassword());
        QVERIFY(!auth().currentUser());
    }

    void registrationWritesTheUserDocumentAndSendsTheLink()
    {
        // The recorder starts before the registration, so that its first value is the signed-out
        // state.
        StreamRecorder<std::optional<AuthUser>> state(auth().authState());
        const QString uid = registered();
        QCOMPARE(auth().uid(), std::optional<QString>(uid));
        QCOMPARE(auth().email(), std::optional<QString>(kEmail));
        QVERIFY(auth().haPassword());
        QCOMPARE(auth().currentUser()->displayName, std::optional<QString>(QStringLiteral("Laura Verdi")));

        const DocumentSnapshot doc = userDoc();
        QCOMPARE(doc.get(QStringLiteral("email")).toString(), kEmail);
        QCOMPARE(doc.get(QStringLiteral("displayName")).toString(), QStringLiteral("Laura Verdi"));
        QCOMPARE(doc.get(QStringLiteral("role")).toString(), QStringLiteral("titolare"));
        QVERIFY(doc.get(QStringLiteral("appInstalledAt")).toDateTime().isValid());
        QVERIFY(doc.get(QStringLiteral("updatedAt")).toDateTime().isValid());

        QCOMPARE(auth_test::mailCount(outbox()), 1);
        QVERIFY(auth_test::lastMail(outbox()).contains(QStringLiteral("To: ") + kEmail));

        // The states may arrive through the event loop, hence the wait: first no user, then the
        // new one.
        QTRY_VERIFY(state.count() >= 2);
        QVERIFY(!state.values.first());
        QCOMPARE(state.last()->uid, uid);
    }

    void registrationWithAnEmptyNameStoresAnEmptyName()
    {
        registered(QString(""));
        // A missing field would also read as an empty string, so this line alone proves little;
        // the contains() check below tells an empty name from one never written.
        QCOMPARE(userDoc().get(QStringLiteral("displayName")).toString(), QString());
        QVERIFY(userDoc().contains(QStringLiteral("displayName")));
    }

    void verificationLinkStopsTheReminders()
    {
        registered();
        // The mails add up like this: one at registration, a second at the sign-in before the link
        // is opened, and still two after the sign-in that follows it.
        vt_test::await(auth().signOut());
        // Unverified: every sign-in sends the link again.
        vt_test::await(auth().signIn(kEmail, kPassword));
        QCOMPARE(auth_test::mailCount(outbox()), 2);
        const QUrl link = auth_test::linkIn(auth_test::lastMail(outbox()));
        QCOMPARE(auth_test::http(link).status, 200);
        // The signed-in user shows the new state at once, with no new sign-in in between.
        QVERIFY(auth().currentUser()->emailVerified);
        vt_test::await(auth().signOut());
        // The spaces before the address also show that sign-in trims it.
        vt_test::await(auth().signIn(QStringLiteral("  ") + kEmail, kPassword));
        QCOMPARE(auth_test::mailCount(outbox()), 2);
    }

    void reviewAddressesNeverGetTheLink()
    {
        vt_test::await(auth().register_(QStringLiteral("revisore@vantoro.it"), kPassword, QStringLiteral("Revisore")));
        // The count after registration is only the starting point, whatever it is; what is checked
        // is that the later sign-in adds no mail.
        const int afterRegistration = auth_test::mailCount(outbox());
        vt_test::await(auth().signOut());
        // Spaces and capitals differ from the address given to setReviewAccounts in init(), and it
        // must still be recognized.
        vt_test::await(auth().signIn(QStringLiteral(" Revisore@Vantoro.it "), kPassword));
        QCOMPARE(auth_test::mailCount(outbox()), afterRegistration);
    }

    void failedVerificationMailIsNotReported()
    {
        registered();
        vt_test::await(auth().signOut());
        // The user is still unverified, so this sign-in does try to send the link. The failure
        // must stay inside the service: errorOf gives "ok" when the call ends without an error.
        m_fx->auth->faults.fail(QStringLiteral("sendEmailVerification"), QStringLiteral("network-request-failed"));
        QCOMPARE(errorOf(auth().signIn(kEmail, kPassword)), QStringLiteral("ok"));
    }

    void userDocumentRoleOnlyOnTheFirstSignIn()
    {
        const QString uid = registered();
        const QDateTime first = userDoc().get(QStringLiteral("updatedAt")).toDateTime();
        // The role is changed from the titolare written at registration, so a second sign-in that
        // wrote the default again would be noticed.
        m_fx->store.put(QStringLiteral("users/") + uid,
                        {{QStringLiteral("role"), QStringLiteral("commercialista")},
                         {QStringLiteral("codiceCliente"), QStringLiteral("VTABCDEF")}});
        vt_test::await(auth().signOut());
        vt_test::await(auth().signIn(kEmail, kPassword));
        const DocumentSnapshot doc = userDoc();
        QCOMPARE(doc.get(QStringLiteral("role")).toString(), QStringLiteral("commercialista"));
        QCOMPARE(doc.get(QStringLiteral("codiceCliente")).toString(),
                 QStringLiteral("VTABCDEF")); // merge keeps the rest
        // Both dates are compared with the updatedAt of the registration: a later sign-in writes
        // them anew while it leaves the role alone.
        QVERIFY(doc.get(QStringLiteral("updatedAt")).toDateTime() > first);
        QVERIFY(doc.get(QStringLiteral("appInstalledAt")).toDateTime() > first);
    }

    void failedDocumentReadWritesNoRole()
    {
        // The account is made directly on the engine, so AuthService has not written a user
        // document for it yet and the sign-in below is the first to do so.
        const QString uid =
            vt_test::await(m_fx->authEngine->createUserWithEmailAndPassword(kEmail, kPassword)).user.uid;
        vt_test::await(m_fx->authEngine->signOut());
        // With the read failing, the service cannot know whether a role is already stored. It must
        // still write the document but leave the role out, since a default could replace a real
        // one.
        m_fx->store.faults().failWith(FaultInjectingStore::Get, QStringLiteral("users/") + uid,
                                      QStringLiteral("unavailable"), 1);
        vt_test::await(auth().signIn(kEmail, kPassword));
        QVERIFY(userDoc().exists());
        QVERIFY(!userDoc().contains(QStringLiteral("role")));
        // The display name falls back to the address when the account has none.
        QCOMPARE(userDoc().get(QStringLiteral("displayName")).toString(), kEmail);
    }

    void failedDocumentWriteIsReportedButTheUserIsIn()
    {
        registered();
        vt_test::await(auth().signOut());
        // The account is signed in before its document is written, so a failed write comes back as
        // an error while the uid is already set.
        m_fx->store.faults().failWith(FaultInjectingStore::Commit, QStringLiteral("users"),
                                      QStringLiteral("unavailable"), 1);
        QVERIFY(errorOf(auth().signIn(kEmail, kPassword)).contains(QStringLiteral("unavailable")));
        QVERIFY(auth().uid());
    }

    void wrongPasswordThenLockOut()
    {
        registered();
        vt_test::await(auth().signOut());
        // Four wrong attempts answer wrong-password and the fifth too-many-requests. From then on
        // even the right password is refused, so the lock is checked before the password.
        for (int i = 0; i < 4; ++i)
            QVERIFY(
                errorOf(auth().signIn(kEmail, QStringLiteral("sbagliata"))).contains(QStringLiteral("wrong-password")));
        QVERIFY(
            errorOf(auth().signIn(kEmail, QStringLiteral("sbagliata"))).contains(QStringLiteral("too-many-requests")));
        QVERIFY(errorOf(auth().signIn(kEmail, kPassword)).contains(QStringLiteral("too-many-requests")));
        QVERIFY(!auth().uid());
        // An address with no account still gets its own error, so the lock on kEmail does not
        // spread to other addresses.
        QVERIFY(errorOf(auth().signIn(QStringLiteral("chi@example.it"), kPassword))
                    .contains(QStringLiteral("user-not-found")));
    }

    void resetLinkThenSignInWithTheNewPassword()
    {
        registered();
        vt_test::await(auth().signOut());
        vt_test::await(auth().sendPasswordReset(QStringLiteral("  ") + kEmail + QStringLiteral(" ")));
        // The code is taken from the mailed link and given straight to the engine, so this test
        // does not pass through the link page.
        const QString code = auth_test::codeOf(auth_test::linkIn(auth_test::lastMail(outbox())));
        vt_test::await(m_fx->authEngine->confirmPasswordReset(code, QStringLiteral("nuovissima")));
        // The reset must replace the old password, not add a second one that works; a single wrong
        // attempt is also well below the lock-out.
        QVERIFY(errorOf(auth().signIn(kEmail, kPassword)).contains(QStringLiteral("wrong-password")));
        QCOMPARE(errorOf(auth().signIn(kEmail, QStringLiteral("nuovissima"))), QStringLiteral("ok"));
        QVERIFY(errorOf(auth().sendPasswordReset(QStringLiteral("nessuno@example.it")))
                    .contains(QStringLiteral("user-not-found")));
    }

    void changePassword()
    {
        // Signed out, the error is the bare code with no message after it, and the call count
        // below shows that the service stops before it asks the engine for anything.
        QCOMPARE(errorOf(auth().cambiaPassword(kPassword, QStringLiteral("nuova123"))),
                 QStringLiteral("[firebase_auth/no-current-user]"));
        QCOMPARE(m_fx->auth->faults.calls(QStringLiteral("reauthenticateWithPassword")), 0);

        registered();
        // The old password is checked first: when it is wrong, updatePassword must not be called
        // at all.
        QVERIFY(errorOf(auth().cambiaPassword(QStringLiteral("sbagliata"), QStringLiteral("nuova123")))
                    .contains(QStringLiteral("wrong-password")));
        QCOMPARE(m_fx->auth->faults.calls(QStringLiteral("updatePassword")), 0);
        // Here the old password is right and the new one has only five characters, so the refusal
        // concerns the new password. The old one stays valid, as the next call relies on it.
        QVERIFY(errorOf(auth().cambiaPassword(kPassword, QStringLiteral("12345")))
                    .contains(QStringLiteral("weak-password")));
        vt_test::await(auth().cambiaPassword(kPassword, QStringLiteral("nuova123")));
        vt_test::await(auth().signOut());
        QCOMPARE(errorOf(auth().signIn(kEmail, QStringLiteral("nuova123"))), QStringLiteral("ok"));
    }

    void googleSignIn()
    {
        // One answer is queued and the first sign-in uses it up. The second finds none, which
        // stands for a user who closes the Google window.
        m_fx->google->answers.push_back(GoogleCredential{
            m_fx->googleIdToken(QStringLiteral("g-77"), QStringLiteral("paolo@gmail.com"), QStringLiteral("Paolo")),
            QStringLiteral("ya29")});
        const UserCredential cred = vt_test::await(auth().signInWithGoogle());
        QCOMPARE(cred.providerId, AuthProviders::google);
        // An account made through Google has no password, so haPassword() must tell it apart from
        // a registered one.
        QVERIFY(!auth().haPassword());
        QCOMPARE(userDoc().get(QStringLiteral("displayName")).toString(), QStringLiteral("Paolo"));
        QCOMPARE(userDoc().get(QStringLiteral("role")).toString(), QStringLiteral("titolare"));
        QCOMPARE(auth_test::mailCount(outbox()), 0); // Google sign-ins never send the link

        // Given up: "sign_in_canceled", which the login screen keeps silent.
        vt_test::await(auth().signOut());
        // Leaving the app also signs out of Google, exactly once.
        QCOMPARE(m_fx->google->signOuts, 1);
        QCOMPARE(errorOf(auth().signInWithGoogle()),
                 QStringLiteral("[firebase_auth/sign_in_canceled] Accesso annullato"));
        m_fx->google->failWith = QStringLiteral("unavailable");
        QVERIFY(errorOf(auth().signInWithGoogle()).contains(QStringLiteral("unavailable")));
    }

    void signOutGoesOnPastGoogleFailures()
    {
        registered();
        StreamRecorder<std::optional<AuthUser>> state(auth().authState());
        // With no Google sign-in available the sign-out must still reach the account and end the
        // session.
        Platform::setGoogleSignIn(nullptr);
        vt_test::await(auth().signOut());
        QVERIFY(!auth().uid());
        // The recorder started while the user was signed in, so two values are needed: the user,
        // then nobody. The count comes first so that last() is not asked of an empty list.
        QTRY_VERIFY(state.count() >= 2 && !state.last());

        vt_test::await(auth().signIn(kEmail, kPassword));
        // Unlike a Google failure, a failure of the account's own sign-out is reported, and the
        // user stays signed in.
        m_fx->auth->faults.fail(QStringLiteral("signOut"), QStringLiteral("network-request-failed"));
        QVERIFY(errorOf(auth().signOut()).contains(QStringLiteral("network-request-failed")));
        QVERIFY(auth().uid());
    }

    void deleteAccountRemovesEverything()
    {
        const QString uid = registered();
        // The code has a document of its own under codici_cliente, outside users/<uid>, so
        // removing the user's subtree alone would leave it behind.
        const QString code = vt_test::await(callFn(QStringLiteral("assegnaCodiceCliente")))
                                 .toMap()
                                 .value(QStringLiteral("codiceCliente"))
                                 .toString();
        m_fx->store.put(QStringLiteral("users/%1/clienti_anagrafica/c1").arg(uid),
                        {{QStringLiteral("denominazione"), QStringLiteral("Rossi")}});
        m_fx->store.put(QStringLiteral("users/%1/meta/preferenze").arg(uid), {{QStringLiteral("x"), 1}});
        for (int i = 0; i < 3; ++i)
            m_fx->store.put(QStringLiteral("users/%1/notifiche/n%2").arg(uid).arg(i),
                            {{QStringLiteral("letta"), false}});
        vt_test::await(Platform::objects().upload(QStringLiteral("users/%1/f24/f24_1.pdf").arg(uid), QByteArray("%PDF"),
                                                  QStringLiteral("application/pdf")));
        // Nested collections, under existing documents or not, and a
        // collection no list of names knows.
        m_fx->store.put(QStringLiteral("users/%1/fatture/f1").arg(uid), {{QStringLiteral("numero"), 1}});
        m_fx->store.put(QStringLiteral("users/%1/fatture/f1/pagamenti/p1").arg(uid), {{QStringLiteral("importo"), 10}});
        m_fx->store.put(QStringLiteral("users/%1/documenti/d0/allegati/a1/versioni/v1").arg(uid),
                        {{QStringLiteral("n"), 1}});
        m_fx->store.put(QStringLiteral("users/%1/raccolta_futura/x").arg(uid), {{QStringLiteral("n"), 1}});
        // Another user's data stays.
        m_fx->store.put(QStringLiteral("users/altro/clienti_anagrafica/c1"),
                        {{QStringLiteral("denominazione"), QStringLiteral("Bianchi")}});
        m_fx->store.put(QStringLiteral("users/altro/fatture/f1/pagamenti/p1"), {{QStringLiteral("importo"), 10}});
        // Mails waiting in the outbox: the user's go, another address's stay.
        QVERIFY(auth_test::mailCount(outbox()) >= 1);
        // Written for another address and with no account set, so it has to survive the deletion.
        Outbox(outbox()).write(OutgoingMail{QStringLiteral("altro@example.it"), QStringLiteral("Prova"),
                                            QStringLiteral("Testo"), QStringLiteral("prova")},
                               QDateTime::currentDateTime());
        const int altrui = 1;
        // A courtesy e-mail to a customer, with its invoice, written for this account: it goes too.
        OutgoingMail cortesia{QStringLiteral("cliente@bianchi.it"), QStringLiteral("Fattura n. 1"),
                              QStringLiteral("In allegato"), QStringLiteral("cortesia")};
        cortesia.attachment = QByteArray("%PDF-1.4");
        cortesia.attachmentName = QStringLiteral("FATTURA_1.pdf");
        cortesia.attachmentType = QStringLiteral("application/pdf");
        // The recipient is a customer, so the address would not link this mail to the user; the
        // account field is what does.
        cortesia.account = uid;
        Outbox(outbox()).write(cortesia, QDateTime::currentDateTime());

        // A failing backend leaves everything as it was and the user signed in.
        m_fx->functions->faults.fail(QStringLiteral("deleteMyAccount"), QStringLiteral("unavailable"));
        QVERIFY(errorOf(auth().deleteAccount()).contains(QStringLiteral("unavailable")));
        QCOMPARE(auth().uid(), std::optional<QString>(uid));

        // The assistant's settings are saved in the app's data folder on this computer, not in the
        // store, so the deletion has to clear them separately. They are saved after the failed
        // attempt, so only the successful one is checked for them.
        const QString cartellaDati = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        FiscoChatSettings assistente;
        assistente.url = QStringLiteral("https://ai.example.it/v1/chat/completions");
        assistente.modello = QStringLiteral("modello");
        assistente.chiave = QStringLiteral("sk-segreta");
        vt_test::await(FiscoChatSettings::save(cartellaDati, assistente));
        vt_test::await(auth().deleteAccount());
        QVERIFY(!auth().uid());
        QVERIFY(vt_test::await(FiscoChatSettings::load(cartellaDati)).chiave.isEmpty());
        QVERIFY(!m_fx->store.read(QStringLiteral("users/") + uid).exists());
        QVERIFY(!m_fx->store.read(QStringLiteral("users/%1/clienti_anagrafica/c1").arg(uid)).exists());
        QVERIFY(!m_fx->store.read(QStringLiteral("users/%1/meta/preferenze").arg(uid)).exists());
        QVERIFY(!m_fx->store.read(QStringLiteral("users/%1/notifiche/n2").arg(uid)).exists());
        QVERIFY(!m_fx->store.read(QStringLiteral("codici_cliente/") + code).exists());
        QVERIFY(m_fx->store.read(QStringLiteral("users/altro/clienti_anagrafica/c1")).exists());
        QVERIFY(m_fx->store.read(QStringLiteral("users/altro/fatture/f1/pagamenti/p1")).exists());
        // The relative path is passed as the message, so a failure names the document that was
        // left. These are the nested cases: under an existing document, under parents never
        // written, and in a collection with an unknown name.
        for (const char *resto :
             {"fatture/f1", "fatture/f1/pagamenti/p1", "documenti/d0/allegati/a1/versioni/v1", "raccolta_futura/x"})
            QVERIFY2(!m_fx->store.read(QStringLiteral("users/%1/%2").arg(uid, QLatin1String(resto))).exists(), resto);
        // Of the registration mail, the courtesy mail and the other address's mail, only the last
        // may remain.
        QCOMPARE(auth_test::mailCount(outbox()), altrui);
        QVERIFY(auth_test::lastMail(outbox()).contains(QStringLiteral("To: altro@example.it\r\n")));
        // The uploaded PDF was under this folder; the folder itself must go too, not just the
        // file.
        QVERIFY(!QFile::exists(m_fx->objectsEngine->rootDir() + QStringLiteral("/users/") + uid));
        // user-not-found rather than wrong-password shows that the account itself is gone, not
        // only its session and data.
        QVERIFY(errorOf(auth().signIn(kEmail, kPassword)).contains(QStringLiteral("user-not-found")));
    }
};

VT_TEST(AuthServiceTest)
#include "tst_auth_service.moc"
