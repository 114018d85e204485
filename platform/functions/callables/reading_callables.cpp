// Reading of documents (annual statements) needs the hosted reading service:
// here the callables check what they are given, then answer "unavailable".
#include "../callable_args.h"
#include "../local_functions_engine.h"

namespace {

const QStringList kTipiStatement = {QStringLiteral("application/pdf"), QStringLiteral("image/png"),
                                    QStringLiteral("image/jpeg"), QStringLiteral("image/webp")};
// Applies to the decoded bytes: 20 × 1024 × 1024 is 20,971,520.
constexpr qsizetype kMaxStatementBytes = 20 * 1024 * 1024;

// Checks run from cheap to costly: caller, keys, type, length of the text, decoding, decoded size.
// Keys other than the two listed are passed to onlyKeys, so a new parameter must be added there as
// well.
QCoro::Task<QVariant> parseBilancio(CallContext ctx, QVariant data)
{
    ctx.requireUid();
    const QVariantMap m = callable::map(data);
    callable::onlyKeys(m, {QStringLiteral("dataBase64"), QStringLiteral("mimeType")});
    const QString mime = callable::text(m, QStringLiteral("mimeType"), 40);
    if (!kTipiStatement.contains(mime))
        callable::invalid(QStringLiteral("Tipo di file non supportato: usa un PDF o un'immagine."));
    const QVariant b64 = m.value(QStringLiteral("dataBase64"));
    if (b64.typeId() != QMetaType::QString || b64.toString().isEmpty())
        callable::invalid(QStringLiteral("Il documento è vuoto."));
    const QString troppo = QStringLiteral("Il documento è troppo grande (massimo 20 MB).");
    // Bounds the text before decoding it. Base64 writes 3 bytes as 4 characters, so a file of
    // exactly 20,971,520 bytes takes (6,990,506 + 1) × 4 = 27,962,028 characters, which still
    // passes.
    if (b64.toString().size() > (kMaxStatementBytes / 3 + 1) * 4)
        callable::invalid(troppo);
    const auto bytes =
        QByteArray::fromBase64Encoding(b64.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes || bytes.decoded.isEmpty())
        callable::invalid(QStringLiteral("Il documento non è codificato correttamente."));
    // The text bound is rounded up to a whole group of 4 characters: unpadded, it decodes to
    // 20,971,521 bytes, one too many, and is caught here.
    if (bytes.decoded.size() > kMaxStatementBytes)
        callable::invalid(troppo);
    callable::error(QStringLiteral("unavailable"),
                    QStringLiteral("La lettura del bilancio richiede il servizio online, non disponibile in questa "
                                   "installazione."));
    co_return QVariant();
}

} // namespace

void registerReadingCallables(LocalFunctionsEngine &engine)
{
    engine.registerCallable(QStringLiteral("parseBilancio"), parseBilancio);
}
