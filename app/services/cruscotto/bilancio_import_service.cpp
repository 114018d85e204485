/*
 * Turns a file chosen by the user into a BilancioResult in two separate steps. pick opens the
 * dialog and wraps the file's name and bytes in a PickedDoc; analyze prepares that document, sends
 * it to the backend function and converts the reply.
 */
#include "services/cruscotto/bilancio_import_service.h"
#include "services/dati_callable.h"

#include "models/valori.h"
#include "services/backend/fn_call.h"

#include "device/file_dialogs.h"
#include "platform/platform.h"

#include <QFileInfo>

BilancioImportService &BilancioImportService::instance()
{
    static BilancioImportService s;
    return s;
}

QString BilancioImportService::mimeType(const QString &estensione)
{
    return PickedDoc::mimeTypeLeggibile(estensione, QStringLiteral("image/jpeg"));
}

QCoro::Task<std::optional<PickedDoc>> BilancioImportService::pick() const
{
    const std::optional<PickedFile> file = co_await Platform::fileDialogs().pickFile(
        QStringLiteral("Scegli il bilancio"), PickedDoc::estensioniLeggibili());
    if (!file)
        co_return std::nullopt;
    co_return PickedDoc::daFile(file->name, file->bytes, QStringLiteral("image/jpeg"));
}

QCoro::Task<BilancioResult> BilancioImportService::analyze(PickedDoc doc) const
{
    // doc is taken by value so that the coroutine owns it while suspended here; a reference could
    // outlive the caller's object.
    const QVariantMap dati = co_await datiCallableInDisparte(doc);
    const QVariant r = co_await callFn(QStringLiteral("parseBilancio"), dati);
    co_return BilancioResult::fromMap(valori::risultatoMappa(r, QStringLiteral("parseBilancio")));
}
