/*
 * Gives the tax-fund tests short builders for model values and the Ambiente fixture, which shows a
 * card and works it the way a user would. A test creates an Ambiente, puts documents under the
 * signed-in user, hands a new card to mostra(), then presses widgets by object name and waits for
 * messages. Lookups accept only visible widgets, so a card can be found only after mostra().
 * Effects arrive through the event loop, which is why clicca() runs a few turns after the press
 * and messaggio() polls.
 */
#pragma once
// The ground of the tax-fund tests: a ManualClock (today is 10 March 2026,
// 10:00), the embedded engines with a signed-in user, and a themed window
// holding one card.
#include "clock.h"
#include "platform_fixture.h"
#include "schermo_fixture.h"
#include "store_fixture.h"
#include "test_await.h"
#include "test_background.h"
#include "test_registry.h"

#include "models/f24_pagamento.h"
#include "models/scadenza.h"
#include "models/versamento.h"
#include "screens/tasse/fondo_tasse_card.h"
#include "widgets/glass.h"
#include "widgets/vt_modal.h"

#include <QAbstractButton>
#include <QDir>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

// The figures test uses the first three as QTest data columns, which are handled by meta type. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(FondoTasseCardDati)
Q_DECLARE_METATYPE(QList<F24Pagamento>)
Q_DECLARE_METATYPE(QList<Versamento>)
Q_DECLARE_METATYPE(std::optional<double>)

namespace fondo_test {

using vt_test::finche;

inline void scorri(int giri = 5)
{
    vt_test::scorri(giri, 10);
}

inline QDateTime il(int anno, int mese, int giorno, int ora = 10, int minuto = 0)
{
    return QDateTime(QDate(anno, mese, giorno), QTime(ora, minuto));
}

inline Versamento versamento(double importo, QDateTime data, std::optional<DestinazioneVersamento> d = std::nullopt,
                             std::optional<QString> nota = std::nullopt)
{
    Versamento v;
    v.importo = importo;
    v.data = data;
    v.destinazione = d;
    v.nota = nota;
    return v;
}

inline TributoF24 tributo(const QString &codice, const QString &sezione, double importo)
{
    TributoF24 t;
    t.codice = codice;
    t.sezione = sezione;
    t.anno = QStringLiteral("2026");
    t.importo = importo;
    return t;
}

// The total is passed apart from the rows and never summed from them, so a test can build a form
// whose total disagrees with its rows, or one with no rows.
inline F24Pagamento f24(QDateTime data, double totale, QList<TributoF24> righe, bool pagato = true)
{
    F24Pagamento f;
    f.data = data;
    f.totale = totale;
    f.tributi = righe;
    f.pagato = pagato;
    return f;
}

// A deadline falls at midnight of its day; an empty importo means the amount is unknown, which is
// not the same as 0.
inline Scadenza scadenza(const QString &titolo, QDate giorno, std::optional<double> importo, TipoScadenza tipo,
                         bool annoPrecedente = false)
{
    Scadenza s;
    s.titolo = titolo;
    s.data = QDateTime(giorno, QTime(0, 0));
    s.importo = importo;
    s.tipo = tipo;
    s.annoPrecedente = annoPrecedente;
    return s;
}

struct Ambiente : vt_test::SchermoFixture {
    Ambiente() : SchermoFixture(il(2026, 3, 10)) {}

    QString utente() const { return QStringLiteral("users/") + fx->uid; }
    void put(const QString &relativo, const QVariantMap &dati) { fx->store.put(percorso(relativo), dati); }
    QList<DocumentSnapshot> lista(const QString &collezione)
    {
        return vt_test::await(fx->store.admin().collection(percorso(collezione)).get()).docs;
    }

    // The card at the top of a page background, as the dashboard places it.
    template <typename W>
    W *mostra(W *card, QSize dimensione = QSize(720, 900))
    {
        // The stretch takes the spare height, so the card keeps its own size at the top. The
        // layout makes the card a child of colonna, so the caller must not delete it.
        auto *colonna = new QWidget;
        auto *l = new QVBoxLayout(colonna);
        l->setContentsMargins(24, 24, 24, 24);
        l->addWidget(card);
        l->addStretch(1);
        SchermoFixture::mostra(new GlassBackground(colonna), dimensione);
        return card;
    }

    QWidget *unico(const QString &nome) const
    {
        for (QWidget *w : finestra->findChildren<QWidget *>(nome))
            if (w->isVisible())
                return w;
        return nullptr;
    }
    // Returns false when no visible, enabled button has this name, so wrapping it in QVERIFY also
    // checks that the button can be used.
    bool clicca(const QString &nome)
    {
        auto *b = qobject_cast<QAbstractButton *>(unico(nome));
        if (!b || !b->isEnabled())
            return false;
        b->click();
        scorri();
        return true;
    }
    bool messaggio(const QString &inizio)
    {
        return finche([&] { return messaggi()->corrente().startsWith(inizio); });
    }
    // Saves the window when FONDO_IMMAGINI names a folder (to look at it).
    void fotografa(const QString &nome)
    {
        const QString dir = qEnvironmentVariable("FONDO_IMMAGINI");
        if (dir.isEmpty())
            return;
        scorri();
        QDir().mkpath(dir);
        finestra->grab().save(dir + QLatin1Char('/') + nome + QStringLiteral(".png"));
    }
};

// The visible widgets named nome, top to bottom.
template <typename T = QWidget>
QList<T *> visibili(QWidget *w, const QString &nome)
{
    QList<T *> out;
    for (T *c : w->findChildren<T *>(nome))
        if (c->isVisible())
            out << c;
    // Heights are compared in w's coordinates because the widgets may have different parents;
    // widgets at equal height keep the order of findChildren.
    std::stable_sort(out.begin(), out.end(),
                     [w](T *a, T *b) { return a->mapTo(w, QPoint()).y() < b->mapTo(w, QPoint()).y(); });
    return out;
}

} // namespace fondo_test
