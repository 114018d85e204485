/*
 * Composes the payment reminder and receipt texts for an invoice, and the mailto and WhatsApp
 * links that carry them. Every function computes from its arguments alone and sends nothing: a
 * caller builds the text, then hands it to a link builder, which percent-encodes it. Payment
 * details, tax code and PEC come from the row's payload, so a row whose payload was not loaded
 * first gives texts and links without them rather than an error.
 */
#include "services/fatture/solleciti.h"
#include "utils/data_italiana.h"

#include "utils/numero_italiano.h"

#include <QLocale>
#include <QRegularExpression>

namespace Solleciti {

namespace {

const QString kTrattino = QStringLiteral("\u2014");

QString cliente(const ScadenzaFattura &f)
{
    return f.controparte.isEmpty() ? QStringLiteral("Cliente") : f.controparte;
}

QString numeroSolleciti(const ScadenzaFattura &f)
{
    return f.numero ? *f.numero : kTrattino;
}

// The amount a receipt confirms. A paid invoice gives the full amount due, whatever its partial
// payments add up to; an open one gives the partial payments, so 300 received against 1000 due
// confirms 300. With none recorded it falls back to the amount due.
QString incassato(const ScadenzaFattura &f)
{
    if (f.pagata)
        return euro2(f.importoDovuto());
    const double acconti = f.totaleAcconti();
    return euro2(acconti > 0 ? acconti : f.importoDovuto());
}

// A missing payload, a missing key and a value that is no map all give an empty map, so callers
// can chain value() without checks and end up with empty text.
QVariantMap sottoMappa(const ScadenzaFattura &f, const char *chiave)
{
    if (!f.payload)
        return {};
    const QVariant v = f.payload->value(QLatin1String(chiave));
    return v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap{};
}

bool haCessionario(const ScadenzaFattura &f)
{
    return f.payload && f.payload->value(QStringLiteral("cessionario")).typeId() == QMetaType::QVariantMap;
}

// Escapes everything but unreserved characters: an "&" in a client's name becomes %26 and a line
// break %0A, so neither can end the query parameter. The result is pure ASCII, hence fromLatin1
// loses nothing.
QString percento(const QString &testo)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(testo));
}

} // namespace

QString _corpoSollecito(const ScadenzaFattura &f, const std::optional<QString> &pagamento, bool formale)
{
    // Blank payment details count as none, which leaves out the whole sentence instead of printing
    // it without a value.
    const bool conPagamento = pagamento && !pagamento->trimmed().isEmpty();
    if (formale) {
        // The arguments go in through a single arg() call, which substitutes them in one pass: a
        // client's name that contains "%2" stays as it is. Chained calls would replace it. The
        // amount is what is left to pay, not the invoice's total.
        QString t =
            QStringLiteral("Gentile %1,\n\nle ricordiamo cortesemente che la fattura n. %2 del %3, di importo %4 "
                           "con scadenza %5, risulta ancora da saldare.\n\n")
                .arg(cliente(f), numeroSolleciti(f), DataItaliana::testoGiorno(f.data), euro2(f.residuo()),
                     DataItaliana::testoGiorno(f.scadenza));
        if (conPagamento)
            t += QStringLiteral("Per il pagamento: %1\n\n").arg(*pagamento);
        t += QStringLiteral("La preghiamo di provvedere al pagamento appena possibile. Se ha già effettuato il "
                            "versamento, consideri questo messaggio come non inviato e ci scusiamo per il disturbo."
                            "\n\nRestiamo a disposizione per qualsiasi chiarimento.\n\nCordiali saluti");
        return t;
    }
    QString t = QStringLiteral("Buongiorno %1, le ricordo che la fattura n. %2 del %3 di %4 (scadenza %5) risulta "
                               "ancora da saldare. Può provvedere appena possibile? ")
                    .arg(cliente(f), numeroSolleciti(f), DataItaliana::testoGiorno(f.data), euro2(f.residuo()),
                         DataItaliana::testoGiorno(f.scadenza));
    if (conPagamento)
        t += QStringLiteral("Per il pagamento: %1. ").arg(*pagamento);
    t += QStringLiteral("Se ha già pagato, ignori pure questo messaggio. Grazie!");
    return t;
}

QString _corpoRicevuta(const ScadenzaFattura &f, bool formale)
{
    if (formale)
        return QStringLiteral("Gentile %1,\n\nconfermiamo di aver ricevuto il pagamento della fattura n. %2 del %3, "
                              "di importo %4. La ringraziamo.\n\nRestiamo a disposizione per qualsiasi esigenza."
                              "\n\nCordiali saluti")
            .arg(cliente(f), numeroSolleciti(f), DataItaliana::testoGiorno(f.data), incassato(f));
    return QStringLiteral("Grazie %1! Confermo di aver ricevuto il pagamento della fattura n. %2 di %3. A presto!")
        .arg(cliente(f), numeroSolleciti(f), incassato(f));
}

QString _oggettoSollecito(const ScadenzaFattura &f)
{
    return QStringLiteral("Sollecito pagamento fattura n. ") + numeroSolleciti(f);
}

QString _oggettoRicevuta(const ScadenzaFattura &f)
{
    return QStringLiteral("Pagamento ricevuto \u2014 fattura n. ") + numeroSolleciti(f);
}

// None without an IBAN, even when a beneficiary is stored, since the name alone tells nobody where
// to pay.
std::optional<QString> _pagamentoDaPayload(const ScadenzaFattura &f)
{
    const QVariantMap pagamento = sottoMappa(f, "pagamento");
    const QString iban = pagamento.value(QStringLiteral("iban")).toString().trimmed();
    if (iban.isEmpty())
        return std::nullopt;
    QString riga = QStringLiteral("IBAN ") + _gruppi4(iban);
    const QString beneficiario = pagamento.value(QStringLiteral("beneficiario")).toString().trimmed();
    if (!beneficiario.isEmpty())
        riga += QStringLiteral(" \u2014 intestato a ") + beneficiario;
    return riga;
}

// Same line as _pagamentoDaPayload, but the IBAN is taken as the caller formatted it, without
// regrouping.
std::optional<QString> _pagamentoDaConto(const QString &ibanFormattato, const QString &intestatario)
{
    if (ibanFormattato.trimmed().isEmpty())
        return std::nullopt;
    QString riga = QStringLiteral("IBAN ") + ibanFormattato;
    if (!intestatario.trimmed().isEmpty())
        riga += QStringLiteral(" \u2014 intestato a ") + intestatario.trimmed();
    return riga;
}

std::optional<QString> _waNumero(const std::optional<QString> &telefono)
{
    if (!telefono)
        return std::nullopt;
    const QString t = telefono->trimmed();
    // Must be read from the text before the digits are filtered, as the filter drops the "+".
    const bool internazionale = t.startsWith(QLatin1Char('+')) || t.startsWith(QStringLiteral("00"));
    QString cifre;
    for (const QChar c : t)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            cifre += c;
    if (cifre.startsWith(QStringLiteral("00")))
        cifre = cifre.mid(2);
    if (cifre.isEmpty())
        return std::nullopt;
    // A national mobile number gets Italy's prefix: "333 1234567" becomes 393331234567. Longer
    // digits starting with 3 are taken to hold the prefix already, and a number typed with "+" or
    // "00" is never prefixed again.
    if (!internazionale && cifre.startsWith(QLatin1Char('3')) && cifre.size() <= 10)
        return QStringLiteral("39") + cifre;
    return cifre;
}

// Existing spacing is dropped first, so the groups do not depend on how the IBAN was typed: "it12x
// 3456" gives "IT12 X345 6", the last group being shorter.
QString _gruppi4(const QString &iban)
{
    QString compatto;
    for (const QChar c : iban)
        if (!c.isSpace())
            compatto += c;
    compatto = compatto.toUpper();
    QStringList gruppi;
    for (int i = 0; i < compatto.size(); i += 4)
        gruppi << compatto.mid(i, 4);
    return gruppi.join(QLatin1Char(' '));
}

// The payload's value wins over the row's own; a blank one counts as missing and falls through.
std::optional<QString> _piva(const ScadenzaFattura &f)
{
    if (haCessionario(f)) {
        const QString p = sottoMappa(f, "cessionario").value(QStringLiteral("piva")).toString().trimmed();
        if (!p.isEmpty())
            return p;
    }
    if (f.contropartePiva && !f.contropartePiva->trimmed().isEmpty())
        return f.contropartePiva->trimmed();
    return std::nullopt;
}

// None only when the field is missing or null; stored text comes back untrimmed, even if empty.
std::optional<QString> _cf(const ScadenzaFattura &f)
{
    const QVariant v = sottoMappa(f, "cessionario").value(QStringLiteral("codiceFiscale"));
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toString();
}

QString _pecPayload(const ScadenzaFattura &f)
{
    return sottoMappa(f, "cessionario").value(QStringLiteral("pec")).toString().trimmed();
}

bool _indirizzoSemplice(const QString &indirizzo)
{
    // An empty address is accepted: the link then opens a message without a recipient.
    if (indirizzo.isEmpty())
        return true;
    // No separators a mail program reads as another recipient or a header,
    // no blanks or controls, no percent signs it would decode.
    static const QRegularExpression semplice(QStringLiteral("^[^\\s?&,;%#<>\"()\\\\@:/]+@[^\\s?&,;%#<>\"()\\\\@:/]+$"));
    // The pattern alone would miss these: \s does not match invisible format characters such as
    // U+200B, and $ also matches before a final line break.
    for (const QChar c : indirizzo)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return false;
    return semplice.match(indirizzo).hasMatch();
}

std::optional<QUrl> linkEmail(const QString &indirizzo, const QString &oggetto, const QString &testo)
{
    if (!_indirizzoSemplice(indirizzo))
        return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(indirizzo, QUrl::DecodedMode);
    // The values are already encoded, and StrictMode keeps their escapes as they are.
    url.setQuery(QStringLiteral("subject=") + percento(oggetto) + QStringLiteral("&body=") + percento(testo),
                 QUrl::StrictMode);
    return url;
}

// Only the digits of numero are appended, directly to base, so base must end where the number
// belongs. Without a number the link carries just the text.
QUrl _linkWhatsApp(const QString &base, const std::optional<QString> &numero, const QString &testo)
{
    QString cifre;
    if (numero)
        for (const QChar c : *numero)
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                cifre += c;
    QUrl url(base + cifre, QUrl::StrictMode);
    url.setQuery(QStringLiteral("text=") + percento(testo), QUrl::StrictMode);
    return url;
}

} // namespace Solleciti
