#include "applicazione.h"

#include "settings.h"

#include <QApplication>
#include <QIcon>

void configuraApplicazione()
{
    QApplication::setOrganizationName(QStringLiteral("Vantoro"));
    QApplication::setApplicationName(QStringLiteral("Vantoro"));
    QApplication::setApplicationVersion(BuildSettings::appVersion());
    QApplication::setQuitOnLastWindowClosed(true);
    // The installed menu entry and icon (vantoro.desktop): the desktop ties
    // the window to them; run from the build folder the icon is the built-in one.
    QGuiApplication::setDesktopFileName(QStringLiteral("vantoro"));
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("vantoro"), QIcon(QStringLiteral(":/icon/vantoro_icon_pdf.png"))));
}
