// The payment summary PDF read back with the PDF reader: header, name and VAT
// number, the table with "pagato" and the amounts still to pay, the totals,
// the header row again on page 2, the embedded theme font, and the save
// dialog's title and file name.
#include "tasse/tax_calendar/calendario_test.h"

#include "schermo_fixture.h"
#include "services/tasse/f24_pdf_service.h"
#include "test_await.h"
#include "test_registry.h"

#include <QBuffer>
#include <QFile>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QTest>

namespace {

using calendario_test::quando;

struct PdfLetto {
    int pagine = 0;
    QStringList testi;    // per page, every run of blanks made one plain space
    QStringList compatti; // per page, without any blank (the reader may split words)
};

PdfLetto leggiProspetto(const QByteArray &pdf)
{
    QBuffer buffer;
    buffer.setData(pdf);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument doc;
    doc.load(&buffer);
    PdfLetto out;
    out.pagine = doc.pageCount();
    for (int i = 0; i < doc.pageCount(); ++i) {
        QString t = doc.getAllText(i).text();
        t.replace(QChar(0xA0), QLatin1Char(' '));
        out.testi << t.simplified();
        out.compatti << t.simplified().remove(QLatin1Char(' '));
    }
    return out;
}

F24Riga rigaProspetto(const QDateTime &data, const QString &descrizione, double importo, double pagato)
{
    F24Riga r;
    r.scadenza = data;
    r.descrizione = descrizione;
    r.codiceTributo = QStringLiteral("1792 / 1790");
    r.importo = importo;
    r.pagato = pagato;
    return r;
}

} // namespace

class ProspettoPdfTest : public QObject {
    Q_OBJECT

private slots:
    void senzaRighe()
    {
        const QByteArray pdf = F24PdfService::instance().genera(2025, QStringLiteral("Contribuente Vantoro"),
                                                                QStringLiteral("  "), {}, QDate(2025, 6, 3));
        const PdfLetto l = leggiProspetto(pdf);
        QCOMPARE(l.pagine, 1);
        const QString t = l.testi.first();
        for (const char *atteso : {"Vantoro", "Prospetto versamenti 2025 — BOZZA", "03/06/2025", "Contribuente Vantoro",
                                   "Scadenza", "Descrizione", "Cod. trib.", "Importo", "Da pagare", "TOTALE",
                                   "Documento di sintesi generato da Vantoro"})
            QVERIFY2(t.contains(QString::fromUtf8(atteso)), atteso);
        QVERIFY(!t.contains(QStringLiteral("P.IVA")));
        QCOMPARE(t.count(QStringLiteral("0,00 €")), 2);
        // The theme's font travels inside the file.
        QVERIFY(pdf.contains("Poppins"));
    }

    void pagatoEDaPagare()
    {
        const QList<F24Riga> righe{
            rigaProspetto(quando(2025, 7, 21), QStringLiteral("Saldo 2024 + 1° acconto 2025"), 1200, 1200),
            rigaProspetto(quando(2025, 8, 20), QStringLiteral("INPS fissa — 2ª rata"), 1000, 1500),
            rigaProspetto(quando(2025, 12, 1), QStringLiteral("2° acconto"), 500, 100),
        };
        F24Riga conAvvertenza = righe.first();
        conAvvertenza.avvertenza =
            QStringLiteral("Importo stimato: solo il 1° acconto 2025; il saldo 2024 non è compreso.");
        const PdfLetto l = leggiProspetto(
            F24PdfService::instance().genera(2025, QStringLiteral("Rossi Srl"), QStringLiteral("01234567890"),
                                             {conAvvertenza, righe.at(1), righe.at(2)}, QDate(2025, 6, 3)));
        const QString t = l.testi.first();
        QVERIFY(t.contains(QStringLiteral("P.IVA 01234567890")));
        QCOMPARE(t.count(QStringLiteral("pagato")), 2);
        QVERIFY(t.contains(QStringLiteral("400,00 €")));
        QVERIFY(t.contains(QStringLiteral("2.700,00 €")));
        QVERIFY(t.contains(QStringLiteral("21/07/2025")));
        QVERIFY(t.contains(QStringLiteral("il saldo 2024 non è compreso")));
        // The total still to pay counts only what is left: 400 once in its row, once as total.
        QCOMPARE(t.count(QStringLiteral("400,00 €")), 2);
    }

    void totaliInCentesimi()
    {
        // Each row prints 10,00 €: the total is 20,00 €, not the 20,01 € of the raw sum.
        const QList<F24Riga> righe{rigaProspetto(quando(2025, 7, 21), QStringLiteral("Prima"), 10.004, 0),
                                   rigaProspetto(quando(2025, 8, 20), QStringLiteral("Seconda"), 10.004, 0)};
        const QString t = leggiProspetto(F24PdfService::instance().genera(2025, QStringLiteral("Rossi Srl"),
                                                                          std::nullopt, righe, QDate(2025, 6, 3)))
                              .testi.first();
        QVERIFY(t.contains(QStringLiteral("TOTALE 20,00 € 20,00 €")));
    }

    void intestazioneRipetutaSullaSecondaPagina()
    {
        QList<F24Riga> righe;
        for (int i = 0; i < 70; ++i)
            righe << rigaProspetto(quando(2025, 1, 1).addDays(i * 5), QStringLiteral("Rata %1").arg(i + 1), 100, 0);
        const QByteArray pdfBytes =
            F24PdfService::instance().genera(2025, QStringLiteral("Rossi Srl"), std::nullopt, righe, QDate(2025, 6, 3));
        const PdfLetto l = leggiProspetto(pdfBytes);
        QVERIFY(l.pagine >= 2);
        // The table's header row again at the top of page 2.
        const QString seconda = l.compatti.at(1);
        QVERIFY(seconda.startsWith(QStringLiteral("ScadenzaDescrizioneCod.trib.ImportoDapagare")));
        QVERIFY(l.compatti.last().contains(QStringLiteral("TOTALE7.000,00€7.000,00€")));
        QVERIFY(l.compatti.last().contains(QStringLiteral("NONèunmodelloF24ufficiale")));
    }

    void salvataggio()
    {
        vt_test::SchermoFixture s(QDateTime(QDate(2025, 6, 3), QTime(9, 0)));
        QTemporaryDir dir;
        const QString percorso = dir.filePath(QStringLiteral("prospetto"));
        s.fx->device.fileDialogs->saves.push_back(percorso);
        vt_test::await(F24PdfService::instance().condividi(2025, QStringLiteral("Rossi Srl"), std::nullopt, {}));
        const auto &chiamata = s.fx->device.fileDialogs->calls.last();
        QCOMPARE(chiamata.title, QStringLiteral("Salva il prospetto 2025"));
        QCOMPARE(chiamata.suggestedName, QStringLiteral("Vantoro_prospetto_2025.pdf"));
        QFile scritto(percorso + QStringLiteral(".pdf"));
        QVERIFY(scritto.open(QIODevice::ReadOnly));
        QVERIFY(scritto.readAll().startsWith("%PDF-"));

        // Cancelling writes nothing and ends quietly.
        vt_test::await(F24PdfService::instance().condividi(2025, QStringLiteral("Rossi Srl"), std::nullopt, {}));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 1);
    }
};

VT_TEST(ProspettoPdfTest)
#include "tst_prospetto_pdf.moc"
