// The rules of incoming payments without a window: the stored record read
// and written, who may edit it, the sums, the typed amounts, the figures of
// an imported invoice and of a corrected receipt, the vending-sync texts and
// the partner offers.
#include "ambiente_incassi.h"
#include "test_registry.h"

#include "models/incasso.h"
#include "models/type_error.h"
#include "screens/cassa/corvela_sync_card.h"
#include "screens/cassa/incassi_screen.h"
#include "services/cassa/incassi_service.h"
#include "services/cassa/partner_conti_service.h"
#include "services/cassa/spesa_import_service.h"
#include "widgets/glass.h"

#include "store/document_store.h"
#include "store/fault_injecting_store.h"

#include <QBuffer>
#include <QImage>

using incassi_test::il;

namespace {

// Sets only the three fields that the modificabile rows vary. The amount, date and texts keep
// their defaults, so a row's verdict can rest on nothing but origin, source and the e-invoice
// flag.
Incasso incassoDi(std::optional<QString> origine, FonteIncasso fonte, bool importatoSdi)
{
    Incasso i;
    i.origine = std::move(origine);
    i.fonte = fonte;
    i.importatoSdi = importatoSdi;
    return i;
}

} // namespace

// Qt Test runs each private slot as a test, and one with a twin ending in _data once per row of
// that twin, fetching columns by name. A column name must therefore be spelled the same in
// addColumn and QFETCH. Tests that touch the store build their own Ambiente, while the partner
// service is a single shared instance and has to be reset by hand.
class RegoleIncassiTest : public QObject {
    Q_OBJECT

private slots:
    // Each row sets few keys, so the other columns check the fallbacks too: amount 0, source pos,
    // and the unknown date with dataNota false.
    void fromDoc_data()
    {
        QTest::addColumn<QVariantMap>("dati");
        QTest::addColumn<double>("importo");
        QTest::addColumn<int>("fonte");
        QTest::addColumn<bool>("dataNota");
        QTest::addColumn<QDateTime>("data");
        // The value that data holds when no date could be read. It goes with dataNota false, which
        // is how callers tell it from a real date.
        const QDateTime ignota = Incasso::dataIgnota();
        const int pos = int(FonteIncasso::pos);
        QTest::newRow("integer amount, timestamp, exact label")
            << QVariantMap{{"importo", qint64(50)}, {"fonte", "Contanti"}, {"data", il(2025, 3, 1, 9)}} << 50.0
            << int(FonteIncasso::contanti) << true << il(2025, 3, 1, 9);
        QTest::newRow("missing amount and source")
            << QVariantMap{{"data", il(2025, 3, 1)}} << 0.0 << pos << true << il(2025, 3, 1);
        QTest::newRow("null amount") << QVariantMap{{"importo", QVariant::fromValue(nullptr)}} << 0.0 << pos << false
                                     << ignota;
        // Labels match by exact case. An unknown label falls back to pos without an error, so a
        // misspelt source is not reported anywhere in the result.
        QTest::newRow("label in lower case reads as POS")
            << QVariantMap{{"fonte", "contanti"}} << 0.0 << pos << false << ignota;
        QTest::newRow("the chip's text is not a label")
            << QVariantMap{{"fonte", "Fattura SdI"}} << 0.0 << pos << false << ignota;
        QTest::newRow("vending label") << QVariantMap{{"fonte", "Corrispettivi Vending Machine"}} << 0.0
                                       << int(FonteIncasso::corrispettivoVending) << false << ignota;
        QTest::newRow("ISO date is local midnight")
            << QVariantMap{{"data", "2025-03-01"}} << 0.0 << pos << true << il(2025, 3, 1, 0);
        QTest::newRow("Italian date text is unreadable")
            << QVariantMap{{"data", "01/03/2025"}} << 0.0 << pos << false << ignota;
        // A number is not converted to a date. It gives the unknown date and no exception, unlike
        // a wrong type in the amount, which throws.
        QTest::newRow("an integer date is unreadable")
            << QVariantMap{{"data", qint64(1740787200000)}} << 0.0 << pos << false << ignota;
        // The integer 22 and the doubles are both accepted for the VAT figures. Only the amount of
        // 12.2 comes through, and it is not worked out again from 10.0 and 2.2.
        QTest::newRow("backend figures are read and dropped")
            << QVariantMap{{"importo", 12.2}, {"aliquota", 22}, {"imponibile", 10.0}, {"iva", 2.2}} << 12.2 << pos
            << false << ignota;
    }
    void fromDoc()
    {
        QFETCH(QVariantMap, dati);
        QFETCH(double, importo);
        QFETCH(int, fonte);
        QFETCH(bool, dataNota);
        QFETCH(QDateTime, data);
        // The id comes from the last segment of the document path, here x, and not from a field of
        // the data.
        const Incasso i = Incasso::fromDoc(DocumentSnapshot(QStringLiteral("users/u/incassi/x"), true, dati));
        QCOMPARE(i.id, QStringLiteral("x"));
        QCOMPARE(i.importo, importo);
        QCOMPARE(int(i.fonte), fonte);
        QCOMPARE(i.dataNota, dataNota);
        QCOMPARE(i.data, data);
        // No row sets importatoSdi, so this holds the default: a record without the flag does not
        // count as coming from an e-invoice.
        QVERIFY(!i.importatoSdi);
    }

    // The limit of the tolerance in fromDoc: an absent or null field takes its default, but a
    // present one of the wrong type throws TypeError instead of being read as 0 or false.
    void fromDocRifiutaTipiSbagliati_data()
    {
        QTest::addColumn<QVariantMap>("dati");
        QTest::newRow("text amount") << QVariantMap{{"importo", "cento"}};
        QTest::newRow("number as description") << QVariantMap{{"descrizione", 5}};
        QTest::newRow("text flag") << QVariantMap{{"importatoSdi", "true"}};
        // The VAT figure is type-checked even though the record does not keep it, so a bad value
        // there still stops the whole record from being read.
        QTest::newRow("text VAT of the backend") << QVariantMap{{"iva", "2,20"}};
    }
    void fromDocRifiutaTipiSbagliati()
    {
        QFETCH(QVariantMap, dati);
        QVERIFY_THROWS_EXCEPTION(TypeError, Incasso::fromMap(QStringLiteral("x"), dati));
    }

    void toMapScriveOgniChiave()
    {
        Incasso i;
        // The id is left out of the expected key set below: it belongs to the document path, and
        // fromMap takes it as a separate argument.
        i.id = QStringLiteral("non-scritto");
        i.importo = 80;
        i.fonte = FonteIncasso::bonifico;
        i.data = il(2026, 3, 3, 0);
        i.origine = QStringLiteral("manuale");
        const QVariantMap m = i.toMap();
        QCOMPARE(QSet<QString>(m.keyBegin(), m.keyEnd()),
                 (QSet<QString>{"importo", "fonte", "data", "descrizione", "numeroFattura", "importatoSdi", "origine",
                                "createdAt"}));
        QCOMPARE(m.value("fonte").toString(), QStringLiteral("Bonifico"));
        // Unset optional texts are written as explicit nulls, not left out, so the stored record
        // has the same eight keys whatever was filled in.
        QCOMPARE(m.value("descrizione").typeId(), int(QMetaType::Nullptr));
        QCOMPARE(m.value("numeroFattura").typeId(), int(QMetaType::Nullptr));
        // The creation time is a FieldValue placeholder, not a date taken from this device.
        QVERIFY(FieldValue::from(m.value("createdAt")));
        // An update must not touch the creation time. updatedAt takes the place of createdAt,
        // which is why both maps have the same size.
        const QVariantMap u = i.toUpdateMap();
        QVERIFY(!u.contains("createdAt"));
        QVERIFY(FieldValue::from(u.value("updatedAt")));
        QCOMPARE(u.size(), m.size());
        // The stored form reads back as the same record.
        const Incasso letto = Incasso::fromMap(QStringLiteral("y"), m);
        QCOMPARE(letto.fonte, FonteIncasso::bonifico);
        QCOMPARE(letto.data, i.data);
        QCOMPARE(letto.origine, QStringLiteral("manuale"));
        // Every label must lead back to its own source. Two sources sharing a label would fail
        // here, because fonteDa can return only one of them, and a saved record would come back
        // with the wrong source.
        for (auto it = etichetteFonte.cbegin(); it != etichetteFonte.cend(); ++it)
            QCOMPARE(Incasso::fonteDa(it.value()), std::optional<FonteIncasso>(it.key()));
    }

    // The rows pin down which test wins. A manual origin allows editing whatever the source and
    // flag, and an ai origin does so unless the source is vending. With no origin, or one such as
    // sync, an e-invoice record is locked.
    void modificabile_data()
    {
        QTest::addColumn<Incasso>("incasso");
        QTest::addColumn<bool>("atteso");
        QTest::newRow("manual, even from an e-invoice")
            << incassoDi(QStringLiteral("manuale"), FonteIncasso::sdi, true) << true;
        QTest::newRow("imported by the app") << incassoDi(QStringLiteral("ai"), FonteIncasso::sdi, true) << true;
        // The vending source outweighs the app's own origin: the same ai origin with the sdi
        // source, one row up, stays editable.
        QTest::newRow("app's record with the vending source")
            << incassoDi(QStringLiteral("ai"), FonteIncasso::corrispettivoVending, false) << false;
        QTest::newRow("vending receipt of the backend")
            << incassoDi(QStringLiteral("corrispettivo_vm"), FonteIncasso::pos, false) << false;
        QTest::newRow("Corvela import") << incassoDi(QStringLiteral("corvela"), FonteIncasso::contanti, false) << false;
        QTest::newRow("backend, no origin, not from an e-invoice")
            << incassoDi(std::nullopt, FonteIncasso::pos, false) << true;
        QTest::newRow("backend, no origin, from an e-invoice")
            << incassoDi(std::nullopt, FonteIncasso::sdi, true) << false;
        QTest::newRow("backend, other origin, from an e-invoice")
            << incassoDi(QStringLiteral("sync"), FonteIncasso::sdi, true) << false;
    }
    void modificabile()
    {
        QFETCH(Incasso, incasso);
        QFETCH(bool, atteso);
        QCOMPARE(incasso.modificabile(), atteso);
    }

    // Negative amounts are summed as they are: 10.5 + 20 - 0.5 gives 30.0. An empty list gives
    // exactly 0, since the fuzzy comparison of doubles leaves no tolerance around zero.
    void totale()
    {
        QCOMPARE(IncassiService::totale({}), 0.0);
        Incasso a, b, c;
        a.importo = 10.5;
        b.importo = 20;
        QCOMPARE(IncassiService::totale({a, b}), 30.5);
        c.importo = -0.5;
        QCOMPARE(IncassiService::totale({a, b, c}), 30.0);
    }

    // The id must be a single path segment, because a slash would split the document path. It
    // joins the VAT number without its country prefix, the year and the trimmed invoice number, so
    // equal inputs give an equal id. Here " 7/2026 " becomes 7-2026.
    void idImportatoUnSegmento()
    {
        QCOMPARE(
            IncassiService::idImportato(il(2026, 2, 20), QStringLiteral(" 7/2026 "), QStringLiteral("IT01234567890")),
            QStringLiteral("sdi_01234567890_2026_7-2026"));
        // With no VAT number an x stands in. The dots are dropped and the slash becomes a dash, so
        // "../.." shrinks to "-" and cannot act as a relative path.
        QCOMPARE(IncassiService::idImportato(il(2026, 2, 20), QStringLiteral("../.."), QString()),
                 QStringLiteral("sdi_x_2026_-"));
        // Without an invoice number the date in milliseconds fills the last part, so two
        // unnumbered invoices from one party still differ when their dates do.
        const QString senzaNumero = IncassiService::idImportato(il(2026, 2, 20), QString(), QStringLiteral("1"));
        QCOMPARE(senzaNumero, QStringLiteral("sdi_1_2026_") + QString::number(il(2026, 2, 20).toMSecsSinceEpoch()));
    }

    // Amounts are read the Italian way: points group thousands and the comma starts the decimals,
    // so "1.234,50" gives 1234.5. Zero is itself refused, which leaves 0 free to mark the refused
    // rows.
    void leggiImporto_data()
    {
        QTest::addColumn<QString>("testo");
        QTest::addColumn<double>("atteso"); // 0: refused
        QTest::newRow("comma decimals") << "12,5" << 12.5;
        QTest::newRow("thousands point and comma") << "1.234,50" << 1234.5;
        QTest::newRow("the sheet's own form") << "80,00" << 80.0;
        QTest::newRow("euro sign and blanks") << " 1 234,50 € " << 1234.5;
        QTest::newRow("zero") << "0" << 0.0;
        QTest::newRow("negative") << "-5" << 0.0;
        QTest::newRow("words") << "dieci" << 0.0;
        QTest::newRow("blank") << "  " << 0.0;
    }
    void leggiImporto()
    {
        QFETCH(QString, testo);
        QFETCH(double, atteso);
        const LetturaImporto l = IncassiScreen::_leggiImporto(testo);
        if (atteso == 0) {
            // A refusal carries no amount and always a message, so the caller has something to
            // show the user.
            QVERIFY(!l.importo);
            QVERIFY(!l.errore.isEmpty());
        } else {
            QCOMPARE(l.importo, std::optional<double>(atteso));
        }
        QCOMPARE(IncassiScreen::_testoImporto(80), QStringLiteral("80,00"));
    }

    // The balance is VAT on issued invoices less VAT on received ones. 220 - 300 gives -80,
    // labelled as credit and shown as 80 without the sign. A balance of 0 falls on the side to
    // pay.
    void riepilogoIva_data()
    {
        QTest::addColumn<double>("debito");
        QTest::addColumn<double>("credito");
        QTest::addColumn<QString>("etichetta");
        QTest::addColumn<double>("importo");
        QTest::newRow("credit") << 220.0 << 300.0 << "IVA a credito" << 80.0;
        QTest::newRow("equal sums are to pay") << 220.0 << 220.0 << "IVA da versare" << 0.0;
        QTest::newRow("to pay") << 300.0 << 220.0 << "IVA da versare" << 80.0;
    }
    void riepilogoIva()
    {
        QFETCH(double, debito);
        QFETCH(double, credito);
        QFETCH(QString, etichetta);
        QFETCH(double, importo);
        FatturaDoc e, r, nota;
        e.iva = debito;
        e.importo = 1000;
        r.emessa = false;
        r.iva = credito;
        r.importo = 500;
        // A negative zero, as negating a VAT of 0 would give. It must leave the balance and its
        // label as they were.
        nota.iva = -0.0;
        nota.importo = -100; // a credit note lowers the issued total
        Incasso v;
        v.fonte = FonteIncasso::corrispettivoVending;
        v.importo = 7;
        // Neither e nor nota sets emessa, so both count as issued by default: 1000 - 100 gives
        // 900. The received 500 is kept in its own sum and not subtracted.
        const RiepilogoIncassi s = IncassiScreen::_riepilogo({v, Incasso()}, {e, r, nota});
        QCOMPARE(s.corrispettivi, 7.0);
        QCOMPARE(s.inviate, 900.0);
        QCOMPARE(s.ricevute, 500.0);
        QCOMPARE(IncassiScreen::_etichettaIva(s.saldoIva()), etichetta);
        QCOMPARE(std::abs(s.saldoIva()), importo);
    }

    // Texts are compared to the character, including the no-break space that keeps an amount and
    // its euro sign on one line. Changing it to a plain space fails these checks.
    void testiDelloSchermo()
    {
        Incasso i;
        i.importo = 30;
        Incasso j = i;
        j.importo = 0.5;
        QCOMPARE(IncassiScreen::_vociTotale({i, j}), QStringLiteral("2 voci · 30,50\u00A0€"));
        QCOMPARE(IncassiScreen::_sottotitoloFatture({}), QStringLiteral("Importa o sincronizza le fatture"));
        QCOMPARE(IncassiScreen::_dataTile(i), QStringLiteral("data da indicare"));
        // The tile goes by this flag, so a date has to be set together with it. With the flag off
        // the tile asks for the date instead of showing the placeholder one.
        i.dataNota = true;
        i.data = il(2026, 3, 3);
        QCOMPARE(IncassiScreen::_dataTile(i), QStringLiteral("3 mar"));
        QCOMPARE(IncassiScreen::_vuotoFatture(true, 2026), QStringLiteral("nessuna fattura inviate nel 2026."));
        FatturaDoc f;
        f.data = il(2026, 2, 5);
        QCOMPARE(IncassiScreen::_titoloFattura(f), QStringLiteral("Fattura"));
        f.numero = QStringLiteral("12");
        f.imponibile = 100;
        QCOMPARE(IncassiScreen::_titoloFattura(f), QStringLiteral("Fattura 12"));
        QCOMPARE(IncassiScreen::_sottotitoloFattura(f), QStringLiteral("5 feb · n. 12 · imp. 100,00\u00A0€"));
        QCOMPARE(IncassiScreen::_testoFic({}),
                 QStringLiteral("Fatture in Cloud · Collegato. Sincronizzazione automatica "
                                "ogni notte."));
        QCOMPARE(IncassiScreen::_testoFic({{"lastSync", il(2026, 3, 9, 2, 5)}}),
                 QStringLiteral("Fatture in Cloud · Ultima sincro 9 mar 02:05 · auto ogni notte"));
    }

    // How the taxable amount is chosen: a given one other than 0 is used as it stands, otherwise
    // it is the total less VAT, 122 - 22 = 100, with a missing VAT counted as 0. The last row
    // keeps 90 although the subtraction would give 100.
    void imponibileDellaFattura_data()
    {
        QTest::addColumn<QVariantMap>("letto");
        QTest::addColumn<double>("imponibile");
        QTest::newRow("without taxable: total less VAT") << QVariantMap{{"importo", 122.0}, {"iva", 22.0}} << 100.0;
        QTest::newRow("total alone") << QVariantMap{{"importo", 122.0}} << 122.0;
        QTest::newRow("taxable 0 is not a taxable") << QVariantMap{{"importo", 122.0}, {"imponibile", 0.0}} << 122.0;
        QTest::newRow("taxable given") << QVariantMap{{"importo", 122.0}, {"imponibile", 90.0}, {"iva", 22.0}} << 90.0;
    }
    void imponibileDellaFattura()
    {
        QFETCH(QVariantMap, letto);
        QFETCH(double, imponibile);
        // A new environment for each row starts with an empty store, which the count of exactly
        // one record below depends on.
        incassi_test::Ambiente amb;
        // No profile: flat-rate, and the invoice counts as the user's own.
        const QString m = vt_test::await(IncassiScreen::_registraFattura(FatturaResult::fromMap(letto), std::nullopt));
        QCOMPARE(m, QStringLiteral("Fattura emessa importata: ") + euro2(imponibile));
        const auto incassi = amb.lista(QStringLiteral("incassi"));
        QCOMPARE(incassi.size(), 1);
        // The income recorded is the taxable amount and not the invoice total: for 122 with VAT of
        // 22 the record holds 100.
        QCOMPARE(incassi.first().get("importo").toDouble(), imponibile);
        QCOMPARE(incassi.first().get("origine").toString(), QStringLiteral("ai"));
        // In this case the invoice becomes an income record only. A second entry among the
        // invoices would show the same money in two places.
        QVERIFY(amb.lista(QStringLiteral("fatture")).isEmpty());
    }

    // An amount of 0 and an absent one are refused with the same message, and the refusal comes
    // before any write, so no empty record is left behind.
    void senzaImportoNonRegistra()
    {
        incassi_test::Ambiente amb;
        QCOMPARE(
            vt_test::errorOf(IncassiScreen::_registraFattura(FatturaResult::fromMap({{"importo", 0.0}}), std::nullopt)),
            QStringLiteral("Importo non rilevato dalla fattura"));
        QCOMPARE(vt_test::errorOf(IncassiScreen::_registraFattura(FatturaResult(), std::nullopt)),
                 QStringLiteral("Importo non rilevato dalla fattura"));
        QVERIFY(amb.lista(QStringLiteral("incassi")).isEmpty());
    }

    // When the user corrects the amount, VAT moves in proportion and the taxable part is what
    // remains: 12.20 to 24.40 doubles VAT from 2.20 to 4.40 and leaves 20.00. With no VAT read,
    // the whole amount is taxable.
    void scontrinoCorretto_data()
    {
        QTest::addColumn<QVariantMap>("letto");
        QTest::addColumn<double>("digitato");
        QTest::addColumn<double>("iva");
        QTest::addColumn<double>("imponibile");
        QTest::newRow("VAT follows a doubled amount")
            << QVariantMap{{"importo", 12.20}, {"iva", 2.20}} << 24.40 << 4.40 << 20.00;
        QTest::newRow("amount confirmed as read")
            << QVariantMap{{"importo", 12.20}, {"iva", 2.20}} << 12.20 << 2.20 << 10.00;
        QTest::newRow("no VAT read") << QVariantMap{{"importo", 10.0}} << 15.0 << 0.0 << 15.0;
    }
    void scontrinoCorretto()
    {
        QFETCH(QVariantMap, letto);
        QFETCH(double, digitato);
        QFETCH(double, iva);
        QFETCH(double, imponibile);
        const FatturaDoc f = IncassiScreen::spesaDa(SpesaResult::fromMap(letto), digitato, il(2026, 3, 1),
                                                    QStringLiteral("  Bar Sport "));
        QCOMPARE(f.iva, iva);
        QCOMPARE(f.imponibile, imponibile);
        QCOMPARE(f.importo, digitato);
        // A receipt is an expense, so it is filed as a received invoice, and it has no invoice
        // number.
        QVERIFY(!f.emessa);
        QVERIFY(!f.numero);
        QCOMPARE(f.controparteNome, QStringLiteral("Bar Sport"));
        // A name of blanks only is left unset, not stored as empty text. The reading here is empty
        // as well, so the typed amount alone is enough to build the document.
        QVERIFY(!IncassiScreen::spesaDa(SpesaResult(), 5, il(2026, 3, 1), QStringLiteral("  ")).controparteNome);
    }

    // Strictness differs by field: a numeric merchant is turned into the text 42, and a date that
    // is not ISO is just left unset, but an amount given as text throws.
    void risultatoScontrino()
    {
        const SpesaResult r = SpesaResult::fromMap(
            {{"importo", 12.2}, {"iva", 2.2}, {"data", "2026-02-28"}, {"esercente", 42}, {"imponibile", 10}});
        QCOMPARE(r.importo, std::optional<double>(12.2));
        QCOMPARE(r.data, std::optional<QDateTime>(il(2026, 2, 28, 0)));
        QCOMPARE(r.esercente, QStringLiteral("42"));
        QVERIFY(!SpesaResult::fromMap({{"data", "28/02/2026"}}).data);
        QVERIFY_THROWS_EXCEPTION(TypeError, SpesaResult::fromMap({{"importo", "12,20"}}));
    }

    void fotoPreparata()
    {
        QImage grande(3000, 1000, QImage::Format_RGB32);
        // A new QImage holds uninitialised pixels, so it is filled to give the encoder defined
        // content.
        grande.fill(Qt::white);
        QByteArray png;
        QBuffer b(&png);
        b.open(QIODevice::WriteOnly);
        grande.save(&b, "PNG");
        // The upper-case file name checks that the type is found regardless of case and that the
        // extension comes out in lower case.
        const PickedDoc d = SpesaImportService::_preparaFoto(QStringLiteral("SCONTRINO.PNG"), png);
        QCOMPARE(d.mimeType, QStringLiteral("image/png"));
        QCOMPARE(d.extension, QStringLiteral("png"));
        QImage letta;
        QVERIFY(letta.loadFromData(d.bytes));
        // The 3000 pixel width is brought down to 2000. The result still decodes, so the bytes
        // were encoded again and not cut.
        QCOMPARE(letta.width(), 2000);
        // Not an image: the bytes go as they are, typed by the name.
        const PickedDoc h = SpesaImportService::_preparaFoto(QStringLiteral("foto.heic"), QByteArray("xyz"));
        QCOMPARE(h.mimeType, QStringLiteral("image/jpeg"));
        QCOMPARE(h.extension, QStringLiteral("jpg"));
        QCOMPARE(h.bytes, QByteArray("xyz"));
    }

    // The disabled flag is looked at before the count, so 5 imports are not announced while the
    // sync is off. A missing count reads as 0, and only a count of 1 takes the singular wording.
    void testiCorvela_data()
    {
        QTest::addColumn<QVariantMap>("risultato");
        QTest::addColumn<QString>("testo");
        QTest::newRow("one") << QVariantMap{{"importati", 1}} << QStringLiteral("1 incasso importato da CORVELA ✅");
        QTest::newRow("three") << QVariantMap{{"importati", 3}} << QStringLiteral("3 incassi importati da CORVELA ✅");
        QTest::newRow("none") << QVariantMap{{"importati", 0}} << QStringLiteral("Nessun nuovo incasso da importare.");
        QTest::newRow("missing count") << QVariantMap{} << QStringLiteral("Nessun nuovo incasso da importare.");
        QTest::newRow("switched off, whatever the count") << QVariantMap{{"disattivato", true}, {"importati", 5}}
                                                          << QStringLiteral("Attiva prima la sincronizzazione.");
    }
    void testiCorvela()
    {
        QFETCH(QVariantMap, risultato);
        QFETCH(QString, testo);
        QCOMPARE(CorvelaSyncCard::_esitoImport(risultato), testo);
    }

    void statoCorvela()
    {
        const QString spenta = QStringLiteral("Disattivata (modalità test): nessun incasso importato");
        QCOMPARE(CorvelaSyncCard::_stato({}), spenta);
        // Only a boolean true turns the sync on; the text "true" leaves it shown as off. Anything
        // doubtful therefore reads as disabled.
        QCOMPARE(CorvelaSyncCard::_stato({{"attivo", "true"}}), spenta);
        QCOMPARE(CorvelaSyncCard::_stato({{"attivo", true}}),
                 QStringLiteral("Attiva · importa ogni notte a mezzanotte"));
        QCOMPARE(CorvelaSyncCard::_stato({{"attivo", true}, {"daData", il(2026, 1, 5)}}),
                 QStringLiteral("Attiva · importa ogni notte a mezzanotte · dal 5 gen 2026"));
    }

    // An offer needs a name that is not blank and a url. In the refused rows the last three
    // columns are fillers, since the test returns before comparing them.
    void partnerFromMap_data()
    {
        QTest::addColumn<QVariant>("valore");
        QTest::addColumn<bool>("valido");
        QTest::addColumn<QString>("nome");
        QTest::addColumn<int>("ordine");
        QTest::addColumn<bool>("nota");
        QTest::newRow("not a map") << QVariant(QStringLiteral("Finom")) << false << "" << 0 << false;
        QTest::newRow("without url") << QVariant(QVariantMap{{"nome", "X"}}) << false << "" << 0 << false;
        QTest::newRow("blank name") << QVariant(QVariantMap{{"nome", "  "}, {"url", "https://x.it"}}) << false << ""
                                    << 0 << false;
        QTest::newRow("switched off") << QVariant(
                                             QVariantMap{{"nome", "X"}, {"url", "https://x.it"}, {"attivo", false}})
                                      << false << "" << 0 << false;
        // The order is cut and not rounded, so 2.9 gives 2.
        QTest::newRow("trimmed, fraction dropped")
            << QVariant(QVariantMap{{"nome", " Banca "}, {"url", "https://b.it"}, {"ordine", 2.9}, {"nota", "Gratis"}})
            << true << "Banca" << 2 << true;
        QTest::newRow("blank note, no order")
            << QVariant(QVariantMap{{"nome", "B"}, {"url", "https://b.it"}, {"nota", "   "}}) << true << "B" << 0
            << false;
        // Here the default is on and only a boolean false switches the offer off, the reverse of
        // the sync card, where only a boolean true switches it on.
        QTest::newRow("attivo as text does not switch it off")
            << QVariant(QVariantMap{{"nome", "B"}, {"url", "https://b.it"}, {"attivo", "false"}}) << true << "B" << 0
            << false;
    }
    void partnerFromMap()
    {
        QFETCH(QVariant, valore);
        QFETCH(bool, valido);
        QFETCH(QString, nome);
        QFETCH(int, ordine);
        QFETCH(bool, nota);
        const auto p = PartnerConto::fromMap(valore);
        QCOMPARE(p.has_value(), valido);
        if (!p)
            return;
        QCOMPARE(p->nome, nome);
        QCOMPARE(p->ordine, ordine);
        QCOMPARE(p->nota.has_value(), nota);
    }

    // Two outcomes must not be confused: the document's own switch gives an empty list even with a
    // valid offer in it, while a document with no usable offer falls back to the three built-in
    // names.
    void caricaPartner_data()
    {
        QTest::addColumn<QVariantMap>("documento"); // empty: no document
        QTest::addColumn<QStringList>("nomi");
        const QStringList predefiniti{"Finom", "Qonto", "Axerve"};
        const QVariantMap senzaUrl{{"nome", "A"}};
        const QVariantMap spento{{"nome", "B"}, {"url", "https://b.it"}, {"attivo", false}};
        QTest::newRow("missing document") << QVariantMap{} << predefiniti;
        QTest::newRow("switched off for everybody")
            << QVariantMap{{"attivo", false},
                           {"partner", QVariantList{QVariantMap{{"nome", "A"}, {"url", "https://a.it"}}}}}
            << QStringList{};
        // Each entry fails for its own reason: no url, switched off, not a map. They are skipped
        // one by one without an error, and the built-in list is used because none is left.
        QTest::newRow("every offer unusable")
            << QVariantMap{{"partner", QVariantList{senzaUrl, spento, 3}}} << predefiniti;
        QTest::newRow("empty list") << QVariantMap{{"partner", QVariantList{}}} << predefiniti;
        QTest::newRow("partner not a list") << QVariantMap{{"partner", "Finom"}} << predefiniti;
        // An offer without an order counts as 0 and so sorts ahead of 1 and 3, although it comes
        // last in the document.
        QTest::newRow("order 3, 1 and none")
            << QVariantMap{{"partner",
                            QVariantList{QVariantMap{{"nome", "Tre"}, {"url", "https://3.it"}, {"ordine", 3}},
                                         QVariantMap{{"nome", "Uno"}, {"url", "https://1.it"}, {"ordine", 1}},
                                         QVariantMap{{"nome", "Zero"}, {"url", "https://0.it"}}}}}
            << QStringList{"Zero", "Uno", "Tre"};
    }
    void caricaPartner()
    {
        QFETCH(QVariantMap, documento);
        QFETCH(QStringList, nomi);
        incassi_test::Ambiente amb;
        PartnerContiService &s = PartnerContiService::instance();
        // The service is shared and keeps its list between tests. A failed check leaves a test
        // before its closing reset, so each test also clears the list at the start.
        s._azzera();
        if (!documento.isEmpty())
            amb.fx->store.put(QStringLiteral("app_config/partner_conti"), documento);
        const QList<PartnerConto> lista = vt_test::await(s.carica());
        QStringList letti;
        for (const PartnerConto &p : lista)
            letti << p.nome;
        QCOMPARE(letti, nomi);
        // Read once per run: a later change is not seen.
        amb.fx->store.put(QStringLiteral("app_config/partner_conti"),
                          {{"partner", QVariantList{QVariantMap{{"nome", "Nuovo"}, {"url", "https://n.it"}}}}});
        // Comparing sizes is enough: the new document would give one offer, and the rows expect
        // none or three, so a second read would show.
        QCOMPARE(vt_test::await(s.carica()).size(), lista.size());
        s._azzera();
    }

    // A slow or failing store must not hold up or empty the offers. The fake clock makes the
    // waiting limit exact: the read needs 9000 ms, but the service gives up at 8000.
    void caricaPartnerLentoOFallito()
    {
        incassi_test::Ambiente amb;
        PartnerContiService &s = PartnerContiService::instance();
        s._azzera();
        amb.fx->store.put(QStringLiteral("app_config/partner_conti"),
                          {{"partner", QVariantList{QVariantMap{{"nome", "Remoto"}, {"url", "https://r.it"}}}}});
        amb.fx->store.faults().delay(FaultInjectingStore::Get, QStringLiteral("app_config"), 9000, 1);
        // Started without waiting for it, because the result can only arrive once the clock is
        // moved further down.
        auto esito = vt_test::avvia(s.carica());
        incassi_test::scorri();
        // One millisecond short of the limit there must be no result yet; the next step of 1
        // brings the total to 8000 and the built-in list.
        amb.clock->advance(7999);
        incassi_test::scorri();
        QVERIFY(!esito->has_value());
        amb.clock->advance(1);
        QVERIFY(incassi_test::finche([&] { return esito->has_value(); }));
        QCOMPARE(esito->value().size(), 3);
        QCOMPARE(esito->value().first().nome, QStringLiteral("Finom"));
        // The built-in list stays for the rest of the run.
        amb.fx->store.faults().clear();
        // The store would now answer at once with Remoto, yet Finom is still first: the fallback
        // is kept just like a list that was read.
        QCOMPARE(vt_test::await(s.carica()).first().nome, QStringLiteral("Finom"));
        // Takes the clock to 10000, past the 9000 of the delayed read, so that it ends here and
        // not in the middle of the next case.
        amb.clock->advance(2000);
        incassi_test::scorri();

        // Without this reset the kept list would be returned and the failing read below would
        // never be tried.
        s._azzera();
        amb.fx->store.faults().failWith(FaultInjectingStore::Get, QStringLiteral("app_config"),
                                        QStringLiteral("unavailable"));
        // A read error gives the built-in list straight away: the clock is not moved, so this
        // await does not depend on the time limit.
        QCOMPARE(vt_test::await(s.carica()).size(), 3);
        s._azzera();
    }
};

// Registers the class with the test runner. The moc include after it is needed because a Q_OBJECT
// class is declared in a source file, whose meta-object code has to be compiled along with it.
VT_TEST(RegoleIncassiTest)
#include "tst_regole_incassi.moc"
