// The rules of the chat threads as the three parties meet them through the
// App's store and the link callables, while linked and after the link is
// removed: one table, each row on a fresh store.
#include "conti_fixture.h"
#include "test_registry.h"

#include "platform.h"
#include "store/document_store.h"
#include "test_await.h"

#include <QTest>

#include <functional>

namespace {

using vt_test::ContiFixture;
using vt_test::Conto;

// Checks who may do what on a chat thread by running named operations as each of three parties,
// before and after the link is removed. righe() turns six expected codes into six table rows, and
// operations() prepares the store, signs the party in, looks the operation up by name in
// operazioniDm() and compares the code it returns. The operation's name is what joins the two
// tables, so it must be spelled the same in both. A separate test follows live streams across the
// removal, which the one-shot operations cannot show.
enum class ChiDm { cliente, commercialista, estraneo };

// Returns the fixture's own object, not a copy: the removal operation tells the client from the
// others by comparing addresses.
Conto &contoDi(ContiFixture &f, ChiDm chi)
{
    switch (chi) {
    case ChiDm::cliente:
        return f.cliente;
    case ChiDm::commercialista:
        return f.commercialista;
    // The outsider leaves the switch and is served by the final return, so each path returns an
    // account. Leaving out a default case lets the compiler warn when a new party is added without
    // a case.
    case ChiDm::estraneo:
        break;
    }
    return f.estraneo;
}

// The other party of the link for the client and the accountant; the client
// for the outsider.
const Conto &altroDi(ContiFixture &f, ChiDm chi)
{
    return chi == ChiDm::cliente ? f.commercialista : f.cliente;
}

// The well-formed message that the other cases start from, each changing one field of it. The
// attachment keys are present with a null value instead of being absent, the date is left to the
// server, and the sender is the one reader.
QVariantMap messaggioValido(const QString &uid)
{
    return {{QStringLiteral("senderUid"), uid},
            {QStringLiteral("senderName"), QStringLiteral("Io")},
            {QStringLiteral("text"), QStringLiteral("Buongiorno")},
            {QStringLiteral("attachmentUrl"), QVariant::fromValue(nullptr)},
            {QStringLiteral("attachmentName"), QVariant::fromValue(nullptr)},
            {QStringLiteral("createdAt"), FieldValue::serverTimestamp()},
            {QStringLiteral("readBy"), QVariantList{uid}}};
}

// Brings reads, writes and commits, whose tasks carry different result types, down to one string:
// ok or the error code. The task is moved on because a QCoro task cannot be copied.
template <typename T>
QString codiceStore(QCoro::Task<T> task)
{
    return vt_test::codeOf(std::move(task));
}

// What an operation may work with in one row. It holds references into the fixture, so it must not
// outlive the row that built it.
struct ContestoRegola {
    ContiFixture &f;
    // The account signed in for this row. It has to be the fixture's own member, because its
    // address is compared with that of the client.
    Conto &io;
    const Conto &altro;
    DocumentReference thread;
    DocumentReference messaggio; // written by the accountant while linked
};

using OperazioneDm = std::function<QString(ContestoRegola &)>;

// Writes a valid message after cambia has altered it, under a new id each time because doc() is
// called without one. cambia runs before this returns, so the lambdas can capture the context by
// reference.
QString creaMessaggio(ContestoRegola &c, const std::function<void(QVariantMap &)> &cambia)
{
    QVariantMap m = messaggioValido(c.io.uid);
    cambia(m);
    return codiceStore(c.thread.collection(QStringLiteral("messages")).doc().set(m));
}

// Merging touches just the given keys. A plain set would replace the document, and the rule for a
// single field could not be tried on its own.
QString mergeThread(ContestoRegola &c, const QVariantMap &campi)
{
    return codiceStore(c.thread.set(campi, SetOptions::mergeAll()));
}

// Built once on first use and shared by all rows, so the operations keep no state of their own and
// take everything from the context passed in. Each returns the code of its last step.
QMap<QString, OperazioneDm> &operazioniDm()
{
    static QMap<QString, OperazioneDm> ops{
        {QStringLiteral("read the thread"), [](ContestoRegola &c) { return codiceStore(c.thread.get()); }},
        {QStringLiteral("read the messages"),
         [](ContestoRegola &c) { return codiceStore(c.thread.collection(QStringLiteral("messages")).get()); }},
        {QStringLiteral("read one message"), [](ContestoRegola &c) { return codiceStore(c.messaggio.get()); }},
        {QStringLiteral("list every thread"),
         [](ContestoRegola &) {
             // Asks for the collection without any filter. It is refused even to the client, who
             // can read his own thread, since such a query reaches beyond the threads he takes
             // part in.
             return codiceStore(Platform::store().collection(QStringLiteral("vantoro_dm")).get());
         }},
        {QStringLiteral("send a message with its preview"),
         [](ContestoRegola &c) {
             // Message and preview go in one commit, so they are accepted or refused together. The
             // preview repeats the text of messaggioValido(), and the last sender is the account
             // signed in.
             WriteBatch b = Platform::store().batch();
             b.set(c.thread.collection(QStringLiteral("messages")).doc(), messaggioValido(c.io.uid));
             b.set(c.thread,
                   {{QStringLiteral("lastMessageAt"), FieldValue::serverTimestamp()},
                    {QStringLiteral("lastMessagePreview"), QStringLiteral("Buongiorno")},
                    {QStringLiteral("lastSenderUid"), c.io.uid}},
                   SetOptions::mergeAll());
             return codiceStore(b.commit());
         }},
        {QStringLiteral("send a message with another preview"),
         [](ContestoRegola &c) {
             // The same batch with one difference: the preview says Fattura pagata while the
             // message says Buongiorno. The mismatch must sink the whole commit, for both parties
             // too.
             WriteBatch b = Platform::store().batch();
             b.set(c.thread.collection(QStringLiteral("messages")).doc(), messaggioValido(c.io.uid));
             b.set(c.thread,
                   {{QStringLiteral("lastMessageAt"), FieldValue::serverTimestamp()},
                    {QStringLiteral("lastMessagePreview"), QStringLiteral("Fattura pagata")},
                    {QStringLiteral("lastSenderUid"), c.io.uid}},
                   SetOptions::mergeAll());
             return codiceStore(b.commit());
         }},
        {QStringLiteral("message in another's name"),
         [](ContestoRegola &c) {
             return creaMessaggio(c, [&c](QVariantMap &m) { m[QStringLiteral("senderUid")] = c.altro.uid; });
         }},
        {QStringLiteral("message read by another"),
         [](ContestoRegola &c) {
             // Replaces the list instead of adding to it, so the sender is missing from the
             // readers of his own message.
             return creaMessaggio(c, [&c](QVariantMap &m) { m[QStringLiteral("readBy")] = QVariantList{c.altro.uid}; });
         }},
        {QStringLiteral("message read by nobody"),
         [](ContestoRegola &c) {
             return creaMessaggio(c, [](QVariantMap &m) { m[QStringLiteral("readBy")] = QVariantList(); });
         }},
        {QStringLiteral("message of blanks"),
         [](ContestoRegola &c) {
             // Three spaces: the text is not empty, so a check on length alone would let it
             // through.
             return creaMessaggio(c, [](QVariantMap &m) { m[QStringLiteral("text")] = QStringLiteral("   "); });
         }},
        {QStringLiteral("message past the cap"),
         [](ContestoRegola &c) {
             // The text is made of plain letters, so its length is the one thing that can be held
             // against it.
             return creaMessaggio(c,
                                  [](QVariantMap &m) { m[QStringLiteral("text")] = QString(4001, QLatin1Char('a')); });
         }},
        {QStringLiteral("message with an attachment"),
         [](ContestoRegola &c) {
             return creaMessaggio(
                 c, [](QVariantMap &m) { m[QStringLiteral("attachmentUrl")] = QStringLiteral("https://x.it/a.pdf"); });
         }},
        {QStringLiteral("message with an extra field"),
         [](ContestoRegola &c) {
             // The message is valid apart from one key too many, which shows that the set of
             // allowed fields is closed.
             return creaMessaggio(c, [](QVariantMap &m) { m[QStringLiteral("pinned")] = true; });
         }},
        {QStringLiteral("message with its own date"),
         [](ContestoRegola &c) {
             // A date chosen by the sender, years ahead, in place of the server's timestamp;
             // accepting it would let a message place itself anywhere in the thread.
             return creaMessaggio(
                 c, [](QVariantMap &m) { m[QStringLiteral("createdAt")] = QDateTime(QDate(2030, 1, 1), QTime(0, 0)); });
         }},
        {QStringLiteral("mark read for oneself"),
         [](ContestoRegola &c) {
             // arrayUnion adds the uid only if it is not there yet. The seeded message already
             // lists the accountant, so his own row changes nothing and still has to give ok,
             // while the client's adds a second reader.
             return codiceStore(c.messaggio.update({{QStringLiteral("readBy"), FieldValue::arrayUnion({c.io.uid})}}));
         }},
        {QStringLiteral("mark read for another"),
         [](ContestoRegola &c) {
             // When the outsider runs this, the uid is his own, and the answer is still a refusal
             // because he has no part in the thread.
             return codiceStore(
                 c.messaggio.update({{QStringLiteral("readBy"), FieldValue::arrayUnion({c.f.estraneo.uid})}}));
         }},
        {QStringLiteral("edit a message's text"),
         [](ContestoRegola &c) {
             // The message was written by the accountant, so his row shows that not even the
             // author may change a text once sent.
             return codiceStore(c.messaggio.update({{QStringLiteral("text"), QStringLiteral("cambiato")}}));
         }},
        {QStringLiteral("delete a message"), [](ContestoRegola &c) { return codiceStore(c.messaggio.remove()); }},
        {QStringLiteral("merge the last-message fields"),
         [](ContestoRegola &c) {
             // The three fields are right in themselves, but no message is written with them. A
             // preview may change only along with its message, so this is refused to both parties.
             return mergeThread(c, {{QStringLiteral("lastMessageAt"), FieldValue::serverTimestamp()},
                                    {QStringLiteral("lastMessagePreview"), QStringLiteral("ciao")},
                                    {QStringLiteral("lastSenderUid"), c.io.uid}});
         }},
        {QStringLiteral("merge another as last sender"),
         [](ContestoRegola &c) {
             return mergeThread(c, {{QStringLiteral("lastMessageAt"), FieldValue::serverTimestamp()},
                                    {QStringLiteral("lastMessagePreview"), QStringLiteral("ciao")},
                                    {QStringLiteral("lastSenderUid"), c.altro.uid}});
         }},
        {QStringLiteral("merge the participants"),
         [](ContestoRegola &c) {
             // A merge replaces a list as a whole, so this would drop the other party and let the
             // outsider into the thread.
             return mergeThread(c, {{QStringLiteral("participants"), QVariantList{c.io.uid, c.f.estraneo.uid}}});
         }},
        {QStringLiteral("merge the state"),
         [](ContestoRegola &c) {
             return mergeThread(c, {{QStringLiteral("stato"), QStringLiteral("riaperto")}});
         }},
        {QStringLiteral("create a thread"),
         [](ContestoRegola &c) {
             // The fixed id lets operations() check afterwards that a refused creation left no
             // document behind.
             return codiceStore(Platform::store()
                                    .doc(QStringLiteral("vantoro_dm/nuovo"))
                                    .set({{QStringLiteral("participants"), QVariantList{c.io.uid}},
                                          {QStringLiteral("stato"), QStringLiteral("attivo")}}));
         }},
        {QStringLiteral("delete the thread"), [](ContestoRegola &c) { return codiceStore(c.thread.remove()); }},
        {QStringLiteral("write own link fields"),
         [](ContestoRegola &c) {
             // Even on one's own user document the link field is closed to direct writes: the link
             // is made and undone through the callables.
             return codiceStore(Platform::store()
                                    .doc(QStringLiteral("users/") + c.io.uid)
                                    .set({{QStringLiteral("commercialistaUid"), c.io.uid}}, SetOptions::mergeAll()));
         }},
        {QStringLiteral("read the other party's data"),
         [](ContestoRegola &c) {
             return codiceStore(Platform::store().doc(QStringLiteral("users/") + c.altro.uid).get());
         }},
        {QStringLiteral("mint an invitation"),
         [](ContestoRegola &c) {
             return c.f.esito(c.io, QStringLiteral("mintVantoroInvite"),
                              {{QStringLiteral("inviteeName"), QStringLiteral("Studio Verdi")},
                               {QStringLiteral("inviteeEmail"), QStringLiteral("verdi@studio.it")},
                               {QStringLiteral("role"), QStringLiteral("commercialista")}});
         }},
        {QStringLiteral("claim the used code"),
         [](ContestoRegola &c) {
             // Tries again the code that made the fixture's link. It stays used after the removal
             // as well, so nobody can restore the link with it.
             return c.f.esito(c.io, QStringLiteral("claimVantoroInvite"), {{QStringLiteral("token"), c.f.codice}});
         }},
        {QStringLiteral("remove the link"),
         [](ContestoRegola &c) {
             QVariantMap dati;
             // The client removes his own accountant and need not say whose link is meant. The
             // other two have to name the client, and the outsider, who names him too, is refused
             // for not being part of the link.
             if (&c.io != &c.f.cliente)
                 dati.insert(QStringLiteral("clienteUid"), c.f.cliente.uid);
             return c.f.esito(c.io, QStringLiteral("rimuoviCommercialista"), dati);
         }},
    };
    return ops;
}

} // namespace

// Lets the enum travel in a QVariant, as the test table's columns require. The macro has to stand
// at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(ChiDm)

class RegoleDmTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ContiFixture> m_f;

    // One row per party and phase: client, accountant, outsider while
    // linked, then the same after the removal.
    static void righe(const char *op, const QStringList &attesi)
    {
        // The order here fixes the order of the expected codes within each phase: client,
        // accountant, outsider.
        const QList<std::pair<ChiDm, const char *>> chi{
            {ChiDm::cliente, "client"}, {ChiDm::commercialista, "accountant"}, {ChiDm::estraneo, "outsider"}};
        // The list must hold exactly six codes, the first three for the linked phase. The
        // accountant after the removal is phase 1, party 1, so index 1 * 3 + 1 = 4, which for
        // reading the thread is a refusal.
        for (int fase = 0; fase < 2; ++fase)
            for (int i = 0; i < 3; ++i)
                QTest::addRow("%s, %s, %s", op, chi.at(i).second, fase ? "after removal" : "linked")
                    << QString::fromLatin1(op) << chi.at(i).first << bool(fase) << attesi.at(fase * 3 + i);
    }

private slots:
    // Runs before each row, not once per function, so a row that removes the link or writes a
    // message cannot affect the next one. The default fixture starts with the link already in
    // place.
    void init() { m_f = std::make_unique<ContiFixture>(); }
    void cleanup() { m_f.reset(); }

    void operations_data()
    {
        // The column names must match the variables fetched in operations(), since QFETCH looks
        // them up by name.
        QTest::addColumn<QString>("op");
        QTest::addColumn<ChiDm>("chi");
        QTest::addColumn<bool>("rimosso");
        QTest::addColumn<QString>("atteso");
        const QString ok = QStringLiteral("ok");
        const QString no = QStringLiteral("permission-denied");
        // Readers: both parties while linked; the client alone afterwards.
        for (const char *op : {"read the thread", "read the messages", "read one message"})
            righe(op, {ok, ok, no, ok, no, no});
        righe("list every thread", {no, no, no, no, no, no});
        // Writers: both parties while linked; nobody in a closed thread.
        righe("send a message with its preview", {ok, ok, no, no, no, no});
        // The preview shows the message written with it, never a text of its own.
        for (const char *op : {"message in another's name",
                               "merge the last-message fields",
                               "send a message with another preview",
                               "message read by another",
                               "message read by nobody",
                               "message of blanks",
                               "message past the cap",
                               "message with an attachment",
                               "message with an extra field",
                               "message with its own date",
                               "mark read for another",
                               "edit a message's text",
                               "delete a message",
                               "merge another as last sender",
                               "merge the participants",
                               "merge the state",
                               "create a thread",
                               "delete the thread",
                               "write own link fields",
                               "read the other party's data"})
            righe(op, {no, no, no, no, no, no});
        // The client keeps marking the old thread read.
        righe("mark read for oneself", {ok, ok, no, ok, no, no});
        // The link itself, through the backend.
        righe("mint an invitation", {"failed-precondition", ok, ok, ok, ok, ok});
        // The removal changes nothing here. The client is turned away for a reason of his own in
        // both phases, and the others are told that the code has been used.
        righe("claim the used code", {"failed-precondition", "already-exists", "already-exists", "failed-precondition",
                                      "already-exists", "already-exists"});
        // Once the link is gone, a second removal reports not-found to all three, the client
        // included, instead of passing silently.
        righe("remove the link", {ok, ok, no, "not-found", "not-found", "not-found"});
    }
    void operations()
    {
        QFETCH(QString, op);
        QFETCH(ChiDm, chi);
        QFETCH(bool, rimosso);
        QFETCH(QString, atteso);
        ContiFixture &f = *m_f;
        const QString percorsoMsg = QStringLiteral("vantoro_dm/%1/messages/m1").arg(f.dmId);
        // Put into the fixture's store before any removal, so the rows of the second phase find a
        // message from the time of the link. The accountant is the sender and so far the one
        // reader.
        f.fx.store.put(percorsoMsg, {{QStringLiteral("senderUid"), f.commercialista.uid},
                                     {QStringLiteral("text"), QStringLiteral("Ciao!")},
                                     {QStringLiteral("createdAt"), QDateTime(QDate(2026, 1, 10), QTime(9, 0))},
                                     {QStringLiteral("readBy"), QVariantList{f.commercialista.uid}}});
        // The client does the removing whichever party the row is about, and before that party
        // signs in.
        if (rimosso)
            QCOMPARE(f.esito(f.cliente, QStringLiteral("rimuoviCommercialista")), QStringLiteral("ok"));
        Conto &io = contoDi(f, chi);
        f.entra(io);
        // Read after the removal, which may itself change the thread, so the comparison below
        // measures the tested operation alone. It goes through the fixture's store, because the
        // signed-in party may not be allowed to read it.
        const QVariantMap threadPrima = f.fx.store.read(QStringLiteral("vantoro_dm/") + f.dmId).data();
        ContestoRegola c{f, io, altroDi(f, chi), Platform::store().doc(QStringLiteral("vantoro_dm/") + f.dmId),
                         Platform::store().doc(percorsoMsg)};
        // An operation name missing from the map would give an empty function, and calling that
        // throws std::bad_function_call.
        QCOMPARE(operazioniDm().value(op)(c), atteso);
        if (atteso == QLatin1String("permission-denied") && !op.startsWith(QLatin1String("read")) &&
            op != QLatin1String("remove the link")) {
            // A refused write leaves everything as it was.
            QCOMPARE(f.fx.store.read(QStringLiteral("vantoro_dm/") + f.dmId).data(), threadPrima);
            // Compared with the seeded text, which catches an edit as well as a deletion, since a
            // deleted message would have no text.
            QCOMPARE(f.fx.store.read(percorsoMsg).get(QStringLiteral("text")), QVariant(QStringLiteral("Ciao!")));
            QVERIFY(!f.fx.store.read(QStringLiteral("vantoro_dm/nuovo")).exists());
        }
    }

    // The accountant's open chat stops the moment the client removes the
    // link, not at the next message.
    void removedAccountantsStreamsStop()
    {
        // Both streams are opened as the accountant and stay open while the client removes the
        // link, so what ends them is the loss of access and not a new sign-in or a new query.
        ContiFixture &f = *m_f;
        f.entra(f.commercialista);
        const DocumentReference thread = Platform::store().doc(QStringLiteral("vantoro_dm/") + f.dmId);
        StreamRecorder<QuerySnapshot> messaggi(thread.collection(QStringLiteral("messages")).snapshots());
        StreamRecorder<DocumentSnapshot> documento(thread.snapshots());
        messaggi.settle();
        // The first snapshot arrives without an error. This shows that the stream was working
        // before the removal, otherwise the refusal below would prove nothing.
        QCOMPARE(messaggi.count(), 1);
        QVERIFY(messaggi.errors.isEmpty());

        // From the client's own machine.
        QCOMPARE(f.esito(f.cliente, QStringLiteral("rimuoviCommercialista")), QStringLiteral("ok"));
        messaggi.settle();
        // Comparing the whole list asks for exactly one error, so a stream that kept retrying and
        // failing would not pass.
        QCOMPARE(messaggi.errors, QStringList{QStringLiteral("permission-denied")});
        // The stream also finishes after its error, so a listener is not left waiting for more
        // messages.
        QCOMPARE(messaggi.done, 1);
        QCOMPARE(documento.errors, QStringList{QStringLiteral("permission-denied")});
        QCOMPARE(documento.done, 1);

        // The client still follows the thread.
        f.entra(f.cliente);
        // The same reference now serves the client, and the new subscription is made after he has
        // signed in.
        StreamRecorder<QuerySnapshot> cliente(thread.collection(QStringLiteral("messages")).snapshots());
        cliente.settle();
        QCOMPARE(cliente.count(), 1);
        QVERIFY(cliente.errors.isEmpty());
    }
};

VT_TEST(RegoleDmTest)
#include "tst_regole_dm.moc"
