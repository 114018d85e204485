// The editor's form as a user drives it: the proposed number, the "Nuova
// riga" sheet with the app's number reader, the saved-customer suggestions
// and the stamp-duty choice.
#include "editor_support.h"

#include "services/anagrafica/anagrafica_service.h"
#include "test_registry.h"

#include "store/fault_injecting_store.h"

#include <QCheckBox>
#include <QLineEdit>

using namespace editor_test;

namespace {

// Replaces the field's whole text as a user would: focus, select all, delete, then one character
// at a time. QTest::keyClick takes a Latin-1 char, so characters from 0x80 up go in through
// insert(). A character outside the basic plane, such as 🎂, is two QChars and would go in as two
// halves. The pointer must not be null.
void scrivi(QLineEdit *e, const QString &testo)
{
    e->setFocus();
    e->selectAll();
    e->del();
    for (const QChar c : testo) {
        if (c.unicode() < 0x80)
            QTest::keyClick(e, c.toLatin1());
        else
            e->insert(QString(c));
    }
}

} // namespace

// The tests act on widgets found by object name and then check the widgets, the form's stato() or
// both. Loading and saving answer later, so a result that depends on them is awaited with finche()
// before it is compared.
class TestModulo : public QObject {
    Q_OBJECT

    std::unique_ptr<Ambiente> m_amb;

    // Finds a child of the open sheet by object name, waiting for the sheet to appear. The &&
    // keeps findChild from running while there is no modal. If the wait ends without a match the
    // result is null, so callers that use it directly rely on the widget being there.
    template <typename T>
    T *nelModale(const QString &nome)
    {
        T *w = nullptr;
        finche([&] { return m_amb->modale() && (w = m_amb->modale()->findChild<T *>(nome)); });
        return w;
    }

private slots:
    // Qt Test runs this before each test function and each data row, so they start from a fresh
    // environment with this profile saved.
    void init()
    {
        m_amb = std::make_unique<Ambiente>();
        m_amb->salvaProfilo(profilo());
    }
    // Runs after a failed test too, so a frozen link or a moved clock is not carried into the next
    // row.
    void cleanup() { m_amb.reset(); }

    void numeroProposto()
    {
        // 41 is the last number used, so the form must propose 41 + 1 = 42. The write is awaited
        // because the form reads the counter when it opens.
        vt_test::await(AnagraficaService::instance().impostaProgressivo(41, QStringLiteral("fatture")));
        ParametriFatturaNuova p;
        auto *s = m_amb->apri(p);
        QVERIFY(finche([&] { return s->stato().numero == QLatin1String("42"); }));
        QCOMPARE(s->stato().note, QStringLiteral("Saldo fattura n. 42"));
        QCOMPARE(s->findChild<QLineEdit *>(QStringLiteral("fatturaNumero"))->text(), QStringLiteral("42"));
    }

    // While the link is frozen the form's reads wait for their time-out: the
    // form says it is loading until they answer or fail, not a bare n. 1.
    void caricamentoFinoAllaRisposta_data()
    {
        QTest::addColumn<QString>("codice");
        QTest::newRow("the reads answer late") << QString();
        QTest::newRow("the reads fail at their time-out") << QStringLiteral("unavailable");
    }
    void caricamentoFinoAllaRisposta()
    {
        QFETCH(QString, codice);
        vt_test::await(AnagraficaService::instance().impostaProgressivo(41, QStringLiteral("fatture")));
        FaultInjectingStore::Fault f;
        // Point reads, queries and listeners are delayed alike, so the form cannot finish loading
        // through a kind that was left out. The counter is written before the fault goes in and
        // the form opens after it, so its first reads are already held back.
        f.operations = FaultInjectingStore::Get | FaultInjectingStore::Query | FaultInjectingStore::Listen;
        f.delayMs = 40000;
        f.code = codice;
        m_amb->fx->store.faults().inject(f);
        auto *s = m_amb->apri(ParametriFatturaNuova{});
        auto *caricamento = s->findChild<QWidget *>(QStringLiteral("fatturaCaricamento"));
        QVERIFY(caricamento);
        QVERIFY(caricamento->isVisible());
        // The delay runs on the test clock: 39000 ms leave the reads 1000 short of the 40000 set
        // above. The second step reaches 40000 and releases them.
        m_amb->clock->advance(39000);
        scorri();
        QVERIFY(caricamento->isVisible());
        m_amb->clock->advance(1000);
        QVERIFY(finche([&] { return !caricamento->isVisible(); }));
        // A late answer still counts and gives 42. After a failure the form must mark itself as to
        // be read again instead of passing for loaded.
        if (codice.isEmpty())
            QCOMPARE(s->stato().numero, QStringLiteral("42"));
        else
            QVERIFY(s->daRileggere());
    }

    void nuovaRiga()
    {
        auto *s = m_amb->apri(ParametriFatturaNuova{});
        // The sheet is opened after the profile has arrived, since what a new line starts with
        // depends on the issuer, as foglioRiga() shows.
        QVERIFY(finche([&] { return s->stato().profilo.has_value(); }));
        s->findChild<QAbstractButton *>(QStringLiteral("fatturaAggiungiRiga"))->click();
        scorri();
        scrivi(nelModale<QLineEdit>(QStringLiteral("rigaDescrizione")), QStringLiteral("Manutenzione"));
        scrivi(nelModale<QLineEdit>(QStringLiteral("rigaQuantita")), QStringLiteral("abc"));
        scrivi(nelModale<QLineEdit>(QStringLiteral("rigaPrezzo")), QStringLiteral("10,25"));
        nelModale<QPushButton>(QStringLiteral("rigaAggiungi"))->click();
        scorri();
        // Unreadable text is an error on the field, never quantity 1.
        QVERIFY(nelModale<QLabel>(QStringLiteral("rigaErrore"))->isVisible());
        QVERIFY(s->stato().righe.isEmpty());
        // The refused sheet is still open, so correcting the quantity is enough: description and
        // price are the ones typed before.
        scrivi(nelModale<QLineEdit>(QStringLiteral("rigaQuantita")), QStringLiteral("1,5"));
        nelModale<QPushButton>(QStringLiteral("rigaAggiungi"))->click();
        scorri();
        QVERIFY(finche([&] { return s->stato().righe.size() == 1; }));
        // The decimal commas are read as 1.5 and 10.25; their product is 15.375, which
        // imponibile() rounds to the cent as 15.38.
        const RigaFattura r = s->stato().righe.first();
        QCOMPARE(r.quantita, 1.5);
        QCOMPARE(r.prezzoUnitario, 10.25);
        QCOMPARE(r.imponibile(), 15.38);
        // The price list offers to keep the new description.
        QVERIFY(finche([&] { return m_amb->dialogo() == QStringLiteral("Salvare nel listino?"); }));
        m_amb->rispondi(QStringLiteral("listinoNo"));
        // The line's summary is searched among the form's labels by its exact text. The rate was
        // never typed, so 22% is what the sheet gives this issuer by default.
        bool trovata = false;
        for (QLabel *l : s->findChildren<QLabel *>())
            trovata = trovata || l->text() == QStringLiteral("1,5 × 10,25\u00a0€ · IVA 22%");
        QVERIFY(trovata);
    }

    // An ordinary issuer typing rate 0 must pick the natura; without it the check refuses.
    void naturaConAliquotaZero()
    {
        auto *s = m_amb->apri(ParametriFatturaNuova{});
        QVERIFY(finche([&] { return s->stato().profilo.has_value(); }));
        s->findChild<QAbstractButton *>(QStringLiteral("fatturaAggiungiRiga"))->click();
        scorri();
        auto *aliquota = nelModale<QLineEdit>(QStringLiteral("rigaAliquota"));
        auto *natura = nelModale<QWidget>(QStringLiteral("rigaNatura"));
        // isVisibleTo() asks whether the field would show if the sheet did, so the answer does not
        // depend on the sheet itself being on screen.
        QVERIFY(!natura->isVisibleTo(m_amb->modale()));
        scrivi(aliquota, QStringLiteral("0"));
        QVERIFY(natura->isVisibleTo(m_amb->modale()));
        scrivi(nelModale<QLineEdit>(QStringLiteral("rigaDescrizione")), QStringLiteral("Consulenza"));
        scrivi(nelModale<QLineEdit>(QStringLiteral("rigaPrezzo")), QStringLiteral("50"));
        nelModale<QPushButton>(QStringLiteral("rigaAggiungi"))->click();
        QVERIFY(finche([&] { return s->stato().righe.size() == 1; }));
        // The sheet adds the line even with the natura left open; the refusal comes later, from
        // the form's field check, as the natura row of TestRegoleEditor::controlli() shows.
        QCOMPARE(s->stato().righe.first().natura, std::nullopt);
    }

    // A line without description is refused when added, with the words the
    // check would use later; the sheet stays open with what was typed.
    void rigaSenzaDescrizioneRifiutata()
    {
        auto *s = m_amb->apri(ParametriFatturaNuova{});
        QVERIFY(finche([&] { return s->stato().profilo.has_value(); }));
        s->findChild<QAbstractButton *>(QStringLiteral("fatturaAggiungiRiga"))->click();
        scorri();
        scrivi(nelModale<QLineEdit>(QStringLiteral("rigaDescrizione")), QStringLiteral("   "));
        scrivi(nelModale<QLineEdit>(QStringLiteral("rigaPrezzo")), QStringLiteral("50"));
        nelModale<QPushButton>(QStringLiteral("rigaAggiungi"))->click();
        scorri();
        auto *errore = nelModale<QLabel>(QStringLiteral("rigaErrore"));
        QVERIFY(errore);
        // The form has no lines yet, so the refused one is called Riga 1. Only the start is
        // compared; more words may follow.
        QVERIFY2(errore->text().startsWith(QStringLiteral("Riga 1: manca la descrizione.")),
                 qPrintable(errore->text()));
        QVERIFY(s->stato().righe.isEmpty());
        QCOMPARE(nelModale<QLineEdit>(QStringLiteral("rigaPrezzo"))->text(), QStringLiteral("50"));
    }

    // What the sheet refuses or marks as it is typed, and the line it adds.
    void foglioRiga_data()
    {
        QTest::addColumn<bool>("forfettario");
        QTest::addColumn<QString>("descrizione");
        QTest::addColumn<QString>("prezzo");
        QTest::addColumn<bool>("anticipata");
        QTest::addColumn<QString>("errore"); // shown before "Aggiungi" too; empty when the line is added
        QTest::addColumn<QString>("natura");
        QTest::newRow("a character SdI cannot take is named as it is typed")
            << false << QStringLiteral("Torta 🎂") << QStringLiteral("10") << false
            << QStringLiteral("Il carattere «🎂» alla riga 1 non è accettato dallo SdI: toglilo o scrivilo a parole.")
            << QString();
        QTest::newRow("invisible characters and symbols with a plain form are taken")
            << false << QStringLiteral("Consulenza\u200b tecnica™") << QStringLiteral("10") << false << QString()
            << QString();
        QTest::newRow("more decimals than the file carries")
            << false << QStringLiteral("Energia") << QStringLiteral("0,123456789") << false
            << QStringLiteral("Troppi decimali per il prezzo: la fattura elettronica ne porta al massimo 8.")
            << QString();
        // The test does not choose a natura: the sheet fills in N2.2 for a flat-rate issuer, and
        // ticking the advanced expense in the next row turns it into N1.
        QTest::newRow("flat rate: a line is not subject to VAT by default")
            << true << QStringLiteral("Assistenza legale") << QStringLiteral("60") << false << QString()
            << QStringLiteral("N2.2");
        QTest::newRow("flat rate: an expense paid in the customer's name")
            << true << QStringLiteral("Contributo unificato") << QStringLiteral("43") << true << QString()
            << QStringLiteral("N1");
    }
    void foglioRiga()
    {
        QFETCH(bool, forfettario);
        QFETCH(QString, descrizione);
        QFETCH(QString, prezzo);
        QFETCH(bool, anticipata);
        QFETCH(QString, errore);
        QFETCH(QString, natura);
        // Saved over the profile from init() before the form opens, because the form takes its
        // issuer from there.
        if (forfettario)
            m_amb->salvaProfilo(profilo(TipoSoggetto::forfettario));
        auto *s = m_amb->apri(ParametriFatturaNuova{});
        QVERIFY(finche([&] { return s->stato().profilo.has_value(); }));
        s->findChild<QAbstractButton *>(QStringLiteral("fatturaAggiungiRiga"))->click();
        scorri();
        auto *casella = nelModale<QCheckBox>(QStringLiteral("rigaSpesaAnticipata"));
        QCOMPARE(casella->isVisibleTo(m_amb->modale()), forfettario);
        casella->setChecked(anticipata);
        // Set in one go, since scrivi() would split 🎂 into two halves. setText() emits textChanged
        // but not textEdited, and the warning must come up all the same.
        nelModale<QLineEdit>(QStringLiteral("rigaDescrizione"))->setText(descrizione);
        auto *etichetta = nelModale<QLabel>(QStringLiteral("rigaErrore"));
        // The character warning must show before the price is typed and before the click. The
        // message about decimals concerns a price not yet entered, so it is left for the check
        // after the click.
        if (errore.startsWith(QLatin1String("Il carattere"))) {
            QVERIFY(etichetta->isVisibleTo(m_amb->modale()));
            QCOMPARE(etichetta->text(), errore);
        }
        scrivi(nelModale<QLineEdit>(QStringLiteral("rigaPrezzo")), prezzo);
        nelModale<QPushButton>(QStringLiteral("rigaAggiungi"))->click();
        scorri();
        if (!errore.isEmpty()) {
            QCOMPARE(etichetta->text(), errore);
            QVERIFY(s->stato().righe.isEmpty());
            return;
        }
        QVERIFY(finche([&] { return s->stato().righe.size() == 1; }));
        QCOMPARE(s->stato().righe.first().descrizione, descrizione);
        // A line without natura holds nullopt, which value_or() turns into the empty text of the
        // table.
        QCOMPARE(s->stato().righe.first().natura.value_or(QString()), natura);
    }

    void suggerimentiSalvati()
    {
        ClienteAnagrafica c;
        c.denominazione = QStringLiteral("Bottega Rossi");
        c.piva = QStringLiteral("12345678901");
        c.comune = QStringLiteral("Lucca");
        c.nazione = QStringLiteral("it");
        vt_test::await(AnagraficaService::instance().salvaCliente(c));
        auto *s = m_amb->apri(ParametriFatturaNuova{});
        QVERIFY(finche([&] { return !s->stato().clienti.isEmpty(); }));
        // The search must find "rossi" inside "Bottega Rossi", whatever the case.
        scrivi(s->findChild<QLineEdit *>(QStringLiteral("fatturaDenominazione")), QStringLiteral("rossi"));
        QAbstractButton *sugg = nullptr;
        QVERIFY(finche([&] { return (sugg = s->findChild<QAbstractButton *>(QStringLiteral("fatturaSuggSalvato"))); }));
        sugg->click();
        scorri();
        QCOMPARE(s->stato().denominazione, QStringLiteral("Bottega Rossi"));
        QCOMPARE(s->findChild<QLineEdit *>(QStringLiteral("fatturaPiva"))->text(), QStringLiteral("12345678901"));
        QCOMPARE(s->stato().nazione, QStringLiteral("IT"));
        QVERIFY(s->stato().suggeritiSalvati.isEmpty());
        // Eleven digits of a saved customer start no register lookup.
        scrivi(s->findChild<QLineEdit *>(QStringLiteral("fatturaDenominazione")), QStringLiteral("IT 12345678901"));
        QVERIFY(!s->stato().cercaRegistro);
    }

    void bolloAlCliente()
    {
        m_amb->salvaProfilo(profilo(TipoSoggetto::forfettario));
        ParametriFatturaNuova p;
        // 100 at rate 0 with N2.2 makes the stamp duty due for this issuer, so the card appears.
        // Charging it to the customer adds a second line of 2.00 and brings the total to 102,00 €.
        p.righe = QList<RigaFattura>{riga(1, 100, 0, QStringLiteral("N2.2"))};
        auto *s = m_amb->apri(p);
        QWidget *card = nullptr;
        QVERIFY(finche([&] { return (card = s->findChild<QWidget *>(QStringLiteral("fatturaCardBollo"))); }));
        card->findChild<QAbstractButton *>(QStringLiteral("vtSegmento1"))->click();
        scorri();
        QVERIFY(s->stato().bolloAlCliente);
        QCOMPARE(s->stato().righe.size(), 2);
        QVERIFY(finche([&] {
            auto *t = s->findChild<QLabel *>(QStringLiteral("fatturaTotTotale"));
            return t && t->text() == QStringLiteral("102,00\u00a0€");
        }));
        // The refund line's close mark goes back to "La pago io".
        s->findChild<QAbstractButton *>(QStringLiteral("fatturaTogliRiga1"))->click();
        scorri();
        // The buttons count from 0, so fatturaTogliRiga1 belonged to the second line, the refund.
        // Removing it must also undo the choice, or the two would disagree.
        QVERIFY(!s->stato().bolloAlCliente);
        QCOMPARE(s->stato().righe.size(), 1);
    }
};

VT_TEST(TestModulo)
#include "tst_modulo.moc"
