/*
 * Converts a registry customer between its stored document and the struct, and builds the short
 * line that identifies it in lists. Reading keeps texts as they are and fills in defaults for
 * missing ones; cleaning happens in toMap, on the way back to storage. A record read and written
 * again can therefore change, for instance by losing outer spaces.
 */
#include "cliente_anagrafica.h"

#include "valori.h"

#include "platform/store/document_store.h"

#include <QStringList>

ClienteAnagrafica ClienteAnagrafica::fromDoc(const DocumentSnapshot &doc)
{
    // The id comes from the document itself, not from its fields, and toMap does not write it.
    return fromMap(doc.id(), doc.data());
}

ClienteAnagrafica ClienteAnagrafica::fromMap(const QString &id, const QVariantMap &d)
{
    // Reads a required text. The default replaces a value that is missing, not one stored as "":
    // an empty nazione stays empty here and becomes "IT" in toMap.
    const auto t = [&d](const char *k, const QString &def = {}) {
        const QString key = QString::fromLatin1(k);
        return valori::testoOpt(d, key).value_or(def);
    };
    // Reads an optional text, keeping none distinct from an empty one.
    const auto o = [&d](const char *k) {
        const QString key = QString::fromLatin1(k);
        return valori::testoOpt(d, key);
    };
    ClienteAnagrafica c;
    c.id = id;
    c.denominazione = t("denominazione");
    c.piva = o("piva");
    c.codiceFiscale = o("codiceFiscale");
    c.indirizzo = t("indirizzo");
    c.cap = t("cap");
    c.comune = t("comune");
    c.provincia = t("provincia");
    c.nazione = t("nazione", QStringLiteral("IT"));
    c.codiceDestinatario = t("codiceDestinatario", QStringLiteral("0000000"));
    c.pec = o("pec");
    c.email = o("email");
    c.telefono = o("telefono");
    c.fonte = t("fonte", QStringLiteral("manuale"));
    return c;
}

QVariantMap ClienteAnagrafica::toMap() const
{
    // pulito turns a blank text into none and valore turns none into a stored null, so "  " is
    // written as null.
    const auto opz = [](const std::optional<QString> &s) { return valori::valore(valori::pulito(s)); };
    const QString naz = nazione.trimmed().toUpper();
    // Codes are capitals wherever they are read (the form, the invoice, its PDF).
    const QString dest = codiceDestinatario.trimmed().toUpper();
    // Upper-cased here because opz only trims.
    std::optional<QString> cf = codiceFiscale;
    if (cf)
        cf = cf->toUpper();
    return {
        {QStringLiteral("denominazione"), denominazione.trimmed()},
        {QStringLiteral("piva"), opz(piva)},
        {QStringLiteral("codiceFiscale"), opz(cf)},
        {QStringLiteral("indirizzo"), indirizzo.trimmed()},
        {QStringLiteral("cap"), cap.trimmed()},
        {QStringLiteral("comune"), comune.trimmed()},
        {QStringLiteral("provincia"), provincia.trimmed().toUpper()},
        {QStringLiteral("nazione"), naz.isEmpty() ? QStringLiteral("IT") : naz},
        {QStringLiteral("codiceDestinatario"), dest.isEmpty() ? QStringLiteral("0000000") : dest},
        {QStringLiteral("pec"), opz(pec)},
        {QStringLiteral("email"), opz(email)},
        {QStringLiteral("telefono"), opz(telefono)},
        {QStringLiteral("fonte"), fonte},
    };
}

// Gives for example "P.IVA 01234567890 · Roma (RM)". The tax code is used only when there is no
// VAT number, and a province without a town is not shown.
QString ClienteAnagrafica::sottotitolo() const
{
    QString identita;
    if (piva && !piva->isEmpty())
        identita = QStringLiteral("P.IVA ") + *piva;
    else if (codiceFiscale && !codiceFiscale->isEmpty())
        identita = QStringLiteral("CF ") + *codiceFiscale;

    QString luogo;
    if (!comune.isEmpty())
        luogo = provincia.isEmpty() ? comune : comune + QStringLiteral(" (") + provincia + QLatin1Char(')');

    // Empty parts are dropped before joining, so no separator is left hanging when one is missing.
    QStringList parti;
    for (const QString &p : {identita, luogo})
        if (!p.isEmpty())
            parti << p;
    return parti.join(QStringLiteral(" · "));
}
