#pragma once
// The user's incoming payments (users/{uid}/incassi): one calendar year as a
// live list, single-record writes, the guarded write of a payment imported
// from an invoice, and their sum. It holds no state.
#include "app_export.h"

#include "models/incasso.h"

#include "platform/store/document_store.h"
#include "platform/stream.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

class VT_APP_EXPORT IncassiService {
public:
    static IncassiService &instance();

    // Payments dated from local midnight of 1 January of anno (inclusive) to
    // that of the next year (exclusive), newest first. One empty list without
    // a signed-in user; a record that cannot be read is left out and logged,
    // a failing query is an error of the stream.
    Stream<QList<Incasso>> watchAnno(int anno) const;

    // A new document with an id chosen by the store (incasso.id is ignored).
    // Store errors reach the caller; without a signed-in user it fails with
    // "unauthenticated".
    QCoro::Task<void> add(Incasso incasso) const;
    // Rewrites the data keys of the existing document id (createdAt, the
    // cost centre and the backend's keys stay); "not-found" when it is gone.
    QCoro::Task<void> update(QString id, Incasso incasso) const;
    QCoro::Task<void> remove(QString id) const;

    // The payment of an imported e-invoice, written once: at id (see
    // idImportato), unless a document already stands there or, for records
    // written before such ids, a payment of the same year carries the same
    // invoice number with importatoSdi set. The check of id and the write
    // are one transaction. True when it wrote.
    QCoro::Task<bool> aggiungiImportato(QString id, Incasso incasso) const;

    // The imported payments aggiungiImportato checks against: their ids, and
    // the year and number of those whose date is known.
    struct Importati {
        QSet<QString> ids;
        QSet<QString> numeri;
        // Whether aggiungiImportato would find the payment there.
        bool contiene(const QString &id, const Incasso &incasso) const;
        void aggiungi(const QString &id, const Incasso &incasso);
    };
    // Every payment imported so far (one query), for a file of many invoices.
    QCoro::Task<Importati> importati() const;
    // Whether aggiungiImportato would find the payment there; writes nothing.
    QCoro::Task<bool> giaImportato(QString id, Incasso incasso) const;
    // Where aggiungiImportato writes a payment, and what.
    static DocumentReference rifImportato(const QString &uid, const QString &id);
    // "sdi_<issuer VAT digits, or x>_<year>_<number>": one path segment, the
    // number cleaned as the archive's ids clean it (the date's epoch
    // milliseconds when there is none).
    static QString idImportato(const QDateTime &data, const QString &numero, const QString &pivaEmittente);

    // The sum of importo, in list order from 0.
    static double totale(const QList<Incasso> &incassi);

    // The collection of the payments, for the readers outside this class.
    static CollectionReference incassi(const QString &uid) { return _incassi(uid); }
    // Its name, under the user's document.
    static QString collezione() { return QStringLiteral("incassi"); }

private:
    static CollectionReference _incassi(const QString &uid);
    IncassiService() = default;
};
