// Pages, dialogs, sheets, snack bars and the date picker: what the screens
// await and what the user can do with them.
#include "test_registry.h"
#include "uikit_support.h"
#include "widgets/duo_cta_rail.h"
#include "widgets/vt_date_picker.h"
#include "widgets/vt_dialog.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_page.h"
#include "widgets/vt_sheet.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace uikit_test;

namespace {

// A screen that pushes a picker page and keeps what it returns, as the
// screens do: QPointer before the wait, checked after it.
class Schermo : public QWidget {
public:
    // Three texts tell three outcomes apart: "niente" while scegli() has not resumed, "nessuno"
    // when the page closed without a value, otherwise the text the page returned.
    QString scelto = QStringLiteral("niente");
    bool finito = false;

    // Runs at once up to the co_await, so the picker page is already pushed when the call returns.
    // The tests rely on this and look at the navigator straight after calling it, without pumping
    // events.
    QCoro::Task<void> scegli()
    {
        // Must be a local variable: it lives in the coroutine frame, which outlasts the widget,
        // while a member would be destroyed together with it.
        QPointer self(this);
        const QVariant v =
            co_await openVtPage(this, QStringLiteral("Scegli cliente"), new QLabel(QStringLiteral("lista")));
        // Leaves before any member is touched, because this may point to a destroyed widget by the
        // time the wait ends.
        if (!self)
            co_return;
        scelto = v.isValid() ? v.toString() : QStringLiteral("nessuno");
        finito = true;
    }
};

// Owns the window through w. The navigator and the screen are raw pointers into its widget tree,
// so they must not be used once the window is gone.
struct Finestra {
    std::unique_ptr<QWidget> w = uikit_test::finestra(1000, 700);
    VtNavigator *nav = nullptr;
    Schermo *radice = nullptr;

    Finestra()
    {
        auto *l = new QVBoxLayout(w.get());
        l->setContentsMargins(0, 0, 0, 0);
        nav = new VtNavigator;
        l->addWidget(nav);
        radice = new Schermo;
        nav->setRoot(radice);
        // An explicit show does not wait for the event loop, as a child added through a layout
        // would, so visibility can be checked right after construction.
        nav->show();
    }
};

} // namespace

// Qt Test calls the private slots in order, with init() and cleanup() around each data row. The
// usual course is to open something that a coroutine awaits, act as the user would, call scorri()
// so that the waiter resumes, and only then read the answer. Reading before scorri() finds no
// answer yet.
class ModaliTest : public QObject {
    Q_OBJECT

    OrologioDiProva m_clock;

private slots:
    void initTestCase() { VtTheme::installa(); }
    // A fresh test clock for each row, so time left over from one test cannot expire a message in
    // the next. cleanup() runs even after a failed check, so the clock is removed then as well.
    void init() { m_clock.installa(); }
    void cleanup() { m_clock.rimuovi(); }

    void paginaRestituisceUnValore()
    {
        Finestra f;
        // The returned task is dropped on purpose: a QCoro coroutine runs on without it, and its
        // result is read from scelto and finito.
        f.radice->scegli();
        QCOMPARE(f.nav->depth(), 2);
        auto *pagina = qobject_cast<VtPage *>(f.nav->top());
        QVERIFY(pagina);
        QCOMPARE(pagina->titolo(), QStringLiteral("Scegli cliente"));
        // The page underneath stays alive, hidden, waiting.
        QVERIFY(!f.radice->isVisible());
        QVERIFY(pagina->findChild<QToolButton *>(QStringLiteral("vtPageIndietro"))->isVisible());
        // The content closes its page with a value.
        QVERIFY(f.nav->popPage(pagina->child(), QStringLiteral("Rossi S.r.l.")));
        QVERIFY(!f.radice->finito); // resumed from the event loop, not from inside pop
        scorri();
        QVERIFY(f.radice->finito);
        QCOMPARE(f.radice->scelto, QStringLiteral("Rossi S.r.l."));
        QCOMPARE(f.nav->depth(), 1);
        QVERIFY(f.radice->isVisible());
        QVERIFY(!f.nav->canPop());
        f.nav->pop(); // the root stays
        QCOMPARE(f.nav->depth(), 1);
    }

    // The back button closes the page with an invalid QVariant, which scegli() turns into
    // "nessuno". Finding "niente" here would mean that the waiter never resumed.
    void paginaIndietroSenzaValore()
    {
        Finestra f;
        f.radice->scegli();
        auto *pagina = qobject_cast<VtPage *>(f.nav->top());
        QTest::mouseClick(pagina->findChild<QToolButton *>(QStringLiteral("vtPageIndietro")), Qt::LeftButton);
        scorri();
        QCOMPARE(f.radice->scelto, QStringLiteral("nessuno"));
    }

    // Guards the QPointer check in scegli(). No assertion can look at the destroyed screen, so a
    // regression would show as a crash or a memory error while scorri() resumes the waiter.
    void chiamanteSparitoNonVieneToccato()
    {
        Finestra f;
        // Push from a page that is itself pushed, then drop the whole stack.
        auto *intermedio = new Schermo;
        avvia(f.nav->push(intermedio));
        intermedio->scegli();
        // Root, intermediate screen and picker page: 1 + 1 + 1.
        QCOMPARE(f.nav->depth(), 3);
        f.nav->setRoot(new QLabel(QStringLiteral("nuova radice")));
        scorri(); // the waiter resumes with no value and finds its screen gone
        QCOMPARE(f.nav->depth(), 1);
    }

    void conferma_data()
    {
        QTest::addColumn<QString>("gesto");
        QTest::addColumn<int>("atteso"); // 1 yes, 0 no, -1 no answer
        QTest::newRow("il verbo conferma") << "verbo" << 1;
        QTest::newRow("Annulla risponde no") << "annulla" << 0;
        QTest::newRow("tocco fuori chiude senza risposta") << "fuori" << -1;
        QTest::newRow("Esc chiude senza risposta") << "esc" << -1;
        // The value 2 is a further case beside the three listed for the column: the dialog must
        // stay open and the caller must still be waiting.
        QTest::newRow("tocco sul dialogo non chiude") << "dentro" << 2;
    }

    void conferma()
    {
        QFETCH(QString, gesto);
        QFETCH(int, atteso);
        Finestra f;
        // Two levels of optional are involved: the outer one is filled when the coroutine ends,
        // the inner one holds the yes or no. A dialog closed without an answer fills the outer and
        // leaves the inner empty.
        auto esito = avvia(vtChiediConferma(f.radice, QStringLiteral("Eliminare il cliente?"),
                                            QStringLiteral("Mario Rossi"), QStringLiteral("Elimina"), true));
        auto *d = f.w->findChild<VtDialog *>(QStringLiteral("vtConferma"));
        QVERIFY(d && d->isVisible());
        // The dialog covers the whole window and pannello() is only the card on it. This is what
        // lets a click at (5, 5) of the dialog count as a click outside the card.
        QCOMPARE(d->geometry(), f.w->rect());
        QCOMPARE(VtModal::aperti(f.radice).size(), 1);
        auto *annulla = d->findChild<QPushButton *>(QStringLiteral("vtConfermaAnnulla"));
        auto *verbo = d->findChild<QPushButton *>(QStringLiteral("vtConfermaAzione"));
        QCOMPARE(annulla->text(), QStringLiteral("Annulla"));
        QCOMPARE(verbo->text(), QStringLiteral("Elimina"));
        // "fuori" clicks the corner of the dialog itself, while the last branch, for "dentro",
        // clicks 10 pixels inside the card. The two differ in the widget that receives the click,
        // not just in the position.
        if (gesto == QLatin1String("verbo"))
            QTest::mouseClick(verbo, Qt::LeftButton);
        else if (gesto == QLatin1String("annulla"))
            QTest::mouseClick(annulla, Qt::LeftButton);
        else if (gesto == QLatin1String("fuori"))
            QTest::mouseClick(d, Qt::LeftButton, {}, QPoint(5, 5));
        else if (gesto == QLatin1String("esc"))
            QTest::keyClick(d, Qt::Key_Escape);
        else
            QTest::mouseClick(d->pannello(), Qt::LeftButton, {}, QPoint(10, 10));
        scorri();
        if (atteso == 2) {
            QVERIFY(!esito->has_value());
            QVERIFY(d->aperto());
            // Closes the dialog by hand so that the waiting coroutine ends while the window still
            // exists.
            d->done(QVariant());
            scorri();
            return;
        }
        QVERIFY(esito->has_value());
        const std::optional<bool> r = **esito;
        // For -1 the inner optional must be empty. For 0 and 1 it must hold a value, which is then
        // compared: 0 expects false, 1 expects true.
        QCOMPARE(r.has_value(), atteso >= 0);
        if (atteso >= 0)
            QCOMPARE(*r, atteso == 1);
        QVERIFY(f.w->findChildren<VtModal *>().isEmpty()); // deleted after closing
    }

    // vtConferma() answers with a plain bool, so it has no way to say "no answer": a dialog that
    // is destroyed while awaited has to count as false. The waiter must still resume instead of
    // hanging.
    void dialogoDistruttoRispondeNulla()
    {
        Finestra f;
        auto esito =
            avvia(vtConferma(f.radice, QStringLiteral("Esci"), QStringLiteral("Vuoi uscire?"), QStringLiteral("Esci")));
        // A direct delete skips done(), so the answer can only come from the destruction itself.
        delete f.w->findChild<VtDialog *>();
        scorri();
        QVERIFY(esito->has_value());
        QCOMPARE(**esito, false);
    }

    void tabRestaNelDialogo()
    {
        Finestra f;
        // Gives Tab somewhere to escape to: without a focusable widget under the dialog, the test
        // could pass even if the focus were not confined.
        auto *campoPagina = new QPushButton(QStringLiteral("sotto"), f.radice);
        campoPagina->show();
        f.w->activateWindow();
        // Qt reports a focus widget only for an active window, so the checks below would get null
        // without this wait.
        QVERIFY(QTest::qWaitForWindowActive(f.w.get()));
        auto esito = avvia(vtChiediConferma(f.radice, QStringLiteral("Titolo"), QString(), QStringLiteral("Invia")));
        auto *d = f.w->findChild<VtDialog *>();
        QVERIFY(d->isAncestorOf(QApplication::focusWidget()));
        // Six presses are more than the two buttons that conferma() finds in such a dialog, so the
        // focus has to wrap round and not merely move forward. Each press goes to the widget that
        // holds the focus at that moment.
        for (int i = 0; i < 6; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QVERIFY(d->isAncestorOf(QApplication::focusWidget()));
        }
        d->done(QVariant());
        scorri();
    }

    void sheetInBassoLarga640()
    {
        auto f = uikit_test::finestra(1200, 800);
        auto *contenuto = new QWidget;
        auto *l = new QVBoxLayout(contenuto);
        auto *salva = new QPushButton(QStringLiteral("Salva"));
        l->addWidget(new QLabel(QStringLiteral("Nuova riga")));
        l->addWidget(salva);
        // The button knows nothing of the sheet: chiudiDa() finds the modal that contains it and
        // closes that with true. Using the button as context object ends the connection with it.
        QObject::connect(salva, &QPushButton::clicked, salva, [salva] { VtModal::chiudiDa(salva, true); });
        auto esito = avvia(vtApriSheet(f.get(), contenuto));
        auto *sheet = f->findChild<VtSheet *>();
        QVERIFY(sheet);
        const QRect r = sheet->pannello()->geometry();
        QCOMPARE(r.width(), VtSheet::kLarghezzaMax);
        // QRect::bottom() is the last row inside the rectangle, so a panel touching the lower edge
        // of an 800 pixel window ends at 799.
        QCOMPARE(r.bottom(), f->height() - 1);
        QCOMPARE(r.left(), (f->width() - r.width()) / 2);
        // At most nine sixteenths of the window height: 800 * 9 / 16 = 450.
        QVERIFY(r.height() <= f->height() * 9 / 16);
        // A narrow window: the sheet takes its whole width.
        f->resize(500, 800);
        // There is no scorri() after the resize, so the panel has to be laid out by the resize
        // itself and not by a later event.
        QCOMPARE(sheet->pannello()->width(), 500);
        QTest::mouseClick(salva, Qt::LeftButton);
        scorri();
        QVERIFY(esito->has_value());
        QCOMPARE(**esito, QVariant(true));
    }

    // A screen can also be the content of a sheet and open a page from there. The page goes on the
    // navigator of the window, and the sheet has to give way to it and then come back with its own
    // waiter untouched.
    void paginaApertaDaUnoSheet()
    {
        Finestra f;
        auto *corpo = new Schermo;
        auto foglio = avvia(vtApriSheet(f.radice, corpo));
        auto *sheet = f.w->findChild<VtSheet *>();
        // "Da listino" inside a sheet: the picker page stands above it.
        corpo->scegli();
        QVERIFY(!sheet->isVisible());
        // Hidden is not closed: the sheet leaves the view while the page is up, yet still counts
        // as open and has not answered.
        QVERIFY(sheet->aperto());
        f.nav->popPage(f.nav->top(), QStringLiteral("Consulenza"));
        scorri();
        QCOMPARE(corpo->scelto, QStringLiteral("Consulenza"));
        QVERIFY(sheet->isVisible());
        // Closing the sheet from its content after the page has gone shows that the first wait
        // survived the second one. The int 1 must come back as it was given.
        VtModal::chiudiDa(corpo, 1);
        scorri();
        QCOMPARE(**foglio, QVariant(1));
    }

    void snackBarInCodaConDurata()
    {
        Finestra f;
        // A QPointer, so that the later QVERIFY(m) notices if the messenger was destroyed along
        // with a page.
        QPointer<VtMessenger> m = VtMessenger::of(f.radice);
        QCOMPARE(VtMessenger::of(f.nav), m.data()); // one per window
        m->showSnackBar(QStringLiteral("Cliente salvato ✓"));
        m->showSnackBar(QStringLiteral("Sincronizzazione in corso…"), 30000);
        QCOMPARE(m->corrente(), QStringLiteral("Cliente salvato ✓"));
        // inAttesa() counts the messages behind the current one: two were sent, one is showing,
        // one waits.
        QCOMPARE(m->inAttesa(), 1);
        // Kept for the whole test, since one bar widget serves successive messages: it is hidden
        // when none is left and shows the action button of a later one.
        QWidget *barra = m->snackBar();
        QVERIFY(barra->isVisible());
        // Floating: rounded card at the bottom centre, not edge to edge.
        QVERIFY(barra->width() <= 640);
        // The bar floats 16 pixels above the lower edge. With a height of 700 its last row is 700
        // - 16 - 1 = 683, as bottom() is inclusive.
        QCOMPARE(barra->geometry().bottom(), f.w->height() - 16 - 1);
        QCOMPARE(barra->x(), (f.w->width() - barra->width()) / 2);

        // The first message was sent without a duration, so this pins the default at 4000: still
        // there at 3999, replaced at 4000. The second message has its own 30000 and is therefore
        // showing after that step.
        m_clock->advance(3999);
        QCOMPARE(m->corrente(), QStringLiteral("Cliente salvato ✓"));
        m_clock->advance(1);
        QCOMPARE(m->corrente(), QStringLiteral("Sincronizzazione in corso…"));
        // Hiding the current one: the next (none) follows at once.
        m->hideCurrentSnackBar();
        QCOMPARE(m->corrente(), QString());
        QVERIFY(!barra->isVisible());

        // Pages come and go; the messenger stays with the window.
        f.radice->scegli();
        f.nav->pop();
        scorri();
        QVERIFY(m);

        int azioni = 0;
        m->showSnackBar(QStringLiteral("Fattura eliminata"), 8000, QStringLiteral("Annulla"), [&] { ++azioni; });
        m->showSnackBar(QStringLiteral("dopo"));
        // A click on the action runs the callback once and also ends the message, well before its
        // 8000 are over. Both effects are checked without scorri(), so they must happen within the
        // click.
        QTest::mouseClick(barra->findChild<QPushButton *>(QStringLiteral("vtSnackBarAzione")), Qt::LeftButton);
        QCOMPARE(azioni, 1);
        QCOMPARE(m->corrente(), QStringLiteral("dopo"));
        // Drops the current message and the queue together. The timer of "dopo" must stop too,
        // which the count of pending timers confirms.
        m->clearSnackBars();
        QCOMPARE(m->corrente(), QString());
        QCOMPARE(m->inAttesa(), 0);
        QCOMPARE(m_clock->pendingTimers(), 0);
    }

    // A message never hides a page's action rail: after "Valida" the user
    // can press "Emetti" at once. Narrow or wide, the rail's button is what a
    // click at its place reaches.
    void snackBarLasciaLibereLeAzioni_data()
    {
        // The widths also decide how much is checked: at 640 and 1000 the bar must keep its usual
        // bottom position, at 360 it may sit elsewhere as long as it clears the rail.
        QTest::addColumn<int>("larghezza");
        QTest::addColumn<QString>("azione");
        QTest::newRow("finestra stretta, messaggio semplice") << 640 << QString();
        QTest::newRow("finestra stretta, messaggio con azione") << 640 << QStringLiteral("Riprova");
        QTest::newRow("finestra minima") << 360 << QString();
        QTest::newRow("finestra larga") << 1000 << QString();
    }
    void snackBarLasciaLibereLeAzioni()
    {
        QFETCH(int, larghezza);
        QFETCH(QString, azione);
        Finestra f;
        f.w->resize(larghezza, 700);
        int emessa = 0;
        auto *rail = new DuoActionRail({DuoRailAction{QIcon(), QStringLiteral("Emetti"), [&] { ++emessa; }, true, {}},
                                        DuoRailAction{QIcon(), QStringLiteral("Valida"), [] {}, false, {}}},
                                       f.radice);
        DuoRailFabLocation::applica(rail, f.radice);
        rail->show();
        scorri();
        QPointer<VtMessenger> m = VtMessenger::of(f.radice);
        m->showSnackBar(QStringLiteral("La fattura è valida: puoi emetterla."), 3000, azione, [] {});
        QWidget *barra = m->snackBar();
        QVERIFY(barra->isVisible());
        for (QAbstractButton *b : rail->pulsanti()) {
            // The bar is a child of the window, so the button's rectangle is mapped to window
            // coordinates before the two are compared.
            const QRect zona(b->mapTo(f.w.get(), QPoint(0, 0)), b->size());
            QVERIFY2(!barra->geometry().intersects(zona), qPrintable(b->toolTip()));
            // childAt() returns the innermost widget at the point, which may be a child of the
            // button. For this reason the next check accepts either the button or something inside
            // it.
            QWidget *colpito = f.w->childAt(zona.center());
            QVERIFY(colpito == b || b->isAncestorOf(colpito));
        }
        // Room enough beside the rail: the bar stays at the bottom.
        if (larghezza >= 640)
            QCOMPARE(barra->geometry().bottom(), f.w->height() - 16 - 1);
        m->clearSnackBars();
    }

    // A page's main actions marked to be kept clear: a centred button at
    // the bottom (as "Salta per ora") is not covered either.
    void snackBarLasciaLiberoUnBottoneSegnato()
    {
        Finestra f;
        f.w->resize(1000, 700);
        auto *bottone = new QPushButton(QStringLiteral("Salta per ora"), f.radice);
        bottone->setProperty(VtMessenger::kSnackLibero, true);
        // Placed right where the bar would normally go: the button covers rows 660 to 691 around x
        // = 500, while a centred bar ends at row 683. Without the kSnackLibero property the two
        // would overlap.
        bottone->setGeometry(400, 700 - 40, 200, 32);
        bottone->show();
        scorri();
        QPointer<VtMessenger> m = VtMessenger::of(f.radice);
        m->showSnackBar(QStringLiteral("Logo salvato. Da ora compare sui tuoi documenti."));
        const QRect zona(bottone->mapTo(f.w.get(), QPoint(0, 0)), bottone->size());
        QVERIFY(!m->snackBar()->geometry().intersects(zona));
        QCOMPARE(f.w->childAt(zona.center()), bottone);
        m->clearSnackBars();
    }

    void snackBarSottoIDialoghi()
    {
        Finestra f;
        auto esito = avvia(vtConferma(f.radice, QStringLiteral("Titolo"), QString(), QStringLiteral("OK")));
        VtMessenger::of(f.radice)->showSnackBar(QStringLiteral("messaggio"));
        // Qt keeps children() in stacking order, with later entries drawn on top. The message is
        // sent after the dialog opens, so the bar must be placed below it deliberately and not
        // simply raised.
        const auto figli = f.w->children();
        QVERIFY(figli.indexOf(VtMessenger::of(f.radice)->snackBar()) < figli.indexOf(f.w->findChild<VtDialog *>()));
        f.w->findChild<VtDialog *>()->done(QVariant());
        scorri();
    }

    // A starting date outside the limits is moved to the nearest one: 1 January 2030 shows 31
    // December 2025, and 1 January 2010 shows 1 January 2020.
    void dataNeiLimiti_data()
    {
        QTest::addColumn<QDate>("iniziale");
        QTest::addColumn<QDate>("mostrata");
        QTest::newRow("dentro") << QDate(2024, 3, 10) << QDate(2024, 3, 10);
        QTest::newRow("dopo l'ultima") << QDate(2030, 1, 1) << QDate(2025, 12, 31);
        QTest::newRow("prima della prima") << QDate(2010, 1, 1) << QDate(2020, 1, 1);
    }

    void dataNeiLimiti()
    {
        QFETCH(QDate, iniziale);
        QFETCH(QDate, mostrata);
        Finestra f;
        auto esito = avvia(vtScegliData(f.radice, iniziale, QDate(2020, 1, 1), QDate(2025, 12, 31),
                                        QStringLiteral("La tua data di nascita"), QStringLiteral("Data di nascita")));
        auto *picker = f.w->findChild<VtDatePicker *>();
        QVERIFY(picker);
        QCOMPARE(picker->calendario()->minimumDate(), QDate(2020, 1, 1));
        QCOMPARE(picker->calendario()->maximumDate(), QDate(2025, 12, 31));
        QCOMPARE(picker->data(), mostrata);
        QCOMPARE(picker->calendario()->locale().language(), QLocale::Italian);
        // Nothing outside the limits can be chosen.
        picker->calendario()->setSelectedDate(QDate(2026, 6, 1));
        QVERIFY(picker->data() <= QDate(2025, 12, 31));
        // 3 February 2022 was a Thursday, so the header also proves that the Italian short names
        // are used whatever the system locale.
        picker->setData(QDate(2022, 2, 3));
        QCOMPARE(picker->findChild<QLabel *>(QStringLiteral("vtDatePickerIntestazione"))->text(),
                 QStringLiteral("gio 3 feb"));
        QTest::mouseClick(picker->findChild<QPushButton *>(QStringLiteral("vtDatePickerOk")), Qt::LeftButton);
        scorri();
        QVERIFY(esito->has_value());
        QCOMPARE(**esito, std::optional<QDate>(QDate(2022, 2, 3)));
    }

    // A date typed after clicking into the field, wherever the click falls,
    // moves the calendar and is the answer; a date outside the limits or not
    // whole is refused with its reason.
    void dataDigitataDopoUnClic()
    {
        Finestra f;
        auto esito = avvia(vtScegliData(f.radice, QDate(2024, 1, 1), QDate(2020, 1, 1), QDate(2025, 12, 31)));
        auto *picker = f.w->findChild<VtDatePicker *>();
        auto *campo = picker->findChild<QLineEdit *>(QStringLiteral("vtDatePickerCampo"));
        QVERIFY(campo);
        QCOMPARE(campo->text(), QStringLiteral("01/01/2024"));
        QTest::mouseClick(campo, Qt::LeftButton, {}, QPoint(campo->width() / 2, campo->height() / 2));
        scorri();
        // The field already holds a whole date and the click put the cursor in the middle of it.
        // The typed digits must replace that text, not be inserted into it, and the slashes are
        // added by the field.
        QTest::keyClicks(campo, QStringLiteral("15032025"));
        scorri();
        QCOMPARE(campo->text(), QStringLiteral("15/03/2025"));
        QCOMPARE(picker->data(), QDate(2025, 3, 15));
        campo->selectAll();
        QTest::keyClicks(campo, QStringLiteral("01012030"));
        // 1 January 2030 is beyond the limit, so the calendar stays on the last date it accepted.
        QCOMPARE(picker->data(), QDate(2025, 3, 15));
        // OK never answers another date than the one typed: it says why not.
        auto *ok = picker->findChild<QPushButton *>(QStringLiteral("vtDatePickerOk"));
        auto *errore = picker->findChild<QLabel *>(QStringLiteral("vtDatePickerErrore"));
        QTest::mouseClick(ok, Qt::LeftButton);
        scorri();
        QVERIFY(!esito->has_value());
        QVERIFY(errore->isVisible());
        QVERIFY(errore->text().contains(QStringLiteral("31/12/2025")));
        campo->selectAll();
        // Half a date, with only day and month, gets a different message from the one for a date
        // outside the limits.
        QTest::keyClicks(campo, QStringLiteral("3102"));
        QTest::mouseClick(ok, Qt::LeftButton);
        scorri();
        QVERIFY(!esito->has_value());
        QVERIFY(errore->text().startsWith(QStringLiteral("Data non valida")));
        // Digits typed while the calendar has the keyboard land in the field,
        // slashes and all.
        picker->calendario()->setFocus();
        scorri();
        // The focus widget is looked up once, so all ten keys are sent to the widget that had the
        // focus at the start, even if the focus moves to the field after the first digit. Typed
        // slashes must not be doubled with those the field adds.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("16/05/2025"));
        scorri();
        QCOMPARE(campo->text(), QStringLiteral("16/05/2025"));
        QVERIFY(!errore->isVisible());
        // Return in the field confirms just as the OK button does.
        QTest::keyClick(campo, Qt::Key_Return);
        scorri();
        QVERIFY(esito->has_value());
        QCOMPARE(**esito, std::optional<QDate>(QDate(2025, 5, 16)));
    }

    void dataAnnullata()
    {
        Finestra f;
        auto esito = avvia(vtScegliData(f.radice, QDate(2024, 1, 1), QDate(2020, 1, 1), QDate(2025, 12, 31)));
        QTest::mouseClick(f.w->findChild<QPushButton *>(QStringLiteral("vtDatePickerAnnulla")), Qt::LeftButton);
        scorri();
        QVERIFY(esito->has_value());
        // The coroutine has ended but holds no date: cancelling is an answer of its own, different
        // from a wait still open.
        QVERIFY(!esito->value().has_value());
    }
};

// The moc file is included below because a Q_OBJECT class defined in a .cpp has its generated code
// compiled in the same unit.
VT_TEST(ModaliTest)
#include "tst_modali.moc"
