#pragma once
// An incoming payment of the user's collection users/{uid}/incassi: money
// received by card, cash, transfer or online, the payment of an issued
// e-invoice, or a vending-machine receipt. The one definition of the stored
// format: the app and the backend both write it.
#include "app_export.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <optional>

class DocumentSnapshot;

// Where the money came from, in this order.
enum class FonteIncasso { sdi, contanti, pos, bonifico, corrispettivoVending, online };

// The label each source is stored (and shown) under.
inline const QMap<FonteIncasso, QString> etichetteFonte{
    {FonteIncasso::sdi, QStringLiteral("SdI")},
    {FonteIncasso::contanti, QStringLiteral("Contanti")},
    {FonteIncasso::pos, QStringLiteral("POS")},
    {FonteIncasso::bonifico, QStringLiteral("Bonifico")},
    {FonteIncasso::corrispettivoVending, QStringLiteral("Corrispettivi Vending Machine")},
    {FonteIncasso::online, QStringLiteral("Pagamenti online")},
};

struct VT_APP_EXPORT Incasso {
    QString id; // never written into the document; empty before it is stored
    double importo = 0;
    FonteIncasso fonte = FonteIncasso::pos;
    QDateTime data; // dataIgnota when the stored date is unreadable
    std::optional<QString> descrizione;
    std::optional<QString> numeroFattura; // the invoice it settles
    bool importatoSdi = false;
    // Who wrote it: "manuale", "ai", the backend's "corvela" and
    // "corrispettivo_vm", or anything else.
    std::optional<QString> origine;
    bool dataNota = false;

    // The epoch moment as a local date-time.
    static QDateTime dataIgnota();

    // `importo` any number (0 when missing); `fonte` one of the six labels
    // exactly, else pos; `data` a timestamp, a date-time or an ISO-8601
    // text, else dataIgnota with dataNota false; texts text or null;
    // `importatoSdi` false when missing; the backend's `aliquota`,
    // `imponibile` and `iva` numbers when present (not kept). A value of
    // another kind throws TypeError.
    static Incasso fromDoc(const DocumentSnapshot &doc);
    static Incasso fromMap(const QString &id, const QVariantMap &m);

    // The seven data keys, every one written (none as null), with
    // `createdAt` (toMap) or `updatedAt` (toUpdateMap) as server time.
    QVariantMap toMap() const;
    QVariantMap toUpdateMap() const;

    // Whether the user may edit or delete it: never the backend's vending
    // receipts; always the app's own records; the backend's others only
    // when they do not come from an e-invoice.
    bool modificabile() const;

    // The source of a stored label; none for any other text.
    static std::optional<FonteIncasso> fonteDa(const QString &etichetta);
};
