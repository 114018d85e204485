// The cost-centre service on the embedded store: the items read from the
// three collections, assignment and learning, the supplier memory changed
// one key at a time, caches that belong to one user, user centres, the
// automatic fill and the clock of new items.
#include "ambiente_centri.h"
#include "services/cassa/centri_vista.h"
#include "test_registry.h"

#include <QTest>

namespace {

// Reduces a list to its ids and keeps their order, so one QCOMPARE checks both which items came
// back and how they are sorted.
QStringList serviziIds(const QList<VoceDaClassificare> &voci)
{
    QStringList out;
    for (const VoceDaClassificare &v : voci)
        out << v.id;
    return out;
}

} // namespace

// QTest runs each private slot as a test, and a slot whose name ends in `_data` supplies the rows
// of the slot named before it. The tests seed records through `m_amb`, call the service through
// `svc()`, then look at what came back and what the store holds.
class CentriServizioTest : public QObject {
    Q_OBJECT

    std::unique_ptr<centri_test::Ambiente> m_amb;
    CentriCostoService &svc() { return CentriCostoService::instance(); }

private slots:
    // Runs before every test function and again before every data row, so the records put by one
    // row are not there for the next.
    void init() { m_amb = std::make_unique<centri_test::Ambiente>(); }
    // Destroys the environment before the next `init` builds another. Left to the assignment in
    // `init`, the new one would be constructed while the old one was still alive, because
    // `make_unique` runs before the old pointer is released.
    void cleanup() { m_amb.reset(); }

    // Seeds one record for each way of reading a field, checks the list as a whole, then takes the
    // items one at a time. The fallbacks differ by collection: a nameless invoice gets a label but
    // no supplier key, while a journal row without a description gets a key made from its label.
    void vociDaiTreArchivi()
    {
        using centri_test::il;
        auto &a = *m_amb;
        // The VAT number carries a country prefix and spaces here and is plain digits in the
        // credit note below. The expected key `piva:01234567890` holds only the digits, so both
        // spellings lead to the same supplier.
        QVariantMap enel = centri_test::ricevuta("Enel Energia", 80, il(2026, 2, 1), "IT 0123 4567 890", "7");
        enel.insert("pagata", true);
        a.put("fatture/enel", enel);
        a.put("fatture/nc", centri_test::ricevuta("Enel Energia", -120.5, il(2026, 2, 3), "01234567890", "NC1"));
        // An empty name and no number at all, so both fallbacks are needed: "Fornitore" for the
        // counterparty and "Fattura ricevuta" where a numbered invoice would say "Fattura n. 7".
        QVariantMap anonima = centri_test::ricevuta("", 10, il(2026, 1, 20));
        anonima.remove("numero");
        a.put("fatture/anonima", anonima);
        QVariantMap emessa = centri_test::ricevuta("Cliente", 500, il(2026, 2, 2));
        // An issued invoice is no cost to classify: it is missing from the year's list and also
        // from the read of every year.
        emessa.insert("emessa", true);
        a.put("fatture/emessa", emessa);
        // Dated in the last hour of 2025, so it is left out of the 2026 list and makes the
        // difference between its seven items and the eight of the unfiltered read.
        a.put("fatture/vecchia", centri_test::ricevuta("Enel Energia", 60, il(2025, 12, 31, 23)));
        // A blank counterparty and a negative amount together. The name falls back to "Incasso
        // Contanti", built from the payment method, and -50 is read as 50 with `entrata` true.
        a.put("incassi/contanti", centri_test::incasso("  ", -50, il(2026, 3, 1), "Contanti"));
        a.put("incassi/bar", centri_test::incasso(" Bar Sport ", 25, il(2026, 3, 2)));
        a.put("prima_nota/m1", centri_test::movimento("Rimborso", 30, true, il(2026, 1, 5)));
        QVariantMap senza = centri_test::movimento("x", 12, false, il(2026, 1, 4));
        senza.remove("descrizione");
        senza.remove("entrata");
        // A date stored as text is not parsed, even in this plain form. `data` then falls back to
        // the current time, while `createdAt` has no fallback and stays empty.
        senza.insert("data", "2026-01-04");
        senza.insert("createdAt", "2026-01-04");
        a.put("prima_nota/m2", senza);

        const QList<VoceDaClassificare> voci = a.voci(2026);
        // The row without a readable date counts as now (15 March).
        QCOMPARE(serviziIds(voci), QStringList({"m2", "bar", "contanti", "nc", "enel", "anonima", "m1"}));
        // Seven items of 2026 plus the one of December 2025; the issued invoice is in neither
        // count.
        QCOMPARE(serviziIds(a.voci()).size(), 8);

        const VoceDaClassificare f = a.voceDi("enel");
        QCOMPARE(f.tipo, TipoVoce::fatturaPassiva);
        QCOMPARE(f.controparte, QStringLiteral("Enel Energia"));
        QCOMPARE(f.chiaveFornitore, QStringLiteral("piva:01234567890"));
        QCOMPARE(f.descrizione, QStringLiteral("Fattura n. 7"));
        QVERIFY(f.pagata);
        QVERIFY(!f.entrata);
        QCOMPARE(f.createdAt, std::optional<QDateTime>(il(2026, 2, 1)));
        // A credit note keeps its minus sign, so it lowers a total, unlike the takings below,
        // whose sign is dropped.
        QCOMPARE(a.voceDi("nc").importo, -120.5);

        const VoceDaClassificare x = a.voceDi("anonima");
        QCOMPARE(x.controparte, QStringLiteral("Fornitore"));
        QCOMPARE(x.descrizione, QStringLiteral("Fattura ricevuta"));
        // Invoices without a supplier name are not one supplier.
        QCOMPARE(x.chiaveFornitore, QString());

        const VoceDaClassificare c = a.voceDi("contanti");
        QCOMPARE(c.descrizione, QStringLiteral("Incasso Contanti"));
        QCOMPARE(c.controparte, QStringLiteral("Incasso Contanti"));
        QCOMPARE(c.chiaveFornitore, QString());
        QCOMPARE(c.importo, 50.0);
        QVERIFY(c.entrata);
        // The key is made from the name trimmed and in lower case, so " Bar Sport " and "bar
        // sport" would share one memory.
        QCOMPARE(a.voceDi("bar").chiaveFornitore, QStringLiteral("nome:bar sport"));

        const VoceDaClassificare m = a.voceDi("m2");
        QCOMPARE(m.descrizione, QStringLiteral("Movimento"));
        QCOMPARE(m.chiaveFornitore, QStringLiteral("nome:movimento"));
        QCOMPARE(m.data, il(2026, 3, 15));
        QVERIFY(!m.createdAt);
        QVERIFY(m.entrata); // missing direction reads as money in
        QVERIFY(!a.voceDi("m1").spesa());
    }

    // The items of one year are those of every year whose date falls in it
    // (local time), in the same order and with the same totals, whatever
    // the reading: New Year's edges an hour either way, dates stored as
    // text, as a number, as null or not at all (all the current year's), two
    // records of one timestamp, issued archive records (`emessa` true,
    // missing, or not a boolean), a credit note.
    void vociDiUnAnno_data()
    {
        // The rows cover the current year, which also takes the undated records, two earlier years
        // that must not take them, and a year where the answer is an empty list.
        QTest::addColumn<int>("anno");
        QTest::newRow("current year, with the undated records") << 2026;
        QTest::newRow("last year, up to 31 December 23:30") << 2025;
        QTest::newRow("an older year") << 2024;
        QTest::newRow("a year without records") << 2019;
    }
    void vociDiUnAnno()
    {
        using centri_test::il;
        QFETCH(int, anno);
        auto &a = *m_amb;
        // The two instants are an hour apart but belong to different local years. Compared in UTC
        // on a machine one hour ahead, 00:30 of 1 January would become 23:30 of 31 December and
        // land in 2025.
        const QDateTime fine = QDateTime(QDate(2025, 12, 31), QTime(23, 30));
        const QDateTime inizio = QDateTime(QDate(2026, 1, 1), QTime(0, 30));
        a.put("fatture/z_fine", centri_test::ricevuta("Enel", 10, fine, {}, "1"));
        a.put("fatture/a_inizio", centri_test::ricevuta("Enel", 20, inizio, {}, "2"));
        // Has the very instant of `a_inizio`, so the date alone cannot order the two. The year's
        // reading has to break the tie in the same way as the whole reading.
        a.put("fatture/b_stesso", centri_test::ricevuta("TIM", 30, inizio, {}, "3"));
        a.put("fatture/c_inizio24",
              centri_test::ricevuta("TIM", 40, QDateTime(QDate(2024, 1, 1), QTime(0, 30)), {}, "4"));
        // Half an hour before 2024 begins. No row asks for 2023, so this record would only show up
        // if the lower edge of the 2024 range were too loose.
        a.put("fatture/d_fine23",
              centri_test::ricevuta("TIM", 50, QDateTime(QDate(2023, 12, 31), QTime(23, 30)), {}, "5"));
        a.put("fatture/e_nota", centri_test::ricevuta("Enel", -15, il(2025, 6, 1), {}, "NC"));
        QVariantMap testo = centri_test::ricevuta("Aruba", 60, il(2025, 5, 5), {}, "6");
        testo.insert("data", QStringLiteral("2025-05-05"));
        a.put("fatture/f_testo", testo);
        QVariantMap numero = centri_test::ricevuta("Aruba", 70, il(2025, 5, 5), {}, "7");
        // Milliseconds are not taken as a date either: the number stands for May 2025, yet the
        // record is expected in 2026 with the other undated ones.
        numero.insert("data", il(2025, 5, 5).toMSecsSinceEpoch());
        a.put("fatture/g_numero", numero);
        QVariantMap senza = centri_test::ricevuta("Aruba", 80, il(2025, 5, 5), {}, "8");
        senza.remove("data");
        a.put("fatture/h_senza", senza);
        QVariantMap nulla = centri_test::ricevuta("Aruba", 90, il(2025, 5, 5), {}, "9");
        // An explicit null is a different case from the missing field above, since the key is
        // present in the stored record; both must end up as undated.
        nulla.insert("data", QVariant::fromValue(nullptr));
        a.put("fatture/i_nulla", nulla);
        QVariantMap emessa = centri_test::ricevuta("Cliente", 500, il(2025, 3, 3), {}, "10");
        emessa.insert("emessa", true);
        a.put("fatture/j_emessa", emessa);
        // Received only with `emessa` the boolean false.
        QVariantMap senzaEmessa = centri_test::ricevuta("Cliente", 600, il(2025, 7, 1), {}, "11");
        senzaEmessa.remove("emessa");
        a.put("fatture/q_senzaEmessa", senzaEmessa);
        QVariantMap emessaTesto = centri_test::ricevuta("Cliente", 700, il(2025, 7, 1), {}, "12");
        // Neither the text "false" nor the number 0 below counts as the boolean false, so both
        // records stay out of every year, as the one with no field does.
        emessaTesto.insert("emessa", QStringLiteral("false"));
        a.put("fatture/r_emessaTesto", emessaTesto);
        QVariantMap emessaZero = centri_test::ricevuta("Cliente", 800, il(2025, 7, 1), {}, "13");
        emessaZero.insert("emessa", 0);
        a.put("fatture/s_emessaZero", emessaZero);
        a.put("incassi/k_inizio", centri_test::incasso("Bar", 25, inizio));
        a.put("incassi/l_fine", centri_test::incasso("Bar", 35, fine));
        QVariantMap incassoTesto = centri_test::incasso("Bar", 45, il(2024, 2, 2));
        incassoTesto.insert("data", QStringLiteral("2024-02-02"));
        a.put("incassi/m_testo", incassoTesto);
        a.put("prima_nota/n_fine", centri_test::movimento("Affitto", 300, false, fine));
        a.put("prima_nota/o_inizio", centri_test::movimento("Affitto", 310, false, inizio));
        QVariantMap movSenza = centri_test::movimento("Cancelleria", 12, false, il(2025, 4, 4));
        movSenza.remove("data");
        a.put("prima_nota/p_senza", movSenza);

        // The reference is the whole reading filtered here by local year. The year's own reading
        // must match it item by item, dates and amounts included, and then in the totals per
        // centre.
        QList<VoceDaClassificare> attese = a.voci();
        attese.removeIf([anno](const VoceDaClassificare &v) { return v.data.toLocalTime().date().year() != anno; });
        const QList<VoceDaClassificare> lette = a.voci(anno);
        QCOMPARE(serviziIds(lette), serviziIds(attese));
        for (qsizetype i = 0; i < lette.size(); ++i) {
            QCOMPARE(lette[i].data, attese[i].data);
            QCOMPARE(lette[i].importo, attese[i].importo);
        }
        QCOMPARE(CentriCostoService::totalePerCentro(lette), CentriCostoService::totalePerCentro(attese));
        // Fixed lists, because two readings that were wrong in the same way would still agree with
        // each other. 2026 holds six undated records and four dated at 00:30 on 1 January; the
        // three records of 23:30 on 31 December are in 2025.
        const QHash<int, QStringList> perAnno{{2026,
                                               {"h_senza", "i_nulla", "f_testo", "g_numero", "m_testo", "p_senza",
                                                "k_inizio", "a_inizio", "b_stesso", "o_inizio"}},
                                              {2025, {"z_fine", "l_fine", "n_fine", "e_nota"}},
                                              {2024, {"c_inizio24"}},
                                              {2019, {}}};
        QStringList ids = serviziIds(lette);
        QStringList previsti = perAnno.value(anno);
        // Order has already been compared above, so here both sides are sorted and only membership
        // counts.
        ids.sort();
        previsti.sort();
        QCOMPARE(ids, previsti);
    }

    // The current year is the year's range of `data` plus the undated
    // records the store keeps apart; after each kind of change it still
    // agrees with a whole read, items, order and totals, and the rows apart
    // are exactly the undated records: a date removed, a date given in the
    // year or in another, a record deleted, an undated record assigned or
    // turned into an issued one, and a store whose rows were never built or
    // are stale. New Year's edges are the instants of local midnight.
    void anniConRecordSenzaData_data()
    {
        // `cambio` picks the branch that alters the store after the first reading, and an empty
        // value alters nothing. `attese` lists, in sorted order, the ids the 2026 reading must
        // then return.
        QTest::addColumn<QString>("cambio");
        QTest::addColumn<QStringList>("attese");
        // Of the eleven records seeded, `d` falls in 2025, `j` in 2027, `f` is issued and `g` has
        // 0 for `emessa`, which leaves these seven.
        const QStringList base{"a", "b", "c", "e", "h", "i", "k"};
        QTest::newRow("as seeded") << "" << base;
        QTest::newRow("date removed from last year's record")
            << "senzaData" << QStringList{"a", "b", "c", "d", "e", "h", "i", "k"};
        QTest::newRow("undated record dated in the year, counted once") << "datataOra" << base;
        QTest::newRow("undated record dated in another year")
            << "datataPrima" << QStringList{"a", "b", "e", "h", "i", "k"};
        QTest::newRow("undated record deleted") << "cancellata" << QStringList{"a", "c", "e", "h", "i", "k"};
        QTest::newRow("undated record assigned a centre") << "assegnata" << base;
        QTest::newRow("undated record becomes an issued one") << "emessa" << QStringList{"a", "c", "e", "h", "i", "k"};
        QTest::newRow("store whose rows were never built") << "maiCostruita" << base;
        QTest::newRow("older store with stale rows") << "vecchia" << base;
        // Too many to fetch one by one: the collection is read whole.
        QTest::newRow("many undated journal rows") << "molte" << base;
    }
    void anniConRecordSenzaData()
    {
        using centri_test::il;
        QFETCH(QString, cambio);
        QFETCH(QStringList, attese);
        auto &a = *m_amb;
        // Writes a received invoice under the given id and returns the map, so a caller can add a
        // field and store it again. An invalid QVariant means no `data` field at all. Used again
        // on an existing id it replaces the record, which the step that takes the date away from
        // `d` depends on.
        const auto ricevuta = [&a](const QString &id, double importo, const QVariant &data) {
            QVariantMap m = centri_test::ricevuta("Enel", importo, il(2026, 1, 1), {}, id);
            if (data.isValid())
                m.insert("data", data);
            else
                m.remove("data");
            a.put("fatture/" + id, m);
            return m;
        };
        // The year runs from local midnight included to the next local midnight excluded. So `e`,
        // exactly on it, is in 2026 and `d`, one millisecond earlier, is in 2025; at the other end
        // `k` is still in 2026 and `j` is in 2027.
        const QDateTime mezzanotte(QDate(2026, 1, 1), QTime(0, 0));
        ricevuta("a", 100, il(2026, 2, 1));
        ricevuta("b", 200, {});
        ricevuta("c", 300, QStringLiteral("2026-01-05"));
        ricevuta("d", 400, mezzanotte.addMSecs(-1));
        ricevuta("e", 500, mezzanotte);
        QVariantMap emessa = ricevuta("f", 600, {});
        emessa.insert("emessa", true);
        a.put("fatture/f", emessa);
        QVariantMap zero = ricevuta("g", 700, {});
        zero.insert("emessa", 0);
        a.put("fatture/g", zero);
        QVariantMap incasso = centri_test::incasso("Bar", 25, il(2026, 1, 1));
        incasso.insert("data", QVariant::fromValue(nullptr));
        a.put("incassi/h", incasso);
        QVariantMap numero = centri_test::movimento("Affitto", 300, false, il(2026, 1, 1));
        // The number is an instant of 2026, but the record reaches the list as an undated one. A
        // query on the range of `data` alone would not be enough to find it.
        numero.insert("data", il(2026, 1, 1).toMSecsSinceEpoch());
        a.put("prima_nota/i", numero);
        a.put("prima_nota/j", centri_test::movimento("Affitto", 310, false, QDateTime(QDate(2027, 1, 1), QTime(0, 0))));
        ricevuta("k", 800, QDateTime(QDate(2027, 1, 1), QTime(0, 0)).addMSecs(-1));
        // The view as the screen finds it on its first load.
        QCOMPARE(a.voci(2026).size(), 7);

        // The path is the signed-in user's and is kept here because some branches rewrite or
        // remove this document and the last check reads it back.
        const QString stato = centri_vista::documentoStato(a.fx->uid);
        if (cambio == "senzaData") {
            // `d` was the last millisecond of 2025; without a date it counts as the current
            // year's, so it must leave 2025 and appear in 2026.
            ricevuta("d", 400, {});
        } else if (cambio == "datataOra") {
            // The record now falls inside the year's range. If its row apart were left behind, the
            // same invoice could come in by both ways.
            ricevuta("b", 200, il(2026, 3, 1));
        } else if (cambio == "datataPrima") {
            ricevuta("c", 300, il(2024, 5, 5));
        } else if (cambio == "cancellata") {
            a.fx->store.remove(a.percorso("fatture/b"));
        } else if (cambio == "assegnata") {
            // Only the centre changes, so `b` stays undated and stays in the list. What has to be
            // seen is the new centre coming through the year's reading, which the check after the
            // loop asks for.
            vt_test::await(svc().assegna(centri_test::voce("b", TipoVoce::fatturaPassiva, 200), "utenze_energia"));
        } else if (cambio == "emessa") {
            QVariantMap b = a.letto("fatture/b");
            b.insert("emessa", true);
            a.put("fatture/b", b);
        } else if (cambio == "maiCostruita" || cambio == "vecchia") {
            // Takes away the rows of the four undated items, so a reading that relied on the rows
            // alone would return only `a`, `e` and `k`.
            for (const char *riga : {"fatture/b", "fatture/c", "incassi/h", "prima_nota/i"})
                a.fx->store.remove(centri_vista::percorsoRiga(a.percorso(riga)));
            // The older store has a format one below the current one and two wrong rows: one for
            // `a`, which has a date, and one for a record that does not exist. Adding the missing
            // rows is not enough; these two must go as well.
            if (cambio == "vecchia") {
                a.fx->store.put(stato, {{"formato", centri_vista::kFormato - 1}});
                a.fx->store.put(centri_vista::percorsoRiga(a.percorso("fatture/a")), {});
                a.fx->store.put(centri_vista::percorsoRiga(a.percorso("fatture/zz_sparita")), {});
            } else {
                a.fx->store.remove(stato);
            }
            centri_vista::dimentica();
        } else if (cambio == "molte") {
            // One batch puts all 1001 rows in a single commit. The ids are padded to four digits,
            // `m0000` to `m1000`, so their text order is their numeric order and they sort after
            // the seven of `base`.
            WriteBatch lotto = a.fx->store.admin().batch();
            for (int i = 0; i < 1001; ++i) {
                QVariantMap m = centri_test::movimento("Cancelleria", 1, false, il(2026, 1, 1));
                m.remove("data");
                const QString id = QStringLiteral("m%1").arg(i, 4, 10, QLatin1Char('0'));
                lotto.set(a.fx->store.admin().doc(a.percorso("prima_nota/" + id)), m);
                attese << id;
            }
            vt_test::await(lotto.commit());
            attese.sort();
        }

        // The years on either side are read too, since an undated record must not leak into them
        // and a record moved across New Year must turn up where it now belongs. Dates of undated
        // items can be compared because the test clock stands still between the two readings.
        for (const int anno : {2026, 2025, 2027}) {
            QList<VoceDaClassificare> intere = a.voci();
            intere.removeIf([anno](const VoceDaClassificare &v) { return v.data.toLocalTime().date().year() != anno; });
            const QList<VoceDaClassificare> lette = a.voci(anno);
            QCOMPARE(serviziIds(lette), serviziIds(intere));
            for (qsizetype i = 0; i < lette.size(); ++i) {
                QCOMPARE(lette[i].data, intere[i].data);
                QCOMPARE(lette[i].importo, intere[i].importo);
                QCOMPARE(lette[i].centroCostoId, intere[i].centroCostoId);
            }
            QCOMPARE(CentriCostoService::totalePerCentro(lette), CentriCostoService::totalePerCentro(intere));
            if (anno == 2026) {
                QStringList ids = serviziIds(lette);
                ids.sort();
                QCOMPARE(ids, attese);
            }
        }
        if (cambio == "assegnata")
            QCOMPARE(a.voceDi("b", 2026).centroCostoId, std::optional<QString>("utenze_energia"));

        // The rows apart are the undated records, no more and no fewer.
        QStringList righe;
        QStringList senza;
        for (const QString fonte : {"fatture", "incassi", "prima_nota"}) {
            for (const DocumentSnapshot &d :
                 vt_test::await(a.fx->store.admin().collection(centri_vista::collezione(a.fx->uid, fonte)).get()).docs)
                righe << fonte + "/" + d.id();
            for (const DocumentSnapshot &d :
                 vt_test::await(a.fx->store.admin().collection(a.percorso(fonte)).get()).docs)
                if (centri_vista::senzaData(d.data()))
                    senza << fonte + "/" + d.id();
        }
        QCOMPARE(righe, senza);
        // Whatever state the store started from, the reading must leave the current format behind.
        // `section` drops the first two parts of the path, the user's prefix, because `letto`
        // takes a path below it.
        QCOMPARE(a.letto(stato.section('/', 2)).value("formato").toInt(), centri_vista::kFormato);
    }

    // A payment is left out only when it came from the exchange and its origin is neither
    // "manuale" nor "ai". Without the flag, or with it false, the origin does not matter.
    void pagamentiCheSonoVoci_data()
    {
        QTest::addColumn<QVariant>("importatoSdi");
        QTest::addColumn<QVariant>("origine");
        QTest::addColumn<bool>("voce");
        QTest::newRow("from the exchange, typed in") << QVariant(true) << QVariant("manuale") << true;
        QTest::newRow("from the exchange, read from a document") << QVariant(true) << QVariant("ai") << true;
        QTest::newRow("from the exchange, by the backend") << QVariant(true) << QVariant("corvela") << false;
        QTest::newRow("from the exchange, no origin") << QVariant(true) << QVariant() << false;
        QTest::newRow("not from the exchange") << QVariant(false) << QVariant("corrispettivo_vm") << true;
        QTest::newRow("flag missing") << QVariant() << QVariant("sync") << true;
    }
    void pagamentiCheSonoVoci()
    {
        QFETCH(QVariant, importatoSdi);
        QFETCH(QVariant, origine);
        QFETCH(bool, voce);
        QVariantMap m = centri_test::incasso("Pagamento", 10, centri_test::il(2026, 3, 1));
        // Drops any flag the helper may have set, so that the row with an invalid value tests a
        // record where the field is really absent.
        m.remove("importatoSdi");
        if (importatoSdi.isValid())
            m.insert("importatoSdi", importatoSdi);
        // A missing origin is stored as an explicit null and not left out, unlike the flag above.
        m.insert("origine", origine.isValid() ? origine : QVariant::fromValue(nullptr));
        m_amb->put("incassi/i1", m);
        QCOMPARE(m_amb->voci().size(), voce ? 1 : 0);
    }

    // Assigning one invoice carries the centre over to the supplier's other items that have none.
    // The number returned counts those others only: with four open invoices and `e4` assigned by
    // hand, it is 3.
    void assegnaEImparaConAltreTreVoci()
    {
        using centri_test::il;
        auto &a = *m_amb;
        for (int i = 1; i <= 4; ++i)
            a.put(QStringLiteral("fatture/e%1").arg(i),
                  centri_test::ricevuta("Enel Energia", 10 * i, il(2026, 1, i), "01234567890"));
        QVariantMap giaFatta = centri_test::ricevuta("Enel Energia", 99, il(2026, 1, 9), "01234567890");
        // Same supplier, but already classified: a choice made earlier must survive the learning
        // and is not counted.
        giaFatta.insert("centroCostoId", "marketing");
        a.put("fatture/fatta", giaFatta);
        a.put("fatture/altro", centri_test::ricevuta("Tim", 5, il(2026, 1, 2), "09876543210"));

        const QList<VoceDaClassificare> voci = a.voci(2026);
        const int n = vt_test::await(svc().assegnaEImpara(a.voceDi("e4"), "utenze_energia", voci));
        QCOMPARE(n, 3);
        for (int i = 1; i <= 4; ++i)
            QCOMPARE(a.letto(QStringLiteral("fatture/e%1").arg(i)).value("centroCostoId").toString(),
                     QStringLiteral("utenze_energia"));
        QCOMPARE(a.letto("fatture/fatta").value("centroCostoId").toString(), QStringLiteral("marketing"));
        QVERIFY(!a.letto("fatture/altro").contains("centroCostoId"));
        // The rest of the record is untouched.
        QCOMPARE(a.letto("fatture/e1").value("importo").toDouble(), 10.0);
        // The memory is two maps under the same key, one giving the centre and the other the name
        // to show.
        const QVariantMap meta = a.meta();
        QCOMPARE(meta.value("fornitori").toMap(), QVariantMap({{"piva:01234567890", "utenze_energia"}}));
        QCOMPARE(meta.value("fornitoriNomi").toMap(), QVariantMap({{"piva:01234567890", "Enel Energia"}}));
        // What was learnt for one supplier does not touch another: this proposal still rests on
        // the word "tim" found in the catalogue.
        QCOMPARE(svc().proponiPerVoce(a.voceDi("altro"), catalogoCentri())->motivo, QStringLiteral("tim"));
    }

    // Without a supplier key there is nothing to remember it by. The item itself is assigned, no
    // other item follows, and the document of the memory is not even created.
    void voceSenzaFornitoreNonImpara()
    {
        m_amb->put("incassi/c", centri_test::incasso("", 40, centri_test::il(2026, 3, 1), "Contanti"));
        const VoceDaClassificare v = m_amb->voceDi("c");
        QCOMPARE(vt_test::await(svc().assegnaEImpara(v, "banca", m_amb->voci())), 0);
        QCOMPARE(m_amb->letto("incassi/c").value("centroCostoId").toString(), QStringLiteral("banca"));
        QVERIFY(!m_amb->esiste("meta/centri_costo"));
    }

    // The item is read, then its record is deleted, then it is assigned from the stale copy. The
    // write has to fail on a missing record; one that creates what it does not find would bring
    // back a journal row holding little more than a centre.
    void voceSparitaNonTornaIndietro()
    {
        m_amb->put("prima_nota/m", centri_test::movimento("Affitto", 500, false, centri_test::il(2026, 3, 1)));
        const VoceDaClassificare v = m_amb->voceDi("m");
        m_amb->fx->store.remove(m_amb->percorso("prima_nota/m"));
        QCOMPARE(vt_test::codeOf(svc().assegna(v, "affitti")), QStringLiteral("not-found"));
        QVERIFY(!m_amb->esiste("prima_nota/m"));
    }

    // Each change must touch its own key and leave the rest of the map as stored, even when two
    // changes overlap.
    void fornitoriUnaChiaveAllaVolta()
    {
        auto &a = *m_amb;
        // The dots belong to the key. Taken as a field path they would split it into nested maps,
        // so the comparison below wants it back in one piece.
        vt_test::await(svc().ricordaFornitore("nome:tim s.p.a.", "TIM S.p.A.", QStringLiteral("utenze_telefoniche")));
        // Another change commits between this one's read and its commit.
        bool dentro = false;
        // Acts on the first attempt only, and `dentro` stops it from calling itself: the change
        // made inside is a transaction too, and its own first attempt would enter the hook again.
        a.fx->store.setTransactionHook([&](int tentativo) {
            if (tentativo != 1 || dentro)
                return;
            dentro = true;
            vt_test::await(svc().ricordaFornitore("piva:12345678", "Rossi", QStringLiteral("merci")));
        });
        // Started without waiting, because this function has to move the clock on while the change
        // is pending. The service is passed as a parameter and not captured: parameters are kept
        // in the coroutine's frame, while captures would die with the temporary lambda.
        auto fatto = vt_test::avvia([](CentriCostoService *s) -> QCoro::Task<bool> {
            co_await s->ricordaFornitore(QStringLiteral("nome:enel"), QStringLiteral("Enel"),
                                         QStringLiteral("utenze_energia"));
            co_return true;
        }(&svc()));
        // At most 20 steps of 20, so 400 on the test clock; a change that does not finish fails
        // the check below instead of hanging the run.
        for (int i = 0; i < 20 && !fatto->has_value(); ++i) {
            a.clock->advance(20); // the wait before the transaction's next attempt
            centri_test::scorri();
        }
        QVERIFY(fatto->has_value());
        a.fx->store.setTransactionHook({});
        // The first attempt had read a map without `piva:12345678`. Writing that map back whole
        // would have lost the key, so all three being here shows that the change was merged or
        // repeated on fresh data.
        const QVariantMap attesa{
            {"nome:tim s.p.a.", "utenze_telefoniche"}, {"piva:12345678", "merci"}, {"nome:enel", "utenze_energia"}};
        QCOMPARE(a.meta().value("fornitori").toMap(), attesa);
        QCOMPARE(a.meta().value("fornitoriNomi").toMap().value("nome:tim s.p.a.").toString(),
                 QStringLiteral("TIM S.p.A."));
        // The cache holds what was stored, the slipped-in change included.
        QCOMPARE(svc().cacheFornitori().size(), 3);

        // Forgetting takes away the centre but leaves the supplier's name, so the map of centres
        // goes from three keys to two while the names still have this one.
        vt_test::await(svc().dimenticaFornitore("nome:tim s.p.a."));
        QVERIFY(!vt_test::await(svc().fornitori()).contains("nome:tim s.p.a."));
        QVERIFY(vt_test::await(svc().nomiFornitori()).contains("nome:tim s.p.a."));
        QCOMPARE(a.meta().value("fornitori").toMap().size(), 2);
    }

    // Two ways of leaking are tried: another user signing in at once, and the same user coming
    // back after a sign-out.
    void cacheDiUnSoloUtente()
    {
        auto &a = *m_amb;
        const QString uidA = a.fx->uid;
        a.put("fatture/f", centri_test::ricevuta("Enel Energia", 10, centri_test::il(2026, 1, 2)));
        const VoceDaClassificare v = a.voceDi("f");
        // Memory comes before the catalogue: the words alone would give `utenze_energia`, as the
        // proposal made for B further down shows.
        vt_test::await(svc().ricordaFornitore(v.chiaveFornitore, v.controparte, QStringLiteral("banca")));
        QCOMPARE(svc().proponiPerVoce(v, catalogoCentri())->centro.id, QStringLiteral("banca"));

        // B signs in before anything follows the sign-out: A's memory is not B's.
        a.fx->signOut();
        const QString uidB = a.fx->signIn(QStringLiteral("b@vantoro.it"), QStringLiteral("password-b"));
        QVERIFY(uidB != uidA);
        QVERIFY(svc().cacheFornitori().isEmpty());
        QCOMPARE(svc().proponiPerVoce(v, catalogoCentri())->centro.id, QStringLiteral("utenze_energia"));
        vt_test::await(svc().ricordaFornitore("nome:rossi", "Rossi", QStringLiteral("merci")));
        QCOMPARE(vt_test::await(svc().fornitori()), (QMap<QString, QString>{{"nome:rossi", "merci"}}));
        // Read by its full path with the id kept from the start, since B is now signed in. A's
        // stored memory must not have changed when B learnt something.
        QCOMPARE(a.fx->store.read("users/" + uidA + "/meta/centri_costo").data().value("fornitori").toMap(),
                 QVariantMap({{"nome:enel energia", "banca"}}));

        // A sign-out empties the caches.
        a.fx->signOut();
        // Here the sign-out is given time to be delivered. The user who returns is the same one
        // who had `nome:rossi` in memory, so comparing user ids would not empty the caches; only
        // the sign-out can.
        centri_test::scorri();
        a.fx->signIn(QStringLiteral("b@vantoro.it"), QStringLiteral("password-b"));
        QVERIFY(svc().cacheFornitori().isEmpty());
        QVERIFY(svc()._cachePersonalizzati().isEmpty());
    }

    void centriPersonalizzati()
    {
        auto &a = *m_amb;
        const auto crea = [this](const QString &nome, const QStringList &parole = {}) {
            return vt_test::await(svc().creaPersonalizzato(nome, parole));
        };
        // The id is the trimmed name in lower case with an underscore for the space and `p_` in
        // front. The words are kept as typed, capitals included.
        QCOMPARE(crea("  Trasferte estero ", {"hotel madrid", "Iberia"}).id, QStringLiteral("p_trasferte_estero"));
        // A name already there, in any case or accent, is refused; another
        // name of the same id gets the next free one.
        QCOMPARE(vt_test::codeOf(svc().creaPersonalizzato(QStringLiteral("trasferte ESTERO"), {})),
                 QStringLiteral("already-exists"));
        QCOMPARE(vt_test::codeOf(svc().creaPersonalizzato(QStringLiteral("Marketing"), {})),
                 QStringLiteral("already-exists"));
        // Colon and space become a single underscore, so the name is new but the id is taken and
        // gets `_2`. The next one finds both taken and adds its number to the last id tried, which
        // gives `_2_3` and not `_3`.
        QCOMPARE(crea("Trasferte: estero").id, QStringLiteral("p_trasferte_estero_2"));
        QCOMPARE(crea("Trasferte/estero").id, QStringLiteral("p_trasferte_estero_2_3"));
        // Brackets at the ends are turned into underscores and not trimmed, hence the double one
        // after the prefix.
        QCOMPARE(crea("(Auto)").id, QStringLiteral("p__auto_"));
        QCOMPARE(crea("Città").id, QStringLiteral("p_citta"));

        const QVariantList stored = a.meta().value("personalizzati").toList();
        // Seven names were tried and two refused, so five are stored: a refusal leaves nothing
        // behind.
        QCOMPARE(stored.size(), 5);
        QCOMPARE(stored.first().toMap(), QVariantMap({{"id", "p_trasferte_estero"},
                                                      {"nome", "Trasferte estero"},
                                                      {"parole", QVariantList{"hotel madrid", "Iberia"}},
                                                      {"personalizzato", true}}));
        QVERIFY(a.meta().value("updatedAt").typeId() == QMetaType::QDateTime);
        const QList<CentroCosto> catalogo = vt_test::await(svc().catalogo());
        // The 21 built-in centres come first and the user's five follow in the order of creation,
        // which is why index 21 is the first one created.
        QCOMPARE(catalogo.size(), 26);
        QCOMPARE(catalogo[21].id, QStringLiteral("p_trasferte_estero"));
        QCOMPARE(catalogo.last().nome, QStringLiteral("Città"));
    }

    // Two kinds of damage are treated differently. An entry that is not a map, or has no id, is
    // skipped and the others are still read; words stored as text instead of a list make the whole
    // reading fail.
    void centriPersonalizzatiMalformati()
    {
        auto &a = *m_amb;
        a.put("meta/centri_costo", {{"personalizzati", QVariantList{"testo", QVariantMap{{"nome", "Senza id"}},
                                                                    QVariantMap{{"id", "p_ok"}, {"nome", "Ok"}}}}});
        const QList<CentroCosto> propri = vt_test::await(svc().personalizzati());
        QCOMPARE(propri.size(), 1);
        QCOMPARE(propri.first().id, QStringLiteral("p_ok"));

        // Replaces the document after it has already been read once, so the error also shows that
        // the catalogue is read again from the store.
        a.put("meta/centri_costo",
              {{"personalizzati", QVariantList{QVariantMap{{"id", "p_x"}, {"nome", "X"}, {"parole", "hotel"}}}}});
        QCOMPARE(vt_test::codeOf(svc().catalogo()), QStringLiteral("type-error"));
    }

    // The items go from the newest to the oldest, so the March invoice is recognised by its name
    // and its VAT number learnt before the February one comes up. The 3 returned are those two and
    // the bar.
    void riempiAutomaticamente()
    {
        using centri_test::il;
        auto &a = *m_amb;
        a.put("fatture/nuova", centri_test::ricevuta("Enel Energia", 80, il(2026, 3, 1), "01234567890"));
        // Same supplier under another name: recognised by the memory just learnt.
        a.put("fatture/vecchia", centri_test::ricevuta("E.E. Srl", 70, il(2026, 2, 1), "01234567890"));
        a.put("incassi/bar", centri_test::incasso("Bar Sport", 12, il(2026, 2, 10)));
        // Matches neither a word nor the memory, so it gets no centre at all rather than a default
        // one.
        a.put("prima_nota/x", centri_test::movimento("Spesa varia", 5, false, il(2026, 2, 11)));
        // The name would be recognised, so only the year keeps it from being filled.
        a.put("fatture/anno_prima", centri_test::ricevuta("Enel", 60, il(2025, 6, 1)));
        QVariantMap fatta = centri_test::ricevuta("Enel", 60, il(2026, 1, 7));
        fatta.insert("centroCostoId", "altro");
        a.put("fatture/fatta", fatta);

        QCOMPARE(vt_test::await(svc().riempiAutomaticamente(2026)), 3);
        QCOMPARE(a.letto("fatture/nuova").value("centroCostoId").toString(), QStringLiteral("utenze_energia"));
        QCOMPARE(a.letto("fatture/vecchia").value("centroCostoId").toString(), QStringLiteral("utenze_energia"));
        QCOMPARE(a.letto("incassi/bar").value("centroCostoId").toString(), QStringLiteral("pasti_aziendali"));
        QVERIFY(!a.letto("prima_nota/x").contains("centroCostoId"));
        QVERIFY(!a.letto("fatture/anno_prima").contains("centroCostoId"));
        QCOMPARE(a.letto("fatture/fatta").value("centroCostoId").toString(), QStringLiteral("altro"));
        // Three items were filled but two keys learnt, because the two invoices share a VAT
        // number.
        QCOMPARE(a.meta().value("fornitori").toMap(),
                 QVariantMap({{"piva:01234567890", "utenze_energia"}, {"nome:bar sport", "pasti_aziendali"}}));
    }

    // An item is reported when it was created after the last check and has no centre. Each part of
    // the test takes away one of these conditions.
    void nuoveDaSegnalare()
    {
        using centri_test::il;
        auto &a = *m_amb;
        a.put("fatture/prima", centri_test::ricevuta("Enel", 10, il(2026, 3, 1)));
        // The first check only starts the clock.
        QVERIFY(vt_test::await(svc().nuoveDaSegnalare()).isEmpty());
        const QVariant uv = a.meta().value("ultimaVerifica");
        QCOMPARE(uv.typeId(), QMetaType::QDateTime);
        QVERIFY(vt_test::await(svc().nuoveDaSegnalare()).isEmpty());

        // Moves time past the check just stored, so the records stamped from here on are later
        // than it.
        a.clock->advance(60'000);
        QVariantMap nuova = centri_test::ricevuta("Tim", 20, il(2026, 3, 10));
        // The store puts its own time in place of this value when it writes the record.
        nuova.insert("createdAt", FieldValue::serverTimestamp());
        a.put("fatture/nuova", nuova);
        QVariantMap senza = centri_test::ricevuta("Vodafone", 20, il(2026, 3, 11));
        // With no creation time there is nothing to compare with the last check, so the item is
        // not reported, although it has no centre.
        senza.remove("createdAt");
        a.put("fatture/senza", senza);
        // The copy still carries the request for the store's time, so this record is just as new;
        // only its centre keeps it out.
        QVariantMap assegnata = nuova;
        assegnata.insert("centroCostoId", "banca");
        a.put("fatture/assegnata", assegnata);
        QCOMPARE(serviziIds(vt_test::await(svc().nuoveDaSegnalare())), QStringList{"nuova"});

        // The clock is the store's: it passes every item the store stamped,
        // also when the device clock now reads earlier.
        a.clock->setNow(a.clock->now().addSecs(-3600));
        vt_test::await(svc().segnaVerificato());
        QVERIFY(a.meta().value("ultimaVerifica").toDateTime() >
                a.letto("fatture/nuova").value("createdAt").toDateTime());
        QVERIFY(vt_test::await(svc().nuoveDaSegnalare()).isEmpty());
    }

    void documentoDiVoceSoloPerFatture()
    {
        m_amb->put("fatture/f", centri_test::ricevuta("Enel", 10, centri_test::il(2026, 1, 2)));
        // The count is taken before the two calls that must return nothing, and compared after
        // them: they have to decide on the type alone, without a read, even though an invoice with
        // this id exists.
        const int letture = m_amb->guasti().count(FaultInjectingStore::Get);
        QVERIFY(!vt_test::await(svc().documentoDiVoce(centri_test::voce("f", TipoVoce::incasso, 0))));
        QVERIFY(!vt_test::await(svc().documentoDiVoce(centri_test::voce("f", TipoVoce::movimentoManuale, 0))));
        QCOMPARE(m_amb->guasti().count(FaultInjectingStore::Get), letture);
        QCOMPARE(vt_test::await(svc().documentoDiVoce(centri_test::voce("f", TipoVoce::fatturaPassiva, 0)))
                     ->value("controparteNome")
                     .toString(),
                 QStringLiteral("Enel"));
    }

    // Signed out, readings give an empty answer and the catalogue is reduced to its 21 built-in
    // centres, while a write fails with an error the caller can tell apart.
    void senzaUtente()
    {
        m_amb->fx->signOut();
        QVERIFY(vt_test::await(svc().voci()).isEmpty());
        QVERIFY(vt_test::await(svc().nuoveDaSegnalare()).isEmpty());
        QCOMPARE(vt_test::await(svc().catalogo()).size(), 21);
        QCOMPARE(vt_test::codeOf(svc().assegna(centri_test::voce("x", TipoVoce::incasso, 1), "banca")),
                 QStringLiteral("unauthenticated"));
    }
};

// Registers the class with the test runner. The moc output is included after it because a class
// with Q_OBJECT defined in a source file needs its generated code in the same unit.
VT_TEST(CentriServizioTest)
#include "tst_servizio.moc"
