// The account actions of the profile page: the password dialog's local
// checks and messages, a change that refreshes the quick-login password,
// and the deletion that asks for the password again and forgets the
// account's quick-login entries.
#include "accesso/shell/shell_support.h"
#include "services/profilo/ai_consent_service.h"
#include "test_await.h"
#include "test_registry.h"

#include "screens/profilo/profilo_screen.h"
#include "services/accesso/auth_service.h"
#include "services/accesso/biometric_service.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_modal.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace shell_test;

namespace {
// A void task as one avvia() can watch.
QCoro::Task<bool> fine(QCoro::Task<void> t)
{
    // The task is a by-value parameter, so it lives in this coroutine's frame until it ends. The
    // true is produced after the awaited task has finished, so a value in the watched result means
    // that the page action is over, not that it succeeded.
    co_await std::move(t);
    co_return true;
}
} // namespace

// The page actions tested here stop at a dialog and wait for the user. A test therefore starts one
// with avvia(), works the dialog's widgets while the action is suspended, and then waits until the
// result holds a value. Each test gets its own Ambiente from init(), so keychain entries and
// logged calls start afresh.
class AccountProfiloTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Ambiente> m_amb;

    // Returns null when the page has not finished loading before finche() gives up, so a caller
    // checks the pointer before using it.
    ProfiloScreen *apriCaricata()
    {
        auto *s = m_amb->mostra(new ProfiloScreen);
        if (!finche([&] { return s->caricato; }))
            return nullptr;
        return s;
    }
    // Polls the open modals for one with this object name and returns null when the wait ends
    // without a match. Modals already closed are skipped: the consent dialog is opened twice in
    // interruttori(), and a closed one still in the list must not be taken for the new one.
    VtModal *dialogo(QWidget *w, const QString &nome)
    {
        VtModal *d = nullptr;
        finche([&] {
            for (VtModal *m : VtModal::aperti(w))
                if (m->objectName() == nome && !m->chiuso())
                    d = m;
            return d != nullptr;
        });
        return d;
    }
    // Gives back the message showing now, or an empty string when none came in time. A message
    // left from an earlier step is returned at once, so the order of the steps matters.
    QString snack(QWidget *w)
    {
        auto *msg = VtMessenger::of(w);
        finche([&] { return !msg->corrente().isEmpty(); });
        return msg->corrente();
    }
    // A reference to the fixture's keychain map, so an insert here is what the page and the
    // services find there later.
    QMap<QString, QString> &chiavi() { return m_amb->fx->device.keychain->entries; }
    // Counts the logged calls to the delete function. It tells "asked for but not done" from
    // "done", which the page's own state would not show.
    int eliminazioni() const
    {
        int n = 0;
        // The comparison adds 1 for a matching name and 0 for another.
        for (const auto &c : m_amb->fx->functions->log)
            n += c.name == QLatin1String("deleteMyAccount");
        return n;
    }

private slots:
    void initTestCase() { VtTheme::installa(); }
    void init() { m_amb = std::make_unique<Ambiente>(); }
    void cleanup()
    {
        // The consent service is a singleton and outlives the environment. The provider that
        // interruttori() installs has to be taken out here, or a later test would find an
        // assistant configured.
        AiConsentService::instance().setServizio({});
        m_amb.reset();
    }

    // An empty errore means that the input is accepted, because the test turns a missing error
    // into an empty string. Each refused row breaks one rule, so its message shows which check
    // answered.
    void controlliLocali_data()
    {
        QTest::addColumn<QString>("attuale");
        QTest::addColumn<QString>("nuova");
        QTest::addColumn<QString>("ripeti");
        QTest::addColumn<QString>("errore");
        QTest::newRow("no current password") << ""
                                             << "segreta1"
                                             << "segreta1"
                                             << "Scrivi la password attuale.";
        // Five characters against a minimum of six; the row with "abcdef" has exactly six and
        // passes, so the two rows fix the limit from both sides.
        QTest::newRow("five characters are too few") << "vecchia"
                                                     << "abcde"
                                                     << "abcde"
                                                     << "La nuova password deve avere almeno 6 caratteri.";
        // Both new values have six characters and differ in the last one, so the length check is
        // satisfied and the comparison is what refuses them.
        QTest::newRow("the two new ones differ") << "vecchia"
                                                 << "abcdef"
                                                 << "abcdeg"
                                                 << "Le due password nuove non coincidono.";
        // Eight characters and a matching repetition get past the other checks, which leaves
        // equality with the current password as the reason.
        QTest::newRow("the new one equals the current one") << "vecchia1"
                                                            << "vecchia1"
                                                            << "vecchia1"
                                                            << "La nuova password è uguale a quella attuale.";
        QTest::newRow("six characters pass") << "vecchia"
                                             << "abcdef"
                                             << "abcdef"
                                             << "";
        // Six spaces count as six characters. Trimming them would leave zero and bring up the
        // "almeno 6 caratteri" message.
        QTest::newRow("six blanks pass: nothing is trimmed") << "vecchia"
                                                             << "      "
                                                             << "      "
                                                             << "";
    }
    void controlliLocali()
    {
        QFETCH(QString, attuale);
        QFETCH(QString, nuova);
        QFETCH(QString, ripeti);
        QFETCH(QString, errore);
        // No error comes back as an empty optional, which value_or() maps to the empty string used
        // by the accepted rows.
        QCOMPARE(DialogoCambiaPassword::_controlla(attuale, nuova, ripeti).value_or(QString()), errore);
    }

    // The same cause can arrive as a bare code, as a code in brackets with more text after it, or
    // as a server constant, so the rows feed different spellings and expect one message for each
    // cause.
    void messaggi_data()
    {
        QTest::addColumn<QString>("testo");
        QTest::addColumn<QString>("messaggio");
        QTest::newRow("wrong password") << "firebase_auth/wrong-password"
                                        << "La password attuale non è corretta.";
        QTest::newRow("invalid credential") << "[firebase_auth/invalid-credential] x"
                                            << "La password attuale non è corretta.";
        QTest::newRow("server code for bad credentials") << "INVALID_LOGIN_CREDENTIALS"
                                                         << "La password attuale non è corretta.";
        QTest::newRow("weak") << "firebase_auth/weak-password"
                              << "La nuova password è troppo debole (almeno 6 caratteri).";
        QTest::newRow("too many") << "TOO_MANY_ATTEMPTS_TRY_LATER"
                                  << "Troppi tentativi. Attendi qualche minuto e riprova.";
        QTest::newRow("no network") << "firebase_auth/network-request-failed"
                                    << "Nessuna connessione: controlla la rete e riprova.";
        // A time-out carries no network code, yet it must read as a connection problem and not
        // fall through to the generic text.
        QTest::newRow("time-out") << "TimeoutException after 0:00:30"
                                  << "Nessuna connessione: controlla la rete e riprova.";
        // The fallback keeps the original text in brackets on a second line, so an unforeseen
        // error can still be identified from what the user sees.
        QTest::newRow("anything else, with its text")
            << "firebase_auth/no-current-user"
            << "Password non cambiata. Riprova.\n(firebase_auth/no-current-user)";
    }
    void messaggi()
    {
        QFETCH(QString, testo);
        QFETCH(QString, messaggio);
        QCOMPARE(DialogoCambiaPassword::_messaggio(testo), messaggio);
    }

    void cambioPassword()
    {
        auto *s = apriCaricata();
        QVERIFY(s);
        const QString email = m_amb->fx->options.email;
        // The quick login is filled with the old password before the change. Only with these
        // entries in place can the check at the end show that the stored password was replaced.
        chiavi().insert(BiometricService::kBioEmail, email);
        chiavi().insert(BiometricService::kBioPwd, m_amb->fx->options.password);
        chiavi().insert(BiometricService::kBioEnabled, QStringLiteral("1"));
        // The action is watched, not awaited: it cannot end before the dialog is answered, and
        // waiting for it here would keep the test from ever filling the fields.
        auto fatto = avvia(fine(s->_cambiaPassword()));
        auto *d = qobject_cast<DialogoCambiaPassword *>(dialogo(s, QStringLiteral("dialogoCambiaPassword")));
        QVERIFY(d);
        QVERIFY(!d->chiudibileFuori());
        QVERIFY(d->findChild<QPushButton *>(QStringLiteral("cambiaPasswordLink"))->isVisibleTo(d));
        // A wrong current password: the message in the dialog, which stays open.
        d->attualeCtrl->setText(QStringLiteral("sbagliata"));
        // The new password is long enough, is repeated correctly and differs from the current one,
        // so the local checks pass and the refusal comes from the sign-in service.
        d->nuovaCtrl->setText(QStringLiteral("nuova-password"));
        d->ripetiCtrl->setText(QStringLiteral("nuova-password"));
        d->findChild<QPushButton *>(QStringLiteral("cambiaPasswordCambia"))->click();
        // Waiting for the error alone is not enough: salvando must be false as well, so that the
        // next submission does not meet one still running.
        QVERIFY(finche([&] { return d->errore.has_value() && !d->salvando; }));
        QCOMPARE(*d->errore, QStringLiteral("La password attuale non è corretta."));
        // The action is still suspended, which shows that the wrong password did not close the
        // dialog.
        QVERIFY(!fatto->has_value());
        // The two new fields keep their text after the error, so correcting the current password
        // is all that the second try needs. It is sent with Return from the last field instead of
        // the button.
        d->attualeCtrl->setText(m_amb->fx->options.password);
        QTest::keyClick(d->ripetiCtrl, Qt::Key_Return);
        QVERIFY(finche([&] { return fatto->has_value(); }));
        QCOMPARE(snack(s), QStringLiteral("Password cambiata."));
        // The quick login goes on with the new password.
        QCOMPARE(chiavi().value(BiometricService::kBioPwd), QStringLiteral("nuova-password"));
        // The keychain check covers the stored copy alone. Signing out and in again proves that
        // the account itself has the new password.
        vt_test::await(AuthService::instance().signOut());
        QVERIFY(!vt_test::await(AuthService::instance().signIn(email, QStringLiteral("nuova-password")))
                     .user.uid.isEmpty());
    }

    // On an engine that sends no e-mail (the shared server) the dialog
    // offers no reset link, which could only fail.
    void senzaEmailNessunLink()
    {
        // The flag is set before the page and the dialog are created, so it already holds when the
        // dialog decides about its link.
        m_amb->fx->auth->senzaEmail = true;
        auto *s = apriCaricata();
        QVERIFY(s);
        auto fatto = avvia(fine(s->_cambiaPassword()));
        auto *d = qobject_cast<DialogoCambiaPassword *>(dialogo(s, QStringLiteral("dialogoCambiaPassword")));
        QVERIFY(d);
        // isVisibleTo() looks at whether the link is hidden within the dialog and does not depend
        // on the dialog's parents being on screen.
        QVERIFY(!d->findChild<QPushButton *>(QStringLiteral("cambiaPasswordLink"))->isVisibleTo(d));
        d->findChild<QPushButton *>(QStringLiteral("cambiaPasswordAnnulla"))->click();
        QVERIFY(finche([&] { return fatto->has_value(); }));
    }

    void eliminaAnnullata()
    {
        auto *s = apriCaricata();
        QVERIFY(s);
        auto fatto = avvia(fine(s->_eliminaAccount()));
        auto *d = dialogo(s, QStringLiteral("vtConferma"));
        // Without a dialog of the expected name, the modal at the end of the open list is used;
        // with none open, the test stops here.
        if (!d) {
            const auto aperti = VtModal::aperti(s);
            QVERIFY(!aperti.isEmpty());
            d = aperti.last();
        }
        d->findChild<QPushButton *>(QStringLiteral("vtConfermaAnnulla"))->click();
        // The action has to be over before the zero is read. Checked earlier, a count of zero
        // could just mean that the call had not been made yet.
        QVERIFY(finche([&] { return fatto->has_value(); }));
        QCOMPARE(eliminazioni(), 0);
        QVERIFY(AuthService::instance().uid());
    }

    // The e-mail stored for the quick login decides the outcome: dimenticata says whether the
    // entries must be gone after the deletion or must survive because they belong to someone else.
    void eliminaChiedeLaPassword_data()
    {
        QTest::addColumn<QString>("emailRapida");
        QTest::addColumn<bool>("dimenticata");
        QTest::newRow("the quick login of this account is forgotten")
            << QStringLiteral("Utente.Test@vantoro.it") << true;
        QTest::newRow("another account's quick login stays") << QStringLiteral("altro@vantoro.it") << false;
    }
    void eliminaChiedeLaPassword()
    {
        QFETCH(QString, emailRapida);
        QFETCH(bool, dimenticata);
        chiavi().insert(BiometricService::kBioEmail, emailRapida);
        chiavi().insert(BiometricService::kBioPwd, QStringLiteral("segreta"));
        chiavi().insert(BiometricService::kBioEnabled, QStringLiteral("1"));
        // The app lock is seeded too, since it has to share the fate of the quick-login entries in
        // both rows.
        chiavi().insert(BiometricService::kAppLock, QStringLiteral("1"));
        auto *s = apriCaricata();
        QVERIFY(s);
        auto fatto = avvia(fine(s->_eliminaAccount()));
        QVERIFY(finche([&] { return !VtModal::aperti(s).isEmpty(); }));
        VtModal::aperti(s).last()->findChild<QPushButton *>(QStringLiteral("vtConfermaAzione"))->click();
        auto *d = dialogo(s, QStringLiteral("profiloConfermaPassword"));
        QVERIFY(d);
        auto *campo = d->findChild<QLineEdit *>(QStringLiteral("profiloConfermaPasswordCampo"));
        campo->setText(QStringLiteral("sbagliata"));
        d->findChild<QPushButton *>(QStringLiteral("profiloConfermaPasswordOk"))->click();
        auto *errore = d->findChild<QLabel *>(QStringLiteral("profiloConfermaPasswordErrore"));
        // The dialog stays open after a wrong password, so campo and the OK button are used again
        // below for the second try.
        QVERIFY(finche([&] { return errore->isVisible(); }));
        QCOMPARE(errore->text(), QStringLiteral("La password attuale non è corretta."));
        // The password is confirmed before the delete function is called, so a refused one leaves
        // the log without a deletion.
        QCOMPARE(eliminazioni(), 0);
        campo->setText(m_amb->fx->options.password);
        d->findChild<QPushButton *>(QStringLiteral("profiloConfermaPasswordOk"))->click();
        QVERIFY(finche([&] { return fatto->has_value(); }, 5000));
        QCOMPARE(eliminazioni(), 1);
        QVERIFY(!AuthService::instance().uid());
        // With dimenticata true the keys must be absent, with false they must still be there; the
        // negation covers both rows with the same three checks.
        QCOMPARE(chiavi().contains(BiometricService::kBioPwd), !dimenticata);
        QCOMPARE(chiavi().contains(BiometricService::kBioEmail), !dimenticata);
        QCOMPARE(chiavi().contains(BiometricService::kAppLock), !dimenticata);
    }

    void accountGoogle()
    {
        // A Google-only account: no password to change, and a fresh Google
        // sign-in of the same account before the deletion.
        m_amb->fx->signOut();
        const QString email = QStringLiteral("g.utente@gmail.com");
        // Both credentials carry the same first argument, so the address is what tells the right
        // account from the other one.
        const auto credenziale = [&](const QString &indirizzo) {
            return GoogleCredential{m_amb->fx->googleIdToken(QStringLiteral("g-123"), indirizzo), QStringLiteral("at")};
        };
        m_amb->fx->google->answers.push_back(credenziale(email));
        vt_test::await(AuthService::instance().signInWithGoogle());
        // This is the condition for the rest of the test: without a password the page shows a
        // message in place of the change form, and deletion asks for a sign-in in place of a
        // password.
        QVERIFY(!AuthService::instance().haPassword());
        auto *s = apriCaricata();
        QVERIFY(s);
        auto fatto = avvia(fine(s->_cambiaPassword()));
        auto *m = dialogo(s, QStringLiteral("vtMessaggio"));
        QVERIFY(m);
        m->findChild<QPushButton *>(QStringLiteral("vtMessaggioOk"))->click();
        QVERIFY(finche([&] { return fatto->has_value(); }));

        // Another Google account answers: nothing is deleted.
        m_amb->fx->google->answers.push_back(credenziale(QStringLiteral("altro@gmail.com")));
        // The earlier result already holds a value, so a new one is assigned; waiting on the old
        // one would return at once.
        fatto = avvia(fine(s->_eliminaAccount()));
        QVERIFY(finche([&] { return !VtModal::aperti(s).isEmpty(); }));
        VtModal::aperti(s).last()->findChild<QPushButton *>(QStringLiteral("vtConfermaAzione"))->click();
        QVERIFY(finche([&] { return fatto->has_value(); }));
        QVERIFY(snack(s).startsWith(QStringLiteral("Non ho potuto confermare il tuo accesso: ")));
        QCOMPARE(eliminazioni(), 0);

        // The same account: deleted.
        m_amb->fx->google->answers.push_back(credenziale(email));
        fatto = avvia(fine(s->_eliminaAccount()));
        QVERIFY(finche([&] { return !VtModal::aperti(s).isEmpty(); }));
        VtModal::aperti(s).last()->findChild<QPushButton *>(QStringLiteral("vtConfermaAzione"))->click();
        QVERIFY(finche([&] { return fatto->has_value(); }, 5000));
        // The count covers both attempts, so 1 also confirms that the refused sign-in never
        // reached the delete function.
        QCOMPARE(eliminazioni(), 1);
    }

    void interruttori()
    {
        // The app lock writes its switch at once; the AI switch follows the
        // consent dialog (refused: stays off) and its revocation.
        auto *s = apriCaricata();
        // Availability is awaited apart from caricato, because the label checked next is the one
        // for a device with fingerprint support.
        QVERIFY(finche([&] { return s->biometriaDisponibile; }));
        QCOMPARE(s->findChild<QAbstractButton *>(QStringLiteral("profiloBloccoApp"))->text(),
                 QStringLiteral("Blocco con impronta"));
        s->findChild<QAbstractButton *>(QStringLiteral("profiloBloccoApp"))->click();
        QVERIFY(finche([&] { return s->bloccoApp; }));
        QCOMPARE(chiavi().value(BiometricService::kAppLock), QStringLiteral("1"));

        // No assistant service set: nothing to agree to, the switch stays off.
        auto *ai = s->findChild<QAbstractButton *>(QStringLiteral("profiloConsensoAi"));
        ai->click();
        // The wait looks for the beginning of this particular message, so another one still on
        // screen from the app lock cannot satisfy it.
        QVERIFY(finche([&] {
            return VtMessenger::of(s)->corrente().startsWith(
                QStringLiteral("L'assistente fiscale non è configurato su questa installazione"));
        }));
        QVERIFY(VtModal::aperti(s).isEmpty());
        QVERIFY(!s->consensoAi);
        // From here on a provider answers with a host name, and the same click that gave a message
        // before now opens the consent dialog.
        AiConsentService::instance().setServizio(
            []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("api.assistente.example"); });
        ai->click();
        auto *d = dialogo(s, QStringLiteral("consensoAiDialog"));
        QVERIFY(d);
        d->findChild<QPushButton *>(QStringLiteral("consensoAiAnnulla"))->click();
        QVERIFY(finche([&] { return VtModal::aperti(s).isEmpty(); }));
        // The modal can be gone before the action behind the click has ended. Running the pending
        // events first gives a wrongly set consent the time to show.
        scorri();
        QVERIFY(!s->consensoAi);
        ai->click();
        d = dialogo(s, QStringLiteral("consensoAiDialog"));
        QVERIFY(d);
        d->findChild<QPushButton *>(QStringLiteral("consensoAiAccetto"))->click();
        QVERIFY(finche([&] { return s->consensoAi; }));
        // Withdrawing opens no dialog: the switch goes off directly, and the stored consent entry
        // must disappear with it.
        ai->click();
        QVERIFY(finche([&] { return !s->consensoAi; }));
        QVERIFY(!chiavi().contains(QStringLiteral("vt_ai_consent")));
    }

    void esceSenzaChiedere()
    {
        auto *s = apriCaricata();
        QVERIFY(s);
        s->findChild<QPushButton *>(QStringLiteral("profiloEsci"))->click();
        QVERIFY(finche([&] { return !AuthService::instance().uid(); }));
        // The modals are looked up from the window and not from s, so the check does not rely on
        // the page still existing after the sign-out.
        QVERIFY(VtModal::aperti(m_amb->finestra.get()).isEmpty());
    }

    void eliminazioneFallita()
    {
        // The fault hits the delete function alone. The password given below is still accepted, so
        // the failure comes after the confirmation step.
        m_amb->fx->functions->faults.fail(QStringLiteral("deleteMyAccount"), QStringLiteral("unavailable"));
        auto *s = apriCaricata();
        QVERIFY(s);
        auto fatto = avvia(fine(s->_eliminaAccount()));
        QVERIFY(finche([&] { return !VtModal::aperti(s).isEmpty(); }));
        VtModal::aperti(s).last()->findChild<QPushButton *>(QStringLiteral("vtConfermaAzione"))->click();
        auto *d = dialogo(s, QStringLiteral("profiloConfermaPassword"));
        QVERIFY(d);
        d->findChild<QLineEdit *>(QStringLiteral("profiloConfermaPasswordCampo"))->setText(m_amb->fx->options.password);
        d->findChild<QPushButton *>(QStringLiteral("profiloConfermaPasswordOk"))->click();
        QVERIFY(finche([&] { return fatto->has_value(); }, 5000));
        // Beginning and end are checked apart, which leaves the error text between them free to
        // change.
        QVERIFY(snack(s).startsWith(QStringLiteral("Eliminazione non riuscita: ")));
        QVERIFY(snack(s).endsWith(QStringLiteral(". Riprova o scrivi a supporto@vantoro.it")));
        // A failed deletion must leave the user signed in, so that a retry is possible.
        QVERIFY(AuthService::instance().uid());
    }
};

// The class has Q_OBJECT inside a .cpp file, so the moc output has to be included after it for its
// slots to be linked.
VT_TEST(AccountProfiloTest)
#include "tst_account.moc"
