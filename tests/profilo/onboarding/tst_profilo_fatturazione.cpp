// The guided billing profile: what it loads, the account list and its
// dialog, what a save writes, its ways in and out, and a failed load.
#include "accesso/shell/shell_support.h"
#include "test_await.h"
#include "test_registry.h"

#include "screens/profilo/profilo_fatturazione_screen.h"
#include "widgets/vt_dialog.h"
#include "widgets/vt_messenger.h"

#include "store/fault_injecting_store.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace shell_test;

namespace {
// The normalised form of an IBAN: upper case, no blanks, 27 characters. operazioniSuiConti enters
// the same number in lower case with blanks and a hyphen and must get exactly this string back.
const QString kIban = QStringLiteral("IT60X0542811101000000123456");

// Sets neither an IBAN, a holder nor last digits; a test that needs them adds them afterwards. Two
// calls with the same arguments compare equal, which operazioniSuiConti uses to check a whole list
// at once.
ContoPagamento conto(const QString &id, bool predefinito, TipoConto tipo = TipoConto::iban)
{
    ContoPagamento c;
    c.id = id;
    c.etichetta = QStringLiteral("Conto ") + id;
    c.tipo = tipo;
    c.predefinito = predefinito;
    return c;
}
} // namespace

class ProfiloFatturazioneTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Ambiente> m_amb;
    // Runs of the finishing action since the last apri(). It can only move when apri() was called
    // with true.
    int m_fatti = 0;

    // The billing document sits below the user's own document. The tests read and write it
    // directly in the store, so they check what was really saved and not what the screen shows.
    QString pagamento() const { return m_amb->utente() + QStringLiteral("/meta/pagamento"); }
    // Returns once the load has ended either way, so a failed load does not sit out the wait. The
    // result of the wait is not checked here: a test that depends on the outcome asks caricato()
    // or erroreCaricamento() itself.
    ProfiloFatturazioneScreen *apri(bool conOnDone = false)
    {
        m_fatti = 0;
        std::function<void()> onDone;
        // Without the flag the screen receives an empty function. That is the sidebar case, in
        // which the page offers no "Salta per ora" button.
        if (conOnDone)
            onDone = [this] { ++m_fatti; };
        auto *s = m_amb->mostra(new ProfiloFatturazioneScreen(onDone));
        finche([&] { return s->caricato() || s->erroreCaricamento(); });
        return s;
    }
    VtModal *dialogo(QWidget *s)
    {
        // The dialog may open some time after the click, hence the wait. On an empty list value(0)
        // gives a null pointer instead of asserting, so the caller's QVERIFY(d) reports a dialog
        // that never came.
        finche([&] { return !VtModal::aperti(s).isEmpty(); });
        return VtModal::aperti(s).value(0);
    }

private slots:
    void initTestCase() { VtTheme::installa(); }
    // Qt Test runs this before each data row too, so a document or fault set up for one row cannot
    // reach the next.
    void init() { m_amb = std::make_unique<Ambiente>(); }
    void cleanup() { m_amb.reset(); }

    void operazioniSuiConti()
    {
        using S = ProfiloFatturazioneScreen;
        // Deleting the default while two remain: the first remaining takes over.
        QList<ContoPagamento> l = S::_eliminaConto({conto("a", true), conto("b", false), conto("c", false)}, "a");
        // From a (default), b and c, deleting a leaves b and c, and b takes the flag.
        QCOMPARE(l.size(), 2);
        QVERIFY(l[0].predefinito && !l[1].predefinito);
        QCOMPARE(l[0].id, QStringLiteral("b"));
        // Deleting another one leaves the default alone; deleting the only one empties the list.
        QCOMPARE(S::_eliminaConto({conto("a", true), conto("b", false)}, "b"),
                 (QList<ContoPagamento>{conto("a", true)}));
        QVERIFY(S::_eliminaConto({conto("a", true)}, "a").isEmpty());

        // A new account: default only in an empty list, appended, IBAN normalised.
        S::DatiConto dati{TipoConto::iban, QStringLiteral(" Principale "), QStringLiteral(" Mario "),
                          QStringLiteral("it60 x054 2811-1010 0000 0123 456"), QStringLiteral("1234")};
        // std::nullopt asks for a new account. Passing an existing account there, as the Visa case
        // below does, edits that one instead.
        l = S::_salvaConto({}, std::nullopt, dati);
        QCOMPARE(l.size(), 1);
        QVERIFY(l[0].predefinito);
        QCOMPARE(l[0].etichetta, QStringLiteral("Principale"));
        QCOMPARE(l[0].intestatario, QStringLiteral("Mario"));
        QCOMPARE(l[0].iban, kIban);
        QVERIFY(l[0].ultime4.isEmpty()); // not a card
        // The id is the clock's time in milliseconds, written as text. The comparison holds
        // because the test's clock does not move between the save and this line.
        QCOMPARE(l[0].id, QString::number(m_amb->clock->now().toMSecsSinceEpoch()));
        // The same input with an account already present: the new one goes to the end, and "a"
        // stays the default.
        l = S::_salvaConto({conto("a", true)}, std::nullopt, dati);
        QCOMPARE(l.size(), 2);
        QVERIFY(!l[1].predefinito);

        // A Visa turned into a bank account loses its last digits, keeps its place and flag.
        ContoPagamento visa = conto("v", false, TipoConto::visa);
        // The input still carries "1234" as last digits, so the empty result below shows that
        // neither the old 4242 nor the new digits survive on a bank account.
        visa.ultime4 = QStringLiteral("4242");
        dati.tipo = TipoConto::iban;
        // The edited account stands between two others, so a version that removed it and appended
        // it again would put it at index 2 and fail.
        l = S::_salvaConto({conto("a", true), visa, conto("z", false)}, visa, dati);
        QCOMPARE(l.size(), 3);
        QCOMPARE(l[1].id, QStringLiteral("v"));
        QCOMPARE(l[1].tipo, TipoConto::iban);
        QVERIFY(l[1].ultime4.isEmpty());
        QVERIFY(!l[1].predefinito);
    }

    void caricamento_data()
    {
        // An empty map here means that no billing document is written at all, not that an empty
        // one is stored.
        QTest::addColumn<QVariantMap>("pagamento");
        QTest::addColumn<QString>("metodo");
        QTest::addColumn<QString>("termine");
        QTest::addColumn<QString>("beneficiario");
        QTest::addColumn<int>("conti");
        QTest::newRow("nothing stored: defaults and the company name as payee") << QVariantMap{} << "MP05"
                                                                                << "immediata"
                                                                                << "Rossi Studio" << 0;
        // (A payee without a stored list is an older document: its one account comes back.)
        QTest::newRow("unknown method and terms fall back")
            << QVariantMap{{"metodo", "MP99"}, {"termine", "10gg"}, {"beneficiario", "Anna"}} << "MP05"
            << "immediata"
            << "Anna" << 1;
        // The list is present but empty, and that is enough: no account is made up from the payee,
        // unlike in the row before, where the "conti" key is missing.
        QTest::newRow("known method and terms are kept")
            << QVariantMap{{"metodo", "MP08"}, {"termine", "60fm"}, {"beneficiario", "Anna"}, {"conti", QVariantList()}}
            << "MP08"
            << "60fm"
            << "Anna" << 0;
        QTest::newRow("an older document: one account built from its IBAN")
            << QVariantMap{{"iban", kIban}, {"beneficiario", "Anna"}} << "MP05"
            << "immediata"
            << "Anna" << 1;
    }
    void caricamento()
    {
        QFETCH(QVariantMap, pagamento);
        QFETCH(QString, metodo);
        QFETCH(QString, termine);
        QFETCH(QString, beneficiario);
        QFETCH(int, conti);
        // Every row stores the company name with blanks around it. It shows up, trimmed, only in
        // the first row, since the others bring a payee of their own.
        m_amb->fx->store.put(m_amb->utente(),
                             {{QStringLiteral("profilo"),
                               QVariantMap{{QStringLiteral("ragioneSociale"), QStringLiteral(" Rossi Studio ")}}}});
        if (!pagamento.isEmpty())
            m_amb->fx->store.put(this->pagamento(), pagamento);
        auto *s = apri();
        QVERIFY(s->caricato());
        QCOMPARE(s->metodo(), metodo);
        QCOMPARE(s->termine(), termine);
        QCOMPARE(s->beneficiarioCtrl()->text(), beneficiario);
        QCOMPARE(s->conti().size(), conti);
        // The empty-list label must not exist when there are accounts; a hidden one would still be
        // found and fail the comparison.
        QCOMPARE(s->findChild<QLabel *>(QStringLiteral("contiVuoto")) != nullptr, conti == 0);
        // In the rows that expect one account the document has no list, so this label was supplied
        // while loading and not read from the store.
        if (conti == 1)
            QCOMPARE(s->conti().first().etichetta, QStringLiteral("Conto principale"));
    }

    void contoNuovoESalvataggio()
    {
        auto *s = apri();
        // The payee has to be filled in before the dialog opens, because the dialog takes its
        // holder from it.
        s->beneficiarioCtrl()->setText(QStringLiteral("Mario Rossi"));
        s->findChild<QPushButton *>(QStringLiteral("contoAggiungi"))->click();
        VtModal *d = dialogo(s);
        QVERIFY(d);
        // The holder starts from the payee; a wrong IBAN keeps "Salva" off until emptied or fixed.
        QCOMPARE(d->findChild<QLineEdit *>(QStringLiteral("contoIntestatario"))->text(), QStringLiteral("Mario Rossi"));
        auto *salvaConto = d->findChild<QPushButton *>(QStringLiteral("contoSalva"));
        QVERIFY(salvaConto->isEnabled());
        auto *iban = d->findChild<QLineEdit *>(QStringLiteral("contoIban"));
        iban->setText(QStringLiteral("IT00X"));
        QVERIFY(!salvaConto->isEnabled());
        QVERIFY(d->findChild<QLabel *>(QStringLiteral("contoIbanErrore"))->isVisible());
        iban->clear();
        QVERIFY(salvaConto->isEnabled());
        iban->setText(kIban);
        QVERIFY(salvaConto->isEnabled());
        // A new account has nothing to delete. The button appears when an existing row is opened,
        // as eliminaUltimoContoSalvaVuoto does.
        QVERIFY(!d->findChild<QPushButton *>(QStringLiteral("contoElimina")));
        salvaConto->click();
        QVERIFY(finche([&] { return s->conti().size() == 1; }));
        QVERIFY(s->conti().first().predefinito);
        QVERIFY(finche([&] { return s->findChild<QWidget *>(QStringLiteral("contoPredefinito")); }));
        // Nothing is stored before "Salva profilo fatturazione".
        QVERIFY(!m_amb->fx->store.read(pagamento()).exists());

        s->findChild<QPushButton *>(QStringLiteral("fatturazioneSalva"))->click();
        // The document can exist while the save is still finishing. Waiting for salvando() as well
        // makes sure the message checked below has had its chance to appear.
        QVERIFY(finche([&] { return m_amb->fx->store.read(pagamento()).exists() && !s->salvando(); }));
        const QVariantMap dati = m_amb->fx->store.read(pagamento()).data();
        // The IBAN is written at the top level too, next to the list. This is the key from which
        // an older document's single account is built.
        QCOMPARE(dati.value(QStringLiteral("iban")).toString(), kIban);
        QCOMPARE(dati.value(QStringLiteral("beneficiario")).toString(), QStringLiteral("Mario Rossi"));
        QCOMPARE(dati.value(QStringLiteral("metodo")).toString(), QStringLiteral("MP05"));
        QCOMPARE(dati.value(QStringLiteral("termine")).toString(), QStringLiteral("immediata"));
        QCOMPARE(dati.value(QStringLiteral("conti")).toList().size(), 1);
        QCOMPARE(VtMessenger::of(s)->corrente(), QStringLiteral("Profilo fatturazione salvato ✓"));
        QCOMPARE(m_amb->nav->top(), s); // the sidebar page stays
        QVERIFY(!s->findChild<QPushButton *>(QStringLiteral("fatturazioneSalta")));
    }

    void eliminaUltimoContoSalvaVuoto()
    {
        // A document in the older form, without a list: loading it yields the one row that the
        // test then opens and deletes.
        m_amb->fx->store.put(
            pagamento(), {{QStringLiteral("iban"), kIban}, {QStringLiteral("beneficiario"), QStringLiteral("Anna")}});
        auto *s = apri();
        s->findChild<QAbstractButton *>(QStringLiteral("contoRiga"))->click();
        VtModal *d = dialogo(s);
        QVERIFY(d);
        d->findChild<QPushButton *>(QStringLiteral("contoElimina"))->click();
        QVERIFY(finche([&] { return s->conti().isEmpty(); }));
        s->findChild<QPushButton *>(QStringLiteral("fatturazioneSalva"))->click();
        // The document exists before the save, so exists() would be true at once. The "conti" key
        // is missing from the seeded document and therefore marks the new write.
        QVERIFY(finche([&] {
            return m_amb->fx->store.read(pagamento()).data().contains(QStringLiteral("conti")) && !s->salvando();
        }));
        const QVariantMap dati = m_amb->fx->store.read(pagamento()).data();
        QVERIFY(dati.value(QStringLiteral("conti")).toList().isEmpty());
        // The top-level IBAN must go with the last account, or the deleted number would stay in
        // the document.
        QCOMPARE(dati.value(QStringLiteral("iban")).toString(), QString());
    }

    void dalGateODalWizard_data()
    {
        QTest::addColumn<bool>("salta");
        QTest::newRow("\"Salta per ora\" stores nothing") << true;
        QTest::newRow("a save runs the finishing action") << false;
    }
    void dalGateODalWizard()
    {
        QFETCH(bool, salta);
        auto *s = apri(true);
        s->findChild<QPushButton *>(salta ? QStringLiteral("fatturazioneSalta") : QStringLiteral("fatturazioneSalva"))
            ->click();
        // Both ways out end in the same finishing action; what differs is whether a document was
        // written.
        QVERIFY(finche([&] { return m_fatti == 1; }));
        scorri();
        QCOMPARE(m_amb->fx->store.read(pagamento()).exists(), !salta);
    }

    void dalHubTornaIndietro()
    {
        // A plain page underneath gives the screen somewhere to return to. Without a finishing
        // action, a save here closes the pushed page.
        m_amb->mostra(new QWidget);
        auto *s = new ProfiloFatturazioneScreen;
        // The push is started without waiting for it, because it completes when the page is
        // closed. The value in fine is thus the sign that the save went back.
        auto fine = avvia(m_amb->nav->push(s));
        QVERIFY(finche([&] { return s->caricato(); }));
        s->findChild<QPushButton *>(QStringLiteral("fatturazioneSalva"))->click();
        QVERIFY(finche([&] { return fine->has_value(); }));
        QCOMPARE(m_amb->nav->depth(), 1);
    }

    void caricamentoFallito()
    {
        // Only the read of the billing document is made to fail; the path names that document and
        // not the user's.
        m_amb->fx->store.faults().failWith(FaultInjectingStore::Get, pagamento(), QStringLiteral("unavailable"));
        auto *s = apri(true);
        QVERIFY(s->erroreCaricamento());
        QVERIFY(s->erroreCaricamento()->contains(QStringLiteral("unavailable")));
        QVERIFY(s->findChild<QPushButton *>(QStringLiteral("erroreCaricamentoRiprova"))->isVisible());
        // Offline at first run the user is not stuck here.
        QVERIFY(s->findChild<QPushButton *>(QStringLiteral("fatturazioneSalta"))->isVisible());
        // The fault has to be lifted before "Riprova" is clicked, so that the second read can
        // succeed and clear the error.
        m_amb->fx->store.faults().clear();
        s->findChild<QPushButton *>(QStringLiteral("erroreCaricamentoRiprova"))->click();
        QVERIFY(finche([&] { return s->caricato(); }));
        QVERIFY(!s->erroreCaricamento());
    }
};

VT_TEST(ProfiloFatturazioneTest)
#include "tst_profilo_fatturazione.moc"
