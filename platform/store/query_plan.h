#pragma once
// A query checked and reduced to sort-key bounds and an order. The SQL of
// the local engine and the in-memory patching of live queries both work
// from it, on the same sort keys, so they order and filter alike:
// - a filter matches only values of its own type rank ("x > 5" never
//   matches text);
// - a document lacking a filtered or ordered field is left out;
// - range-filtered fields missing from the order are ordered after it, and
//   ties end on the document id in the direction of the last order.
#include "document_store.h"

#include "../platform_export.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

class VT_PLATFORM_EXPORT QueryPlan {
public:
    struct Field {
        QString path;
        QStringList segments;
    };
    // low <= key <= high, each end inclusive or not.
    struct Bound {
        int field = 0;
        QByteArray low;
        bool lowInclusive = true;
        QByteArray high;
        bool highInclusive = false;
    };
    struct Order {
        int field = -1; // -1: the document id
        bool descending = false;
    };
    // One document as a plan sees it: its sort keys (one per field) and its
    // id as UTF-8, which is how ids compare.
    struct Position {
        QList<QByteArray> keys;
        QByteArray id;
    };

    // Throws "invalid-argument" on a bad path, field, value or limit.
    static QueryPlan compile(const QuerySpec &def);

    QString collectionPath;
    QList<Field> fields;
    QList<Bound> bounds;
    QList<Order> orders; // complete: always ends with the document id
    int limit = -1;

    // Whether data matches; on a match fills keys with the field sort keys.
    bool matches(const QVariantMap &data, QList<QByteArray> *keys) const;
    // The same for a document, reading only the plan's fields: one in
    // stored form is not decoded.
    bool matches(const DocumentSnapshot &doc, QList<QByteArray> *keys) const;
    // The same for a document's stored form, checked already (see
    // store_cbor::check()), reading each field once and nothing else.
    bool matchesStored(const QByteArray &stored, QList<QByteArray> *keys) const;
    // <0, 0, >0 as a comes before, with, after b in the result.
    int compare(const Position &a, const Position &b) const;

private:
    bool inBounds(QList<QByteArray> &k, QList<QByteArray> *keys) const;
};
