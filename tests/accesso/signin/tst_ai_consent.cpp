// The AI-processing consent: asked once per machine through its dialog,
// kept in the keychain, revoked from the profile.
#include "device_fakes.h"
#include "error.h"
#include "functions/fisco_chat_settings.h"
#include "functions/functions_client.h"
#include "platform.h"
#include "services/profilo/ai_consent_service.h"
#include "settings.h"
#include "signin_support.h"
#include "test_await.h"
#include "test_registry.h"
#include "theme/vantoro_theme.h"
#include "widgets/vt_modal.h"

#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

using namespace signin_test;

class AiConsentTest : public QObject {
    Q_OBJECT

    vt_test::DeviceFakes m_fakes;
    std::unique_ptr<QWidget> m_finestra;

    FakeKeychain &keychain() { return *m_fakes.keychain; }
    AiConsentService &consenso() { return AiConsentService::instance(); }

    VtModal *dialog() const { return m_finestra->findChild<VtModal *>(QStringLiteral("consensoAiDialog")); }
    void premi(const char *nome)
    {
        QVERIFY(dialog());
        auto *b = dialog()->findChild<QPushButton *>(QLatin1String(nome));
        QVERIFY(b);
        b->click();
        scorri();
    }

private slots:
    void initTestCase() { VtTheme::installa(); }
    void init()
    {
        m_fakes = vt_test::installDeviceFakes();
        m_finestra = std::make_unique<QWidget>();
        m_finestra->resize(900, 700);
        m_finestra->show();
        consenso().setServizio(
            []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("api.assistente.example"); });
    }
    void cleanup()
    {
        consenso().setServizio({});
        m_finestra.reset();
        scorri();
        Platform::reset();
    }

    void consensoGiaDatoNonChiedeNulla()
    {
        keychain().entries.insert(QStringLiteral("vt_ai_consent"), QStringLiteral("1"));
        QVERIFY(vt_test::await(consenso().giaConcesso()));
        auto esito = avvia(consenso().assicuraConsenso(m_finestra.get()));
        scorri();
        QCOMPARE(*esito, std::optional<bool>(true));
        QVERIFY(!dialog());
    }

    // A document read on this computer asks nothing; one sent to a hosted
    // reading service asks first.
    void documentoChiedeSoloSeEsce_data()
    {
        QTest::addColumn<bool>("inLocale");
        QTest::newRow("letto su questo computer: nessuna domanda") << true;
        QTest::newRow("inviato al servizio di lettura: chiede") << false;
    }
    void documentoChiedeSoloSeEsce()
    {
        QFETCH(bool, inLocale);
        class Lettore : public FunctionsClient {
        public:
            explicit Lettore(bool locale) : m_locale(locale) {}
            QCoro::Task<QVariant> call(QString, QString, QVariant, CallableOptions) override { co_return QVariant(); }
            bool leggeDocumentiInLocale() const override { return m_locale; }

        private:
            bool m_locale;
        };
        Platform::setFunctions(std::make_shared<Lettore>(inLocale));
        auto esito = avvia(consenso().assicuraConsensoPerDocumento(m_finestra.get()));
        scorri();
        if (inLocale) {
            QCOMPARE(*esito, std::optional<bool>(true));
            QVERIFY(!dialog());
            QVERIFY(!keychain().entries.contains(QStringLiteral("vt_ai_consent")));
            return;
        }
        QVERIFY(dialog());
        premi("consensoAiAccetto");
        QCOMPARE(*esito, std::optional<bool>(true));
    }

    // No service set on this computer: nothing would be sent, so nothing
    // is asked and nothing is granted.
    void senzaServizioNonChiede_data()
    {
        QTest::addColumn<QString>("file"); // the settings file's endpoint; empty: no file
        QTest::newRow("nothing set") << "";
        QTest::newRow("an address without a key") << "https://api.assistente.example/v1/chat/completions";
    }
    void senzaServizioNonChiede()
    {
        QFETCH(QString, file);
        consenso().setServizio({});
        if (!file.isEmpty()) {
            FiscoChatSettings scelte;
            scelte.url = file;
            scelte.modello = QStringLiteral("modello");
            vt_test::await(
                FiscoChatSettings::save(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), scelte));
        }
        QCOMPARE(vt_test::await(consenso().servizioConfigurato()), std::optional<QString>());
        auto esito = avvia(consenso().assicuraConsenso(m_finestra.get()));
        scorri();
        QCOMPARE(*esito, std::optional<bool>(false));
        QVERIFY(!dialog());
        // With the key too, the host is the one named.
        if (!file.isEmpty()) {
            FiscoChatSettings scelte;
            scelte.url = file;
            scelte.modello = QStringLiteral("modello");
            scelte.chiave = QStringLiteral("chiave-di-prova");
            vt_test::await(
                FiscoChatSettings::save(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), scelte));
            QCOMPARE(vt_test::await(consenso().servizioConfigurato()),
                     std::optional<QString>(QStringLiteral("api.assistente.example")));
        }
    }

    void annullaNonMemorizzaEIlDialogoTorna()
    {
        auto esito = avvia(consenso().assicuraConsenso(m_finestra.get()));
        scorri();
        QVERIFY(dialog());
        QVERIFY(!esito->has_value());
        premi("consensoAiAnnulla");
        QCOMPARE(*esito, std::optional<bool>(false));
        QVERIFY(!keychain().entries.contains(QStringLiteral("vt_ai_consent")));
        QVERIFY(!dialog());

        auto ancora = avvia(consenso().assicuraConsenso(m_finestra.get()));
        scorri();
        QVERIFY(dialog());
        premi("consensoAiAnnulla");
        QCOMPARE(*ancora, std::optional<bool>(false));
    }

    void accettoMemorizzaIlConsenso()
    {
        auto esito = avvia(consenso().assicuraConsenso(m_finestra.get()));
        scorri();
        VtModal *d = dialog();
        QVERIFY(d);
        const QStringList testi = [d] {
            QStringList t;
            for (auto *l : d->findChildren<QLabel *>())
                t << l->text();
            return t;
        }();
        QVERIFY(testi.contains(QStringLiteral("Elaborazione con intelligenza artificiale")));
        QVERIFY(testi.contains(QStringLiteral("Cosa viene inviato")));
        // The service set for the assistant, by its host; no other provider.
        QVERIFY(testi.contains(QStringLiteral("api.assistente.example, il servizio impostato in Profilo › Assistente "
                                              "fiscale. Nessun altro servizio riceve i tuoi dati.")));
        for (const QString &t : testi)
            QVERIFY2(!t.contains(QStringLiteral("Google")) && !t.contains(QStringLiteral("Vertex")), qPrintable(t));
        premi("consensoAiAccetto");
        QCOMPARE(*esito, std::optional<bool>(true));
        QCOMPARE(keychain().entries.value(QStringLiteral("vt_ai_consent")), QStringLiteral("1"));
        QVERIFY(vt_test::await(consenso().giaConcesso()));
    }

    void fuoriEdEscNonChiudono()
    {
        auto esito = avvia(consenso().assicuraConsenso(m_finestra.get()));
        scorri();
        QVERIFY(dialog());
        QTest::mouseClick(dialog(), Qt::LeftButton, {}, QPoint(3, 3));
        QTest::keyClick(dialog(), Qt::Key_Escape);
        scorri();
        QVERIFY(dialog());
        QVERIFY(!esito->has_value());
        premi("consensoAiAnnulla");
    }

    void privacyApreLaPaginaELasciaIlDialogo()
    {
        auto esito = avvia(consenso().assicuraConsenso(m_finestra.get()));
        scorri();
        premi("consensoAiPrivacy");
        QCOMPARE(m_fakes.urlOpener->opened.size(), 1);
        QCOMPARE(m_fakes.urlOpener->opened[0].url, QUrl(BuildSettings::privacyPage()));
        QCOMPARE(m_fakes.urlOpener->opened[0].mode, LaunchMode::InAppBrowserView);
        QVERIFY(dialog());
        QVERIFY(!esito->has_value());
        QVERIFY(keychain().entries.isEmpty());
        premi("consensoAiAccetto");
        QCOMPARE(*esito, std::optional<bool>(true));
    }

    void revocaRiportaIlDialogo()
    {
        keychain().entries.insert(QStringLiteral("vt_ai_consent"), QStringLiteral("1"));
        vt_test::await(consenso().revoca());
        QVERIFY(!keychain().entries.contains(QStringLiteral("vt_ai_consent")));
        QVERIFY(!vt_test::await(consenso().giaConcesso()));
        auto esito = avvia(consenso().assicuraConsenso(m_finestra.get()));
        scorri();
        QVERIFY(dialog());
        premi("consensoAiAnnulla");
        QCOMPARE(*esito, std::optional<bool>(false));
    }

    void revocaFallitaRaggiungeIlChiamante()
    {
        keychain().entries.insert(QStringLiteral("vt_ai_consent"), QStringLiteral("1"));
        keychain().failWith = QStringLiteral("permission-denied");
        QVERIFY_THROWS_EXCEPTION(PlatformException, vt_test::await(consenso().revoca()));
    }

    void senzaPortachiaviRicordatoNellePreferenze()
    {
        // A desktop without a secret service: the consent (no secret) is
        // kept in the preferences and the dialog does not come back.
        keychain().failWith = QStringLiteral("unavailable");
        QVERIFY(!vt_test::await(consenso().giaConcesso()));
        auto esito = avvia(consenso().assicuraConsenso(m_finestra.get()));
        scorri();
        premi("consensoAiAccetto");
        QCOMPARE(*esito, std::optional<bool>(true));
        QCOMPARE(m_fakes.preferences->values.value(QStringLiteral("vt_ai_consent")).toString(), QStringLiteral("1"));
        QVERIFY(vt_test::await(consenso().giaConcesso()));
        auto ancora = avvia(consenso().assicuraConsenso(m_finestra.get()));
        scorri();
        QCOMPARE(*ancora, std::optional<bool>(true));
        QVERIFY(!dialog());

        vt_test::await(consenso().revoca());
        QVERIFY(!m_fakes.preferences->values.contains(QStringLiteral("vt_ai_consent")));
        QVERIFY(!vt_test::await(consenso().giaConcesso()));
    }

    void scritturaFallitaLasciaProseguire()
    {
        keychain().failWritesWith = QStringLiteral("permission-denied");
        auto esito = avvia(consenso().assicuraConsenso(m_finestra.get()));
        scorri();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[consenso\\] consenso non salvato")));
        premi("consensoAiAccetto");
        QCOMPARE(*esito, std::optional<bool>(true));
        QVERIFY(!vt_test::await(consenso().giaConcesso()));
        QVERIFY(m_fakes.preferences->values.isEmpty());
    }

    void schermoSparitoNonChiede()
    {
        auto esito = avvia(consenso().assicuraConsenso(nullptr));
        scorri();
        QCOMPARE(*esito, std::optional<bool>(false));
        QVERIFY(!dialog());
    }
};

VT_TEST(AiConsentTest)
#include "tst_ai_consent.moc"
