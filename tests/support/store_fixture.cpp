#include "store_fixture.h"

#include "test_await.h"

#include "platform.h"

StoreFixture::StoreFixture(const QString &uid) : m_uid(std::make_shared<QString>(uid))
{
    open();
}

StoreFixture::~StoreFixture()
{
    close();
}

void StoreFixture::open()
{
    m_engine = LocalStoreEngine::open(m_dir.path() + QStringLiteral("/data"));
    auto uid = m_uid;
    m_engine->setIdentity([uid] { return *uid; });
    m_faults = std::make_shared<FaultInjectingStore>(m_engine);
    m_store = std::make_shared<DocumentStore>(m_faults);
    m_admin = std::make_shared<DocumentStore>(m_engine->elevated());
    Platform::setStore(m_store);
    AdminStore::setInstance(m_admin);
}

void StoreFixture::close()
{
    Platform::setStore(nullptr);
    AdminStore::setInstance(nullptr);
    m_admin.reset();
    m_store.reset();
    m_faults.reset();
    if (m_engine)
        m_engine->close(); // references kept by a test must not hold the folder
    m_engine.reset();
}

void StoreFixture::reopen()
{
    close();
    open();
}

void StoreFixture::put(const QString &path, const QVariantMap &data)
{
    vt_test::await(m_admin->doc(path).set(data));
}

void StoreFixture::remove(const QString &path)
{
    vt_test::await(m_admin->doc(path).remove());
}

DocumentSnapshot StoreFixture::read(const QString &path)
{
    return vt_test::await(m_admin->doc(path).get());
}
