#pragma once
// Shared bits of the documents tests: the editor's test environment (clock,
// embedded engines, signed-in user, fake e-invoicing seam), stored entries
// of the documenti collection, and a window whose navigator holds a screen.
#include "fatture/editor/editor_support.h"

#include "models/valori.h"

#include <QAbstractButton>
#include <QWidget>

namespace documenti_test {

using editor_test::scorri;
using vt_test::finche;

inline QVariantMap payload(const QString &numero = QStringLiteral("7"))
{
    return {{QStringLiteral("numero"), numero},
            {QStringLiteral("tipoDocumento"), QStringLiteral("TD01")},
            {QStringLiteral("cessionario"), QVariantMap{{QStringLiteral("denominazione"), QStringLiteral("Rossi Srl")},
                                                        {QStringLiteral("piva"), QStringLiteral("01234567890")},
                                                        {QStringLiteral("indirizzo"), QStringLiteral("Via Po 2")},
                                                        {QStringLiteral("cap"), QStringLiteral("10100")},
                                                        {QStringLiteral("comune"), QStringLiteral("Torino")},
                                                        {QStringLiteral("provincia"), QStringLiteral("TO")},
                                                        {QStringLiteral("nazione"), QStringLiteral("IT")}}},
            {QStringLiteral("righe"),
             QVariantList{QVariantMap{{QStringLiteral("descrizione"), QStringLiteral("Consulenza")},
                                      {QStringLiteral("quantita"), 2},
                                      {QStringLiteral("prezzoUnitario"), 100.0},
                                      {QStringLiteral("aliquota"), 22}}}},
            {QStringLiteral("pagamento"), QVariantMap{{QStringLiteral("condizioni"), QStringLiteral("TP02")},
                                                      {QStringLiteral("modalita"), QStringLiteral("MP05")}}},
            {QStringLiteral("note"), QStringLiteral("Grazie")}};
}

// A stored entry as the list delivers it (with its id), created at minuto
// minutes past a fixed hour, so later ones are newer.
struct Voce {
    QString id;
    QString tipo = QStringLiteral("proforma");
    QString numero = QStringLiteral("7");
    QString cliente = QStringLiteral("Rossi Srl");
    double totale = 244;
    int minuto = 0;
    QVariantMap extra{};
    bool conPayload = true;

    QVariantMap dati() const
    {
        QVariantMap m{{QStringLiteral("numero"), numero},
                      {QStringLiteral("data"), QDateTime(QDate(2026, 3, 5), QTime(10, 0))},
                      {QStringLiteral("clienteNome"), cliente},
                      {QStringLiteral("totale"), totale},
                      {QStringLiteral("stato"), QStringLiteral("aperto")},
                      {QStringLiteral("createdAt"), QDateTime(QDate(2026, 3, 1), QTime(8, 0)).addSecs(60 * minuto)}};
        if (!tipo.isEmpty())
            m.insert(QStringLiteral("tipo"), tipo);
        if (conPayload)
            m.insert(QStringLiteral("payload"), payload(numero));
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            m.insert(it.key(), it.value());
        return m;
    }
    QVariantMap mappa() const
    {
        QVariantMap m = dati();
        m.insert(QStringLiteral("id"), id);
        return m;
    }
};

struct Ambiente : editor_test::Ambiente {
    QString percorso(const QString &id) const { return utente() + QStringLiteral("/documenti/") + id; }
    QVariantMap metti(const Voce &v)
    {
        fx->store.put(percorso(v.id), v.dati());
        return v.mappa();
    }

    // A window of that size whose navigator's root is schermo.
    template <typename T>
    T *mostra(T *schermo, QSize dimensione = QSize(1400, 900))
    {
        return editor_test::Ambiente::mostra(schermo, dimensione);
    }

    // The snack bar that starts so, waiting for it (earlier ones are skipped).
    bool messaggio(const QString &inizio) { return vedo(inizio); }
};

} // namespace documenti_test
