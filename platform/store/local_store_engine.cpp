#include "local_store_engine.h"

#include "access_rules.h"
#include "live_queries.h"
#include "platform/log_categorie.h"
#include "query_plan.h"
#include "row_checks.h"
#include "sqlite_db.h"
#include "store_cbor.h"
#include "store_error.h"
#include "store_index_build.h"
#include "store_indexes.h"
#include "store_limits.h"
#include "store_paths.h"
#include "store_reader.h"
#include "store_values.h"
#include "store_writes.h"

#include "../clock.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QPromise>
#include <QSet>
#include <QStorageInfo>
#include <QSysInfo>
#include <QThread>
#include <QThreadPool>
#include <QtEndian>

#include <QCoro/QCoroFuture>

#include <atomic>
#include <cmath>
#include <deque>
#include <limits>

#include <sqlite3.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <system_error>

namespace {

// "VTOR": marks the data file as ours, so a foreign SQLite file is refused.
constexpr qint64 kApplicationId = 0x56544F52;
constexpr qint64 kSchemaVersion = 1;
constexpr qint64 kNoPageLimit = 4294967294LL;
// A large read in the file's order lets the mapped pages it passed go
// after each such run of rows (a few MB of documents).
constexpr size_t kRowsBetweenDrops = 4096;
// The row ids of a read, a run of kRowsBetweenDrops rows at a time.
class RowIdRun {
public:
    void add(qint64 id)
    {
        rising += id > last ? 1 : 0;
        falling += id < last ? 1 : 0;
        last = id;
        lo = std::min(lo, id);
        hi = std::max(hi, id);
    }
    // At the end of a run: whether its rows came in order, clear of the
    // runs before it. Starts the next run.
    bool passedOnce()
    {
        const bool ordered = std::max(rising, falling) >= kRowsBetweenDrops * 9 / 10;
        const bool clear = hi < doneLo || lo > doneHi;
        doneLo = std::min(doneLo, lo);
        doneHi = std::max(doneHi, hi);
        rising = falling = 0;
        lo = std::numeric_limits<qint64>::max();
        hi = std::numeric_limits<qint64>::min();
        return ordered && clear;
    }

private:
    qint64 last = -1;
    size_t rising = 0;
    size_t falling = 0;
    qint64 lo = std::numeric_limits<qint64>::max();
    qint64 hi = std::numeric_limits<qint64>::min();
    qint64 doneLo = std::numeric_limits<qint64>::max();
    qint64 doneHi = std::numeric_limits<qint64>::min();
};
// LocalStoreEngine::kSideBySideReadRows, or what a test set.
std::atomic<int> g_sideBySideReadRows{LocalStoreEngine::kSideBySideReadRows};

const char *const kSchema = R"sql(
BEGIN;
CREATE TABLE colls(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE);
CREATE TABLE docs(id INTEGER PRIMARY KEY, coll INTEGER NOT NULL, name TEXT NOT NULL, version INTEGER NOT NULL,
                  data BLOB NOT NULL, UNIQUE(coll, name));
CREATE TABLE fields(coll INTEGER NOT NULL, field TEXT NOT NULL, PRIMARY KEY(coll, field)) WITHOUT ROWID;
CREATE TABLE fidx(coll INTEGER NOT NULL, field TEXT NOT NULL, key BLOB NOT NULL, name TEXT NOT NULL,
                  doc INTEGER NOT NULL, PRIMARY KEY(coll, field, key, name)) WITHOUT ROWID;
CREATE INDEX fidx_doc ON fidx(coll, name, field);
CREATE TABLE meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;
PRAGMA application_id = 1448365906;
PRAGMA user_version = 1;
COMMIT;
)sql";

[[noreturn]] void foreignFile(const QString &file)
{
    store_error::raise(
        QStringLiteral("data-loss"),
        QStringLiteral("Il file dei dati «%1» è danneggiato o non è un archivio di Vantoro. Non è stato "
                       "modificato: ripristina una copia di sicurezza oppure spostalo altrove e riavvia.")
            .arg(QDir::toNativeSeparators(file)));
}

// Below this much free space a failure to write at open is put down to a
// full disk.
constexpr qint64 kDiskFullBytes = 1024 * 1024;

std::atomic<LocalStoreEngine::OpenFault> g_nextOpenFault{LocalStoreEngine::OpenFault::None};

QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

[[noreturn]] void diskFull(const QString &folder)
{
    store_error::raise(QStringLiteral("resource-exhausted"),
                       QStringLiteral("Spazio su disco esaurito: Vantoro non può usare la cartella dei dati «%1». "
                                      "Libera spazio sul disco e riavvia.")
                           .arg(nativePath(folder)));
}

[[noreturn]] void unwritableFolder(const QString &folder)
{
    store_error::raise(QStringLiteral("failed-precondition"),
                       QStringLiteral("La cartella dei dati «%1» non è scrivibile: Vantoro non può salvarvi i dati. "
                                      "Controlla i permessi della cartella e riavvia.")
                           .arg(nativePath(folder)));
}

[[noreturn]] void readOnlyFile(const QString &file)
{
    store_error::raise(QStringLiteral("failed-precondition"),
                       QStringLiteral("Il file dei dati «%1» è in sola lettura: Vantoro non potrebbe salvare nessuna "
                                      "modifica. Controlla i permessi del file e del disco, poi riavvia.")
                           .arg(nativePath(file)));
}

// Whether the write-ahead log holds a committed transaction: a frame that
// ends a commit (its database size is set) and carries the log's current
// salts, which frames of an earlier, already copied log do not.
bool walHasCommits(const QString &walFile)
{
    QFile f(walFile);
    if (!f.exists() || f.size() <= 32)
        return false;
    if (!f.open(QIODevice::ReadOnly))
        return true; // cannot tell: keep it
    const QByteArray header = f.read(32);
    if (header.size() < 32 || (qFromBigEndian<quint32>(header.constData()) & ~1u) != 0x377f0682u)
        return true; // not a log SQLite would recognise: leave it to the user
    quint32 pageSize = qFromBigEndian<quint32>(header.constData() + 8);
    if (pageSize == 1)
        pageSize = 65536;
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0)
        return true;
    const QByteArray salts = header.mid(16, 8);
    const qint64 frameSize = 24 + qint64(pageSize);
    for (qint64 at = 32; at + frameSize <= f.size(); at += frameSize) {
        if (!f.seek(at))
            return true;
        const QByteArray frame = f.read(24);
        if (frame.size() < 24)
            return true;
        if (frame.mid(8, 8) == salts && qFromBigEndian<quint32>(frame.constData() + 4) != 0)
            return true;
    }
    return false;
}

struct Param {
    enum class Kind { Int, Text, Blob } kind;
    qint64 i = 0;
    QByteArray bytes;
    static Param integer(qint64 v) { return Param{Kind::Int, v, {}}; }
    static Param text(const QString &v) { return Param{Kind::Text, 0, v.toUtf8()}; }
    static Param utf8(const QByteArray &v) { return Param{Kind::Text, 0, v}; }
    static Param blob(const QByteArray &v) { return Param{Kind::Blob, 0, v}; }
};

void bindAll(SqliteStatement &s, const QList<Param> &params)
{
    int i = 1;
    for (const Param &p : params) {
        switch (p.kind) {
        case Param::Kind::Int:
            s.bind(i, p.i);
            break;
        case Param::Kind::Text:
            s.bindText(i, p.bytes);
            break;
        case Param::Kind::Blob:
            s.bindBlob(i, p.bytes);
            break;
        }
        ++i;
    }
}

// The whole-file check at open costs tens of milliseconds per 20 MB, so it
// runs only when the file may be damaged: after an unclean shutdown (the
// "open" marker is still there), or when the file is not the one a clean
// close left (no stamp, or its size or modification time differ: replaced,
// restored or edited while we were away).
std::atomic<int> g_storeIntegrityChecks{0};

QString storeMarkerAperto(const QString &folder)
{
    return folder + QStringLiteral("/vantoro.aperto");
}

QString storeStampChiuso(const QString &folder)
{
    return folder + QStringLiteral("/vantoro.chiuso");
}

// Size and modification time (nanoseconds) of the data file; empty when unreadable.
QByteArray storeImpronta(const QString &file)
{
    std::error_code ec;
    const std::filesystem::path p(file.toStdString());
    const auto size = std::filesystem::file_size(p, ec);
    if (ec)
        return {};
    const auto mtime = std::filesystem::last_write_time(p, ec);
    if (ec)
        return {};
    return QByteArray::number(qulonglong(size)) + ' ' + QByteArray::number(qlonglong(mtime.time_since_epoch().count()));
}

// A log file alone says nothing: any reader of the file (an open of ours
// that stopped cleanly, a backup tool, SQLite's shell) may leave an empty one.
// Only one that holds commits means the file is not what our close left.
bool storeVaVerificato(const QString &folder, const QString &file)
{
    if (QFileInfo::exists(storeMarkerAperto(folder)) || walHasCommits(file + QStringLiteral("-wal")))
        return true;
    QFile stamp(storeStampChiuso(folder));
    if (!stamp.open(QIODevice::ReadOnly))
        return true;
    const QByteArray atteso = stamp.readAll().trimmed();
    return atteso.isEmpty() || atteso != storeImpronta(file);
}

// Failures are not fatal: a missing stamp or a marker left behind only
// means the next open checks the file.
void storeSegnaAperto(const QString &folder)
{
    QFile::remove(storeStampChiuso(folder));
    QFile marker(storeMarkerAperto(folder));
    if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate))
        marker.write(QByteArray::number(QCoreApplication::applicationPid()));
}

void storeSegnaChiuso(const QString &folder, const QString &file)
{
    // A log with commits left behind (another connection still open) is
    // checked next time.
    if (!walHasCommits(file + QStringLiteral("-wal"))) {
        const QByteArray impronta = storeImpronta(file);
        QFile stamp(storeStampChiuso(folder));
        if (impronta.isEmpty() || !stamp.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            stamp.write(impronta) != impronta.size() || !stamp.flush()) {
            stamp.close();
            QFile::remove(storeStampChiuso(folder));
        }
    }
    QFile::remove(storeMarkerAperto(folder));
}

} // namespace

// A live query waiting for its index: cancelled before it starts, or the
// listener it became.
// Up to this many documents, a live query on a field not indexed yet is
// answered at once from a scan (a few milliseconds) while a worker makes
// the index; past it, its first value waits for the worker.
constexpr qint64 kScanWhileIndexing = 500;

struct LocalStorePendingListener {
    bool cancelled = false;
    quint64 id = 0;
};

// A query's read as worked out on the engine's thread, ready to run on its
// connection or on the reader's.
struct LocalStoreRead {
    QueryPlan plan;
    qint64 coll = 0;             // 0: no such collection, nothing to read
    bool scan = false;           // without its indexes: every document through the plan
    std::optional<qint64> count; // the collection's documents, when known
    // For a live query, its listener's id: the rows are laid out for it
    // where they are read (LiveQueries::prepare), off the UI thread for a
    // large read. 0 for a one-shot query.
    quint64 listener = 0;
    // Whether to key its documents by id too (LiveQueries::Prepared).
    bool keyed = false;
};

struct LocalStoreReadResult {
    QList<LiveQueries::Row> rows;   // a one-shot query's
    LiveQueries::Prepared prepared; // a live query's
    LocalStoreEngine::QueryCost cost;
    qint64 seq = 0;                // the store's version the rows were read at
    std::optional<qint64> counted; // the collection's documents, when the read counted them
};

// How many times a live query's first rows are read on the reader thread
// while commits keep overtaking them, before they are read here.
constexpr int kLiveReadAttempts = 2;
// Pages in the log past which it is copied into the data file (SQLite's own
// bound for that copy).
constexpr int kCheckpointFrames = 1000;

struct LocalStoreEngine::Impl {
    QString folder;
    QString file;
    std::unique_ptr<QLockFile> lock;
    std::unique_ptr<SqliteDb> db;
    std::function<QString()> identity;
    qint64 seq = 0;
    // The version of the last commit that changed each collection, since
    // open: a read of one collection is not started over for a commit that
    // touched only others.
    QHash<QString, qint64> changedAt;
    qint64 lastTimestampMs = 0;
    QHash<QString, qint64> collectionIds;
    QList<QString> collectionsCreatedNow; // forgotten again if the commit rolls back
    QHash<qint64, QList<QueryPlan::Field>> indexed;
    QHash<qint64, qint64> documentCounts; // per collection, once counted; kept by write()
    LocalStoreEngine::QueryCost lastCost;
    int durableCommits = 0;
    std::unique_ptr<LiveQueries> live;
    // Field indexes a worker is making, by collection (one at a time each).
    QHash<qint64, std::shared_ptr<store_index_build::Job>> building;
    std::optional<qint64> pageLimit; // the simulated full disk, for the worker too
    // Reads of many rows, on a thread and connection of their own; those
    // that can only be small on a second one, so they never wait behind a
    // large read. Started at open. The third takes a large read of a large
    // collection while the first is busy (made then).
    std::unique_ptr<StoreReader> reader;
    std::unique_ptr<StoreReader> smallReader;
    std::unique_ptr<StoreReader> sideReader;
    QSet<qint64> counting; // collections the reader thread is counting
    // The log copied into the data file by a worker with a connection of
    // its own, not by the commit that filled it: a copy syncs the disk,
    // and on a busy one that held the commit's thread (the window's) for
    // 100 ms and more. A passive copy never holds up a commit.
    QFuture<void> checkpoint;

    void checkpointLater(int frames)
    {
        if (frames < kCheckpointFrames || checkpoint.isRunning())
            return;
        auto promise = std::make_shared<QPromise<void>>();
        checkpoint = promise->future();
        promise->start();
        QThreadPool::globalInstance()->start([promise, f = file] {
            try {
                SqliteDb db(f, SqliteDb::Mode::ReadWrite);
                // A connection finds the log at its first read: before it,
                // the copy takes it for a database without one and copies
                // nothing (the log grew for the whole run).
                db.exec("SELECT 1 FROM sqlite_schema LIMIT 1");
                sqlite3_wal_checkpoint_v2(db.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            } catch (const std::exception &) {
                // Left in the log: the next copy, or the close, takes it.
            }
            promise->finish();
        });
    }

    QString uid() const { return identity ? identity() : QString(); }

    // A document's data as stored now, for the rules that depend on stored
    // data (a chat thread's participants).
    std::optional<QVariantMap> stored(const QString &path)
    {
        if (!db)
            return std::nullopt;
        const qint64 coll = collectionId(store_paths::parentOf(path), false);
        if (!coll)
            return std::nullopt;
        auto &s = db->statement("SELECT data FROM docs WHERE coll = ? AND name = ?");
        s.bind(1, coll).bind(2, store_paths::lastSegment(path));
        std::optional<QVariantMap> out;
        if (s.step()) {
            qsizetype n = 0;
            const char *p = s.blob(0, &n);
            out = store_values::decode(p, n);
        }
        s.reset();
        return out;
    }
    AccessRules::Lookup lookup()
    {
        return [this](const QString &path) { return stored(path); };
    }

    void requireOpen() const
    {
        if (!db)
            store_error::raise(QStringLiteral("unavailable"), QStringLiteral("L'archivio dati è chiuso."));
    }

    void rollback()
    {
        if (!sqlite3_get_autocommit(db->handle())) {
            char *err = nullptr;
            sqlite3_exec(db->handle(), "ROLLBACK", nullptr, nullptr, &err);
            sqlite3_free(err);
        }
        for (const QString &path : std::as_const(collectionsCreatedNow))
            indexed.remove(collectionIds.take(path));
        collectionsCreatedNow.clear();
        documentCounts.clear();
    }

    qint64 collectionId(const QString &path, bool create)
    {
        if (auto it = collectionIds.constFind(path); it != collectionIds.cend())
            return *it;
        auto &s = db->statement("SELECT id FROM colls WHERE path = ?");
        s.bind(1, path);
        qint64 id = s.step() ? s.int64(0) : 0;
        s.reset();
        if (!id && create) {
            db->statement("INSERT INTO colls(path) VALUES(?)").bind(1, path).run();
            id = sqlite3_last_insert_rowid(db->handle());
            collectionsCreatedNow.append(path);
            // The app's indexes come with the collection: empty, they cost
            // nothing to make, and every write keeps them.
            QList<QueryPlan::Field> fields;
            for (const QString &f : store_indexes::fieldsFor(store_paths::lastSegment(path))) {
                db->statement("INSERT INTO fields(coll, field) VALUES(?, ?)").bind(1, id).bind(2, f).run();
                fields.append(QueryPlan::Field{f, f.split(QLatin1Char('.')), {}});
            }
            indexed.insert(id, fields);
        }
        if (id)
            collectionIds.insert(path, id);
        return id;
    }

    const QList<QueryPlan::Field> &indexedFields(qint64 coll)
    {
        auto it = indexed.find(coll);
        if (it != indexed.end())
            return *it;
        QList<QueryPlan::Field> fields;
        auto &s = db->statement("SELECT field FROM fields WHERE coll = ?");
        s.bind(1, coll);
        while (s.step()) {
            const QString f = s.text(0);
            fields.append(QueryPlan::Field{f, f.split(QLatin1Char('.')), {}});
        }
        return *indexed.insert(coll, fields);
    }

    // The app's indexes missing from collections written by an earlier
    // version: made on a worker once the store is open, never at open.
    QList<std::pair<QString, QList<QueryPlan::Field>>> declaredIndexesMissing()
    {
        QHash<qint64, QString> paths;
        QHash<qint64, QList<QueryPlan::Field>> missing;
        auto &colls = db->statement("SELECT id, path FROM colls");
        while (colls.step()) {
            const QString path = colls.text(1);
            const QStringList declared = store_indexes::fieldsFor(store_paths::lastSegment(path));
            if (declared.isEmpty())
                continue;
            const qint64 coll = colls.int64(0);
            paths.insert(coll, path);
            for (const QString &f : declared)
                missing[coll].append(QueryPlan::Field{f, f.split(QLatin1Char('.')), {}});
        }
        colls.reset();
        if (missing.isEmpty())
            return {};
        auto &have = db->statement("SELECT coll, field FROM fields");
        while (have.step()) {
            auto it = missing.find(have.int64(0));
            if (it == missing.end())
                continue;
            const QString field = have.text(1);
            it->removeIf([&field](const QueryPlan::Field &f) { return f.path == field; });
        }
        have.reset();
        QList<std::pair<QString, QList<QueryPlan::Field>>> out;
        for (auto it = missing.cbegin(); it != missing.cend(); ++it) {
            if (!it.value().isEmpty())
                out.append({paths.value(it.key()), it.value()});
        }
        return out;
    }

    // The fields that no index of the collection covers yet.
    QList<QueryPlan::Field> missingFields(qint64 coll, const QList<QueryPlan::Field> &fields)
    {
        const auto &have = indexedFields(coll);
        QList<QueryPlan::Field> missing;
        for (const auto &f : fields) {
            const bool known =
                std::any_of(have.cbegin(), have.cend(), [&f](const QueryPlan::Field &h) { return h.path == f.path; });
            if (!known)
                missing.append(f);
        }
        return missing;
    }

    std::shared_ptr<store_index_build::Job> startBuild(qint64 coll, const QList<QueryPlan::Field> &fields)
    {
        auto job = std::make_shared<store_index_build::Job>();
        job->coll = coll;
        job->fields = fields;
        job->done = store_index_build::start(file, job, pageLimit);
        building.insert(coll, job);
        return job;
    }

    // Here, once the worker is done: the keys of the documents committed
    // meanwhile (few), then the fields registered, in one transaction.
    store_index_build::Outcome finishBuild(const std::shared_ptr<store_index_build::Job> &job)
    {
        if (job->finished)
            return job->result;
        job->finished = true;
        if (building.value(job->coll) == job)
            building.remove(job->coll);
        store_index_build::Outcome outcome = job->done.result();
        if (outcome.code.isEmpty() && !db)
            outcome =
                store_index_build::Outcome{QStringLiteral("unavailable"), QStringLiteral("L'archivio dati è chiuso.")};
        if (outcome.code.isEmpty()) {
            try {
                db->exec("BEGIN IMMEDIATE");
                auto &drop = db->statement("DELETE FROM fidx WHERE coll = ? AND field = ? AND name = ?");
                auto &doc = db->statement("SELECT id, data FROM docs WHERE coll = ? AND name = ?");
                auto &insert = db->statement("INSERT INTO fidx(coll, field, key, name, doc) VALUES(?, ?, ?, ?, ?)");
                for (const QString &name : std::as_const(job->touched)) {
                    for (const auto &f : job->fields) {
                        drop.reset();
                        drop.bind(1, job->coll).bind(2, f.path).bind(3, name).run();
                    }
                    doc.reset();
                    doc.bind(1, job->coll).bind(2, name);
                    if (doc.step()) {
                        qsizetype n = 0;
                        const char *p = doc.blob(1, &n);
                        const qint64 rowid = doc.int64(0);
                        for (const auto &[field, key] : store_index_build::keysOf(p, n, job->fields)) {
                            insert.reset();
                            insert.bind(1, job->coll)
                                .bind(2, job->fields.at(field).path)
                                .bindBlob(3, key)
                                .bind(4, name)
                                .bind(5, rowid);
                            insert.run();
                        }
                    }
                    doc.reset();
                }
                for (const auto &f : job->fields)
                    db->statement("INSERT INTO fields(coll, field) VALUES(?, ?)")
                        .bind(1, job->coll)
                        .bind(2, f.path)
                        .run();
                db->exec("COMMIT");
                if (auto it = indexed.find(job->coll); it != indexed.end())
                    it->append(job->fields);
            } catch (const PlatformException &e) {
                rollback();
                outcome = store_index_build::Outcome{e.code(), e.message()};
            }
        }
        job->result = outcome;
        return outcome;
    }

    // Makes the missing indexes of these fields on a worker, waiting for it
    // without holding this thread. An index that cannot be written (disk
    // full) leaves the query to a scan; other failures are the query's.
    static QCoro::Task<void> indexesFor(std::weak_ptr<LocalStoreEngine> weak, QString collectionPath,
                                        QList<QueryPlan::Field> fields)
    {
        for (;;) {
            std::shared_ptr<store_index_build::Job> job;
            {
                const auto self = weak.lock();
                if (!self)
                    store_error::raise(QStringLiteral("unavailable"), QStringLiteral("L'archivio dati è chiuso."));
                Impl *d = self->d.get();
                d->requireOpen();
                const qint64 coll = d->collectionId(collectionPath, false);
                if (!coll)
                    co_return;
                const QList<QueryPlan::Field> missing = d->missingFields(coll, fields);
                if (missing.isEmpty())
                    co_return;
                job = d->building.value(coll);
                if (!job)
                    job = d->startBuild(coll, missing);
            }
            QFuture<store_index_build::Outcome> done = job->done;
            co_await done;
            const auto self = weak.lock();
            if (!self)
                store_error::raise(QStringLiteral("unavailable"), QStringLiteral("L'archivio dati è chiuso."));
            self->d->requireOpen();
            const store_index_build::Outcome outcome = self->d->finishBuild(job);
            if (outcome.code == QLatin1String("resource-exhausted"))
                co_return;
            if (!outcome.code.isEmpty())
                store_error::raise(outcome.code, outcome.message);
        }
    }

    // Detached: a live query answered from a scan meanwhile needs nothing
    // from it but the index.
    static QCoro::Task<void> indexInBackground(std::weak_ptr<LocalStoreEngine> weak, QueryPlan plan)
    {
        try {
            co_await indexesFor(weak, plan.collectionPath, plan.fields);
        } catch (const PlatformException &e) {
            qCWarning(lcStore).noquote() << "indice non creato:" << e.code();
        }
    }

    // Detached, from open(): the app's indexes an older store lacks, one
    // collection after the other (a worker holds a collection's keys in
    // memory while it writes them). A query needing one meanwhile waits for
    // its worker, or starts it.
    static QCoro::Task<void> declaredIndexesInBackground(std::weak_ptr<LocalStoreEngine> weak,
                                                         QList<std::pair<QString, QList<QueryPlan::Field>>> missing)
    {
        for (const auto &[collectionPath, fields] : std::as_const(missing)) {
            try {
                co_await indexesFor(weak, collectionPath, fields);
            } catch (const PlatformException &e) {
                // Left to the first query, which reports its own error.
                qCWarning(lcStore).noquote() << "indici dell'app non creati:" << e.code();
                const auto self = weak.lock();
                if (!self || !self->isOpen())
                    co_return;
            }
        }
    }

    // Whether a plan's read goes to the reader thread: when it may return
    // more rows than a read here costs less than the hop. A collection not
    // counted yet is counted here only up to that many; a larger one is
    // counted on the reader thread afterwards.
    bool readsOffThread(const QueryPlan &plan)
    {
        const qint64 coll = collectionId(plan.collectionPath, false);
        if (!coll || (plan.limit > 0 && plan.limit <= LocalStoreEngine::kInlineReadRows))
            return false;
        return !holdsAtMost(coll, LocalStoreEngine::kInlineReadRows);
    }

    // Whether a read off this thread can only be small: a limit of a few
    // rows, or driven by an equality on an indexed field that few documents
    // hold (counted here in the index, only that far; sqlFor() drives by
    // the first equality). Such a read goes to the small lane. A read
    // without its indexes reads every document.
    bool readsFew(const QueryPlan &plan)
    {
        const qint64 coll = collectionId(plan.collectionPath, false);
        if (!coll || (!plan.fields.isEmpty() && !missingFields(coll, plan.fields).isEmpty()))
            return false;
        if (plan.limit > 0 && plan.limit <= LocalStoreEngine::kSmallReadRows)
            return true;
        for (const auto &b : plan.bounds) {
            if (b.low == b.high && b.lowInclusive && b.highInclusive)
                return !keyCountReaches(*db, coll, plan.fields.at(b.field).path, b.low,
                                        LocalStoreEngine::kSmallReadRows + 1);
        }
        return false;
    }

    // Whether the collection holds no more than `most` documents: counted
    // here only that far (a few microseconds), and exactly when it does.
    bool holdsAtMost(qint64 coll, qint64 most)
    {
        if (const auto known = documentCounts.constFind(coll); known != documentCounts.cend())
            return *known <= most;
        auto &s = db->statement("SELECT count(*) FROM (SELECT 1 FROM docs WHERE coll = ? LIMIT ?)");
        s.bind(1, coll).bind(2, most + 1);
        const qint64 few = s.step() ? s.int64(0) : 0;
        s.reset();
        if (few > most)
            return false;
        documentCounts.insert(coll, few); // all of them
        return true;
    }

    static qint64 storedSeq(SqliteDb &db)
    {
        auto &s = db.statement("SELECT value FROM meta WHERE key = 'seq'");
        const qint64 seq = s.step() ? s.int64(0) : 0;
        s.reset();
        return seq;
    }

    // Detached: a collection's documents counted on the reader thread, kept
    // if no commit came in between (write() keeps the count from then on).
    static QCoro::Task<void> countInBackground(std::weak_ptr<LocalStoreEngine> weak, qint64 coll)
    {
        QFuture<StoreReader::Result<std::pair<qint64, qint64>>> counted;
        {
            const auto self = weak.lock();
            if (!self || !self->isOpen() || self->d->counting.contains(coll))
                co_return;
            self->d->counting.insert(coll);
            counted = self->d->readerNow().post<std::pair<qint64, qint64>>(
                [coll](SqliteDb &db) { return std::pair<qint64, qint64>(storedSeq(db), countDocuments(db, coll)); });
        }
        co_await counted;
        const auto self = weak.lock();
        if (!self)
            co_return;
        self->d->counting.remove(coll);
        if (!self->isOpen())
            co_return;
        const auto result = counted.takeResult();
        if (result.error)
            co_return; // only a guess lost
        if (result.answer->first == self->d->seq)
            self->d->documentCounts.insert(coll, result.answer->second);
    }

    StoreReader &readerNow(StoreReader::Lane lane = StoreReader::Lane::Large)
    {
        auto &r = lane == StoreReader::Lane::Small ? smallReader : reader;
        if (!r)
            r = std::make_unique<StoreReader>(file, lane);
        return *r;
    }

    // Where a large read of coll goes: the large lane, or, when it is busy
    // and the collection is large, the lane with fewer large reads waiting,
    // then fewer reads. A small read ahead in the large lane does not send a
    // second large one behind the first: a screen's small source and two
    // large ones are read in two lanes, the large ones side by side. Says
    // whether the read is large (counted as such only when known so).
    StoreReader &largeReaderFor(qint64 coll, bool *large)
    {
        StoreReader &first = readerNow();
        if (first.pending() == 0) {
            const auto known = documentCounts.constFind(coll);
            *large = known != documentCounts.cend() && *known > g_sideBySideReadRows;
            return first;
        }
        *large = !holdsAtMost(coll, g_sideBySideReadRows);
        if (!*large)
            return first;
        if (!sideReader)
            sideReader = std::make_unique<StoreReader>(file, StoreReader::Lane::Large);
        const auto load = [](const StoreReader &r) { return std::pair(r.pendingLarge(), r.pending()); };
        return load(*sideReader) <= load(first) ? *sideReader : first;
    }

    // The plan's rows: read on the reader thread when many (this thread
    // turns meanwhile), here when few. A read posted after a commit sees it.
    // For a live query (its listener's id given) the rows must be the store
    // as it is when they arrive, for the changes that follow: a read
    // overtaken by a commit is read again, and after a few of those here.
    static QCoro::Task<LocalStoreReadResult> readRows(std::weak_ptr<LocalStoreEngine> weak, QueryPlan plan,
                                                      quint64 listener)
    {
        const bool current = listener != 0;
        for (int attempt = 0;; ++attempt) {
            QFuture<StoreReader::Result<LocalStoreReadResult>> pending;
            {
                const auto self = weak.lock();
                if (!self)
                    store_error::raise(QStringLiteral("unavailable"), QStringLiteral("L'archivio dati è chiuso."));
                Impl *d = self->d.get();
                d->requireOpen();
                if (!d->readsOffThread(plan) || (current && attempt >= kLiveReadAttempts))
                    co_return d->run(plan, listener);
                const bool few = d->readsFew(plan);
                LocalStoreRead read = d->planRead(plan, listener);
                const bool counted = read.count.has_value();
                const qint64 coll = read.coll;
                bool large = false;
                StoreReader &lane = few ? d->readerNow(StoreReader::Lane::Small) : d->largeReaderFor(coll, &large);
                pending = lane.post<LocalStoreReadResult>(
                    [read = std::move(read)](SqliteDb &db) { return executeRead(db, read); }, large);
                if (!counted)
                    countInBackground(weak, coll); // queued after the read: it does not delay it
            }
            co_await pending;
            const auto self = weak.lock();
            if (!self)
                store_error::raise(QStringLiteral("unavailable"), QStringLiteral("L'archivio dati è chiuso."));
            self->d->requireOpen();
            LocalStoreReadResult result = pending.takeResult().value();
            if (current && result.seq != self->d->seq && self->d->changedAt.value(plan.collectionPath) > result.seq)
                continue;
            co_return self->d->adopt(std::move(result), plan.collectionPath);
        }
    }

    // A live query whose first value waits: for the index a worker makes,
    // or for its rows read on the reader thread. Registered once they are
    // there. Runs detached, so every failure goes to the stream.
    static QCoro::Task<void> listenWhenRead(std::weak_ptr<LocalStoreEngine> weak, QueryPlan plan, bool elevated,
                                            StoreEngine::Sink<QuerySnapshot> sink,
                                            std::shared_ptr<LocalStorePendingListener> pending, quint64 listener)
    {
        try {
            co_await indexesFor(weak, plan.collectionPath, plan.fields);
            if (pending->cancelled || !sink->isActive())
                co_return;
            LocalStoreReadResult read = co_await readRows(weak, plan, listener);
            const auto self = weak.lock();
            if (pending->cancelled || !sink->isActive())
                co_return;
            if (!self || !self->isOpen()) {
                sink->close(); // as closing the engine ends the listening streams
                co_return;
            }
            pending->id = self->d->live->addQuery(std::move(plan), elevated, std::move(sink), std::move(read.prepared));
        } catch (...) {
            if (!pending->cancelled && sink->isActive())
                sink->fail(std::current_exception());
        }
    }

    // Stops the workers and waits for them: the engine is closing.
    void stopBuilds()
    {
        for (const auto &job : std::as_const(building))
            job->cancelled = true;
        store_index_build::wake();
        for (const auto &job : std::as_const(building))
            job->done.waitForFinished();
        building.clear();
    }

    static qint64 countDocuments(SqliteDb &db, qint64 coll)
    {
        auto &s = db.statement("SELECT count(*) FROM docs WHERE coll = ?");
        s.bind(1, coll);
        const qint64 n = s.step() ? s.int64(0) : 0;
        s.reset();
        return n;
    }

    // Whether at least `atLeast` documents hold this key in the field's index.
    static bool keyCountReaches(SqliteDb &db, qint64 coll, const QString &field, const QByteArray &key, qint64 atLeast)
    {
        auto &s =
            db.statement("SELECT count(*) FROM (SELECT 1 FROM fidx WHERE coll = ? AND field = ? AND key = ? LIMIT ?)");
        s.bind(1, coll).bind(2, field).bindBlob(3, key).bind(4, atLeast);
        const qint64 n = s.step() ? s.int64(0) : 0;
        s.reset();
        return n >= atLeast;
    }

    // A document as read, kept in stored form: its bytes are checked now, so
    // a damaged one fails the read that meets it, as a full decoding would.
    // They stay SQLite's until the row's snapshot copies them.
    static QByteArrayView checkedBytes(SqliteStatement &s, int column)
    {
        qsizetype n = 0;
        const char *p = s.blob(column, &n);
        store_cbor::check(p, n);
        return QByteArrayView(p, n);
    }

    static DocumentSnapshot storedSnapshot(SqliteStatement &s, int column, QString path)
    {
        return DocumentSnapshot::fromStored(std::move(path), checkedBytes(s, column));
    }

    // A row as read, its bytes copied but not yet checked: RowChecks checks
    // them (and places the row in a live query's plan) before anything
    // reads its fields. The rows share the collection's path and their
    // ids: a large result holds tens of thousands of them.
    static LiveQueries::Row uncheckedRowFrom(SqliteStatement &s, const QString &collectionPath)
    {
        LiveQueries::Row row;
        row.id = s.text(0);
        row.version = s.int64(1);
        qsizetype n = 0;
        const char *p = s.blob(2, &n);
        row.snapshot = DocumentSnapshot::fromStored(collectionPath, row.id, QByteArrayView(p, n));
        return row;
    }

    static LiveQueries::Row rowFrom(SqliteStatement &s, const QString &collectionPath)
    {
        LiveQueries::Row row;
        row.id = s.text(0);
        row.version = s.int64(1);
        row.snapshot = DocumentSnapshot::fromStored(collectionPath, row.id, checkedBytes(s, 2));
        return row;
    }

    // Every document of the collection through the plan in memory: the way
    // when a field index cannot be written (disk full).
    static QList<LiveQueries::Row> scan(SqliteDb &db, qint64 coll, const QueryPlan &plan)
    {
        struct Hit {
            QueryPlan::Position position;
            LiveQueries::Row row;
        };
        QList<Hit> hits;
        auto &s = db.statement("SELECT name, version, data FROM docs WHERE coll = ?");
        s.bind(1, coll);
        while (s.step()) {
            Hit h;
            h.row = rowFrom(s, plan.collectionPath);
            if (!plan.matches(h.row.snapshot.data(), h.row.id.toUtf8(), &h.position))
                continue;
            hits.append(std::move(h));
        }
        s.reset();
        std::sort(hits.begin(), hits.end(),
                  [&plan](const Hit &a, const Hit &b) { return plan.compare(a.position, b.position) < 0; });
        QList<LiveQueries::Row> rows;
        for (auto &h : hits) {
            if (plan.limit > 0 && rows.size() >= plan.limit)
                break;
            h.row.placed = h.row.matches = true;
            h.row.position = std::move(h.position);
            rows.append(std::move(h.row));
        }
        return rows;
    }

    // Works out here what needs this connection's view of the collections
    // and indexes; executeRead() does the rest on either connection.
    LocalStoreRead planRead(const QueryPlan &plan, quint64 listener)
    {
        LocalStoreRead read;
        read.plan = plan;
        read.listener = listener;
        read.keyed = listener && !live->holdsDocuments(plan.collectionPath);
        read.coll = collectionId(plan.collectionPath, false);
        if (!read.coll)
            return read;
        if (auto it = documentCounts.constFind(read.coll); it != documentCounts.cend())
            read.count = *it;
        // Never built here: indexesFor() made them on a worker; without
        // them (an index that could not be written) every document is read.
        read.scan = !plan.fields.isEmpty() && !missingFields(read.coll, plan.fields).isEmpty();
        return read;
    }

    // The SQL of a read through the field indexes; counts the collection's
    // documents when it needs their number and does not know it.
    static void sqlFor(SqliteDb &db, const LocalStoreRead &read, std::optional<qint64> *counted, QByteArray *sqlOut,
                       QList<Param> *paramsOut)
    {
        const QueryPlan &plan = read.plan;
        const qint64 coll = read.coll;
        QByteArray &sql = *sqlOut;
        QList<Param> &params = *paramsOut;
        if (plan.fields.isEmpty()) {
            const bool desc = plan.orders.last().descending;
            sql = QByteArray("SELECT name, version, data, id FROM docs WHERE coll = ?") +
                  (plan.afterId.isEmpty() ? "" : " AND name > ?") + " ORDER BY name" + (desc ? " DESC" : "") +
                  " LIMIT ?";
            params << Param::integer(coll);
            if (!plan.afterId.isEmpty())
                params << Param::utf8(plan.afterId);
            params << Param::integer(plan.limit);
            return;
        }
        // The driving index: an equality filter, else the first ordered
        // field, else the first filtered one.
        int driver = -1;
        for (const auto &b : plan.bounds) {
            if (b.low == b.high && b.lowInclusive && b.highInclusive) {
                driver = b.field;
                break;
            }
        }
        for (const auto &o : plan.orders) {
            if (driver < 0 && o.field >= 0)
                driver = o.field;
        }
        if (driver < 0)
            driver = plan.bounds.first().field;
        // An equality filter ordered on another field with a limit:
        // driving by the equality sorts every match, walking the ordering
        // index stops at the limit but steps over the non-matching
        // documents. Walk when the matches are many: at least
        // sqrt(limit x documents), where both ways cost about the same.
        const int firstOrder = plan.orders.first().field;
        if (plan.limit > 0 && firstOrder >= 0 && firstOrder != driver) {
            const QueryPlan::Bound *equality = nullptr;
            for (const auto &b : plan.bounds) {
                if (b.field == driver && b.low == b.high && b.lowInclusive && b.highInclusive)
                    equality = &b;
            }
            if (equality) {
                if (!read.count)
                    *counted = countDocuments(db, coll);
                const qint64 documents = read.count ? *read.count : counted->value_or(0);
                const auto balance = qint64(std::ceil(std::sqrt(double(plan.limit) * double(documents))));
                if (keyCountReaches(db, coll, plan.fields.at(driver).path, equality->low, std::max<qint64>(balance, 1)))
                    driver = firstOrder;
            }
        }
        QList<QByteArray> alias(plan.fields.size());
        alias[driver] = "f0";
        int next = 1;
        for (qsizetype i = 0; i < plan.fields.size(); ++i) {
            if (i != driver)
                alias[i] = "f" + QByteArray::number(next++);
        }
        sql = "SELECT d.name, d.version, d.data, d.id FROM fidx f0";
        for (int k = 1; k < next; ++k)
            sql += " CROSS JOIN fidx f" + QByteArray::number(k);
        sql += " CROSS JOIN docs d WHERE f0.coll = ? AND f0.field = ?";
        params << Param::integer(coll) << Param::text(plan.fields.at(driver).path);
        for (qsizetype i = 0; i < plan.fields.size(); ++i) {
            if (i == driver)
                continue;
            const QByteArray &a = alias.at(i);
            sql += " AND " + a + ".coll = ? AND " + a + ".field = ? AND " + a + ".name = f0.name";
            params << Param::integer(coll) << Param::text(plan.fields.at(i).path);
        }
        sql += " AND d.id = f0.doc";
        for (const auto &b : plan.bounds) {
            const QByteArray &a = alias.at(b.field);
            if (b.low == b.high && b.lowInclusive && b.highInclusive) {
                sql += " AND " + a + ".key = ?";
                params << Param::blob(b.low);
                continue;
            }
            sql += " AND " + a + (b.lowInclusive ? ".key >= ?" : ".key > ?");
            sql += " AND " + a + (b.highInclusive ? ".key <= ?" : ".key < ?");
            params << Param::blob(b.low) << Param::blob(b.high);
        }
        sql += " ORDER BY ";
        for (qsizetype i = 0; i < plan.orders.size(); ++i) {
            const auto &o = plan.orders.at(i);
            if (i)
                sql += ", ";
            sql += o.field < 0 ? QByteArray("f0.name") : alias.at(o.field) + ".key";
            if (o.descending)
                sql += " DESC";
        }
        sql += " LIMIT ?";
        params << Param::integer(plan.limit);
    }

    // Touches nothing of the engine: runs on the reader thread too.
    static LocalStoreReadResult executeRead(SqliteDb &db, const LocalStoreRead &read)
    {
        LocalStoreReadResult out;
        if (!read.coll)
            return prepared(std::move(out), read);
        out.seq = storedSeq(db);
        if (read.scan) {
            out.rows = scan(db, read.coll, read.plan);
            return prepared(std::move(out), read);
        }
        QByteArray sql;
        QList<Param> params;
        sqlFor(db, read, &out.counted, &sql, &params);
        auto &s = db.statement(sql);
        bindAll(s, params);
        sqlite3_stmt_status(s.handle(), SQLITE_STMTSTATUS_SORT, 1);
        sqlite3_stmt_status(s.handle(), SQLITE_STMTSTATUS_VM_STEP, 1);
        // Gathered in small blocks, then moved once into a list of the final
        // size: a large list grown or reserved up front copies the rows as
        // it grows, and makes the allocator merge the small blocks the last
        // result freed just before the many small values of these
        // documents would reuse them.
        std::deque<LiveQueries::Row> gathered;
        // On a mapped file every page a read passed stays in the program's
        // memory to its end. Rows that come in the file's order, forwards
        // or backwards, pass each page once: the pages behind them are let
        // go as the read goes on. Each run of rows is let go when its row
        // ids mostly rise (or fall) and stay clear of the runs before it;
        // rows spread over the file come back to the same pages, which
        // would each be faulted in again.
        RowIdRun run;
        // The bytes are checked on the pool's threads while the rows are
        // read: alone, the check took a tenth of a large read.
        RowChecks checks(read.listener ? &read.plan : nullptr);
        while (s.step()) {
            gathered.push_back(uncheckedRowFrom(s, read.plan.collectionPath));
            checks.add(&gathered.back());
            run.add(s.int64(3));
            if (gathered.size() % kRowsBetweenDrops == 0 && run.passedOnce())
                db.dropMappedPages();
        }
        checks.finish();
        out.cost.sorted = sqlite3_stmt_status(s.handle(), SQLITE_STMTSTATUS_SORT, 1) > 0;
        out.cost.steps = sqlite3_stmt_status(s.handle(), SQLITE_STMTSTATUS_VM_STEP, 1);
        s.reset();
        if (read.listener) {
            out.prepared = LiveQueries::prepare(read.plan, read.listener, read.keyed, std::move(gathered));
            return out;
        }
        out.rows.reserve(qsizetype(gathered.size()));
        for (auto &row : gathered)
            out.rows.append(std::move(row));
        return out;
    }

    // A live query's rows laid out for its listener.
    static LocalStoreReadResult prepared(LocalStoreReadResult out, const LocalStoreRead &read)
    {
        if (read.listener) {
            std::deque<LiveQueries::Row> rows(std::make_move_iterator(out.rows.begin()),
                                              std::make_move_iterator(out.rows.end()));
            out.rows.clear();
            out.prepared = LiveQueries::prepare(read.plan, read.listener, read.keyed, std::move(rows));
        }
        return out;
    }

    // Rows read on either connection, taken over here. A one-shot query's
    // take the documents a live query already holds at the same version; a
    // live query's listener shares them as it takes them (LiveQueries).
    LocalStoreReadResult adopt(LocalStoreReadResult result, const QString &collectionPath)
    {
        lastCost = result.cost;
        if (result.counted && result.seq == seq) {
            if (const qint64 coll = collectionId(collectionPath, false))
                documentCounts.insert(coll, *result.counted);
        }
        live->share(collectionPath, result.rows);
        return result;
    }

    // For a live query (its listener's id given) the rows come prepared.
    LocalStoreReadResult run(const QueryPlan &plan, quint64 listener)
    {
        return adopt(executeRead(*db, planRead(plan, listener)), plan.collectionPath);
    }
    struct Touched {
        QString path;
        QString collectionPath;
        QString id;
        qint64 coll = 0;
        qint64 rowid = 0;
        QByteArray beforeBytes;
        std::optional<QVariantMap> before;
        std::optional<QVariantMap> after;
    };

    void load(Touched &t)
    {
        t.coll = collectionId(t.collectionPath, false);
        if (!t.coll)
            return;
        auto &s = db->statement("SELECT id, data FROM docs WHERE coll = ? AND name = ?");
        s.bind(1, t.coll).bind(2, t.id);
        if (s.step()) {
            t.rowid = s.int64(0);
            qsizetype n = 0;
            const char *p = s.blob(1, &n);
            t.beforeBytes = QByteArray(p, n);
            t.before = store_values::decode(t.beforeBytes);
        }
        s.reset();
    }

    qint64 versionOf(const QString &path)
    {
        const qint64 coll = collectionId(store_paths::parentOf(path), false);
        if (!coll)
            return 0;
        auto &s = db->statement("SELECT version FROM docs WHERE coll = ? AND name = ?");
        s.bind(1, coll).bind(2, store_paths::lastSegment(path));
        const qint64 v = s.step() ? s.int64(0) : 0;
        s.reset();
        return v;
    }

    void write(Touched &t, const QByteArray &afterBytes, qint64 version)
    {
        if (t.after) {
            if (t.rowid) {
                db->statement("UPDATE docs SET version = ?, data = ? WHERE id = ?")
                    .bind(1, version)
                    .bindBlob(2, afterBytes)
                    .bind(3, t.rowid)
                    .run();
            } else {
                t.coll = collectionId(t.collectionPath, true);
                db->statement("INSERT INTO docs(coll, name, version, data) VALUES(?, ?, ?, ?)")
                    .bind(1, t.coll)
                    .bind(2, t.id)
                    .bind(3, version)
                    .bindBlob(4, afterBytes)
                    .run();
                t.rowid = sqlite3_last_insert_rowid(db->handle());
                if (auto it = documentCounts.find(t.coll); it != documentCounts.end())
                    ++*it;
            }
        } else if (t.rowid) {
            db->statement("DELETE FROM docs WHERE id = ?").bind(1, t.rowid).run();
            if (auto it = documentCounts.find(t.coll); it != documentCounts.end())
                --*it;
        }
        if (!t.coll)
            return;
        if (auto job = building.value(t.coll))
            job->touched.insert(t.id);
        for (const auto &f : indexedFields(t.coll)) {
            const QVariant *oldValue = t.before ? store_values::find(*t.before, f.segments) : nullptr;
            const QVariant *newValue = t.after ? store_values::find(*t.after, f.segments) : nullptr;
            const QByteArray oldKey = oldValue ? store_values::sortKey(*oldValue) : QByteArray();
            const QByteArray newKey = newValue ? store_values::sortKey(*newValue) : QByteArray();
            if (oldKey == newKey)
                continue;
            if (oldValue) {
                db->statement("DELETE FROM fidx WHERE coll = ? AND field = ? AND key = ? AND name = ?")
                    .bind(1, t.coll)
                    .bind(2, f.path)
                    .bindBlob(3, oldKey)
                    .bind(4, t.id)
                    .run();
            }
            if (newValue) {
                db->statement("INSERT INTO fidx(coll, field, key, name, doc) VALUES(?, ?, ?, ?, ?)")
                    .bind(1, t.coll)
                    .bind(2, f.path)
                    .bindBlob(3, newKey)
                    .bind(4, t.id)
                    .bind(5, t.rowid)
                    .run();
            }
        }
    }

    void setMeta(const char *key, qint64 value)
    {
        db->statement("INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)")
            .bindText(1, QByteArray(key))
            .bind(2, value)
            .run();
    }

    qint64 meta(const char *key)
    {
        auto &s = db->statement("SELECT value FROM meta WHERE key = ?");
        s.bindText(1, QByteArray(key));
        const qint64 v = s.step() ? s.int64(0) : 0;
        s.reset();
        return v;
    }
};

namespace {

QCoro::Task<StoredDocument> elevatedGet(std::shared_ptr<LocalStoreEngine> e, QString path)
{
    co_return e->getNow(path, true);
}

QCoro::Task<QuerySnapshot> elevatedQuery(std::shared_ptr<LocalStoreEngine> e, QuerySpec def)
{
    QuerySnapshot result = co_await e->queryAs(std::move(def), true);
    co_return result;
}

QCoro::Task<void> elevatedCommit(std::shared_ptr<LocalStoreEngine> e, QList<WriteOp> writes,
                                 QList<ReadVersion> expected, bool durable)
{
    e->commitNow(std::move(writes), expected, true, durable);
    co_return;
}

QCoro::Task<QStringList> collectionsOf(std::shared_ptr<LocalStoreEngine> e, QString documentPath, bool elevated)
{
    co_return e->collectionsUnderNow(documentPath, elevated);
}

// The local engine without the access rules.
class ElevatedStoreEngine : public StoreEngine {
public:
    explicit ElevatedStoreEngine(std::shared_ptr<LocalStoreEngine> e) : m_engine(std::move(e)) {}

    QCoro::Task<StoredDocument> get(QString path) override { return elevatedGet(m_engine, std::move(path)); }
    QCoro::Task<QuerySnapshot> query(QuerySpec def) override { return elevatedQuery(m_engine, std::move(def)); }
    QCoro::Task<void> commit(QList<WriteOp> writes, QList<ReadVersion> expected) override
    {
        return elevatedCommit(m_engine, std::move(writes), std::move(expected), false);
    }
    QCoro::Task<void> commitDurable(QList<WriteOp> writes, QList<ReadVersion> expected) override
    {
        return elevatedCommit(m_engine, std::move(writes), std::move(expected), true);
    }
    Canceller listenDocument(QString path, Sink<DocumentSnapshot> sink) override
    {
        return m_engine->listenDocumentAs(path, std::move(sink), true);
    }
    Canceller listenQuery(QuerySpec def, Sink<QuerySnapshot> sink) override
    {
        return m_engine->listenQueryAs(def, std::move(sink), true);
    }
    QCoro::Task<QStringList> collectionsUnder(QString documentPath) override
    {
        return collectionsOf(m_engine, std::move(documentPath), true);
    }
    QCoro::Task<void> eraseTraces(QStringList documentPaths) override
    {
        return m_engine->eraseTraces(std::move(documentPaths));
    }

private:
    std::shared_ptr<LocalStoreEngine> m_engine;
};

} // namespace

LocalStoreEngine::LocalStoreEngine(std::unique_ptr<Impl> impl) : d(std::move(impl))
{
    Impl *p = d.get();
    d->live = std::make_unique<LiveQueries>(
        [p](const QueryPlan &plan, quint64 listener) { return std::move(p->run(plan, listener).prepared); },
        [p](const QString &path) { return AccessRules::mayRead(p->uid(), path, p->lookup()); });
}

LocalStoreEngine::~LocalStoreEngine()
{
    close();
}

void LocalStoreEngine::close()
{
    d->stopBuilds();
    d->checkpoint.waitForFinished();
    // Before the engine's connection: the last one to close removes the log.
    for (auto *r : {&d->reader, &d->smallReader, &d->sideReader}) {
        if (*r)
            (*r)->close();
        r->reset();
    }
    d->live->closeAll();
    const bool aperto = d->db != nullptr && !d->db->isReadOnly();
    d->db.reset();
    if (aperto)
        storeSegnaChiuso(d->folder, d->file);
    if (d->lock)
        d->lock->unlock();
    d->lock.reset();
    d->collectionIds.clear();
    d->indexed.clear();
    d->documentCounts.clear();
}

void LocalStoreEngine::holdIndexWorkers(bool hold)
{
    store_index_build::hold(hold);
}

int LocalStoreEngine::heldIndexWorkers()
{
    return store_index_build::held();
}

void LocalStoreEngine::holdReads(bool hold)
{
    StoreReader::hold(hold);
}

void LocalStoreEngine::holdLargeReads(bool hold)
{
    StoreReader::holdLane(StoreReader::Lane::Large, hold);
}

int LocalStoreEngine::heldReads()
{
    return StoreReader::held();
}

int LocalStoreEngine::largeLaneReads() const
{
    return d->readerNow().pending();
}

void LocalStoreEngine::setSideBySideReadRows(int rows)
{
    g_sideBySideReadRows = rows;
}

int LocalStoreEngine::integrityChecksRun()
{
    return g_storeIntegrityChecks.load();
}

bool LocalStoreEngine::isOpen() const
{
    return d->db != nullptr;
}

void LocalStoreEngine::simulateAtNextOpen(OpenFault fault)
{
    g_nextOpenFault = fault;
}

namespace {

// Free bytes where the folder lives (0 under a simulated full disk).
qint64 freeBytes(const QString &folder, LocalStoreEngine::OpenFault fault)
{
    if (fault == LocalStoreEngine::OpenFault::DiskFull)
        return 0;
    QStorageInfo storage(folder);
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

// How long an unreadable lock file is given to become readable: the holder
// creates it empty and writes who it is a moment later.
constexpr int kLockUnreadableWaitMs = 150;
constexpr int kLockUnreadableChecks = 3;

// Under a simulated full disk no file can be made, as QLockFile finds on a
// real one (also the ".rmlock" file it makes before freeing a stale lock).
bool tryLockFolder(QLockFile &lock, const QString &file, LocalStoreEngine::OpenFault fault, QLockFile::LockError *error)
{
    if (fault == LocalStoreEngine::OpenFault::DiskFull) {
        *error = QFileInfo::exists(file) ? QLockFile::LockFailedError : QLockFile::UnknownError;
        return false;
    }
    if (lock.tryLock(0))
        return true;
    *error = lock.error();
    return false;
}

// Whether the process a lock file names is gone (on this machine).
bool lockHolderGone(qint64 pid, const QString &host)
{
    if (pid <= 0 || host != QSysInfo::machineHostName())
        return false;
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// One instance per folder. A lock whose recorded holder is gone is removed
// here directly: Qt frees it only after making a ".rmlock" file, which a
// full disk refuses, and the user would then be told that Vantoro is open
// while nothing runs. An unreadable lock file is also the state of a live
// holder's file in the instant after creating it: it is read again after a
// short wait, and removed only when still unreadable and older than that
// wait (a crash while it was being written). removeStaleLockFile() first
// takes the file's own system lock, which a live holder keeps, so a running
// instance is never robbed.
void lockFolder(QLockFile &lock, const QString &folder, LocalStoreEngine::OpenFault fault)
{
    lock.setStaleLockTime(0); // only a dead owner frees the folder, never age
    const QString file = folder + QStringLiteral("/vantoro.lock");
    QLockFile::LockError error = QLockFile::PermissionError;
    if (fault != LocalStoreEngine::OpenFault::UnwritableFolder) {
        bool locked = tryLockFolder(lock, file, fault, &error);
        for (int check = 0; !locked && error == QLockFile::LockFailedError && check < kLockUnreadableChecks; ++check) {
            qint64 pid = 0;
            QString host;
            QString app;
            if (lock.getLockInfo(&pid, &host, &app)) {
                if (!lockHolderGone(pid, host) || !lock.removeStaleLockFile())
                    break; // a live holder: Vantoro is open
            } else {
                QThread::msleep(kLockUnreadableWaitMs);
                if (lock.getLockInfo(&pid, &host, &app))
                    continue; // written meanwhile: judge its holder
                const QDateTime changed = QFileInfo(file).lastModified();
                if (changed.isValid() && changed.msecsTo(QDateTime::currentDateTime()) < kLockUnreadableWaitMs)
                    continue; // made again meanwhile: give it its time
                if (QFileInfo::exists(file) && !lock.removeStaleLockFile())
                    break;
            }
            locked = tryLockFolder(lock, file, fault, &error);
        }
        if (locked)
            return;
    }
    switch (error) {
    case QLockFile::LockFailedError:
        store_error::raise(QStringLiteral("already-open"),
                           QStringLiteral("Vantoro è già aperto su questa cartella dei dati (%1). Chiudi l'altra "
                                          "finestra di Vantoro e riprova.")
                               .arg(nativePath(folder)));
    case QLockFile::PermissionError:
        unwritableFolder(folder);
    default: {
        // Qt says no more than "unknown" for a write that failed.
        const qint64 free = freeBytes(folder, fault);
        if (free >= 0 && free < kDiskFullBytes)
            diskFull(folder);
        store_error::raise(QStringLiteral("unavailable"),
                           QStringLiteral("Impossibile bloccare la cartella dei dati «%1»: il disco non accetta "
                                          "scritture. Controlla il disco e riavvia.")
                               .arg(nativePath(folder)));
    }
    }
}

} // namespace

std::shared_ptr<LocalStoreEngine> LocalStoreEngine::open(const QString &folder)
{
    const OpenFault fault = g_nextOpenFault.exchange(OpenFault::None);
    auto d = std::make_unique<Impl>();
    d->folder = QDir(folder).absolutePath();
    if (!QDir().mkpath(d->folder)) {
        const qint64 free = freeBytes(QFileInfo(d->folder).absolutePath(), fault);
        if (free >= 0 && free < kDiskFullBytes)
            diskFull(d->folder);
        store_error::raise(QStringLiteral("failed-precondition"),
                           QStringLiteral("Impossibile creare la cartella dei dati «%1»: il percorso non è scrivibile "
                                          "o non è una cartella.")
                               .arg(nativePath(d->folder)));
    }

    d->lock = std::make_unique<QLockFile>(d->folder + QStringLiteral("/vantoro.lock"));
    lockFolder(*d->lock, d->folder, fault);

    d->file = d->folder + QStringLiteral("/vantoro.db");
    const QFileInfo info(d->file);
    const bool fresh = !info.exists() || info.size() == 0;
    // An empty or missing data file beside a log with committed data is a
    // store whose pages are still in the log: setting up a new store there
    // would drop them.
    if (fresh && walHasCommits(d->file + QStringLiteral("-wal")))
        foreignFile(d->file);
    if (!fresh) {
        QFile f(d->file);
        if (!f.open(QIODevice::ReadOnly) || f.read(16) != QByteArray("SQLite format 3\0", 16))
            foreignFile(d->file);
    }
    const bool verifica = !fresh && storeVaVerificato(d->folder, d->file);
    QList<std::pair<QString, QList<QueryPlan::Field>>> missingIndexes;
    try {
        bool empty = fresh;
        if (!fresh) {
            // Look read-only first: a file that is not ours stays exactly as it is.
            SqliteDb probe(d->file, SqliteDb::Mode::ReadOnly);
            auto &count = probe.statement("SELECT count(*) FROM sqlite_schema");
            const qint64 objects = count.step() ? count.int64(0) : 0;
            count.reset();
            const qint64 appId = probe.pragmaInt("application_id");
            empty = objects == 0 && appId == 0;
            if (!empty) {
                if (appId != kApplicationId)
                    foreignFile(d->file);
                if (probe.pragmaInt("user_version") > kSchemaVersion)
                    store_error::raise(
                        QStringLiteral("failed-precondition"),
                        QStringLiteral("I dati sono stati salvati da una versione più recente di Vantoro: "
                                       "aggiorna l'applicazione."));
                if (verifica) {
                    ++g_storeIntegrityChecks;
                    auto &check = probe.statement("PRAGMA quick_check");
                    const QString verdict = check.step() ? check.text(0) : QString();
                    check.reset();
                    if (verdict != QLatin1String("ok"))
                        foreignFile(d->file);
                }
            }
        }
        // A write-protected file is opened read-only by SQLite itself.
        const SqliteDb::Mode mode = fresh                              ? SqliteDb::Mode::Create
                                    : fault == OpenFault::ReadOnlyFile ? SqliteDb::Mode::ReadOnly
                                                                       : SqliteDb::Mode::ReadWrite;
        d->db = std::make_unique<SqliteDb>(d->file, mode);
        // Said now, not at the first save that fails.
        if (d->db->isReadOnly())
            readOnlyFile(d->file);
        if (fault == OpenFault::DiskFull) {
            const qint64 pages = std::max<qint64>(1, d->db->pragmaInt("page_count"));
            d->db->exec(QByteArray("PRAGMA max_page_count = " + QByteArray::number(pages)).constData());
        }
        if (empty)
            d->db->exec("PRAGMA page_size = 8192"); // documents of 1-2 KB pack better than in 4 KB pages
        {
            auto &s = d->db->statement("PRAGMA journal_mode = WAL");
            const QString walMode = s.step() ? s.text(0) : QString();
            s.reset();
            if (walMode.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
                store_error::raise(QStringLiteral("internal"),
                                   QStringLiteral("L'archivio dati non può usare il registro WAL."));
        }
        // The file is read, not mapped: every page a large result touched
        // would stay in the program's memory for as long as it runs.
        // secure_delete: a deleted document's bytes are overwritten, not
        // left in free pages of the file.
        d->db->exec("PRAGMA synchronous = NORMAL; PRAGMA cache_size = -16000; PRAGMA temp_store = MEMORY; "
                    "PRAGMA secure_delete = ON;");
        // A worker making an index holds the write lock for a few
        // milliseconds at a time: a commit waits for it instead of failing.
        sqlite3_busy_timeout(d->db->handle(), 5000);
        // In place of SQLite's own copy of the log at the commit that fills it.
        sqlite3_wal_hook(
            d->db->handle(),
            [](void *impl, sqlite3 *, const char *, int frames) {
                static_cast<Impl *>(impl)->checkpointLater(frames);
                return SQLITE_OK;
            },
            d.get());
        if (empty)
            d->db->exec(kSchema);
        d->seq = d->meta("seq");
        d->lastTimestampMs = d->meta("clock");
        missingIndexes = d->declaredIndexesMissing();
        if (!d->db->isReadOnly())
            storeSegnaAperto(d->folder);
    } catch (const PlatformException &e) {
        // At start a failed write is the disk's or the folder's fault: say
        // which, rather than SQLite's words.
        const QString &code = e.code();
        if (code == QLatin1String("resource-exhausted"))
            diskFull(d->folder);
        if (code == QLatin1String("unavailable") || code == QLatin1String("internal")) {
            const qint64 free = freeBytes(d->folder, fault);
            if (free >= 0 && free < kDiskFullBytes)
                diskFull(d->folder);
            if (code == QLatin1String("unavailable") && !QFileInfo(d->folder).isWritable())
                unwritableFolder(d->folder);
        }
        throw;
    }
    auto engine = std::shared_ptr<LocalStoreEngine>(new LocalStoreEngine(std::move(d)));
    if (!missingIndexes.isEmpty())
        Impl::declaredIndexesInBackground(engine, std::move(missingIndexes));
    // The reader threads open their connections now, while the program
    // starts: the first read does not wait for them.
    engine->d->readerNow(StoreReader::Lane::Large).start();
    engine->d->readerNow(StoreReader::Lane::Small).start();
    return engine;
}

void LocalStoreEngine::setIdentity(std::function<QString()> uid)
{
    d->identity = std::move(uid);
}

QString LocalStoreEngine::currentUid() const
{
    return d->uid();
}

std::shared_ptr<StoreEngine> LocalStoreEngine::elevated()
{
    return std::make_shared<ElevatedStoreEngine>(shared_from_this());
}

void LocalStoreEngine::setDiskFull(bool full)
{
    d->requireOpen();
    const qint64 pages = full ? d->db->pragmaInt("page_count") : kNoPageLimit;
    d->pageLimit = full ? std::optional<qint64>(pages) : std::nullopt;
    // Our own number: PRAGMA takes no bound parameters.
    d->db->exec(QByteArray("PRAGMA max_page_count = " + QByteArray::number(pages)).constData());
}

QString LocalStoreEngine::folder() const
{
    return d->folder;
}

QString LocalStoreEngine::dataFile() const
{
    return d->file;
}

int LocalStoreEngine::listenerCount() const
{
    return d->live->listenerCount();
}

QStringList LocalStoreEngine::indexedFields(const QString &collectionPath)
{
    d->requireOpen();
    QStringList out;
    if (const qint64 coll = d->collectionId(collectionPath, false)) {
        for (const auto &f : d->indexedFields(coll))
            out.append(f.path);
    }
    return out;
}

LocalStoreEngine::QueryCost LocalStoreEngine::lastQueryCost() const
{
    return d->lastCost;
}

StoredDocument LocalStoreEngine::getNow(const QString &path, bool elevated)
{
    d->requireOpen();
    store_paths::checkDocumentPath(path);
    if (!elevated)
        AccessRules::checkRead(d->uid(), path, d->lookup());
    StoredDocument result;
    result.snapshot = DocumentSnapshot(path, false, {});
    const qint64 coll = d->collectionId(store_paths::parentOf(path), false);
    if (!coll)
        return result;
    auto &s = d->db->statement("SELECT version, data FROM docs WHERE coll = ? AND name = ?");
    s.bind(1, coll).bind(2, store_paths::lastSegment(path));
    if (s.step()) {
        result.version = s.int64(0);
        result.snapshot = Impl::storedSnapshot(s, 1, path);
    }
    s.reset();
    return result;
}

void LocalStoreEngine::commitNow(QList<WriteOp> writes, const QList<ReadVersion> &expected, bool elevated, bool durable)
{
    d->requireOpen();
    for (WriteOp &op : writes)
        store_writes::prepare(op);
    const QString uid = elevated ? QString() : d->uid();
    if (!elevated) {
        // The versions a transaction read are checked under the read rule
        // too: else whether another user's document exists, and its
        // version, could be probed through "aborted".
        for (const ReadVersion &rv : expected) {
            store_paths::checkDocumentPath(rv.path);
            AccessRules::checkRead(uid, rv.path, d->lookup());
        }
        for (const WriteOp &op : std::as_const(writes)) {
            if (!AccessRules::mayWrite(uid, op.path))
                AccessRules::checkWrite(uid, op.path, std::nullopt, std::nullopt);
        }
    }

    std::optional<qint64> commitMs;
    const std::function<QDateTime()> commitTime = [&commitMs, this] {
        if (!commitMs)
            commitMs = std::max(Clock::instance().now().toMSecsSinceEpoch(), d->lastTimestampMs + 1);
        return store_values::timestampFromMicros(*commitMs * 1000);
    };

    QList<LiveQueries::Change> changes;
    const qint64 version = d->seq + 1;
    d->collectionsCreatedNow.clear();
    // NORMAL loses nothing when the program dies, but a power loss can take
    // the last commits with it: a durable one syncs the log before it returns.
    struct Sincronia {
        SqliteDb *db = nullptr;
        ~Sincronia()
        {
            if (db)
                sqlite3_exec(db->handle(), "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
        }
    } sincronia;
    if (durable) {
        d->db->exec("PRAGMA synchronous = FULL");
        sincronia.db = d->db.get();
    }
    d->db->exec("BEGIN IMMEDIATE");
    try {
        for (const ReadVersion &rv : expected) {
            if (d->versionOf(rv.path) != rv.version)
                store_error::raise(QStringLiteral("aborted"),
                                   QStringLiteral("Un documento letto dalla transazione è cambiato."));
        }
        QHash<QString, qsizetype> index;
        QList<Impl::Touched> touched;
        for (const WriteOp &op : std::as_const(writes)) {
            qsizetype i = index.value(op.path, -1);
            if (i < 0) {
                Impl::Touched t;
                t.path = op.path;
                t.collectionPath = store_paths::parentOf(op.path);
                t.id = store_paths::lastSegment(op.path);
                d->load(t);
                t.after = t.before;
                i = touched.size();
                touched.append(std::move(t));
                index.insert(op.path, i);
            }
            touched[i].after = store_writes::apply(op, touched.at(i).after, commitTime);
        }
        AccessRules::WriteContext rules{d->lookup(), commitTime, {}};
        for (const Impl::Touched &t : std::as_const(touched))
            if (!t.before && t.after)
                rules.created.insert(t.path, *t.after);
        for (Impl::Touched &t : touched) {
            if (!elevated)
                AccessRules::checkWrite(uid, t.path, t.before, t.after, rules);
            const QByteArray afterBytes = t.after ? store_values::encode(*t.after) : QByteArray();
            store_limits::checkDocumentSize(t.path, afterBytes.size(), t.beforeBytes.size());
            if (t.before.has_value() == t.after.has_value() && (!t.after || afterBytes == t.beforeBytes))
                continue; // nothing changes
            d->write(t, afterBytes, version);
            changes.append(
                LiveQueries::Change{t.path, t.collectionPath, t.id, version, std::move(t.before), std::move(t.after)});
        }
        if (!changes.isEmpty()) {
            d->setMeta("seq", version);
            if (commitMs)
                d->setMeta("clock", *commitMs);
        }
        d->db->exec("COMMIT");
    } catch (...) {
        d->rollback();
        throw;
    }
    if (durable)
        ++d->durableCommits;
    d->collectionsCreatedNow.clear();
    if (changes.isEmpty())
        return;
    d->seq = version;
    for (const LiveQueries::Change &c : std::as_const(changes))
        d->changedAt.insert(c.collectionPath, version);
    if (commitMs)
        d->lastTimestampMs = *commitMs;
    d->live->notify(changes);
}

StoreEngine::Canceller LocalStoreEngine::listenDocumentAs(const QString &path, Sink<DocumentSnapshot> sink,
                                                          bool elevated)
{
    DocumentSnapshot initial = getNow(path, elevated).snapshot;
    const quint64 id = d->live->addDocument(path, elevated, std::move(sink), std::move(initial));
    std::weak_ptr<LocalStoreEngine> weak = weak_from_this();
    return [weak, id] {
        if (auto e = weak.lock())
            e->d->live->remove(id);
    };
}

StoreEngine::Canceller LocalStoreEngine::listenQueryAs(const QuerySpec &def, Sink<QuerySnapshot> sink, bool elevated)
{
    d->requireOpen();
    QueryPlan plan = QueryPlan::compile(def);
    if (!elevated)
        AccessRules::checkRead(d->uid(), plan.collectionPath, d->lookup());
    std::weak_ptr<LocalStoreEngine> weak = weak_from_this();
    const qint64 coll = d->collectionId(plan.collectionPath, false);
    bool waits = false;
    if (coll && !d->missingFields(coll, plan.fields).isEmpty()) {
        if (d->holdsAtMost(coll, kScanWhileIndexing))
            Impl::indexInBackground(weak, plan); // a few documents: answered now from a scan, indexed meanwhile
        else
            waits = true; // its first value waits for the index, made on a worker
    }
    // Many rows: read on the reader thread, this one turns meanwhile.
    if (waits || d->readsOffThread(plan)) {
        auto pending = std::make_shared<LocalStorePendingListener>();
        Impl::listenWhenRead(weak, std::move(plan), elevated, std::move(sink), pending, d->live->reserveId());
        return [weak, pending] {
            pending->cancelled = true;
            if (auto e = weak.lock(); e && pending->id)
                e->d->live->remove(pending->id);
        };
    }
    auto read = d->run(plan, d->live->reserveId());
    const quint64 id = d->live->addQuery(std::move(plan), elevated, std::move(sink), std::move(read.prepared));
    return [weak, id] {
        if (auto e = weak.lock())
            e->d->live->remove(id);
    };
}

QStringList LocalStoreEngine::collectionsUnderNow(const QString &documentPath, bool elevated)
{
    d->requireOpen();
    store_paths::checkDocumentPath(documentPath);
    if (!elevated)
        AccessRules::checkRead(d->uid(), documentPath, d->lookup());
    // Compared as text, so "_" and "%" in ids mean nothing special.
    const QString prefix = documentPath + QLatin1Char('/');
    auto &s = d->db->statement("SELECT path FROM colls WHERE substr(path, 1, length(?1)) = ?1 "
                               "AND EXISTS (SELECT 1 FROM docs WHERE docs.coll = colls.id) ORDER BY path");
    s.bind(1, prefix);
    QStringList paths;
    while (s.step())
        paths << s.text(0);
    s.reset();
    return paths;
}

QCoro::Task<StoredDocument> LocalStoreEngine::get(QString path)
{
    co_return getNow(path, false);
}

QCoro::Task<QuerySnapshot> LocalStoreEngine::query(QuerySpec def)
{
    return queryAs(std::move(def), false);
}

QCoro::Task<QuerySnapshot> LocalStoreEngine::queryAs(QuerySpec def, bool elevated)
{
    const std::weak_ptr<LocalStoreEngine> weak = weak_from_this();
    d->requireOpen();
    QueryPlan plan = QueryPlan::compile(def);
    if (!elevated)
        AccessRules::checkRead(d->uid(), plan.collectionPath, d->lookup());
    co_await Impl::indexesFor(weak, plan.collectionPath, plan.fields);
    QList<LiveQueries::Row> rows = std::move((co_await Impl::readRows(weak, std::move(plan), 0)).rows);
    const std::function<QuerySnapshot(QList<LiveQueries::Row> &)> snapshotOf = [](QList<LiveQueries::Row> &read) {
        QuerySnapshot result;
        result.docs.reserve(read.size());
        for (auto &row : read)
            result.docs.append(std::move(row.snapshot));
        read = {};
        return result;
    };
    if (rows.size() <= kInlineReadRows)
        co_return snapshotOf(rows);
    // A large read's rows become its snapshot, and are freed, on a worker:
    // one allocation or two per row, a whole collection's worth, would hold
    // this thread.
    auto promise = std::make_shared<QPromise<QuerySnapshot>>();
    QFuture<QuerySnapshot> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, snapshotOf, rows = std::move(rows)]() mutable {
        promise->addResult(snapshotOf(rows));
        promise->finish();
    });
    co_await future;
    co_return future.takeResult();
}

QCoro::Task<void> LocalStoreEngine::commit(QList<WriteOp> writes, QList<ReadVersion> expected)
{
    commitNow(std::move(writes), expected, false);
    co_return;
}

QCoro::Task<void> LocalStoreEngine::commitDurable(QList<WriteOp> writes, QList<ReadVersion> expected)
{
    commitNow(std::move(writes), expected, false, true);
    co_return;
}

int LocalStoreEngine::durableCommits() const
{
    return d->durableCommits;
}

StoreEngine::Canceller LocalStoreEngine::listenDocument(QString path, Sink<DocumentSnapshot> sink)
{
    return listenDocumentAs(path, std::move(sink), false);
}

StoreEngine::Canceller LocalStoreEngine::listenQuery(QuerySpec def, Sink<QuerySnapshot> sink)
{
    return listenQueryAs(def, std::move(sink), false);
}

QCoro::Task<QStringList> LocalStoreEngine::collectionsUnder(QString documentPath)
{
    co_return collectionsUnderNow(documentPath, false);
}

// Freed by the large reader, between its reads: most large answers are
// its own (one read beside it on the side reader costs that one a little).
void LocalStoreEngine::letGo(QuerySnapshot answer)
{
    if (!d->reader)
        return;
    d->reader->post<int>([answer = std::move(answer)](SqliteDb &) mutable {
        answer = QuerySnapshot();
        return 0;
    });
}

QCoro::Task<void> LocalStoreEngine::eraseTraces(QStringList documentPaths)
{
    eraseTracesNow(documentPaths);
    co_return;
}

void LocalStoreEngine::eraseTracesNow(const QStringList &documentPaths)
{
    // Its copy of the log goes first: this one empties the log.
    d->checkpoint.waitForFinished();
    d->requireOpen();
    QList<std::pair<qint64, QString>> vuote;
    auto &s = d->db->statement("SELECT id, path FROM colls WHERE substr(path, 1, length(?1)) = ?1 "
                               "AND NOT EXISTS (SELECT 1 FROM docs WHERE docs.coll = colls.id)");
    for (const QString &documentPath : documentPaths) {
        store_paths::checkDocumentPath(documentPath);
        s.reset();
        s.bind(1, documentPath + QLatin1Char('/'));
        while (s.step())
            if (!d->building.contains(s.int64(0))) // a worker still indexes it: left for now
                vuote.append({s.int64(0), s.text(1)});
    }
    s.reset();
    if (!vuote.isEmpty()) {
        try {
            d->db->exec("BEGIN IMMEDIATE");
            for (const auto &[coll, path] : std::as_const(vuote)) {
                d->db->statement("DELETE FROM fidx WHERE coll = ?").bind(1, coll).run();
                d->db->statement("DELETE FROM fields WHERE coll = ?").bind(1, coll).run();
                d->db->statement("DELETE FROM colls WHERE id = ?").bind(1, coll).run();
            }
            d->db->exec("COMMIT");
        } catch (...) {
            d->rollback();
            throw;
        }
        for (const auto &[coll, path] : std::as_const(vuote)) {
            d->collectionIds.remove(path);
            d->indexed.remove(coll);
        }
        d->documentCounts.clear();
    }
    // TRUNCATE waits (busy timeout) for a read in progress on the reader
    // thread; a log it still could not empty is said, not fatal.
    auto &cp = d->db->statement("PRAGMA wal_checkpoint(TRUNCATE)");
    const bool occupato = cp.step() && cp.int64(0) != 0;
    cp.reset();
    if (occupato)
        qCWarning(lcStore).noquote() << "registro WAL non svuotato: in uso";
}
