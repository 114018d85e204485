#include "prodotto_listino.h"

#include "campi_documento.h"

#include "platform/store/document_store.h"

ProdottoListino ProdottoListino::fromDoc(const DocumentSnapshot &doc)
{
    return fromMap(doc.id(), doc.data());
}

ProdottoListino ProdottoListino::fromMap(const QString &id, const QVariantMap &d)
{
    const auto v = [&d](const char *k) { return d.value(QString::fromLatin1(k)); };
    ProdottoListino p;
    p.id = id;
    p.codice = campi::testo(v("codice"), QStringLiteral("codice"));
    p.descrizione = campi::testo(v("descrizione"), QStringLiteral("descrizione"));
    p.prezzoUnitario = campi::decimale(v("prezzoUnitario"), QStringLiteral("prezzoUnitario"), 0);
    p.aliquota = campi::decimale(v("aliquota"), QStringLiteral("aliquota"), 22);
    p.unitaMisura = campi::testoOpz(v("unitaMisura"), QStringLiteral("unitaMisura"));
    return p;
}

QVariantMap ProdottoListino::toMap() const
{
    return {
        {QStringLiteral("codice"), codice},
        {QStringLiteral("descrizione"), descrizione.trimmed()},
        {QStringLiteral("prezzoUnitario"), prezzoUnitario},
        {QStringLiteral("aliquota"), aliquota},
        {QStringLiteral("unitaMisura"), campi::valore(campi::pulito(unitaMisura))},
    };
}
