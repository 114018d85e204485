// The callables of the incoming payments. Reading receipt photos and the
// vending-receipts source live in the hosted backend: these check who calls
// and what they send, then answer "unavailable".
#include "../callable_args.h"
#include "../local_functions_engine.h"

namespace {

// Limit for the decoded picture, in bytes: 20971520.
constexpr qsizetype kMaxFotoCassa = 20 * 1024 * 1024;

const QStringList kTipiFotoCassa = {QStringLiteral("image/jpeg"), QStringLiteral("image/png"),
                                    QStringLiteral("image/webp")};

// The picture as base64 of at most 20 MiB: the size is checked on the text
// before anything is decoded.
void controllaFotoCassa(const QVariantMap &m)
{
    const QVariant v = m.value(QStringLiteral("dataBase64"));
    // A missing key, a value that is not text and an empty text all get the same answer.
    if (v.typeId() != QMetaType::QString || v.toString().isEmpty())
        callable::invalid(QStringLiteral("La foto è vuota."));
    const QString b64 = v.toString();
    const QString troppoGrande = QStringLiteral("La foto supera i 20 MB: non la leggo. Scegline una più leggera.");
    // Base64 writes 3 bytes as 4 characters, so the largest picture takes (6990506 + 1) * 4 =
    // 27962028 characters. Without padding that length can hold 20971521 bytes, one too many,
    // hence the second check after decoding.
    if (b64.size() > (kMaxFotoCassa / 3 + 1) * 4)
        callable::invalid(troppoGrande);
    // Without the abort option Qt skips characters that are not base64 and would accept a damaged
    // text.
    const auto decodificata = QByteArray::fromBase64Encoding(b64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decodificata || decodificata.decoded.isEmpty())
        callable::invalid(QStringLiteral("La foto non è codificata correttamente."));
    if (decodificata.decoded.size() > kMaxFotoCassa)
        callable::invalid(troppoGrande);
}

QCoro::Task<QVariant> parseSpesa(CallContext ctx, QVariant data)
{
    ctx.requireUid();
    const QVariantMap m = callable::map(data);
    callable::onlyKeys(m, {QStringLiteral("dataBase64"), QStringLiteral("mimeType")});
    const QString mime = callable::text(m, QStringLiteral("mimeType"), 40);
    // An exact comparison: "image/jpg" or "IMAGE/PNG" is refused. It comes before the photo, so a
    // wrong type costs no decoding.
    if (!kTipiFotoCassa.contains(mime))
        callable::invalid(QStringLiteral("Tipo di immagine non supportato: usa una foto JPEG, PNG o WebP."));
    controllaFotoCassa(m);
    callable::error(QStringLiteral("unavailable"),
                    QStringLiteral("La lettura degli scontrini richiede il servizio online, non disponibile in questa "
                                   "installazione: registra la spesa a mano."));
    // Never reached, but needed: it is the only co_ keyword here and makes the function a
    // coroutine. Without it the errors would be thrown by the call itself instead of through the
    // task.
    co_return QVariant();
}

// Only the accounts on the build's allow-list reach the vending sync.
void controllaAbilitatoVending(const CallContext &ctx)
{
    const QString uid = ctx.requireUid();
    // Without services there is no list to consult, and the caller is refused like one who is not
    // on it.
    if (!ctx.services || !ctx.services->remote.vendingSyncAllowList.contains(uid))
        callable::error(QStringLiteral("permission-denied"),
                        QStringLiteral("La sincronizzazione dei corrispettivi non è abilitata per questo account."));
}

const QString kCorvelaNonRaggiungibile =
    QStringLiteral("La sincronizzazione dei corrispettivi richiede il servizio online, non disponibile in questa "
                   "installazione.");

QCoro::Task<QVariant> corvelaSyncOra(CallContext ctx, QVariant data)
{
    // Before the data, so an account that is not enabled gets "permission-denied" whatever it
    // sent.
    controllaAbilitatoVending(ctx);
    callable::none(data);
    callable::error(QStringLiteral("unavailable"), kCorvelaNonRaggiungibile);
    co_return QVariant();
}

QCoro::Task<QVariant> corvelaSyncImposta(CallContext ctx, QVariant data)
{
    controllaAbilitatoVending(ctx);
    const QVariantMap m = callable::map(data);
    callable::onlyKeys(m, {QStringLiteral("attivo")});
    // No conversion is made: 1, "true", null and a missing key are all refused.
    if (m.value(QStringLiteral("attivo")).typeId() != QMetaType::Bool)
        callable::invalid(QStringLiteral("Il campo attivo deve essere vero o falso."));
    callable::error(QStringLiteral("unavailable"), kCorvelaNonRaggiungibile);
    co_return QVariant();
}

} // namespace

void registerCassaCallables(LocalFunctionsEngine &engine)
{
    engine.registerCallable(QStringLiteral("parseSpesa"), parseSpesa);
    engine.registerCallable(QStringLiteral("corvelaSyncOra"), corvelaSyncOra);
    engine.registerCallable(QStringLiteral("corvelaSyncImposta"), corvelaSyncImposta);
}
