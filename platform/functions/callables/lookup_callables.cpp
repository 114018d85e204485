// Company register, VIES and document reading need remote services: the
// local backend checks the request as the hosted one would, then answers
// "unavailable".
#include "../callable_args.h"
#include "../local_functions_engine.h"

#include <QRegularExpression>

namespace {

const QStringList kCompanyPaths = {QStringLiteral("IT-start"),  QStringLiteral("IT-pec"),
                                   QStringLiteral("IT-sdicode"), QStringLiteral("IT-search"),
                                   QStringLiteral("IT-advanced"), QStringLiteral("IT-full")};

const QStringList kViesCountries = {
    QStringLiteral("AT"), QStringLiteral("BE"), QStringLiteral("BG"), QStringLiteral("CY"), QStringLiteral("CZ"),
    QStringLiteral("DE"), QStringLiteral("DK"), QStringLiteral("EE"), QStringLiteral("EL"), QStringLiteral("ES"),
    QStringLiteral("FI"), QStringLiteral("FR"), QStringLiteral("HR"), QStringLiteral("HU"), QStringLiteral("IE"),
    QStringLiteral("IT"), QStringLiteral("LT"), QStringLiteral("LU"), QStringLiteral("LV"), QStringLiteral("MT"),
    QStringLiteral("NL"), QStringLiteral("PL"), QStringLiteral("PT"), QStringLiteral("RO"), QStringLiteral("SE"),
    QStringLiteral("SI"), QStringLiteral("SK")};

const QStringList kReadableTypes = {QStringLiteral("application/pdf"), QStringLiteral("image/png"),
                                    QStringLiteral("image/webp"), QStringLiteral("image/jpeg")};

constexpr qsizetype kMaxDocumentBytes = 10 * 1024 * 1024;

QString withoutBlanks(QString s)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return s.remove(blanks);
}

QCoro::Task<QVariant> companyLookup(CallContext ctx, QVariant data)
{
    ctx.requireUid();
    const QVariantMap m = callable::map(data);
    callable::onlyKeys(m, {QStringLiteral("path"), QStringLiteral("id"), QStringLiteral("query")});
    const QString path = callable::text(m, QStringLiteral("path"), 20);
    if (!kCompanyPaths.contains(path))
        callable::invalid(QStringLiteral("Ricerca non prevista: %1.").arg(path));
    if (path == QLatin1String("IT-search")) {
        if (m.contains(QStringLiteral("id")))
            callable::invalid(QStringLiteral("La ricerca per testo non prende il campo id."));
        const QVariant q = m.value(QStringLiteral("query"));
        if (q.typeId() != QMetaType::QVariantMap)
            callable::invalid(QStringLiteral("Il campo query deve contenere il testo da cercare."));
        const QVariantMap query = q.toMap();
        callable::onlyKeys(query, {QStringLiteral("query")});
        const QString text = callable::text(query, QStringLiteral("query"), 200);
        if (text.size() < 2)
            callable::invalid(QStringLiteral("Scrivi almeno due caratteri da cercare."));
    } else {
        if (m.contains(QStringLiteral("query")))
            callable::invalid(QStringLiteral("La ricerca per partita IVA non prende il campo query."));
        static const QRegularExpression id(QStringLiteral("^[A-Za-z0-9]{2,32}$"));
        if (!id.match(withoutBlanks(callable::text(m, QStringLiteral("id"), 64))).hasMatch())
            callable::invalid(QStringLiteral("La partita IVA contiene caratteri non validi."));
    }
    callable::error(QStringLiteral("unavailable"),
                    QStringLiteral("Il registro imprese non è raggiungibile senza il servizio online."));
    co_return QVariant();
}

QCoro::Task<QVariant> verificaVies(CallContext ctx, QVariant data)
{
    ctx.requireUid();
    const QVariantMap m = callable::map(data);
    callable::onlyKeys(m, {QStringLiteral("paese"), QStringLiteral("partitaIva")});
    const QString paese = callable::text(m, QStringLiteral("paese"), 2).toUpper();
    if (!kViesCountries.contains(paese))
        callable::invalid(QStringLiteral("Paese non presente in VIES: %1.").arg(paese));
    static const QRegularExpression vat(QStringLiteral("^[A-Za-z0-9+*]{2,12}$"));
    if (!vat.match(withoutBlanks(callable::text(m, QStringLiteral("partitaIva"), 30))).hasMatch())
        callable::invalid(QStringLiteral("Partita IVA non valida per la verifica VIES."));
    callable::error(QStringLiteral("unavailable"),
                    QStringLiteral("La verifica VIES richiede il servizio online, non disponibile in questa installazione."));
    co_return QVariant();
}

QCoro::Task<QVariant> parseVisura(CallContext ctx, QVariant data)
{
    ctx.requireUid();
    const QVariantMap m = callable::map(data);
    callable::onlyKeys(m, {QStringLiteral("dataBase64"), QStringLiteral("mimeType")});
    const QString mime = callable::text(m, QStringLiteral("mimeType"), 40);
    if (!kReadableTypes.contains(mime))
        callable::invalid(QStringLiteral("Tipo di file non supportato: usa un PDF o un'immagine."));
    const QVariant b64 = m.value(QStringLiteral("dataBase64"));
    if (b64.typeId() != QMetaType::QString || b64.toString().isEmpty())
        callable::invalid(QStringLiteral("Il documento è vuoto."));
    if (b64.toString().size() > (kMaxDocumentBytes / 3 + 1) * 4)
        callable::invalid(QStringLiteral("Il documento è troppo grande (massimo 10 MB)."));
    const auto bytes = QByteArray::fromBase64Encoding(b64.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes || bytes.decoded.isEmpty())
        callable::invalid(QStringLiteral("Il documento non è codificato correttamente."));
    callable::error(QStringLiteral("unavailable"),
                    QStringLiteral("La lettura dei documenti richiede il servizio online, non disponibile in questa installazione."));
    co_return QVariant();
}

} // namespace

void registerLookupCallables(LocalFunctionsEngine &engine)
{
    engine.registerCallable(QStringLiteral("companyLookup"), companyLookup);
    engine.registerCallable(QStringLiteral("verificaVies"), verificaVies);
    engine.registerCallable(QStringLiteral("parseVisura"), parseVisura);
}
