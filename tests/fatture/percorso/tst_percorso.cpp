// A newcomer's road through the real screens, services and e-invoicing
// sandbox, as a user walks it: issue an invoice, register a partial payment,
// save a quote and turn it into an electronic invoice; then sign out, sign in
// and close. Run under the sanitizers (make test-asan) it catches texts freed
// while still in use, on the way and at exit.
#include "accesso/shell/shell_support.h"
#include "test_registry.h"

#include "models/profilo_fiscale.h"
#include "screens/accesso/gate.h"
#include "screens/fatture/documento_dettaglio_screen.h"
#include "screens/fatture/fattura_nuova_screen.h"
#include "screens/fatture/pdf_anteprima_screen.h"
#include "screens/schermate.h"
#include "services/accesso/onboarding_service.h"
#include "services/fatture/fattura_pdf_service.h"
#include "services/profilo/oggetto_sociale.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_modal.h"
#include "widgets/vt_ui.h"

#include "spawn.h"
#include "utils/log_categorie.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using shell_test::scorri;
using vt_test::finche;

namespace {

// Seller data of the account, which init() stores before the gate is shown. The last digit of the
// VAT number is its check digit: 20 from the odd places and 23 from the doubled even ones make 43,
// and 7 brings that to 50.
ProfiloFiscale profiloPercorso()
{
    ProfiloFiscale p;
    p.tipoSoggetto = TipoSoggetto::ordinario;
    p.ragioneSociale = QStringLiteral("Studio Verdi");
    p.pIva = QStringLiteral("01234567897");
    p.codiceFiscale = QStringLiteral("VRDGPP13A01H501E");
    p.indirizzo = QStringLiteral("Via Roma 1");
    p.cap = QStringLiteral("20100");
    p.comune = QStringLiteral("Milano");
    p.provincia = QStringLiteral("MI");
    return p;
}

} // namespace

// Each slot runs in a fresh environment, built by init() and dropped by cleanup(). The helpers
// find widgets by object name and wait for them to turn up; premi(), rispondi() and scrivi()
// return false rather than fail, so that QVERIFY reports the caller's line.
class TestPercorso : public QObject {
    Q_OBJECT

    std::unique_ptr<shell_test::Ambiente> m_amb;
    Gate *m_gate = nullptr;

    QWidget *finestra() const { return m_amb->finestra.get(); }

    // The last open dialog is taken as the one on top. Callers ask again at each use, because an
    // answer can close it or bring up another.
    VtModal *modale() const
    {
        const auto aperti = VtModal::aperti(finestra());
        return aperti.isEmpty() ? nullptr : aperti.last();
    }
    // The title of the dialog on top, once one is open.
    QString dialogo()
    {
        finche([&] { return modale() != nullptr; }, 5000);
        VtModal *m = modale();
        if (!m)
            return QString();
        for (QLabel *l : m->findChildren<QLabel *>())
            if (l->objectName() != QLatin1String("vtDialogTesto") && !l->text().isEmpty())
                return l->text();
        return QString();
    }
    // Waits up to five seconds for a widget of this type and name that is visible and enabled, and
    // gives null if none comes. The search covers dentro, or the whole window without it.
    template <typename T = QAbstractButton>
    T *trova(const QString &nome, QWidget *dentro = nullptr)
    {
        T *w = nullptr;
        finche(
            [&] {
                QWidget *radice = dentro ? dentro : finestra();
                for (T *c : radice->findChildren<T *>(nome))
                    if (c->isVisible() && c->isEnabled()) {
                        w = c;
                        return true;
                    }
                return false;
            },
            5000);
        return w;
    }
    bool premi(const QString &nome, QWidget *dentro = nullptr)
    {
        auto *b = trova(nome, dentro);
        if (!b)
            return false;
        b->click();
        scorri();
        return true;
    }
    // Unlike premi(), it looks up the top dialog afresh at every poll, so it can be called while
    // one dialog gives way to the next.
    bool rispondi(const QString &bottone)
    {
        if (!finche([&] { return modale() && modale()->findChild<QAbstractButton *>(bottone); }, 5000))
            return false;
        modale()->findChild<QAbstractButton *>(bottone)->click();
        scorri();
        return true;
    }
    // The selection makes the typed text replace the old one. The result is true if the field then
    // reads exactly testo, so a field that rewrites its input, such as one that turns letters into
    // capitals, gives false.
    bool scrivi(const QString &nome, const QString &testo, QWidget *dentro = nullptr)
    {
        auto *e = trova<QLineEdit>(nome, dentro);
        if (!e)
            return false;
        e->setFocus();
        e->selectAll();
        QTest::keyClicks(e, testo);
        return e->text() == testo;
    }
    FatturaNuovaScreen *editorInCima()
    {
        FatturaNuovaScreen *e = nullptr;
        finche(
            [&] {
                // Finding the editor is not enough: the poll goes on until its profile is loaded
                // and it has a number to propose, so that the tests act on a ready form.
                QWidget *top = m_amb->nav->top();
                e = top ? top->findChild<FatturaNuovaScreen *>() : nullptr;
                return e && e->stato().profilo && e->stato().numeroProposto > 0;
            },
            5000);
        return e;
    }
    // Customer and one line, typed as the user types them.
    void compila(FatturaNuovaScreen *e, const QString &descrizione, const QString &prezzo)
    {
        QVERIFY(scrivi(QStringLiteral("fatturaDenominazione"), QStringLiteral("Bianchi Srl"), e));
        QVERIFY(scrivi(QStringLiteral("fatturaPiva"), QStringLiteral("09876543217"), e));
        QVERIFY(scrivi(QStringLiteral("fatturaIndirizzo"), QStringLiteral("Corso Italia 10"), e));
        QVERIFY(scrivi(QStringLiteral("fatturaCap"), QStringLiteral("20122"), e));
        QVERIFY(scrivi(QStringLiteral("fatturaComune"), QStringLiteral("Milano"), e));
        QVERIFY(scrivi(QStringLiteral("fatturaProvincia"), QStringLiteral("MI"), e));
        QVERIFY(premi(QStringLiteral("fatturaAggiungiRiga"), e));
        QVERIFY(scrivi(QStringLiteral("rigaDescrizione"), descrizione, modale()));
        QVERIFY(scrivi(QStringLiteral("rigaPrezzo"), prezzo, modale()));
        QVERIFY(premi(QStringLiteral("rigaAggiungi"), modale()));
        QVERIFY(rispondi(QStringLiteral("listinoNo")));
        // Holds for an editor without rows at the start, since exactly one is expected; the dialog
        // with listinoNo has to be answered first.
        QVERIFY(finche([&] { return e->stato().righe.size() == 1; }));
    }
    // Back to the shell with the page's back arrow.
    void indietro()
    {
        // For pages that close at once. With unsaved work the arrow opens a question instead, the
        // depth stays the same and the wait fails.
        const int prima = m_amb->nav->depth();
        QVERIFY(premi(QStringLiteral("vtPageIndietro"), m_amb->nav->top()));
        QVERIFY(finche([&] { return m_amb->nav->depth() < prima; }));
    }
    // push() is started and not awaited, so the caller goes on at once and has to wait for what it
    // needs on the new page.
    void apri(QWidget *pagina) { spawn(m_amb->nav->push(pagina), lcFatture(), QStringLiteral("[percorso]")); }
    // With VT_CATTURE set to a folder, each step leaves a picture of the
    // window there, to look at the road as the user sees it.
    void cattura(const QString &nome)
    {
        const QString cartella = qEnvironmentVariable("VT_CATTURE");
        if (cartella.isEmpty())
            return;
        scorri();
        finestra()->grab().save(cartella + QLatin1Char('/') + nome + QStringLiteral(".png"));
    }

private slots:
    void initTestCase() { VtTheme::installa(); }
    void init()
    {
        m_amb = std::make_unique<shell_test::Ambiente>();
        // The two flags and the profile are stored before the Gate is shown, so that it can go
        // through to the shell, which the wait below expects.
        m_amb->fx->device.preferences->values.insert(OnboardingService::kIntroVisto, true);
        m_amb->fx->device.preferences->values.insert(OnboardingService::kFatturazioneGuidata, true);
        m_amb->fx->store.put(m_amb->utente(), profiloPercorso().toMap());
        m_gate = m_amb->mostra(new Gate);
        QVERIFY(finche(
            [&] { return m_gate->authedGate() && m_gate->authedGate()->vista() == AuthedGate::Vista::shell; }, 5000));
    }
    void cleanup()
    {
        // The borrowed pointer goes first, then the environment with its window; this is where the
        // road's closing step takes place.
        m_gate = nullptr;
        m_amb.reset();
    }

    // The steps lean on one another: the payment is entered on the invoice of step 1 and the
    // conversion starts from the quote of step 3, so they cannot be reordered or split into slots
    // that each get a new environment.
    void emettiAccontoPreventivoTrasforma()
    {
        // 1. The first invoice: the activity picked from the catalogue.
        apri(Schermate::fatturaNuova(QStringLiteral("fattura")));
        FatturaNuovaScreen *e = editorInCima();
        QVERIFY(e);
        auto *attivita = trova<QComboBox>(QStringLiteral("fatturaAttivita"), e);
        QVERIFY(attivita);
        attivita->setCurrentIndex(0);
        // setCurrentIndex() from code does not emit activated, which Qt keeps for the user's own
        // choice, so the signal is sent by hand.
        Q_EMIT attivita->activated(0);
        QCOMPARE(e->stato().attivitaId.value_or(QString()), catalogoAttivita().first().id);
        compila(e, QStringLiteral("Sviluppo app"), QStringLiteral("1320"));
        cattura(QStringLiteral("01_fattura_compilata"));
        QVERIFY(premi(QStringLiteral("fatturaEmetti"), e));
        QVERIFY2(dialogo() == QStringLiteral("Emettere la fattura?"),
                 qPrintable(VtMessenger::of(finestra())->corrente()));
        QVERIFY(rispondi(QStringLiteral("confermaEmetti")));
        // The confirmation may still be on top at the first polls; the title is read again until
        // sending has finished.
        QVERIFY(finche([&] { return dialogo() == QStringLiteral("Inviata ✓"); }, 10000));
        cattura(QStringLiteral("02_inviata"));
        QVERIFY(rispondi(QStringLiteral("inviataNo")));
        // The editor stays open, emptied for the next invoice: the new account's first one took 1,
        // so 2 comes next. With no work left in it, indietro() can close it without a question.
        QVERIFY(finche([&] { return e->stato().righe.isEmpty() && e->stato().numero == QLatin1String("2"); }));
        indietro();

        // 2. A partial payment, from the receivables schedule.
        apri(Schermate::scadenzario(0));
        auto *scheda = trova<QWidget>(QStringLiteral("scadenzaCard"));
        QVERIFY(scheda);
        // The card is looked up as a plain QWidget, which has no click(), so a mouse click is sent
        // to its centre. The account has one invoice so far, and the card is that invoice's.
        QTest::mouseClick(scheda, Qt::LeftButton, {}, scheda->rect().center());
        scorri();
        QVERIFY(premi(QStringLiteral("accontiAggiungi")));
        QVERIFY(scrivi(QStringLiteral("accontoImporto"), QStringLiteral("805,24"), modale()));
        QVERIFY(rispondi(QStringLiteral("accontoRegistra")));
        auto *stato = trova<QLabel>(QStringLiteral("accontiVersato"));
        QVERIFY(stato);
        QVERIFY(finche([&] { return stato->text().contains(QStringLiteral("805,24")); }));
        cattura(QStringLiteral("03_acconto"));
        indietro();

        // 3. A quote, saved.
        apri(Schermate::fatturaNuova(QStringLiteral("preventivo")));
        e = editorInCima();
        QVERIFY(e);
        compila(e, QStringLiteral("Manutenzione annuale"), QStringLiteral("600"));
        cattura(QStringLiteral("04_preventivo"));
        QVERIFY(premi(QStringLiteral("fatturaSalva"), e));
        QVERIFY(finche([&] { return dialogo() == QStringLiteral("Preventivo salvato ✓"); }, 10000));
        QVERIFY(rispondi(QStringLiteral("salvatoNo")));
        // After a quote the editor closes by itself, while after an invoice it stays; so there is
        // no indietro() here.
        QVERIFY(finche([&] { return !m_amb->nav->top()->findChild<FatturaNuovaScreen *>(); }));

        // 4. The quote becomes an electronic invoice: the editor opens on it
        // and draws its activities again.
        apri(Schermate::documentiList({QStringLiteral("preventivo")}));
        cattura(QStringLiteral("05_documenti"));
        QVERIFY(premi(QStringLiteral("documentoConverti")));
        e = editorInCima();
        QVERIFY(e);
        QCOMPARE(e->stato().denominazione, QStringLiteral("Bianchi Srl"));
        // The activity can arrive after the editor is ready. Step 3 picked none, so the converted
        // document has to come up with the catalogue's first entry on its own.
        QVERIFY(finche([&] { return e->stato().attivitaId.has_value(); }));
        QCOMPARE(*e->stato().attivitaId, catalogoAttivita().first().id);
        QVERIFY(!e->haModifiche()); // nothing typed: the back arrow asks nothing
        cattura(QStringLiteral("06_trasformata"));
        indietro();
        indietro();

        // 5. Out, in again, and the window closes (at the end of the test).
        m_amb->fx->signOut();
        QVERIFY(finche([&] { return m_gate->vista() == Gate::Vista::login; }));
        m_amb->fx->signIn(m_amb->fx->options.email, m_amb->fx->options.password);
        QVERIFY(finche(
            [&] { return m_gate->authedGate() && m_gate->authedGate()->vista() == AuthedGate::Vista::shell; }, 5000));
    }

    // Pictures of the other screens the newcomer meets, to look at them
    // (only with VT_CATTURE set).
    void giroDelleSchermate()
    {
        if (qEnvironmentVariable("VT_CATTURE").isEmpty())
            QSKIP("VT_CATTURE not set");
        apri(Schermate::listaDocumenti(
            {QStringLiteral("Fatture ricevute"), QStringLiteral("Le fatture dei tuoi fornitori (ciclo passivo)."),
             Schermate::ElencoFatture::passive, QStringLiteral("Sincronizza"), QStringLiteral("sync"), [] {},
             QStringLiteral("Nessuna fattura ricevuta."), true}));
        scorri();
        cattura(QStringLiteral("10_ricevute"));
        indietro();
        apri(Schermate::anagraficaClienti(false));
        QVERIFY(premi(QStringLiteral("clientiNuovo")));
        QVERIFY(scrivi(QStringLiteral("clientePiva"), QStringLiteral("11111111111"), modale()));
        // The field turns the letters into capitals, so scrivi() gives false here; the next line
        // checks the text that is really there.
        scrivi(QStringLiteral("clienteCf"), QStringLiteral("cftest"), modale());
        QCOMPARE(trova<QLineEdit>(QStringLiteral("clienteCf"), modale())->text(), QStringLiteral("CFTEST"));
        QTest::keyClick(trova<QLineEdit>(QStringLiteral("clienteCf"), modale()), Qt::Key_Tab);
        scorri();
        // Tab has to lead from clienteCf to clienteIndirizzo. Without a focused widget the empty
        // name makes the comparison fail instead of reading through a null pointer.
        QCOMPARE(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(),
                 QStringLiteral("clienteIndirizzo"));
        cattura(QStringLiteral("11_nuovo_cliente"));
        QVERIFY(premi(QStringLiteral("clienteCercaImpresa"), modale()));
        QVERIFY(scrivi(QStringLiteral("cercaImpresaCampo"), QStringLiteral("Rossi"), m_amb->nav->top()));
        QVERIFY(premi(QStringLiteral("cercaImpresaCerca"), m_amb->nav->top()));
        QVERIFY(trova(QStringLiteral("cercaImpresaAMano"), m_amb->nav->top()));
        cattura(QStringLiteral("12_cerca_impresa"));
        QVERIFY(premi(QStringLiteral("cercaImpresaAMano"), m_amb->nav->top()));
        apri(Schermate::profilo());
        scorri();
        cattura(QStringLiteral("13_profilo"));

        const QVariantMap payload{
            {QStringLiteral("numero"), QStringLiteral("1")},
            {QStringLiteral("data"), QStringLiteral("2026-01-15")},
            {QStringLiteral("righe"),
             QVariantList{QVariantMap{{QStringLiteral("descrizione"), QStringLiteral("Sviluppo app")},
                                      {QStringLiteral("quantita"), 1},
                                      {QStringLiteral("prezzoUnitario"), 1320.0},
                                      {QStringLiteral("aliquota"), 22}}}}};
        // genera() is handed over without being awaited here; pdfAnteprimaCondividi, visible and
        // enabled, is the sign waited for before the picture.
        spawn(PdfAnteprimaScreen::apri(m_amb->nav->top(), QStringLiteral("Fattura 1"),
                                       FatturaPdfService::instance().genera(payload, QStringLiteral("FATTURA"), {}),
                                       QStringLiteral("fattura_1.pdf")),
              lcFatture(), QStringLiteral("[percorso]"));
        QVERIFY(trova(QStringLiteral("pdfAnteprimaCondividi")));
        cattura(QStringLiteral("14_anteprima"));
    }

    // The back arrow over a form with the user's work asks first; "Resta"
    // keeps it, "Esci senza salvare" lets it go.
    void indietroChiedePrimaDiPerdereIlLavoro()
    {
        apri(Schermate::fatturaNuova(QStringLiteral("fattura")));
        FatturaNuovaScreen *e = editorInCima();
        QVERIFY(e);
        // The proposed number and the loaded profile do not count as the user's changes; typing
        // into one field does.
        QVERIFY(!e->haModifiche());
        QVERIFY(scrivi(QStringLiteral("fatturaDenominazione"), QStringLiteral("Bianchi Srl"), e));
        QVERIFY(e->haModifiche());
        const int prima = m_amb->nav->depth();
        // Pressed directly and not through indietro(), which would wait for the closing of a page
        // that has to stay open.
        QVERIFY(premi(QStringLiteral("vtPageIndietro"), m_amb->nav->top()));
        QCOMPARE(dialogo(), QStringLiteral("Uscire senza salvare?"));
        cattura(QStringLiteral("07_uscire"));
        QVERIFY(rispondi(QStringLiteral("uscitaResta")));
        // Staying must leave both the page and the typed name as they were. The editor is still
        // there to be read for that reason, and is no longer touched once uscitaEsci lets the page
        // go.
        QCOMPARE(m_amb->nav->depth(), prima);
        QCOMPARE(e->stato().denominazione, QStringLiteral("Bianchi Srl"));
        QVERIFY(premi(QStringLiteral("vtPageIndietro"), m_amb->nav->top()));
        QVERIFY(rispondi(QStringLiteral("uscitaEsci")));
        QVERIFY(finche([&] { return m_amb->nav->depth() < prima; }));
    }
};

VT_TEST(TestPercorso)
#include "tst_percorso.moc"
