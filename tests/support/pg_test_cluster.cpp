/*
 * Runs one private PostgreSQL server for the whole test program and hands out databases, accounts
 * and connections on it. The first instance() call creates the folder, forks a watcher process,
 * runs initdb and starts the server. Set-up SQL goes through superuser(), which keeps one
 * connection per database, while connect() logs in as a test account with its password. New
 * databases are cloned from a template migrated once. The end of the program closes a pipe, and
 * that makes the watcher stop the server and delete the folder.
 */
#include "pg_test_cluster.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace {

// Finds the folder with the server programs: VT_PG_BINDIR wins and is taken as it is, otherwise
// the highest installed version that has both pg_ctl and initdb. An empty result means none was
// found, which available() reports.
QString pgClusterBinDir()
{
    const QString env = qEnvironmentVariable("VT_PG_BINDIR");
    if (!env.isEmpty())
        return env;
    QDir lib(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Compared as numbers, highest first: as text "9" would come before "16". A folder name that
    // is not a number counts as 0 and ends up last.
    std::sort(versions.begin(), versions.end(),
              [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
    for (const QString &v : versions) {
        const QString bin = lib.filePath(v + QStringLiteral("/bin"));
        if (QFile::exists(bin + QStringLiteral("/pg_ctl")) && QFile::exists(bin + QStringLiteral("/initdb")))
            return bin;
    }
    return {};
}

[[noreturn]] void pgClusterFail(const QString &what)
{
    throw std::runtime_error(what.toStdString());
}

QString pgClusterSqlDir()
{
    return QStringLiteral(VT_PG_SQL_DIR);
}

} // namespace

// Only looks at the machine and starts nothing, so it can be called before instance(). The reason
// is written only when the answer is false.
bool PgTestCluster::available(QString *reason)
{
    if (pgClusterBinDir().isEmpty()) {
        if (reason)
            *reason = QStringLiteral(
                "PostgreSQL non installato (initdb/pg_ctl assenti): scripts/install-deps.sh lo installa");
        return false;
    }
    if (::geteuid() == 0 && !::getpwnam("nobody")) {
        if (reason)
            *reason = QStringLiteral("eseguito come root senza l'utente «nobody» con cui avviare PostgreSQL");
        return false;
    }
    return true;
}

PgTestCluster &PgTestCluster::instance()
{
    // Built on the first call and destroyed at normal program exit. If the constructor throws, the
    // next call tries again from the beginning.
    static PgTestCluster cluster;
    return cluster;
}

PgTestCluster::PgTestCluster()
{
    start();
}

void PgTestCluster::start()
{
    m_bin = pgClusterBinDir();
    m_root = ::geteuid() == 0;
    // A short path: a unix socket's path has a small limit.
    char tmpl[] = "/tmp/vtpg-XXXXXX";
    // Replaces the X's in place, so tmpl must be a writable array and holds the real path
    // afterwards.
    if (!::mkdtemp(tmpl))
        pgClusterFail(QStringLiteral("cartella temporanea non creata"));
    m_dir = QString::fromLocal8Bit(tmpl);
    // mkdtemp gives the folder to its creator alone; without the change of owner, "nobody" could
    // not enter it under root.
    if (m_root) {
        const passwd *pw = ::getpwnam("nobody");
        if (!pw || ::chown(tmpl, pw->pw_uid, pw->pw_gid) != 0)
            pgClusterFail(QStringLiteral("cartella del cluster non assegnata a nobody"));
    }
    const auto run = [this](const QString &program, const QStringList &args) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        // initdb needs a working folder its user may enter.
        p.setWorkingDirectory(m_dir);
        if (m_root)
            p.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QStringLiteral("nobody"),
                                                           QStringLiteral("--"), m_bin + QLatin1Char('/') + program} +
                                                   args);
        else
            p.start(m_bin + QLatin1Char('/') + program, args);
        // Also false when the program could not be started or took over two minutes. The merged
        // output goes into the exception, since it is the only trace of what went wrong.
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            pgClusterFail(program + QStringLiteral(" non riuscito: ") + QString::fromLocal8Bit(p.readAll()));
    };
    // Started before initdb on purpose: if a later step throws, the destructor of this half-built
    // object does not run, but the watcher still clears the folder when the program ends.
    watch();
    const QString data = m_dir + QStringLiteral("/data");
    // -U fixes the superuser's name whoever runs the tests, and -N skips flushing to disk, which
    // throwaway data does not need. The trust rule of -A is replaced just below.
    run(QStringLiteral("initdb"), {QStringLiteral("-D"), data, QStringLiteral("-U"), QStringLiteral("postgres"),
                                   QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-N"),
                                   QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C")});
    // Accounts sign in with SCRAM passwords as on a real server; the
    // superuser that sets the tests up needs none.
    {
        QFile hba(data + QStringLiteral("/pg_hba.conf"));
        if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate))
            pgClusterFail(QStringLiteral("pg_hba.conf non scrivibile"));
        // The first matching line decides, so the postgres line must stay above the one for all.
        hba.write("local all postgres trust\nlocal all all scram-sha-256\n");
    }
    // -w returns only once the server accepts connections, so callers may connect straight away.
    // startServer() repeats these server options: keep the two alike, or a restarted server
    // behaves differently.
    run(QStringLiteral("pg_ctl"),
        {QStringLiteral("-D"), data, QStringLiteral("-w"), QStringLiteral("-s"), QStringLiteral("-l"),
         m_dir + QStringLiteral("/log"), QStringLiteral("-o"),
         QStringLiteral("-k %1 -c listen_addresses= -F -c max_connections=60 -c shared_buffers=16MB").arg(m_dir),
         QStringLiteral("start")});
}

// Stops the cluster and removes its folder once the test program is gone,
// however it ends (a crash or an abort included): a child process waits for
// the end of a pipe only the test program holds.
void PgTestCluster::watch()
{
    int fds[2];
    // Close-on-exec matters here: a server started later would otherwise inherit the writing end
    // and keep the pipe open after the test program is gone.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        pgClusterFail(QStringLiteral("pipe non creata"));
    // All strings and argument lists are made before the fork, so the child need not allocate
    // memory. The vectors only point into these arrays, which must outlive them.
    const QByteArray pgCtl = (m_bin + QStringLiteral("/pg_ctl")).toLocal8Bit();
    const QByteArray data = (m_dir + QStringLiteral("/data")).toLocal8Bit();
    const QByteArray dir = m_dir.toLocal8Bit();
    std::vector<const char *> stop;
    if (m_root)
        stop = {"runuser", "-u", "nobody", "--"};
    // An immediate stop skips the final checkpoint, as the data is deleted next. The null pointer
    // ends the list for execvp.
    stop.insert(stop.end(), {pgCtl.constData(), "-D", data.constData(), "-s", "-m", "immediate", "stop", nullptr});
    const std::vector<const char *> remove{"rm", "-rf", dir.constData(), nullptr};
    const pid_t pid = ::fork();
    if (pid < 0)
        pgClusterFail(QStringLiteral("fork non riuscita"));
    // The child drops its own copy of the writing end first; with it open, the read below would
    // never see the end of the pipe.
    if (pid == 0) {
        ::close(fds[1]);
        if (::chdir("/") != 0)
            ::_exit(1);
        ::setsid(); // out of the test's process group: a signal to the group must not stop the clean-up
        char byte;
        // Nobody writes to the pipe, so read() waits until the last writing end closes and then
        // returns 0. An interrupted read returns -1 and goes round again.
        while (::read(fds[0], &byte, 1) != 0) {
        }
        // A second process runs pg_ctl because exec replaces its caller, and the watcher is still
        // needed to delete the folder. It waits for the stop first and deletes even if the stop
        // failed, for instance because no server was running.
        const pid_t stopper = ::fork();
        if (stopper == 0) {
            ::execvp(stop[0], const_cast<char *const *>(stop.data()));
            ::_exit(127);
        }
        int status = 0;
        if (stopper > 0)
            ::waitpid(stopper, &status, 0);
        ::execvp(remove[0], const_cast<char *const *>(remove.data()));
        ::_exit(127);
    }
    ::close(fds[0]);
    m_watchFd = fds[1];
    m_watcher = pid;
}

PgTestCluster::~PgTestCluster()
{
    // An entry may be null after a failed connection attempt; PQfinish accepts that.
    for (PGconn *conn : std::as_const(m_connections))
        PQfinish(conn);
    if (m_watchFd < 0)
        return;
    ::close(m_watchFd);
    // Waits for the watcher, so the server has been dealt with and the deletion has run by the
    // time the program exits.
    int status = 0;
    ::waitpid(m_watcher, &status, 0);
}

QStringList PgTestCluster::superuser(const QString &db, const QString &sql)
{
    // One connection per database, kept: a new server process per statement
    // is slow on a busy machine. Each call starts from a clean session.
    PGconn *&conn = m_connections[db];
    // PQstatus shows a loss only after a command has failed on it: the call that meets a dead
    // connection throws, and the next one reconnects here.
    if (conn && PQstatus(conn) != CONNECTION_OK) {
        PQfinish(conn);
        conn = nullptr;
    }
    if (!conn) {
        const QByteArray host = m_dir.toLocal8Bit();
        const QByteArray dbname = db.toUtf8();
        const char *keys[] = {"host", "dbname", "user", "client_encoding", nullptr};
        const char *values[] = {host.constData(), dbname.constData(), "postgres", "UTF8", nullptr};
        conn = PQconnectdbParams(keys, values, 0);
        if (PQstatus(conn) != CONNECTION_OK) {
            // The message belongs to the connection, so it is copied before PQfinish frees it. A
            // failed attempt still returns an object that must be freed.
            const QString err = QString::fromUtf8(PQerrorMessage(conn));
            PQfinish(conn);
            conn = nullptr;
            pgClusterFail(err);
        }
    }
    // Several statements in one string run as one transaction unless they contain transaction
    // commands, and only the last result comes back. CREATE DATABASE refuses to run in a
    // transaction, so it is sent alone.
    PGresult *r = PQexec(conn, sql.toUtf8().constData());
    const ExecStatusType status = PQresultStatus(r);
    QStringList out;
    if (status == PGRES_TUPLES_OK) {
        for (int i = 0; i < PQntuples(r); ++i)
            out.append(QString::fromUtf8(PQgetvalue(r, i, 0)));
    }
    const QString err = QString::fromUtf8(PQresultErrorMessage(r));
    PQclear(r);
    // Runs before the error check, so settings, temporary tables and the like are dropped even
    // when the statement failed and this call throws.
    PQclear(PQexec(conn, "DISCARD ALL"));
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        pgClusterFail(err);
    return out;
}

QString PgTestCluster::newDatabase()
{
    // The schema is migrated once, into a template every database is cloned
    // from: a clone takes a fraction of the migrations' time.
    if (!m_template) {
        superuser(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE vt_template"));
        migrate(QStringLiteral("vt_template"));
        // Sent through the postgres database although the role serves the template: roles belong
        // to the whole cluster, and a kept connection to vt_template would make the cloning below
        // fail, as a template may have no other session.
        superuser(QStringLiteral("postgres"), QStringLiteral("ALTER ROLE vt_anon PASSWORD '%1'").arg(signUpKey()));
        m_template = true;
    }
    const QString name = QStringLiteral("vt_test_%1").arg(++m_databases);
    superuser(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1 TEMPLATE vt_template").arg(name));
    // A database's own rights are not cloned, nor is its sign-up role (made
    // with the template's key) or its roles' settings.
    superuser(name, QStringLiteral("SELECT vt.apply_database_rights()"));
    return name;
}

QString PgTestCluster::newEmptyDatabase()
{
    // Shares the counter with newDatabase(), so names do not collide: one database from each gives
    // vt_test_1 and vt_test_2.
    const QString name = QStringLiteral("vt_test_%1").arg(++m_databases);
    superuser(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(name));
    return name;
}

QStringList PgTestCluster::migrationFiles()
{
    QStringList out;
    const QDir dir(pgClusterSqlDir());
    // Order by name is also order by number thanks to the three fixed digits: 002 sorts before
    // 010.
    for (const QString &file : dir.entryList({QStringLiteral("[0-9][0-9][0-9]_*.sql")}, QDir::Files, QDir::Name))
        out.append(dir.filePath(file));
    return out;
}

QString PgTestCluster::migrate(const QString &db)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // These variables send the script's PostgreSQL tools to this cluster. An inherited PGPORT
    // would make them look for another socket file, and m_bin comes first in PATH so that tools
    // and server have the same version.
    env.insert(QStringLiteral("PGHOST"), m_dir);
    env.insert(QStringLiteral("PGUSER"), QStringLiteral("postgres"));
    env.remove(QStringLiteral("PGPORT"));
    env.insert(QStringLiteral("PATH"), m_bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("bash"), {QStringLiteral(VT_PG_MIGRATE), db});
    const bool ended = p.waitForFinished(180000);
    const QString out = QString::fromLocal8Bit(p.readAll());
    if (!ended || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        pgClusterFail(QStringLiteral("migrate.sh non riuscito: ") + out);
    return out;
}

// Roles are shared by all databases of the cluster, so the database name goes into the hash: "u1"
// in two databases gives two roles. The line break keeps "a" + "bc" apart from "ab" + "c". With 4
// + 40 = 44 characters the name fits PostgreSQL's limit of 63 bytes; the full 64 digits would not.
QString PgTestCluster::roleOf(const QString &db, const QString &uid)
{
    return QStringLiteral("vtu_") +
           QString::fromLatin1(
               QCryptographicHash::hash((db + QLatin1Char('\n') + uid).toUtf8(), QCryptographicHash::Sha256)
                   .toHex()
                   .left(40));
}

// Needs a database with the schema, as from newDatabase(). A second call for the same pair throws,
// because the role already exists.
void PgTestCluster::createAccount(const QString &db, const QString &uid)
{
    superuser(db, accountSql(db, uid));
}

QString PgTestCluster::accountSql(const QString &db, const QString &uid)
{
    // The role is %1, uid %2, password %3 and database %4, all filled in by one arg() call, so a
    // percent sign inside a value is not replaced again.
    const QString role = roleOf(db, uid);
    // uids of the fixture are plain words: written into the SQL as literals.
    return (QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%3' IN ROLE vt_user; GRANT CONNECT ON DATABASE %4 TO %1; "
                           "INSERT INTO vt.accounts (role_name, uid, email) VALUES ('%1', '%2', '%2@prova.invalid'); "
                           "INSERT INTO vt.channels VALUES ('users', '%2', 'vt_' || lower(vt.new_id(24)));")
                .arg(role, uid, passwordOf(uid), db));
}

std::shared_ptr<PgConnection> PgTestCluster::connect(const QString &db, const QString &uid)
{
    // The account must have been created first. Its role falls under the scram-sha-256 line of
    // pg_hba.conf, so the password is really checked.
    return PgConnection::open({{"host", m_dir.toLocal8Bit()},
                               {"dbname", db.toUtf8()},
                               {"user", roleOf(db, uid).toUtf8()},
                               {"password", passwordOf(uid).toUtf8()}});
}

namespace {

// pg_ctl on the cluster's data, as the user the server runs as.
void pgClusterCtl(const QString &bin, const QString &dir, bool root, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setWorkingDirectory(dir);
    const QStringList tutti =
        QStringList{QStringLiteral("-D"), dir + QStringLiteral("/data"), QStringLiteral("-w"), QStringLiteral("-s")} +
        args;
    // pg_ctl refuses to run as root, and the data folder belongs to "nobody" in that case.
    if (root)
        p.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QStringLiteral("nobody"),
                                                       QStringLiteral("--"), bin + QStringLiteral("/pg_ctl")} +
                                               tutti);
    else
        p.start(bin + QStringLiteral("/pg_ctl"), tutti);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        pgClusterFail(QStringLiteral("pg_ctl non riuscito: ") + QString::fromLocal8Bit(p.readAll()));
}

} // namespace

void PgTestCluster::stopServer()
{
    // The kept superuser connections die with the server.
    for (pg_conn *conn : std::as_const(m_connections))
        PQfinish(conn);
    // The map must not keep the freed pointers; with it empty, the next superuser() call opens a
    // new connection.
    m_connections.clear();
    // A fast stop disconnects the clients and rolls back their open transactions instead of
    // waiting for them to leave, then shuts down in order, so committed data is there after
    // startServer().
    pgClusterCtl(m_bin, m_dir, m_root, {QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("stop")});
}

void PgTestCluster::startServer()
{
    // Databases, accounts and the socket folder are the same as before the stop, but connections
    // opened earlier stay dead and must be opened again.
    pgClusterCtl(
        m_bin, m_dir, m_root,
        {QStringLiteral("-l"), m_dir + QStringLiteral("/log"), QStringLiteral("-o"),
         QStringLiteral("-k %1 -c listen_addresses= -F -c max_connections=60 -c shared_buffers=16MB").arg(m_dir),
         QStringLiteral("start")});
}
