// The editor on a closed dual-screen view (a narrow portrait window with a
// reserved strip on its right): the action buttons leave the page for the
// rail, in the same order and with the same enabling.
#include "fatture/editor/editor_support.h"

#include "services/accesso/auth_service.h"
#include "services/anagrafica/anagrafica_service.h"
#include "services/fatture/registrazioni_sospese.h"
#include "store/fault_injecting_store.h"
#include "test_registry.h"
#include "widgets/duo_cta_rail.h"

#include <QAbstractButton>

using namespace editor_test;

namespace {

const QSize kStretta(500, 900);
// The right margin is the part that decides: 12 counts as a strip, while seguitaLaFinestra shows
// that the same margins with 8 on the right bring no rail.
const QMargins kStriscia(0, 24, 12, 20);

// Joins tooltip and enabled state into one string, so a single list comparison checks wording,
// order and enabling at once: a disabled "Valida" reads "Valida (spento)". A null rail gives an
// empty list, which lets callers poll before the rail exists.
QStringList etichette(DuoActionRail *rail)
{
    QStringList out;
    if (rail)
        for (QAbstractButton *b : rail->pulsanti())
            out << b->toolTip() + (b->isEnabled() ? QString() : QStringLiteral(" (spento)"));
    return out;
}

// The buttons at the end of the page.
QStringList bottoniPagina(FatturaNuovaScreen *s)
{
    // findChild also finds hidden widgets, so an empty list means the buttons are absent from the
    // screen's tree, not merely out of sight. The names follow the order of this array and say
    // nothing about their order on the page.
    QStringList out;
    for (const char *nome : {"fatturaValida", "fatturaEmetti", "fatturaSalvaInvia", "fatturaSalva", "fatturaRiprova"})
        if (s->findChild<QWidget *>(QLatin1String(nome)))
            out << QLatin1String(nome);
    return out;
}

} // namespace

class TestRailEditor : public QObject {
    Q_OBJECT

    std::unique_ptr<Ambiente> m_amb;

private slots:
    // The profile and the default activity are stored before a test opens the editor, because
    // railOccupata waits for both to appear in its state before pressing a button.
    void init()
    {
        m_amb = std::make_unique<Ambiente>();
        // The editor's loaders read the session the app follows: wait until it is this user's.
        QVERIFY(finche([&] { return AuthService::instance().uid() == m_amb->fx->uid; }));
        m_amb->salvaProfilo(profilo());
        vt_test::await(AnagraficaService::instance().setAttivitaDefault(attivita()));
    }
    // QtTest runs this after a failed check too, so a row that returns before clearing its store
    // faults still gives up its environment, and init() builds a new one for the next row.
    void cleanup() { m_amb.reset(); }

    // The labels in "attese" are in rail order, the first being the button at the bottom right.
    // None carries "(spento)", so every row also requires its actions to be enabled.
    void railPerSituazione_data()
    {
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<bool>("modifica");
        QTest::addColumn<bool>("senzaSdi");
        QTest::addColumn<bool>("sospesa");
        QTest::addColumn<QStringList>("attese");
        QTest::newRow("invoice sent to SdI: issue first, then validate")
            << "fattura" << false << false << false << QStringList{"Emetti", "Valida"};
        QTest::newRow("credit note: always sent")
            << "nota_credito" << false << false << false << QStringList{"Emetti", "Valida"};
        QTest::newRow("invoice kept out of SdI")
            << "fattura" << false << true << false << QStringList{"Salva e invia al cliente"};
        QTest::newRow("new proforma") << "proforma" << false << false << false << QStringList{"Salva e genera PDF"};
        QTest::newRow("quote being edited")
            << "preventivo" << true << false << false << QStringList{"Salva le modifiche"};
        QTest::newRow("unsent invoice being edited")
            << "fattura_non_trasmessa" << true << false << false << QStringList{"Salva le modifiche"};
        QTest::newRow("registration still pending: only the retry")
            << "fattura" << false << false << true << QStringList{"Riprova registrazione"};
    }
    // Prepares the stored state, opens the editor, flips the SdI switch if the row asks for it,
    // then checks the labels, the empty page and the button positions.
    void railPerSituazione()
    {
        QFETCH(QString, tipo);
        QFETCH(bool, modifica);
        QFETCH(bool, senzaSdi);
        QFETCH(bool, sospesa);
        QFETCH(QStringList, attese);
        if (sospesa) {
            // A transmitted invoice whose register write keeps failing.
            DatiEmissione d;
            d.serie = QStringLiteral("fatture");
            d.numero = QStringLiteral("7");
            d.data = QDateTime(QDate(2026, 3, 1), QTime(10, 0));
            d.clienteNome = QStringLiteral("Cliente Srl");
            d.tipoDocumento = QStringLiteral("TD01");
            d.cliente = cliente();
            vt_test::await(registrazioni_sospese::conserva(d, m_amb->fx->uid));
            // Set before the editor opens, so a register write tried on opening fails too and the
            // registration is still pending when the labels are read.
            m_amb->fx->store.faults().failWith(FaultInjectingStore::Commit,
                                               m_amb->utente() + QStringLiteral("/fatture_emesse"),
                                               QStringLiteral("unavailable"));
        }
        ParametriFatturaNuova p;
        p.tipo = tipo;
        p.cliente = cliente();
        p.righe = QList<RigaFattura>{riga(1, 100, 22)};
        // An id of an existing document is what turns the same parameters into an edit; the row's
        // type alone would give a new document.
        if (modifica) {
            p.modificaId = QStringLiteral("doc1");
            p.numero = QStringLiteral("4");
        }
        FatturaNuovaScreen *s = m_amb->apri(p, kStretta, kStriscia);
        if (senzaSdi) {
            // Sending is switched off by a click on the open editor, not through the parameters,
            // so these rows also cover the rail changing its actions while it is shown.
            auto *sw = s->findChild<QAbstractButton *>(QStringLiteral("fatturaTrasmettiSdi"));
            QVERIFY(sw);
            sw->click();
            scorri();
        }
        // Waiting for busy to end matters as well: a running action disables the rail, and the
        // label would then carry "(spento)".
        if (sospesa)
            QVERIFY(finche([&] { return s->registrazioneSospesa().has_value() && !s->stato().busy; }));
        // The rail follows state that loads after opening, hence the polling. The comparison is
        // repeated below so that a match that lasted only a moment fails, and so that a mismatch
        // prints both lists.
        QVERIFY(finche([&] { return s->rail() && etichette(s->rail()) == attese; }));
        scorri();
        QCOMPARE(etichette(s->rail()), attese);
        QVERIFY2(bottoniPagina(s).isEmpty(), qPrintable(bottoniPagina(s).join(',')));
        // The first action stands at the bottom right, 16 from the edges.
        QAbstractButton *primo = s->rail()->pulsanti().first();
        // QRect::right() is the last pixel inside the rectangle, hence the extra -1 below: on a
        // screen 500 wide the button must end at pixel 483, as 500 - 483 - 1 = 16. The bottom gap
        // is only a minimum, so a larger one passes.
        const QRect r(primo->mapTo(s, QPoint(0, 0)), primo->size());
        QCOMPARE(s->width() - r.right() - 1, 16);
        QVERIFY(s->height() - r.bottom() - 1 >= 16);
        // Starts from the second button, so rows with one action skip it. Each further button must
        // start higher than the first; their order among themselves is covered by the label list.
        for (int i = 1; i < s->rail()->pulsanti().size(); ++i)
            QVERIFY(s->rail()->pulsanti().at(i)->mapTo(s, QPoint(0, 0)).y() < r.top());
        m_amb->fx->store.faults().clear();
    }

    // While an action runs every rail action is disabled and the issue says it is sending.
    void railOccupata()
    {
        // Holds the backend's answer back for 5000 on the fixture's clock, so the issue stays in
        // progress until the test advances that clock.
        m_amb->backend->attesa = 5000;
        FatturaNuovaScreen *s = m_amb->apri(
            [] {
                ParametriFatturaNuova p;
                p.cliente = cliente();
                p.righe = QList<RigaFattura>{riga(1, 100, 22)};
                return p;
            }(),
            kStretta, kStriscia);
        QVERIFY(finche([&] { return s->stato().profilo && s->stato().attivitaId && s->rail(); }, 5000));
        // The first rail button is the issue action, as the table above establishes for an invoice
        // that is sent.
        s->rail()->pulsanti().first()->click();
        m_amb->rispondi(QStringLiteral("confermaEmetti"));
        // One creation counted means the request has reached the backend and is waiting there;
        // reading the labels earlier could catch the rail before the action started.
        QVERIFY(finche([&] { return m_amb->backend->creazioni == 1; }));
        QCOMPARE(etichette(s->rail()), (QStringList{"Invio in corso… (spento)", "Valida (spento)"}));
        // Advancing by the same 5000 lets the answer arrive without a real wait.
        m_amb->clock->advance(5000);
        QVERIFY(finche([&] { return m_amb->dialogo() == QStringLiteral("Inviata ✓"); }));
        m_amb->rispondi(QStringLiteral("inviataNo"));
        // Once the closing dialog is answered, both the original label and the enabling must come
        // back.
        QVERIFY(finche([&] { return etichette(s->rail()) == QStringList({"Emetti", "Valida"}); }));
    }

    // The window decides: the rail comes and goes as it changes shape or strip.
    void seguitaLaFinestra()
    {
        ParametriFatturaNuova p;
        p.tipo = QStringLiteral("proforma");
        // Opened without the narrow size or the strip, to have the page layout as a starting
        // point.
        FatturaNuovaScreen *s = m_amb->apri(p);
        QVERIFY(!s->rail());
        QCOMPARE(bottoniPagina(s), QStringList{"fatturaSalva"});
        FoldableContext::setPaddingVista(m_amb->finestra.get(), kStriscia);
        m_amb->finestra->resize(kStretta);
        QVERIFY(finche([&] { return s->rail() != nullptr; }));
        scorri();
        QVERIFY(bottoniPagina(s).isEmpty());
        // A strip of 8 is not a reserved strip.
        FoldableContext::setPaddingVista(m_amb->finestra.get(), QMargins(0, 24, 8, 20));
        // The window is still 500 by 900, so the strip's width alone takes the rail away and
        // brings the page button back.
        QVERIFY(finche([&] { return !s->rail() && bottoniPagina(s) == QStringList{"fatturaSalva"}; }));
    }
};

VT_TEST(TestRailEditor)
#include "tst_rail_editor.moc"
