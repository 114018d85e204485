// The embedded authentication engine: accounts, passwords, lock-out, ID
// tokens, the e-mail links (outbox + 127.0.0.1 page) and Google accounts.
#include "auth/jwt.h"
#include "auth/local_auth_engine.h"
#include "auth/outbox.h"
#include "auth_test_util.h"
#include "clock.h"
#include "error.h"
#include "platform_fixture.h"
#include "test_await.h"
#include "test_background.h"
#include "test_registry.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <sys/stat.h>

namespace {

// Runs LocalAuthEngine against a temporary data folder and a clock that moves only when a test
// advances it, so lock-outs, link expiry and token lifetimes are checked without waiting. Calls
// are awaited one by one, or started together and collected as result codes when the order of
// completion matters. Links are read back from the mails in the outbox folder and then either
// opened over HTTP on the engine's own page or applied directly as codes. Replacing the engine on
// the same folder plays the part of a restart and shows what was stored. Google sign-ins use
// tokens built here, with single claims changed or removed per case.
LocalAuthOptions options(const QString &dir)
{
    LocalAuthOptions o;
    o.dataDir = dir;
    o.hashCost = QStringLiteral("min");
    // Port 0 asks the system for any free port, so runs do not collide; tests read the real one
    // from linkBaseUrl().
    o.linkPort = 0;
    // Has to match the "aud" claim that googleToken() writes, or even the unchanged token would be
    // refused.
    o.googleClientId = QStringLiteral("client-123.apps.googleusercontent.com");
    return o;
}

// Builds the claims of an acceptable token and applies the overrides on top. Pass the manual
// clock's time as now: the engine judges expiry by that clock, not by the system's.
QString googleToken(const QJsonObject &overrides, const QDateTime &now)
{
    // The capitals in the address are matched against an account registered in lower case, so
    // linking also depends on the address being normalized.
    QJsonObject claims{
        {QStringLiteral("iss"), QStringLiteral("https://accounts.google.com")},
        {QStringLiteral("aud"), QStringLiteral("client-123.apps.googleusercontent.com")},
        {QStringLiteral("sub"), QStringLiteral("google-sub-1")},
        {QStringLiteral("email"), QStringLiteral("Mario.Rossi@gmail.com")},
        {QStringLiteral("email_verified"), true},
        {QStringLiteral("name"), QStringLiteral("Mario Rossi")},
        {QStringLiteral("iat"), now.toSecsSinceEpoch()},
        {QStringLiteral("exp"), now.toSecsSinceEpoch() + 3600},
    };
    // A null override removes the claim, any other value replaces or adds it: {"sub": null} gives
    // a token with no subject, {"exp": 1000} one that expired long ago.
    for (auto it = overrides.begin(); it != overrides.end(); ++it) {
        if (it.value().isNull())
            claims.remove(it.key());
        else
            claims.insert(it.key(), it.value());
    }
    return vt_test::googleShapedToken(claims);
}

// The code a sign-in ends with, or "ok".
QCoro::Task<QString> esito(QCoro::Task<UserCredential> accesso)
{
    // Turning the exception into a value lets many sign-ins run side by side and be compared
    // afterwards. Only PlatformException is converted; anything else still propagates.
    try {
        co_await std::move(accesso);
    } catch (const PlatformException &e) {
        co_return e.code();
    }
    co_return QStringLiteral("ok");
}

// Checks one stored hash volte times in a row; answers how many matched.
QCoro::Task<int> verificaMolte(QByteArray hash, int volte)
{
    // The hash is taken by value, so it stays in the coroutine frame across every suspension. The
    // checks run strictly one after the other, each awaited before the next starts.
    int giuste = 0;
    for (int i = 0; i < volte; ++i) {
        const bool ok = co_await password_hash::verify(hash, QStringLiteral("segreta1"));
        giuste += ok ? 1 : 0;
    }
    co_return giuste;
}

} // namespace

class LocalAuthTest : public QObject {
    Q_OBJECT

private:
    // Time stands still unless a test calls advance(), so limits can be hit to the millisecond.
    ManualClock m_clock{QDateTime(QDate(2026, 3, 2), QTime(9, 0))};
    std::unique_ptr<QTemporaryDir> m_dir;
    // Declared after the folder, so it is also destroyed before it. Tests assign a new engine here
    // to simulate the next start of the program.
    std::unique_ptr<LocalAuthEngine> m_auth;

    // Leaves the new user signed in; tests that go on to sign in by password first sign out.
    UserCredential registerUser(const QString &email = QStringLiteral("anna@example.it"),
                                const QString &password = QStringLiteral("segreta1"))
    {
        return vt_test::await(m_auth->createUserWithEmailAndPassword(email, password));
    }

private slots:
    void init()
    {
        // The clock goes in before the engine is built, so the engine sees manual time from its
        // first moment.
        Clock::setInstance(&m_clock);
        m_dir = std::make_unique<QTemporaryDir>();
        m_auth = std::make_unique<LocalAuthEngine>(options(m_dir->path()));
    }
    void cleanup()
    {
        // The reverse of init(): the engine goes while its folder and its clock still exist.
        m_auth.reset();
        m_dir.reset();
        Clock::setInstance(nullptr);
    }

    void registerSignsInAndSignInWorks()
    {
        // Blanks around the address and its capitals are dropped before storing, which is why the
        // sign-in below succeeds with yet another spelling.
        const UserCredential cred = registerUser(QStringLiteral("  Anna@Example.IT "));
        QVERIFY(cred.isNewUser);
        QCOMPARE(cred.user.email, std::optional<QString>(QStringLiteral("anna@example.it")));
        QCOMPARE(cred.user.providerIds, QStringList{AuthProviders::password});
        QCOMPARE(cred.user.uid.size(), 28);
        QCOMPARE(m_auth->currentUser()->uid, cred.user.uid);

        vt_test::await(m_auth->signOut());
        QVERIFY(!m_auth->currentUser());
        const UserCredential again = vt_test::await(
            m_auth->signInWithEmailAndPassword(QStringLiteral("ANNA@example.it"), QStringLiteral("segreta1")));
        QCOMPARE(again.user.uid, cred.user.uid);
        QVERIFY(!again.isNewUser);
    }

    void errorCodes_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("create");
        QTest::addColumn<QString>("code");
        // Five characters, one below the minimum of six.
        QTest::newRow("registration with a short password") << "nuovo@example.it"
                                                            << "12345" << true << "weak-password";
        QTest::newRow("registration of a taken address") << "anna@example.it"
                                                         << "altrapass" << true << "email-already-in-use";
        QTest::newRow("registration with a malformed address") << "anna-at-example"
                                                               << "segreta1" << true << "invalid-email";
        QTest::newRow("sign-in with a wrong password") << "anna@example.it"
                                                       << "sbagliata" << false << "wrong-password";
        QTest::newRow("sign-in of an unknown address") << "nessuno@example.it"
                                                       << "segreta1" << false << "user-not-found";
        // Passwords are not trimmed: six blanks count as six characters, although blanks around an
        // address are removed.
        QTest::newRow("six blanks are a valid password") << "spazi@example.it"
                                                         << "      " << true << "ok";
    }
    void errorCodes()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(bool, create);
        QFETCH(QString, code);
        registerUser();
        vt_test::await(m_auth->signOut());
        const QString got = create ? vt_test::codeOf(m_auth->createUserWithEmailAndPassword(email, password))
                                   : vt_test::codeOf(m_auth->signInWithEmailAndPassword(email, password));
        QCOMPARE(got, code);
    }

    // The fifth failure in a row locks the account and already answers "too-many-requests", so
    // only four wrong guesses get "wrong-password".
    void lockOutAfterRepeatedFailures()
    {
        registerUser();
        vt_test::await(m_auth->signOut());
        const auto attempt = [&](const QString &pwd) {
            return vt_test::codeOf(m_auth->signInWithEmailAndPassword(QStringLiteral("anna@example.it"), pwd));
        };
        for (int i = 0; i < 4; ++i)
            QCOMPARE(attempt(QStringLiteral("sbagliata")), QStringLiteral("wrong-password"));
        QCOMPARE(attempt(QStringLiteral("sbagliata")), QStringLiteral("too-many-requests"));
        // Locked: even the right password is refused until the pause ends.
        QCOMPARE(attempt(QStringLiteral("segreta1")), QStringLiteral("too-many-requests"));
        // Fifteen minutes, 900,000 ms: the exact end of the pause already lets the user in.
        m_clock.advance(15 * 60 * 1000);
        QCOMPARE(attempt(QStringLiteral("segreta1")), QStringLiteral("ok"));
        // A success starts the count again.
        vt_test::await(m_auth->signOut());
        // Four more failures stay below the limit only because the success cleared the earlier
        // ones; the right password must still work after them.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(attempt(QStringLiteral("sbagliata")), QStringLiteral("wrong-password"));
        QCOMPARE(attempt(QStringLiteral("segreta1")), QStringLiteral("ok"));
    }

    void parallelGuessesShareOneAllowance()
    {
        registerUser();
        vt_test::await(m_auth->signOut());
        const QString email = QStringLiteral("anna@example.it");
        QList<std::shared_ptr<std::optional<QString>>> sbagliate;
        // All attempts start before any result is awaited. Counting failures only when a hash
        // check ends would let the whole batch through, so the allowance has to be taken when an
        // attempt begins.
        for (int i = 0; i < 12; ++i)
            sbagliate << vt_test::avvia(
                esito(m_auth->signInWithEmailAndPassword(email, QStringLiteral("sbagliata%1").arg(i))));
        // Started last, when the twelve wrong guesses have already used up the allowance.
        const auto giusta =
            vt_test::avvia(esito(m_auth->signInWithEmailAndPassword(email, QStringLiteral("segreta1"))));
        // Waits until every attempt has a value: the optionals are dereferenced below without
        // another check.
        QVERIFY(vt_test::finche(
            [&] {
                return giusta->has_value() &&
                       std::all_of(sbagliate.cbegin(), sbagliate.cend(), [](const auto &e) { return e->has_value(); });
            },
            20000));
        // Only the allowance was evaluated; the rest were refused unheard.
        int valutate = 0;
        for (const auto &e : std::as_const(sbagliate)) {
            QVERIFY(**e == QLatin1String("wrong-password") || **e == QLatin1String("too-many-requests"));
            // The comparison adds 1 for each guess that was really evaluated and answered as
            // wrong.
            valutate += **e == QLatin1String("wrong-password");
        }
        // At most four, not five: the failure that reaches the limit reports "too-many-requests"
        // itself, as in the sequential test.
        QVERIFY2(valutate <= 4, qPrintable(QString::number(valutate)));
        // The right password among them neither gets in nor lifts the lock.
        QCOMPARE(**giusta, QStringLiteral("too-many-requests"));
        QVERIFY(!m_auth->currentUser());
        QCOMPARE(vt_test::codeOf(m_auth->signInWithEmailAndPassword(email, QStringLiteral("segreta1"))),
                 QStringLiteral("too-many-requests"));
        // Once the pause is over the same password works, so the burst caused a temporary lock and
        // nothing more.
        m_clock.advance(15 * 60 * 1000);
        QCOMPARE(vt_test::codeOf(m_auth->signInWithEmailAndPassword(email, QStringLiteral("segreta1"))),
                 QStringLiteral("ok"));
    }

    void hashWorkIsAlwaysAwaitedToItsEnd()
    {
        // Short jobs end while the caller is still setting up its wait: the
        // wait must see the end however early it came.
        const QByteArray hash =
            vt_test::await(password_hash::hash(QStringLiteral("segreta1"), PasswordCost::named(QStringLiteral("min"))));
        // Five hundred short jobs in a row make it likely that some finish before the caller is
        // suspended. A missed end would leave the coroutine hanging, and the wait below would time
        // out.
        const auto giuste = vt_test::avvia(verificaMolte(hash, 500));
        QVERIFY(vt_test::finche([&] { return giuste->has_value(); }, 60000));
        // Also shows that no result was lost or mixed up: each of the 500 checks must say the
        // password matches.
        QCOMPARE(**giuste, 500);
    }

    void passwordIsStoredOnlyAsArgon2idHash()
    {
        registerUser(QStringLiteral("anna@example.it"), QStringLiteral("UnaPasswordRiconoscibile"));
        vt_test::await(m_auth->signOut());
        // The engine is closed before the scan, so what it had still to write is on disk.
        m_auth.reset();
        QByteArray all;
        // Goes through the subfolders too and joins the contents of the files it finds, so the
        // test need not know which one holds the accounts.
        QDirIterator it(m_dir->path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            f.open(QIODevice::ReadOnly);
            all += f.readAll();
        }
        QVERIFY(!all.contains("UnaPasswordRiconoscibile"));
        // Guards the check above as well: a scan that missed the account data would find no plain
        // password either, but it would not find this prefix.
        QVERIFY(all.contains("$argon2id$"));
    }

    void signInIsRestoredByTheNextRun()
    {
        const QString uid = registerUser().user.uid;
        // The new engine is built before the assignment destroys the old one, so for a moment both
        // are open on the same folder.
        m_auth = std::make_unique<LocalAuthEngine>(options(m_dir->path()));
        QVERIFY(m_auth->currentUser());
        QCOMPARE(m_auth->currentUser()->uid, uid);

        // The first event of the state stream carries the restored user.
        QObject ctx;
        QList<std::optional<AuthUser>> seen;
        // The listener is tied to ctx. It receives the current state first and then each change:
        // the restored user, then nothing after the sign-out.
        m_auth->authStateChanges().listen(&ctx, [&](std::optional<AuthUser> u) { seen << u; });
        QVERIFY(seen.isEmpty()); // never from inside listen()
        // Runs the event loop until the event is delivered, since it comes asynchronously.
        QTRY_COMPARE(seen.size(), 1);
        QCOMPARE(seen[0]->uid, uid);
        vt_test::await(m_auth->signOut());
        QTRY_COMPARE(seen.size(), 2);
        QVERIFY(!seen[1]);

        // The sign-out is stored too: a further start finds no user to restore.
        m_auth = std::make_unique<LocalAuthEngine>(options(m_dir->path()));
        QVERIFY(!m_auth->currentUser());
    }

    void tokenKeyIsPrivateToTheUser()
    {
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(m_dir->filePath(QStringLiteral("auth/token.key"))).constData(), &st), 0);
        // The mask keeps the permission bits and drops the file type: 0600 is read and write for
        // the owner, nothing for group and others.
        QCOMPARE(int(st.st_mode & 0777), 0600);
        QCOMPARE(int(st.st_size), 32);
        // A key left readable by others is narrowed at the next start.
        ::chmod(QFile::encodeName(m_dir->filePath(QStringLiteral("auth/token.key"))).constData(), 0644);
        // Building the engine is enough to bring 0644 back to 0600; no sign-in is needed.
        m_auth = std::make_unique<LocalAuthEngine>(options(m_dir->path()));
        ::stat(QFile::encodeName(m_dir->filePath(QStringLiteral("auth/token.key"))).constData(), &st);
        QCOMPARE(int(st.st_mode & 0777), 0600);
    }

    void shortTokenKeyIsReplaced_data()
    {
        QTest::addColumn<QByteArray>("contenuto");
        // Both rows fall short of the 32 bytes a key needs: one has 0, the other 10.
        QTest::newRow("empty key file") << QByteArray();
        QTest::newRow("key file cut short") << QByteArray(10, 'k');
    }
    void shortTokenKeyIsReplaced()
    {
        QFETCH(QByteArray, contenuto);
        // The engine must be gone before its key file is overwritten, so that the next one has to
        // read the damaged file.
        m_auth.reset();
        const QString path = m_dir->filePath(QStringLiteral("auth/token.key"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(contenuto);
        f.close();

        // The warning is required, not just tolerated: a silent replacement fails the test.
        QTest::ignoreMessage(QtWarningMsg, "chiave dei token incompleta: sostituita");
        // A damaged key must not stop the program from starting.
        QVERIFY_THROWS_NO_EXCEPTION(m_auth = std::make_unique<LocalAuthEngine>(options(m_dir->path())));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(int(st.st_size), 32);
        QCOMPARE(int(st.st_mode & 0777), 0600);
        // No temporary file is left beside it.
        QCOMPARE(QDir(m_dir->filePath(QStringLiteral("auth"))).entryList({QStringLiteral("token.key*")}, QDir::Files),
                 QStringList{QStringLiteral("token.key")});

        // The new key signs, and the next start reads the same one.
        const QString uid = registerUser().user.uid;
        const QString token = vt_test::await(m_auth->idToken());
        // Had this start made another key, the token signed before it would no longer verify.
        m_auth = std::make_unique<LocalAuthEngine>(options(m_dir->path()));
        QCOMPARE(m_auth->verifyIdToken(token)->uid, uid);
    }

    void idTokensAreSignedAndExpire()
    {
        const QString uid = registerUser().user.uid;
        const QString token = vt_test::await(m_auth->idToken());
        QCOMPARE(m_auth->verifyIdToken(token)->uid, uid);
        // The same string comes back while the token is still valid, so repeated calls do not sign
        // again.
        QCOMPARE(vt_test::await(m_auth->idToken()), token);          // cached
        QVERIFY(vt_test::await(m_auth->idToken(true)) != QString()); // forced: a fresh one

        // Tampered payload: the signature no longer matches.
        auto parts = token.split(QLatin1Char('.'));
        // Takes the genuine claims and changes only the subject, so nothing but the signature can
        // give the forgery away.
        QJsonObject forged = jwt::split(token)->payload;
        forged.insert(QStringLiteral("sub"), QStringLiteral("qualcun-altro"));
        // The middle of the three parts is the payload; header and signature stay those of the
        // real token.
        parts[1] = QString::fromLatin1(jwt::base64Url(QJsonDocument(forged).toJson(QJsonDocument::Compact)));
        QVERIFY(!m_auth->verifyIdToken(parts.join(QLatin1Char('.'))));
        // A token of another installation (another key) is refused.
        QTemporaryDir other;
        // A second engine on its own folder has its own key: its token is well formed and
        // unexpired, yet fails here.
        LocalAuthEngine stranger(options(other.path()));
        vt_test::await(
            stranger.createUserWithEmailAndPassword(QStringLiteral("x@example.it"), QStringLiteral("segreta1")));
        QVERIFY(!m_auth->verifyIdToken(vt_test::await(stranger.idToken())));

        // Sixty-one minutes take the token past its lifetime. verifyIdToken() then refuses it,
        // while idToken() notices the expiry and signs a new one instead of returning the cached
        // string.
        m_clock.advance(61 * 60 * 1000);
        QVERIFY(!m_auth->verifyIdToken(token));
        QVERIFY(m_auth->verifyIdToken(vt_test::await(m_auth->idToken())));
    }

    void verificationLinkConfirmsTheAddress()
    {
        registerUser();
        QVERIFY(!m_auth->currentUser()->emailVerified);
        vt_test::await(m_auth->sendEmailVerification());
        const QString mail = auth_test::lastMail(m_auth->outboxFolder());
        QVERIFY(mail.contains(QStringLiteral("To: anna@example.it\r\n")));
        // A header with non-ASCII text travels as an encoded word, a plain one as it is; either
        // form is accepted.
        QVERIFY(mail.contains(QStringLiteral("Subject: =?UTF-8?B?")) ||
                mail.contains(QStringLiteral("Subject: Conferma")));
        const QUrl link = auth_test::linkIn(mail);
        QVERIFY2(link.isValid() && !link.isEmpty(), qPrintable(mail));
        // The link must name the port really in use, since the options left its choice to the
        // system.
        QCOMPARE(link.port(), int(m_auth->linkBaseUrl().port()));

        const auto page = auth_test::http(link);
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains(QStringLiteral("Email confermata")));
        // The page works on the same engine, so the signed-in user shows the change without
        // signing in again.
        QVERIFY(m_auth->currentUser()->emailVerified);
        // One use only.
        QCOMPARE(auth_test::http(link).status, 400);
    }

    void linksExpireAfterAnHour()
    {
        registerUser();
        vt_test::await(m_auth->sendEmailVerification());
        const QString code = auth_test::codeOf(auth_test::linkIn(auth_test::lastMail(m_auth->outboxFolder())));
        // Exactly one hour: a link is already expired at the limit itself, not one millisecond
        // later.
        m_clock.advance(60 * 60 * 1000);
        QCOMPARE(vt_test::codeOf(m_auth->applyActionCode(code)), QStringLiteral("expired-action-code"));
        QVERIFY(!m_auth->currentUser()->emailVerified);
        // A code that was never issued gets a different answer from one that came too late.
        QCOMPARE(vt_test::codeOf(m_auth->applyActionCode(QStringLiteral("inventato"))),
                 QStringLiteral("invalid-action-code"));
    }

    void resetLinkSetsANewPassword()
    {
        registerUser();
        vt_test::await(m_auth->signOut());
        // No mail goes to an unknown address; the caller is told with an error code instead.
        QCOMPARE(vt_test::codeOf(m_auth->sendPasswordResetEmail(QStringLiteral("nessuno@example.it"))),
                 QStringLiteral("user-not-found"));
        // The leading blank and the capital are normalized here as they are at registration.
        vt_test::await(m_auth->sendPasswordResetEmail(QStringLiteral(" Anna@example.it")));
        const QUrl link = auth_test::linkIn(auth_test::lastMail(m_auth->outboxFolder()));

        const auto form = auth_test::http(link);
        QCOMPARE(form.status, 200);
        QVERIFY(form.body.contains(QStringLiteral("name=\"password\"")));

        // Built by hand because the form posts to the action path with the mode in the query and
        // the code in the body, unlike the link in the mail.
        QUrl post = m_auth->linkBaseUrl();
        post.setPath(QStringLiteral("/__/auth/action"));
        post.setQuery(QStringLiteral("mode=resetPassword"));
        // Encoded once for all the posts below: a reserved character in the code would otherwise
        // break the form body.
        const QByteArray code = QUrl::toPercentEncoding(auth_test::codeOf(link));
        // Five characters are refused. The code must survive a rejected form, as the user corrects
        // the mistake and sends it again: the same one is used up to the successful post.
        const auto tooShort = auth_test::http(post, "oobCode=" + code + "&password=12345&conferma=12345");
        QCOMPARE(tooShort.status, 400);
        QVERIFY(tooShort.body.contains(QStringLiteral("almeno 6 caratteri")));
        const auto mismatch = auth_test::http(post, "oobCode=" + code + "&password=nuova123&conferma=nuova124");
        QVERIFY(mismatch.body.contains(QStringLiteral("non coincidono")));
        // Form encoding: "+" is a blank and "%21" an exclamation mark, so the stored password is
        // "nuova pass!", as the sign-in below confirms.
        const auto done = auth_test::http(post, "oobCode=" + code + "&password=nuova+pass%21&conferma=nuova+pass%21");
        QCOMPARE(done.status, 200);

        QCOMPARE(vt_test::codeOf(
                     m_auth->signInWithEmailAndPassword(QStringLiteral("anna@example.it"), QStringLiteral("segreta1"))),
                 QStringLiteral("wrong-password"));
        vt_test::await(
            m_auth->signInWithEmailAndPassword(QStringLiteral("anna@example.it"), QStringLiteral("nuova pass!")));
        // Opening the link proved that the user reads that mailbox, so the reset also confirms the
        // address.
        QVERIFY(m_auth->currentUser()->emailVerified);
        // After the successful change the code is spent, even with a valid new password.
        QCOMPARE(auth_test::http(post, "oobCode=" + code + "&password=altra123&conferma=altra123").status, 400);
    }

    void linkPageAnswersOnlyItsOwnHost()
    {
        registerUser();
        vt_test::await(m_auth->sendEmailVerification());
        const QUrl link = auth_test::linkIn(auth_test::lastMail(m_auth->outboxFolder()));
        QCOMPARE(auth_test::http(link, QByteArray(), "evil.example:80").status, 400);
        QVERIFY(!m_auth->currentUser()->emailVerified);
        QCOMPARE(m_auth->linkBaseUrl().host(), QStringLiteral("127.0.0.1"));
    }

    void changingThePasswordNeedsARecentSignIn()
    {
        registerUser();
        // Right after registering, the sign-in is recent, so the length of the password is the
        // only objection.
        QCOMPARE(vt_test::codeOf(m_auth->updatePassword(QStringLiteral("123"))), QStringLiteral("weak-password"));
        // Six minutes are enough for the sign-in to stop counting as recent.
        m_clock.advance(6 * 60 * 1000);
        QCOMPARE(vt_test::codeOf(m_auth->updatePassword(QStringLiteral("nuova123"))),
                 QStringLiteral("requires-recent-login"));
        QCOMPARE(vt_test::codeOf(
                     m_auth->reauthenticateWithPassword(QStringLiteral("anna@example.it"), QStringLiteral("no"))),
                 QStringLiteral("wrong-password"));
        // The password is the right one for the current user, but the address is not:
        // reauthenticating cannot switch to another account.
        QCOMPARE(vt_test::codeOf(m_auth->reauthenticateWithPassword(QStringLiteral("altro@example.it"),
                                                                    QStringLiteral("segreta1"))),
                 QStringLiteral("user-mismatch"));
        // Renews the recent sign-in, so the update refused above now goes through. The two failed
        // attempts before it did not renew anything.
        vt_test::await(
            m_auth->reauthenticateWithPassword(QStringLiteral("anna@example.it"), QStringLiteral("segreta1")));
        vt_test::await(m_auth->updatePassword(QStringLiteral("nuova123")));
        vt_test::await(m_auth->signOut());
        // Without a signed-in user this is the error, whatever the new password.
        QCOMPARE(vt_test::codeOf(m_auth->updatePassword(QStringLiteral("nuova456"))),
                 QStringLiteral("no-current-user"));
        vt_test::await(
            m_auth->signInWithEmailAndPassword(QStringLiteral("anna@example.it"), QStringLiteral("nuova123")));
    }

    void googleTokenChecks_data()
    {
        QTest::addColumn<QJsonObject>("overrides");
        QTest::addColumn<QString>("code");
        QTest::newRow("a valid token") << QJsonObject{} << "ok";
        QTest::newRow("short issuer form") << QJsonObject{{"iss", "accounts.google.com"}} << "ok";
        QTest::newRow("another issuer") << QJsonObject{{"iss", "https://evil.example"}} << "invalid-credential";
        QTest::newRow("another audience") << QJsonObject{{"aud", "other-client"}} << "invalid-credential";
        // Seconds since the epoch, so far before the test clock's time.
        QTest::newRow("expired") << QJsonObject{{"exp", 1000}} << "invalid-credential";
        QTest::newRow("unverified address") << QJsonObject{{"email_verified", false}} << "invalid-credential";
        // The null makes googleToken() leave the claim out. Without a subject there is nothing to
        // link the account by.
        QTest::newRow("no subject") << QJsonObject{{"sub", QJsonValue::Null}} << "invalid-credential";
    }
    void googleTokenChecks()
    {
        QFETCH(QJsonObject, overrides);
        QFETCH(QString, code);
        // Built from the manual clock, so that in the rows that do not touch "exp" the token has
        // an hour left.
        const QString token = googleToken(overrides, m_clock.now());
        QCOMPARE(vt_test::codeOf(m_auth->signInWithGoogleCredential(GoogleCredential{token, QStringLiteral("at")})),
                 code);
    }

    void googleTokensAreRs256Only()
    {
        // The claims of a valid token under another algorithm: refused.
        const auto claims = jwt::split(googleToken({}, m_clock.now()))->payload;
        // Signed with a key of our own choosing: the algorithm alone must rule it out, since the
        // claims are those of a token that would pass.
        const QString hs256 = jwt::signHs256(claims, QByteArray(32, 'g'));
        QCOMPARE(vt_test::codeOf(m_auth->signInWithGoogleCredential(GoogleCredential{hs256, {}})),
                 QStringLiteral("invalid-credential"));
        // An unsigned token: the final dot leaves the third part empty but keeps the three-part
        // shape, so it is not refused merely for having too few parts.
        const QString none =
            QString::fromLatin1(jwt::base64Url(R"({"alg":"none","typ":"JWT"})") + '.' +
                                jwt::base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact)) + '.');
        QCOMPARE(vt_test::codeOf(m_auth->signInWithGoogleCredential(GoogleCredential{none, {}})),
                 QStringLiteral("invalid-credential"));
        // Neither attempt left anybody signed in.
        QVERIFY(!m_auth->currentUser());
    }

    void googleAccountsAreLinkedBySubject()
    {
        // A password account whose address was never verified: Google's proof
        // takes it over and the unproven password is dropped.
        const QString uid = registerUser(QStringLiteral("mario.rossi@gmail.com")).user.uid;
        vt_test::await(m_auth->signOut());
        const QString token = googleToken({}, m_clock.now());
        // No account knows this subject yet, so the existing one is found by its address and keeps
        // its uid.
        const UserCredential g = vt_test::await(m_auth->signInWithGoogleCredential(GoogleCredential{token, {}}));
        QCOMPARE(g.user.uid, uid);
        QCOMPARE(g.user.providerIds, QStringList{AuthProviders::google});
        QVERIFY(g.user.emailVerified);
        vt_test::await(m_auth->signOut());
        // "wrong-password", not "user-not-found": the account still exists, but the password no
        // longer opens it.
        QCOMPARE(vt_test::codeOf(m_auth->signInWithEmailAndPassword(QStringLiteral("mario.rossi@gmail.com"),
                                                                    QStringLiteral("segreta1"))),
                 QStringLiteral("wrong-password"));

        // Same subject, new address at Google: still the same account.
        const QString moved = googleToken({{"email", "mario@nuovo.it"}}, m_clock.now());
        QCOMPARE(vt_test::await(m_auth->signInWithGoogleCredential(GoogleCredential{moved, {}})).user.uid, uid);

        // Another subject with a fresh address: a new account named from the token.
        const QString other =
            googleToken({{"sub", "google-sub-2"}, {"email", "luca@gmail.com"}, {"name", "Luca"}}, m_clock.now());
        // Neither subject nor address is known, so nothing is linked and an account is created.
        const UserCredential n = vt_test::await(m_auth->signInWithGoogleCredential(GoogleCredential{other, {}}));
        QVERIFY(n.isNewUser);
        QCOMPARE(n.user.displayName, std::optional<QString>(QStringLiteral("Luca")));
    }

    void verifiedPasswordAccountKeepsItsPasswordWhenGoogleLinks()
    {
        registerUser(QStringLiteral("mario.rossi@gmail.com"));
        vt_test::await(m_auth->sendEmailVerification());
        // Confirming the address through the mailed code is the only difference in setup from the
        // previous test, and it decides whether the password survives.
        vt_test::await(
            m_auth->applyActionCode(auth_test::codeOf(auth_test::linkIn(auth_test::lastMail(m_auth->outboxFolder())))));
        vt_test::await(m_auth->signOut());
        const UserCredential g =
            vt_test::await(m_auth->signInWithGoogleCredential(GoogleCredential{googleToken({}, m_clock.now()), {}}));
        // The account now accepts both ways in, with the original password provider listed first.
        QCOMPARE(g.user.providerIds, (QStringList{AuthProviders::password, AuthProviders::google}));
    }

    // Bodies go quoted-printable: no line passes the mail limit, whatever the
    // text, and decoding gives it back exactly.
    void outboxBodiesStayWithinTheLineLimit_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("attachment");
        // Has no blank to break at, so the line can only be kept short by soft breaks inside the
        // link, which decoding must remove again.
        QTest::newRow("a 2,000-character link") << QStringLiteral("Firma qui:\nhttps://firma.example/") +
                                                       QString(2000, QLatin1Char('x')) + QStringLiteral("?a=1&b=2\n")
                                                << false;
        QTest::newRow("the same beside a PDF")
            << QStringLiteral("https://firma.example/") + QString(2000, QLatin1Char('y')) << true;
        // Each "è" is two bytes in UTF-8 and six characters once encoded (=C3=A8), so 500 of them
        // become 3,000. The limit has to be applied after encoding, not to the original text.
        QTest::newRow("accents, euro and a long line")
            << QString::fromUtf8("Totale: 1.234,50\u00a0€ — perché ") + QString(500, QChar(0x00E8)) << false;
        // Blanks and tabs at the end of a line may be lost in transit and "=" is the escape
        // character itself, so all of them need escaping to come back unchanged.
        QTest::newRow("blanks at line ends and equals signs") << QStringLiteral("a = b  \nc=d\t\n=\n") << false;
    }
    void outboxBodiesStayWithinTheLineLimit()
    {
        QFETCH(QString, body);
        QFETCH(bool, attachment);
        QTemporaryDir dir;
        OutgoingMail mail{QStringLiteral("cliente@bianchi.it"), QStringLiteral("Prova"), body, QStringLiteral("prova")};
        if (attachment) {
            // 5,000 bytes with no line break: the attachment's encoded lines fall under the same
            // limit as the text.
            mail.attachment = QByteArray(5000, 'p');
            mail.attachmentName = QStringLiteral("documento.pdf");
            mail.attachmentType = QStringLiteral("application/pdf");
        }
        // write() returns the path of the new .eml, which is then read raw to see the lines as
        // stored.
        QFile f(Outbox(dir.path()).write(mail, QDateTime(QDate(2026, 3, 2), QTime(10, 0))));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray eml = f.readAll();
        // Splitting at the line feed leaves the carriage return on each line, so it counts towards
        // the 78.
        for (const QByteArray &riga : eml.split('\n'))
            QVERIFY2(riga.size() <= 78, riga.left(100).constData());
        QVERIFY(eml.contains("Content-Transfer-Encoding: quoted-printable\r\n"));
        // The mail uses CRLF line ends while the body has bare line feeds. The copy is needed
        // because replace() changes the string it is called on.
        const QString atteso = QString(body).replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
        // Here the mail is read through lastMail() rather than raw, so the original text must
        // appear whole, without soft breaks or escapes.
        QVERIFY(auth_test::lastMail(dir.path()).contains(atteso));
    }

    void deletingTheCurrentAccountSignsOut()
    {
        const QString uid = registerUser().user.uid;
        // Works at once, with nothing to await: the current user must be gone as soon as the call
        // returns.
        m_auth->deleteAccount(uid);
        QVERIFY(!m_auth->currentUser());
        // The address is unknown again, so the account itself was removed and not just its
        // session.
        QCOMPARE(vt_test::codeOf(
                     m_auth->signInWithEmailAndPassword(QStringLiteral("anna@example.it"), QStringLiteral("segreta1"))),
                 QStringLiteral("user-not-found"));
    }
};

VT_TEST(LocalAuthTest)
#include "tst_local_auth.moc"
