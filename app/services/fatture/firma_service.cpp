/*
 * Sends a document out for signature through two backend callables and reads the signature state
 * back from the stored entry. chiediFirma renders the PDF first and then sends it inside the
 * request, while aggiornaStato sends only the document id. Neither returns the new state: that
 * comes from the entry's "firma" map, which StatoFirma::da turns into a typed value. An error
 * raised by a callable becomes a FirmaException with the callable's own message, or a fixed
 * sentence when that message is blank.
 */
#include "services/fatture/firma_service.h"
#include "utils/data_iso.h"

#include "models/valori.h"
#include "services/backend/fn_call.h"
#include "services/fatture/fattura_pdf_service.h"

#include "error.h"

FirmaException::FirmaException(QString messaggio) : m_messaggio(std::move(messaggio))
{
    // what() hands out a pointer into this string, so the converted text has to live as long as
    // the exception; a temporary would leave the pointer dangling.
    m_what = m_messaggio.toStdString();
}

std::optional<QDateTime> StatoFirma::_data(const QVariant &valore)
{
    if (valori::nullo(valore))
        return std::nullopt;
    // The store hands timestamps over as date-times.
    if (valore.typeId() == QMetaType::QDateTime) {
        const QDateTime t = valore.toDateTime();
        return t.isValid() ? std::optional<QDateTime>(t) : std::nullopt;
    }
    // Checked before toString, because QVariant would also turn a number into text and the parser
    // would then see digits that were never a date.
    if (valore.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString testo = valore.toString().trimmed();
    return DataIso::momento(testo);
}

std::optional<StatoFirma> StatoFirma::da(const QVariantMap &documento)
{
    const QVariant firma = documento.value(QStringLiteral("firma"));
    if (!valori::mappa(firma))
        return std::nullopt;
    const QVariantMap f = firma.toMap();
    // A missing or null key takes the fallback. A stato outside the three known words is kept as
    // stored, and then inAttesa, firmato and fallito are all false.
    const auto testo = [&f](const QString &chiave, const QString &seAssente) {
        const QVariant v = f.value(chiave);
        return valori::nullo(v) ? seAssente : valori::comeTesto(v);
    };
    StatoFirma s;
    s.stato = testo(QStringLiteral("stato"), QStringLiteral("in_attesa"));
    s.link = testo(QStringLiteral("link"), QString());
    s.destinatario = testo(QStringLiteral("destinatario"), QString());
    s.firmatoIl = _data(f.value(QStringLiteral("firmatoIl")));
    return s;
}

FirmaService &FirmaService::instance()
{
    static FirmaService s;
    return s;
}

namespace {

// The callable's message when it says something, else the fallback.
QString messaggioDi(const PlatformException &e, const QString &seVuoto)
{
    // Trimming serves only the test for blank; a message that says something is returned with its
    // spaces.
    return e.message().trimmed().isEmpty() ? seVuoto : e.message();
}

// The plugin name tells an error raised by the callable, whose message can be shown as it is, from
// other platform errors, whose text is not used directly.
bool erroreCallable(const PlatformException &e)
{
    return e.plugin() == QLatin1String("firebase_functions");
}

} // namespace

QCoro::Task<FirmaAvviata> FirmaService::chiediFirma(std::optional<QString> cellulare, QString documentoId,
                                                    std::optional<QString> email, LivelloFirma livello, QString nome,
                                                    QVariantMap payload, QString titolo) const
{
    OpzioniPdf opzioni;
    opzioni.fiscale = false;
    opzioni.trasmessa = false;
    // Stays outside the try below: inside it, a rendering failure would be reported as a signature
    // request that did not start.
    const QByteArray pdf = co_await FatturaPdfService::instance().genera(payload, titolo, opzioni);

    QVariantMap richiesta;
    richiesta.insert(QStringLiteral("documentoId"), documentoId);
    richiesta.insert(QStringLiteral("livello"),
                     livello == LivelloFirma::avanzata ? QStringLiteral("avanzata") : QStringLiteral("semplice"));
    richiesta.insert(QStringLiteral("titolo"), titolo);
    // Base64 carries the bytes as plain ASCII, so the Latin-1 conversion loses nothing. The text
    // is a third longer than the file: 300 KB of PDF become 400 KB in the request.
    richiesta.insert(QStringLiteral("pdfBase64"), QString::fromLatin1(pdf.toBase64()));
    // An absent e-mail or phone number goes out as empty text, so the key is present in every
    // request.
    richiesta.insert(QStringLiteral("email"), email.value_or(QString()));
    richiesta.insert(QStringLiteral("cellulare"), cellulare.value_or(QString()));
    richiesta.insert(QStringLiteral("nome"), nome);
    richiesta.insert(QStringLiteral("cognome"), QString());

    QVariant risposta;
    try {
        risposta = co_await callFn(QStringLiteral("richiediFirmaDocumento"), std::move(richiesta));
    } catch (const PlatformException &e) {
        // An exception thrown in one handler is not caught by the handler after it, so this one
        // reaches the caller without a second prefix.
        if (erroreCallable(e))
            throw FirmaException(messaggioDi(e, QStringLiteral("Firma non avviata.")));
        throw FirmaException(QStringLiteral("Firma non avviata: ") + userErrorText(e));
    } catch (const std::exception &e) {
        throw FirmaException(QStringLiteral("Firma non avviata: ") + userErrorText(e));
    }
    // Only the shape of the answer is checked; its keys are not read.
    if (!valori::mappa(risposta))
        throw FirmaException(QStringLiteral("Risposta non riconosciuta dal server."));
    co_return FirmaAvviata{};
}

QCoro::Task<bool> FirmaService::aggiornaStato(QString documentoId) const
{
    QVariant risposta;
    try {
        QVariantMap richiesta{{QStringLiteral("documentoId"), documentoId}};
        risposta = co_await callFn(QStringLiteral("aggiornaStatoFirma"), std::move(richiesta));
    } catch (const PlatformException &e) {
        if (erroreCallable(e))
            throw FirmaException(messaggioDi(e, QStringLiteral("Controllo non riuscito.")));
        // Unlike chiediFirma, a platform error from elsewhere goes on unchanged, so callers have
        // to expect more than FirmaException.
        throw;
    }
    if (!valori::mappa(risposta))
        co_return false;
    const QVariant cambiato = risposta.toMap().value(QStringLiteral("cambiato"));
    // The type is tested first because toBool would also accept a number or a text such as "1";
    // only a real boolean true counts as a change.
    co_return cambiato.typeId() == QMetaType::Bool &&cambiato.toBool();
}
