// Getting a PDF out of the app: the save panel route, the courtesy e-mail
// route with its recipient dialog, and PEC recognition.
#include "clock.h"
#include "pdf_strumenti.h"
#include "platform_fixture.h"
#include "screens/fatture/email_cortesia.h"
#include "services/fatture/fattura_pdf_service.h"
#include "test_background.h"
#include "test_registry.h"
#include "theme/vantoro_theme.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_modal.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace pdf_test;

namespace {

// Runs an action to its end; "ok" or the text of the error it ended with.
QCoro::Task<QString> esitoConsegnaPdf(QCoro::Task<void> t)
{
    // The co_await has to sit inside the try, because a task's exception is rethrown at the point
    // where it is awaited. Errors not derived from std::exception pass through to the caller.
    try {
        co_await std::move(t);
    } catch (const std::exception &e) {
        co_return errorText(e);
    }
    co_return QStringLiteral("ok");
}

// Stands in for the backend function: it ignores its input and reports success, so a send goes
// through unless a test injects a fault.
QCoro::Task<QVariant> rispondiOk(CallContext, QVariant)
{
    co_return QVariantMap{{QStringLiteral("ok"), true}};
}

} // namespace

// Two routes are tested, chosen by the allow-list: with the user outside it the PDF goes through
// the save panel and the mail program, with the user inside it through the recipient dialog and
// the callable. Actions run as tasks while the test plays the user, polling for a dialog,
// clicking, then waiting for the task to end.
class TestConsegnaPdf : public QObject {
    Q_OBJECT

    std::unique_ptr<vt_test::PlatformFixture> fx;
    std::unique_ptr<QWidget> finestra;
    QTemporaryDir cartella;

    VtMessenger *messaggi() { return VtMessenger::of(finestra.get()); }

    // Looks through the open modals anew on each call and gives null when the dialog is not there.
    // Tests poll it after starting an action, since the dialog appears only after the action has
    // run for a while.
    DialogEmailCortesia *dialogo()
    {
        for (VtModal *m : VtModal::aperti(finestra.get()))
            if (auto *d = qobject_cast<DialogEmailCortesia *>(m))
                return d;
        return nullptr;
    }

    // The document id is fixed, so a test has one registry customer at most. The action finds it
    // by VAT number, not by this id.
    void cliente(const QVariantMap &dati) { fx->store.put(s("users/%1/clienti_anagrafica/c1").arg(fx->uid), dati); }

private slots:
    // The callable is registered and the window shown before a test starts its action. The empty
    // allow-list puts the user outside it; tests of the direct send replace it with a list holding
    // fx->uid.
    void init()
    {
        fx = std::make_unique<vt_test::PlatformFixture>();
        fx->functionsEngine->registerCallable(s("inviaEmailCortesia"), &rispondiOk);
        finestra = std::make_unique<QWidget>();
        finestra->resize(900, 700);
        finestra->show();
        EmailCortesia::setAllowList(QStringList{});
    }

    void cleanup()
    {
        // Messages are cleared while their window still exists. The check covers an init that
        // stopped before creating the window.
        if (finestra)
            VtMessenger::of(finestra.get())->clearSnackBars();
        // The window goes before the fixture, with a pass of pending events in between, so that
        // nothing in the window outlives the store and devices it works with.
        finestra.reset();
        vt_test::scorri();
        // The list is set through a static call and would carry over into the next test.
        // std::nullopt is not the same as the empty list set by init, which is itself an override.
        EmailCortesia::setAllowList(std::nullopt);
        fx.reset();
    }

    // The rows separate a missing number from an empty one. An invalid QVariant means no "numero"
    // key, and "documento" takes its place; an empty string is used as it is, leaving a trailing
    // space in the panel title and "FATTURA_.pdf" as the file name. Spaces in the title become
    // underscores in the file name only.
    void salvaConNomeETitolo_data()
    {
        QTest::addColumn<QVariant>("numero");
        QTest::addColumn<QString>("titolo");
        QTest::addColumn<QString>("pannello");
        QTest::addColumn<QString>("nome");
        QTest::newRow("nota di credito numerata")
            << QVariant(s("7")) << s("NOTA DI CREDITO") << s("Salva NOTA DI CREDITO 7") << s("NOTA_DI_CREDITO_7.pdf");
        QTest::newRow("senza numero: documento")
            << QVariant() << s("PROFORMA") << s("Salva PROFORMA documento") << s("PROFORMA_documento.pdf");
        QTest::newRow("numero vuoto resta vuoto")
            << QVariant(s("")) << s("FATTURA") << s("Salva FATTURA ") << s("FATTURA_.pdf");
    }

    void salvaConNomeETitolo()
    {
        QFETCH(QVariant, numero);
        QFETCH(QString, titolo);
        QFETCH(QString, pannello);
        QFETCH(QString, nome);
        QVariantMap p = payload({riga(s("Voce"), 1, 10, 22)});
        // QVariant(s("")) is valid, so the empty-number row sets the key, while the default
        // QVariant removes it.
        if (numero.isValid())
            p[s("numero")] = numero;
        else
            p.remove(s("numero"));
        const QString scelto = cartella.filePath(s("copia")); // ".pdf" added
        // The panel's answer has to be queued before the call. A test that queues nothing gets a
        // cancelled panel.
        fx->device.fileDialogs->saves.push_back(scelto);
        const std::optional<QString> path =
            vt_test::await(FatturaPdfService::instance().generaEcondividi(p, titolo, OpzioniPdf{false, {}, true}));
        // The returned path is the one really written, extension included, and not the text typed
        // in the panel.
        QCOMPARE(path, std::optional<QString>(scelto + s(".pdf")));
        QCOMPARE(fx->device.fileDialogs->calls.size(), 1);
        QCOMPARE(fx->device.fileDialogs->calls[0].title, pannello);
        QCOMPARE(fx->device.fileDialogs->calls[0].suggestedName, nome);
        QFile f(*path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The four-byte signature is enough here, since the content of the rendered page is
        // covered elsewhere in the checks on extracted text.
        QVERIFY(f.readAll().startsWith("%PDF"));
    }

    void fuoriListaAnnullatoLoDice()
    {
        // Cancelled panel: no file, and the user is told nothing went out;
        // the callable is never called.
        auto fine = vt_test::avvia(
            esitoConsegnaPdf(inviaEmailCortesia(finestra.get(), payload({riga(s("Voce"), 1, 10, 22)}), s("FATTURA"))));
        // avvia returns at once and the action goes on while finche polls. fine points to an
        // optional that stays empty until the action ends, hence the double dereference below.
        QVERIFY(vt_test::finche([&] { return fine->has_value(); }));
        QCOMPARE(**fine, s("ok"));
        QCOMPARE(fx->device.fileDialogs->calls.size(), 1);
        QCOMPARE(messaggi()->corrente(), s("PDF non salvato: al cliente non è partito niente."));
        QVERIFY(fx->functions->log.isEmpty());
        QVERIFY(fx->device.urlOpener->opened.isEmpty());
    }

    // Outside the allow-list: the PDF saved, the user told so, and the mail
    // program opened with the customer's address, subject and text.
    void fuoriListaPdfSalvatoEPostaPronta()
    {
        // The VAT number equals the one in cessionario(), which is how the action links the
        // invoice to this registry entry and finds the e-mail address.
        cliente({{s("piva"), s("09876543210")}, {s("email"), s("amm@cliente.it")}});
        const QString scelto = cartella.filePath(s("fattura_7.pdf"));
        fx->device.fileDialogs->saves.push_back(scelto);
        auto fine = vt_test::avvia(
            esitoConsegnaPdf(inviaEmailCortesia(finestra.get(), payload({riga(s("Voce"), 1, 10, 22)}), s("FATTURA"))));
        VtModal *d = nullptr;
        // The action stops at this dialog until the user answers, so the test waits for the dialog
        // and not for the end of the action.
        QVERIFY(vt_test::finche([&] {
            for (VtModal *m : VtModal::aperti(finestra.get()))
                if (m->objectName() == QLatin1String("dialogEmailManuale"))
                    d = m;
            return d != nullptr;
        }));
        QVERIFY(d->findChild<QLabel *>(s("vtDialogTesto"))->text().contains(scelto));
        // Opening the mail program is a step of its own: the PDF is already saved and its path
        // shown when the button is pressed.
        d->findChild<QPushButton *>(s("emailManualeApri"))->click();
        QVERIFY(vt_test::finche([&] { return fine->has_value(); }));
        QCOMPARE(fx->device.urlOpener->opened.size(), 1);
        const QUrl link = fx->device.urlOpener->opened[0].url;
        QCOMPARE(link.scheme(), s("mailto"));
        // In a mailto link the recipient is the path, while subject and text travel in the query.
        QCOMPARE(link.path(), s("amm@cliente.it"));
        // The query is percent-encoded in the link, so it is decoded before looking for a subject
        // that contains spaces.
        QVERIFY2(link.query(QUrl::FullyDecoded).contains(s("subject=Fattura n. 7")), qPrintable(link.toString()));
        QVERIFY(QFile::exists(scelto));
        QVERIFY(fx->functions->log.isEmpty());
    }

    void fuoriListaErroreDiRenderMostrato()
    {
        QVariantMap p = payload({riga(s("Voce"), 1, 10, 22)});
        // A string where a map is expected makes the render fail. The action handles that itself:
        // it still ends with "ok" and shows the reason as a message.
        p[s("cedente")] = s("non una mappa");
        auto fine = vt_test::avvia(esitoConsegnaPdf(inviaEmailCortesia(finestra.get(), p, s("FATTURA"))));
        QVERIFY(vt_test::finche([&] { return fine->has_value(); }));
        QCOMPARE(**fine, s("ok"));
        QVERIFY2(messaggi()->corrente().startsWith(s("PDF non salvato: ")), qPrintable(messaggi()->corrente()));
    }

    // The rows follow the order of preference: the registry e-mail, trimmed of its outer spaces,
    // wins over the registry PEC. In the last row the VAT number differs from the invoice's, so
    // the registry entry is not used and the PEC written in the invoice is offered.
    void dialogoConIndirizzoDalRegistro_data()
    {
        QTest::addColumn<QVariantMap>("registro");
        QTest::addColumn<QString>("atteso");
        QTest::addColumn<bool>("pec");
        QTest::newRow("email del registro") << QVariantMap{{s("piva"), s("09876543210")},
                                                           {s("email"), s(" amm@cliente.it ")},
                                                           {s("pec"), s("cliente@pec.it")}}
                                            << s("amm@cliente.it") << false;
        QTest::newRow("solo PEC nel registro")
            << QVariantMap{{s("piva"), s("09876543210")}, {s("pec"), s("cliente@legalmail.it")}}
            << s("cliente@legalmail.it") << true;
        QTest::newRow("cliente non in registro: PEC della fattura")
            << QVariantMap{{s("piva"), s("00000000000")}} << s("fatture@pec.cliente.it") << true;
    }

    void dialogoConIndirizzoDalRegistro()
    {
        QFETCH(QVariantMap, registro);
        QFETCH(QString, atteso);
        QFETCH(bool, pec);
        // With the user in the list the action opens the recipient dialog instead of the save
        // panel.
        EmailCortesia::setAllowList(QStringList{fx->uid});
        cliente(registro);
        QVariantMap p = payload({riga(s("Voce"), 1, 10, 22)});
        // toMap gives a copy, so the changed customer has to be written back into the payload two
        // lines below.
        QVariantMap c = p[s("cessionario")].toMap();
        c[s("pec")] = s("fatture@pec.cliente.it");
        p[s("cessionario")] = c;

        auto fine = vt_test::avvia(esitoConsegnaPdf(inviaEmailCortesia(finestra.get(), p, s("FATTURA"))));
        QVERIFY(vt_test::finche([&] { return dialogo() != nullptr; }));
        DialogEmailCortesia *d = dialogo();
        QCOMPARE(d->campo()->text(), atteso);
        // isVisibleTo tells whether the notice would show once the dialog does, so the result does
        // not depend on the dialog itself being on screen.
        QCOMPARE(d->avviso()->isVisibleTo(d), pec);
        QCOMPARE(d->invia()->text(), pec ? s("Invia comunque") : s("Invia"));
        // The closing words about the SdI belong to fiscal documents; the quote tested in
        // scrivereCambiaAvvisoEBottone ends one clause earlier.
        if (pec)
            QVERIFY(d->avviso()->text().endsWith(
                s("\n\nMeglio usare l'email normale del cliente: la fattura vera gli arriva comunque dallo SdI.")));
        // Cancelling is a normal end: no error and no call to the backend.
        QTest::mouseClick(d->findChild<QPushButton *>(s("emailCortesiaAnnulla")), Qt::LeftButton);
        QVERIFY(vt_test::finche([&] { return fine->has_value(); }));
        QCOMPARE(**fine, s("ok"));
        QVERIFY(fx->functions->log.isEmpty());
    }

    void scrivereCambiaAvvisoEBottone()
    {
        EmailCortesia::setAllowList(QStringList{fx->uid});
        // With fiscale set to false the notice has no mention of the SdI, even though trasmessa is
        // true.
        auto fine = vt_test::avvia(esitoConsegnaPdf(inviaEmailCortesia(
            finestra.get(), payload({riga(s("Voce"), 1, 10, 22)}), s("PREVENTIVO"),
            OpzioniEmailCortesia{.fiscale = false, .linkFirma = {}, .stato = {}, .trasmessa = true})));
        QVERIFY(vt_test::finche([&] { return dialogo() != nullptr; }));
        DialogEmailCortesia *d = dialogo();
        // No registry entry was stored and the payload has no PEC, so there is nothing to propose.
        QCOMPARE(d->campo()->text(), QString());
        // The notice and the button text follow the field on each change: this address has "pec"
        // as a domain label, the next one does not.
        d->campo()->setText(s("mario@studio.pec.it"));
        QVERIFY(d->avviso()->isVisibleTo(d));
        QCOMPARE(d->invia()->text(), s("Invia comunque"));
        QVERIFY(d->avviso()->text().endsWith(s("\n\nMeglio usare l'email normale del cliente.")));
        d->campo()->setText(s("mario@studio.it"));
        QVERIFY(!d->avviso()->isVisibleTo(d));
        QCOMPARE(d->invia()->text(), s("Invia"));
        d->done(QVariant()); // dismissed: nothing happens
        QVERIFY(vt_test::finche([&] { return fine->has_value(); }));
        // A dismissed dialog leaves no message, unlike an address that is refused.
        QVERIFY(messaggi()->corrente().isEmpty());
    }

    void indirizzoNonValidoNonInvia()
    {
        EmailCortesia::setAllowList(QStringList{fx->uid});
        auto fine = vt_test::avvia(
            esitoConsegnaPdf(inviaEmailCortesia(finestra.get(), payload({riga(s("Voce"), 1, 10, 22)}), s("FATTURA"))));
        QVERIFY(vt_test::finche([&] { return dialogo() != nullptr; }));
        // The text has no "@", so it is refused even after its outer spaces are dropped.
        dialogo()->campo()->setText(s("  senza-chiocciola  "));
        QTest::mouseClick(dialogo()->invia(), Qt::LeftButton);
        QVERIFY(vt_test::finche([&] { return fine->has_value(); }));
        // The click ends the action, and this message is its one visible result; the backend is
        // not called.
        QCOMPARE(messaggi()->corrente(), s("Inserisci un indirizzo email valido."));
        QVERIFY(fx->functions->log.isEmpty());
    }

    void invioRiuscitoMandaLaRichiesta()
    {
        EmailCortesia::setAllowList(QStringList{fx->uid});
        QVariantMap p = payload({riga(s("Voce"), 1, 10, 22)});
        QVariantMap ced = p[s("cedente")].toMap();
        // The issuer map holds no other name, so mittenteNome has to fall back to the fixed name
        // checked below.
        ced.remove(s("denominazione"));
        p[s("cedente")] = ced;
        auto fine = vt_test::avvia(
            esitoConsegnaPdf(inviaEmailCortesia(finestra.get(), p, s("FATTURA"),
                                                OpzioniEmailCortesia{.fiscale = true,
                                                                     .linkFirma = s("https://firma.example/x"),
                                                                     .stato = s("Consegnata"),
                                                                     .trasmessa = true})));
        QVERIFY(vt_test::finche([&] { return dialogo() != nullptr; }));
        // An address with "@" and no domain passes and is sent.
        dialogo()->campo()->setText(s(" mario@ "));
        QTest::mouseClick(dialogo()->invia(), Qt::LeftButton);
        QVERIFY(vt_test::finche([&] { return fine->has_value(); }, 20000));
        QCOMPARE(**fine, s("ok"));
        // The message shows the trimmed address, the same value the callable receives as "to".
        QCOMPARE(messaggi()->corrente(), s("Email inviata a mario@ ✓"));

        QCOMPARE(fx->functions->log.size(), 1);
        // The log keeps the request as the callable received it, so the checks below cover the
        // exact keys and values the backend would read.
        const auto &c = fx->functions->log.first();
        QCOMPARE(c.name, s("inviaEmailCortesia"));
        QCOMPARE(c.region, s("europe-west1"));
        const QVariantMap r = c.data.toMap();
        QCOMPARE(r.value(s("to")).toString(), s("mario@"));
        QCOMPARE(r.value(s("numero")).toString(), s("7"));
        QCOMPARE(r.value(s("clienteNome")).toString(), s("Cliente Esempio S.p.A."));
        QCOMPARE(r.value(s("mittenteNome")).toString(), s("Talvorin")); // the issuer has no name at all
        QCOMPARE(r.value(s("stato")).toString(), s("Consegnata"));
        QCOMPARE(r.value(s("titolo")).toString(), s("FATTURA"));
        QCOMPARE(r.value(s("fiscale")).toBool(), true);
        QCOMPARE(r.value(s("trasmessa")).toBool(), true);
        QCOMPARE(r.value(s("linkFirma")).toString(), s("https://firma.example/x"));
        // The attachment travels as base64 text inside the request and is turned back into bytes
        // before it is examined.
        const QByteArray pdf = QByteArray::fromBase64(r.value(s("pdfBase64")).toString().toLatin1());
        QVERIFY(pdf.startsWith("%PDF"));
        // The state is sent as a field and also printed on the page. This check needs the poppler
        // tools, because it reads the text out of the PDF.
        QVERIFY(analizza(pdf).contiene(s("stato: Consegnata")));
    }

    void invioFallitoMostraErrore()
    {
        EmailCortesia::setAllowList(QStringList{fx->uid});
        // The fault makes the registered callable fail with a code and a message; the user should
        // see the message alone.
        fx->functions->faults.fail(s("inviaEmailCortesia"), s("unavailable"), s("backend spento"));
        auto fine = vt_test::avvia(
            esitoConsegnaPdf(inviaEmailCortesia(finestra.get(), payload({riga(s("Voce"), 1, 10, 22)}), s("FATTURA"))));
        QVERIFY(vt_test::finche([&] { return dialogo() != nullptr; }));
        dialogo()->campo()->setText(s("mario@studio.it"));
        QTest::mouseClick(dialogo()->invia(), Qt::LeftButton);
        QVERIFY(vt_test::finche([&] { return fine->has_value(); }, 20000));
        QVERIFY2(messaggi()->corrente().startsWith(s("Invio non riuscito: ")), qPrintable(messaggi()->corrente()));
        // The service's own words, without its code.
        QCOMPARE(messaggi()->corrente(), s("Invio non riuscito: backend spento"));
    }

    void ricercaFallitaArrivaAlChiamante()
    {
        EmailCortesia::setAllowList(QStringList{fx->uid});
        // The registry lookup comes before the dialog. Its failure is not turned into a message,
        // as render and send failures are, but reaches whoever awaits the action.
        fx->store.faults().failWith(FaultInjectingStore::Query, QString(), s("permission-denied"));
        auto fine = vt_test::avvia(
            esitoConsegnaPdf(inviaEmailCortesia(finestra.get(), payload({riga(s("Voce"), 1, 10, 22)}), s("FATTURA"))));
        QVERIFY(vt_test::finche([&] { return fine->has_value(); }));
        QVERIFY2((*fine)->contains(s("permission-denied")), qPrintable(**fine));
        QVERIFY(dialogo() == nullptr);
        QVERIFY(messaggi()->corrente().isEmpty());
    }

    void schermoChiusoFinisceInSilenzio()
    {
        EmailCortesia::setAllowList(QStringList{fx->uid});
        ManualClock orologio;
        // The manual clock has to be in place before the delay is set and the action starts, so
        // that the delayed answer waits for advance and not for real time.
        Clock::setInstance(&orologio);
        fx->store.faults().delay(FaultInjectingStore::Query, QString(), 1000);
        // The action gets a child widget as its screen, so that screen can be deleted while the
        // window stays alive for the final checks.
        auto *schermo = new QWidget(finestra.get());
        auto fine = vt_test::avvia(
            esitoConsegnaPdf(inviaEmailCortesia(schermo, payload({riga(s("Voce"), 1, 10, 22)}), s("FATTURA"))));
        vt_test::scorri();
        // Proves the action is still waiting for the registry; otherwise the deletion below would
        // not fall in the middle of it.
        QVERIFY(!fine->has_value());
        delete schermo; // gone while the registry answers
        orologio.advance(1000);
        // The result is kept in a variable because a failing QVERIFY returns at once. The clock on
        // this stack frame has to be uninstalled before that can happen.
        const bool finita = vt_test::finche([&] { return fine->has_value(); });
        Clock::setInstance(nullptr);
        QVERIFY(finita);
        // Losing the screen counts as a normal end: no error and no dialog.
        QCOMPARE(**fine, s("ok"));
        QVERIFY(dialogo() == nullptr);
    }

    // A provider's domain matches whole or after a dot, so a subdomain counts and
    // "notlegalmail.it" does not. Elsewhere "pec" must be a complete domain label: "specchi.it"
    // has the labels "specchi" and "it", so the letters inside the word do not count. Case and
    // outer spaces are ignored, and an address needs exactly one "@" with a domain after it.
    void riconoscePec_data()
    {
        QTest::addColumn<QString>("indirizzo");
        QTest::addColumn<bool>("pec");
        QTest::newRow("dominio di un gestore") << s("Mario@LegalMail.it ") << true;
        QTest::newRow("sottodominio di un gestore") << s("mario@studio.arubapec.it") << true;
        QTest::newRow("etichetta pec in un dominio qualsiasi") << s("info@pec.studiorossi.com") << true;
        QTest::newRow("pec dentro una parola non conta") << s("info@specchi.it") << false;
        QTest::newRow("gestore come suffisso senza punto non conta") << s("info@notlegalmail.it") << false;
        QTest::newRow("email ordinaria") << s("mario@gmail.com") << false;
        QTest::newRow("due chiocciole") << s("a@b@pec.it") << false;
        QTest::newRow("chiocciola in fondo") << s("mario@") << false;
        QTest::newRow("senza chiocciola") << s("pec.it") << false;
    }

    void riconoscePec()
    {
        QFETCH(QString, indirizzo);
        QFETCH(bool, pec);
        QCOMPARE(indirizzoPec(indirizzo), pec);
    }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file.
VT_TEST(TestConsegnaPdf)
#include "tst_consegna_pdf.moc"
