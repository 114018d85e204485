#pragma once
// The embedded store on a temporary folder, registered with Platform as the
// App's store (through a fault-injecting wrapper) and with AdminStore as the
// local backend's, and a signed-in test user for the access rules.
// With VT_TEST_ENGINE=postgres in the environment the same fixture runs on
// the shared engine instead: one database of the throwaway test cluster per
// test program (emptied for each fixture), each uid its own account and
// login role, and the administrator's connection (vt_owner) as the admin
// store. Cases of one engine only say so with VT_EMBEDDED_ONLY("why").
//
//   StoreFixture fx;                          // signed in as "utente-test"
//   fx.signIn("u2"); fx.signOut();            // what the rules see
//   Platform::store().doc("users/u2/...")    // same as fx.store()
//   fx.admin().doc("app_config/x").set(...)  // bypasses the rules
//   fx.faults().failWith(FaultInjectingStore::Commit, "users/u2", "unavailable");
//   fx.put("users/u2/meta/x", {...});         // synchronous admin write
#include "store/admin_store.h"
#include "store/document_store.h"
#include "store/fault_injecting_store.h"
#include "store/local_store_engine.h"

#include "test_await.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

class PgConnection;
class PgStoreEngine;
class StoreFixturePgEngine;

// Skips a test case that belongs to the embedded engine only.
#define VT_EMBEDDED_ONLY(why)                                                                                          \
    do {                                                                                                               \
        if (StoreFixture::onPostgres())                                                                                \
            QSKIP("solo motore locale: " why);                                                                         \
    } while (false)

class StoreFixture {
public:
    explicit StoreFixture(const QString &uid = QStringLiteral("utente-test"));
    ~StoreFixture();
    StoreFixture(const StoreFixture &) = delete;
    StoreFixture &operator=(const StoreFixture &) = delete;

    // Whether the fixtures of this program run on the shared engine.
    static bool onPostgres();

    // On the shared engine, signing in reconnects as that account's role
    // (made at first use) and signing out as the anonymous role.
    void signIn(const QString &uid);
    void signOut() { signIn(QString()); }
    QString uid() const { return *m_uid; }

    DocumentStore &store() { return *m_store; }
    // The signed-in account on another desktop: on the shared engine a
    // connection of its own, on the embedded one a second window's store
    // over the same folder.
    DocumentStore otherDesktop();
    DocumentStore &admin() { return *m_admin; }
    FaultInjectingStore &faults() { return *m_faults; }
    // The embedded engine: only for cases marked VT_EMBEDDED_ONLY.
    LocalStoreEngine &engine();
    int listenerCount() const;
    QString folder() const { return m_dir.path(); }

    // Runs before each transaction commit of the App's store (attempt 1..5).
    void setTransactionHook(std::function<void(int attempt)> hook) { m_faults->setTransactionHook(std::move(hook)); }

    // Synchronous writes and reads through the admin store.
    void put(const QString &path, const QVariantMap &data);
    void remove(const QString &path);
    DocumentSnapshot read(const QString &path);

    // Closes the store, keeping its folder; reopen() opens it again.
    void close();
    void reopen();

private:
    void open();
    void openPg();
    void connectPg();

    QTemporaryDir m_dir;
    std::shared_ptr<QString> m_uid;
    std::shared_ptr<LocalStoreEngine> m_engine;
    std::shared_ptr<StoreFixturePgEngine> m_pg; // the signed-in account's engine, switched by signIn
    std::shared_ptr<PgStoreEngine> m_pgAdmin;
    QList<std::shared_ptr<PgStoreEngine>> m_pgRetired; // engines of earlier sign-ins, kept until close
    std::shared_ptr<FaultInjectingStore> m_faults;
    std::shared_ptr<DocumentStore> m_store;
    std::shared_ptr<DocumentStore> m_admin;
};

// The code of the PlatformException a task fails with; empty when it succeeds.
template <typename T>
QString failureCode(QCoro::Task<T> task)
{
    try {
        vt_test::await(std::move(task));
    } catch (const PlatformException &e) {
        return e.code();
    }
    return {};
}

namespace vt_test {
// What StreamRecorder::settle() runs after its events: on the shared engine,
// a round trip on the listening connection (which brings every notification
// committed before it) until the live reads are read again.
inline std::function<void()> &storeSettleHook()
{
    static std::function<void()> hook;
    return hook;
}
} // namespace vt_test

// Collects what a stream delivers; settle() lets queued events arrive.
template <typename T>
struct StreamRecorder {
    QList<T> values;
    QStringList errors;
    int done = 0;
    StreamSubscription subscription;
    QObject context;

    explicit StreamRecorder(const Stream<T> &stream)
    {
        subscription = stream.listen(
            &context, [this](T v) { values.append(std::move(v)); },
            [this](std::exception_ptr e) {
                try {
                    std::rethrow_exception(e);
                } catch (const PlatformException &p) {
                    errors.append(p.code());
                } catch (const std::exception &x) {
                    errors.append(QString::fromUtf8(x.what()));
                }
            },
            [this] { ++done; });
    }
    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        if (const auto &hook = vt_test::storeSettleHook())
            hook();
    }
    int count() const { return int(values.size()); }
    const T &last() const { return values.last(); }
};
