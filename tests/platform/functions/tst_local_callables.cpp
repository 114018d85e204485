// The callables the local backend answers: validation of every input and
// the answers offline.
#include "error.h"
#include "platform.h"
#include "platform_fixture.h"
#include "services/backend/fn_call.h"
#include "store/document_store.h"
#include "test_await.h"
#include "test_registry.h"

#include <QRegularExpression>
#include <QTest>

namespace {
// Runs the task to its end and turns the outcome into a code, "ok" when nothing was thrown. The
// message is written on failure alone, so the caller's string stays as it was after a success.
// Exceptions of another type pass through and fail the test.
QString codeOf(QCoro::Task<QVariant> task, QString *message = nullptr)
{
    try {
        vt_test::await(std::move(task));
    } catch (const PlatformException &e) {
        if (message)
            *message = e.message();
        return e.code();
    }
    return QStringLiteral("ok");
}

// Lets a row of the table be written as nested braces. If a key is given twice the later value
// replaces the earlier one, as QVariantMap::insert does.
QVariantMap mLocalCallables(std::initializer_list<std::pair<QString, QVariant>> items)
{
    QVariantMap out;
    for (const auto &[k, v] : items)
        out.insert(k, v);
    return out;
}
} // namespace

// No test here sets up a remote service or an accounting link, so the error code tells how far a
// call got. With "invalid-argument" the input was refused. With "unavailable" or
// "failed-precondition" the input was accepted and the call stopped at the service or link that is
// not there.
class LocalCallablesTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<vt_test::PlatformFixture> m_fx;

private slots:
    // Qt Test runs init and cleanup around every row of a data-driven test, so each row starts
    // from a new fixture and nothing stored by one is seen by the next.
    void init() { m_fx = std::make_unique<vt_test::PlatformFixture>(); }
    void cleanup() { m_fx.reset(); }

    void validation_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("data");
        QTest::addColumn<QString>("code");

        // Shared by the three certificate rows that differ in type alone. The photo row sends
        // these same PDF bytes as image/jpeg and is still accepted, so the declared type is not
        // compared with the content.
        const QString b64 = QString::fromLatin1(QByteArray("%PDF-1.4 visura").toBase64());
        // Company register.
        QTest::newRow("lookup by VAT number, not configured")
            << "companyLookup" << QVariant(mLocalCallables({{"path", "IT-start"}, {"id", "01234567890"}}))
            << "failed-precondition";
        // The blank after the country prefix must not make the id invalid: the row gets as far as
        // the missing configuration.
        QTest::newRow("lookup of the PEC, not configured")
            << "companyLookup" << QVariant(mLocalCallables({{"path", "IT-pec"}, {"id", "IT 01234567890"}}))
            << "failed-precondition";
        // A text search carries no id. Its text sits in a map of its own under "query", which is
        // why the key appears twice.
        QTest::newRow("text search, not configured")
            << "companyLookup"
            << QVariant(mLocalCallables({{"path", "IT-search"}, {"query", mLocalCallables({{"query", "Rossi srl"}})}}))
            << "failed-precondition";
        QTest::newRow("unknown path") << "companyLookup"
                                      << QVariant(mLocalCallables({{"path", "IT-everything"}, {"id", "01234567890"}}))
                                      << "invalid-argument";
        QTest::newRow("no path") << "companyLookup" << QVariant(mLocalCallables({{"id", "01234567890"}}))
                                 << "invalid-argument";
        QTest::newRow("lookup without id")
            << "companyLookup" << QVariant(mLocalCallables({{"path", "IT-full"}})) << "invalid-argument";
        QTest::newRow("id with symbols") << "companyLookup"
                                         << QVariant(mLocalCallables({{"path", "IT-start"}, {"id", "0123';--"}}))
                                         << "invalid-argument";
        // An id has to be text. As a number, 01234567890 loses its leading zero and becomes the
        // ten digits used here.
        QTest::newRow("id as a number") << "companyLookup"
                                        << QVariant(mLocalCallables({{"path", "IT-start"}, {"id", 1234567890}}))
                                        << "invalid-argument";
        QTest::newRow("search with text instead of map")
            << "companyLookup" << QVariant(mLocalCallables({{"path", "IT-search"}, {"query", "Rossi"}}))
            << "invalid-argument";
        // Blanks alone count as no text.
        QTest::newRow("search with empty text")
            << "companyLookup"
            << QVariant(mLocalCallables({{"path", "IT-search"}, {"query", mLocalCallables({{"query", "  "}})}}))
            << "invalid-argument";
        // Path and id are both valid here, so the extra "uid" is what gets the request refused:
        // unknown fields are not silently ignored.
        QTest::newRow("unexpected field")
            << "companyLookup" << QVariant(mLocalCallables({{"path", "IT-start"}, {"id", "01234567890"}, {"uid", "x"}}))
            << "invalid-argument";
        QTest::newRow("data not a map") << "companyLookup" << QVariant(QVariantList{1}) << "invalid-argument";
        // VIES.
        QTest::newRow("VIES check, offline")
            << "verificaVies" << QVariant(mLocalCallables({{"paese", "DE"}, {"partitaIva", "123456789"}}))
            << "unavailable";
        // Lower case is accepted. VIES knows Greece as EL, not by its ISO code GR, so this row
        // passes the input check and the next one does not.
        QTest::newRow("VIES Greece as EL")
            << "verificaVies" << QVariant(mLocalCallables({{"paese", "el"}, {"partitaIva", "094014201"}}))
            << "unavailable";
        QTest::newRow("VIES Greece as GR")
            << "verificaVies" << QVariant(mLocalCallables({{"paese", "GR"}, {"partitaIva", "094014201"}}))
            << "invalid-argument";
        QTest::newRow("VIES outside the EU")
            << "verificaVies" << QVariant(mLocalCallables({{"paese", "CH"}, {"partitaIva", "123456789"}}))
            << "invalid-argument";
        // Thirteen characters, one more than the longest VAT number in the EU.
        QTest::newRow("VIES number too long")
            << "verificaVies" << QVariant(mLocalCallables({{"paese", "FR"}, {"partitaIva", "1234567890123"}}))
            << "invalid-argument";
        QTest::newRow("VIES number with symbols")
            << "verificaVies" << QVariant(mLocalCallables({{"paese", "FR"}, {"partitaIva", "12<script>"}}))
            << "invalid-argument";
        QTest::newRow("VIES without number")
            << "verificaVies" << QVariant(mLocalCallables({{"paese", "FR"}})) << "invalid-argument";
        // Certificate reading.
        QTest::newRow("visura PDF, offline")
            << "parseVisura" << QVariant(mLocalCallables({{"dataBase64", b64}, {"mimeType", "application/pdf"}}))
            << "unavailable";
        QTest::newRow("visura photo, offline")
            << "parseVisura" << QVariant(mLocalCallables({{"dataBase64", b64}, {"mimeType", "image/jpeg"}}))
            << "unavailable";
        QTest::newRow("visura of another type")
            << "parseVisura" << QVariant(mLocalCallables({{"dataBase64", b64}, {"mimeType", "text/html"}}))
            << "invalid-argument";
        // The asterisk is not in the base64 alphabet, so nothing can be decoded.
        QTest::newRow("visura not base64")
            << "parseVisura" << QVariant(mLocalCallables({{"dataBase64", "***"}, {"mimeType", "application/pdf"}}))
            << "invalid-argument";
        QTest::newRow("visura empty") << "parseVisura"
                                      << QVariant(
                                             mLocalCallables({{"dataBase64", ""}, {"mimeType", "application/pdf"}}))
                                      << "invalid-argument";
        // 15 * 1024 * 1024 + 1 is 15,728,641 raw bytes, one above the limit. In base64 they take
        // 20,971,524 characters, so the text sent is about a third larger than the file.
        QTest::newRow("visura over 15 MB")
            << "parseVisura"
            << QVariant(mLocalCallables(
                   {{"dataBase64", QString::fromLatin1(QByteArray(15 * 1024 * 1024 + 1, 'x').toBase64())},
                    {"mimeType", "application/pdf"}}))
            << "invalid-argument";
        // Fatture in Cloud.
        QTest::newRow("authorisation page, offline") << "ficAuthUrl" << QVariant() << "unavailable";
        // The three rows without a link send either no data or an empty map, and both count as
        // valid input.
        QTest::newRow("invoice sync without a link") << "ficSync" << QVariant() << "failed-precondition";
        QTest::newRow("customer import without a link") << "ficImportClients" << QVariant() << "failed-precondition";
        QTest::newRow("product import without a link")
            << "ficImportProducts" << QVariant(QVariantMap()) << "failed-precondition";
        // There is no link here either, yet the expected code is invalid-argument: the input is
        // checked before the link.
        QTest::newRow("fic with unexpected data")
            << "ficSync" << QVariant(mLocalCallables({{"uid", "x"}})) << "invalid-argument";
        // Account.
        QTest::newRow("customer code with data")
            << "assegnaCodiceCliente" << QVariant(mLocalCallables({{"uid", "altro"}})) << "invalid-argument";
        QTest::newRow("deletion with data")
            << "deleteMyAccount" << QVariant(mLocalCallables({{"uid", "altro"}})) << "invalid-argument";
        // Received invoices.
        QTest::newRow("received invoices with data")
            << "fatturePassiveSync" << QVariant(mLocalCallables({{"da", "2026-01-01"}})) << "invalid-argument";
    }
    // The code is compared first. The message is then checked for the words that tell apart the
    // two causes sharing failed-precondition.
    void validation()
    {
        QFETCH(QString, name);
        QFETCH(QVariant, data);
        QFETCH(QString, code);
        QString message;
        QCOMPARE(codeOf(callFn(name, data), &message), code);
        // The register search is simply absent from this build; the
        // accounting link is a step the user has not taken yet.
        if (code == QLatin1String("failed-precondition"))
            QVERIFY(message.contains(name == QLatin1String("companyLookup") ? QStringLiteral("non è attiva")
                                                                            : QStringLiteral("non collegato")));
        // codeOf fills the message from the exception, so an error without a text for the user
        // fails here.
        if (code != QLatin1String("ok"))
            QVERIFY(!message.isEmpty());
    }

    // A new callable that needs a signed-in user has to be added to this list by hand. The names
    // double as row titles.
    void everyCallableNeedsASignedInUser_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *n : {"assegnaCodiceCliente", "deleteMyAccount", "companyLookup", "verificaVies", "parseVisura",
                              "ficAuthUrl", "ficSync", "ficImportClients", "ficImportProducts", "fatturePassiveSync"})
            QTest::newRow(n) << QString::fromLatin1(n);
    }
    // No data is sent, which companyLookup, for one, would refuse as invalid. Getting
    // "unauthenticated" instead shows that the session is checked before the input.
    void everyCallableNeedsASignedInUser()
    {
        QFETCH(QString, name);
        m_fx->signOut();
        QCOMPARE(codeOf(callFn(name)), QStringLiteral("unauthenticated"));
    }

    // Follows one code through its rules: its shape, its copy in the user's document, the same
    // answer on a second call, no writing from the app, and a different code for a second account.
    void customerCodeIsAssignedOnceAndUnique()
    {
        const QString first = vt_test::await(callFn(QStringLiteral("assegnaCodiceCliente")))
                                  .toMap()
                                  .value(QStringLiteral("codiceCliente"))
                                  .toString();
        // "VT" and six characters out of 31: the digits 2 to 9 and the capitals without I, L and
        // O. Leaving out 0 and 1 as well avoids pairs that are easily misread. That makes 31^6, or
        // 887,503,681, possible codes.
        QVERIFY2(QRegularExpression(QStringLiteral("^VT[2-9A-HJKMNP-Z]{6}$")).match(first).hasMatch(),
                 qPrintable(first));
        // Read straight from the fixture's store, not through Platform::store() as the app would,
        // to see what the backend itself has written.
        QCOMPARE(m_fx->store.read(QStringLiteral("users/") + m_fx->uid).get(QStringLiteral("codiceCliente")).toString(),
                 first);
        // The second call sends an empty map instead of no data. Both are accepted, and the code
        // already assigned is returned instead of a new one.
        QCOMPARE(vt_test::await(callFn(QStringLiteral("assegnaCodiceCliente"), QVariantMap()))
                     .toMap()
                     .value(QStringLiteral("codiceCliente"))
                     .toString(),
                 first);
        // The app itself may not write it.
        QCOMPARE(failureCode(
                     Platform::store()
                         .doc(QStringLiteral("users/") + m_fx->uid)
                         .set({{QStringLiteral("codiceCliente"), QStringLiteral("VTFALSO1")}}, SetOptions::mergeAll())),
                 QStringLiteral("permission-denied"));

        // The second account lives in the same store as the first, so the codes of the two can be
        // compared.
        m_fx->signOut();
        m_fx->signIn(QStringLiteral("seconda@example.it"), QStringLiteral("password-2"));
        const QString second = vt_test::await(callFn(QStringLiteral("assegnaCodiceCliente")))
                                   .toMap()
                                   .value(QStringLiteral("codiceCliente"))
                                   .toString();
        QVERIFY(second != first);
        // Besides the field in the user's document, each code has a document of its own under
        // codici_cliente, named after the code and holding the owner's uid. The two records have
        // to agree.
        QCOMPARE(m_fx->store.read(QStringLiteral("codici_cliente/") + second).get(QStringLiteral("uid")).toString(),
                 m_fx->authEngine->currentUser()->uid);
    }

    // With no source to ask, the sync succeeds with zero counts and does not fail as the other
    // offline callables do.
    void receivedInvoicesSyncFindsNothingOffline()
    {
        const QVariantMap r = vt_test::await(callFn(QStringLiteral("fatturePassiveSync"), QVariantMap())).toMap();
        QCOMPARE(r.value(QStringLiteral("ricevute")).toInt(), 0);
        const QVariantMap d = r.value(QStringLiteral("diagnostica")).toMap();
        QCOMPARE(d.value(QStringLiteral("ricevutiDaOpenapi")).toInt(), 0);
        QCOMPARE(d.value(QStringLiteral("scartatiNonMiei")).toInt(), 0);
        // toInt() gives 0 for a missing key too, so the zeros above prove little by themselves.
        // The size shows that the answer really has its two entries.
        QCOMPARE(r.size(), 2);
    }
};

VT_TEST(LocalCallablesTest)
#include "tst_local_callables.moc"
