#pragma once
// What the registry services share: who is signed in, the failure of a write
// without a user, and the conversion of query results into records that
// skips (and logs) a document of the wrong shape instead of failing the list.
#include "app_export.h"

#include "platform/error.h"
#include "platform/store/document_store.h"

#include <QCoro/QCoroTask>

#include <QDebug>
#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <utility>

namespace dati_utente {

// The collection of the users' documents: each user's own collections are
// under users/<uid>/, each named by the service that keeps it.
inline QString collezioneUtenti()
{
    return QStringLiteral("users");
}

// The signed-in user's id, none when nobody is signed in.
VT_APP_EXPORT std::optional<QString> uid();

// The signed-in user's id; without one a write fails with "unauthenticated"
// rather than returning as if the record had been saved.
VT_APP_EXPORT QString uidPerScrivere();

// The document of a collection with exactly this id. Unlike
// CollectionReference::doc, an empty id is not a new generated one: the
// operation fails as an invalid path instead of touching a stray document.
VT_APP_EXPORT DocumentReference docConId(const CollectionReference &collezione, const QString &id);

// A stored document as a plain map: first `id`, then every stored key
// (a stored `id` replaces the document id).
VT_APP_EXPORT QVariantMap mappaDoc(const DocumentSnapshot &doc);

// Whether the mark document of a view kept by the store (at percorsoStato)
// says the view is at this format (its field campo). Read as the one-document collection it
// is: a query, like the lists' own reads.
VT_APP_EXPORT QCoro::Task<bool> vistaAlFormato(QString percorsoStato, qint64 formato,
                                               QString campo = QStringLiteral("formato"));

// Every document of the snapshot converted with conv, in order; a document
// that fails the conversion is left out and logged under log, the area's category.
template <typename T, typename F>
QList<T> converti(const QuerySnapshot &snap, F conv, const QLoggingCategory &log)
{
    QList<T> out;
    out.reserve(snap.size());
    for (const DocumentSnapshot &d : snap.docs) {
        try {
            out << conv(d);
        } catch (const std::exception &e) {
            qCWarning(log).noquote() << QStringLiteral("documento %1 ignorato: %2").arg(d.path(), errorText(e));
        }
    }
    return out;
}

// What convertiRicordando keeps between the lists of one listener: each
// document's record, with what it was read from.
template <typename T>
using Convertiti = QHash<QString, std::pair<DocumentSnapshot::Content, T>>;

// As converti, but a document read unchanged since the last call takes the
// record it gave then (gia, refilled with this snapshot's): a list handed
// again converts only the documents that changed. conv reads the fields with
// dataUncached(), so no document stays decoded behind its record.
template <typename T, typename F>
QList<T> convertiRicordando(const QuerySnapshot &snap, Convertiti<T> &gia, F conv, const QLoggingCategory &log)
{
    Convertiti<T> ora;
    ora.reserve(snap.size());
    QList<T> out = converti<T>(
        snap,
        [&](const DocumentSnapshot &d) -> T {
            const QString id = d.id();
            DocumentSnapshot::Content letto = d.content();
            if (const auto it = gia.constFind(id); it != gia.cend() && it->first.same(letto)) {
                ora.insert(id, *it);
                return it->second;
            }
            T record = conv(d);
            ora.insert(id, {std::move(letto), record});
            return record;
        },
        log);
    gia = std::move(ora);
    return out;
}

} // namespace dati_utente
