// Where the shared server is: read from the data folder, remote servers only
// over TLS with their certificate and name checked, bad files refused with
// a message that says what to fix.
#include "test_registry.h"

#include "error.h"
#include "store/pg/pg_server_config.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Writes small server.ini files into temporary folders and checks what PgServerConfig::load makes
// of them: no value, a usable configuration, or a PlatformException. Each test has its own folder,
// so no file carries over between cases. The accepted configuration is also saved to a second
// folder and loaded again, which ties save and load to the same format.
class PgServerConfigTest : public QObject {
    Q_OBJECT

    static void write(const QTemporaryDir &dir, const QByteArray &ini)
    {
        // The file is closed when f goes out of scope, so the text is on disk before the caller
        // runs load.
        QFile f(dir.filePath(QStringLiteral("server.ini")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(ini);
    }

private slots:
    void noFileOrEmbeddedMeansTheEmbeddedStore()
    {
        QTemporaryDir dir;
        QVERIFY(!PgServerConfig::load(dir.path()).has_value());
        // A host is present here, yet engine=embedded alone decides that there is no server
        // configuration.
        write(dir, "[server]\nengine=embedded\nhost=x\n");
        QVERIFY(!PgServerConfig::load(dir.path()).has_value());
    }

    void aRemoteServerIsReachedOnlyWithItsCertificateChecked()
    {
        QTemporaryDir dir;
        QFile ca(dir.filePath(QStringLiteral("server-ca.pem")));
        QVERIFY(ca.open(QIODevice::WriteOnly));
        // Only a PEM header line is written, and load is still expected to accept the folder.
        ca.write("-----BEGIN CERTIFICATE-----\n");
        ca.close();
        write(
            dir,
            "[server]\nengine=postgres\nhost=libri.studio.lan\nport=5433\ndbname=studio\nsslrootcert=server-ca.pem\n");
        const auto c = PgServerConfig::load(dir.path());
        QVERIFY(c.has_value());
        const auto params = c->params();
        // A parameter that is not there gives an empty array, so the comparisons below fail on it.
        const auto value = [&params](const QByteArray &k) {
            for (const auto &[key, v] : params) {
                if (key == k)
                    return v;
            }
            return QByteArray();
        };
        QCOMPARE(value("host"), QByteArray("libri.studio.lan"));
        QCOMPARE(value("port"), QByteArray("5433"));
        QCOMPARE(value("dbname"), QByteArray("studio"));
        // The ini text never asks for verify-full; the configuration adds it for a remote host.
        QCOMPARE(value("sslmode"), QByteArray("verify-full"));
        // The ini names the CA by a relative name, which must come out resolved against the data
        // folder.
        QCOMPARE(value("sslrootcert"), dir.filePath(QStringLiteral("server-ca.pem")).toUtf8());
        // What is saved reads back the same.
        QTemporaryDir other;
        // The CA must exist in the second folder before load, since a missing CA file is refused.
        QVERIFY(QFile::copy(ca.fileName(), other.filePath(QStringLiteral("server-ca.pem"))));
        PgServerConfig copy = *c;
        copy.caFile = other.filePath(QStringLiteral("server-ca.pem"));
        copy.save(other.path());
        const auto back = PgServerConfig::load(other.path());
        QVERIFY(back.has_value());
        QCOMPARE(back->host, c->host);
        QCOMPARE(back->port, c->port);
        QCOMPARE(back->dbname, c->dbname);
        QCOMPARE(back->caFile, copy.caFile);
    }

    void badFilesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("cause");
        QTest::newRow("remote server without a CA")
            << QByteArray("[server]\nengine=postgres\nhost=libri.lan\n") << "certificato dell'autorità";
        QTest::newRow("CA file missing") << QByteArray(
                                                "[server]\nengine=postgres\nhost=libri.lan\nsslrootcert=manca.pem\n")
                                         << "non si trova";
        QTest::newRow("no host") << QByteArray("[server]\nengine=postgres\n") << "indirizzo";
        // The host is a local directory, so no CA is needed and the port is what fails: 70000 is
        // above 65535.
        QTest::newRow("port out of range")
            << QByteArray("[server]\nengine=postgres\nhost=/tmp\nport=70000\n") << "porta";
        QTest::newRow("unknown engine") << QByteArray("[server]\nengine=cloud\n") << "sconosciuto";
    }
    void badFilesAreRefused()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, cause);
        QTemporaryDir dir;
        write(dir, ini);
        try {
            PgServerConfig::load(dir.path());
            // Reached only when load throws nothing.
            QFAIL("accepted");
        } catch (const PlatformException &e) {
            QCOMPARE(e.code(), QStringLiteral("failed-precondition"));
            QVERIFY2(e.message().contains(cause), qPrintable(e.message()));
        }
    }
};

VT_TEST(PgServerConfigTest)
#include "tst_pg_server_config.moc"
