// The logo the user saved reaches the documents' PDFs on its own: an
// invoice, a quote and a proforma of the user's VAT number print it, one of
// another VAT number does not, and a VAT number typed into the profile
// after the logo was saved is seen at the next PDF; the client statement
// and the accountant's report print it too.
#include "pdf_strumenti.h"
#include "platform_fixture.h"
#include "services/cruscotto/report_pdf_service.h"
#include "services/fatture/estratto_cliente_pdf.h"
#include "services/fatture/fattura_pdf_service.h"
#include "services/profilo/logo_service.h"
#include "test_registry.h"

#include <QBuffer>
#include <QImage>
#include <QTest>

using namespace pdf_test;

namespace {

// The images the PDF draws (pdfimages lists each with its mask apart).
int immaginiDisegnate(const QByteArray &pdf)
{
    const std::optional<QString> elenco = strumento(s("pdfimages"), pdf, {s("-list"), s("%f")});
    if (!elenco)
        return -1;
    int n = 0;
    for (const QString &r : elenco->split(QLatin1Char('\n')))
        if (r.split(QLatin1Char(' '), Qt::SkipEmptyParts).value(2) == QLatin1String("image"))
            ++n;
    return n;
}

QByteArray logoScuro()
{
    QImage img(600, 200, QImage::Format_ARGB32);
    img.fill(QColor(0x20, 0x20, 0x40));
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return out;
}

} // namespace

class TestLogoSalvato : public QObject {
    Q_OBJECT

    std::unique_ptr<vt_test::PlatformFixture> fx;

    void profilo(const QString &piva)
    {
        QVariantMap p{{s("tipoSoggetto"), s("forfettario")}};
        if (!piva.isEmpty())
            p.insert(s("pIva"), piva);
        fx->store.put(s("users/") + fx->uid, {{s("profilo"), p}});
    }
    int immagini(const QString &titolo, const QString &piva)
    {
        QVariantMap ced = cedenteForfettario();
        ced.insert(s("piva"), piva);
        const QByteArray pdf = vt_test::await(
            FatturaPdfService::instance().genera(payload({riga(s("Consulenza"), 1, 100, 0)}, {}, ced), titolo));
        return immaginiDisegnate(pdf);
    }

private slots:
    void initTestCase()
    {
        if (!popplerPresente())
            QSKIP("poppler-utils non installato");
    }
    void init()
    {
        fx = std::make_unique<vt_test::PlatformFixture>();
        LogoService::instance().dimentica();
    }
    void cleanup()
    {
        fx.reset();
        LogoService::instance().dimentica();
    }

    void logoSuOgniDocumento_data()
    {
        QTest::addColumn<QString>("titolo");
        QTest::newRow("invoice") << s("FATTURA");
        QTest::newRow("quote") << s("PREVENTIVO");
        QTest::newRow("proforma") << s("PROFORMA");
    }
    void logoSuOgniDocumento()
    {
        QFETCH(QString, titolo);
        profilo(s("12345678901"));
        const int senza = immagini(titolo, s("12345678901"));
        vt_test::await(LogoService::instance().salva(logoScuro()));
        QCOMPARE(immagini(titolo, s("12345678901")), senza + 1);
        // Another issuer's document never carries the user's logo.
        QCOMPARE(immagini(titolo, s("98765432109")), senza);
    }

    // The client statement and the accountant's report print it too, a
    // light logo on a dark box so that it shows on their white paper.
    void estrattoERiepilogo_data()
    {
        QTest::addColumn<bool>("chiaro");
        QTest::newRow("dark logo") << false;
        QTest::newRow("light logo") << true;
    }
    void estrattoERiepilogo()
    {
        QFETCH(bool, chiaro);
        const LogoAziendale logo{logoScuro(), chiaro, 600, 200};
        const QList<RigaEstratto> righe{RigaEstratto{}};
        const auto estratto = [&](std::optional<LogoAziendale> l) {
            return immaginiDisegnate(
                estrattoClientePdf(s("Rossi srl"), righe, std::nullopt, 100, 0, QDate(2026, 3, 10), l));
        };
        QCOMPARE(estratto(logo), estratto(std::nullopt) + 1);

        ReportPdfService::Dati d;
        d.anno = 2026;
        d.oggi = QDate(2026, 3, 10);
        d.nome = s("Mario Rossi");
        const int senza = immaginiDisegnate(ReportPdfService::instance().genera(d));
        d.logo = logo;
        QCOMPARE(immaginiDisegnate(ReportPdfService::instance().genera(d)), senza + 1);
    }

    void partitaIvaScrittaDopoIlLogo()
    {
        profilo(QString());
        vt_test::await(LogoService::instance().salva(logoScuro()));
        const int senza = immagini(s("FATTURA"), s("12345678901"));
        profilo(s("12345678901"));
        QCOMPARE(immagini(s("FATTURA"), s("12345678901")), senza + 1);
    }
};

VT_TEST(TestLogoSalvato)
#include "tst_logo_salvato.moc"
