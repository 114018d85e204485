/*
 * Turns short argument lists into the in-memory records and stored maps that cash-journal tests
 * need, so a test spells out only the values it checks. The record builders return plain values
 * and touch no store; stored data goes through Ambiente, which resolves each relative path with
 * percorso before reaching the fixture's store. For asynchronous work, Corsa runs a task and keeps
 * its outcome, and attendi processes events until that outcome is in.
 */
#pragma once
// The cash-journal tests: records as the derivation reads them, stored
// documents of the sources, and the embedded engines on a manual clock
// (today is 10 March 2026, 10:00) with a themed window for the screen.
#include "clock.h"
#include "platform_fixture.h"
#include "schermo_fixture.h"
#include "store_fixture.h"
#include "test_await.h"
#include "test_background.h"

#include "models/incasso.h"
#include "models/movimento_prima_nota.h"
#include "models/scadenza_fattura.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTest>

#include <optional>

namespace prima_nota_test {

using vt_test::finche;

inline void scorri(int giri = 5)
{
    vt_test::scorri(giri, 10);
}

// The time is local, and the row summaries convert back with toLocalTime, so the day given here is
// the day printed.
inline QDateTime il(int anno, int mese, int giorno, int ora = 10)
{
    return QDateTime(QDate(anno, mese, giorno), QTime(ora, 0));
}

// An empty description or invoice number is left unset, while a blank one such as "  " is stored,
// so a test can check how blanks are treated.
inline Incasso incasso(const QString &id, double importo, const QDateTime &data,
                       FonteIncasso fonte = FonteIncasso::bonifico, const QString &descrizione = {},
                       const QString &numeroFattura = {})
{
    Incasso i;
    i.id = id;
    i.importo = importo;
    i.data = data;
    i.dataNota = true;
    i.fonte = fonte;
    if (!descrizione.isEmpty())
        i.descrizione = descrizione;
    if (!numeroFattura.isEmpty())
        i.numeroFattura = numeroFattura;
    return i;
}

// A null numero leaves the field unset, but an empty non-null string would be assigned. pagata
// without dataPagamento gives a paid invoice with no payment date; credit notes pass a negative
// amount and TD04.
inline ScadenzaFattura fattura(const QString &id, const QString &numero, const QDateTime &data, double importo,
                               bool pagata = false, std::optional<QDateTime> dataPagamento = std::nullopt,
                               const QString &tipo = QStringLiteral("TD01"))
{
    ScadenzaFattura f;
    f.id = id;
    if (!numero.isNull())
        f.numero = numero;
    f.controparte = QStringLiteral("Rossi srl");
    f.data = data;
    f.importo = importo;
    f.pagata = pagata;
    f.dataPagamento = dataPagamento;
    f.tipoDocumento = tipo;
    f.importoNoto = true;
    f.dataNota = true;
    return f;
}

inline Acconto acconto(const QDateTime &data, double importo)
{
    Acconto a;
    a.data = data;
    a.importo = importo;
    return a;
}

inline MovimentoPrimaNota manuale(const QString &id, double importo, bool entrata, const QDateTime &data,
                                  const QString &conto = QStringLiteral("cassa"),
                                  const QString &descrizione = QStringLiteral("Spesa"))
{
    MovimentoPrimaNota m;
    m.id = id;
    m.importo = importo;
    m.entrata = entrata;
    m.data = data;
    m.contoId = conto;
    m.descrizione = descrizione;
    return m;
}

struct Ambiente : vt_test::SchermoFixture {
    Ambiente() : SchermoFixture(il(2026, 3, 10)) {}

    void put(const QString &relativo, const QVariantMap &dati) { fx->store.put(percorso(relativo), dati); }
    void remove(const QString &relativo) { fx->store.remove(percorso(relativo)); }
    DocumentSnapshot read(const QString &relativo) { return fx->store.read(percorso(relativo)); }
    QList<DocumentSnapshot> lista(const QString &collezione)
    {
        return vt_test::await(fx->store.admin().collection(percorso(collezione)).get()).docs;
    }
    FaultInjectingStore &guasti() { return fx->store.faults(); }

    // The user's payment accounts.
    void conti(const QVariantList &conti) { put(QStringLiteral("meta/pagamento"), {{QStringLiteral("conti"), conti}}); }

    template <typename W>
    W *mostra(W *root, QSize dimensione = QSize(1280, 860))
    {
        return SchermoFixture::mostra(root, dimensione);
    }
};

// A stored manual movement.
inline QVariantMap movimentoSalvato(const QString &descrizione, double importo, bool entrata, const QDateTime &data,
                                    const QString &conto = QStringLiteral("cassa"))
{
    return {{"descrizione", descrizione}, {"importo", importo},  {"entrata", entrata}, {"data", data},
            {"contoId", conto},           {"origine", "manuale"}};
}

// A stored incoming payment.
inline QVariantMap incassoSalvato(double importo, const QDateTime &data, const QString &fonte,
                                  const QVariant &numeroFattura = QVariant::fromValue(nullptr))
{
    // Null values are written under their keys, so a reader meets a present null and not an absent
    // field.
    return {{"importo", importo},
            {"fonte", fonte},
            {"data", data},
            {"descrizione", QVariant::fromValue(nullptr)},
            {"numeroFattura", numeroFattura},
            {"importatoSdi", false},
            {"origine", "manuale"}};
}

// A task started now, watched while the test moves the clock.
template <typename T>
struct Corsa {
    std::optional<T> valore;
    QString errore;
    bool finita = false;
    // Must stay the last member: the task starts running during its initialisation and writes to
    // the three fields above, whose own initialisers would otherwise overwrite the result of a
    // task that ends at once.
    QCoro::Task<void> corsa;

    static QCoro::Task<void> segui(QCoro::Task<T> t, Corsa *c)
    {
        try {
            c->valore = co_await std::move(t);
        } catch (const std::exception &e) {
            c->errore = errorText(e);
        }
        c->finita = true;
    }
    explicit Corsa(QCoro::Task<T> t) : corsa(segui(std::move(t), this)) {}
    // The running coroutine holds this object's address, so a copy would not receive the result.
    Corsa(const Corsa &) = delete;
    Corsa &operator=(const Corsa &) = delete;
    // Handles pending events for at most giri rounds, without sleeping; false means the task is
    // still running. A task that threw counts as finished too, so errore tells failure from
    // success.
    bool attendi(int giri = 300)
    {
        for (int i = 0; i < giri && !finita; ++i)
            QCoreApplication::processEvents();
        return finita;
    }
};

} // namespace prima_nota_test
