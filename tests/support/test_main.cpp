#include "test_registry.h"

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <vector>

#include <unistd.h>

namespace {
struct Entry {
    const char *name;
    std::function<QObject *()> factory;
};
std::vector<Entry> &entries()
{
    static std::vector<Entry> e;
    return e;
}

// Runs before QApplication exists so Qt sees the private folders.
void isolateEnvironment(const QString &root)
{
    const auto set = [](const char *name, const QString &value) { qputenv(name, value.toUtf8()); };
    for (const char *sub : {"home", "config", "data", "cache", "runtime"})
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    set("HOME", root + QStringLiteral("/home"));
    set("XDG_CONFIG_HOME", root + QStringLiteral("/config"));
    set("XDG_DATA_HOME", root + QStringLiteral("/data"));
    set("XDG_CACHE_HOME", root + QStringLiteral("/cache"));
    set("XDG_RUNTIME_DIR", root + QStringLiteral("/runtime"));
    set("QT_QPA_PLATFORM", QStringLiteral("offscreen"));
    set("TZ", QStringLiteral("Europe/Rome"));
    set("LANG", QStringLiteral("it_IT.UTF-8"));
    // A crash ends the test at once: QtTest would otherwise attach a debugger
    // for a stack trace, which on a large process can outlast the time-out.
    set("QTEST_DISABLE_STACK_DUMP", QStringLiteral("1"));
    tzset();
}
// A fatal signal ends the program at once with a failing status. QtTest
// hands the signal on to the handler it found installed: without this one,
// a crash outside a test function (a task finishing after its test, or at
// exit) could come back to QtTest's own handler over and over until the
// time-out.
extern "C" void vtTestFatalSignal(int sig)
{
    static const char messaggio[] = "test: fatal signal, the program ends here\n";
    [[maybe_unused]] const ssize_t scritti = ::write(STDERR_FILENO, messaggio, sizeof messaggio - 1);
    ::_exit(128 + sig);
}

void installFatalSignalExit()
{
    struct sigaction sa = {};
    sa.sa_handler = vtTestFatalSignal;
    sigemptyset(&sa.sa_mask);
    for (const int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        ::sigaction(sig, &sa, nullptr);
}
} // namespace

namespace vt_test {
void registerTest(const char *name, std::function<QObject *()> factory)
{
    entries().push_back({name, std::move(factory)});
}

QString fixture(const QString &relativePath)
{
    return QStringLiteral(VT_FIXTURES_DIR "/") + relativePath;
}
} // namespace vt_test

int main(int argc, char **argv)
{
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/vantoro-test-XXXXXX"));
    if (!root.isValid())
        return 2;
    isolateEnvironment(root.path());

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("VantoroTest"));
    QApplication::setApplicationName(QStringLiteral("VantoroTest"));
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));

    // "-class Name" runs one class; the remaining arguments go to QTest.
    QString only;
    QStringList args;
    for (int i = 0; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("-class") && i + 1 < argc) {
            only = QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        args << a;
    }

    int failures = 0;
    for (const auto &e : entries()) {
        if (!only.isEmpty() && only != QLatin1String(e.name))
            continue;
        QObject *test = e.factory();
        // Before each run: QtTest keeps what it finds as the handler to hand on to.
        installFatalSignalExit();
        failures += QTest::qExec(test, args) != 0 ? 1 : 0;
        delete test;
    }
    installFatalSignalExit();
    return failures == 0 ? 0 : 1;
}
