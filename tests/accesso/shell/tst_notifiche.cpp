// In-app notifications: the list's limit and order, the bell's count and
// badge, marking one or all read, and how missing fields read.
#include "shell_support.h"
#include "test_await.h"
#include "test_registry.h"

#include "screens/accesso/notifiche_bell.h"
#include "screens/accesso/notifiche_screen.h"
#include "services/accesso/notifiche_service.h"
#include "widgets/vt_navigator.h"

#include "store/fault_injecting_store.h"

#include <QLabel>
#include <QMouseEvent>

using namespace shell_test;

// Messages are written straight into the test store under the signed-in user and read back by
// three routes: the list of NotificheScreen, the badge of NotificheBell and the streams of
// NotificheService. Changes reach the widgets later than the write, so the checks on them wait
// with finche(). The store's commit counter shows how many writes an action made.
class NotificheTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Ambiente> m_amb;

    // The injected listen failure uses this same path, so it hits the collection the screen reads.
    QString col() const { return m_amb->utente() + QStringLiteral("/notifiche"); }

    // One message created minutes after a fixed start; letta absent when null.
    void crea(const QString &id, int minuti, std::optional<bool> letta,
              const QString &titolo = QStringLiteral("Avviso"))
    {
        // A larger number of minutes means a newer message: 5 gives 09:05 and 149 gives 11:29 on
        // the same day.
        QVariantMap m{{QStringLiteral("titolo"), titolo},
                      {QStringLiteral("corpo"), QStringLiteral("Testo")},
                      {QStringLiteral("tipo"), QStringLiteral("fattura")},
                      {QStringLiteral("createdAt"), QDateTime(QDate(2026, 1, 10), QTime(9, 0)).addSecs(minuti * 60)}};
        // The key is left out instead of being stored as null or false, because the service treats
        // a missing letta differently from a false one when it counts and when it marks in bulk.
        if (letta)
            m.insert(QStringLiteral("letta"), *letta);
        m_amb->fx->store.put(col() + QLatin1Char('/') + id, m);
    }

    // A missing field reads as false here, so a test that must tell the two apart asks the
    // document with contains() instead.
    bool letta(const QString &id)
    {
        return m_amb->fx->store.read(col() + QLatin1Char('/') + id).get(QStringLiteral("letta")).toBool();
    }

private slots:
    void initTestCase() { VtTheme::installa(); }
    void init() { m_amb = std::make_unique<Ambiente>(); }
    void cleanup() { m_amb.reset(); }

    void voceDaDocumento()
    {
        // An empty document still gives a usable item: a default title, an empty body, unread and
        // without a date.
        const auto n = NotificaItem::fromMap(QStringLiteral("n1"), {});
        QCOMPARE(n.id, QStringLiteral("n1"));
        QCOMPARE(n.titolo, QStringLiteral("Notifica"));
        QCOMPARE(n.corpo, QString());
        QVERIFY(!n.letta);
        QVERIFY(!n.createdAt);

        // A title stored as null gets the same default as a missing one.
        const auto m = NotificaItem::fromMap(QStringLiteral("n2"),
                                             {{QStringLiteral("titolo"), QVariant()},
                                              {QStringLiteral("letta"), QStringLiteral("true")},
                                              {QStringLiteral("createdAt"), QStringLiteral("2026-01-10T09:00:00")}});
        QCOMPARE(m.titolo, QStringLiteral("Notifica"));
        QVERIFY(!m.letta);     // only a stored true counts
        QVERIFY(!m.createdAt); // a text is not a timestamp
    }

    void centocinquantaMessaggi()
    {
        // The number is padded to three digits, as in n007, so the ids sort in the same order as
        // the times.
        for (int i = 0; i < 150; ++i)
            crea(QStringLiteral("n%1").arg(i, 3, 10, QLatin1Char('0')), i, false, QStringLiteral("Avviso %1").arg(i));
        auto *s = m_amb->mostra(new NotificheScreen);
        QVERIFY(finche([&] { return !s->voci().isEmpty(); }));
        // Of 150 messages the newest 100 are kept, newest first, which leaves numbers 149 down to
        // 50.
        QCOMPARE(s->voci().size(), NotificheService::kLimite);
        QCOMPARE(s->voci().first().titolo, QStringLiteral("Avviso 149"));
        QCOMPARE(s->voci().last().titolo, QStringLiteral("Avviso 50"));
        // The messages were all stored unread, so the marks must match the 100 rows listed.
        QCOMPARE(s->findChildren<QWidget *>(QStringLiteral("notificaNonLetta")).size(), 100);

        // The count is not cut at the list's limit: it gives 150 where the list stops at 100.
        StreamRecorder<int> conta(NotificheService::instance().countNonLette());
        QVERIFY(finche([&] { return conta.count() > 0; }));
        QCOMPARE(conta.last(), 150);
    }

    void badge_data()
    {
        QTest::addColumn<int>("nonLette");
        QTest::addColumn<QString>("badge");
        // Zero gives an empty text, 99 is the last number written out, and from 100 on the text
        // stays "99+".
        QTest::newRow("none") << 0 << "";
        QTest::newRow("one") << 1 << "1";
        QTest::newRow("ninety-nine") << 99 << "99";
        QTest::newRow("a hundred") << 100 << "99+";
        QTest::newRow("more") << 250 << "99+";
    }
    void badge()
    {
        QFETCH(int, nonLette);
        QFETCH(QString, badge);
        // The text is worked out by a static function, so these rows need no bell and no stored
        // message.
        QCOMPARE(NotificheBell::testoBadge(nonLette), badge);
    }

    void campanellaSegueIlConteggio()
    {
        auto *bell = m_amb->mostra(new NotificheBell);
        QCOMPARE(bell->toolTip(), QStringLiteral("Notifiche"));
        QCOMPARE(bell->badge(), QString()); // before the first count and at 0
        // One hundred unread is the first count past the two digits, so marking a single message
        // has to bring the badge back to a plain "99".
        for (int i = 0; i < 100; ++i)
            crea(QStringLiteral("n%1").arg(i), i, false);
        QVERIFY(finche([&] { return bell->badge() == QLatin1String("99+"); }));
        // The change is made through the service and not through the bell, which has to follow by
        // itself.
        vt_test::await(NotificheService::instance().segnaLetta(QStringLiteral("n5")));
        QVERIFY(finche([&] { return bell->badge() == QLatin1String("99"); }));
        vt_test::await(NotificheService::instance().segnaTutteLette());
        QVERIFY(finche([&] { return bell->badge().isEmpty(); }));
    }

    void campanellaApreLaPagina()
    {
        auto *bell = m_amb->mostra(new NotificheBell);
        bell->click();
        // Depth 2 means that the list was pushed over the page holding the bell; the back arrow is
        // therefore expected to show.
        QVERIFY(finche([&] { return m_amb->nav->depth() == 2; }));
        QVERIFY(qobject_cast<NotificheScreen *>(m_amb->nav->top()));
        QVERIFY(m_amb->nav->top()->findChild<QWidget *>(QStringLiteral("vtPageIndietro"))->isVisible());
    }

    void senzaLettaNonContaNeSiSegnaInBlocco()
    {
        crea(QStringLiteral("senza"), 1, std::nullopt);
        crea(QStringLiteral("letta"), 2, true);
        auto *s = m_amb->mostra(new NotificheScreen);
        QVERIFY(finche([&] { return s->voci().size() == 2; }));
        // On the screen the message without letta counts as unread, with one card and one dot,
        // while the count below leaves it out.
        QCOMPARE(s->findChildren<QWidget *>(QStringLiteral("notificaNonLetta")).size(), 1);
        QCOMPARE(s->findChildren<QWidget *>(QStringLiteral("notificaPunto")).size(), 1);

        StreamRecorder<int> conta(NotificheService::instance().countNonLette());
        // The first value has to arrive before last() is read.
        QVERIFY(finche([&] { return conta.count() > 0; }));
        QCOMPARE(conta.last(), 0);

        // Nothing has letta false: "Segna tutte lette" writes nothing.
        const int commit = m_amb->fx->store.faults().count(FaultInjectingStore::Commit);
        vt_test::await(NotificheService::instance().segnaTutteLette());
        QCOMPARE(m_amb->fx->store.faults().count(FaultInjectingStore::Commit), commit);
        // Marking in bulk must not add the field to a document that lacks it.
        QVERIFY(!m_amb->fx->store.read(col() + QStringLiteral("/senza")).contains(QStringLiteral("letta")));

        // A click on it marks it read.
        QWidget *card = s->findChild<QWidget *>(QStringLiteral("notificaNonLetta"));
        // The card is held as a plain QWidget, which has no click(), so a mouse click is sent to a
        // point inside it.
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(20, 20));
        QVERIFY(finche([&] { return letta(QStringLiteral("senza")); }));
        QVERIFY(finche([&] { return s->findChildren<QWidget *>(QStringLiteral("notificaNonLetta")).isEmpty(); }));
    }

    void segnaTutteInUnaVolta()
    {
        crea(QStringLiteral("a"), 1, false);
        crea(QStringLiteral("b"), 2, false);
        crea(QStringLiteral("c"), 3, true);
        auto *s = m_amb->mostra(new NotificheScreen);
        QVERIFY(finche([&] { return s->voci().size() == 3; }));
        // Taken after the three messages are stored, so the difference checked below comes from
        // the button alone.
        const int commit = m_amb->fx->store.faults().count(FaultInjectingStore::Commit);
        qobject_cast<QAbstractButton *>(s->findChild<QWidget *>(QStringLiteral("notificheSegnaTutte")))->click();
        QVERIFY(finche([&] { return letta(QStringLiteral("a")) && letta(QStringLiteral("b")); }));
        // Two messages change but the counter rises by one: both updates go in the same commit.
        QCOMPARE(m_amb->fx->store.faults().count(FaultInjectingStore::Commit), commit + 1);
        QVERIFY(finche([&] { return s->findChildren<QWidget *>(QStringLiteral("notificaNonLetta")).isEmpty(); }));
    }

    void cartaSenzaTitoloNeData()
    {
        // Written directly because crea() would add a title and a createdAt.
        m_amb->fx->store.put(col() + QStringLiteral("/x"), {{QStringLiteral("letta"), false}});
        crea(QStringLiteral("y"), 5, true, QStringLiteral("Fattura emessa"));
        auto *s = m_amb->mostra(new NotificheScreen);
        QVERIFY(finche([&] { return s->voci().size() == 1; }));
        // A document without createdAt is not in the list ordered by it.
        QCOMPARE(s->voci().first().id, QStringLiteral("y"));
        const auto date = s->findChildren<QLabel *>(QStringLiteral("notificaData"));
        // One label for one listed message; its time is the fixed 09:00 plus the 5 minutes given
        // above.
        QCOMPARE(date.size(), 1);
        QCOMPARE(date.first()->text(), QStringLiteral("10/01/2026 09:05"));
        // The document left out of the list can still be read as an item, and its missing title
        // gets the default.
        QCOMPARE(NotificaItem::fromDoc(m_amb->fx->store.read(col() + QStringLiteral("/x"))).titolo,
                 QStringLiteral("Notifica"));
    }

    void testiDellAvvisoComeScritti()
    {
        // By default a QLabel guesses its format and would draw this title as rich text, with a
        // bold x and an image.
        const QString titolo = QStringLiteral("<b>x</b><img src=\"/dev/zero\">");
        crea(QStringLiteral("h"), 1, false, titolo);
        auto *s = m_amb->mostra(new NotificheScreen);
        QVERIFY(finche([&] { return s->voci().size() == 1; }));
        for (const char *nome : {"notificaTitolo", "notificaCorpo", "notificaData"}) {
            auto *l = s->findChild<QLabel *>(QLatin1String(nome));
            QVERIFY2(l, nome);
            // text() gives back the raw string in either format, so the format itself is what
            // shows that the markup is not drawn.
            QCOMPARE(l->textFormat(), Qt::PlainText);
        }
        QCOMPARE(s->findChild<QLabel *>(QStringLiteral("notificaTitolo"))->text(), titolo);
    }

    void elencoVuotoEFallito()
    {
        auto *s = m_amb->mostra(new NotificheScreen);
        QVERIFY(finche([&] { return s->findChild<QWidget *>(QStringLiteral("notificheVuoto")) != nullptr; }));
        QVERIFY(s->findChild<QWidget *>(QStringLiteral("notificheNota")));

        // The fault is set before the second screen is built, so that its listener meets it. A
        // failed list shows the same empty-state widget as a list with no messages.
        m_amb->fx->store.faults().failWith(FaultInjectingStore::Listen, col(), QStringLiteral("unavailable"));
        auto *f = m_amb->mostra(new NotificheScreen);
        QVERIFY(finche([&] { return f->findChild<QWidget *>(QStringLiteral("notificheVuoto")) != nullptr; }));
    }

    void senzaUtente()
    {
        m_amb->fx->signOut();
        StreamRecorder<QList<NotificaItem>> lista(NotificheService::instance().watch());
        StreamRecorder<int> conta(NotificheService::instance().countNonLette());
        // No value is expected, so there is no condition to wait for; the streams are given time
        // to end before the counts are read.
        StreamRecorder<int>::settle();
        QCOMPARE(lista.count(), 0);
        // Without a user both streams end at once with no value, not even an empty list or a zero.
        QCOMPARE(lista.done, 1);
        QCOMPARE(conta.count(), 0);
        QCOMPARE(conta.done, 1);
        // With no user there is nothing to mark, and both calls have to come to an end all the
        // same.
        vt_test::await(NotificheService::instance().segnaTutteLette());
        vt_test::await(NotificheService::instance().segnaLetta(QStringLiteral("a")));
    }
};

VT_TEST(NotificheTest)
#include "tst_notifiche.moc"
