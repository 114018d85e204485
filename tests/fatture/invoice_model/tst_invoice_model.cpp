// Invoice lines, totals, stamp duty and the invoice payload: the rules every
// producer and reader of an invoice shares.
#include "models/bollo_fattura.h"
#include "models/cliente_fattura.h"
#include "models/fattura_payload.h"
#include "models/riga_fattura.h"
#include "models/totali_fattura.h"
#include "models/type_error.h"
#include "test_registry.h"
#include "utils/arrotondamento.h"

#include <QTest>

using Righe = QList<RigaFattura>;
Q_DECLARE_METATYPE(RigaFattura)
Q_DECLARE_METATYPE(ClienteFattura)
Q_DECLARE_METATYPE(DatiFatturaPayload)

namespace {

RigaFattura riga(double quantita, double prezzo, double aliquota, std::optional<QString> natura = std::nullopt,
                 QString descrizione = QStringLiteral("Voce"))
{
    RigaFattura r;
    r.descrizione = descrizione;
    r.quantita = quantita;
    r.prezzoUnitario = prezzo;
    r.aliquota = aliquota;
    r.natura = natura;
    return r;
}

QString s(const char *t)
{
    return QString::fromUtf8(t);
}

QVariantMap cedente()
{
    return {{s("piva"), s("01234567890")},   {s("denominazione"), s("Studio Prova S.r.l.")},
            {s("regimeFiscale"), s("RF01")}, {s("indirizzo"), s("Via Roma 1")},
            {s("cap"), s("20100")},          {s("comune"), s("Milano")},
            {s("provincia"), s("MI")},       {s("nazione"), s("IT")}};
}

ClienteFattura cliente()
{
    return {.denominazione = s("  Cliente Esempio S.p.A. "),
            .piva = s(" 09876543210 "),
            .codiceFiscale = s("  "),
            .indirizzo = s("Corso Italia 10 "),
            .cap = s(" 10100"),
            .comune = s("Torino"),
            .provincia = s(" to "),
            .nazione = s(" it "),
            .codiceDestinatario = s(" ABC1234 "),
            .pec = std::nullopt};
}

QVariantMap cessionarioAtteso()
{
    return {{s("denominazione"), s("Cliente Esempio S.p.A.")},
            {s("piva"), s("09876543210")},
            {s("indirizzo"), s("Corso Italia 10")},
            {s("cap"), s("10100")},
            {s("comune"), s("Torino")},
            {s("provincia"), s("TO")},
            {s("nazione"), s("IT")},
            {s("codiceDestinatario"), s("ABC1234")}};
}

QVariantMap rata(const char *scadenza, double importo)
{
    QVariantMap m{{s("importo"), importo}};
    if (scadenza)
        m.insert(s("scadenza"), s(scadenza));
    return m;
}

// Where a stored value would differ, QVariant keeps the difference: compare
// key by key so a failure names the key.
void confrontaMappe(const QVariantMap &attuale, const QVariantMap &atteso, const QString &dove = {})
{
    QCOMPARE(attuale.keys(), atteso.keys());
    for (auto it = atteso.begin(); it != atteso.end(); ++it) {
        const QVariant a = attuale.value(it.key());
        if (it->metaType().id() == QMetaType::QVariantMap) {
            confrontaMappe(a.toMap(), it->toMap(), dove + u'.' + it.key());
            if (QTest::currentTestFailed())
                return;
            continue;
        }
        QVERIFY2(a == *it && a.metaType() == it->metaType(),
                 qPrintable(dove + u'.' + it.key() + u' ' + a.toString() + QStringLiteral(" != ") + it->toString()));
    }
}

} // namespace

class InvoiceModelTest : public QObject {
    Q_OBJECT

private slots:
    void arrotondamento_data()
    {
        QTest::addColumn<double>("valore");
        QTest::addColumn<double>("atteso");
        QTest::newRow("1.005 is stored below the half") << 1.005 << 1.00;
        QTest::newRow("2.675 times 100 is exactly 267.5") << 2.675 << 2.68;
        QTest::newRow("negative half goes away from zero") << -2.675 << -2.68;
        QTest::newRow("exact half") << 0.125 << 0.13;
        QTest::newRow("already cents") << 19.99 << 19.99;
        QTest::newRow("3 x 0.335 is just above 1.005") << 3 * 0.335 << 1.01;
        QTest::newRow("VAT of 0.14 at 22%") << 0.14 * 22 / 100 << 0.03;
    }
    void arrotondamento()
    {
        QFETCH(double, valore);
        QFETCH(double, atteso);
        const double r = arrotondaCentesimi(valore);
        QVERIFY2(r == atteso, qPrintable(QString::number(r, 'g', 17)));
    }

    void importoRiga()
    {
        QCOMPARE(riga(3, 0.335, 22).imponibile(), 1.01);
        QCOMPARE(riga(1, 1.005, 22).imponibile(), 1.00);
    }

    void totali_data()
    {
        QTest::addColumn<Righe>("righe");
        QTest::addColumn<double>("imponibile");
        QTest::addColumn<double>("imposta");
        QTest::addColumn<double>("totale");
        QTest::newRow("two rates") << Righe{riga(1, 100, 22), riga(1, 50, 10)} << 150.0 << 27.0 << 177.0;
        QTest::newRow("VAT once per rate, not per line")
            << Righe{riga(1, 0.07, 22), riga(1, 0.07, 22)} << 0.14 << 0.03 << 0.17;
        QTest::newRow("two halves at 22%") << Righe{riga(1, 0.50, 22), riga(1, 0.50, 22)} << 1.0 << 0.22 << 1.22;
        QTest::newRow("lines rounded before summing")
            << Righe{riga(3, 0.335, 22), riga(1, 1.005, 22)} << 2.01 << 0.44 << 2.45;
        QTest::newRow("rates interleaved")
            << Righe{riga(1, 10, 22), riga(1, 80, 0, s("N2.2")), riga(2, 5, 22)} << 100.0 << 4.4 << 104.4;
        QTest::newRow("no lines") << Righe{} << 0.0 << 0.0 << 0.0;
    }
    void totali()
    {
        QFETCH(Righe, righe);
        QFETCH(double, imponibile);
        QFETCH(double, imposta);
        QFETCH(double, totale);
        const TotaliFattura t = TotaliFattura::da(righe);
        QVERIFY2(t.imponibile == imponibile, qPrintable(QString::number(t.imponibile, 'g', 17)));
        QVERIFY2(t.imposta == imposta, qPrintable(QString::number(t.imposta, 'g', 17)));
        QVERIFY2(t.totale() == totale, qPrintable(QString::number(t.totale(), 'g', 17)));
    }

    void naturaBollo_data()
    {
        QTest::addColumn<QString>("natura");
        QTest::addColumn<bool>("conta");
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("N1") << s("N1") << true;
        QTest::newRow("N2") << s("N2") << true;
        QTest::newRow("n2.1 typed in lower case") << s(" n2.1 ") << true;
        QTest::newRow("N2.2") << s("N2.2") << true;
        QTest::newRow("N3.2") << s("N3.2") << false;
        QTest::newRow("N4") << s("N4") << true;
        QTest::newRow("N5") << s("N5") << true;
        QTest::newRow("N6.3") << s("N6.3") << false;
        QTest::newRow("N7") << s("N7") << false;
        QTest::newRow("other text") << s("esente") << false;
    }
    void naturaBollo()
    {
        QFETCH(QString, natura);
        QFETCH(bool, conta);
        QCOMPARE(naturaScontaBollo(natura), conta);
    }

    void bollo_data()
    {
        QTest::addColumn<Righe>("righe");
        QTest::addColumn<QString>("regime");
        QTest::addColumn<double>("base");
        QTest::addColumn<bool>("dovuto");
        QTest::newRow("flat rate, rate 0 without natura") << Righe{riga(1, 80, 0)} << s("RF19") << 80.0 << true;
        QTest::newRow("ordinary, empty natura counts too") << Righe{riga(1, 80, 0)} << s("RF01") << 80.0 << true;
        QTest::newRow("no profile yet") << Righe{riga(1, 80, 0)} << QString() << 80.0 << true;
        QTest::newRow("N3.2 does not count") << Righe{riga(1, 100, 0, s("N3.2"))} << s("RF01") << 0.0 << false;
        QTest::newRow("N6.3 does not count") << Righe{riga(1, 100, 0, s("N6.3"))} << s("RF01") << 0.0 << false;
        QTest::newRow("N7 does not count") << Righe{riga(1, 100, 0, s("N7"))} << s("RF01") << 0.0 << false;
        QTest::newRow("n2.1 in lower case counts") << Righe{riga(1, 100, 0, s("n2.1"))} << s("RF01") << 100.0 << true;
        QTest::newRow("N1 lines stay out") << Righe{riga(1, 100, 0, s("N1"))} << s("RF19") << 0.0 << false;
        QTest::newRow("base 77.47 owes nothing") << Righe{riga(1, 77.47, 0, s("N2.2"))} << s("RF19") << 77.47 << false;
        QTest::newRow("base 77.48 owes the duty") << Righe{riga(1, 77.48, 0, s("N2.2"))} << s("RF19") << 77.48 << true;
        QTest::newRow("sum of small lines passes the threshold")
            << Righe{riga(1, 40, 0, s("N4")), riga(1, 37.48, 0, s("N5"))} << s("RF01") << 77.48 << true;
        QTest::newRow("a line at 22% with N2.2 does not count")
            << Righe{riga(1, 100, 22, s("N2.2"))} << s("RF19") << 0.0 << false;
        QTest::newRow("refund line does not raise the base")
            << Righe{riga(1, 77.47, 0, s("N2.2")), RigaFattura::rimborsoBollo()} << s("RF19") << 77.47 << false;
        QTest::newRow("refund line alongside a due duty")
            << Righe{riga(1, 100, 0), RigaFattura::rimborsoBollo()} << s("RF19") << 100.0 << true;
        QTest::newRow("regime code in lower case") << Righe{riga(1, 100, 0)} << s("rf19") << 100.0 << true;
        QTest::newRow("line amounts rounded first")
            << Righe{riga(3, 0.335, 0), riga(1, 76.465, 0)} << s("RF19") << 77.48 << true;
    }
    void bollo()
    {
        QFETCH(Righe, righe);
        QFETCH(QString, regime);
        QFETCH(double, base);
        QFETCH(bool, dovuto);
        const double b = baseBollo(righe, regime);
        QVERIFY2(b == base, qPrintable(QString::number(b, 'g', 17)));
        QCOMPARE(bolloDovuto(righe, regime), dovuto);
    }

    void rigaRimborso_data()
    {
        QTest::addColumn<RigaFattura>("r");
        QTest::addColumn<bool>("riconosciuta");
        const RigaFattura rimborso = RigaFattura::rimborsoBollo();
        QTest::newRow("as built") << rimborso << true;
        RigaFattura spazi = rimborso;
        spazi.descrizione = u' ' + rimborso.descrizione + u' ';
        spazi.natura = s(" n1 ");
        QTest::newRow("trimmed, natura in lower case") << spazi << true;
        RigaFattura maiuscole = rimborso;
        maiuscole.descrizione = rimborso.descrizione.toUpper();
        QTest::newRow("description in another case") << maiuscole << false;
        RigaFattura conIva = rimborso;
        conIva.aliquota = 22;
        QTest::newRow("with VAT") << conIva << false;
        RigaFattura senzaNatura = rimborso;
        senzaNatura.natura.reset();
        QTest::newRow("without natura") << senzaNatura << false;
    }
    void rigaRimborso()
    {
        QFETCH(RigaFattura, r);
        QFETCH(bool, riconosciuta);
        QCOMPARE(r.eRimborsoBollo(), riconosciuta);
        const RigaFattura rimborso = RigaFattura::rimborsoBollo();
        QCOMPARE(rimborso.descrizione, s("Rimborso imposta di bollo assolta virtualmente"));
        QCOMPARE(rimborso.imponibile(), 2.00);
        QVERIFY(!rimborso.codice);
    }

    void cessionario_data()
    {
        QTest::addColumn<ClienteFattura>("c");
        QTest::addColumn<QVariantMap>("atteso");
        QTest::newRow("trimmed and upper-cased, blank keys left out") << cliente() << cessionarioAtteso();
        ClienteFattura estero = cliente();
        estero.nazione = s(" de ");
        estero.codiceDestinatario = s("   ");
        estero.piva = s("");
        estero.pec = s(" amm@pec.esempio.de ");
        QVariantMap attesoEstero = cessionarioAtteso();
        attesoEstero[s("nazione")] = s("DE");
        attesoEstero[s("codiceDestinatario")] = s("0000000");
        attesoEstero.remove(s("piva"));
        attesoEstero[s("pec")] = s("amm@pec.esempio.de");
        QTest::newRow("foreign customer, blank code and VAT number") << estero << attesoEstero;
        ClienteFattura greco = cliente();
        greco.nazione = s(" el ");
        QVariantMap attesoGreco = cessionarioAtteso();
        attesoGreco[s("nazione")] = s("GR");
        QTest::newRow("Greece by its VIES prefix") << greco << attesoGreco;
        ClienteFattura vuoto;
        QTest::newRow("empty customer")
            << vuoto
            << QVariantMap{{s("denominazione"), QString()}, {s("indirizzo"), QString()},  {s("cap"), QString()},
                           {s("comune"), QString()},        {s("provincia"), QString()},  {s("nazione"), s("IT")},
                           {s("codiceDestinatario"), s("0000000")}};
    }
    void cessionario()
    {
        QFETCH(ClienteFattura, c);
        QFETCH(QVariantMap, atteso);
        confrontaMappe(c.toCessionario(), atteso);
    }

    void payload_data()
    {
        QTest::addColumn<DatiFatturaPayload>("dati");
        QTest::addColumn<QVariantMap>("atteso");

        RigaFattura consulenza = riga(2, 150, 22, std::nullopt, s(" Consulenza "));
        consulenza.codice = s(" P0001 ");
        RigaFattura esente = riga(1, 80, 0, s(" n2.2 "), s("Prestazione esente"));
        esente.codice = s("  ");

        DatiFatturaPayload fattura{
            .cedente = cedente(),
            .cliente = cliente(),
            // Just after midnight in Rome, still the previous day in UTC: the local day is written.
            .data = QDateTime(QDate(2024, 3, 5), QTime(0, 30)),
            .numero = s("12"),
            .progressivo = 12,
            .tipoDocumento = s("TD01"),
            .righe = {consulenza, esente},
            .modalitaPagamento = s("MP05"),
            .iban = s(" IT60X0542811101000000123456 "),
            .beneficiario = s(" Studio Prova S.r.l. "),
            .rate = {},
            .senzaDatiPagamento = std::nullopt,
            .note = s("  Acconto di marzo  "),
            .numeroFatturaCollegata = s("   "),
            .dataFatturaCollegata = std::nullopt,
        };
        const QVariantList righe{
            QVariantMap{{s("descrizione"), s("Consulenza")},
                        {s("quantita"), 2.0},
                        {s("prezzoUnitario"), 150.0},
                        {s("aliquota"), 22.0},
                        {s("codice"), s("P0001")}},
            QVariantMap{{s("descrizione"), s("Prestazione esente")},
                        {s("quantita"), 1.0},
                        {s("prezzoUnitario"), 80.0},
                        {s("aliquota"), 0.0},
                        {s("natura"), s("n2.2")}},
        };
        QVariantMap pagamento{{s("modalita"), s("MP05")},
                              {s("condizioni"), s("TP02")},
                              {s("iban"), s("IT60X0542811101000000123456")},
                              {s("beneficiario"), s("Studio Prova S.r.l.")}};
        const QVariantMap base{{s("progressivo"), qint64(12)},
                               {s("numero"), s("12")},
                               {s("data"), s("2024-03-05")},
                               {s("tipoDocumento"), s("TD01")},
                               {s("divisa"), s("EUR")},
                               {s("cedente"), cedente()},
                               {s("cessionario"), cessionarioAtteso()},
                               {s("righe"), righe},
                               {s("pagamento"), pagamento},
                               {s("note"), s("Acconto di marzo")}};
        QTest::newRow("invoice without instalments") << fattura << base;

        DatiFatturaPayload unaRata = fattura;
        unaRata.rate = {{{s("scadenza"), QDateTime(QDate(2024, 4, 30), QTime(23, 59))}, {s("importo"), 380.0}}};
        QVariantMap attesoUna = base;
        QVariantMap pagamentoUna = pagamento;
        pagamentoUna[s("rate")] = QVariantList{rata("2024-04-30", 380.0)};
        attesoUna[s("pagamento")] = pagamentoUna;
        QTest::newRow("one instalment keeps TP02") << unaRata << attesoUna;

        DatiFatturaPayload treRate = fattura;
        treRate.rate = {{{s("scadenza"), QDateTime(QDate(2024, 4, 30), QTime())}, {s("importo"), 100}},
                        {{s("scadenza"), s("2024-05-31")}, {s("importo"), 100.5}},
                        {{s("scadenza"), QDate(2024, 6, 30)}}};
        treRate.note = s("   ");
        QVariantMap attesoTre = base;
        attesoTre.remove(s("note"));
        QVariantMap pagamentoTre = pagamento;
        pagamentoTre[s("condizioni")] = s("TP01");
        pagamentoTre[s("rate")] =
            QVariantList{rata("2024-04-30", 100.0), rata(nullptr, 100.5), rata("2024-06-30", 0.0)};
        attesoTre[s("pagamento")] = pagamentoTre;
        QTest::newRow("three instalments, a text due date and a missing amount") << treRate << attesoTre;

        DatiFatturaPayload nota = fattura;
        nota.tipoDocumento = s("TD04");
        nota.numero = s("3/NC");
        nota.progressivo = 0;
        nota.iban.clear();
        nota.beneficiario.clear();
        nota.senzaDatiPagamento = true;
        nota.note.clear();
        nota.numeroFatturaCollegata = s(" 12 ");
        nota.dataFatturaCollegata = QDateTime(QDate(2024, 3, 5), QTime(0, 30));
        QVariantMap attesoNota = base;
        attesoNota[s("tipoDocumento")] = s("TD04");
        attesoNota[s("numero")] = s("3/NC");
        attesoNota[s("progressivo")] = qint64(0);
        attesoNota.remove(s("note"));
        attesoNota[s("pagamento")] = QVariantMap{
            {s("modalita"), s("MP05")}, {s("condizioni"), s("TP02")}, {s("senzaDatiPagamento"), true}};
        attesoNota[s("fatturaCollegata")] = QVariantMap{{s("numero"), s("12")}, {s("data"), s("2024-03-05")}};
        QTest::newRow("credit note") << nota << attesoNota;

        DatiFatturaPayload notaSenzaData = nota;
        notaSenzaData.dataFatturaCollegata.reset();
        QVariantMap attesoSenzaData = attesoNota;
        attesoSenzaData[s("fatturaCollegata")] = QVariantMap{{s("numero"), s("12")}};
        QTest::newRow("credit note, linked invoice without a date") << notaSenzaData << attesoSenzaData;
    }
    void payload()
    {
        QFETCH(DatiFatturaPayload, dati);
        QFETCH(QVariantMap, atteso);
        const QVariantMap p = buildFatturaPayload(dati);
        confrontaMappe(p, atteso);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(p.value(s("righe")), atteso.value(s("righe")));
    }

    void andataRitorno()
    {
        RigaFattura consulenza = riga(2, 150.5, 22, std::nullopt, s(" Consulenza "));
        consulenza.codice = s(" P0001 ");
        const Righe righe{consulenza, riga(1, 80, 0, s("N2.2")), RigaFattura::rimborsoBollo()};
        DatiFatturaPayload dati;
        dati.cedente = cedente();
        dati.cliente = cliente();
        dati.data = QDateTime(QDate(2024, 1, 2), QTime(9, 0));
        dati.numero = s("1");
        dati.progressivo = 1;
        dati.tipoDocumento = s("TD01");
        dati.righe = righe;
        const QVariantMap p = buildFatturaPayload(dati);

        Righe attese = righe;
        attese[0].descrizione = s("Consulenza");
        attese[0].codice = s("P0001");
        QCOMPARE(righeDaPayload(p), attese);
        QVERIFY(righeDaPayload(p).last().eRimborsoBollo());
        QCOMPARE(TotaliFattura::da(righeDaPayload(p)).totale(), TotaliFattura::da(righe).totale());

        const ClienteFattura atteso{.denominazione = s("Cliente Esempio S.p.A."),
                                    .piva = s("09876543210"),
                                    .codiceFiscale = std::nullopt,
                                    .indirizzo = s("Corso Italia 10"),
                                    .cap = s("10100"),
                                    .comune = s("Torino"),
                                    .provincia = s("TO"),
                                    .nazione = s("IT"),
                                    .codiceDestinatario = s("ABC1234"),
                                    .pec = std::nullopt};
        QCOMPARE(clienteDaPayload(p), atteso);
    }

    void letturaRighe_data()
    {
        QTest::addColumn<QVariantMap>("payload");
        QTest::addColumn<Righe>("attese");
        QTest::addColumn<bool>("fallisce");
        QTest::newRow("no lines key") << QVariantMap{} << Righe{} << false;
        QTest::newRow("null lines") << QVariantMap{{s("righe"), QVariant()}} << Righe{} << false;
        RigaFattura soloA;
        soloA.descrizione = s("A");
        QTest::newRow("description only takes the defaults")
            << QVariantMap{{s("righe"), QVariantList{QVariantMap{{s("descrizione"), s("A")}}}}} << Righe{soloA}
            << false;
        RigaFattura intera = riga(3, 10, 4, s(" N2.1 "), s(" B "));
        intera.codice = s("X1");
        QTest::newRow("integers accepted, texts not trimmed")
            << QVariantMap{{s("righe"), QVariantList{QVariantMap{{s("descrizione"), s(" B ")},
                                                                 {s("quantita"), 3},
                                                                 {s("prezzoUnitario"), qint64(10)},
                                                                 {s("aliquota"), 4.0},
                                                                 {s("codice"), s("X1")},
                                                                 {s("natura"), s(" N2.1 ")}}}}}
            << Righe{intera} << false;
        QTest::newRow("a map read from a stored hash")
            << QVariantMap{{s("righe"), QVariantList{QVariantHash{{s("descrizione"), s("A")}}}}} << Righe{soloA}
            << false;
        QTest::newRow("quantity as text fails")
            << QVariantMap{{s("righe"), QVariantList{QVariantMap{{s("quantita"), s("2")}}}}} << Righe{} << true;
        QTest::newRow("rate as a boolean fails")
            << QVariantMap{{s("righe"), QVariantList{QVariantMap{{s("aliquota"), true}}}}} << Righe{} << true;
        QTest::newRow("lines not a list fails") << QVariantMap{{s("righe"), s("x")}} << Righe{} << true;
        QTest::newRow("line not a map fails") << QVariantMap{{s("righe"), QVariantList{s("x")}}} << Righe{} << true;
    }
    void letturaRighe()
    {
        QFETCH(QVariantMap, payload);
        QFETCH(Righe, attese);
        QFETCH(bool, fallisce);
        if (fallisce) {
            try {
                righeDaPayload(payload);
                QFAIL("a type error was expected");
            } catch (const TypeError &e) {
                QCOMPARE(e.code(), s("type-error"));
            }
            return;
        }
        QCOMPARE(righeDaPayload(payload), attese);
    }

    void letturaCliente()
    {
        const ClienteFattura vuoto = clienteDaPayload({});
        ClienteFattura atteso;
        atteso.nazione = s("IT");
        atteso.codiceDestinatario = s("0000000");
        QCOMPARE(vuoto, atteso);

        // The intermediary's answer carries only a few keys; texts are kept as they are.
        const ClienteFattura parziale = clienteDaPayload(
            {{s("cessionario"), QVariantMap{{s("denominazione"), s(" Rossi ")}, {s("pec"), s("a@pec.it")}}}});
        QCOMPARE(parziale.denominazione, s(" Rossi "));
        QCOMPARE(parziale.pec, std::optional<QString>(s("a@pec.it")));
        QVERIFY(!parziale.piva);
        QCOMPARE(parziale.codiceDestinatario, s("0000000"));

        QVERIFY_THROWS_EXCEPTION(TypeError, clienteDaPayload({{s("cessionario"), s("Rossi")}}));
    }

    void clienteGrecoTornaEL()
    {
        // Written "GR" in the payload, read back as the registry's "EL", so a
        // converted document keeps an EU customer.
        ClienteFattura greco;
        greco.denominazione = s("Alfa AE");
        greco.piva = s("094259216");
        greco.nazione = s("EL");
        const QVariantMap cessionario = greco.toCessionario();
        QCOMPARE(cessionario.value(s("nazione")), s("GR"));
        QCOMPARE(clienteDaPayload({{s("cessionario"), cessionario}}).nazione, s("EL"));
        QCOMPARE(clienteDaPayload({{s("cessionario"), QVariantMap{{s("nazione"), s(" gr ")}}}}).nazione, s("EL"));
        QCOMPARE(clienteDaPayload({{s("cessionario"), QVariantMap{{s("nazione"), s("DE")}}}}).nazione, s("DE"));
    }
};

VT_TEST(InvoiceModelTest)
#include "tst_invoice_model.moc"
