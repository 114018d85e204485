#pragma once
// A thin owner of one SQLite connection and its prepared statements. Every
// value reaches SQL through bound parameters. SQLite failures become
// PlatformException: disk full "resource-exhausted", a damaged or foreign
// file "data-loss", a write-protected file "failed-precondition", a file or
// disk that cannot be reached "unavailable", anything else "internal".
#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

class SqliteStatement {
public:
    SqliteStatement(sqlite3 *db, sqlite3_stmt *stmt) : m_db(db), m_stmt(stmt) {}

    // Resets the statement and clears its bindings.
    SqliteStatement &reset();
    SqliteStatement &bind(int index, qint64 value);
    SqliteStatement &bind(int index, const QString &value);
    SqliteStatement &bindText(int index, const QByteArray &utf8);
    SqliteStatement &bindBlob(int index, const QByteArray &value);

    // True while a row is available.
    bool step();
    void run(); // steps to the end

    qint64 int64(int column) const;
    QString text(int column) const;
    QByteArray textUtf8(int column) const;
    // Points into SQLite's memory until the next step.
    const char *blob(int column, qsizetype *size) const;
    bool isNull(int column) const;

    sqlite3_stmt *handle() const { return m_stmt; }

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_stmt;
};

class SqliteDb {
public:
    enum class Mode { ReadOnly, ReadWrite, Create };
    SqliteDb(const QString &file, Mode mode);
    ~SqliteDb();
    SqliteDb(const SqliteDb &) = delete;
    SqliteDb &operator=(const SqliteDb &) = delete;

    void exec(const char *sql);
    // A statement kept for reuse, reset and unbound.
    SqliteStatement &statement(const QByteArray &sql);
    qint64 pragmaInt(const char *pragma);
    qint64 changes() const;
    // SQLite opened the file read-only (write-protected file or file system).
    bool isReadOnly() const;
    // The pages of the file the connection has mapped (mmap_size) stop
    // counting in the program's resident memory: a long read through the
    // mapping would hold every page it passed. The mapping stays, and SQLite
    // maps the file read-only and shared, so a page read again comes back
    // unchanged from the kernel's file cache. Nothing when the file is not
    // mapped.
    void dropMappedPages();

    // Throws the PlatformException for SQLite result code rc.
    [[noreturn]] void fail(int rc, const QString &context = {}) const;
    [[noreturn]] static void failCode(int rc, const QString &detail, sqlite3 *db, const QString &file = {});

    sqlite3 *handle() const { return m_db; }
    const QString &file() const { return m_file; }

private:
    sqlite3 *m_db = nullptr;
    QString m_file;
    QHash<QByteArray, std::shared_ptr<SqliteStatement>> m_statements;
};
