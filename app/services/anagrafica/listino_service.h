#pragma once
// The user's price list (users/{uid}/listino_prodotti) and the counter of
// its product codes (users/{uid}/meta/listino). Without a signed-in user the
// list is empty, the lookup gives none and writes fail with
// "unauthenticated".
#include "app_export.h"

#include "models/prodotto_listino.h"

#include "platform/store/document_store.h"
#include "platform/stream.h"
#include "platform/testable.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

class VT_APP_EXPORT ListinoService {
public:
    static ListinoService &instance();

    // Live, ordered by descrizione; a product stored in a shape that cannot
    // be read is left out and logged.
    Stream<QList<ProdottoListino>> streamProdotti() const;
    // An existing product (id set) is merged and returned as given; a new one
    // gets its code ("P0001" …, unless it has one) and is returned with its
    // new id and code.
    QCoro::Task<ProdottoListino> salva(ProdottoListino p) const;
    // Codes are never reused: the counter is not touched.
    QCoro::Task<void> elimina(QString id) const;
    // The product whose description equals the trimmed text exactly.
    QCoro::Task<std::optional<ProdottoListino>> cercaPerDescrizione(QString testo) const;
    // The backend writes the products itself; returns how many.
    QCoro::Task<int> importaDaFic() const;

    // Takes the next number from meta/listino in a transaction.
    QCoro::Task<QString> _nuovoCodice(QString uid) const;
    static CollectionReference _col(const QString &uid);
    static DocumentReference _meta(const QString &uid);

private:
    VT_TESTABLE(RegistryRecordsTest);
    // "P" and the number, at least four digits.
    static QString _codice(qint64 numero);
    ListinoService() = default;
};
