// DmService and DmMessage on a linked thread: what a message writes, the
// live list, marking read, the sender's name and the message reader.
#include "conti_fixture.h"
#include "test_registry.h"

#include "clock.h"
#include "models/dm_message.h"
#include "platform.h"
#include "services/commercialista/dm_service.h"
#include "store/document_store.h"
#include "test_await.h"

#include <QTest>

namespace {

// The fixture's dmId names the thread, so the tests that read back messages look at the same
// collection DmService writes for that id.
QString percorsoMessaggi(const vt_test::ContiFixture &f)
{
    return QStringLiteral("vantoro_dm/%1/messages").arg(f.dmId);
}

// n messages from the accountant, one a minute, none read by the client.
void riempi(vt_test::ContiFixture &f, int n)
{
    // These go straight into the store, past DmService, so the thread's preview fields stay
    // untouched. Message i is stamped i minutes after 08:00 on 10 January: with n = 250 the newest
    // is number 249, at 12:09. All of them are older than the test clock's 2 March, so a message
    // sent later sorts as the newest.
    for (int i = 0; i < n; ++i)
        f.fx.store.put(percorsoMessaggi(f) + QStringLiteral("/m%1").arg(i, 3, 10, QLatin1Char('0')),
                       {{QStringLiteral("senderUid"), f.commercialista.uid},
                        {QStringLiteral("text"), QStringLiteral("messaggio %1").arg(i)},
                        {QStringLiteral("createdAt"), QDateTime(QDate(2026, 1, 10), QTime(8, 0)).addSecs(60 * i)},
                        {QStringLiteral("readBy"), QVariantList{f.commercialista.uid}}});
}

} // namespace

// Qt runs init and cleanup around each test function and each data row, so no row sees messages or
// read marks left by another.
class DmServiceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ManualClock> m_clock;
    // Declared after the clock, so if both members are still set at destruction the fixture goes
    // first.
    std::unique_ptr<vt_test::ContiFixture> m_f;

private slots:
    void init()
    {
        // The clock is installed before the fixture is built, so the fixture's own set-up already
        // runs on test time. Clock gets a raw pointer; m_clock keeps the ownership.
        m_clock = std::make_unique<ManualClock>(QDateTime(QDate(2026, 3, 2), QTime(10, 0)));
        Clock::setInstance(m_clock.get());
        m_f = std::make_unique<vt_test::ContiFixture>();
    }
    void cleanup()
    {
        // The reverse of init: the fixture closes while the clock still works, and the pointer is
        // cleared before the clock is freed, so Clock never holds a dangling one.
        m_f.reset();
        Clock::setInstance(nullptr);
        m_clock.reset();
    }

    void sendWritesTheMessageAndThePreview()
    {
        auto &f = *m_f;
        // 300 characters survive whole in the message, without the spaces and the newline put
        // around them, but are too many for the preview.
        const QString lungo = QString(300, QLatin1Char('x'));
        vt_test::await(DmService::instance().sendMessage(f.dmId, QStringLiteral("  ") + lungo + QStringLiteral("\n")));
        const QuerySnapshot msgs = vt_test::await(f.fx.store.admin().collection(percorsoMessaggi(f)).get());
        QCOMPARE(msgs.size(), 1);
        const QVariantMap m = msgs.docs.first().data();
        QCOMPARE(m.value(QStringLiteral("text")).toString(), lungo);
        QCOMPARE(m.value(QStringLiteral("senderUid")).toString(), f.cliente.uid);
        QCOMPARE(m.value(QStringLiteral("senderName")).toString(), f.cliente.nome);
        // The sender counts as a reader of their own message from the start.
        QCOMPARE(m.value(QStringLiteral("readBy")).toList(), QVariantList{f.cliente.uid});
        // The key must be there and hold null; a missing key would also read as null, hence the
        // two checks.
        QVERIFY(m.contains(QStringLiteral("attachmentUrl")) && m.value(QStringLiteral("attachmentUrl")).isNull());
        QCOMPARE(m.value(QStringLiteral("createdAt")).typeId(), QMetaType::QDateTime);
        const DocumentSnapshot thread = f.fx.store.read(QStringLiteral("vantoro_dm/") + f.dmId);
        const QString anteprima = thread.get(QStringLiteral("lastMessagePreview")).toString();
        // The ellipsis counts within the limit: the cut text and the U+2026 together make exactly
        // kAnteprima characters.
        QCOMPARE(anteprima.size(), DmService::kAnteprima);
        QVERIFY(anteprima.endsWith(QChar(0x2026)));
        QCOMPARE(thread.get(QStringLiteral("lastSenderUid")).toString(), f.cliente.uid);
        // Message and thread must carry the same instant, not two separate readings of the time.
        QCOMPARE(thread.get(QStringLiteral("lastMessageAt")), m.value(QStringLiteral("createdAt")));
    }

    void blankAndOverlongTextsWriteNothing()
    {
        auto &f = *m_f;
        // Blank text is dropped in silence: an exception from await would fail the test here. Text
        // one character over kTestoMax is refused with a code instead.
        vt_test::await(DmService::instance().sendMessage(f.dmId, QStringLiteral(" \n\t ")));
        QCOMPARE(vt_test::codeOf(
                     DmService::instance().sendMessage(f.dmId, QString(DmService::kTestoMax + 1, QLatin1Char('a')))),
                 QStringLiteral("invalid-argument"));
        QVERIFY(vt_test::await(f.fx.store.admin().collection(percorsoMessaggi(f)).get()).isEmpty());
        // The thread must be untouched too, or it would show a preview for a message that does not
        // exist.
        QVERIFY(!f.fx.store.read(QStringLiteral("vantoro_dm/") + f.dmId).contains(QStringLiteral("lastMessageAt")));
    }

    void watchShowsTheNewest200NewestFirst()
    {
        auto &f = *m_f;
        riempi(f, 250);
        StreamRecorder<QList<DmMessage>> lista(DmService::instance().watchMessages(f.dmId));
        lista.settle();
        // The whole first result arrives as one list, not as one event for each message.
        QCOMPARE(lista.count(), 1);
        QCOMPARE(lista.last().size(), DmService::kMessaggiMostrati);
        QCOMPARE(lista.last().first().text, QStringLiteral("messaggio 249"));
        // Numbers 249 down to 50 make 200 messages, so 0 to 49 are left out.
        QCOMPARE(lista.last().last().text, QStringLiteral("messaggio 50"));
        // Sent at the clock's 2 March, it comes first, and the oldest shown message has to leave
        // for the size to stay the same.
        vt_test::await(DmService::instance().sendMessage(f.dmId, QStringLiteral("ultimo")));
        lista.settle();
        QCOMPARE(lista.last().first().text, QStringLiteral("ultimo"));
        QCOMPARE(lista.last().size(), DmService::kMessaggiMostrati);
    }

    void markingReadTouchesOnlyTheNewest50()
    {
        auto &f = *m_f;
        riempi(f, 80);
        vt_test::await(DmService::instance().markAllAsRead(f.dmId));
        // Descending order puts the newest at index 0, so i < 50 stands for messages 79 down to
        // 30.
        const QuerySnapshot tutti = vt_test::await(
            f.fx.store.admin().collection(percorsoMessaggi(f)).orderBy(QStringLiteral("createdAt"), true).get());
        int letti = 0;
        for (int i = 0; i < tutti.size(); ++i) {
            const bool letto = tutti.docs.at(i).get(QStringLiteral("readBy")).toList().contains(f.cliente.uid);
            // Compared in both directions: a read mark on an older message fails the test just as
            // a missing one does.
            QCOMPARE(letto, i < 50);
            letti += letto;
        }
        QCOMPARE(letti, 50);
        // The accountant's uid stays in front.
        QCOMPARE(tutti.docs.first().get(QStringLiteral("readBy")).toList(),
                 (QVariantList{f.commercialista.uid, f.cliente.uid}));
        // Again: nothing left to mark, nothing fails.
        vt_test::await(DmService::instance().markAllAsRead(f.dmId));
        // With nobody signed in there is no uid to add, and the call must still end without an
        // exception.
        f.fx.signOut();
        vt_test::await(DmService::instance().markAllAsRead(f.dmId));
    }

    void senderName_data()
    {
        // QVariant columns let a row tell an unset value (invalid) from an empty string (valid),
        // which QString columns could not.
        QTest::addColumn<QVariant>("nome");
        QTest::addColumn<QVariant>("email");
        QTest::addColumn<QString>("atteso");
        QTest::newRow("display name") << QVariant(QStringLiteral("Anna")) << QVariant(QStringLiteral("a@b.it"))
                                      << "Anna";
        // An empty name is still a name: only an unset one makes way for the e-mail.
        QTest::newRow("empty display name kept") << QVariant(QString()) << QVariant(QStringLiteral("a@b.it")) << "";
        QTest::newRow("no name: the e-mail") << QVariant() << QVariant(QStringLiteral("a@b.it")) << "a@b.it";
        QTest::newRow("neither") << QVariant() << QVariant() << "Io";
    }
    void senderName()
    {
        QFETCH(QVariant, nome);
        QFETCH(QVariant, email);
        QFETCH(QString, atteso);
        AuthUser u;
        u.uid = QStringLiteral("u1");
        if (nome.isValid())
            u.displayName = nome.toString();
        if (email.isValid())
            u.email = email.toString();
        const QString token;
        Platform::setAuth(vt_test::sessioneFissa(u, &token));
        QCOMPARE(DmService::instance()._mioNome(), atteso);
    }

    void messageReader()
    {
        // Only the text is given. The missing date becomes the present time, and the comparison
        // can be exact because the manual clock stands still.
        const DmMessage senzaData = DmMessage::fromDoc(DocumentSnapshot(
            QStringLiteral("vantoro_dm/t/messages/m"), true, {{QStringLiteral("text"), QStringLiteral("ciao")}}));
        QCOMPARE(senzaData.createdAt, m_clock->now());
        QCOMPARE(senzaData.senderUid, QString());
        // Reads a document holding a single field and gives back the error code, or "ok". Only
        // PlatformException is caught, so another kind of exception would fail the test.
        const auto tipo = [](const QString &k, const QVariant &v) {
            try {
                DmMessage::fromDoc(DocumentSnapshot(QStringLiteral("vantoro_dm/t/messages/m"), true, {{k, v}}));
            } catch (const PlatformException &e) {
                return e.code();
            }
            return QStringLiteral("ok");
        };
        // Wrong types are refused, not converted: 3 does not become "3", nor a lone uid a list of
        // one. A null attachment and an empty reader list are valid.
        QCOMPARE(tipo(QStringLiteral("senderName"), 3), QStringLiteral("type-error"));
        QCOMPARE(tipo(QStringLiteral("readBy"), QStringLiteral("u1")), QStringLiteral("type-error"));
        QCOMPARE(tipo(QStringLiteral("attachmentUrl"), QVariant()), QStringLiteral("ok"));
        QCOMPARE(tipo(QStringLiteral("readBy"), QVariantList{}), QStringLiteral("ok"));
    }
};

// A Q_OBJECT class defined in a .cpp file needs its moc output included in that same file, after
// the class.
VT_TEST(DmServiceTest)
#include "tst_dm_service.moc"
