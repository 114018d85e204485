/*
 * Opens a SQLite connection, runs SQL through statements it prepares once and keeps, and turns
 * SQLite failures into exceptions with an Italian message. A caller gets a statement by its SQL
 * text, already reset, then binds, steps and reads columns. Statement wrappers only borrow their
 * handles: the connection finalizes them when it is destroyed, so no reference from statement()
 * may outlive it. Failures from opening, stepping, exec and preparing all end in failCode(), which
 * picks the error from the result code.
 */
#include "sqlite_db.h"

#include "store_error.h"

#include "../log_categorie.h"

#include <QDebug>
#include <QDir>

#include <cerrno>

#include <sqlite3.h>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// Serves both SQLITE_CORRUPT and SQLITE_NOTADB, so the wording covers damage as well as a foreign
// file.
QString dataFileMessage(const QString &file)
{
    return QStringLiteral("Il file dei dati «%1» è danneggiato o non è un archivio di Vantoro. Non è stato modificato: "
                          "ripristina una copia di sicurezza oppure spostalo altrove e riavvia.")
        .arg(QDir::toNativeSeparators(file));
}

} // namespace

// ---- SqliteStatement

SqliteStatement &SqliteStatement::reset()
{
    // The result is dropped because it only repeats the failure of the last step, which step() has
    // already thrown.
    sqlite3_reset(m_stmt);
    // A reset alone keeps the old bindings; once cleared, a parameter the next caller leaves
    // unbound is NULL, not the previous caller's value.
    sqlite3_clear_bindings(m_stmt);
    return *this;
}

// Parameters count from 1, while the columns read below count from 0.
SqliteStatement &SqliteStatement::bind(int index, qint64 value)
{
    sqlite3_bind_int64(m_stmt, index, value);
    return *this;
}

SqliteStatement &SqliteStatement::bind(int index, const QString &value)
{
    return bindText(index, value.toUtf8());
}

SqliteStatement &SqliteStatement::bindText(int index, const QByteArray &utf8)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call; bind() for a QString passes a
    // temporary that is gone before the first step.
    sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    return *this;
}

SqliteStatement &SqliteStatement::bindBlob(int index, const QByteArray &value)
{
    // A zero-length blob still binds as a blob, never as NULL.
    sqlite3_bind_blob(m_stmt, index, value.isEmpty() ? "" : value.constData(), int(value.size()), SQLITE_TRANSIENT);
    return *this;
}

bool SqliteStatement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // The code is taken before the reset below, which is itself a call on the connection; the
    // reset ends the failed execution so that it holds no locks once the exception leaves.
    const int code = sqlite3_extended_errcode(m_db);
    sqlite3_reset(m_stmt);
    SqliteDb::failCode(code, QString::fromUtf8(sqlite3_errmsg(m_db)), m_db);
}

void SqliteStatement::run()
{
    while (step()) {
    }
}

// A NULL column reads as 0 here; isNull() tells the two apart.
qint64 SqliteStatement::int64(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

QString SqliteStatement::text(int column) const
{
    // The text is fetched before its length: the fetch may convert the value, and the byte count
    // must be that of the converted UTF-8.
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    return QString::fromUtf8(p, sqlite3_column_bytes(m_stmt, column));
}

QByteArray SqliteStatement::textUtf8(int column) const
{
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    return QByteArray(p, sqlite3_column_bytes(m_stmt, column));
}

const char *SqliteStatement::blob(int column, qsizetype *size) const
{
    // An empty blob and a NULL both give a null pointer with size 0.
    const auto *p = static_cast<const char *>(sqlite3_column_blob(m_stmt, column));
    *size = sqlite3_column_bytes(m_stmt, column);
    return p;
}

// Ask before reading the column as another type: SQLite leaves the reported type undefined after a
// conversion.
bool SqliteStatement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

// ---- SqliteDb

SqliteDb::SqliteDb(const QString &file, Mode mode) : m_file(file)
{
    // SQLite takes no lock of its own around this connection, so two threads must never use it at
    // the same time.
    int flags = SQLITE_OPEN_NOMUTEX;
    flags |= mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (mode == Mode::Create)
        flags |= SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(QFile::encodeName(file).constData(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // Code and message belong to the handle, so both are copied before it is closed. SQLite
        // usually supplies a handle even when opening fails, and the destructor does not run for a
        // constructor that throws, so it is closed here.
        const int code = m_db ? sqlite3_extended_errcode(m_db) : rc;
        const QString detail = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString();
        sqlite3_close(m_db);
        m_db = nullptr;
        // With the connection gone, failCode() cannot ask it for the path, so the file is passed
        // along.
        failCode(code, detail, nullptr, file);
    }
    sqlite3_extended_result_codes(m_db, 1);
}

SqliteDb::~SqliteDb()
{
    m_statements.clear();
    // Finalize every statement before closing.
    if (m_db) {
        sqlite3_stmt *s = nullptr;
        // Each round asks for the first statement left, as the previous one no longer exists;
        // sqlite3_close() would refuse to close with any remaining.
        while ((s = sqlite3_next_stmt(m_db, nullptr)) != nullptr)
            sqlite3_finalize(s);
        sqlite3_close(m_db);
    }
}

void SqliteDb::exec(const char *sql)
{
    char *err = nullptr;
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        const QString detail = QString::fromUtf8(err ? err : "");
        // Freed before failCode(), which does not return; the text is already copied.
        sqlite3_free(err);
        failCode(sqlite3_extended_errcode(m_db), detail, m_db);
    }
}

// The same SQL text always yields the same statement, so asking again while stepping through its
// rows restarts it and drops its bindings.
SqliteStatement &SqliteDb::statement(const QByteArray &sql)
{
    auto it = m_statements.find(sql);
    if (it != m_statements.end())
        return it.value()->reset();
    sqlite3_stmt *stmt = nullptr;
    const int rc =
        sqlite3_prepare_v3(m_db, sql.constData(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK)
        fail(rc, QString::fromUtf8(sql));
    // Held by pointer, so references already handed out stay valid when the hash grows.
    auto s = std::make_shared<SqliteStatement>(m_db, stmt);
    m_statements.insert(sql, s);
    return *s;
}

qint64 SqliteDb::pragmaInt(const char *pragma)
{
    SqliteStatement &s = statement(QByteArray("PRAGMA ") + pragma);
    const qint64 v = s.step() ? s.int64(0) : 0;
    // A kept statement left on a row would stay active and could hold a read transaction open. No
    // row gives 0.
    s.reset();
    return v;
}

bool SqliteDb::isReadOnly() const
{
    return sqlite3_db_readonly(m_db, "main") == 1;
}

void SqliteDb::dropMappedPages()
{
#ifdef __linux__
    sqlite3_file *f = nullptr;
    // xFetch and xUnfetch exist only from version 3 of the I/O methods.
    if (sqlite3_file_control(m_db, "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK || !f || !f->pMethods ||
        f->pMethods->iVersion < 3)
        return;
    const sqlite3_io_methods *io = f->pMethods;
    sqlite3_int64 limit = -1; // -1 reads the bound without changing it
    if (sqlite3_file_control(m_db, "main", SQLITE_FCNTL_MMAP_SIZE, &limit) != SQLITE_OK || limit <= 0)
        return;
    const sqlite3_int64 page = sysconf(_SC_PAGESIZE);
    // A page is handed out of the mapping only when the mapping holds it
    // whole: the mapping's start, and its length found by halving, tell
    // exactly the span to let go and nothing beside it.
    const auto fetch = [&](sqlite3_int64 offset) -> void * {
        void *p = nullptr;
        if (io->xFetch(f, offset, int(page), &p) != SQLITE_OK || !p)
            return nullptr;
        io->xUnfetch(f, offset, p); // with p given, only drops this reference
        return p;
    };
    void *base = fetch(0);
    if (!base)
        return;
    // Pages count from 1, so page n starts at (n - 1) * page. With a limit of 40960, pages of 4096
    // and six pages mapped, the search starts at 1 and 11, tries 6 (held), 8 and 7 (beyond), and
    // ends with held at 6: 24576 bytes are let go.
    sqlite3_int64 held = 1;                  // pages known mapped
    sqlite3_int64 beyond = limit / page + 1; // pages known not
    while (beyond - held > 1) {
        const sqlite3_int64 mid = held + (beyond - held) / 2;
        (fetch((mid - 1) * page) ? held : beyond) = mid;
    }
    madvise(base, size_t(held * page), MADV_DONTNEED);
#endif
}

// Counts the rows of the latest INSERT, UPDATE or DELETE; read it before another one runs.
qint64 SqliteDb::changes() const
{
    return sqlite3_changes64(m_db);
}

// The code passed in is ignored in favour of the connection's extended one, so call this before
// anything else uses the connection.
void SqliteDb::fail(int, const QString &context) const
{
    QString detail = QString::fromUtf8(sqlite3_errmsg(m_db));
    if (!context.isEmpty())
        detail += QStringLiteral(" (") + context + QLatin1Char(')');
    failCode(sqlite3_extended_errcode(m_db), detail, m_db);
}

void SqliteDb::failCode(int rc, const QString &detail, sqlite3 *db, const QString &file)
{
    QString path = file;
    if (path.isEmpty() && db) {
        if (const char *name = sqlite3_db_filename(db, "main"))
            path = QString::fromUtf8(name);
    }
    // The user reads what happened in Italian; the file and SQLite's own
    // words go to the log.
    const int primary = rc & 0xff;
    // Only the low byte names the kind of error: 778, a failed write, gives 10, SQLITE_IOERR. Busy
    // and locked are left out of the log.
    if (primary != SQLITE_BUSY && primary != SQLITE_LOCKED)
        qCWarning(lcStore).noquote() << "archivio dati:" << QDir::toNativeSeparators(path) << detail;
    // A write the disk had no room for may come back as an I/O error.
    const bool noRoom = primary == SQLITE_FULL || (primary == SQLITE_IOERR && db && sqlite3_system_errno(db) == ENOSPC);
    if (noRoom)
        store_error::raise(QStringLiteral("resource-exhausted"),
                           QStringLiteral("Spazio su disco esaurito: la modifica non è stata salvata."));
    // The cases have no break because raise() leaves by throwing.
    switch (primary) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        store_error::raise(QStringLiteral("data-loss"), dataFileMessage(path));
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        store_error::raise(QStringLiteral("unavailable"),
                           QStringLiteral("L'archivio dati è occupato da un altro programma. Riprova."));
    case SQLITE_READONLY:
    case SQLITE_PERM:
        store_error::raise(QStringLiteral("failed-precondition"),
                           QStringLiteral("Il file dei dati è in sola lettura: la modifica non è stata salvata."));
    case SQLITE_CANTOPEN:
        store_error::raise(QStringLiteral("unavailable"),
                           QStringLiteral("Impossibile aprire il file dei dati: la cartella non è accessibile o non "
                                          "è scrivibile."));
    case SQLITE_IOERR:
        store_error::raise(QStringLiteral("unavailable"),
                           QStringLiteral("Errore di lettura o scrittura sul disco del file dei dati: la modifica "
                                          "potrebbe non essere stata salvata. Riprova."));
    default:
        store_error::raise(QStringLiteral("internal"),
                           QStringLiteral("Errore interno dell'archivio dati: l'operazione non è riuscita."));
    }
}
