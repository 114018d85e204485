#pragma once
// The embedded store on a temporary folder, registered with Platform as the
// App's store (through a fault-injecting wrapper) and with AdminStore as the
// local backend's, and a signed-in test user for the access rules.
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

#include <memory>

class StoreFixture {
public:
    explicit StoreFixture(const QString &uid = QStringLiteral("utente-test"));
    ~StoreFixture();
    StoreFixture(const StoreFixture &) = delete;
    StoreFixture &operator=(const StoreFixture &) = delete;

    void signIn(const QString &uid) { *m_uid = uid; }
    void signOut() { m_uid->clear(); }
    QString uid() const { return *m_uid; }

    DocumentStore &store() { return *m_store; }
    DocumentStore &admin() { return *m_admin; }
    FaultInjectingStore &faults() { return *m_faults; }
    LocalStoreEngine &engine() { return *m_engine; }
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

    QTemporaryDir m_dir;
    std::shared_ptr<QString> m_uid;
    std::shared_ptr<LocalStoreEngine> m_engine;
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
    }
    int count() const { return int(values.size()); }
    const T &last() const { return values.last(); }
};
