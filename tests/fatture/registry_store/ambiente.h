#pragma once
// The registry services against the embedded engines: a signed-in test user
// (authentication and local backend), the store on a temporary folder behind
// its fault-injecting wrapper, and helpers to write and read as the backend.
#include "platform_fixture.h"
#include "store_fixture.h"
#include "test_await.h"

#include "platform/error.h"
#include "platform/platform.h"
#include "platform/store/document_store.h"

#include <QCoreApplication>
#include <QHash>
#include <QTest>

#include <memory>

// Callables answered from a script: name -> result, or name -> error code.
class CallableScritte : public FunctionsClient {
public:
    QCoro::Task<QVariant> call(QString, QString name, QVariant, CallableOptions) override
    {
        chiamate << name;
        if (errori.contains(name))
            throw PlatformException(FunctionsClient::plugin(), errori.value(name), QStringLiteral("errore scritto"));
        co_return risultati.value(name);
    }
    QHash<QString, QVariant> risultati;
    QHash<QString, QString> errori;
    QStringList chiamate;
};

struct Ambiente {
    vt_test::PlatformFixture piattaforma;
    StoreFixture store{piattaforma.uid};

    QString uid() const { return piattaforma.uid; }
    QString percorso(const QString &relativo) const { return QStringLiteral("users/%1/%2").arg(uid(), relativo); }

    void put(const QString &relativo, const QVariantMap &dati) { store.put(percorso(relativo), dati); }
    DocumentSnapshot read(const QString &relativo) { return store.read(percorso(relativo)); }
    QList<DocumentSnapshot> lista(const QString &collezione)
    {
        return vt_test::await(store.admin().collection(percorso(collezione)).get()).docs;
    }

    void esci()
    {
        piattaforma.signOut();
        store.signOut();
    }

    std::shared_ptr<CallableScritte> callableScritte()
    {
        auto c = std::make_shared<CallableScritte>();
        Platform::setFunctions(c);
        return c;
    }
};

// The error code a task fails with ("" when it succeeds).
template <typename T>
QString codiceErrore(QCoro::Task<T> task)
{
    return failureCode(std::move(task));
}

// The first list a stream gives.
template <typename T>
QList<T> primaLista(const Stream<QList<T>> &stream)
{
    StreamRecorder<QList<T>> r(stream);
    for (int i = 0; i < 50 && r.values.isEmpty() && r.errors.isEmpty(); ++i)
        QCoreApplication::processEvents();
    if (!r.errors.isEmpty())
        qWarning() << "errore dello stream:" << r.errors;
    return r.values.isEmpty() ? QList<T>{} : r.values.first();
}
