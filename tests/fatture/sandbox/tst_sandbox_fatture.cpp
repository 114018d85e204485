// The e-invoicing sandbox of the local backend, end to end through the app's
// clients and callFn: payload -> FatturaPA file the schema accepts -> the
// app's reader gives the same figures back; refusals, idempotent issue,
// files and documents of other users, file reading, courtesy e-mail and the
// services that need the hosted backend.
#include "error.h"
#include "functions/fatturapa/fatturapa_xml.h"
#include "models/fattura_payload.h"
#include "models/totali_fattura.h"
#include "platform_fixture.h"
#include "services/backend/fn_call.h"
#include "services/fatture/fattura_import_service.h"
#include "services/fatture/fattura_pdf_service.h"
#include "services/fatture/fattura_service.h"
#include "services/fatture/fattura_xml_import_service.h"
#include "services/fatture/firma_service.h"
#include "test_await.h"
#include "test_registry.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

QString s(const char *t)
{
    return QString::fromUtf8(t);
}

QVariantMap cedente(const QString &regime = s("RF01"))
{
    return {{s("piva"), s("01234567897")},   {s("codiceFiscale"), s("RSSMRA80A01H501U")},
            {s("denominazione"), s("Studio Rossi")}, {s("regimeFiscale"), regime},
            {s("indirizzo"), s("Via Roma 1")},     {s("cap"), s("00100")},
            {s("comune"), s("Roma")},              {s("provincia"), s("RM")},
            {s("nazione"), s("IT")}};
}

ClienteFattura clienteItaliano()
{
    ClienteFattura c;
    c.denominazione = s("Bianchi S.r.l.");
    c.piva = s("09876543217");
    c.indirizzo = s("Corso Italia 10");
    c.cap = s("20122");
    c.comune = s("Milano");
    c.provincia = s("mi");
    c.nazione = s("IT");
    c.codiceDestinatario = s("ABC1234");
    return c;
}

RigaFattura riga(const QString &d, double q, double p, double a, std::optional<QString> natura = std::nullopt,
                 std::optional<QString> codice = std::nullopt)
{
    RigaFattura r;
    r.descrizione = d;
    r.quantita = q;
    r.prezzoUnitario = p;
    r.aliquota = a;
    r.natura = natura;
    r.codice = codice;
    return r;
}

DatiFatturaPayload base(const QString &numero)
{
    DatiFatturaPayload d;
    d.cedente = cedente();
    d.cliente = clienteItaliano();
    d.data = QDateTime(QDate(2026, 3, 5), QTime(10, 0));
    d.numero = numero;
    d.progressivo = numero.toLongLong();
    d.tipoDocumento = s("TD01");
    d.modalitaPagamento = s("MP05");
    d.iban = s("IT60X0542811101000000123456");
    d.beneficiario = s("Studio Rossi");
    return d;
}

QVariantMap rata(int giorno, double importo)
{
    return {{s("scadenza"), QDateTime(QDate(2026, 4, giorno), QTime(0, 0))}, {s("importo"), importo}};
}

QString errorOf(QCoro::Task<QVariantMap> t)
{
    return vt_test::errorOf(std::move(t));
}

} // namespace

class SandboxFattureTest : public QObject {
    Q_OBJECT

    std::unique_ptr<vt_test::PlatformFixture> m_fx;

    QString cartellaSandbox(const QString &uid) const
    {
        return m_fx->dataDir() + s("/objects/users/") + uid + s("/sdi_sandbox");
    }
    QStringList fileXml(const QString &uid) const
    {
        return QDir(cartellaSandbox(uid)).entryList({s("*.xml")}, QDir::Files);
    }

    // Issues the payload and registers it as the editor does; answers the register id.
    QString emettiERegistra(const QVariantMap &payload, const QString &id)
    {
        const QVariantMap r = vt_test::await(FatturaService::instance().creaFattura(payload, std::nullopt, {}));
        const QVariantMap data = r.value(s("data")).toMap();
        m_fx->store.put(s("users/%1/fatture_emesse/%2").arg(m_fx->authEngine->currentUser()->uid, id),
                        {{s("numero"), payload.value(s("numero"))},
                         {s("data"), QDateTime(QDate::fromString(payload.value(s("data")).toString(), Qt::ISODate), QTime(12, 0))},
                         {s("tipoDocumento"), payload.value(s("tipoDocumento"))},
                         {s("rispostaSdi"), data},
                         {s("sdiStatus"), data.value(s("sdi_status"))}});
        return id;
    }

private slots:
    void init()
    {
        m_fx = std::make_unique<vt_test::PlatformFixture>();
        m_fx->functionsEngine->setLettoreFatturaPa(
            [](const QByteArray &b) { return FatturaXmlImportService::instance().payloadDaBytes(b); });
    }
    void cleanup() { m_fx.reset(); }

    void ogniTipoTornaUguale_data()
    {
        QTest::addColumn<QVariantMap>("payload");
        QTest::addColumn<QString>("formato");
        QTest::addColumn<bool>("bollo");

        DatiFatturaPayload f = base(s("1"));
        f.righe = {riga(s("Consulenza fiscale"), 3, 0.335, 22, std::nullopt, s("CONS-01")),
                   riga(s("Trasferta – rimborso “forfettario”"), 1, 50, 10)};
        QTest::newRow("invoice, two rates") << buildFatturaPayload(f) << s("FPR12") << false;

        DatiFatturaPayload nc = base(s("2"));
        nc.tipoDocumento = s("TD04");
        nc.senzaDatiPagamento = true;
        nc.numeroFatturaCollegata = s("1");
        nc.dataFatturaCollegata = QDateTime(QDate(2026, 2, 1), QTime(9, 0));
        nc.righe = {riga(s("Storno consulenza"), 1, 120, 22)};
        QTest::newRow("credit note") << buildFatturaPayload(nc) << s("FPR12") << false;

        DatiFatturaPayload b = base(s("3"));
        b.cedente = cedente(s("RF19"));
        b.righe = {riga(s("Sviluppo sito"), 1, 500, 0, s("N2.2")), RigaFattura::rimborsoBollo()};
        QTest::newRow("flat rate with stamp duty") << buildFatturaPayload(b) << s("FPR12") << true;

        DatiFatturaPayload n = base(s("4"));
        n.cliente.nazione = s("FR");
        n.cliente.piva = s("FR12345678901");
        n.cliente.provincia = QString();
        n.cliente.cap = s("75001");
        n.righe = {riga(s("Cessione intracomunitaria"), 2, 40, 0, s("N3.2")), riga(s("Esente"), 1, 10, 0, s("N4")),
                   riga(s("Fuori campo"), 1, 5, 0, s("N2.1")), riga(s("Servizio"), 1, 100, 22)};
        QTest::newRow("natura codes, EU customer") << buildFatturaPayload(n) << s("FPR12") << false;

        DatiFatturaPayload e = base(s("5"));
        e.cliente.denominazione = s("Acme Ltd");
        e.cliente.piva = std::nullopt;
        e.cliente.nazione = s("US");
        e.cliente.cap = s("NY 10001");
        e.cliente.provincia = QString();
        e.cliente.codiceDestinatario = QString();
        e.righe = {riga(s("Export service"), 10, 12.5, 0, s("N3.1"))};
        QTest::newRow("customer outside the EU") << buildFatturaPayload(e) << s("FPR12") << false;

        DatiFatturaPayload r = base(s("6"));
        r.righe = {riga(s("Progetto"), 1, 1000, 22)};
        r.rate = {rata(5, 406.67), rata(20, 406.67), rata(30, 406.66)};
        QTest::newRow("three instalments") << buildFatturaPayload(r) << s("FPR12") << false;

        DatiFatturaPayload pa = base(s("7"));
        pa.cliente.codiceDestinatario = s("UFABCD");
        pa.cliente.piva = std::nullopt;
        pa.cliente.codiceFiscale = s("80012345676");
        pa.righe = {riga(s("Formazione"), 2, 250, 22)};
        QTest::newRow("public administration") << buildFatturaPayload(pa) << s("FPA12") << false;
    }
    void ogniTipoTornaUguale()
    {
        QFETCH(QVariantMap, payload);
        QFETCH(QString, formato);
        QFETCH(bool, bollo);

        const QVariantMap verifica = vt_test::await(FatturaService::instance().validaFattura(payload));
        const QVariantMap esito = verifica.value(s("data")).toMap();
        QVERIFY2(esito.value(s("valid")).toBool(), qPrintable(QVariant(esito.value(s("errors"))).toString() +
                                                              esito.value(s("errors")).toList().value(0).toMap().value(s("message")).toString()));

        const QString id = emettiERegistra(payload, s("emessa_") + payload.value(s("numero")).toString());
        const QVariantMap answer = m_fx->store.read(s("users/%1/fatture_emesse/%2").arg(m_fx->uid, id)).get(s("rispostaSdi")).toMap();
        QCOMPARE(answer.value(s("sdi_status")).toString(), s("sandbox"));
        QCOMPARE(answer.value(s("format")).toString(), formato);

        // The kept file: the schema accepts it as it is.
        const QStringList files = fileXml(m_fx->uid);
        QCOMPARE(files.size(), 1);
        QFile f(cartellaSandbox(m_fx->uid) + QLatin1Char('/') + files.first());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray xml = f.readAll();
        QCOMPARE(fatturapa::validaSchema(xml), QStringList());
        QVERIFY(xml.contains("versione=\"" + formato.toLatin1() + "\""));

        // The original's call answers the kept file itself (what "Salva XML"
        // hands over); the app's own reader reads it back.
        const EsitoOriginale o = vt_test::await(FatturaService::instance().originale(id, false));
        QVERIFY(!o.payload);
        QVERIFY(o.file);
        QCOMPARE(o.file->bytes, xml);
        QCOMPARE(o.file->contentType, s("application/xml"));
        const std::optional<QVariantMap> daFile = FatturaXmlImportService::instance().payloadDaBytes(o.file->bytes);
        QVERIFY(daFile);
        const QVariantMap letto = *daFile;
        QCOMPARE(letto.value(s("numero")), payload.value(s("numero")));
        QCOMPARE(letto.value(s("data")), payload.value(s("data")));
        QCOMPARE(letto.value(s("tipoDocumento")), payload.value(s("tipoDocumento")));
        QCOMPARE(letto.value(s("bollo")).toBool(), bollo);
        const QList<RigaFattura> prima = righeDaPayload(payload);
        const QList<RigaFattura> dopo = righeDaPayload(letto);
        QCOMPARE(dopo.size(), prima.size());
        for (int i = 0; i < prima.size(); ++i) {
            QCOMPARE(dopo[i].quantita, prima[i].quantita);
            QCOMPARE(dopo[i].prezzoUnitario, prima[i].prezzoUnitario);
            QCOMPARE(dopo[i].aliquota, prima[i].aliquota);
            QCOMPARE(dopo[i].natura.value_or(QString()), prima[i].natura.value_or(QString()).toUpper());
            QCOMPARE(dopo[i].codice, prima[i].codice);
        }
        QCOMPARE(TotaliFattura::da(dopo).totale(), TotaliFattura::da(prima).totale());
        QCOMPARE(TotaliFattura::da(dopo).imposta, TotaliFattura::da(prima).imposta);
        const QVariantList rateInviate = payload.value(s("pagamento")).toMap().value(s("rate")).toList();
        const QVariantList rateLette = letto.value(s("pagamento")).toMap().value(s("rate")).toList();
        if (!rateInviate.isEmpty())
            QCOMPARE(rateLette, rateInviate);
        QCOMPARE(letto.value(s("cessionario")).toMap().value(s("denominazione")),
                 payload.value(s("cessionario")).toMap().value(s("denominazione")));
        // A credit note's credited invoice comes back too.
        QCOMPARE(letto.value(s("fatturaCollegata")), payload.value(s("fatturaCollegata")));

        // The reading service gives the same figures.
        PickedDoc doc{xml, s("text/xml"), s("xml")};
        const FatturaResult r = vt_test::await(FatturaImportService::instance().analyze(doc));
        QCOMPARE(*r.importo, TotaliFattura::da(prima).totale());
        QCOMPARE(*r.numero, payload.value(s("numero")).toString());
        QVERIFY(r.emessaDa(s("IT01234567897")));
    }

    void campoObbligatorioMancante()
    {
        DatiFatturaPayload d = base(s("8"));
        d.cliente.denominazione = s("  ");
        d.cliente.cap = s("201");
        d.righe = {riga(s("Voce"), 1, 10, 22), riga(s("Senza natura"), 1, 10, 0)};
        const QVariantMap payload = buildFatturaPayload(d);
        const QVariantMap esito = vt_test::await(FatturaService::instance().validaFattura(payload)).value(s("data")).toMap();
        QCOMPARE(esito.value(s("valid")).toBool(), false);
        QStringList errori;
        for (const QVariant &e : esito.value(s("errors")).toList())
            errori << e.toMap().value(s("message")).toString();
        // In the user's words, not as paths of the file.
        QVERIFY2(errori.contains(s("Manca la denominazione del cliente.")), qPrintable(errori.join(QLatin1Char('\n'))));
        QVERIFY2(errori.contains(s("Il CAP del cliente non è valido: «201».")), qPrintable(errori.join(QLatin1Char('\n'))));
        QVERIFY(errori.contains(s("Riga 2: IVA 0 senza la natura dell'operazione (N1 ... N7).")));

        // Issuing it is refused with the same reasons, and nothing is kept.
        try {
            vt_test::await(FatturaService::instance().creaFattura(payload, std::nullopt, {}));
            QFAIL("emessa");
        } catch (const ErroreServizioFattura &e) {
            QVERIFY(e.messaggio().startsWith(s("La fattura non è valida e non è stata emessa:")));
            QVERIFY(e.messaggio().contains(s("Manca la denominazione del cliente.")));
        }
        QVERIFY(fileXml(m_fx->uid).isEmpty());
    }

    // What SdI would refuse, the sandbox refuses, in words the user can act on;
    // nothing is kept.
    void rifiutiComeSdi_data()
    {
        QTest::addColumn<QString>("campo");
        QTest::addColumn<QString>("valore");
        QTest::addColumn<QString>("messaggio");
        QTest::newRow("customer VAT number, wrong check digit")
            << "piva" << "11111111111" << "La partita IVA del cliente (11111111111) non è valida";
        QTest::newRow("customer tax code, wrong check letter")
            << "cf" << "RSSMRA80A01H501V" << "Il codice fiscale del cliente (RSSMRA80A01H501V) non è valido";
        QTest::newRow("customer tax code, not a tax code") << "cf" << "CFTEST" << "Il codice fiscale del cliente (CFTEST)";
        QTest::newRow("issuer VAT number, wrong check digit")
            << "pivaCedente" << "01234567890" << "La partita IVA nei tuoi dati di fatturazione (01234567890)";
        QTest::newRow("customer without postcode") << "cap" << "" << "Manca il CAP del cliente.";
        QTest::newRow("customer without town") << "comune" << "" << "Manca il comune del cliente.";
        QTest::newRow("customer without address") << "indirizzo" << "" << "Manca l'indirizzo del cliente.";
    }
    void rifiutiComeSdi()
    {
        QFETCH(QString, campo);
        QFETCH(QString, valore);
        QFETCH(QString, messaggio);
        DatiFatturaPayload d = base(s("9"));
        d.righe = {riga(s("Voce"), 1, 10, 22)};
        if (campo == QLatin1String("piva"))
            d.cliente.piva = valore;
        else if (campo == QLatin1String("cf"))
            d.cliente.codiceFiscale = valore;
        else if (campo == QLatin1String("pivaCedente"))
            d.cedente.insert(s("piva"), valore);
        else if (campo == QLatin1String("cap"))
            d.cliente.cap = valore;
        else if (campo == QLatin1String("comune"))
            d.cliente.comune = valore;
        else if (campo == QLatin1String("indirizzo"))
            d.cliente.indirizzo = valore;
        try {
            vt_test::await(FatturaService::instance().creaFattura(buildFatturaPayload(d), std::nullopt, {}));
            QFAIL("emessa");
        } catch (const ErroreServizioFattura &e) {
            QVERIFY2(e.messaggio().contains(messaggio), qPrintable(e.messaggio()));
        }
        QVERIFY(fileXml(m_fx->uid).isEmpty());
    }

    void emessaDueVolteUnSoloFile()
    {
        DatiFatturaPayload d = base(s("9"));
        d.righe = {riga(s("Voce"), 1, 10, 22)};
        const QVariantMap payload = buildFatturaPayload(d);
        const QVariantMap prima = vt_test::await(FatturaService::instance().creaFattura(payload, std::nullopt, {}));
        d.righe = {riga(s("Altra voce"), 2, 99, 22)};
        const QVariantMap seconda =
            vt_test::await(FatturaService::instance().creaFattura(buildFatturaPayload(d), std::nullopt, {}));
        QCOMPARE(seconda, prima);
        QCOMPARE(fileXml(m_fx->uid).size(), 1);
        // Another number is another invoice.
        d.numero = s("10");
        vt_test::await(FatturaService::instance().creaFattura(buildFatturaPayload(d), std::nullopt, {}));
        QCOMPARE(fileXml(m_fx->uid).size(), 2);
    }

    void chiaveDiIdempotenzaControllata_data()
    {
        QTest::addColumn<QVariant>("chiave");
        QTest::addColumn<QString>("codice");
        QTest::newRow("missing") << QVariant() << s("invalid-argument");
        QTest::newRow("another year") << QVariant(QVariantMap{{s("serie"), s("fatture")}, {s("anno"), 2025}, {s("numero"), s("11")}})
                                      << s("invalid-argument");
        QTest::newRow("another number") << QVariant(QVariantMap{{s("serie"), s("fatture")}, {s("anno"), 2026}, {s("numero"), s("12")}})
                                        << s("invalid-argument");
        QTest::newRow("series with a path") << QVariant(QVariantMap{{s("serie"), s("../x")}, {s("anno"), 2026}, {s("numero"), s("11")}})
                                            << s("invalid-argument");
        QTest::newRow("matching") << QVariant(QVariantMap{{s("serie"), s("fatture")}, {s("anno"), 2026}, {s("numero"), s("11")}})
                                  << s("ok");
    }
    void chiaveDiIdempotenzaControllata()
    {
        QFETCH(QVariant, chiave);
        QFETCH(QString, codice);
        DatiFatturaPayload d = base(s("11"));
        d.righe = {riga(s("Voce"), 1, 10, 22)};
        QVariantMap dati{{s("op"), s("invoice_create")}, {s("payload"), QVariantMap{{s("fattura"), buildFatturaPayload(d)}}}};
        if (chiave.isValid())
            dati.insert(s("idempotenza"), chiave);
        QCOMPARE(vt_test::codeOf(callFn(s("fatturaOpenapi"), dati)), codice);
    }

    // Two numbers that clean to the same text are two invoices: the second
    // is issued, never answered with the first.
    void chiaveDiIdempotenzaIniettiva_data()
    {
        QTest::addColumn<QString>("primo");
        QTest::addColumn<QString>("secondo");
        QTest::newRow("slash and hyphen") << s("5-A") << s("5/A");
        QTest::newRow("year and number, both orders") << s("2026/7") << s("2026-7");
        QTest::newRow("blank and underscore") << s("12_A") << s("12 A");
    }
    void chiaveDiIdempotenzaIniettiva()
    {
        QFETCH(QString, primo);
        QFETCH(QString, secondo);
        DatiFatturaPayload d = base(primo);
        d.righe = {riga(s("Voce"), 1, 10, 22)};
        const QVariantMap a = vt_test::await(FatturaService::instance().creaFattura(buildFatturaPayload(d), std::nullopt, {}));
        d.numero = secondo;
        d.righe = {riga(s("Altra voce"), 1, 20, 22)};
        const QVariantMap b = vt_test::await(FatturaService::instance().creaFattura(buildFatturaPayload(d), std::nullopt, {}));
        QCOMPARE(a.value(s("data")).toMap().value(s("document_number")).toString(), primo);
        QCOMPARE(b.value(s("data")).toMap().value(s("document_number")).toString(), secondo);
        QVERIFY(a.value(s("data")).toMap().value(s("uuid")) != b.value(s("data")).toMap().value(s("uuid")));
        QCOMPARE(fileXml(m_fx->uid).size(), 2);
        // Asked again, each gets its own answer.
        d.numero = primo;
        QCOMPARE(vt_test::await(FatturaService::instance().creaFattura(buildFatturaPayload(d), std::nullopt, {})), a);
    }

    // An answer kept under the older, inexact name still answers its own
    // invoice, and never another one.
    void rispostaConservataConLaVecchiaChiave()
    {
        DatiFatturaPayload d = base(s("5/A"));
        d.righe = {riga(s("Voce"), 1, 10, 22)};
        const QVariantMap vecchia{{s("success"), true},
                                  {s("data"), QVariantMap{{s("uuid"), s("fatture_2026_5-A")},
                                                          {s("document_number"), s("5-A")},
                                                          {s("document_date"), s("2026-03-05")}}}};
        QDir().mkpath(cartellaSandbox(m_fx->uid));
        QFile f(cartellaSandbox(m_fx->uid) + s("/fatture_2026_5-A.json"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(QJsonObject::fromVariantMap(vecchia)).toJson());
        f.close();
        // 5/A is not the kept 5-A: it is issued.
        const QVariantMap nuova = vt_test::await(FatturaService::instance().creaFattura(buildFatturaPayload(d), std::nullopt, {}));
        QCOMPARE(nuova.value(s("data")).toMap().value(s("document_number")).toString(), s("5/A"));
        // 5-A is: its kept answer comes back, nothing is issued again.
        d.numero = s("5-A");
        QCOMPARE(vt_test::await(FatturaService::instance().creaFattura(buildFatturaPayload(d), std::nullopt, {})),
                 QJsonDocument(QJsonObject::fromVariantMap(vecchia)).object().toVariantMap());
        QCOMPARE(fileXml(m_fx->uid).size(), 1);
    }

    // NaN and infinity travel as null: refused on the wire with a clear
    // message, never written as a default price, quantity or rate.
    void importiNonFinitiRifiutatiSulFilo_data()
    {
        QTest::addColumn<QString>("chiave");
        QTest::addColumn<double>("valore");
        QTest::newRow("price NaN") << s("prezzoUnitario") << std::nan("");
        QTest::newRow("quantity infinite") << s("quantita") << std::numeric_limits<double>::infinity();
        QTest::newRow("rate minus infinity") << s("aliquota") << -std::numeric_limits<double>::infinity();
    }
    void importiNonFinitiRifiutatiSulFilo()
    {
        QFETCH(QString, chiave);
        QFETCH(double, valore);
        DatiFatturaPayload d = base(s("20"));
        d.righe = {riga(s("Voce"), 1, 10, 22)};
        QVariantMap payload = buildFatturaPayload(d);
        QVariantList righe = payload.value(s("righe")).toList();
        QVariantMap r = righe.first().toMap();
        r.insert(chiave, valore);
        righe[0] = r;
        payload.insert(s("righe"), righe);
        try {
            vt_test::await(FatturaService::instance().creaFattura(payload, std::nullopt, {}));
            QFAIL("emessa");
        } catch (const PlatformException &e) {
            QCOMPARE(e.code(), s("invalid-argument"));
            QVERIFY2(e.message().contains(s("righe[1].") + chiave) && e.message().contains(s("non è un numero valido")),
                     qPrintable(e.message()));
        }
        QVERIFY(fileXml(m_fx->uid).isEmpty());
    }

    // What the writer refuses with a message of its own (each row one fault).
    void righeETestiRifiutatiDalloScrittore_data()
    {
        QTest::addColumn<QString>("caso");
        QTest::addColumn<QString>("messaggio");
        QTest::newRow("price null") << s("prezzoNullo") << s("Riga 1: il prezzo non è un numero valido.");
        QTest::newRow("quantity null") << s("quantitaNulla") << s("Riga 1: la quantità non è un numero valido.");
        QTest::newRow("price beyond 11 digits")
            << s("prezzoEnorme") << s("Riga 1: il prezzo supera il massimo di una fattura elettronica (99.999.999.999,99).");
        QTest::newRow("line total beyond 11 digits")
            << s("rigaEnorme")
            << s("Riga 1: l'importo (quantità × prezzo) supera il massimo di una fattura elettronica (99.999.999.999,99).");
        QTest::newRow("description of blanks") << s("descrizioneVuota") << s("Riga 1: manca la descrizione.");
        QTest::newRow("description of 100,000 characters")
            << s("descrizioneLunga") << s("Riga 1: la descrizione è troppo lunga (100000 caratteri, al massimo 1000).");
        QTest::newRow("control character in the customer's name")
            << s("controllo")
            << s("Il campo cessionario › denominazione contiene caratteri di controllo invisibili (forse incollati da "
                 "un altro programma): toglili e riprova.");
        QTest::newRow("control character in a line")
            << s("controlloRiga")
            << s("Il campo riga 1 › descrizione contiene caratteri di controllo invisibili (forse incollati da un "
                 "altro programma): toglili e riprova.");
        QTest::newRow("instalment amount null") << s("rataNulla") << s("Rata 1: l'importo non è un numero valido.");
    }
    void righeETestiRifiutatiDalloScrittore()
    {
        QFETCH(QString, caso);
        QFETCH(QString, messaggio);
        DatiFatturaPayload d = base(s("21"));
        d.righe = {riga(s("Voce"), 1, 10, 22)};
        if (caso == QLatin1String("prezzoEnorme"))
            d.righe[0].prezzoUnitario = 1e12;
        if (caso == QLatin1String("rigaEnorme"))
            d.righe[0] = riga(s("Voce"), 1e6, 1e6, 22);
        if (caso == QLatin1String("descrizioneVuota"))
            d.righe[0].descrizione = s("   ");
        if (caso == QLatin1String("descrizioneLunga"))
            d.righe[0].descrizione = QString(100000, QLatin1Char('a'));
        if (caso == QLatin1String("controllo"))
            d.cliente.denominazione = s("Bianchi\x01 S.r.l.");
        if (caso == QLatin1String("controlloRiga"))
            d.righe[0].descrizione = s("Voce\x1b[31m");
        if (caso == QLatin1String("rataNulla"))
            d.rate = {rata(5, 12.2)};
        QVariantMap payload = buildFatturaPayload(d);
        QVariantList righe = payload.value(s("righe")).toList();
        QVariantMap r = righe.first().toMap();
        if (caso == QLatin1String("prezzoNullo"))
            r.insert(s("prezzoUnitario"), QVariant());
        if (caso == QLatin1String("quantitaNulla"))
            r.insert(s("quantita"), QVariant());
        righe[0] = r;
        payload.insert(s("righe"), righe);
        if (caso == QLatin1String("rataNulla")) {
            QVariantMap pagamento = payload.value(s("pagamento")).toMap();
            QVariantList rate = pagamento.value(s("rate")).toList();
            QVariantMap prima = rate.first().toMap();
            prima.insert(s("importo"), QVariant());
            rate[0] = prima;
            pagamento.insert(s("rate"), rate);
            payload.insert(s("pagamento"), pagamento);
        }
        const fatturapa::FileFattura f = fatturapa::scrivi(payload, s("00001"));
        QVERIFY2(f.errori.contains(messaggio), qPrintable(f.errori.join(QLatin1Char('\n'))));
        // No default stands in for what was refused.
        QVERIFY(!f.xml.contains("<PrezzoUnitario>0.00</PrezzoUnitario>") || caso == QLatin1String("rataNulla"));
        // Whatever the schema adds names the field and quotes at most 80 characters.
        for (const QString &e : fatturapa::validaSchema(f.xml))
            QVERIFY2(e.size() < 300, qPrintable(e.left(400)));
    }

    // A value too long for the schema: said too long, quoted in part.
    void messaggioDelloSchemaPerUnTestoLungo()
    {
        DatiFatturaPayload d = base(s("22"));
        d.righe = {riga(QString(100000, QLatin1Char('a')), 1, 10, 22)};
        const QStringList errori = fatturapa::validaSchema(fatturapa::scrivi(buildFatturaPayload(d), s("00001")).xml);
        QCOMPARE(errori.size(), 1);
        QVERIFY2(errori.first().startsWith(s("La descrizione di una riga è troppo lunga (100000 caratteri, al massimo "
                                             "1000): «")),
                 qPrintable(errori.first().left(300)));
        QVERIFY(errori.first().size() < 250);
    }

    void documentiDiAltriUtenti()
    {
        DatiFatturaPayload d = base(s("12"));
        d.righe = {riga(s("Voce"), 1, 10, 22)};
        const QString id = emettiERegistra(buildFatturaPayload(d), s("fatture_2026_12"));
        const QString primo = m_fx->uid;
        m_fx->store.put(s("users/%1/documenti/doc1").arg(primo), {{s("numero"), s("1")}});

        m_fx->signOut();
        m_fx->signIn(s("altro@example.it"), s("password-altro"));
        QCOMPARE(vt_test::errorOf(FatturaService::instance().originale(id, false)), s("questa fattura non è tra le tue."));
        QCOMPARE(vt_test::codeOf(callFn(s("avviaPagamentoFatturaMypos"), QVariantMap{{s("fatturaId"), id}})), s("not-found"));
        QCOMPARE(vt_test::codeOf(callFn(s("aggiornaStatoFirma"), QVariantMap{{s("documentoId"), s("doc1")}})), s("not-found"));
        // Ids that would climb out of the caller's own documents.
        QCOMPARE(vt_test::codeOf(callFn(s("fatturaOriginale"), QVariantMap{{s("docId"), s("../../users/") + primo},
                                                                            {s("inArchivio"), false}})),
                 s("invalid-argument"));
        // Nor does another user's file come back through a forged answer key.
        m_fx->store.put(s("users/%1/fatture_emesse/falsa").arg(m_fx->authEngine->currentUser()->uid),
                        {{s("numero"), s("12")}, {s("rispostaSdi"), QVariantMap{{s("uuid"), s("../../") + primo + s("/sdi_sandbox/fatture_2026_12")}}}});
        QCOMPARE(vt_test::codeOf(callFn(s("fatturaOriginale"), QVariantMap{{s("docId"), s("falsa")}, {s("inArchivio"), false}})),
                 s("failed-precondition"));

        m_fx->signOut();
        m_fx->signIn(m_fx->options.email, m_fx->options.password);
        QCOMPARE(vt_test::codeOf(callFn(s("avviaPagamentoFatturaMypos"), QVariantMap{{s("fatturaId"), id}})), s("unavailable"));
    }

    void letturaFile()
    {
        const auto analizza = [](const QByteArray &bytes, const QString &mime) {
            return vt_test::errorOf(FatturaImportService::instance().analyze(PickedDoc{bytes, mime, QString()}));
        };
        QVERIFY(analizza("%PDF-1.4 x", s("application/pdf")).contains(s("unavailable")));
        QVERIFY(analizza("\x89PNG", s("image/png")).contains(s("unavailable")));
        QVERIFY(analizza("<nota/>", s("text/xml")).contains(s("non contiene una fattura elettronica")));
        const QString troppo = analizza(QByteArray(20 * 1024 * 1024 + 1, 'x'), s("text/xml"));
        QVERIFY2(troppo.contains(s("supera i 20 MB")), qPrintable(troppo));

        QFile p7m(vt_test::fixture(s("fatturapa/fattura_firmata.p7m")));
        QVERIFY(p7m.open(QIODevice::ReadOnly));
        const FatturaResult r = vt_test::await(FatturaImportService::instance().analyze(PickedDoc{p7m.readAll(), s("text/xml"), s("p7m")}));
        QVERIFY(r.importo && *r.importo > 0);
        QVERIFY(r.numero && r.cedentePiva);
    }

    void emailDiCortesia()
    {
        DatiFatturaPayload d = base(s("13"));
        d.righe = {riga(s("Voce"), 1, 10, 22)};
        const QVariantMap payload = buildFatturaPayload(d);
        const auto invia = [&payload](const QString &a) {
            return vt_test::codeOf(FatturaPdfService::instance().inviaEmail(payload, s("FATTURA"), a, s("sandbox"), true, true, QString()));
        };
        QCOMPARE(invia(s("cliente@bianchi.it")), s("permission-denied"));

        LocalRemoteServices remote;
        remote.courtesyEmailAllowList = {m_fx->uid};
        m_fx->functionsEngine->setRemoteServices(remote);
        QCOMPARE(invia(s("cliente@")), s("invalid-argument"));
        QCOMPARE(invia(s("cliente@bianchi.it\r\nBcc: x@y.z")), s("invalid-argument"));
        QCOMPARE(invia(s("cliente@bianchi.it")), s("ok"));
        const QDir outbox(m_fx->authEngine->outboxFolder());
        const QStringList eml = outbox.entryList({s("*cortesia*.eml")}, QDir::Files);
        QCOMPARE(eml.size(), 1);
        QFile f(outbox.filePath(eml.first()));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray testo = f.readAll();
        QVERIFY(testo.contains("To: cliente@bianchi.it\r\n"));
        QVERIFY(testo.contains("Content-Type: application/pdf; name=\"FATTURA_13.pdf\""));
        QVERIFY(testo.contains("Content-Transfer-Encoding: base64"));
        QVERIFY(testo.contains("Bianchi"));
    }

    void firmaEPagamentoSoloOnline()
    {
        const QVariantMap payload = buildFatturaPayload(base(s("1")));
        m_fx->store.put(s("users/%1/documenti/mio").arg(m_fx->uid), {{s("numero"), s("1")}});
        const auto chiedi = [&payload](const QString &doc, std::optional<QString> email) {
            try {
                vt_test::await(FirmaService::instance().chiediFirma(std::nullopt, doc, email, LivelloFirma::avanzata,
                                                                    s("Mario"), payload, s("PROFORMA")));
            } catch (const FirmaException &e) {
                return e.messaggio();
            }
            return s("avviata");
        };
        QVERIFY(chiedi(s("mio"), s("mario@rossi.it")).contains(s("servizio online")));
        QCOMPARE(chiedi(s("di-altri"), s("mario@rossi.it")), s("Questo documento non è tra i tuoi."));
        QCOMPARE(chiedi(s("mio"), std::nullopt), s("Indica l'email o il cellulare di chi deve firmare."));
        try {
            vt_test::await(FirmaService::instance().aggiornaStato(s("mio")));
            QFAIL("nessun errore");
        } catch (const FirmaException &e) {
            QVERIFY(e.messaggio().contains(s("servizio online")));
        }
        QCOMPARE(vt_test::codeOf(callFn(s("avviaPagamentoFatturaMypos"), QVariantMap{{s("fatturaId"), 7}})), s("invalid-argument"));
    }
};

VT_TEST(SandboxFattureTest)
#include "tst_sandbox_fatture.moc"
