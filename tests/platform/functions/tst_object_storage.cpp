// The embedded object storage: the signed-in user's own folder only, paths
// checked segment by segment.
#include "auth/outbox.h"
#include "error.h"
#include "objects/object_storage.h"
#include "platform.h"
#include "platform_fixture.h"
#include "test_await.h"
#include "test_registry.h"
#include "whole_file.h"

#include <QDir>
#include <QTest>

using vt_test::codeOf;

// Drives object storage through the Platform::objects() facade, as the application would, and
// turns to the fixture's engine for what the facade does not offer: the root directory on disk and
// the backend's own objects. A test works on a fresh PlatformFixture built by init, so stored
// objects and the signed-in state do not carry over to the next one. Expected failures are
// compared by error code, while plain awaits stand for calls that must succeed. The disk fault
// hook is not part of the fixture, so the test that sets it also has to clear it.
class ObjectStorageTest : public QObject {
    Q_OBJECT

private:
    // Qt Test calls init and cleanup around each data row, but runs a _data function before init.
    // The fixture is therefore null while rows are being added, and rows cannot read the uid from
    // it.
    std::unique_ptr<vt_test::PlatformFixture> m_fx;
    ObjectStorage &objects() { return Platform::objects(); }
    // Reads the uid at call time, so it needs a live fixture. With rest "f24/a.pdf" it gives
    // users/<uid>/f24/a.pdf.
    QString own(const QString &rest) const { return QStringLiteral("users/%1/%2").arg(m_fx->uid, rest); }

private slots:
    void init() { m_fx = std::make_unique<vt_test::PlatformFixture>(); }
    // Runs even when a check ends the test early. Without the reset, the assignment in init would
    // build the new fixture while the old one was still alive.
    void cleanup() { m_fx.reset(); }

    void uploadDownloadDelete()
    {
        const QString path = own(QStringLiteral("f24/f24_1767225600000.pdf"));
        vt_test::await(objects().upload(path, QByteArray("%PDF-1.4 F24"), QStringLiteral("application/pdf")));
        QCOMPARE(vt_test::await(objects().download(path)), QByteArray("%PDF-1.4 F24"));
        // The second content is shorter on purpose: 5 bytes over 12. A write that did not replace
        // the whole object would read back as "nuovo1.4 F24".
        vt_test::await(objects().upload(path, QByteArray("nuovo"), QStringLiteral("application/pdf")));
        QCOMPARE(vt_test::await(objects().download(path)), QByteArray("nuovo"));
        vt_test::await(objects().remove(path));
        QCOMPARE(codeOf(objects().download(path)), QStringLiteral("object-not-found"));
        // Removing an object that is already gone is an error with its own code, not a silent
        // success.
        QCOMPARE(codeOf(objects().remove(path)), QStringLiteral("object-not-found"));
    }

    void pathsAreChecked_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("code");
        QTest::newRow("another user's folder") << "users/altro/f24/a.pdf"
                                               << "permission-denied";
        QTest::newRow("outside users") << "app_config/a.pdf"
                                       << "permission-denied";
        // Well formed, but it names no object inside the folder, so it counts as forbidden rather
        // than malformed.
        QTest::newRow("the user folder itself") << "users/{uid}"
                                                << "permission-denied";
        // Resolved, this path would be users/altro/f24/a.pdf. The expected code is the one for a
        // malformed path, not the one for somebody else's folder.
        QTest::newRow("climbing out with ..") << "users/{uid}/../altro/f24/a.pdf"
                                              << "invalid-argument";
        QTest::newRow("a . segment") << "users/{uid}/./f24/a.pdf"
                                     << "invalid-argument";
        QTest::newRow("an empty segment") << "users/{uid}//a.pdf"
                                          << "invalid-argument";
        QTest::newRow("a leading slash") << "/users/{uid}/f24/a.pdf"
                                         << "invalid-argument";
        // The literal's doubled backslashes are single ones in the path. On Windows they separate
        // directories, so the text between two slashes could hide a ".." step.
        QTest::newRow("a backslash") << "users/{uid}/f24\\..\\a.pdf"
                                     << "invalid-argument";
        QTest::newRow("a control character") << "users/{uid}/f24/a\n.pdf"
                                             << "invalid-argument";
        QTest::newRow("empty") << ""
                               << "invalid-argument";
    }
    void pathsAreChecked()
    {
        QFETCH(QString, path);
        QFETCH(QString, code);
        // Fills in the uid that was unknown when the rows were made. Rows without the placeholder
        // pass through unchanged.
        path.replace(QStringLiteral("{uid}"), m_fx->uid);
        QCOMPARE(codeOf(objects().upload(path, QByteArray("x"), QStringLiteral("application/pdf"))), code);
        // Nothing is stored under this path, so a lookup made ahead of the path check would answer
        // object-not-found instead of the row's code.
        QCOMPARE(codeOf(objects().download(path)), code);
        QCOMPARE(codeOf(objects().remove(path)), code);
        // Looks at the disk directly, because the facade refuses to read this folder. It is the
        // file the ".." row would have created.
        QVERIFY(!QFile::exists(m_fx->objectsEngine->rootDir() + QStringLiteral("/users/altro/f24/a.pdf")));
    }

    void signedOutReachesNothing()
    {
        const QString path = own(QStringLiteral("f24/a.pdf"));
        vt_test::await(objects().upload(path, QByteArray("x"), QStringLiteral("application/pdf")));
        // The object exists by now, so the refusal below comes from the missing session and not
        // from a missing object.
        m_fx->signOut();
        QCOMPARE(codeOf(objects().download(path)), QStringLiteral("unauthenticated"));
    }

    // A disk that fills up at any step of a write: the caller hears of it,
    // the old content stays, no temporary is left behind. The same for the
    // backend's own objects and for the outbox.
    void fullDiskAtAnyStepKeepsTheOldFile_data()
    {
        QTest::addColumn<int>("step");
        QTest::newRow("opening") << int(whole_file::Step::Open);
        QTest::newRow("writing") << int(whole_file::Step::Write);
        QTest::newRow("flushing the buffer") << int(whole_file::Step::Flush);
        QTest::newRow("syncing") << int(whole_file::Step::Sync);
        QTest::newRow("committing") << int(whole_file::Step::Commit);
    }
    void fullDiskAtAnyStepKeepsTheOldFile()
    {
        QFETCH(int, step);
        const QString path = own(QStringLiteral("f24/a.pdf"));
        vt_test::await(objects().upload(path, QByteArray("vecchio"), QStringLiteral("application/pdf")));
        // Old versions of both objects are in place before the fault is set. n.json is left out so
        // that putIfAbsent has something new to create.
        vt_test::await(m_fx->objectsEngine->put(m_fx->uid, QStringLiteral("sdi_sandbox/k.json"), QByteArray("{}")));
        // The path is ignored, so any write that reaches the chosen step fails until the fault is
        // cleared.
        whole_file::setFault([step](const QString &, whole_file::Step s) { return int(s) == step; });
        const QString caricato =
            vt_test::errorOf(objects().upload(path, QByteArray("nuovo"), QStringLiteral("application/pdf")));
        const QString backend = vt_test::errorOf(
            m_fx->objectsEngine->put(m_fx->uid, QStringLiteral("sdi_sandbox/k.json"), QByteArray("{\"a\":1}")));
        const QString conservato = vt_test::errorOf(
            m_fx->objectsEngine->putIfAbsent(m_fx->uid, QStringLiteral("sdi_sandbox/n.json"), QByteArray("{}")));
        // Cleared before the first check: a failing QVERIFY returns from the function at once and
        // would leave the fault set for later tests. For the same reason the three errors are
        // collected first and judged afterwards.
        whole_file::setFault({});
        for (const QString &e : {caricato, backend, conservato}) {
            QVERIFY2(e.contains(QStringLiteral("resource-exhausted")) &&
                         e.contains(QStringLiteral("Spazio su disco esaurito")),
                     qPrintable(e));
            // The error text must not reveal where the data directory lies on this machine.
            QVERIFY2(!e.contains(m_fx->dataDir()), qPrintable(e));
        }
        QCOMPARE(vt_test::await(objects().download(path)), QByteArray("vecchio"));
        QCOMPARE(vt_test::await(m_fx->objectsEngine->get(m_fx->uid, QStringLiteral("sdi_sandbox/k.json"))),
                 std::optional<QByteArray>("{}"));
        // A failed first write leaves no object at all, not an empty or partial one.
        QVERIFY(!vt_test::await(m_fx->objectsEngine->get(m_fx->uid, QStringLiteral("sdi_sandbox/n.json"))));
        const QDir cartella(m_fx->objectsEngine->rootDir() + QStringLiteral("/users/") + m_fx->uid +
                            QStringLiteral("/f24"));
        // Hidden files are listed too, so a leftover temporary with a leading dot would show up.
        QCOMPARE(cartella.entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("a.pdf")});

        Outbox outbox(m_fx->dataDir() + QStringLiteral("/outbox"));
        OutgoingMail mail;
        mail.to = QStringLiteral("a@b.it");
        mail.subject = QStringLiteral("Prova");
        mail.body = QStringLiteral("Testo");
        mail.kind = QStringLiteral("prova");
        whole_file::setFault([step](const QString &, whole_file::Step s) { return int(s) == step; });
        QString errore;
        // The outbox writes synchronously and throws. If it did not throw, errore would stay empty
        // and the text check below would fail.
        try {
            outbox.write(mail, QDateTime::currentDateTime());
        } catch (const PlatformException &e) {
            errore = e.toString();
        }
        whole_file::setFault({});
        QVERIFY2(errore.contains(QStringLiteral("Spazio su disco esaurito")), qPrintable(errore));
        QCOMPARE(QDir(m_fx->dataDir() + QStringLiteral("/outbox")).entryList(QDir::Files | QDir::Hidden).size(), 0);
    }

    void injectedFaultsReachTheCaller()
    {
        // The path is valid and belongs to the user, so the code "unknown" can only come from the
        // injected fault.
        m_fx->objects->faults.fail(QStringLiteral("upload"), QStringLiteral("unknown"), QStringLiteral("disco pieno"));
        QCOMPARE(codeOf(objects().upload(own(QStringLiteral("f24/a.pdf")), QByteArray("x"),
                                         QStringLiteral("application/pdf"))),
                 QStringLiteral("unknown"));
    }
};

VT_TEST(ObjectStorageTest)
#include "tst_object_storage.moc"
