// The FatturaPA reader: files in every form it accepts, the fields it reads,
// and the hostile or damaged files that must give no payload.
#include "services/fatture/fattura_xml_import_service.h"
#include "test_registry.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTest>

#include <atomic>
#include <bit>
#include <cmath>
#include <thread>
#include <vector>

using Limiti = FatturaXmlImportService::Limiti;
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(Limiti)

namespace {

QString s(const char *t)
{
    return QString::fromUtf8(t);
}

QByteArray fixture(const char *nome)
{
    QFile f(vt_test::fixture(QStringLiteral("fatturapa/") + QLatin1String(nome)));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("fixture mancante: %s", nome);
    return f.readAll();
}

const FatturaXmlImportService &lettore()
{
    return FatturaXmlImportService::instance();
}

// A small invoice whose elements all carry `p` as prefix (none when empty),
// with the general data, the lines and the payment given as XML.
QString minima(const QString &generali, const QString &linee = {}, const QString &pagamento = {}, const QString &p = {})
{
    QString x = s("<?xml version=\"1.0\"?>\n"
                  "<#FatturaElettronica versione=\"FPR12\" xmlns#ns=\"urn:prova\">"
                  "<#FatturaElettronicaHeader>"
                  "<#CedentePrestatore><#DatiAnagrafici><#Anagrafica><#Denominazione>Fornitore</#Denominazione>"
                  "</#Anagrafica></#DatiAnagrafici></#CedentePrestatore>"
                  "</#FatturaElettronicaHeader>"
                  "<#FatturaElettronicaBody><#DatiGenerali><#DatiGeneraliDocumento>") +
                generali + s("</#DatiGeneraliDocumento></#DatiGenerali><#DatiBeniServizi>") + linee +
                s("</#DatiBeniServizi>") + pagamento + s("</#FatturaElettronicaBody></#FatturaElettronica>");
    x.replace(s("xmlns#ns"), p.isEmpty() ? s("xmlns") : s("xmlns:") + p.chopped(1));
    // Closing tags first, so "</#" does not become "<" + prefix + "/".
    x.replace(s("</#"), s("</") + p);
    x.replace(s("<#"), s("<") + p);
    return x;
}

QString generaliTD01(const QString &altro = {})
{
    return s("<TipoDocumento>TD01</TipoDocumento><Data>2024-03-05</Data><Numero>1</Numero>") + altro;
}

QVariantMap prima(const QVariantMap &payload)
{
    return payload.value(s("righe")).toList().value(0).toMap();
}

QVariantMap rigaAttesa(const char *descrizione, double quantita, double prezzo, double aliquota)
{
    return {{s("descrizione"), s(descrizione)},
            {s("quantita"), quantita},
            {s("prezzoUnitario"), prezzo},
            {s("aliquota"), aliquota}};
}

// The payload of fattura_prefisso_p.xml.
QVariantMap payloadPrefissoP()
{
    QVariantMap r1 = rigaAttesa("Consulenza", 3, 10, 22);
    r1.insert(s("codice"), s("P0001"));
    QVariantMap r3 = rigaAttesa("Prestazione esente", 1, 100, 0);
    r3.insert(s("natura"), s("N2.2"));
    r3.insert(s("riferimentoNormativo"), s("Art. 1 c. 54-89 L. 190/2014"));
    return {
        {s("numero"), s("FPR 12/24")},
        {s("data"), s("2024-03-05")},
        {s("tipoDocumento"), s("TD01")},
        {s("cedente"), QVariantMap{{s("denominazione"), s("Studio Prova S.r.l.")},
                                   {s("piva"), s("01234567890")},
                                   {s("codiceFiscale"), s("01234567890")},
                                   {s("indirizzo"), s("Via Roma 1")},
                                   {s("cap"), s("20100")},
                                   {s("comune"), s("Milano")},
                                   {s("provincia"), s("MI")},
                                   {s("nazione"), s("IT")},
                                   {s("regimeFiscale"), s("RF01")}}},
        {s("cessionario"), QVariantMap{{s("denominazione"), s("Cliente Esempio S.p.A.")},
                                       {s("piva"), s("09876543210")},
                                       {s("indirizzo"), s("Corso Italia 10")},
                                       {s("cap"), s("10100")},
                                       {s("comune"), s("Torino")},
                                       {s("provincia"), s("TO")},
                                       {s("nazione"), s("IT")},
                                       {s("codiceDestinatario"), s("ABC1234")},
                                       {s("pec"), s("cliente@pec.esempio.it")}}},
        {s("righe"),
         QVariantList{r1, rigaAttesa("Trasferta", 1, 30.03, 22), r3, rigaAttesa("Rimborso spese", 1, 50, 0)}},
        {s("bollo"), true},
        {s("pagamento"),
         QVariantMap{{s("modalita"), s("MP05")},
                     {s("iban"), s("IT60X0542811101000000123456")},
                     {s("beneficiario"), s("Studio Prova S.r.l.")},
                     {s("rate"), QVariantList{QVariantMap{{s("scadenza"), s("2024-04-05")}, {s("importo"), 1234.56}},
                                              QVariantMap{{s("scadenza"), s("2024-05-05")}}}}}},
        {s("note"), s("Prima causale\nSeconda causale")},
    };
}

// The invoice behind a document type declaration that needs no entity.
QByteArray conDoctype(const QByteArray &xml)
{
    const qsizetype radice = xml.indexOf("<p:FatturaElettronica");
    return QByteArray(xml).insert(radice, "<!DOCTYPE p:FatturaElettronica SYSTEM \"http://esempio.invalid/f.dtd\">\n");
}

// The invoice's attachment block, with the given content.
QString allegati(const QString &contenuto)
{
    return s("<Allegati><NomeAttachment>a.pdf</NomeAttachment><FormatoAttachment>PDF</FormatoAttachment>"
             "<Attachment>") +
           contenuto + s("</Attachment></Allegati>");
}

// Base64 of a few KB, in lines of 76 characters joined by `aCapo`.
QString base64Lungo(const QString &aCapo = s("\n"))
{
    QByteArray dati(6000, Qt::Uninitialized);
    for (qsizetype i = 0; i < dati.size(); ++i)
        dati[i] = char(i * 7 + i / 256);
    const QString b64 = QString::fromLatin1(dati.toBase64());
    QStringList righe;
    for (qsizetype i = 0; i < b64.size(); i += 76)
        righe << b64.mid(i, 76);
    return righe.join(aCapo);
}

QString lineaX()
{
    return s(
        "<DettaglioLinee><Descrizione>Attività più</Descrizione><PrezzoUnitario>5</PrezzoUnitario></DettaglioLinee>");
}

// A small invoice with one line and what `corpo` adds to its body.
QByteArray conCorpo(const QString &corpo, const QString &causale = {})
{
    return minima(generaliTD01(causale), lineaX(), corpo, s("p:")).toUtf8();
}

// The small invoice under another declaration, its text in `codifica`.
QByteArray dichiarata(const QByteArray &dichiarazione, const char *codifica)
{
    QString x = minima(generaliTD01(), lineaX(), allegati(base64Lungo()), s("p:"));
    x.replace(s("<?xml version=\"1.0\"?>"), QString::fromLatin1(dichiarazione));
    QStringEncoder enc(codifica);
    return enc.encode(x);
}

QByteArray zipTroncato()
{
    const QByteArray z = fixture("fattura_con_immagine.zip");
    return z.left(z.size() - 200);
}

} // namespace

class XmlImportTest : public QObject {
    Q_OBJECT

private slots:
    void leggeOgniCampo()
    {
        const auto p = lettore().payloadDaBytes(fixture("fattura_prefisso_p.xml"));
        QVERIFY(p);
        const QVariantMap atteso = payloadPrefissoP();
        QCOMPARE(p->keys(), atteso.keys());
        for (const QString &k : atteso.keys())
            QVERIFY2(p->value(k) == atteso.value(k), qPrintable(k));
    }

    void predefiniti()
    {
        const auto p = lettore().payloadDaBytes(fixture("fattura_ns_predefinito.xml"));
        QVERIFY(p);
        QCOMPARE(p->value(s("tipoDocumento")), s("TD04"));
        QCOMPARE(p->value(s("data")), s("2024-03-05")); // from a date-time
        QCOMPARE(p->value(s("bollo")), false);
        QVERIFY(!p->contains(s("pagamento")));
        QVERIFY(!p->contains(s("note")));
        const QVariantMap cedente{{s("denominazione"), s("Anna Prova")},
                                  {s("codiceFiscale"), s("PRVNNA80A41F205X")},
                                  {s("indirizzo"), s("Piazza Esempio 3")},
                                  {s("cap"), s("40100")},
                                  {s("comune"), s("Bologna")},
                                  {s("nazione"), s("IT")},
                                  {s("regimeFiscale"), s("RF19")}};
        QCOMPARE(p->value(s("cedente")).toMap(), cedente);
        // No recipient code in the file: no key, no "0000000".
        const QVariantMap cessionario{{s("denominazione"), s("Bianchi")},
                                      {s("indirizzo"), s("Rue de la Paix 1")},
                                      {s("cap"), s("75002")},
                                      {s("comune"), s("Paris")},
                                      {s("nazione"), s("FR")}};
        QCOMPARE(p->value(s("cessionario")).toMap(), cessionario);
        QVariantMap riga = rigaAttesa("Storno parziale", 1, 80, 0);
        riga.insert(s("natura"), s("N2.2"));
        QCOMPARE(prima(*p), riga);
    }

    void identificativiDelCliente()
    {
        // A private customer abroad with a tax representative in Italy: the
        // representative's VAT number and name are not the customer's.
        const QString xml =
            s("<FatturaElettronica versione=\"FPR12\"><FatturaElettronicaHeader>"
              "<DatiTrasmissione><CodiceDestinatario>0000000</CodiceDestinatario></DatiTrasmissione>"
              "<CedentePrestatore><DatiAnagrafici><IdFiscaleIVA><IdPaese>IT</IdPaese><IdCodice>01234567890</IdCodice>"
              "</IdFiscaleIVA><Anagrafica><Denominazione>Fornitore</Denominazione></Anagrafica>"
              "<RegimeFiscale>RF19</RegimeFiscale></DatiAnagrafici></CedentePrestatore>"
              "<CessionarioCommittente><DatiAnagrafici><CodiceFiscale>RSSMRA80A01H501U</CodiceFiscale>"
              "<Anagrafica><Nome>Mario</Nome><Cognome>Rossi</Cognome></Anagrafica></DatiAnagrafici>"
              "<Sede><Indirizzo>Calle Mayor "
              "1</Indirizzo><CAP>28013</CAP><Comune>Madrid</Comune><Nazione>ES</Nazione></Sede>"
              "<RappresentanteFiscale><IdFiscaleIVA><IdPaese>IT</IdPaese><IdCodice>05555555555</IdCodice></"
              "IdFiscaleIVA>"
              "<Denominazione>Rappresentante Srl</Denominazione></RappresentanteFiscale>"
              "</CessionarioCommittente></FatturaElettronicaHeader>"
              "<FatturaElettronicaBody><DatiGenerali><DatiGeneraliDocumento>") +
            generaliTD01() + s("</DatiGeneraliDocumento></DatiGenerali></FatturaElettronicaBody></FatturaElettronica>");
        const auto p = lettore().payloadDaXml(xml);
        QVERIFY(p);
        const QVariantMap cliente = p->value(s("cessionario")).toMap();
        QVERIFY2(!cliente.contains(s("piva")), qPrintable(cliente.value(s("piva")).toString()));
        QCOMPARE(cliente.value(s("codiceFiscale")), s("RSSMRA80A01H501U"));
        QCOMPARE(cliente.value(s("denominazione")), s("Mario Rossi"));
        QCOMPARE(cliente.value(s("nazione")), s("ES"));
        const QVariantMap fornitore = p->value(s("cedente")).toMap();
        QCOMPARE(fornitore.value(s("piva")), s("01234567890"));
        QCOMPARE(fornitore.value(s("regimeFiscale")), s("RF19"));
    }

    void forme_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<std::optional<QString>>("numero");
        QTest::addColumn<QString>("cedente");
        QTest::addColumn<QString>("descrizione");

        const QByteArray base = fixture("fattura_prefisso_p.xml");
        const auto numeroBase = std::optional<QString>(s("FPR 12/24"));
        const QString cedenteBase = s("Studio Prova S.r.l.");
        const QString nessuno;
        QTest::newRow("p: prefix") << base << numeroBase << cedenteBase << s("Consulenza");
        QTest::newRow("default namespace") << fixture("fattura_ns_predefinito.xml") << std::optional<QString>(s("7"))
                                           << s("Anna Prova") << s("Storno parziale");
        QTest::newRow("UTF-8 with BOM") << fixture("fattura_bom.xml") << std::optional<QString>(s("B-1"))
                                        << s("Società Perù S.r.l.") << s("Servizio 1");
        QTest::newRow("windows-1252, line break after the root name")
            << fixture("fattura_windows1252.xml") << std::optional<QString>(s("W-1")) << s("Caffè Città S.n.c.")
            << s("Caffè “speciale” € ’ 1");
        QTest::newRow("ISO-8859-1") << fixture("fattura_iso88591.xml") << std::optional<QString>(s("L-1"))
                                    << s("Perù àèìòù S.a.s.") << s("Attività 1");
        QTest::newRow("text around it, as in an envelope")
            << (QByteArray("\x30\x82\x10\x00junk<FatturaElettronicaHeader>") + base + QByteArray("\xa0\x82trailer", 9))
            << numeroBase << cedenteBase << s("Consulenza");
        QTest::newRow("base64 with line breaks")
            << fixture("fattura_base64.txt") << numeroBase << cedenteBase << s("Consulenza");
        QTest::newRow("base64 of a zip is not read")
            << fixture("fattura_con_immagine.zip").toBase64() << std::optional<QString>() << nessuno << nessuno;
        QTest::newRow("zip: a picture, then the invoice")
            << fixture("fattura_con_immagine.zip") << numeroBase << cedenteBase << s("Consulenza");
        QTest::newRow("signed, DER") << fixture("fattura_firmata.p7m") << numeroBase << cedenteBase << s("Consulenza");
        QTest::newRow("signed, base64") << fixture("fattura_firmata_base64.p7m") << numeroBase << cedenteBase
                                        << s("Consulenza");
        QTest::newRow("signed, BER content in chunks")
            << fixture("fattura_firmata_ber.p7m") << std::optional<QString>(s("LUNGA-1")) << s("Fornitura Lunga S.p.A.")
            << s("Voce àèé 1");
        QTest::newRow("signed, BER in base64")
            << fixture("fattura_firmata_ber_base64.p7m") << std::optional<QString>(s("LUNGA-1"))
            << s("Fornitura Lunga S.p.A.") << s("Voce àèé 1");
        QTest::newRow("two bodies: the first")
            << fixture("due_corpi.xml") << std::optional<QString>(s("1")) << s("Lotto S.r.l.") << s("Servizio 1");
        QTest::newRow("two bodies, the second unreadable")
            << fixture("due_corpi_secondo_senza_tipo.xml") << std::optional<QString>() << nessuno << nessuno;
        QTest::newRow("DOCTYPE with nested entities")
            << fixture("doctype_entita.xml") << std::optional<QString>() << nessuno << nessuno;
        QTest::newRow("DOCTYPE with an external entity")
            << fixture("doctype_esterna.xml") << std::optional<QString>() << nessuno << nessuno;
        QTest::newRow("DOCTYPE alone") << conDoctype(base) << std::optional<QString>() << nessuno << nessuno;
        QTest::newRow("zip entry past the cap once inflated")
            << fixture("bomba.zip") << std::optional<QString>() << nessuno << nessuno;
        QTest::newRow("zip entry past the cap, header claiming 4 KiB")
            << fixture("bomba_intestazione_falsa.zip") << std::optional<QString>() << nessuno << nessuno;
        QTest::newRow("zip inside a zip is not opened")
            << fixture("zip_annidato.zip") << std::optional<QString>() << nessuno << nessuno;
        QTest::newRow("zip inside a zip skipped, next entry read")
            << fixture("zip_annidato_poi_fattura.zip") << numeroBase << cedenteBase << s("Consulenza");
        QTest::newRow("damaged zip") << zipTroncato() << std::optional<QString>() << nessuno << nessuno;
        QTest::newRow("empty") << QByteArray() << std::optional<QString>() << nessuno << nessuno;
        QTest::newRow("PK and nothing else")
            << QByteArray("PK\x03\x04garbage-garbage") << std::optional<QString>() << nessuno << nessuno;
        QTest::newRow("DER sequence and nothing else")
            << QByteArray("\x30\x82\x01\x00\x06\x09*\x86H\x86\xf7\r\x01\x07\x02", 15) << std::optional<QString>()
            << nessuno << nessuno;
        QTest::newRow("root without its end")
            << base.left(base.lastIndexOf("</p:")) << std::optional<QString>() << nessuno << nessuno;
        QTest::newRow("a control byte inside")
            << QByteArray(base).replace("Consulenza", QByteArray("Consu\x01lenza", 11)) << std::optional<QString>()
            << nessuno << nessuno;
        QRandomGenerator caso(42);
        QByteArray rumore(4096, Qt::Uninitialized);
        caso.fillRange(reinterpret_cast<quint32 *>(rumore.data()), rumore.size() / 4);
        QTest::newRow("random bytes") << rumore << std::optional<QString>() << nessuno << nessuno;
    }
    void forme()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(std::optional<QString>, numero);
        QFETCH(QString, cedente);
        QFETCH(QString, descrizione);
        const auto p = lettore().payloadDaBytes(bytes);
        QCOMPARE(bool(p), bool(numero));
        // Every body, the first being the one above.
        const QList<QVariantMap> tutti = lettore().payloadsDaBytes(bytes);
        QCOMPARE(tutti.isEmpty(), !p);
        if (!p)
            return;
        QCOMPARE(tutti.first(), *p);
        QCOMPARE(p->value(s("numero")).toString(), *numero);
        QCOMPARE(p->value(s("cedente")).toMap().value(s("denominazione")).toString(), cedente);
        QCOMPARE(prima(*p).value(s("descrizione")).toString(), descrizione);
    }

    // A file of several invoices gives each body's own payload, in order.
    void ogniCorpo()
    {
        const QList<QVariantMap> due = lettore().payloadsDaBytes(fixture("due_corpi.xml"));
        QCOMPARE(due.size(), 2);
        QCOMPARE(due.at(0).value(s("numero")).toString(), s("1"));
        QCOMPARE(due.at(0).value(s("tipoDocumento")).toString(), s("TD01"));
        QCOMPARE(due.at(1).value(s("numero")).toString(), s("2"));
        QCOMPARE(due.at(1).value(s("tipoDocumento")).toString(), s("TD04"));
        // The header's parties belong to every body.
        QCOMPARE(due.at(1).value(s("cedente")).toMap().value(s("denominazione")).toString(), s("Lotto S.r.l."));
        const QList<QVariantMap> ricevute = lettore().payloadsDaBytes(fixture("due_fatture_ricevute.xml"));
        QCOMPARE(ricevute.size(), 2);
        QCOMPARE(ricevute.at(1).value(s("numero")).toString(), s("456"));
        QCOMPARE(prima(ricevute.at(1)).value(s("prezzoUnitario")).toDouble(), 2000.0);
    }

    void firmaNonVerificata()
    {
        // The envelope gives the same payload as the plain file, and nothing
        // in it speaks of a signature.
        const auto semplice = lettore().payloadDaBytes(fixture("fattura_prefisso_p.xml"));
        const auto firmata = lettore().payloadDaBytes(fixture("fattura_firmata.p7m"));
        QVERIFY(semplice && firmata);
        QCOMPARE(*firmata, *semplice);

        // The chunked envelope is beyond the byte cut: OpenSSL joins the content.
        const QByteArray ber = fixture("fattura_firmata_ber.p7m");
        QVERIFY(!FatturaXmlImportService::_ritagliaFattura(ber));
        const auto p = lettore().payloadDaBytes(ber);
        QVERIFY(p);
        QCOMPARE(p->value(s("righe")).toList().size(), 40);
        QCOMPARE(p->value(s("righe")).toList().last().toMap().value(s("descrizione")), s("Voce àèé 40"));
    }

    // The bytes are parsed as they are and the attachments' content skipped:
    // the payload must stay the one of the text _estraiXml gives.
    void comeDalTesto_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("letta");
        QTest::addColumn<QByteArray>("stessoDi"); // the same payload as these bytes give, when not null

        const QByteArray senza = conCorpo({});
        const QByteArray base = fixture("fattura_prefisso_p.xml");
        QTest::newRow("attachment, base64 in lines") << conCorpo(allegati(base64Lungo())) << true << senza;
        QTest::newRow("attachment, line breaks as character references")
            << conCorpo(allegati(base64Lungo(s("&#13;\n")))) << true << senza;
        QTest::newRow("attachment that is not valid base64")
            << conCorpo(allegati(s("A===B=").repeated(400))) << true << senza;
        // Its length and where a foreign character falls in it, wherever the
        // search stands in its steps.
        for (int piu : {1, 15, 16, 17})
            QTest::newRow(qPrintable(QStringLiteral("attachment %1 characters longer").arg(piu)))
                << conCorpo(allegati(base64Lungo() + s("A").repeated(piu))) << true << senza;
        for (int dove : {0, 7, 15, 16}) {
            QTest::newRow(qPrintable(QStringLiteral("attachment with a letter outside ASCII after %1").arg(dove)))
                << conCorpo(allegati(s("Q").repeated(1024 + dove) + QChar(0xE8) + base64Lungo())) << true
                << QByteArray();
            // Read, not skipped: the parser refuses the character.
            QTest::newRow(qPrintable(QStringLiteral("attachment ending in a character XML forbids after %1").arg(dove)))
                << conCorpo(allegati(s("Q").repeated(1024 + dove) + QChar(0xFFFE))) << false << QByteArray();
        }
        QTest::newRow("attachment of plain text and entities")
            << conCorpo(allegati(s("testo libero &amp; altro &lt;x&gt; ").repeated(100))) << true << senza;
        QTest::newRow("attachment holding an element after its base64")
            << conCorpo(allegati(base64Lungo() + s("<Causale>dentro</Causale>"))) << true << QByteArray();
        QTest::newRow("Attachment outside Allegati keeps its text")
            << conCorpo({}, s("<Causale><Attachment>") + base64Lungo() + s("</Attachment></Causale>")) << true
            << QByteArray();
        QTest::newRow("attachment tags inside CDATA are text")
            << conCorpo({}, s("<Causale><![CDATA[<Attachment>") + base64Lungo() + s("</Attachment>]]></Causale>"))
            << true << QByteArray();
        QTest::newRow("attachment after the root's end")
            << QByteArray(senza).replace("</p:FatturaElettronica>", "</p:FatturaElettronica>" +
                                                                        allegati(base64Lungo()).toUtf8() +
                                                                        "</p:FatturaElettronica>")
            << false << QByteArray();
        QTest::newRow("attachment, then a body that cannot be read")
            << QByteArray(conCorpo(allegati(base64Lungo())))
                   .replace("</p:FatturaElettronica>",
                            "<p:FatturaElettronicaBody><Data>2024-03-05</Data></p:FatturaElettronicaBody>"
                            "</p:FatturaElettronica>")
            << false << QByteArray();
        QTest::newRow("signed envelope around an invoice with an attachment")
            << (QByteArray("\x30\x82\x10\x00\x06\x09*\x86H\x86\xf7\r\x01\x07\x02\xa0\x80", 17) +
                conCorpo(allegati(base64Lungo())) + QByteArray("\x00\x00\xa0\x82trailer", 11))
            << true << senza;
        QTest::newRow("signed, DER") << fixture("fattura_firmata.p7m") << true << base;
        QTest::newRow("signed, BER content in chunks") << fixture("fattura_firmata_ber.p7m") << true << QByteArray();
        QTest::newRow("signed, base64") << fixture("fattura_firmata_base64.p7m") << true << base;
        QTest::newRow("zip") << fixture("fattura_con_immagine.zip") << true << base;

        const QByteArray conAllegato = conCorpo(allegati(base64Lungo()));
        QTest::newRow("UTF-8 declared") << base << true << QByteArray();
        QTest::newRow("no declaration") << conAllegato.sliced(conAllegato.indexOf('\n') + 1) << true << senza;
        QTest::newRow("UTF-8 with BOM") << fixture("fattura_bom.xml") << true << QByteArray();
        QTest::newRow("ISO-8859-1") << fixture("fattura_iso88591.xml") << true << QByteArray();
        QTest::newRow("windows-1252") << fixture("fattura_windows1252.xml") << true << QByteArray();
        QTest::newRow("ISO-8859-1 with an attachment")
            << dichiarata("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "ISO-8859-1") << true << senza;
        QTest::newRow("latin1 spelled short")
            << dichiarata("<?xml version='1.0' encoding='latin1'?>", "ISO-8859-1") << true << senza;
        QTest::newRow("utf8 without hyphen")
            << dichiarata("<?xml version=\"1.0\" encoding=\"utf8\"?>", "UTF-8") << true << senza;
        QTest::newRow("us-ascii holding Latin-1 bytes")
            << dichiarata("<?xml version=\"1.0\" encoding=\"us-ascii\"?>", "ISO-8859-1") << true << senza;
        QTest::newRow("encoding named with blanks")
            << dichiarata("<?xml version=\"1.0\" encoding=\" UTF-8 \"?>", "UTF-8") << false << QByteArray();
        // Neither is honoured by the parser of a text: the first decodes it.
        QTest::newRow("encoding named twice")
            << dichiarata("<?xml version=\"1.0\" encoding=\"UTF-8\" encoding=\"ISO-8859-1\"?>", "UTF-8") << true
            << senza;
        QTest::newRow("encoding this system lacks")
            << dichiarata("<?xml version=\"1.0\" encoding=\"x-nessuna\"?>", "UTF-8") << false << QByteArray();
        QTest::newRow("malformed UTF-8 read with replacement characters")
            << QByteArray(base).replace("Consulenza", "Consu\xff\xfelenza") << true << QByteArray();
        QTest::newRow("surrogate encoded in UTF-8")
            << QByteArray(base).replace("Consulenza", "Consu\xed\xa0\x80lenza") << true << QByteArray();
    }
    void comeDalTesto()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, letta);
        QFETCH(QByteArray, stessoDi);
        const auto daByte = lettore().payloadDaBytes(bytes);
        const std::optional<QString> xml = lettore()._estraiXml(bytes);
        const auto daTesto = xml ? lettore().payloadDaXml(*xml) : std::nullopt;
        QCOMPARE(bool(daTesto), letta);
        QCOMPARE(bool(daByte), letta);
        if (!letta)
            return;
        QCOMPARE(*daByte, *daTesto);
        if (!stessoDi.isNull()) {
            const auto atteso = lettore().payloadDaBytes(stessoDi);
            QVERIFY(atteso);
            QCOMPARE(*daByte, *atteso);
        }
    }

    void testiAttornoAgliAllegati_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("note");
        QTest::newRow("an element inside the attachment is read")
            << conCorpo(allegati(base64Lungo() + s("<Causale>dentro</Causale>"))) << s("dentro");
        QTest::newRow("Attachment outside Allegati keeps its text")
            << conCorpo({}, s("<Causale><Attachment>") + base64Lungo() + s("</Attachment></Causale>")) << base64Lungo();
    }
    void testiAttornoAgliAllegati()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, note);
        const auto p = lettore().payloadDaBytes(bytes);
        QVERIFY(p);
        QCOMPARE(p->value(s("note")).toString(), note);
    }

    void prefissi_data()
    {
        QTest::addColumn<QString>("prefisso");
        QTest::newRow("none") << QString();
        QTest::newRow("p:") << s("p:");
        QTest::newRow("ns2:") << s("ns2:");
        QTest::newRow("with dot and hyphen") << s("a.b-c:");
    }
    void prefissi()
    {
        // Every element carries the prefix, and the bytes go the whole way (cut, decoding, parse).
        QFETCH(QString, prefisso);
        const QString xml = minima(
            generaliTD01(), s("<#DettaglioLinee><#Descrizione>X</#Descrizione></#DettaglioLinee>"), {}, prefisso);
        const auto p = lettore().payloadDaBytes(xml.toUtf8());
        QVERIFY(p);
        QCOMPARE(p->value(s("cedente")).toMap().value(s("denominazione")), s("Fornitore"));
        QCOMPARE(prima(*p).value(s("descrizione")), s("X"));
    }

    void corpo_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("chiave");
        QTest::addColumn<QVariant>("atteso"); // invalid: no payload
        const auto linea = [](const char *dentro) {
            return s("<DettaglioLinee><Descrizione>L</Descrizione>") + s(dentro) + s("</DettaglioLinee>");
        };
        const auto pagamento = [](const char *dentro) {
            return s("<DatiPagamento><DettaglioPagamento>") + s(dentro) + s("</DettaglioPagamento></DatiPagamento>");
        };
        QTest::newRow("total within 0.02 keeps quantity and price")
            << minima(generaliTD01(), linea("<Quantita>3</Quantita><PrezzoUnitario>10</PrezzoUnitario>"
                                            "<PrezzoTotale>30.02</PrezzoTotale>"))
            << s("riga") << QVariant(rigaAttesa("L", 3, 10, 0));
        QTest::newRow("total off by more becomes 1 x total")
            << minima(generaliTD01(), linea("<Quantita>3</Quantita><PrezzoUnitario>10</PrezzoUnitario>"
                                            "<PrezzoTotale>30.03</PrezzoTotale>"))
            << s("riga") << QVariant(rigaAttesa("L", 1, 30.03, 0));
        QTest::newRow("empty quantity counts as missing")
            << minima(generaliTD01(), linea("<Quantita> </Quantita><PrezzoUnitario>5</PrezzoUnitario>"
                                            "<AliquotaIVA>10</AliquotaIVA>"))
            << s("riga") << QVariant(rigaAttesa("L", 1, 5, 10));
        QTest::newRow("entities and CDATA in the text")
            << minima(generaliTD01(), s("<DettaglioLinee><Descrizione>A &amp; <![CDATA[<B>]]> &#232;</Descrizione>"
                                        "</DettaglioLinee>"))
            << s("descrizione") << QVariant(s("A & <B> è"));
        QTest::newRow("date written dd/MM/yyyy")
            << minima(s("<TipoDocumento>TD01</TipoDocumento><Data>05/03/2024</Data>")) << QString() << QVariant();
        QTest::newRow("no date") << minima(s("<TipoDocumento>TD01</TipoDocumento>")) << QString() << QVariant();
        // Qt's own ISO reader takes any separator: only YYYY-MM-DD is a date.
        QTest::newRow("date with slashes")
            << minima(s("<TipoDocumento>TD01</TipoDocumento><Data>2024/03/05</Data>")) << QString() << QVariant();
        QTest::newRow("date with points")
            << minima(s("<TipoDocumento>TD01</TipoDocumento><Data>2024.03.05</Data>")) << QString() << QVariant();
        QTest::newRow("credit note keeps the invoice it credits")
            << minima(s("<TipoDocumento>TD04</TipoDocumento><Data>2024-03-05</Data><Numero>3</Numero>"
                        "<DatiFattureCollegate><IdDocumento>12/A</IdDocumento><Data>2024-02-01</Data>"
                        "</DatiFattureCollegate>"))
            << s("fatturaCollegata") << QVariant(QVariantMap{{s("numero"), s("12/A")}, {s("data"), s("2024-02-01")}});
        QTest::newRow("linked invoice without a readable date")
            << minima(s("<TipoDocumento>TD04</TipoDocumento><Data>2024-03-05</Data>"
                        "<DatiFattureCollegate><IdDocumento>12</IdDocumento><Data>01/02/2024</Data>"
                        "</DatiFattureCollegate>"))
            << s("fatturaCollegata") << QVariant(QVariantMap{{s("numero"), s("12")}});
        QTest::newRow("no linked invoice")
            << minima(generaliTD01()) << s("fatturaCollegata") << QVariant(QVariantMap());
        QTest::newRow("impossible date") << minima(s("<TipoDocumento>TD01</TipoDocumento><Data>2024-02-30</Data>"))
                                         << QString() << QVariant();
        QTest::newRow("empty document type")
            << minima(s("<TipoDocumento> </TipoDocumento><Data>2024-03-05</Data>")) << QString() << QVariant();
        QTest::newRow("no number gives empty text")
            << minima(s("<TipoDocumento>TD01</TipoDocumento><Data>2024-03-05</Data>")) << s("numero")
            << QVariant(QString());
        QTest::newRow("stamp duty in lower case")
            << minima(generaliTD01(s("<DatiBollo><BolloVirtuale>si</BolloVirtuale></DatiBollo>"))) << s("bollo")
            << QVariant(true);
        QTest::newRow("document total not a number")
            << minima(generaliTD01(s("<ImportoTotaleDocumento>12 euro</ImportoTotaleDocumento>"))) << QString()
            << QVariant();
        QTest::newRow("summary VAT not a number")
            << minima(generaliTD01(), s("<DatiRiepilogo><ImponibileImporto>10</ImponibileImporto>"
                                        "<Imposta>n/d</Imposta></DatiRiepilogo>"))
            << QString() << QVariant();
        QTest::newRow("thousands point and decimal comma")
            << minima(generaliTD01(), {}, pagamento("<ImportoPagamento>1.234,56</ImportoPagamento>")) << QString()
            << QVariant();
        QTest::newRow("decimal comma alone")
            << minima(generaliTD01(), {}, pagamento("<ImportoPagamento>1234,56</ImportoPagamento>")) << s("pagamento")
            << QVariant(QVariantMap{{s("rate"), QVariantList{QVariantMap{{s("importo"), 1234.56}}}}});
        QTest::newRow("payment without due date or amount")
            << minima(generaliTD01(), {}, pagamento("<ModalitaPagamento>MP01</ModalitaPagamento>")) << s("pagamento")
            << QVariant(QVariantMap{{s("modalita"), s("MP01")}});
        QTest::newRow("empty payment detail gives no payment")
            << minima(generaliTD01(), {}, pagamento("")) << s("pagamento") << QVariant(QVariantMap());
        QTest::newRow("no body") << minima(generaliTD01()).replace(s("FatturaElettronicaBody"), s("Altro")) << QString()
                                 << QVariant();
        QTest::newRow("not XML") << s("<FatturaElettronica >") << QString() << QVariant();
        QTest::newRow("DOCTYPE given as text")
            << QString::fromUtf8(fixture("doctype_entita.xml")) << QString() << QVariant();
        QTest::newRow("DOCTYPE alone, given as text")
            << QString::fromUtf8(conDoctype(fixture("fattura_prefisso_p.xml"))) << QString() << QVariant();
        QTest::newRow("nesting past the cap")
            << minima(generaliTD01(),
                      s("<DettaglioLinee>") + s("<X>").repeated(40) + s("</X>").repeated(40) + s("</DettaglioLinee>"))
            << QString() << QVariant();
    }
    void corpo()
    {
        QFETCH(QString, xml);
        QFETCH(QString, chiave);
        QFETCH(QVariant, atteso);
        const auto p = lettore().payloadDaXml(xml);
        QCOMPARE(bool(p), atteso.isValid());
        if (!p)
            return;
        if (chiave == QLatin1String("riga"))
            QCOMPARE(QVariant(prima(*p)), atteso);
        else if (chiave == QLatin1String("descrizione"))
            QCOMPARE(prima(*p).value(chiave), atteso);
        else if (atteso == QVariant(QVariantMap()))
            QVERIFY(!p->contains(chiave));
        else
            QCOMPARE(p->value(chiave), atteso);
    }

    // Every number reads as QString::toDouble reads the same text, to the bit.
    void numeri_data()
    {
        QTest::addColumn<QString>("testo");
        for (const char *t : {"1234.56",
                              "1234,56",
                              "0.1",
                              "-3.30",
                              "22.00",
                              "0.00",
                              "-0",
                              "-0.0",
                              ".5",
                              "5.",
                              "+7",
                              "+0.5",
                              "1e5",
                              "2.5E-3",
                              "123456789012345678901234567890",
                              "0.30000000000000004",
                              "4.9e-324",
                              "2.2250738585072011e-308",
                              "1.7976931348623157e308",
                              "1e400",
                              "-1e400",
                              "1e-400",
                              "00012.5000"})
            QTest::newRow(t) << s(t);
        QTest::newRow("blanks around") << s(" \t12.50\n ");
        QTest::newRow("blanks around a decimal comma") << s("\n1234,56 ");
        QTest::newRow("no-break spaces around") << (QChar(0xA0) + s("12.5") + QChar(0xA0));
        QTest::newRow("no-break space and a decimal comma") << (QChar(0xA0) + s("7,25"));
        QTest::newRow("longer than any ordinary number") << (s("1").repeated(70) + s(".5"));
        QTest::newRow("long, in blanks") << (s(" ") + s("9").repeated(70) + s(" "));
    }
    void numeri()
    {
        QFETCH(QString, testo);
        const QByteArray xml =
            minima(generaliTD01(), s("<DettaglioLinee><Descrizione>L</Descrizione><PrezzoUnitario>") + testo +
                                       s("</PrezzoUnitario></DettaglioLinee>"))
                .toUtf8();
        bool ok = false;
        const double atteso = testo.trimmed().replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
        const auto p = lettore().payloadDaBytes(xml);
        QCOMPARE(bool(p), ok && std::isfinite(atteso));
        if (!p)
            return;
        const double letto = prima(*p).value(s("prezzoUnitario")).toDouble();
        QCOMPARE(std::bit_cast<quint64>(letto), std::bit_cast<quint64>(atteso));
    }

    // What the XML parser itself takes or refuses, through the bytes and
    // through the text alike.
    void sintassi_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("chiave");  // "descrizione" of the first line, or "note"
        QTest::addColumn<QVariant>("atteso"); // invalid: no payload
        const auto descrizione = [](const char *dentro) {
            return minima(generaliTD01(), s("<DettaglioLinee>") + s(dentro) + s("</DettaglioLinee>"), {}, s("p:"))
                .toUtf8();
        };
        const auto dichiarata = [&](const char *dichiarazione) {
            return descrizione("<Descrizione>X</Descrizione>").replace("<?xml version=\"1.0\"?>", dichiarazione);
        };
        const QString d = s("descrizione");
        QTest::newRow("undeclared prefix on an element")
            << descrizione("<q:Descrizione>X</q:Descrizione>") << d << QVariant(s("X"));
        QTest::newRow("undeclared prefix on an attribute")
            << descrizione("<Descrizione q:a=\"1\">X</Descrizione>") << d << QVariant(s("X"));
        QTest::newRow("CDATA joins the text around it")
            << descrizione("<Descrizione>a <![CDATA[<b> & c]]> d</Descrizione>") << d << QVariant(s("a <b> & c d"));
        QTest::newRow("character references")
            << descrizione("<Descrizione>&#232;&#x20AC;&#65;</Descrizione>") << d << QVariant(s("è€A"));
        QTest::newRow("predefined entities")
            << descrizione("<Descrizione>&lt;&gt;&amp;&quot;&apos;</Descrizione>") << d << QVariant(s("<>&\"'"));
        QTest::newRow("carriage return by reference kept")
            << descrizione("<Descrizione>a&#13;b</Descrizione>") << d << QVariant(s("a\rb"));
        QTest::newRow("line ends become line feeds")
            << descrizione("<Descrizione>a\r\nb\rc</Descrizione>") << d << QVariant(s("a\nb\nc"));
        QTest::newRow("line ends in CDATA become line feeds")
            << descrizione("<Descrizione><![CDATA[a\r\nb\rc]]></Descrizione>") << d << QVariant(s("a\nb\nc"));
        QTest::newRow("text starting with U+FEFF")
            << descrizione("<Descrizione>\xef\xbb\xbfX</Descrizione>") << d << QVariant(QChar(0xFEFF) + s("X"));
        QTest::newRow("number starting with U+FEFF")
            << descrizione("<Descrizione>X</Descrizione><PrezzoUnitario>\xef\xbb\xbf"
                           "1.00</PrezzoUnitario>")
            << d << QVariant();
        QTest::newRow("unknown entity") << descrizione("<Descrizione>&euro;</Descrizione>") << d << QVariant();
        QTest::newRow("DOCTYPE with an internal subset")
            << descrizione("<Descrizione>X</Descrizione>")
                   .replace("<p:FatturaElettronica",
                            "<!DOCTYPE p:FatturaElettronica [<!ELEMENT x ANY>]><p:FatturaElettronica")
            << d << QVariant();
        QTest::newRow("content after the root")
            << descrizione("<Descrizione>X</Descrizione>")
                   .replace("</p:FatturaElettronica>", "</p:FatturaElettronica><x/></p:FatturaElettronica>")
            << d << QVariant();
        QTest::newRow("name of two prefixes") << descrizione("<a:b:Descrizione>X</a:b:Descrizione>") << d << QVariant();
        QTest::newRow("name starting with a colon") << descrizione("<:Descrizione>X</:Descrizione>") << d << QVariant();
        QTest::newRow("name with a character XML 1.0 names lack")
            << descrizione("<Descrizione>X</Descrizione><Nota€>Y</Nota€>") << d << QVariant();
        QTest::newRow("attribute name with a character no name has")
            << descrizione("<Descrizione a{=\"1\">X</Descrizione>") << d << QVariant();
        QTest::newRow("processing instruction target with a colon")
            << descrizione("<?a:b x?><Descrizione>X</Descrizione>") << d << QVariant();
        QTest::newRow("processing instruction and comment")
            << descrizione("<?a b?><Descrizione>X<!-- y --></Descrizione>") << d << QVariant(s("X"));
        QTest::newRow("version 1.1") << dichiarata("<?xml version=\"1.1\"?>") << d << QVariant();
        QTest::newRow("version not first")
            << dichiarata("<?xml encoding=\"UTF-8\" version=\"1.0\"?>") << d << QVariant();
        QTest::newRow("standalone before the encoding")
            << dichiarata("<?xml version=\"1.0\" standalone=\"yes\" encoding=\"UTF-8\"?>") << d << QVariant();
        QTest::newRow("standalone and blanks")
            << dichiarata("<?xml version = '1.0'  encoding='UTF-8'\tstandalone=\"no\" ?>") << d << QVariant(s("X"));
        QTest::newRow("pseudo-attributes not apart")
            << dichiarata("<?xml version=\"1.0\"encoding=\"UTF-8\"?>") << d << QVariant();
        QTest::newRow("attachment hidden in a comment")
            << conCorpo(allegati(s("<!-- <Attachment>") + base64Lungo() + s("</Attachment> -->")),
                        s("<Causale>c</Causale>"))
            << s("note") << QVariant(s("c"));
        // Past libxml2's own cap on a single text, within the file's.
        QTest::newRow("text of 11 MB") << conCorpo({},
                                                   s("<Causale>") + QString(11 * 1024 * 1024, u'x') + s("</Causale>"))
                                       << s("note") << QVariant(QString(11 * 1024 * 1024, u'x'));
    }
    void sintassi()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, chiave);
        QFETCH(QVariant, atteso);
        const auto daByte = lettore().payloadDaBytes(bytes);
        const auto daTesto = lettore().payloadDaXml(QString::fromUtf8(bytes));
        QCOMPARE(bool(daByte), atteso.isValid());
        QCOMPARE(bool(daTesto), atteso.isValid());
        if (!daByte)
            return;
        QCOMPARE(*daTesto, *daByte);
        const QVariant letto = chiave == QLatin1String("note") ? daByte->value(chiave) : prima(*daByte).value(chiave);
        QCOMPARE(letto, atteso);
    }

    void insiemeSuPiuThread()
    {
        // Each reading has a parser of its own: readings on several threads
        // at once give what one alone gives, refusals included.
        const QList<QByteArray> file{
            fixture("fattura_prefisso_p.xml"),
            conCorpo(allegati(base64Lungo())),
            fixture("fattura_iso88591.xml"),
            fixture("fattura_windows1252.xml"),
            fixture("doctype_entita.xml"),
            conCorpo({}, s("<Causale>") + s("<X>").repeated(40) + s("</X>").repeated(40) + s("</Causale>"))};
        std::vector<std::optional<QVariantMap>> attesi;
        for (const QByteArray &f : file)
            attesi.push_back(lettore().payloadDaBytes(f));
        std::atomic<int> diversi{0};
        std::vector<std::thread> lettori;
        for (int t = 0; t < 8; ++t)
            lettori.emplace_back([&] {
                for (int giro = 0; giro < 25; ++giro)
                    for (qsizetype k = 0; k < file.size(); ++k)
                        if (lettore().payloadDaBytes(file[k]) != attesi[std::size_t(k)])
                            ++diversi;
            });
        for (std::thread &t : lettori)
            t.join();
        QCOMPARE(diversi.load(), 0);
    }

    void testoSenzaRitaglio()
    {
        // A text the cut cannot take (its root has another name) is parsed
        // whole; the bytes of the same file hold no invoice.
        const QString xml = minima(generaliTD01())
                                .replace(s("FatturaElettronica "), s("Documento "))
                                .replace(s("</FatturaElettronica>"), s("</Documento>"));
        QVERIFY(!FatturaXmlImportService::_ritagliaFattura(xml.toUtf8()));
        QVERIFY(lettore().payloadDaXml(xml));
        QVERIFY(!lettore().payloadDaBytes(xml.toUtf8()));
    }

    void ritaglio_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("atteso"); // null: nothing
        const QByteArray corpo("<p:FatturaElettronica versione=\"1\"><a/></p:FatturaElettronica>");
        QTest::newRow("prefix, text around") << QByteArray("xx" + corpo + "yy") << corpo;
        QTest::newRow("tab after the name") << QByteArray("<FatturaElettronica\t><a/></FatturaElettronica >")
                                            << QByteArray("<FatturaElettronica\t><a/></FatturaElettronica >");
        QTest::newRow("declaration kept")
            << QByteArray("\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n" + corpo)
            << QByteArray("<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n" + corpo);
        QTest::newRow("stylesheet instruction is not a declaration")
            << QByteArray("<?xml-stylesheet href=\"a.xsl\"?>" + corpo) << corpo;
        QTest::newRow("declaration cut off by binary data")
            << QByteArray("<?xml version=\"1.0\"?>\x04\x82" + corpo) << corpo;
        QTest::newRow("header tag is not the root")
            << QByteArray("<FatturaElettronicaHeader></FatturaElettronicaHeader>") << QByteArray();
        QTest::newRow("empty prefix") << QByteArray("<:FatturaElettronica ></:FatturaElettronica>") << QByteArray();
        QTest::newRow("end before start") << QByteArray("</FatturaElettronica><FatturaElettronica >") << QByteArray();
        QTest::newRow("last end tag taken")
            << QByteArray("<FatturaElettronica ></FatturaElettronica>x</FatturaElettronica>")
            << QByteArray("<FatturaElettronica ></FatturaElettronica>x</FatturaElettronica>");
        QTest::newRow("DOCTYPE before the root") << QByteArray("<!DOCTYPE x>" + corpo) << QByteArray();
        QTest::newRow("chunk header inside") << QByteArray(corpo).insert(40, "\x04\x82\x10\x00") << QByteArray();
    }
    void ritaglio()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, atteso);
        const auto cut = FatturaXmlImportService::_ritagliaFattura(bytes);
        QCOMPARE(bool(cut), !atteso.isNull());
        if (cut)
            QCOMPARE(*cut, atteso);
    }

    void limiti_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Limiti>("limiti");
        QTest::addColumn<bool>("letta");
        const QByteArray voci = fixture("quattro_voci.zip"); // 3 x 3000 bytes, then a 4857-byte invoice
        const QByteArray xml = fixture("fattura_prefisso_p.xml");
        Limiti l;
        l.vociZip = 3;
        QTest::newRow("more entries than allowed") << voci << l << false;
        l.vociZip = 4;
        QTest::newRow("entries within the cap") << voci << l << true;
        l = Limiti();
        l.byteVoceZip = 4856;
        QTest::newRow("invoice entry one byte past the entry cap") << voci << l << false;
        l.byteVoceZip = 4857;
        QTest::newRow("invoice entry at the entry cap") << voci << l << true;
        l = Limiti();
        l.byteTotaliZip = 9000 + 4857 - 1;
        QTest::newRow("archive one byte past the total cap") << voci << l << false;
        l.byteTotaliZip = 9000 + 4857;
        QTest::newRow("archive at the total cap") << voci << l << true;
        l = Limiti();
        l.byteFile = xml.size() - 1;
        QTest::newRow("file one byte past the cap") << xml << l << false;
        l.byteFile = xml.size();
        QTest::newRow("file at the cap") << xml << l << true;
        l = Limiti();
        l.profonditaXml = 5;
        QTest::newRow("nesting past the cap") << xml << l << false;
        l.profonditaXml = 6;
        QTest::newRow("nesting at the cap") << xml << l << true;
    }
    void limiti()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(Limiti, limiti);
        QFETCH(bool, letta);
        QCOMPARE(bool(FatturaXmlImportService(limiti).payloadDaBytes(bytes)), letta);
    }

    // A zip of three good invoices and one file of each kind that cannot be
    // read: the three are read, and every other file is named with its own
    // reason; nothing is left out without a word.
    void ogniFileDellArchivioDetto_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("motivo");
        QTest::newRow("cut in half") << s("fattura_4.xml") << s("il file è incompleto");
        QTest::newRow("broken tag") << s("tag_rotto.xml") << s("il testo XML non è valido");
        QTest::newRow("damaged envelope") << s("firmata.xml.p7m") << s("la busta firmata (.p7m) è danneggiata");
        QTest::newRow("18 MB entry") << s("grande.xml") << s("supera i 16 MB");
        QTest::newRow("nested archive") << s("interno.zip") << s("è un archivio dentro l'archivio");
        QTest::newRow("encrypted") << s("cifrata.xml") << s("è protetto da password");
        QTest::newRow("not an invoice") << s("leggimi.txt") << s("non contiene una fattura elettronica");
    }
    void ogniFileDellArchivioDetto()
    {
        QFETCH(QString, nome);
        QFETCH(QString, motivo);
        const CorpiFatturaPa letti = lettore().leggiFile(fixture("fatture_e_voci_difettose.zip"));
        QStringList numeri;
        for (const QVariantMap &p : letti.corpi)
            numeri << p.value(s("numero")).toString();
        QCOMPARE(numeri, (QStringList{s("FPR 1/24"), s("FPR 2/24"), s("FPR 3/24")}));
        QCOMPARE(letti.nonLetti.size(), 7);
        const QStringList suoi =
            letti.nonLetti.filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(nome) + s(": ")));
        QCOMPARE(suoi.size(), 1);
        QVERIFY2(suoi.first().startsWith(nome + s(": ") + motivo), qPrintable(suoi.first()));
        QVERIFY(letti.motivo.isEmpty());
    }

    // A file read whole that gives nothing says why, each reason its own.
    void motivoDiUnFileSolo_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("motivo");
        const QByteArray base = fixture("fattura_prefisso_p.xml");
        const QByteArray busta = fixture("fattura_firmata.p7m");
        QTest::newRow("cut in half") << base.left(base.size() / 2) << s("il file è incompleto");
        QTest::newRow("broken tag") << QByteArray(base).replace("<Numero>", "<Numero")
                                    << s("il testo XML non è valido");
        QTest::newRow("a body without its data")
            << fixture("due_corpi_secondo_senza_tipo.xml") << s("non contiene una fattura elettronica leggibile");
        QTest::newRow("damaged envelope")
            << busta.left(64) + QByteArray(2000, '\x07') << s("la busta firmata (.p7m) è danneggiata");
        QTest::newRow("DOCTYPE") << conDoctype(base) << s("contiene una dichiarazione DOCTYPE");
        QTest::newRow("not an invoice") << QByteArray("Fatture di marzo.") << s("non contiene una fattura elettronica");
        QTest::newRow("too many files in a zip") << QByteArray() << s("L'archivio contiene più di");
    }
    void motivoDiUnFileSolo()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, motivo);
        Limiti l;
        if (bytes.isEmpty()) {
            bytes = fixture("fatture_e_voci_difettose.zip");
            l.vociZip = 3;
        }
        const CorpiFatturaPa letti = FatturaXmlImportService(l).leggiFile(bytes);
        QVERIFY(letti.corpi.isEmpty());
        QVERIFY(letti.nonLetti.isEmpty());
        QVERIFY2(letti.motivo.startsWith(motivo), qPrintable(letti.motivo));
    }
};

VT_TEST(XmlImportTest)
#include "tst_xml_import.moc"
