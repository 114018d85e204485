/*
 * Turns a company certificate the user picks into a set of optional text fields read by the
 * backend. The steps run in a fixed order: pick, size check, consent, payload, call, and last the
 * conversion of the reply by VisuraResult::fromMap. Stepping back at the picker or at the consent
 * ends in an empty optional, while a file too large or a failed call leaves as an exception.
 */
#include "services/profilo/visura_service.h"
#include "services/dati_callable.h"

#include "models/valori.h"
#include "platform/device/picked_doc.h"
#include "services/backend/fn_call.h"
#include "services/profilo/ai_consent_service.h"

#include "device/file_dialogs.h"
#include "error.h"
#include "platform.h"

#include <QLocale>
#include <QPointer>

VisuraResult VisuraResult::fromMap(const QVariantMap &m)
{
    VisuraResult r;
    r.tipoSoggetto = valori::testoOpt(m, QStringLiteral("tipoSoggetto"));
    r.formaSocietaria = valori::testoOpt(m, QStringLiteral("formaSocietaria"));
    r.ragioneSociale = valori::testoOpt(m, QStringLiteral("ragioneSociale"));
    r.pIva = valori::testoOpt(m, QStringLiteral("pIva"));
    r.codiceAteco = valori::testoOpt(m, QStringLiteral("codiceAteco"));
    r.descrizioneAttivita = valori::testoOpt(m, QStringLiteral("descrizioneAttivita"));
    return r;
}

VisuraService &VisuraService::instance()
{
    static VisuraService s;
    return s;
}

QString VisuraService::mimeType(const QString &nomeFile)
{
    return PickedDoc::mimeTypeLeggibile(PickedDoc::estensioneDi(nomeFile), QStringLiteral("image/jpeg"));
}

QCoro::Task<std::optional<VisuraResult>> VisuraService::caricaEAnalizza(QObject *contesto) const
{
    // The picker can stay open while the object behind contesto is destroyed; the QPointer then
    // reads null at the consent step instead of dangling.
    const QPointer<QObject> schermo(contesto);
    const std::optional<PickedFile> file = co_await Platform::fileDialogs().pickFile(
        QStringLiteral("Scegli la visura o il certificato di attribuzione P.IVA"), PickedDoc::estensioniLeggibili());
    if (!file)
        co_return std::nullopt;
    // Refused before the consent question: a file this size would not be read anyway.
    if (file->bytes.size() > kMaxBytes)
        throw PlatformException(QStringLiteral("visura"), QStringLiteral("file-too-large"),
                                QStringLiteral("Il file pesa %1 MB: il massimo è 15 MB. Scegli un file più leggero.")
                                    .arg(QLocale().toString(double(file->bytes.size()) / (1024 * 1024), 'f', 1)));
    const bool consenso = co_await AiConsentService::instance().assicuraConsensoPerDocumento(schermo);
    if (!consenso)
        co_return std::nullopt;

    // Built only after the consent is given. The image/jpeg default is the one mimeType() uses, so
    // the two have to change together.
    const PickedDoc doc = PickedDoc::daFile(file->name, file->bytes, QStringLiteral("image/jpeg"));
    const QVariantMap dati = co_await datiCallableInDisparte(doc);
    const QVariant r = co_await callFn(QStringLiteral("parseVisura"), dati);
    co_return VisuraResult::fromMap(valori::risultatoMappa(r, QStringLiteral("parseVisura")));
}
