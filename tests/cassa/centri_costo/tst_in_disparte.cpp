// The items read with their decoding on the readers' threads give exactly
// what the same reads decoded where they were asked give: each year's
// items, a year with no documents, the undated records of the current
// year, the whole store, and the new items to report.
#include "ambiente_centri.h"
#include "platform/store/in_disparte.h"
#include "test_registry.h"

#include <QTest>

namespace {

// Everything an item shows or decides with, one line each.
QStringList impronte(const QList<VoceDaClassificare> &voci)
{
    QStringList out;
    for (const VoceDaClassificare &v : voci)
        out << QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
                   .arg(v.chiave(), v.data.toString(Qt::ISODateWithMs), v.descrizione, QString::number(v.importo),
                        v.centroCostoId.value_or(QStringLiteral("-")), v.controparte, v.chiaveFornitore,
                        v.createdAt ? v.createdAt->toString(Qt::ISODateWithMs) : QStringLiteral("-"))
                   .arg(QString::number(int(v.pagata)) + QString::number(int(v.entrata)));
    return out;
}

QStringList chiaviMappe(const QList<QVariantMap> &mappe)
{
    QStringList out;
    for (const QVariantMap &m : mappe)
        out << m.value(QStringLiteral("id")).toString() + QLatin1Char('|') +
                   QString::number(m.value(QStringLiteral("importo")).toDouble());
    return out;
}

// A store of both kinds of year: dated items of 2025 and 2026, undated ones
// (a date as text, none at all) that count in the current year, items
// assigned and not, and records that are no item (an issued invoice, a
// payment read from an e-invoice).
void semina(centri_test::Ambiente &a)
{
    using centri_test::il;
    for (int i = 0; i < 12; ++i) {
        const int anno = i % 2 ? 2025 : 2026;
        QVariantMap f = centri_test::ricevuta(i % 3 ? QStringLiteral("Enel Energia") : QStringLiteral("Bar Sport"),
                                              10.5 * (i + 1) * (i == 4 ? -1 : 1), il(anno, 1 + i % 3, 1 + i),
                                              i % 4 ? QStringLiteral("01234567890") : QString(), QString::number(i));
        if (i % 5 == 0)
            f.insert("centroCostoId", "utenze_energia");
        a.put(QStringLiteral("fatture/f%1").arg(i, 2, 10, QLatin1Char('0')), f);
        a.put(QStringLiteral("incassi/i%1").arg(i, 2, 10, QLatin1Char('0')),
              centri_test::incasso(QStringLiteral("Bonifico %1").arg(i), 20 + i, il(anno, 2, 1 + i)));
        a.put(QStringLiteral("prima_nota/m%1").arg(i, 2, 10, QLatin1Char('0')),
              centri_test::movimento(QStringLiteral("Cancelleria %1").arg(i), 5 + i, i % 2 == 0, il(anno, 3, 1 + i)));
    }
    // The same instant twice: their order is the ids'.
    a.put("fatture/gemella", centri_test::ricevuta("Tim", 7, il(2026, 1, 1)));
    QVariantMap testo = centri_test::ricevuta("Aruba", 9, il(2026, 1, 9));
    testo.insert("data", "2026-01-09");
    a.put("fatture/testo", testo);
    QVariantMap senza = centri_test::movimento("Senza data", 3, false, il(2026, 1, 9));
    senza.remove("data");
    a.put("prima_nota/senza", senza);
    QVariantMap emessa = centri_test::ricevuta("Cliente", 500, il(2026, 2, 2));
    emessa.insert("emessa", true);
    a.put("fatture/emessa", emessa);
    a.put("incassi/sdi", centri_test::incasso("Da fattura", 40, il(2026, 2, 3), "Bonifico", true, "sdi"));
}

} // namespace

class CentriInDisparteTest : public QObject {
    Q_OBJECT

    std::unique_ptr<centri_test::Ambiente> m_amb;
    CentriCostoService &svc() { return CentriCostoService::instance(); }

    // What fn gives decoded where it is asked, then on the readers' threads.
    template <typename F>
    std::pair<QStringList, QStringList> neiDueModi(F fn)
    {
        in_disparte::setSulPosto(1'000'000);
        const QStringList qui = fn();
        in_disparte::setSulPosto(0);
        const QStringList altrove = fn();
        in_disparte::setSulPosto(-1);
        return {qui, altrove};
    }

private slots:
    void init()
    {
        m_amb = std::make_unique<centri_test::Ambiente>();
        semina(*m_amb);
    }
    void cleanup()
    {
        in_disparte::setSulPosto(-1);
        m_amb.reset();
    }

    void vociUgualiNeiDueModi_data()
    {
        QTest::addColumn<int>("anno"); // 0: every item
        QTest::addColumn<bool>("vuoto");
        QTest::newRow("un anno passato") << 2025 << false;
        QTest::newRow("l'anno corrente con voci senza data") << 2026 << false;
        QTest::newRow("un anno senza documenti") << 2019 << true;
        QTest::newRow("tutte le voci") << 0 << false;
    }
    void vociUgualiNeiDueModi()
    {
        QFETCH(int, anno);
        QFETCH(bool, vuoto);
        const std::optional<int> a = anno ? std::optional<int>(anno) : std::nullopt;
        const auto [qui, altrove] = neiDueModi([&] { return impronte(vt_test::await(svc().voci(a))); });
        QCOMPARE(altrove, qui);
        QCOMPARE(qui.isEmpty(), vuoto);
        if (anno == 2026) {
            // The undated records are there, each once.
            QCOMPARE(qui.filter(QStringLiteral("0:testo|")).size(), 1);
            QCOMPARE(qui.filter(QStringLiteral("2:senza|")).size(), 1);
        }
    }

    void lettureUgualiNeiDueModi_data()
    {
        QTest::addColumn<QString>("collezione");
        QTest::addColumn<int>("anno"); // 0: the whole collection
        QTest::newRow("ricevute di un anno passato") << "fatture" << 2025;
        QTest::newRow("ricevute dell'anno corrente, senza data comprese") << "fatture" << 2026;
        QTest::newRow("movimenti di un anno senza documenti") << "prima_nota" << 2019;
        QTest::newRow("tutti gli incassi") << "incassi" << 0;
    }
    void lettureUgualiNeiDueModi()
    {
        QFETCH(QString, collezione);
        QFETCH(int, anno);
        const QList<CentriCostoService::Filtro> dove =
            collezione == QStringLiteral("fatture")
                ? QList<CentriCostoService::Filtro>{{QStringLiteral("emessa"), QStringLiteral("=="), false}}
                : QList<CentriCostoService::Filtro>{};
        const auto [qui, altrove] = neiDueModi([&] {
            return chiaviMappe(anno ? vt_test::await(svc()._leggiAnno(collezione, anno, dove))
                                    : vt_test::await(svc()._leggi(collezione, dove)));
        });
        QCOMPARE(altrove, qui);
        QCOMPARE(qui.isEmpty(), anno == 2019);
    }

    void nuoveUgualiNeiDueModi()
    {
        using centri_test::il;
        auto &a = *m_amb;
        QVERIFY(vt_test::await(svc().nuoveDaSegnalare()).isEmpty()); // starts the clock
        a.clock->advance(60'000);
        for (const char *id : {"nuova1", "nuova2"}) {
            QVariantMap n = centri_test::ricevuta("Tim", 20, il(2026, 3, 10));
            n.insert("createdAt", FieldValue::serverTimestamp());
            a.put(QStringLiteral("fatture/") + QLatin1String(id), n);
        }
        QVariantMap assegnata = centri_test::ricevuta("Tim", 20, il(2026, 3, 10));
        assegnata.insert("createdAt", FieldValue::serverTimestamp());
        assegnata.insert("centroCostoId", "banca");
        a.put("fatture/assegnata", assegnata);
        const auto [qui, altrove] = neiDueModi([&] { return impronte(vt_test::await(svc().nuoveDaSegnalare())); });
        QCOMPARE(altrove, qui);
        QCOMPARE(qui.size(), 2);
        QVERIFY(qui.at(0).startsWith(QStringLiteral("0:nuova")));
    }
};

VT_TEST(CentriInDisparteTest)
#include "tst_in_disparte.moc"
