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
#include <QByteArrayView>
#include <QList>
#include <QStringList>

class VT_PLATFORM_EXPORT QueryPlan {
public:
    struct Field {
        QString path;
        QStringList segments;
        QList<QByteArray> segmentsUtf8; // as stored map keys are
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
    // id as UTF-8, which is how ids compare. Packed in one block, the keys'
    // ends (a quint32 each) then the keys and the id: a large result holds
    // one allocation per document for them, not one per key.
    struct Position {
        QByteArray packed;
    };

    // Throws "invalid-argument" on a bad path, field, value or limit.
    static QueryPlan compile(const QuerySpec &def);

    QString collectionPath;
    QList<Field> fields;
    QList<Bound> bounds;
    QList<Order> orders; // complete: always ends with the document id
    int limit = -1;
    // Not empty: only ids after this one (UTF-8) match.
    QByteArray afterId;

    // Whether data matches; on a match, when asked, its position, with the
    // document's id (UTF-8).
    bool matches(const QVariantMap &data, QByteArrayView id, Position *position) const;
    // The same for a document, reading only the plan's fields: one in
    // stored form is not decoded.
    bool matches(const DocumentSnapshot &doc, QByteArrayView id, Position *position) const;
    // The same for a document's stored form, checked already (see
    // store_cbor::check()), reading each field once and nothing else.
    bool matchesStored(QByteArrayView stored, QByteArrayView id, Position *position) const;
    // <0, 0, >0 as a comes before, with, after b in the result.
    int compare(const Position &a, const Position &b) const;

    // A position's sort key of field i, and its id.
    QByteArrayView key(const Position &p, qsizetype field) const;
    QByteArrayView id(const Position &p) const;

private:
    // Keys are appended to a block laid out as Position's.
    QByteArray startKeys(qsizetype idSize) const;
    void endKey(QByteArray &block, qsizetype field) const;
    QByteArrayView keyIn(const QByteArray &block, qsizetype field) const;
    bool inBounds(QByteArray &block, QByteArrayView id, Position *position) const;
};

Q_DECLARE_TYPEINFO(QueryPlan::Position, Q_RELOCATABLE_TYPE);
