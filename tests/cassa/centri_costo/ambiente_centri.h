#pragma once
// The cost-centre tests' ground: a ManualClock (today is 15 March 2026,
// 10:00), the embedded engines with a signed-in user, writers of received
// invoices, incoming payments and manual journal rows as they are stored,
// and a themed window whose navigator holds the screen under test.
#include "platform_fixture.h"
#include "schermo_fixture.h"
#include "test_await.h"
#include "test_background.h"

#include "services/cassa/centri_costo_service.h"
#include "theme/vantoro_theme.h"
#include "widgets/vt_messenger.h"

#include "clock.h"
#include "store/document_store.h"
#include "store/fault_injecting_store.h"

#include <QTest>

#include <optional>

namespace centri_test {

inline void scorri(int giri = 5)
{
    vt_test::scorri(giri, 10);
}

inline QDateTime il(int anno, int mese, int giorno, int ora = 10)
{
    return QDateTime(QDate(anno, mese, giorno), QTime(ora, 0));
}

// A received invoice of the archive (fatture, emessa false).
inline QVariantMap ricevuta(const QString &fornitore, double importo, const QDateTime &data, const QString &piva = {},
                            const QString &numero = QStringLiteral("1"))
{
    QVariantMap m{{"data", data},    {"importo", importo}, {"imponibile", importo}, {"iva", 0.0},
                  {"emessa", false}, {"numero", numero},   {"createdAt", data}};
    if (!fornitore.isEmpty())
        m.insert("controparteNome", fornitore);
    if (!piva.isEmpty())
        m.insert("contropartePiva", piva);
    return m;
}

// An incoming payment (incassi) as the add sheet stores it.
inline QVariantMap incasso(const QString &descrizione, double importo, const QDateTime &data,
                           const QString &fonte = QStringLiteral("Bonifico"), bool importatoSdi = false,
                           const QVariant &origine = QStringLiteral("manuale"))
{
    return {{"importo", importo},
            {"fonte", fonte},
            {"data", data},
            {"descrizione", descrizione},
            {"numeroFattura", QVariant::fromValue(nullptr)},
            {"importatoSdi", importatoSdi},
            {"origine", origine},
            {"createdAt", data}};
}

// A manual cash-journal row (prima_nota).
inline QVariantMap movimento(const QString &descrizione, double importo, bool entrata, const QDateTime &data)
{
    return {{"data", data},  {"descrizione", descrizione}, {"importo", importo}, {"entrata", entrata},
            {"contoId", ""}, {"origine", "manuale"},       {"createdAt", data}};
}

inline VoceDaClassificare voce(const QString &id, TipoVoce tipo, double importo, std::optional<QString> centro = {},
                               const QString &chiave = {}, bool entrata = false)
{
    VoceDaClassificare v;
    v.id = id;
    v.tipo = tipo;
    v.importo = importo;
    v.centroCostoId = std::move(centro);
    v.chiaveFornitore = chiave;
    v.controparte = id;
    v.entrata = entrata;
    return v;
}

struct Ambiente : vt_test::SchermoFixture {
    Ambiente() : SchermoFixture(il(2026, 3, 15)) {}

    CentriCostoService &servizio() { return CentriCostoService::instance(); }
    void put(const QString &relativo, const QVariantMap &m) { fx->store.put(percorso(relativo), m); }
    QVariantMap letto(const QString &relativo) { return fx->store.read(percorso(relativo)).data(); }
    bool esiste(const QString &relativo) { return fx->store.read(percorso(relativo)).exists(); }
    QVariantMap meta() { return letto(QStringLiteral("meta/centri_costo")); }
    FaultInjectingStore &guasti() { return fx->store.faults(); }
    // The items as the service reads them now.
    QList<VoceDaClassificare> voci(std::optional<int> anno = std::nullopt)
    {
        return vt_test::await(servizio().voci(anno));
    }
    VoceDaClassificare voceDi(const QString &id, std::optional<int> anno = std::nullopt)
    {
        for (const VoceDaClassificare &v : voci(anno))
            if (v.id == id)
                return v;
        return {};
    }
    template <typename W>
    W *mostra(W *root, int larghezza = 1200, int altezza = 900)
    {
        return SchermoFixture::mostra(root, QSize(larghezza, altezza));
    }
};

// The visible widgets of type T named nome, top to bottom.
template <typename T = QWidget>
QList<T *> visibili(QWidget *w, const QString &nome)
{
    QList<T *> out;
    for (T *c : w->findChildren<T *>(nome))
        if (c->isVisible())
            out << c;
    std::stable_sort(out.begin(), out.end(),
                     [w](T *a, T *b) { return a->mapTo(w, QPoint()).y() < b->mapTo(w, QPoint()).y(); });
    return out;
}

} // namespace centri_test
