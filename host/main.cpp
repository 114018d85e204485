// The desktop program: registers the platform engines on the user's data
// folder, then hands over to App; it ends when the last window closes.
#include "app/main.h"
#include "engines.h"

#include "error.h"
#include "settings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QMessageBox>
#include <QStandardPaths>

#include <memory>

int main(int argc, char **argv)
{
    QApplication qapp(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Vantoro"));
    QApplication::setApplicationName(QStringLiteral("Vantoro"));
    QApplication::setApplicationVersion(BuildSettings::appVersion());
    QApplication::setQuitOnLastWindowClosed(true);

    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dataDir);
    QFile::setPermissions(dataDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // One app per data folder: a second one would share the files underneath.
    auto lock = std::make_unique<QLockFile>(QDir(dataDir).filePath(QStringLiteral("vantoro.lock")));
    lock->setStaleLockTime(0);
    if (!lock->tryLock(200)) {
        QMessageBox box(QMessageBox::Information, QStringLiteral("Vantoro"),
                        QStringLiteral("Vantoro è già aperto su questo computer."), QMessageBox::Ok);
        box.setObjectName(QStringLiteral("giaAperto"));
        box.open();
        QObject::connect(&box, &QMessageBox::finished, &qapp, &QCoreApplication::quit);
        return QApplication::exec();
    }

    try {
        registraMotori(dataDir);
    } catch (const std::exception &e) {
        vantoro::mostraErroreFatale(errorText(e));
        return QApplication::exec();
    }
    return vantoro::main(argc, argv);
}
