// The data file and the machinery around the engine: one instance per
// folder (stale locks freed), damaged or foreign files refused untouched,
// write access checked at open, disk full, and the fault-injecting wrapper
// the other tests rely on.
#include "store_fixture.h"
#include "test_registry.h"

#include "clock.h"
#include "platform.h"
#include "store/derived_writes.h"
#include "store/document_store.h"
#include "store/local_store.h"
#include "store/store_limits.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTest>

#include <latch>
#include <thread>

#include <chrono>
#include <filesystem>

namespace {

const QString kDoc = QStringLiteral("users/utente-test/fatture/f1");

QString openCode(const QString &folder, QString *message = nullptr)
{
    try {
        LocalStoreEngine::open(folder);
    } catch (const PlatformException &e) {
        if (message)
            *message = e.message();
        return e.code();
    }
    return {};
}

QByteArray readAll(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QCoro::Task<void> readInto(DocumentReference ref, std::optional<DocumentSnapshot> *out)
{
    *out = co_await ref.get();
}

QCoro::Task<void> writeWithTimeout(DocumentReference ref, QVariantMap data, qint64 ms, QString *error)
{
    try {
        co_await withTimeout(ref.set(data), ms);
    } catch (const std::exception &e) {
        *error = errorText(e);
    }
}

QCoro::Task<QVariant> incrementa(Transaction tx, DocumentReference ref)
{
    const DocumentSnapshot snap = co_await tx.get(ref);
    const qint64 n = snap.data().value(QStringLiteral("n")).toLongLong() + 1;
    tx.set(ref, {{QStringLiteral("n"), n}});
    co_return QVariant(n);
}

void writeAll(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

class StoreEngineTest : public QObject {
    Q_OBJECT

private slots:
    // The engine alone: the app's receivables view follows the invoice paths
    // used here, and whether the app library is loaded (registering it)
    // depends on how this program was linked.
    void initTestCase() { derived_writes::remove(QStringLiteral("crediti")); }
    void cleanup() { LocalStoreEngine::simulateAtNextOpen(LocalStoreEngine::OpenFault::None); }

    void staleLockFilesAreFreed_data()
    {
        QTest::addColumn<QByteArray>("lock"); // "dead": a lock of a process that has ended
        QTest::newRow("empty lock file") << QByteArray();
        QTest::newRow("garbled lock file") << QByteArray("\x00\xff\xfe ???\n");
        QTest::newRow("lock of a process that has ended") << QByteArray("dead");
    }
    void staleLockFilesAreFreed()
    {
        VT_EMBEDDED_ONLY("the lock file of the data folder");
        QFETCH(QByteArray, lock);
        QTemporaryDir dir;
        if (lock == "dead") {
            QProcess ended;
            ended.start(QStringLiteral("true"));
            QVERIFY(ended.waitForFinished());
            lock = QByteArray::number(ended.processId()) + "\nvantoro\n" + QSysInfo::machineHostName().toUtf8() + "\n";
        }
        writeAll(dir.filePath(QStringLiteral("vantoro.lock")), lock);
        QCOMPARE(openCode(dir.path()), QString());
    }

    void aLiveHolderKeepsItsLockEvenGarbled()
    {
        VT_EMBEDDED_ONLY("the lock file of the data folder");
        QTemporaryDir dir;
        QLockFile holder(dir.filePath(QStringLiteral("vantoro.lock")));
        QVERIFY(holder.tryLock(0));
        writeAll(dir.filePath(QStringLiteral("vantoro.lock")), QByteArray("garbled"));
        QCOMPARE(openCode(dir.path()), QStringLiteral("already-open"));
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("vantoro.lock"))));
    }

    // After a crash on a full disk the lock of the dead instance is removed
    // here (Qt's own removal needs a file the disk refuses) and the disk is
    // named; a live holder still keeps the folder.
    void aStaleLockOnAFullDisk_data()
    {
        QTest::addColumn<bool>("holderAlive");
        QTest::addColumn<QString>("code");
        QTest::newRow("holder gone: lock removed, disk full said") << false << "resource-exhausted";
        QTest::newRow("holder alive: still open elsewhere") << true << "already-open";
    }
    void aStaleLockOnAFullDisk()
    {
        VT_EMBEDDED_ONLY("the lock file of the data folder");
        QFETCH(bool, holderAlive);
        QFETCH(QString, code);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("vantoro.lock"));
        QLockFile holder(file);
        if (holderAlive) {
            QVERIFY(holder.tryLock(0));
        } else {
            QProcess ended;
            ended.start(QStringLiteral("true"));
            QVERIFY(ended.waitForFinished());
            writeAll(file, QByteArray::number(ended.processId()) + "\nvantoro\n" +
                               QSysInfo::machineHostName().toUtf8() + "\n");
        }
        LocalStoreEngine::simulateAtNextOpen(LocalStoreEngine::OpenFault::DiskFull);
        QString message;
        QCOMPARE(openCode(dir.path(), &message), code);
        if (!holderAlive) {
            QVERIFY2(message.contains(QStringLiteral("Spazio su disco esaurito")), qPrintable(message));
            QVERIFY(!QFile::exists(file));
        }
    }

    // Two instances started together: the first one's lock file is empty
    // for an instant after it is made, which must not pass for a stale one.
    void twoOpensAtOnceNeverBothSucceed()
    {
        VT_EMBEDDED_ONLY("the lock file of the data folder");
        QTemporaryDir dir;
        for (int round = 0; round < 300; ++round) {
            std::shared_ptr<LocalStoreEngine> opened[2];
            std::latch start(2);
            const auto open = [&](int i) {
                start.arrive_and_wait();
                try {
                    opened[i] = LocalStoreEngine::open(dir.path());
                } catch (const PlatformException &) {
                }
            };
            std::thread first(open, 0);
            std::thread second(open, 1);
            first.join();
            second.join();
            QVERIFY2(bool(opened[0]) != bool(opened[1]), qPrintable(QStringLiteral("round %1").arg(round)));
            for (auto &e : opened)
                if (e)
                    e->close();
        }
    }

    void writeAccessIsCheckedAtOpen_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<bool>("existing"); // a store with data, or a new folder
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("cause");
        QTest::newRow("write-protected data file")
            << int(LocalStoreEngine::OpenFault::ReadOnlyFile) << true << "failed-precondition"
            << "è in sola lettura";
        QTest::newRow("unwritable folder")
            << int(LocalStoreEngine::OpenFault::UnwritableFolder) << false << "failed-precondition"
            << "non è scrivibile";
        QTest::newRow("disk full when the store is made")
            << int(LocalStoreEngine::OpenFault::DiskFull) << false << "resource-exhausted"
            << "Spazio su disco esaurito";
    }
    void writeAccessIsCheckedAtOpen()
    {
        VT_EMBEDDED_ONLY("write access to the data folder");
        QFETCH(int, fault);
        QFETCH(bool, existing);
        QFETCH(QString, code);
        QFETCH(QString, cause);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("vantoro.db"));
        if (existing) {
            auto engine = LocalStoreEngine::open(dir.path());
            vt_test::await(DocumentStore(engine->elevated()).doc(kDoc).set({{QStringLiteral("n"), 1}}));
            engine->close();
        }
        const QByteArray before = readAll(file);
        LocalStoreEngine::simulateAtNextOpen(LocalStoreEngine::OpenFault(fault));
        QString message;
        QCOMPARE(openCode(dir.path(), &message), code);
        QVERIFY2(message.contains(cause), qPrintable(message));
        QVERIFY2(message.contains(QDir::toNativeSeparators(dir.path())), qPrintable(message));
        QVERIFY2(!message.contains(QStringLiteral("SQLite")) && !message.contains(QStringLiteral("database")),
                 qPrintable(message));
        if (existing)
            QCOMPARE(readAll(file), before);
        // Once the cause is gone the folder opens as usual.
        auto engine = LocalStoreEngine::open(dir.path());
        QCOMPARE(vt_test::await(DocumentStore(engine->elevated()).doc(kDoc).get()).exists(), existing);
        vt_test::await(DocumentStore(engine->elevated()).doc(kDoc).set({{QStringLiteral("n"), 2}}));
        engine->close();
    }

    // Batches and transactions asked to be durable are synced as such (and
    // only they); the data is the same either way.
    void durableCommits()
    {
        VT_EMBEDDED_ONLY("syncing the data file (the server commits durably anyway)");
        QTemporaryDir dir;
        auto engine = LocalStoreEngine::open(dir.path());
        DocumentStore store(engine->elevated());
        vt_test::await(store.doc(kDoc).set({{QStringLiteral("n"), 1}}));
        QCOMPARE(engine->durableCommits(), 0);
        WriteBatch b = store.batch();
        b.set(store.doc(kDoc), {{QStringLiteral("n"), 2}});
        vt_test::await(b.commit(Durability::Full));
        QCOMPARE(engine->durableCommits(), 1);
        std::function<QCoro::Task<QVariant>(Transaction)> corpo = [ref = store.doc(kDoc)](Transaction tx) {
            return incrementa(tx, ref);
        };
        QCOMPARE(vt_test::await(store.runTransaction(corpo, Durability::Full)).toInt(), 3);
        QCOMPARE(engine->durableCommits(), 2);
        vt_test::await(store.doc(kDoc).set({{QStringLiteral("n"), 4}}));
        QCOMPARE(engine->durableCommits(), 2);
        QCOMPARE(vt_test::await(store.doc(kDoc).get()).data().value(QStringLiteral("n")).toInt(), 4);
        engine->close();
    }

    // The log is copied into the data file while the store is open, not
    // only at its close: it would otherwise grow with every write of the
    // run, and every read would search it.
    void theLogIsCopiedWhileTheStoreIsOpen()
    {
        VT_EMBEDDED_ONLY("the embedded engine's own log");
        QTemporaryDir dir;
        auto engine = LocalStoreEngine::open(dir.path());
        DocumentStore store(engine->elevated());
        const QString testo(200 * 1024, QLatin1Char('x'));
        // About 25 pages of the log each: well past the copy's threshold.
        for (int i = 0; i < 80; ++i)
            vt_test::await(store.doc(kDoc + QString::number(i)).set({{QStringLiteral("testo"), testo}}));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(engine->dataFile()).size() > 4 * 1024 * 1024, 20000);
        engine->close();
    }

    void emptyDataFileBesideALogWithDataIsRefused_data()
    {
        QTest::addColumn<bool>("removeFile"); // the data file missing rather than empty
        QTest::addColumn<bool>("onlyHeader"); // a log that holds no transaction
        QTest::newRow("empty data file, log with committed data") << false << false;
        QTest::newRow("no data file, log with committed data") << true << false;
        QTest::newRow("empty data file, log without data: a new store") << false << true;
    }
    void emptyDataFileBesideALogWithDataIsRefused()
    {
        VT_EMBEDDED_ONLY("the SQLite data file and its log");
        QFETCH(bool, removeFile);
        QFETCH(bool, onlyHeader);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("vantoro.db"));
        const QString wal = file + QStringLiteral("-wal");
        QByteArray log;
        {
            auto engine = LocalStoreEngine::open(dir.path());
            DocumentStore admin(engine->elevated());
            for (int i = 0; i < 20; ++i)
                vt_test::await(admin.doc(kDoc + QString::number(i)).set({{QStringLiteral("n"), i}}));
            log = readAll(wal); // the committed pages, before closing copies them over
            engine->close();
        }
        QVERIFY(log.size() > 32);
        if (onlyHeader)
            log.truncate(32);
        if (removeFile)
            QVERIFY(QFile::remove(file));
        else
            writeAll(file, QByteArray());
        writeAll(wal, log);

        QString message;
        const QString code = openCode(dir.path(), &message);
        if (onlyHeader) {
            QCOMPARE(code, QString());
            return;
        }
        QCOMPARE(code, QStringLiteral("data-loss"));
        QVERIFY2(message.contains(QStringLiteral("Non è stato modificato")), qPrintable(message));
        QCOMPARE(QFile::exists(file), !removeFile);
        QCOMPARE(readAll(file), QByteArray());
        QCOMPARE(readAll(wal), log);
    }

    void secondInstanceOnTheSameFolderIsRefused()
    {
        VT_EMBEDDED_ONLY("the lock file of the data folder");
        StoreFixture fx;
        QString message;
        QCOMPARE(openCode(fx.engine().folder(), &message), QStringLiteral("already-open"));
        QVERIFY2(message.contains(QStringLiteral("già aperto")), qPrintable(message));
        QVERIFY(fx.engine().isOpen()); // the first one goes on
        fx.close();
        QCOMPARE(openCode(fx.folder() + QStringLiteral("/data")), QString());
    }

    void installRegistersBothStores()
    {
        VT_EMBEDDED_ONLY("the embedded engine and its admin store");
        QTemporaryDir dir;
        QString uid = QStringLiteral("u1");
        auto engine = installLocalStore(dir.path(), [&uid] { return uid; });
        vt_test::await(AdminStore::instance().doc(QStringLiteral("users/u2/x/y")).set({{QStringLiteral("a"), 1}}));
        QCOMPARE(failureCode(Platform::store().doc(QStringLiteral("users/u2/x/y")).get()),
                 QStringLiteral("permission-denied"));
        vt_test::await(Platform::store().doc(QStringLiteral("users/u1/x/y")).set({{QStringLiteral("a"), 1}}));
        uninstallLocalStore();
        QVERIFY(!AdminStore::isSet());
        QVERIFY_THROWS_EXCEPTION(PlatformException, AdminStore::instance());
        engine->close();
    }

    void damagedOrForeignFilesAreRefusedUntouched_data()
    {
        QTest::addColumn<int>("damage");
        QTest::newRow("random bytes") << 0;
        QTest::newRow("text file") << 1;
        QTest::newRow("another program's SQLite database") << 2;
        QTest::newRow("pages overwritten") << 3;
        QTest::newRow("cut in half") << 4;
    }
    void damagedOrForeignFilesAreRefusedUntouched()
    {
        VT_EMBEDDED_ONLY("the SQLite data file");
        QFETCH(int, damage);
        StoreFixture fx;
        const QString file = fx.engine().dataFile();
        for (int i = 0; i < 300; ++i)
            fx.put(QStringLiteral("users/utente-test/fatture/f%1").arg(i),
                   {{QStringLiteral("testo"), QString(200, QLatin1Char('x'))}});
        fx.close();
        QFile::remove(file + QStringLiteral("-wal"));
        QFile::remove(file + QStringLiteral("-shm"));
        QByteArray bytes = readAll(file);
        QVERIFY(bytes.size() > 8 * 4096);
        switch (damage) {
        case 0:
            bytes = QByteArray(bytes.size(), '\x5a');
            break;
        case 1:
            bytes = "nome;importo\nRossi;100\n";
            break;
        case 2: {
            QFile::remove(file);
            {
                auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("foreign"));
                db.setDatabaseName(file);
                QVERIFY(db.open());
                QSqlQuery(db).exec(QStringLiteral("CREATE TABLE clienti(nome TEXT)"));
                QSqlQuery(db).exec(QStringLiteral("INSERT INTO clienti VALUES('Rossi')"));
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("foreign"));
            bytes = readAll(file);
            break;
        }
        case 3:
            for (qsizetype i = 2 * 4096; i < bytes.size() - 4096; i += 3)
                bytes[i] = char(i * 7);
            break;
        case 4:
            bytes.truncate(bytes.size() / 2);
            break;
        }
        writeAll(file, bytes);
        QString message;
        QCOMPARE(openCode(fx.folder() + QStringLiteral("/data"), &message), QStringLiteral("data-loss"));
        QVERIFY2(message.contains(QStringLiteral("Non è stato modificato")), qPrintable(message));
        QCOMPARE(readAll(file), bytes); // never replaced by an empty store
    }

    // The whole-file check runs at open only when the file may be damaged;
    // the damage below keeps the file's size and modification time, so only
    // that check can see it.
    void theWholeFileCheckRunsOnlyAfterAnUncleanShutdown_data()
    {
        QTest::addColumn<bool>("crash");
        QTest::newRow("marker left by a crash: checked, damage refused") << true;
        QTest::newRow("clean close: not checked again") << false;
    }
    void theWholeFileCheckRunsOnlyAfterAnUncleanShutdown()
    {
        VT_EMBEDDED_ONLY("the SQLite data file");
        QFETCH(bool, crash);
        StoreFixture fx;
        const QString folder = fx.engine().folder();
        const QString file = fx.engine().dataFile();
        const QString marker = folder + QStringLiteral("/vantoro.aperto");
        for (int i = 0; i < 300; ++i)
            fx.put(QStringLiteral("users/utente-test/fatture/f%1").arg(i),
                   {{QStringLiteral("testo"), QString(200, QLatin1Char('x'))}});
        QVERIFY(QFileInfo::exists(marker));
        fx.close();
        QVERIFY(!QFileInfo::exists(marker));
        QVERIFY(!QFileInfo::exists(file + QStringLiteral("-wal")));

        // Reopened untouched after a clean close: no check.
        int prima = LocalStoreEngine::integrityChecksRun();
        fx.reopen();
        QCOMPARE(LocalStoreEngine::integrityChecksRun(), prima);
        fx.close();

        const std::filesystem::path p(file.toStdString());
        const auto mtime = std::filesystem::last_write_time(p);
        QByteArray bytes = readAll(file);
        // The last pages hold the documents' text.
        for (qsizetype i = bytes.size() - 3 * 8192; i < bytes.size(); i += 3)
            bytes[i] = char(i * 7);
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QCOMPARE(f.write(bytes), bytes.size());
        }
        std::filesystem::last_write_time(p, mtime);
        if (crash) {
            QFile m(marker);
            QVERIFY(m.open(QIODevice::WriteOnly));
        }
        prima = LocalStoreEngine::integrityChecksRun();
        const QString code = openCode(folder);
        QCOMPARE(LocalStoreEngine::integrityChecksRun(), prima + (crash ? 1 : 0));
        if (crash) {
            QCOMPARE(code, QStringLiteral("data-loss"));
            QCOMPARE(readAll(file), bytes); // untouched
        }
    }

    // An empty log left by some reader of the file after our clean close is
    // no reason to check the whole file again.
    void aStrayEmptyLogIsNotChecked()
    {
        VT_EMBEDDED_ONLY("the SQLite data file");
        StoreFixture fx;
        const QString file = fx.engine().dataFile();
        fx.put(kDoc, {{QStringLiteral("totale"), 1}});
        fx.close();
        {
            QFile wal(file + QStringLiteral("-wal"));
            QVERIFY(wal.open(QIODevice::WriteOnly));
        }
        const int prima = LocalStoreEngine::integrityChecksRun();
        fx.reopen();
        QCOMPARE(LocalStoreEngine::integrityChecksRun(), prima);
        QCOMPARE(vt_test::await(fx.store().doc(kDoc).get()).data().value(QStringLiteral("totale")).toLongLong(), 1);
    }

    // A file put in place of ours (restored, copied, edited) is checked.
    void aReplacedFileIsChecked()
    {
        VT_EMBEDDED_ONLY("the SQLite data file");
        StoreFixture fx;
        const QString file = fx.engine().dataFile();
        fx.put(kDoc, {{QStringLiteral("totale"), 1}});
        fx.close();
        const QByteArray bytes = readAll(file);
        writeAll(file, bytes);
        std::filesystem::last_write_time(std::filesystem::path(file.toStdString()),
                                         std::filesystem::last_write_time(std::filesystem::path(file.toStdString())) +
                                             std::chrono::seconds(1));
        const int prima = LocalStoreEngine::integrityChecksRun();
        fx.reopen();
        QCOMPARE(LocalStoreEngine::integrityChecksRun(), prima + 1);
    }

    void dataSurvivesReopening()
    {
        StoreFixture fx;
        vt_test::await(fx.store().doc(kDoc).set({{QStringLiteral("totale"), 12.5}}));
        vt_test::await(
            fx.store().collection(QStringLiteral("users/utente-test/fatture")).orderBy(QStringLiteral("totale")).get());
        fx.reopen();
        QCOMPARE(vt_test::await(fx.store().doc(kDoc).get()).get(QStringLiteral("totale")), QVariant(12.5));
        // The field index made by the first query is kept up to date.
        vt_test::await(fx.store().doc(kDoc + QStringLiteral("b")).set({{QStringLiteral("totale"), 1}}));
        const auto s = vt_test::await(
            fx.store().collection(QStringLiteral("users/utente-test/fatture")).orderBy(QStringLiteral("totale")).get());
        QCOMPARE(s.size(), 2);
        QCOMPARE(s.docs.first().id(), QStringLiteral("f1b"));
    }

    // A document's stored form may not pass 1 MiB: a new one, or one that
    // grows past it, is refused with its reason, and nothing changes.
    void documentsOverOneMegabyteAreRefused()
    {
        StoreFixture fx;
        const QString under(900 * 1024, QLatin1Char('p'));
        const QString over(1100 * 1024, QLatin1Char('p'));
        vt_test::await(fx.store().doc(kDoc).set({{QStringLiteral("note"), under}}));
        QString message;
        try {
            vt_test::await(fx.store().doc(kDoc + QStringLiteral("x")).set({{QStringLiteral("note"), over}}));
            QFAIL("a document over the cap was stored");
        } catch (const PlatformException &e) {
            QCOMPARE(e.code(), QStringLiteral("resource-exhausted"));
            message = e.message();
        }
        QVERIFY2(message.contains(QLatin1String("1 MB")), qPrintable(message));
        // Said to the user: no internal path.
        QVERIFY2(!message.contains(QLatin1String("users/")), qPrintable(message));
        QVERIFY(!vt_test::await(fx.store().doc(kDoc + QStringLiteral("x")).get()).exists());
        // Grown past the cap by a merge: refused, the stored one kept.
        QCOMPARE(failureCode(fx.store().doc(kDoc).set(
                     {{QStringLiteral("altro"), QString(200 * 1024, QLatin1Char('q'))}}, SetOptions::mergeAll())),
                 QStringLiteral("resource-exhausted"));
        QCOMPARE(vt_test::await(fx.store().doc(kDoc).get()).data(), (QVariantMap{{QStringLiteral("note"), under}}));
        // Shrinking and deleting still pass.
        vt_test::await(fx.store().doc(kDoc).set({{QStringLiteral("note"), QStringLiteral("breve")}}));
        vt_test::await(fx.store().doc(kDoc).remove());
    }

    // The size a store answers for a document is the one its cap measures:
    // whatever the characters (a shared server's JSON text spends two bytes
    // on a quote, a backslash or a line break), a document just under the
    // answered cap is kept and one just over it refused.
    void storedSizeIsWhatTheCapMeasures_data()
    {
        QTest::addColumn<QChar>("carattere");
        QTest::newRow("plain letters") << QChar(QLatin1Char('p'));
        QTest::newRow("quotes") << QChar(QLatin1Char('"'));
        QTest::newRow("backslashes") << QChar(QLatin1Char('\\'));
        QTest::newRow("line breaks") << QChar(QLatin1Char('\n'));
        QTest::newRow("tabs") << QChar(QLatin1Char('\t'));
        QTest::newRow("other control characters") << QChar(0x01);
        QTest::newRow("accented letters") << QChar(0x00e9);
    }
    void storedSizeIsWhatTheCapMeasures()
    {
        QFETCH(QChar, carattere);
        StoreFixture fx;
        const auto documento = [&](qsizetype n) {
            return QVariantMap{{QStringLiteral("n"), 1}, {QStringLiteral("note"), QString(n, carattere)}};
        };
        const qsizetype base = fx.store().storedBytes(documento(0));
        const qsizetype peso = (fx.store().storedBytes(documento(1000)) - base) / 1000;
        QVERIFY(peso >= 1);
        // The longest text the answered size keeps under the cap (a length
        // header may grow on the way).
        qsizetype sotto = (store_limits::kMaxDocumentBytes - base) / peso;
        while (fx.store().storedBytes(documento(sotto)) > store_limits::kMaxDocumentBytes)
            --sotto;
        while (fx.store().storedBytes(documento(sotto + 1)) <= store_limits::kMaxDocumentBytes)
            ++sotto;
        vt_test::await(fx.store().doc(kDoc).set(documento(sotto)));
        QCOMPARE(failureCode(fx.store().doc(kDoc + QStringLiteral("x")).set(documento(sotto + 1))),
                 QStringLiteral("resource-exhausted"));
    }

    void diskFullFailsTheWriteAndShowsNothing()
    {
        VT_EMBEDDED_ONLY("a full disk is simulated in the embedded engine");
        StoreFixture fx;
        vt_test::await(fx.store().doc(kDoc).set({{QStringLiteral("totale"), 1}}));
        StreamRecorder<QuerySnapshot> live(
            fx.store().collection(QStringLiteral("users/utente-test/fatture")).snapshots());
        live.settle();
        fx.engine().setDiskFull(true);
        const QVariantMap big{{QStringLiteral("allegato"), QByteArray(512 * 1024, 'p')}};
        QCOMPARE(failureCode(fx.store().doc(kDoc + QStringLiteral("x")).set(big)),
                 QStringLiteral("resource-exhausted"));
        QCOMPARE(failureCode(fx.store().doc(kDoc).set(big, SetOptions::mergeAll())),
                 QStringLiteral("resource-exhausted"));
        // A query needing a new field index still answers.
        QCOMPARE(vt_test::await(fx.store()
                                    .collection(QStringLiteral("users/utente-test/fatture"))
                                    .where(QStringLiteral("totale"), FilterOp::Greater, 0)
                                    .get())
                     .size(),
                 1);
        live.settle();
        QCOMPARE(live.count(), 1);
        QVERIFY(!vt_test::await(fx.store().doc(kDoc + QStringLiteral("x")).get()).exists());
        QCOMPARE(vt_test::await(fx.store().doc(kDoc).get()).data(),
                 (QVariantMap{{QStringLiteral("totale"), qint64(1)}}));
        fx.engine().setDiskFull(false);
        vt_test::await(fx.store().doc(kDoc + QStringLiteral("x")).set(big));
        live.settle();
        QCOMPARE(live.count(), 2);
        fx.reopen();
        QVERIFY(vt_test::await(fx.store().doc(kDoc + QStringLiteral("x")).get()).exists());
    }

    void faultsHitChosenOperationsAndPaths_data()
    {
        QTest::addColumn<int>("operations");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("failing"); // which of get, query, commit, listen fail
        // A collection no store-kept view follows: a view's commit reads the
        // followed document first, and the faults would hit that read too.
        const QString mine = QStringLiteral("users/utente-test/appunti");
        QTest::newRow("commits under a collection") << int(FaultInjectingStore::Commit) << mine << "commit";
        QTest::newRow("reads and queries")
            << int(FaultInjectingStore::Get | FaultInjectingStore::Query) << mine << "get,query";
        QTest::newRow("listeners") << int(FaultInjectingStore::Listen) << mine << "listen";
        QTest::newRow("every operation everywhere")
            << int(FaultInjectingStore::AllOperations) << QString() << "get,query,commit,listen";
        QTest::newRow("prefix matches whole segments only")
            << int(FaultInjectingStore::AllOperations) << QStringLiteral("users/utente-test/appu") << "";
    }
    void faultsHitChosenOperationsAndPaths()
    {
        QFETCH(int, operations);
        QFETCH(QString, prefix);
        QFETCH(QString, failing);
        StoreFixture fx;
        const QString doc = QStringLiteral("users/utente-test/appunti/a1");
        fx.put(doc, {{QStringLiteral("n"), 1}});
        fx.faults().failWith(operations, prefix, QStringLiteral("unavailable"));
        const auto ref = fx.store().doc(doc);
        const auto other = fx.store().doc(QStringLiteral("users/utente-test/incassi/i1"));
        const QString expectedCode = QStringLiteral("unavailable");
        const auto expect = [&](const char *op) {
            return failing.split(QLatin1Char(',')).contains(QLatin1String(op)) ? expectedCode : QString();
        };
        QCOMPARE(failureCode(ref.get()), expect("get"));
        QCOMPARE(failureCode(ref.parent().get()), expect("query"));
        QCOMPARE(failureCode(ref.set({{QStringLiteral("n"), 2}})), expect("commit"));
        StreamRecorder<DocumentSnapshot> live(ref.snapshots());
        live.settle();
        QCOMPARE(live.errors.value(0), expect("listen"));
        if (!prefix.isEmpty()) {
            QCOMPARE(failureCode(other.set({{QStringLiteral("n"), 1}})), QString());
            QCOMPARE(failureCode(other.get()), QString());
        }
        fx.faults().clear();
        QCOMPARE(failureCode(ref.set({{QStringLiteral("n"), 3}})), QString());
        QVERIFY(fx.faults().count(FaultInjectingStore::Commit) >= 2);
    }

    void faultsCanBeCountedAndWaitOnTheClock()
    {
        StoreFixture fx;
        ManualClock clock;
        Clock::setInstance(&clock);
        fx.put(kDoc, {{QStringLiteral("n"), 1}});
        fx.faults().failWith(FaultInjectingStore::Get, QString(), QStringLiteral("deadline-exceeded"), 1);
        QCOMPARE(failureCode(fx.store().doc(kDoc).get()), QStringLiteral("deadline-exceeded"));
        QCOMPARE(failureCode(fx.store().doc(kDoc).get()), QString()); // only once

        // A slow read: pending until the clock moves.
        fx.faults().delay(FaultInjectingStore::Get, kDoc, 5000, 1);
        std::optional<DocumentSnapshot> got;
        auto task = readInto(fx.store().doc(kDoc), &got);
        QVERIFY(!got);
        clock.advance(4999);
        QVERIFY(!got);
        clock.advance(1);
        QTRY_VERIFY(got.has_value()); // a server's answer still has to arrive
        QVERIFY(got->exists());

        // A caller's time-out runs out first.
        fx.faults().delay(FaultInjectingStore::Commit, QString(), 60000, 1);
        QString timeoutText;
        auto w = writeWithTimeout(fx.store().doc(kDoc), {{QStringLiteral("n"), 9}}, 15000, &timeoutText);
        clock.advance(15000);
        QVERIFY(timeoutText.contains(QStringLiteral("TimeoutException")));
        // The slow write is left pending: withTimeout (clock.h) still breaks
        // when its task ends after the time-out.

        // A slow listener: the first value comes after the wait.
        fx.faults().delay(FaultInjectingStore::Listen, QString(), 3000, 1);
        StreamRecorder<DocumentSnapshot> live(fx.store().doc(kDoc).snapshots());
        live.settle();
        QCOMPARE(live.count(), 0);
        clock.advance(3000);
        live.settle();
        QCOMPARE(live.count(), 1);
        Clock::setInstance(nullptr);
    }
};

VT_TEST(StoreEngineTest)
#include "tst_store_engine.moc"
