/*
 * Turns a receipt picture into an amount, a VAT figure, a date and a merchant. The picked file is
 * first prepared for sending, then the backend call returns a map that becomes a SpesaResult.
 * Picking and reading are separate calls: the document that pick returns is what analyze expects,
 * and no state is kept between them.
 */
#include "services/cassa/spesa_import_service.h"
#include "services/dati_callable.h"

#include "models/valori.h"
#include "services/backend/fn_call.h"

#include "platform/device/file_dialogs.h"
#include "platform/platform.h"

#include <QBuffer>
#include <QImage>

namespace {

// The first parse that succeeds wins: date and time with milliseconds, then without, then a bare
// date such as "2024-03-05", taken as the start of that day in local time. Text that fits none of
// them gives no date instead of an error.
std::optional<QDateTime> dataSpesaDa(const QVariant &v)
{
    if (valori::nullo(v))
        return std::nullopt;
    const QString s = valori::comeTesto(v).trimmed();
    QDateTime dt = QDateTime::fromString(s, Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime::fromString(s, Qt::ISODate);
    if (!dt.isValid()) {
        const QDate d = QDate::fromString(s, Qt::ISODate);
        if (d.isValid())
            dt = d.startOfDay();
    }
    if (!dt.isValid())
        return std::nullopt;
    return dt;
}

} // namespace

SpesaResult SpesaResult::fromMap(const QVariantMap &m)
{
    SpesaResult r;
    r.importo = valori::doubleOpt(m, QStringLiteral("importo"));
    r.iva = valori::doubleOpt(m, QStringLiteral("iva"));
    valori::doubleOpt(m, QStringLiteral("imponibile")); // checked, not kept
    r.data = dataSpesaDa(m.value(QStringLiteral("data")));
    const QVariant esercente = m.value(QStringLiteral("esercente"));
    if (!valori::nullo(esercente))
        r.esercente = valori::comeTesto(esercente);
    return r;
}

SpesaImportService &SpesaImportService::instance()
{
    static SpesaImportService s;
    return s;
}

bool SpesaImportService::fotocameraDisponibile()
{
    return false;
}

PickedDoc SpesaImportService::_preparaFoto(const QString &nomeFile, const QByteArray &bytes)
{
    const QString nome = nomeFile.toLower();
    PickedDoc doc;
    const char *formato = "JPEG";
    if (nome.endsWith(QLatin1String(".png"))) {
        doc.mimeType = QStringLiteral("image/png");
        doc.extension = QStringLiteral("png");
        formato = "PNG";
    } else if (nome.endsWith(QLatin1String(".webp"))) {
        doc.mimeType = QStringLiteral("image/webp");
        doc.extension = QStringLiteral("webp");
        formato = "WEBP";
    } else {
        doc.mimeType = QStringLiteral("image/jpeg");
        doc.extension = QStringLiteral("jpg");
    }
    // The original bytes go in first, so each return below leaves a document that can be sent.
    doc.bytes = bytes;
    QImage img;
    if (!img.loadFromData(bytes))
        return doc;
    const bool jpeg = doc.mimeType == QLatin1String("image/jpeg");
    // Only the width counts: 4000x3000 becomes 2000x1500, while 1500x6000 keeps its size. A narrow
    // PNG or WEBP leaves untouched, but a narrow JPEG is still encoded again at kQualita.
    const bool troppoLarga = img.width() > kLarghezzaMax;
    if (!troppoLarga && !jpeg)
        return doc;
    if (troppoLarga)
        img = img.scaledToWidth(kLarghezzaMax, Qt::SmoothTransformation);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    // When encoding fails or gives nothing, the original bytes stay in place.
    if (img.save(&buffer, formato, jpeg ? kQualita : -1) && !out.isEmpty())
        doc.bytes = out;
    return doc;
}

QCoro::Task<std::optional<PickedDoc>> SpesaImportService::pick(SorgenteFoto sorgente) const
{
    // No camera on the desktop: both choices go through the image picker.
    Q_UNUSED(sorgente);
    const QString titolo = QStringLiteral("Scegli la foto dello scontrino");
    const std::optional<PickedFile> file = co_await Platform::fileDialogs().pickImage(titolo);
    if (!file)
        co_return std::nullopt;
    co_return _preparaFoto(file->name, file->bytes);
}

// The document is taken by value so that the coroutine owns it while suspended.
QCoro::Task<SpesaResult> SpesaImportService::analyze(PickedDoc doc) const
{
    const QVariantMap dati = co_await datiCallableInDisparte(doc);
    const QVariant r = co_await callFn(QStringLiteral("parseSpesa"), dati);
    co_return SpesaResult::fromMap(valori::risultatoMappa(r, QStringLiteral("parseSpesa")));
}
