#pragma once
// The bank statement tests: the embedded engines with a signed-in user on a
// manual clock, writers of stored invoices, and a runner that starts a task
// and lets the test move the clock while it waits.
#include "platform_fixture.h"
#include "store_fixture.h"
#include "test_await.h"
#include "test_background.h"

#include "platform/clock.h"
#include "platform/error.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>
#include <optional>

struct AmbienteBanca {
    std::unique_ptr<ManualClock> orologio;
    std::unique_ptr<vt_test::PlatformFixture> piattaforma;

    explicit AmbienteBanca(const QDateTime &adesso = QDateTime(QDate(2025, 4, 10), QTime(10, 0)))
        : orologio(std::make_unique<ManualClock>(adesso))
    {
        Clock::setInstance(orologio.get());
        piattaforma = std::make_unique<vt_test::PlatformFixture>();
    }
    ~AmbienteBanca()
    {
        piattaforma.reset();
        QCoreApplication::processEvents();
        Clock::setInstance(nullptr);
    }

    QString uid() const { return piattaforma->uid; }
    QString percorso(const QString &relativo) const { return QStringLiteral("users/%1/%2").arg(uid(), relativo); }
    void put(const QString &relativo, const QVariantMap &dati) { piattaforma->store.put(percorso(relativo), dati); }
    DocumentSnapshot read(const QString &relativo) { return piattaforma->store.read(percorso(relativo)); }
    FaultInjectingStore &guasti() { return piattaforma->store.faults(); }
};

// An issued invoice of the register.
inline QVariantMap bancaRegistro(const QString &numero, const QDate &data, double totale, const QString &cliente)
{
    return {{"numero", numero}, {"data", data.startOfDay()}, {"clienteNome", cliente},  {"imponibile", totale},
            {"imposta", 0.0},   {"totale", totale},          {"tipoDocumento", "TD01"}, {"pagata", false}};
}

// An archive record, issued or received.
inline QVariantMap bancaArchivio(const QString &numero, const QDate &data, double importo, bool emessa,
                                 const QString &controparte)
{
    return {{"numero", numero},      {"data", data.startOfDay()}, {"importo", importo},
            {"imponibile", importo}, {"emessa", emessa},          {"controparteNome", controparte}};
}

// A task started now, watched while the test moves the clock.
template <typename T>
struct BancaCorsa {
    std::optional<T> valore;
    QString errore;
    bool finita = false;
    QCoro::Task<void> corsa;

    static QCoro::Task<void> segui(QCoro::Task<T> t, BancaCorsa *c)
    {
        try {
            c->valore = co_await std::move(t);
        } catch (const std::exception &e) {
            c->errore = errorText(e);
        }
        c->finita = true;
    }
    explicit BancaCorsa(QCoro::Task<T> t) : corsa(segui(std::move(t), this)) {}
    BancaCorsa(const BancaCorsa &) = delete;
    BancaCorsa &operator=(const BancaCorsa &) = delete;
    // Lets queued events arrive until the task ends (or the pumping gives up).
    // Without a number of turns: until it ends, for up to 10 s.
    bool attendi(int giri = -1)
    {
        if (giri < 0)
            return vt_test::finche([this] { return finita; }, 10000);
        for (int i = 0; i < giri && !finita; ++i)
            QCoreApplication::processEvents();
        return finita;
    }
};
