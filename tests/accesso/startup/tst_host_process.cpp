// The desktop program itself, as a separate process on a private data
// folder: it starts, and asked to close (as when its window is closed) it
// ends cleanly; a second one on the same folder brings the first one's
// window to the front and ends at once.
#include "test_registry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// The program's environment: its own home and data folders, no display.
QProcessEnvironment ambiente(const QString &root)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *sub : {"home", "config", "data", "cache", "runtime"})
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

QString lockOf(const QString &root)
{
    return root + QStringLiteral("/data/Vantoro/Vantoro/store/vantoro.lock");
}

// Asks the program to close its windows and waits for its end.
void chiudi(QProcess &p)
{
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(30000));
}

} // namespace

class HostProcessTest : public QObject {
    Q_OBJECT

private slots:
    void startsAndQuitsCleanly()
    {
        QTemporaryDir root;
        QProcess host;
        host.setProcessEnvironment(ambiente(root.path()));
        host.start(QStringLiteral(VT_HOST_PROGRAM), QStringList());
        QVERIFY(host.waitForStarted());
        // The data folder is held once the engines are being registered.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lockOf(root.path())), 30000);
        chiudi(host);
        QCOMPARE(host.exitStatus(), QProcess::NormalExit);
        QCOMPARE(host.exitCode(), 0);
        // The store was closed in order: the folder is free again.
        QVERIFY(!QFile::exists(lockOf(root.path())));
    }

    void aSecondOneBringsTheFirstToTheFront()
    {
        QTemporaryDir root;
        QProcess first;
        first.setProcessEnvironment(ambiente(root.path()));
        first.start(QStringLiteral(VT_HOST_PROGRAM), QStringList());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lockOf(root.path())), 30000);
        QByteArray logPrimo;
        // Listening once its window is being set up.
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(root.path() + QStringLiteral("/runtime"))
                                      .entryList({QStringLiteral("vantoro-*.sock")}, QDir::System)
                                      .isEmpty(),
                                 30000);

        QProcess second;
        second.setProcessEnvironment(ambiente(root.path()));
        second.start(QStringLiteral(VT_HOST_PROGRAM), QStringList());
        // No error window: the running one is asked to show itself, and this one ends.
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(second.readAllStandardError().contains("in primo piano"));
        QTRY_VERIFY_WITH_TIMEOUT((logPrimo += first.readAllStandardError()).contains("finestra in primo piano"), 30000);
        QVERIFY(QFile::exists(lockOf(root.path()))); // the first one still holds it

        chiudi(first);
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
    }
};

VT_TEST(HostProcessTest)
#include "tst_host_process.moc"
