// The accountant report: the document read back (no payments, the registry
// line of a company, the estimate, a long table onto a second page) and the
// whole run from the store to the saved file.
#include "models/profilo_fiscale.h"
#include "schermo_fixture.h"
#include "services/cruscotto/report_pdf_service.h"
#include "test_await.h"
#include "test_registry.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPdfDocument>
#include <QTemporaryDir>
#include <QTest>

namespace {

QStringList reportPagine(const QByteArray &pdf)
{
    QBuffer buffer;
    buffer.setData(pdf);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument doc;
    doc.load(&buffer);
    QStringList out;
    for (int i = 0; i < doc.pageCount(); ++i) {
        QString t = doc.getAllText(i).text();
        t.replace(QChar(0xA0), QLatin1Char(' '));
        out << t.simplified().remove(QLatin1Char(' '));
    }
    return out;
}

ReportPdfService::Dati reportBase()
{
    ReportPdfService::Dati d;
    d.anno = 2026;
    d.oggi = QDate(2026, 5, 15);
    d.nome = QStringLiteral("Mario Rossi");
    return d;
}

} // namespace

class ReportTest : public QObject {
    Q_OBJECT

private slots:
    void senzaIncassi()
    {
        const QStringList p = reportPagine(ReportPdfService::instance().genera(reportBase()));
        QCOMPARE(p.size(), 1);
        QVERIFY(p[0].contains(QStringLiteral("Riepilogoperilcommercialista—2026")));
        QVERIFY(p[0].contains(QStringLiteral("15/05/2026")));
        QVERIFY(p[0].contains(QStringLiteral("DataDescrizioneFonteImporto")));
        QVERIFY(p[0].contains(QStringLiteral("TOTALEINCASSI0,00€")));
        QVERIFY(p[0].contains(QStringLiteral("Nessunversamentoregistrato.")));
        QVERIFY(!p[0].contains(QStringLiteral("Stimaimposte")));
    }

    void rigaAnagrafica_data()
    {
        QTest::addColumn<int>("tipo");
        QTest::addColumn<QString>("forma");
        QTest::addColumn<QString>("attesa");
        QTest::newRow("società srl") << int(TipoSoggetto::societa) << "SRL"
                                     << "Società SRL · P.IVA 01234567890 · ATECO 62.01.00";
        QTest::newRow("società senza forma") << int(TipoSoggetto::societa) << ""
                                             << "Società · P.IVA 01234567890 · ATECO 62.01.00";
        QTest::newRow("ordinario") << int(TipoSoggetto::ordinario) << ""
                                   << "Regime ordinario · P.IVA 01234567890 · ATECO 62.01.00";
    }
    void rigaAnagrafica()
    {
        QFETCH(int, tipo);
        QFETCH(QString, forma);
        QFETCH(QString, attesa);
        ProfiloFiscale p;
        p.tipoSoggetto = TipoSoggetto(tipo);
        if (!forma.isEmpty())
            p.formaSocietaria = forma;
        p.pIva = QStringLiteral("01234567890");
        p.codiceAteco = QStringLiteral("62.01.00");
        QCOMPARE(ReportPdfService::_rigaAnagrafica(p), attesa);
        QCOMPARE(ReportPdfService::_rigaAnagrafica(std::nullopt), QString());
    }

    void stimaEtabellaSuDuePagine()
    {
        ReportPdfService::Dati d = reportBase();
        d.rigaAnagrafica = QStringLiteral("Regime forfettario · P.IVA 01234567890");
        for (int i = 0; i < 60; ++i) {
            Incasso x;
            x.importo = 100;
            x.data = QDateTime(QDate(2026, 1, 1).addDays(i), QTime(9, 0));
            x.dataNota = true;
            x.fonte = FonteIncasso::bonifico;
            x.descrizione = QStringLiteral("Incasso %1").arg(i + 1);
            d.incassi << x;
        }
        Versamento v;
        v.importo = 250;
        v.data = QDateTime(QDate(2026, 3, 1), QTime(9, 0));
        d.versamenti << v;
        EsitoFiscale e;
        e.redditoLordo = 4680;
        e.contributi = 1200;
        e.imposta = 174;
        e.totale = 1374;
        d.stima = e;
        d.ricaviStima = 6000;
        const QStringList p = reportPagine(ReportPdfService::instance().genera(d));
        QVERIFY(p.size() >= 2);
        const QString tutto = p.join(QString());
        QVERIFY(p[1].startsWith(QStringLiteral("DataDescrizioneFonteImporto")));
        QVERIFY(p[1].contains(QStringLiteral("Incasso30Bonifico100,00€")));
        QVERIFY(tutto.contains(QStringLiteral("TOTALEINCASSI6.000,00€")));
        QVERIFY(tutto.contains(QStringLiteral("Ricavidell'anno(incassiefattureemesse)6.000,00€")));
        QVERIFY(tutto.contains(QStringLiteral("Totaledaversare(stima)1.374,00€")));
        QVERIFY(tutto.contains(QStringLiteral("01/03/2026—250,00€")));
        QVERIFY(tutto.contains(QStringLiteral("TOTALEACCANTONATO250,00€")));
    }

    void generaESalva()
    {
        // Just after midnight on 1 January: the new year's report.
        vt_test::SchermoFixture s(QDateTime(QDate(2027, 1, 1), QTime(0, 30)));
        const QString base = QStringLiteral("users/") + s.fx->uid;
        s.fx->store.put(base + QStringLiteral("/incassi/i1"), {{"importo", 500.0},
                                                               {"fonte", "Bonifico"},
                                                               {"data", QDateTime(QDate(2027, 1, 1), QTime(0, 10))},
                                                               {"descrizione", "Acconto"}});
        s.fx->store.put(base + QStringLiteral("/incassi/vecchio"),
                        {{"importo", 900.0}, {"fonte", "POS"}, {"data", QDateTime(QDate(2026, 12, 31), QTime(23, 0))}});
        s.fx->store.put(base + QStringLiteral("/salvadanaio/v1"),
                        {{"importo", 120.0}, {"data", QDateTime(QDate(2027, 1, 1), QTime(0, 20))}, {"nota", "IRPEF"}});
        QTemporaryDir dir;
        const QString percorso = dir.filePath(QStringLiteral("riepilogo"));
        s.fx->device.fileDialogs->saves.push_back(percorso);
        vt_test::await(ReportPdfService::instance().generaEcondividi());
        const auto &chiamata = s.fx->device.fileDialogs->calls.last();
        QCOMPARE(chiamata.title, QStringLiteral("Salva il riepilogo 2027"));
        QCOMPARE(chiamata.suggestedName, QStringLiteral("Vantoro_riepilogo_2027.pdf"));
        QFile scritto(percorso + QStringLiteral(".pdf"));
        QVERIFY(scritto.open(QIODevice::ReadOnly));
        const QString testo = reportPagine(scritto.readAll()).join(QString());
        QVERIFY(testo.contains(QStringLiteral("UtenteTest")));
        QVERIFY(testo.contains(QStringLiteral("Acconto")));
        QVERIFY(!testo.contains(QStringLiteral("900,00")));
        QVERIFY(testo.contains(QStringLiteral("TOTALEINCASSI500,00€")));
        QVERIFY(testo.contains(QStringLiteral("IRPEF120,00€")));

        // Cancelling the save panel writes nothing and ends quietly.
        vt_test::await(ReportPdfService::instance().generaEcondividi());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 1);
    }
};

VT_TEST(ReportTest)
#include "tst_report.moc"
