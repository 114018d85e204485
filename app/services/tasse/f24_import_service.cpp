/*
 * Lets the user pick an F24 file and has it read by the "parseF24" function. pick yields the
 * document that analyze sends, and analyze turns the returned map into an F24Result.
 * richiedeConsenso is a separate question for the caller to ask before analyze, which does not
 * check it.
 */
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
    return PickedDoc::estensioneDi(nomeFile);
}

QString F24ImportService::mimeType(const QString &estensione)
{
    return PickedDoc::mimeTypeLeggibile(estensione, QStringLiteral("image/jpeg"));
}

QCoro::Task<std::optional<PickedDoc>> F24ImportService::pick() const
{
    const std::optional<PickedFile> file =
        co_await Platform::fileDialogs().pickFile(QStringLiteral("Scegli l'F24"), PickedDoc::estensioniLeggibili());
    // A closed dialog is a normal outcome, not an error.
    if (!file)
        co_return std::nullopt;
    co_return PickedDoc::daFile(file->name, file->bytes, QStringLiteral("image/jpeg"));
}

// doc is taken by value so that it lives in the coroutine's frame across the suspensions.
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
