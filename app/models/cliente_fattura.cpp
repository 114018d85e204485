/*
 * Builds the customer block of the invoice payload from the texts held by the editor, normalising
 * them on the way and leaving the struct untouched. Required keys are inserted even when blank,
 * while the optional ones pass through inserisciSePieno.
 */
#include "models/cliente_fattura.h"

namespace {
// None and white space alone are treated alike: the key is not inserted at all, rather than set to
// null or "".
void inserisciSePieno(QVariantMap &m, const QString &chiave, const std::optional<QString> &valore)
{
    const QString t = valore.value_or(QString()).trimmed();
    if (!t.isEmpty())
        m.insert(chiave, t);
}
} // namespace

QVariantMap ClienteFattura::toCessionario() const
{
    QVariantMap m;
    m.insert(QStringLiteral("denominazione"), denominazione.trimmed());
    inserisciSePieno(m, QStringLiteral("piva"), piva);
    inserisciSePieno(m, QStringLiteral("codiceFiscale"), codiceFiscale);
    m.insert(QStringLiteral("indirizzo"), indirizzo.trimmed());
    m.insert(QStringLiteral("cap"), cap.trimmed());
    m.insert(QStringLiteral("comune"), comune.trimmed());
    m.insert(QStringLiteral("provincia"), provincia.trimmed().toUpper());
    // Trimmed and upper-cased before the comparisons, so " el " is recognised as "EL" and becomes
    // "GR".
    QString paese = nazione.trimmed().toUpper();
    if (paese.isEmpty())
        paese = QStringLiteral("IT");
    else if (paese == QLatin1String("EL"))
        paese = QStringLiteral("GR"); // the registry keys Greece by its VIES prefix; the address wants ISO 3166
    m.insert(QStringLiteral("nazione"), paese);
    const QString codice = codiceDestinatario.trimmed();
    m.insert(QStringLiteral("codiceDestinatario"), codice.isEmpty() ? QStringLiteral("0000000") : codice);
    inserisciSePieno(m, QStringLiteral("pec"), pec);
    return m;
}
