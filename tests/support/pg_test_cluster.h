#pragma once
// A throwaway PostgreSQL cluster for the tests of the shared engine: one per
// test program, started at first use in a temporary folder and listening on
// a unix socket there only, stopped when the program ends. PostgreSQL will
// not run as root, so under root the server runs as "nobody".
//
//   VT_RICHIEDE_POSTGRES();                                         // skips, or fails under CI=true
//   const QString db = PgTestCluster::instance().newDatabase();    // schema loaded
//   PgTestCluster::instance().createAccount(db, "u1");
//   auto conn = PgTestCluster::instance().connect(db, "u1");        // as u1's login role
#include "store/pg/pg_connection.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>

struct pg_conn; // libpq's PGconn

// In a test function: skips it when PostgreSQL cannot run here, and fails
// it instead under CI=true, where the shared engine must be tested.
#define VT_RICHIEDE_POSTGRES()                                                                                         \
    do {                                                                                                               \
        QString perche_;                                                                                               \
        if (!PgTestCluster::available(&perche_)) {                                                                     \
            if (qEnvironmentVariable("CI") == QLatin1String("true"))                                                   \
                QFAIL(qPrintable(perche_));                                                                            \
            QSKIP(qPrintable(perche_));                                                                                \
        }                                                                                                              \
    } while (false)

class PgTestCluster {
public:
    // Whether the PostgreSQL binaries are here; why not in reason.
    static bool available(QString *reason);
    static PgTestCluster &instance();

    ~PgTestCluster();

    // A fresh database with the schema, its name.
    QString newDatabase();
    // A fresh database without any schema, its name.
    QString newEmptyDatabase();
    // Runs scripts/pg/migrate.sh on db as the superuser; its output, or throws.
    QString migrate(const QString &db);
    // The migrations NNN_*.sql, in the order they apply.
    static QStringList migrationFiles();
    // An account of the schema: its own login role, mapped to uid.
    void createAccount(const QString &db, const QString &uid);
    // The superuser SQL that createAccount runs, for a test that keeps its
    // own connection open.
    static QString accountSql(const QString &db, const QString &uid);
    // The role an account logs in with.
    static QString roleOf(const QString &db, const QString &uid);
    // The password of a test account, and the sign-up key of the test
    // databases (the anonymous role's password).
    static QString passwordOf(const QString &uid) { return QStringLiteral("prova-") + uid; }
    static QString signUpKey() { return QStringLiteral("chiave-di-prova"); }
    // The sign-up role of a database (each its own).
    static QString signUpRole(const QString &db) { return QStringLiteral("vt_anon_") + db; }
    // A connection as that account.
    std::shared_ptr<PgConnection> connect(const QString &db, const QString &uid);
    // Runs SQL as the superuser (test set-up only); returns the first
    // column of every row, or throws with the server's message.
    QStringList superuser(const QString &db, const QString &sql);

    QString socketDir() const { return m_dir; }

    // Stops the server (as an administrator would, its connections closed)
    // and starts it again on the same data: an outage and its end.
    void stopServer();
    void startServer();

private:
    PgTestCluster();
    void start();
    void watch();
    QString m_bin;
    QString m_dir;
    bool m_root = false;
    int m_databases = 0;
    bool m_template = false;
    QHash<QString, pg_conn *> m_connections; // superuser, per database
    int m_watchFd = -1;
    int m_watcher = -1;
};
