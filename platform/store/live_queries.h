#pragma once
// The live documents and queries of one engine. Query listeners are indexed
// by collection; a commit hands over only the documents it changed, and each
// listener of their collection tests just those, patching its cached result
// instead of re-running the query. A listener emits once per commit that
// changes its result (a 500-write batch is one emission). Only a limited
// result that loses a member, and so may need the next one, runs its query
// again. Listeners of one collection share their documents, kept in stored
// form: the filter and the ordering keys read them without keeping them decoded.
#include "document_store.h"
#include "query_plan.h"

#include "../stream.h"

#include <QHash>
#include <QList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class LiveQueries {
public:
    using Canceller = std::function<void()>;

    // One document changed by a commit.
    struct Change {
        QString path;
        QString collectionPath;
        QString id;
        qint64 version = 0;
        std::optional<QVariantMap> before;
        std::optional<QVariantMap> after;
    };
    // One document of a query result, in result order.
    struct Row {
        QString id;
        qint64 version = 0;
        DocumentSnapshot snapshot;
        // Worked out by place() where the row is read (off the UI thread for
        // a large read): whether the plan matches it, and its position in
        // the plan's order.
        bool placed = false;
        bool matches = false;
        QueryPlan::Position position;
    };
    // Reads only the plan's fields: a document in stored form stays so.
    static void place(const QueryPlan &plan, Row &row);

    // A document of a collection held by live results, shared by them. Its
    // content alone: its path is the collection's and its key, and a large
    // result holds tens of thousands.
    struct Held {
        qint64 version = 0;
        DocumentSnapshot::Content content;
        // The listeners whose result holds it: one lookup of the id tells
        // both the document and the membership. Documents held by the same
        // listeners share one list.
        QList<quint64> holders;
    };
    // A live query's result laid out for its listener by prepare(), where
    // its rows are read (off the UI thread for a large read). Keyed, when
    // no other listener of the collection held documents as the read
    // began: the documents by id too, which the listener takes over whole,
    // without a step per row, if that is still so.
    struct Prepared {
        quint64 listener = 0;
        bool keyed = false;
        // In result order, in parallel.
        QList<QueryPlan::Position> positions;
        QList<DocumentSnapshot> docs;
        QList<QString> ids;
        QList<qint64> versions;
        QHash<QString, Held> held; // when keyed: by id, each held by the listener
    };
    // Touches nothing of a LiveQueries: runs on any thread. The rows that
    // the plan does not match are left out; the others are taken from the
    // front, each freed once laid out.
    static Prepared prepare(const QueryPlan &plan, quint64 listener, bool keyed, std::deque<Row> rows);
    // Whether listeners of the collection hold documents now.
    bool holdsDocuments(const QString &collectionPath) const;

    // Runs a plan against the stored data now, for a listener.
    using Runner = std::function<Prepared(const QueryPlan &, quint64 listener)>;
    // Whether the current caller may still read a path.
    using Access = std::function<bool(const QString &path)>;

    LiveQueries(Runner runner, Access access);
    ~LiveQueries();

    // Each row takes the document a listener already holds, if it has the
    // row's version: a decoded one is not decoded again.
    void share(const QString &collectionPath, QList<Row> &rows) const;

    quint64 addDocument(const QString &path, bool elevated, std::shared_ptr<StreamSink<DocumentSnapshot>> sink,
                        DocumentSnapshot initial);
    // The id of a query listener to come: its first result is prepared
    // for it before addQuery().
    quint64 reserveId() { return m_nextId++; }
    // Under the id the initial result was prepared for.
    quint64 addQuery(QueryPlan plan, bool elevated, std::shared_ptr<StreamSink<QuerySnapshot>> sink, Prepared initial);
    void remove(quint64 id);

    void notify(const QList<Change> &changes);
    // Ends every stream (the engine is closing).
    void closeAll();

    int listenerCount() const { return int(m_docListeners.size() + m_queryListeners.size()); }

private:
    struct DocListener;
    struct QueryListener;
    struct Collection;

    // Adds a listener to documents' holder lists: those that had the same
    // holders go on sharing one list, not one list each.
    struct AddHolder {
        explicit AddHolder(quint64 l) : listener(l) {}
        void operator()(QList<quint64> &holders);
        quint64 listener;
        bool started = false;
        QList<quint64> from;
        QList<quint64> to;
    };

    void setRows(QueryListener &l, Prepared result);
    static DocumentSnapshot retain(Collection &c, AddHolder &add, const QString &collectionPath, const QString &id,
                                   DocumentSnapshot snapshot, qint64 version);
    // The listener no longer holds the document; one that no listener holds
    // any more leaves the collection (into given, when set, to be freed there).
    static void release(Collection &c, quint64 listener, const QString &id, std::vector<Held> *given = nullptr);
    // A listener leaving with more documents than this frees them on a pool thread.
    static constexpr qsizetype kFreedHere = 2000;
    static bool holds(const Collection &c, quint64 listener, const QString &id);
    void patch(QueryListener &l, Collection &c, const Change &change, const QByteArray &idUtf8);
    bool allowed(bool elevated, const QString &path) const;

    Runner m_runner;
    Access m_access;
    quint64 m_nextId = 1;
    QHash<quint64, std::shared_ptr<DocListener>> m_docListeners;
    QHash<quint64, std::shared_ptr<QueryListener>> m_queryListeners;
    QHash<QString, QList<quint64>> m_docsByPath;
    QHash<QString, std::shared_ptr<Collection>> m_collections;
};
