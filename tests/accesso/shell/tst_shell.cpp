// The desktop shell: its 20 destinations and group headers, a fresh page
// per choice, sign-out with confirmation, the received-invoice sync and the
// Fatture in Cloud reconnection with their snack bars.
#include "shell_support.h"
#include "test_await.h"
#include "test_registry.h"

#include "screens/accesso/collegamento_banner.h"
#include "screens/accesso/home_shell_desktop.h"
#include "screens/accesso/notifiche_screen.h"
#include "screens/schermate.h"
#include "services/accesso/auth_service.h"
#include "services/fatture/fattura_service.h"
#include "services/profilo/fic_service.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_modal.h"
#include "widgets/vt_page.h"
#include "widgets/vt_ui.h"

#include "store/fault_injecting_store.h"

#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

using namespace shell_test;

namespace {
// Builds an answer of the received-invoice sync. An invalid QVariant as the count leaves the key
// out, which is how a row describes an answer without "ricevute"; "diagnostica" is always there,
// even if empty.
QVariantMap esito(QVariant ricevute, QVariantMap diagnostica)
{
    QVariantMap m{{QStringLiteral("diagnostica"), diagnostica}};
    if (ricevute.isValid())
        m.insert(QStringLiteral("ricevute"), ricevute);
    return m;
}
// Wraps a ready answer in the task type a callable returns. The map is taken by value so that the
// coroutine keeps its own copy; a reference could outlive the caller's map.
QCoro::Task<QVariant> rispondi(QVariantMap r)
{
    co_return r;
}
} // namespace

// Most tests build the shell with shell(), choose an entry by its index in the destinations table
// and look at the page it hosts. Answers, delays and failures of the backend are set before the
// action that meets them, and time passes only when the test clock is advanced. Messages are read
// from the window's messenger, not from the page, because they outlive a change of page.
class ShellTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Ambiente> m_amb;

    // The user's document is stored before the shell is built, so the customer code is there from
    // its first read.
    HomeShellDesktop *shell()
    {
        m_amb->fx->store.put(m_amb->utente(), {{QStringLiteral("codiceCliente"), QStringLiteral("VT4K7M2P")}});
        return m_amb->mostra(new HomeShellDesktop);
    }
    // The answer the local backend gives to the received-invoice sync.
    void risposta(QVariantMap r)
    {
        // The answer is captured by value because the registered handler is used after this helper
        // has returned.
        m_amb->fx->functionsEngine->registerCallable(QStringLiteral("fatturePassiveSync"),
                                                     [r](CallContext, QVariant) { return rispondi(r); });
    }
    VtMessenger *messaggi() { return VtMessenger::of(m_amb->finestra.get()); }
    // Entry 3 is "Fatture ricevute". Its page's action button starts the sync; the button has the
    // same object name on the credit notes page, where it opens the editor, so the right entry
    // must be chosen first.
    void sincronizza(HomeShellDesktop *s)
    {
        s->seleziona(3);
        s->pagina()->findChild<QAbstractButton *>(QStringLiteral("listaDocumentiAzione"))->click();
    }

private slots:
    void initTestCase() { VtTheme::installa(); }
    void init() { m_amb = std::make_unique<Ambiente>(); }
    void cleanup() { m_amb.reset(); }

    // While the shared server cannot be reached a strip says so, with the
    // last good contact, over every page of the window (the full-window
    // editor pushed over the shell too): it moves no page, leaves the back
    // arrow and the snack bars' place free, and leaves when the link is back.
    void strisciaServerNonRaggiungibile()
    {
        FaultInjectingStore &faults = m_amb->fx->store.faults();
        // The link is set as working first, so that the strip starts hidden and its later
        // appearance is due to the change made below.
        faults.simulateLink(true);
        HomeShellDesktop *s = shell();
        QWidget *finestra = m_amb->finestra.get();
        // The strip is looked up from the window and not from the shell, since it has to stay in
        // view when another page covers the shell.
        auto *striscia = finestra->findChild<QWidget *>(QStringLiteral("collegamentoBanner"));
        QVERIFY(striscia);
        scorri();
        QVERIFY(!striscia->isVisible());

        // The push is started without waiting for it, because its task ends when the page is
        // popped; waiting here would block the test. The result is picked up after the pop.
        auto esito = avvia(m_amb->nav->push(Schermate::fatturaNuova(QStringLiteral("fattura"))));
        scorri();
        QWidget *pagina = m_amb->nav->top();
        QVERIFY(pagina != s && pagina->isVisible());
        auto *indietro = pagina->findChild<QWidget *>(QStringLiteral("vtPageIndietro"));
        QVERIFY(indietro->isVisible());
        // Both places are measured in window coordinates before the strip appears, to be compared
        // once it is up.
        const QRect primaPagina(pagina->mapTo(finestra, QPoint()), pagina->size());
        const QRect primaShell(s->pagina()->mapTo(finestra, QPoint()), s->pagina()->size());

        // The contact falls on the test clock's own day, so the text gives the time alone.
        const QDateTime contatto(m_amb->clock->now().date(), QTime(9, 41));
        faults.simulateLink(false, contatto);
        QVERIFY(finche([&] { return striscia->isVisible(); }));
        auto *testo = striscia->findChild<QLabel *>(QStringLiteral("collegamentoTesto"));
        QCOMPARE(testo->text(),
                 QStringLiteral("Server condiviso non raggiungibile: riprovo… Ultimo contatto alle 09:41."));
        scorri();
        QCOMPARE(QRect(pagina->mapTo(finestra, QPoint()), pagina->size()), primaPagina);
        const QRect zona(striscia->mapTo(finestra, QPoint()), striscia->size());
        // The strip lies over the page, so its area is checked against what must stay free: the
        // window's edge, the back arrow and the band at the bottom kept for the snack bars.
        QVERIFY(finestra->rect().contains(zona));
        QVERIFY(!zona.intersects(QRect(indietro->mapTo(finestra, QPoint()), indietro->size())));
        QVERIFY(zona.bottom() <= finestra->height() - CollegamentoBanner::kRiservaSnack);
        // Being a child of the window itself keeps the strip independent of the page on top.
        QCOMPARE(striscia->parentWidget(), finestra);
        // Clicks pass through the strip to the page below it.
        QVERIFY(striscia->testAttribute(Qt::WA_TransparentForMouseEvents));

        // Back on the shell the strip is still there, and its page did not move.
        for (auto *rail : pagina->findChildren<QWidget *>(QStringLiteral("fatturaRail")))
            if (rail->isVisible())
                QVERIFY(!zona.intersects(QRect(rail->mapTo(finestra, QPoint()), rail->size())));
        // The pop shows the shell again and ends the task started by the push, so esito receives
        // its value.
        m_amb->nav->pop();
        QVERIFY(finche([&] { return s->isVisible() && esito->has_value(); }));
        QVERIFY(striscia->isVisible());
        QCOMPARE(QRect(s->pagina()->mapTo(finestra, QPoint()), s->pagina()->size()), primaShell);

        faults.simulateLink(true);
        QVERIFY(finche([&] { return !striscia->isVisible(); }));

        // A contact on another day names the day.
        const StoreLink ieri{false, contatto.addDays(-1), {}};
        // The text is made by a static function from the link's state and the current time, so the
        // other wordings can be checked without touching the window. The contact time stands in as
        // the current time, and the link's own contact is one day earlier.
        QCOMPARE(CollegamentoBanner::testo(ieri, contatto),
                 QStringLiteral("Server condiviso non raggiungibile: riprovo… Ultimo contatto il %1 alle 09:41.")
                     .arg(QLocale().toString(contatto.date().addDays(-1), QStringLiteral("dd/MM/yyyy"))));
        // A default StoreLink gives no text.
        QCOMPARE(CollegamentoBanner::testo(StoreLink{}, contatto), QString());
        // The server's own reason, when it gave one.
        const StoreLink pieno{false, contatto, QStringLiteral("troppi collegamenti aperti per questo account.")};
        // The reason follows "Server condiviso: " and keeps its full stop, so "Riprovo…" starts a
        // new sentence with a capital, unlike in the general wording.
        QCOMPARE(CollegamentoBanner::testo(pieno, contatto),
                 QStringLiteral("Server condiviso: troppi collegamenti aperti per questo account. Riprovo… Ultimo "
                                "contatto alle 09:41."));
        // A reason that names the server already is not prefixed with it again.
        const StoreLink vecchio{false, contatto,
                                QStringLiteral("Il server condiviso ha troppi collegamenti aperti: riprova fra poco.")};
        // Here the reason opens the text as it is, and the retry and the last contact follow in
        // the same way.
        QCOMPARE(CollegamentoBanner::testo(vecchio, contatto),
                 QStringLiteral("Il server condiviso ha troppi collegamenti aperti: riprova fra poco. Riprovo… Ultimo "
                                "contatto alle 09:41."));
    }

    // An editor opened while the strip is up: scrolled to the end, its last
    // rows ("Emetti" among them) stand clear of the strip.
    void lUltimaRigaNonStaSottoLaStriscia()
    {
        FaultInjectingStore &faults = m_amb->fx->store.faults();
        faults.simulateLink(true);
        shell();
        QWidget *finestra = m_amb->finestra.get();
        auto *striscia = finestra->findChild<QWidget *>(QStringLiteral("collegamentoBanner"));
        // The link drops before the editor is opened, so the editor has to make room from the
        // start and not in answer to a change.
        faults.simulateLink(false, m_amb->clock->now());
        QVERIFY(finche([&] { return striscia->isVisible(); }));

        auto esito = avvia(m_amb->nav->push(Schermate::fatturaNuova(QStringLiteral("fattura"))));
        scorri();
        QWidget *editor = m_amb->nav->top();
        auto *area = editor->findChild<QScrollArea *>(QStringLiteral("vtScorrevole"));
        QVERIFY(area);
        auto *emetti = editor->findChild<QWidget *>(QStringLiteral("fatturaEmetti"));
        QVERIFY(emetti && emetti->isVisible());
        // The room for the strip is at the end of the content, so it matters once the view is
        // scrolled all the way down.
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        scorri();
        // The button lives inside the scrolled content, so both rectangles are brought to window
        // coordinates before they are compared.
        const QRect zona(striscia->mapTo(finestra, QPoint()), striscia->size());
        const QRect bottone(emetti->mapTo(finestra, QPoint()), emetti->size());
        // On failure the message gives both positions, which shows how far the two overlap.
        QVERIFY2(!zona.intersects(bottone), qPrintable(QStringLiteral("striscia %1,%2 %3x%4, Emetti in alto a %5")
                                                           .arg(zona.x())
                                                           .arg(zona.y())
                                                           .arg(zona.width())
                                                           .arg(zona.height())
                                                           .arg(bottone.y())));

        // The link back: the room goes with the strip.
        faults.simulateLink(true);
        QVERIFY(finche([&] { return !striscia->isVisible(); }));
        // The room is a bottom margin on the scrolled content; it has to return to 0, or an empty
        // band would remain after the strip has gone.
        QCOMPARE(area->widget()->contentsMargins().bottom(), 0);
    }

    void tabellaDelleDestinazioni()
    {
        // The position in this table is the index that seleziona(), voce() and selected() work
        // with, so moving an entry changes the numbers used across these tests.
        const auto &d = HomeShellDesktop::_dests();
        QCOMPARE(d.size(), 20);
        const QStringList etichette{QStringLiteral("Salvadanaio"),
                                    QStringLiteral("Panoramica"),
                                    QStringLiteral("Fatture emesse"),
                                    QStringLiteral("Fatture ricevute"),
                                    QStringLiteral("Nota di credito"),
                                    QStringLiteral("Fatture non inviate allo SdI"),
                                    QStringLiteral("Proforma / preventivi"),
                                    QStringLiteral("Anagrafica clienti"),
                                    QStringLiteral("Listino prodotti"),
                                    QStringLiteral("Numerazione"),
                                    QStringLiteral("Profilo fatturazione"),
                                    QStringLiteral("Situazione"),
                                    QStringLiteral("Incassi"),
                                    QStringLiteral("Prima nota"),
                                    QStringLiteral("Centri di costo"),
                                    QStringLiteral("Scadenzario"),
                                    QStringLiteral("Riconciliazione"),
                                    QStringLiteral("Scadenze fiscali"),
                                    QStringLiteral("Notifiche"),
                                    QStringLiteral("Profilo")};
        for (int i = 0; i < d.size(); ++i) {
            QCOMPARE(d[i].label, etichette[i]);
            // Index 0 has no group, 1 to 10 are "FATTURE", 11 to 17 "GESTIONE", and 18 and 19
            // "ALTRO".
            const QString gruppo = i == 0    ? QString()
                                   : i <= 10 ? QStringLiteral("FATTURE")
                                   : i <= 17 ? QStringLiteral("GESTIONE")
                                             : QStringLiteral("ALTRO");
            QCOMPARE(d[i].group, gruppo);
            // The table holds the bare icon name; the drawing must exist under that name in the
            // application's resources.
            QVERIFY2(QFile::exists(QStringLiteral(":/icons/%1.svg").arg(d[i].icon)), qPrintable(d[i].icon));
        }
    }

    void barraLateraleConIGruppi()
    {
        auto *s = shell();
        QCOMPARE(s->selected(), 0);
        auto *lista = s->findChild<QWidget *>(QStringLiteral("shellDestinazioni"));
        QStringList ordine;
        // Reads the sidebar from top to bottom. Headers get a "#" in front so that they cannot be
        // taken for an entry, and layout items that are neither header nor button are passed over;
        // a spacer has a null widget, which both casts accept.
        for (int i = 0; i < lista->layout()->count(); ++i) {
            QWidget *w = lista->layout()->itemAt(i)->widget();
            if (auto *g = qobject_cast<VtOcchiello *>(w))
                ordine << QLatin1Char('#') + g->text();
            else if (auto *b = qobject_cast<QAbstractButton *>(w))
                ordine << b->text();
        }
        // Twenty entries and three headers.
        QCOMPARE(ordine.size(), 23);
        QCOMPARE(ordine.first(), QStringLiteral("Salvadanaio")); // no header above the first entry
        // Each header has to come right before the first entry of its group.
        QCOMPARE(ordine.indexOf(QStringLiteral("#FATTURE")), ordine.indexOf(QStringLiteral("Panoramica")) - 1);
        QCOMPARE(ordine.indexOf(QStringLiteral("#GESTIONE")), ordine.indexOf(QStringLiteral("Situazione")) - 1);
        QCOMPARE(ordine.indexOf(QStringLiteral("#ALTRO")), ordine.indexOf(QStringLiteral("Notifiche")) - 1);

        QCOMPARE(s->findChild<QWidget *>(QStringLiteral("shellSidebar"))->width(), HomeShellDesktop::kLarghezzaSidebar);
        // The tooltip carries the whole address, whatever the label has room for.
        QCOMPARE(s->findChild<QLabel *>(QStringLiteral("shellEmail"))->toolTip(),
                 QStringLiteral("utente.test@vantoro.it"));
    }

    void ogniVoceApreLaSuaPagina_data()
    {
        QTest::addColumn<int>("voce");
        QTest::addColumn<QString>("schermata");
        QTest::addColumn<QString>("titolo");
        // Listed in the order of the destinations table. Entries 2, 3 and 4 share one class and
        // entries 5 and 6 another, so the class alone does not tell which page was opened; the
        // title column does.
        const QStringList schermate{
            "DashboardScreen",       "FattureHubScreen",    "ListaDocumentiView",        "ListaDocumentiView",
            "ListaDocumentiView",    "DocumentiListScreen", "DocumentiListScreen",       "AnagraficaClientiScreen",
            "ListinoScreen",         "NumerazioneScreen",   "ProfiloFatturazioneScreen", "SituazioneScreen",
            "IncassiScreen",         "PrimaNotaScreen",     "CentriCostoScreen",         "ScadenzarioFattureScreen",
            "RiconciliazioneScreen", "ScadenzeScreen",      "NotificheScreen",           "ProfiloScreen"};
        for (int i = 0; i < schermate.size(); ++i) {
            // The entry "Nota di credito" opens the page titled "Note di credito",
            // "Proforma / preventivi" the one titled "Proforma e preventivi",
            // "Panoramica" the invoices hub titled "Fatture elettroniche",
            // "Riconciliazione" the page titled "Riconciliazione bancaria",
            // "Scadenze fiscali" the deadlines page titled "Scadenze F24".
            const QString titolo =
                i == 4                                                   ? QStringLiteral("Note di credito")
                : i == 6                                                 ? QStringLiteral("Proforma e preventivi")
                : i == 1                                                 ? QStringLiteral("Fatture elettroniche")
                : schermate[i] == QLatin1String("RiconciliazioneScreen") ? QStringLiteral("Riconciliazione bancaria")
                : schermate[i] == QLatin1String("ScadenzeScreen")        ? QStringLiteral("Scadenze F24")
                                                                         : HomeShellDesktop::_dests()[i].label;
            // addRow() takes a printf-style format, so the label goes in as an argument and a
            // percent sign in it would not be read as a format.
            QTest::addRow("%s", qPrintable(HomeShellDesktop::_dests()[i].label)) << i << schermate[i] << titolo;
        }
    }
    void ogniVoceApreLaSuaPagina()
    {
        QFETCH(int, voce);
        QFETCH(QString, schermata);
        QFETCH(QString, titolo);
        auto *s = shell();
        // Where the first page's heading puts its title: every page puts it there.
        const auto testataUnica = [](QWidget *pagina) -> VtTestataPagina * {
            // Hidden headings are left out. With none or more than one in view the result is null,
            // which the callers report as a failure.
            QList<VtTestataPagina *> visibili;
            for (VtTestataPagina *t : pagina->findChildren<VtTestataPagina *>())
                if (t->isVisible())
                    visibili << t;
            return visibili.size() == 1 ? visibili.first() : nullptr;
        };
        const auto posizioneTitolo = [](QWidget *pagina, VtTestataPagina *t) {
            // The heading's first line: its kicker when it has one, else the title.
            QLabel *titolo = t->findChild<QLabel *>(QStringLiteral("vtHeaderTitolo"));
            QLabel *l = titolo;
            if (auto *k = t->findChild<QLabel *>(QStringLiteral("vtOcchiello")); k && k->isVisible())
                l = k;
            // Its width gives way to the page's actions.
            return QRect(l->mapTo(pagina, QPoint(0, 0)), QSize(0, titolo->height()));
        };
        // The page shown at the start, entry 0, is the reference for the others.
        QWidget *prima = s->pagina();
        VtTestataPagina *testataPrima = testataUnica(prima);
        QVERIFY(testataPrima);
        // Positions are valid once the layout has run, so pending events are handled before
        // measuring.
        scorri();
        const QRect riferimento = posizioneTitolo(prima, testataPrima);
        // The position and the font are copied now because the first page is destroyed when
        // another entry is chosen; testataPrima must not be used after the click.
        const QFont fontRiferimento = testataPrima->findChild<QLabel *>(QStringLiteral("vtHeaderTitolo"))->font();

        // For entry 0 this chooses the entry already open, so that row compares the page with
        // itself.
        s->voce(voce)->click();
        QCOMPARE(s->selected(), voce);
        QWidget *p = s->pagina();
        scorri();
        // The pointer is a plain QWidget, but the meta object gives the real class. This needs
        // Q_OBJECT in the page's class, or the name of its base would come back.
        QCOMPARE(QString::fromLatin1(p->metaObject()->className()), schermata);
        // One heading, the shared one, with the page's title at the same place
        // and size as on every other page; no back arrow inside the shell.
        VtTestataPagina *testata = testataUnica(p);
        QVERIFY2(testata, qPrintable(schermata));
        QCOMPARE(testata->titolo(), titolo);
        // Both places are relative to their own page, so they are equal when the two headings are
        // laid out alike.
        QCOMPARE(posizioneTitolo(p, testata), riferimento);
        QCOMPARE(testata->findChild<QLabel *>(QStringLiteral("vtHeaderTitolo"))->font(), fontRiferimento);
        QVERIFY(!testata->indietro()->isVisible());
        // The title shows once in the whole window (no bar of the page's own).
        int volte = 0;
        // Goes through the labels of the whole shell, adding one for each visible label that reads
        // exactly like the title. The sidebar's entries are buttons, so an entry with the same
        // text is not counted.
        for (QLabel *l : s->findChildren<QLabel *>())
            volte += l->isVisible() && l->text() == titolo ? 1 : 0;
        QCOMPARE(volte, 1);
    }

    void testiDeiDatiComeScritti()
    {
        // Names and descriptions that look like markup show as written, in
        // the labels and in their tooltips, on every page that lists them.
        const QString segno = QStringLiteral("<b>x</b><img src=\"/dev/zero\">");
        // The same marked-up text goes into two fields of the customer; the product below uses it
        // as its description and has a marked-up code as well.
        m_amb->fx->store.put(m_amb->utente() + QStringLiteral("/clienti_anagrafica/a"),
                             {{QStringLiteral("denominazione"), segno}, {QStringLiteral("comune"), segno}});
        m_amb->fx->store.put(m_amb->utente() + QStringLiteral("/listino_prodotti/p"),
                             {{QStringLiteral("codice"), QStringLiteral("<i>P1</i>")},
                              {QStringLiteral("descrizione"), segno},
                              {QStringLiteral("prezzoUnitario"), 10.0},
                              {QStringLiteral("aliquota"), 22.0}});
        auto *s = shell();
        // Entry 7 is the customers' page and entry 8 the products' page.
        for (int voce : {7, 8}) {
            s->voce(voce)->click();
            // Searches again at every call, because the labels with the stored texts appear after
            // the data has arrived.
            const auto conSegno = [s] {
                QList<QLabel *> trovate;
                for (QLabel *l : s->findChildren<QLabel *>())
                    if (l->isVisible() &&
                        (l->text().contains(QLatin1String("<b>x")) || l->text().contains(QLatin1String("<i>P1"))))
                        trovate << l;
                return trovate;
            };
            QVERIFY2(finche([&] { return !conSegno().isEmpty(); }), qPrintable(QString::number(voce)));
            // The raw text is the same in either format, so the label's format decides whether the
            // markup is shown or drawn.
            for (QLabel *l : conSegno())
                QVERIFY2(l->textFormat() == Qt::PlainText, qPrintable(l->objectName() + QLatin1Char(' ') + l->text()));
            // A tooltip has no format to set: Qt draws it as rich text when it looks like markup.
            // So the raw tag must not be in it at all.
            for (QWidget *w : s->findChildren<QWidget *>())
                QVERIFY2(!w->toolTip().contains(QLatin1String("<b>x</b>")), qPrintable(w->objectName()));
        }
    }

    void unaPaginaNuovaAdOgniScelta()
    {
        auto *s = shell();
        // A QPointer turns null when its object is destroyed, which is how the test sees that the
        // old page has really gone.
        QPointer<QWidget> salvadanaio = s->pagina();
        s->voce(2)->click();
        QPointer<QWidget> emesse = s->pagina();
        // The old page may be deleted after the click returns, so pending events are handled
        // before the pointer is checked.
        scorri();
        QVERIFY(salvadanaio.isNull());
        // The chosen entry again: the same page stays.
        s->voce(2)->click();
        QCOMPARE(s->pagina(), emesse.data());
        // Another list of the same kind is a fresh page.
        s->voce(4)->click();
        scorri();
        // The check is on the destruction of the old page and not on a different address, since a
        // new page could be given the memory just freed.
        QVERIFY(emesse.isNull());
        QVERIFY(s->pagina());
        s->voce(2)->click();
        QVERIFY(s->pagina() != nullptr);
        // Entries 2 and 4 use the same class, so the page's own "destinazione" property tells
        // which of the two it was built for.
        QCOMPARE(s->pagina()->property("destinazione").toInt(), 2);
    }

    void nuovaFatturaSopraLaShell()
    {
        auto *s = shell();
        s->voce(4)->click();
        // On the credit notes page the action opens the editor, pushed over the shell, which makes
        // the depth 2.
        s->pagina()->findChild<QAbstractButton *>(QStringLiteral("listaDocumentiAzione"))->click();
        QVERIFY(finche([&] { return m_amb->nav->depth() == 2; }));
        // The type must follow the page the action was pressed on.
        QCOMPARE(m_amb->nav->top()->property("tipo").toString(), QStringLiteral("nota_credito"));
    }

    void esciChiedeConferma()
    {
        auto *s = shell();
        auto *esci = s->findChild<QToolButton *>(QStringLiteral("shellEsci"));
        QCOMPARE(esci->toolTip(), QStringLiteral("Esci"));

        esci->click();
        // The dialog opens after the click has returned, so the test waits for it; a count of one
        // also rules out a second dialog.
        QVERIFY(finche([&] { return VtModal::aperti(s).size() == 1; }));
        VtModal::aperti(s).first()->findChild<QPushButton *>(QStringLiteral("vtConfermaAnnulla"))->click();
        QVERIFY(finche([&] { return VtModal::aperti(s).isEmpty(); }));
        // A sign-out started by mistake would need time to show, so pending events are handled
        // before the user is checked.
        scorri();
        QVERIFY(AuthService::instance().uid());

        // Dismissed without a choice: still signed in.
        esci->click();
        QVERIFY(finche([&] { return VtModal::aperti(s).size() == 1; }));
        // Closing with an empty result stands for leaving the dialog without pressing either
        // button; it must be taken as a no.
        VtModal::aperti(s).first()->done(QVariant());
        QVERIFY(finche([&] { return VtModal::aperti(s).isEmpty(); }));
        scorri();
        QVERIFY(AuthService::instance().uid());

        esci->click();
        QVERIFY(finche([&] { return VtModal::aperti(s).size() == 1; }));
        auto *dialogo = VtModal::aperti(s).first();
        QVERIFY(dialogo->findChild<QLabel *>() != nullptr);
        dialogo->findChild<QPushButton *>(QStringLiteral("vtConfermaAzione"))->click();
        QVERIFY(finche([&] { return !AuthService::instance().uid(); }));
        // One sign-out in all: the two rounds that were given up added none.
        QCOMPARE(m_amb->fx->google->signOuts, 1);
    }

    void esitoDellaSincronizzazione_data()
    {
        QTest::addColumn<QVariantMap>("risultato");
        QTest::addColumn<QString>("messaggio");
        QTest::addColumn<bool>("tuttoScartato");
        // Like esito(), this leaves out a key whose value is invalid, so a row can describe a
        // partial answer.
        const auto diag = [](QVariant da, QVariant scartati) {
            QVariantMap m;
            if (da.isValid())
                m.insert(QStringLiteral("ricevutiDaOpenapi"), da);
            if (scartati.isValid())
                m.insert(QStringLiteral("scartatiNonMiei"), scartati);
            return m;
        };
        QTest::newRow("new invoices") << esito(3, diag(3, 0)) << "3 fatture ricevute sincronizzate ✓" << false;
        QTest::newRow("nothing new") << esito(0, diag(0, 0)) << "Nessuna nuova fattura ricevuta." << false;
        // Missing counts read as zero, so an answer with no keys gives the ordinary "nothing new"
        // message.
        QTest::newRow("an empty answer") << QVariantMap{} << "Nessuna nuova fattura ricevuta." << false;
        // Nothing was kept although 4 documents came back: this case gets its own message, which
        // points to the VAT number in the profile.
        QTest::newRow("everything discarded") << esito(0, diag(4, 4))
                                              << "Openapi ha restituito 4 documenti ma nessuno risulta intestato a te "
                                                 "(4 scartati). Controlla la partita IVA nel profilo."
                                              << true;
        // The discarded count is missing and shows as 0, yet the case is still recognised; it
        // rests on 2 documents returned and none kept.
        QTest::newRow("discarded without a count") << esito(QVariant(), diag(2, QVariant()))
                                                   << "Openapi ha restituito 2 documenti ma nessuno risulta intestato "
                                                      "a te (0 scartati). Controlla la partita IVA nel profilo."
                                                   << true;
        // A count of -1 is neither above zero nor zero, so the answer is not reported as all
        // discarded, even with 5 out of 5.
        QTest::newRow("a negative count") << esito(-1, diag(5, 5)) << "Nessuna nuova fattura ricevuta." << false;
        // 2.9 becomes 2: the fraction is cut off, where rounding would give 3.
        QTest::newRow("fractions dropped") << esito(2.9, diag(2.9, 0)) << "2 fatture ricevute sincronizzate ✓" << false;
    }
    void esitoDellaSincronizzazione()
    {
        QFETCH(QVariantMap, risultato);
        QFETCH(QString, messaggio);
        QFETCH(bool, tuttoScartato);
        // The test covers the reading of an answer alone, with no shell and no call.
        const EsitoPassive e = EsitoPassive::fromResult(risultato);
        QCOMPARE(e.messaggio(), messaggio);
        QCOMPARE(e.tuttoScartato(), tuttoScartato);
    }

    void esitoIllegibile()
    {
        // A count sent as text is refused, although QVariant could turn "3" into a number.
        QVERIFY_THROWS_EXCEPTION(PlatformException, EsitoPassive::fromResult(QVariantMap{
                                                        {QStringLiteral("ricevute"), QStringLiteral("3")}}));
        // The answer must be a map; a list is refused even when it is empty.
        QVERIFY_THROWS_EXCEPTION(PlatformException, EsitoPassive::fromResult(QVariantList{}));
        // A true in place of a count is refused as well; a plain QVariant conversion would have
        // made it 1.
        QVERIFY_THROWS_EXCEPTION(PlatformException,
                                 EsitoPassive::fromResult(esito(0, {{QStringLiteral("ricevutiDaOpenapi"), true}})));
    }

    void sincronizzaSenzaNovita()
    {
        // The delay runs on the test clock and keeps the call open, so that the message shown
        // while the sync is running can be read.
        m_amb->fx->functions->faults.delay(QStringLiteral("fatturePassiveSync"), 5000);
        auto *s = shell();
        sincronizza(s);
        scorri();
        QCOMPARE(messaggi()->corrente(), QStringLiteral("Sincronizzazione in corso…"));
        // The call's whole delay passes, so its answer arrives and replaces the first message.
        m_amb->clock->advance(5000);
        QVERIFY(finche([&] { return messaggi()->corrente() == QLatin1String("Nessuna nuova fattura ricevuta."); }));
        QCOMPARE(m_amb->fx->functions->log.last().name, QStringLiteral("fatturePassiveSync"));
        // The call sends an empty map, which is not the same as sending no value.
        QCOMPARE(m_amb->fx->functions->log.last().data, QVariant(QVariantMap{}));
        // The message stays for 3000 ms: still there at 2999, gone one millisecond later.
        m_amb->clock->advance(2999);
        scorri();
        QCOMPARE(messaggi()->corrente(), QStringLiteral("Nessuna nuova fattura ricevuta."));
        m_amb->clock->advance(1);
        QVERIFY(finche([&] { return messaggi()->corrente().isEmpty(); }));
    }

    void sincronizzaTuttoScartatoOttoSecondi()
    {
        // Three documents returned, three discarded and none kept, which leads to the long
        // message.
        risposta(esito(0, {{QStringLiteral("ricevutiDaOpenapi"), 3}, {QStringLiteral("scartatiNonMiei"), 3}}));
        auto *s = shell();
        sincronizza(s);
        QVERIFY(finche([&] { return messaggi()->corrente().startsWith(QLatin1String("Openapi ha restituito 3")); }));
        // This message stays for 8000 ms instead of 3000, as it is longer and asks the user to
        // check something.
        m_amb->clock->advance(7999);
        scorri();
        QVERIFY(!messaggi()->corrente().isEmpty());
        m_amb->clock->advance(1);
        QVERIFY(finche([&] { return messaggi()->corrente().isEmpty(); }));
    }

    void sincronizzaNonRiuscita()
    {
        // The fault is set before the shell is built, so the first sync meets it.
        m_amb->fx->functions->faults.fail(QStringLiteral("fatturePassiveSync"), QStringLiteral("unavailable"));
        auto *s = shell();
        sincronizza(s);
        QVERIFY(finche(
            [&] { return messaggi()->corrente().startsWith(QLatin1String("Sincronizzazione non riuscita: ")); }));
        // The user reads Italian words, never the service's code.
        QVERIFY(!messaggi()->corrente().contains(QStringLiteral("unavailable")));
        // Something must follow the prefix, so an unknown failure cannot leave the sentence
        // without a reason.
        QVERIFY(messaggi()->corrente().size() > QStringLiteral("Sincronizzazione non riuscita: ").size());
        // Moving to another entry meanwhile changes nothing for the message.
        s->seleziona(0);
        // The messenger belongs to the window, so the message survives the destruction of the page
        // that started the sync.
        QVERIFY(messaggi()->corrente().startsWith(QLatin1String("Sincronizzazione non riuscita: ")));
    }

    void sincronizzaOltreNovantaSecondi()
    {
        // The answer would take longer than the service is willing to wait, so the limit is
        // reached first.
        m_amb->fx->functions->faults.delay(QStringLiteral("fatturePassiveSync"), 120000);
        auto *s = shell();
        sincronizza(s);
        // One millisecond before the limit the sync must not be reported as failed; the next one
        // ends it.
        m_amb->clock->advance(FatturaService::kTimeoutPassiveMs - 1);
        scorri();
        QVERIFY(!messaggi()->corrente().startsWith(QLatin1String("Sincronizzazione non riuscita")));
        m_amb->clock->advance(1);
        QVERIFY(finche(
            [&] { return messaggi()->corrente().startsWith(QLatin1String("Sincronizzazione non riuscita: ")); }));
        // The words have to say that the time ran out, not just that the sync failed.
        QVERIFY(messaggi()->corrente().contains(QStringLiteral("non ha risposto in tempo")));
    }

    void riconnettiFatureInCloud()
    {
        auto *s = shell();
        auto *fic = s->findChild<QPushButton *>(QStringLiteral("shellRiconnettiFic"));
        QCOMPARE(fic->text(), QStringLiteral("Riconnetti Fatture in Cloud"));
        // Offered only once the account is linked to Fatture in Cloud.
        scorri();
        // isHidden() looks at the button's own state, while isVisible() would also be false
        // because of a hidden parent.
        QVERIFY(fic->isHidden());
        // The link is written after the shell is already open, so the button has to appear in
        // answer to the stored change, without rebuilding the shell.
        m_amb->fx->store.put(QStringLiteral("users/") + m_amb->fx->uid,
                             {{QStringLiteral("fic"), QVariantMap{{QStringLiteral("companyId"), 1}}}});
        QVERIFY(finche([&] { return !fic->isHidden(); }));
        // Offline the backend cannot give the authorisation page.
        fic->click();
        // No answer has been registered for "ficAuthUrl" in this test yet, so the first try ends
        // in the failure message.
        QVERIFY(
            finche([&] { return messaggi()->corrente().startsWith(QLatin1String("Riconnessione non riuscita: ")); }));
        // The failure message is taken away so that the second try starts with none in view.
        messaggi()->clearSnackBars();

        // Emptied so that the size checked below counts the links opened by the second try alone.
        m_amb->fx->device.urlOpener->opened.clear();
        // The lambda is itself a coroutine, so its return type must be written out. It captures
        // nothing, which leaves no captured data that has to outlive the call.
        m_amb->fx->functionsEngine->registerCallable(
            QStringLiteral("ficAuthUrl"), [](CallContext, QVariant) -> QCoro::Task<QVariant> {
                co_return QVariantMap{
                    {QStringLiteral("url"), QStringLiteral("https://secure.fattureincloud.it/oauth")}};
            });
        fic->click();
        QVERIFY(finche([&] { return messaggi()->corrente().startsWith(QLatin1String("Autorizza Vantoro")); }));
        const auto &aperte = m_amb->fx->device.urlOpener->opened;
        // The page is opened once, at the address the backend gave.
        QCOMPARE(aperte.size(), 1);
        QCOMPARE(aperte.first().url, QUrl(QStringLiteral("https://secure.fattureincloud.it/oauth")));
        // This message stays for 4000 ms: still there at 3999, gone one millisecond later.
        m_amb->clock->advance(3999);
        scorri();
        QVERIFY(!messaggi()->corrente().isEmpty());
        m_amb->clock->advance(1);
        QVERIFY(finche([&] { return messaggi()->corrente().isEmpty(); }));
    }
};

VT_TEST(ShellTest)
#include "tst_shell.moc"
