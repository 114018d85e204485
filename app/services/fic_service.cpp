#include "fic_service.h"

#include "models/campi_documento.h"
#include "services/backend/fn_call.h"

#include "platform/error.h"

#include <QDebug>
#include <QDesktopServices>

namespace {

FicService::VistaWeb &vistaInterna()
{
    static FicService::VistaWeb v;
    return v;
}

bool apriInApp(const QUrl &url)
{
    const FicService::VistaWeb vista = vistaInterna();
    if (!vista)
        return false;
    try {
        return vista(url);
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("[fic] vista interna non disponibile: %1").arg(errorText(e));
        return false;
    }
}

} // namespace

FicService &FicService::instance()
{
    static FicService s;
    return s;
}

void FicService::setVistaInterna(VistaWeb vista)
{
    vistaInterna() = std::move(vista);
}

QCoro::Task<void> FicService::collega() const
{
    const QVariant r = co_await callFn(QStringLiteral("ficAuthUrl"));
    const QVariantMap m = campi::risultatoMappa(r, QStringLiteral("ficAuthUrl"));
    const auto testo = campi::testoOpz(m.value(QStringLiteral("url")), QStringLiteral("url"));
    if (!testo)
        throw PlatformException(QStringLiteral("fic"), QStringLiteral("not-found"),
                                QStringLiteral("URL di autorizzazione non disponibile."));
    const QUrl url(*testo);
    // Only a secure web page: the address comes from outside and must not
    // start a local program or open a file.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        throw PlatformException(QStringLiteral("fic"), QStringLiteral("invalid-argument"),
                                QStringLiteral("URL di autorizzazione non valido."));
    if (apriInApp(url))
        co_return;
    // Whether the system browser took it is not known reliably on every
    // desktop; the user sees the page or tries again.
    QDesktopServices::openUrl(url);
}

QCoro::Task<SincronizzazioneFic> FicService::sincronizza() const
{
    const QVariant r = co_await callFn(QStringLiteral("ficSync"));
    const QVariantMap m = campi::risultatoMappa(r, QStringLiteral("ficSync"));
    SincronizzazioneFic s;
    s.emesse = int(campi::intero(m.value(QStringLiteral("emesse")), QStringLiteral("emesse")));
    s.ricevute = int(campi::intero(m.value(QStringLiteral("ricevute")), QStringLiteral("ricevute")));
    co_return s;
}
