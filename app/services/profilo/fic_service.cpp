/*
 * Runs the app's two requests to the backend about Fatture in Cloud. collega fetches an
 * authorisation address, checks it and opens it, trying the in-app view before the platform
 * default; sincronizza returns the counts from the answer. Neither keeps anything between calls.
 */
#include "services/profilo/fic_service.h"

#include "models/valori.h"
#include "services/backend/fn_call.h"
#include "utils/link_https.h"
#include "utils/log_categorie.h"

#include "platform/device/url_opener.h"
#include "platform/error.h"
#include "platform/platform.h"

#include <QDebug>
#include <QUrl>

namespace {

QCoro::Task<bool> apriInApp(QUrl url)
{
    // An error here is logged and turned into false, the same answer as a view that did not open,
    // so collega has one condition for falling back.
    try {
        const bool aperta = co_await Platform::urlOpener().open(url, LaunchMode::InAppBrowserView);
        co_return aperta;
    } catch (const std::exception &e) {
        qCWarning(lcProfilo).noquote() << QStringLiteral("[fic] vista interna non disponibile: %1").arg(errorText(e));
    }
    co_return false;
}

} // namespace

FicService &FicService::instance()
{
    static FicService s;
    return s;
}

QCoro::Task<void> FicService::collega() const
{
    const QVariant r = co_await callFn(QStringLiteral("ficAuthUrl"));
    const QVariantMap m = valori::risultatoMappa(r, QStringLiteral("ficAuthUrl"));
    const auto testo = valori::testoOpt(m, QStringLiteral("url"));
    if (!testo)
        throw PlatformException(QStringLiteral("fic"), QStringLiteral("not-found"),
                                QStringLiteral("URL di autorizzazione non disponibile."));
    const QUrl url(testo->trimmed());
    // The address comes from outside the app, so it is checked before either way of opening it is
    // tried.
    if (!linkHttps(url, lcProfilo()))
        throw PlatformException(
            QStringLiteral("fic"), QStringLiteral("invalid-argument"),
            QStringLiteral("L'indirizzo di autorizzazione ricevuto non è sicuro (https): non l'ho aperto."));
    const bool aperta = co_await apriInApp(url);
    if (aperta)
        co_return;
    // Whether the default way opened it is not looked at; its error is ours.
    co_await Platform::urlOpener().open(url, LaunchMode::PlatformDefault);
}

QCoro::Task<SincronizzazioneFic> FicService::sincronizza() const
{
    const QVariant r = co_await callFn(QStringLiteral("ficSync"));
    const QVariantMap m = valori::risultatoMappa(r, QStringLiteral("ficSync"));
    SincronizzazioneFic s;
    // A count missing from the answer becomes 0, so it cannot be told from a run that brought in
    // nothing.
    s.emesse = valori::intOpt(m, QStringLiteral("emesse")).value_or(0);
    s.ricevute = valori::intOpt(m, QStringLiteral("ricevute")).value_or(0);
    co_return s;
}
