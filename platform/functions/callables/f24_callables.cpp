// Reading of F24 forms ("parseF24"). A PDF that carries text is read here by
// the reader the host handed over; photos and scanned PDFs need the hosted
// reading service and answer "unavailable". Other types and files above
// 20 MiB are refused before anything is read. The reading runs on a worker
// thread: the caller's event loop (the window) keeps going meanwhile.
#include "../callable_args.h"
#include "../local_functions_engine.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <variant>

namespace {

using LetturaF24 = std::function<std::optional<QVariantMap>(const QByteArray &)>;
using EsitoLetturaF24 = std::variant<std::optional<QVariantMap>, std::exception_ptr>;

// Runs the reader on the global thread pool and suspends until it finishes. The parameters are
// taken by value, so the coroutine frame owns them across the suspension and the worker gets its
// own copies.
QCoro::Task<std::optional<QVariantMap>> leggiInDisparte(LetturaF24 lettore, QByteArray bytes)
{
    // QPromise cannot be copied, so the worker's lambda shares it through a pointer that also
    // keeps it alive until the lambda is done.
    auto promessa = std::make_shared<QPromise<EsitoLetturaF24>>();
    QFuture<EsitoLetturaF24> futuro = promessa->future();
    promessa->start();
    QThreadPool::globalInstance()->start([promessa, lettore, bytes] {
        try {
            promessa->addResult(EsitoLetturaF24(lettore(bytes)));
        } catch (...) {
            // A pool thread has no caller to catch an exception, so it travels as a value and is
            // rethrown on the awaiting side. An empty optional is a normal result, kept distinct
            // from a failure.
            promessa->addResult(EsitoLetturaF24(std::current_exception()));
        }
        // Reached on both paths, and after the result is added, because the awaiting coroutine
        // reads that result once the future finishes.
        promessa->finish();
    });
    const EsitoLetturaF24 esito = co_await futuro;
    if (const auto *errore = std::get_if<std::exception_ptr>(&esito))
        std::rethrow_exception(*errore);
    co_return std::get<std::optional<QVariantMap>>(esito);
}

const QStringList kF24Tipi = {QStringLiteral("application/pdf"), QStringLiteral("image/png"),
                              QStringLiteral("image/jpeg"), QStringLiteral("image/webp")};
constexpr qsizetype kF24MaxByte = 20 * 1024 * 1024;

QByteArray fileF24(const QVariantMap &m)
{
    const QVariant v = m.value(QStringLiteral("dataBase64"));
    // A missing key yields an invalid QVariant, so absent, non-text and empty values all end here.
    if (v.typeId() != QMetaType::QString || v.toString().isEmpty())
        callable::invalid(QStringLiteral("Il file è vuoto."));
    const QString troppo = QStringLiteral("Il file supera i 20 MB: non lo leggo. Scegli un file più leggero.");
    const QString b64 = v.toString();
    // Refused on its encoded size, before decoding anything.
    if (b64.size() > (kF24MaxByte / 3 + 1) * 4)
        callable::invalid(troppo);
    // Aborting on errors rejects stray characters instead of skipping them, so a damaged text
    // never turns into a shorter file.
    const auto decodificato = QByteArray::fromBase64Encoding(b64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decodificato || decodificato.decoded.isEmpty())
        callable::invalid(QStringLiteral("Il file non è codificato correttamente."));
    // Still needed after the encoded check: that one admits 27,962,028 characters, which without
    // padding decode to 20,971,521 bytes, one over the limit.
    if (decodificato.decoded.size() > kF24MaxByte)
        callable::invalid(troppo);
    return decodificato.decoded;
}

QCoro::Task<QVariant> parseF24(CallContext ctx, QVariant data)
{
    ctx.requireUid();
    const QVariantMap m = callable::map(data);
    callable::onlyKeys(m, {QStringLiteral("dataBase64"), QStringLiteral("mimeType")});
    const QString mime = callable::text(m, QStringLiteral("mimeType"), 40);
    if (!kF24Tipi.contains(mime))
        callable::invalid(QStringLiteral("Tipo di file non supportato: usa un PDF o una foto (JPG, PNG, WEBP)."));
    // Photos pass through this check too, so an oversized or badly encoded image is refused as
    // invalid rather than answered "unavailable".
    const QByteArray bytes = fileF24(m);
    const QString soloOnline = QStringLiteral("Le foto e i PDF scansionati si leggono solo col servizio online, non "
                                              "disponibile in questa installazione. Usa il PDF originale dell'F24 "
                                              "(quello della banca o dell'Agenzia) oppure inserisci il versamento a "
                                              "mano.");
    if (mime != QLatin1String("application/pdf"))
        callable::error(QStringLiteral("unavailable"), soloOnline);
    // The MIME type is only what the caller declared; the signature must stand at the very first
    // byte.
    if (!bytes.startsWith("%PDF-"))
        callable::invalid(QStringLiteral("Il file non è un PDF."));
    if (!ctx.services || !ctx.services->lettoreF24)
        callable::error(QStringLiteral("unavailable"),
                        QStringLiteral("La lettura degli F24 non è disponibile in questa installazione."));
    const std::optional<QVariantMap> letto = co_await leggiInDisparte(ctx.services->lettoreF24, bytes);
    // No value from the reader is treated like a scan and gets the same answer as a photo, while
    // an exception from it leaves through the co_await above.
    if (!letto)
        callable::error(QStringLiteral("unavailable"), soloOnline);
    co_return *letto;
}

} // namespace

void registerF24Callables(LocalFunctionsEngine &engine)
{
    engine.registerCallable(QStringLiteral("parseF24"), parseF24);
}
