// Lists converted on the readers' threads: a live list's values keep their
// order (an answer overtaken before its turn may be skipped, the latest
// never), a mapper's failure is an error event and the list goes on, the
// source's error and end come after the values before them; and a year of
// invoices or the received ones, converted there, are the same lists as
// converted where they were asked, also when a document is written while
// the first answer is being converted, and for a year with no documents.
#include "ambiente_liste.h"

#include "platform/store/in_disparte.h"
#include "services/fatture/fatture_service.h"
#include "services/fatture/scadenzario_service.h"
#include "test_registry.h"

#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <stdexcept>

// Named, not anonymous: the test's lambdas hold it, and in a unity batch they
// may not hold a type of the anonymous namespace.
namespace detail_letture_in_disparte {
// What a listener got, in order: "v<value>", "e<message>", "fine".
struct Registro {
    QStringList eventi;
    bool finito = false;
};
} // namespace detail_letture_in_disparte
using detail_letture_in_disparte::Registro;

namespace {

using liste_test::il;

template <typename T, typename F>
void ascolta(const Stream<T> &s, QObject *contesto, Registro *r, F testo)
{
    s.listen(
        contesto, [r, testo](T v) { r->eventi << QStringLiteral("v") + testo(v); },
        [r](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception &x) {
                r->eventi << QStringLiteral("e") + QString::fromUtf8(x.what());
            }
        },
        [r] {
            r->eventi << QStringLiteral("fine");
            r->finito = true;
        });
}

QStringList numeri(const QList<FatturaDoc> &l)
{
    QStringList out;
    for (const FatturaDoc &f : l)
        out << f.id + QLatin1Char('@') + f.data.date().toString(Qt::ISODate) + QLatin1Char('=') +
                   QString::number(f.importo);
    return out;
}

QStringList numeri(const QList<ScadenzaFattura> &l)
{
    QStringList out;
    for (const ScadenzaFattura &s : l)
        out << s.id + QLatin1Char('@') + s.data.date().toString(Qt::ISODate) + QLatin1Char('=') +
                   QString::number(s.importo);
    return out;
}

} // namespace

class LettureInDisparteTest : public QObject {
    Q_OBJECT

    std::unique_ptr<liste_test::Ambiente> m_amb;

private slots:
    void init()
    {
        m_amb = std::make_unique<liste_test::Ambiente>();
        in_disparte::setSulPosto(0);
    }
    void cleanup()
    {
        in_disparte::setSulPosto(-1);
        m_amb.reset();
    }

    void ordineErroriEFine_data()
    {
        QTest::addColumn<QList<int>>("valori");  // -1: the source fails, -2: the mapper throws
        QTest::addColumn<QStringList>("ultimi"); // what must close the events, in order
        QTest::newRow("valori in fila, l'ultimo sempre") << QList<int>{1, 2, 3} << QStringList{"v30", "fine"};
        QTest::newRow("un errore del convertitore è un evento e si continua")
            << QList<int>{-2, -1, 4} << QStringList{"econversione fallita", "efonte guasta", "v40", "fine"};
        QTest::newRow("l'errore della fonte dopo i valori di prima")
            << QList<int>{5, -1} << QStringList{"v50", "efonte guasta", "fine"};
    }
    void ordineErroriEFine()
    {
        QFETCH(QList<int>, valori);
        QFETCH(QStringList, ultimi);
        StreamController<int> fonte;
        for (const int v : valori) {
            if (v == -1)
                fonte.addError(std::make_exception_ptr(std::runtime_error("fonte guasta")));
            else
                fonte.add(v);
        }
        fonte.close();
        Registro r;
        QObject contesto;
        const Stream<int> convertiti = in_disparte::mappa(
            fonte.stream(),
            [](int v) {
                if (v == -2)
                    throw std::runtime_error("conversione fallita");
                return v * 10;
            },
            [](int) { return qsizetype(1); });
        ascolta(convertiti, &contesto, &r, [](int v) { return QString::number(v); });
        QVERIFY(vt_test::finche([&] { return r.finito; }));
        QCOMPARE(r.eventi.mid(r.eventi.size() - ultimi.size()), ultimi);
        // Whatever came before is in the order of the source.
        QStringList valoriVisti = r.eventi.filter(QRegularExpression(QStringLiteral("^v")));
        QStringList ordinati = valoriVisti;
        std::sort(ordinati.begin(), ordinati.end());
        QCOMPARE(valoriVisti, ordinati);
    }

    void annoUgualeNeiDueModi_data()
    {
        QTest::addColumn<int>("anno");
        QTest::addColumn<int>("quante");
        QTest::newRow("un anno con fatture") << 2026 << 3;
        QTest::newRow("un anno senza documenti") << 2019 << 0;
    }
    void annoUgualeNeiDueModi()
    {
        QFETCH(int, anno);
        QFETCH(int, quante);
        auto &a = *m_amb;
        a.put("fatture/a1", liste_test::archivio("1", il(2026, 1, 5), 100, true, "Rossi"));
        a.put("fatture/a2", liste_test::archivio("2", il(2026, 2, 1), 250.5, false, "Enel"));
        a.put("fatture/a3", liste_test::archivio("3", il(2026, 1, 20), 80, true, "Bianchi"));
        a.put("fatture/vecchia", liste_test::archivio("4", il(2025, 12, 31), 10, true, "Verdi"));
        in_disparte::setSulPosto(1'000'000);
        const QStringList qui = numeri(vt_test::await(firstOf(FattureService::instance().watchAnno(anno))));
        in_disparte::setSulPosto(0);
        const QStringList altrove = numeri(vt_test::await(firstOf(FattureService::instance().watchAnno(anno))));
        QCOMPARE(altrove, qui);
        QCOMPARE(qui.size(), quante);
    }

    void scrittaMentreConverte()
    {
        auto &a = *m_amb;
        a.put("fatture/prima", liste_test::archivio("1", il(2026, 1, 5), 100, false, "Enel"));
        Registro anno;
        Registro ricevute;
        QObject contesto;
        ascolta(FattureService::instance().watchAnno(2026), &contesto, &anno,
                [](const QList<FatturaDoc> &l) { return numeri(l).join(QLatin1Char(',')); });
        ascolta(ScadenzarioService::instance().watchPassive(), &contesto, &ricevute,
                [](const QList<ScadenzaFattura> &l) { return numeri(l).join(QLatin1Char(',')); });
        // Written before the first answer has come back converted.
        a.put("fatture/seconda", liste_test::archivio("2", il(2026, 1, 7), 40, false, "Tim"));
        const auto conEntrambe = [](const Registro &r) {
            return !r.eventi.isEmpty() && r.eventi.last().contains(QStringLiteral("seconda@")) &&
                   r.eventi.last().contains(QStringLiteral("prima@"));
        };
        QVERIFY(vt_test::finche([&] { return conEntrambe(anno) && conEntrambe(ricevute); }));
        liste_test::scorri();
        // Nothing older came after the list with both.
        QVERIFY(conEntrambe(anno));
        QVERIFY(conEntrambe(ricevute));
        // Newest first, as converted where asked.
        QCOMPARE(anno.eventi.last(), QStringLiteral("vseconda@2026-01-07=40,prima@2026-01-05=100"));
        in_disparte::setSulPosto(1'000'000);
        QCOMPARE(ricevute.eventi.last().mid(1),
                 numeri(vt_test::await(firstOf(ScadenzarioService::instance().watchPassive()))).join(QLatin1Char(',')));
    }
};

VT_TEST(LettureInDisparteTest)
#include "tst_letture_in_disparte.moc"
