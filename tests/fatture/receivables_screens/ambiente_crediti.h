#pragma once
// The schedule and statement tests' ground: a ManualClock (today is 15
// January 2026), the embedded engines with a signed-in user, writers of
// register entries, archive records and supplier bills as the app and the
// backend store them, and a themed window of a chosen width whose
// navigator holds the screen under test.
#include "clock.h"
#include "platform_fixture.h"
#include "schermo_fixture.h"
#include "test_await.h"
#include "test_background.h"
#include "theme/vantoro_theme.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_navigator.h"

#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <optional>

namespace crediti_test {

using vt_test::finche;

inline void scorri(int giri = 5)
{
    vt_test::scorri(giri, 10);
}

// A local date-time at 10:00 of that day.
inline QDateTime il(int anno, int mese, int giorno)
{
    return QDateTime(QDate(anno, mese, giorno), QTime(10, 0));
}

// What a register entry (fatture_emesse) holds for an invoice issued in the
// app: one instalment due on scadenza for the whole total.
struct Emessa {
    QString numero;
    QDateTime data;
    double totale = 0;
    std::optional<QDateTime> scadenza;
    QString cliente = QStringLiteral("Rossi Srl");
    QString piva = QStringLiteral("01234567897");
    QString codiceFiscale{};
    bool pagata = false;
    QVariantList acconti{};

    QVariantMap mappa() const
    {
        QVariantMap cessionario{{"denominazione", cliente}};
        if (!piva.isEmpty())
            cessionario.insert("piva", piva);
        if (!codiceFiscale.isEmpty())
            cessionario.insert("codiceFiscale", codiceFiscale);
        QVariantMap pagamento{{"modalita", "MP05"}};
        if (scadenza)
            pagamento.insert("rate", QVariantList{QVariantMap{{"scadenza", *scadenza}, {"importo", totale}}});
        QVariantMap m{
            {"numero", numero},
            {"data", data},
            {"clienteNome", cliente},
            {"imponibile", totale},
            {"imposta", 0.0},
            {"totale", totale},
            {"tipoDocumento", "TD01"},
            {"pagata", pagata},
            {"stato", "emessa"},
            {"payload", QVariantMap{{"numero", numero}, {"cessionario", cessionario}, {"pagamento", pagamento}}}};
        if (!acconti.isEmpty())
            m.insert("acconti", acconti);
        return m;
    }
};

inline QVariantMap acconto(const QDateTime &data, double importo)
{
    return {{"data", data}, {"importo", importo}};
}

// An archive record (fatture): issued (emessa) or a supplier's bill.
inline QVariantMap archivio(const QString &numero, const QDateTime &data, double importo, bool emessa,
                            const QString &controparte, std::optional<QDateTime> scadenza = std::nullopt)
{
    QVariantMap m{{"data", data}, {"imponibile", importo}, {"iva", 0.0}, {"importo", importo}, {"emessa", emessa}};
    if (!numero.isEmpty())
        m.insert("numero", numero);
    if (!controparte.isEmpty())
        m.insert("controparteNome", controparte);
    if (scadenza)
        m.insert("scadenza", *scadenza);
    return m;
}

struct Ambiente : vt_test::SchermoFixture {
    Ambiente() : SchermoFixture(il(2026, 1, 15)) {}

    void emessa(const QString &id, const Emessa &e) { fx->store.put(percorso("fatture_emesse/" + id), e.mappa()); }
    void fattura(const QString &id, const QVariantMap &m) { fx->store.put(percorso("fatture/" + id), m); }
    QVariantMap letta(const QString &relativo) { return fx->store.read(percorso(relativo)).data(); }

    template <typename W>
    W *mostra(W *root, int larghezza, int altezza = 900)
    {
        return SchermoFixture::mostra(root, QSize(larghezza, altezza));
    }
};

// The visible widgets named nome, in layout order (top to bottom).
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

} // namespace crediti_test
