// The e-invoicing sandbox of the local backend, end to end through the app's
// clients and callFn: payload -> FatturaPA file the schema accepts -> the
// app's reader gives the same figures back; refusals, idempotent issue,
// files and documents of other users, file reading, courtesy e-mail and the
// services that need the hosted backend.
#include "clock.h"
#include "editor/fattura_nuova_stato.h"
#include "error.h"
#include "functions/fatturapa/controlli_sdi.h"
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
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Literals go through UTF-8 because many carry accents, the euro sign, guillemets or an emoji, and
// these are later compared with messages and XML text. The source must therefore stay saved as
// UTF-8. Decoding stops at a NUL, but control characters such as \x01 pass through, which the
// control character cases need.
QString sSandboxFatture(const char *t)
{
    return QString::fromUtf8(t);
}

// The issuer shared by the cases. Other tests lean on these exact values: the tax code forms the
// file names checked in progressivoInvioUnico, and the VAT number is what emessaDa and the
// "stessaPiva" case look for. The regime is a parameter so that the flat rate case can pass RF19.
QVariantMap cedente(const QString &regime = sSandboxFatture("RF01"))
{
    return {{sSandboxFatture("piva"), sSandboxFatture("01234567897")},
            {sSandboxFatture("codiceFiscale"), sSandboxFatture("RSSMRA80A01H501U")},
            {sSandboxFatture("denominazione"), sSandboxFatture("Studio Rossi")},
            {sSandboxFatture("regimeFiscale"), regime},
            {sSandboxFatture("indirizzo"), sSandboxFatture("Via Roma 1")},
            {sSandboxFatture("cap"), sSandboxFatture("00100")},
            {sSandboxFatture("comune"), sSandboxFatture("Roma")},
            {sSandboxFatture("provincia"), sSandboxFatture("RM")},
            {sSandboxFatture("nazione"), sSandboxFatture("IT")}};
}

// A complete Italian customer, so that a case can spoil one field and know that the refusal comes
// from that field. The province is in lower case here while the schema takes capital letters only,
// so the cases that check the schema also depend on it being raised on the way to the file. The
// seven-character recipient code goes with the FPR12 format; the public administration row swaps
// in a six-character one.
ClienteFattura clienteItaliano()
{
    ClienteFattura c;
    c.denominazione = sSandboxFatture("Bianchi S.r.l.");
    c.piva = sSandboxFatture("09876543217");
    c.indirizzo = sSandboxFatture("Corso Italia 10");
    c.cap = sSandboxFatture("20122");
    c.comune = sSandboxFatture("Milano");
    c.provincia = sSandboxFatture("mi");
    c.nazione = sSandboxFatture("IT");
    c.codiceDestinatario = sSandboxFatture("ABC1234");
    return c;
}

// One invoice line. Leaving natura out is meaningful: with a rate of 0 it makes the line invalid,
// which several refusal cases use, while with a positive rate it is the normal form.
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

// A valid header without lines: the caller sets righe before issuing. The date is fixed at 5 March
// 2026, so the idempotency cases can count on the year 2026. The progressivo comes from
// toLongLong, which gives 21 for "21" but 0 for a number such as "5/A", because the text does not
// convert.
DatiFatturaPayload base(const QString &numero)
{
    DatiFatturaPayload d;
    d.cedente = cedente();
    d.cliente = clienteItaliano();
    d.data = QDateTime(QDate(2026, 3, 5), QTime(10, 0));
    d.numero = numero;
    d.progressivo = numero.toLongLong();
    d.tipoDocumento = sSandboxFatture("TD01");
    d.modalitaPagamento = sSandboxFatture("MP05");
    d.iban = sSandboxFatture("IT60X0542811101000000123456");
    d.beneficiario = sSandboxFatture("Studio Rossi");
    return d;
}

// An instalment falling due in April 2026. The day must lie between 1 and 30, otherwise QDate is
// invalid and the due date is lost.
QVariantMap rata(int giorno, double importo)
{
    return {{sSandboxFatture("scadenza"), QDateTime(QDate(2026, 4, giorno), QTime(0, 0))},
            {sSandboxFatture("importo"), importo}};
}

} // namespace

// Each test gets its own platform fixture, so user, document store, kept files and counters start
// afresh. A case usually builds a DatiFatturaPayload, turns it into the wire map with
// buildFatturaPayload, sends it through a service, and then looks at the answer and at the files
// left in the user's sandbox folder. Counts of files hold only because nothing carries over from
// one data row to the next.
class SandboxFattureTest : public QObject {
    Q_OBJECT

    std::unique_ptr<vt_test::PlatformFixture> m_fx;

    // Folder where the sandbox keeps what it issued for one user: the XML and the JSON answer
    // under the invoice's uuid, and the progressive counters in a subfolder per issuer. The tests
    // also write and delete here, so the path must match the layout the sandbox uses.
    QString cartellaSandbox(const QString &uid) const
    {
        return m_fx->dataDir() + sSandboxFatture("/objects/users/") + uid + sSandboxFatture("/sdi_sandbox");
    }
    // Lists the issued files directly in the folder; the filter leaves out the JSON answers and
    // the counters. QDir gives an empty list for a folder that does not exist, so the "nothing is
    // kept" checks also hold when a refusal came before the folder was created.
    QStringList fileXml(const QString &uid) const
    {
        return QDir(cartellaSandbox(uid)).entryList({sSandboxFatture("*.xml")}, QDir::Files);
    }

    // Issues the payload and registers it as the editor does; answers the register id.
    QString emettiERegistra(const QVariantMap &payload, const QString &id)
    {
        // A refused invoice makes this throw, so nothing is put in the register and the exception
        // reaches the calling test.
        const QVariantMap r = vt_test::await(FatturaService::instance().creaFattura(payload, std::nullopt, {}));
        const QVariantMap data = r.value(sSandboxFatture("data")).toMap();
        // The register row sits under the user signed in now. It keeps the sandbox's answer in
        // rispostaSdi, whose uuid leads from the row back to the kept file; documentiDiAltriUtenti
        // forges that very field. The date is rebuilt from the payload's ISO text at midday.
        m_fx->store.put(sSandboxFatture("users/%1/fatture_emesse/%2").arg(m_fx->authEngine->currentUser()->uid, id),
                        {{sSandboxFatture("numero"), payload.value(sSandboxFatture("numero"))},
                         {sSandboxFatture("data"),
                          QDateTime(QDate::fromString(payload.value(sSandboxFatture("data")).toString(), Qt::ISODate),
                                    QTime(12, 0))},
                         {sSandboxFatture("tipoDocumento"), payload.value(sSandboxFatture("tipoDocumento"))},
                         {sSandboxFatture("rispostaSdi"), data},
                         {sSandboxFatture("sdiStatus"), data.value(sSandboxFatture("sdi_status"))}});
        return id;
    }

private slots:
    // Qt Test runs this before each test function and before each data row, so a row that issues
    // an invoice never meets the files or numbers of the row before it.
    void init()
    {
        m_fx = std::make_unique<vt_test::PlatformFixture>();
        // The functions engine has no reader of its own wired in by this point of the setup; it is
        // handed the app's, so a file read through the backend and one read directly with
        // payloadDaBytes go through the same parser.
        m_fx->functionsEngine->setLettoreFatturaPa(
            [](const QByteArray &b) { return FatturaXmlImportService::instance().payloadDaBytes(b); });
    }
    void cleanup() { m_fx.reset(); }

    // Rows of the round trip: the payload to issue, the transmission format expected in the file,
    // and whether the file read back must show the stamp duty. The payloads are built here, once
    // per row, and each uses its own invoice number.
    void ogniTipoTornaUguale_data()
    {
        QTest::addColumn<QVariantMap>("payload");
        QTest::addColumn<QString>("formato");
        QTest::addColumn<bool>("bollo");

        DatiFatturaPayload f = base(sSandboxFatture("1"));
        // The price has three decimals, so writing it with two would give 0.34 and fail the
        // comparison after reading. The line also lands on half a cent, 3 × 0.335 = 1.005, which
        // makes the totals sensitive to rounding. The dash and curly quotes of the second line lie
        // outside the plain Latin text the schema takes; the description itself is not compared
        // afterwards.
        f.righe = {riga(sSandboxFatture("Consulenza fiscale"), 3, 0.335, 22, std::nullopt, sSandboxFatture("CONS-01")),
                   riga(sSandboxFatture("Trasferta – rimborso “forfettario”"), 1, 50, 10)};
        QTest::newRow("invoice, two rates") << buildFatturaPayload(f) << sSandboxFatture("FPR12") << false;

        // The note is dated 5 March and corrects an invoice of 1 February, the order the sandbox
        // demands; "notaPrima" covers the opposite. It carries no payment data, and the linked
        // number and date must come back from the file.
        DatiFatturaPayload nc = base(sSandboxFatture("2"));
        nc.tipoDocumento = sSandboxFatture("TD04");
        nc.senzaDatiPagamento = true;
        nc.numeroFatturaCollegata = sSandboxFatture("1");
        nc.dataFatturaCollegata = QDateTime(QDate(2026, 2, 1), QTime(9, 0));
        nc.righe = {riga(sSandboxFatture("Storno consulenza"), 1, 120, 22)};
        QTest::newRow("credit note") << buildFatturaPayload(nc) << sSandboxFatture("FPR12") << false;

        // A flat rate issuer under RF19 with one 500 euro line outside VAT, plus the line that
        // charges the stamp duty to the customer. The reader must report bollo as true.
        DatiFatturaPayload b = base(sSandboxFatture("3"));
        b.cedente = cedente(sSandboxFatture("RF19"));
        b.righe = {riga(sSandboxFatture("Sviluppo sito"), 1, 500, 0, sSandboxFatture("N2.2")),
                   RigaFattura::rimborsoBollo()};
        QTest::newRow("flat rate with stamp duty") << buildFatturaPayload(b) << sSandboxFatture("FPR12") << true;

        // N3.5 is zero-rated yet still counts for the stamp duty, unlike N3.1 and N3.2 in the rows
        // below. Treating the whole N3 family alike would break either this row or those.
        DatiFatturaPayload di = base(sSandboxFatture("12"));
        di.righe = {
            riga(sSandboxFatture("Fornitura con dichiarazione d'intento"), 1, 1500, 0, sSandboxFatture("N3.5"))};
        QTest::newRow("declaration of intent owes the stamp duty")
            << buildFatturaPayload(di) << sSandboxFatture("FPR12") << true;

        // Three zero-rated codes and one taxed line in a single file, so the VAT summary needs a
        // separate entry for each. No stamp duty is expected: N3.2 (80 euro) does not count, and
        // N4 and N2.1 together come to 15 euro, below the legal threshold of 77.47. The VAT number
        // keeps its FR prefix, and the province is cleared because it belongs to Italian
        // addresses.
        DatiFatturaPayload n = base(sSandboxFatture("4"));
        n.cliente.nazione = sSandboxFatture("FR");
        n.cliente.piva = sSandboxFatture("FR12345678901");
        n.cliente.provincia = QString();
        n.cliente.cap = sSandboxFatture("75001");
        n.righe = {riga(sSandboxFatture("Cessione intracomunitaria"), 2, 40, 0, sSandboxFatture("N3.2")),
                   riga(sSandboxFatture("Esente"), 1, 10, 0, sSandboxFatture("N4")),
                   riga(sSandboxFatture("Fuori campo"), 1, 5, 0, sSandboxFatture("N2.1")),
                   riga(sSandboxFatture("Servizio"), 1, 100, 22)};
        QTest::newRow("natura codes, EU customer") << buildFatturaPayload(n) << sSandboxFatture("FPR12") << false;

        // A customer with no VAT number, no tax code, no recipient code and a postcode that is not
        // five digits. The row still expects a file the schema accepts, so the writer has to find
        // valid content for those fields. The 125 euro line under N3.1 owes no stamp duty.
        DatiFatturaPayload e = base(sSandboxFatture("5"));
        e.cliente.denominazione = sSandboxFatture("Acme Ltd");
        e.cliente.piva = std::nullopt;
        e.cliente.nazione = sSandboxFatture("US");
        e.cliente.cap = sSandboxFatture("NY 10001");
        e.cliente.provincia = QString();
        e.cliente.codiceDestinatario = QString();
        e.righe = {riga(sSandboxFatture("Export service"), 10, 12.5, 0, sSandboxFatture("N3.1"))};
        QTest::newRow("customer outside the EU") << buildFatturaPayload(e) << sSandboxFatture("FPR12") << false;

        // The instalments add up to the cent: 1000 plus 22% is 1220.00, and 406.67 + 406.67 +
        // 406.66 is 1220.00. The odd cent sits in the last one, so reading them back in another
        // order or evened out would show.
        DatiFatturaPayload r = base(sSandboxFatture("6"));
        r.righe = {riga(sSandboxFatture("Progetto"), 1, 1000, 22)};
        r.rate = {rata(5, 406.67), rata(20, 406.67), rata(30, 406.66)};
        QTest::newRow("three instalments") << buildFatturaPayload(r) << sSandboxFatture("FPR12") << false;

        // The six-character recipient code is what moves the invoice to FPA12. The customer is
        // known by an eleven-digit tax code alone, without a VAT number.
        DatiFatturaPayload pa = base(sSandboxFatture("7"));
        pa.cliente.codiceDestinatario = sSandboxFatture("UFABCD");
        pa.cliente.piva = std::nullopt;
        pa.cliente.codiceFiscale = sSandboxFatture("80012345676");
        pa.righe = {riga(sSandboxFatture("Formazione"), 2, 250, 22)};
        QTest::newRow("public administration") << buildFatturaPayload(pa) << sSandboxFatture("FPA12") << false;
    }
    void ogniTipoTornaUguale()
    {
        QFETCH(QVariantMap, payload);
        QFETCH(QString, formato);
        QFETCH(bool, bollo);

        // Validation runs first and must leave no file behind; the count of one file after issuing
        // would otherwise fail.
        const QVariantMap verifica = vt_test::await(FatturaService::instance().validaFattura(payload));
        const QVariantMap esito = verifica.value(sSandboxFatture("data")).toMap();
        // On failure the text shows the first reported error. QList::value(0) gives an invalid
        // variant for an empty list, so building the message is harmless when the invoice is valid
        // and there are no errors.
        QVERIFY2(esito.value(sSandboxFatture("valid")).toBool(),
                 qPrintable(QVariant(esito.value(sSandboxFatture("errors"))).toString() +
                            esito.value(sSandboxFatture("errors"))
                                .toList()
                                .value(0)
                                .toMap()
                                .value(sSandboxFatture("message"))
                                .toString()));

        // The payload's own number makes the register id, for instance "emessa_1". The answer is
        // then read back from the store and not from the call, so the checks cover what a later
        // screen would find there.
        const QString id =
            emettiERegistra(payload, sSandboxFatture("emessa_") + payload.value(sSandboxFatture("numero")).toString());
        const QVariantMap answer = m_fx->store.read(sSandboxFatture("users/%1/fatture_emesse/%2").arg(m_fx->uid, id))
                                       .get(sSandboxFatture("rispostaSdi"))
                                       .toMap();
        QCOMPARE(answer.value(sSandboxFatture("sdi_status")).toString(), sSandboxFatture("sandbox"));
        QCOMPARE(answer.value(sSandboxFatture("format")).toString(), formato);

        // The kept file: the schema accepts it as it is.
        const QStringList files = fileXml(m_fx->uid);
        // Exactly one file, since the row started with an empty folder. This check also has to
        // come before files.first(), which needs a non-empty list.
        QCOMPARE(files.size(), 1);
        QFile f(cartellaSandbox(m_fx->uid) + QLatin1Char('/') + files.first());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray xml = f.readAll();
        QCOMPARE(fatturapa::validaSchema(xml), QStringList());
        // The format is declared in two places, the answer and the version attribute of the file's
        // root; both are held to the expected value.
        QVERIFY(xml.contains("versione=\"" + formato.toLatin1() + "\""));

        // The original's call answers the kept file itself (what "Salva XML"
        // hands over); the app's own reader reads it back.
        const EsitoOriginale o = vt_test::await(FatturaService::instance().originale(id, false));
        // The answer holds either a payload or a file. For an invoice issued by the sandbox it
        // must be the file, byte for byte the one on disk, because this is what the user saves.
        QVERIFY(!o.payload);
        QVERIFY(o.file);
        QCOMPARE(o.file->bytes, xml);
        QCOMPARE(o.file->contentType, sSandboxFatture("application/xml"));
        // The reader gives an empty optional for something it cannot read as an invoice, so this
        // is checked before the value is used.
        const std::optional<QVariantMap> daFile = FatturaXmlImportService::instance().payloadDaBytes(o.file->bytes);
        QVERIFY(daFile);
        const QVariantMap letto = *daFile;
        QCOMPARE(letto.value(sSandboxFatture("numero")), payload.value(sSandboxFatture("numero")));
        QCOMPARE(letto.value(sSandboxFatture("data")), payload.value(sSandboxFatture("data")));
        QCOMPARE(letto.value(sSandboxFatture("tipoDocumento")), payload.value(sSandboxFatture("tipoDocumento")));
        QCOMPARE(letto.value(sSandboxFatture("bollo")).toBool(), bollo);
        // Sent and read lines pass through the same righeDaPayload, so a difference found below
        // comes from the file and not from two ways of converting. The sizes are compared first
        // because the loop indexes both lists.
        const QList<RigaFattura> prima = righeDaPayload(payload);
        const QList<RigaFattura> dopo = righeDaPayload(letto);
        QCOMPARE(dopo.size(), prima.size());
        for (int i = 0; i < prima.size(); ++i) {
            // QCOMPARE on doubles allows a tiny relative difference, so a value that went through
            // decimal text still matches, while a lost decimal does not.
            QCOMPARE(dopo[i].quantita, prima[i].quantita);
            QCOMPARE(dopo[i].prezzoUnitario, prima[i].prezzoUnitario);
            QCOMPARE(dopo[i].aliquota, prima[i].aliquota);
            // The file carries natura codes in capitals, so the sent side is raised before
            // comparing. Empty text stands for "no code" on both sides, which makes an absent code
            // and an empty one count as equal.
            QCOMPARE(dopo[i].natura.value_or(QString()), prima[i].natura.value_or(QString()).toUpper());
            QCOMPARE(dopo[i].codice, prima[i].codice);
        }
        // Total and tax are recomputed from the lines on both sides, so a rounding difference of
        // one cent in a line or in the VAT would surface here even if each field looks right.
        QCOMPARE(TotaliFattura::da(dopo).totale(), TotaliFattura::da(prima).totale());
        QCOMPARE(TotaliFattura::da(dopo).imposta, TotaliFattura::da(prima).imposta);
        const QVariantList rateInviate =
            payload.value(sSandboxFatture("pagamento")).toMap().value(sSandboxFatture("rate")).toList();
        const QVariantList rateLette =
            letto.value(sSandboxFatture("pagamento")).toMap().value(sSandboxFatture("rate")).toList();
        // Instalments are compared only for payloads that sent some. For the other rows the test
        // makes no claim about what payment data the reader finds in the file.
        if (!rateInviate.isEmpty())
            QCOMPARE(rateLette, rateInviate);
        QCOMPARE(letto.value(sSandboxFatture("cessionario")).toMap().value(sSandboxFatture("denominazione")),
                 payload.value(sSandboxFatture("cessionario")).toMap().value(sSandboxFatture("denominazione")));
        // A credit note's credited invoice comes back too.
        QCOMPARE(letto.value(sSandboxFatture("fatturaCollegata")), payload.value(sSandboxFatture("fatturaCollegata")));

        // The reading service gives the same figures.
        PickedDoc doc{xml, sSandboxFatture("text/xml"), sSandboxFatture("xml")};
        // The same bytes enter through the import path, as if the user had picked the file. It
        // answers a flat summary instead of a payload, so its amount and number are checked
        // against the lines and number sent.
        const FatturaResult r = vt_test::await(FatturaImportService::instance().analyze(doc));
        QCOMPARE(*r.importo, TotaliFattura::da(prima).totale());
        QCOMPARE(*r.numero, payload.value(sSandboxFatture("numero")).toString());
        // The issuer map holds the VAT number without a country, while the question is put with
        // the IT prefix: the match has to hold for the prefixed form.
        QVERIFY(r.emessaDa(sSandboxFatture("IT01234567897")));
    }

    void campoObbligatorioMancante()
    {
        // Three separate faults in one invoice: a name made of blanks, a three-digit postcode, and
        // a second line at rate 0 without natura. They must be reported together, not one per
        // attempt, and the line number in the message counts from 1.
        DatiFatturaPayload d = base(sSandboxFatture("8"));
        d.cliente.denominazione = sSandboxFatture("  ");
        d.cliente.cap = sSandboxFatture("201");
        d.righe = {riga(sSandboxFatture("Voce"), 1, 10, 22), riga(sSandboxFatture("Senza natura"), 1, 10, 0)};
        const QVariantMap payload = buildFatturaPayload(d);
        const QVariantMap esito =
            vt_test::await(FatturaService::instance().validaFattura(payload)).value(sSandboxFatture("data")).toMap();
        QCOMPARE(esito.value(sSandboxFatture("valid")).toBool(), false);
        QStringList errori;
        for (const QVariant &e : esito.value(sSandboxFatture("errors")).toList())
            errori << e.toMap().value(sSandboxFatture("message")).toString();
        // In the user'sSandboxFatture words, not as paths of the file.
        QVERIFY2(errori.contains(sSandboxFatture("Manca la denominazione del cliente.")),
                 qPrintable(errori.join(QLatin1Char('\n'))));
        QVERIFY2(errori.contains(sSandboxFatture("Il CAP del cliente non è valido: «201».")),
                 qPrintable(errori.join(QLatin1Char('\n'))));
        QVERIFY(errori.contains(sSandboxFatture("Riga 2: IVA 0 senza la natura dell'operazione (N1 ... N7).")));

        // Issuing it is refused with the same reasons, and nothing is kept.
        try {
            // Issuing must repeat the validation by itself: a client may call it without having
            // asked for "Valida" first.
            vt_test::await(FatturaService::instance().creaFattura(payload, std::nullopt, {}));
            QFAIL("emessa");
        } catch (const ErroreServizioFattura &e) {
            QVERIFY(e.messaggio().startsWith(sSandboxFatture("La fattura non è valida e non è stata emessa:")));
            QVERIFY(e.messaggio().contains(sSandboxFatture("Manca la denominazione del cliente.")));
        }
        QVERIFY(fileXml(m_fx->uid).isEmpty());
    }

    // What SdI would refuse, the sandbox refuses, in words the user can act on;
    // nothing is kept.
    void rifiutiComeSdi_data()
    {
        // The rows name one field of an otherwise valid invoice, the value to put there and the
        // message expected. Messages are matched as a part of the whole text, so a row may give
        // just its beginning.
        QTest::addColumn<QString>("campo");
        QTest::addColumn<QString>("valore");
        QTest::addColumn<QString>("messaggio");
        QTest::newRow("customer VAT number, wrong check digit")
            << "piva"
            << "11111111111"
            << "La partita IVA del cliente (11111111111) non è valida";
        // This is the issuer's valid tax code with the final check letter changed from U to V, so
        // the shape is right and only the check fails.
        QTest::newRow("customer tax code, wrong check letter")
            << "cf"
            << "RSSMRA80A01H501V"
            << "Il codice fiscale del cliente (RSSMRA80A01H501V) non è valido";
        QTest::newRow("customer tax code, not a tax code") << "cf"
                                                           << "CFTEST"
                                                           << "Il codice fiscale del cliente (CFTEST)";
        // The check digit of 0123456789 is 7. Digits in odd places add to 0+2+4+6+8 = 20; those in
        // even places, doubled and reduced by 9 when above 9, add to 2+6+1+5+9 = 23; 43 needs 7 to
        // reach the next ten. Ending in 0 is therefore wrong, and the message speaks of the user's
        // own billing data, not of the customer.
        QTest::newRow("issuer VAT number, wrong check digit")
            << "pivaCedente"
            << "01234567890"
            << "La partita IVA nei tuoi dati di fatturazione (01234567890)";
        QTest::newRow("customer without postcode") << "cap"
                                                   << ""
                                                   << "Manca il CAP del cliente.";
        QTest::newRow("customer without town") << "comune"
                                               << ""
                                               << "Manca il comune del cliente.";
        QTest::newRow("customer without address") << "indirizzo"
                                                  << ""
                                                  << "Manca l'indirizzo del cliente.";
    }
    void rifiutiComeSdi()
    {
        QFETCH(QString, campo);
        QFETCH(QString, valore);
        QFETCH(QString, messaggio);
        DatiFatturaPayload d = base(sSandboxFatture("9"));
        d.righe = {riga(sSandboxFatture("Voce"), 1, 10, 22)};
        // The field name chooses what to spoil. A name matching no branch leaves the invoice
        // valid, so it would be issued and the test would stop at QFAIL instead of passing
        // unnoticed.
        if (campo == QLatin1String("piva"))
            d.cliente.piva = valore;
        else if (campo == QLatin1String("cf"))
            d.cliente.codiceFiscale = valore;
        else if (campo == QLatin1String("pivaCedente"))
            d.cedente.insert(sSandboxFatture("piva"), valore);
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
            // The text received is printed on a mismatch, so a reworded message can be told from a
            // different refusal.
            QVERIFY2(e.messaggio().contains(messaggio), qPrintable(e.messaggio()));
        }
        QVERIFY(fileXml(m_fx->uid).isEmpty());
    }

    // What the user types in the editor, and what the sandbox answers to
    // "Valida": accepted, or refused with the meaning of SdI's control. The
    // editor refuses the date and the rate itself, before anything is sent.
    void dalModuloAlSandbox_data()
    {
        // Each row states the outcome twice, because the editor and the sandbox check
        // independently: some faults are caught by both, others may be caught by one. The last
        // column lists fragments that the written file must contain, with the blanks between tags
        // removed.
        QTest::addColumn<QString>("caso");
        QTest::addColumn<QString>("dalModulo");  // the editor's refusal, or empty
        QTest::addColumn<QString>("dalSandbox"); // the sandbox's refusal, or empty when accepted
        QTest::addColumn<QStringList>("nelFile");
        // A customer abroad without a VAT number still needs an identifier. The foreign tax number
        // goes into the VAT identifier with the country in front, and not into the Italian tax
        // code field.
        QTest::newRow("foreign private customer with only a tax code: its country and tax number")
            << "esteroSoloCodice"
            << ""
            << ""
            << QStringList{sSandboxFatture("<IdFiscaleIVA><IdPaese>FR</IdPaese><IdCodice>1234567890123</IdCodice>")};
        // Greek VAT numbers start with EL, while the country code of Greece is GR. Both the
        // country and the prefix typed as EL must end as GR, and the number must lose its prefix:
        // EL123456789 becomes GR and 123456789.
        QTest::newRow("Greek customer from the registry: GR, and no EL inside the number")
            << "greco"
            << ""
            << ""
            << QStringList{sSandboxFatture("<IdPaese>GR</IdPaese><IdCodice>123456789</IdCodice>"),
                           sSandboxFatture("<Nazione>GR</Nazione>")};
        // The test clock stands at 10 March 2026, so tomorrow is 11 March. The editor's message is
        // matched by its beginning, the sandbox's is the full sentence that names today as well.
        QTest::newRow("invoice dated tomorrow")
            << "domani"
            << "La data del documento (11/03/2026) è successiva a oggi"
            << "La data del documento (11/03/2026) è successiva a oggi (10/03/2026): SdI scarta un documento con una "
               "data futura."
            << QStringList();
        QTest::newRow("credit note dated before the invoice it corrects")
            << "notaPrima"
            << "La nota di credito non può avere una data anteriore a quella della fattura che storna (09/03/2026)"
            << "La data del documento (05/03/2026) è anteriore a quella della fattura collegata (09/03/2026)"
            << QStringList();
        // 0.22 is read as 0.22 percent and not converted: both sides refuse it and explain how the
        // rate is typed.
        QTest::newRow("VAT rate typed as a fraction")
            << "frazione"
            << "Riga 1 ha l'aliquota IVA 0,22. Scrivi l'aliquota in percentuale, ad esempio 22."
            << "Riga 1: l'aliquota IVA 0,22 non è una percentuale. Scrivi l'aliquota in percentuale, ad esempio 22."
            << QStringList();
        // 5.75 at 22% is 1.265, which has no exact binary form and may sit just below the half
        // cent. The file must show the decimal rounding, 1.27, and hence a total of 5.75 + 1.27 =
        // 7.02.
        QTest::newRow("VAT on a decimal half cent goes up")
            << "mezzoCentesimo"
            << ""
            << ""
            << QStringList{sSandboxFatture("<PrezzoTotale>5.75</PrezzoTotale>"),
                           sSandboxFatture("<Imposta>1.27</Imposta>"),
                           sSandboxFatture("<ImportoTotaleDocumento>7.02</ImportoTotaleDocumento>")};
        QTest::newRow("non-taxable under a declaration of intent owes the stamp duty")
            << "dichiarazioneIntento"
            << ""
            << ""
            << QStringList{sSandboxFatture("<BolloVirtuale>SI</BolloVirtuale>"),
                           sSandboxFatture("<Natura>N3.5</Natura>")};
        // The code of seven X marks a customer abroad. The customer here keeps the default Italian
        // data, so the code contradicts the rest of the invoice.
        QTest::newRow("code for a customer abroad given to an Italian customer")
            << "codiceEstero"
            << "Il codice destinatario XXXXXXX vale solo per un cliente estero con partita IVA straniera"
            << "Il codice destinatario XXXXXXX vale solo per un cliente estero con partita IVA straniera: SdI scarta "
               "la fattura di un cliente italiano che lo porta. Scrivi il codice destinatario del cliente, oppure "
               "0000000 e la sua PEC."
            << QStringList();
        QTest::newRow("customer with the issuer's VAT number")
            << "stessaPiva"
            << "La partita IVA del cliente (01234567897) è la tua"
            << "La partita IVA del cliente (01234567897) è la tua: SdI scarta una fattura in cui chi emette e chi "
               "riceve hanno la stessa partita IVA."
            << QStringList();
        // The cake is one character for the user but two UTF-16 units in a QString. Checking unit
        // by unit would report two broken halves; the message must show the whole character, once.
        QTest::newRow("a character outside what the file carries, named once")
            << "carattere"
            << "Il carattere «🎂» alla riga 1 non è accettato dallo SdI"
            << "Il carattere «🎂» alla riga 1 non è accettato dallo SdI: toglilo o scrivilo a parole." << QStringList();
        // Zero-width space, soft hyphen and zero-width joiner disappear, the no-break space
        // becomes a plain one, and ™, •, ≥ and → become TM, -, >= and ->. The greater-than signs
        // then appear escaped as &gt; in the XML, which is why the fragment has them in that form.
        QTest::newRow("invisible characters dropped, symbols in their plain forms")
            << "simboli"
            << ""
            << ""
            << QStringList{sSandboxFatture("<Descrizione>Consulenza tecnicaTM - &gt;= 2 ore -&gt; ok</Descrizione>"),
                           sSandboxFatture("<Denominazione>Bianchi S.r.l.</Denominazione>")};
        // 667464.285 × 0.150007 is 100124.314999995, just under the half cent, so the line is
        // 100124.31. Rounding first to six decimals would give 100124.315000 and then 100124.32,
        // one cent too much.
        QTest::newRow("a line from quantity and price as typed")
            << "prodottoLungo"
            << ""
            << ""
            << QStringList{sSandboxFatture("<Quantita>667464.285</Quantita>"),
                           sSandboxFatture("<PrezzoUnitario>0.150007</PrezzoUnitario>"),
                           sSandboxFatture("<PrezzoTotale>100124.31</PrezzoTotale>")};
        // A double holds about 15 to 17 significant digits. This price uses 12 of them, so
        // printing eight decimals would ask for 18 digits and show digits nobody typed. The price
        // must come out with its two decimals.
        QTest::newRow("a unit price from a billion without noise digits")
            << "prezzoMiliardo"
            << ""
            << ""
            << QStringList{sSandboxFatture("<Quantita>1.00</Quantita>"),
                           sSandboxFatture("<PrezzoUnitario>1234567891.23</PrezzoUnitario>")};
        // The total is 60 + 43 = 103 euro, above the stamp duty threshold of 77.47, but the 43
        // euro under N1 do not count. The remaining 60 euro stay below it, so the invoice owes
        // nothing.
        QTest::newRow("flat rate: an expense paid for the customer stays out of the stamp duty")
            << "spesaAnticipata"
            << ""
            << ""
            << QStringList{sSandboxFatture("<Natura>N1</Natura>"), sSandboxFatture("<Natura>N2.2</Natura>"),
                           sSandboxFatture("<ImportoTotaleDocumento>103.00</ImportoTotaleDocumento>")};
    }
    void dalModuloAlSandbox()
    {
        QFETCH(QString, caso);
        QFETCH(QString, dalModulo);
        QFETCH(QString, dalSandbox);
        QFETCH(QStringList, nelFile);
        // A fixed present, five days after the date other tests use. The cases about future and
        // earlier dates are built around it and would drift with the real clock.
        const QDateTime oggi(QDate(2026, 3, 10), QTime(10, 0));
        ManualClock orologio(oggi);
        Clock::setInstance(&orologio);
        // The clock lives on this function's stack, and a failed check returns early. The guard
        // puts the global instance back on any way out; being declared after the clock, it runs
        // before the clock is destroyed. Without it, later tests would read a dead object.
        const auto ripristina = qScopeGuard([] { Clock::setInstance(nullptr); });

        ParametriFatturaNuova par;
        // The document type is chosen when the state is constructed, so the credit note case has
        // to be known here and not in the branches further down.
        par.tipo = caso == QLatin1String("notaPrima") ? sSandboxFatture("nota_credito") : sSandboxFatture("fattura");
        FatturaNuovaStato st(par, oggi);
        ProfiloFiscale profilo;
        profilo.tipoSoggetto = TipoSoggetto::ordinario;
        profilo.ragioneSociale = sSandboxFatture("Studio Rossi");
        profilo.pIva = sSandboxFatture("01234567897");
        profilo.indirizzo = sSandboxFatture("Via Roma 1");
        profilo.cap = sSandboxFatture("00100");
        profilo.comune = sSandboxFatture("Roma");
        profilo.provincia = sSandboxFatture("RM");
        // From here to the line list the form is filled with an invoice that passes both checks.
        // Each branch below changes just what its case is about, which is what allows the test to
        // insist on a single error message.
        st.profilo = profilo;
        st.attivitaId = sSandboxFatture("attivita");
        st.numero = sSandboxFatture("1");
        st.denominazione = sSandboxFatture("Bianchi S.r.l.");
        st.piva = sSandboxFatture("09876543217");
        st.indirizzo = sSandboxFatture("Corso Italia 10");
        st.cap = sSandboxFatture("20122");
        st.comune = sSandboxFatture("Milano");
        st.provincia = sSandboxFatture("MI");
        st.righe = {riga(sSandboxFatture("Consulenza"), 1, 100, 22)};
        // Both foreign customers share an address; they differ in the identifier. The Greek one
        // has a VAT number with prefix and country EL, the French one has no VAT number and only a
        // tax code. The province is cleared because it holds an Italian one from the default data.
        if (caso == QLatin1String("esteroSoloCodice") || caso == QLatin1String("greco")) {
            st.denominazione = sSandboxFatture("Jean Dupont");
            st.piva = caso == QLatin1String("greco") ? sSandboxFatture("EL123456789") : QString();
            st.codiceFiscale = caso == QLatin1String("greco") ? QString() : sSandboxFatture("1234567890123");
            st.nazione = caso == QLatin1String("greco") ? sSandboxFatture("EL") : sSandboxFatture("FR");
            st.provincia.clear();
            st.cap = sSandboxFatture("75001");
        } else if (caso == QLatin1String("domani")) {
            st.data = oggi.addDays(1);
        } else if (caso == QLatin1String("notaPrima")) {
            // Note and corrected invoice are both in the past with respect to the test clock, so
            // the wrong order between the two dates is the one fault and the future date check
            // stays quiet.
            st.data = QDateTime(QDate(2026, 3, 5), QTime(9, 0));
            st.fatturaCollegataNumero = sSandboxFatture("7");
            st.fatturaCollegataData = QDateTime(QDate(2026, 3, 9), QTime(9, 0));
        } else if (caso == QLatin1String("frazione")) {
            st.righe = {riga(sSandboxFatture("Consulenza"), 1, 1000, 0.22)};
        } else if (caso == QLatin1String("mezzoCentesimo")) {
            st.righe = {riga(sSandboxFatture("Cancelleria"), 1, 5.75, 22)};
        } else if (caso == QLatin1String("dichiarazioneIntento")) {
            st.righe = {riga(sSandboxFatture("Fornitura"), 1, 1500, 0, sSandboxFatture("N3.5"))};
        } else if (caso == QLatin1String("codiceEstero")) {
            st.codiceDestinatario = sSandboxFatture("XXXXXXX");
        } else if (caso == QLatin1String("stessaPiva")) {
            st.piva = profilo.pIva.value_or(QString());
        } else if (caso == QLatin1String("carattere")) {
            st.righe = {riga(sSandboxFatture("Torta 🎂"), 1, 100, 22)};
        } else if (caso == QLatin1String("simboli")) {
            st.righe = {riga(sSandboxFatture("Consulenza\u200b tecnica™ • ≥ 2 ore → ok\u00ad"), 1, 100, 22)};
            st.denominazione = sSandboxFatture("Bianchi\u00a0S.r.l.\u200d");
        } else if (caso == QLatin1String("prodottoLungo")) {
            st.righe = {riga(sSandboxFatture("Energia (kWh)"), 667464.285, 0.150007, 22)};
        } else if (caso == QLatin1String("prezzoMiliardo")) {
            st.righe = {riga(sSandboxFatture("Immobile"), 1, 1234567891.23, 22)};
        } else if (caso == QLatin1String("spesaAnticipata")) {
            // The profile changes to the flat rate, so it has to be assigned to the state again.
            // The state must already say that no stamp duty is owed, before anything is written.
            profilo.tipoSoggetto = TipoSoggetto::forfettario;
            st.profilo = profilo;
            st.righe = {riga(sSandboxFatture("Assistenza legale"), 1, 60, 0, sSandboxFatture("N2.2")),
                        riga(sSandboxFatture("Contributo unificato"), 1, 43, 0, sSandboxFatture("N1"))};
            QVERIFY(!st._bolloDovuto());
        }

        // The editor's own check answers an empty optional when it has no objection. Rows give the
        // start of the refusal, so the comparison looks at the beginning and lets the sentence go
        // on.
        const std::optional<QString> modulo = st._validaCampi();
        if (dalModulo.isEmpty())
            QVERIFY2(!modulo, qPrintable(modulo.value_or(QString())));
        else
            QVERIFY2(modulo && modulo->startsWith(dalModulo), qPrintable(modulo.value_or(QString())));

        // Sent as it is ("Valida" shows this answer).
        const QVariantMap payload = st._payload();
        const QVariantMap risposta = vt_test::await(FatturaService::instance().validaFattura(payload));
        const QString esito = FatturaNuovaStato::_leggiEsito(risposta);
        if (dalSandbox.isEmpty()) {
            QCOMPARE(esito, sSandboxFatture("Fattura valida ✓ (struttura corretta)."));
        } else {
            QVERIFY2(esito.startsWith(sSandboxFatture("La fattura NON è valida")), qPrintable(esito));
            // The readable answer lists each error on a line starting with a dash. Counting those
            // line starts below shows that one fault does not also trigger messages from the
            // schema or from a second control.
            QVERIFY2(esito.contains(sSandboxFatture("- ") + dalSandbox), qPrintable(esito));
            // One message for the one fault.
            QVERIFY2(esito.count(sSandboxFatture("\n- ")) == 1, qPrintable(esito));
            // Issuing it is refused the same way, and nothing is kept.
            try {
                // Validation and issuing are separate operations, so the same reason is expected
                // from both. The issuing text has its own heading, hence the search inside the
                // message.
                vt_test::await(FatturaService::instance().creaFattura(payload, std::nullopt, {}));
                QFAIL("emessa");
            } catch (const ErroreServizioFattura &e) {
                QVERIFY2(e.messaggio().contains(dalSandbox), qPrintable(e.messaggio()));
            }
            QVERIFY(fileXml(m_fx->uid).isEmpty());
        }
        static const QRegularExpression traTag(sSandboxFatture(">\\s+<"));
        // The file is written directly from the payload, since a validated invoice leaves none on
        // disk. Blanks between tags are removed so that an expected fragment may span several
        // elements whatever the indentation. For refused cases the list of fragments is empty and
        // nothing is looked for.
        const QString xml = QString::fromUtf8(fatturapa::scrivi(payload, sSandboxFatture("00001")).xml)
                                .replace(traTag, sSandboxFatture("><"));
        for (const QString &pezzo : nelFile)
            QVERIFY2(xml.contains(pezzo), qPrintable(xml));
        // An absence cannot be stated in the list of expected fragments, so the missing stamp duty
        // element is checked on its own.
        if (caso == QLatin1String("spesaAnticipata"))
            QVERIFY2(!xml.contains(sSandboxFatture("BolloVirtuale")), qPrintable(xml));
    }

    // SdI's content controls read the file itself: a file whose amounts do
    // not add up is refused even when the schema accepts it.
    void controlliSugliImporti_data()
    {
        // Each row replaces one fragment of a correct file with another, and gives the start of
        // the message expected, or nothing if the file must still pass. The base invoice is 2.5 ×
        // 50 = 125.00 with 27.50 of VAT at 22%.
        QTest::addColumn<QByteArray>("prima");
        QTest::addColumn<QByteArray>("dopo");
        QTest::addColumn<QString>("messaggio");
        QTest::newRow("as written: accepted") << QByteArray() << QByteArray() << QString();
        // This row and the next fix the edge of the tolerance: 27.51 is one cent from the 27.50
        // computed and passes, 27.52 is two cents away and does not.
        QTest::newRow("VAT one cent off: within SdI's tolerance")
            << QByteArray("<Imposta>27.50</Imposta>") << QByteArray("<Imposta>27.51</Imposta>") << QString();
        QTest::newRow("VAT two cents off")
            << QByteArray("<Imposta>27.50</Imposta>") << QByteArray("<Imposta>27.52</Imposta>")
            << "Riepilogo IVA al 22,00%: l'imposta (27,52 €) non corrisponde all'imponibile per l'aliquota (27,50 €)";
        QTest::newRow("line total not quantity times price")
            << QByteArray("<PrezzoTotale>125.00</PrezzoTotale>") << QByteArray("<PrezzoTotale>125.02</PrezzoTotale>")
            << "Riga 1: il prezzo totale (125,02) non corrisponde a quantità per prezzo unitario (2,50 × 50,00 = "
               "125,00 €)";
        // The gap is 126.50 - 125.00 = 1.50, beyond the one euro allowed between summary and
        // lines. The tax then no longer fits either, as 22% of 126.50 is 27.83, so this row may
        // produce more than one message.
        QTest::newRow("taxable amount more than a euro from its lines")
            << QByteArray("<ImponibileImporto>125.00</ImponibileImporto>")
            << QByteArray("<ImponibileImporto>126.50</ImponibileImporto>")
            << "Riepilogo IVA al 22,00%: l'imponibile (126,50 €) non corrisponde alla somma delle righe (125,00 €).";
        // The invoice is built without a VAT number, so taking out the tax code element leaves the
        // customer with no identifier at all.
        QTest::newRow("customer without any identifier")
            << QByteArray("<CodiceFiscale>BNCLRD80A01F205X</CodiceFiscale>") << QByteArray()
            << "Il file non riporta né la partita IVA né il codice fiscale del cliente";
    }
    void controlliSugliImporti()
    {
        QFETCH(QByteArray, prima);
        QFETCH(QByteArray, dopo);
        QFETCH(QString, messaggio);
        DatiFatturaPayload d = base(sSandboxFatture("40"));
        d.cliente.piva = std::nullopt;
        d.cliente.codiceFiscale = sSandboxFatture("BNCLRD80A01F205X");
        d.righe = {riga(sSandboxFatture("Voce"), 2.5, 50, 22)};
        // The sandbox is bypassed: a file with inconsistent amounts cannot come from a payload,
        // because the writer computes them. It has to be written correctly first and altered
        // afterwards.
        QByteArray xml = fatturapa::scrivi(buildFatturaPayload(d), sSandboxFatture("00001")).xml;
        if (!prima.isEmpty()) {
            // QByteArray::replace does nothing when the fragment is missing, and the test would
            // then judge an unchanged file. A change in how the writer formats amounts stops here
            // with the XML printed.
            QVERIFY2(xml.contains(prima), xml.constData());
            xml.replace(prima, dopo);
        }
        // The control receives the reference day as an argument, so this test needs no substitute
        // clock. The invoice of 5 March is in the past on 10 March.
        const QStringList errori = fatturapa::controlliSdi(xml, QDate(2026, 3, 10));
        if (messaggio.isEmpty()) {
            QCOMPARE(errori, QStringList());
        } else {
            // One message starting as expected is enough, because a single altered amount can
            // break more than one sum. The accepted rows are stricter and require an empty list.
            const bool trovato =
                std::any_of(errori.cbegin(), errori.cend(), [&](const QString &e) { return e.startsWith(messaggio); });
            QVERIFY2(trovato, qPrintable(errori.join(QLatin1Char('\n'))));
        }
    }

    // Each issuer's files take the next progressive: names never repeat,
    // a refused invoice takes none, and two issues at once take two.
    void progressivoInvioUnico()
    {
        // Returns the task without waiting for it, so that the same helper serves both the issues
        // done in turn and those started together.
        const auto emetti = [](const QString &numero) {
            DatiFatturaPayload d = base(numero);
            d.righe = {riga(sSandboxFatture("Voce"), 1, 10, 22)};
            return FatturaService::instance().creaFattura(buildFatturaPayload(d), std::nullopt, {});
        };
        const auto nome = [](const QVariantMap &r) {
            return r.value(sSandboxFatture("data")).toMap().value(sSandboxFatture("filename")).toString();
        };
        // The name is the country, the issuer's tax code and a five-digit progressive. A new
        // fixture starts from 00001.
        QCOMPARE(nome(vt_test::await(emetti(sSandboxFatture("21")))), sSandboxFatture("ITRSSMRA80A01H501U_00001.xml"));
        DatiFatturaPayload rifiutata = base(sSandboxFatture("22"));
        rifiutata.righe = {riga(sSandboxFatture("Voce"), 1, 10, 0)}; // rate 0 without natura
        QVERIFY_THROWS_EXCEPTION(ErroreServizioFattura, vt_test::await(FatturaService::instance().creaFattura(
                                                            buildFatturaPayload(rifiutata), std::nullopt, {})));
        // Number 22 was refused in between, yet 23 gets 00002: the progressive is taken after the
        // checks, otherwise a refusal would leave a gap.
        QCOMPARE(nome(vt_test::await(emetti(sSandboxFatture("23")))), sSandboxFatture("ITRSSMRA80A01H501U_00002.xml"));
        // The same invoice again keeps its own name.
        QCOMPARE(nome(vt_test::await(emetti(sSandboxFatture("23")))), sSandboxFatture("ITRSSMRA80A01H501U_00002.xml"));
        // Two issues at once.
        QCoro::Task<QVariantMap> a = emetti(sSandboxFatture("24"));
        // A QCoro task starts running when it is created, so both issues are under way before the
        // first is awaited. Which one obtains 00003 is not fixed, hence the comparison as sets.
        QCoro::Task<QVariantMap> b = emetti(sSandboxFatture("25"));
        const QString na = nome(vt_test::await(std::move(a)));
        const QString nb = nome(vt_test::await(std::move(b)));
        QVERIFY2(na != nb, qPrintable(na));
        QCOMPARE(QSet<QString>({na, nb}), QSet<QString>({sSandboxFatture("ITRSSMRA80A01H501U_00003.xml"),
                                                         sSandboxFatture("ITRSSMRA80A01H501U_00004.xml")}));
        // Without its note of the last number the counter still never repeats.
        QVERIFY(QFile::remove(cartellaSandbox(m_fx->uid) + sSandboxFatture("/progressivi/RSSMRA80A01H501U/ultimo")));
        // The note holding the last number has just been deleted. Getting 00005 and not 00001
        // shows that the next number can be found without it.
        QCOMPARE(nome(vt_test::await(emetti(sSandboxFatture("26")))), sSandboxFatture("ITRSSMRA80A01H501U_00005.xml"));
        // One invoice sent twice at once keeps one number: its kept file and
        // its answer name the same progressive.
        QCoro::Task<QVariantMap> c = emetti(sSandboxFatture("27"));
        QCoro::Task<QVariantMap> d = emetti(sSandboxFatture("27"));
        const QVariantMap rc = vt_test::await(std::move(c));
        // The whole answers are equal, not just the names: the second request gets the result of
        // the first even though it arrived while that one was still being worked on.
        QCOMPARE(vt_test::await(std::move(d)), rc);
        // Takes the digits out of the name: from "ITRSSMRA80A01H501U_00005.xml" the part after the
        // underscore is "00005.xml", and its first five characters are "00005".
        const QString progressivo = nome(rc).section(QLatin1Char('_'), 1).left(5);
        // On disk the file is called after the uuid in the answer, while "filename" is the name
        // meant for transmission. The progressive written inside must agree with the latter.
        QFile file(cartellaSandbox(m_fx->uid) + QLatin1Char('/') +
                   rc.value(sSandboxFatture("data")).toMap().value(sSandboxFatture("uuid")).toString() +
                   sSandboxFatture(".xml"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains(("<ProgressivoInvio>" + progressivo + "</ProgressivoInvio>").toLatin1()));
    }

    void emessaDueVolteUnSoloFile()
    {
        DatiFatturaPayload d = base(sSandboxFatture("9"));
        d.righe = {riga(sSandboxFatture("Voce"), 1, 10, 22)};
        const QVariantMap payload = buildFatturaPayload(d);
        const QVariantMap prima = vt_test::await(FatturaService::instance().creaFattura(payload, std::nullopt, {}));
        // The second request has other lines and another amount under the same number and date. It
        // still receives the first answer, because the key is series, year and number and does not
        // include the content.
        d.righe = {riga(sSandboxFatture("Altra voce"), 2, 99, 22)};
        const QVariantMap seconda =
            vt_test::await(FatturaService::instance().creaFattura(buildFatturaPayload(d), std::nullopt, {}));
        QCOMPARE(seconda, prima);
        QCOMPARE(fileXml(m_fx->uid).size(), 1);
        // Another number is another invoice.
        d.numero = sSandboxFatture("10");
        vt_test::await(FatturaService::instance().creaFattura(buildFatturaPayload(d), std::nullopt, {}));
        QCOMPARE(fileXml(m_fx->uid).size(), 2);
    }

    void chiaveDiIdempotenzaControllata_data()
    {
        // The key is sent as a raw variant so that a row can leave it out altogether. The expected
        // code is "ok" when the call ends without error. The invoice is number 11 of 2026, and
        // year and number in the key must agree with it.
        QTest::addColumn<QVariant>("chiave");
        QTest::addColumn<QString>("codice");
        QTest::newRow("missing") << QVariant() << sSandboxFatture("invalid-argument");
        QTest::newRow("another year") << QVariant(QVariantMap{{sSandboxFatture("serie"), sSandboxFatture("fatture")},
                                                              {sSandboxFatture("anno"), 2025},
                                                              {sSandboxFatture("numero"), sSandboxFatture("11")}})
                                      << sSandboxFatture("invalid-argument");
        QTest::newRow("another number") << QVariant(QVariantMap{{sSandboxFatture("serie"), sSandboxFatture("fatture")},
                                                                {sSandboxFatture("anno"), 2026},
                                                                {sSandboxFatture("numero"), sSandboxFatture("12")}})
                                        << sSandboxFatture("invalid-argument");
        // The number and year match here, so the series is the one fault. The key becomes part of
        // the names of kept files, as in fatture_2026_5-A, so a series with path separators must
        // be refused before a path is built.
        QTest::newRow("series with a path") << QVariant(QVariantMap{{sSandboxFatture("serie"), sSandboxFatture("../x")},
                                                                    {sSandboxFatture("anno"), 2026},
                                                                    {sSandboxFatture("numero"), sSandboxFatture("11")}})
                                            << sSandboxFatture("invalid-argument");
        QTest::newRow("matching") << QVariant(QVariantMap{{sSandboxFatture("serie"), sSandboxFatture("fatture")},
                                                          {sSandboxFatture("anno"), 2026},
                                                          {sSandboxFatture("numero"), sSandboxFatture("11")}})
                                  << sSandboxFatture("ok");
    }
    void chiaveDiIdempotenzaControllata()
    {
        QFETCH(QVariant, chiave);
        QFETCH(QString, codice);
        DatiFatturaPayload d = base(sSandboxFatture("11"));
        d.righe = {riga(sSandboxFatture("Voce"), 1, 10, 22)};
        // The function is called directly because creaFattura offers no argument for choosing the
        // key. This is the bare request: operation, invoice inside payload, and the key beside it.
        QVariantMap dati{
            {sSandboxFatture("op"), sSandboxFatture("invoice_create")},
            {sSandboxFatture("payload"), QVariantMap{{sSandboxFatture("fattura"), buildFatturaPayload(d)}}}};
        // An invalid variant means that the field is absent from the request, which is a different
        // input from a field present with an empty value.
        if (chiave.isValid())
            dati.insert(sSandboxFatture("idempotenza"), chiave);
        QCOMPARE(vt_test::codeOf(callFn(sSandboxFatture("fatturaOpenapi"), dati)), codice);
    }

    // Two numbers that clean to the same text are two invoices: the second
    // is issued, never answered with the first.
    void chiaveDiIdempotenzaIniettiva_data()
    {
        // Pairs that differ just in a character that has to be replaced in a file name. Turning
        // both slash and blank into something harmless would give them one name, and the second
        // invoice would get the answer of the first.
        QTest::addColumn<QString>("primo");
        QTest::addColumn<QString>("secondo");
        QTest::newRow("slash and hyphen") << sSandboxFatture("5-A") << sSandboxFatture("5/A");
        QTest::newRow("year and number, both orders") << sSandboxFatture("2026/7") << sSandboxFatture("2026-7");
        QTest::newRow("blank and underscore") << sSandboxFatture("12_A") << sSandboxFatture("12 A");
    }
    void chiaveDiIdempotenzaIniettiva()
    {
        QFETCH(QString, primo);
        QFETCH(QString, secondo);
        DatiFatturaPayload d = base(primo);
        d.righe = {riga(sSandboxFatture("Voce"), 1, 10, 22)};
        const QVariantMap a =
            vt_test::await(FatturaService::instance().creaFattura(buildFatturaPayload(d), std::nullopt, {}));
        d.numero = secondo;
        d.righe = {riga(sSandboxFatture("Altra voce"), 1, 20, 22)};
        const QVariantMap b =
            vt_test::await(FatturaService::instance().creaFattura(buildFatturaPayload(d), std::nullopt, {}));
        QCOMPARE(a.value(sSandboxFatture("data")).toMap().value(sSandboxFatture("document_number")).toString(), primo);
        QCOMPARE(b.value(sSandboxFatture("data")).toMap().value(sSandboxFatture("document_number")).toString(),
                 secondo);
        // Different uuids mean different kept files; the count of two files below confirms that
        // the second issue did not overwrite the first.
        QVERIFY(a.value(sSandboxFatture("data")).toMap().value(sSandboxFatture("uuid")) !=
                b.value(sSandboxFatture("data")).toMap().value(sSandboxFatture("uuid")));
        QCOMPARE(fileXml(m_fx->uid).size(), 2);
        // Asked again, each gets its own answer.
        d.numero = primo;
        // The lines now are those of the second invoice, but the number is the first one's. The
        // answer follows the number, so the first answer must come back unchanged.
        QCOMPARE(vt_test::await(FatturaService::instance().creaFattura(buildFatturaPayload(d), std::nullopt, {})), a);
    }

    // An answer kept under the older, inexact name still answers its own
    // invoice, and never another one.
    void rispostaConservataConLaVecchiaChiave()
    {
        DatiFatturaPayload d = base(sSandboxFatture("5/A"));
        d.righe = {riga(sSandboxFatture("Voce"), 1, 10, 22)};
        // An answer as it would lie on disk under the name where 5/A and 5-A meet. Its
        // document_number says which of the two it belongs to, and that field is what must decide.
        const QVariantMap vecchia{
            {sSandboxFatture("success"), true},
            {sSandboxFatture("data"), QVariantMap{{sSandboxFatture("uuid"), sSandboxFatture("fatture_2026_5-A")},
                                                  {sSandboxFatture("document_number"), sSandboxFatture("5-A")},
                                                  {sSandboxFatture("document_date"), sSandboxFatture("2026-03-05")}}}};
        // The sandbox folder does not exist yet, as nothing has been issued for this user, and
        // QFile does not create missing folders.
        QDir().mkpath(cartellaSandbox(m_fx->uid));
        QFile f(cartellaSandbox(m_fx->uid) + sSandboxFatture("/fatture_2026_5-A.json"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(QJsonObject::fromVariantMap(vecchia)).toJson());
        f.close();
        // 5/A is not the kept 5-A: it is issued.
        const QVariantMap nuova =
            vt_test::await(FatturaService::instance().creaFattura(buildFatturaPayload(d), std::nullopt, {}));
        QCOMPARE(nuova.value(sSandboxFatture("data")).toMap().value(sSandboxFatture("document_number")).toString(),
                 sSandboxFatture("5/A"));
        // 5-A is: its kept answer comes back, nothing is issued again.
        d.numero = sSandboxFatture("5-A");
        // The expected value goes through JSON as well, so that its types are those of an answer
        // read from a file and the comparison does not fail on representation alone.
        QCOMPARE(vt_test::await(FatturaService::instance().creaFattura(buildFatturaPayload(d), std::nullopt, {})),
                 QJsonDocument(QJsonObject::fromVariantMap(vecchia)).object().toVariantMap());
        // The single XML belongs to 5/A. Had 5-A been issued again, there would be two; the answer
        // planted by the test came without a file.
        QCOMPARE(fileXml(m_fx->uid).size(), 1);
    }

    // NaN and infinity travel as null: refused on the wire with a clear
    // message, never written as a default price, quantity or rate.
    void importiNonFinitiRifiutatiSulFilo_data()
    {
        QTest::addColumn<QString>("chiave");
        QTest::addColumn<double>("valore");
        QTest::newRow("price NaN") << sSandboxFatture("prezzoUnitario") << std::nan("");
        // The three rows cover NaN and both infinities on three different fields, so a check made
        // for one field or one kind of value would not be enough.
        QTest::newRow("quantity infinite") << sSandboxFatture("quantita") << std::numeric_limits<double>::infinity();
        QTest::newRow("rate minus infinity") << sSandboxFatture("aliquota") << -std::numeric_limits<double>::infinity();
    }
    void importiNonFinitiRifiutatiSulFilo()
    {
        QFETCH(QString, chiave);
        QFETCH(double, valore);
        DatiFatturaPayload d = base(sSandboxFatture("20"));
        d.righe = {riga(sSandboxFatture("Voce"), 1, 10, 22)};
        QVariantMap payload = buildFatturaPayload(d);
        QVariantList righe = payload.value(sSandboxFatture("righe")).toList();
        QVariantMap r = righe.first().toMap();
        // The value is put into the finished map, after buildFatturaPayload, so that it reaches
        // the request as it is. The rest of the line stays valid.
        r.insert(chiave, valore);
        righe[0] = r;
        payload.insert(sSandboxFatture("righe"), righe);
        try {
            vt_test::await(FatturaService::instance().creaFattura(payload, std::nullopt, {}));
            QFAIL("emessa");
        } catch (const PlatformException &e) {
            // The refusal comes as a PlatformException with a code, not as ErroreServizioFattura:
            // the request itself is malformed and its content is not judged as an invoice. The
            // field is named with its path, and the first line is righe[1] even though the test
            // changed index 0.
            QCOMPARE(e.code(), sSandboxFatture("invalid-argument"));
            QVERIFY2(e.message().contains(sSandboxFatture("righe[1].") + chiave) &&
                         e.message().contains(sSandboxFatture("non è un numero valido")),
                     qPrintable(e.message()));
        }
        QVERIFY(fileXml(m_fx->uid).isEmpty());
    }

    // A refused line is left out of the file: only its own message is given,
    // nothing of what the schema would say of the file without it.
    void rigaRifiutataSoloIlSuoMessaggio()
    {
        DatiFatturaPayload d = base(sSandboxFatture("23"));
        // 1e308 is still a finite double, so it passes the check for numbers on the wire and meets
        // the limit on prices instead.
        d.righe = {riga(sSandboxFatture("Voce"), 1, 1e308, 22)};
        try {
            vt_test::await(FatturaService::instance().creaFattura(buildFatturaPayload(d), std::nullopt, {}));
            QFAIL("emessa");
        } catch (const std::exception &e) {
            const QString m = QString::fromUtf8(e.what());
            // The comparison is exact, heading included, so a second bullet from the schema about
            // the missing line would fail the test.
            QCOMPARE(m, sSandboxFatture("La fattura non è valida e non è stata emessa:\n- Riga 1: il prezzo supera il "
                                        "massimo di una fattura elettronica (99.999.999.999,99)."));
        }
        QVERIFY(fileXml(m_fx->uid).isEmpty());
    }

    // What the writer refuses with a message of its own (each row one fault).
    void righeETestiRifiutatiDalloScrittore_data()
    {
        // The case name selects the change made in the test body, and the message must appear word
        // for word among the writer's errors.
        QTest::addColumn<QString>("caso");
        QTest::addColumn<QString>("messaggio");
        QTest::newRow("price null") << sSandboxFatture("prezzoNullo")
                                    << sSandboxFatture("Riga 1: il prezzo non è un numero valido.");
        QTest::newRow("quantity null") << sSandboxFatture("quantitaNulla")
                                       << sSandboxFatture("Riga 1: la quantità non è un numero valido.");
        QTest::newRow("price beyond 11 digits")
            << sSandboxFatture("prezzoEnorme")
            << sSandboxFatture("Riga 1: il prezzo supera il massimo di una fattura elettronica (99.999.999.999,99).");
        // Quantity and price are a million each and within the limits, but their product is
        // 1,000,000,000,000, above 99,999,999,999.99. The limit must therefore be checked on the
        // line total too.
        QTest::newRow("line total beyond 11 digits")
            << sSandboxFatture("rigaEnorme")
            << sSandboxFatture("Riga 1: l'importo (quantità × prezzo) supera il massimo di una fattura elettronica "
                               "(99.999.999.999,99).");
        QTest::newRow("description of blanks")
            << sSandboxFatture("descrizioneVuota") << sSandboxFatture("Riga 1: manca la descrizione.");
        QTest::newRow("description of 100,000 characters")
            << sSandboxFatture("descrizioneLunga")
            << sSandboxFatture("Riga 1: la descrizione è troppo lunga (100000 caratteri, al massimo 1000).");
        QTest::newRow("control character in the customer's name")
            << sSandboxFatture("controllo")
            << sSandboxFatture("Il campo cessionario › denominazione contiene caratteri di controllo invisibili (forse "
                               "incollati da "
                               "un altro programma): toglili e riprova.");
        QTest::newRow("control character in a line")
            << sSandboxFatture("controlloRiga")
            << sSandboxFatture(
                   "Il campo riga 1 › descrizione contiene caratteri di controllo invisibili (forse incollati da un "
                   "altro programma): toglili e riprova.");
        QTest::newRow("instalment amount null")
            << sSandboxFatture("rataNulla") << sSandboxFatture("Rata 1: l'importo non è un numero valido.");
    }
    void righeETestiRifiutatiDalloScrittore()
    {
        QFETCH(QString, caso);
        QFETCH(QString, messaggio);
        DatiFatturaPayload d = base(sSandboxFatture("21"));
        d.righe = {riga(sSandboxFatture("Voce"), 1, 10, 22)};
        if (caso == QLatin1String("prezzoEnorme"))
            d.righe[0].prezzoUnitario = 1e12;
        if (caso == QLatin1String("rigaEnorme"))
            d.righe[0] = riga(sSandboxFatture("Voce"), 1e6, 1e6, 22);
        if (caso == QLatin1String("descrizioneVuota"))
            d.righe[0].descrizione = sSandboxFatture("   ");
        if (caso == QLatin1String("descrizioneLunga"))
            d.righe[0].descrizione = QString(100000, QLatin1Char('a'));
        // The hex escape ends at the blank that follows it. A character from 0 to 9 or A to F
        // directly after \x01 would be taken into the escape and change the text; in the line case
        // the square bracket plays the same part.
        if (caso == QLatin1String("controllo"))
            d.cliente.denominazione = sSandboxFatture("Bianchi\x01 S.r.l.");
        if (caso == QLatin1String("controlloRiga"))
            d.righe[0].descrizione = sSandboxFatture("Voce\x1b[31m");
        // The amount is correct at first, 10 plus 2.20 of VAT, and becomes null further down. The
        // instalment has to exist in the payload before its amount can be replaced.
        if (caso == QLatin1String("rataNulla"))
            d.rate = {rata(5, 12.2)};
        // Null amounts are put into the map after it is built, because a double in RigaFattura has
        // no null. QVariantMap and QVariantList hand out copies here, so each changed level must
        // be written back: line into list, list into payload.
        QVariantMap payload = buildFatturaPayload(d);
        QVariantList righe = payload.value(sSandboxFatture("righe")).toList();
        QVariantMap r = righe.first().toMap();
        if (caso == QLatin1String("prezzoNullo"))
            r.insert(sSandboxFatture("prezzoUnitario"), QVariant());
        if (caso == QLatin1String("quantitaNulla"))
            r.insert(sSandboxFatture("quantita"), QVariant());
        righe[0] = r;
        payload.insert(sSandboxFatture("righe"), righe);
        if (caso == QLatin1String("rataNulla")) {
            QVariantMap pagamento = payload.value(sSandboxFatture("pagamento")).toMap();
            QVariantList rate = pagamento.value(sSandboxFatture("rate")).toList();
            QVariantMap prima = rate.first().toMap();
            prima.insert(sSandboxFatture("importo"), QVariant());
            rate[0] = prima;
            pagamento.insert(sSandboxFatture("rate"), rate);
            payload.insert(sSandboxFatture("pagamento"), pagamento);
        }
        // The writer is called without the sandbox, so its own errors are visible apart from those
        // of the schema. It returns both the errors and the XML it could write.
        const fatturapa::FileFattura f = fatturapa::scrivi(payload, sSandboxFatture("00001"));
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
        DatiFatturaPayload d = base(sSandboxFatture("22"));
        d.righe = {riga(sSandboxFatture("Voce"), 1, 10, 22)};
        d.cliente.denominazione = QString(2000, QLatin1Char('a'));
        // The name is over the limit, but the writer raises no message for it in this test's view:
        // the schema is asked directly, and its single complaint must come translated into the
        // user's terms.
        const QStringList errori =
            fatturapa::validaSchema(fatturapa::scrivi(buildFatturaPayload(d), sSandboxFatture("00001")).xml);
        QCOMPARE(errori.size(), 1);
        QVERIFY2(errori.first().startsWith(
                     sSandboxFatture("La denominazione del cliente è troppo lunga (2000 caratteri, al massimo "
                                     "80): «")),
                 qPrintable(errori.first().left(300)));
        // The value is 2000 characters long, so a message under 250 proves that just a part of it
        // is quoted.
        QVERIFY(errori.first().size() < 250);
        // A description too long is the writer's one message: the schema is not asked again.
        d = base(sSandboxFatture("22"));
        // One character over the limit of 1000. The message counts the characters found, so the
        // edge is checked with a value next to it and not only with a huge one.
        d.righe = {riga(QString(1001, QLatin1Char('a')), 1, 10, 22)};
        const fatturapa::FileFattura f = fatturapa::scrivi(buildFatturaPayload(d), sSandboxFatture("00001"));
        QCOMPARE(f.errori, QStringList{sSandboxFatture("Riga 1: la descrizione è troppo lunga (1001 caratteri, al "
                                                       "massimo 1000).")});
        // The file the writer returns after refusing the line must still satisfy the schema,
        // otherwise the user would read a second message caused by the first fault.
        QCOMPARE(fatturapa::validaSchema(f.xml), QStringList());
    }

    void documentiDiAltriUtenti()
    {
        DatiFatturaPayload d = base(sSandboxFatture("12"));
        d.righe = {riga(sSandboxFatture("Voce"), 1, 10, 22)};
        const QString id = emettiERegistra(buildFatturaPayload(d), sSandboxFatture("fatture_2026_12"));
        // The first user's id is remembered before signing out: the forged paths below need it.
        const QString primo = m_fx->uid;
        m_fx->store.put(sSandboxFatture("users/%1/documenti/doc1").arg(primo),
                        {{sSandboxFatture("numero"), sSandboxFatture("1")}});

        m_fx->signOut();
        m_fx->signIn(sSandboxFatture("altro@example.it"), sSandboxFatture("password-altro"));
        // The second user asks with an id that exists for the first. The lookup goes by the
        // caller's own register, so the invoice is reported as not theirs.
        QCOMPARE(vt_test::errorOf(FatturaService::instance().originale(id, false)),
                 sSandboxFatture("questa fattura non è tra le tue."));
        QCOMPARE(vt_test::codeOf(callFn(sSandboxFatture("avviaPagamentoFatturaMypos"),
                                        QVariantMap{{sSandboxFatture("fatturaId"), id}})),
                 sSandboxFatture("not-found"));
        QCOMPARE(vt_test::codeOf(callFn(sSandboxFatture("aggiornaStatoFirma"),
                                        QVariantMap{{sSandboxFatture("documentoId"), sSandboxFatture("doc1")}})),
                 sSandboxFatture("not-found"));
        // Ids that would climb out of the caller's own documents.
        QCOMPARE(vt_test::codeOf(callFn(sSandboxFatture("fatturaOriginale"),
                                        QVariantMap{{sSandboxFatture("docId"), sSandboxFatture("../../users/") + primo},
                                                    {sSandboxFatture("inArchivio"), false}})),
                 sSandboxFatture("invalid-argument"));
        // Nor does another user's file come back through a forged answer key.
        m_fx->store.put(
            sSandboxFatture("users/%1/fatture_emesse/falsa").arg(m_fx->authEngine->currentUser()->uid),
            {{sSandboxFatture("numero"), sSandboxFatture("12")},
             {sSandboxFatture("rispostaSdi"),
              QVariantMap{{sSandboxFatture("uuid"),
                           sSandboxFatture("../../") + primo + sSandboxFatture("/sdi_sandbox/fatture_2026_12")}}}});
        // The register row is the caller's own, so the ownership check passes, but the uuid in it
        // climbs into the first user's folder. The key must be checked before it is used as a
        // path, and the request ends with failed-precondition.
        QCOMPARE(vt_test::codeOf(callFn(sSandboxFatture("fatturaOriginale"),
                                        QVariantMap{{sSandboxFatture("docId"), sSandboxFatture("falsa")},
                                                    {sSandboxFatture("inArchivio"), false}})),
                 sSandboxFatture("failed-precondition"));

        m_fx->signOut();
        m_fx->signIn(m_fx->options.email, m_fx->options.password);
        // The owner gets past the lookup and meets "unavailable", as the payment service is not
        // offered locally. This shows that the earlier "not-found" came from the ownership of the
        // invoice and not from the service being absent.
        QCOMPARE(vt_test::codeOf(callFn(sSandboxFatture("avviaPagamentoFatturaMypos"),
                                        QVariantMap{{sSandboxFatture("fatturaId"), id}})),
                 sSandboxFatture("unavailable"));
    }

    void letturaFile()
    {
        // Returns the text of the error for a given content and declared type; the file extension
        // is left empty, so recognition cannot lean on it.
        const auto analizza = [](const QByteArray &bytes, const QString &mime) {
            return vt_test::errorOf(FatturaImportService::instance().analyze(PickedDoc{bytes, mime, QString()}));
        };
        // PDFs and images need the hosted reading service, so locally they are refused as
        // unavailable. A well-formed XML that is no invoice gets a different answer, because that
        // can be decided here.
        QVERIFY(analizza("%PDF-1.4 x", sSandboxFatture("application/pdf")).contains(sSandboxFatture("unavailable")));
        QVERIFY(analizza("\x89PNG", sSandboxFatture("image/png")).contains(sSandboxFatture("unavailable")));
        QVERIFY(analizza("<nota/>", sSandboxFatture("text/xml"))
                    .contains(sSandboxFatture("non contiene una fattura elettronica")));
        // One byte above the limit of 20 × 1024 × 1024 = 20,971,520 bytes. The content is not XML
        // either, so the message about size shows that the size is checked first.
        const QString troppo = analizza(QByteArray(20 * 1024 * 1024 + 1, 'x'), sSandboxFatture("text/xml"));
        QVERIFY2(troppo.contains(sSandboxFatture("supera i 20 MB")), qPrintable(troppo));

        QFile p7m(vt_test::fixture(sSandboxFatture("fatturapa/fattura_firmata.p7m")));
        QVERIFY(p7m.open(QIODevice::ReadOnly));
        // A signed file is declared as text/xml though its bytes are a signature envelope with the
        // invoice inside. The figures must be found all the same.
        const FatturaResult r = vt_test::await(FatturaImportService::instance().analyze(
            PickedDoc{p7m.readAll(), sSandboxFatture("text/xml"), sSandboxFatture("p7m")}));
        QVERIFY(r.importo && *r.importo > 0);
        QVERIFY(r.numero && r.cedentePiva);
    }

    void emailDiCortesia()
    {
        DatiFatturaPayload d = base(sSandboxFatture("13"));
        d.righe = {riga(sSandboxFatture("Voce"), 1, 10, 22)};
        const QVariantMap payload = buildFatturaPayload(d);
        // Sends the same document to a given address and answers the result code, so the calls
        // below differ just in the address and in the settings in force.
        const auto invia = [&payload](const QString &a) {
            return vt_test::codeOf(FatturaPdfService::instance().inviaEmail(
                payload, sSandboxFatture("FATTURA"), a, sSandboxFatture("sandbox"), true, true, QString()));
        };
        // With the fixture's initial settings the user is not on the list of those allowed to
        // send, so even a correct address is refused.
        QCOMPARE(invia(sSandboxFatture("cliente@bianchi.it")), sSandboxFatture("permission-denied"));

        LocalRemoteServices remote;
        remote.courtesyEmailAllowList = {m_fx->uid};
        // The settings are handed over after the list is filled. From here on the refusals concern
        // the address and no longer the permission.
        m_fx->functionsEngine->setRemoteServices(remote);
        QCOMPARE(invia(sSandboxFatture("cliente@")), sSandboxFatture("invalid-argument"));
        // A line break inside the address would end the To header and start another, adding a
        // hidden recipient. The address is refused whole, not cut at the break.
        QCOMPARE(invia(sSandboxFatture("cliente@bianchi.it\r\nBcc: x@y.z")), sSandboxFatture("invalid-argument"));
        QCOMPARE(invia(sSandboxFatture("cliente@bianchi.it")), sSandboxFatture("ok"));
        const QDir outbox(m_fx->authEngine->outboxFolder());
        const QStringList eml = outbox.entryList({sSandboxFatture("*cortesia*.eml")}, QDir::Files);
        // One message after four attempts: the three refused ones must not have left anything in
        // the outbox.
        QCOMPARE(eml.size(), 1);
        QFile f(outbox.filePath(eml.first()));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray testo = f.readAll();
        // The header is matched with its line ending, so nothing may follow the address. The
        // attachment's name joins the document title and the invoice number, FATTURA and 13.
        QVERIFY(testo.contains("To: cliente@bianchi.it\r\n"));
        QVERIFY(testo.contains("Content-Type: application/pdf; name=\"FATTURA_13.pdf\""));
        QVERIFY(testo.contains("Content-Transfer-Encoding: base64"));
        QVERIFY(testo.contains("Bianchi"));
    }

    void firmaEPagamentoSoloOnline()
    {
        // The payload has no lines: these requests are expected to stop before the content of the
        // document matters.
        const QVariantMap payload = buildFatturaPayload(base(sSandboxFatture("1")));
        m_fx->store.put(sSandboxFatture("users/%1/documenti/mio").arg(m_fx->uid),
                        {{sSandboxFatture("numero"), sSandboxFatture("1")}});
        // Turns the outcome into text: the message of the FirmaException, or "avviata" if the
        // request went through, which none of the cases below expects.
        const auto chiedi = [&payload](const QString &doc, std::optional<QString> email) {
            try {
                vt_test::await(FirmaService::instance().chiediFirma(std::nullopt, doc, email, LivelloFirma::avanzata,
                                                                    sSandboxFatture("Mario"), payload,
                                                                    sSandboxFatture("PROFORMA")));
            } catch (const FirmaException &e) {
                return e.messaggio();
            }
            return sSandboxFatture("avviata");
        };
        QVERIFY(chiedi(sSandboxFatture("mio"), sSandboxFatture("mario@rossi.it"))
                    .contains(sSandboxFatture("servizio online")));
        // The document is looked up before the missing online service is reported: the same
        // request gives a different reason depending on whether the document belongs to the user.
        QCOMPARE(chiedi(sSandboxFatture("di-altri"), sSandboxFatture("mario@rossi.it")),
                 sSandboxFatture("Questo documento non è tra i tuoi."));
        // Without an e-mail there is nowhere to send the request, as the call passes no phone
        // number either. This is reported even though the service itself is not available here.
        QCOMPARE(chiedi(sSandboxFatture("mio"), std::nullopt),
                 sSandboxFatture("Indica l'email o il cellulare di chi deve firmare."));
        try {
            vt_test::await(FirmaService::instance().aggiornaStato(sSandboxFatture("mio")));
            QFAIL("nessun errore");
        } catch (const FirmaException &e) {
            QVERIFY(e.messaggio().contains(sSandboxFatture("servizio online")));
        }
        // The id is a number where text is expected. The type is refused as an invalid argument
        // and is not turned into "7" and searched for.
        QCOMPARE(vt_test::codeOf(callFn(sSandboxFatture("avviaPagamentoFatturaMypos"),
                                        QVariantMap{{sSandboxFatture("fatturaId"), 7}})),
                 sSandboxFatture("invalid-argument"));
    }
};

// Registers the class with the test runner. The .moc include must stay after it in this file,
// because a class with Q_OBJECT declared in a .cpp needs its generated code in the same
// translation unit.
VT_TEST(SandboxFattureTest)
#include "tst_sandbox_fatture.moc"
