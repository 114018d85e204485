#pragma once
// The archive services against the embedded engines, with a signed-in test
// user, and small helpers to write and read as the backend and to collect
// what a stream gives.
#include "platform_fixture.h"
#include "store_fixture.h"
#include "test_await.h"

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/store/document_store.h"

#include <QCoreApplication>
#include <QTest>

struct AmbienteArchivio {
    vt_test::PlatformFixture piattaforma;

    QString uid() const { return piattaforma.uid; }
    QString percorso(const QString &relativo) const { return QStringLiteral("users/%1/%2").arg(uid(), relativo); }
    void put(const QString &relativo, const QVariantMap &dati) { piattaforma.store.put(percorso(relativo), dati); }
    DocumentSnapshot read(const QString &relativo) { return piattaforma.store.read(percorso(relativo)); }
    StoreFixture &store() { return piattaforma.store; }
    QList<DocumentSnapshot> lista(const QString &collezione = QStringLiteral("fatture"))
    {
        return vt_test::await(piattaforma.store.admin().collection(percorso(collezione)).get()).docs;
    }
};

// Lets queued stream events arrive until the recorder holds n values or an
// error (or the pumping gives up).
template <typename T>
void attendi(StreamRecorder<T> &r, int n = 1)
{
    for (int i = 0; i < 200 && r.count() < n && r.errors.isEmpty(); ++i)
        QCoreApplication::processEvents();
    r.settle();
}

// A local date-time.
inline QDateTime il(int anno, int mese, int giorno, int ora = 10, int minuto = 0)
{
    return QDateTime(QDate(anno, mese, giorno), QTime(ora, minuto));
}
