// The accountant link and its chat on the shared engine: the server alone
// decides who reads and writes a thread, who may claim or remove a link, and
// whose listeners hear a thread's changes. The answers are the embedded
// engine's: tests/commercialista/chat/tst_regole_dm.cpp holds the same rules
// table, and the contents of a new message are checked against the embedded
// rules themselves.
#include "pg_test_cluster.h"
#include "store_fixture.h"
#include "test_await.h"
#include "test_registry.h"

#include "store/access_rules.h"
#include "store/document_store.h"
#include "store/pg/pg_connection.h"
#include "store/pg/pg_store_engine.h"

#include <libpq-fe.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

namespace {

// The server function behind each link callable.
QByteArray pgChatFunction(const QString &callable)
{
    // The name chosen here is pasted into the SQL text by pgChatCall, which is possible because it
    // comes from this fixed list. An unknown callable ends the whole run through qFatal instead of
    // reaching the server; the last return is there for the compiler.
    if (callable == QLatin1String("mintVantoroInvite"))
        return "vt.fn_mint_vantoro_invite";
    if (callable == QLatin1String("claimVantoroInvite"))
        return "vt.fn_claim_vantoro_invite";
    if (callable == QLatin1String("rimuoviCommercialista"))
        return "vt.fn_rimuovi_commercialista";
    qFatal("callable sconosciuta");
    return {};
}

// data is filled only when code is "ok". For either kind of failure it stays empty, and
// claimOutcomes checks that a refused claim brings no data along with its code.
struct PgChatAnswer {
    QString code; // "ok" or the failure's code
    QVariantMap data;
};

// A callable as the connection's account: expected failures come back as
// {"error": {code, message}}, others as a failed statement.
PgChatAnswer pgChatCall(PgConnection &conn, const QString &callable, const QVariantMap &args)
{
    // A function name cannot be a bound parameter, so it is part of the statement, while the
    // arguments travel apart as one JSON parameter. Quotes or odd characters in a test's values
    // therefore cannot change the SQL.
    const QByteArray sql = "SELECT " + pgChatFunction(callable) + "($1::jsonb)";
    const QList<PgParam> params{
        PgParam::utf8(QJsonDocument(QJsonObject::fromVariantMap(args)).toJson(QJsonDocument::Compact))};
    PgResult r;
    // Two kinds of refusal are folded into one code. A statement that fails, such as a call
    // without the right to execute, is translated by toException; a statement that succeeds may
    // still carry an "error" object, whose code is read below. Tests can then compare one string
    // without knowing which way the server refused.
    const std::optional<PgFailure> failure = vt_test::await(conn.tryExec(sql, params, &r));
    if (failure)
        return {PgConnection::toException(*failure).code(), {}};
    const QVariantMap m = QJsonDocument::fromJson(r.value(0, 0)).object().toVariantMap();
    if (m.contains(QStringLiteral("error")))
        return {m.value(QStringLiteral("error")).toMap().value(QStringLiteral("code")).toString(), {}};
    return {QStringLiteral("ok"), m};
}

QVariantMap pgChatInviteArgs()
{
    // A valid set of arguments that mintOutcomes alters one key at a time. The phone is an invalid
    // QVariant, which becomes a JSON null in pgChatCall, so the unchanged set also shows that a
    // null phone is accepted.
    return {{QStringLiteral("inviteeName"), QStringLiteral("Studio Bianchi")},
            {QStringLiteral("inviteeEmail"), QStringLiteral("studio@vantoro.it")},
            {QStringLiteral("inviteePhone"), QVariant()},
            {QStringLiteral("role"), QStringLiteral("commercialista")}};
}

QVariantMap pgChatMessage(const QString &uid)
{
    // A message that the rules accept from a party of an open thread. Tests start from it and
    // change one thing, so a refusal can be put down to that change. The reader list must begin
    // with exactly the sender, and the creation time is a marker that is replaced with the
    // commit's time.
    return {{QStringLiteral("senderUid"), uid},
            {QStringLiteral("senderName"), QStringLiteral("Io")},
            {QStringLiteral("text"), QStringLiteral("Buongiorno")},
            {QStringLiteral("attachmentUrl"), QVariant::fromValue(nullptr)},
            {QStringLiteral("attachmentName"), QVariant::fromValue(nullptr)},
            {QStringLiteral("createdAt"), FieldValue::serverTimestamp()},
            {QStringLiteral("readBy"), QVariantList{uid}}};
}

} // namespace

// Named, not anonymous: a coroutine frame or a class outside this namespace
// holds it, and in a unity batch those may not hold a type of the anonymous one.
namespace detail_tst_pg_chat {
// One account signed in on its own desktop.
struct PgChatDesk {
    // The members build on one another: the engine runs on the connection and the store on the
    // engine. Being declared in this order, they are released in reverse, store first. For a desk
    // made by actingDesk the connection is the shared one and outlives the desk.
    std::shared_ptr<PgConnection> conn;
    std::shared_ptr<PgStoreEngine> engine;
    std::unique_ptr<DocumentStore> store;
};

// Three fresh accounts; linked: the client minted a code and the accountant
// claimed it, and the accountant wrote message m1.
struct PgChatLink {
    // The uids end in the link's number, so every link in the database has accounts of its own. dm
    // stays empty until the code is claimed; after newLink(false) a test that needs the thread
    // must claim the code and set dm itself before using the paths below.
    QString client;
    QString accountant;
    QString stranger;
    QString code;
    QString dm;
    QString threadPath() const { return QStringLiteral("vantoro_dm/") + dm; }
    QString messagePath() const { return threadPath() + QStringLiteral("/messages/m1"); }
};
} // namespace detail_tst_pg_chat
using detail_tst_pg_chat::PgChatDesk;
using detail_tst_pg_chat::PgChatLink;

namespace {

// rows() lists the parties in this same order, and the expected values of the rules table are
// written in it too.
enum class PgChatWho { client, accountant, stranger };

// What one row of the rules table acts with.
struct PgChatRow {
    // The link and the desk are held by reference, so they must outlive the row; the test keeps
    // both as locals. For the accountant and for the stranger alike, other is the client.
    PgChatLink &link;
    PgChatDesk &desk;
    QString me;
    QString other;
    DocumentReference thread;
    DocumentReference message;
};

QString pgChatCode(QCoro::Task<void> task)
{
    // Runs the write to its end and answers "ok" or the code it failed with, so that operations
    // can be compared as plain strings. The task is moved in because it can be awaited only by one
    // owner.
    return vt_test::codeOf(std::move(task));
}

template <typename T>
QString pgChatReadCode(QCoro::Task<T> task)
{
    // The value read is dropped and only the outcome is kept: a read that finds nothing and one
    // that finds documents both count as "ok". What a reader actually sees is checked by the tests
    // that look at snapshots.
    return vt_test::codeOf(std::move(task));
}

QString pgChatNewMessage(PgChatRow &r, const std::function<void(QVariantMap &)> &change)
{
    // The message is written alone, with no merge of the thread's preview beside it, so the answer
    // depends on the message itself. Each call lets the server judge a document with a new id,
    // never an overwrite of m1.
    QVariantMap m = pgChatMessage(r.me);
    change(m);
    return pgChatCode(r.thread.collection(QStringLiteral("messages")).doc().set(m));
}

QString pgChatMergeThread(PgChatRow &r, const QVariantMap &fields)
{
    // Merging leaves the thread's other fields as they are, so an operation touches only the
    // fields it names. No message goes with it, which is why even well-formed last-message fields
    // are refused here.
    return pgChatCode(r.thread.set(fields, SetOptions::mergeAll()));
}

using PgChatOp = std::function<QString(PgChatRow &)>;

const QMap<QString, PgChatOp> &pgChatOps()
{
    // The keys are the names that the rules table passes to rows(), and both must match to the
    // letter: value() on a name not found here gives an empty function, and calling that throws.
    // The table is built once, so the lambdas keep no state and take everything from the row.
    static const QMap<QString, PgChatOp> ops{
        {QStringLiteral("read the thread"), [](PgChatRow &r) { return pgChatReadCode(r.thread.get()); }},
        {QStringLiteral("read the messages"),
         [](PgChatRow &r) { return pgChatReadCode(r.thread.collection(QStringLiteral("messages")).get()); }},
        {QStringLiteral("read one message"), [](PgChatRow &r) { return pgChatReadCode(r.message.get()); }},
        {QStringLiteral("list every thread"),
         [](PgChatRow &r) { return pgChatReadCode(r.desk.store->collection(QStringLiteral("vantoro_dm")).get()); }},
        {QStringLiteral("send a message with its preview"),
         [](PgChatRow &r) {
             // Message and preview go in one commit because the server checks the preview against
             // the message written with it. Split into two writes, the second would be refused, as
             // the operation that merges the last-message fields alone shows.
             WriteBatch b = r.desk.store->batch();
             b.set(r.thread.collection(QStringLiteral("messages")).doc(), pgChatMessage(r.me));
             b.set(r.thread,
                   {{QStringLiteral("lastMessageAt"), FieldValue::serverTimestamp()},
                    {QStringLiteral("lastMessagePreview"), QStringLiteral("Buongiorno")},
                    {QStringLiteral("lastSenderUid"), r.me}},
                   SetOptions::mergeAll());
             return pgChatCode(b.commit());
         }},
        {QStringLiteral("send a long message with its cut preview"),
         [](PgChatRow &r) {
             // Cut before the emoji that straddles the limit, as the App cuts it.
             QVariantMap m = pgChatMessage(r.me);
             // The letters fill the first 138 UTF-16 units and the emoji takes units 139 and 140,
             // a surrogate pair. A cut after 139 units would leave half a character, so the
             // preview below ends after the 138 letters and adds the ellipsis. The whole text is
             // 340 units long.
             m[QStringLiteral("text")] =
                 QString(138, QLatin1Char('a')) + QStringLiteral("🚀") + QString(200, QLatin1Char('b'));
             WriteBatch b = r.desk.store->batch();
             b.set(r.thread.collection(QStringLiteral("messages")).doc(), m);
             b.set(r.thread,
                   {{QStringLiteral("lastMessageAt"), FieldValue::serverTimestamp()},
                    {QStringLiteral("lastMessagePreview"), QString(138, QLatin1Char('a')) + QChar(0x2026)},
                    {QStringLiteral("lastSenderUid"), r.me}},
                   SetOptions::mergeAll());
             return pgChatCode(b.commit());
         }},
        {QStringLiteral("send a message with another preview"),
         [](PgChatRow &r) {
             // The message is valid and the merge has the right sender and time; only the preview
             // says something the message does not. The batch is refused as a whole, so the test
             // also finds that no message was added.
             WriteBatch b = r.desk.store->batch();
             b.set(r.thread.collection(QStringLiteral("messages")).doc(), pgChatMessage(r.me));
             b.set(r.thread,
                   {{QStringLiteral("lastMessageAt"), FieldValue::serverTimestamp()},
                    {QStringLiteral("lastMessagePreview"), QStringLiteral("Fattura pagata")},
                    {QStringLiteral("lastSenderUid"), r.me}},
                   SetOptions::mergeAll());
             return pgChatCode(b.commit());
         }},
        {QStringLiteral("message without attachment fields"),
         [](PgChatRow &r) {
             // The keys are taken out altogether, where the ordinary message has nulls for the
             // attachments. Both forms must pass, since neither the attachments nor the sender's
             // name are required.
             return pgChatNewMessage(r, [](QVariantMap &m) {
                 m.remove(QStringLiteral("attachmentUrl"));
                 m.remove(QStringLiteral("attachmentName"));
                 m.remove(QStringLiteral("senderName"));
             });
         }},
        {QStringLiteral("message in another's name"),
         [](PgChatRow &r) {
             // The lambda may capture the row by reference because pgChatNewMessage calls it
             // before returning. The reader list keeps the real writer, so only the sender's uid
             // is forged.
             return pgChatNewMessage(r, [&r](QVariantMap &m) { m[QStringLiteral("senderUid")] = r.other; });
         }},
        {QStringLiteral("message read by another"),
         [](PgChatRow &r) {
             return pgChatNewMessage(r, [&r](QVariantMap &m) { m[QStringLiteral("readBy")] = QVariantList{r.other}; });
         }},
        {QStringLiteral("message read by nobody"),
         [](PgChatRow &r) {
             return pgChatNewMessage(r, [](QVariantMap &m) { m[QStringLiteral("readBy")] = QVariantList(); });
         }},
        {QStringLiteral("message of blanks"),
         [](PgChatRow &r) {
             // A no-break space and a tab are blanks too.
             return pgChatNewMessage(
                 r, [](QVariantMap &m) { m[QStringLiteral("text")] = QStringLiteral(" \t\u00a0\u3000 "); });
         }},
        {QStringLiteral("message past the cap"),
         [](PgChatRow &r) {
             // One character more than the longest text accepted; the row with a text of 4000 in
             // messageContentsMatchTheEmbeddedRules holds the other side of the limit.
             return pgChatNewMessage(
                 r, [](QVariantMap &m) { m[QStringLiteral("text")] = QString(4001, QLatin1Char('a')); });
         }},
        {QStringLiteral("message past the cap in emoji"),
         [](PgChatRow &r) {
             // 2001 characters, 4002 as the App counts them.
             return pgChatNewMessage(
                 r, [](QVariantMap &m) { m[QStringLiteral("text")] = QStringLiteral("🚀").repeated(2001); });
         }},
        {QStringLiteral("message with an attachment"),
         [](PgChatRow &r) {
             return pgChatNewMessage(
                 r, [](QVariantMap &m) { m[QStringLiteral("attachmentUrl")] = QStringLiteral("https://x.it/a.pdf"); });
         }},
        {QStringLiteral("message with an extra field"),
         [](PgChatRow &r) { return pgChatNewMessage(r, [](QVariantMap &m) { m[QStringLiteral("pinned")] = true; }); }},
        {QStringLiteral("message with its own date"),
         [](PgChatRow &r) {
             // A date chosen by the writer is refused both when it is far away, as here, and when
             // it is close to now, as in the next operation. Only the time the commit itself
             // stamps is accepted.
             return pgChatNewMessage(
                 r, [](QVariantMap &m) { m[QStringLiteral("createdAt")] = QDateTime(QDate(2030, 1, 1), QTime(0, 0)); });
         }},
        {QStringLiteral("message dated a minute ago"),
         [](PgChatRow &r) {
             return pgChatNewMessage(
                 r, [](QVariantMap &m) { m[QStringLiteral("createdAt")] = QDateTime::currentDateTime().addSecs(-60); });
         }},
        {QStringLiteral("mark read for oneself"),
         [](PgChatRow &r) {
             // newLink wrote m1 with the accountant as its reader, so for the accountant the union
             // adds nothing and must still be accepted. For the client it adds a second uid. After
             // the removal the client may still do this, the accountant may not.
             return pgChatCode(r.message.update({{QStringLiteral("readBy"), FieldValue::arrayUnion({r.me})}}));
         }},
        {QStringLiteral("mark read for another"),
         [](PgChatRow &r) {
             // When the stranger runs this, the uid added is their own, and it is refused because
             // they have no part in the thread. For the two parties it is refused because a reader
             // may add nobody but themselves.
             return pgChatCode(
                 r.message.update({{QStringLiteral("readBy"), FieldValue::arrayUnion({r.link.stranger})}}));
         }},
        {QStringLiteral("edit a message's text"),
         [](PgChatRow &r) {
             return pgChatCode(r.message.update({{QStringLiteral("text"), QStringLiteral("cambiato")}}));
         }},
        {QStringLiteral("delete a message"), [](PgChatRow &r) { return pgChatCode(r.message.remove()); }},
        {QStringLiteral("merge the last-message fields"),
         [](PgChatRow &r) {
             // The fields are well formed and name the writer as sender, but no message is written
             // in the same commit. m1 does not justify the preview either, so a party cannot put
             // words of their choice in the thread's summary.
             return pgChatMergeThread(r, {{QStringLiteral("lastMessageAt"), FieldValue::serverTimestamp()},
                                          {QStringLiteral("lastMessagePreview"), QStringLiteral("ciao")},
                                          {QStringLiteral("lastSenderUid"), r.me}});
         }},
        {QStringLiteral("merge another as last sender"),
         [](PgChatRow &r) {
             return pgChatMergeThread(r, {{QStringLiteral("lastMessageAt"), FieldValue::serverTimestamp()},
                                          {QStringLiteral("lastMessagePreview"), QStringLiteral("ciao")},
                                          {QStringLiteral("lastSenderUid"), r.other}});
         }},
        {QStringLiteral("merge a preview past the cap"),
         [](PgChatRow &r) {
             return pgChatMergeThread(r, {{QStringLiteral("lastMessageAt"), FieldValue::serverTimestamp()},
                                          {QStringLiteral("lastMessagePreview"), QString(161, QLatin1Char('a'))},
                                          {QStringLiteral("lastSenderUid"), r.me}});
         }},
        {QStringLiteral("merge the participants"),
         [](PgChatRow &r) {
             return pgChatMergeThread(r, {{QStringLiteral("participants"), QVariantList{r.me, r.link.stranger}}});
         }},
        {QStringLiteral("merge the state"),
         [](PgChatRow &r) {
             return pgChatMergeThread(r, {{QStringLiteral("stato"), QStringLiteral("riaperto")}});
         }},
        {QStringLiteral("create a thread"),
         [](PgChatRow &r) {
             // The name is fixed so that the test can look for it afterwards: its count of rows
             // includes vantoro_dm/nuovo and must not find it.
             return pgChatCode(r.desk.store->doc(QStringLiteral("vantoro_dm/nuovo"))
                                   .set({{QStringLiteral("participants"), QVariantList{r.me}},
                                         {QStringLiteral("stato"), QStringLiteral("attivo")}}));
         }},
        {QStringLiteral("delete the thread"), [](PgChatRow &r) { return pgChatCode(r.thread.remove()); }},
        {QStringLiteral("write own link fields"),
         [](PgChatRow &r) {
             // The document is the account's own, yet the link fields in it belong to the server's
             // functions. An account able to write them could claim a link that nobody accepted.
             return pgChatCode(r.desk.store->doc(QStringLiteral("users/") + r.me)
                                   .set({{QStringLiteral("commercialistaUid"), r.me}}, SetOptions::mergeAll()));
         }},
        {QStringLiteral("read the other party's data"),
         [](PgChatRow &r) { return pgChatReadCode(r.desk.store->doc(QStringLiteral("users/") + r.other).get()); }},
        {QStringLiteral("mint an invitation"),
         [](PgChatRow &r) {
             // Only a client with an accountant already linked is refused, with
             // failed-precondition. The accountant and the stranger have no accountant of their
             // own and may invite one, and after a removal so may the client. Here the phone is
             // left out rather than sent as null.
             return pgChatCall(*r.desk.conn, QStringLiteral("mintVantoroInvite"),
                               {{QStringLiteral("inviteeName"), QStringLiteral("Studio Verdi")},
                                {QStringLiteral("inviteeEmail"), QStringLiteral("verdi@studio.it")},
                                {QStringLiteral("role"), QStringLiteral("commercialista")}})
                 .code;
         }},
        {QStringLiteral("claim the used code"),
         [](PgChatRow &r) {
             // newLink has already spent this code. Its owner gets failed-precondition whether or
             // not it is spent; the others get already-exists.
             return pgChatCall(*r.desk.conn, QStringLiteral("claimVantoroInvite"),
                               {{QStringLiteral("token"), r.link.code}})
                 .code;
         }},
        {QStringLiteral("remove the link"),
         [](PgChatRow &r) {
             // The client has one link and names nobody. Anyone else must say whose link they
             // mean, since an accountant may have several clients, so the accountant and the
             // stranger pass the client's uid.
             QVariantMap args;
             if (r.me != r.link.client)
                 args.insert(QStringLiteral("clienteUid"), r.link.client);
             return pgChatCall(*r.desk.conn, QStringLiteral("rimuoviCommercialista"), args).code;
         }},
    };
    return ops;
}

} // namespace

// QTest keeps data columns in QVariants, so the enum must be known to Qt's type system before
// addColumn and QFETCH use it. The macro has to stand outside any namespace and ahead of the
// class.
Q_DECLARE_METATYPE(PgChatWho)

class PgChatTest : public QObject {
    Q_OBJECT

    QString m_db;
    // Counts every link made in the run, across all tests and rows. They share one database, so
    // reusing a number would collide with accounts that already exist there.
    int m_links = 0;
    PgChatLink m_contentLink; // the thread the message-content rows write to

    PgTestCluster &cluster() { return PgTestCluster::instance(); }

    // One superuser connection for setting up and inspecting, kept open:
    // a new server process per statement is slow on a busy machine.
    PGconn *m_sql = nullptr;
    // Another, through the engine's own connection class, that takes each
    // account's identity in turn (SET SESSION AUTHORIZATION: the server sees
    // that account as the session user, as after its own login) for the
    // tables whose rows would otherwise each open a connection.
    std::shared_ptr<PgConnection> m_actor;

    // Runs SQL (several statements allowed) as the superuser; the first
    // column of the last result's rows. Any identity taken is dropped after.
    QStringList sql(const QString &text)
    {
        // PQexec runs the whole string in one implicit transaction and returns the last
        // statement's result. A set-up made of several statements therefore either happens
        // entirely or not at all, and a query meant to be read must come last. A SQL NULL arrives
        // as an empty string, which is how claim() reports a refusal.
        PGresult *r = PQexec(m_sql, text.toUtf8().constData());
        const ExecStatusType status = PQresultStatus(r);
        QStringList out;
        if (status == PGRES_TUPLES_OK)
            for (int i = 0; i < PQntuples(r); ++i)
                out.append(QString::fromUtf8(PQgetvalue(r, i, 0)));
        // The message belongs to the result, so it is copied before the result is cleared. The
        // identity is then dropped before any throw; otherwise a failing statement would leave the
        // shared connection acting as some account for the tests that follow.
        const QString error = QString::fromUtf8(PQresultErrorMessage(r));
        PQclear(r);
        PQclear(PQexec(m_sql, "RESET SESSION AUTHORIZATION; RESET ROLE"));
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
            throw std::runtime_error(error.toStdString());
        return out;
    }

    // SQL run as that account (set-up only: the values are the test's own).
    QStringList asAccount(const QString &uid, const QString &text)
    {
        // The identity and the statement travel in one string, so the statement runs under it and
        // sql() drops it afterwards. Both values are put in by a single arg call, so percent signs
        // inside the statement are not taken for placeholders. The role name goes in unquoted,
        // unlike in actingDesk.
        return sql(QStringLiteral("SET SESSION AUTHORIZATION %1; %2").arg(PgTestCluster::roleOf(m_db, uid), text));
    }
    // SET ROLE changes only the current user and leaves the session user the superuser, whereas
    // asAccount changes both. It serves to place documents directly, without acting as any of the
    // accounts.
    QStringList asOwner(const QString &text) { return sql(QStringLiteral("SET ROLE vt_owner; ") + text); }

    // A desktop on the acting connection, as that account.
    PgChatDesk actingDesk(const QString &uid)
    {
        // The identity is taken before the engine starts, so the engine's start already runs as
        // that account. All acting desks share one connection: making a second one changes who the
        // first one is, so a test may use only one at a time. Tests with several accounts signed
        // in together use desk().
        vt_test::await(
            m_actor->exec("SET SESSION AUTHORIZATION " + m_actor->quoteIdentifier(PgTestCluster::roleOf(m_db, uid))));
        PgChatDesk d;
        d.conn = m_actor;
        d.engine = std::make_shared<PgStoreEngine>(d.conn);
        vt_test::await(d.engine->start());
        d.store = std::make_unique<DocumentStore>(d.engine);
        return d;
    }

    PgChatDesk desk(const QString &uid)
    {
        // A login of its own for each desk, needed where several accounts act side by side or keep
        // live streams open. It is slower than actingDesk, which is why the long tables do not use
        // it.
        PgChatDesk d;
        d.conn = cluster().connect(m_db, uid);
        d.engine = std::make_shared<PgStoreEngine>(d.conn);
        vt_test::await(d.engine->start());
        d.store = std::make_unique<DocumentStore>(d.engine);
        return d;
    }

    QString mint(const QString &uid)
    {
        // Calls the server function directly, so that set-up does not depend on pgChatCall. A
        // refusal comes back as an object without a token and gives an empty string here, not an
        // exception.
        const QStringList token = asAccount(
            uid,
            QStringLiteral("SELECT vt.fn_mint_vantoro_invite('{\"inviteeName\": \"Studio Bianchi\", \"inviteeEmail\": "
                           "\"studio@vantoro.it\", \"role\": \"commercialista\"}') ->> 'token'"));
        return token.value(0);
    }

    // Answers the claim's dmId, empty when refused.
    QString claim(const QString &uid, const QString &code)
    {
        // Expected refusals are answered as JSON and so do not make the statement fail: ->> finds
        // no dmId and yields NULL, which sql() hands over as an empty string. A caller can thus
        // try a wrong code without catching anything.
        return asAccount(uid, QStringLiteral(
                                  "SELECT vt.fn_claim_vantoro_invite(jsonb_build_object('token', '%1')) ->> 'dmId'")
                                  .arg(code))
            .value(0);
    }

    PgChatLink newLink(bool linked = true)
    {
        // The first link of a run gives cliente1, studio1 and estraneo1. With linked false the
        // function stops after minting: the accounts and the code exist, but no thread and no
        // message.
        const int n = ++m_links;
        PgChatLink l{QStringLiteral("cliente%1").arg(n),
                     QStringLiteral("studio%1").arg(n),
                     QStringLiteral("estraneo%1").arg(n),
                     {},
                     {}};
        // Accounts and documents are gathered apart and run as one string, accounts first, because
        // SET ROLE holds for everything after it. The accounts are thus created as the superuser
        // and the documents inserted as vt_owner. One round trip does all three.
        QString accounts;
        QString documents = QStringLiteral("SET ROLE vt_owner;");
        for (const QString &uid : {l.client, l.accountant, l.stranger}) {
            accounts += PgTestCluster::accountSql(m_db, uid);
            // The display name is made from the uid, for instance Nome cliente1, so claimOutcomes
            // can work out which name the link must show to the other party.
            documents += QStringLiteral("INSERT INTO vt.docs (parent, name, data) VALUES ('users', '%1', "
                                        "jsonb_build_object('email', '%1@prova.invalid', 'displayName', 'Nome %1'));")
                             .arg(uid);
        }
        sql(accounts + documents);
        l.code = mint(l.client);
        if (!linked)
            return l;
        // The client minted the code and the accountant claims it through the same server
        // functions the tests examine. If the claim fails nothing that follows could mean
        // anything, so the run ends instead of failing row after row.
        l.dm = claim(l.accountant, l.code);
        if (l.dm.isEmpty())
            qFatal("collegamento non riuscito");
        // The message is inserted directly and not sent, so its date is a fixed one and the thread
        // gets no last-message fields. A test that needs a last message must send one with its
        // preview. Only the accountant has read m1, which leaves the client something to mark.
        asOwner(QStringLiteral("INSERT INTO vt.docs (parent, name, data) VALUES ('vantoro_dm/%1/messages', 'm1', "
                               "jsonb_build_object('senderUid', '%2', 'text', 'Ciao!', 'createdAt', '{\"$t\": "
                               "1768035600000000}'::jsonb, "
                               "'readBy', jsonb_build_array('%2')))")
                    .arg(l.dm, l.accountant));
        return l;
    }

    QString docText(const QString &parent, const QString &name)
    {
        // Read as the superuser, whom row security does not limit, so it shows what is stored and
        // not what an account may see. The jsonb text has a normalised key order, so two readings
        // of an unchanged document are equal. A missing document gives an empty string.
        return sql(QStringLiteral("SELECT data::text FROM vt.docs WHERE parent = '%1' AND name = '%2'")
                       .arg(parent, name))
            .value(0);
    }

    // One row per party and phase: client, accountant, stranger while
    // linked, then the same after the client removed the link.
    static void rows(const char *op, const QStringList &expected)
    {
        // The expected list must hold six codes: three for the open link, then three for after the
        // removal. The accountant after the removal, for example, is phase 1 and party 1, so index
        // 1 * 3 + 1 = 4. The values are streamed in the order of the columns: op, who, removed,
        // expected.
        const QList<std::pair<PgChatWho, const char *>> who{
            {PgChatWho::client, "client"}, {PgChatWho::accountant, "accountant"}, {PgChatWho::stranger, "stranger"}};
        for (int phase = 0; phase < 2; ++phase)
            for (int i = 0; i < 3; ++i)
                QTest::addRow("%s, %s, %s", op, who.at(i).second, phase ? "after removal" : "linked")
                    << QString::fromLatin1(op) << who.at(i).first << bool(phase) << expected.at(phase * 3 + i);
    }

private slots:
    void initTestCase()
    {
        VT_RICHIEDE_POSTGRES();
        m_db = cluster().newDatabase();
        // The arrays below hold bare pointers into these byte arrays, which therefore need names
        // and must live until the connection is made. The null entry ends both arrays, and the
        // final 0 has the database name taken literally rather than read as a connection string.
        const QByteArray host = cluster().socketDir().toLocal8Bit();
        const QByteArray dbname = m_db.toUtf8();
        const char *keys[] = {"host", "dbname", "user", "client_encoding", nullptr};
        const char *values[] = {host.constData(), dbname.constData(), "postgres", "UTF8", nullptr};
        m_sql = PQconnectdbParams(keys, values, 0);
        QVERIFY2(PQstatus(m_sql) == CONNECTION_OK, PQerrorMessage(m_sql));
        m_actor = PgConnection::open({{"host", host}, {"dbname", dbname}, {"user", "postgres"}});
    }

    void cleanupTestCase()
    {
        // m_sql is still null when initTestCase ended before connecting. After a failed connection
        // it is not null, and PQfinish is still needed to free it.
        m_actor.reset();
        if (m_sql)
            PQfinish(m_sql);
        m_sql = nullptr;
    }

    // The acting connection goes back to itself, hearing nothing.
    void cleanup()
    {
        // QTest calls cleanup after every data row, so an account taken in one row does not carry
        // over to the next. The channels are dropped separately because a LISTEN belongs to the
        // connection and survives a change of identity.
        if (m_actor) {
            vt_test::await(m_actor->exec("RESET SESSION AUTHORIZATION"));
            vt_test::await(m_actor->exec("UNLISTEN *"));
        }
    }

    void rulesMatchTheEmbeddedEngine_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<PgChatWho>("who");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QString>("expected");
        const QString ok = QStringLiteral("ok");
        const QString no = QStringLiteral("permission-denied");
        // Readers: both parties while linked; the client alone afterwards.
        for (const char *op : {"read the thread", "read the messages", "read one message"})
            rows(op, {ok, ok, no, ok, no, no});
        // Even a party is refused here, because a query over the whole collection is not limited
        // to their own threads.
        rows("list every thread", {no, no, no, no, no, no});
        // Writers: both parties while linked; nobody in a closed thread.
        for (const char *op : {"send a message with its preview", "send a long message with its cut preview",
                               "message without attachment fields"})
            rows(op, {ok, ok, no, no, no, no});
        // The preview shows the message written with it, never a text of its own.
        for (const char *op : {"merge the last-message fields",
                               "send a message with another preview",
                               "message in another's name",
                               "message read by another",
                               "message read by nobody",
                               "message of blanks",
                               "message past the cap",
                               "message past the cap in emoji",
                               "message with an attachment",
                               "message with an extra field",
                               "message with its own date",
                               "message dated a minute ago",
                               "mark read for another",
                               "edit a message's text",
                               "delete a message",
                               "merge another as last sender",
                               "merge a preview past the cap",
                               "merge the participants",
                               "merge the state",
                               "create a thread",
                               "delete the thread",
                               "write own link fields",
                               "read the other party's data"})
            rows(op, {no, no, no, no, no, no});
        // The client keeps marking the old thread read.
        rows("mark read for oneself", {ok, ok, no, ok, no, no});
        // The link itself, through the server's functions.
        rows("mint an invitation", {"failed-precondition", ok, ok, ok, ok, ok});
        // The codes depend on the caller, not on the phase: the inviter cannot claim their own
        // code, and the others find it spent. That nothing changes after the removal shows that a
        // removal does not make the old code usable again.
        rows("claim the used code", {"failed-precondition", "already-exists", "already-exists", "failed-precondition",
                                     "already-exists", "already-exists"});
        // Either party may end the link and a stranger may not. Once it is closed there is nothing
        // left to remove, so all three are told not-found.
        rows("remove the link", {ok, ok, no, "not-found", "not-found", "not-found"});
    }
    void rulesMatchTheEmbeddedEngine()
    {
        QFETCH(QString, op);
        QFETCH(PgChatWho, who);
        QFETCH(bool, removed);
        QFETCH(QString, expected);
        PgChatLink link = newLink();
        // The removal is made on the other superuser connection, before the acting desk takes its
        // identity and before the documents are copied for comparison. What the operation is
        // measured against is therefore the thread as the removal left it.
        if (removed)
            QCOMPARE(asAccount(link.client, QStringLiteral("SELECT vt.fn_rimuovi_commercialista(NULL)::text")),
                     QStringList{QStringLiteral("{\"rimosso\": true}")});
        const QString me = who == PgChatWho::client       ? link.client
                           : who == PgChatWho::accountant ? link.accountant
                                                          : link.stranger;
        PgChatDesk d = actingDesk(me);
        // Copies of the stored thread and of m1 just before the operation. They are taken past the
        // account's own rights, so they also serve for a stranger who can read neither.
        const QString threadBefore = docText(QStringLiteral("vantoro_dm"), link.dm);
        const QString messageBefore =
            docText(QStringLiteral("vantoro_dm/") + link.dm + QStringLiteral("/messages"), QStringLiteral("m1"));
        PgChatRow row{link,
                      d,
                      me,
                      who == PgChatWho::client ? link.accountant : link.client,
                      d.store->doc(link.threadPath()),
                      d.store->doc(link.messagePath())};
        // The name picks the operation and the row supplies its actor, so each of the table's
        // expected codes is compared here, refusals and successes alike.
        QCOMPARE(pgChatOps().value(op)(row), expected);
        if (expected == QLatin1String("permission-denied") && !op.startsWith(QLatin1String("read")) &&
            !op.startsWith(QLatin1String("list")) && op != QLatin1String("remove the link")) {
            // A refused write leaves everything as it was.
            QCOMPARE(docText(QStringLiteral("vantoro_dm"), link.dm), threadBefore);
            QCOMPARE(
                docText(QStringLiteral("vantoro_dm/") + link.dm + QStringLiteral("/messages"), QStringLiteral("m1")),
                messageBefore);
            // Only m1 may be found: a second message would mean that a refused one was stored, and
            // a document named nuovo that the refused thread was created. The two comparisons
            // above could not notice an added row.
            QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM vt.docs WHERE parent = "
                                        "'vantoro_dm/%1/messages' OR (parent = 'vantoro_dm' AND name = 'nuovo')")
                             .arg(link.dm)),
                     QStringList{QStringLiteral("1")});
        }
    }

    // A server clock stepped back behind the account's last commit time: the
    // commit stamps past that time, and the server checks the message and the
    // thread's last-message time against the stamp itself.
    void messagesPassWhenTheServerClockStepsBack()
    {
        PgChatLink link = newLink();
        // The account's last commit time is moved 3600000 ms, one hour, past the server's clock,
        // which to the server looks the same as a clock that went back an hour. The value is
        // returned so that the expected stamp can be computed from it exactly.
        const QString ahead =
            asOwner(
                QStringLiteral(
                    "INSERT INTO vt.clocks (tenant, last_ms) VALUES ('%1', floor(extract(epoch FROM clock_timestamp()) "
                    "* 1000)::bigint "
                    "+ 3600000) ON CONFLICT (tenant) DO UPDATE SET last_ms = EXCLUDED.last_ms RETURNING last_ms::text")
                    .arg(link.client))
                .value(0);
        PgChatDesk d = actingDesk(link.client);
        // Both server times in the batch are filled in at commit. If the server compared them with
        // its own clock, they would be an hour off and the message would be refused.
        WriteBatch b = d.store->batch();
        const DocumentReference message = d.store->doc(link.threadPath()).collection(QStringLiteral("messages")).doc();
        b.set(message, pgChatMessage(link.client));
        b.set(d.store->doc(link.threadPath()),
              {{QStringLiteral("lastMessageAt"), FieldValue::serverTimestamp()},
               {QStringLiteral("lastMessagePreview"), QStringLiteral("Buongiorno")},
               {QStringLiteral("lastSenderUid"), link.client}},
              SetOptions::mergeAll());
        QCOMPARE(pgChatCode(b.commit()), QStringLiteral("ok"));
        // The commit takes the next millisecond after the last one, and stored times count
        // microseconds. A last time of 5000 ms would give (5000 + 1) * 1000 = 5001000. Message and
        // thread must both carry this one value.
        const qint64 stamp = (ahead.toLongLong() + 1) * 1000;
        QCOMPARE(sql(QStringLiteral(
                         "SELECT data #>> '{createdAt,$t}' FROM vt.docs WHERE parent = '%1/messages' AND name = '%2'")
                         .arg(link.threadPath(), message.id())),
                 QStringList{QString::number(stamp)});
        QCOMPARE(
            sql(QStringLiteral(
                    "SELECT data #>> '{lastMessageAt,$t}' FROM vt.docs WHERE parent = 'vantoro_dm' AND name = '%1'")
                    .arg(link.dm)),
            QStringList{QString::number(stamp)});
    }

    // What a new message may hold, decided by the server and by the embedded
    // rules alike (texts measured as the App measures them, blanks as it trims).
    void messageContentsMatchTheEmbeddedRules_data()
    {
        // Each row changes one aspect of the message that pgChatMessage builds. {me} stands for
        // the writer's uid, which is not known until the row runs.
        QTest::addColumn<QVariantMap>("change"); // merged into a valid message; an invalid value drops the key
        QTest::addColumn<bool>("allowed");
        const auto text = [](const QString &t) { return QVariantMap{{"text", t}}; };
        QTest::newRow("ordinary") << QVariantMap() << true;
        QTest::newRow("text with surrounding blanks") << text(QStringLiteral("  ciao\n")) << true;
        QTest::newRow("text of 4000") << text(QString(4000, QLatin1Char('a'))) << true;
        QTest::newRow("text of 4001") << text(QString(4001, QLatin1Char('a'))) << false;
        // The cap counts UTF-16 units, and a rocket takes two: 2000 of them make 4000 units and
        // pass, 2001 make 4002 and do not. The row of accented letters shows that bytes are not
        // what counts, since 4000 of them take 8000 bytes in UTF-8.
        QTest::newRow("text of 2000 emoji") << text(QStringLiteral("🚀").repeated(2000)) << true;
        QTest::newRow("text of 2001 emoji") << text(QStringLiteral("🚀").repeated(2001)) << false;
        QTest::newRow("text of accented letters") << text(QStringLiteral("è").repeated(4000)) << true;
        QTest::newRow("text of ASCII blanks") << text(QStringLiteral(" \t\r\n\v\f")) << false;
        QTest::newRow("text of Unicode blanks") << text(QStringLiteral("\u00a0\u2003\u2028\u3000\u0085")) << false;
        // A zero-width space is not white space, so trimming leaves it and the text is not blank,
        // however empty it looks. Both engines have to agree on this, unlike for the blanks of the
        // row before.
        QTest::newRow("text of a zero-width space") << text(QStringLiteral("\u200b")) << true;
        QTest::newRow("text as a number") << QVariantMap{{"text", 42}} << false;
        QTest::newRow("no sender name") << QVariantMap{{"senderName", QVariant()}} << true;
        QTest::newRow("sender name of 200") << QVariantMap{{"senderName", QString(200, QLatin1Char('n'))}} << true;
        QTest::newRow("sender name of 201") << QVariantMap{{"senderName", QString(201, QLatin1Char('n'))}} << false;
        QTest::newRow("sender name as a list") << QVariantMap{{"senderName", QVariantList{"a"}}} << false;
        QTest::newRow("no attachment fields")
            << QVariantMap{{"attachmentUrl", QVariant()}, {"attachmentName", QVariant()}} << true;
        QTest::newRow("attachment name") << QVariantMap{{"attachmentName", "a.pdf"}} << false;
        // The list of readers must be exactly the sender, once: a repeated uid is refused, and so
        // is a missing list. The next rows show that a sender wrapped in a list is not taken for
        // the plain uid.
        QTest::newRow("read by oneself twice") << QVariantMap{{"readBy", QVariantList{"{me}", "{me}"}}} << false;
        QTest::newRow("no read list") << QVariantMap{{"readBy", QVariant()}} << false;
        QTest::newRow("sender as a list") << QVariantMap{{"senderUid", QVariantList{"{me}"}}} << false;
        // The store writes a time as an object whose key is $t, so a plain field of that name must
        // not get in.
        QTest::newRow("key with a dollar") << QVariantMap{{"$t", 1}} << false;
    }
    void messageContentsMatchTheEmbeddedRules()
    {
        QFETCH(QVariantMap, change);
        QFETCH(bool, allowed);
        // The first row makes the link and the later ones reuse it, saving three accounts per row.
        // Accepted messages pile up in its thread, which does no harm because each new message is
        // judged by its own contents. Nothing here may remove this link, or every later row would
        // be refused.
        if (m_contentLink.dm.isEmpty())
            m_contentLink = newLink();
        const PgChatLink &link = m_contentLink;
        const QString me = link.client;
        QVariantMap message = pgChatMessage(me);
        for (auto it = change.cbegin(); it != change.cend(); ++it) {
            QVariant v = it.value();
            // Only lists are searched for the placeholder, since no row uses it elsewhere.
            // toList() hands out a copy, so the changed list has to be stored back in v.
            if (v.typeId() == QMetaType::QVariantList) {
                QVariantList l = v.toList();
                for (QVariant &e : l)
                    if (e.toString() == QLatin1String("{me}"))
                        e = me;
                v = l;
            }
            // A default QVariant means that the key is to be absent, not null. That is how the
            // rows without a sender's name, attachments or reader list are made.
            if (v.isValid())
                message.insert(it.key(), v);
            else
                message.remove(it.key());
        }

        // The embedded rules, with the time the commit would stamp.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The embedded rules judge the finished document, so the marker for the server's time is
        // replaced with a real one. requestTime below answers the same instant, which makes the
        // date the one a commit would give. The server, further down, gets the message with the
        // marker still in it.
        QVariantMap stamped = message;
        stamped.insert(QStringLiteral("createdAt"), now);
        const QString threadPath = link.threadPath();
        AccessRules::WriteContext context;
        const QVariantList participants{link.client, link.accountant};
        // Plays the store for the rules, which look up the thread to learn who takes part and
        // whether it is active. Any other path is answered as missing. The values are captured by
        // copy because the function is kept inside the context.
        context.lookup = [threadPath, participants](const QString &path) -> std::optional<QVariantMap> {
            if (path != threadPath)
                return std::nullopt;
            return QVariantMap{{dm_rules::kParticipants, participants}, {dm_rules::kState, dm_rules::kStateActive}};
        };
        context.requestTime = [now] { return now; };
        const bool embedded =
            AccessRules::allowsWrite(me, threadPath + QStringLiteral("/messages/n"), std::nullopt, stamped, context);
        // Checked before the server is asked, so a wrong expectation in the table shows up here,
        // and a server that differs from the embedded rules shows up in the last comparison.
        QCOMPARE(embedded, allowed);

        // The same message now goes through the engine to the server, which must reach the same
        // decision by its own policies.
        PgChatDesk d = actingDesk(me);
        const QString code =
            vt_test::codeOf(d.store->doc(threadPath).collection(QStringLiteral("messages")).doc().set(message));
        QCOMPARE(code, allowed ? QStringLiteral("ok") : QStringLiteral("permission-denied"));
    }

    // Statements sent straight to the server, past the engine's own checks:
    // the policies and the guard still refuse them, deriving the thread from
    // the path themselves (a forged message must not slip through).
    void rawStatementsMeetTheSameRules_data()
    {
        QTest::addColumn<PgChatWho>("who");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QString>("sql");     // %1: the thread, %2: me, %3: the other party
        QTest::addColumn<QString>("outcome"); // a SQLSTATE, or "0 rows"
        // The placeholders in braces are filled in by the test, once the link and its uids exist;
        // {sender} is replaced earlier, in the rows below, by {me} or {other}. The date is the
        // current time in whole milliseconds, written as microseconds, so the message looks like
        // an ordinary one.
        const QString insertMessage = QStringLiteral(
            "INSERT INTO vt.docs (parent, name, data) VALUES ('vantoro_dm/{dm}/messages', 'f', jsonb_build_object("
            "'senderUid', '{sender}', 'text', 'falso', 'readBy', jsonb_build_array('{sender}'), "
            "'createdAt', jsonb_build_object('$t', floor(extract(epoch FROM clock_timestamp()) * 1000)::bigint * "
            "1000)))");
        // 42501 is PostgreSQL's code for insufficient privilege, given both when a table may not
        // be used at all and when a policy rejects a new row.
        QTest::newRow("message in the other party's name")
            << PgChatWho::accountant << false
            << QString(insertMessage).replace(QStringLiteral("{sender}"), QStringLiteral("{other}")) << "42501";
        QTest::newRow("stranger's message in a thread")
            << PgChatWho::stranger << false
            << QString(insertMessage).replace(QStringLiteral("{sender}"), QStringLiteral("{me}")) << "42501";
        QTest::newRow("removed accountant's own message")
            << PgChatWho::accountant << true
            << QString(insertMessage).replace(QStringLiteral("{sender}"), QStringLiteral("{me}")) << "42501";
        QTest::newRow("message in a path of its own")
            << PgChatWho::client << false
            << QStringLiteral("INSERT INTO vt.docs (parent, name, data) VALUES ('vantoro_dm/{dm}/altro', 'f', '{}')")
            << "42501";
        QTest::newRow("thread created") << PgChatWho::client << false
                                        << QStringLiteral(
                                               "INSERT INTO vt.docs (parent, name, data) VALUES ('vantoro_dm', 'mio', "
                                               "jsonb_build_object('participants', jsonb_build_array('{me}')))")
                                        << "42501";
        QTest::newRow("participants rewritten")
            << PgChatWho::client << false
            << QStringLiteral("UPDATE vt.docs SET data = data || jsonb_build_object("
                              "'participants', jsonb_build_array('{me}')) "
                              "WHERE parent = 'vantoro_dm' AND name = '{dm}'")
            << "42501";
        // The client still reads the closed thread and may mark it read, so the update does find
        // the row and has to be refused with an error. A removed accountant's update, further
        // down, finds no row at all.
        QTest::newRow("message text edited in the closed thread")
            << PgChatWho::client << true
            << QStringLiteral("UPDATE vt.docs SET data = data || '{\"text\": \"cambiato\"}' "
                              "WHERE parent = 'vantoro_dm/{dm}/messages'")
            << "42501";
        // A policy that hides rows from a DELETE or an UPDATE raises no error: the statement
        // succeeds and touches nothing. Such rows expect a count of zero in place of an error
        // code.
        QTest::newRow("messages deleted")
            << PgChatWho::accountant << false
            << QStringLiteral("DELETE FROM vt.docs WHERE parent = 'vantoro_dm/{dm}/messages'") << "0 rows";
        QTest::newRow("removed accountant's read mark")
            << PgChatWho::accountant << true
            << QStringLiteral("UPDATE vt.docs SET data = jsonb_set(data, '{readBy}', "
                              "data -> 'readBy' || '\"{me}\"') "
                              "WHERE parent = 'vantoro_dm/{dm}/messages'")
            << "0 rows";
        // These tables are closed to accounts as such, so even a count is refused with an error.
        // The link's state can be reached only through the server's functions.
        QTest::newRow("the thread table read")
            << PgChatWho::client << false << QStringLiteral("SELECT count(*) FROM vt.threads") << "42501";
        QTest::newRow("the invitations read")
            << PgChatWho::client << false << QStringLiteral("SELECT count(*) FROM vt.invites") << "42501";
        QTest::newRow("the link closed by hand")
            << PgChatWho::accountant << false << QStringLiteral("UPDATE vt.threads SET open = false") << "42501";
    }
    void rawStatementsMeetTheSameRules()
    {
        QFETCH(PgChatWho, who);
        QFETCH(bool, removed);
        QFETCH(QString, sql);
        QFETCH(QString, outcome);
        PgChatLink link = newLink();
        if (removed)
            asAccount(link.client, QStringLiteral("SELECT vt.fn_rimuovi_commercialista(NULL)"));
        const QString me = who == PgChatWho::client       ? link.client
                           : who == PgChatWho::accountant ? link.accountant
                                                          : link.stranger;
        const QString other = who == PgChatWho::client ? link.accountant : link.client;
        // All stored threads and messages in one string, in a fixed order, so that two readings
        // are equal exactly when nothing was added, removed or changed. It covers every link made
        // so far, not only this row's.
        const QString everything =
            QStringLiteral("SELECT string_agg(parent || '/' || name || data::text, ',' ORDER BY parent, name) "
                           "FROM vt.docs WHERE root = 'vantoro_dm'");
        // Written with this-> because the fetched column is also called sql and hides the method.
        const QString before = this->sql(everything).value(0);
        // Takes the account's identity without starting an engine, so the statement meets nothing
        // but the server's own rules. cleanup() gives the identity back.
        vt_test::await(
            m_actor->exec("SET SESSION AUTHORIZATION " + m_actor->quoteIdentifier(PgTestCluster::roleOf(m_db, me))));
        const QByteArray statement = QString(sql)
                                         .replace(QStringLiteral("{dm}"), link.dm)
                                         .replace(QStringLiteral("{me}"), me)
                                         .replace(QStringLiteral("{other}"), other)
                                         .toUtf8();
        PgResult r;
        const std::optional<PgFailure> failure = vt_test::await(m_actor->tryExec(statement, {}, &r));
        // A hidden row and a refused one are told apart: the first must succeed with nothing
        // affected, the second must fail with exactly the expected SQLSTATE. Accepting either for
        // both would conceal a policy that had changed its nature.
        if (outcome == QLatin1String("0 rows")) {
            QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
            QCOMPARE(r.affected, qint64(0));
        } else {
            QVERIFY(failure.has_value());
            QCOMPARE(failure->sqlstate, outcome.toUtf8());
        }
        QCOMPARE(this->sql(everything).value(0), before);
    }

    void claimOutcomes_data()
    {
        // attempt names the preparation made in claimOutcomes, and the two must match: a name
        // without a branch there, such as "as sent", simply claims the code as it is.
        QTest::addColumn<QString>("attempt");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("counted"); // as a failed guess
        QTest::newRow("the code as sent") << "as sent"
                                          << "ok" << false;
        QTest::newRow("the code typed in lower case with dashes and spaces") << "typed"
                                                                             << "ok" << false;
        QTest::newRow("unknown code") << "unknown"
                                      << "not-found" << true;
        QTest::newRow("malformed code") << "malformed"
                                        << "not-found" << true;
        QTest::newRow("own code") << "own"
                                  << "failed-precondition" << true;
        QTest::newRow("code claimed twice") << "twice"
                                            << "already-exists" << true;
        QTest::newRow("expired code") << "expired"
                                      << "deadline-exceeded" << true;
        QTest::newRow("client's other code once one was claimed") << "voided"
                                                                  << "already-exists" << true;
        // Ten failures are allowed within the hour. The eleventh attempt is refused even though
        // its code is right, and is not itself added to the count.
        QTest::newRow("eleventh failure within the hour") << "eleventh"
                                                          << "resource-exhausted" << false;
        // Calls with wrong arguments are turned down before they count as guesses, unlike a
        // malformed code, which does count.
        QTest::newRow("no token") << "no token"
                                  << "invalid-argument" << false;
        QTest::newRow("unexpected field") << "extra field"
                                          << "invalid-argument" << false;
    }
    void claimOutcomes()
    {
        QFETCH(QString, attempt);
        QFETCH(QString, code);
        QFETCH(bool, counted);
        // The code is minted but unclaimed, so each branch below can bring it into the state it
        // needs. claimer may be changed there and must not be read for the connection before then.
        PgChatLink link = newLink(false);
        QString claimer = link.accountant;
        QVariantMap args{{QStringLiteral("token"), link.code}};
        if (attempt == QLatin1String("typed")) {
            QString typed = link.code.toLower();
            // A code has 26 characters, so position 13 is its middle: it is sent as two halves
            // with a dash and spaces between them, in lower case and with blanks in front. The
            // server has to reduce that to the minted code.
            typed.insert(13, QStringLiteral(" - "));
            args[QStringLiteral("token")] = QStringLiteral("  ") + typed;
        } else if (attempt == QLatin1String("unknown")) {
            // Made of 26 characters that a code may contain, so it is refused because no such
            // invitation exists and not for its form. The malformed code in the next branch gets
            // the same answer, which does not tell a guesser which of the two it was.
            args[QStringLiteral("token")] = QStringLiteral("23456789ABCDEFGHJKMNPQRSTU");
        } else if (attempt == QLatin1String("malformed")) {
            args[QStringLiteral("token")] = QStringLiteral("abc/../1");
        } else if (attempt == QLatin1String("own")) {
            claimer = link.client;
        } else if (attempt == QLatin1String("twice")) {
            // The stranger takes the code first, as a second accountant would, so the accountant's
            // claim finds it spent.
            QVERIFY(!claim(link.stranger, link.code).isEmpty());
        } else if (attempt == QLatin1String("expired")) {
            // The invitation is found by the hash of its code, and its end is moved one second
            // into the past, which spares the test from waiting.
            sql(QStringLiteral("UPDATE vt.invites SET expires_at = now() - interval '1 second' "
                               "WHERE token_hash = vt.invite_hash('%1')")
                    .arg(link.code));
        } else if (attempt == QLatin1String("voided")) {
            // Here the code being claimed was never used: it is the client's other code that made
            // a link. Having an accountant already is enough to refuse this one.
            const QString second = mint(link.client);
            QVERIFY(!claim(link.stranger, second).isEmpty());
        } else if (attempt == QLatin1String("eleventh")) {
            // The ten guesses end in 2 to 11. The first eight have 26 characters and are unknown,
            // the last two have 27; each is refused and counts as a failure. The claim made after
            // the loop uses the right code and is the eleventh attempt.
            for (int i = 0; i < 10; ++i)
                QCOMPARE(claim(claimer, QStringLiteral("23456789ABCDEFGHJKMNPQRST%1").arg(i + 2)), QString());
        } else if (attempt == QLatin1String("no token")) {
            args.clear();
        } else if (attempt == QLatin1String("extra field")) {
            args.insert(QStringLiteral("uid"), link.client);
        }
        // Reads claimer through a reference, so it counts for whoever the branches above settled
        // on. It is first called after the preparation, which leaves the ten earlier failures out
        // of the difference.
        const auto failures = [&] {
            return sql(QStringLiteral("SELECT count(*) FROM vt.claim_failures WHERE uid = '%1'").arg(claimer))
                .value(0)
                .toInt();
        };
        const int failedBefore = failures();
        auto conn = cluster().connect(m_db, claimer);
        const PgChatAnswer answer = pgChatCall(*conn, QStringLiteral("claimVantoroInvite"), args);
        QCOMPARE(answer.code, code);
        // The failures survive because a refusal is returned as JSON: an error raised by the
        // statement would have rolled the record back with it.
        QCOMPARE(failures() - failedBefore, counted ? 1 : 0);
        // Only open links count. A successful claim must leave exactly one, to the claimer; after
        // a refused one the client may still have the link that the stranger made.
        const QStringList threads = sql(
            QStringLiteral("SELECT accountant_uid FROM vt.threads WHERE client_uid = '%1' AND open").arg(link.client));
        if (code != QLatin1String("ok")) {
            // Nothing linked by this claim.
            QVERIFY(!threads.contains(claimer) || attempt == QLatin1String("twice") ||
                    attempt == QLatin1String("voided"));
            QVERIFY(answer.data.isEmpty());
            return;
        }
        // The claimer is told about the client: their uid, the display name from their document,
        // and the role the claimer now has.
        QCOMPARE(threads, QStringList{claimer});
        QCOMPARE(answer.data.value(QStringLiteral("partnerUid")).toString(), link.client);
        QCOMPARE(answer.data.value(QStringLiteral("partnerName")).toString(), QStringLiteral("Nome ") + link.client);
        QCOMPARE(answer.data.value(QStringLiteral("myRole")).toString(), QStringLiteral("commercialista"));
        const QString dm = answer.data.value(QStringLiteral("dmId")).toString();
        // Both user documents carry the link, the thread its participants.
        PgChatDesk client = desk(link.client);
        // Read through the client's own store, so it proves both that the server wrote the fields
        // and that the client may read them. The name is a copy of the accountant's display name.
        const DocumentSnapshot mine = vt_test::await(client.store->doc(QStringLiteral("users/") + link.client).get());
        QCOMPARE(mine.get(QStringLiteral("dmIdCommercialista")).toString(), dm);
        QCOMPARE(mine.get(QStringLiteral("commercialistaUid")).toString(), claimer);
        QCOMPARE(mine.get(QStringLiteral("commercialistaName")).toString(), QStringLiteral("Nome ") + claimer);
        const DocumentSnapshot thread = vt_test::await(client.store->doc(QStringLiteral("vantoro_dm/") + dm).get());
        // The client comes first and the accountant second; the comparison of lists depends on
        // that order.
        QCOMPARE(thread.get(QStringLiteral("participants")).toList(), (QVariantList{link.client, claimer}));
        QCOMPARE(thread.get(QStringLiteral("stato")).toString(), QStringLiteral("attivo"));
        PgChatDesk accountant = desk(claimer);
        const DocumentSnapshot theirs = vt_test::await(accountant.store->doc(QStringLiteral("users/") + claimer).get());
        // The accountant's side is a map keyed by the client's uid, with an entry for each client,
        // where the client's side has room for one accountant only.
        QCOMPARE(theirs.get(QStringLiteral("clienti"))
                     .toMap()
                     .value(link.client)
                     .toMap()
                     .value(QStringLiteral("dmId"))
                     .toString(),
                 dm);
    }

    // Two accountants claiming the same client's two codes at the same
    // moment: one link, the other told the client is taken.
    void simultaneousClaimsMakeOneLink()
    {
        PgChatLink link = newLink(false);
        // Two different codes of one client, so the invitations themselves do not compete and only
        // the client's single place is contested.
        const QString second = mint(link.client);
        auto first = cluster().connect(m_db, link.accountant);
        auto other = cluster().connect(m_db, link.stranger);
        const QByteArray claimSql =
            "SELECT vt.fn_claim_vantoro_invite(jsonb_build_object('token', $1::text)) ->> 'dmId'";
        // The statements write their answers through these pointers, so both results must outlive
        // the tasks that are awaited below.
        PgResult a;
        PgResult b;
        // Both statements are on the wire before either answer is read.
        auto ta = first->tryExec(claimSql, {PgParam::text(link.code)}, &a);
        auto tb = other->tryExec(claimSql, {PgParam::text(second)}, &b);
        const std::optional<PgFailure> fa = vt_test::await(std::move(ta));
        const std::optional<PgFailure> fb = vt_test::await(std::move(tb));
        QVERIFY2(!fa, fa ? qPrintable(fa->message) : "");
        QVERIFY2(!fb, fb ? qPrintable(fb->message) : "");
        // Losing is an expected refusal, so both statements succeed and the loser's dmId is NULL.
        // Adding the two flags requires exactly one loser without saying which, since either may
        // win.
        QCOMPARE(int(a.isNull(0, 0)) + int(b.isNull(0, 0)), 1);
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM vt.threads WHERE client_uid = '%1'").arg(link.client)),
                 QStringList{QStringLiteral("1")});
        // Compares whole tables, over every link made so far: a thread document without its row,
        // or a row without its document, would be a link left half made. A deleted client breaks
        // this balance, so the test for deletions has to come last.
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM vt.docs WHERE parent = 'vantoro_dm'")).value(0).toInt(),
                 sql(QStringLiteral("SELECT count(*) FROM vt.threads")).value(0).toInt());
    }

    void mintOutcomes_data()
    {
        QTest::addColumn<QVariantMap>("change"); // merged into valid arguments; a null value drops the key
        QTest::addColumn<int>("earlier");        // codes minted before, in the last day
        QTest::addColumn<QString>("code");
        QTest::newRow("valid") << QVariantMap() << 0 << "ok";
        QTest::newRow("with a phone") << QVariantMap{{"inviteePhone", "+39 02 1234567"}} << 0 << "ok";
        QTest::newRow("e-mail without a domain")
            << QVariantMap{{"inviteeEmail", "studio@vantoro"}} << 0 << "invalid-argument";
        QTest::newRow("blank name") << QVariantMap{{"inviteeName", "   "}} << 0 << "invalid-argument";
        QTest::newRow("phone with letters") << QVariantMap{{"inviteePhone", "chiamami"}} << 0 << "invalid-argument";
        QTest::newRow("another role") << QVariantMap{{"role", "cliente"}} << 0 << "invalid-argument";
        QTest::newRow("unexpected field") << QVariantMap{{"mintUid", "altro"}} << 0 << "invalid-argument";
        // The number counts the codes that exist before the call under test. With 19 the call
        // makes the twentieth and passes; with 20 it is the twenty-first and is refused.
        QTest::newRow("twentieth of the day") << QVariantMap() << 19 << "ok";
        QTest::newRow("twenty-first of the day") << QVariantMap() << 20 << "resource-exhausted";
    }
    void mintOutcomes()
    {
        QFETCH(QVariantMap, change);
        QFETCH(int, earlier);
        QFETCH(QString, code);
        PgChatLink link = newLink(false);
        // For 19 earlier codes the loop mints 18, as newLink has made the first. The rows with 0
        // do have that one code already, which is far from the limit.
        for (int i = 1; i < earlier; ++i) // newLink minted one already
            mint(link.client);
        QVariantMap args = pgChatInviteArgs();
        // A key already present is replaced and a new one is added, which is how the unexpected
        // field gets in.
        for (auto it = change.cbegin(); it != change.cend(); ++it)
            args.insert(it.key(), it.value());
        auto conn = cluster().connect(m_db, link.client);
        const int before = sql(QStringLiteral("SELECT count(*) FROM vt.invites")).value(0).toInt();
        const PgChatAnswer answer = pgChatCall(*conn, QStringLiteral("mintVantoroInvite"), args);
        QCOMPARE(answer.code, code);
        const int after = sql(QStringLiteral("SELECT count(*) FROM vt.invites")).value(0).toInt();
        // The count covers the whole table, which works because nothing else mints between the two
        // readings. A refused call must not leave an invitation behind.
        QCOMPARE(after - before, code == QLatin1String("ok") ? 1 : 0);
        if (code != QLatin1String("ok"))
            return;
        const QString token = answer.data.value(QStringLiteral("token")).toString();
        // The alphabet leaves out 0, 1, I, L and O, which are easily mistaken for one another when
        // a code is copied by hand.
        QVERIFY2(QRegularExpression(QStringLiteral("^[23456789ABCDEFGHJKMNPQRSTUVWXYZ]{26}$")).match(token).hasMatch(),
                 qPrintable(token));
        // The invitation lasts seven days. Two minutes of slack cover the difference between the
        // two clocks and the time the call takes.
        const QDateTime expires =
            QDateTime::fromString(answer.data.value(QStringLiteral("expiresAt")).toString(), Qt::ISODateWithMs);
        QVERIFY(qAbs(expires.secsTo(QDateTime::currentDateTimeUtc().addDays(7))) < 120);
        // Only the code's hash is kept, under the caller's uid.
        QCOMPARE(sql(QStringLiteral("SELECT inviter_uid FROM vt.invites WHERE token_hash = "
                                    "sha256(convert_to('%1', 'UTF8'))")
                         .arg(token)),
                 QStringList{link.client});
    }

    // The functions that act with the owner's rights are the accounts' only
    // way to the link, and cannot be steered through the search path.
    void privilegedFunctionsAreFenced()
    {
        // prosecdef marks functions that run with their owner's rights. PostgreSQL lets everyone
        // execute a new function unless that is revoked, so a function added later without the
        // revoke is listed here by name.
        const QStringList open = sql(QStringLiteral(
            "SELECT p.proname FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
            "WHERE n.nspname = 'vt' AND p.prosecdef AND has_function_privilege('public', p.oid, 'EXECUTE')"));
        QVERIFY2(open.isEmpty(), qPrintable(open.join(QLatin1Char(' '))));
        // The setting must match this text exactly. pg_temp is named last because PostgreSQL
        // otherwise searches it first, and a caller's temporary table could stand in for a real
        // one. A function with no settings has a null proconfig, which coalesce turns into "not
        // pinned" so that it is listed as well.
        const QStringList unpinned =
            sql(QStringLiteral("SELECT p.proname FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
                               "WHERE n.nspname = 'vt' AND p.prosecdef "
                               "AND NOT coalesce('search_path=pg_catalog, pg_temp' = ANY (p.proconfig), false)"));
        QVERIFY2(unpinned.isEmpty(), qPrintable(unpinned.join(QLatin1Char(' '))));
        // Before sign-in nobody links anything.
        auto anon = PgConnection::open({{"host", cluster().socketDir().toLocal8Bit()},
                                        {"dbname", m_db.toUtf8()},
                                        {"user", PgTestCluster::signUpRole(m_db).toUtf8()},
                                        {"password", PgTestCluster::signUpKey().toUtf8()}});
        // The arguments are empty on purpose: a claim that got as far as running would complain of
        // a missing token with invalid-argument, so permission-denied shows that the refusal comes
        // earlier.
        for (const QString &callable : {QStringLiteral("mintVantoroInvite"), QStringLiteral("claimVantoroInvite"),
                                        QStringLiteral("rimuoviCommercialista")})
            QCOMPARE(pgChatCall(*anon, callable, {}).code, QStringLiteral("permission-denied"));
    }

    // Who hears a thread's commits: the two parties while linked, the client
    // alone afterwards, never a stranger; and what they hear holds no data.
    void notificationsReachTheReadersOnly()
    {
        PgChatLink link = newLink();
        // One account's listening connection together with everything it has heard since the list
        // was last cleared.
        struct Ear {
            std::shared_ptr<PgConnection> conn;
            QList<QByteArray> payloads;
        };
        std::map<QString, std::unique_ptr<Ear>> ears;
        for (const QString &uid : {link.client, link.accountant, link.stranger}) {
            // The slot below keeps a bare pointer to the Ear. Moving the unique_ptr into the map
            // does not move the Ear itself, so the pointer stays good as long as the map lives.
            auto ear = std::make_unique<Ear>();
            ear->conn = cluster().connect(m_db, uid);
            Ear *e = ear.get();
            QObject::connect(e->conn.get(), &PgConnection::notified, e->conn.get(),
                             [e](const QString &, const QByteArray &payload) { e->payloads.append(payload); });
            // The server says which channels belong to the account, as it would for a real
            // desktop. LISTEN takes no parameters, so each name is quoted as an identifier.
            const PgResult channels = vt_test::await(e->conn->exec("SELECT channel FROM vt.my_channels()"));
            for (qsizetype i = 0; i < channels.rows.size(); ++i)
                vt_test::await(
                    e->conn->exec("LISTEN " + e->conn->quoteIdentifier(QString::fromUtf8(channels.value(int(i), 0)))));
            ears[uid] = std::move(ear);
        }
        // That nobody was told cannot be waited for. PostgreSQL delivers pending notifications to
        // a session around its next statement, so one round trip per connection brings in whatever
        // was sent, and processEvents lets the slots run. Only then does an empty list mean
        // anything.
        const auto settle = [&] {
            for (auto &[uid, ear] : ears)
                vt_test::await(ear->conn->exec("SELECT 1"));
            QCoreApplication::processEvents();
        };
        // Looks for a payload whose end is true. Waiting for it, rather than for any payload,
        // keeps the checks from running on a commit only partly heard.
        const auto ended = [](const Ear &e) {
            for (const QByteArray &p : e.payloads)
                if (QJsonDocument::fromJson(p).object().value(QStringLiteral("end")).toBool())
                    return true;
            return false;
        };

        // The message is written from a separate connection, so the accountant's ear has to be
        // told about it like anyone else's.
        PgChatDesk accountant = desk(link.accountant);
        vt_test::await(accountant.store->doc(link.threadPath() + QStringLiteral("/messages/m2"))
                           .set(pgChatMessage(link.accountant)));
        QTRY_VERIFY(ended(*ears[link.client]));
        QTRY_VERIFY(ended(*ears[link.accountant]));
        settle();
        QVERIFY(ears[link.stranger]->payloads.isEmpty());
        for (auto &[uid, ear] : ears) {
            for (const QByteArray &p : ear->payloads) {
                QVERIFY2(!p.contains("Buongiorno"), p.constData());
                const QStringList keys = QJsonDocument::fromJson(p).object().keys();
                // Whatever remains after the known keys are taken out is a key that should not
                // travel, so a payload that gained a field would fail here by showing itself.
                QVERIFY2(QSet<QString>(keys.begin(), keys.end())
                             .subtract({QStringLiteral("x"), QStringLiteral("p"), QStringLiteral("n"),
                                        QStringLiteral("v"), QStringLiteral("end")})
                             .isEmpty(),
                         p.constData());
            }
            // Emptied so that the next wait cannot be satisfied by the payloads of this commit.
            ear->payloads.clear();
        }

        // The removal itself reaches the accountant, so their reads fail at once.
        PgChatDesk client = desk(link.client);
        QCOMPARE(pgChatCall(*client.conn, QStringLiteral("rimuoviCommercialista"), {}).code, QStringLiteral("ok"));
        QTRY_VERIFY(ended(*ears[link.accountant]));
        QTRY_VERIFY(ended(*ears[link.client]));
        // Everything sent for the removal has to arrive before the lists are cleared. A late
        // payload would otherwise be counted against the accountant in the last step.
        settle();
        for (auto &[uid, ear] : ears)
            ear->payloads.clear();

        // Afterwards the client's read mark reaches the client alone.
        vt_test::await(client.store->doc(link.messagePath())
                           .update({{QStringLiteral("readBy"), FieldValue::arrayUnion({link.client})}}));
        QTRY_VERIFY(ended(*ears[link.client]));
        settle();
        QVERIFY(ears[link.accountant]->payloads.isEmpty());
        QVERIFY(ears[link.stranger]->payloads.isEmpty());
    }

    // Desktops signed in before the link was made follow the thread live,
    // with no new channel to learn; the removed accountant's streams stop
    // the moment the client removes the link.
    void liveQueriesFollowTheLink()
    {
        PgChatLink link = newLink(false);
        // All three sign in before the code is claimed, and that order is the point of the test:
        // their channels were learned when no thread existed yet.
        PgChatDesk client = desk(link.client);
        PgChatDesk accountant = desk(link.accountant);
        PgChatDesk stranger = desk(link.stranger);
        link.dm = claim(link.accountant, link.code);
        QVERIFY(!link.dm.isEmpty());

        // The link is captured by reference and its path worked out at each call, so the claim
        // must come first; with an empty dm the path would lead to no thread.
        const auto messages = [&link](PgChatDesk &d) {
            return d.store->doc(link.threadPath())
                .collection(QStringLiteral("messages"))
                .orderBy(QStringLiteral("createdAt"))
                .snapshots();
        };
        StreamRecorder<QuerySnapshot> clientSees(messages(client));
        StreamRecorder<QuerySnapshot> accountantSees(messages(accountant));
        // A stream on the stranger's own notes serves as a control. It must give its first
        // snapshot and then neither change nor fail, whatever happens in the thread, while the
        // second stream is refused from the start.
        StreamRecorder<QuerySnapshot> strangerSees(
            stranger.store->collection(QStringLiteral("users/") + link.stranger + QStringLiteral("/note")).snapshots());
        StreamRecorder<QuerySnapshot> strangerPeeks(messages(stranger));
        // Each stream's first, empty snapshot is awaited before anything is written. The counts of
        // 2 and 3 below would be uncertain if the first write could fall into the first snapshot.
        QTRY_COMPARE(clientSees.count(), 1);
        QTRY_COMPARE(accountantSees.count(), 1);
        QTRY_COMPARE(strangerSees.count(), 1);
        QTRY_COMPARE(strangerPeeks.errors, QStringList{QStringLiteral("permission-denied")});

        // Sent as the App sends: the message and the thread's preview in one batch.
        WriteBatch batch = accountant.store->batch();
        // The id is m1 so that messagePath() leads to it later; newLink(false) has put no message
        // there.
        batch.set(accountant.store->doc(link.threadPath() + QStringLiteral("/messages/m1")),
                  pgChatMessage(link.accountant));
        batch.set(accountant.store->doc(link.threadPath()),
                  {{QStringLiteral("lastMessageAt"), FieldValue::serverTimestamp()},
                   {QStringLiteral("lastMessagePreview"), QStringLiteral("Buongiorno")},
                   {QStringLiteral("lastSenderUid"), link.accountant}},
                  SetOptions::mergeAll());
        vt_test::await(batch.commit());
        // The batch writes two documents, but only one is in this query, and each party gets
        // exactly one new snapshot.
        QTRY_COMPARE(clientSees.count(), 2);
        QTRY_COMPARE(accountantSees.count(), 2);
        QCOMPARE(clientSees.last().docs.size(), 1);
        QCOMPARE(clientSees.last().docs.first().get(QStringLiteral("text")).toString(), QStringLiteral("Buongiorno"));

        QCOMPARE(pgChatCall(*client.conn, QStringLiteral("rimuoviCommercialista"), {}).code, QStringLiteral("ok"));
        // The stream ends with an error and not just with silence, so the accountant's desktop
        // learns that it may no longer read the thread.
        QTRY_COMPARE(accountantSees.errors, QStringList{QStringLiteral("permission-denied")});

        vt_test::await(client.store->doc(link.messagePath())
                           .update({{QStringLiteral("readBy"), FieldValue::arrayUnion({link.client})}}));
        // The third snapshot goes to the client alone. The union adds the new reader at the end,
        // after the accountant who wrote the message, hence the order of the list.
        QTRY_COMPARE(clientSees.count(), 3);
        QCOMPARE(clientSees.last().docs.first().get(QStringLiteral("readBy")).toList(),
                 (QVariantList{link.accountant, link.client}));
        // Gives stray snapshots a chance to arrive before the checks that nothing more came: the
        // accountant stays at 2 and the stranger at 1.
        StreamRecorder<QuerySnapshot>::settle();
        QVERIFY(clientSees.errors.isEmpty());
        QCOMPARE(accountantSees.count(), 2);
        QCOMPARE(strangerSees.count(), 1);
        QVERIFY(strangerSees.errors.isEmpty());
    }

    // An account whose message is the last of a thread deletes itself: the
    // deletion goes through from either side, and what the other party
    // keeps shows no last message of the deleted account. (Last of the
    // class: a deleted client's thread row outlives its document.)
    void deletionLeavesNoLastMessageOfTheAccount_data()
    {
        QTest::addColumn<PgChatWho>("deleter");
        QTest::newRow("the accountant wrote last and deletes") << PgChatWho::accountant;
        QTest::newRow("the client wrote last and deletes") << PgChatWho::client;
    }
    void deletionLeavesNoLastMessageOfTheAccount()
    {
        QFETCH(PgChatWho, deleter);
        const PgChatLink link = newLink();
        const QString me = deleter == PgChatWho::client ? link.client : link.accountant;
        PgChatDesk d = desk(me);
        const DocumentReference thread = d.store->doc(link.threadPath());
        WriteBatch b = d.store->batch();
        // Sent with its preview, so the thread's last-message fields name the account that is
        // about to go. newLink alone leaves them unset, and there would be nothing to clear.
        b.set(thread.collection(QStringLiteral("messages")).doc(), pgChatMessage(me));
        b.set(thread,
              {{QStringLiteral("lastMessageAt"), FieldValue::serverTimestamp()},
               {QStringLiteral("lastMessagePreview"), QStringLiteral("Buongiorno")},
               {QStringLiteral("lastSenderUid"), me}},
              SetOptions::mergeAll());
        QCOMPARE(pgChatCode(b.commit()), QStringLiteral("ok"));

        PgResult r;
        const std::optional<PgFailure> failure =
            vt_test::await(d.conn->tryExec("SELECT vt.fn_delete_my_account(NULL)", {}, &r));
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        // The function answers a JSON null, which arrives as the text null; a SQL NULL would not
        // give this text.
        QCOMPARE(r.value(0, 0), QByteArray("null"));

        const QString left = docText(QStringLiteral("vantoro_dm"), link.dm);
        // The thread goes with the client, so nothing is left to inspect. When the accountant is
        // deleted the client keeps it, and the rest of the test looks at what it still says.
        if (deleter == PgChatWho::client) {
            QVERIFY(left.isEmpty());
            return;
        }
        // The client keeps the closed thread and reads it, with no last message.
        for (const char *field : {"lastMessageAt", "lastMessagePreview", "lastSenderUid"})
            QVERIFY2(!left.contains(QLatin1String(field)), qPrintable(left));
        // After arg the pattern is the accountant's uid between two percent signs, so the uid is
        // searched for anywhere in the data, as sender, reader or participant. The tenant limits
        // the search to this thread.
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM vt.docs WHERE tenant = '%1' AND data::text LIKE '%%2%'")
                         .arg(link.dm, link.accountant))
                     .value(0),
                 QStringLiteral("0"));
        // A separate login for the client, read through the engine: stored rows alone would not
        // show that the client can still open the thread.
        PgChatDesk c = desk(link.client);
        const DocumentSnapshot kept = vt_test::await(c.store->doc(link.threadPath()).get());
        QVERIFY(kept.exists());
    }
};

VT_TEST(PgChatTest)
#include "tst_pg_chat.moc"
