// The desktop program: registers the platform engines, then hands over to App.
#include "app/main.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication qapp(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Vantoro"));
    QApplication::setApplicationName(QStringLiteral("Vantoro"));
    QApplication::setQuitOnLastWindowClosed(true);
    return vantoro::main(argc, argv);
}
