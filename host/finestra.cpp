#include "finestra.h"

#include "app/main.h"

#include <QByteArray>
#include <QDebug>
#include <QEvent>
#include <QSettings>
#include <QWidget>

namespace {

constexpr const char *kFrameRipristinato = "vtFrameRipristinato";

class FrameFinestraFiltro : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show && event->type() != QEvent::Close)
            return false;
        auto *finestra = dynamic_cast<vantoro::VantoroApp *>(watched);
        if (!finestra)
            return false;
        if (event->type() == QEvent::Show) {
            // Only the first show: later ones (back from the Dock, called to the
            // front by a second start) keep where the user has put it since.
            if (finestra->property(kFrameRipristinato).toBool())
                return false;
            finestra->setProperty(kFrameRipristinato, true);
            const QByteArray frame = QSettings().value(kChiaveFrameFinestra).toByteArray();
            if (!frame.isEmpty() && !finestra->restoreGeometry(frame))
                qWarning().noquote() << "[finestra] frame salvato illeggibile: la finestra apre con quello di partenza";
        } else {
            QSettings().setValue(kChiaveFrameFinestra, finestra->saveGeometry());
        }
        return false;
    }
};

} // namespace

QObject *ricordaFrameFinestra(QObject *app)
{
    auto *filtro = new FrameFinestraFiltro(app);
    app->installEventFilter(filtro);
    return filtro;
}
