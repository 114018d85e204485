// The company logo: preparation of small fixture images (trim, light flag,
// size bounds, refusals before decoding), storage with its cache, the
// issuer check for the PDF, and the card that uploads and removes it.
#include "accesso/shell/shell_support.h"
#include "test_await.h"
#include "test_background.h"
#include "test_registry.h"

#include "screens/profilo/logo_aziendale.h"
#include "services/profilo/logo_service.h"
#include "widgets/vt_dialog.h"
#include "widgets/vt_messenger.h"

#include "store/fault_injecting_store.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>

#include <cmath>

using namespace shell_test;

namespace {

// Tests the logo service and its card on image bytes, some read from fixtures and some drawn or
// spliced here, so that a test knows the size or structure it feeds in. Images go through
// LogoService::prepara, directly or on a worker, and come back as a PNG with its size and light
// flag, or as a LogoException whose text is compared with what the user should read. The storage
// and card tests follow that result into the fake store. LogoService is a singleton with a cache,
// so it has to be emptied around each test.
QByteArray fixture(const QString &nome)
{
    QFile f(vt_test::fixture(QStringLiteral("logo/") + nome));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("fixture mancante: %s", qPrintable(nome));
    return f.readAll();
}

QByteArray png(const QImage &img)
{
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "png");
    return out;
}

// A dark rectangle of w x h on a transparent canvas with a margin around it.
QByteArray rettangolo(int w, int h, int margine = 50)
{
    // The margin counts twice on each axis: a 200 x 100 rectangle with margin 50 sits on a 300 x
    // 200 canvas. A new QImage holds undefined pixels, so the transparent fill has to come before
    // the drawing.
    QImage img(w + 2 * margine, h + 2 * margine, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.fillRect(QRect(margine, margine, w, h), QColor(0x20, 0x20, 0x40));
    p.end();
    return png(img);
}

// Turns a refusal into its message and an accepted image into an empty string, so one comparison
// covers both outcomes. Other exception types are not caught here.
QString errore(const QByteArray &bytes)
{
    try {
        LogoService::prepara(bytes);
    } catch (const LogoException &e) {
        return e.messaggio();
    }
    return {};
}

QByteArray jpegLogo(const QImage &img, bool progressivo)
{
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    QImageWriter w(&b, "jpeg");
    w.setProgressiveScanWrite(progressivo);
    w.write(img);
    return out;
}

// A logo-sized picture with some detail, so a JPEG of it has real scans.
QImage disegnoLogo(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    QRandomGenerator caso(7);
    for (int i = 0; i < 200; ++i)
        p.fillRect(QRect(int(caso.bounded(w)), int(caso.bounded(h)), 40, 20), QColor::fromRgb(caso.generate()));
    p.end();
    return img;
}

// A crafted progressive JPEG: a real one whose last scan is repeated
// thousands of times, under any size cap.
QByteArray jpegOstile(int scansioni)
{
    const QByteArray vero = jpegLogo(disegnoLogo(300, 120), true);
    // Inside compressed scan data an 0xFF byte is followed by a stuffed zero, so the last FF DA is
    // the header of the last scan and not picture data.
    const qsizetype ultima = vero.lastIndexOf(QByteArray("\xFF\xDA", 2));
    // The slice runs from that header up to the two-byte end marker: in a file of 10000 bytes with
    // the last scan at 9000 it is 998 bytes long. The end marker stays out of the copies and is
    // put back once at the end, since a reader stops at it.
    const QByteArray scansione = vero.mid(ultima, vero.size() - 2 - ultima);
    QByteArray out = vero.left(vero.size() - 2);
    for (int i = 0; i < scansioni; ++i)
        out += scansione;
    return out + QByteArray("\xFF\xD9", 2);
}

// What libjpeg passes over between segments, put before the first scan: a
// stray byte (skipped with a warning), a stuffed zero, fill bytes.
QByteArray primaDellaScansione(QByteArray jpeg, const QByteArray &inserto)
{
    return jpeg.insert(jpeg.indexOf(QByteArray("\xFF\xDA", 2)), inserto);
}

// The bytes are taken by value so that they live in the coroutine frame: a reference could dangle
// once the task is suspended and the caller moves on. Success gives "ok", which keeps it apart
// from the refusal messages.
QCoro::Task<QString> esitoInDisparte(QByteArray bytes)
{
    try {
        co_await LogoService::preparaInDisparte(bytes);
    } catch (const LogoException &e) {
        co_return e.messaggio();
    }
    co_return QStringLiteral("ok");
}

const QString kIllegibile =
    QStringLiteral("Non riesco a leggere questa immagine. Usa un file PNG o JPG (gli SVG e i PDF non vanno bene).");

} // namespace

class LogoTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Ambiente> m_amb;

    // Follows the user of the current Ambiente, so it can be called only between init() and
    // cleanup().
    QString percorso() const { return LogoService::_path(m_amb->fx->uid); }

private slots:
    void initTestCase() { VtTheme::installa(); }
    void init()
    {
        m_amb = std::make_unique<Ambiente>();
        // The service outlives the environment: without this, a logo cached by an earlier test
        // could be answered in place of what the fresh store holds.
        LogoService::instance().dimentica();
    }
    void cleanup()
    {
        m_amb.reset();
        LogoService::instance().dimentica();
    }

    void preparaFixture_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("larghezza");
        QTest::addColumn<int>("altezza");
        QTest::addColumn<bool>("chiaro");
        // The rectangle spans 200 x 100 px; 2% of its larger side (4 px) stays around it.
        QTest::newRow("white on transparent: light, trimmed") << "bianco_trasparente.png" << 208 << 108 << true;
        QTest::newRow("dark on transparent: not light") << "scuro_trasparente.png" << 208 << 108 << false;
        QTest::newRow("light grey on opaque white: not light without transparency")
            << "chiaro_su_bianco.png" << 208 << 108 << false;
        QTest::newRow("JPG on white loses its white margins") << "scuro_su_bianco.jpg" << 208 << 108 << false;
    }
    void preparaFixture()
    {
        QFETCH(QString, file);
        QFETCH(int, larghezza);
        QFETCH(int, altezza);
        QFETCH(bool, chiaro);
        const LogoAziendale logo = LogoService::prepara(fixture(file));
        // JPEG ringing may add a pixel or two around the edge.
        const int tolleranza = file.endsWith(QLatin1String(".jpg")) ? 4 : 0;
        // With the tolerance of 4 a JPG may come out between 204 and 212 px wide, while a PNG must
        // match exactly.
        QVERIFY2(qAbs(logo.larghezza - larghezza) <= tolleranza, qPrintable(QString::number(logo.larghezza)));
        QVERIFY2(qAbs(logo.altezza - altezza) <= tolleranza, qPrintable(QString::number(logo.altezza)));
        QCOMPARE(logo.chiaro, chiaro);
        const QImage uscita = QImage::fromData(logo.png, "PNG");
        QCOMPARE(uscita.size(), QSize(logo.larghezza, logo.altezza));
    }

    void rifiuti_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("messaggio");
        QTest::newRow("fully transparent") << "vuota_trasparente.png"
                                           << "L'immagine sembra vuota: carica il file del logo.";
        QTest::newRow("opaque and near-white everywhere") << "quasi_bianca.png"
                                                          << "L'immagine sembra vuota: carica il file del logo.";
        // Both sides are below their bound here, 60 < 80 and 20 < 30; the smallest accepted size,
        // 80 x 30, is covered by limitiDiMisura().
        QTest::newRow("too small: the message states the bound applied")
            << "piccola.png"
            << "L'immagine è troppo piccola (60×20 px): nel PDF verrebbe sgranata. Serve almeno 80 px di larghezza e "
               "30 px di altezza.";
        QTest::newRow("an SVG drawing") << "disegno.svg" << kIllegibile;
        QTest::newRow("a PDF") << "documento.pdf" << kIllegibile;
    }
    void rifiuti()
    {
        QFETCH(QString, file);
        QFETCH(QString, messaggio);
        QCOMPARE(errore(fixture(file)), messaggio);
    }

    void dimensioneDichiarataEnorme()
    {
        // 15 MiB whose header declares 100000 x 100000 px: refused from the
        // header alone, long before a decoder could allocate anything.
        QByteArray bytes = fixture(QStringLiteral("enorme_dichiarata.png"));
        // The padding brings the file to exactly 15 MiB (15728640 bytes) and leaves the header in
        // front untouched. The fixture has to be smaller than that, or nothing would be added.
        bytes.append(QByteArray(15 * 1024 * 1024 - bytes.size(), '\0'));
        const QString m = errore(bytes);
        QCOMPARE(m, QStringLiteral("L'immagine è troppo grande (100000×100000 px): usa un file di al massimo 36 "
                                   "milioni di pixel, per esempio 6000×6000."));
    }

    // The counter gives -1 for something that is not a JPEG, 0 for a JPEG that ends before its
    // first scan, and otherwise the number of scans, up to one past the cap. That last value means
    // "too many" and is not an exact count.
    void scansioniJpeg_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("attese"); // -2: more than one, within the cap
        QTest::newRow("baseline JPEG: one scan") << jpegLogo(disegnoLogo(300, 120), false) << 1;
        QTest::newRow("progressive JPEG as cameras write it") << jpegLogo(disegnoLogo(300, 120), true) << -2;
        // The 3000 repeats lie well past the cap, yet the result is the cap plus one: counting
        // ends there instead of walking through the rest of the file.
        QTest::newRow("crafted: counting stops past the cap") << jpegOstile(3000) << LogoService::kMaxScansioniJpeg + 1;
        QTest::newRow("crafted: a zero byte before the first scan")
            << primaDellaScansione(jpegOstile(3000), QByteArray(1, '\0')) << LogoService::kMaxScansioniJpeg + 1;
        // The explicit length 2 keeps the zero byte, at which a plain C string would end.
        QTest::newRow("crafted: a stuffed zero before the first scan")
            << primaDellaScansione(jpegOstile(3000), QByteArray("\xFF\x00", 2)) << LogoService::kMaxScansioniJpeg + 1;
        QTest::newRow("crafted: stray bytes and fill bytes")
            << primaDellaScansione(jpegOstile(3000), QByteArray("abc\xFF\xFF", 5))
            << LogoService::kMaxScansioniJpeg + 1;
        QTest::newRow("not a JPEG") << rettangolo(200, 100) << -1;
        QTest::newRow("cut short after its header") << jpegLogo(disegnoLogo(300, 120), false).left(300) << 0;
    }
    void scansioniJpeg()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, attese);
        const int n = LogoService::scansioniJpeg(bytes, LogoService::kMaxScansioniJpeg);
        // How many scans a progressive file has is up to the encoder, so the marker -2 checks a
        // range instead of an exact number.
        if (attese == -2)
            QVERIFY2(n > 1 && n <= LogoService::kMaxScansioniJpeg, qPrintable(QString::number(n)));
        else
            QCOMPARE(n, attese);
    }

    // Refused from its structure, before a decoder spends minutes on it;
    // an ordinary progressive JPEG is still a logo.
    void jpegProgressivoOstileRifiutatoSubito()
    {
        const QByteArray ostile = jpegOstile(3000);
        // The file has to fit the card's size limit; otherwise that limit would stop it first and
        // the structure check would not matter.
        QVERIFY(ostile.size() < LogoAziendaleCard::kMaxBytesFile);
        QVERIFY2(errore(ostile).startsWith(QStringLiteral("Questo JPEG è salvato in troppi passaggi")),
                 qPrintable(errore(ostile)));
        QCOMPARE(errore(jpegLogo(disegnoLogo(300, 120), true)), QString());
        // A stray byte ahead of the first scan must not end the count early, or the file would go
        // on to the decoder with too few scans counted.
        const QByteArray nascosto = primaDellaScansione(ostile, QByteArray(1, '\0'));
        QVERIFY2(errore(nascosto).startsWith(QStringLiteral("Questo JPEG è salvato in troppi passaggi")),
                 qPrintable(errore(nascosto)));
    }

    // Decoding asks between small reads whether to go on: once told to stop
    // it ends there, with the message of a file that takes too long, and
    // nothing decoded.
    void decodificaInterrompibile()
    {
        const QByteArray jpeg = jpegLogo(disegnoLogo(1200, 600), true);
        int letture = 0;
        try {
            // The callback answers false to the first eight calls and true from the ninth on, so a
            // decode that asked less often would finish and reach QFAIL.
            LogoService::prepara(jpeg, [&letture] { return ++letture > 8; });
            QFAIL("decodificato");
        } catch (const LogoException &e) {
            QVERIFY2(e.messaggio().startsWith(QStringLiteral("Leggere questa immagine richiede troppo tempo")),
                     qPrintable(e.messaggio()));
        }
        QVERIFY(letture > 8);
        // Never asked: decoded whole.
        QVERIFY(LogoService::prepara(jpeg, [] { return false; }).larghezza > 0);
    }

    // Decoding runs on a worker: the caller gets control back at once and
    // the window's loop keeps running; past the budget the user is told.
    void decodificaInDisparteConUnLimite()
    {
        // 3000 x 1500 is 4.5 million pixels, under the bound of 36 million, and a baseline file
        // has one scan: neither check refuses it, which leaves the time budget.
        const QByteArray grande = jpegLogo(disegnoLogo(3000, 1500), false);
        auto esito = vt_test::avvia(esitoInDisparte(grande));
        // The task must still be pending when avvia() returns; a decode done on the caller's
        // thread would already have a value here.
        QVERIFY(!esito->has_value());
        QVERIFY(vt_test::finche([&] { return esito->has_value(); }));
        QCOMPARE(esito->value(), QStringLiteral("ok"));

        auto lento = vt_test::avvia(esitoInDisparte(grande));
        QVERIFY(!lento->has_value());
        // The budget is measured on the test clock, so it runs out without a real wait. The clock
        // moves before the wait below lets a finished decode be delivered; in the other order this
        // run could end in "ok" like the first.
        m_amb->clock->advance(LogoService::kBudgetDecodificaMs);
        QVERIFY(vt_test::finche([&] { return lento->has_value(); }));
        QVERIFY2(lento->value().startsWith(QStringLiteral("Leggere questa immagine richiede troppo tempo")),
                 qPrintable(lento->value()));
    }

    // Both sides scale by one factor, the smaller of 900 / width and 450 / height, and never above
    // 1. For 1800 x 900 both give 0.5; for 1000 x 1000 the height decides with 0.45, giving 450 x
    // 450.
    void limitiDiMisura_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<QSize>("uscita");
        QTest::newRow("smallest accepted, never enlarged") << 80 << 30 << QSize(80, 30);
        QTest::newRow("a 300 x 100 crop stays as it is") << 300 << 100 << QSize(300, 100);
        QTest::newRow("wide: fits 900 across") << 1800 << 900 << QSize(900, 450);
        QTest::newRow("square: fits 450 down") << 1000 << 1000 << QSize(450, 450);
        // Reduced to 1800 x 600 first and then halved to 900 x 300.
        QTest::newRow("larger than the analysis size: decoded at 1800 first") << 2400 << 800 << QSize(900, 300);
    }
    void limitiDiMisura()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(QSize, uscita);
        // The picture is all logo: nothing to trim, only the scale shows.
        const LogoAziendale logo = LogoService::prepara(rettangolo(w, h, 0));
        const QImage img = QImage::fromData(logo.png, "PNG");
        QCOMPARE(QSize(logo.larghezza, logo.altezza), img.size());
        QVERIFY2(qAbs(img.width() - uscita.width()) <= 1 && qAbs(img.height() - uscita.height()) <= 1,
                 qPrintable(QStringLiteral("%1x%2").arg(img.width()).arg(img.height())));
        QVERIFY(img.width() <= LogoService::kMaxLarghezza && img.height() <= LogoService::kMaxAltezza);
        QVERIFY(logo.png.size() <= LogoService::kMaxBytesPng);
    }

    void pngTroppoPesante()
    {
        // Noise does not compress: the picture shrinks until its PNG fits.
        QImage rumore(900, 450, QImage::Format_ARGB32);
        // The noise differs on each run, so the checks below state bounds and not an exact size.
        auto *g = QRandomGenerator::global();
        for (int y = 0; y < rumore.height(); ++y)
            for (int x = 0; x < rumore.width(); ++x)
                rumore.setPixel(x, y, qRgba(g->bounded(256), g->bounded(256), g->bounded(256), 255));
        const LogoAziendale logo = LogoService::prepara(png(rumore));
        // 900 x 450 already fits the bounds on size, so a smaller width shows that the weight of
        // the PNG forced it.
        QVERIFY(logo.larghezza < 900);
        // Shrinking may end before the weight is reached: after four steps of 0.72 the width is
        // 900 x 0.2687 = 241.9, rounded to 242, plus 1 px of leeway. A PNG that is still too heavy
        // passes only at 243 px or less.
        QVERIFY(logo.png.size() <= LogoService::kMaxBytesPng || logo.larghezza <= qRound(900 * std::pow(0.72, 4)) + 1);
    }

    void salvaLeggiRimuovi()
    {
        auto &s = LogoService::instance();
        const LogoAziendale salvato = vt_test::await(s.salva(fixture(QStringLiteral("bianco_trasparente.png"))));
        const QVariantMap doc = m_amb->fx->store.read(percorso()).data();
        QCOMPARE(QByteArray::fromBase64(doc.value(QStringLiteral("png")).toString().toLatin1()), salvato.png);
        QCOMPARE(doc.value(QStringLiteral("chiaro")), QVariant(true));
        QCOMPARE(doc.value(QStringLiteral("larghezza")).toInt(), salvato.larghezza);
        QVERIFY(doc.value(QStringLiteral("aggiornatoIl")).toString().endsWith(QLatin1Char('Z')));

        // Read back from storage (cache dropped): the bytes and the flag, no size.
        s.dimentica();
        const auto letto = vt_test::await(s.leggi());
        QVERIFY(letto);
        QCOMPARE(letto->png, salvato.png);
        QVERIFY(letto->chiaro);
        // Zero although the document does hold larghezza: code that needs the size of a logo read
        // back has to take it from the PNG.
        QCOMPARE(letto->larghezza, 0);

        // After a removal the cache answers: storage is not read again.
        vt_test::await(s.rimuovi());
        QVERIFY(!m_amb->fx->store.read(percorso()).exists());
        // With reads of this path set to fail, an answer without an error can come only from the
        // cache. The cache therefore has to tell "known to have no logo" from "not read yet".
        m_amb->fx->store.faults().failWith(FaultInjectingStore::Get, percorso(), QStringLiteral("unavailable"));
        QVERIFY(!vt_test::await(s.leggi()));
    }

    void logoIllegibileInArchivio()
    {
        m_amb->fx->store.put(percorso(), {{QStringLiteral("png"), QStringLiteral("non è base64!")}});
        // A damaged entry must end in an error; read as "no logo" it could not be told from an
        // empty archive.
        QVERIFY(vt_test::errorOf(LogoService::instance().leggi()) != QStringLiteral("ok"));
        // The failure leaves the cache as it was: the next read tries again.
        m_amb->fx->store.put(percorso(), {{QStringLiteral("png"), QString::fromLatin1(QByteArray("x").toBase64())}});
        // The single byte "x" is valid base64 content but no image, and it is accepted: reading
        // checks the encoding, not the picture.
        QVERIFY(vt_test::await(LogoService::instance().leggi()));
    }

    void perCedente_data()
    {
        QTest::addColumn<QString>("pivaProfilo");
        QTest::addColumn<QString>("cedente");
        QTest::addColumn<bool>("logo");
        QTest::newRow("same digits, written with prefix and blanks") << "12345678901"
                                                                     << "IT 123 456 78901" << true;
        QTest::newRow("another VAT number") << "12345678901"
                                            << "98765432109" << false;
        // A side without digits must count as no match, whichever of the two it is.
        QTest::newRow("no VAT number in the profile") << ""
                                                      << "12345678901" << false;
        QTest::newRow("no digits at all") << "12345678901"
                                          << "IT" << false;
    }
    void perCedente()
    {
        QFETCH(QString, pivaProfilo);
        QFETCH(QString, cedente);
        QFETCH(bool, logo);
        QVariantMap profilo{{QStringLiteral("tipoSoggetto"), QStringLiteral("forfettario")}};
        if (!pivaProfilo.isEmpty())
            profilo.insert(QStringLiteral("pIva"), pivaProfilo);
        m_amb->fx->store.put(m_amb->utente(), {{QStringLiteral("profilo"), profilo}});
        // The logo is stored in each row, so a false result comes from comparing the numbers and
        // not from a missing logo.
        vt_test::await(LogoService::instance().salva(fixture(QStringLiteral("scuro_trasparente.png"))));
        QCOMPARE(vt_test::await(LogoService::instance().perCedente(cedente)).has_value(), logo);
    }

    // Without a user, saving is refused with a message, while reading gives no logo and removing
    // ends quietly, so only the upload has an error to show.
    void senzaUtente()
    {
        m_amb->fx->signOut();
        auto &s = LogoService::instance();
        QCOMPARE(vt_test::errorOf(s.salva(fixture(QStringLiteral("scuro_trasparente.png")))),
                 QStringLiteral("Accedi prima di caricare il logo."));
        QVERIFY(!vt_test::await(s.leggi()));
        QVERIFY(!vt_test::await(s.perCedente(QStringLiteral("12345678901"))));
        vt_test::await(s.rimuovi());
    }

    void cardCaricaETogli()
    {
        auto *card = m_amb->mostra(new LogoAziendaleCard(false));
        QVERIFY(finche([&] { return !card->caricando(); }));
        QVERIFY(!card->findChild<QWidget *>(QStringLiteral("logoGuida")));
        auto *msg = VtMessenger::of(card);

        // A file above 5 MiB is refused before anything is prepared.
        m_amb->fx->device.fileDialogs->picks.push_back(
            PickedFile{QStringLiteral("grande.png"), {}, QByteArray(LogoAziendaleCard::kMaxBytesFile + 1, 'x')});
        // The file is queued before the click because the fake dialog answers from that queue. Its
        // size is the limit plus one byte, the smallest that must be refused.
        card->findChild<QPushButton *>(QStringLiteral("logoScegli"))->click();
        QVERIFY(finche([&] { return msg->corrente() == QStringLiteral("Il file è troppo grande (oltre 5 MB)."); }));
        // Cleared so that a later wait cannot be met by this older message.
        msg->clearSnackBars();

        // A file the preparation refuses: its own message.
        m_amb->fx->device.fileDialogs->picks.push_back(
            PickedFile{QStringLiteral("piccola.png"), {}, fixture(QStringLiteral("piccola.png"))});
        card->findChild<QPushButton *>(QStringLiteral("logoScegli"))->click();
        QVERIFY(finche([&] { return msg->corrente().startsWith(QStringLiteral("L'immagine è troppo piccola")); }));
        QVERIFY(!card->logo());
        msg->clearSnackBars();

        m_amb->fx->device.fileDialogs->picks.push_back(
            PickedFile{QStringLiteral("logo.png"), {}, fixture(QStringLiteral("bianco_trasparente.png"))});
        card->findChild<QPushButton *>(QStringLiteral("logoScegli"))->click();
        // logo() alone is not enough: occupato() has to be false too, or the removal below could
        // start while the save is still running.
        QVERIFY(finche([&] { return card->logo() && !card->occupato(); }));
        QCOMPARE(msg->corrente(), QStringLiteral("Logo salvato ✓ Da ora compare sui tuoi documenti."));
        QVERIFY(finche([&] { return card->findChild<QWidget *>(QStringLiteral("logoPresente")); }));
        QCOMPARE(card->findChild<QPushButton *>(QStringLiteral("logoScegli"))->text(), QStringLiteral("Cambia logo"));

        // This click only opens the confirmation; the one inside the dialog starts the removal.
        card->findChild<QPushButton *>(QStringLiteral("logoTogli"))->click();
        QVERIFY(finche([&] { return !VtModal::aperti(card).isEmpty(); }));
        VtModal::aperti(card).first()->findChild<QPushButton *>(QStringLiteral("vtConfermaAzione"))->click();
        QVERIFY(finche([&] { return !card->logo() && !card->occupato(); }));
        QVERIFY(!m_amb->fx->store.read(percorso()).exists());
    }

    void paginaConGuidaAperta()
    {
        auto *pagina = m_amb->mostra(new LogoAziendalePagina);
        QVERIFY(pagina->card()->guida());
        QVERIFY(pagina->findChild<QWidget *>(QStringLiteral("logoGuida")));
        pagina->findChild<QAbstractButton *>(QStringLiteral("logoGuidaInterruttore"))->click();
        QVERIFY(finche([&] { return !pagina->card()->guida(); }));
        // guida() may turn false before the widget is gone, so pending events get a turn before
        // the search.
        scorri();
        QVERIFY(!pagina->findChild<QWidget *>(QStringLiteral("logoGuida")));
    }
};

VT_TEST(LogoTest)
#include "tst_logo.moc"
