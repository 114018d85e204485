// The deadlines screen in a window: the page of a new user, a text F24
// imported as paid with its file, an upload that fails (try again, or keep
// the form without its file), a form to pay marked paid, deleting asked
// first and done record-first, the manual entry's Italian amounts, the
// detail with its compensation box and the original, a stream that fails
// shown with "Riprova", one rebuild per change, and the summary PDF saved.
#include "modulo_f24_test.h"
#include "schermo_fixture.h"
#include "screens/fatture/pdf_anteprima_screen.h"
#include "screens/tasse/documento_viewer_screen.h"
#include "screens/tasse/scadenze_screen.h"
#include "services/tasse/f24_service.h"
#include "services/tasse/lettore_f24.h"
#include "test_await.h"
#include "test_background.h"
#include "test_registry.h"
#include "widgets/glass.h"
#include "widgets/vt_navigator.h"
#include "widgets/vt_ui.h"

#include "platform/platform.h"
#include "platform/store/document_store.h"
#include "platform/store/fault_injecting_store.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using vt_test::await;
using vt_test::scorri;

namespace {

// The instant the fixtures of this file start from: Saturday 20 June 2026, 10:00 local time.
// Expected texts are worked out from it, so moving it breaks them: a form due on 16 June must read
// as late by 4 days, and the day the date picker proposes is compared with this date.
const QDateTime kAdessoSchermo(QDate(2026, 6, 20), QTime(10, 0));

// Time moves (timed animations, snack bars) until cond holds.
template <typename F>
bool avanzaSchermo(vt_test::SchermoFixture &s, F cond, int giri = 120)
{
    // The condition is tested before the clock moves, so a state already reached costs no time.
    // With the default of 120 turns the clock advances by at most 120 × 250 = 30,000, enough for
    // timed steps without any real waiting of that length.
    for (int i = 0; i < giri; ++i) {
        if (cond())
            return true;
        s.clock->advance(250);
        scorri(3, 5);
    }
    // One more test after the last advance, or a condition that became true in the final turn
    // would be reported as a timeout.
    return cond();
}

// Looks a widget up by object name from the window down, so dialogs and pages opened over the
// screen are found too, and gives up after 40 turns. A name that never appears gives null.
// findChild also filters by type: a choice that is not a QPushButton must be asked for as
// QAbstractButton, which matches its subclasses.
template <typename T = QPushButton>
T *trovaSchermo(vt_test::SchermoFixture &s, const QString &nome)
{
    T *w = nullptr;
    avanzaSchermo(
        s, [&] { return (w = s.finestra->findChild<T *>(nome)) != nullptr && w->isVisible(); }, 40);
    return w;
}

// Compares only the beginning of the message shown now. Callers can so stop at the amount and
// leave out the currency sign, which follows a no-break space. A message already on show with the
// same beginning satisfies the wait at once.
bool snackSchermo(vt_test::SchermoFixture &s, const QString &inizio)
{
    return avanzaSchermo(s, [&] { return s.messaggi()->corrente().startsWith(inizio); });
}

// Reads the collection from the store and not from the screen, so a test sees what was really
// saved. The query sets no order: take first() only where a single form is expected.
QList<F24Pagamento> f24Salvati(vt_test::SchermoFixture &s)
{
    const QuerySnapshot q = await(Platform::store().collection(s.percorso(QStringLiteral("f24"))).get());
    QList<F24Pagamento> out;
    for (const DocumentSnapshot &d : q.docs)
        out << F24Pagamento::fromDoc(d);
    return out;
}

// A form's filePath holds the full path under the user's root, while the objects engine is
// addressed with the user id and the part after that root. The two spellings must point to the
// same object.
QString percorsoF24Schermo(vt_test::SchermoFixture &s, const QString &nome)
{
    return s.percorso(QStringLiteral("f24/") + nome);
}

// A paid form stored with its file.
void pagatoConFile(vt_test::SchermoFixture &s, const QDateTime &data, double totale, const QList<TributoF24> &righe,
                   const QByteArray &file)
{
    // The object is put in place before the record that refers to it, under the same name as
    // filePath below. That name is fixed, so a second call in one test would tie two records to
    // one file.
    s.fx->objectsEngine->putFor(s.fx->uid, QStringLiteral("f24/f24_1.pdf"), file);
    F24Pagamento f;
    f.data = data;
    f.totale = totale;
    f.tributi = righe;
    f.pagato = true;
    f.filePath = percorsoF24Schermo(s, QStringLiteral("f24_1.pdf"));
    // Waiting for the write here means that a screen opened afterwards finds the form in its first
    // load.
    await(F24Service::instance().add(f));
}

TributoF24 tributoSchermo(const QString &codice, double importo, const QString &sezione)
{
    TributoF24 t;
    t.codice = codice;
    t.importo = importo;
    t.sezione = sezione;
    return t;
}

// Opens the screen and waits up to 40 turns for completo(). Running out of turns is not reported
// here: the screen is returned either way, and a test that depends on a complete page has to
// verify it. Data that the first load must contain goes into the store before this call.
ScadenzeScreen *apriSchermo(vt_test::SchermoFixture &s)
{
    auto *schermo = s.mostra(new ScadenzeScreen, QSize(1000, 900));
    avanzaSchermo(
        s, [schermo] { return schermo->completo(); }, 40);
    return schermo;
}

} // namespace

// The tests drive the real screen through its widgets. A test first prepares the fixture through
// s.fx (form reader, stored data, faults, answers of the file dialogs), opens the screen, clicks
// buttons found by object name, and then checks the message, the stored record, the file and the
// page. Dialog answers are queued before the click that asks for them, and a change in the store
// is awaited on the page because it reaches the calendar later.
class ScadenzeScreenTest : public QObject {
    Q_OBJECT

private slots:
    // With an empty store the two tiles are there, but the parts that depend on data are not: no
    // summary to download, no card of forms to pay and no "in regola" notice.
    void paginaDiUnNuovoUtente()
    {
        vt_test::SchermoFixture s(kAdessoSchermo);
        auto *schermo = apriSchermo(s);
        QVERIFY(schermo->completo());
        QCOMPARE(schermo->findChildren<QWidget *>(QStringLiteral("scadenzeTile")).size(), 2);
        QCOMPARE(schermo->findChild<QLabel *>(QStringLiteral("vtHeaderTitolo"))->text(),
                 QStringLiteral("Scadenze F24"));
        QVERIFY(!schermo->findChild<QPushButton *>(QStringLiteral("scadenzeScaricaProspetto")));
        QVERIFY(!schermo->findChild<QWidget *>(QStringLiteral("scadenzeDaPagare")));
        QVERIFY(!schermo->findChild<QWidget *>(QStringLiteral("scadenzeInRegola")));
        auto *regime = schermo->findChild<VtFascia *>(QStringLiteral("scadenzeFasciaRegime"));
        QVERIFY(regime);
        const QStringList testi = [regime] {
            QStringList t;
            for (QLabel *l : regime->findChildren<QLabel *>())
                t << l->text();
            return t;
        }();
        // The labels of the strip are joined with a space, so the check holds even if the sentence
        // is split between two labels at a word boundary.
        QVERIFY(testi.join(QLatin1Char(' ')).contains(QStringLiteral("entro il 20/7, 2ª rata 60% entro il 30/11")));
        const QString disclaimer = schermo->findChild<QLabel *>(QStringLiteral("scadenzeDisclaimer"))->text();
        QVERIFY(disclaimer.startsWith(QStringLiteral("Date e aliquote derivano")));
        QVERIFY(disclaimer.contains(QStringLiteral("agenziaentrate.gov.it")));
        QVERIFY(disclaimer.contains(QStringLiteral("inps.it")));
    }

    // The full path of an import: pick the file, say it is already paid, read the form, store file
    // and record. The total of 2.250,00, the three lines and the date of 16 June are read from the
    // generated PDF, so this test also depends on the reader and on moduloUnaPagina().
    void importaPagatoConIlFile()
    {
        vt_test::SchermoFixture s(kAdessoSchermo);
        // The reader has to be installed before the import starts, since it is what the simulated
        // function answers with.
        s.fx->functionsEngine->setLettoreF24(LettoreF24::leggi);
        auto *schermo = apriSchermo(s);
        s.fx->device.fileDialogs->picks.push_back(
            PickedFile{QStringLiteral("quietanza.pdf"), QString(), modulo_f24_test::moduloUnaPagina()});
        trovaSchermo(s, QStringLiteral("scadenzeImportaF24"))->click();
        trovaSchermo<QAbstractButton>(s, QStringLiteral("scadenzeGiaPagato"))->click();
        QVERIFY(snackSchermo(s, QStringLiteral("F24 importato: 2.250,00")));
        // Beginning and end of the message are checked apart, which leaves out the currency sign
        // between them.
        QVERIFY(s.messaggi()->corrente().endsWith(QStringLiteral("(3 tributi)")));
        const QList<F24Pagamento> salvati = f24Salvati(s);
        QCOMPARE(salvati.size(), 1);
        QVERIFY(salvati.first().pagato);
        QCOMPARE(salvati.first().data.date(), QDate(2026, 6, 16));
        QVERIFY(salvati.first().filePath && salvati.first().filePath->endsWith(QStringLiteral(".pdf")));
        // Cuts the user's root off the stored path, because getFor wants the rest: root +
        // "f24/x.pdf" becomes "f24/x.pdf". Finding the object proves that the record points to a
        // file that exists.
        QVERIFY(s.fx->objectsEngine->getFor(s.fx->uid, salvati.first().filePath->mid(s.percorso(QString()).size())));
        // The record being stored does not mean the page knows it yet: the calendar is awaited
        // before its rows are counted.
        QVERIFY(avanzaSchermo(s, [schermo] { return schermo->calendario().pagati.size() == 1; }));
        QCOMPARE(schermo->findChildren<QWidget *>(QStringLiteral("scadenzeF24PagatoRiga")).size(), 1);
    }

    // Both answers to a failed upload: trying again must end with a record that has its file,
    // going on without must end with a record that has no path.
    void caricamentoFallito_data()
    {
        QTest::addColumn<bool>("riprova");
        QTest::newRow("riprova e il file resta") << true;
        QTest::newRow("salva senza file") << false;
    }
    void caricamentoFallito()
    {
        QFETCH(bool, riprova);
        vt_test::SchermoFixture s(kAdessoSchermo);
        s.fx->functionsEngine->setLettoreF24(LettoreF24::leggi);
        apriSchermo(s);
        // The fault hits a single upload. In the first row the second attempt goes through, hence
        // the 2 calls expected at the end; in the other row no second attempt is made and the
        // count stays at 1.
        s.fx->objects->faults.fail(QStringLiteral("upload"), QStringLiteral("unknown"));
        s.fx->device.fileDialogs->picks.push_back(
            PickedFile{QStringLiteral("quietanza.pdf"), QString(), modulo_f24_test::moduloUnaPagina()});
        trovaSchermo(s, QStringLiteral("scadenzeImportaF24"))->click();
        trovaSchermo<QAbstractButton>(s, QStringLiteral("scadenzeGiaPagato"))->click();
        QPushButton *scelta = trovaSchermo(s, riprova ? QStringLiteral("scadenzeCaricamentoRiprova")
                                                      : QStringLiteral("scadenzeCaricamentoSenzaFile"));
        QVERIFY(scelta);
        QVERIFY(f24Salvati(s).isEmpty()); // nothing stored while the user decides
        scelta->click();
        QVERIFY(snackSchermo(s, riprova ? QStringLiteral("F24 importato: ")
                                        : QStringLiteral("F24 memorizzato senza il file")));
        const QList<F24Pagamento> salvati = f24Salvati(s);
        QCOMPARE(salvati.size(), 1);
        // One comparison serves both rows: a path is present exactly when the user chose to try
        // again.
        QCOMPARE(salvati.first().filePath.has_value(), riprova);
        QCOMPARE(s.fx->objects->faults.calls(QStringLiteral("upload")), riprova ? 2 : 1);
    }

    // Cancelling the question about payment must stop the import although a file has already been
    // picked: no function is called, nothing is uploaded and nothing is stored.
    void annullaLaDomandaNonLeggeNulla()
    {
        vt_test::SchermoFixture s(kAdessoSchermo);
        s.fx->functionsEngine->setLettoreF24(LettoreF24::leggi);
        apriSchermo(s);
        s.fx->device.fileDialogs->picks.push_back(
            PickedFile{QStringLiteral("quietanza.pdf"), QString(), modulo_f24_test::moduloUnaPagina()});
        trovaSchermo(s, QStringLiteral("scadenzeImportaF24"))->click();
        trovaSchermo(s, QStringLiteral("scadenzePagatoAnnulla"))->click();
        // A condition that is never true makes the helper use up its 8 turns, moving the clock by
        // 2,000. Work started by mistake gets the time to show itself before its absence is
        // checked.
        avanzaSchermo(
            s, [] { return false; }, 8);
        QVERIFY(f24Salvati(s).isEmpty());
        QVERIFY(s.fx->functions->log.isEmpty());
        QCOMPARE(s.fx->objects->faults.calls(QStringLiteral("upload")), 0);
    }

    // Follows one form through both states: stored as still to be paid, listed as overdue, then
    // marked paid and gone from that card. The date proposed at each step is the one read from the
    // form, 16 June, and not today's.
    void daPagarePoiPagato()
    {
        vt_test::SchermoFixture s(kAdessoSchermo);
        s.fx->functionsEngine->setLettoreF24(LettoreF24::leggi);
        auto *schermo = apriSchermo(s);
        s.fx->device.fileDialogs->picks.push_back(
            PickedFile{QStringLiteral("f24.pdf"), QString(), modulo_f24_test::moduloUnaPagina()});
        trovaSchermo(s, QStringLiteral("scadenzeImportaF24"))->click();
        trovaSchermo<QAbstractButton>(s, QStringLiteral("scadenzeDevoAncora"))->click();
        // The date read from the form is proposed; "Conferma" takes it.
        QPushButton *conferma = trovaSchermo(s, QStringLiteral("scadenzeConfermaConferma"));
        QVERIFY(conferma && conferma->isEnabled());
        QCOMPARE(trovaSchermo(s, QStringLiteral("scadenzeScegliData"))->text(), QStringLiteral("16 giugno 2026"));
        conferma->click();
        QVERIFY(snackSchermo(s, QStringLiteral("F24 da pagare memorizzato: 2.250,00")));
        // The card is built only after the new record has come back to the screen, so it is
        // awaited before its labels are read.
        QVERIFY(
            avanzaSchermo(s, [schermo] { return schermo->findChild<QWidget *>(QStringLiteral("scadenzeDaPagare")); }));
        auto *quando = schermo->findChild<QLabel *>(QStringLiteral("scadenzeF24Quando"));
        // From 16 June to the fixture's 20 June there are 4 days, and the text counts them.
        QCOMPARE(quando->text(), QStringLiteral("Scaduto il 16 giugno — 4 giorni fa"));
        QCOMPARE(schermo->findChild<QWidget *>(QStringLiteral("scadenzeDaPagare"))->property("scaduti").toInt(), 1);

        schermo->findChild<QPushButton *>(QStringLiteral("scadenzeF24SegnaPagato"))->click();
        // The payment date starts from the form's due date, so confirming without touching it
        // records 16 June.
        QCOMPARE(trovaSchermo(s, QStringLiteral("scadenzeVersatoIl"))->text(),
                 QStringLiteral("Versato il 16 giugno 2026"));
        trovaSchermo(s, QStringLiteral("scadenzeDataVersamentoConferma"))->click();
        QVERIFY(snackSchermo(s, QStringLiteral("Segnato come pagato. Non ti avviso più per questo F24.")));
        // The card held just this form, so it must disappear altogether and not stay on the page
        // empty.
        QVERIFY(
            avanzaSchermo(s, [schermo] { return !schermo->findChild<QWidget *>(QStringLiteral("scadenzeDaPagare")); }));
        const QList<F24Pagamento> salvati = f24Salvati(s);
        QVERIFY(salvati.first().pagato);
    }

    // When the reading gives no date, the form cannot be stored until the user picks one: the
    // confirm button stays disabled, and a total of 100 alone does not enable it.
    void scadenzaNonLettaSiSceglie()
    {
        vt_test::SchermoFixture s(kAdessoSchermo);
        // A form whose reading gives a total and no date.
        s.fx->functionsEngine->setLettoreF24([](const QByteArray &) -> std::optional<QVariantMap> {
            return QVariantMap{{QStringLiteral("tributi"), QVariantList()}, {QStringLiteral("totale"), 100.0}};
        });
        apriSchermo(s);
        // A few bytes are enough as a file, because the reader installed above ignores its
        // argument and gives a fixed answer.
        s.fx->device.fileDialogs->picks.push_back(PickedFile{QStringLiteral("f24.pdf"), QString(), "%PDF-1.4"});
        trovaSchermo(s, QStringLiteral("scadenzeImportaF24"))->click();
        trovaSchermo<QAbstractButton>(s, QStringLiteral("scadenzeDevoAncora"))->click();
        QPushButton *conferma = trovaSchermo(s, QStringLiteral("scadenzeConfermaConferma"));
        QVERIFY(!conferma->isEnabled());
        QCOMPARE(trovaSchermo(s, QStringLiteral("scadenzeScegliData"))->text(), QStringLiteral("Scegli la data"));
        trovaSchermo(s, QStringLiteral("scadenzeScegliData"))->click();
        // The picker starts inside its range (today) and "OK" takes that day.
        QPushButton *ok = trovaSchermo(s, QStringLiteral("vtDatePickerOk"));
        QVERIFY(ok);
        ok->click();
        // The pointer taken before the picker opened is used again: the confirmation dialog must
        // survive under the picker and only change its state.
        QVERIFY(avanzaSchermo(s, [conferma] { return conferma->isEnabled(); }));
        conferma->click();
        QVERIFY(snackSchermo(s, QStringLiteral("F24 da pagare memorizzato: 100,00")));
        // Nothing was selected in the picker, so the stored date has to be its starting day, 20
        // June.
        QCOMPARE(f24Salvati(s).first().data.date(), kAdessoSchermo.date());
    }

    // A total of 0 with no lines counts as a form that could not be read. The import stops with a
    // message before the upload, so neither a record nor an unreferenced file is left behind.
    void totaleNonLettoNonSalvaNulla()
    {
        vt_test::SchermoFixture s(kAdessoSchermo);
        s.fx->functionsEngine->setLettoreF24([](const QByteArray &) -> std::optional<QVariantMap> {
            return QVariantMap{{QStringLiteral("tributi"), QVariantList()}, {QStringLiteral("totale"), 0}};
        });
        apriSchermo(s);
        s.fx->device.fileDialogs->picks.push_back(PickedFile{QStringLiteral("f24.pdf"), QString(), "%PDF-1.4"});
        trovaSchermo(s, QStringLiteral("scadenzeImportaF24"))->click();
        trovaSchermo<QAbstractButton>(s, QStringLiteral("scadenzeGiaPagato"))->click();
        QVERIFY(snackSchermo(s, QStringLiteral("Importo F24 non rilevato.")));
        QVERIFY(f24Salvati(s).isEmpty());
        QCOMPARE(s.fx->objects->faults.calls(QStringLiteral("upload")), 0);
    }

    // Three attempts on the same form: cancelled, failed and successful. The record goes first and
    // the file after it, so that a failure halfway never leaves a record whose file has been
    // deleted.
    void eliminaChiedePrimaPoiRecordEFile()
    {
        vt_test::SchermoFixture s(kAdessoSchermo);
        pagatoConFile(s, QDateTime(QDate(2026, 6, 16), QTime(0, 0)), 100, {tributoSchermo("1792", 100, "Erario")},
                      "%PDF");
        auto *schermo = apriSchermo(s);
        // The delete button belongs to the form's row, so the page must have the form before the
        // button is looked up without waiting.
        QVERIFY(avanzaSchermo(s, [schermo] { return schermo->calendario().pagati.size() == 1; }));

        // A paid form is asked about too: "Annulla" keeps it.
        schermo->findChild<QToolButton *>(QStringLiteral("scadenzeF24Elimina"))->click();
        trovaSchermo(s, QStringLiteral("vtConfermaAnnulla"))->click();
        // Four idle turns give a delete that was started despite "Annulla" the time to reach the
        // store.
        avanzaSchermo(
            s, [] { return false; }, 4);
        QCOMPARE(f24Salvati(s).size(), 1);

        // A failed record delete is told, and the file stays.
        s.fx->store.faults().failWith(FaultInjectingStore::Commit, s.percorso(QStringLiteral("f24")),
                                      QStringLiteral("unavailable"), 1);
        // The commit fault set just above is limited to one failure: it is used up by this
        // attempt, and the next one goes through without clearing it.
        schermo->findChild<QToolButton *>(QStringLiteral("scadenzeF24Elimina"))->click();
        trovaSchermo(s, QStringLiteral("vtConfermaAzione"))->click();
        QVERIFY(snackSchermo(s, QStringLiteral("Eliminazione non riuscita: ")));
        QCOMPARE(f24Salvati(s).size(), 1);
        QVERIFY(s.fx->objectsEngine->getFor(s.fx->uid, QStringLiteral("f24/f24_1.pdf")));
        // The file still being there could also mean that its removal failed. No call at all
        // proves that it was not even tried once the record could not be deleted.
        QCOMPARE(s.fx->objects->faults.calls(QStringLiteral("remove")), 0);

        schermo->findChild<QToolButton *>(QStringLiteral("scadenzeF24Elimina"))->click();
        trovaSchermo(s, QStringLiteral("vtConfermaAzione"))->click();
        // Record and file go in two steps, so both conditions are awaited together; checking right
        // after the record has gone could still find the file.
        QVERIFY(avanzaSchermo(
            s, [&] { return f24Salvati(s).isEmpty() && !s.fx->objectsEngine->getFor(s.fx->uid, "f24/f24_1.pdf"); }));
    }

    // Text that is not a number shows an error and stores nothing, and the same dialog then
    // accepts an amount with the Italian decimal comma.
    void versamentoAMano()
    {
        vt_test::SchermoFixture s(kAdessoSchermo);
        apriSchermo(s);
        trovaSchermo(s, QStringLiteral("scadenzeAggiungiMano"))->click();
        auto *campo = trovaSchermo<QLineEdit>(s, QStringLiteral("scadenzeManoImporto"));
        QVERIFY(campo);
        QTest::keyClicks(campo, QStringLiteral("abc"));
        trovaSchermo(s, QStringLiteral("scadenzeManoRegistra"))->click();
        auto *errore = trovaSchermo<QLabel>(s, QStringLiteral("scadenzeManoErrore"));
        QVERIFY(errore);
        QCOMPARE(errore->text(), QStringLiteral("Inserisci un importo valido."));
        QVERIFY(f24Salvati(s).isEmpty());
        // The dialog stays with the text typed: the user corrects it.
        campo->clear();
        QTest::keyClicks(campo, QStringLiteral("12,50"));
        trovaSchermo(s, QStringLiteral("scadenzeManoRegistra"))->click();
        QVERIFY(snackSchermo(s, QStringLiteral("Versamento di 12,50")));
        const QList<F24Pagamento> salvati = f24Salvati(s);
        QCOMPARE(salvati.size(), 1);
        // "12,50" is read as 12.5, not as 1250 or 12. The value is exact in binary, so it can be
        // compared directly.
        QCOMPARE(salvati.first().totale, 12.5);
        QVERIFY(salvati.first().pagato);
        QCOMPARE(salvati.first().tributi.size(), 1);
        // A payment typed by hand has no lines to read, so it gets a single one: here section INPS
        // with a dash as its code. Having a line lets the payment count for a category.
        QCOMPARE(salvati.first().tributi.first().sezione.value_or(QString()), QStringLiteral("INPS"));
        QCOMPARE(salvati.first().tributi.first().codice, QStringLiteral("—"));
        QVERIFY(!salvati.first().filePath);
    }

    // The form's line is 1,000 but only 800 left the account, so the detail must explain the
    // remaining 200,00 as compensation. The original is then opened from the same detail.
    void dettaglioEOriginale()
    {
        vt_test::SchermoFixture s(kAdessoSchermo);
        pagatoConFile(s, QDateTime(QDate(2026, 6, 16), QTime(0, 0)), 800, {tributoSchermo("1792", 1000, "Erario")},
                      modulo_f24_test::moduloUnaPagina());
        auto *schermo = apriSchermo(s);
        QVERIFY(avanzaSchermo(
            s, [schermo] { return schermo->findChild<QAbstractButton *>(QStringLiteral("scadenzeF24Apri")); }));
        schermo->findChild<QAbstractButton *>(QStringLiteral("scadenzeF24Apri"))->click();
        auto *box = trovaSchermo<QWidget>(s, QStringLiteral("scadenzeDettaglioCompensazione"));
        QVERIFY(box);
        QStringList testi;
        for (QLabel *l : box->findChildren<QLabel *>())
            testi << l->text();
        QVERIFY(testi.join(QLatin1Char(' ')).contains(QStringLiteral("la differenza di 200,00")));
        trovaSchermo(s, QStringLiteral("scadenzeApriOriginale"))->click();
        auto *viewer = trovaSchermo<DocumentoViewerScreen>(s, QStringLiteral("documentoViewerScreen"));
        QVERIFY(viewer);
        // The viewer appears before its document has been fetched; the preview inside it can be
        // looked for only once it says it has loaded.
        QVERIFY(avanzaSchermo(s, [viewer] { return viewer->caricato(); }));
        QVERIFY(viewer->findChild<PdfAnteprimaScreen *>());
        QCOMPARE(viewer->titolo(), QStringLiteral("F24 del 16 giugno 2026"));
    }

    // The record exists but its file does not. The detail opens all the same, with the label for a
    // form without lines, and the failure shows only when the original is asked for.
    void originaleSparito()
    {
        vt_test::SchermoFixture s(kAdessoSchermo);
        pagatoConFile(s, QDateTime(QDate(2026, 6, 16), QTime(0, 0)), 100, {}, "%PDF");
        // Removing the objects after the record was stored leaves a filePath that points to
        // nothing, which is the case wanted here.
        s.fx->objectsEngine->removeAllOf(s.fx->uid);
        auto *schermo = apriSchermo(s);
        QVERIFY(avanzaSchermo(
            s, [schermo] { return schermo->findChild<QAbstractButton *>(QStringLiteral("scadenzeF24Apri")); }));
        schermo->findChild<QAbstractButton *>(QStringLiteral("scadenzeF24Apri"))->click();
        QVERIFY(trovaSchermo<QLabel>(s, QStringLiteral("scadenzeDettaglioNessunaRiga")));
        trovaSchermo(s, QStringLiteral("scadenzeApriOriginale"))->click();
        auto *testo = trovaSchermo<QLabel>(s, QStringLiteral("documentoErroreTesto"));
        QVERIFY(testo);
        // The label can exist before it has its message, so the text is awaited and not just the
        // widget.
        QVERIFY(avanzaSchermo(s, [testo] { return !testo->text().isEmpty(); }));
        QCOMPARE(testo->text(), QStringLiteral("Il documento non è più in archivio."));
        QVERIFY(trovaSchermo(s, QStringLiteral("documentoRiprova")));
    }

    // If the stream of forms fails, the page shows the error alone: no tiles, since figures worked
    // out without the paid forms would mislead. "Riprova" must then bring the normal page back.
    void flussoCheFallisceConRiprova()
    {
        vt_test::SchermoFixture s(kAdessoSchermo);
        // No number of failures is given, so the fault stays until it is removed with the id
        // returned here.
        const int guasto = s.fx->store.faults().failWith(FaultInjectingStore::Listen, s.percorso(QStringLiteral("f24")),
                                                         QStringLiteral("unavailable"));
        // Shown directly and not through apriSchermo, because the state awaited is the error and
        // not a complete page.
        auto *schermo = s.mostra(new ScadenzeScreen, QSize(1000, 900));
        QVERIFY(
            avanzaSchermo(s, [schermo] { return schermo->findChild<QWidget *>(QStringLiteral("scadenzeErrore")); }));
        QVERIFY(schermo->findChildren<QWidget *>(QStringLiteral("scadenzeTile")).isEmpty());
        // The fault has to go before the click: the retry listens again and would meet it a second
        // time.
        s.fx->store.faults().remove(guasto);
        schermo->findChild<QPushButton *>(QStringLiteral("erroreCaricamentoRiprova"))->click();
        QVERIFY(avanzaSchermo(
            s, [schermo] { return schermo->findChildren<QWidget *>(QStringLiteral("scadenzeTile")).size() == 2; }));
        QVERIFY(!schermo->findChild<QWidget *>(QStringLiteral("scadenzeErrore")));
    }

    // Adding one form must rebuild the page once. More rebuilds would show the same final page, so
    // only the counter can tell.
    void unaRicostruzionePerCambio()
    {
        vt_test::SchermoFixture s(kAdessoSchermo);
        auto *schermo = apriSchermo(s);
        // Idle turns let rebuilds still pending from the opening finish, or they would be counted
        // as caused by the new form.
        avanzaSchermo(
            s, [] { return false; }, 4);
        const int prima = schermo->ricostruzioni();
        F24Pagamento f;
        f.data = QDateTime(QDate(2026, 3, 2), QTime(0, 0));
        f.totale = 10;
        await(F24Service::instance().add(f));
        QVERIFY(avanzaSchermo(s, [schermo] { return schermo->calendario().pagati.size() == 1; }));
        // The wait above ends at the first update. These further turns leave room for a second,
        // unwanted rebuild to happen before the count is compared.
        avanzaSchermo(
            s, [] { return false; }, 4);
        QCOMPARE(schermo->ricostruzioni(), prima + 1);
    }

    // A year of many paid forms: the page is built over several turns of
    // the loop, yet shown whole, its rows in the calendar's order and before
    // the card's two buttons; a form added meanwhile is on the page shown.
    void moltiF24PaginaIntera()
    {
        // Seventy forms, one every two days from 2 January, end on 20 May (2 January plus 138
        // days), all before the fixture's today. Totals from 100 to 169 make the rows distinct, so
        // a row missing or out of place shows in the comparison.
        vt_test::SchermoFixture s(kAdessoSchermo);
        const int quanti = 70;
        for (int i = 0; i < quanti; ++i) {
            F24Pagamento f;
            f.data = QDateTime(QDate(2026, 1, 2).addDays(i * 2), QTime(9, 0));
            f.totale = 100 + i;
            f.pagato = true;
            f.dataNota = true;
            f.tributi = {tributoSchermo(QStringLiteral("1792"), f.totale, QStringLiteral("Erario"))};
            await(F24Service::instance().add(f));
        }
        // Awaited with the default 120 turns and not the 40 of apriSchermo, as this page takes
        // more turns to build.
        auto *schermo = s.mostra(new ScadenzeScreen, QSize(1000, 900));
        QVERIFY(avanzaSchermo(s, [schermo] { return schermo->completo(); }));
        F24Pagamento ultimo;
        ultimo.data = QDateTime(QDate(2026, 6, 1), QTime(9, 0));
        ultimo.totale = 999;
        ultimo.pagato = true;
        ultimo.dataNota = true;
        await(F24Service::instance().add(ultimo));
        // Two conditions, because the calendar can already hold the 71st form while the page on
        // show is still the earlier one; aggiornata() tells that the page has caught up.
        QVERIFY(avanzaSchermo(
            s, [schermo] { return schermo->calendario().pagati.size() == quanti + 1 && schermo->aggiornata(); }));
        scorri(3, 5);

        auto *card = schermo->findChild<GlassCard *>(QStringLiteral("scadenzeF24Pagati"));
        QVERIFY(card && card->isVisible());
        // Rows are read from the layout, whose order is the one seen on the page; the order of
        // findChildren follows the object tree and need not be the same.
        QLayout *l = card->child()->layout();
        QStringList mostrate;
        for (int i = 0; i < l->count(); ++i) {
            QWidget *w = l->itemAt(i)->widget();
            // An item that is a spacer or a nested layout has no widget, hence the null test
            // before the name.
            if (w && w->objectName() == QLatin1String("scadenzeF24PagatoRiga")) {
                QVERIFY(w->isVisible());
                mostrate << w->findChildren<QLabel *>().first()->text();
            }
        }
        QStringList attese;
        // The expected texts come from the calendar in its own order, so the comparison checks
        // number, content and sequence of the rows together.
        for (const F24Pagamento &f : schermo->calendario().pagati)
            attese << euro2(f.totale) + QStringLiteral(" · ") +
                          QLocale().toString(f.data.date(), QStringLiteral("d MMM"));
        QCOMPARE(mostrate, attese);
        QCOMPARE(l->itemAt(l->count() - 2)->widget()->objectName(), QStringLiteral("scadenzeAggiungiMano"));
        QCOMPARE(l->itemAt(l->count() - 1)->widget()->objectName(), QStringLiteral("scadenzeImportaF24"));
        // One page in place, nothing of an earlier one left.
        QCOMPARE(schermo->findChildren<QWidget *>(QStringLiteral("scadenzePagina")).size(), 1);
        // Counted over the whole screen and not just in the card: rows surviving from a page
        // already replaced would push the number above 71.
        QCOMPARE(schermo->findChildren<QWidget *>(QStringLiteral("scadenzeF24PagatoRiga")).size(), quanti + 1);
        QCOMPARE(schermo->findChildren<QWidget *>(QStringLiteral("scadenzeEccedenza")).size(),
                 schermo->calendario().copertura.eccedenze.size());
    }

    // One income of 40,000 in the year is enough for the summary button, which a new user does not
    // have, to appear.
    void prospettoSalvato()
    {
        vt_test::SchermoFixture s(kAdessoSchermo);
        s.fx->store.put(s.percorso(QStringLiteral("incassi/i1")),
                        {{QStringLiteral("importo"), 40000.0},
                         {QStringLiteral("data"), QDateTime(QDate(2026, 2, 1), QTime(9, 0))}});
        auto *schermo = apriSchermo(s);
        QVERIFY(avanzaSchermo(
            s, [schermo] { return schermo->findChild<QPushButton *>(QStringLiteral("scadenzeScaricaProspetto")); }));
        QTemporaryDir dir;
        // The path the simulated dialog will answer with, queued before the click. It lies in a
        // temporary folder that is deleted with its contents when dir goes out of scope.
        s.fx->device.fileDialogs->saves.push_back(dir.filePath(QStringLiteral("prospetto.pdf")));
        schermo->findChild<QPushButton *>(QStringLiteral("scadenzeScaricaProspetto"))->click();
        QVERIFY(avanzaSchermo(s, [&] { return QFile::exists(dir.filePath(QStringLiteral("prospetto.pdf"))); }));
        // The name suggested by the screen is checked in the recorded call, apart from the path
        // chosen: the file is saved as prospetto.pdf whatever the suggestion was.
        QCOMPARE(s.fx->device.fileDialogs->calls.last().suggestedName, QStringLiteral("Vantoro_prospetto_2026.pdf"));
        // The estimate shows its caveat beside the amount.
        QVERIFY(schermo->findChild<QLabel *>(QStringLiteral("scadenzeAvvertenza")));
    }
};

// The moc output is included after the class because Q_OBJECT is used in a .cpp file and not in a
// header.
VT_TEST(ScadenzeScreenTest)
#include "tst_scadenze_screen.moc"
