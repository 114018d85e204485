// The numbering page: what a field accepts, the warning below a number
// already issued, writing only the series that changed and never rewinding
// unseen a counter that moved meanwhile, and the load that fails.
#include "accesso/shell/shell_support.h"
#include "test_await.h"
#include "test_registry.h"

#include "screens/profilo/numerazione_screen.h"
#include "services/anagrafica/anagrafica_service.h"
#include "widgets/vt_dialog.h"
#include "widgets/vt_messenger.h"

#include "store/fault_injecting_store.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace shell_test;

// Drives the numbering page against a fake store, where a series has one counter document per year
// holding the last number used. The helpers write counters and issued documents, open the page,
// press save and answer its dialog; the tests then compare the store, the fields and the messages.
// Some tests change the store between opening the page and saving, which stands for another window
// or an invoice issued meanwhile. The counters read back are those of 2026, so the page has to
// take 2026 as its current year.
class NumerazioneTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Ambiente> m_amb;

    QString meta(const QString &id) const { return m_amb->utente() + QStringLiteral("/meta/") + id; }
    void contatore(const QString &serie, int n, int anno = 2026)
    {
        // The key joins series and year, so fatture and 2026 give fatture_2026. The value is the
        // last number used: 41 means that 42 comes next.
        m_amb->fx->store.put(meta(serie + QLatin1Char('_') + QString::number(anno)),
                             {{QStringLiteral("progressivo"), n}, {QStringLiteral("anno"), anno}});
    }
    // The stored counter of the current year, or -1 when there is none.
    int letto(const QString &serie)
    {
        const DocumentSnapshot d = m_amb->fx->store.read(meta(serie + QStringLiteral("_2026")));
        // The -1 keeps a missing document apart from a counter stored as 0, which lets a test
        // prove that nothing was written.
        return d.exists() ? d.data().value(QStringLiteral("progressivo")).toInt() : -1;
    }
    // The document id comes from the service's own function, fed with the year of the date, so
    // test data lands where the service expects it. A status is stored only when one is given.
    void emessa(const QString &serie, const QString &numero, const QDateTime &data, const QString &stato = {})
    {
        QVariantMap v{{QStringLiteral("numero"), numero}, {QStringLiteral("data"), data}};
        if (!stato.isEmpty())
            v.insert(QStringLiteral("stato"), stato);
        m_amb->fx->store.put(m_amb->utente() + QStringLiteral("/fatture_emesse/") +
                                 AnagraficaService::_idEmessa(serie, data.date().year(), numero),
                             v);
    }
    void documento(const QString &id, const QString &tipo, const QString &numero, const QDateTime &data)
    {
        m_amb->fx->store.put(
            m_amb->utente() + QStringLiteral("/documenti/") + id,
            {{QStringLiteral("tipo"), tipo}, {QStringLiteral("numero"), numero}, {QStringLiteral("data"), data}});
    }
    // Returns after either outcome of the load and ignores whether the wait ran out, so a test
    // that depends on one outcome has to check it.
    NumerazioneScreen *apri()
    {
        auto *s = m_amb->mostra(new NumerazioneScreen);
        finche([&] { return s->caricato() || s->erroreCaricamento(); });
        return s;
    }
    void salva(NumerazioneScreen *s) { s->findChild<QPushButton *>(QStringLiteral("numerazioneSalva"))->click(); }
    // Gives null when no dialog shows up in time, as value(0) on an empty list yields a default
    // pointer; callers check it before use.
    VtModal *dialogo(QWidget *s)
    {
        finche([&] { return !VtModal::aperti(s).isEmpty(); });
        return VtModal::aperti(s).value(0);
    }
    static QString testoDialogo(VtModal *d) { return d->findChild<QLabel *>(QStringLiteral("vtDialogTesto"))->text(); }
    static void rispondi(VtModal *d, bool si)
    {
        d->findChild<QPushButton *>(si ? QStringLiteral("vtConfermaAzione") : QStringLiteral("vtConfermaAnnulla"))
            ->click();
    }

private slots:
    void initTestCase() { VtTheme::installa(); }
    void init() { m_amb = std::make_unique<Ambiente>(); }
    void cleanup() { m_amb.reset(); }

    void leggiCampo_data()
    {
        QTest::addColumn<QString>("testo");
        QTest::addColumn<int>("valore"); // -1: refused
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("a whole number with blanks") << " 12 " << 12;
        // The point groups thousands and the comma marks decimals, so 1.234 is 1234 and 12,0 is
        // 12, while 12,5 keeps a fraction and is refused.
        QTest::newRow("thousands point") << "1.234" << 1234;
        QTest::newRow("a decimal that is whole") << "12,0" << 12;
        QTest::newRow("blank is an error, not 0") << "" << -1;
        QTest::newRow("text is an error, not 0") << "dodici" << -1;
        QTest::newRow("negative") << "-1" << -1;
        QTest::newRow("a fraction") << "12,5" << -1;
        // Above 2147483647, the largest 32-bit int: it has to be refused rather than wrapped to
        // some other number.
        QTest::newRow("beyond a counter's range") << "99999999999" << -1;
    }
    void leggiCampo()
    {
        QFETCH(QString, testo);
        QFETCH(int, valore);
        // The marker -1 in the table becomes an empty optional, so a refusal cannot be confused
        // with the valid value 0.
        QCOMPARE(NumerazioneScreen::_leggiCampo(testo), valore < 0 ? std::nullopt : std::optional<int>(valore));
    }

    void campiEProssimoNumero()
    {
        contatore(QStringLiteral("fatture"), 41);
        auto *s = apri();
        QVERIFY(s->caricato());
        QCOMPARE(s->campo(QStringLiteral("fatture"))->text(), QStringLiteral("41"));
        QCOMPARE(s->campo(QStringLiteral("proforma"))->text(), QStringLiteral("0"));
        auto prossimo = [&](const QString &serie) {
            return s->findChild<QLabel *>(QStringLiteral("numerazioneProssimo_") + serie)->text();
        };
        QCOMPARE(prossimo(QStringLiteral("fatture")), QStringLiteral("Prossimo: n. 42"));
        QCOMPARE(prossimo(QStringLiteral("proforma")), QStringLiteral("Prossimo: n. 1"));
        s->campo(QStringLiteral("note_credito"))->setText(QStringLiteral("12"));
        QCOMPARE(prossimo(QStringLiteral("note_credito")), QStringLiteral("Prossimo: n. 13"));
        s->campo(QStringLiteral("note_credito"))->setText(QStringLiteral("x"));
        QCOMPARE(prossimo(QStringLiteral("note_credito")), QStringLiteral("Scrivi un numero intero, da 0 in su."));
        QVERIFY(s->findChild<QLabel *>(QStringLiteral("numerazioneSpiegazione"))
                    ->text()
                    .contains(QStringLiteral("nel 2026")));
    }

    void campoIllegibileNonScriveNulla()
    {
        contatore(QStringLiteral("fatture"), 5);
        auto *s = apri();
        s->campo(QStringLiteral("fatture"))->setText(QString());
        // A valid change next to the unreadable one: it must not be written either, so the fields
        // have to be checked before the first write.
        s->campo(QStringLiteral("proforma"))->setText(QStringLiteral("3"));
        salva(s);
        // Gives queued work its turn, so that a write or a dialog started by mistake would show up
        // in the checks below.
        scorri();
        QVERIFY(VtModal::aperti(s).isEmpty());
        QVERIFY(VtMessenger::of(s)->corrente().startsWith(QStringLiteral("Correggi i numeri segnati in rosso")));
        QCOMPARE(letto(QStringLiteral("fatture")), 5);
        QCOMPARE(letto(QStringLiteral("proforma")), -1);
        QVERIFY(!s->salvando());
    }

    void scriveSoloLeSerieCambiate()
    {
        contatore(QStringLiteral("fatture"), 5);
        auto *s = apri();
        // The whole document is kept, not just its number, so the comparison at the end also
        // reveals a rewrite that leaves the number at 5 but alters another field.
        const QVariantMap fattureAlCaricamento = m_amb->fx->store.read(meta(QStringLiteral("fatture_2026"))).data();
        // Another window advances the quotes after the page has loaded.
        contatore(QStringLiteral("preventivi"), 9);
        s->campo(QStringLiteral("note_credito"))->setText(QStringLiteral("12"));
        salva(s);
        QVERIFY(finche([&] { return !s->salvando() && letto(QStringLiteral("note_credito")) == 12; }));
        QCOMPARE(VtMessenger::of(s)->corrente(), QStringLiteral("Numerazione aggiornata ✓"));
        // The page loaded before this counter existed; saving the untouched field as well would
        // have pushed it from 9 back to 0.
        QCOMPARE(letto(QStringLiteral("preventivi")), 9);
        // The untouched 0 in this field must not create a counter document.
        QCOMPARE(letto(QStringLiteral("proforma")), -1);
        QCOMPARE(m_amb->fx->store.read(meta(QStringLiteral("fatture_2026"))).data(), fattureAlCaricamento);
        // As a sidebar destination the page stays.
        QCOMPARE(m_amb->nav->top(), s);
    }

    void sottoIlNumeroGiaEmesso()
    {
        contatore(QStringLiteral("fatture"), 7);
        emessa(QStringLiteral("fatture"), QStringLiteral("7"), QDateTime(QDate(2026, 1, 10), QTime(9, 0)));
        auto *s = apri();
        s->campo(QStringLiteral("fatture"))->setText(QStringLiteral("3"));
        salva(s);
        VtModal *d = dialogo(s);
        QVERIFY(d);
        QVERIFY(testoDialogo(d).contains(QStringLiteral("Fatture: nel 2026 hai già emesso il n. 7 e ora scrivi 3.")));
        rispondi(d, false);
        QVERIFY(finche([&] { return !s->salvando(); }));
        QCOMPARE(letto(QStringLiteral("fatture")), 7);

        // Declining left the typed 3 in the field, so saving again brings back the same question.
        salva(s);
        d = dialogo(s);
        QVERIFY(d);
        rispondi(d, true);
        QVERIFY(finche([&] { return letto(QStringLiteral("fatture")) == 3 && !s->salvando(); }));
        // At or above the issued number nothing is asked.
        s->campo(QStringLiteral("fatture"))->setText(QStringLiteral("7"));
        salva(s);
        QVERIFY(finche([&] { return letto(QStringLiteral("fatture")) == 7 && !s->salvando(); }));
        QVERIFY(VtModal::aperti(s).isEmpty());
    }

    void contatoreAvanzatoNelFrattempo_data()
    {
        QTest::addColumn<bool>("sostituisci");
        QTest::addColumn<int>("atteso");
        QTest::newRow("kept: the page shows the new value") << false << 6;
        QTest::newRow("replaced on request") << true << 10;
    }
    void contatoreAvanzatoNelFrattempo()
    {
        QFETCH(bool, sostituisci);
        QFETCH(int, atteso);
        contatore(QStringLiteral("fatture"), 5);
        auto *s = apri();
        contatore(QStringLiteral("fatture"), 6); // an invoice issued meanwhile
        // 10 lies above both 5 and 6, so the question comes from the counter having moved since
        // loading and not from a number going down.
        s->campo(QStringLiteral("fatture"))->setText(QStringLiteral("10"));
        salva(s);
        VtModal *d = dialogo(s);
        QVERIFY(d);
        QVERIFY(testoDialogo(d).contains(QStringLiteral("l'ultimo numero di Fatture è diventato 6")));
        // Nothing may be written while the question is open.
        QCOMPARE(letto(QStringLiteral("fatture")), 6);
        rispondi(d, sostituisci);
        QVERIFY(finche([&] { return !s->salvando(); }));
        QCOMPARE(letto(QStringLiteral("fatture")), atteso);
        // When the stored value is kept, the field drops the typed 10 and shows 6, so page and
        // store agree again.
        QCOMPARE(s->campo(QStringLiteral("fatture"))->text(), QString::number(atteso));
    }

    void caricamentoFallitoPoiRiprova()
    {
        contatore(QStringLiteral("proforma"), 4);
        // The fault sits on the path of the whole meta collection, not on one counter, so the page
        // fails to load altogether.
        m_amb->fx->store.faults().failWith(FaultInjectingStore::Get, m_amb->utente() + QStringLiteral("/meta"),
                                           QStringLiteral("unavailable"));
        auto *s = apri();
        QVERIFY(s->erroreCaricamento());
        QVERIFY(!s->findChild<QWidget *>(QStringLiteral("numerazioneAttesa")));
        auto *riprova = s->findChild<QPushButton *>(QStringLiteral("erroreCaricamentoRiprova"));
        QVERIFY(riprova && riprova->isVisible());
        // Cleared before the click, or the retry would meet the same fault.
        m_amb->fx->store.faults().clear();
        riprova->click();
        QVERIFY(finche([&] { return s->caricato(); }));
        QCOMPARE(s->campo(QStringLiteral("proforma"))->text(), QStringLiteral("4"));
    }

    void numeroPiuAltoEmesso_data()
    {
        QTest::addColumn<QString>("serie");
        QTest::addColumn<int>("numero");
        QTest::newRow("invoices: register and invoices saved without sending") << "fatture" << 15;
        QTest::newRow("credit notes: their own register entries") << "note_credito" << 2;
        QTest::newRow("proforma: saved documents of the year") << "proforma" << 4;
        QTest::newRow("quotes: none this year") << "preventivi" << 0;
    }
    void numeroPiuAltoEmesso()
    {
        QFETCH(QString, serie);
        QFETCH(int, numero);
        const QDateTime quest(QDate(2026, 3, 1), QTime(10, 0));
        const QDateTime scorso(QDate(2025, 12, 30), QTime(10, 0));
        // For invoices the answer is 15: the register gives 12 and a document saved without
        // sending gives 15, while 40 belongs to 2025 and 99 has the status scartata. FT 9/A puts
        // text around its digits and must not break the search; it is too low to decide the
        // maximum.
        emessa(QStringLiteral("fatture"), QStringLiteral("12"), quest);
        emessa(QStringLiteral("fatture"), QStringLiteral("FT 9/A"), quest);
        emessa(QStringLiteral("fatture"), QStringLiteral("40"), scorso);
        emessa(QStringLiteral("fatture"), QStringLiteral("99"), quest, QStringLiteral("scartata"));
        // Credit notes sit in the same register but count as their own series: the result is 2,
        // not 12.
        emessa(QStringLiteral("note_credito"), QStringLiteral("2"), quest);
        documento(QStringLiteral("d1"), QStringLiteral("fattura_non_trasmessa"), QStringLiteral("15"), quest);
        documento(QStringLiteral("d2"), QStringLiteral("proforma"), QStringLiteral("4"), quest);
        // The only quote dates from 2025, so for 2026 the answer is 0 and not an error.
        documento(QStringLiteral("d3"), QStringLiteral("preventivo"), QStringLiteral("8"), scorso);
        QCOMPARE(vt_test::await(AnagraficaService::instance().numeroPiuAltoEmesso(serie, 2026)), numero);
    }
};

VT_TEST(NumerazioneTest)
#include "tst_numerazione.moc"
