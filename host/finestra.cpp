#include "finestra.h"

#include "app/main.h"
#include "utils/log_categorie.h"

#include <QByteArray>
#include <QDataStream>
#include <QDebug>
#include <QEvent>
#include <QGuiApplication>
#include <QIODevice>
#include <QRect>
#include <QScreen>
#include <QSettings>
#include <QWidget>

namespace {

constexpr const char *kFrameRipristinato = "vtFrameRipristinato";
// Our own record: the window's client rectangle (without the window
// manager's decorations) and its state. Qt's saveGeometry() keeps the frame
// and restoreGeometry() puts decorations around it again, so without a
// window manager the window came back a title bar lower at each start.
constexpr quint32 kMagia = 0x56544631; // "VTF1"
enum class StatoFinestra : quint8 { normale = 0, massimizzata = 1, schermoIntero = 2 };

QByteArray registra(const QWidget *finestra)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s.setVersion(QDataStream::Qt_6_0);
    const StatoFinestra stato = finestra->isFullScreen()  ? StatoFinestra::schermoIntero
                                : finestra->isMaximized() ? StatoFinestra::massimizzata
                                                          : StatoFinestra::normale;
    // A maximised window keeps the rectangle it goes back to.
    const QRect rettangolo = stato == StatoFinestra::normale ? finestra->geometry() : finestra->normalGeometry();
    s << kMagia << rettangolo << quint8(stato);
    return out;
}

// A rectangle the user can still reach: it overlaps a screen's available
// area by at least a title bar's worth (Qt kept the frame on a screen; so do we).
bool raggiungibile(const QRect &r)
{
    for (const QScreen *schermo : QGuiApplication::screens()) {
        const QRect comune = schermo->availableGeometry().intersected(r);
        if (comune.width() >= 100 && comune.height() >= 30)
            return true;
    }
    return false;
}

// True when the record was ours and readable (used or rightly set aside).
bool ripristina(QWidget *finestra, const QByteArray &frame)
{
    QDataStream s(frame);
    s.setVersion(QDataStream::Qt_6_0);
    quint32 magia = 0;
    s >> magia;
    if (magia != kMagia)
        return false;
    QRect rettangolo;
    quint8 stato = 0;
    s >> rettangolo >> stato;
    if (s.status() != QDataStream::Ok || !rettangolo.isValid() || stato > quint8(StatoFinestra::schermoIntero))
        return false;
    if (raggiungibile(rettangolo))
        finestra->setGeometry(rettangolo);
    if (stato == quint8(StatoFinestra::massimizzata))
        finestra->setWindowState(finestra->windowState() | Qt::WindowMaximized);
    else if (stato == quint8(StatoFinestra::schermoIntero))
        finestra->setWindowState(finestra->windowState() | Qt::WindowFullScreen);
    return true;
}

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
            // A frame kept by an earlier version is Qt's own record: read it once.
            if (!frame.isEmpty() && !ripristina(finestra, frame) && !finestra->restoreGeometry(frame))
                qCWarning(lcAvvio).noquote()
                    << "[finestra] frame salvato illeggibile: la finestra apre con quello di partenza";
        } else {
            QSettings().setValue(kChiaveFrameFinestra, registra(finestra));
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
