// The update check: the version comparison, the version file read from a
// local server, the safe download link, the banner and the blocking screen.
#include "shell_support.h"
#include "test_await.h"
#include "test_registry.h"

#include "screens/accesso/aggiornamento_banner.h"
#include "screens/accesso/aggiornamento_obbligatorio.h"
#include "services/accesso/aggiornamenti.h"

#include "settings.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>

using namespace shell_test;

// Checks the update flow from the version comparison up to the widgets, with an installed version
// of 1.2.0 and a version file served on localhost. Most tests set the server's answer, then either
// await the check directly or mount a banner and wait until it reports that its check is done.
// Links are followed through the fixture's URL opener, which records them, and dismissals land in
// its preferences. The current version and the file address are static state in Aggiornamenti, so
// init() sets them for each case and cleanup() has to undo them.
class AggiornamentiTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Ambiente> m_amb;
    // Rebuilt for each case, so richieste counts from zero.
    std::unique_ptr<ServerVersione> m_server;

    // Runs one check to its end. An empty result covers both "nothing newer" and "the check
    // failed"; tests tell them apart through richieste or the logged warning.
    std::optional<Aggiornamento> controlla() { return vt_test::await(Aggiornamenti::disponibile()); }

private slots:
    void initTestCase() { VtTheme::installa(); }
    void init()
    {
        m_amb = std::make_unique<Ambiente>();
        m_server = std::make_unique<ServerVersione>();
        // Has to be set before inizializza(), which takes the current version from it.
        m_amb->fx->device.appInfo->packaged = QStringLiteral("1.2.0");
        vt_test::await(Aggiornamenti::inizializza());
        // The server listens on a port chosen by the system, so its address is known only once it
        // has been constructed.
        Aggiornamenti::setUrlFileVersione(m_server->url());
    }
    void cleanup()
    {
        // The window and the fixture go first, while the server they may still be talking to is
        // alive.
        m_amb.reset();
        m_server.reset();
        // Removes the override set in init(), so that neither the address nor the version reaches
        // the next test.
        Aggiornamenti::setUrlFileVersione(std::nullopt);
        Aggiornamenti::dimenticaVersione();
    }

    void confronto_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        // Just the sign of the result: 1, 0 or -1. The size of what confronta() returns is not
        // part of the contract.
        QTest::addColumn<int>("segno");
        // The first parts tie, then 10 beats 9 and settles it; the patches, 0 against 3, no longer
        // matter.
        QTest::newRow("a higher minor wins over a higher patch") << "1.10.0"
                                                                 << "1.9.3" << 1;
        // As text "10" would sort before "9" and give the opposite answer.
        QTest::newRow("parts compare as numbers, not text") << "1.2.10"
                                                            << "1.2.9" << 1;
        QTest::newRow("older") << "1.3.0"
                               << "1.3.1" << -1;
        QTest::newRow("build suffix dropped") << "1.4.0+12"
                                              << "1.4.0" << 0;
        QTest::newRow("a fourth part never counts") << "1.4.0.1"
                                                    << "1.4.0" << 0;
        QTest::newRow("missing parts are zero") << "2.0"
                                                << "2.0.0" << 0;
        QTest::newRow("letters in a part are ignored") << "v1.5"
                                                       << "1.5.0" << 0;
        // Splits into 1, nothing and 2, hence 1.0.2. Skipping the empty part instead would give
        // 1.2.
        QTest::newRow("an empty part counts as zero") << "1..2"
                                                      << "1.0.2" << 0;
        QTest::newRow("blanks around the version") << " 2.1.0 "
                                                   << "2.1.0" << 0;
        QTest::newRow("a major release") << "2.0.0"
                                         << "1.99.99" << 1;
    }
    void confronto()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, segno);
        const int r = Aggiornamenti::confronta(a, b);
        // Reduces any integer to its sign: 7 gives 1 - 0 = 1, -3 gives 0 - 1 = -1, and 0 stays 0.
        QCOMPARE((r > 0) - (r < 0), segno);
        // Swapping the arguments must give the exact opposite, so both directions agree on which
        // version is newer.
        QCOMPARE(Aggiornamenti::confronta(b, a), -r);
    }

    void fileDellaVersione_data()
    {
        QTest::addColumn<QByteArray>("corpo");
        QTest::addColumn<int>("stato");
        QTest::addColumn<bool>("trovato");
        QTest::addColumn<bool>("blocco");
        QTest::addColumn<bool>("importante");
        // A missing bloccoAttivo counts as true: a newer version blocks unless the file says
        // otherwise.
        QTest::newRow("newer without bloccoAttivo blocks")
            << QByteArray(R"({"versione":"1.3.0"})") << 200 << true << true << false;
        QTest::newRow("bloccoAttivo false, importante true")
            << QByteArray(R"({"versione":"1.3.0","bloccoAttivo":false,"importante":true})") << 200 << true << false
            << true;
        // Only the JSON boolean false lifts the block; the string "false" does not.
        QTest::newRow("bloccoAttivo other than false blocks")
            << QByteArray(R"({"versione":"1.3.0","bloccoAttivo":"false"})") << 200 << true << true << false;
        // The default runs the other way here: importante needs the JSON boolean true, and the
        // string "true" leaves it off.
        QTest::newRow("importante other than true is not important")
            << QByteArray(R"({"versione":"1.3.0","bloccoAttivo":false,"importante":"true"})") << 200 << true << false
            << false;
        // The number 2 is read as version 2, that is 2.0.0, which is above 1.2.0.
        QTest::newRow("a version given as a number")
            << QByteArray(R"({"versione":2,"bloccoAttivo":false})") << 200 << true << false << false;
        QTest::newRow("same version") << QByteArray(R"({"versione":"1.2.0"})") << 200 << false << false << false;
        QTest::newRow("older version") << QByteArray(R"({"versione":"1.1.9"})") << 200 << false << false << false;
        // The suffix is dropped before comparing, so 1.2.0+7 equals the installed 1.2.0 and is no
        // update.
        QTest::newRow("only the build differs")
            << QByteArray(R"({"versione":"1.2.0+7"})") << 200 << false << false << false;
        QTest::newRow("empty version") << QByteArray(R"({"versione":"  "})") << 200 << false << false << false;
        QTest::newRow("null version") << QByteArray(R"({"versione":null})") << 200 << false << false << false;
        QTest::newRow("no version") << QByteArray(R"({"note":"x"})") << 200 << false << false << false;
        QTest::newRow("not an object") << QByteArray(R"(["1.3.0"])") << 200 << false << false << false;
        QTest::newRow("not JSON") << QByteArray("<html>versione 9</html>") << 200 << false << false << false;
        // The body alone would announce an update; the status must be enough to discard it.
        QTest::newRow("status other than 200")
            << QByteArray(R"({"versione":"1.3.0"})") << 404 << false << false << false;
        QTest::newRow("server error") << QByteArray(R"({"versione":"1.3.0"})") << 500 << false << false << false;
    }
    void fileDellaVersione()
    {
        QFETCH(QByteArray, corpo);
        QFETCH(int, stato);
        QFETCH(bool, trovato);
        m_server->corpo = corpo;
        m_server->stato = stato;
        const auto a = controlla();
        // One check makes one request, also when the answer is an error or cannot be parsed.
        QCOMPARE(m_server->richieste, 1);
        QCOMPARE(a.has_value(), trovato);
        // Without an update there are no flags to compare; the last two columns of those rows are
        // mere fillers.
        if (!a)
            return;
        QFETCH(bool, blocco);
        QFETCH(bool, importante);
        QCOMPARE(a->bloccoAttivo, blocco);
        QCOMPARE(a->importante, importante);
    }

    void campiDellAggiornamento()
    {
        // The version comes back trimmed but the note keeps its blanks; the banner and the
        // blocking screen trim it when they show it.
        m_server->corpo = R"({"versione":" 1.4.1 ","note":"  Correzioni  ","url":"https://vantoro.it/v/1.4.1"})";
        auto a = controlla();
        QVERIFY(a);
        QCOMPARE(a->versione, QStringLiteral("1.4.1"));
        QCOMPARE(a->note, QStringLiteral("  Correzioni  "));
        QCOMPARE(a->url, QStringLiteral("https://vantoro.it/v/1.4.1"));

        // With no url in the file the update still needs somewhere to send the user, so the
        // download page takes its place.
        m_server->corpo = R"({"versione":"1.4.1"})";
        a = controlla();
        QVERIFY(a);
        QCOMPARE(a->note, QString());
        QCOMPARE(a->url, BuildSettings::downloadPage());
    }

    void fileDellaVersioneLimitato_data()
    {
        QTest::addColumn<QByteArray>("corpo");
        QTest::addColumn<bool>("trovato");
        // The filler alone reaches the cap, so the JSON around it pushes the file over.
        const QByteArray lunga(Aggiornamenti::kMaxByte, 'x');
        QTest::newRow("a file over 64 KB is refused")
            << QByteArray(R"({"versione":"1.3.0","bloccoAttivo":false,"note":")" + lunga + R"("})") << false;
        // The JSON around the note takes 51 bytes, so with kMaxByte - 60 of filler the body ends 9
        // bytes below the cap.
        QTest::newRow("a file just under the cap is read")
            << QByteArray(R"({"versione":"1.3.0","bloccoAttivo":false,"note":")" +
                          QByteArray(Aggiornamenti::kMaxByte - 60, 'x') + R"("})")
            << true;
        QTest::newRow("markup in the version") << QByteArray(R"({"versione":"<b>1.3.0</b>"})") << false;
        QTest::newRow("blanks inside the version") << QByteArray(R"({"versione":"1.3.0 beta"})") << false;
        // "1.3.0+" and 40 digits make 46 characters. The build suffix would not affect the
        // comparison, yet it counts towards the length.
        QTest::newRow("a version longer than 32 characters")
            << QByteArray(R"({"versione":"1.3.0+)" + QByteArray(40, '7') + R"("})") << false;
        QTest::newRow("letters, build and pre-release marks are a version")
            << QByteArray(R"({"versione":"v1.3.0-rc.1+42"})") << true;
    }
    void fileDellaVersioneLimitato()
    {
        QFETCH(QByteArray, corpo);
        QFETCH(bool, trovato);
        m_server->corpo = corpo;
        // Must be registered before the check runs. It also acts as an assertion, since Qt Test
        // fails the case if the expected warning never arrives: a refused file has to be logged.
        if (!trovato)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^\\[aggiornamenti\\] controllo non riuscito")));
        const auto a = controlla();
        QCOMPARE(a.has_value(), trovato);
    }

    void notaLungaAccorciata()
    {
        // The cut falls between the two halves of the emoji: both go.
        const QString nota = QString(Aggiornamenti::kMaxNote - 2, QLatin1Char('a')) + QStringLiteral("😀fine");
        m_server->pubblica({{"versione", "1.3.0"}, {"note", nota}});
        const auto a = controlla();
        QVERIFY(a);
        // A plain cut would keep kMaxNote - 1 characters and add the ellipsis, for kMaxNote in
        // all. Here the last one kept would be the first half of the emoji; dropping it leaves
        // kMaxNote - 2 letters plus the ellipsis, one less than the limit.
        QCOMPARE(a->note.size(), Aggiornamenti::kMaxNote - 1);
        QVERIFY(a->note.endsWith(QChar(0x2026)));
        // The character just before the ellipsis: half a surrogate pair there would be invalid
        // text.
        QVERIFY(!a->note.at(a->note.size() - 2).isHighSurrogate());
        QVERIFY(a->note.startsWith(QString(Aggiornamenti::kMaxNote - 2, QLatin1Char('a'))));
    }

    void senzaVersioneNessunaRichiesta()
    {
        // The server offers a far newer version, so an empty result can't be put down to the
        // comparison.
        m_server->corpo = R"({"versione":"9.0.0"})";
        Aggiornamenti::dimenticaVersione();
        QCOMPARE(Aggiornamenti::versioneCorrente(), QStringLiteral("dev"));
        QVERIFY(!controlla());

        // A blank packaged version keeps the build a "dev" one.
        m_amb->fx->device.appInfo->packaged = QStringLiteral("   ");
        vt_test::await(Aggiornamenti::inizializza());
        QCOMPARE(Aggiornamenti::versioneCorrente(), QStringLiteral("dev"));
        QVERIFY(!controlla());
        // Covers both checks above: without a real version number the server is not even
        // contacted.
        QCOMPARE(m_server->richieste, 0);
    }

    void senzaIndirizzoNessunControllo()
    {
        m_server->corpo = R"({"versione":"9.0.0"})";
        // Unlike the std::nullopt used in cleanup(), this sets an override that holds no address,
        // and the check must end without a request.
        Aggiornamenti::setUrlFileVersione(QString());
        QVERIFY(!controlla());
        QCOMPARE(m_server->richieste, 0);
    }

    void serverMutoDopoOttoSecondi()
    {
        m_server->muto = true;
        // Started without waiting: the time-out runs on the manual clock, which moves only when
        // the test advances it, so awaiting here would leave nobody to do so.
        auto esito = avvia(Aggiornamenti::disponibile());
        // Makes sure the request has reached the server before time moves, so that what expires is
        // the wait for an answer.
        QVERIFY(finche([&] { return m_server->richieste == 1; }));
        m_amb->clock->advance(Aggiornamenti::kTimeoutMs - 1);
        scorri();
        // Two optionals are nested here. The outer one says whether the check has finished, the
        // inner one, read at the end, whether it found an update.
        QVERIFY(!esito->has_value());
        m_amb->clock->advance(1);
        QVERIFY(finche([&] { return esito->has_value(); }));
        QVERIFY(!esito->value());
    }

    void serverSpento()
    {
        // Taken while the server exists; destroying it closes the port, so the check meets a
        // refused connection and must end as "no update".
        const QString url = m_server->url();
        m_server.reset();
        Aggiornamenti::setUrlFileVersione(url);
        QVERIFY(!controlla());
    }

    void linkDownload_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("aperto");
        const QString pagina = BuildSettings::downloadPage();
        QTest::newRow("https link") << "https://vantoro.it/download/1.3.0"
                                    << "https://vantoro.it/download/1.3.0";
        QTest::newRow("http link") << "http://vantoro.it/d"
                                   << "http://vantoro.it/d";
        QTest::newRow("a local file") << "file:///etc/passwd" << pagina;
        QTest::newRow("a script") << "javascript:alert(1)" << pagina;
        QTest::newRow("another scheme") << "smb://server/setup.exe" << pagina;
        // Without a scheme the whole text parses as a relative path, so there is no web address to
        // open.
        QTest::newRow("no scheme") << "vantoro.it/download" << pagina;
        // The scheme is accepted but the host is empty, which is enough to fall back to the
        // download page.
        QTest::newRow("no host") << "https:///percorso" << pagina;
        QTest::newRow("empty") << "" << pagina;
    }
    void linkDownload()
    {
        QFETCH(QString, url);
        QFETCH(QString, aperto);
        Aggiornamento a{QStringLiteral("1.3.0"), {}, url, false, true};
        // The chosen link is checked twice, as returned and as received by the opener, so
        // apriDownload() can't bypass the filter in linkDownload().
        QCOMPARE(Aggiornamenti::linkDownload(a), QUrl(aperto));
        vt_test::await(Aggiornamenti::apriDownload(a));
        QCOMPARE(m_amb->fx->device.urlOpener->opened.size(), 1);
        QCOMPARE(m_amb->fx->device.urlOpener->opened.first().url, QUrl(aperto));
    }

    void bannerNormaleSiChiudeFinoAllaProssima()
    {
        m_server->corpo = R"({"versione":"1.3.0","bloccoAttivo":false,"note":" Novità "})";
        auto *banner = m_amb->mostra(new AggiornamentoBanner);
        // The check is asynchronous, so visibility means nothing until controllato() is true.
        QVERIFY(finche([&] { return banner->controllato(); }));
        QVERIFY(banner->isVisible());
        QCOMPARE(banner->colore(), QColor(0x8C, 0x9E, 0xFF));
        QCOMPARE(banner->findChild<QLabel *>(QStringLiteral("aggiornamentoTitolo"))->text(),
                 QStringLiteral("È disponibile Vantoro 1.3.0"));
        QCOMPARE(banner->findChild<QLabel *>(QStringLiteral("aggiornamentoNote"))->text(), QStringLiteral("Novità"));
        QCOMPARE(banner->findChild<QLabel *>(QStringLiteral("aggiornamentoVersioneCorrente"))->text(),
                 QStringLiteral("Stai usando la 1.2.0."));

        auto *chiudi = banner->findChild<QToolButton *>(QStringLiteral("aggiornamentoChiudi"));
        QVERIFY(chiudi);
        QCOMPARE(chiudi->toolTip(), QStringLiteral("Ricordamelo alla prossima versione"));
        chiudi->click();
        QVERIFY(finche([&] { return !banner->isVisible(); }));
        // Dismissing stores the version itself and not a plain flag, which is how a later 1.3.1
        // can show again after 1.3.0 was closed.
        QCOMPARE(m_amb->fx->device.preferences->values.value(Aggiornamenti::kIgnorato).toString(),
                 QStringLiteral("1.3.0"));

        // The same version on a later start: nothing; the next one shows again.
        auto *dopo = m_amb->mostra(new AggiornamentoBanner);
        QVERIFY(finche([&] { return dopo->controllato(); }));
        QVERIFY(!dopo->isVisible());
        m_server->corpo = R"({"versione":"1.3.1","bloccoAttivo":false})";
        auto *nuova = m_amb->mostra(new AggiornamentoBanner);
        QVERIFY(finche([&] { return nuova->controllato(); }));
        QVERIFY(nuova->isVisible());
    }

    void noteConMarkupMostrateComeScritte()
    {
        const QString nota = QStringLiteral("<b>x</b><img src=\"/dev/zero\">");
        m_server->pubblica({{"versione", "1.3.0"}, {"bloccoAttivo", false}, {"note", nota}});
        auto *banner = m_amb->mostra(new AggiornamentoBanner);
        QVERIFY(finche([&] { return banner->controllato(); }));
        for (const char *nome : {"aggiornamentoTitolo", "aggiornamentoNote", "aggiornamentoVersioneCorrente"}) {
            auto *l = banner->findChild<QLabel *>(QLatin1String(nome));
            QVERIFY2(l, nome);
            QCOMPARE(l->textFormat(), Qt::PlainText);
        }
        QCOMPARE(banner->findChild<QLabel *>(QStringLiteral("aggiornamentoNote"))->text(), nota);

        // The argument is built before mostra() replaces the window, so the banner is still alive
        // while its update is read. After this line the banner is gone.
        auto *s = m_amb->mostra(new AggiornamentoObbligatorio(*banner->aggiornamento()));
        auto *note = s->findChild<QLabel *>(QStringLiteral("aggiornamentoObbligatorioNote"));
        QCOMPARE(note->textFormat(), Qt::PlainText);
        QCOMPARE(note->text(), nota);
    }

    void bannerImportanteNonSiChiude()
    {
        // Stored as already dismissed, which would keep a normal banner for 1.3.0 hidden; an
        // important one must show all the same.
        m_amb->fx->device.preferences->values.insert(Aggiornamenti::kIgnorato, QStringLiteral("1.3.0"));
        m_server->corpo = R"({"versione":"1.3.0","bloccoAttivo":false,"importante":true})";
        auto *banner = m_amb->mostra(new AggiornamentoBanner);
        QVERIFY(finche([&] { return banner->controllato(); }));
        QVERIFY(banner->isVisible());
        QCOMPARE(banner->colore(), VtColors::amber());
        QCOMPARE(banner->findChild<QLabel *>(QStringLiteral("aggiornamentoTitolo"))->text(),
                 QStringLiteral("Aggiornamento importante: Vantoro 1.3.0"));
        QVERIFY(!banner->findChild<QToolButton *>(QStringLiteral("aggiornamentoChiudi")));
        // The file has no note, so the label is not created at all instead of being left empty.
        QVERIFY(!banner->findChild<QLabel *>(QStringLiteral("aggiornamentoNote")));

        banner->findChild<QPushButton *>(QStringLiteral("aggiornamentoScarica"))->click();
        // The link may open after click() has returned, so wait for the opener to record it before
        // reading the first entry.
        QVERIFY(finche([&] { return !m_amb->fx->device.urlOpener->opened.isEmpty(); }));
        QCOMPARE(m_amb->fx->device.urlOpener->opened.first().url, QUrl(BuildSettings::downloadPage()));
    }

    void bannerSenzaAggiornamentoNonOccupaSpazio()
    {
        m_server->corpo = R"({"versione":"1.2.0"})";
        auto *banner = m_amb->mostra(new AggiornamentoBanner);
        QVERIFY(finche([&] { return banner->controllato(); }));
        // isHidden() looks at the banner's own state, so a hidden parent could not make this pass
        // by accident.
        QVERIFY(banner->isHidden());
        QVERIFY(!banner->aggiornamento());
    }

    void schermataBloccante()
    {
        // Built by hand, so the screen is tested without the version file. The local file link
        // stands for a bad url that got into the update, and the padded note shows that the screen
        // trims it.
        Aggiornamento a{QStringLiteral("2.0.0"), QStringLiteral("  Nuovo motore fiscale "),
                        QStringLiteral("file:///tmp/x.sh"), false, true};
        auto *s = m_amb->mostra(new AggiornamentoObbligatorio(a));
        QCOMPARE(s->findChild<QLabel *>(QStringLiteral("aggiornamentoObbligatorioTitolo"))->text(),
                 QStringLiteral("C'è una versione nuova"));
        QCOMPARE(s->findChild<QLabel *>(QStringLiteral("aggiornamentoObbligatorioTesto"))->text(),
                 QStringLiteral("Per continuare aggiorna Vantoro alla versione 2.0.0. È un momento, e ti eviti di "
                                "lavorare con una copia superata."));
        QCOMPARE(s->findChild<QLabel *>(QStringLiteral("aggiornamentoObbligatorioNote"))->text(),
                 QStringLiteral("Nuovo motore fiscale"));
        s->findChild<QPushButton *>(QStringLiteral("aggiornamentoObbligatorioApri"))->click();
        QVERIFY(finche([&] { return !m_amb->fx->device.urlOpener->opened.isEmpty(); }));
        // A file link from the downloaded document never reaches the opener.
        QCOMPARE(m_amb->fx->device.urlOpener->opened.first().url, QUrl(BuildSettings::downloadPage()));
    }
};

VT_TEST(AggiornamentiTest)
#include "tst_aggiornamenti.moc"
