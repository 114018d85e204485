#include "prodotto_listino.h"

#include "valori.h"

#include "platform/store/document_store.h"

ProdottoListino ProdottoListino::fromDoc(const DocumentSnapshot &doc)
{
    return fromMap(doc.id(), doc.data());
}

ProdottoListino ProdottoListino::fromMap(const QString &id, const QVariantMap &d)
{
    using namespace valori;
    ProdottoListino p;
    p.id = id;
    p.codice = testoOpt(d, QStringLiteral("codice")).value_or(QString());
    p.descrizione = testoOpt(d, QStringLiteral("descrizione")).value_or(QString());
    p.prezzoUnitario = doubleOpt(d, QStringLiteral("prezzoUnitario")).value_or(0);
    p.aliquota = doubleOpt(d, QStringLiteral("aliquota")).value_or(22);
    p.unitaMisura = testoOpt(d, QStringLiteral("unitaMisura"));
    return p;
}

QVariantMap ProdottoListino::toMap() const
{
    return {
        {QStringLiteral("codice"), codice},
        {QStringLiteral("descrizione"), descrizione.trimmed()},
        {QStringLiteral("prezzoUnitario"), prezzoUnitario},
        {QStringLiteral("aliquota"), aliquota},
        {QStringLiteral("unitaMisura"), valori::valore(valori::pulito(unitaMisura))},
    };
}
