// The access rules alone, as tables: who may read and write which path, and
// which writes leave the backend-only keys of the user document alone.
#include "test_registry.h"

#include "store/access_rules.h"

#include <QTest>

using MaybeMap = std::optional<QVariantMap>;
Q_DECLARE_METATYPE(MaybeMap)

class AccessRulesTest : public QObject {
    Q_OBJECT

private slots:
    void paths_data()
    {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("read");
        QTest::addColumn<bool>("write");
        const QString u1 = QStringLiteral("u1");
        QTest::newRow("own user document") << u1 << "users/u1" << true << true;
        QTest::newRow("own sub-collection") << u1 << "users/u1/fatture" << true << false;
        QTest::newRow("own deep document") << u1 << "users/u1/fatture/f1/acconti/a1" << true << true;
        QTest::newRow("another user's document") << u1 << "users/u2" << false << false;
        QTest::newRow("another user's records") << u1 << "users/u2/fatture/f1" << false << false;
        QTest::newRow("uid as a prefix only") << u1 << "users/u10/fatture/f1" << false << false;
        QTest::newRow("the users collection") << u1 << "users" << false << false;
        QTest::newRow("configuration, signed in") << u1 << "app_config/forfettario_rates" << true << false;
        QTest::newRow("configuration, signed out") << QString() << "app_config/forfettario_rates" << true << false;
        QTest::newRow("configuration collection") << u1 << "app_config" << true << false;
        QTest::newRow("chat threads") << u1 << "vantoro_dm/t1" << false << false;
        QTest::newRow("chat messages") << u1 << "vantoro_dm/t1/messages/m1" << false << false;
        QTest::newRow("anything else") << u1 << "altro/x" << false << false;
        QTest::newRow("signed out, a user document") << QString() << "users/u1" << false << false;
        QTest::newRow("signed out, empty uid segment") << QString() << "users//fatture/x" << false << false;
    }
    void paths()
    {
        QFETCH(QString, uid);
        QFETCH(QString, path);
        QFETCH(bool, read);
        QFETCH(bool, write);
        QCOMPARE(AccessRules::mayRead(uid, path), read);
        // Only documents are written; collections answer false.
        if (path.count(QLatin1Char('/')) % 2 == 1)
            QCOMPARE(AccessRules::mayWrite(uid, path), write);
    }

    void backendKeys_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<MaybeMap>("before");
        QTest::addColumn<MaybeMap>("after");
        QTest::addColumn<bool>("keeps");
        const QVariantMap base{{QStringLiteral("codiceCliente"), QStringLiteral("C001")},
                               {QStringLiteral("profilo"), QVariantMap{{QStringLiteral("nome"), QStringLiteral("A")}}}};
        QVariantMap profileChanged = base;
        profileChanged.insert(QStringLiteral("profilo"), QVariantMap{{QStringLiteral("nome"), QStringLiteral("B")}});
        QVariantMap codeChanged = base;
        codeChanged.insert(QStringLiteral("codiceCliente"), QStringLiteral("C002"));
        QVariantMap codeDropped = base;
        codeDropped.remove(QStringLiteral("codiceCliente"));
        QVariantMap sandboxAdded = base;
        sandboxAdded.insert(QStringLiteral("openapiSandbox"), true);
        QVariantMap linkAdded = base;
        linkAdded.insert(QStringLiteral("commercialistaUid"), QStringLiteral("acc"));
        QVariantMap clientsTouched = base;
        clientsTouched.insert(QStringLiteral("clienti"), QVariantMap());
        QVariantMap typeChanged = base;
        typeChanged.insert(QStringLiteral("codiceCliente"), QVariant());
        QTest::newRow("other fields change") << "users/u1" << MaybeMap(base) << MaybeMap(profileChanged) << true;
        QTest::newRow("first write without backend keys") << "users/u1" << MaybeMap() << MaybeMap(QVariantMap{{QStringLiteral("email"), QStringLiteral("a@b.it")}}) << true;
        QTest::newRow("customer code changed") << "users/u1" << MaybeMap(base) << MaybeMap(codeChanged) << false;
        QTest::newRow("customer code dropped") << "users/u1" << MaybeMap(base) << MaybeMap(codeDropped) << false;
        QTest::newRow("customer code set to null") << "users/u1" << MaybeMap(base) << MaybeMap(typeChanged) << false;
        QTest::newRow("sandbox flag added") << "users/u1" << MaybeMap(base) << MaybeMap(sandboxAdded) << false;
        QTest::newRow("accountant link added") << "users/u1" << MaybeMap(base) << MaybeMap(linkAdded) << false;
        QTest::newRow("accountant's clients touched") << "users/u1" << MaybeMap(base) << MaybeMap(clientsTouched) << false;
        QTest::newRow("user document deleted") << "users/u1" << MaybeMap(base) << MaybeMap() << false;
        QTest::newRow("same key below the user document") << "users/u1/meta/x" << MaybeMap(base) << MaybeMap(codeChanged) << true;
    }
    void backendKeys()
    {
        QFETCH(QString, path);
        QFETCH(MaybeMap, before);
        QFETCH(MaybeMap, after);
        QFETCH(bool, keeps);
        QCOMPARE(AccessRules::keepsBackendKeys(path, before, after), keeps);
    }

    void backendKeysListed()
    {
        const QStringList keys = AccessRules::backendOnlyUserKeys();
        for (const char *k : {"codiceCliente", "openapiSandbox", "fic", "dmIdCommercialista", "commercialistaUid",
                              "commercialistaName", "clienti", "commercialistiPassati"})
            QVERIFY2(keys.contains(QLatin1String(k)), k);
        QVERIFY(!keys.contains(QStringLiteral("profilo")));
        QVERIFY(!keys.contains(QStringLiteral("fondoTasse")));
        QVERIFY(!keys.contains(QStringLiteral("fonteFatture")));
    }
};

VT_TEST(AccessRulesTest)
#include "tst_access_rules.moc"
