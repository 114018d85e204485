// The document detail: its buttons by kind and state, the signature block by
// state, signature requests against the offline backend ("unavailable") and
// against one that accepts, conversion and edit through the editor, deletion
// with its confirmation, and stored payloads that do not fit.
#include "documenti_support.h"

#include "functions/local_functions_engine.h"
#include "screens/fatture/documento_dettaglio_screen.h"
#include "services/anagrafica/anagrafica_service.h"
#include "services/fatture/firma_service.h"
#include "widgets/duo_cta_rail.h"
#include "widgets/vt_page.h"

#include "store/fault_injecting_store.h"
#include "theme/vantoro_theme.h"
#include "widgets/foldable.h"
#include "widgets/vt_ui.h"

#include "platform/spawn.h"

#include "test_registry.h"
#include "utils/log_categorie.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace documenti_test;

namespace {

// Decodes as UTF-8 because expected texts contain characters outside ASCII, such as "€", "→" and
// "✓"; they match the screen's labels only if the source file stays UTF-8.
QString s(const char *t)
{
    return QString::fromUtf8(t);
}

// The backend as a test scripts it: what the two callables were sent and
// what they do.
struct BackendFirma {
    // Not owned. The callables are static functions with no test object to reach, so they find the
    // store through this pointer, which init() sets to the new environment and which is valid only
    // until cleanup().
    static inline Ambiente *amb = nullptr;
    static inline QList<QVariantMap> richieste;
    static inline int controlli = 0;
    // Unlike the other fields, this one is not touched by init(): a test that registers richiedi
    // has to assign it before asking for a signature.
    static inline QVariantMap firmaScritta;                    // written on the entry when a request arrives
    static inline std::optional<QVariantMap> firmaAlControllo; // written by a check, which then answers "changed"

    // Plays the backend's side of a signature request: it records what was sent, then writes
    // firmaScritta on the stored entry before it answers. That order matters, because the screen
    // reads the entry again after the answer and must find the new state there.
    static QCoro::Task<QVariant> richiedi(CallContext, QVariant data)
    {
        const QVariantMap m = data.toMap();
        richieste << m;
        const QString percorso = amb->percorso(m.value(QStringLiteral("documentoId")).toString());
        // Starts from the stored fields and adds only the signature, so the map put back still
        // holds the number, customer and payload that the screen reads.
        QVariantMap dati = amb->fx->store.read(percorso).data();
        dati.insert(QStringLiteral("firma"), firmaScritta);
        amb->fx->store.put(percorso, dati);
        co_return QVariantMap{{QStringLiteral("link"), firmaScritta.value(QStringLiteral("link"))},
                              {QStringLiteral("id"), QStringLiteral("req-1")}};
    }
    static QCoro::Task<QVariant> controlla(CallContext, QVariant data)
    {
        // Counted before the branch, so checks that find nothing new are counted too; the silent
        // check at opening is proved by this number alone.
        ++controlli;
        // With no scripted signature the entry is left untouched and the answer is "not changed";
        // a test switches to the "changed" answer by assigning firmaAlControllo between two
        // checks.
        if (!firmaAlControllo)
            co_return QVariantMap{{QStringLiteral("cambiato"), false}};
        const QString percorso = amb->percorso(data.toMap().value(QStringLiteral("documentoId")).toString());
        QVariantMap dati = amb->fx->store.read(percorso).data();
        dati.insert(QStringLiteral("firma"), *firmaAlControllo);
        amb->fx->store.put(percorso, dati);
        co_return QVariantMap{{QStringLiteral("cambiato"), true}};
    }
};

// Searches the log of called functions by name. It is used to prove an absence: a cancelled
// request must leave no entry there.
bool haRichiesta(const vt_test::PlatformFixture &fx, const QString &nome)
{
    for (const auto &c : fx.functions->log)
        if (c.name == nome)
            return true;
    return false;
}

// Returns the first descendant with that object name that is not hidden, or null. isVisibleTo(w)
// asks whether the widget would show if w did, so the answer does not depend on the window itself
// being on screen. Null serves as the "not offered" answer in many checks, so a caller expecting
// the widget has to be sure it is there before using it.
template <typename T = QWidget>
T *visibile(QWidget *w, const QString &nome)
{
    // Widgets discarded with deleteLater() stay findable under their old name until this event is
    // handled. Flushing it first keeps the search from returning one the screen has already
    // replaced; pointers taken before the call may be gone after it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (T *c : w->findChildren<T *>(nome))
        if (c->isVisibleTo(w))
            return c;
    return nullptr;
}

// Gives an empty string both for a missing label and for an empty one; the "never asked" row of
// statiDellaFirma relies on that.
QString testoFirma(QWidget *w)
{
    auto *l = visibile<QLabel>(w, QStringLiteral("firmaTesto"));
    return l ? l->text() : QString();
}

} // namespace

// QTest runs init() and cleanup() around each test function and each data row, so every case
// starts with its own environment and store. The usual path is to store an entry, mount the detail
// on it, start an action and wait for a message, a dialog or a busy flag to settle.
class TestDettaglioDocumento : public QObject {
    Q_OBJECT
    std::unique_ptr<Ambiente> m_amb;

    // Stores a registry customer with the same name and VAT number as the cessionario of
    // payload(), so the document and the registry speak of the same one. The contacts are what
    // varies between tests. The id is fixed, so a second call in a test writes to the same entry.
    void clienteInAnagrafica(const QVariantMap &contatti)
    {
        QVariantMap c{{"denominazione", "Rossi Srl"}, {"piva", "01234567890"}};
        for (auto it = contatti.cbegin(); it != contatti.cend(); ++it)
            c.insert(it.key(), it.value());
        m_amb->fx->store.put(m_amb->utente() + s("/clienti_anagrafica/c1"), c);
    }
    // Stores the entry first and then gives the screen the same data with its id, so whatever the
    // screen later reads again by id exists and starts out equal to what it shows.
    DocumentoDettaglioScreen *apri(const Voce &v)
    {
        return m_amb->mostra(new DocumentoDettaglioScreen(m_amb->metti(v), true), QSize(1000, 900));
    }
    // Starts the request and picks the level in its dialog.
    void chiediFirma(DocumentoDettaglioScreen *d, const QString &scelta = s("firmaSemplice"))
    {
        const QVariantMap doc = d->documento();
        spawn(d->_chiediFirma(doc.value("payload").toMap(), DocumentoDettaglioScreen::etichettaDi(doc)), lcFatture(),
              s("[test]"));
        QCOMPARE(m_amb->dialogo(), s("Come deve firmare?"));
        if (scelta == QLatin1String("firmaAnnulla")) {
            m_amb->rispondi(scelta);
            return;
        }
        // The dialog can be up before its choices can be found, hence the wait before the click.
        QVERIFY(finche([&] { return m_amb->modale()->findChild<QAbstractButton *>(scelta) != nullptr; }));
        m_amb->modale()->findChild<QAbstractButton *>(scelta)->click();
        scorri();
    }

private slots:
    void initTestCase() { VtTheme::installa(); }
    void init()
    {
        m_amb = std::make_unique<Ambiente>();
        BackendFirma::amb = m_amb.get();
        BackendFirma::richieste.clear();
        BackendFirma::controlli = 0;
        BackendFirma::firmaAlControllo.reset();
    }
    // Destroys the environment here, not when the next one is assigned, so that two of them never
    // exist at the same time.
    void cleanup() { m_amb.reset(); }

    // The visibili column has to follow the order of the list tutti in the test, because the two
    // lists are compared as sequences. attivi covers sending, PDF and conversion together, while
    // invio is the label of the send button.
    void pulsantiPerTipoEStato_data()
    {
        QTest::addColumn<QVariantMap>("voce");
        QTest::addColumn<QStringList>("visibili");
        QTest::addColumn<bool>("attivi");
        QTest::addColumn<QString>("invio");
        const QString invia = s("Invia al cliente");
        Voce base{s("d1")};
        QTest::newRow("proforma aperta") << base.mappa()
                                         << QStringList{"documentoModifica", "documentoElimina", "documentoChiediFirma",
                                                        "documentoConverti"}
                                         << true << invia;
        Voce v = base;
        v.tipo = s("preventivo");
        // A pending signature that has a link changes two things: "documentoHaFirmato" replaces
        // the request button, and the send button offers the link instead of the document.
        v.extra = {{"firma", QVariantMap{{"stato", "in_attesa"}, {"link", "https://firma.example/x"}}}};
        QTest::newRow("preventivo in attesa di firma")
            << v.mappa()
            << QStringList{"documentoModifica", "documentoElimina", "documentoHaFirmato", "documentoConverti"} << true
            << s("Manda il link da firmare");
        v = base;
        // extra is applied last in Voce::dati(), so "convertito" here replaces the default
        // "aperto". Each row begins again from base so that nothing carries over from the previous
        // one.
        v.extra = {{"stato", "convertito"}, {"fatturaNumero", "12"}};
        QTest::newRow("proforma convertita: solo invio e PDF") << v.mappa() << QStringList{} << true << invia;
        v = base;
        v.tipo = s("fattura_non_trasmessa");
        QTest::newRow("fattura non trasmessa: niente firma")
            << v.mappa() << QStringList{"documentoModifica", "documentoElimina", "documentoConverti"} << true << invia;
        v = base;
        v.conPayload = false;
        // Text in place of the payload map removes editing and signing. Conversion stays visible
        // but disabled, like sending and PDF, while deletion remains because the entry can still
        // be removed.
        v.extra = {{"payload", "non una mappa"}};
        QTest::newRow("payload non mappa: resta Elimina")
            << v.mappa() << QStringList{"documentoElimina", "documentoConverti"} << false << invia;
    }
    void pulsantiPerTipoEStato()
    {
        QFETCH(QVariantMap, voce);
        QFETCH(QStringList, visibili);
        QFETCH(bool, attivi);
        QFETCH(QString, invio);
        // The map goes straight to the screen and nothing is stored: these rows are about what is
        // derived from the entry, not about reading it.
        auto *d = m_amb->mostra(new DocumentoDettaglioScreen(voce, true), QSize(1000, 900));
        const QStringList tutti{"documentoModifica", "documentoElimina", "documentoChiediFirma", "documentoHaFirmato",
                                "documentoConverti"};
        QStringList trovati;
        for (const QString &n : tutti)
            if (visibile(d, n))
                trovati << n;
        QCOMPARE(trovati, visibili);
        auto *bottoneInvio = visibile<QPushButton>(d, s("documentoInvia"));
        QCOMPARE(bottoneInvio->text(), invio);
        QCOMPARE(bottoneInvio->isEnabled(), attivi);
        QCOMPARE(visibile(d, s("documentoPdf"))->isEnabled(), attivi);
        // The button is missing on a converted document, so its state is checked only where it
        // exists; the list above has already settled whether it should be there.
        if (auto *c = visibile(d, s("documentoConverti")))
            QCOMPARE(c->isEnabled(), attivi);
        const bool convertito = voce.value("stato") == QLatin1String("convertito");
        QCOMPARE(visibile(d, s("documentoConvertito")) != nullptr, convertito);
        // The same rules asked without a screen: what PulsantiDocumento derives from the entry
        // must agree with what the widgets show.
        const PulsantiDocumento p = PulsantiDocumento::da(voce);
        QCOMPARE(p.attivi, attivi);
        QCOMPARE(p.etichettaInvio, invio);
        const bool nonTrasmessa = voce.value("tipo") == QLatin1String("fattura_non_trasmessa");
        QVERIFY(visibile<QLabel>(d, s("documentoNota"))
                    ->text()
                    .startsWith(nonTrasmessa ? s("Fattura non trasmessa allo SdI.") : s("Documento non fiscale:")));
    }

    void testataEChip()
    {
        Voce v{s("d1")};
        v.extra = {{"stato", "convertito"}, {"fatturaNumero", "FT 12"}};
        // Replaces the valid date of Voce, 5 March 2026, with text. The header then falls back to
        // 10/03/2026, the day that counts as today in the test environment, instead of showing an
        // empty date.
        v.extra.insert("data", "non una data");
        auto *d = apri(v);
        QCOMPARE(visibile<QLabel>(d, s("documentoTitolo"))->text(), s("Proforma n. 7"));
        QCOMPARE(d->findChild<QLabel *>(s("documentoBarraTitolo"))->text(), s("Proforma n. 7"));
        QCOMPARE(d->findChild<VtPillola *>(s("documentoConvertito"))->label(), s("Convertito → fatt. FT 12"));
        QCOMPARE(visibile<QLabel>(d, s("documentoData"))->text(), s("del 10/03/2026"));
        // The amount and the euro sign are joined by a no-break space; an ordinary space would
        // make this comparison fail.
        QCOMPARE(visibile<QLabel>(d, s("documentoTotale"))->text(), s("244,00\u00A0€"));
    }

    // box is the object name of the block expected for the state. An empty testo, bottone or link
    // means that the element must be absent or blank, not that it goes unchecked.
    void statiDellaFirma_data()
    {
        QTest::addColumn<QVariant>("firma");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("testo");
        QTest::addColumn<QString>("bottone");
        QTest::addColumn<QString>("link");
        // The time is printed in the zone it was written with: 14:30Z reads 14:30 whatever the
        // machine's own zone is.
        QTest::newRow("firmato, con la data nella sua zona")
            << QVariant(QVariantMap{{"stato", "firmato"}, {"firmatoIl", "2026-03-05T14:30:00Z"}}) << s("firmaFirmato")
            << s("Firmato dal cliente il 05/03/2026 14:30.") << QString() << QString();
        QTest::newRow("firmato, data sconosciuta") << QVariant(QVariantMap{{"stato", "firmato"}}) << s("firmaFirmato")
                                                   << s("Firmato dal cliente.") << QString() << QString();
        QTest::newRow("fallito") << QVariant(QVariantMap{{"stato", "fallito"}}) << s("firmaFallita")
                                 << s("La firma non è andata a buon fine. Puoi richiederla.")
                                 << s("documentoRichiediDiNuovo") << QString();
        QTest::newRow("in attesa, con destinatario e link")
            << QVariant(QVariantMap{
                   {"stato", "in_attesa"}, {"destinatario", "mario@rossi.it"}, {"link", "https://f.example/1"}})
            << s("firmaInAttesa") << s("In attesa della firma di mario@rossi.it.") << s("documentoHaFirmato")
            << s("https://f.example/1");
        // A map without a state still means that a signature was asked for, so it counts as
        // pending; only a value that is not a map counts as never asked.
        QTest::newRow("mappa senza stato: in attesa")
            << QVariant(QVariantMap{}) << s("firmaInAttesa") << s("In attesa della firma.") << s("documentoHaFirmato")
            << QString();
        // States are compared with their exact case, so "FIRMATO" is not "firmato". An unknown
        // state shows the waiting text but offers neither an action nor the link, even though a
        // link is stored.
        QTest::newRow("stato sconosciuto: attesa senza bottone né link")
            << QVariant(QVariantMap{{"stato", "FIRMATO"}, {"link", "https://f.example/1"}}) << s("firmaSconosciuta")
            << s("In attesa della firma.") << QString() << QString();
        QTest::newRow("firma non mappa: mai chiesta")
            << QVariant(s("testo")) << s("firmaNessuna") << QString() << s("documentoChiediFirma") << QString();
    }
    void statiDellaFirma()
    {
        QFETCH(QVariant, firma);
        QFETCH(QString, box);
        QFETCH(QString, testo);
        QFETCH(QString, bottone);
        QFETCH(QString, link);
        Voce v{s("d1")};
        v.extra = {{"firma", firma}};
        auto *d = apri(v);
        QVERIFY(visibile(d, box));
        QCOMPARE(testoFirma(d), testo);
        // Checks the whole set: the expected button is visible and the other two are not. With an
        // empty bottone no name matches, so all three must be missing.
        for (const QString &b : {s("documentoRichiediDiNuovo"), s("documentoHaFirmato"), s("documentoChiediFirma")})
            QCOMPARE(visibile(d, b) != nullptr, b == bottone);
        auto *l = visibile<QLabel>(d, s("firmaLink"));
        QCOMPARE(l ? l->text() : QString(), link);
        if (l)
            QVERIFY(l->textInteractionFlags() & Qt::TextSelectableByMouse);
        if (bottone == QLatin1String("documentoChiediFirma"))
            QCOMPARE(visibile<QPushButton>(d, bottone)->text(), s("Fai firmare il proforma al cliente"));
    }

    // No callable is registered, so the request meets the embedded backend's refusal. The customer
    // needs a contact, or the request would end earlier with the message about missing contacts.
    // After the failure the busy flag must drop and the entry must hold no signature.
    void firmaSenzaServizioOnline()
    {
        // The offline backend answers "unavailable" with its own sentence.
        clienteInAnagrafica({{"email", "mario@rossi.it"}});
        auto *d = apri(Voce{s("d1")});
        chiediFirma(d);
        QVERIFY(m_amb->messaggio(s("La firma elettronica richiede il servizio online")));
        QVERIFY(finche([&] { return !d->firmaInCorso(); }));
        QVERIFY(visibile(d, s("firmaNessuna")));
        QVERIFY(!m_amb->fx->store.read(m_amb->percorso(s("d1"))).data().contains("firma"));

        // The user's state check of a pending request says why it failed.
        Voce attesa{s("d2")};
        attesa.extra = {{"firma", QVariantMap{{"stato", "in_attesa"}}}};
        auto *d2 = apri(attesa);
        // Opening a pending document starts a check by itself. Letting it run and clearing the
        // snack bars makes sure that the message found below comes from the check started by hand.
        scorri();
        m_amb->messaggi()->clearSnackBars();
        spawn(d2->_aggiornaStatoFirma(false), lcFatture(), s("[test]"));
        QVERIFY(m_amb->messaggio(s("Il controllo della firma richiede il servizio online")));
        QVERIFY(finche([&] { return !d2->controlloInCorso(); }));
    }

    void firmaConBackendCheAccetta()
    {
        m_amb->fx->functionsEngine->registerCallable(s("richiediFirmaDocumento"), &BackendFirma::richiedi);
        m_amb->fx->functionsEngine->registerCallable(s("aggiornaStatoFirma"), &BackendFirma::controlla);
        BackendFirma::firmaScritta = {
            {"stato", "in_attesa"}, {"destinatario", "mario@rossi.it"}, {"link", "https://f.example/1"}};
        // Only a PEC and a mobile number in the registry: the PEC is the e-mail.
        clienteInAnagrafica({{"pec", "rossi@pec.it"}, {"telefono", "+39 333 1234567"}});
        Voce v{s("d1")};
        v.tipo = s("preventivo");
        auto *d = apri(v);
        chiediFirma(d, s("firmaAvanzata"));
        QVERIFY(m_amb->messaggio(s("Richiesta di firma inviata al cliente.")));
        QVERIFY(finche([&] { return !d->firmaInCorso(); }));
        QCOMPARE(BackendFirma::richieste.size(), 1);
        const QVariantMap r = BackendFirma::richieste.first();
        QCOMPARE(r.value("livello").toString(), s("avanzata"));
        QCOMPARE(r.value("titolo").toString(), s("PREVENTIVO"));
        QCOMPARE(r.value("email").toString(), s("rossi@pec.it"));
        QCOMPARE(r.value("cellulare").toString(), s("+39 333 1234567"));
        QCOMPARE(r.value("nome").toString(), s("Rossi Srl"));
        // The re-read entry shows the state the backend wrote.
        QCOMPARE(testoFirma(d), s("In attesa della firma di mario@rossi.it."));
        QCOMPARE(visibile<QPushButton>(d, s("documentoInvia"))->text(), s("Manda il link da firmare"));

        // Not signed yet: said, and the block stays.
        spawn(d->_aggiornaStatoFirma(false), lcFatture(), s("[test]"));
        QVERIFY(m_amb->messaggio(s("Il cliente non ha ancora firmato.")));
        // Waits for the first check to end, so that the second is not started while it is still
        // running.
        QVERIFY(finche([&] { return !d->controlloInCorso(); }));
        QVERIFY(visibile(d, s("firmaInAttesa")));

        // Signed: the check reports a change and the entry is read again.
        BackendFirma::firmaAlControllo = QVariantMap{{"stato", "firmato"}, {"firmatoIl", "2026-03-06T09:05:00+01:00"}};
        spawn(d->_aggiornaStatoFirma(false), lcFatture(), s("[test]"));
        QVERIFY(finche([&] { return visibile(d, s("firmaFirmato")) != nullptr; }));
        QCOMPARE(testoFirma(d), s("Firmato dal cliente il 06/03/2026 09:05."));
        // Once signed there is no link left to send, so the button goes back to its ordinary
        // label.
        QCOMPARE(visibile<QPushButton>(d, s("documentoInvia"))->text(), s("Invia al cliente"));
    }

    void firmaAccettataAncheSeLaRiletturaFallisce()
    {
        m_amb->fx->functionsEngine->registerCallable(s("richiediFirmaDocumento"), &BackendFirma::richiedi);
        BackendFirma::firmaScritta = {{"stato", "in_attesa"}};
        clienteInAnagrafica({{"email", "mario@rossi.it"}});
        auto *d = apri(Voce{s("d1")});
        // Armed after the screen is open, to hit the read that follows an accepted request. Both
        // messages must appear, success first and then the failed refresh, and the size check
        // below shows that the request was not sent a second time.
        m_amb->fx->store.faults().failWith(FaultInjectingStore::Get, m_amb->percorso(s("d1")), s("unavailable"), 1);
        chiediFirma(d);
        QVERIFY(m_amb->messaggio(s("Richiesta di firma inviata al cliente.")));
        QVERIFY(m_amb->messaggio(s("Non riesco a mostrare lo stato della firma: ")));
        QVERIFY(finche([&] { return !d->firmaInCorso(); }));
        QCOMPARE(BackendFirma::richieste.size(), 1);
    }

    void firmaSenzaContattiOAnnullata()
    {
        auto *d = apri(Voce{s("d1")});
        const QVariantMap doc = d->documento();
        // Called directly because the helper expects a dialog, and without an e-mail or mobile
        // number the request must stop before showing one.
        spawn(d->_chiediFirma(doc.value("payload").toMap(), s("Proforma")), lcFatture(), s("[test]"));
        QVERIFY(
            m_amb->messaggio(s("Per far firmare serve l'email o il cellulare del cliente: mettili in anagrafica.")));
        QVERIFY(!m_amb->modale());

        // The contact is added while the same screen stays open: the next attempt gets as far as
        // the dialog, so contacts are looked up at each request and not kept from the opening.
        clienteInAnagrafica({{"email", "mario@rossi.it"}});
        chiediFirma(d, s("firmaAnnulla"));
        scorri();
        QVERIFY(!d->firmaInCorso());
        QVERIFY(!haRichiesta(*m_amb->fx, s("richiediFirmaDocumento")));
    }

    void attesaControllataInSilenzioAllApertura()
    {
        m_amb->fx->functionsEngine->registerCallable(s("aggiornaStatoFirma"), &BackendFirma::controlla);
        Voce v{s("d1")};
        v.extra = {{"firma", QVariantMap{{"stato", "in_attesa"}}}};
        apri(v);
        QVERIFY(finche([&] { return BackendFirma::controlli == 1; }));
        scorri();
        // The backend answered "not changed", which a check asked for by the user announces; the
        // one made at opening must say nothing.
        QCOMPARE(m_amb->messaggi()->corrente(), QString());
    }

    void convertiApreLEditor_data()
    {
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<bool>("nonTrasmessa");
        QTest::newRow("proforma") << s("proforma") << false;
        QTest::newRow("fattura non trasmessa") << s("fattura_non_trasmessa") << true;
    }
    void convertiApreLEditor()
    {
        QFETCH(QString, tipo);
        QFETCH(bool, nonTrasmessa);
        Voce v{s("d1")};
        v.tipo = tipo;
        auto *d = apri(v);
        visibile<QPushButton>(d, s("documentoConverti"))->click();
        // Depth 2 is the detail as root with the editor on top of it.
        QVERIFY(finche([&] { return m_amb->nav->depth() == 2; }));
        auto *editor = m_amb->nav->top()->findChild<FatturaNuovaScreen *>();
        QVERIFY(editor);
        const ParametriFatturaNuova &p = editor->stato().parametri;
        QCOMPARE(p.tipo, s("fattura"));
        QCOMPARE(p.cliente->denominazione, s("Rossi Srl"));
        QCOMPARE(p.cliente->piva, std::optional<QString>(s("01234567890")));
        QCOMPARE(p.righe->size(), 1);
        QCOMPARE(p.righe->first().prezzoUnitario, 100.0);
        QCOMPARE(p.note, std::optional<QString>(s("Grazie")));
        // Conversion and editing are told apart by these ids: here the document is the origin and
        // modificaId is empty, so a new invoice is made. The number 7 is not passed on, since it
        // belongs to the document and not to the invoice.
        QCOMPARE(p.documentoOrigineId, std::optional<QString>(s("d1")));
        QCOMPARE(p.origineNonTrasmessa, nonTrasmessa);
        QVERIFY(!p.modificaId);
        QVERIFY(!p.numero);
        // The document's payment terms go on into the invoice.
        QVERIFY(p.pagamento);
    }

    void modificaAndataERitorno()
    {
        m_amb->salvaProfilo(editor_test::profilo());
        Voce v{s("d1")};
        // A null value put through extra replaces the stored date, which makes the editor start
        // from today.
        v.extra = {{"data", QVariant()}};
        auto *d = apri(v);
        visibile<QToolButton>(d, s("documentoModifica"))->click();
        QVERIFY(finche([&] { return m_amb->nav->depth() == 2; }));
        auto *editor = m_amb->nav->top()->findChild<FatturaNuovaScreen *>();
        QVERIFY(editor);
        const ParametriFatturaNuova p = editor->stato().parametri;
        QCOMPARE(p.tipo, s("proforma"));
        QCOMPARE(p.modificaId, std::optional<QString>(s("d1")));
        QCOMPARE(p.numero, std::optional<QString>(s("7")));
        QCOMPARE(p.data->date(), QDate(2026, 3, 10)); // no stored date: today
        QCOMPARE(p.pagamento->value("modalita").toString(), s("MP05"));
        QVERIFY(!p.origineNonTrasmessa);
        QVERIFY(!p.documentoOrigineId);

        // The editor saves the entry under the same id and closes; the detail
        // reads it again.
        scorri();
        auto *nome = editor->findChild<QLineEdit *>(s("fatturaDenominazione"));
        QVERIFY(nome);
        nome->setText(s("Rossi e Figli Srl"));
        // setText() does not emit textEdited, which Qt reserves for typing by the user, so the
        // signal is sent by hand for the editor to take the change as an edit.
        emit nome->textEdited(nome->text());
        spawn(editor->_salvaDocumento(), lcFatture(), s("[test]"));
        QVERIFY(finche([&] { return m_amb->dialogo() == s("Proforma aggiornata ✓"); }));
        m_amb->rispondi(s("salvatoNo"));
        QVERIFY(finche([&] { return m_amb->nav->depth() == 1; }));
        // Looks the label up on every try, because reading the entry again may replace the widget,
        // and allows for a moment when there is none.
        QVERIFY(finche([&] {
            auto *l = visibile<QLabel>(d, s("documentoCliente"));
            return l && l->text() == s("Rossi e Figli Srl");
        }));
        QCOMPARE(m_amb->fx->store.read(m_amb->percorso(s("d1"))).data().value("numero").toString(), s("7"));
    }

    // The payload is a map, so the actions are offered, but its lines are text and cannot be read.
    // Converting and editing must both give up before opening the editor, which the unchanged
    // depth of 1 shows.
    void payloadCheNonTornaMostraUnMessaggio()
    {
        Voce v{s("d1")};
        QVariantMap p = payload();
        p["righe"] = s("non una lista");
        v.conPayload = false;
        v.extra = {{"payload", p}};
        auto *d = apri(v);
        d->_convertiInFattura();
        QVERIFY(m_amb->messaggio(s("I dati di questo documento non sono leggibili: ")));
        spawn(d->_modifica(s("proforma"), p, QDateTime::currentDateTime()), lcFatture(), s("[test]"));
        scorri();
        QCOMPARE(m_amb->nav->depth(), 1);
    }

    void eliminaChiedeConferma()
    {
        // An unsent invoice's confirmation names it and its number.
        Voce v{s("d1")};
        v.tipo = s("fattura_non_trasmessa");
        auto *d = m_amb->mostra(new DocumentoDettaglioScreen(m_amb->metti(v), false), QSize(1000, 900));
        spawn(d->_elimina(s("Fattura")), lcFatture(), s("[test]"));
        QCOMPARE(m_amb->dialogo(), s("Elimino fattura n. 7?"));
        QVERIFY(m_amb->testoDialogo().contains(s("La fattura n. 7 intestata a Rossi Srl")));
        QVERIFY(m_amb->testoDialogo().contains(s("Il numero 7 non viene riusato")));
        m_amb->rispondi(s("vtConfermaAnnulla"));
        QVERIFY(m_amb->fx->store.read(m_amb->percorso(s("d1"))).exists());

        // A failing deletion says so and the screen stays.
        m_amb->fx->store.faults().failWith(FaultInjectingStore::Commit, m_amb->percorso(s("d1")), s("unavailable"), 1);
        spawn(d->_elimina(s("Fattura")), lcFatture(), s("[test]"));
        m_amb->rispondi(s("vtConfermaAzione"));
        QVERIFY(m_amb->messaggio(s("Eliminazione non riuscita: ")));
        QVERIFY(m_amb->fx->store.read(m_amb->percorso(s("d1"))).exists());
    }

    // Sets the counter to 6, reserves 7 and deletes the document that carries 7, the default
    // number of Voce. The next proposal must be 8: a deletion leaves a gap and does not give the
    // number back.
    void numeroEliminatoNonRiusato()
    {
        const int anno = QDate::currentDate().year();
        vt_test::await(AnagraficaService::instance().impostaProgressivo(6, s("proforma")));
        QCOMPARE(vt_test::await(AnagraficaService::instance().riservaNumero(7, anno, s("proforma"))), 7);
        bool eliminato = false;
        auto *d =
            m_amb->mostra(new DocumentoDettaglioScreen(m_amb->metti(Voce{s("d7")}), true, [&] { eliminato = true; }),
                          QSize(1000, 900));
        spawn(d->_elimina(s("Proforma")), lcFatture(), s("[test]"));
        m_amb->rispondi(s("vtConfermaAzione"));
        QVERIFY(finche([&] { return eliminato; }));
        QCOMPARE(vt_test::await(AnagraficaService::instance().prossimoNumeroProposto(anno, s("proforma"))), 8);
    }

    void railSuUnoSchermoDoppioChiuso()
    {
        Voce v{s("d1")};
        v.extra = {{"firma", QVariantMap{{"stato", "in_attesa"}, {"link", "https://f.example/1"}}}};
        auto *d = m_amb->mostra(new DocumentoDettaglioScreen(m_amb->metti(v), false), QSize(500, 900));
        FoldableContext::setPaddingVista(m_amb->finestra.get(), QMargins(0, 0, 40, 0));
        // One pixel is enough: the new size brings a resize event after the padding has changed,
        // and the test then waits for the rail to appear.
        m_amb->finestra->resize(501, 900);
        QVERIFY(finche([&] { return d->findChild<DuoActionRail *>(s("documentoRail")) != nullptr; }));
        scorri();
        QVERIFY(!visibile(d, s("documentoInvia")));
        const auto pulsanti = d->findChild<DuoActionRail *>(s("documentoRail"))->pulsanti();
        // Send, PDF and conversion move to the rail in this order, with their labels as tooltips.
        // The first still follows the signature state: pending with a link, so it offers the link.
        QCOMPARE(pulsanti.size(), 3);
        QCOMPARE(pulsanti[0]->toolTip(), s("Manda il link da firmare"));
        QCOMPARE(pulsanti[1]->toolTip(), s("Scarica / condividi PDF"));
        QCOMPARE(pulsanti[2]->toolTip(), s("Trasforma in fattura elettronica"));
    }
};

VT_TEST(TestDettaglioDocumento)
#include "tst_dettaglio_documento.moc"
