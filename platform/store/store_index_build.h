#pragma once
// Field indexes made off the UI thread: a worker thread, with a connection
// of its own to the data file, reads every document of the collection in
// one read transaction and writes their keys in short write transactions
// (a commit of the engine meanwhile waits for one of those at most). The
// fields stay unregistered while it works, so the engine's writes do not
// keep them yet: the engine finishes the job on its own thread, indexing
// again the documents written meanwhile (Job::touched) and registering the
// fields in one transaction.
#include "query_plan.h"

#include <QFuture>
#include <QSet>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace store_index_build {

// How the worker's part ended: an empty code when it wrote every key.
struct Outcome {
    QString code;
    QString message;
};

struct Job {
    qint64 coll = 0;
    QList<QueryPlan::Field> fields;
    // From here on, the engine's thread only.
    QSet<QString> touched; // documents committed while the worker ran
    QFuture<Outcome> done;
    bool finished = false; // the engine took the outcome over
    Outcome result;
    // Set by the engine when it closes; the worker stops at the next row or block.
    std::atomic<bool> cancelled{false};
};

// Starts the worker on the job's collection and fields. pageLimit is the
// engine's simulated full disk, if any.
QFuture<Outcome> start(const QString &dataFile, std::shared_ptr<Job> job, std::optional<qint64> pageLimit);

// For tests: while held, workers stop between reading the documents and
// writing their keys (writes committed then are the ones the engine must
// index again). wake() lets cancelled ones end.
void hold(bool held);
int held(); // workers waiting now
void wake();

// The sort key of each field a document holds, read from its stored form:
// (field index, key).
QList<std::pair<int, QByteArray>> keysOf(const char *bytes, qsizetype size, const QList<QueryPlan::Field> &fields);

} // namespace store_index_build
