#pragma once
// The user's invoice archive, users/{uid}/fatture: a year of records as a
// live list, the flat-rate revenue of a year, the ids of issued invoices,
// the rebuild from the register of issued invoices and single-record writes.
#include "app_export.h"

#include "models/fattura_doc.h"
#include "models/incasso.h"
#include "models/scadenza_fattura.h"

#include "platform/store/document_store.h"
#include "platform/stream.h"
#include "platform/testable.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

class VT_APP_EXPORT FattureService {
public:
    static FattureService &instance();

    // Records dated from local midnight of 1 January of anno (inclusive) to
    // that of the next year (exclusive), newest first. One empty list without
    // a signed-in user; a record that cannot be read is left out and logged,
    // a failing query is an error of the stream.
    Stream<QList<FatturaDoc>> watchAnno(int anno) const;

    // The revenue of a flat-rate year, which is the money received in it,
    // each sum once: the payments of that year with a known date; the money
    // the register's documents (pagateRegistro: invoices and credit notes
    // paid in the year, as the cash journal reads them) bring in that year,
    // on the dates the journal lists it (partial payments, the rest, the
    // payment in full), unless a payment already carries the invoice's
    // number; and every issued archive record's taxable amount (its total
    // when the taxable is about 0) unless a payment already carries its
    // number or the register's document for the same invoice counted it.
    // Credit notes always count, with their sign.
    static double ricaviForfettario(const QList<Incasso> &incassi, const QList<FatturaDoc> &fatture, int anno,
                                    const QList<ScadenzaFattura> &pagateRegistro = {});
    // One amount that revenue counts, as a list shows it.
    struct VoceRicavo {
        std::optional<QDateTime> data;
        QString descrizione;
        QString fonte;
        double importo = 0; // a credit note's is negative
    };
    // Every amount ricaviForfettario adds, in the order it adds them.
    static QList<VoceRicavo> vociRicaviForfettario(const QList<Incasso> &incassi, const QList<FatturaDoc> &fatture,
                                                   int anno, const QList<ScadenzaFattura> &pagateRegistro = {});

    // em_<year>_<number> for TD01, em_<year>_<type>_<number> for other types;
    // the number cleaned to letters, digits, "_" and "-", or the date's epoch
    // milliseconds when it cleans to nothing.
    static QString idEmessa(const QDateTime &data, const QString &numero,
                            const QString &tipoDocumento = QStringLiteral("TD01"));

    // Writes the archive mirror of each register entry that counts as issued
    // and returns how many it wrote. Stops at the first failure (the records
    // written before it stay).
    QCoro::Task<int> ricostruisciDaEmesse(QList<QVariantMap> emesse) const;

    // Merges doc's keys into the record id, creating it when missing; the
    // keys of other writers (paid state, partial payments, cost centre,
    // backend keys) and the creation time stay. A record at id that holds a
    // different number is another invoice whose id happens to coincide: it
    // is kept, and doc goes under the first free "id~N" (logged). Returns the
    // id written.
    QCoro::Task<QString> setConId(QString id, FatturaDoc doc) const;
    QCoro::Task<void> add(FatturaDoc doc) const;
    QCoro::Task<void> remove(QString id) const;
    // False also when the read fails.
    QCoro::Task<bool> esiste(QString id) const;

    // The collection of the invoice records, for the readers outside this class.
    static CollectionReference fatture(const QString &uid) { return _fatture(uid); }
    // Its name, under the user's document.
    static QString collezione() { return QStringLiteral("fatture"); }

    // ---- internals shared with the mirror written at sending, and the tests -------------
    // The mirror of one register entry; none when the entry is not to be
    // mirrored. Throws TypeError when its amounts are not numbers.
    static std::optional<FatturaDoc> _specchioDi(const QVariantMap &voce);
    // The same place as the document read there (not existing when free):
    // a duplicate check reads it once.
    QCoro::Task<DocumentSnapshot> postoLibero(QString id, std::optional<QString> numero) const;

private:
    VT_TESTABLE(FattureServiceTest);
    // The id at which a record with this number may be written: id itself or
    // its first "~N" variant that is free or holds the same number. For
    // writers that cannot go through setConId (a batch).
    QCoro::Task<QString> _idLibero(QString id, std::optional<QString> numero) const;
    static CollectionReference _fatture(const QString &uid);
    FattureService() = default;
};
