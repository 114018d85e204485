#include "main.h"

#include <QApplication>
#include <QLabel>
#include <QLocale>

namespace vantoro {

int main(int argc, char **argv)
{
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
    auto *window = new QLabel(QStringLiteral("Vantoro"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Vantoro"));
    window->resize(1200, 800);
    window->show();
    return QApplication::exec();
}

} // namespace vantoro
