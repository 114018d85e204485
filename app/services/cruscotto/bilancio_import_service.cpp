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
    const QStringList estensioni = {QStringLiteral("pdf"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                    QStringLiteral("png"), QStringLiteral("webp")};
    const std::optional<PickedFile> file =
        co_await Platform::fileDialogs().pickFile(QStringLiteral("Scegli il bilancio"), estensioni);
    if (!file)
        co_return std::nullopt;
    PickedDoc doc;
    doc.bytes = file->bytes;
    const int punto = file->name.lastIndexOf(QLatin1Char('.'));
    doc.extension = punto < 0 ? QString() : file->name.mid(punto + 1).toLower();
    doc.mimeType = mimeType(doc.extension);
    co_return doc;
}

QCoro::Task<BilancioResult> BilancioImportService::analyze(PickedDoc doc) const
{
    const QVariantMap dati = co_await datiCallableInDisparte(doc);
    const QVariant r = co_await callFn(QStringLiteral("parseBilancio"), dati);
    co_return BilancioResult::fromMap(valori::risultatoMappa(r, QStringLiteral("parseBilancio")));
}
