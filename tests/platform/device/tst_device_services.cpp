// The desktop device engines: preferences, keychain without a secret
// service, biometrics, URL opening, share, and the fakes tests rely on.
#include "device/desktop_devices.h"
#include "device_fakes.h"
#include "error.h"
#include "platform.h"
#include "test_await.h"
#include "test_registry.h"

#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Runs a task to its end and folds the outcome into one string, so a single QCOMPARE can check
// both plugin and code: a PlatformException with plugin "secure_storage" and code "unavailable"
// gives "secure_storage/unavailable", and a normal finish gives "ok". The task's result is
// dropped, and an exception of another type passes through to the caller.
template <typename T>
QString codeOfTask(QCoro::Task<T> task)
{
    try {
        // A QCoro task can be moved but not copied, so ownership goes to await here.
        vt_test::await(std::move(task));
    } catch (const PlatformException &e) {
        return e.plugin() + QLatin1Char('/') + e.code();
    }
    return QStringLiteral("ok");
}
} // namespace

// Each slot builds the desktop engine it needs directly. The share test also installs the fakes,
// while the registry test depends on nothing being registered when it starts.
class DeviceServicesTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and data row, even a failed one, so services
    // registered by one test can't leak into the next.
    void cleanup() { Platform::reset(); }

    // The inner scope destroys the first object before a second one opens the same path, so the
    // values have to outlive the object that set them.
    void preferencesKeepTheirTypesAcrossRuns()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("prefs.ini"));
        {
            SettingsPreferences p(file);
            p.setBool(QStringLiteral("vt_intro_visto_v1"), true);
            p.setString(QStringLiteral("aggiornamento_ignorato"), QStringLiteral("2.1.0"));
            p.setDouble(QStringLiteral("situazione_saldo_iniziale"), 1234.56);
        }
        SettingsPreferences p(file);
        QCOMPARE(p.getBool(QStringLiteral("vt_intro_visto_v1")), std::optional<bool>(true));
        QCOMPARE(p.getString(QStringLiteral("aggiornamento_ignorato")),
                 std::optional<QString>(QStringLiteral("2.1.0")));
        QCOMPARE(p.getDouble(QStringLiteral("situazione_saldo_iniziale")), std::optional<double>(1234.56));
        // Reading with the wrong type must give no value rather than a converted one: this key
        // holds the string "2.1.0". The next check covers a key that was not set at all.
        QVERIFY(!p.getBool(QStringLiteral("aggiornamento_ignorato")));
        QVERIFY(!p.getString(QStringLiteral("vt_fatturazione_guidata_v1")));
        p.remove(QStringLiteral("vt_intro_visto_v1"));
        QVERIFY(!p.contains(QStringLiteral("vt_intro_visto_v1")));
    }

    void keychainWithoutSecretServiceNeverFallsBackToPlainText()
    {
        // The test environment has no session bus and no secret service.
        SystemKeychain keychain(QStringLiteral("VantoroTest"));
        const QString secret = QStringLiteral("password-da-non-scrivere-in-chiaro");
        QCOMPARE(codeOfTask(keychain.write(QStringLiteral("vt_bio_pwd"), secret)),
                 QStringLiteral("secure_storage/unavailable"));
        QCOMPARE(codeOfTask(keychain.read(QStringLiteral("vt_bio_pwd"))), QStringLiteral("secure_storage/unavailable"));
        // Refusing the write is not enough, since a fallback file could still have been left
        // behind. The search therefore starts one level above the home directory and includes
        // hidden files.
        QDirIterator it(QDir::homePath() + QStringLiteral("/.."), QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            // Files of 1 MiB or more and files that can't be opened are skipped. The file name is
            // the failure message, so a match shows where the text was written.
            if (f.size() < 1024 * 1024 && f.open(QIODevice::ReadOnly))
                QVERIFY2(!f.readAll().contains(secret.toUtf8()), qPrintable(f.fileName()));
        }
    }

    void biometricsAreUnavailableOnLinux()
    {
        UnavailableBiometrics b;
        QVERIFY(!vt_test::await(b.isDeviceSupported()));
        QVERIFY(vt_test::await(b.availableBiometrics()).isEmpty());
        // An authentication attempt has to end in an exception with this code, not in a plain
        // negative result.
        QCOMPARE(codeOfTask(b.authenticate(QStringLiteral("Accedi a Vantoro"), {})),
                 QStringLiteral("local_auth/NotAvailable"));
    }

    void onlyWebAndMailLinksOpen_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https page") << "https://ivaservizi.agenziaentrate.gov.it/portale/" << true;
        QTest::newRow("http page") << "http://example.it/a?b=c" << true;
        QTest::newRow("mail composer") << "mailto:supporto@vantoro.it?subject=Ciao" << true;
        QTest::newRow("local file") << "file:///etc/passwd" << false;
        QTest::newRow("script") << "javascript:alert(1)" << false;
        QTest::newRow("custom handler") << "smb://server/share" << false;
        // The scheme alone doesn't decide: three slashes leave the host empty, so this https
        // address is refused, as is a mailto with no recipient in the next row.
        QTest::newRow("no host") << "https:///percorso" << false;
        QTest::newRow("empty mailto") << "mailto:" << false;
    }
    void onlyWebAndMailLinksOpen()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(UrlOpener::allowedScheme(QUrl(url)), allowed);
        // Only refused addresses are passed to the real opener. Calling it for the allowed rows
        // could start a browser or mail program on the machine running the tests.
        if (!allowed) {
            DesktopUrlOpener opener;
            QVERIFY(!vt_test::await(opener.open(QUrl(url), LaunchMode::InAppBrowserView)));
        }
    }

    // Where the desktop has no program for mailto links the opener says so
    // (the callers then tell the user), rather than report an opening that
    // never comes.
    void mailLinkWithoutMailProgram()
    {
        QTemporaryDir dir;
        QFile finto(dir.filePath(QStringLiteral("xdg-mime")));
        QVERIFY(finto.open(QIODevice::WriteOnly));
        finto.write("#!/bin/sh\nexit 0\n");
        // Closing flushes the script to disk, and Linux refuses to execute a file that is still
        // open for writing.
        finto.close();
        finto.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray path = qgetenv("PATH");
        // The temporary directory goes first so that its xdg-mime is found before an installed
        // one, while the rest of PATH stays usable.
        qputenv("PATH", dir.path().toLocal8Bit() + ':' + path);
        DesktopUrlOpener opener;
        const bool aperto = vt_test::await(opener.open(QUrl(QStringLiteral("mailto:cliente@example.it?subject=Ciao"))));
        // PATH is restored before the check because a failing QVERIFY returns at once and would
        // leave the changed value to later tests.
        qputenv("PATH", path);
        QVERIFY(!aperto);
    }

    void shareSavesFilesOrCopiesText()
    {
        auto fakes = vt_test::installDeviceFakes();
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("fattura.pdf"));
        // Queued answers for the two save dialogs of the first share: a path for the PDF, then a
        // cancel for the CSV.
        fakes.fileDialogs->saves.push_back(target);
        fakes.fileDialogs->saves.push_back(std::nullopt);
        DesktopShare share;
        const QList<SharedFile> files{
            {QByteArray("%PDF-1"), QStringLiteral("application/pdf"), QStringLiteral("fattura.pdf")},
            {QByteArray("x"), QStringLiteral("text/csv"), QStringLiteral("prima_nota.csv")}};
        // One saved file out of two is enough for Saved, even though the second dialog was
        // cancelled.
        QVERIFY(vt_test::await(share.shareFiles(files, QStringLiteral("Fattura 12/2026"))) == ShareResult::Saved);
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("%PDF-1"));
        // Index 1 is the dialog for the second file, so its filter must come from prima_nota.csv
        // and not from the PDF before it.
        QCOMPARE(fakes.fileDialogs->calls[1].extensions, QStringList{QStringLiteral("csv")});

        // Both queued answers belong to the first share, so this dialog gets no path, and with no
        // file saved the result is Dismissed.
        QVERIFY(vt_test::await(share.shareFiles(files.mid(0, 1), {})) == ShareResult::Dismissed);
        QVERIFY(vt_test::await(share.shareText(QStringLiteral("Ciao"), {})) == ShareResult::Copied);
        QCOMPARE(fakes.clipboard->text(), QStringLiteral("Ciao"));
    }

    void packagedVersionComesFromTheBuild()
    {
        PackagedAppInfo info;
        // Checked first because two empty strings would pass the comparison below.
        QVERIFY(!info.version().isEmpty());
        QCOMPARE(info.version(), BuildSettings::appVersion());
    }

    void registryRefusesMissingServices()
    {
        try {
            Platform::keychain();
            // Reached only if the lookup returns instead of throwing; QFAIL then records the
            // failure and leaves the test.
            QFAIL("no keychain is registered");
        } catch (const PlatformException &e) {
            QCOMPARE(e.code(), QStringLiteral("failed-precondition"));
        }
        QVERIFY_THROWS_EXCEPTION(PlatformException, Platform::initializeApp(BuildSettings::deploymentOptions()));
        // The failed initialisation must not leave the platform marked as initialised.
        QVERIFY(!Platform::isInitialized());
    }
};

VT_TEST(DeviceServicesTest)
#include "tst_device_services.moc"
