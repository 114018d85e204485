#include "models/cliente_fattura.h"

namespace {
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
    const QString paese = nazione.trimmed().toUpper();
    m.insert(QStringLiteral("nazione"), paese.isEmpty() ? QStringLiteral("IT") : paese);
    const QString codice = codiceDestinatario.trimmed();
    m.insert(QStringLiteral("codiceDestinatario"), codice.isEmpty() ? QStringLiteral("0000000") : codice);
    inserisciSePieno(m, QStringLiteral("pec"), pec);
    return m;
}
