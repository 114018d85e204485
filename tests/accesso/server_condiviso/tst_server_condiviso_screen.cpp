// The "Server condiviso" page: what it refuses to save (each wrong field
// says why, in Italian), what it writes (server.ini, the certificate copied
// beside it, the key in the keychain and not in the file), the way back to
// the local data, and the restart it asks the host for.
#include "screens/profilo/server_condiviso_screen.h"

#include "device_fakes.h"
#include "platform.h"
#include "store/pg/pg_server_config.h"
#include "test_registry.h"

#include "widgets/vt_busy_button.h"
#include "widgets/vt_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The path is built by joining string literals, so VT_FIXTURES_DIR has to expand to a literal. An
// unreadable fixture gives empty bytes rather than a failure here, so the trouble shows up later
// in the test that uses them.
QByteArray caDiProva()
{
    QFile f(QStringLiteral(VT_FIXTURES_DIR "/server_condiviso/ca.pem"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Finds an input by its object name, searching the page's whole tree of children. The result is
// null when no QLineEdit carries that name and callers use it unchecked, so the names here must
// follow those set by the page.
QLineEdit *campoServer(QWidget *pagina, const char *nome)
{
    return pagina->findChild<QLineEdit *>(QString::fromLatin1(nome));
}

// Gives the error shown under a field, or an empty string when the label is missing or hidden. It
// asks isHidden() and not isVisible() because most tests never show the page: a child of an
// unshown window is not visible, yet counts as hidden only if it was hidden itself.
QString erroreServer(QWidget *pagina, const QString &campo)
{
    auto *l = pagina->findChild<QLabel *>(QStringLiteral("serverErrore_") + campo);
    return l && !l->isHidden() ? l->text() : QString();
}

// Reads one key of the [server] section through a fresh QSettings, after the page has written it.
// A missing key comes back as an empty string, and numbers come back as text, so the port is
// compared with "6543".
QString valoreIni(const QString &dir, const QString &chiave)
{
    QSettings ini(QDir(dir).filePath(QStringLiteral("server.ini")), QSettings::IniFormat);
    return ini.value(QStringLiteral("server/") + chiave).toString();
}

} // namespace

// Qt Test runs each private slot as a test, except cleanup and the _data slot, which feeds rows to
// the test of the same name. Q_OBJECT in a .cpp file is why the .moc has to be included at the
// end.
class ServerCondivisoScreenTest : public QObject {
    Q_OBJECT

private slots:
    // Runs after each test and after each data row, also when one fails, so nothing global leaks
    // into the next.
    void cleanup()
    {
        // The application object outlives the single test: a restart flag left set would make the
        // next check of it meaningless.
        qApp->setProperty("vtRiavvia", QVariant());
        // Pages on the stack are already gone by now; this frees what was made with new, such as
        // the page of the last test. Widgets go before Platform::reset(), so their destructors
        // still run with the platform the test installed.
        for (QWidget *w : QApplication::topLevelWidgets())
            delete w;
        Platform::reset();
    }

    void theFormSaysWhatIsWrong_data()
    {
        // The rows below stream their values in this column order and with these types. Each
        // refused row spoils one field and keeps the others valid, so exactly one error can be
        // expected.
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("porta");
        QTest::addColumn<QString>("database");
        QTest::addColumn<bool>("certificato"); // a real certificate chosen
        QTest::addColumn<QString>("chiave");
        QTest::addColumn<QString>("campo"); // the field refused; empty: none
        QTest::addColumn<QString>("detto");
        QTest::newRow("network server with everything") << "libri.studio.lan"
                                                        << "5432"
                                                        << "vantoro" << true << "k"
                                                        << ""
                                                        << "";
        // A blank address counts as missing, so a space alone must give the message about the
        // address and not the one about spaces.
        QTest::newRow("no address") << " "
                                    << "5432"
                                    << "vantoro" << true << "k"
                                    << "host"
                                    << "indirizzo";
        QTest::newRow("address with a space") << "libri studio"
                                              << "5432"
                                              << "vantoro" << true << "k"
                                              << "host"
                                              << "spazi";
        // 0 and 65536 are the values just outside the valid range 1 to 65535; both messages must
        // name the upper limit.
        QTest::newRow("port zero") << "db.lan"
                                   << "0"
                                   << "vantoro" << true << "k"
                                   << "porta"
                                   << "65535";
        QTest::newRow("port too high") << "db.lan"
                                       << "65536"
                                       << "vantoro" << true << "k"
                                       << "porta"
                                       << "65535";
        QTest::newRow("port not a number") << "db.lan"
                                           << "54a"
                                           << "vantoro" << true << "k"
                                           << "porta"
                                           << "numero intero";
        // Must be refused as not a whole number, not quietly read as 5432.
        QTest::newRow("port with thousands dot") << "db.lan"
                                                 << "5.432"
                                                 << "vantoro" << true << "k"
                                                 << "porta"
                                                 << "numero intero";
        QTest::newRow("no database") << "db.lan"
                                     << "5432"
                                     << "" << true << "k"
                                     << "database"
                                     << "database";
        // Same values as an accepted network row except for the certificate, which a host reached
        // by name cannot do without.
        QTest::newRow("network server without CA") << "db.lan"
                                                   << "5432"
                                                   << "vantoro" << false << "k"
                                                   << "certificato"
                                                   << "certificato";
        // A host that starts with a slash is a Unix socket directory for PostgreSQL, so the
        // connection stays on this machine and the missing certificate is no error.
        QTest::newRow("local socket needs no CA") << "/run/postgresql"
                                                  << "5432"
                                                  << "vantoro" << false << "k"
                                                  << ""
                                                  << "";
        QTest::newRow("no sign-up key") << "db.lan"
                                        << "5432"
                                        << "vantoro" << true << ""
                                        << "chiave"
                                        << "chiave di registrazione";
    }
    void theFormSaysWhatIsWrong()
    {
        QFETCH(QString, host);
        QFETCH(QString, porta);
        QFETCH(QString, database);
        QFETCH(bool, certificato);
        QFETCH(QString, chiave);
        QFETCH(QString, campo);
        QFETCH(QString, detto);
        ServerCondivisoScreen::Modulo m;
        m.host = host;
        m.porta = porta;
        m.database = database;
        if (certificato) {
            m.certificato = QStringLiteral("ca.pem");
            m.certificatoPem = caDiProva();
        }
        m.chiave = chiave;
        // The check is called directly on a filled-in form, with no page, keychain or disk writes
        // involved. It returns a map from field name to message, empty when all is well.
        const QMap<QString, QString> errori = ServerCondivisoScreen::_valida(m);
        if (campo.isEmpty()) {
            // On failure the unexpected messages are printed, one per line.
            QVERIFY2(errori.isEmpty(), qPrintable(QStringList(errori.values()).join(QLatin1Char('\n'))));
            return;
        }
        // Compares the whole list of keys, so an extra error on another field fails the row as
        // well. For "port zero" the list must be just "porta".
        QCOMPARE(errori.keys(), QStringList{campo});
        // Only a fragment is looked for, so the rest of the sentence can be reworded without
        // touching the rows.
        QVERIFY2(errori.value(campo).contains(detto), qPrintable(errori.value(campo)));
    }

    // A file that is no certificate is named in the message and not saved.
    void aFileThatIsNoCertificateIsRefused()
    {
        QTemporaryDir dir;
        // The fakes are installed before the page is built, so it never meets the real file dialog
        // or keychain.
        const vt_test::DeviceFakes fakes = vt_test::installDeviceFakes();
        ServerCondivisoScreen pagina(dir.path());
        // Address and key are filled in and the other fields keep their defaults, leaving the
        // certificate as the one thing to refuse.
        campoServer(&pagina, "serverHost")->setText(QStringLiteral("db.lan"));
        campoServer(&pagina, "serverChiave")->setText(QStringLiteral("chiave-ufficio"));
        // The answer of the fake file dialog is queued before the click that opens it. It has a
        // name and bytes but no path, so the page must judge the content it is handed.
        fakes.fileDialogs->picks.push_back(
            PickedFile{QStringLiteral("foto.jpg"), QString(), QByteArray("\xff\xd8\xff")});
        pagina.findChild<QPushButton *>(QStringLiteral("serverScegliCertificato"))->click();
        QTRY_VERIFY(erroreServer(&pagina, QStringLiteral("certificato"))
                        .contains(QStringLiteral("«foto.jpg» non è un certificato")));
        auto *salva = pagina.findChild<VtBusyButton *>(QStringLiteral("serverSalva"));
        salva->click();
        // Refused before any write: the save is over, its error still shown.
        QTRY_VERIFY(!salva->busy());
        // Saving must not clear the message left by the failed pick, or the user would see a
        // refusal with no reason.
        QVERIFY(erroreServer(&pagina, QStringLiteral("certificato")).contains(QStringLiteral("non è un certificato")));
        QVERIFY(!QFile::exists(QDir(dir.path()).filePath(QStringLiteral("server.ini"))));
        QVERIFY(!qApp->property("vtRiavvia").toBool());
    }

    // Saved: server.ini names the server, the certificate is copied into the
    // data folder, the key is in the keychain (not in the file) and the
    // program is asked to start again.
    void savingWritesServerIniAndRestarts()
    {
        QTemporaryDir dir;
        const vt_test::DeviceFakes fakes = vt_test::installDeviceFakes();
        ServerCondivisoScreen pagina(dir.path());
        // In an empty folder there is no server in use, so the button back to the local data must
        // not exist at all.
        QVERIFY(!pagina.sulServer());
        QVERIFY(!pagina.findChild<QPushButton *>(QStringLiteral("serverDatiLocali")));
        // The spaces around the address are deliberate: server.ini is expected to hold it trimmed.
        campoServer(&pagina, "serverHost")->setText(QStringLiteral(" libri.studio.lan "));
        campoServer(&pagina, "serverPorta")->setText(QStringLiteral("6543"));
        campoServer(&pagina, "serverDatabase")->setText(QStringLiteral("studio"));
        campoServer(&pagina, "serverChiave")->setText(QStringLiteral("chiave-ufficio"));
        // Nothing is created at this path by the test; the certificate bytes travel with the pick.
        fakes.fileDialogs->picks.push_back(
            PickedFile{QStringLiteral("ca.pem"), QStringLiteral("/altrove/ca.pem"), caDiProva()});
        pagina.findChild<QPushButton *>(QStringLiteral("serverScegliCertificato"))->click();
        // Waits for the pick to reach the form. Saving sooner would send a network address without
        // a certificate, which is refused.
        QTRY_COMPARE(campoServer(&pagina, "serverCertificato")->text(), QStringLiteral("ca.pem"));
        // A spy counts only what is emitted after it is made, so it has to come before the click.
        QSignalSpy riavvio(&pagina, &ServerCondivisoScreen::riavvio);
        pagina.findChild<QPushButton *>(QStringLiteral("serverSalva"))->click();
        QTRY_COMPARE(riavvio.count(), 1);
        QVERIFY(qApp->property("vtRiavvia").toBool());

        QCOMPARE(valoreIni(dir.path(), QStringLiteral("engine")), QStringLiteral("postgres"));
        QCOMPARE(valoreIni(dir.path(), QStringLiteral("host")), QStringLiteral("libri.studio.lan"));
        QCOMPARE(valoreIni(dir.path(), QStringLiteral("port")), QStringLiteral("6543"));
        QCOMPARE(valoreIni(dir.path(), QStringLiteral("dbname")), QStringLiteral("studio"));
        // The file records the name of the copy inside the data folder, not the path picked, so
        // the original can be moved or deleted.
        QCOMPARE(valoreIni(dir.path(), QStringLiteral("sslrootcert")), QStringLiteral("server-ca.pem"));
        QVERIFY(valoreIni(dir.path(), QStringLiteral("signup_key")).isEmpty());
        QFile copia(QDir(dir.path()).filePath(QStringLiteral("server-ca.pem")));
        QVERIFY(copia.open(QIODevice::ReadOnly));
        QVERIFY(copia.readAll().contains("BEGIN CERTIFICATE"));
        // The entry name is taken from the configuration just loaded, which proves that a later
        // start can find the key from server.ini alone.
        const std::optional<PgServerConfig> letto = PgServerConfig::load(dir.path());
        QVERIFY(letto);
        QCOMPARE(fakes.keychain->entries.value(letto->keychainKey(QStringLiteral("chiave"))),
                 QStringLiteral("chiave-ufficio"));
        // Searches the raw text, since the check on signup_key above would miss the key written
        // under another name.
        QFile ini(QDir(dir.path()).filePath(QStringLiteral("server.ini")));
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QVERIFY(!ini.readAll().contains("chiave-ufficio"));

        // Opened again, the page shows the server and keeps the key unless
        // a new one is typed; the way back to the local data is there.
        qApp->setProperty("vtRiavvia", QVariant());
        // A second page on the same folder reads back what the first one saved.
        ServerCondivisoScreen dopo(dir.path());
        QVERIFY(dopo.sulServer());
        QCOMPARE(campoServer(&dopo, "serverHost")->text(), QStringLiteral("libri.studio.lan"));
        // The stored key is not put in the field, so an empty field here means "keep it" and the
        // save below must pass without an error.
        QVERIFY(campoServer(&dopo, "serverChiave")->text().isEmpty());
        QSignalSpy ancora(&dopo, &ServerCondivisoScreen::riavvio);
        dopo.findChild<QPushButton *>(QStringLiteral("serverSalva"))->click();
        QTRY_COMPARE(ancora.count(), 1);
        QCOMPARE(erroreServer(&dopo, QStringLiteral("chiave")), QString());

        dopo.findChild<QPushButton *>(QStringLiteral("serverDatiLocali"))->click();
        // Compared at once, with no waiting: the click has to write the file before it returns.
        QCOMPARE(valoreIni(dir.path(), QStringLiteral("engine")), QStringLiteral("embedded"));
        // With the embedded engine load() returns nothing although the server's details are still
        // in the file. Only the engine changes, so the host stays there for a later return to the
        // server.
        QVERIFY(!PgServerConfig::load(dir.path()));
        QCOMPARE(valoreIni(dir.path(), QStringLiteral("host")), QStringLiteral("libri.studio.lan"));
        QVERIFY(qApp->property("vtRiavvia").toBool());
    }

    // The key kept for a server machine stays when only its port or
    // database changes; another machine asks for its own.
    void anotherPortKeepsTheKeyAnotherHostAsksForIt()
    {
        QTemporaryDir dir;
        const vt_test::DeviceFakes fakes = vt_test::installDeviceFakes();
        {
            // The inner block destroys the first page before the second is built, so only the
            // folder and the fake keychain carry anything over. The socket address spares the test
            // a certificate.
            ServerCondivisoScreen pagina(dir.path());
            campoServer(&pagina, "serverHost")->setText(QStringLiteral("/run/postgresql"));
            campoServer(&pagina, "serverChiave")->setText(QStringLiteral("chiave-ufficio"));
            QSignalSpy riavvio(&pagina, &ServerCondivisoScreen::riavvio);
            pagina.findChild<QPushButton *>(QStringLiteral("serverSalva"))->click();
            QTRY_COMPARE(riavvio.count(), 1);
        }
        ServerCondivisoScreen dopo(dir.path());
        // Only the port changes and the key field stays empty, so the save depends on the key
        // already kept.
        campoServer(&dopo, "serverPorta")->setText(QStringLiteral("5433"));
        QSignalSpy riavvio(&dopo, &ServerCondivisoScreen::riavvio);
        dopo.findChild<QPushButton *>(QStringLiteral("serverSalva"))->click();
        QTRY_COMPARE(riavvio.count(), 1);
        QCOMPARE(erroreServer(&dopo, QStringLiteral("chiave")), QString());
        const std::optional<PgServerConfig> letto = PgServerConfig::load(dir.path());
        QVERIFY(letto);
        QCOMPARE(letto->port, 5433);
        // Looked up with the configuration that now has port 5433: the key must be found under the
        // name derived from it.
        QCOMPARE(fakes.keychain->entries.value(letto->keychainKey(QStringLiteral("chiave"))),
                 QStringLiteral("chiave-ufficio"));

        // Now the host changes on the same page, again with no key typed; the one kept for
        // /run/postgresql must not be reused for /run/altro.
        campoServer(&dopo, "serverHost")->setText(QStringLiteral("/run/altro"));
        dopo.findChild<QPushButton *>(QStringLiteral("serverSalva"))->click();
        QTRY_VERIFY(!erroreServer(&dopo, QStringLiteral("chiave")).isEmpty());
        // Still the one restart from the port change: the refused save asked for none.
        QCOMPARE(riavvio.count(), 1);
    }

    // Without a system keychain the key stays in server.ini, readable by its
    // owner only, and the user is told so before the restart.
    void withoutAKeychainTheKeyStaysInTheFileAndTheUserIsTold()
    {
        QTemporaryDir dir;
        const vt_test::DeviceFakes fakes = vt_test::installDeviceFakes();
        // Makes the fake keychain fail, and is set before the page exists so that no access can
        // succeed first.
        fakes.keychain->failWith = QStringLiteral("unavailable");
        // Allocated with new and given no parent, so the page is its own window and cleanup()
        // deletes it even if a check fails halfway.
        auto *pagina = new ServerCondivisoScreen(dir.path());
        pagina->resize(600, 900);
        pagina->show();
        campoServer(pagina, "serverHost")->setText(QStringLiteral("/run/postgresql"));
        campoServer(pagina, "serverChiave")->setText(QStringLiteral("chiave-ufficio"));
        QSignalSpy riavvio(pagina, &ServerCondivisoScreen::riavvio);
        pagina->findChild<QPushButton *>(QStringLiteral("serverSalva"))->click();
        VtDialog *avviso = nullptr;
        // The search is inside the condition so that it is repeated until the dialog exists and is
        // open; the null test comes first because early rounds find nothing.
        QTRY_VERIFY((avviso = pagina->window()->findChild<VtDialog *>()) && avviso->aperto());
        QVERIFY(avviso->findChild<QLabel *>(QStringLiteral("vtDialogTesto"))
                    ->text()
                    .contains(QStringLiteral("portachiavi")));
        // The restart must wait for the user: none while the warning is open, one after it is
        // closed below.
        QCOMPARE(riavvio.count(), 0);
        avviso->done(QVariant());
        QTRY_COMPARE(riavvio.count(), 1);
        QCOMPARE(valoreIni(dir.path(), QStringLiteral("signup_key")), QStringLiteral("chiave-ufficio"));
        // Keeps only the read bits of group and others, which must both be off. Mode 0600 leaves
        // nothing and passes; 0640 would leave ReadGroup and fail.
        QCOMPARE(QFile::permissions(QDir(dir.path()).filePath(QStringLiteral("server.ini"))) &
                     (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
    }
};

VT_TEST(ServerCondivisoScreenTest)
#include "tst_server_condiviso_screen.moc"
