#include "services/tasse/f24_import_service.h"
#include "services/dati_callable.h"

#include "models/valori.h"
#include "services/backend/fn_call.h"

#include "device/file_dialogs.h"
#include "functions/functions_client.h"
#include "platform/platform.h"

F24ImportService &F24ImportService::instance()
{
    static F24ImportService s;
    return s;
}

QString F24ImportService::estensione(const QString &nomeFile)
{
    const qsizetype punto = nomeFile.lastIndexOf(QLatin1Char('.'));
    return punto < 0 ? QString() : nomeFile.mid(punto + 1).toLower();
}

QString F24ImportService::mimeType(const QString &estensione)
{
    return PickedDoc::mimeTypeLeggibile(estensione, QStringLiteral("image/jpeg"));
}

QCoro::Task<std::optional<PickedDoc>> F24ImportService::pick() const
{
    const QStringList estensioni = {QStringLiteral("pdf"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                    QStringLiteral("png"), QStringLiteral("webp")};
    const std::optional<PickedFile> file =
        co_await Platform::fileDialogs().pickFile(QStringLiteral("Scegli l'F24"), estensioni);
    if (!file)
        co_return std::nullopt;
    PickedDoc doc;
    doc.bytes = file->bytes;
    doc.extension = estensione(file->name);
    doc.mimeType = mimeType(doc.extension);
    co_return doc;
}

QCoro::Task<F24Result> F24ImportService::analyze(PickedDoc doc) const
{
    const QVariantMap dati = co_await datiCallableInDisparte(doc);
    const QVariant r = co_await callFn(QStringLiteral("parseF24"), dati);
    co_return F24Result::fromMap(valori::risultatoMappa(r, QStringLiteral("parseF24")));
}

bool F24ImportService::richiedeConsenso() const
{
    return !Platform::functions().leggeDocumentiInLocale();
}
