#include "models/versamento.h"

#include "models/valori.h"

#include "platform/clock.h"
#include "platform/store/document_store.h"

QString chiaveDestinazione(DestinazioneVersamento d)
{
    switch (d) {
    case DestinazioneVersamento::imposte:
        return QStringLiteral("imposte");
    case DestinazioneVersamento::contributi:
        return QStringLiteral("contributi");
    case DestinazioneVersamento::generico:
        break;
    }
    return QStringLiteral("generico");
}

QString etichettaDestinazione(DestinazioneVersamento d)
{
    switch (d) {
    case DestinazioneVersamento::imposte:
        return QStringLiteral("Imposte");
    case DestinazioneVersamento::contributi:
        return QStringLiteral("Contributi");
    case DestinazioneVersamento::generico:
        break;
    }
    return QStringLiteral("Non lo so / entrambe");
}

QList<DestinazioneVersamento> tutteLeDestinazioni()
{
    return {DestinazioneVersamento::imposte, DestinazioneVersamento::contributi, DestinazioneVersamento::generico};
}

std::optional<DestinazioneVersamento> Versamento::_destinazioneDa(const QVariant &valore)
{
    if (!valori::testo(valore))
        return std::nullopt;
    const QString t = valore.toString();
    for (DestinazioneVersamento d : tutteLeDestinazioni())
        if (chiaveDestinazione(d) == t)
            return d;
    return std::nullopt;
}

Versamento Versamento::fromDoc(const DocumentSnapshot &doc)
{
    return fromMap(doc.id(), doc.data());
}

Versamento Versamento::fromMap(std::optional<QString> id, const QVariantMap &m)
{
    Versamento v;
    v.id = std::move(id);
    v.importo = valori::doubleOpt(m, QStringLiteral("importo")).value_or(0.0);
    const QVariant data = m.value(QStringLiteral("data"));
    // Only a timestamp is a date here; anything else reads as now (the year
    // query never lists such a document anyway).
    if (data.typeId() == QMetaType::QDateTime && data.toDateTime().isValid())
        v.data = data.toDateTime();
    else
        v.data = Clock::instance().now();
    const QVariant nota = m.value(QStringLiteral("nota"));
    if (valori::testo(nota))
        v.nota = nota.toString();
    v.destinazione = _destinazioneDa(m.value(QStringLiteral("destinazione")));
    return v;
}

QVariantMap Versamento::toMap() const
{
    QVariantMap m{
        {QStringLiteral("importo"), importo},
        {QStringLiteral("data"), data},
        {QStringLiteral("creatoIl"), FieldValue::serverTimestamp()},
    };
    if (const auto n = valori::pulito(nota))
        m.insert(QStringLiteral("nota"), *n);
    if (destinazione && *destinazione != DestinazioneVersamento::generico)
        m.insert(QStringLiteral("destinazione"), chiaveDestinazione(*destinazione));
    return m;
}
