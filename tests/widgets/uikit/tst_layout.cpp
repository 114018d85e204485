// Geometry rules of the kit: header breakpoint, two panes, closed dual-screen
// views, the action rail, figures, hero progress and page widths.
#include "test_registry.h"
#include "uikit_support.h"
#include "widgets/duo_cta_rail.h"
#include "widgets/foldable.h"
#include "widgets/schermo_pieno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_lista.h"
#include "widgets/vt_ombre.h"
#include "widgets/vt_page.h"
#include "widgets/vt_ui.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

using namespace uikit_test;

// Most tests build a widget, give it an exact size, show it and read the resulting geometry or
// state; the sizes sit on both sides of a threshold. Rules that depend on the window need a real
// one around the widget, which finestra() supplies. Tests that wait for a navigation or for
// deferred deletion must run the pending events themselves before they check.
class LayoutTest : public QObject {
    Q_OBJECT

    OrologioDiProva m_clock;

private slots:
    void initTestCase() { VtTheme::installa(); }
    // A fresh clock for each test function, taken away again in cleanup(), so that no timer
    // crosses from one test to the next.
    void init() { m_clock.installa(); }
    void cleanup() { m_clock.rimuovi(); }

    // A rebuilt list or view: the old widgets leave findChild's reach at once
    // (a test or a refresh must not find the stale row), yet the row whose
    // click asked for the rebuild lives until its click is over.
    void listaSvuotataEVistaCambiata()
    {
        QWidget pagina;
        auto *lista = new QVBoxLayout(&pagina);
        // QPointer turns null when the button is destroyed, which lets the test tell "removed from
        // the page" from "deleted".
        QPointer<QPushButton> riga = new QPushButton(QStringLiteral("Riga"));
        riga->setObjectName(QStringLiteral("riga"));
        lista->addWidget(riga);
        lista->addStretch(1);
        bool vivaNelClic = false;
        // The handler empties the list that holds its own sender. Deleting the button here at once
        // would destroy it while click() is still running on it.
        QObject::connect(riga, &QPushButton::clicked, &pagina, [&] {
            vtSvuotaLista(lista);
            vivaNelClic = !riga.isNull();
        });
        riga->click();
        QVERIFY(vivaNelClic);
        // The stretch is taken out too, not just the widgets.
        QCOMPARE(lista->count(), 0);
        // The two checks belong together: the page can no longer find the row, yet the object
        // still exists.
        QVERIFY(!pagina.findChild<QPushButton *>(QStringLiteral("riga")));
        QVERIFY(!riga.isNull());
        // Deferred deletions wait for the event loop, which a test function does not return to by
        // itself, so they are delivered by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(riga.isNull());

        QPointer<QWidget> vecchia = vtVistaInAttesa(QStringLiteral("attesa"));
        // With a null old view there is nothing to replace, and the waiting view is simply put in.
        vtCambiaVista(lista, nullptr, vecchia);
        QVERIFY(pagina.findChild<QWidget *>(QStringLiteral("attesa")));
        auto *nuova = new QLabel(QStringLiteral("Pronta"));
        nuova->setObjectName(QStringLiteral("pronta"));
        // The new view takes the place of the old one: the layout still holds one item, and the
        // old view is out of reach of findChild before it is deleted.
        vtCambiaVista(lista, vecchia, nuova);
        QCOMPARE(lista->count(), 1);
        QCOMPARE(lista->itemAt(0)->widget(), nuova);
        QVERIFY(!pagina.findChild<QWidget *>(QStringLiteral("attesa")));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(vecchia.isNull());
    }

    // The wheel over a closed drop-down on a scrolling page leaves the choice
    // as it was.
    void rotellaSuUnaTendinaNonCambiaLaScelta()
    {
        QScrollArea area;
        area.resize(300, 200);
        auto *corpo = new QWidget;
        auto *l = new QVBoxLayout(corpo);
        auto *scelta = new QComboBox(corpo);
        scelta->addItems({QStringLiteral("INPS Gestione Separata"), QStringLiteral("ENPAM")});
        l->addWidget(scelta);
        // Makes the content much taller than the 200 px area, so that the page has something to
        // scroll.
        l->addSpacing(1000);
        area.setWidget(corpo);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        const QPointF dove(scelta->width() / 2.0, scelta->height() / 2.0);
        // An angle delta of -120 is one notch downwards, which would normally move a closed combo
        // box from entry 0 to entry 1.
        QWheelEvent rotella(dove, scelta->mapToGlobal(dove), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                            Qt::NoScrollPhase, false);
        // Sent straight to the combo box, so the result does not depend on where the real pointer
        // is.
        QApplication::sendEvent(scelta, &rotella);
        QCOMPARE(scelta->currentIndex(), 0);
    }

    // A wrapped text keeps the heights it measured, yet answers for what it
    // shows now: after a change of text, font, margins or wrapping its height
    // is the one a plain label of the same state gives, at every width.
    void testoACapoMisuraQuelloCheMostra_data()
    {
        QTest::addColumn<QString>("cambio");
        QTest::newRow("testo più lungo") << QStringLiteral("testo");
        QTest::newRow("carattere più grande") << QStringLiteral("font");
        QTest::newRow("margini") << QStringLiteral("margini");
        QTest::newRow("senza a capo") << QStringLiteral("acapo");
    }
    void testoACapoMisuraQuelloCheMostra()
    {
        QFETCH(QString, cambio);
        const QString breve = QStringLiteral("Hai versato 120,00 € in più.");
        QLabel *testo = vtTesto(breve, vtFont(12.5), Qt::white);
        // The plain label is the reference. It gets the same text format, wrapping, font and text,
        // so any difference in height comes from the label under test.
        QLabel piano;
        piano.setTextFormat(Qt::PlainText);
        piano.setWordWrap(true);
        piano.setFont(vtFont(12.5));
        piano.setText(breve);
        const QList<int> larghezze{120, 300, 792};
        // Besides comparing, this first pass makes the label measure each width, so that there are
        // earlier heights that could wrongly survive the change.
        for (int w : larghezze)
            QCOMPARE(testo->heightForWidth(w), piano.heightForWidth(w));
        // The same change goes to both labels. Only the branch named by the row runs; the last one
        // covers the row that turns wrapping off.
        for (QLabel *l : {testo, &piano}) {
            if (cambio == QLatin1String("testo"))
                l->setText(breve + QStringLiteral(" Il pagamento supera quello che c'era da pagare, ma l'eccedenza non "
                                                  "corrisponde a nessuna rata successiva."));
            else if (cambio == QLatin1String("font"))
                l->setFont(vtFont(20, 700));
            else if (cambio == QLatin1String("margini"))
                l->setContentsMargins(30, 8, 30, 8);
            else
                l->setWordWrap(false);
        }
        // The widths are the same as before the change. New ones would not show whether an old
        // height is still being returned.
        for (int w : larghezze)
            QCOMPARE(testo->heightForWidth(w), piano.heightForWidth(w));
        // The label never gets a parent, so nothing else would delete it.
        delete testo;
    }

    void headerAzioniSottoOAccanto_data()
    {
        QTest::addColumn<int>("larghezza");
        QTest::addColumn<int>("azioni");
        QTest::addColumn<bool>("sotto");
        QTest::addColumn<bool>("rigaSotto");
        // 720 is the first width with the actions on the right; 719 still puts them below the
        // texts.
        QTest::newRow("719: sotto i testi") << 719 << 2 << true << true;
        QTest::newRow("720: a destra") << 720 << 2 << false << false;
        // Without actions the header still reports the narrow arrangement, but the row below must
        // stay hidden so that it takes no space.
        QTest::newRow("stretto senza azioni non aggiunge nulla") << 500 << 0 << true << false;
    }

    void headerAzioniSottoOAccanto()
    {
        QFETCH(int, larghezza);
        QFETCH(int, azioni);
        QFETCH(bool, sotto);
        QFETCH(bool, rigaSotto);
        QList<QWidget *> lista;
        for (int i = 0; i < azioni; ++i)
            lista << new VtBottoneTenue({}, QStringLiteral("Azione %1").arg(i), [] {});
        VtHeader h(QStringLiteral("Fatture"), QStringLiteral("Emesse"), QStringLiteral("Tutte"), lista);
        h.resize(larghezza, 200);
        h.show();
        QCOMPARE(h.azioniSotto(), sotto);
        auto *scorri = h.findChild<QScrollArea *>(QStringLiteral("vtHeaderAzioniSotto"));
        QCOMPARE(scorri->isVisible(), rigaSotto);
        // The action container itself moves between the two places, so its ancestor shows which
        // one holds it. This is not checked when there are no actions.
        if (azioni > 0)
            QCOMPARE(scorri->isAncestorOf(h.contenitoreAzioni()), sotto);
        // Crossing the threshold back and forth moves the actions along.
        h.resize(larghezza < 720 ? 900 : 600, 200);
        // Resizes to the other side of the threshold: 719 goes to 900 and 720 goes to 600. The
        // expected answer is therefore the opposite of the first one, and the arrangement has to
        // follow a resize after the header was shown.
        QCOMPARE(h.azioniSotto(), larghezza >= 720);
    }

    // Two panes need a window wider than it is tall and a short side of at least 600. So 1200 ×
    // 599 fails on the short side, 800 × 800 fails for not being wider, and 601 × 600 just passes.
    void isTwoPane_data()
    {
        QTest::addColumn<QSize>("finestra");
        QTest::addColumn<bool>("due");
        QTest::newRow("1000x700") << QSize(1000, 700) << true;
        QTest::newRow("ritratto 700x1000") << QSize(700, 1000) << false;
        QTest::newRow("lato corto sotto 600") << QSize(1200, 599) << false;
        QTest::newRow("quadrata") << QSize(800, 800) << false;
        QTest::newRow("appena piu larga") << QSize(601, 600) << true;
    }

    void isTwoPane()
    {
        QFETCH(QSize, finestra);
        QFETCH(bool, due);
        QCOMPARE(DuePannelli::isTwoPane(finestra), due);
        // The namespace is spelled out because the fetched variable has the same name and hides
        // the function.
        auto f = uikit_test::finestra(finestra.width(), finestra.height());
        auto *figlio = new QWidget(f.get());
        // The child was never given a size, so the right answer can only come from the window it
        // stands in.
        QCOMPARE(DuePannelli::isTwoPane(figlio), due);
    }

    // Two conditions meet here: the window must qualify for two panes and the block itself must
    // reach the 840 px minimum. 830 fails the second, and 900 in a portrait window fails the
    // first.
    void adaptiveTwoPane_data()
    {
        QTest::addColumn<QSize>("finestra");
        QTest::addColumn<int>("larghezza");
        QTest::addColumn<bool>("conDettaglio");
        QTest::addColumn<bool>("due");
        QTest::newRow("900 in 1000x700: due meta") << QSize(1000, 700) << 900 << true << true;
        QTest::newRow("830: solo la lista") << QSize(1000, 700) << 830 << true << false;
        QTest::newRow("840 esatti: due") << QSize(1000, 700) << 840 << true << true;
        QTest::newRow("ritratto mai due") << QSize(900, 1000) << 900 << true << false;
        QTest::newRow("senza dettaglio: segnaposto") << QSize(1000, 700) << 900 << false << true;
    }

    void adaptiveTwoPane()
    {
        QFETCH(QSize, finestra);
        QFETCH(int, larghezza);
        QFETCH(bool, conDettaglio);
        QFETCH(bool, due);
        auto f = uikit_test::finestra(finestra.width(), finestra.height());
        auto *lista = new QLabel(QStringLiteral("lista"));
        auto *dettaglio = conDettaglio ? new QLabel(QStringLiteral("dettaglio")) : nullptr;
        auto *segnaposto = new QLabel(QStringLiteral("scegli"));
        auto *tp = new AdaptiveTwoPane(lista, dettaglio, segnaposto, 840, f.get());
        tp->setGeometry(0, 0, larghezza, 600);
        tp->show();
        QCOMPARE(tp->duePannelli(), due);
        // Two panes are equal halves, so 900 gives a list of 450. With one pane the list takes the
        // full width.
        QCOMPARE(lista->width(), due ? larghezza / 2 : larghezza);
        // The widget expected in the right half: the detail when there is one, otherwise the
        // placeholder. With a single pane neither is visible.
        QWidget *destra = conDettaglio ? static_cast<QWidget *>(dettaglio) : segnaposto;
        QCOMPARE(destra->isVisible(), due);
        if (due) {
            QCOMPARE(destra->x(), larghezza / 2);
            QCOMPARE(destra->height(), 600);
        }
        // A given detail keeps the placeholder hidden in both arrangements.
        if (conDettaglio)
            QVERIFY(!segnaposto->isVisible());
    }

    void adaptiveTwoPaneSegueLaFinestra()
    {
        auto f = uikit_test::finestra(1000, 700);
        auto *tp = new AdaptiveTwoPane(new QLabel, nullptr, new QLabel, 840, f.get());
        tp->setGeometry(0, 0, 900, 600);
        tp->show();
        QVERIFY(tp->duePannelli());
        // Turned portrait: same width for the block, one pane.
        f->resize(700, 1000);
        // The block is still 900 wide, above its minimum, and was not resized itself. It has to
        // notice the change of its window.
        QVERIFY(!tp->duePannelli());
        // A picker passes an infinite minimum: never two panes.
        AdaptiveTwoPane mai(new QLabel, new QLabel, new QLabel, AdaptiveTwoPane::kMai);
        // 3000 × 800 meets every other condition, so only the minimum can be what prevents the
        // second pane.
        mai.resize(3000, 800);
        mai.show();
        QVERIFY(!mai.duePannelli());
    }

    // A view counts as closed when three things hold: it is portrait, its short side is under 600
    // and the strip on the right is wider than 8. Each of the last three rows breaks one of them:
    // 8 is not enough, 600 is too wide, 900 × 500 is landscape.
    void vistaDuoChiusa_data()
    {
        QTest::addColumn<QSize>("finestra");
        QTest::addColumn<int>("destra");
        QTest::addColumn<bool>("chiusa");
        QTest::newRow("500 ritratto, striscia 10") << QSize(500, 900) << 10 << true;
        QTest::newRow("striscia 8 non basta") << QSize(500, 900) << 8 << false;
        QTest::newRow("lato corto 600") << QSize(600, 900) << 20 << false;
        QTest::newRow("orizzontale") << QSize(900, 500) << 20 << false;
    }

    void vistaDuoChiusa()
    {
        QFETCH(QSize, finestra);
        QFETCH(int, destra);
        QFETCH(bool, chiusa);
        auto f = uikit_test::finestra(finestra.width(), finestra.height());
        const QMargins padding(0, 24, destra, 20);
        // The padding is stored on the window and must be set before the child asks, since the
        // size alone cannot tell whether the view is closed.
        FoldableContext::setPaddingVista(f.get(), padding);
        auto *figlio = new QWidget(f.get());
        QCOMPARE(FoldableContext::isDuoClosed(figlio), chiusa);
        QCOMPARE(isDuoClosedView(figlio), chiusa);
        // An open view reports no inset even when it has a strip, as with the 20 px of the 600 ×
        // 900 row.
        QCOMPARE(duoRightInset(figlio), chiusa ? destra : 0);
        // SchermoPieno: 16 at the top and only the side strips when closed,
        // every strip otherwise; the rail's room only when asked for.
        const QMargins attesi = chiusa ? QMargins(0, 16, destra, 0) : padding;
        QCOMPARE(SchermoPieno::margini(finestra, padding, false), attesi);
        // The third argument asks for the rail's room. It widens the right margin only, and has no
        // effect when the view is open.
        QCOMPARE(SchermoPieno::margini(finestra, padding, true).right(),
                 attesi.right() + (chiusa ? SchermoPieno::kRiservaRail : 0));
        auto *sp = new SchermoPieno(new QLabel(QStringLiteral("x")), false, f.get());
        sp->show();
        QCOMPARE(sp->layout()->contentsMargins(), attesi);
    }

    // The rail may take 62% of the height of the view. For 300 that is 186, less than the 200 that
    // three actions need, so it scrolls; for 400 it is 248 and they fit.
    void railScorre_data()
    {
        QTest::addColumn<int>("altezzaVista");
        QTest::addColumn<bool>("scorre");
        QTest::newRow("300: 62% e 186, scorre") << 300 << true;
        QTest::newRow("400: ci sta") << 400 << false;
    }

    void railScorre()
    {
        QFETCH(int, altezzaVista);
        QFETCH(bool, scorre);
        QCOMPARE(DuoActionRail::altezzaNecessaria(3), 200);
        QCOMPARE(DuoActionRail::scorrePer(3, altezzaVista), scorre);
        auto f = uikit_test::finestra(500, altezzaVista);
        QList<DuoRailAction> azioni;
        for (int i = 0; i < 3; ++i)
            azioni << DuoRailAction{
                vtIcon(QStringLiteral("check")), QStringLiteral("Azione %1").arg(i), [] {}, i == 0, {}};
        auto *rail = new DuoActionRail(azioni, f.get());
        rail->show();
        QCOMPARE(rail->scorre(), scorre);
        // When it scrolls, the rail is as high as its limit; otherwise it is as high as its
        // content and leaves the rest of the view free.
        QCOMPARE(rail->height(), scorre ? 186 : 200);
        // The first action stands at the bottom.
        const auto pulsanti = rail->pulsanti();
        // The buttons are listed in the order of the actions, while y grows downwards, so the
        // first action has the largest y. Mapping to the rail makes the positions comparable
        // whatever containers lie between.
        QVERIFY(pulsanti[0]->mapTo(rail, QPoint()).y() > pulsanti[2]->mapTo(rail, QPoint()).y());
        QCOMPARE(pulsanti[1]->toolTip(), QStringLiteral("Azione 1"));
    }

    void railBadgeEAzioneDisabilitata()
    {
        QCOMPARE(duoRailBadgeText(999), QStringLiteral("999"));
        QCOMPARE(duoRailBadgeText(1000), QStringLiteral("999+"));
        QCOMPARE(duoRailBadgeText(7), QStringLiteral("7"));
        int tocchi = 0;
        std::unique_ptr<QAbstractButton> attivo(
            duoRailButton({{}, QStringLiteral("Salva"), [&] { ++tocchi; }, true, 3}));
        // Built without a callback, this button ends up disabled, so its click() below does
        // nothing and the count stays at 1.
        std::unique_ptr<QAbstractButton> spento(duoRailButton({{}, QStringLiteral("Invia"), {}, false, {}}));
        attivo->click();
        spento->click();
        QCOMPARE(tocchi, 1);
        QVERIFY(!spento->isEnabled());
        QCOMPARE(attivo->accessibleName(), QStringLiteral("Salva"));
        // Room for the badge that sticks out above and to the right.
        QCOMPARE(attivo->size(), QSize(64, 62));
        QCOMPARE(spento->size(), QSize(56, 56));
        // 500 - 56 - 16 gives x = 428, and 900 - 56 - 20 - 16 gives y = 808: a 16 px margin on
        // both sides, with the 20 px inset added at the bottom.
        QCOMPARE(DuoRailFabLocation::posizione(QSize(500, 900), QSize(56, 56), 20), QPoint(428, 808));
    }

    void numeriDivisori_data()
    {
        QTest::addColumn<int>("cifre");
        QTest::newRow("una cifra, nessun divisore") << 1;
        QTest::newRow("tre cifre, due divisori") << 3;
    }

    void numeriDivisori()
    {
        QFETCH(int, cifre);
        QList<VtNumero> numeri;
        for (int i = 0; i < cifre; ++i)
            numeri << VtNumero{QStringLiteral("Voce"), euro(i * 100.0), std::nullopt};
        VtNumeri n(numeri);
        n.resize(600, 60);
        n.show();
        QCOMPARE(n.findChildren<VtCifra *>().size(), cifre);
        const auto divisori = n.findChildren<VtDivisore *>();
        // Dividers stand only between figures, so n figures have n - 1 of them and a single one
        // has none.
        QCOMPARE(divisori.size(), cifre - 1);
        for (auto *d : divisori)
            QCOMPARE(d->size(), QSize(29, 30));
        // Equal shares of the width.
        const auto cifreW = n.findChildren<VtCifra *>();
        for (auto *c : cifreW)
            QVERIFY(qAbs(c->width() - cifreW.first()->width()) <= 1);
    }

    // The columns are QVariant so that a row can leave the value out. An invalid QVariant stands
    // for "no progress", which is not the same as a progress of 0.
    void heroProgresso_data()
    {
        QTest::addColumn<QVariant>("dato");
        QTest::addColumn<QVariant>("mostrato");
        QTest::newRow("1.3 barra piena") << QVariant(1.3) << QVariant(1.0);
        QTest::newRow("negativo a zero") << QVariant(-0.2) << QVariant(0.0);
        QTest::newRow("a meta") << QVariant(0.5) << QVariant(0.5);
        QTest::newRow("nessuno, nessuna barra") << QVariant() << QVariant();
    }

    void heroProgresso()
    {
        QFETCH(QVariant, dato);
        QFETCH(QVariant, mostrato);
        const std::optional<double> p = dato.isValid() ? std::optional<double>(dato.toDouble()) : std::nullopt;
        VtHero h(QStringLiteral("Da accantonare"), euro2(1234), QStringLiteral("Didascalia"), p);
        h.resize(500, 200);
        h.show();
        // Values outside the range are brought back to 0 or 1, so 1.3 reads as 1.0 and -0.2 as
        // 0.0. A missing value stays missing.
        QCOMPARE(h.progresso().has_value(), mostrato.isValid());
        if (mostrato.isValid())
            QCOMPARE(*h.progresso(), mostrato.toDouble());
        // The bar widget exists even without a progress and is only hidden, so findChild() returns
        // it in each row.
        QCOMPARE(h.findChild<QWidget *>(QStringLiteral("vtHeroBarra"))->isVisible(), mostrato.isValid());
    }

    // However long its caption, the hero grows to hold it: the caption
    // never runs over the progress bar or out of the card (the dashboard's
    // column is narrow at 1280 px).
    void heroTieneLaDidascaliaLunga_data()
    {
        QTest::addColumn<int>("larghezza");
        QTest::newRow("stretta") << 300;
        QTest::newRow("colonna a 1280 px") << 412;
        QTest::newRow("larga") << 600;
    }
    void heroTieneLaDidascaliaLunga()
    {
        QFETCH(int, larghezza);
        // The hero sits inside nested layouts on purpose: its height for a given width has to be
        // passed up through each of them. Their margins also make the hero narrower than the
        // window width in the row.
        QWidget finestra;
        auto *righe = new QHBoxLayout(&finestra);
        auto *colonna = new QWidget;
        auto *cl = new QVBoxLayout(colonna);
        auto *posto = new QWidget;
        auto *pl = new QVBoxLayout(posto);
        pl->setContentsMargins(0, 0, 0, 0);
        auto *h = new VtHero(QStringLiteral("Metti da parte ad oggi"), euro2(232),
                             QStringLiteral("Sono circa 232 € al mese fino al 30/11/2026. È più di quanto prevedi di "
                                            "incassare: saldo e acconti si calcolano su quanto hai già incassato e si "
                                            "versano comunque, anche se quest'anno incassi meno."),
                             0.3);
        pl->addWidget(h);
        cl->addWidget(posto);
        // Aligned to the top, the column gets the height it asks for. Stretched to the 800 px of
        // the window, it would hide a hero that asks for too little.
        righe->addWidget(colonna, 1, Qt::AlignTop);
        finestra.resize(larghezza, 800);
        finestra.show();
        QVERIFY(QTest::qWaitForWindowExposed(&finestra));
        const auto *barra = h->findChild<QWidget *>(QStringLiteral("vtHeroBarra"));
        QLabel *didascalia = nullptr;
        // The caption is recognised by the start of its text.
        for (QLabel *l : h->findChildren<QLabel *>())
            if (l->text().startsWith(QStringLiteral("Sono circa")))
                didascalia = l;
        QVERIFY(didascalia);
        // Three separate faults are excluded: a caption that overlaps the bar, one with less
        // height than its wrapped text needs at its real width, and one that runs past the bottom
        // of the card.
        QVERIFY(didascalia->geometry().top() >= barra->geometry().bottom());
        QVERIFY(didascalia->height() >= didascalia->heightForWidth(didascalia->width()));
        QVERIFY(didascalia->geometry().bottom() <= h->height());
    }

    // A control built without a callback is inert: it can be clicked but has nothing to run.
    void bloccoInerteNonFaNulla()
    {
        int tocchi = 0;
        VtBottoneTenue inerte({}, QStringLiteral("Nulla"));
        VtBottoneTenue attivo({}, QStringLiteral("Vai"), [&] { ++tocchi; });
        LiquidGlassButton vetro({}, {}, QStringLiteral("Vetro"));
        VtRiga riga({new QLabel(QStringLiteral("a"))}, VtColors::accent());
        // The casts give the list a single element type. The four widgets have different classes,
        // and the loop needs only what QWidget offers.
        for (QWidget *w : {static_cast<QWidget *>(&inerte), static_cast<QWidget *>(&attivo),
                           static_cast<QWidget *>(&vetro), static_cast<QWidget *>(&riga)}) {
            // These widgets stand alone with no layout to size them, so each is given the size it
            // would ask for.
            w->resize(w->sizeHint());
            w->show();
            QTest::mouseClick(w, Qt::LeftButton);
        }
        // Four clicks, one callback: only the button that was given an action counts.
        QCOMPARE(tocchi, 1);
        QVERIFY(inerte.inerte() && vetro.inerte() && riga.inerte());

        // Segments report a tap on the selected one too; chips do not flip.
        QList<int> scelte;
        VtSegmenti seg({QStringLiteral("Da incassare"), QStringLiteral("Da pagare")}, {}, 0,
                       [&](int i) { scelte << i; });
        seg.show();
        seg.findChild<QAbstractButton *>(QStringLiteral("vtSegmento0"))->click();
        seg.findChild<QAbstractButton *>(QStringLiteral("vtSegmento1"))->click();
        QCOMPARE(scelte, (QList<int>{0, 1}));
        // Segment 1 was tapped and reported, yet the selection is still 0. The control only tells
        // the caller, who has to set the new choice; the chip below works in the same way.
        QCOMPARE(seg.selezionato(), 0);
        VtInterruttore chip(QStringLiteral("Tutte"), false, [&] { scelte << 9; });
        chip.click();
        QVERIFY(!chip.selezionato());
        QCOMPARE(scelte.last(), 9);

        // The dropdown hands back the chosen value.
        std::optional<QString> scelto;
        VtScelta<QString> scelta(
            QStringLiteral("b"),
            {{QStringLiteral("a"), QStringLiteral("Alfa")}, {QStringLiteral("b"), QStringLiteral("Beta")}},
            [&](QString v) { scelto = v; });
        QCOMPARE(scelta.currentText(), QStringLiteral("Beta"));
        // activated is the signal of a choice made by the user. Changing the index from code would
        // not emit it, so the test emits it directly.
        emit scelta.activated(0);
        // Entry 0 is shown as "Alfa", but the callback receives its value, "a".
        QCOMPARE(scelto, QStringLiteral("a"));
    }

    void ombraDipintaDaChiLaContiene()
    {
        // A card in a container as tall as the card: its shadow (below and
        // around it) is painted by the first ancestor that holds it whole.
        auto f = finestra(800, 600);
        auto *pagina = new QWidget(f.get());
        pagina->setGeometry(f->rect());
        auto *stretto = new QWidget(pagina);
        // The container is exactly as tall as the card, so a shadow painted there would be cut off
        // below. The page is the next ancestor with enough room.
        stretto->setGeometry(100, 100, 400, 80);
        auto *card = new GlassCard(new QLabel(QStringLiteral("x")), QMargins(), std::nullopt, stretto);
        card->setGeometry(0, 0, 400, 80);
        pagina->show();
        QCOMPARE(VtOmbre::host(card), pagina);
        QVERIFY(VtOmbre::area(card).bottom() > card->geometry().bottom() + 14);
        // Moved into a roomy container: that one paints it.
        stretto->setGeometry(100, 100, 600, 400);
        // The card now has 100 px free on the left, above and on the right, and 220 px below (400
        // - 100 - 80), so the nearer container can hold the whole shadow. The host must follow the
        // new geometry and not stay with the page.
        card->move(100, 100);
        QCOMPARE(VtOmbre::host(card), stretto);
        // Inside a scroll area: the scrolled content, which moves with it.
        auto *contenuto = new QWidget;
        auto *cl = new QVBoxLayout(contenuto);
        auto *inScroll = new GlassCard(new QLabel(QStringLiteral("y")));
        cl->addWidget(inScroll);
        auto *scroll = vtScorrevole(contenuto, pagina);
        scroll->setGeometry(0, 0, 300, 200);
        scroll->show();
        // Painted by the page, the shadow would stay in place while the card scrolls away.
        QCOMPARE(VtOmbre::host(inScroll), contenuto);
    }

    void pillolaTroncata()
    {
        StatusPill pill(QStringLiteral("Fattura scaduta da oltre novanta giorni"), VtColors::error());
        // With the Maximum policy a layout may make the pill narrower than its text but does not
        // stretch it beyond its size hint.
        QCOMPARE(pill.sizePolicy().horizontalPolicy(), QSizePolicy::Maximum);
        // Wider than the minimum but narrower than this long label needs, so the text has to be
        // shortened.
        pill.resize(pill.minimumSizeHint().width() + 40, pill.sizeHint().height());
        QVERIFY(pill.testoVisibile().endsWith(QStringLiteral("…")));
        pill.resize(pill.sizeHint());
        // At its size hint the pill shows the whole label: the hint must be measured on the full
        // text and not on the shortened one.
        QCOMPARE(pill.testoVisibile(), pill.label());
    }

    // The wide limit of 1280 needs both the request and a window fit for two panes. A 1000 × 1300
    // window is portrait, so it stays at 900 although the page asked for more.
    void paginaLarghezzaLeggibile_data()
    {
        QTest::addColumn<QSize>("finestra");
        QTest::addColumn<bool>("largo");
        QTest::addColumn<int>("massimo");
        QTest::newRow("senza largo sempre 900") << QSize(1600, 1000) << false << 900;
        QTest::newRow("largo e due pannelli 1280") << QSize(1600, 1000) << true << 1280;
        QTest::newRow("largo in ritratto 900") << QSize(1000, 1300) << true << 900;
    }

    void paginaLarghezzaLeggibile()
    {
        QFETCH(QSize, finestra);
        QFETCH(bool, largo);
        QFETCH(int, massimo);
        auto f = uikit_test::finestra(finestra.width(), finestra.height());
        auto *l = new QVBoxLayout(f.get());
        l->setContentsMargins(0, 0, 0, 0);
        auto *nav = new VtNavigator;
        l->addWidget(nav);
        nav->setRoot(new QLabel(QStringLiteral("radice")));
        auto *contenuto = new QLabel(QStringLiteral("contenuto"));
        // The task of the page stays open as long as the page does, so it is started without
        // waiting for it. scorri() then lets the navigator put the page on top before the test
        // looks at it.
        auto esito = avvia(openVtPage(nav->top(), QStringLiteral("Bilancio"), contenuto, largo));
        scorri();
        auto *pagina = qobject_cast<VtPage *>(nav->top());
        QVERIFY(pagina);
        QCOMPARE(pagina->maxWidth(), massimo);
        // The limit is an upper bound, so in a window narrower than it the content would take the
        // window width.
        QCOMPARE(contenuto->width(), std::min(massimo, finestra.width()));
        // Centred at the top.
        QCOMPARE(contenuto->mapTo(pagina, QPoint()).x(), (finestra.width() - contenuto->width()) / 2);
        // Leaving the page is what completes its task, so the result must be filled in once the
        // pending events have run.
        nav->pop();
        scorri();
        QVERIFY(esito->has_value());
    }
};

VT_TEST(LayoutTest)
#include "tst_layout.moc"
