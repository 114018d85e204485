// The invoice clients: their tables (errors to messages, file names, sync
// texts, signature state, import figures, PEC addresses, the payload of an
// intermediary's answer) and how each call words its failures.
#include "clock.h"
#include "error.h"
#include "models/type_error.h"
#include "platform_fixture.h"
#include "settings.h"
#include "services/fatture/fattura_import_service.h"
#include "services/fatture/fattura_pdf_service.h"
#include "services/fatture/fattura_service.h"
#include "services/fatture/firma_service.h"
#include "test_await.h"
#include "test_background.h"
#include "test_registry.h"
#include "widgets/email_cortesia.h"

#include <QTest>

namespace {

QString s(const char *t)
{
    return QString::fromUtf8(t);
}

QVariantMap ultimaRichiesta;

QCoro::Task<QVariant> risponde(CallContext, QVariant data)
{
    ultimaRichiesta = data.toMap();
    co_return QVariant(QVariantMap{{s("ok"), true}});
}

QVariant rispostaFissa;

QCoro::Task<QVariant> rispondeFisso(CallContext, QVariant data)
{
    ultimaRichiesta = data.toMap();
    co_return rispostaFissa;
}

template <typename E, typename T>
QString messaggioDi(QCoro::Task<T> task)
{
    try {
        vt_test::await(std::move(task));
    } catch (const E &e) {
        return e.messaggio();
    }
    return s("nessun errore");
}

QVariantMap payloadMinimo()
{
    return {{s("numero"), s("7")},
            {s("data"), s("2026-03-05")},
            {s("tipoDocumento"), s("TD01")},
            {s("righe"), QVariantList{QVariantMap{{s("descrizione"), s("Consulenza")}, {s("quantita"), 1},
                                                  {s("prezzoUnitario"), 100.0}, {s("aliquota"), 22}}}}};
}

} // namespace

class ClientiFatturaTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<vt_test::PlatformFixture> m_fx;

private slots:
    void init()
    {
        m_clock = std::make_unique<ManualClock>();
        Clock::setInstance(m_clock.get());
        m_fx = std::make_unique<vt_test::PlatformFixture>();
        ultimaRichiesta.clear();
    }
    void cleanup()
    {
        m_fx.reset();
        Clock::setInstance(nullptr);
        m_clock.reset();
    }

    // ---------------------------------------------------------------- tables

    void erroreServizio_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("messaggio");
        QTest::addColumn<QString>("testo");
        QTest::newRow("prefix and blanks dropped") << s("fatturaOpenapi:   Partita IVA errata ") << s("Partita IVA errata")
                                                   << s("Partita IVA errata");
        QTest::newRow("no message: not available") << QString() << QString()
                                                   << s("Il servizio di fatturazione non è disponibile in questo momento.");
        QTest::newRow("prefix only in front") << s("Errore fatturaOpenapi: x") << s("Errore fatturaOpenapi: x")
                                              << s("Errore fatturaOpenapi: x");
        QTest::newRow("prefix is case-sensitive") << s("FATTURAOPENAPI: x") << s("FATTURAOPENAPI: x") << s("FATTURAOPENAPI: x");
    }
    void erroreServizio()
    {
        QFETCH(QString, server);
        QFETCH(QString, messaggio);
        QFETCH(QString, testo);
        const ErroreServizioFattura e(server);
        QCOMPARE(e.messaggio(), messaggio);
        QCOMPARE(QString::fromUtf8(e.what()), testo);
    }

    void messaggioOriginale_data()
    {
        QTest::addColumn<QString>("codice");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("server text wins") << s("internal") << s("fatturaOriginale: Archivio chiuso ") << s("Archivio chiuso");
        QTest::newRow("only the prefix: not found") << s("not-found") << s("fatturaOriginale: ")
                                                    << s("L'originale di questo documento non è disponibile.");
        QTest::newRow("precondition") << s("failed-precondition") << QString()
                                      << s("L'originale di questo documento non è disponibile.");
        QTest::newRow("session") << s("unauthenticated") << QString() << s("Sessione scaduta: esci e rientra, poi riprova.");
        QTest::newRow("anything else") << s("internal") << s("   ")
                                       << s("Non sono riuscito a scaricare il documento originale. Riprova più tardi.");
    }
    void messaggioOriginale()
    {
        QFETCH(QString, codice);
        QFETCH(QString, server);
        QFETCH(QString, atteso);
        QCOMPARE(FatturaService::_messaggioOriginale(codice, server.isNull() ? std::nullopt : std::optional(server)),
                 atteso);
    }

    void nomeFile_data()
    {
        QTest::addColumn<QString>("numero");
        QTest::addColumn<bool>("assente");
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("signed, slash cleaned") << s("12/A") << false << s("application/pkcs7-mime") << s("fattura_12_A.xml.p7m");
        QTest::newRow("no number, zip") << QString() << true << s("application/zip") << s("fattura.zip");
        QTest::newRow("hyphen kept, xml") << s("2024-7") << false << s("text/xml") << s("fattura_2024-7.xml");
        QTest::newRow("path climbing cleaned") << s("../../etc") << false << s("text/xml") << s("fattura_______etc.xml");
        QTest::newRow("accents and blanks cleaned") << s("N° 3 è") << false << s("") << s("fattura_N__3__.xml");
        QTest::newRow("zip tested before pkcs7") << s("1") << false << s("pkcs7+zip") << s("fattura_1.zip");
        QTest::newRow("1,000-character number cut to 100")
            << QString(1000, QLatin1Char('9')) << false << s("text/xml")
            << s("fattura_") + QString(100, QLatin1Char('9')) + s(".xml");
    }
    void nomeFile()
    {
        QFETCH(QString, numero);
        QFETCH(bool, assente);
        QFETCH(QString, tipo);
        QFETCH(QString, atteso);
        const OriginaleFattura o{QByteArray("x"), tipo};
        QCOMPARE(o.nomeFile(assente ? std::nullopt : std::optional(numero)), atteso);
    }

    void nomeFilePdf_data()
    {
        QTest::addColumn<QVariant>("numero");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("plain number") << QVariant(s("7")) << s("NOTA_DI_CREDITO_7.pdf");
        QTest::newRow("no number") << QVariant() << s("NOTA_DI_CREDITO_documento.pdf");
        QTest::newRow("slash and dots cleaned") << QVariant(s("../2026/7")) << s("NOTA_DI_CREDITO____2026_7.pdf");
        // A file name holds 255 bytes: each part is cut at 100 characters.
        QTest::newRow("1,000-character number cut to 100")
            << QVariant(QString(1000, QLatin1Char('7'))) << s("NOTA_DI_CREDITO_") + QString(100, QLatin1Char('7')) + s(".pdf");
    }
    void nomeFilePdf()
    {
        QFETCH(QVariant, numero);
        QFETCH(QString, atteso);
        QVariantMap p;
        if (numero.isValid())
            p.insert(s("numero"), numero);
        QCOMPARE(FatturaPdfService::_nomeFile(s("NOTA DI CREDITO"), p), atteso);
    }

    void esitoPassive_data()
    {
        QTest::addColumn<int>("ricevute");
        QTest::addColumn<QVariant>("diagnostica");
        QTest::addColumn<bool>("tuttoScartato");
        QTest::addColumn<QString>("messaggio");
        QTest::newRow("some received") << 3 << QVariant() << false << s("3 fatture ricevute sincronizzate ✓");
        QTest::newRow("nothing, no diagnostics") << 0 << QVariant() << false << s("Nessuna nuova fattura ricevuta.");
        QTest::newRow("all discarded")
            << 0 << QVariant(QVariantMap{{s("ricevutiDaOpenapi"), 4}, {s("scartatiNonMiei"), 4}}) << true
            << s("Openapi ha restituito 4 documenti ma nessuno risulta intestato a te (4 scartati). Controlla la partita IVA nel profilo.");
        QTest::newRow("fraction truncated") << 0 << QVariant(QVariantMap{{s("ricevutiDaOpenapi"), 0.9}}) << false
                                            << s("Nessuna nuova fattura ricevuta.");
        QTest::newRow("negative count") << -1 << QVariant(QVariantMap{{s("ricevutiDaOpenapi"), 2}}) << false
                                        << s("Nessuna nuova fattura ricevuta.");
    }
    void esitoPassive()
    {
        QFETCH(int, ricevute);
        QFETCH(QVariant, diagnostica);
        QFETCH(bool, tuttoScartato);
        QFETCH(QString, messaggio);
        QVariantMap r{{s("ricevute"), ricevute}};
        if (diagnostica.isValid())
            r.insert(s("diagnostica"), diagnostica);
        const EsitoPassive e = EsitoPassive::fromResult(r);
        QCOMPARE(e.tuttoScartato(), tuttoScartato);
        QCOMPARE(e.messaggio(), messaggio);
    }

    void statoFirma_data()
    {
        QTest::addColumn<QVariant>("firma");
        QTest::addColumn<bool>("presente");
        QTest::addColumn<QString>("stato");
        QTest::addColumn<QString>("flags"); // attesa/firmato/fallito as 0/1
        QTest::newRow("no firma") << QVariant() << false << QString() << QString();
        QTest::newRow("firma as text") << QVariant(s("firmato")) << false << QString() << QString();
        QTest::newRow("firma as list") << QVariant(QVariantList{1}) << false << QString() << QString();
        QTest::newRow("no stato: waiting") << QVariant(QVariantMap{{s("link"), s("https://x")}}) << true << s("in_attesa") << s("100");
        QTest::newRow("signed") << QVariant(QVariantMap{{s("stato"), s("firmato")}}) << true << s("firmato") << s("010");
        QTest::newRow("failed") << QVariant(QVariantMap{{s("stato"), s("fallito")}}) << true << s("fallito") << s("001");
        QTest::newRow("capitals are none of the three") << QVariant(QVariantMap{{s("stato"), s("FIRMATO")}}) << true
                                                        << s("FIRMATO") << s("000");
    }
    void statoFirma()
    {
        QFETCH(QVariant, firma);
        QFETCH(bool, presente);
        QFETCH(QString, stato);
        QFETCH(QString, flags);
        QVariantMap doc{{s("numero"), s("4")}};
        if (firma.isValid())
            doc.insert(s("firma"), firma);
        const std::optional<StatoFirma> sf = StatoFirma::da(doc);
        QCOMPARE(sf.has_value(), presente);
        if (!sf)
            return;
        QCOMPARE(sf->stato, stato);
        QCOMPARE(QString::number(sf->inAttesa()) + QString::number(sf->firmato()) + QString::number(sf->fallito()), flags);
    }

    void dataFirma()
    {
        const QDateTime t(QDate(2026, 3, 5), QTime(10, 30));
        QCOMPARE(StatoFirma::_data(QVariant(t)), std::optional(t));
        const auto utc = StatoFirma::_data(QVariant(s("2026-03-05T10:30:00Z")));
        QVERIFY(utc);
        QCOMPARE(utc->timeSpec(), Qt::UTC);
        QCOMPARE(utc->time(), QTime(10, 30));
        QVERIFY(!StatoFirma::_data(QVariant(s("ieri"))));
        QVERIFY(!StatoFirma::_data(QVariant(qint64(1772706600000))));
        QVERIFY(!StatoFirma::_data(QVariant()));
    }

    void emessaDa_data()
    {
        QTest::addColumn<QVariant>("cedentePiva");
        QTest::addColumn<QVariant>("pivaUtente");
        QTest::addColumn<bool>("emessa");
        QTest::newRow("prefix IT kept as digits, same user") << QVariant(s("IT01234567890")) << QVariant(s("IT 01234567890")) << true;
        QTest::newRow("other VAT number") << QVariant(s("IT01234567890")) << QVariant(s("09876543210")) << false;
        QTest::newRow("no VAT number in the profile") << QVariant(s("01234567890")) << QVariant() << true;
        QTest::newRow("no supplier VAT number") << QVariant() << QVariant(s("01234567890")) << true;
        QTest::newRow("user VAT number without digits") << QVariant(s("01234567890")) << QVariant(s("IT")) << false;
    }
    void emessaDa()
    {
        QFETCH(QVariant, cedentePiva);
        QFETCH(QVariant, pivaUtente);
        QFETCH(bool, emessa);
        QVariantMap m{{s("importo"), 100}};
        if (cedentePiva.isValid())
            m.insert(s("cedentePiva"), cedentePiva);
        const FatturaResult r = FatturaResult::fromMap(m);
        if (cedentePiva.isValid())
            QVERIFY(!r.cedentePiva->contains(QLatin1String("IT")));
        QCOMPARE(r.emessaDa(pivaUtente.isValid() ? std::optional(pivaUtente.toString()) : std::nullopt), emessa);
    }

    void fatturaResult()
    {
        const FatturaResult r = FatturaResult::fromMap(
            {{s("importo"), 122}, {s("imponibile"), 100.0}, {s("iva"), 22}, {s("aliquotaIva"), 22},
             {s("data"), s("2024-03-05")}, {s("numero"), 15}, {s("cessionarioPiva"), s("IT 0123-4567")}});
        QCOMPARE(*r.importo, 122.0);
        QCOMPARE(r.data->date(), QDate(2024, 3, 5));
        QCOMPARE(*r.numero, s("15"));
        QCOMPARE(*r.cessionarioPiva, s("01234567"));
        QVERIFY(!r.cedenteNome);
        QVERIFY(!FatturaResult::fromMap({{s("data"), s("05/03/2024")}}).data);
        QVERIFY_THROWS_EXCEPTION(TypeError, FatturaResult::fromMap({{s("importo"), s("100,00")}}));
        QVERIFY_THROWS_EXCEPTION(TypeError, FatturaResult::fromMap({{s("aliquotaIva"), s("22")}}));
    }

    void estensioneEMime_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("estensione");
        QTest::addColumn<QString>("mime");
        QTest::newRow("XML in capitals") << s("Fattura.XML") << s("xml") << s("text/xml");
        QTest::newRow("JPEG in capitals") << s("scan.JPEG") << s("jpeg") << s("image/jpeg");
        QTest::newRow("signed envelope") << s("invoice.xml.p7m") << s("p7m") << s("text/xml");
        QTest::newRow("pdf") << s("a.pdf") << s("pdf") << s("application/pdf");
        QTest::newRow("jpg") << s("b.jpg") << s("jpg") << s("image/jpeg");
        QTest::newRow("png") << s("c.png") << s("png") << s("image/png");
        QTest::newRow("webp") << s("d.webp") << s("webp") << s("image/webp");
        QTest::newRow("no dot: whole name") << s("FATTURA") << s("fattura") << s("text/xml");
    }
    void estensioneEMime()
    {
        QFETCH(QString, nome);
        QFETCH(QString, estensione);
        QFETCH(QString, mime);
        QCOMPARE(FatturaImportService::estensione(nome), estensione);
        QCOMPARE(FatturaImportService::mimeType(estensione), mime);
    }

    void sceltaDelFile()
    {
        auto &dialoghi = *m_fx->device.fileDialogs;
        dialoghi.picks.push_back(PickedFile{s("Fattura_12.XML.P7M"), s("/tmp/x"), QByteArray("dati")});
        const std::optional<PickedDoc> doc = vt_test::await(FatturaImportService::instance().pick());
        QVERIFY(doc);
        QCOMPARE(doc->extension, s("p7m"));
        QCOMPARE(doc->mimeType, s("text/xml"));
        QCOMPARE(doc->bytes, QByteArray("dati"));
        QCOMPARE(dialoghi.calls.last().extensions,
                 (QStringList{s("xml"), s("pdf"), s("jpg"), s("jpeg"), s("png"), s("webp"), s("p7m")}));
        // Cancelled: nothing.
        QVERIFY(!vt_test::await(FatturaImportService::instance().pick()));
    }

    void indirizzoPec_data()
    {
        QTest::addColumn<QString>("indirizzo");
        QTest::addColumn<bool>("pec");
        QTest::newRow("pec label") << s("studio@pec.rossi.it") << true;
        QTest::newRow("pec label, capitals and blanks") << s("  Studio@PEC.Rossi.IT ") << true;
        QTest::newRow("ordinary mail") << s("mario@gmail.com") << false;
        QTest::newRow("two at signs") << s("a@b@pec.it") << false;
        QTest::newRow("ends with at") << s("mario@") << false;
        QTest::newRow("pec only inside a label") << s("a@specchio.it") << false;
        if (!BuildSettings::pecDomains().isEmpty()) {
            const QString d = BuildSettings::pecDomains().first();
            QTest::newRow("provider domain") << s("a@") + d << true;
            QTest::newRow("provider subdomain") << s("a@studio.") + d << true;
            QTest::newRow("provider name as a suffix only") << s("a@x") + d << false;
        }
    }
    void indirizzoPec()
    {
        QFETCH(QString, indirizzo);
        QFETCH(bool, pec);
        QCOMPARE(::indirizzoPec(indirizzo), pec);
    }

    void payloadDaRisposta()
    {
        const QDateTime data(QDate(2026, 3, 5), QTime(23, 30));
        const QVariantMap risposta{
            {s("invoice_lines"), QVariantList{QVariantMap{{s("description"), s("Voce")}},
                                              QVariantMap{{s("item_code"), s("A1")}, {s("quantity"), 2}, {s("unit_price"), 10.5},
                                                          {s("tax_rate"), 10}}}},
            {s("document_number"), s("FPR 7/26")},
            {s("sender"), QVariantMap{{s("vat_id"), s(" 01234567890 ")}, {s("name"), s("Studio")}, {s("country_code"), s("")}}},
            {s("code_recipient"), s("ABC1234")},
        };
        const auto p = FatturaPdfService::payloadDaRisposta(risposta, s("Cliente Srl"), data, std::nullopt);
        QVERIFY(p);
        QCOMPARE(p->keys().size(), 5);
        QCOMPARE(p->value(s("numero")).toString(), s("FPR 7/26"));
        QCOMPARE(p->value(s("data")).toString(), s("2026-03-05"));
        const QVariantList righe = p->value(s("righe")).toList();
        QCOMPARE(righe.size(), 2);
        const QVariantMap prima = righe[0].toMap();
        QCOMPARE(prima.value(s("quantita")).toDouble(), 1.0);
        QCOMPARE(prima.value(s("prezzoUnitario")).toDouble(), 0.0);
        QCOMPARE(prima.value(s("aliquota")).toDouble(), 22.0);
        QVERIFY(!prima.contains(s("codice")) && !prima.contains(s("natura")));
        QCOMPARE(righe[1].toMap().value(s("codice")).toString(), s("A1"));
        const QVariantMap cessionario = p->value(s("cessionario")).toMap();
        QCOMPARE(cessionario, (QVariantMap{{s("denominazione"), s("Cliente Srl")}, {s("codiceDestinatario"), s("ABC1234")},
                                           {s("pec"), s("")}}));
        const QVariantMap cedente = p->value(s("cedente")).toMap();
        QCOMPARE(cedente.value(s("piva")).toString(), s("01234567890"));
        QCOMPARE(cedente.value(s("nazione")).toString(), s("IT"));
        QVERIFY(!cedente.contains(s("codiceFiscale")) && !cedente.contains(s("regimeFiscale")));
        // The caller's number wins.
        QCOMPARE(FatturaPdfService::payloadDaRisposta(risposta, std::nullopt, data, s("9"))->value(s("numero")).toString(), s("9"));

        // Only a summary: an empty table; neither: nothing.
        const auto soloRiepilogo = FatturaPdfService::payloadDaRisposta({{s("tax_summary"), QVariantList{}}}, std::nullopt, data, std::nullopt);
        QVERIFY(soloRiepilogo && soloRiepilogo->value(s("righe")).toList().isEmpty());
        QCOMPARE(soloRiepilogo->value(s("cessionario")).toMap().value(s("codiceDestinatario")).toString(), s("0000000"));
        QVERIFY(!FatturaPdfService::payloadDaRisposta({{s("sender"), QVariantMap{}}}, std::nullopt, data, std::nullopt));
        QCOMPARE(FatturaPdfService::_cedenteDaSender(QVariant(s("x"))), QVariantMap());
        QVERIFY_THROWS_EXCEPTION(TypeError, FatturaPdfService::payloadDaRisposta({{s("invoice_lines"), s("x")}}, std::nullopt, data, std::nullopt));
        QVERIFY_THROWS_EXCEPTION(TypeError, FatturaPdfService::payloadDaRisposta(
                                                {{s("invoice_lines"), QVariantList{QVariantMap{{s("quantity"), s("2")}}}}},
                                                std::nullopt, data, std::nullopt));
    }

    // ------------------------------------------------------------ the calls

    void erroriDellaChiamata_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("codice");
        QTest::addColumn<QString>("testo");
        const QString incerto = s("Exception: ") + FatturaService::testoEsitoIncerto();
        QTest::newRow("refusal becomes the service error") << s("invoice_create") << s("resource-exhausted")
                                                           << s("Il servizio di fatturazione non è disponibile in questo momento.");
        QTest::newRow("service dropped the issue: uncertain") << s("invoice_create") << s("unavailable") << incerto;
        QTest::newRow("client deadline on issue: uncertain") << s("invoice_create") << s("deadline-exceeded") << incerto;
        QTest::newRow("client deadline on validation: uncertain") << s("invoice_validate") << s("deadline-exceeded") << incerto;
        QTest::newRow("unavailable validation passed on") << s("invoice_validate") << s("unavailable") << s("unavailable");
        QTest::newRow("permission denied passed on") << s("invoice_create") << s("permission-denied") << s("permission-denied");
    }
    void erroriDellaChiamata()
    {
        QFETCH(QString, op);
        QFETCH(QString, codice);
        QFETCH(QString, testo);
        m_fx->functions->faults.fail(s("fatturaOpenapi"), codice);
        const QString errore = op == QLatin1String("invoice_create")
                                   ? vt_test::errorOf(FatturaService::instance().creaFattura(payloadMinimo(), std::nullopt, {}))
                                   : vt_test::errorOf(FatturaService::instance().validaFattura(payloadMinimo()));
        QVERIFY2(errore.contains(testo), qPrintable(errore));
    }

    void erroreServizioDalServer()
    {
        m_fx->functions->faults.fail(s("fatturaOpenapi"), s("resource-exhausted"), s("fatturaOpenapi:   CAP errato "));
        QCOMPARE(messaggioDi<ErroreServizioFattura>(FatturaService::instance().validaFattura(payloadMinimo())), s("CAP errato"));
    }

    void attesaDiCentoquindiciSecondi()
    {
        m_fx->functions->faults.delay(s("fatturaOpenapi"), 200000);
        std::exception_ptr errore;
        bool finita = false;
        auto task = [](std::exception_ptr *e, bool *f) -> QCoro::Task<void> {
            try {
                co_await FatturaService::instance().creaFattura(payloadMinimo(), std::nullopt, QStringList());
            } catch (...) {
                *e = std::current_exception();
            }
            *f = true;
        }(&errore, &finita);
        vt_test::scorri();
        // The client waits at least as long as the service.
        QCOMPARE(m_fx->functions->log.size(), 1);
        QVERIFY(m_fx->functions->log.first().timeoutMs >= FatturaService::kTimeoutFatturaMs);
        const QVariantMap inviata = m_fx->functions->log.first().data.toMap();
        QCOMPARE(inviata.keys(), (QStringList{s("idempotenza"), s("op"), s("payload")}));
        QCOMPARE(inviata.value(s("idempotenza")).toMap(),
                 (QVariantMap{{s("serie"), s("fatture")}, {s("anno"), 2026}, {s("numero"), s("7")}}));
        m_clock->advance(FatturaService::kTimeoutFatturaMs - 1);
        vt_test::scorri();
        QVERIFY(!finita);
        m_clock->advance(1);
        QVERIFY(vt_test::finche([&] { return finita; }));
        QCOMPARE(errorText(errore), s("Exception: ") + FatturaService::testoEsitoIncerto());
        m_clock->advance(200000);
        vt_test::scorri();
    }

    void fuoriOggettoNonChiamaNulla()
    {
        const QString m = messaggioDi<FatturaFuoriOggetto>(
            FatturaService::instance().creaFattura(payloadMinimo(), s("sviluppo_software"), {s("commercio")}));
        QVERIFY(!m.isEmpty());
        QVERIFY(m_fx->functions->log.isEmpty());
        // A credit note goes in its own series.
        m_fx->functionsEngine->registerCallable(s("fatturaOpenapi"), &risponde);
        QVariantMap nota = payloadMinimo();
        nota.insert(s("tipoDocumento"), s("TD04"));
        vt_test::await(FatturaService::instance().creaFattura(nota, s("sviluppo_software"), {}));
        QCOMPARE(ultimaRichiesta.value(s("idempotenza")).toMap().value(s("serie")).toString(), s("note_credito"));
        QCOMPARE(ultimaRichiesta.value(s("op")).toString(), s("invoice_create"));
        QCOMPARE(ultimaRichiesta.value(s("payload")).toMap().keys(), QStringList{s("fattura")});
    }

    void originaleLegge_data()
    {
        QTest::addColumn<QVariant>("risposta");
        QTest::addColumn<QString>("esito"); // "payload", "file:<type>", or the error message
        const QVariantMap conRighe{{s("righe"), QVariantList{QVariantMap{{s("descrizione"), s("A")}}}}};
        QTest::newRow("payload with lines wins over the file")
            << QVariant(QVariantMap{{s("payload"), conRighe}, {s("xmlBase64"), s("PGE+PC9hPg==")}}) << s("payload");
        QTest::newRow("payload without lines")
            << QVariant(QVariantMap{{s("payload"), QVariantMap{{s("righe"), QVariantList{}}}}})
            << s("Il documento è arrivato senza le righe di dettaglio: non c'è niente da mostrare.");
        QTest::newRow("file only") << QVariant(QVariantMap{{s("xmlBase64"), s("PGE+PC9hPg==")}, {s("contentType"), s("text/xml")}})
                                   << s("file:text/xml");
        QTest::newRow("empty file") << QVariant(QVariantMap{{s("origine"), s("x")}})
                                    << s("Il documento originale è arrivato vuoto. Riprova più tardi.");
    }
    void originaleLegge()
    {
        QFETCH(QVariant, risposta);
        QFETCH(QString, esito);
        rispostaFissa = risposta;
        m_fx->functionsEngine->registerCallable(s("fatturaOriginale"), &rispondeFisso);
        try {
            const EsitoOriginale e = vt_test::await(FatturaService::instance().originale(s("abc"), true));
            QCOMPARE(ultimaRichiesta, (QVariantMap{{s("docId"), s("abc")}, {s("inArchivio"), true}}));
            if (e.payload)
                QCOMPARE(s("payload"), esito);
            else
                QCOMPARE(s("file:") + e.file->contentType, esito);
            if (e.file)
                QCOMPARE(e.file->bytes, QByteArray("<a></a>"));
        } catch (const ErroreOriginaleFattura &e) {
            QCOMPARE(e.messaggio(), esito);
        }
    }

    void originaleErrori()
    {
        m_fx->functions->faults.fail(s("fatturaOriginale"), s("not-found"), s("fatturaOriginale: "));
        QCOMPARE(messaggioDi<ErroreOriginaleFattura>(FatturaService::instance().originale(s("x"), false)),
                 s("L'originale di questo documento non è disponibile."));
        // Not base64: passed on, not worded.
        rispostaFissa = QVariantMap{{s("xmlBase64"), s("***")}};
        m_fx->functionsEngine->registerCallable(s("fatturaOriginale"), &rispondeFisso);
        QCOMPARE(vt_test::codeOf(FatturaService::instance().originale(s("x"), false)), s("type-error"));

        m_fx->functions->faults.delay(s("fatturaOriginale"), 100000);
        bool finita = false;
        QString messaggio;
        auto task = [](bool *f, QString *m) -> QCoro::Task<void> {
            try {
                co_await FatturaService::instance().originale(s("y"), false);
            } catch (const ErroreOriginaleFattura &e) {
                *m = e.messaggio();
            }
            *f = true;
        }(&finita, &messaggio);
        vt_test::scorri();
        QVERIFY(m_fx->functions->log.last().timeoutMs >= FatturaService::kTimeoutOriginaleMs);
        m_clock->advance(FatturaService::kTimeoutOriginaleMs);
        QVERIFY(vt_test::finche([&] { return finita; }));
        QCOMPARE(messaggio, s("Il download dell'originale è andato troppo per le lunghe. Riprova fra un minuto."));
        m_clock->advance(100000);
        vt_test::scorri();
    }

    void firmaRichiesta_data()
    {
        QTest::addColumn<int>("livello");
        QTest::addColumn<QString>("livelloInviato");
        QTest::newRow("simple") << int(LivelloFirma::semplice) << s("semplice");
        QTest::newRow("advanced") << int(LivelloFirma::avanzata) << s("avanzata");
    }
    void firmaRichiesta()
    {
        QFETCH(int, livello);
        QFETCH(QString, livelloInviato);
        m_fx->functionsEngine->registerCallable(s("richiediFirmaDocumento"), &risponde);
        vt_test::await(FirmaService::instance().chiediFirma(std::nullopt, s("doc1"), std::nullopt, LivelloFirma(livello),
                                                            s("Mario Rossi"), payloadMinimo(), s("PROFORMA")));
        QCOMPARE(ultimaRichiesta.value(s("livello")).toString(), livelloInviato);
        QCOMPARE(ultimaRichiesta.value(s("email")).toString(), QString(""));
        QCOMPARE(ultimaRichiesta.value(s("cellulare")).toString(), QString(""));
        QCOMPARE(ultimaRichiesta.value(s("cognome")).toString(), QString(""));
        QCOMPARE(ultimaRichiesta.value(s("documentoId")).toString(), s("doc1"));
        QVERIFY(QByteArray::fromBase64(ultimaRichiesta.value(s("pdfBase64")).toString().toLatin1()).startsWith("%PDF"));
    }

    void firmaErrori_data()
    {
        QTest::addColumn<QVariant>("risposta");
        QTest::addColumn<QString>("codice");
        QTest::addColumn<QString>("messaggioServer");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("answer absent") << QVariant() << QString() << QString() << s("Risposta non riconosciuta dal server.");
        QTest::newRow("answer a list") << QVariant(QVariantList{}) << QString() << QString() << s("Risposta non riconosciuta dal server.");
        QTest::newRow("callable error with message") << QVariant() << s("failed-precondition") << s(" Documento già firmato")
                                                     << s(" Documento già firmato");
        QTest::newRow("callable error, blank message") << QVariant() << s("internal") << s("  ") << s("Firma non avviata.");
    }
    void firmaErrori()
    {
        QFETCH(QVariant, risposta);
        QFETCH(QString, codice);
        QFETCH(QString, messaggioServer);
        QFETCH(QString, atteso);
        rispostaFissa = risposta;
        m_fx->functionsEngine->registerCallable(s("richiediFirmaDocumento"), &rispondeFisso);
        if (!codice.isEmpty())
            m_fx->functions->faults.fail(s("richiediFirmaDocumento"), codice, messaggioServer);
        QCOMPARE(messaggioDi<FirmaException>(FirmaService::instance().chiediFirma(
                     s("+39 333 1234567"), s("doc1"), s("a@b.it"), LivelloFirma::semplice, s("M"), payloadMinimo(), s("PREVENTIVO"))),
                 atteso);
    }

    void firmaAggiornaStato_data()
    {
        QTest::addColumn<QVariant>("risposta");
        QTest::addColumn<bool>("cambiato");
        QTest::newRow("changed") << QVariant(QVariantMap{{s("cambiato"), true}}) << true;
        QTest::newRow("text true") << QVariant(QVariantMap{{s("cambiato"), s("true")}}) << false;
        QTest::newRow("absent answer") << QVariant() << false;
        QTest::newRow("not changed") << QVariant(QVariantMap{{s("cambiato"), false}}) << false;
    }
    void firmaAggiornaStato()
    {
        QFETCH(QVariant, risposta);
        QFETCH(bool, cambiato);
        rispostaFissa = risposta;
        m_fx->functionsEngine->registerCallable(s("aggiornaStatoFirma"), &rispondeFisso);
        QCOMPARE(vt_test::await(FirmaService::instance().aggiornaStato(s("doc9"))), cambiato);
        QCOMPARE(ultimaRichiesta, (QVariantMap{{s("documentoId"), s("doc9")}}));
        m_fx->functions->faults.fail(s("aggiornaStatoFirma"), s("internal"));
        QCOMPARE(messaggioDi<FirmaException>(FirmaService::instance().aggiornaStato(s("doc9"))), s("Controllo non riuscito."));
    }
};

VT_TEST(ClientiFatturaTest)
#include "tst_clienti_fattura.moc"
