// The editor's issue, driven as a user would, against a fake e-invoicing
// backend and the embedded store: each step failing in turn, what is stored
// and what the user sees; the pending registration and its retry; the saves
// that must never reserve a second number.
#include "editor_support.h"

#include "functions/fatturapa/fatturapa_xml.h"
#include "models/cliente_anagrafica.h"
#include "screens/accesso/home_shell_desktop.h"
#include "services/anagrafica/anagrafica_service.h"
#include "services/fatture/ordine_date.h"
#include "store/fault_injecting_store.h"
#include "test_registry.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>

using namespace editor_test;

namespace {

// Reads the proposal without taking it, so it can be called freely. On an empty series it gives 1;
// a result of 2 after a test means that number 1 stayed reserved.
int prossimo(const QString &serie = QStringLiteral("fatture"))
{
    return vt_test::await(AnagraficaService::instance().prossimoNumeroProposto(2026, serie));
}

// Counts what is really stored, through the store's admin access and not through the screen, so
// the tests do not rely on what the editor believes it saved.
int quanti(Ambiente &a, const QString &collezione)
{
    return int(
        vt_test::await(a.fx->store.admin().collection(a.utente() + QLatin1Char('/') + collezione).get()).docs.size());
}

// The default line is 1 × 100 at 22%, for a total of 122,00 €. Number and date are left for the
// editor to propose.
ParametriFatturaNuova fattura(QList<RigaFattura> righe = {riga(1, 100, 22)}, ClienteFattura c = cliente())
{
    ParametriFatturaNuova p;
    p.tipo = QStringLiteral("fattura");
    p.cliente = c;
    p.righe = righe;
    return p;
}

} // namespace

// The tests share one pattern: prepare the store and the fake backend, open the editor, press its
// buttons, answer the dialogs, then compare the backend's counters, the stored collections and the
// next number. Together these tell how far an issue got.
class TestEmissione : public QObject {
    Q_OBJECT

    std::unique_ptr<Ambiente> m_amb;
    // Belongs to the window in m_amb, so it is dangling once that window is closed or replaced.
    FatturaNuovaScreen *m_s = nullptr;

    FatturaNuovaScreen *apri(ParametriFatturaNuova p)
    {
        m_s = m_amb->apri(std::move(p));
        // Pressing before these values are read would test a half-loaded form. The activity is
        // required just for fiscal documents. The wait's result is ignored: if something never
        // arrives, the test goes on and fails at a later check.
        finche([&] {
            const FatturaNuovaStato &st = m_s->stato();
            return st.profilo && (st.attivitaId || !st._fiscale()) && st.numeroProposto > 0;
        });
        return m_s;
    }
    void premi(const QString &nome)
    {
        QAbstractButton *b = nullptr;
        // The button is looked up at every press because the editor swaps its buttons, for example
        // "fatturaEmetti" for "fatturaRiprova" while a registration is pending. Waiting for it to
        // be enabled covers the time when the editor is busy.
        QVERIFY2(finche([&] { return (b = m_s->findChild<QAbstractButton *>(nome)) && b->isEnabled(); }),
                 qPrintable(nome));
        b->click();
        scorri();
    }

    // Issues an invoice whose register write fails: the dialog that says so is open.
    void emettiSenzaRegistro(const QString &codice = QStringLiteral("unavailable"))
    {
        apri(fattura());
        // Hits commits to the register alone, so the number reservation and the pending record
        // still get through. It is set without a count and lasts until the test clears it, which
        // makes a retry fail again.
        m_amb->fx->store.faults().failWith(FaultInjectingStore::Commit,
                                           m_amb->utente() + QStringLiteral("/fatture_emesse"), codice);
        premi(QStringLiteral("fatturaEmetti"));
        m_amb->rispondi(QStringLiteral("confermaEmetti"));
        QVERIFY(
            finche([&] { return m_amb->dialogo() == QStringLiteral("Fattura trasmessa, archivio non aggiornato"); }));
    }

private slots:
    void init()
    {
        m_amb = std::make_unique<Ambiente>();
        // The profile and the default activity have to be stored before an editor opens, since
        // apri waits for both to be read.
        m_amb->salvaProfilo(profilo());
        vt_test::await(AnagraficaService::instance().setAttivitaDefault(attivita()));
    }
    void cleanup()
    {
        // Dropped before the window that owns the editor, so no test can start with a stale
        // pointer.
        m_s = nullptr;
        m_amb.reset();
    }

    // Each row stops the issue at one step; the counters and stores show how far it went.
    void passoFallito_data()
    {
        // numeroDopo is the number proposed afterwards: 1 means that none was used, 2 that number
        // 1 is still held by the pending invoice.
        QTest::addColumn<QString>("passo");
        QTest::addColumn<QString>("titolo");
        QTest::addColumn<int>("creazioni");
        QTest::addColumn<int>("numeroDopo");
        QTest::addColumn<int>("sospese"); // reserved and possibly issued: completed later
        QTest::newRow("VIES not confirmed: back to the form") << "vies"
                                                              << "Controllo VIES" << 0 << 1 << 0;
        QTest::newRow("revenue limit: the user reviews") << "soglia"
                                                         << "Attenzione: soglia forfettario" << 0 << 1 << 0;
        QTest::newRow("activity outside the company purpose") << "attivita"
                                                              << "Bloccata" << 0 << 1 << 0;
        // The number is reserved before the backend is called, so a failed reservation leaves
        // creazioni at 0.
        QTest::newRow("number reservation fails") << "riserva"
                                                  << "Errore invio" << 0 << 1 << 0;
        // Silence does not tell whether the invoice went out. The number is kept together with the
        // pending record, so that it cannot be given to another invoice.
        QTest::newRow("backend times out: kept to be asked again") << "timeout"
                                                                   << "Errore invio" << 1 << 2 << 1;
        QTest::newRow("backend fails: kept to be asked again") << "guasto"
                                                               << "Errore invio" << 1 << 2 << 1;
        // A refusal is a definite answer: the backend was called once, yet number 1 is proposed
        // again and nothing stays pending.
        QTest::newRow("service refuses the invoice: nothing kept, the number stays free")
            << "rifiuto"
            << "Errore invio" << 1 << 1 << 0;
    }
    void passoFallito()
    {
        QFETCH(QString, passo);
        QFETCH(QString, titolo);
        QFETCH(int, creazioni);
        QFETCH(int, numeroDopo);
        QFETCH(int, sospese);
        ParametriFatturaNuova p = fattura();
        if (passo == QLatin1String("vies")) {
            // A German customer with a VAT number makes the editor consult VIES, and the function
            // behind that check is made to fail.
            ClienteFattura c = cliente();
            c.nazione = QStringLiteral("DE");
            c.piva = QStringLiteral("DE123456789");
            p = fattura({riga(1, 100, 0, QStringLiteral("N3.2"))}, c);
            m_amb->fx->functions->faults.fail(QStringLiteral("verificaVies"), QStringLiteral("unavailable"));
        } else if (passo == QLatin1String("soglia")) {
            // Replaces the ordinary profile written by init. 84,000 already collected plus this
            // invoice of 2,000 makes 86,000, above the limit of 85,000.
            m_amb->salvaProfilo(profilo(TipoSoggetto::forfettario));
            m_amb->fx->store.put(m_amb->utente() + QStringLiteral("/incassi/i1"),
                                 {{QStringLiteral("importo"), 84000.0},
                                  {QStringLiteral("data"), QDateTime(QDate(2026, 2, 1), QTime(12, 0))}});
            p = fattura({riga(1, 2000, 0, QStringLiteral("N2.2"))});
        } else if (passo == QLatin1String("riserva")) {
            // Reservations are written under /meta, so failing the commits there stops the issue
            // just before the send.
            m_amb->fx->store.faults().failWith(FaultInjectingStore::Commit, m_amb->utente() + QStringLiteral("/meta"),
                                               QStringLiteral("unavailable"));
        } else if (passo == QLatin1String("timeout")) {
            m_amb->backend->tempoScaduto = true;
        } else if (passo == QLatin1String("guasto")) {
            m_amb->backend->fallisci = QStringLiteral("Servizio giù");
        } else if (passo == QLatin1String("rifiuto")) {
            m_amb->backend->rifiuta = QStringLiteral("Cessionario non valido");
        }
        // The other cases are prepared before the editor opens. The activity case changes the
        // profile afterwards, which proves that the issue does not rely on the copy read at
        // opening.
        apri(p);
        if (passo == QLatin1String("attivita")) {
            // The purpose changed after the editor opened: the issue reads it afresh.
            ProfiloFiscale pr = profilo();
            // The purpose now lists activity 1 alone, while the editor has selected activity 0.
            pr.oggettoSociale = {attivita(1)};
            m_amb->salvaProfilo(pr);
        }
        premi(QStringLiteral("fatturaEmetti"));
        // The VIES and revenue checks come before the confirmation and stop the issue there. The
        // other cases have to be confirmed first.
        if (passo != QLatin1String("vies") && passo != QLatin1String("soglia")) {
            QCOMPARE(m_amb->dialogo(), QStringLiteral("Emettere la fattura?"));
            QVERIFY(m_amb->testoDialogo().endsWith(QStringLiteral("Totale: 122,00\u00a0€")));
            // Outside production the confirmation says that nothing reaches SdI.
            QVERIFY(
                m_amb->testoDialogo().startsWith(QStringLiteral("Ambiente sandbox: non verrà trasmessa allo SdI.")));
            m_amb->rispondi(QStringLiteral("confermaEmetti"));
        }
        QVERIFY(finche([&] { return m_amb->dialogo() == titolo; }));
        if (passo == QLatin1String("soglia"))
            QVERIFY2(m_amb->testoDialogo().contains(QStringLiteral("circa 86.000,00\u00a0€, oltre il limite di "
                                                                   "85.000,00\u00a0€")),
                     qPrintable(m_amb->testoDialogo()));
        if (passo == QLatin1String("timeout"))
            QVERIFY(m_amb->testoDialogo().contains(QStringLiteral("non ha risposto in tempo")));
        if (passo == QLatin1String("rifiuto"))
            QVERIFY(m_amb->testoDialogo().contains(QStringLiteral("Cessionario non valido")));
        // Each kind of stop has its own way back: both questions are answered with the choice that
        // returns to the form, and plain messages just have an OK.
        m_amb->rispondi(passo == QLatin1String("vies")     ? QStringLiteral("viesCorreggi")
                        : passo == QLatin1String("soglia") ? QStringLiteral("sogliaRivedo")
                                                           : QStringLiteral("vtMessaggioOk"));
        // The faults must not affect the reads used by the checks that follow.
        m_amb->fx->store.faults().clear();
        QCOMPARE(m_amb->backend->creazioni, creazioni);
        QCOMPARE(prossimo(), numeroDopo);
        // Whatever the step, neither the register nor the archive may hold a trace of an invoice
        // that was not accepted.
        QCOMPARE(quanti(*m_amb, QStringLiteral("fatture_emesse")), 0);
        QCOMPARE(quanti(*m_amb, QStringLiteral("fatture")), 0);
        QCOMPARE(quanti(*m_amb, QStringLiteral("registrazioni_sospese")), sospese);
        // The editor's own view of the pending invoice has to agree with the stored record.
        QCOMPARE(m_s->registrazioneSospesa().has_value(), sospese == 1);
        // The form keeps what the user wrote.
        QCOMPARE(m_s->stato().denominazione, p.cliente->denominazione);
        QCOMPARE(m_s->stato().righe.size(), 1);
        // A busy flag left on after an error would lock the user out of correcting and trying
        // again.
        QVERIFY(!m_s->stato().busy);
    }

    // A refused invoice leaves its number free: corrected, it goes out with
    // that same number, and only then the number is used.
    void numeroLiberoFinoAllAccettazione()
    {
        // With number 1 already taken the editor proposes 2, so "the same number again" cannot be
        // confused with a numbering that restarted at 1.
        vt_test::await(AnagraficaService::instance().riservaNumero(1, 2026, QStringLiteral("fatture")));
        apri(fattura());
        QCOMPARE(m_s->stato().numero, QStringLiteral("2"));
        m_amb->backend->rifiuta = QStringLiteral("Manca il CAP del cliente.");
        premi(QStringLiteral("fatturaEmetti"));
        m_amb->rispondi(QStringLiteral("confermaEmetti"));
        QVERIFY(finche([&] { return m_amb->dialogo() == QStringLiteral("Errore invio"); }));
        QVERIFY(m_amb->testoDialogo().contains(QStringLiteral("Manca il CAP del cliente.")));
        m_amb->rispondi(QStringLiteral("vtMessaggioOk"));
        // Checks both sides: the numbering offers 2 again, and the form still shows 2 without
        // being reopened.
        QCOMPARE(prossimo(), 2);
        QCOMPARE(m_s->stato().numero, QStringLiteral("2"));

        m_amb->backend->rifiuta.clear();
        premi(QStringLiteral("fatturaEmetti"));
        m_amb->rispondi(QStringLiteral("confermaEmetti"));
        QVERIFY(finche([&] { return m_amb->dialogo() == QStringLiteral("Inviata ✓"); }));
        m_amb->rispondi(QStringLiteral("inviataNo"));
        // last() is the second send. Number 2 was refused and then accepted, and just the
        // acceptance moves the proposal to 3.
        QCOMPARE(m_amb->backend->payload.last().value(QStringLiteral("numero")).toString(), QStringLiteral("2"));
        QCOMPARE(prossimo(), 3);
    }

    void emessaERegistrata()
    {
        apri(fattura());
        premi(QStringLiteral("fatturaEmetti"));
        m_amb->rispondi(QStringLiteral("confermaEmetti"));
        QVERIFY(finche([&] { return m_amb->dialogo() == QStringLiteral("Inviata ✓"); }));
        // "sent" is the status answered by creaFinta, so this also shows that the backend's reply
        // is read and reported.
        QVERIFY(m_amb->testoDialogo().startsWith(
            QStringLiteral("Fattura elettronica n. 1 inviata correttamente (stato SdI: sent).")));
        m_amb->rispondi(QStringLiteral("inviataNo"));
        QCOMPARE(m_amb->backend->creazioni, 1);
        QCOMPARE(m_amb->backend->payload.first().value(QStringLiteral("numero")).toString(), QStringLiteral("1"));
        QCOMPARE(quanti(*m_amb, QStringLiteral("fatture_emesse")), 1);
        // Outside the flat-rate regime the archive gets its mirror.
        const DocumentSnapshot arch = m_amb->fx->store.read(m_amb->utente() + QStringLiteral("/fatture/em_2026_1"));
        QVERIFY(arch.exists());
        // The archive holds the gross amount: 100 plus 22% is 122.
        QCOMPARE(arch.data().value(QStringLiteral("importo")).toDouble(), 122.0);
        // A fresh form with the next number.
        QVERIFY(finche([&] { return m_s->stato().numero == QLatin1String("2"); }));
        // The customer and the lines are emptied, while the country goes back to its default IT
        // and not to an empty text.
        QVERIFY(m_s->stato().denominazione.isEmpty());
        QVERIFY(m_s->stato().righe.isEmpty());
        QCOMPARE(m_s->stato().nazione, QStringLiteral("IT"));
        // The widget is checked besides the state, because the two could drift apart on a reset.
        QCOMPARE(m_s->findChild<QLineEdit *>(QStringLiteral("fatturaDenominazione"))->text(), QString());
    }

    // The form that resets for the next invoice gets the note a freshly
    // opened one shows: the prefill's, or "Saldo fattura n." with the new number.
    void notaDelModuloSuccessivo_data()
    {
        // allApertura is the note shown for invoice 1, dopo the one shown after the reset for
        // invoice 2.
        QTest::addColumn<QString>("prefill");
        QTest::addColumn<QString>("allApertura");
        QTest::addColumn<QString>("dopo");
        QTest::addColumn<bool>("convertito");
        QTest::newRow("no note given") << QString() << QStringLiteral("Saldo fattura n. 1")
                                       << QStringLiteral("Saldo fattura n. 2") << false;
        // A note of this form is recognised as generated and gets the current number: 9 becomes 1
        // at opening and 2 after the issue.
        QTest::newRow("a balance note of an older number")
            << QStringLiteral("Saldo fattura n. 9") << QStringLiteral("Saldo fattura n. 1")
            << QStringLiteral("Saldo fattura n. 2") << false;
        QTest::newRow("a note of the user's own")
            << QStringLiteral("Consulenza di marzo") << QStringLiteral("Consulenza di marzo")
            << QStringLiteral("Consulenza di marzo") << false;
        // This note is shown untouched for the quote's own invoice. The following invoice has no
        // link with the quote, so it gets the standard note.
        QTest::newRow("a converted quote's note stays with it")
            << QStringLiteral("Rif. preventivo n. 7") << QStringLiteral("Rif. preventivo n. 7")
            << QStringLiteral("Saldo fattura n. 2") << true;
    }
    void notaDelModuloSuccessivo()
    {
        QFETCH(QString, prefill);
        QFETCH(QString, allApertura);
        QFETCH(QString, dopo);
        QFETCH(bool, convertito);
        ParametriFatturaNuova p = fattura();
        // Leaves the field unset for the first row: no note given is not the same as an empty
        // note.
        if (!prefill.isEmpty())
            p.note = prefill;
        // No document with this id is stored: the id alone marks the invoice as a conversion,
        // which is all that the note depends on.
        if (convertito)
            p.documentoOrigineId = QStringLiteral("prev7");
        apri(p);
        QCOMPARE(m_s->stato().note, allApertura);
        premi(QStringLiteral("fatturaEmetti"));
        m_amb->rispondi(QStringLiteral("confermaEmetti"));
        QVERIFY(finche([&] { return m_amb->dialogo() == QStringLiteral("Inviata ✓"); }));
        m_amb->rispondi(QStringLiteral("inviataNo"));
        // The new number and the emptied customer do not have to appear together, so the test
        // waits until both are there before it reads the note.
        QVERIFY(
            finche([&] { return m_s->stato().numero == QLatin1String("2") && m_s->stato().denominazione.isEmpty(); }));
        scorri();
        QCOMPARE(m_s->stato().note, dopo);
        QCOMPARE(m_s->findChild<QPlainTextEdit *>(QStringLiteral("fatturaNote"))->toPlainText(), dopo);
    }

    // A flat-rate user's paid invoices live only in the register: they count
    // towards the revenue limit as the money received.
    void sogliaConLeFattureDelRegistroPagate()
    {
        m_amb->salvaProfilo(profilo(TipoSoggetto::forfettario));
        m_amb->fx->store.put(
            m_amb->utente() + QStringLiteral("/incassi/i1"),
            {{QStringLiteral("importo"), 150.0}, {QStringLiteral("data"), QDateTime(QDate(2026, 2, 1), QTime(12, 0))}});
        // 800 + 926.50 + 500 makes 2,226.50. With the 150 collected and the new 84,000 the total
        // is 86,376.50, the figure quoted in the dialog. Leaving the register out would give
        // 84,150, under the limit and without a warning.
        const QList<std::pair<QString, double>> pagate{{"1", 800.0}, {"2", 926.5}, {"3", 500.0}};
        for (const auto &[numero, totale] : pagate)
            m_amb->fx->store.put(m_amb->utente() + QStringLiteral("/fatture_emesse/e") + numero,
                                 {{QStringLiteral("numero"), numero},
                                  {QStringLiteral("data"), QDateTime(QDate(2026, 1, 15), QTime(12, 0))},
                                  {QStringLiteral("imponibile"), totale},
                                  {QStringLiteral("imposta"), 0.0},
                                  {QStringLiteral("totale"), totale},
                                  {QStringLiteral("tipoDocumento"), QStringLiteral("TD01")},
                                  {QStringLiteral("pagata"), true},
                                  {QStringLiteral("dataPagamento"), QDateTime(QDate(2026, 2, 20), QTime(12, 0))}});
        // Keeps the numbering in step with the stored register entries, so the new invoice does
        // not ask for one of their numbers.
        vt_test::await(AnagraficaService::instance().riservaNumero(3, 2026, QStringLiteral("fatture")));
        apri(fattura({riga(1, 84000, 0, QStringLiteral("N2.2"))}));
        premi(QStringLiteral("fatturaEmetti"));
        QVERIFY(finche([&] { return m_amb->dialogo() == QStringLiteral("Attenzione: soglia forfettario"); }));
        QVERIFY2(m_amb->testoDialogo().contains(QStringLiteral("circa 86.376,50\u00a0€, oltre il limite di "
                                                               "85.000,00\u00a0€")),
                 qPrintable(m_amb->testoDialogo()));
        m_amb->rispondi(QStringLiteral("sogliaRivedo"));
        // Choosing to review stops the issue before anything is sent.
        QCOMPARE(m_amb->backend->creazioni, 0);
    }

    // A number dated before an earlier number of its numbering: asked first.
    void dataPrimaDelNumeroPrecedente()
    {
        vt_test::await(AnagraficaService::instance().riservaNumero(1, 2026, QStringLiteral("fatture")));
        // Number 1 is dated 8 March and the new document 5 March, so number 2 would carry an
        // earlier date than number 1.
        m_amb->fx->store.put(m_amb->utente() + QStringLiteral("/fatture_emesse/e1"),
                             {{QStringLiteral("numero"), QStringLiteral("1")},
                              {QStringLiteral("data"), QDateTime(QDate(2026, 3, 8), QTime(12, 0))},
                              {QStringLiteral("tipoDocumento"), QStringLiteral("TD01")},
                              {QStringLiteral("stato"), QStringLiteral("emessa")}});
        ParametriFatturaNuova p = fattura();
        p.data = QDateTime(QDate(2026, 3, 5), QTime(9, 0));
        apri(p);
        QCOMPARE(m_s->stato().numero, QStringLiteral("2"));
        premi(QStringLiteral("fatturaEmetti"));
        QVERIFY(finche([&] { return m_amb->dialogo() == QStringLiteral("Data precedente alla numerazione"); }));
        QVERIFY2(m_amb->testoDialogo().startsWith(QStringLiteral("Il numero 1 è stato emesso il 08/03/2026, dopo il "
                                                                 "05/03/2026 di questo documento.")),
                 qPrintable(m_amb->testoDialogo()));
        // Going back to correct sends nothing and leaves the editor ready for another press.
        m_amb->rispondi(QStringLiteral("ordineDateCorreggo"));
        scorri();
        QCOMPARE(m_amb->backend->creazioni, 0);

        premi(QStringLiteral("fatturaEmetti"));
        // The earlier answer is not remembered: as long as the date is unchanged, every press asks
        // again.
        QVERIFY(finche([&] { return m_amb->dialogo() == QStringLiteral("Data precedente alla numerazione"); }));
        // Accepting the date does not replace the normal confirmation, which follows as a second
        // question.
        m_amb->rispondi(QStringLiteral("ordineDateEmetti"));
        m_amb->rispondi(QStringLiteral("confermaEmetti"));
        QVERIFY(finche([&] { return m_amb->dialogo() == QStringLiteral("Inviata ✓"); }));
        m_amb->rispondi(QStringLiteral("inviataNo"));
        QCOMPARE(m_amb->backend->creazioni, 1);
    }

    void ordineDelleDate_data()
    {
        // fuoriOrdine is true just for a lower number with a later day in the same numbering. The
        // other rows change one condition at a time.
        QTest::addColumn<QString>("numero");
        QTest::addColumn<QDate>("data");
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<bool>("fuoriOrdine");
        // This document: no. 5 of 10 March 2026, an invoice.
        QTest::newRow("a lower number dated later") << "3" << QDate(2026, 3, 12) << "TD01" << true;
        QTest::newRow("a lower number on the same day") << "3" << QDate(2026, 3, 10) << "TD01" << false;
        QTest::newRow("a lower number dated earlier") << "3" << QDate(2026, 3, 1) << "TD01" << false;
        QTest::newRow("a higher number dated later") << "7" << QDate(2026, 3, 12) << "TD01" << false;
        QTest::newRow("a credit note has its own numbering") << "3" << QDate(2026, 3, 12) << "TD04" << false;
        // "3/A" cannot be compared with 5 as a whole number, so it is passed over and does not
        // count as lower.
        QTest::newRow("a number that is not whole") << "3/A" << QDate(2026, 3, 12) << "TD01" << false;
    }
    void ordineDelleDate()
    {
        QFETCH(QString, numero);
        QFETCH(QDate, data);
        QFETCH(QString, tipo);
        QFETCH(bool, fuoriOrdine);
        // The entry is set at 18:00 and the document at 09:00. The row with the same day therefore
        // proves that days are compared and not times.
        const QVariantMap voce{{QStringLiteral("numero"), numero},
                               {QStringLiteral("data"), QDateTime(data, QTime(18, 0))},
                               {QStringLiteral("tipoDocumento"), tipo}};
        const auto trovato = ordine_date::trova({voce}, QDateTime(QDate(2026, 3, 10), QTime(9, 0)), 5, false);
        QCOMPARE(trovato.has_value(), fuoriOrdine);
    }

    // The editor stays open after converting a quote: the next invoices are
    // new ones and leave the quote pointing at the first.
    void preventivoConvertitoDallaPrimaSola()
    {
        // The quote has to exist in the store for this test, because the conversion is written
        // back to it.
        m_amb->fx->store.put(m_amb->utente() + QStringLiteral("/documenti/q1"),
                             {{QStringLiteral("tipo"), QStringLiteral("preventivo")},
                              {QStringLiteral("stato"), QStringLiteral("inviato")},
                              {QStringLiteral("numero"), QStringLiteral("P-1")}});
        ParametriFatturaNuova p = fattura();
        p.documentoOrigineId = QStringLiteral("q1");
        apri(p);
        // One full issue, from the button to the closed success dialog. A failed check in here
        // leaves the lambda and not the test, so the comparisons after each call are what catches
        // it.
        const auto emetti = [&] {
            premi(QStringLiteral("fatturaEmetti"));
            m_amb->rispondi(QStringLiteral("confermaEmetti"));
            QVERIFY(finche([&] { return m_amb->dialogo() == QStringLiteral("Inviata ✓"); }));
            m_amb->rispondi(QStringLiteral("inviataNo"));
        };
        emetti();
        const auto preventivo = [&] {
            return m_amb->fx->store.read(m_amb->utente() + QStringLiteral("/documenti/q1")).data();
        };
        QCOMPARE(preventivo().value(QStringLiteral("stato")).toString(), QStringLiteral("convertito"));
        QCOMPARE(preventivo().value(QStringLiteral("fatturaNumero")).toString(), QStringLiteral("1"));
        // The editor forgets the quote after the first issue. If the id stayed, every later
        // invoice would convert the quote again and overwrite its fatturaNumero.
        QVERIFY(!m_s->stato().parametri.documentoOrigineId);

        for (const QString &numero : {QStringLiteral("2"), QStringLiteral("3")}) {
            // The form must have been reset for the next number before it is filled, otherwise the
            // reset would wipe the new values.
            QVERIFY(finche([&] { return m_s->stato().numero == numero; }));
            ClienteAnagrafica c;
            c.denominazione = cliente().denominazione;
            c.piva = cliente().piva;
            c.indirizzo = cliente().indirizzo;
            c.cap = cliente().cap;
            c.comune = cliente().comune;
            c.provincia = cliente().provincia;
            c.nazione = cliente().nazione;
            // Fills the customer the way a picked suggestion does, since the reset form is empty.
            m_s->_applicaSuggerimento(c);
            m_s->findChild<QAbstractButton *>(QStringLiteral("fatturaAggiungiRiga"))->click();
            scorri();
            // Waits for a field of the dialog on top. It gives nullptr when the field never
            // appears.
            const auto nelModale = [&](const QString &nome) {
                QLineEdit *w = nullptr;
                finche([&] { return m_amb->modale() && (w = m_amb->modale()->findChild<QLineEdit *>(nome)); });
                return w;
            };
            nelModale(QStringLiteral("rigaDescrizione"))->setText(QStringLiteral("Manutenzione"));
            nelModale(QStringLiteral("rigaPrezzo"))->setText(QStringLiteral("100"));
            m_amb->modale()->findChild<QPushButton *>(QStringLiteral("rigaAggiungi"))->click();
            QVERIFY(finche([&] { return m_s->stato().righe.size() == 1; }));
            // Adding a line can bring up an offer to save it in the price list. It has to be
            // declined, or it would cover the dialogs of the next issue.
            if (m_amb->dialogo() == QStringLiteral("Salvare nel listino?"))
                m_amb->rispondi(QStringLiteral("listinoNo"));
            emetti();
            QCOMPARE(m_amb->backend->payload.last().value(QStringLiteral("numero")).toString(), numero);
        }
        // Two more invoices have gone out, and the quote still points at number 1.
        QCOMPARE(preventivo().value(QStringLiteral("fatturaNumero")).toString(), QStringLiteral("1"));
    }

    // Transmitted but not registered: never issued again, retried until it succeeds.
    void registrazioneInSospeso()
    {
        emettiSenzaRegistro();
        QVERIFY(m_amb->testoDialogo().startsWith(QStringLiteral("La fattura n. 1 È STATA TRASMESSA allo SdI.")));
        m_amb->rispondi(QStringLiteral("vtMessaggioOk"));
        QVERIFY(m_s->registrazioneSospesa().has_value());
        // With the issue button gone, the user cannot send the same invoice twice; the retry
        // button takes its place.
        QVERIFY(!m_s->findChild<QAbstractButton *>(QStringLiteral("fatturaEmetti")));
        // The pending record is what survives of the transmitted invoice, as the register has no
        // entry yet.
        QCOMPARE(quanti(*m_amb, QStringLiteral("registrazioni_sospese")), 1);
        QCOMPARE(quanti(*m_amb, QStringLiteral("fatture_emesse")), 0);

        // Still failing: the same dialog, nothing sent again.
        premi(QStringLiteral("fatturaRiprova"));
        QVERIFY(
            finche([&] { return m_amb->dialogo() == QStringLiteral("Fattura trasmessa, archivio non aggiornato"); }));
        m_amb->rispondi(QStringLiteral("vtMessaggioOk"));

        // Now the register can be written, and the same button completes the work.
        m_amb->fx->store.faults().clear();
        premi(QStringLiteral("fatturaRiprova"));
        QVERIFY(finche([&] { return m_amb->dialogo() == QStringLiteral("Inviata ✓"); }));
        m_amb->rispondi(QStringLiteral("inviataNo"));
        // Still 1 after two retries: the backend had already answered, so just the writing is
        // repeated.
        QCOMPARE(m_amb->backend->creazioni, 1);
        QCOMPARE(quanti(*m_amb, QStringLiteral("fatture_emesse")), 1);
        QCOMPARE(quanti(*m_amb, QStringLiteral("registrazioni_sospese")), 0);
        // The pending state is over, and the editor offers to issue again.
        QVERIFY(finche([&] { return m_s->findChild<QAbstractButton *>(QStringLiteral("fatturaEmetti")) != nullptr; }));
    }

    // The retry advice follows the cause: only a lost link "comes back".
    void consiglioSecondoLaCausa_data()
    {
        // collegamento says whether the dialog should promise a retry once the connection is back.
        QTest::addColumn<QString>("codice");
        QTest::addColumn<bool>("collegamento");
        QTest::newRow("link lost") << QStringLiteral("unavailable") << true;
        // Waiting for the connection would not help here, so the user is sent to the cause given
        // in the dialog's detail.
        QTest::newRow("account's space full") << QStringLiteral("resource-exhausted") << false;
        QTest::newRow("refused by the store") << QStringLiteral("permission-denied") << false;
    }
    void consiglioSecondoLaCausa()
    {
        QFETCH(QString, codice);
        QFETCH(bool, collegamento);
        emettiSenzaRegistro(codice);
        const QString t = m_amb->testoDialogo();
        // Checked as a pair: each cause must show its own advice and must not show the other one.
        QCOMPARE(t.contains(QStringLiteral("quando la connessione è tornata")), collegamento);
        QCOMPARE(t.contains(QStringLiteral("quando la causa indicata nel dettaglio è risolta")), !collegamento);
    }

    // No answer: the reserved invoice stays pending; "Riprova registrazione"
    // sends the same payload again (the same key) and registers it once.
    void invioSenzaRispostaRichiestoDiNuovo()
    {
        apri(fattura());
        m_amb->backend->tempoScaduto = true;
        premi(QStringLiteral("fatturaEmetti"));
        m_amb->rispondi(QStringLiteral("confermaEmetti"));
        QVERIFY(finche([&] { return m_amb->dialogo() == QStringLiteral("Errore invio"); }));
        // The user is told that the number is held, which explains why issuing is no longer
        // offered.
        QVERIFY(m_amb->testoDialogo().contains(QStringLiteral("resta prenotata con il n. 1")));
        m_amb->rispondi(QStringLiteral("vtMessaggioOk"));
        QVERIFY(!m_s->findChild<QAbstractButton *>(QStringLiteral("fatturaEmetti")));

        // From here on the backend answers, so the retry can learn the outcome.
        m_amb->backend->tempoScaduto = false;
        premi(QStringLiteral("fatturaRiprova"));
        QVERIFY(finche([&] { return m_amb->dialogo() == QStringLiteral("Inviata ✓"); }));
        m_amb->rispondi(QStringLiteral("inviataNo"));
        // Unlike a failed registration, a missing answer makes the retry call the backend again,
        // because the outcome is not known.
        QCOMPARE(m_amb->backend->creazioni, 2);
        // The two payloads have to be equal in full: a changed field or a new number would turn
        // the repeat into a different request.
        QCOMPARE(m_amb->backend->payload.at(1), m_amb->backend->payload.at(0));
        QCOMPARE(quanti(*m_amb, QStringLiteral("fatture_emesse")), 1);
        QCOMPARE(quanti(*m_amb, QStringLiteral("registrazioni_sospese")), 0);
        // Two sends used a single number.
        QCOMPARE(prossimo(), 2);
    }

    // Left without an answer and the app closed: the next start asks the
    // backend again with the same key, registers the invoice and says so.
    void invioSenzaRispostaCompletatoAllAvvio()
    {
        apri(fattura());
        m_amb->backend->tempoScaduto = true;
        premi(QStringLiteral("fatturaEmetti"));
        m_amb->rispondi(QStringLiteral("confermaEmetti"));
        QVERIFY(finche([&] { return m_amb->dialogo() == QStringLiteral("Errore invio"); }));
        m_amb->rispondi(QStringLiteral("vtMessaggioOk"));
        // The store and the signed-in user stay while the window goes: this stands for closing the
        // app. What is pending can then come just from the store.
        m_s = nullptr;
        m_amb->finestra.reset();
        scorri();
        // The shell's retry goes to the application's own backend: the local sandbox.
        m_amb->mostra(new HomeShellDesktop, QSize(1280, 820));
        // Start-up may queue other messages first; vedo dismisses those until this one is on
        // display.
        QVERIFY(m_amb->vedo(QStringLiteral("La fattura n. 1 rimasta in sospeso è stata emessa e registrata ✓")));
        scorri(20); // the shell's other start-up work ends before the fixture goes
        // One entry, nothing pending and the next number at 2: the invoice was completed under the
        // number reserved before the app closed.
        QCOMPARE(quanti(*m_amb, QStringLiteral("fatture_emesse")), 1);
        QCOMPARE(quanti(*m_amb, QStringLiteral("registrazioni_sospese")), 0);
        QCOMPARE(prossimo(), 2);
    }

    void rigaSenzaDescrizioneRifiutataPrimaDellInvio()
    {
        RigaFattura vuota = riga(1, 100, 22);
        // Blanks alone count as no description, so a check for an empty string would not be
        // enough.
        vuota.descrizione = QStringLiteral("   ");
        apri(fattura({vuota}));
        premi(QStringLiteral("fatturaEmetti"));
        QVERIFY(m_amb->vedo(QStringLiteral("Riga 1: manca la descrizione.")));
        QCOMPARE(m_amb->backend->creazioni, 0);
        // The check comes before the reservation, so the refused invoice costs no number.
        QCOMPARE(prossimo(), 1);
    }

    // The pending registration outlives the editor and is written at the next opening.
    void registrazioneRitentataAllApertura()
    {
        emettiSenzaRegistro();
        m_amb->rispondi(QStringLiteral("vtMessaggioOk"));
        m_amb->fx->store.faults().clear();

        // Opening again destroys the first editor and its memory of the invoice, so the
        // registration has to be found in the store.
        m_s = m_amb->apri(fattura());
        QVERIFY(m_amb->vedo(QStringLiteral("Fattura n. 1 registrata nell'archivio ✓")));
        QCOMPARE(quanti(*m_amb, QStringLiteral("fatture_emesse")), 1);
        QCOMPARE(quanti(*m_amb, QStringLiteral("registrazioni_sospese")), 0);
        // Completing the entry at opening does not contact the backend.
        QCOMPARE(m_amb->backend->creazioni, 1);
    }

    // At the next start the shell retries the pending registration once:
    // silently when it succeeds, with a notice when it fails again.
    void registrazioneRitentataAllAvvio_data()
    {
        QTest::addColumn<bool>("riesce");
        QTest::newRow("store back: written once, nothing said") << true;
        QTest::newRow("store still failing: kept, the user is told") << false;
    }
    void registrazioneRitentataAllAvvio()
    {
        QFETCH(bool, riesce);
        emettiSenzaRegistro();
        // Closes the dialog of the failed registration first, so that the window is left as a user
        // would leave it.
        m_amb->rispondi(QStringLiteral("vtMessaggioOk"));
        // The app closes; at the next start the shell opens after sign-in.
        m_s = nullptr;
        m_amb->finestra.reset();
        scorri();
        // In the other row the fault stays on, so the shell's own attempt meets the same error.
        if (riesce)
            m_amb->fx->store.faults().clear();
        m_amb->mostra(new HomeShellDesktop, QSize(1280, 820));
        const QString avviso = QStringLiteral("La fattura n. 1 è stata trasmessa allo SdI ma non è ancora registrata");
        if (riesce) {
            // Success shows no message, so the end of the retry is recognised by the pending
            // record disappearing.
            QVERIFY(finche([&] { return quanti(*m_amb, QStringLiteral("registrazioni_sospese")) == 0; }));
            // Extra rounds give an unwanted notice time to appear before its absence is checked.
            scorri(20);
            QCOMPARE(quanti(*m_amb, QStringLiteral("fatture_emesse")), 1);
            QVERIFY(!m_amb->messaggi()->corrente().startsWith(avviso));
        } else {
            QVERIFY(m_amb->vedo(avviso));
            // The notice has to name the action that the user can take in the editor.
            QVERIFY(m_amb->messaggi()->corrente().contains(QStringLiteral("Riprova registrazione")));
            // A failed retry must not lose the record, or the invoice could not be registered
            // later.
            QCOMPARE(quanti(*m_amb, QStringLiteral("registrazioni_sospese")), 1);
            QCOMPARE(quanti(*m_amb, QStringLiteral("fatture_emesse")), 0);
        }
        // Never transmitted again.
        QCOMPARE(m_amb->backend->creazioni, 1);
        m_amb->fx->store.faults().clear();
    }

    // A sign-out during a slow issue fails the registration loudly.
    void uscitaDuranteLInvio()
    {
        apri(fattura());
        // Holds the backend's answer until the clock moves, which opens a gap for the sign-out.
        m_amb->backend->attesa = 5000;
        premi(QStringLiteral("fatturaEmetti"));
        m_amb->rispondi(QStringLiteral("confermaEmetti"));
        // The counter rises before the wait starts, so 1 means that the send is under way and not
        // yet answered.
        QVERIFY(finche([&] { return m_amb->backend->creazioni == 1; }));
        m_amb->fx->signOut();
        // Ends the wait: the backend answers with success, but the user who started the issue is
        // no longer signed in.
        m_amb->clock->advance(5000);
        QVERIFY(
            finche([&] { return m_amb->dialogo() == QStringLiteral("Fattura trasmessa, archivio non aggiornato"); }));
        QVERIFY(m_amb->testoDialogo().contains(QStringLiteral("La sessione è cambiata durante l'invio")));
        // The raw error code must not reach the user; the message explains the cause in words.
        QVERIFY(!m_amb->testoDialogo().contains(QStringLiteral("unauthenticated")));
        // The invoice has been transmitted, so it must stay marked as pending and not be forgotten
        // with the session.
        QVERIFY(m_s->registrazioneSospesa().has_value());
    }

    // A failing courtesy e-mail after a successful issue is not an issue error.
    void emailDopoLInvio()
    {
        m_amb->backend->emailFallisce = QStringLiteral("posta giù");
        apri(fattura());
        premi(QStringLiteral("fatturaEmetti"));
        m_amb->rispondi(QStringLiteral("confermaEmetti"));
        QVERIFY(finche([&] { return m_amb->dialogo() == QStringLiteral("Inviata ✓"); }));
        m_amb->rispondi(QStringLiteral("inviataEmail"));
        // The form is reset for the next invoice although the e-mail failed, as after any
        // successful issue.
        QVERIFY(finche([&] { return m_s->stato().righe.isEmpty() && m_s->stato().denominazione.isEmpty(); }));
        scorri();
        // The null check comes first because dialogo() waits for a dialog and would use up its
        // whole timeout when none is open.
        QVERIFY(m_amb->modale() == nullptr || m_amb->dialogo() != QStringLiteral("Errore invio"));
        // The e-mail was really tried, once, and its failure did not undo the register entry.
        QCOMPARE(m_amb->backend->email, 1);
        QCOMPARE(quanti(*m_amb, QStringLiteral("fatture_emesse")), 1);
    }

    // Opened while nothing can be read (a shared server out of reach): no
    // profile, number or activity, and "Emetti" says why. What failed is read
    // again when the link comes back, or else when the user tries again; the
    // issue then goes through with the right number.
    void apertoSenzaDati_data()
    {
        QTest::addColumn<bool>("server");
        QTest::newRow("shared server: read again when the link is back") << true;
        QTest::newRow("always linked: read again when the user retries") << false;
    }
    void apertoSenzaDati()
    {
        QFETCH(bool, server);
        // With two numbers used the right proposal is 3, so the 1 shown without data can be told
        // apart from a number that was really read.
        vt_test::await(AnagraficaService::instance().riservaNumero(2, 2026, QStringLiteral("fatture")));
        QCOMPARE(prossimo(), 3);
        FaultInjectingStore &faults = m_amb->fx->store.faults();
        if (server)
            faults.simulateLink(false, m_amb->clock->now());
        // Keeps the id of this fault so that exactly this one can be removed later. Reads and
        // listeners fail, while commits are not touched.
        const int guasto =
            faults.failWith(FaultInjectingStore::Get | FaultInjectingStore::Query | FaultInjectingStore::Listen,
                            QString(), QStringLiteral("unavailable"));
        // Does not use the class's own apri, because the values which that one waits for cannot
        // arrive here.
        m_s = m_amb->apri(fattura());
        QVERIFY(finche([&] { return m_s->daRileggere(); }));
        scorri();
        // 1 is just a placeholder while the numbering cannot be read. Issuing with it would repeat
        // a used number, which is why the next press has to be stopped.
        QCOMPARE(m_s->stato().numero, QStringLiteral("1"));
        QVERIFY(!m_s->stato().attivitaId);
        QVERIFY(!m_s->stato().profilo);

        premi(QStringLiteral("fatturaEmetti"));
        // The two messages differ because a lost link is repaired without the user, while the
        // other case needs a new attempt.
        QVERIFY(m_amb->vedo(server ? QStringLiteral("Il server condiviso non è raggiungibile")
                                   : QStringLiteral("Non riesco a leggere i tuoi dati di fatturazione.")));
        QCOMPARE(m_amb->backend->creazioni, 0);
        QVERIFY(m_s->daRileggere());

        faults.remove(guasto);
        if (server) {
            // The returning link alone has to trigger the new read: no button is pressed before
            // the values are checked.
            faults.simulateLink(true);
            QVERIFY(finche([&] { return m_s->stato().numero == QStringLiteral("3") && !m_s->daRileggere(); }));
            QVERIFY(m_s->stato().profilo);
            QCOMPARE(m_s->stato().attivitaId.value_or(QString()), attivita());
        }
        // In the row without a server nothing has been read again so far. This press has to do it
        // and then go on to the confirmation, without a second press.
        premi(QStringLiteral("fatturaEmetti"));
        m_amb->rispondi(QStringLiteral("confermaEmetti"));
        QVERIFY(finche([&] { return m_amb->backend->creazioni == 1; }));
        // The number sent is the one read afterwards, 3, and not the placeholder 1.
        QCOMPARE(m_amb->backend->payload.last().value(QStringLiteral("numero")).toString(), QStringLiteral("3"));
        QVERIFY(!m_s->daRileggere());
    }

    void validazione()
    {
        apri(fattura());
        // The reply says success and still lists an error. The dialog has to show the error and
        // not stop at the flag.
        m_amb->backend->rispostaValida = {{QStringLiteral("success"), true},
                                          {QStringLiteral("errors"), QVariantList{QStringLiteral("CAP errato")}}};
        premi(QStringLiteral("fatturaValida"));
        QVERIFY(finche([&] { return m_amb->dialogo() == QStringLiteral("Validazione"); }));
        QVERIFY(m_amb->testoDialogo().endsWith(QStringLiteral("- CAP errato")));
        QCOMPARE(prossimo(), 1); // nothing reserved
    }

    void controlloCampiNelloSnack()
    {
        ParametriFatturaNuova p = fattura();
        // An empty list is set explicitly, in place of the default line supplied by fattura().
        p.righe = QList<RigaFattura>{};
        apri(p);
        // With "Emetti" in sight, the snack bar that answers it leaves it uncovered.
        auto *emetti = m_s->findChild<QAbstractButton *>(QStringLiteral("fatturaEmetti"));
        // Walks up from the button to the nearest enclosing scroll area and scrolls it until the
        // button is in sight. Without that the overlap check below would prove nothing.
        for (QWidget *w = emetti; w; w = w->parentWidget())
            if (auto *area = qobject_cast<QScrollArea *>(w)) {
                area->ensureWidgetVisible(emetti);
                break;
            }
        scorri();
        premi(QStringLiteral("fatturaEmetti"));
        QVERIFY(m_amb->vedo(QStringLiteral("Aggiungi almeno una riga.")));
        QCOMPARE(m_amb->backend->creazioni, 0);
        // The button's rectangle in window coordinates, taken while the message is on display.
        const QRect zona(emetti->mapTo(m_amb->finestra.get(), QPoint(0, 0)), emetti->size());
        // Makes sure that the button really lies in the window: one scrolled out of sight would
        // miss the snack bar by chance and pass.
        QVERIFY(m_amb->finestra->rect().intersects(zona));
        QVERIFY(!m_amb->messaggi()->snackBar()->geometry().intersects(zona));
    }

    // The whole road on the local sandbox: issued from the editor, in the
    // register and the archive, its file accepted by the schema.
    void stradaCompletaNelSandbox()
    {
        // Takes the application's own services and replaces just the courtesy e-mail with the
        // fake. The Ambiente destructor removes this replacement too.
        ServiziFatturaNuova veri = ServiziFatturaNuova::predefiniti();
        veri.inviaEmailCortesia = servizi(m_amb->backend).inviaEmailCortesia;
        ServiziFatturaNuova::sostituisci(veri);
        // 2 × 50 plus 30 makes 130, and with 22% it comes to 158.60, the amount expected in the
        // archive below.
        apri(fattura({riga(2, 50, 22), riga(1, 30, 22)}));
        premi(QStringLiteral("fatturaEmetti"));
        m_amb->rispondi(QStringLiteral("confermaEmetti"));
        // The local sandbox does the real work of building and storing the invoice, so the wait is
        // longer than usual.
        QVERIFY(finche([&] { return m_amb->dialogo() == QStringLiteral("Inviata ✓"); }, 10000));
        QVERIFY2(
            m_amb->testoDialogo().startsWith(QStringLiteral("Fattura elettronica n. 1 inviata correttamente (stato "
                                                            "SdI: ")),
            qPrintable(m_amb->testoDialogo()));
        m_amb->rispondi(QStringLiteral("inviataNo"));
        QCOMPARE(quanti(*m_amb, QStringLiteral("fatture_emesse")), 1);
        const DocumentSnapshot arch = m_amb->fx->store.read(m_amb->utente() + QStringLiteral("/fatture/em_2026_1"));
        QVERIFY(arch.exists());
        QCOMPARE(arch.data().value(QStringLiteral("importo")).toDouble(), 158.6);
        const QDir cartella(m_amb->fx->dataDir() + QStringLiteral("/objects/users/") + m_amb->fx->uid +
                            QStringLiteral("/sdi_sandbox"));
        const QStringList file = cartella.entryList({QStringLiteral("*.xml")}, QDir::Files);
        // One issue has to leave exactly one XML file in the user's sandbox folder.
        QCOMPARE(file.size(), 1);
        QFile f(cartella.filePath(file.first()));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // validaSchema returns the list of errors, so an empty list means that the file was
        // accepted.
        QCOMPARE(fatturapa::validaSchema(f.readAll()), QStringList());
    }

    // The register keeps the invoice once: the largest invoice the editor
    // takes (2,000 lines of 250 characters) is issued in the sandbox and
    // registered; the same lines in accented letters (twice the bytes) could
    // not be registered and are refused before any number is taken.
    void dimensioneDellaVoceDiRegistro_data()
    {
        // The letter sets the size in bytes: 2,000 × 250 is 500,000 characters, which in UTF-8
        // take 500,000 bytes as "a" and 1,000,000 as "è".
        QTest::addColumn<QChar>("lettera");
        QTest::addColumn<bool>("entra");
        QTest::newRow("largest invoice the editor takes: registered") << QChar(u'a') << true;
        QTest::newRow("entry past the store's cap: refused before the number") << QChar(u'è') << false;
    }
    void dimensioneDellaVoceDiRegistro()
    {
        QFETCH(QChar, lettera);
        QFETCH(bool, entra);
        // The size has to be tried with the sandbox's real answer, as that is stored in the same
        // register entry; the fake's short reply would hide its weight.
        ServiziFatturaNuova veri = ServiziFatturaNuova::predefiniti();
        veri.inviaEmailCortesia = servizi(m_amb->backend).inviaEmailCortesia;
        ServiziFatturaNuova::sostituisci(veri);
        QList<RigaFattura> righe;
        for (int i = 0; i < 2000; ++i) {
            RigaFattura r = riga(1, 10, 22);
            r.descrizione = QString(250, lettera);
            righe << r;
        }
        apri(fattura(righe));
        premi(QStringLiteral("fatturaEmetti"));
        m_amb->rispondi(QStringLiteral("confermaEmetti"));
        if (entra) {
            // Issuing 2,000 lines takes far longer than the other tests, hence the wait of a
            // minute.
            QVERIFY(finche([&] { return m_amb->dialogo() == QStringLiteral("Inviata ✓"); }, 60000));
            m_amb->rispondi(QStringLiteral("inviataNo"));
            QCOMPARE(quanti(*m_amb, QStringLiteral("fatture_emesse")), 1);
            QCOMPARE(quanti(*m_amb, QStringLiteral("registrazioni_sospese")), 0);
            const QVariantMap voce =
                vt_test::await(
                    m_amb->fx->store.admin().collection(m_amb->utente() + QStringLiteral("/fatture_emesse")).get())
                    .docs.first()
                    .data();
            // Every line is kept in the stored payload; nothing is cut to make the entry fit.
            QCOMPARE(voce.value(QStringLiteral("payload")).toMap().value(QStringLiteral("righe")).toList().size(),
                     2000);
            // The lines repeated in the backend's answer are left out of the stored copy, since
            // they would take the room a second time. The uuid must still be there.
            QVERIFY(!voce.value(QStringLiteral("rispostaSdi")).toMap().contains(QStringLiteral("invoice_lines")));
            QVERIFY(
                !voce.value(QStringLiteral("rispostaSdi")).toMap().value(QStringLiteral("uuid")).toString().isEmpty());
            QCOMPARE(prossimo(), 2);
        } else {
            // The block comes after the confirmation but before the reservation, so no number is
            // lost and nothing stays pending.
            QVERIFY(finche([&] { return m_amb->dialogo() == QStringLiteral("Bloccata"); }));
            QVERIFY2(m_amb->testoDialogo().contains(QStringLiteral("accorcia le descrizioni delle righe")),
                     qPrintable(m_amb->testoDialogo()));
            QCOMPARE(quanti(*m_amb, QStringLiteral("registrazioni_sospese")), 0);
            QCOMPARE(quanti(*m_amb, QStringLiteral("fatture_emesse")), 0);
            QCOMPARE(prossimo(), 1);
        }
    }

    // A failure after the save leaves one document, and the next press updates it.
    void salvataggioDopoErrore()
    {
        ParametriFatturaNuova p = fattura();
        // A proforma is saved and not transmitted, so the backend plays no part here.
        p.tipo = QStringLiteral("proforma");
        apri(p);
        // The customer upsert fails after the document was saved.
        m_amb->fx->store.faults().failWith(FaultInjectingStore::Commit,
                                           m_amb->utente() + QStringLiteral("/clienti_anagrafica"),
                                           QStringLiteral("unavailable"));
        // The document commits first and the customer after it, so this press ends with an error
        // although the document exists.
        premi(QStringLiteral("fatturaSalva"));
        QVERIFY(finche([&] { return m_amb->dialogo() == QStringLiteral("Errore"); }));
        // The message says that the document is saved and gives its number, so the user does not
        // take it for lost.
        QVERIFY(m_amb->testoDialogo().startsWith(QStringLiteral("Il documento è salvato (n. 1)")));
        m_amb->rispondi(QStringLiteral("vtMessaggioOk"));
        m_amb->fx->store.faults().clear();
        premi(QStringLiteral("fatturaSalva"));
        // The title speaks of an update: the editor remembered the document saved by the failed
        // press.
        QVERIFY(finche([&] { return m_amb->dialogo() == QStringLiteral("Proforma aggiornata ✓"); }));
        m_amb->rispondi(QStringLiteral("salvatoNo"));
        QCOMPARE(quanti(*m_amb, QStringLiteral("documenti")), 1);
        // Two presses used one number. A second reservation would have moved the proposal to 3.
        QCOMPARE(prossimo(QStringLiteral("proforma")), 2);
    }

    // A first save that fails after its number was reserved gives the number
    // back: the retry takes number 1 again, and the series has no gap.
    void primoSalvataggioFallitoRestituisceIlNumero_data()
    {
        // The kind and the numbering series have different names: a "preventivo" counts in
        // "preventivi", a "fattura" in "fatture".
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QString>("bottone");
        QTest::addColumn<QString>("serie");
        QTest::newRow("proforma") << "proforma"
                                  << "fatturaSalva"
                                  << "proforma";
        QTest::newRow("quote") << "preventivo"
                               << "fatturaSalva"
                               << "preventivi";
        QTest::newRow("invoice kept without sending") << "fattura"
                                                      << "fatturaSalvaInvia"
                                                      << "fatture";
    }
    void primoSalvataggioFallitoRestituisceIlNumero()
    {
        QFETCH(QString, tipo);
        QFETCH(QString, bottone);
        QFETCH(QString, serie);
        ParametriFatturaNuova p = fattura();
        p.tipo = tipo;
        apri(p);
        if (tipo == QLatin1String("fattura")) {
            // An invoice is saved without being sent just when transmission is unticked, and the
            // other save button belongs to that state.
            auto *sdi = m_s->findChild<QCheckBox *>(QStringLiteral("fatturaTrasmettiSdi"));
            QVERIFY(sdi);
            sdi->setChecked(false);
            scorri();
        }
        // The commit of the document fails after the number was reserved elsewhere, which is the
        // case where a gap could arise.
        const int guasto = m_amb->fx->store.faults().failWith(
            FaultInjectingStore::Commit, m_amb->utente() + QStringLiteral("/documenti"), QStringLiteral("unavailable"));
        premi(bottone);
        // The invoice reports the failure in a snack bar, with nothing to close; the other two
        // open a dialog that has to be dismissed.
        if (tipo == QLatin1String("fattura")) {
            QVERIFY(m_amb->vedo(QStringLiteral("Salvataggio non riuscito: ")));
        } else {
            QVERIFY(finche([&] { return m_amb->dialogo() == QStringLiteral("Errore"); }));
            m_amb->rispondi(QStringLiteral("vtMessaggioOk"));
        }
        // Waits instead of comparing at once, because giving the number back may finish after the
        // message appears.
        QVERIFY(finche([&] { return prossimo(serie) == 1; }));
        QCOMPARE(quanti(*m_amb, QStringLiteral("documenti")), 0);

        // Removes this fault alone, by the id that failWith returned.
        m_amb->fx->store.faults().remove(guasto);
        premi(bottone);
        if (tipo != QLatin1String("fattura"))
            m_amb->rispondi(QStringLiteral("salvatoNo"));
        // The invoice path opens no closing dialog to wait for, so the stored document itself is
        // the signal that the save is done.
        QVERIFY(finche([&] { return quanti(*m_amb, QStringLiteral("documenti")) == 1; }));
        const QuerySnapshot documenti =
            vt_test::await(m_amb->fx->store.admin().collection(m_amb->utente() + QStringLiteral("/documenti")).get());
        // The document carries number 1 and the series moves on to 2: the failed attempt left no
        // hole.
        QCOMPARE(documenti.docs.first().data().value(QStringLiteral("numero")).toString(), QStringLiteral("1"));
        QCOMPARE(prossimo(serie), 2);
    }
};

VT_TEST(TestEmissione)
#include "tst_emissione.moc"
