// The desktop program: registers the platform engines on the user's data
// folder, then hands over to App; it ends when the last window closes.
#include "app/main.h"
#include "engines.h"

#include "error.h"
#include "settings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QStandardPaths>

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

    try {
        registraMotori(dataDir);
    } catch (const PlatformException &e) {
        if (e.code() == QLatin1String("already-open")) {
            // Another window of Vantoro holds this data folder.
            auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Vantoro"), e.message(), QMessageBox::Ok);
            box->setObjectName(QStringLiteral("giaAperto"));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
            return QApplication::exec();
        }
        vantoro::mostraErroreFatale(e.message().isEmpty() ? e.toString() : e.message());
        return QApplication::exec();
    } catch (const std::exception &e) {
        vantoro::mostraErroreFatale(errorText(e));
        return QApplication::exec();
    }
    return vantoro::main(argc, argv);
}
