// Reading a company certificate: what is sent, the consent asked before the
// upload, the size limit, and reading the answer.
#include "device_fakes.h"
#include "lookups_support.h"
#include "models/type_error.h"
#include "services/profilo/visura_service.h"
#include "test_await.h"
#include "test_registry.h"
#include "theme/vantoro_theme.h"
#include "widgets/vt_modal.h"

#include <QPushButton>
#include <QTest>

using namespace lookups_test;

// Checks how VisuraService picks a certificate file, limits its size, asks for consent, uploads it
// and reads the answer. Each test queues a pick in the fake file dialog and, where needed, stores
// the consent in the fake keychain; the requests recorded in m_fn then show whether anything was
// sent. The order matters: the size is checked first, then the consent, and only then is the file
// uploaded. init() supplies a good answer for parseVisura, which a test may replace.
class VisuraServiceTest : public QObject {
    Q_OBJECT

    std::shared_ptr<CallableFinti> m_fn;
    vt_test::DeviceFakes m_device;

    // With this entry in the keychain the consent dialog is not needed, so such tests can pass
    // nullptr as the parent window.
    void consensoGiaDato() { m_device.keychain->entries.insert(QStringLiteral("vt_ai_consent"), QStringLiteral("1")); }
    // The bytes travel inside the pick and nothing is written to disk; the path is only made up to
    // go with the name. Queue one pick for every upload.
    void scegliFile(const QString &nome, QByteArray bytes)
    {
        m_device.fileDialogs->picks.push_back(PickedFile{nome, QStringLiteral("/tmp/") + nome, std::move(bytes)});
    }

private slots:
    // Installed once for the whole class, because one test opens a real dialog.
    void initTestCase() { VtTheme::installa(); }
    void init()
    {
        m_device = vt_test::installDeviceFakes();
        m_fn = installaCallableFinti();
        m_fn->risponde(QStringLiteral("parseVisura"), mappa({{"tipoSoggetto", "societa"}, {"pIva", "01234567890"}}));
    }
    void cleanup() { Platform::reset(); }

    void mimeType_data()
    {
        QTest::addColumn<QString>("nome");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("upper-case PDF") << "VISURA.PDF"
                                        << "application/pdf";
        QTest::newRow("jpeg") << "foto.jpeg"
                              << "image/jpeg";
        QTest::newRow("jpg") << "foto.JPG"
                             << "image/jpeg";
        // Only the part after the last dot counts, so "v2" does not disturb the result.
        QTest::newRow("png") << "scan.v2.png"
                             << "image/png";
        QTest::newRow("webp") << "a.webp"
                              << "image/webp";
        // Without a dot the whole name is not taken as an extension: "pdf" falls back to the image
        // type.
        QTest::newRow("no dot: no extension, read as an image") << "pdf"
                                                                << "image/jpeg";
    }
    void mimeType()
    {
        QFETCH(QString, nome);
        QFETCH(QString, atteso);
        QCOMPARE(VisuraService::mimeType(nome), atteso);
    }

    void fromMap()
    {
        const VisuraResult r = VisuraResult::fromMap(
            mappa({{"ragioneSociale", "Rossi Srl"}, {"codiceAteco", QVariant::fromValue(nullptr)}, {"altro", 3}}));
        // The null codiceAteco reads as absent, just like a missing key, and the unlisted "altro"
        // is ignored.
        QCOMPARE(r.ragioneSociale, std::optional<QString>(QStringLiteral("Rossi Srl")));
        QVERIFY(!r.codiceAteco && !r.tipoSoggetto && !r.pIva && !r.formaSocietaria && !r.descrizioneAttivita);
        // A number in a text field is not converted but refused with TypeError.
        QVERIFY_THROWS_EXCEPTION(TypeError, VisuraResult::fromMap(mappa({{"pIva", 1234567890}})));
    }

    void sendsThePickedFile()
    {
        consensoGiaDato();
        scegliFile(QStringLiteral("Visura.PDF"), QByteArray("%PDF-1.4 visura"));
        const auto r = vt_test::await(VisuraService::instance().caricaEAnalizza(nullptr));
        QVERIFY(r);
        QCOMPARE(r->tipoSoggetto, std::optional<QString>(QStringLiteral("societa")));
        QCOMPARE(m_device.fileDialogs->calls.first().extensions, (QStringList{"pdf", "jpg", "jpeg", "png", "webp"}));
        QCOMPARE(m_fn->chiamate.size(), 1);
        // The whole map is compared, so an additional entry such as the file name would fail the
        // test.
        QCOMPARE(m_fn->chiamate.first().dati.toMap(),
                 mappa({{"dataBase64", QString::fromLatin1(QByteArray("%PDF-1.4 visura").toBase64())},
                        {"mimeType", "application/pdf"}}));
    }

    // No pick is queued, which stands for a cancelled dialog: the result is empty and no error is
    // thrown.
    void nothingPickedNothingSent()
    {
        consensoGiaDato();
        QVERIFY(!vt_test::await(VisuraService::instance().caricaEAnalizza(nullptr)));
        QVERIFY(m_fn->chiamate.isEmpty());
    }

    void fileOverTheLimitIsRefusedBeforeSending()
    {
        // One byte above the limit. No consent is stored, so getting this error shows that the
        // size is checked before consent is asked.
        scegliFile(QStringLiteral("grande.pdf"), QByteArray(VisuraService::kMaxBytes + 1, 'x'));
        try {
            vt_test::await(VisuraService::instance().caricaEAnalizza(nullptr));
            QFAIL("nessun errore");
        } catch (const PlatformException &e) {
            QCOMPARE(e.code(), QStringLiteral("file-too-large"));
            QVERIFY2(e.message().contains(QStringLiteral("15 MB")), qPrintable(e.message()));
        }
        QVERIFY(m_fn->chiamate.isEmpty());

        // Exactly at the limit the file goes.
        consensoGiaDato();
        scegliFile(QStringLiteral("giusto.png"), QByteArray(VisuraService::kMaxBytes, 'x'));
        QVERIFY(vt_test::await(VisuraService::instance().caricaEAnalizza(nullptr)));
        QCOMPARE(m_fn->chiamate.size(), 1);
    }

    // Both rows start without stored consent, so the dialog must appear; they differ in the button
    // pressed and in whether the file may leave.
    void consentIsAskedBeforeTheUpload_data()
    {
        QTest::addColumn<QString>("bottone");
        QTest::addColumn<bool>("inviato");
        QTest::newRow("refused: nothing sent, no error") << "consensoAiAnnulla" << false;
        QTest::newRow("accepted: sent and remembered") << "consensoAiAccetto" << true;
    }
    void consentIsAskedBeforeTheUpload()
    {
        QFETCH(QString, bottone);
        QFETCH(bool, inviato);
        QWidget finestra;
        finestra.resize(900, 700);
        finestra.show();
        scegliFile(QStringLiteral("foto.jpg"), QByteArray("jpeg"));
        // Started without awaiting, because the task waits for a button that this same function
        // presses further down.
        auto esito = avvia(VisuraService::instance().caricaEAnalizza(&finestra));
        QVERIFY(vt_test::finche([&] { return finestra.findChild<VtModal *>(QStringLiteral("consensoAiDialog")); }));
        // While the question is open, nothing may have been sent yet.
        QVERIFY(m_fn->chiamate.isEmpty());
        auto *dialog = finestra.findChild<VtModal *>(QStringLiteral("consensoAiDialog"));
        dialog->findChild<QPushButton *>(bottone)->click();
        QVERIFY(vt_test::finche([&] { return esito->has_value(); }));
        QCOMPARE(bool(esito->value()), inviato);
        QCOMPARE(m_fn->chiamate.size(), inviato ? 1 : 0);
        // Only acceptance is remembered. After a refusal there is no entry, value() gives an empty
        // text, and the question can be asked again.
        QCOMPARE(m_device.keychain->entries.value(QStringLiteral("vt_ai_consent")),
                 inviato ? QStringLiteral("1") : QString());
    }

    void callableErrorsReachTheCaller()
    {
        consensoGiaDato();
        scegliFile(QStringLiteral("a.pdf"), QByteArray("%PDF"));
        m_fn->fallisce(QStringLiteral("parseVisura"), QStringLiteral("unavailable"), QStringLiteral("giù"));
        // The error arrives with its code and text unchanged, not translated into a message for
        // the user as the company and VIES services do.
        QCOMPARE(vt_test::errorOf(VisuraService::instance().caricaEAnalizza(nullptr)),
                 QStringLiteral("[firebase_functions/unavailable] giù"));

        // The first upload used up its pick, so the second attempt needs a new one.
        scegliFile(QStringLiteral("a.pdf"), QByteArray("%PDF"));
        // The call succeeds, but its answer is text instead of a map; the resulting error must
        // name the function.
        m_fn->risponde(QStringLiteral("parseVisura"), QStringLiteral("testo"));
        QVERIFY(vt_test::errorOf(VisuraService::instance().caricaEAnalizza(nullptr))
                    .contains(QStringLiteral("parseVisura")));
    }
};

VT_TEST(VisuraServiceTest)
#include "tst_visura_service.moc"
