// The cash-journal page on the embedded store, driven as a user would: the
// first year, a movement typed as "12.5", the "Uscite" filter, "Va bene" on
// a proposal, the opening dialog, the export and its file, a load that
// fails and its "Riprova", a save that fails inside the dialog, a long year
// drawn a page at a time as the end of the page comes near; no figure while
// the year is still being read.
#include "ambiente_prima_nota.h"
#include "test_registry.h"

#include "screens/cassa/prima_nota_righe.h"
#include "screens/cassa/prima_nota_screen.h"
#include "services/cassa/prima_nota_service.h"
#include "widgets/errore_caricamento.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_modal.h"
#include "widgets/vt_ui.h"

#include "store/fault_injecting_store.h"

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>

using prima_nota_test::Ambiente;
using prima_nota_test::finche;
using prima_nota_test::il;
using prima_nota_test::movimentoSalvato;
using prima_nota_test::scorri;

// Each test puts documents or faults into the store first and then shows the page, because the
// page reads the year as it opens. From there it acts through widgets found by object name and
// checks what the page displays, its own accessors or the store itself. Work that finishes later
// is awaited with finche(), and scorri() follows before the widgets are looked at.
class SchermoPrimaNotaTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Ambiente> a;
    // Null until a test shows the page, and null again after cleanup(). vista() accepts the null;
    // sottotitolo() and cifra() dereference it, so they need the page shown first.
    PrimaNotaScreen *s = nullptr;

    // Shows the page and waits until its first load has ended, so whatever the test wants on the
    // page must be in the store before this call. Tests that study the load itself call mostra()
    // directly.
    void apri()
    {
        s = a->mostra(new PrimaNotaScreen);
        QVERIFY(finche([this] { return !s->caricamento(); }));
        scorri();
    }
    // Searches the whole window, not just the page, so a dialog's fields are found by the same
    // call. Hidden widgets with the same name are skipped. A null result means "not on screen",
    // which is how the tests assert that something is absent.
    template <typename T = QWidget>
    T *visibile(const QString &nome)
    {
        for (T *w : a->finestra->findChildren<T *>(nome))
            if (w->isVisible())
                return w;
        return nullptr;
    }
    // Returns false for a button that is missing, hidden or disabled. Without that check, click()
    // on a disabled button would do nothing and the test would fail later, far from the cause.
    bool clicca(const QString &nome)
    {
        auto *b = visibile<QAbstractButton>(nome);
        if (!b || !b->isEnabled())
            return false;
        b->click();
        scorri();
        return true;
    }
    // The table's list when it is on screen.
    PrimaNotaVista *vista()
    {
        // The list is hidden when the page shows its empty or error state, so null here also
        // covers "no rows to look at". The helpers below turn it into an empty text or a false.
        PrimaNotaVista *v = s ? s->vistaRighe() : nullptr;
        return v && v->isVisible() ? v : nullptr;
    }
    // A cell's text of a row, as the row shows it (PrimaNotaModello::Ruolo).
    QString cella(int riga, int ruolo)
    {
        PrimaNotaVista *v = vista();
        return v ? v->model()->index(riga, 0).data(ruolo).toString() : QString();
    }
    // A click on a row of the table, as the mouse gives it.
    bool cliccaRiga(int riga = 0)
    {
        PrimaNotaVista *v = vista();
        if (!v || riga >= v->model()->rowCount())
            return false;
        // visualRect() is in viewport coordinates and an item view takes its mouse events there,
        // so the click goes to the viewport and not to the view.
        QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, v->visualRect(v->model()->index(riga, 0)).center());
        scorri();
        return true;
    }
    // Empty when the strip is not on screen, so a comparison with the expected text fails cleanly
    // instead of reading a hidden label.
    QString testoFascia()
    {
        auto *f = visibile(QStringLiteral("primaNotaFascia"));
        return f ? f->findChild<QLabel *>(QStringLiteral("vtFasciaTesto"))->text() : QString();
    }
    // Reads the label whether or not it is visible, so it also works while the year is still
    // loading.
    QString sottotitolo() { return s->findChild<QLabel *>(QStringLiteral("vtHeaderSottotitolo"))->text(); }
    // Gives the figure's value even if the widget is hidden. A test that cares whether the figure
    // is shown must ask visibile() as well.
    QString cifra(const QString &nome) { return s->findChild<VtCifra *>(nome)->valore(); }
    // Needs the movement dialog open, since both fields are dereferenced unchecked. setText()
    // replaces the old content, so the same dialog can be filled again after a refusal.
    void scriviMovimento(const QString &descrizione, const QString &importo)
    {
        visibile<QLineEdit>(QStringLiteral("primaNotaDescrizione"))->setText(descrizione);
        visibile<QLineEdit>(QStringLiteral("primaNotaImporto"))->setText(importo);
    }

private slots:
    // Qt Test runs this before each test and before each data row, so no document, fault or
    // message carries over from one to the next.
    void init() { a = std::make_unique<Ambiente>(); }
    void cleanup()
    {
        // The page pointer is dropped before the environment that showed it is destroyed, so it
        // never dangles between tests.
        s = nullptr;
        a.reset();
    }

    void primoAnno()
    {
        apri();
        // Violet strip at zero, the empty state, nothing to export.
        QCOMPARE(visibile(QStringLiteral("primaNotaFascia"))->property("daConfermare").toBool(), false);
        // The expected amounts have a non-breaking space before the euro sign; a plain space would
        // make the comparison fail.
        QCOMPARE(testoFascia(), QStringLiteral("Saldo iniziale 2026: 0,00\u00A0€"));
        QVERIFY(visibile(QStringLiteral("primaNotaModificaApertura")));
        QVERIFY(visibile(QStringLiteral("primaNotaVuoto")));
        QCOMPARE(sottotitolo(), QStringLiteral("0 movimenti nel 2026 · entrate, uscite e saldo progressivo"));
        // The export button stays enabled with no rows. The click must end in a message, and the
        // file dialog must not be asked for a path at all.
        QVERIFY(clicca(QStringLiteral("primaNotaEsporta")));
        QCOMPARE(a->messaggi()->corrente(), QStringLiteral("Non c'è niente da esportare con questi filtri."));
        QVERIFY(a->fx->device.fileDialogs->calls.isEmpty());
    }

    void movimentoDigitato()
    {
        apri();
        QVERIFY(clicca(QStringLiteral("primaNotaAggiungi")));
        QVERIFY(visibile(QStringLiteral("primaNotaDialogoMovimento")));
        QCOMPARE(visibile<QLabel>(QStringLiteral("vtDialogTitolo"))->text(), QStringLiteral("Nuovo movimento"));
        // Amounts not above 0 are refused, the dialog stays.
        for (const QString &importo : {QStringLiteral("0"), QStringLiteral("-3"), QStringLiteral("dodici")}) {
            scriviMovimento(QStringLiteral("Cancelleria"), importo);
            QVERIFY(clicca(QStringLiteral("primaNotaSalva")));
            QCOMPARE(visibile<QLabel>(QStringLiteral("primaNotaErrore"))->text(),
                     QStringLiteral("Importo non valido."));
        }
        // The amount is valid here, so only the description can be refused: two blanks count as no
        // description.
        scriviMovimento(QStringLiteral("  "), QStringLiteral("3"));
        QVERIFY(clicca(QStringLiteral("primaNotaSalva")));
        QCOMPARE(visibile<QLabel>(QStringLiteral("primaNotaErrore"))->text(),
                 QStringLiteral("Serve una descrizione: fra sei mesi deve dirti ancora qualcosa."));
        // The dot is taken as the decimal mark, giving 12.5, and the blanks around the description
        // are trimmed before saving.
        scriviMovimento(QStringLiteral(" Cancelleria "), QStringLiteral("12.5"));
        QVERIFY(clicca(QStringLiteral("primaNotaSalva")));
        // Both conditions matter: the movement has to be in the list and the reload after the save
        // has to be over before the figures are compared.
        QVERIFY(finche([this] { return s->movimenti().size() == 1 && !s->caricamento(); }));
        scorri();
        QVERIFY(!visibile(QStringLiteral("primaNotaDialogoMovimento")));
        const MovimentoPrimaNota m = s->movimenti().first();
        QCOMPARE(m.importo, 12.5);
        QCOMPARE(m.descrizione, QStringLiteral("Cancelleria"));
        // Neither the direction nor the account was chosen in the dialog, so these two checks fix
        // the defaults of a new movement: an expense on "cassa".
        QCOMPARE(m.entrata, false);
        QCOMPARE(m.contoId, QStringLiteral("cassa"));
        QCOMPARE(cifra("primaNotaUscite"), QStringLiteral("12,50\u00A0€"));
        // No opening is saved, so the balance starts at 0 and one expense of 12.50 brings it to
        // -12.50.
        QCOMPARE(cifra("primaNotaSaldoFinale"), QStringLiteral("-12,50\u00A0€"));

        // Editing without touching the amount keeps it.
        QVERIFY(cliccaRiga());
        // The stored 12.5 comes back into the field as "12,50". Saving reads that text again, so
        // it must parse to the same number.
        QCOMPARE(visibile<QLineEdit>(QStringLiteral("primaNotaImporto"))->text(), QStringLiteral("12,50"));
        visibile<QLineEdit>(QStringLiteral("primaNotaNota"))->setText(QStringLiteral("scontrino"));
        QVERIFY(clicca(QStringLiteral("primaNotaSalva")));
        // The list already held one movement before this save, so its size would not tell when the
        // reload has come. The note does. The emptiness check comes first because first() needs a
        // non-empty list.
        QVERIFY(
            finche([this] { return !s->movimenti().isEmpty() && s->movimenti().first().nota && !s->caricamento(); }));
        QCOMPARE(s->movimenti().first().importo, 12.5);
    }

    void salvataggioFallitoConRiprova()
    {
        a->put("prima_nota/m", movimentoSalvato("Spesa", 10, false, il(2026, 2, 1)));
        apri();
        QVERIFY(cliccaRiga());
        // Deleted meanwhile (another window): the update fails and says so.
        a->remove("prima_nota/m");
        // The dialog still holds the movement read earlier while its document is gone, so this
        // save has nothing to update.
        QVERIFY(clicca(QStringLiteral("primaNotaSalva")));
        QVERIFY(finche([this] {
            auto *e = visibile<QLabel>(QStringLiteral("primaNotaErrore"));
            return e && e->text().startsWith(QStringLiteral("Non riesco a salvare: "));
        }));
        // The store's raw code must not reach the user, and the next check wants some explanation
        // after the fixed prefix.
        QVERIFY(!visibile<QLabel>(QStringLiteral("primaNotaErrore"))->text().contains(QStringLiteral("not-found")));
        QVERIFY(visibile<QLabel>(QStringLiteral("primaNotaErrore"))->text().size() >
                QStringLiteral("Non riesco a salvare: ").size());
        QVERIFY(visibile(QStringLiteral("primaNotaRiprova")));
        QVERIFY(visibile(QStringLiteral("primaNotaDialogoMovimento")));
        // The failed save must not bring the deleted document back.
        QVERIFY(!a->read("prima_nota/m").exists());

        // The delete asks first, then closes and reloads.
        a->put("prima_nota/m", movimentoSalvato("Spesa", 10, false, il(2026, 2, 1)));
        // The dialog is still the one left open by the failed save; with the document back in the
        // store, its delete button has something to remove.
        QVERIFY(clicca(QStringLiteral("primaNotaElimina")));
        QVERIFY(finche([this] { return visibile(QStringLiteral("vtConfermaAzione")) != nullptr; }));
        QVERIFY(clicca(QStringLiteral("vtConfermaAzione")));
        QVERIFY(finche([this] { return !a->read("prima_nota/m").exists() && !s->caricamento(); }));
        // A separate wait, because the document can be gone from the store before the reload has
        // replaced the list on the page.
        QVERIFY(finche([this] { return s->movimenti().isEmpty(); }));
    }

    // Unfiltered, the final balance is 100 + 50 - 30 = 120. With the expenses filter the opening
    // is left out and only the 30 remains, so both the final figure and the row's own balance
    // become -30, and the subtitle counts one movement.
    void filtroUscite()
    {
        a->put("meta/prima_nota_saldi", {{"2026", QVariantMap{{"cassa", 100.0}}}});
        a->put("prima_nota/e", movimentoSalvato("Vendita", 50, true, il(2026, 1, 10)));
        a->put("prima_nota/u", movimentoSalvato("Affitto", 30, false, il(2026, 1, 11)));
        apri();
        QCOMPARE(cifra("primaNotaSaldoFinale"), QStringLiteral("120,00\u00A0€"));
        QCOMPARE(testoFascia(), QStringLiteral("Saldo iniziale 2026: 100,00\u00A0€"));
        QVERIFY(clicca(QStringLiteral("primaNotaFiltro_uscite")));
        QCOMPARE(s->filtroRighe(), QStringLiteral("uscite"));
        QVERIFY(visibile<VtInterruttore>(QStringLiteral("primaNotaFiltro_uscite"))->selezionato());
        QCOMPARE(
            testoFascia(),
            QStringLiteral("Saldo iniziale 2026: 100,00\u00A0€ (non applicato: stai guardando il registro filtrato)"));
        QCOMPARE(sottotitolo(), QStringLiteral("1 movimento nel 2026 · entrate, uscite e saldo progressivo"));
        QCOMPARE(cifra("primaNotaSaldoFinale"), QStringLiteral("-30,00\u00A0€"));
        QCOMPARE(cifra("primaNotaEntrate"), QStringLiteral("0,00\u00A0€"));
        QCOMPARE(cella(0, PrimaNotaModello::RuoloSaldo), QStringLiteral("-30,00\u00A0€"));
    }

    // With no opening saved for 2026, the page proposes the closing of 2025: 100 + 20 = 120. The
    // strip stays marked as to be confirmed until the button is pressed.
    void vaBeneSullaProposta()
    {
        a->put("meta/prima_nota_saldi", {{"2025", QVariantMap{{"cassa", 100.0}}}});
        a->put("prima_nota/v", movimentoSalvato("Vendita", 20, true, il(2025, 5, 10)));
        apri();
        QCOMPARE(visibile(QStringLiteral("primaNotaFascia"))->property("daConfermare").toBool(), true);
        QCOMPARE(testoFascia(), QStringLiteral("Saldo iniziale 2026 proposto: 120,00\u00A0€ — è la chiusura del 2025. "
                                               "Confermalo o correggilo."));
        QVERIFY(clicca(QStringLiteral("primaNotaVaBene")));
        QVERIFY(finche([this] { return s->aperturaSalvata().has_value() && !s->caricamento(); }));
        scorri();
        QCOMPARE(visibile(QStringLiteral("primaNotaFascia"))->property("daConfermare").toBool(), false);
        // Read from the store and not from the page, to prove that the confirmed amount was
        // written under its year and account.
        QCOMPARE(a->read("meta/prima_nota_saldi").get("2026").toMap().value("cassa").toDouble(), 120.0);
    }

    void dialogoApertura()
    {
        a->conti(
            {QVariantMap{{"id", "c1"}, {"etichetta", "Banca uno"}}, QVariantMap{{"id", "c2"}, {"etichetta", "Carta"}}});
        a->put("meta/prima_nota_saldi", {{"2026", QVariantMap{{"cassa", 50.0}}}});
        apri();
        QVERIFY(clicca(QStringLiteral("primaNotaModificaApertura")));
        // The fields are gathered in widget order, so the comparison also fixes the sequence:
        // "cassa" first, though it is not among the accounts set above, then the others. An
        // account with no saved opening shows 0,00.
        QStringList campi;
        for (QLineEdit *e : a->finestra->findChildren<QLineEdit *>())
            if (e->isVisible() && e->objectName().startsWith(QStringLiteral("primaNotaApertura_")))
                campi << e->property("conto").toString() + "=" + e->text();
        QCOMPARE(campi, (QStringList{"cassa=50,00", "c1=0,00", "c2=0,00"}));
        QVERIFY(!visibile(QStringLiteral("primaNotaRimetti"))); // no proposal when one is saved
        auto *c1 = visibile<QLineEdit>(QStringLiteral("primaNotaApertura_c1"));
        // Here the dot separates thousands and the comma decimals: 1234.50 + 50 = 1284.50. The
        // total follows the typing, with nothing saved yet.
        c1->setText(QStringLiteral("1.234,50"));
        QCOMPARE(visibile<QLabel>(QStringLiteral("primaNotaAperturaTotale"))->text(),
                 QStringLiteral("1.284,50\u00A0€"));
        c1->setText(QStringLiteral("mille"));
        // The refusal names the account by its label, not by its id, and leaves the dialog open
        // for the correction below.
        QVERIFY(clicca(QStringLiteral("primaNotaAperturaSalva")));
        QCOMPARE(visibile<QLabel>(QStringLiteral("primaNotaAperturaErrore"))->text(),
                 QStringLiteral("Il valore di \"Banca uno\" non è un numero."));
        // An opening may be negative, unlike a movement's amount, and this dot followed by one
        // digit is a decimal mark.
        c1->setText(QStringLiteral("-12.5"));
        QVERIFY(clicca(QStringLiteral("primaNotaAperturaSalva")));
        QVERIFY(finche([this] {
            return s->aperturaSalvata() && s->aperturaSalvata()->value("c1") == -12.5 && !s->caricamento();
        }));
        // Saving a new value for one account must leave the others as they were.
        QCOMPARE(s->aperturaSalvata()->value("cassa"), 50.0);
    }

    void esporta()
    {
        a->put("meta/prima_nota_saldi", {{"2026", QVariantMap{{"cassa", 100.0}}}});
        a->put("prima_nota/e", movimentoSalvato("Vendita \"banco\"", 50, true, il(2026, 1, 10)));
        // The empty last argument is the account, exported as "Non attribuito". The leading equals
        // sign gets an apostrophe in the file, so that a spreadsheet does not take the description
        // for a formula.
        a->put("prima_nota/u", movimentoSalvato("=Affitto", 30.5, false, il(2026, 1, 11), QString()));
        apri();
        // Cancelled: nothing at all.
        a->fx->device.fileDialogs->saves.push_back(std::nullopt);
        QVERIFY(clicca(QStringLiteral("primaNotaEsporta")));
        QVERIFY(finche([this] { return a->fx->device.fileDialogs->calls.size() == 1; }));
        scorri();
        QCOMPARE(a->messaggi()->corrente(), QString());
        QCOMPARE(a->fx->device.fileDialogs->calls.first().suggestedName, QStringLiteral("prima_nota_2026.csv"));
        QCOMPARE(a->fx->device.fileDialogs->calls.first().title, QStringLiteral("Salva la prima nota"));

        QTemporaryDir dir;
        // The chosen path has no extension; the page is expected to add ".csv", which is why the
        // file is opened under the longer name.
        const QString percorso = dir.filePath(QStringLiteral("registro"));
        a->fx->device.fileDialogs->saves.push_back(percorso);
        QVERIFY(clicca(QStringLiteral("primaNotaEsporta")));
        QVERIFY(finche([this] { return a->messaggi()->corrente() == QStringLiteral("Esportate 2 righe."); }));
        // The file starts with a UTF-8 byte order mark, and quotes inside a text are doubled. The
        // running balance goes 0 + 50 = 50, then 50 - 30.5 = 19.5.
        QFile f(percorso + QStringLiteral(".csv"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The balance starts from 0, not from the opening 100.
        QCOMPARE(f.readAll(),
                 QByteArray("\xEF\xBB\xBF"
                            "Data;Descrizione;Conto;Origine;Riferimento;Entrata;Uscita;Saldo\n"
                            "\"10/01/2026\";\"Vendita \"\"banco\"\"\";\"Cassa\";\"Inserito a mano\";\"\";50,00;;50,00\n"
                            "\"11/01/2026\";\"'=Affitto\";\"Non attribuito\";\"Inserito a mano\";\"\";;30,50;19,50\n"));
    }

    void caricaFallitaERiprova()
    {
        // Set before the page is shown, since the first load starts then.
        a->guasti().failWith(FaultInjectingStore::AllOperations, a->percorso("prima_nota"), "unavailable");
        s = a->mostra(new PrimaNotaScreen);
        QVERIFY(finche([this] { return !s->caricamento(); }));
        scorri();
        QVERIFY2(a->messaggi()->corrente().startsWith(QStringLiteral("Non riesco a leggere il registro: ")),
                 qPrintable(a->messaggi()->corrente()));
        // A failed read must not look like an empty year: the error takes the place of both the
        // empty state and the opening strip.
        QVERIFY(visibile(QStringLiteral("primaNotaErroreCarica")));
        QVERIFY(!visibile(QStringLiteral("primaNotaVuoto")));
        QVERIFY(!visibile(QStringLiteral("primaNotaFascia")));
        QCOMPARE(a->messaggi()->snackBar()->findChild<QAbstractButton *>(QStringLiteral("vtSnackBarAzione"))->text(),
                 QStringLiteral("Riprova"));
        // The fault has to go before the retry is pressed, or the second load would fail like the
        // first.
        a->guasti().clear();
        a->put("prima_nota/m", movimentoSalvato("Spesa", 10, false, il(2026, 2, 1)));
        a->messaggi()->snackBar()->findChild<QAbstractButton *>(QStringLiteral("vtSnackBarAzione"))->click();
        QVERIFY(finche([this] { return !s->caricamento() && s->movimenti().size() == 1; }));
        scorri();
        QVERIFY(!visibile(QStringLiteral("primaNotaErroreCarica")));
        QVERIFY(vista() && s->righeDisegnate() > 0);
    }

    // A year longer than a page: the first page drawn, the rest as the user
    // scrolls, in the same order and with the same balances; totals and
    // subtitle count every row from the start; a row reached by scrolling
    // opens its movement; a filter starts over from its own first page.
    void righeAPagine()
    {
        const int n = 100;
        // Keeps the test meaningful if the page size changes: with two pages or more than 100
        // rows, the scrolling below would have too little left to draw.
        static_assert(PrimaNotaScreen::kPasso * 2 < 100, "more than two pages of rows");
        a->put("meta/prima_nota_saldi", {{"2026", QVariantMap{{"cassa", 1000.0}}}});
        // Rows are 12 hours apart, so all 100 fall within 2026, in index order. Every fourth is an
        // income and the amounts 10 + i are all different.
        for (int i = 0; i < n; ++i)
            a->put(QStringLiteral("prima_nota/m%1").arg(i, 3, 10, QLatin1Char('0')),
                   movimentoSalvato(QStringLiteral("Movimento %1").arg(i, 3, 10, QLatin1Char('0')), 10 + i, i % 4 == 0,
                                    il(2026, 1, 1).addSecs(qint64(i) * 12 * 3600)));
        apri();
        // The rows painted so far, first to last.
        const auto righe = [this] {
            QList<QModelIndex> out;
            if (PrimaNotaVista *v = vista())
                for (int i = 0; i < s->righeDisegnate(); ++i)
                    out << v->model()->index(i, 0);
            return out;
        };
        QCOMPARE(s->righeDisegnate(), PrimaNotaScreen::kPasso);
        QCOMPARE(righe().size(), PrimaNotaScreen::kPasso);
        QCOMPARE(sottotitolo(), QStringLiteral("%1 movimenti nel 2026 · entrate, uscite e saldo progressivo").arg(n));
        // 25 entries of 10 + 4k, 75 exits of the rest: 1000 + 1450 - 4500.
        QCOMPARE(cifra("primaNotaEntrate"), QStringLiteral("1.450,00\u00A0€"));
        QCOMPARE(cifra("primaNotaUscite"), QStringLiteral("4.500,00\u00A0€"));
        QCOMPARE(cifra("primaNotaSaldoFinale"), QStringLiteral("-2.050,00\u00A0€"));

        QScrollBar *barra = s->findChild<QScrollArea *>()->verticalScrollBar();
        // A wheel turn over the rows scrolls the page.
        const int primaDellaRotella = barra->value();
        QWidget *superficie = vista()->viewport();
        const QPointF dentro(superficie->width() / 2.0, 20);
        // One wheel notch downwards, sent to the list's own viewport. The page's bar must move, so
        // the list may not keep the wheel for itself.
        QWheelEvent rotella(dentro, superficie->mapToGlobal(dentro), QPoint(), QPoint(0, -120), Qt::NoButton,
                            Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(superficie, &rotella);
        QVERIFY(barra->value() > primaDellaRotella);
        // Each jump to the end lets the page draw more rows, which moves the end further down. The
        // limit of 20 rounds stops the loop if the page ceases to grow.
        for (int giro = 0; giro < 20 && s->righeDisegnate() < n; ++giro) {
            barra->setValue(barra->maximum());
            scorri();
        }
        QCOMPARE(s->righeDisegnate(), n);
        const QList<QModelIndex> tutte = righe();
        QCOMPARE(tutte.size(), n);
        const QList<MovimentoPrimaNota> attese = s->mostrate();
        for (int i = 0; i < n; ++i)
            QCOMPARE(tutte[i].data(PrimaNotaModello::RuoloId).toString(), attese[i].id);
        const QModelIndex ultima = tutte.last();
        // The last row's balance equals the final figure only if the running balance carries on
        // across the pages. Its amount is 10 + 99 = 109, an expense because 99 is not a multiple
        // of 4.
        QCOMPARE(ultima.data(PrimaNotaModello::RuoloSaldo).toString(), QStringLiteral("-2.050,00\u00A0€"));
        QVERIFY(ultima.data(PrimaNotaModello::RuoloUscita).toString().startsWith(QStringLiteral("109,00")));

        // The last row, reached by scrolling, opens its movement.
        QVERIFY(cliccaRiga(ultima.row()));
        QVERIFY(visibile(QStringLiteral("primaNotaDialogoMovimento")));
        QCOMPARE(visibile<QLineEdit>(QStringLiteral("primaNotaDescrizione"))->text(), attese.last().descrizione);
        QCOMPARE(visibile<QLineEdit>(QStringLiteral("primaNotaImporto"))->text(), QStringLiteral("109,00"));
        QVERIFY(clicca(QStringLiteral("primaNotaAnnulla")));

        QVERIFY(clicca(QStringLiteral("primaNotaFiltro_entrate")));
        // The incomes are rows 0, 4, 8 and so on up to 96, 25 in all. They fit in one page, so all
        // are drawn without scrolling.
        QCOMPARE(s->righeDaDisegnare(), n / 4);
        QCOMPARE(righe().size(), n / 4);
        QCOMPARE(righe().first().data(PrimaNotaModello::RuoloId).toString(), QStringLiteral("m000"));

        // Down from the first row to the last: the page follows the keyboard.
        PrimaNotaVista *v = vista();
        barra = s->findChild<QScrollArea *>()->verticalScrollBar();
        barra->setValue(0);
        v->setFocus();
        v->setCurrentIndex(v->model()->index(0, 0));
        // 24 presses go from row 0 to row 24, the last income.
        for (int i = 1; i < n / 4; ++i)
            QTest::keyClick(v, Qt::Key_Down);
        scorri();
        QCOMPARE(v->currentIndex().row(), n / 4 - 1);
        QWidget *finestraPagina = s->findChild<QScrollArea *>()->viewport();
        // The row's rectangle is moved from the list's coordinates to those of the page's
        // viewport, since the question is whether the user can see the whole row there.
        const QRect corrente(v->viewport()->mapTo(finestraPagina, v->visualRect(v->currentIndex()).topLeft()),
                             v->visualRect(v->currentIndex()).size());
        QVERIFY(finestraPagina->rect().contains(corrente));
    }

    // A row answers the mouse and the keyboard as before: a hand-entered row
    // opens its movement on a click, Enter or Space; a derived row opens
    // nothing and says where it is corrected; a description cut short shows
    // whole in its tooltip.
    void rigaAlTocco_data()
    {
        QTest::addColumn<bool>("manuale");
        QTest::addColumn<QString>("descrizione");
        // Holds a Qt key code, or 0 for the mouse.
        QTest::addColumn<int>("tasto"); // 0: a click
        QTest::addColumn<bool>("siApre");
        QTest::addColumn<QString>("suggerimento"); // over the description
        const QString lunga = QStringLiteral("Rimborso spese di trasferta con pernottamento, pasti e parcheggio ") +
                              QStringLiteral("per la riunione con il cliente a Bologna");
        const QString automatica = QStringLiteral("Riga automatica: si corregge dal documento che l'ha generata");
        QTest::newRow("click on a hand-entered row opens it") << true << "Cancelleria" << 0 << true << QString();
        QTest::newRow("Enter on a hand-entered row opens it")
            << true << "Cancelleria" << int(Qt::Key_Return) << true << QString();
        QTest::newRow("Space on a hand-entered row opens it")
            << true << "Cancelleria" << int(Qt::Key_Space) << true << QString();
        QTest::newRow("a long description shows whole in its tooltip") << true << lunga << 0 << true << lunga;
        QTest::newRow("click on a payment's row opens nothing") << false << QString() << 0 << false << automatica;
        QTest::newRow("Enter on a payment's row opens nothing")
            << false << QString() << int(Qt::Key_Return) << false << automatica;
    }
    void rigaAlTocco()
    {
        QFETCH(bool, manuale);
        QFETCH(QString, descrizione);
        QFETCH(int, tasto);
        QFETCH(bool, siApre);
        QFETCH(QString, suggerimento);
        // The row's origin decides whether it can be edited: a document in "prima_nota" is
        // hand-entered, while one in "incassi" yields a derived row.
        if (manuale)
            a->put("prima_nota/m", movimentoSalvato(descrizione, 10, false, il(2026, 2, 1)));
        else
            a->put("incassi/i", prima_nota_test::incassoSalvato(50, il(2026, 2, 1), QStringLiteral("Bonifico")));
        apri();
        PrimaNotaVista *v = vista();
        QVERIFY(v);
        QCOMPARE(v->model()->rowCount(), 1);
        QCOMPARE(v->model()->index(0, 0).data(PrimaNotaModello::RuoloModificabile).toBool(), manuale);

        // The tooltip over the description.
        const QPoint sopra = v->visualRect(v->model()->index(0, 0)).topLeft() + QPoint(27 + 84 + 10 + 8, 10 + 8);
        // The event is sent straight to the viewport, so the test need not wait for the mouse to
        // rest. It carries the point twice, in viewport and in screen coordinates.
        QHelpEvent aiuto(QEvent::ToolTip, sopra, v->viewport()->mapToGlobal(sopra));
        QCoreApplication::sendEvent(v->viewport(), &aiuto);
        QCOMPARE(QToolTip::isVisible() ? QToolTip::text() : QString(), suggerimento);
        QToolTip::hideText();

        if (tasto == 0) {
            QVERIFY(cliccaRiga());
        } else {
            // A key acts on the current row of the focused list, so both are set before pressing
            // it.
            v->setFocus();
            v->setCurrentIndex(v->model()->index(0, 0));
            QTest::keyClick(v, Qt::Key(tasto));
            scorri();
        }
        QCOMPARE(visibile(QStringLiteral("primaNotaDialogoMovimento")) != nullptr, siApre);
        if (siApre)
            QCOMPARE(visibile<QLineEdit>(QStringLiteral("primaNotaDescrizione"))->text(), descrizione);
    }

    void caricaInAttesaScade()
    {
        // An hour's delay on one of the collections is enough to hold up the whole load. apri() is
        // not used because it would wait for the load to end.
        a->guasti().delay(FaultInjectingStore::AllOperations, a->percorso("f24"), 3600000);
        s = a->mostra(new PrimaNotaScreen);
        scorri();
        QVERIFY(s->caricamento());
        // No count nor amount before the year is read: they would say 0.
        QVERIFY(visibile(QStringLiteral("primaNotaCifreAttesa")));
        QVERIFY(!visibile(QStringLiteral("primaNotaEntrate")));
        QVERIFY(!visibile(QStringLiteral("primaNotaSaldoFinale")));
        QVERIFY2(!sottotitolo().contains(QStringLiteral("movimenti")), qPrintable(sottotitolo()));
        // The test's own clock is moved to the read limit, so the timeout fires without real
        // waiting.
        a->clock->advance(PrimaNotaService::kAttesaLetturaMs);
        QVERIFY(finche([this] { return !s->caricamento(); }));
        scorri();
        QVERIFY(a->messaggi()->corrente().contains(QStringLiteral("non ha risposto in tempo")));
        QVERIFY(visibile(QStringLiteral("primaNotaErroreCarica")));
        // After the timeout the figures stay away too, and the waiting placeholder gives way to
        // the error.
        QVERIFY(!visibile(QStringLiteral("primaNotaSaldoFinale")));
        QVERIFY(!visibile(QStringLiteral("primaNotaCifreAttesa")));
    }
};

VT_TEST(SchermoPrimaNotaTest)
#include "tst_schermo.moc"
