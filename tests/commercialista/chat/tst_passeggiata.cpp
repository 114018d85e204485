// The whole road with two accounts on one store, as the two people would
// walk it: invite, claim, chat both ways, removal, the archived thread seen
// by the client only, then the assistant against a fake server. With
// VT_PASSEGGIATA_DIR set, each stage is saved there as a PNG.
#include "conti_fixture.h"
#include "test_registry.h"

#include "clock.h"
#include "platform.h"
#include "platform/functions/local_http_server.h"
#include "screens/commercialista/assistente_entry_card.h"
#include "screens/commercialista/assistente_screen.h"
#include "screens/commercialista/chat_composer.h"
#include "screens/commercialista/commercialista_chat_screen.h"
#include "screens/commercialista/commercialista_screen.h"
#include "screens/profilo/assistente_impostazioni_screen.h"
#include "test_background.h"
#include "theme/vantoro_theme.h"
#include "widgets/vt_modal.h"
#include "widgets/vt_navigator.h"
#include "widgets/vt_page.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using VistaPasseggiata = CommercialistaScreen::Vista;

// Plays both accounts through the commercialista pages over one fixture, so what one account
// writes is there when the other's page is built. pagina() signs an account in and rebuilds the
// window around a new page; the test then finds widgets by object name, acts on them and waits
// with finche() for the outcome. Each pagina() call destroys the previous window, so page and chat
// pointers taken before it must be fetched again. The two assistant tests build their own window
// instead, because they start from a different root widget.
class PasseggiataTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<vt_test::ContiFixture> m_f;
    std::unique_ptr<QWidget> m_finestra;
    // Not owned here: the window's layout gives it a parent, so it dies with m_finestra and
    // dangles after a reset until the next window is built.
    VtNavigator *m_nav = nullptr;
    // Neither init() nor cleanup() resets this, so the numbering runs on across test functions:
    // the ten shots of the first test take 01 to 10, and the next test run on the same object
    // starts at 11.
    int m_passo = 0;

    // The scorri() call comes before the early return, so a run that saves nothing still goes
    // through it. assistantWithAFakeServer() relies on that: it calls scatta() between showing the
    // window and clicking the card.
    void scatta(const QString &nome)
    {
        vt_test::scorri(5, 20);
        const QString dir = qEnvironmentVariable("VT_PASSEGGIATA_DIR");
        if (dir.isEmpty() || !m_finestra)
            return;
        QDir().mkpath(dir);
        // The counter is padded to two digits so that the files sort in walking order: step 3
        // named commercialista-codice becomes 03-commercialista-codice.png.
        m_finestra->grab().save(
            QStringLiteral("%1/%2-%3.png").arg(dir).arg(++m_passo, 2, 10, QLatin1Char('0')).arg(nome));
    }
    // Returns the new page, which belongs to the window and lives until the next call or
    // cleanup(). The page stands at depth 1 of a fresh navigator, which is why the tests take
    // depth 2 to mean that one screen was opened over it.
    CommercialistaScreen *pagina(vt_test::Conto &chi)
    {
        // The old window goes before the account changes, so no widget of the previous person's
        // page is still alive when the other one signs in.
        m_finestra.reset();
        vt_test::scorri();
        m_f->entra(chi);
        m_finestra = std::make_unique<QWidget>();
        m_finestra->resize(1100, 780);
        auto *l = new QVBoxLayout(m_finestra.get());
        l->setContentsMargins(0, 0, 0, 0);
        m_nav = new VtNavigator;
        l->addWidget(m_nav);
        auto *s = new CommercialistaScreen;
        m_nav->setRoot(new VtPage(QStringLiteral("Commercialista"), s));
        m_finestra->show();
        vt_test::scorri();
        return s;
    }
    // Types into the composer and sends with Return, as a person would. True means the list grew
    // by exactly one: a message shown twice, taking it from 1 to 3, would not satisfy the wait.
    static bool scrivi(CommercialistaChatScreen *chat, const QString &testo)
    {
        auto *campo = chat->findChild<CampoComposizione *>(QStringLiteral("chatCampo"));
        // Counted before the key press, because the new message may join the list while the key is
        // still being handled.
        const int prima = int(chat->messaggi().size());
        campo->setTesto(testo);
        QTest::keyClick(campo, Qt::Key_Return);
        return vt_test::finche([&] { return chat->messaggi().size() == prima + 1; });
    }

private slots:
    // As the app shows it: the theme's palette and style sheet.
    void initTestCase() { VtTheme::installa(); }
    void init()
    {
        // The fixed clock is installed before the fixture is built, so whatever asks Clock for the
        // time during its construction already gets 2 March 2026, 10:00.
        m_clock = std::make_unique<ManualClock>(QDateTime(QDate(2026, 3, 2), QTime(10, 0)));
        Clock::setInstance(m_clock.get());
        m_f = std::make_unique<vt_test::ContiFixture>(false);
    }
    // Takes things down in the reverse order of their use: widgets first, then the fixture they
    // work on, then the clock. Clock is told to forget the instance before it is deleted,
    // otherwise it would hold a dangling pointer.
    void cleanup()
    {
        m_finestra.reset();
        vt_test::scorri();
        m_f.reset();
        Clock::setInstance(nullptr);
        m_clock.reset();
    }

    void twoAccountsFromInvitationToArchive()
    {
        auto &f = *m_f;
        // The client invites.
        auto *s = pagina(f.cliente);
        scatta(QStringLiteral("cliente-invito"));
        s->findChild<QLineEdit *>(QStringLiteral("commercialistaInvitoNome"))
            ->setText(QStringLiteral("Studio Bianchi"));
        s->findChild<QLineEdit *>(QStringLiteral("commercialistaInvitoEmail"))
            ->setText(QStringLiteral("studio@vantoro.it"));
        s->findChild<QPushButton *>(QStringLiteral("commercialistaGenera"))->click();
        QVERIFY(
            vt_test::finche([&] { return s->findChild<QLabel *>(QStringLiteral("commercialistaLink")) != nullptr; }));
        // Copied out as a string because the label is destroyed when the accountant's page
        // replaces this one.
        const QString link = s->findChild<QLabel *>(QStringLiteral("commercialistaLink"))->text();
        scatta(QStringLiteral("cliente-invito-pronto"));
        s->findChild<QPushButton *>(QStringLiteral("commercialistaCondividi"))->click();
        QVERIFY(vt_test::finche([&] { return !f.fx.device.share->texts.isEmpty(); }));
        // The shared text may open with any wording, but it has to end with the very link shown on
        // the page.
        QVERIFY(f.fx.device.share->texts.first().endsWith(link));
        QCOMPARE(f.fx.device.share->subjects.first(), QStringLiteral("Invito Vantoro"));

        // The accountant pastes the link and lands in the chat.
        s = pagina(f.commercialista);
        s->findChild<QLineEdit *>(QStringLiteral("commercialistaCodiceRicevuto"))->setText(link);
        scatta(QStringLiteral("commercialista-codice"));
        s->findChild<QPushButton *>(QStringLiteral("commercialistaAccetta"))->click();
        // Accepting pushes the chat over the page, so the depth goes from 1 to 2 and the chat is
        // looked for under the navigator's top widget, not under s.
        QVERIFY(vt_test::finche([&] { return m_nav->depth() == 2; }));
        auto *chat = m_nav->top()->findChild<CommercialistaChatScreen *>();
        QVERIFY(chat);
        // The manual clock moves when told to, so it is advanced before each message. Without
        // these steps both messages would be written at the same clock reading.
        m_clock->advance(60000);
        QVERIFY(scrivi(chat, QStringLiteral("Buongiorno Anna, mi mandi le fatture di marzo?")));
        scatta(QStringLiteral("commercialista-chat"));

        // The client answers from the page, which now holds the chat.
        s = pagina(f.cliente);
        // The page needs time to learn of the link after it is shown. The chat is looked up after
        // the view has changed, since findChild() gives null for a widget that does not exist yet.
        QVERIFY(vt_test::finche([&] { return s->vista() == VistaPasseggiata::chatConCommercialista; }));
        chat = s->findChild<CommercialistaChatScreen *>();
        QVERIFY(vt_test::finche([&] { return chat->messaggi().size() == 1; }));
        m_clock->advance(120000);
        QVERIFY(scrivi(chat, QStringLiteral("Certo, le carico oggi pomeriggio.")));
        scatta(QStringLiteral("cliente-chat"));

        // The accountant sees the answer; the thread is marked read for him.
        s = pagina(f.commercialista);
        QVERIFY(vt_test::finche([&] { return s->vista() == VistaPasseggiata::chatConCliente; }));
        chat = s->findChild<CommercialistaChatScreen *>();
        // Two messages: his own question and the client's answer, both read back from the store by
        // a page built from nothing.
        QVERIFY(vt_test::finche([&] { return chat->messaggi().size() == 2; }));
        scatta(QStringLiteral("commercialista-risposta"));

        // The client removes the accountant.
        s = pagina(f.cliente);
        QVERIFY(vt_test::finche([&] { return s->vista() == VistaPasseggiata::chatConCommercialista; }));
        s->findChild<QPushButton *>(QStringLiteral("commercialistaRimuovi"))->click();
        QVERIFY(vt_test::finche([&] { return !VtModal::aperti(s).isEmpty(); }));
        scatta(QStringLiteral("cliente-conferma-rimozione"));
        // The button is searched for inside the open modal, which the previous wait has shown to
        // exist. The click on Rimuovi by itself has not removed anything yet.
        VtModal::aperti(s).first()->findChild<QPushButton *>(QStringLiteral("vtConfermaAzione"))->click();
        QVERIFY(vt_test::finche([&] { return s->vista() == VistaPasseggiata::invito; }));
        // The archived chat gets its own wait because its card may appear later than the change of
        // view.
        QVERIFY(vt_test::finche(
            [&] { return s->findChild<QWidget *>(QStringLiteral("commercialistaChatArchiviata")) != nullptr; }));
        scatta(QStringLiteral("cliente-archivio"));
        // The card is looked up as a plain QWidget, which has no click(), so a real mouse event is
        // sent to it.
        QTest::mouseClick(s->findChild<QWidget *>(QStringLiteral("commercialistaChatArchiviata")), Qt::LeftButton);
        QVERIFY(vt_test::finche([&] { return m_nav->depth() == 2; }));
        chat = m_nav->top()->findChild<CommercialistaChatScreen *>();
        // The whole exchange survives the removal: the client still reads both messages.
        QVERIFY(vt_test::finche([&] { return chat->messaggi().size() == 2; }));
        scatta(QStringLiteral("cliente-chat-archiviata"));

        // The accountant no longer has the client, nor the thread.
        s = pagina(f.commercialista);
        QCOMPARE(s->vista(), VistaPasseggiata::invito);
        QVERIFY(!s->findChild<QWidget *>(QStringLiteral("commercialistaChatArchiviata")));
        scatta(QStringLiteral("commercialista-dopo-rimozione"));
    }

    // Profilo › Assistente fiscale: the service chosen, the key kept out of sight.
    void assistantSettingsPage()
    {
        // The page gets a new empty folder for each run, so settings saved earlier cannot fill its
        // fields beforehand.
        QTemporaryDir cartella;
        m_finestra = std::make_unique<QWidget>();
        m_finestra->resize(1100, 780);
        auto *l = new QVBoxLayout(m_finestra.get());
        l->setContentsMargins(0, 0, 0, 0);
        m_nav = new VtNavigator;
        l->addWidget(m_nav);
        auto *s = new AssistenteImpostazioniScreen(cartella.path());
        m_nav->setRoot(new VtPage(QStringLiteral("Assistente fiscale"), s));
        m_finestra->show();
        vt_test::scorri();
        auto *stato = s->findChild<QLabel *>(QStringLiteral("assistenteStatoChiave"));
        QVERIFY(vt_test::finche([&] { return stato->text() == QStringLiteral("Nessuna chiave salvata."); }));
        scatta(QStringLiteral("assistente-impostazioni"));
        s->findChild<QLineEdit *>(QStringLiteral("assistenteUrl"))
            ->setText(QStringLiteral("http://chat.example.it/v1"));
        s->findChild<QLineEdit *>(QStringLiteral("assistenteModello"))->setText(QStringLiteral("modello-fisco"));
        s->findChild<QLineEdit *>(QStringLiteral("assistenteChiave"))->setText(QStringLiteral("sk-prova"));
        s->findChild<QPushButton *>(QStringLiteral("assistenteSalva"))->click();
        auto *avviso = s->findChild<QLabel *>(QStringLiteral("assistenteAvviso"));
        QVERIFY(vt_test::finche([&] { return avviso->isVisible(); }));
        QVERIFY(avviso->text().startsWith(QStringLiteral("Impostazioni non salvate: L'indirizzo del servizio deve")));
        scatta(QStringLiteral("assistente-indirizzo-rifiutato"));
        // The refused address stops the whole save: the key typed in the same form must not have
        // reached the keychain.
        QVERIFY(m_f->fx.device.keychain->entries.isEmpty());
        // Only the address is typed again. Model and key are still in their fields after the
        // refusal, which is how sk-prova ends up in the keychain below.
        s->findChild<QLineEdit *>(QStringLiteral("assistenteUrl"))
            ->setText(QStringLiteral("https://chat.example.it/v1"));
        s->findChild<QPushButton *>(QStringLiteral("assistenteSalva"))->click();
        QVERIFY(vt_test::finche(
            [&] { return stato->text() == QStringLiteral("La chiave è nel portachiavi di sistema."); }));
        QCOMPARE(avviso->text(), QStringLiteral("Impostazioni salvate."));
        // Once stored, the key is cleared from its field, and the status label is what tells the
        // user that one exists.
        QVERIFY(s->findChild<QLineEdit *>(QStringLiteral("assistenteChiave"))->text().isEmpty());
        QCOMPARE(m_f->fx.device.keychain->entries.value(QStringLiteral("vt_fisco_chat_key")),
                 QStringLiteral("sk-prova"));
        scatta(QStringLiteral("assistente-impostazioni-salvate"));
        s->findChild<QPushButton *>(QStringLiteral("assistenteRimuoviChiave"))->click();
        QVERIFY(vt_test::finche([&] { return stato->text() == QStringLiteral("Nessuna chiave salvata."); }));
        QVERIFY(m_f->fx.device.keychain->entries.isEmpty());
    }

    void assistantWithAFakeServer()
    {
        auto &f = *m_f;
        LocalHttpServer server;
        LocalRemoteServices r;
        r.fiscoChatUrl = server.url(QStringLiteral("/v1/chat/completions")).toString();
        r.fiscoChatModel = QStringLiteral("modello-prova");
        r.fiscoChatKey = QStringLiteral("chiave-prova");
        f.fx.functionsEngine->setRemoteServices(r);
        // No step below answers a consent question, so the consent entry is put in place before
        // the assistant is opened.
        f.fx.device.keychain->entries.insert(QStringLiteral("vt_ai_consent"), QStringLiteral("1"));
        f.entra(f.cliente);
        m_finestra = std::make_unique<QWidget>();
        m_finestra->resize(1100, 780);
        auto *l = new QVBoxLayout(m_finestra.get());
        l->setContentsMargins(0, 0, 0, 0);
        m_nav = new VtNavigator;
        l->addWidget(m_nav);
        auto *radice = new QWidget;
        auto *rl = new QVBoxLayout(radice);
        rl->setContentsMargins(40, 40, 40, 40);
        auto *card = new AssistenteEntryCard({{QStringLiteral("regime"), QStringLiteral("forfettario")}});
        rl->addWidget(card);
        rl->addStretch(1);
        m_nav->setRoot(radice);
        m_finestra->show();
        scatta(QStringLiteral("assistente-scheda"));
        QTest::mouseClick(card, Qt::LeftButton);
        vt_test::scorri();
        // The cast gives null if the click opened nothing or another screen, and the check after
        // it stops the test before s is used.
        auto *s = qobject_cast<AssistenteScreen *>(m_nav->top());
        QVERIFY(s);
        scatta(QStringLiteral("assistente-saluto"));
        const QJsonObject risposta{
            {QStringLiteral("choices"),
             QJsonArray{QJsonObject{
                 {QStringLiteral("message"),
                  QJsonObject{{QStringLiteral("content"),
                               QStringLiteral("Nel forfettario paghi l'imposta sostitutiva sul reddito "
                                              "forfettario: il 5% nei primi cinque anni, poi il 15%.")}}}}}}};
        // The reply is set before the click that sends the question, so the server has it ready
        // when the request arrives.
        server.answer(200, QJsonDocument(risposta).toJson());
        s->findChild<QPushButton *>(QStringLiteral("assistenteSuggerimento3"))->click();
        // Three messages: the greeting already there, the suggestion sent as a question, and the
        // reply. The second condition makes sure that the request is over as well.
        QVERIFY(vt_test::finche([&] { return s->messaggi().size() == 3 && !s->inAttesa(); }));
        QVERIFY(s->messaggi().last().testo.startsWith(QStringLiteral("Nel forfettario")));
        scatta(QStringLiteral("assistente-risposta"));
    }
};

// The moc output is included after the class because a Q_OBJECT class declared in a .cpp needs its
// generated code in the same translation unit.
VT_TEST(PasseggiataTest)
#include "tst_passeggiata.moc"
