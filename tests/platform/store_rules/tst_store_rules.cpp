// The rules as two signed-in users meet them through the App's store, and
// the local backend's elevated store that skips them.
#include "store_fixture.h"
#include "test_registry.h"

#include "store/document_store.h"
#include "store/store_engine.h"

#include <QTest>

// Runs real operations on the App's store as a chosen user and compares the failure code with the
// expected one, where an empty code means success. The fixture's put and read reach documents the
// signed-in user is refused, so they seed the data and check afterwards what was really stored.
// The admin store plays the backend, which may write what clients may not. All tests share the
// fixture pointer, which is rebuilt for each run, and a test that needs another identity has to
// switch it before calling the store.
class StoreRulesTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and every data row, so a row that writes or
    // signs in as someone else leaves nothing behind for the next one.
    void init()
    {
        m_fx = std::make_unique<StoreFixture>(QStringLiteral("u1"));
        // The fixture starts signed in as u1. This document holds a backend-only key that the
        // tests then try to change, drop or delete.
        m_fx->put(QStringLiteral("users/u1"), {{QStringLiteral("codiceCliente"), QStringLiteral("C001")},
                                               {QStringLiteral("email"), QStringLiteral("u1@example.org")}});
        m_fx->put(QStringLiteral("users/u2"), {{QStringLiteral("codiceCliente"), QStringLiteral("C002")}});
        // operations() and identityIsAskedAtEachOperation() both compare against this 100, so
        // change them together.
        m_fx->put(QStringLiteral("users/u2/fatture/f1"), {{QStringLiteral("totale"), 100}});
        m_fx->put(QStringLiteral("app_config/forfettario_rates"), {{QStringLiteral("impostaSostitutiva"), 0.15}});
        m_fx->put(QStringLiteral("vantoro_dm/t1"),
                  {{QStringLiteral("partecipanti"), QVariantList{QStringLiteral("u1")}}});
    }
    void cleanup() { m_fx.reset(); }

    void operations_data()
    {
        QTest::addColumn<QString>("uid"); // empty: signed out
        // The names must match the chain in operations(). Its last branch takes whatever is left
        // and listens to a collection, so a misspelled name would run as "listenQuery".
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("code"); // empty: allowed
        const QString denied = QStringLiteral("permission-denied");
        QTest::newRow("read own document") << "u1"
                                           << "get"
                                           << "users/u1" << QString();
        QTest::newRow("write own record") << "u1"
                                          << "set"
                                          << "users/u1/fatture/f9" << QString();
        // No record exists there yet. An empty result is a success, not an error.
        QTest::newRow("query own collection") << "u1"
                                              << "query"
                                              << "users/u1/fatture" << QString();
        QTest::newRow("listen to own document") << "u1"
                                                << "listen"
                                                << "users/u1" << QString();
        QTest::newRow("read another user") << "u1"
                                           << "get"
                                           << "users/u2" << denied;
        QTest::newRow("read another user's record") << "u1"
                                                    << "get"
                                                    << "users/u2/fatture/f1" << denied;
        QTest::newRow("update another user's record") << "u1"
                                                      << "update"
                                                      << "users/u2/fatture/f1" << denied;
        // Gets the same code as the row for the existing f1, so the answer does not reveal whether
        // the record exists.
        QTest::newRow("update another user's missing record") << "u1"
                                                              << "update"
                                                              << "users/u2/fatture/zz" << denied;
        QTest::newRow("delete another user's record") << "u1"
                                                      << "remove"
                                                      << "users/u2/fatture/f1" << denied;
        QTest::newRow("query another user's collection") << "u1"
                                                         << "query"
                                                         << "users/u2/fatture" << denied;
        QTest::newRow("listen to another user's collection") << "u1"
                                                             << "listenQuery"
                                                             << "users/u2/fatture" << denied;
        // Refused although u1's own document is in this collection, because a listing would show
        // the others too.
        QTest::newRow("list every user") << "u1"
                                         << "query"
                                         << "users" << denied;
        QTest::newRow("the other user reads his own") << "u2"
                                                      << "get"
                                                      << "users/u2/fatture/f1" << QString();
        QTest::newRow("the other user cannot read mine") << "u2"
                                                         << "get"
                                                         << "users/u1" << denied;
        QTest::newRow("read configuration") << "u1"
                                            << "get"
                                            << "app_config/forfettario_rates" << QString();
        QTest::newRow("read configuration signed out") << ""
                                                       << "get"
                                                       << "app_config/forfettario_rates" << QString();
        QTest::newRow("write configuration") << "u1"
                                             << "set"
                                             << "app_config/forfettario_rates" << denied;
        QTest::newRow("read a chat thread") << "u1"
                                            << "get"
                                            << "vantoro_dm/t1" << denied;
        // The path alone is open to signed-in users, so this row depends on the check of what is
        // written, here just x = 1.
        QTest::newRow("write a chat message") << "u1"
                                              << "set"
                                              << "vantoro_dm/t1/messages/m1" << denied;
        QTest::newRow("signed out reads a user") << ""
                                                 << "get"
                                                 << "users/u1" << denied;
        QTest::newRow("signed out writes a user record") << ""
                                                         << "set"
                                                         << "users/u1/fatture/f9" << denied;
        QTest::newRow("anything else") << "u1"
                                       << "get"
                                       << "altro/x" << denied;
    }
    void operations()
    {
        QFETCH(QString, uid);
        QFETCH(QString, op);
        QFETCH(QString, path);
        QFETCH(QString, code);
        // Replaces the u1 login made by init(), and has to come before the operation so that it
        // runs under the row's identity.
        m_fx->signIn(uid);
        auto &st = m_fx->store();
        QString got;
        if (op == QLatin1String("get"))
            got = failureCode(st.doc(path).get());
        else if (op == QLatin1String("set"))
            got = failureCode(st.doc(path).set({{QStringLiteral("x"), 1}}, SetOptions::mergeAll()));
        else if (op == QLatin1String("update"))
            got = failureCode(st.doc(path).update({{QStringLiteral("x"), 1}}));
        else if (op == QLatin1String("remove"))
            got = failureCode(st.doc(path).remove());
        else if (op == QLatin1String("query"))
            got = failureCode(st.collection(path).get());
        else {
            // Document and collection streams have different snapshot types, hence two pointers of
            // which exactly one is set. They are declared outside the inner if so that the
            // recorder is still listening while events settle.
            std::unique_ptr<StreamRecorder<DocumentSnapshot>> doc;
            std::unique_ptr<StreamRecorder<QuerySnapshot>> query;
            if (op == QLatin1String("listen"))
                doc = std::make_unique<StreamRecorder<DocumentSnapshot>>(st.doc(path).snapshots());
            else
                query = std::make_unique<StreamRecorder<QuerySnapshot>>(st.collection(path).snapshots());
            // A listener reports a refusal through its stream rather than as a returned result, so
            // the events must be delivered before the errors are read.
            StreamRecorder<QuerySnapshot>::settle();
            const QStringList errors = doc ? doc->errors : query->errors;
            // value(0) gives an empty string when there were no errors, which is how an allowed
            // listen matches an empty expected code.
            got = errors.value(0);
        }
        QCOMPARE(got, code);
        if (!code.isEmpty()) {
            // Nothing changed on a refused write.
            QCOMPARE(m_fx->read(QStringLiteral("users/u2/fatture/f1")).get(QStringLiteral("totale")),
                     QVariant(qint64(100)));
            // The refused set and update would have added x. A path with an odd number of slashes
            // is a document and is read itself, such as users/u2/fatture/f1 with three. For a
            // collection such as users/u2/fatture, with two, a path nobody writes takes its place
            // and the check passes trivially.
            QVERIFY(!m_fx->read(path.count(QLatin1Char('/')) % 2 ? path : QStringLiteral("users/u1/nessuno/x"))
                         .contains(QStringLiteral("x")));
        }
    }

    void backendKeysOfTheUserDocument_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QVariantMap>("data");
        QTest::addColumn<QString>("code");
        const QString denied = QStringLiteral("permission-denied");
        QTest::newRow("merge without backend keys")
            << "merge" << QVariantMap{{QStringLiteral("displayName"), QStringLiteral("Anna")}} << QString();
        // Naming a backend-only key is fine as long as its value stays the same. The rule compares
        // the document before and after, not the list of fields sent.
        QTest::newRow("merge repeating the same code")
            << "merge" << QVariantMap{{QStringLiteral("codiceCliente"), QStringLiteral("C001")}} << QString();
        QTest::newRow("merge changing the code")
            << "merge" << QVariantMap{{QStringLiteral("codiceCliente"), QStringLiteral("X")}} << denied;
        // deleteField() is an instruction to remove the key. The rule has to judge the document
        // that results, where codiceCliente would be missing.
        QTest::newRow("merge deleting the code")
            << "merge" << QVariantMap{{QStringLiteral("codiceCliente"), FieldValue::deleteField()}} << denied;
        QTest::newRow("merge setting the sandbox flag")
            << "merge" << QVariantMap{{QStringLiteral("openapiSandbox"), true}} << denied;
        // The seeded document has no fic key, so any value adds it and the current time does not
        // influence the outcome.
        QTest::newRow("merge setting the link to the invoicing service")
            << "merge"
            << QVariantMap{{QStringLiteral("fic"),
                            QVariantMap{{QStringLiteral("lastSync"), QDateTime::currentDateTime()}}}}
            << denied;
        QTest::newRow("update an accountant link field")
            << "update" << QVariantMap{{QStringLiteral("commercialistaUid"), QStringLiteral("acc")}} << denied;
        // The dot makes this a path to nome inside profilo, which is not a backend-only key.
        QTest::newRow("update a nested profile field")
            << "update" << QVariantMap{{QStringLiteral("profilo.nome"), QStringLiteral("Anna")}} << QString();
        // Without merge, set replaces the whole document. The data never mentions codiceCliente,
        // but leaving it out would remove it.
        QTest::newRow("replace dropping the code")
            << "set" << QVariantMap{{QStringLiteral("email"), QStringLiteral("x@y.it")}} << denied;
        // The empty map only fills the column, since remove takes no data.
        QTest::newRow("delete the user document") << "remove" << QVariantMap() << denied;
    }
    void backendKeysOfTheUserDocument()
    {
        QFETCH(QString, kind);
        QFETCH(QVariantMap, data);
        QFETCH(QString, code);
        // The reference comes from the signed-in user's store, so the writes below go through the
        // rules as u1.
        const auto ref = m_fx->store().doc(QStringLiteral("users/u1"));
        QString got;
        if (kind == QLatin1String("merge"))
            got = failureCode(ref.set(data, SetOptions::mergeAll()));
        else if (kind == QLatin1String("update"))
            got = failureCode(ref.update(data));
        else if (kind == QLatin1String("set"))
            got = failureCode(ref.set(data));
        else
            got = failureCode(ref.remove());
        QCOMPARE(got, code);
        // Holds for every row: refused writes change nothing, and the allowed ones leave the code
        // alone or repeat C001.
        QCOMPARE(m_fx->read(ref.path()).get(QStringLiteral("codiceCliente")), QVariant(QStringLiteral("C001")));
        // The backend itself may write them.
        vt_test::await(m_fx->admin()
                           .doc(ref.path())
                           .set({{QStringLiteral("codiceCliente"), QStringLiteral("C009")}}, SetOptions::mergeAll()));
        // Shows that the elevated write took effect, and so that the earlier refusals came from
        // the caller's identity and not from the key being fixed for everyone.
        QCOMPARE(m_fx->read(ref.path()).get(QStringLiteral("codiceCliente")), QVariant(QStringLiteral("C009")));
    }

    void batchWithOneRefusedWriteWritesNothing()
    {
        auto batch = m_fx->store().batch();
        // This write would be allowed alone. It is in the batch to show that the refusal of the
        // next one takes it down as well.
        batch.set(m_fx->store().doc(QStringLiteral("users/u1/fatture/f1")), {{QStringLiteral("totale"), 1}});
        batch.set(m_fx->store().doc(QStringLiteral("users/u1")),
                  {{QStringLiteral("codiceCliente"), QStringLiteral("X")}}, SetOptions::mergeAll());
        QCOMPARE(failureCode(batch.commit()), QStringLiteral("permission-denied"));
        // init() creates f1 only under u2, so finding it here could only mean that part of the
        // batch was written.
        QVERIFY(!m_fx->read(QStringLiteral("users/u1/fatture/f1")).exists());
    }

    // A commit's read versions go through the read rule: another user's
    // document answers the same whether it exists, and whatever its version.
    void transactionReadVersionsFollowTheRules_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("version"); // -1: the document's real version
        QTest::addColumn<QString>("code");
        // Even the correct version is refused, so a caller cannot confirm a guess.
        QTest::newRow("another user's document, its version")
            << "users/u2/fatture/f1" << qint64(-1) << "permission-denied";
        // If versions were compared before the read rule, this would answer "aborted", like the
        // user's own changed document below, and the difference would tell the caller about a
        // record he may not read.
        QTest::newRow("another user's document, a wrong version")
            << "users/u2/fatture/f1" << qint64(0) << "permission-denied";
        QTest::newRow("another user's missing document")
            << "users/u2/fatture/nessuna" << qint64(0) << "permission-denied";
        QTest::newRow("elsewhere") << "altro/x" << qint64(0) << "permission-denied";
        // Relies on the real version of the freshly written f9 being something other than 1.
        QTest::newRow("own document, changed since") << "users/u1/fatture/f9" << qint64(1) << "aborted";
        QTest::newRow("own document, as read") << "users/u1/fatture/f9" << qint64(-1) << "";
        QTest::newRow("the shared configuration, as read") << "app_config/forfettario_rates" << qint64(-1) << "";
    }
    void transactionReadVersionsFollowTheRules()
    {
        QFETCH(QString, path);
        QFETCH(qint64, version);
        QFETCH(QString, code);
        // Written for every row, and before the version is looked up, because two rows refer to
        // this document.
        m_fx->put(QStringLiteral("users/u1/fatture/f9"), {{QStringLiteral("totale"), 1}});
        // Replaces the -1 marker with the stored version. The admin engine is asked because u1
        // would be refused the document of u2.
        if (version < 0)
            version = vt_test::await(m_fx->admin().engine()->get(path)).version;
        // With no writes in the commit, only the read versions can make it fail.
        const QList<WriteOp> none;
        QCOMPARE(failureCode(m_fx->store().engine()->commit(none, {ReadVersion{path, version}})), code);
    }

    void listenersFollowTheSignedInUser()
    {
        VT_EMBEDDED_ONLY("on the shared engine signing out changes connection, and the session moves the listeners");
        // The collection is still empty, so the first snapshot has no documents but counts as one
        // event.
        StreamRecorder<QuerySnapshot> mine(m_fx->store().collection(QStringLiteral("users/u1/fatture")).snapshots());
        StreamRecorder<DocumentSnapshot> config(
            m_fx->store().doc(QStringLiteral("app_config/forfettario_rates")).snapshots());
        // The first snapshots must arrive before the sign-out, otherwise the counts below would
        // not separate what came before from what came after.
        mine.settle();
        QCOMPARE(mine.count(), 1);
        m_fx->signOut();
        // The next change closes what the signed-out caller may no longer read.
        m_fx->put(QStringLiteral("users/u1/fatture/f2"), {{QStringLiteral("totale"), 5}});
        // The counterpart to the private collection: configuration can be read signed out, so this
        // listener must survive and receive the change.
        m_fx->put(QStringLiteral("app_config/forfettario_rates"), {{QStringLiteral("impostaSostitutiva"), 0.05}});
        mine.settle();
        // Still 1, so f2 was never delivered to the signed-out caller.
        QCOMPARE(mine.count(), 1);
        QCOMPARE(mine.errors, QStringList{QStringLiteral("permission-denied")});
        // The stream ends once after its single error, so later changes cannot reach this
        // listener.
        QCOMPARE(mine.done, 1);
        // The first snapshot plus the one change, 1 + 1 = 2.
        QCOMPARE(config.count(), 2);
        QVERIFY(config.errors.isEmpty());
    }

    void identityIsAskedAtEachOperation()
    {
        // Made while u1 is signed in and used again after the switch to u2. If a reference kept
        // the identity it was created with, the second read would still be refused.
        const auto ref = m_fx->store().doc(QStringLiteral("users/u2/fatture/f1"));
        QCOMPARE(failureCode(ref.get()), QStringLiteral("permission-denied"));
        m_fx->signIn(QStringLiteral("u2"));
        QCOMPARE(vt_test::await(ref.get()).get(QStringLiteral("totale")), QVariant(qint64(100)));
        if (!StoreFixture::onPostgres()) // there the server knows the account from the login alone
            QCOMPARE(m_fx->engine().currentUid(), QStringLiteral("u2"));
    }

private:
    // Owned here so that init() can build a new fixture and cleanup() can destroy it between rows.
    // It is null outside that span.
    std::unique_ptr<StoreFixture> m_fx;
};

VT_TEST(StoreRulesTest)
#include "tst_store_rules.moc"
