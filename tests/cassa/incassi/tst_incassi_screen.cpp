// The incoming-payments screen on the embedded store: an empty year, a
// payment by hand on an earlier date that the next sheet starts from, typed
// amounts, edit, swipe delete with a failing store, a failed save kept with
// its fields, locked backend records, categories and invoice lists in one
// and two panes, an XML import, the invoice row's confirmation, the source
// preference, the Fatture in Cloud bar, the vending card and the partner
// offers card.
#include "ambiente_incassi.h"
#include "test_registry.h"

#include "screens/cassa/conti_incassi_card.h"
#include "screens/cassa/corvela_sync_card.h"
#include "screens/cassa/incassi_screen.h"
#include "services/cassa/corvela_sync_service.h"
#include "services/cassa/incassi_service.h"
#include "services/cassa/partner_conti_service.h"
#include "widgets/glass.h"
#include "widgets/import_progress.h"
#include "widgets/vt_date_picker.h"
#include "widgets/vt_fab.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_modal.h"

#include "functions/local_functions_engine.h"
#include "platform.h"
#include "store/document_store.h"
#include "store/fault_injecting_store.h"

#include <QAbstractButton>
#include <QCalendarWidget>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>

using incassi_test::Ambiente;
using incassi_test::finche;
using incassi_test::il;
using incassi_test::scorri;
using incassi_test::visibili;

namespace {

// A payment document as the store holds it. A missing description and the invoice number are
// written as explicit nulls, not left out, and origine is a QVariant so that a caller can pass
// null there too.
QVariantMap incassoRegistrato(double importo, const QDateTime &data, const QString &fonte, const QVariant &origine,
                              bool importatoSdi = false, const QString &descrizione = {})
{
    return {{"importo", importo},
            {"fonte", fonte},
            {"data", data},
            {"descrizione", descrizione.isEmpty() ? QVariant::fromValue(nullptr) : QVariant(descrizione)},
            {"numeroFattura", QVariant::fromValue(nullptr)},
            {"importatoSdi", importatoSdi},
            {"origine", origine}};
}

// The texts come in screen order, top to bottom, and hidden labels are skipped, so comparing the
// whole list checks order and absence as well as wording.
QStringList testiIncassi(QWidget *w, const QString &nome)
{
    QStringList out;
    for (QLabel *l : visibili<QLabel>(w, nome))
        out << l->text();
    return out;
}

// A left-button drag from the row's right part towards the start.
void trascinaRiga(QWidget *riga, int dx)
{
    // Starts 30 pixels inside the right edge, at half height; a negative dx drags left. The events
    // are sent straight to the row, so they arrive at once and without looking for a child under
    // the pointer.
    const QPoint da(riga->width() - 30, riga->height() / 2);
    QMouseEvent press(QEvent::MouseButtonPress, da, riga->mapToGlobal(da), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(riga, &press);
    for (int passo = 1; passo <= 4; ++passo) {
        // Multiplies before dividing, so the steps stay even: with dx -200 the moves land at -50,
        // -100, -150 and -200 from the start, with -40 at -10, -20, -30 and -40.
        const QPoint p = da + QPoint(dx * passo / 4, 0);
        // A move carries no button of its own; the held left button is in the second argument, and
        // that is how a widget tells a drag from a hover.
        QMouseEvent move(QEvent::MouseMove, p, riga->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(riga, &move);
    }
    const QPoint a = da + QPoint(dx, 0);
    QMouseEvent release(QEvent::MouseButtonRelease, a, riga->mapToGlobal(a), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(riga, &release);
}

// What the hosted reading service answers for a receipt.
QCoro::Task<QVariant> parseSpesaDiProva(CallContext, QVariant)
{
    // The picture is ignored, so the answer is the same for whatever is sent: 12.20 in all, of
    // which 2.20 is VAT and 10.00 net. spesaDaFoto relies on this proportion when it changes the
    // total.
    co_return QVariantMap{{QStringLiteral("importo"), 12.2},
                          {QStringLiteral("iva"), 2.2},
                          {QStringLiteral("data"), QStringLiteral("2026-03-08")},
                          {QStringLiteral("esercente"), QStringLiteral("Bar Sport")}};
}

} // namespace

// Drives the screen as a user would. A test seeds the store, shows the widget, waits with finche
// until the data has arrived, acts on widgets found by object name, then checks both what is
// displayed and what the store holds. Waiting matters because the screen receives its records
// asynchronously. The environment, with its window, clock and store, is new for each test, while
// the services are process-wide and are reset by hand.
class IncassiScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Ambiente> amb;

    IncassiScreen *schermo(QSize dimensione = QSize(1280, 800))
    {
        // The size decides the layout: 1280 pixels wide gives two panes, 700 gives one. The rounds
        // afterwards let the first layout finish before widgets are looked up by visibility.
        auto *s = amb->mostra(new IncassiScreen, dimensione);
        scorri();
        return s;
    }
    QWidget *finestra() { return amb->finestra.get(); }
    VtMessenger *messaggi() { return amb->messaggi(); }
    template <typename T = QWidget>
    T *unico(const QString &nome)
    {
        // Null stands both for no match and for several, so a negated check says only that there
        // is not exactly one visible widget of that name. The search covers the whole window,
        // dialogs included.
        const auto l = visibili<T>(finestra(), nome);
        return l.size() == 1 ? l.first() : nullptr;
    }
    // False means the button was not there exactly once, so wrap the call in QVERIFY. True does
    // not prove that anything happened: click() has no effect on a disabled button.
    bool clicca(const QString &nome)
    {
        auto *b = unico<QAbstractButton>(nome);
        if (!b)
            return false;
        b->click();
        scorri();
        return true;
    }
    QWidget *scheda() { return unico(QStringLiteral("incassoScheda")); }
    void apriNuovo(IncassiScreen *s)
    {
        // A QVERIFY that fails inside a helper leaves the helper, not the test that called it; the
        // test goes on and usually stumbles at its next check on the sheet.
        s->findChild<VtAzioneFlottante *>()->fab()->click();
        QVERIFY(finche([this] { return scheda() != nullptr; }));
    }
    // Waits for the snack bar that starts with testo.
    bool messaggio(const QString &inizio)
    {
        // Matches the beginning alone, because several messages end with an error text that
        // varies.
        return finche([&] { return messaggi()->corrente().startsWith(inizio); });
    }
    QList<DocumentSnapshot> incassi() { return amb->lista(QStringLiteral("incassi")); }
    // Runs the progress dialog to its end on the manual clock.
    void finisciProgresso()
    {
        for (int i = 0; i < 20 && !VtModal::aperti(finestra()).isEmpty(); ++i) {
            amb->clock->advance(200);
            scorri();
        }
    }

private slots:
    void initTestCase() { VtTheme::installa(); }
    void init()
    {
        // A fresh store and clock keep a test from seeing the records of the one before. The allow
        // list is process-wide, so it is put back to unset here as well as in cleanup.
        amb = std::make_unique<Ambiente>();
        CorvelaSyncService::_setAllowList(std::nullopt);
    }
    void cleanup()
    {
        // The window goes first, so its cards are gone before the state of the services they show
        // is emptied. Without the last two resets, an allow list or a set of partner offers would
        // carry over into the next test.
        amb.reset();
        CorvelaSyncService::_setAllowList(std::nullopt);
        PartnerContiService::instance()._azzera();
    }

    void annoVuoto()
    {
        auto *s = schermo(QSize(700, 1000));
        QVERIFY(!s->duePannelli());
        QCOMPARE(s->anno(), 2026);
        QVERIFY(!visibili(s, QStringLiteral("incassiRiepilogo")).isEmpty());
        // The comparison covers the order of the rows as well as their labels, and shows that they
        // appear even when the year has no data.
        QCOMPARE(testiIncassi(s, QStringLiteral("incassiRigaEtichetta")),
                 (QStringList{"Corrispettivi", "Fatture inviate", "Fatture ricevute", "IVA da versare"}));
        // Only the invoices card, and no vending card for an account off the list.
        QCOMPARE(testiIncassi(s, QStringLiteral("incassiCardTitolo")), QStringList{"Fatture"});
        // On a string list, contains looks for a whole entry equal to the text, not for a part of
        // one.
        QVERIFY(testiIncassi(s, QStringLiteral("incassiCardSottotitolo")).contains("Importa o sincronizza le fatture"));
        QVERIFY(s->findChildren<CorvelaSyncCard *>().isEmpty());
    }

    void aManoInUnGiornoPassato()
    {
        auto *s = schermo(QSize(700, 1000));
        apriNuovo(s);
        // No date has been remembered yet, so the sheet starts without the note about an earlier
        // day.
        QVERIFY(!unico(QStringLiteral("incassoNotaData")));
        // Unreadable, zero and negative amounts: an error on the field, nothing stored.
        auto *importo = unico<QLineEdit>(QStringLiteral("incassoImportoCampo"));
        // One sheet serves all three attempts. It has to stay open after a refusal, since the
        // field found above is reused in the next turn.
        for (const char *t : {"dodici", "0", "-5"}) {
            importo->setText(QString::fromUtf8(t));
            QVERIFY(clicca(QStringLiteral("incassoSalva")));
            QVERIFY(unico(QStringLiteral("incassoImportoErrore")));
            QVERIFY(scheda());
        }
        QVERIFY(incassi().isEmpty());

        // Italian notation: the point groups thousands and the comma marks decimals, so this must
        // be stored as 1234.5 and not as 1.2345. The blanks around the description below must be
        // trimmed before saving.
        importo->setText(QStringLiteral("1.234,50"));
        unico<QLineEdit>(QStringLiteral("incassoDescrizioneCampo"))->setText(QStringLiteral("  Caparra  "));
        QVERIFY(clicca(QStringLiteral("incassoData")));
        // The payment sheet is itself an open modal, so the picker is the last in the list, not
        // the first.
        auto *picker = qobject_cast<VtDatePicker *>(VtModal::aperti(finestra()).last());
        QVERIFY(picker);
        QCOMPARE(picker->calendario()->minimumDate(), QDate(2020, 1, 1));
        // With the clock in 2026, days up to the end of the following year can be picked.
        QCOMPARE(picker->calendario()->maximumDate(), QDate(2027, 12, 31));
        picker->setData(QDate(2026, 3, 3));
        QVERIFY(clicca(QStringLiteral("vtDatePickerOk")));
        QCOMPARE(unico<QLabel>(QStringLiteral("incassoDataTesto"))->text(), QStringLiteral("3 marzo 2026"));
        unico<QAbstractButton>(QStringLiteral("incassoFonte_Contanti"))->click();
        QVERIFY(clicca(QStringLiteral("incassoSalva")));
        QVERIFY(finche([this] { return !scheda(); }));
        QCOMPARE(incassi().size(), 1);
        const DocumentSnapshot d = incassi().first();
        QCOMPARE(d.get("importo").toDouble(), 1234.5);
        QCOMPARE(d.get("fonte").toString(), QStringLiteral("Contanti"));
        QCOMPARE(d.get("descrizione").toString(), QStringLiteral("Caparra"));
        QCOMPARE(d.get("origine").toString(), QStringLiteral("manuale"));
        QCOMPARE(d.get("importatoSdi").toBool(), false);
        // The picked day is stored at midnight, hence hour 0 here and not the ten o'clock that il
        // gives by default.
        QCOMPARE(d.get("data").toDateTime(), il(2026, 3, 3, 0));
        // Saving on a day before today makes the screen remember it, which the next sheet depends
        // on.
        QCOMPARE(s->dataRicordata(), std::optional<QDateTime>(il(2026, 3, 3, 0)));

        // The next sheet starts there and says so.
        QVERIFY(finche([s] { return s->incassi().size() == 1; }));
        apriNuovo(s);
        QCOMPARE(unico<QLabel>(QStringLiteral("incassoDataTesto"))->text(), QStringLiteral("3 marzo 2026"));
        QVERIFY(unico(QStringLiteral("incassoNotaData")));
        unico<QLineEdit>(QStringLiteral("incassoImportoCampo"))->setText(QStringLiteral("12,5"));
        QVERIFY(clicca(QStringLiteral("incassoData")));
        // The tenth is today on the manual clock. Choosing it removes the note at once, and saving
        // on it clears the remembered date, so a later sheet would start from today again.
        qobject_cast<VtDatePicker *>(VtModal::aperti(finestra()).last())->setData(QDate(2026, 3, 10));
        QVERIFY(clicca(QStringLiteral("vtDatePickerOk")));
        QVERIFY(!unico(QStringLiteral("incassoNotaData")));
        QVERIFY(clicca(QStringLiteral("incassoSalva")));
        QVERIFY(finche([this] { return !scheda(); }));
        QVERIFY(!s->dataRicordata());
        QCOMPARE(incassi().size(), 2);

        // The cards: all payments, and one per source used.
        QVERIFY(finche([s] { return s->incassi().size() == 2; }));
        scorri();
        // The total card comes first, then the source in use, then the invoices. Its subtitle
        // below adds both payments: 1234.50 + 12.50 = 1247.00.
        QCOMPARE(testiIncassi(s, QStringLiteral("incassiCardTitolo")),
                 (QStringList{"Tutti gli incassi", "Contanti", "Fatture"}));
        QVERIFY(testiIncassi(s, QStringLiteral("incassiCardSottotitolo"))
                    .contains(QStringLiteral("2 voci · ") + euro2(1247)));
    }

    void modificaTieneCreazioneEOrigine()
    {
        // The values the form does not show are deliberately unusual: origin "ai", the SdI flag
        // set and, merged in below, a cost centre. An edit that rewrote the record from the form's
        // fields alone would lose them.
        amb->put("incassi/a", incassoRegistrato(80, il(2026, 3, 2), "Bonifico", "ai", true, "Fattura 3"));
        vt_test::await(
            Platform::store().doc(amb->percorso("incassi/a")).set({{"centroCostoId", "c2"}}, SetOptions::mergeAll()));
        auto *s = schermo(QSize(700, 1000));
        QVERIFY(finche([s] { return s->incassi().size() == 1; }));
        // The payment's rows appear in the filtered lists, not among the category cards, so the
        // filter is set before a row is looked up.
        s->setFiltro(FiltroIncassi::bonifico);
        scorri();
        auto righe = visibili<QAbstractButton>(s, QStringLiteral("incassoRiga"));
        QCOMPARE(righe.size(), 1);
        righe.first()->click();
        QVERIFY(finche([this] { return scheda() != nullptr; }));
        QCOMPARE(unico<QLabel>(QStringLiteral("incassoSchedaTitolo"))->text(), QStringLiteral("Modifica incasso"));
        auto *importo = unico<QLineEdit>(QStringLiteral("incassoImportoCampo"));
        // The stored number 80 is shown with two decimals and a comma, in the notation the field
        // reads back.
        QCOMPARE(importo->text(), QStringLiteral("80,00"));
        QCOMPARE(unico<QAbstractButton>(QStringLiteral("incassoSalva"))->text(), QStringLiteral("SALVA"));
        importo->setText(QStringLiteral("95"));
        QVERIFY(clicca(QStringLiteral("incassoSalva")));
        QVERIFY(finche([this] { return !scheda(); }));
        // The amount is the one value that was changed; origin, flag, source and cost centre must
        // come through as they were seeded, and updatedAt must now be set.
        const DocumentSnapshot d = amb->read("incassi/a");
        QCOMPARE(d.get("importo").toDouble(), 95.0);
        QCOMPARE(d.get("origine").toString(), QStringLiteral("ai"));
        QCOMPARE(d.get("importatoSdi").toBool(), true);
        QCOMPARE(d.get("fonte").toString(), QStringLiteral("Bonifico"));
        QCOMPARE(d.get("centroCostoId").toString(), QStringLiteral("c2"));
        QVERIFY(d.get("updatedAt").isValid());
        // Editing does not move the date the next new payment starts from.
        QVERIFY(!s->dataRicordata());
    }

    void salvataggioFallitoTieneIDati()
    {
        auto *s = schermo(QSize(700, 1000));
        apriNuovo(s);
        // The failure is armed for one commit under the payments path, so the first save is
        // refused and the retry goes through. It is armed before the save button is clicked, or
        // the write would already be done.
        amb->fx->store.faults().failWith(FaultInjectingStore::Commit, amb->percorso("incassi"),
                                         QStringLiteral("unavailable"), 1);
        unico<QLineEdit>(QStringLiteral("incassoImportoCampo"))->setText(QStringLiteral("42"));
        unico<QLineEdit>(QStringLiteral("incassoDescrizioneCampo"))->setText(QStringLiteral("Lezione"));
        QVERIFY(clicca(QStringLiteral("incassoSalva")));
        QVERIFY(finche([this] { return unico(QStringLiteral("incassoErroreSalva")) != nullptr; }));
        QVERIFY(unico<QLabel>(QStringLiteral("incassoErroreTesto"))->text().contains(QStringLiteral("unavailable")));
        QVERIFY(scheda());
        // The field keeps the text exactly as typed, not reformatted to two decimals, and nothing
        // has reached the store.
        QCOMPARE(unico<QLineEdit>(QStringLiteral("incassoImportoCampo"))->text(), QStringLiteral("42"));
        QVERIFY(incassi().isEmpty());
        // The retry uses what is still in the sheet. Nothing is typed again, so the description
        // checked below proves that the fields survived the failure.
        QVERIFY(clicca(QStringLiteral("incassoRiprova")));
        QVERIFY(finche([this] { return !scheda(); }));
        QCOMPARE(incassi().size(), 1);
        QCOMPARE(incassi().first().get("descrizione").toString(), QStringLiteral("Lezione"));
    }

    void eliminaScorrendo()
    {
        amb->put("incassi/a", incassoRegistrato(30, il(2026, 3, 1), "POS", "manuale"));
        auto *s = schermo(QSize(700, 1000));
        QVERIFY(finche([s] { return s->incassi().size() == 1; }));
        // Swiping is tried in the full list, which holds the payment whatever its source.
        s->setFiltro(FiltroIncassi::elenco);
        scorri();
        // A short drag does nothing; past the threshold it asks.
        trascinaRiga(visibili(s, QStringLiteral("incassoRiga")).first(), -40);
        // There is nothing to wait for when no dialog is expected, so a few rounds give one the
        // time to appear before its absence is checked.
        scorri();
        QVERIFY(VtModal::aperti(finestra()).isEmpty());
        // The threshold lies somewhere between the 40 pixels that were ignored and these 200.
        // Crossing it opens a question and deletes nothing by itself.
        trascinaRiga(visibili(s, QStringLiteral("incassoRiga")).first(), -200);
        QVERIFY(finche([this] { return unico(QStringLiteral("vtConfermaAzione")) != nullptr; }));
        QCOMPARE(unico<QLabel>(QStringLiteral("vtDialogTesto"))->text(),
                 QStringLiteral("Vuoi eliminare l'incasso da ") + euro2(30) +
                     QStringLiteral("? L'operazione non è reversibile."));
        // Cancelling must leave the record in the store.
        QVERIFY(clicca(QStringLiteral("vtConfermaAnnulla")));
        QVERIFY(amb->read("incassi/a").exists());

        // A delete that fails puts the row back and says so.
        amb->fx->store.faults().failWith(FaultInjectingStore::Commit, amb->percorso("incassi"),
                                         QStringLiteral("unavailable"), 1);
        // The row is looked up again for each drag, since the list may have been rebuilt in the
        // meantime and an old pointer would then be dangling.
        trascinaRiga(visibili(s, QStringLiteral("incassoRiga")).first(), -200);
        QVERIFY(finche([this] { return unico(QStringLiteral("vtConfermaAzione")) != nullptr; }));
        QVERIFY(clicca(QStringLiteral("vtConfermaAzione")));
        QVERIFY(messaggio(QStringLiteral("Eliminazione non riuscita: ")));
        // Both sides are checked: the row is visible again and the record was never removed.
        QCOMPARE(visibili(s, QStringLiteral("incassoRiga")).size(), 1);
        QVERIFY(amb->read("incassi/a").exists());
        // Clears the failure message, so that the last attempt starts with no snack bar showing.
        messaggi()->clearSnackBars();

        trascinaRiga(visibili(s, QStringLiteral("incassoRiga")).first(), -200);
        QVERIFY(finche([this] { return unico(QStringLiteral("vtConfermaAzione")) != nullptr; }));
        QVERIFY(clicca(QStringLiteral("vtConfermaAzione")));
        // The injected failure has been used up, so this delete goes through. The store is checked
        // first, then the screen, which follows with its empty-list placeholder.
        QVERIFY(finche([this] { return !amb->read("incassi/a").exists(); }));
        QVERIFY(finche([s] { return visibili(s, QStringLiteral("incassiVuoto")).size() == 1; }));
    }

    void eliminaDallaScheda()
    {
        amb->put("incassi/a", incassoRegistrato(30, il(2026, 3, 1), "POS", "manuale"));
        auto *s = schermo(QSize(700, 1000));
        QVERIFY(finche([s] { return s->incassi().size() == 1; }));
        // The payment was seeded with the source POS, so this filter lists it too; a click on its
        // row opens the sheet that carries the delete button.
        s->setFiltro(FiltroIncassi::pos);
        scorri();
        visibili<QAbstractButton>(s, QStringLiteral("incassoRiga")).first()->click();
        QVERIFY(finche([this] { return scheda() != nullptr; }));
        QVERIFY(clicca(QStringLiteral("incassoElimina")));
        QVERIFY(finche([this] { return unico(QStringLiteral("vtConfermaAzione")) != nullptr; }));
        QVERIFY(clicca(QStringLiteral("vtConfermaAzione")));
        // Confirming closes the question and the sheet beneath it; the sheet is awaited because
        // the delete completes asynchronously.
        QVERIFY(finche([this] { return !scheda(); }));
        QVERIFY(!amb->read("incassi/a").exists());
    }

    void registrazioniDelBackendBloccate()
    {
        // Two records the user may not touch: one by its origin, the other with the source SdI and
        // a null origin. The SdI flag alone does not lock a payment, since
        // modificaTieneCreazioneEOrigine edits one that has it set.
        amb->put("incassi/vm",
                 incassoRegistrato(12, il(2026, 3, 5), "Corrispettivi Vending Machine", "corrispettivo_vm"));
        amb->put("incassi/sdi", incassoRegistrato(5, il(2026, 3, 6), "SdI", QVariant::fromValue(nullptr), true));
        auto *s = schermo(QSize(700, 1000));
        QVERIFY(finche([s] { return s->incassi().size() == 2; }));
        s->setFiltro(FiltroIncassi::elenco);
        scorri();
        const auto righe = visibili<QAbstractButton>(s, QStringLiteral("incassoRiga"));
        QCOMPARE(righe.size(), 2);
        QCOMPARE(visibili(s, QStringLiteral("incassoBloccato")).size(), 2);
        // The first row is the SdI payment of the 6th and the last the vending one of the 5th,
        // because the list runs from newest to oldest. One gets a click and the other a long drag,
        // and neither may open a sheet or a question.
        righe.first()->click();
        trascinaRiga(righe.last(), -200);
        scorri();
        QVERIFY(VtModal::aperti(finestra()).isEmpty());
        QCOMPARE(testiIncassi(s, QStringLiteral("incassoDataTile")), (QStringList{"6 mar", "5 mar"}));
        // The vending source has its card; the SdI payment only the full list.
        s->setFiltro(FiltroIncassi::tutti);
        scorri();
        QCOMPARE(testiIncassi(s, QStringLiteral("incassiCardTitolo")),
                 (QStringList{"Tutti gli incassi", "Corrispettivi Vending", "Fatture"}));
    }

    void categorieEFattureInDueRiquadri()
    {
        // The figures are chosen so that VAT on purchases exceeds VAT on sales: 220 collected less
        // 300 paid is -80. The summary must then change its label to a credit and show 80 without
        // the sign.
        amb->put("incassi/c", incassoRegistrato(50, il(2026, 2, 1), "Contanti", "manuale"));
        amb->put("fatture/e", {{"data", il(2026, 2, 2)},
                               {"imponibile", 1000.0},
                               {"iva", 220.0},
                               {"importo", 1220.0},
                               {"numero", "12"},
                               {"controparteNome", "Rossi Srl"},
                               {"emessa", true}});
        amb->put("fatture/r", {{"data", il(2026, 2, 3)},
                               {"imponibile", 1363.64},
                               {"iva", 300.0},
                               {"importo", 1663.64},
                               {"emessa", false}});
        auto *s = schermo();
        QVERIFY(s->duePannelli());
        QVERIFY(finche([s] { return s->incassi().size() == 1 && s->fatture().size() == 2; }));
        scorri();
        // In two panes the right side shows a hint until a category has been chosen, while the
        // menu stays on the left.
        QVERIFY(unico(QStringLiteral("incassiSuggerimento")));
        QVERIFY(unico(QStringLiteral("incassiMenu")));
        const auto iva = visibili(s, QStringLiteral("incassiRiepilogoIva"));
        QCOMPARE(iva.first()->findChild<QLabel *>(QStringLiteral("incassiRigaEtichetta"))->text(),
                 QStringLiteral("IVA a credito"));
        QCOMPARE(iva.first()->findChild<QLabel *>(QStringLiteral("incassiRigaImporto"))->text(), euro2(80));

        // A real mouse click is sent because unico looks the card up as a plain widget, without
        // assuming that it is a button.
        QTest::mouseClick(unico(QStringLiteral("incassiCardContanti")), Qt::LeftButton);
        scorri();
        QCOMPARE(s->filtro(), FiltroIncassi::contanti);
        // The card of the pane shown stays highlighted, the others not; no back row.
        QCOMPARE(unico(QStringLiteral("incassiCardContanti"))->property("evidenziata").toBool(), true);
        QCOMPARE(unico(QStringLiteral("incassiCardTutti"))->property("evidenziata").toBool(), false);
        // With the menu in view beside the list, a top-level category needs no way back.
        QVERIFY(!unico(QStringLiteral("incassiIndietro")));
        QCOMPARE(testiIncassi(s, QStringLiteral("incassiGruppoTitolo")), QStringList{"CONTANTI (1)"});

        s->setFiltro(FiltroIncassi::fatture);
        scorri();
        QVERIFY(unico(QStringLiteral("incassiImporta")));
        // The account has no Fatture in Cloud link in its document, so the bar must be absent.
        QVERIFY(!unico(QStringLiteral("incassiFicBar")));
        QVERIFY(unico(QStringLiteral("incassiNumeriIva")));
        // The issued invoices are a list one level below the invoices page, so a back row appears
        // even in two panes and names the page it returns to.
        QTest::mouseClick(unico(QStringLiteral("incassiCardInviate")), Qt::LeftButton);
        scorri();
        auto *indietro = unico<QAbstractButton>(QStringLiteral("incassiIndietro"));
        QVERIFY(indietro);
        QCOMPARE(indietro->text(), QStringLiteral("Fatture"));
        QCOMPARE(testiIncassi(s, QStringLiteral("incassiFatturaTitolo")), QStringList{"Rossi Srl"});
        // The amount in the subtitle is the net 1000, not the gross 1220.
        QCOMPARE(testiIncassi(s, QStringLiteral("incassiFatturaSotto")),
                 QStringList{QStringLiteral("2 feb · n. 12 · imp. ") + euro2(1000)});
        QCOMPARE(unico(QStringLiteral("incassiCardFatture"))->property("evidenziata").toBool(), false);

        // The close button asks first; only "Elimina" deletes.
        QVERIFY(clicca(QStringLiteral("incassiFatturaElimina")));
        QVERIFY(finche([this] { return unico(QStringLiteral("vtConfermaAzione")) != nullptr; }));
        QVERIFY(clicca(QStringLiteral("vtConfermaAnnulla")));
        QVERIFY(amb->read("fatture/e").exists());
        QVERIFY(clicca(QStringLiteral("incassiFatturaElimina")));
        QVERIFY(finche([this] { return unico(QStringLiteral("vtConfermaAzione")) != nullptr; }));
        QVERIFY(clicca(QStringLiteral("vtConfermaAzione")));
        // With the one issued invoice gone, this list falls back to its placeholder; the received
        // one belongs to another list.
        QVERIFY(finche([this] { return !amb->read("fatture/e").exists(); }));
        QVERIFY(finche([s] { return visibili(s, QStringLiteral("incassiVuoto")).size() == 1; }));

        // A narrow window: one pane, back rows everywhere.
        amb->finestra->resize(700, 1000);
        scorri();
        QVERIFY(!s->duePannelli());
        QCOMPARE(unico<QAbstractButton>(QStringLiteral("incassiIndietro"))->text(), QStringLiteral("Fatture"));
        // Goes up one level at a time: from the issued invoices to the invoices page, whose own
        // back row then leads to all the categories.
        QVERIFY(clicca(QStringLiteral("incassiIndietro")));
        QCOMPARE(s->filtro(), FiltroIncassi::fatture);
        QCOMPARE(unico<QAbstractButton>(QStringLiteral("incassiIndietro"))->text(),
                 QStringLiteral("Tutte le categorie"));
    }

    void importXmlDalloSchermo()
    {
        // The profile's VAT number equals the seller's in the default invoice, and that makes the
        // import count as an issued invoice and not as a purchase.
        amb->profilo(QStringLiteral("ordinario"));
        amb->consenso();
        incassi_test::XmlFattura x;
        // The answer of the file dialog is queued before the button is clicked, since the choice
        // is made as soon as the dialog is asked for.
        amb->fx->device.fileDialogs->picks.push_back(PickedFile{QStringLiteral("fattura.xml"), QString(), x.bytes()});
        auto *s = schermo();
        s->setFiltro(FiltroIncassi::fatture);
        scorri();
        QVERIFY(clicca(QStringLiteral("incassiImportaFattura")));
        QVERIFY(finche([this] { return !VtModal::aperti(finestra()).isEmpty(); }));
        // Time stands still unless the test moves it, so each poll advances the clock by 100 ms;
        // delays that hang on it would otherwise never run out.
        QVERIFY(finche([this] {
            amb->clock->advance(100);
            return messaggi()->corrente().startsWith(QStringLiteral("Fattura emessa importata: "));
        }));
        // The default invoice has a price of 100 at 22 percent, so the message must name 100 net
        // and 22 of VAT.
        QCOMPARE(messaggi()->corrente(), QStringLiteral("Fattura emessa importata: ") + euro2(100) +
                                             QStringLiteral(" · IVA a debito ") + euro2(22));
        // Importing an issued invoice stores a payment as well as the invoice; the next line waits
        // until the screen has received both.
        QCOMPARE(incassi().size(), 1);
        QVERIFY(finche([s] { return s->fatture().size() == 1 && s->incassi().size() == 1; }));
        // Removes the success message, so that the wait below can be met by the outcome of the PDF
        // alone.
        messaggi()->clearSnackBars();

        // A PDF: the reading needs the online service.
        amb->fx->device.fileDialogs->picks.push_back(
            PickedFile{QStringLiteral("fattura.pdf"), QString(), QByteArray("%PDF-1.4\n")});
        QVERIFY(clicca(QStringLiteral("incassiImportaFattura")));
        QVERIFY(finche([this] {
            amb->clock->advance(100);
            return messaggi()->corrente().startsWith(QStringLiteral("Import non riuscito: "));
        }));
        // The service's own Italian words, never its code.
        QVERIFY(!messaggi()->corrente().contains(QStringLiteral("unavailable")));
        QVERIFY(!messaggi()->corrente().contains(QLatin1Char('[')));
        // Still the single payment from the XML: the refused PDF has added nothing.
        QCOMPARE(incassi().size(), 1);
    }

    // The local reader sends nothing anywhere: no cloud AI consent is asked.
    void importXmlLocaleSenzaConsenso()
    {
        // Same invoice and profile as in the test above, but without the call to consenso.
        amb->profilo(QStringLiteral("ordinario"));
        incassi_test::XmlFattura x;
        amb->fx->device.fileDialogs->picks.push_back(PickedFile{QStringLiteral("fattura.xml"), QString(), x.bytes()});
        auto *s = schermo();
        s->setFiltro(FiltroIncassi::fatture);
        scorri();
        QVERIFY(clicca(QStringLiteral("incassiImportaFattura")));
        bool chiesto = false;
        QVERIFY(finche([this, &chiesto] {
            amb->clock->advance(100);
            // Once true it stays true, so a dialog that opened and closed again between two polls
            // of the loop is still noticed if one poll saw it.
            chiesto = chiesto || finestra()->findChild<QWidget *>(QStringLiteral("consensoAiDialog")) != nullptr;
            return messaggi()->corrente().startsWith(QStringLiteral("Fattura emessa importata: "));
        }));
        QVERIFY(!chiesto);
        QCOMPARE(incassi().size(), 1);
        // The consent must not have been recorded behind the user's back either.
        QVERIFY(!amb->fx->device.keychain->entries.contains(QStringLiteral("vt_ai_consent")));
    }

    void spesaDaFoto()
    {
        amb->consenso();
        // The reading service needs both steps: a function that answers under this name and the
        // flag that declares the service present. scontrinoNonLeggibileQui takes neither and sees
        // the refusal.
        amb->fx->functionsEngine->registerCallable(QStringLiteral("parseSpesa"), parseSpesaDiProva);
        amb->fx->functionsEngine->setServizioLettura(true);
        // Queues a picture, opens the source choice, takes the gallery and waits for the expense
        // sheet, moving the clock while the reading runs. It needs the invoices page to be showing
        // already.
        const auto scegliFoto = [this] {
            amb->fx->device.fileDialogs->picks.push_back(
                PickedFile{QStringLiteral("scontrino.jpg"), QString(), QByteArray("\xFF\xD8\xFF\xE0 foto")});
            QVERIFY(clicca(QStringLiteral("incassiSpesaFoto")));
            // No camera on the desktop: the gallery only.
            QVERIFY(finche([this] { return unico(QStringLiteral("spesaGalleria")) != nullptr; }));
            QVERIFY(!unico(QStringLiteral("spesaFotocamera")));
            QVERIFY(clicca(QStringLiteral("spesaGalleria")));
            QVERIFY(finche([this] {
                amb->clock->advance(100);
                return unico(QStringLiteral("spesaScheda")) != nullptr;
            }));
        };
        auto *s = schermo();
        s->setFiltro(FiltroIncassi::fatture);
        scorri();
        scegliFoto();
        // The chooser must have been opened for images, not for files in general.
        QCOMPARE(amb->fx->device.fileDialogs->calls.last().kind, QStringLiteral("image"));
        auto *importo = unico<QLineEdit>(QStringLiteral("spesaImportoCampo"));
        // The answer's 12.2 fills the field in Italian notation with two decimals.
        QCOMPARE(importo->text(), QStringLiteral("12,20"));
        QCOMPARE(unico<QLineEdit>(QStringLiteral("spesaEsercenteCampo"))->text(), QStringLiteral("Bar Sport"));
        QCOMPARE(unico<QLabel>(QStringLiteral("spesaDataTesto"))->text(), QStringLiteral("8 marzo 2026"));
        importo->setText(QStringLiteral("zero"));
        QVERIFY(clicca(QStringLiteral("spesaRegistra")));
        QVERIFY(unico(QStringLiteral("spesaImportoErrore")));
        // Twice the total that was read. The VAT has to follow in proportion, 2.20 × 24.40 / 12.20
        // = 4.40, which leaves 20.00 net; keeping the 2.20 as read would fail the checks below.
        importo->setText(QStringLiteral("24,40"));
        // The failure is armed on the invoices path, because an expense is stored there and not
        // among the payments.
        amb->fx->store.faults().failWith(FaultInjectingStore::Commit, amb->percorso("fatture"),
                                         QStringLiteral("unavailable"), 1);
        QVERIFY(clicca(QStringLiteral("spesaRegistra")));
        QVERIFY(finche([this] { return unico(QStringLiteral("spesaErroreSalva")) != nullptr; }));
        QVERIFY(amb->lista(QStringLiteral("fatture")).isEmpty());
        QVERIFY(clicca(QStringLiteral("spesaRiprova")));
        QVERIFY(finche([this] { return !unico(QStringLiteral("spesaScheda")); }));
        QVERIFY(messaggio(QStringLiteral("Spesa registrata: ") + euro2(24.4) + QStringLiteral(" · Bar Sport")));
        const auto fatture = amb->lista(QStringLiteral("fatture"));
        QCOMPARE(fatture.size(), 1);
        // An expense is a received invoice, so it must not be marked as issued, and the shop's
        // name becomes the other party.
        QCOMPARE(fatture.first().get("emessa").toBool(), false);
        QCOMPARE(fatture.first().get("iva").toDouble(), 4.4);
        QCOMPARE(fatture.first().get("imponibile").toDouble(), 20.0);
        QCOMPARE(fatture.first().get("importo").toDouble(), 24.4);
        QCOMPARE(fatture.first().get("data").toDateTime(), il(2026, 3, 8, 0));
        QCOMPARE(fatture.first().get("controparteNome").toString(), QStringLiteral("Bar Sport"));
    }

    // Without a reading service the page says so before any picture is
    // chosen, in its own Italian words.
    void scontrinoNonLeggibileQui()
    {
        // Consent is in place, so its absence cannot be what stops the reading.
        amb->consenso();
        auto *s = schermo();
        s->setFiltro(FiltroIncassi::fatture);
        scorri();
        QVERIFY(clicca(QStringLiteral("incassiSpesaFoto")));
        QVERIFY(finche([this] {
            return messaggi()->corrente().startsWith(QStringLiteral("La lettura degli scontrini richiede il servizio "
                                                                    "online"));
        }));
        QVERIFY(!unico(QStringLiteral("spesaGalleria")));
        // No call to the file dialogs at all: the user is told before being made to pick something
        // that could not be read.
        QVERIFY(amb->fx->device.fileDialogs->calls.isEmpty());
        QVERIFY(amb->lista(QStringLiteral("fatture")).isEmpty());
    }

    void sorgenteDelleFatture()
    {
        auto *s = schermo();
        s->setFiltro(FiltroIncassi::fatture);
        scorri();
        QVERIFY(clicca(QStringLiteral("incassiSorgente")));
        QVERIFY(finche([this] { return unico(QStringLiteral("incassiFonte_commercialista")) != nullptr; }));
        QVERIFY(clicca(QStringLiteral("incassiFonte_commercialista")));
        QVERIFY(messaggio(QStringLiteral("Impostato: importerai le fatture tramite il commercialista.")));
        // The message can appear before the preference is written, so the store is polled and not
        // read once.
        QVERIFY(finche([this] {
            return amb->fx->store.read("users/" + amb->fx->uid).get("fonteFatture") == QStringLiteral("commercialista");
        }));
        messaggi()->clearSnackBars();

        // A failed write is said after the choice's own message.
        amb->fx->store.faults().failWith(FaultInjectingStore::Commit, QStringLiteral("users/") + amb->fx->uid,
                                         QStringLiteral("unavailable"), 1);
        QVERIFY(clicca(QStringLiteral("incassiSorgente")));
        QVERIFY(finche([this] { return unico(QStringLiteral("incassiFonte_altro")) != nullptr; }));
        QVERIFY(clicca(QStringLiteral("incassiFonte_altro")));
        QVERIFY(messaggio(QStringLiteral("Preferenza salvata.")));
        // The choice's message is still showing and the failure waits behind it. Hiding the first
        // by hand brings up the second without running its display time out.
        QVERIFY(finche([this] { return messaggi()->inAttesa() == 1; }));
        messaggi()->hideCurrentSnackBar();
        QVERIFY(messaggio(QStringLiteral("Preferenza non salvata: ")));
        // The refused write must leave the earlier choice in place.
        QCOMPARE(amb->fx->store.read("users/" + amb->fx->uid).get("fonteFatture").toString(),
                 QStringLiteral("commercialista"));
        messaggi()->clearSnackBars();

        // "sincronizza ora" stores nothing; offline the account is not linked.
        QVERIFY(clicca(QStringLiteral("incassiSorgente")));
        QVERIFY(finche([this] { return unico(QStringLiteral("incassiFonte_fic_sincronizza")) != nullptr; }));
        QVERIFY(clicca(QStringLiteral("incassiFonte_fic_sincronizza")));
        QVERIFY(finche([this] {
            amb->clock->advance(100);
            return messaggi()->corrente() == QStringLiteral("Prima collega Fatture in Cloud (opzione \"collega\").");
        }));
        // Asking for a synchronisation is an action, not a preference, so the stored source is the
        // same as before.
        QCOMPARE(amb->fx->store.read("users/" + amb->fx->uid).get("fonteFatture").toString(),
                 QStringLiteral("commercialista"));
    }

    void barraFattureInCloud()
    {
        auto *s = schermo();
        s->setFiltro(FiltroIncassi::fatture);
        scorri();
        QVERIFY(!unico(QStringLiteral("incassiFicBar")));
        // The screen is already open, so this also checks that it follows the user's document. An
        // empty map is enough: the field's presence counts, not its contents.
        amb->fx->store.put("users/" + amb->fx->uid, {{"fic", QVariantMap{}}});
        QVERIFY(finche([this] { return unico(QStringLiteral("incassiFicBar")) != nullptr; }));
        // The sentence is looked for in all the labels of the bar, because the lookup by name
        // reaches the bar but not the label inside it.
        bool trovato = false;
        for (QLabel *l : unico(QStringLiteral("incassiFicBar"))->findChildren<QLabel *>())
            trovato |=
                l->text() == QStringLiteral("Fatture in Cloud · Collegato. Sincronizzazione automatica ogni notte.");
        QVERIFY(trovato);
    }

    void cartaCorvelaSoloPerLaLista()
    {
        // The list and the configuration are set before the screen is built, so the card finds
        // both on its first look.
        CorvelaSyncService::_setAllowList(QStringList{amb->fx->uid});
        amb->fx->store.put(QStringLiteral("app_config/corvela_sync"), {{"attivo", "true"}});
        auto *s = schermo();
        QVERIFY(finche([s] { return s->findChildren<CorvelaSyncCard *>().size() == 1; }));
        auto *carta = s->findChild<CorvelaSyncCard *>();
        // The state arrives later than the card itself, so wait for its text before reading the
        // switch; here the switch must be off.
        QVERIFY(
            finche([carta] { return !carta->findChild<QLabel *>(QStringLiteral("corvelaStato"))->text().isEmpty(); }));
        QVERIFY(!carta->attivo());
        // The backend does not know this account: the switch stays, the failure is said.
        carta->findChild<QAbstractButton *>(QStringLiteral("corvelaInterruttore"))->click();
        QVERIFY(messaggio(QStringLiteral("Operazione non riuscita: ")));
        // The error code stays out of the message, and the length check below makes sure that some
        // explanation follows the prefix.
        QVERIFY(!messaggi()->corrente().contains(QStringLiteral("permission-denied")));
        QVERIFY(messaggi()->corrente().size() > QStringLiteral("Operazione non riuscita: ").size());
        // The busy flag must drop after a failure too, or the switch would stay blocked.
        QVERIFY(!carta->cambiando());
        messaggi()->clearSnackBars();
        // A rebuild of the screen keeps the same card.
        amb->put("incassi/x", incassoRegistrato(1, il(2026, 3, 1), "POS", "manuale"));
        // The new payment makes the screen refresh. Comparing pointers afterwards shows that the
        // card was kept and not replaced by an equal one, so its state is not lost.
        QVERIFY(finche([s] { return s->incassi().size() == 1; }));
        QCOMPARE(s->findChild<CorvelaSyncCard *>(), carta);
        carta->findChild<QAbstractButton *>(QStringLiteral("corvelaImportaOra"))->click();
        QVERIFY(messaggio(QStringLiteral("Import non riuscito: ")));
        QVERIFY(!carta->importando());
    }

    void cartaContiIncassi_data()
    {
        // The columns dentro and fuori set what the fake opener answers to an in-app and to an
        // external request. The columns aperture and avviso are what is expected: the number of
        // attempts and whether the failure message shows.
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("dentro");
        QTest::addColumn<bool>("fuori");
        QTest::addColumn<int>("aperture");
        QTest::addColumn<bool>("avviso");
        QTest::newRow("in-app view") << "https://partner.example.it/?ref=vt" << true << true << 1 << false;
        // A refused in-app view is followed by a second attempt in the external browser, hence two
        // openings.
        QTest::newRow("external browser") << "https://partner.example.it/" << false << true << 2 << false;
        QTest::newRow("neither opens") << "https://partner.example.it/" << false << false << 2 << true;
        // An address that is not https is dropped before the opener is asked, so there are no
        // attempts, and no message either, though both kinds of opening would have worked.
        QTest::newRow("plain http is not opened") << "http://partner.example.it/" << true << true << 0 << false;
        QTest::newRow("a custom scheme is not opened") << "vantoro://paga" << true << true << 0 << false;
    }
    void cartaContiIncassi()
    {
        QFETCH(QString, url);
        QFETCH(bool, dentro);
        QFETCH(bool, fuori);
        QFETCH(int, aperture);
        QFETCH(bool, avviso);
        amb->fx->store.put(
            QStringLiteral("app_config/partner_conti"),
            {{"partner", QVariantList{QVariantMap{
                             {"nome", "Partner"}, {"tipo", "Conto business"}, {"url", url}, {"nota", "Gratis"}}}}});
        auto *carta = amb->mostra(new ContiIncassiCard, QSize(700, 600));
        // The offer is listed in all the rows, even with an address that will not be opened: the
        // scheme matters at the click, not at loading.
        QVERIFY(finche([carta] { return carta->offerte().size() == 1; }));
        QVERIFY(carta->isVisible());
        auto opener = amb->fx->device.urlOpener;
        opener->inAppOpens = dentro;
        opener->opens = fuori;
        unico<QAbstractButton>(QStringLiteral("contoPartner"))->click();
        scorri();
        QCOMPARE(opener->opened.size(), aperture);
        // Two attempts mean that the first was refused, so the last one must have asked for the
        // external browser.
        if (aperture == 2)
            QCOMPARE(opener->opened.last().mode, LaunchMode::ExternalApplication);
        // Compared with the expected flag, this checks the message's presence in one row and its
        // absence in the others.
        QCOMPARE(messaggi()->corrente() == QStringLiteral("Impossibile aprire il link, riprova."), avviso);
    }

    void cartaContiNascostaSenzaOfferte()
    {
        amb->fx->store.put(QStringLiteral("app_config/partner_conti"), {{"attivo", false}});
        // In a page, as the dashboard places it.
        auto *pagina = new QWidget;
        auto *l = new QVBoxLayout(pagina);
        auto *carta = new ContiIncassiCard;
        l->addWidget(carta);
        l->addStretch(1);
        amb->mostra(pagina, QSize(700, 600));
        // Before the offers are loaded the card would be empty anyway; waiting for the service
        // makes the checks below speak of the answer and not of the delay.
        QVERIFY(finche([] { return PartnerContiService::instance().caricata().has_value(); }));
        scorri();
        QVERIFY(carta->offerte().isEmpty());
        QVERIFY(!carta->isVisible());
        QCOMPARE(carta->height() > 0 && carta->isVisible(), false);
    }
};

// The moc include after this line belongs at the end: the class with Q_OBJECT is defined in this
// source file, and the generated code needs its full definition.
VT_TEST(IncassiScreenTest)
#include "tst_incassi_screen.moc"
