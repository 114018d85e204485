// The progress dialog of the views' rebuilds: shown, with how far they are,
// while a screen waits for one; one dialog whose figures never go back from
// one stage of a rebuild to the next; not while a rebuild runs with nobody
// waiting; closed once the rebuild is done.
#include "shell_support.h"
#include "test_registry.h"

#include "screens/accesso/aggiornamento_dati.h"
#include "services/fatture/ricostruzione_viste.h"
#include "widgets/import_progress.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTest>
#include <QWidget>

namespace {

QCoro::Task<void> aggiornamentoNiente()
{
    co_return;
}

// A rebuild of five sources, two a batch.
QCoro::Task<void> aggiornamentoCinque()
{
    std::function<QCoro::Task<void>(QStringList)> lotto = [](QStringList) { return aggiornamentoNiente(); };
    // Built without a brace list: GCC 12 cannot keep one in a coroutine frame.
    QStringList sorgenti;
    for (const char c : QByteArrayLiteral("edcba"))
        sorgenti << QString(QLatin1Char(c));
    co_await ricostruzione_viste::aLotti(std::move(sorgenti), QString(), 2, std::move(lotto));
}

// A rebuild in two stages (five sources, then three), as a view whose
// rows are rebuilt and then the invoices by key.
QCoro::Task<void> aggiornamentoDueFasi()
{
    co_await aggiornamentoCinque();
    std::function<QCoro::Task<void>(QStringList)> lotto = [](QStringList) { return aggiornamentoNiente(); };
    QStringList sorgenti;
    for (const char c : QByteArrayLiteral("xyz"))
        sorgenti << QString(QLatin1Char(c));
    co_await ricostruzione_viste::aLotti(std::move(sorgenti), QString(), 2, std::move(lotto));
}

QCoro::Task<int> aggiornamentoAttendiDueFasi()
{
    std::function<QCoro::Task<void>()> lavoro = [] { return aggiornamentoDueFasi(); };
    co_await ricostruzione_viste::unaVolta(QStringLiteral("due fasi"), std::move(lavoro));
    co_return 1;
}

QCoro::Task<int> aggiornamentoAttendi()
{
    std::function<QCoro::Task<void>()> lavoro = [] { return aggiornamentoCinque(); };
    co_await ricostruzione_viste::unaVolta(QStringLiteral("prova"), std::move(lavoro));
    co_return 1;
}

} // namespace

class AggiornamentoDatiTest : public QObject {
    Q_OBJECT

private slots:
    void testo_data()
    {
        QTest::addColumn<qint64>("fatti");
        QTest::addColumn<qint64>("totale");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("start") << qint64(0) << qint64(5) << QStringLiteral("Aggiorno i tuoi dati… 0 di 5");
        QTest::newRow("thousands grouped")
            << qint64(12000) << qint64(200000) << QStringLiteral("Aggiorno i tuoi dati… 12.000 di 200.000");
    }
    void testo()
    {
        QFETCH(qint64, fatti);
        QFETCH(qint64, totale);
        QFETCH(QString, atteso);
        QCOMPARE(AggiornamentoDati::testo(fatti, totale), atteso);
    }

    void mostratoMentreUnoSchermoAspetta()
    {
        QWidget finestra;
        finestra.resize(900, 600);
        finestra.show();
        auto *avviso = new AggiornamentoDati(&finestra);
        QVERIFY(!avviso->dialogo());
        QStringList visti;
        QPointer<ProgressDialog> dialogo;
        connect(&ricostruzione_viste::segnali(), &ricostruzione_viste::Segnali::cambiato, avviso, [&] {
            if (avviso->dialogo()) {
                dialogo = avviso->dialogo();
                visti << dialogo->passo();
            }
        });
        const auto fatto = vt_test::avvia(aggiornamentoAttendi());
        QVERIFY(vt_test::finche([&] { return fatto->has_value(); }));
        QVERIFY(dialogo);
        QCOMPARE(dialogo->objectName(), QStringLiteral("aggiornamentoDatiDialog"));
        QVERIFY(visti.contains(QStringLiteral("Aggiorno i tuoi dati… 0 di 5")));
        QVERIFY(visti.contains(QStringLiteral("Aggiorno i tuoi dati… 2 di 5")));
        QVERIFY(visti.contains(QStringLiteral("Aggiorno i tuoi dati… 4 di 5")));
        // Done: nothing waits, the dialog runs to its end and closes.
        QVERIFY(!avviso->dialogo());
        QVERIFY(vt_test::finche([&] { return !dialogo || !dialogo->aperto(); }));
    }

    // From one stage to the next the dialog stays open and its figures never
    // go back: the second stage adds to the total of the first.
    void unSoloDialogoPerLeFasi()
    {
        QWidget finestra;
        finestra.resize(900, 600);
        finestra.show();
        auto *avviso = new AggiornamentoDati(&finestra);
        QList<QPointer<ProgressDialog>> dialoghi;
        QList<ricostruzione_viste::Avanzamento> visti;
        bool chiusoInMezzo = false;
        connect(&ricostruzione_viste::segnali(), &ricostruzione_viste::Segnali::cambiato, avviso, [&] {
            if (ProgressDialog *d = avviso->dialogo()) {
                if (dialoghi.isEmpty() || dialoghi.last() != d)
                    dialoghi << d;
                visti << ricostruzione_viste::avanzamento();
            } else if (!dialoghi.isEmpty() && ricostruzione_viste::inCorso()) {
                chiusoInMezzo = true;
            }
        });
        const auto fatto = vt_test::avvia(aggiornamentoAttendiDueFasi());
        QVERIFY(vt_test::finche([&] { return fatto->has_value(); }));
        QCOMPARE(dialoghi.size(), 1);
        QVERIFY(!chiusoInMezzo);
        for (qsizetype i = 1; i < visti.size(); ++i) {
            QVERIFY2(visti[i].totale >= visti[i - 1].totale, qPrintable(QString::number(i)));
            QVERIFY2(visti[i].fatti >= visti[i - 1].fatti, qPrintable(QString::number(i)));
        }
        QCOMPARE(visti.last().totale, qint64(8));
        QCOMPARE(visti.last().fatti, qint64(8));
        QVERIFY(!avviso->dialogo());
        QCOMPARE(ricostruzione_viste::avanzamento().totale, qint64(0));
    }

    void nonMostratoSeNessunoAspetta()
    {
        QWidget finestra;
        finestra.show();
        auto *avviso = new AggiornamentoDati(&finestra);
        bool mostrato = false;
        connect(&ricostruzione_viste::segnali(), &ricostruzione_viste::Segnali::cambiato, avviso,
                [&] { mostrato = mostrato || avviso->dialogo(); });
        QCOMPARE(vt_test::codeOf(aggiornamentoCinque()), QStringLiteral("ok"));
        QVERIFY(!mostrato);
    }
};

VT_TEST(AggiornamentoDatiTest)

#include "tst_aggiornamento_dati.moc"
