// The biometric quick login and the app-lock switch over the fake biometrics
// engine and the fake keychain, plus the Linux engine that has no biometrics.
#include "device/desktop_devices.h"
#include "device_fakes.h"
#include "error.h"
#include "platform.h"
#include "services/accesso/biometric_service.h"
#include "test_await.h"
#include "test_registry.h"

#include <QTest>

// QTest keeps table cells as meta-type values, so sblocco_data() can have an UnlockResult column.
// The macro has to stand at global scope and ahead of that first use.
Q_DECLARE_METATYPE(UnlockResult)

namespace {
// The service is a single shared instance, so the tests are kept apart by the fresh fakes that
// init() installs, not by a new service.
BiometricService &bio()
{
    return BiometricService::instance();
}
} // namespace

// Each test sets fields on the fakes, waits for the service's answer with await(), then checks
// both that answer and what the fakes hold afterwards. Entries are put straight into the fake
// keychain's map, which works even while the fake is told to fail.
class BiometricServiceTest : public QObject {
    Q_OBJECT

    vt_test::DeviceFakes m_fakes;

    // These helpers look m_fakes up on each call, so they reach the set installed for the current
    // row. They must not be used before init() has run.
    FakeKeychain &keychain() { return *m_fakes.keychain; }
    FakeBiometrics &biometrics() { return *m_fakes.biometrics; }

private slots:
    void init() { m_fakes = vt_test::installDeviceFakes(); }
    // QTest calls this after each row, also after a failed one, so an engine swapped in by a test
    // body does not reach the next test.
    void cleanup() { Platform::reset(); }

    // Biometrics count as available when three things hold together: the device supports them,
    // they can be checked and at least one kind is enrolled. Each of the three false rows turns
    // off exactly one of these.
    void disponibile_data()
    {
        QTest::addColumn<bool>("supportato");
        QTest::addColumn<bool>("verificabile");
        QTest::addColumn<QList<BiometricKind>>("tipi");
        QTest::addColumn<bool>("atteso");
        QTest::newRow("impronta registrata")
            << true << true << QList<BiometricKind>{BiometricKind::Fingerprint} << true;
        QTest::newRow("dispositivo senza supporto")
            << false << true << QList<BiometricKind>{BiometricKind::Face} << false;
        QTest::newRow("non può verificare") << true << false << QList<BiometricKind>{BiometricKind::Face} << false;
        QTest::newRow("nessuna biometria registrata") << true << true << QList<BiometricKind>{} << false;
    }
    void disponibile()
    {
        // QFETCH finds a cell by column name and declares a local with that name, so the order
        // here is free, but name and type must match the column.
        QFETCH(bool, atteso);
        QFETCH(bool, supportato);
        QFETCH(bool, verificabile);
        QFETCH(QList<BiometricKind>, tipi);
        biometrics().supported = supportato;
        biometrics().canCheck = verificabile;
        biometrics().kinds = tipi;
        QCOMPARE(vt_test::await(bio().disponibile()), atteso);
    }

    // The results fall into two groups. unavailable means the quick login cannot work as things
    // stand: nothing enrolled, no hardware, no passcode or no stored password. failed means that
    // this attempt did not succeed: cancelled, locked out or keychain unreadable.
    void sblocco_data()
    {
        QTest::addColumn<bool>("passa");
        QTest::addColumn<QString>("codiceBiometria");
        QTest::addColumn<QString>("codicePortachiavi");
        QTest::addColumn<bool>("conPassword");
        QTest::addColumn<UnlockResult>("atteso");
        QTest::newRow("riconosciuto, credenziali presenti") << true << ""
                                                            << "" << true << UnlockResult::ok;
        QTest::newRow("annullato dall'utente") << false << ""
                                               << "" << true << UnlockResult::failed;
        // passes stays true in the rows with an error code, so the expected result can come from
        // the code alone.
        QTest::newRow("nessuna biometria registrata") << true << "NotEnrolled"
                                                      << "" << true << UnlockResult::unavailable;
        QTest::newRow("biometria assente") << true << "NotAvailable"
                                           << "" << true << UnlockResult::unavailable;
        QTest::newRow("codice di blocco mancante") << true << "PasscodeNotSet"
                                                   << "" << true << UnlockResult::unavailable;
        QTest::newRow("troppi tentativi") << true << "LockedOut"
                                          << "" << true << UnlockResult::failed;
        // The e-mail is still stored in this row; half of the pair is not enough.
        QTest::newRow("password non memorizzata") << true << ""
                                                  << "" << false << UnlockResult::unavailable;
        QTest::newRow("portachiavi illeggibile") << true << ""
                                                 << "unavailable" << true << UnlockResult::failed;
    }
    void sblocco()
    {
        QFETCH(bool, passa);
        QFETCH(QString, codiceBiometria);
        QFETCH(QString, codicePortachiavi);
        QFETCH(bool, conPassword);
        QFETCH(UnlockResult, atteso);
        keychain().entries.insert(BiometricService::kBioEmail, QStringLiteral("mario@rossi.it"));
        // The blanks around the password matter: the ok row expects them back unchanged, so
        // trimming anywhere on the way would fail.
        if (conPassword)
            keychain().entries.insert(BiometricService::kBioPwd, QStringLiteral(" segreta "));
        keychain().entries.insert(BiometricService::kBioEnabled, QStringLiteral("1"));
        keychain().failWith = codicePortachiavi;
        biometrics().passes = passa;
        biometrics().errorCode = codiceBiometria;

        const SbloccoBiometrico s = vt_test::await(bio().sbloccaECredenziali());
        // Compared as text, so a mismatch prints names such as UnlockResult.ok.
        QCOMPARE(toString(s.result), toString(atteso));
        // The prompt comes first, whatever is stored.
        QCOMPARE(biometrics().reasons, QStringList{QStringLiteral("Accedi a Vantoro")});
        // value(0) gives a default-made object when the list is empty, where plain indexing would
        // read out of range.
        const BiometricPromptOptions o = biometrics().prompts.value(0);
        QVERIFY(o.useErrorDialogs && o.stickyAuth && o.sensitiveTransaction && o.biometricOnly);
        // Credentials are handed out with ok alone. Any other result leaves both optionals empty,
        // even when the keychain holds the pair.
        if (atteso == UnlockResult::ok) {
            QCOMPARE(s.email, std::optional<QString>(QStringLiteral("mario@rossi.it")));
            QCOMPARE(s.password, std::optional<QString>(QStringLiteral(" segreta ")));
        } else {
            QVERIFY(!s.email && !s.password);
        }
    }

    // The stored pair is enough to unlock. vt_bio_enabled is what attiva() reads, and its absence
    // does not stop sbloccaECredenziali().
    void sbloccoSenzaFlagUsaLeCredenziali()
    {
        keychain().entries.insert(BiometricService::kBioEmail, QStringLiteral("a@b.it"));
        keychain().entries.insert(BiometricService::kBioPwd, QStringLiteral("pw"));
        QCOMPARE(toString(vt_test::await(bio().sbloccaECredenziali()).result), QStringLiteral("UnlockResult.ok"));
    }

    void abilitaMemorizzaLeCredenzialiComeDigitate()
    {
        QVERIFY(!vt_test::await(bio().attiva()));
        vt_test::await(bio().abilita(QStringLiteral(" Mario@Rossi.it "), QStringLiteral("p w")));
        // The keys are spelled out here instead of using the constants. A changed constant would
        // fail this test, and entries already stored under the old key would no longer be found.
        QCOMPARE(keychain().entries.value(QStringLiteral("vt_bio_email")), QStringLiteral(" Mario@Rossi.it "));
        QCOMPARE(keychain().entries.value(QStringLiteral("vt_bio_pwd")), QStringLiteral("p w"));
        QCOMPARE(keychain().entries.value(QStringLiteral("vt_bio_enabled")), QStringLiteral("1"));
        QVERIFY(vt_test::await(bio().attiva()));
    }

    void abilitaFallisceSeIlPortachiaviRifiuta()
    {
        keychain().failWritesWith = QStringLiteral("unavailable");
        QVERIFY_THROWS_EXCEPTION(PlatformException,
                                 vt_test::await(bio().abilita(QStringLiteral("a@b.it"), QStringLiteral("x"))));
        // A refused write leaves nothing behind, neither half a pair nor the flag, so attiva()
        // goes on answering false.
        QVERIFY(keychain().entries.isEmpty());
        QVERIFY(!vt_test::await(bio().attiva()));
    }

    // Exactly "1" means on; "true" does not. An unreadable keychain counts as off and does not
    // throw.
    void attiva_data()
    {
        QTest::addColumn<QString>("valore"); // "-" = no entry
        QTest::addColumn<QString>("errore");
        QTest::addColumn<bool>("atteso");
        QTest::newRow("impostata") << "1"
                                   << "" << true;
        QTest::newRow("assente") << "-"
                                 << "" << false;
        QTest::newRow("altro valore") << "true"
                                      << "" << false;
        QTest::newRow("portachiavi illeggibile") << "1"
                                                 << "unavailable" << false;
    }
    void attiva()
    {
        QFETCH(QString, errore);
        QFETCH(bool, atteso);
        QFETCH(QString, valore);
        // "-" leaves the key out of the map altogether, which an empty value would not do.
        if (valore != QLatin1String("-"))
            keychain().entries.insert(BiometricService::kBioEnabled, valore);
        keychain().failWith = errore;
        QCOMPARE(vt_test::await(bio().attiva()), atteso);
    }

    // The answer is volto when a face is enrolled without a fingerprint. With both kinds, or with
    // an empty list, it is impronta.
    void etichetta_data()
    {
        QTest::addColumn<QList<BiometricKind>>("tipi");
        QTest::addColumn<QString>("attesa");
        QTest::newRow("solo volto") << QList<BiometricKind>{BiometricKind::Face} << "volto";
        QTest::newRow("volto e impronta")
            << QList<BiometricKind>{BiometricKind::Face, BiometricKind::Fingerprint} << "impronta";
        QTest::newRow("solo impronta") << QList<BiometricKind>{BiometricKind::Fingerprint} << "impronta";
        QTest::newRow("nessuna") << QList<BiometricKind>{} << "impronta";
    }
    void etichetta()
    {
        QFETCH(QString, attesa);
        QFETCH(QList<BiometricKind>, tipi);
        biometrics().kinds = tipi;
        QCOMPARE(vt_test::await(bio().etichetta()), attesa);
    }

    // With no engine set, the label is neither of the two from etichetta_data(), and unlocking
    // ends as failed. An engine that is present but has no biometrics gives unavailable instead,
    // as motoreLinuxSenzaBiometria() shows.
    void senzaMotoreBiometrico()
    {
        Platform::setBiometrics(nullptr);
        QCOMPARE(vt_test::await(bio().etichetta()), QStringLiteral("biometria"));
        QVERIFY(!vt_test::await(bio().disponibile()));
        QCOMPARE(toString(vt_test::await(bio().sbloccaECredenziali()).result), QStringLiteral("UnlockResult.failed"));
    }

    // lockAttivo() needs both a stored "1" and usable biometrics. The steps take away one
    // condition at a time, so their order matters.
    void bloccoApp()
    {
        QVERIFY(!vt_test::await(bio().lockAttivo())); // off until stored
        vt_test::await(bio().setLock(true));
        QCOMPARE(keychain().entries.value(QStringLiteral("vt_app_lock")), QStringLiteral("1"));
        QVERIFY(vt_test::await(bio().lockAttivo()));
        // On but useless without biometrics.
        biometrics().kinds.clear();
        QVERIFY(!vt_test::await(bio().lockAttivo()));
        vt_test::await(bio().setLock(false));
        // Switching off writes "0" and does not remove the entry.
        QCOMPARE(keychain().entries.value(QStringLiteral("vt_app_lock")), QStringLiteral("0"));
        // Biometrics are back, so the false that follows can come from the stored "0" alone.
        biometrics().kinds = {BiometricKind::Face};
        QVERIFY(!vt_test::await(bio().lockAttivo()));

        // With permission-denied, reading answers off but writing throws. The move to the
        // preferences seen in senzaPortachiavi() happens for unavailable.
        keychain().failWith = QStringLiteral("permission-denied");
        QVERIFY(!vt_test::await(bio().lockAttivo()));
        QVERIFY_THROWS_EXCEPTION(PlatformException, vt_test::await(bio().setLock(true)));
    }

    void senzaPortachiavi()
    {
        // The lock switch is no secret: without a keychain the preferences keep it.
        keychain().failWith = QStringLiteral("unavailable");
        vt_test::await(bio().setLock(true));
        QCOMPARE(m_fakes.preferences->values.value(QStringLiteral("vt_app_lock")).toString(), QStringLiteral("1"));
        QVERIFY(vt_test::await(bio().lockAttivo()));
        vt_test::await(bio().setLock(false));
        QVERIFY(!vt_test::await(bio().lockAttivo()));
        // The credentials never leave the keychain.
        QVERIFY_THROWS_EXCEPTION(PlatformException,
                                 vt_test::await(bio().abilita(QStringLiteral("a@b.it"), QStringLiteral("segreta"))));
        // The full key list is compared, so an e-mail or password written to the preferences by
        // the refused abilita() would show up here.
        QCOMPARE(m_fakes.preferences->values.keys(), QStringList{QStringLiteral("vt_app_lock")});
        QVERIFY(!vt_test::await(bio().attiva()));
    }

    // The desktop engine of this machine: no biometrics at all.
    void motoreLinuxSenzaBiometria()
    {
        Platform::setBiometrics(std::make_shared<UnavailableBiometrics>());
        keychain().entries.insert(BiometricService::kBioEmail, QStringLiteral("a@b.it"));
        keychain().entries.insert(BiometricService::kBioPwd, QStringLiteral("pw"));
        // The switch can be stored as on without biometrics; lockAttivo() still answers false, so
        // the app is not locked behind a prompt that cannot pass.
        vt_test::await(bio().setLock(true));
        QVERIFY(!vt_test::await(bio().disponibile()));
        QVERIFY(!vt_test::await(bio().lockAttivo()));
        QCOMPARE(toString(vt_test::await(bio().sbloccaECredenziali()).result),
                 QStringLiteral("UnlockResult.unavailable"));
    }
};

// The .moc include below is needed because a Q_OBJECT class defined in a .cpp file gets its
// meta-object code from there.
VT_TEST(BiometricServiceTest)
#include "tst_biometric_service.moc"
