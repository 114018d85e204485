// The invitation and its claim through the local backend (codes, expiry,
// single use, own codes, the rate limit, a race between two accountants,
// what a claim and a removal write), and InviteService: the code taken from
// a pasted link, the two sentence tables and the results it reads.
#include "conti_fixture.h"
#include "test_registry.h"

#include "clock.h"
#include "error.h"
#include "platform.h"
#include "screens/commercialista/commercialista_screen.h"
#include "services/commercialista/dm_service.h"
#include "services/commercialista/invite_service.h"
#include "store/document_store.h"
#include "store/store_engine.h"
#include "test_await.h"
#include "test_background.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

namespace {

using vt_test::ContiFixture;

// Calls the backend function directly as the given account, without InviteService, so tests
// compare plain error codes, with "ok" for success, and not the sentences shown to the user.
QString claimEsito(ContiFixture &f, const vt_test::Conto &chi, const QString &codice)
{
    return f.esito(chi, QStringLiteral("claimVantoroInvite"), {{QStringLiteral("token"), codice}});
}

// The sentence InviteService gives for a task, or "ok".
template <typename T>
QString fraseInvito(QCoro::Task<T> task)
{
    // Only InviteException is turned into its sentence. Another exception passes through and fails
    // the calling test, so an error the service forgot to translate cannot go unnoticed.
    try {
        vt_test::await(std::move(task));
    } catch (const InviteException &e) {
        return e.messaggio();
    }
    return QStringLiteral("ok");
}

// Every file under the folders (the data files and their logs included)
// and every stored document, as text: where one of the words still is.
QStringList tracceDi(const QStringList &cartelle, const QString &fileStore, const QStringList &parole)
{
    // Two searches fill one list: first the raw bytes of the files, then the documents decoded
    // from the store. A word may be visible in one and not in the other, for instance when the
    // stored form of a document differs from its text.
    QStringList trovate;
    for (const QString &cartella : cartelle) {
        // Hidden files and subfolders are included, so side files next to the data file are
        // searched as well.
        QDirIterator it(cartella, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            QFile f(file);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = f.readAll();
            // Each word is tried as UTF-8 and as UTF-16 in the machine's byte order, since a file
            // may hold text either way. For "Anna" that is a run of 4 bytes and one of 8, hence
            // size() * 2.
            for (const QString &p : parole)
                if (bytes.contains(p.toUtf8()) ||
                    bytes.contains(QByteArray(reinterpret_cast<const char *>(p.utf16()), p.size() * 2)))
                    trovate << file + QStringLiteral(": ") + p;
        }
    }
    // A connection name of its own keeps this reader apart from Qt's default connection and from
    // those opened under other names.
    const QString nome = QStringLiteral("tracce");
    {
        // The inner block matters: the database handle and the query must be destroyed before
        // removeDatabase is called, or Qt warns that the connection is still in use and its
        // queries stop working.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), nome);
        db.setDatabaseName(fileStore);
        // Read-only, so looking for traces cannot change the file being examined.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery q(db);
            // A document row holds its name and data, while the collection path sits in colls; the
            // join brings together what fromStored needs to rebuild the document.
            q.exec(QStringLiteral("SELECT c.path, d.name, d.data FROM docs d JOIN colls c ON c.id = d.coll"));
            while (q.next()) {
                const DocumentSnapshot doc = DocumentSnapshot::fromStored(q.value(0).toString(), q.value(1).toString(),
                                                                          q.value(2).toByteArray());
                // The path is part of the searched text, so a uid that survives only as a document
                // id or inside a collection path is found too. The JSON also brings in nested
                // values and map keys, such as a client's uid in an accountant's list.
                const QString testo =
                    doc.path() + QLatin1Char(' ') +
                    QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(doc.data())).toJson());
                for (const QString &p : parole)
                    if (testo.contains(p))
                        trovate << doc.path() + QStringLiteral(": ") + p;
            }
        } else {
            // A store that cannot be opened is reported as a trace. Otherwise the scan would come
            // back empty and the deletion test would pass without having looked.
            trovate << fileStore + QStringLiteral(": non leggibile");
        }
    }
    // Comes after the block above, when no handle uses the connection any more. It also frees the
    // name, which the deletion test needs because it scans twice.
    QSqlDatabase::removeDatabase(nome);
    return trovate;
}

} // namespace

// Most of these tests talk to the backend functions through the fixture's accounts, then read the
// store as admin to see what was really written. The last group goes through InviteService, which
// acts for whoever signed in last; entra therefore has to come before each change of role.
class InvitiTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ManualClock> m_clock;
    // Holds the three accounts the tests use: cliente, who invites, commercialista, who claims,
    // and estraneo, an outsider who serves as a rival accountant or as a second client.
    std::unique_ptr<ContiFixture> m_f;

private slots:
    void init()
    {
        m_clock = std::make_unique<ManualClock>(QDateTime(QDate(2026, 3, 2), QTime(10, 0)));
        Clock::setInstance(m_clock.get());
        // Built with false, the accounts start without a link. The tests need this, because a
        // linked client may not mint an invitation.
        m_f = std::make_unique<ContiFixture>(false);
    }
    void cleanup()
    {
        // Same order as in the message tests: fixture, clock pointer, clock. Freeing the clock
        // earlier would leave the fixture closing against a dead pointer.
        m_f.reset();
        Clock::setInstance(nullptr);
        m_clock.reset();
    }

    void mintGivesAnUnguessableSingleCode()
    {
        ContiFixture &f = *m_f;
        const QVariantMap r = f.chiama(f.cliente, QStringLiteral("mintVantoroInvite"),
                                       {{QStringLiteral("inviteeName"), QStringLiteral("Studio Bianchi")},
                                        {QStringLiteral("inviteeEmail"), QStringLiteral("studio@vantoro.it")},
                                        {QStringLiteral("inviteePhone"), QStringLiteral("+39 02 1234567")},
                                        {QStringLiteral("role"), QStringLiteral("commercialista")}})
                                  .toMap();
        const QString code = r.value(QStringLiteral("token")).toString();
        // 26 characters from a set of 31: the digits 2 to 9 and the capitals without I, L and O.
        // With 0 and 1 left out as well, no character can be mistaken for another when the code is
        // typed by hand.
        QVERIFY(QRegularExpression(QStringLiteral("^[2-9A-HJKMNP-Z]{26}$")).match(code).hasMatch());
        // The code must be the last part of the link, after a slash, because that is where
        // estraiToken looks for it when the accountant pastes the link.
        QVERIFY(r.value(QStringLiteral("universalLink")).toString().endsWith(QLatin1Char('/') + code));
        QVERIFY(r.value(QStringLiteral("deepLink")).toString().endsWith(code));
        // A second invitation with its own code. It also leaves a second document, which is why
        // two are expected below.
        QVERIFY(f.invita(f.cliente) != code);
        // Kept only as its hash: the code itself is stored nowhere.
        const QuerySnapshot inviti =
            vt_test::await(f.fx.store.admin().collection(QStringLiteral("vantoro_inviti")).get());
        QCOMPARE(inviti.size(), 2);
        // The id is checked along with the fields, since a document named after the code would
        // store it just as plainly.
        for (const DocumentSnapshot &d : inviti.docs) {
            QVERIFY(d.id() != code);
            for (const QVariant &v : d.data())
                QVERIFY(v.toString() != code);
        }
    }

    void mintChecksItsInput_data()
    {
        QTest::addColumn<QVariantMap>("dati");
        QTest::addColumn<QString>("codice");
        // A valid request without the optional phone. Each row starts from a fresh copy and spoils
        // one thing, so a refusal can only come from that change.
        const auto base = [] {
            return QVariantMap{{QStringLiteral("inviteeName"), QStringLiteral("Studio")},
                               {QStringLiteral("inviteeEmail"), QStringLiteral("a@b.it")},
                               {QStringLiteral("role"), QStringLiteral("commercialista")}};
        };
        QVariantMap m = base();
        QTest::newRow("complete, no phone") << m << "ok";
        m = base();
        m.remove(QStringLiteral("inviteeName"));
        QTest::newRow("no name") << m << "invalid-argument";
        m = base();
        m[QStringLiteral("inviteeEmail")] = QStringLiteral("non-una-email");
        QTest::newRow("not an e-mail") << m << "invalid-argument";
        m = base();
        m[QStringLiteral("inviteePhone")] = QStringLiteral("chiamami");
        QTest::newRow("phone with letters") << m << "invalid-argument";
        m = base();
        m[QStringLiteral("role")] = QStringLiteral("amministratore");
        QTest::newRow("another role") << m << "invalid-argument";
        // An unexpected field is refused, not ignored, even though the rest of the request is
        // valid.
        m = base();
        m[QStringLiteral("mintUid")] = QStringLiteral("altro");
        QTest::newRow("a uid smuggled in") << m << "invalid-argument";
    }
    void mintChecksItsInput()
    {
        QFETCH(QVariantMap, dati);
        QFETCH(QString, codice);
        // Always called as the signed-in, still unlinked client, so the link check cannot hide the
        // result of the input checks.
        QCOMPARE(m_f->esito(m_f->cliente, QStringLiteral("mintVantoroInvite"), dati), codice);
    }

    void claimFailures_data()
    {
        // The first column selects the branches in claimFailures and has to match their strings
        // exactly. A misspelt case would run as a plain valid claim.
        QTest::addColumn<QString>("caso");
        QTest::addColumn<QString>("codice");
        QTest::newRow("unknown code") << "sconosciuto"
                                      << "not-found";
        QTest::newRow("malformed code") << "malformato"
                                        << "not-found";
        // This row and the next fix the limit: at exactly seven days the code has expired, one
        // second earlier it is still good.
        QTest::newRow("expired after 7 days") << "scaduto"
                                              << "deadline-exceeded";
        QTest::newRow("still valid just before 7 days") << "quasi scaduto"
                                                        << "ok";
        QTest::newRow("already used") << "usato"
                                      << "already-exists";
        QTest::newRow("claimed by its minting user") << "proprio"
                                                     << "failed-precondition";
        QTest::newRow("voided by another claim") << "annullato"
                                                 << "already-exists";
        QTest::newRow("typed lower-case with spaces") << "minuscolo"
                                                      << "ok";
    }
    void claimFailures()
    {
        QFETCH(QString, caso);
        QFETCH(QString, codice);
        ContiFixture &f = *m_f;
        // Every case begins with a valid code from the client; the branches below then replace it,
        // let it age, use it up or void it.
        QString code = f.invita(f.cliente);
        // The unknown code has the right length and only permitted characters, so nothing but its
        // absence from the store is wrong with it. The malformed one contains slashes and dots,
        // which would matter if it ever became part of a document path.
        if (caso == QLatin1String("sconosciuto"))
            code = QStringLiteral("23456789ABCDEFGHJKMNPQRSTU");
        else if (caso == QLatin1String("malformato"))
            code = QStringLiteral("../users/x");
        // Needed after the jump in time: with the old sessions the claim would fail because of the
        // session, and the age of the code would not be tested.
        const auto rinnova = [&f] {
            // Sessions expire after an hour on the clock.
            f.entra(f.commercialista);
            f.entra(f.estraneo);
            f.entra(f.cliente);
        };
        if (caso == QLatin1String("scaduto") || caso == QLatin1String("quasi scaduto")) {
            // Seven days are 604,800,000 ms. The expired case advances by all of them, the other
            // by 604,799,000. The clock moves only when told to, so the time the test itself takes
            // does not blur the limit.
            m_clock->advance(qint64(7) * 24 * 3600 * 1000 - (caso == QLatin1String("scaduto") ? 0 : 1000));
            rinnova();
        }
        // The accountant uses the code first; the claim under test then comes from the outsider.
        if (caso == QLatin1String("usato"))
            QCOMPARE(claimEsito(f, f.commercialista, code), QStringLiteral("ok"));
        // The minting client tries their own code, the outsider tries a used one, and the
        // accountant makes the claim in all the other cases.
        const vt_test::Conto &chi = caso == QLatin1String("proprio") ? f.cliente
                                    : caso == QLatin1String("usato") ? f.estraneo
                                                                     : f.commercialista;
        if (caso == QLatin1String("annullato")) {
            // A second code of the same client, claimed first, voids this one.
            const QString altro = f.invita(f.cliente);
            // The outsider is now linked to the client, so the first code has to be refused
            // although nobody ever used it.
            QCOMPARE(claimEsito(f, f.estraneo, altro), QStringLiteral("ok"));
        }
        // The space goes in after five characters, so ABCDEFG... becomes abcde fg... and must
        // still be recognised.
        if (caso == QLatin1String("minuscolo"))
            code = code.toLower().insert(5, QLatin1Char(' '));
        QCOMPARE(claimEsito(f, chi, code), codice);
        // A refused claim must leave the client unlinked. The used and voided cases are left out
        // because their preparatory claim succeeded and did link the client.
        if (codice != QLatin1String("ok") && caso != QLatin1String("usato") && caso != QLatin1String("annullato"))
            QVERIFY(!f.fx.store.read(QStringLiteral("users/") + f.cliente.uid)
                         .contains(QStringLiteral("commercialistaUid")));
    }

    void claimLinksBothAccountsInOneThread()
    {
        ContiFixture &f = *m_f;
        // The code is minted while the arguments are built, so the invitation exists before the
        // claim runs.
        const QVariantMap r = f.chiama(f.commercialista, QStringLiteral("claimVantoroInvite"),
                                       {{QStringLiteral("token"), f.invita(f.cliente)}})
                                  .toMap();
        // The returned id is the reference for the rest of the test: the client's document, the
        // accountant's list and the thread itself must all agree on it.
        const QString dmId = r.value(QStringLiteral("dmId")).toString();
        QCOMPARE(r.value(QStringLiteral("partnerUid")).toString(), f.cliente.uid);
        QCOMPARE(r.value(QStringLiteral("partnerName")).toString(), f.cliente.nome);
        const DocumentSnapshot cliente = f.fx.store.read(QStringLiteral("users/") + f.cliente.uid);
        QCOMPARE(cliente.get(QStringLiteral("dmIdCommercialista")).toString(), dmId);
        QCOMPARE(cliente.get(QStringLiteral("commercialistaUid")).toString(), f.commercialista.uid);
        QCOMPARE(cliente.get(QStringLiteral("commercialistaName")).toString(), f.commercialista.nome);
        // The two sides are stored differently. The client has single fields for one accountant,
        // while the accountant has a map keyed by client uid, with room for several.
        const QVariantMap voce = f.fx.store.read(QStringLiteral("users/") + f.commercialista.uid)
                                     .get(QStringLiteral("clienti"))
                                     .toMap()
                                     .value(f.cliente.uid)
                                     .toMap();
        QCOMPARE(voce.value(QStringLiteral("dmId")).toString(), dmId);
        QCOMPARE(voce.value(QStringLiteral("name")).toString(), f.cliente.nome);
        const DocumentSnapshot thread = f.fx.store.read(QStringLiteral("vantoro_dm/") + dmId);
        // List comparison respects order: the client comes first, the accountant second.
        QCOMPARE(thread.get(QStringLiteral("participants")).toList(),
                 (QVariantList{f.cliente.uid, f.commercialista.uid}));
        QCOMPARE(thread.get(QStringLiteral("stato")).toString(), QStringLiteral("attivo"));
        // A linked client cannot invite a second accountant.
        QCOMPARE(f.esito(f.cliente, QStringLiteral("mintVantoroInvite"),
                         {{QStringLiteral("inviteeName"), QStringLiteral("Altro")},
                          {QStringLiteral("inviteeEmail"), QStringLiteral("x@y.it")},
                          {QStringLiteral("role"), QStringLiteral("commercialista")}}),
                 QStringLiteral("failed-precondition"));
    }

    void removalArchivesTheThreadForTheClient_data()
    {
        QTest::addColumn<bool>("dalCommercialista");
        QTest::newRow("by the client") << false;
        QTest::newRow("by the accountant") << true;
    }
    void removalArchivesTheThreadForTheClient()
    {
        QFETCH(bool, dalCommercialista);
        ContiFixture &f = *m_f;
        const QString dmId = f.chiama(f.commercialista, QStringLiteral("claimVantoroInvite"),
                                      {{QStringLiteral("token"), f.invita(f.cliente)}})
                                 .toMap()
                                 .value(QStringLiteral("dmId"))
                                 .toString();
        // The accountant has to say which client to leave. The client sends nothing, because their
        // own document already names the one accountant they have.
        const QVariant r = dalCommercialista ? f.chiama(f.commercialista, QStringLiteral("rimuoviCommercialista"),
                                                        {{QStringLiteral("clienteUid"), f.cliente.uid}})
                                             : f.chiama(f.cliente, QStringLiteral("rimuoviCommercialista"));
        QCOMPARE(r.toMap().value(QStringLiteral("rimosso")), QVariant(true));
        const DocumentSnapshot cliente = f.fx.store.read(QStringLiteral("users/") + f.cliente.uid);
        // The link fields must be gone, not merely emptied, hence contains and not a comparison of
        // values.
        QVERIFY(!cliente.contains(QStringLiteral("dmIdCommercialista")));
        QVERIFY(!cliente.contains(QStringLiteral("commercialistaUid")));
        // The link moves into a history entry whose dmId still leads to the closed thread. The
        // entry is compared whole, so an extra or missing key would fail.
        const QVariantList passati = cliente.get(QStringLiteral("commercialistiPassati")).toList();
        QCOMPARE(passati.size(), 1);
        QCOMPARE(passati.first().toMap(), (QVariantMap{{QStringLiteral("dmId"), dmId},
                                                       {QStringLiteral("uid"), f.commercialista.uid},
                                                       {QStringLiteral("name"), f.commercialista.nome}}));
        // Whoever asked for the removal, the client also disappears from the accountant's list.
        QVERIFY(f.fx.store.read(QStringLiteral("users/") + f.commercialista.uid)
                    .get(QStringLiteral("clienti"))
                    .toMap()
                    .isEmpty());
        const DocumentSnapshot thread = f.fx.store.read(QStringLiteral("vantoro_dm/") + dmId);
        // Only the client remains a participant; the thread itself is kept and marked as closed.
        QCOMPARE(thread.get(QStringLiteral("participants")).toList(), QVariantList{f.cliente.uid});
        QCOMPARE(thread.get(QStringLiteral("stato")).toString(), QStringLiteral("chiuso"));
        // A second removal finds nothing; a new invitation works again.
        QCOMPARE(f.esito(f.cliente, QStringLiteral("rimuoviCommercialista")), QStringLiteral("not-found"));
        // Shows that the removal freed the client completely: minting is allowed again and another
        // accountant can claim.
        QCOMPARE(claimEsito(f, f.estraneo, f.invita(f.cliente)), QStringLiteral("ok"));
        // The new link neither clears the history nor adds to it. An entry is written when a link
        // ends, not when one begins.
        QCOMPARE(f.fx.store.read(QStringLiteral("users/") + f.cliente.uid)
                     .get(QStringLiteral("commercialistiPassati"))
                     .toList()
                     .size(),
                 1);
    }

    // An account with data everywhere is deleted: of its link the other
    // side keeps at most the closed thread, under "Account eliminato" and
    // without the account's messages; nothing names it in any document or
    // in any file, logs included.
    void deletionLeavesNoTraceOfTheAccount_data()
    {
        // The same preparation serves both rows. The flag decides who is deleted and so which of
        // the two outcomes further down is checked.
        QTest::addColumn<bool>("eliminaCommercialista");
        QTest::newRow("the client deleted") << false;
        QTest::newRow("the accountant deleted") << true;
    }
    void deletionLeavesNoTraceOfTheAccount()
    {
        QFETCH(bool, eliminaCommercialista);
        ContiFixture &f = *m_f;
        // A past client of the accountant, then the live link.
        const QString vecchioDm = f.chiama(f.commercialista, QStringLiteral("claimVantoroInvite"),
                                           {{QStringLiteral("token"), f.invita(f.estraneo)}})
                                      .toMap()
                                      .value(QStringLiteral("dmId"))
                                      .toString();
        // DmService sends as the account signed in, so the accountant has to sign in before
        // writing to the old thread.
        f.entra(f.commercialista);
        // Leaves a message by the accountant in a thread that is about to be closed, so the
        // deletion also has to clean up threads that are no longer live.
        vt_test::await(DmService::instance().sendMessage(vecchioDm, QStringLiteral("Saluti dallo studio")));
        // The outsider was the client here. Ending the link puts the accountant's name into the
        // outsider's history, where it is looked for again at the end.
        f.chiama(f.estraneo, QStringLiteral("rimuoviCommercialista"));
        const QString dmId = f.chiama(f.commercialista, QStringLiteral("claimVantoroInvite"),
                                      {{QStringLiteral("token"), f.invita(f.cliente)}})
                                 .toMap()
                                 .value(QStringLiteral("dmId"))
                                 .toString();
        // From here the sign-ins alternate, because each message and each read mark must carry the
        // uid of the right account.
        f.entra(f.cliente);
        vt_test::await(DmService::instance().sendMessage(dmId, QStringLiteral("Domanda sulle tasse")));
        f.entra(f.commercialista);
        // Adds the accountant's uid to the readers of the client's message. If the accountant is
        // deleted, that message stays but the uid in it must go.
        vt_test::await(DmService::instance().markAllAsRead(dmId));
        vt_test::await(DmService::instance().sendMessage(dmId, QStringLiteral("Risposta sulle tasse")));
        f.entra(f.cliente);
        // The same in the other direction: the client's uid now stands among the readers of the
        // accountant's reply.
        vt_test::await(DmService::instance().markAllAsRead(dmId));
        // Failed claims of both, the customer code, the account's own data.
        QCOMPARE(claimEsito(f, f.cliente, QStringLiteral("AAAA")), QStringLiteral("not-found"));
        // The two failed claims leave one attempt record for each account. Later the deleted
        // account's record must be gone and the other one still there.
        QCOMPARE(claimEsito(f, f.commercialista, QStringLiteral("AAAA")), QStringLiteral("not-found"));
        // From here on, via is the account to be deleted and resta the one that stays.
        vt_test::Conto &via = eliminaCommercialista ? f.commercialista : f.cliente;
        const vt_test::Conto &resta = eliminaCommercialista ? f.cliente : f.commercialista;
        f.chiama(via, QStringLiteral("assegnaCodiceCliente"));
        // The account's name and e-mail are planted in its own subcollection, then in one nested
        // two levels deeper, then in a separate top-level collection keyed by its uid. A deletion
        // that only removed the user document, or only its direct children, would leave some of
        // them behind.
        f.fx.store.put(QStringLiteral("users/") + via.uid + QStringLiteral("/clienti_anagrafica/c1"),
                       {{QStringLiteral("note"), via.nome}, {QStringLiteral("email"), via.email}});
        f.fx.store.put(QStringLiteral("users/") + via.uid + QStringLiteral("/fatture/f1/allegati/a1"),
                       {{QStringLiteral("autore"), via.nome}});
        f.fx.store.put(QStringLiteral("verifiche_vies/") + via.uid + QStringLiteral("/giorni/d1"),
                       {{QStringLiteral("chi"), via.email}});
        const QString uid = via.uid;

        // The last sign-in above was the client's, so the account to be deleted signs in itself
        // before asking for it.
        f.entra(via);
        QCOMPARE(f.esito(via, QStringLiteral("deleteMyAccount")), QStringLiteral("ok"));

        // The document of the account that stays, read after the deletion; both branches below
        // check what is left in it.
        const DocumentSnapshot altro = f.fx.store.read(QStringLiteral("users/") + resta.uid);
        QVERIFY(!f.fx.store.read(QStringLiteral("vantoro_inviti_tentativi/") + uid).exists());
        // The deletion must be selective: records of the other account are not its business.
        QVERIFY(f.fx.store.read(QStringLiteral("vantoro_inviti_tentativi/") + resta.uid).exists());
        if (!eliminaCommercialista) {
            // The client's thread goes whole, and the accountant's list forgets it.
            QVERIFY(!f.fx.store.read(QStringLiteral("vantoro_dm/") + dmId).exists());
            // Messages are documents of their own, so the missing thread document does not prove
            // that they are gone.
            QVERIFY(vt_test::await(f.fx.store.admin()
                                       .collection(QStringLiteral("vantoro_dm/") + dmId + QStringLiteral("/messages"))
                                       .get())
                        .isEmpty());
            QVERIFY(altro.get(QStringLiteral("clienti")).toMap().isEmpty());
        } else {
            // The client is still there and keeps the thread as an archive, closed and with a
            // placeholder in place of the accountant's name.
            const DocumentSnapshot thread = f.fx.store.read(QStringLiteral("vantoro_dm/") + dmId);
            QCOMPARE(thread.get(QStringLiteral("stato")).toString(), QStringLiteral("chiuso"));
            QCOMPARE(thread.get(QStringLiteral("participants")).toList(), QVariantList{f.cliente.uid});
            QCOMPARE(thread.get(QStringLiteral("commercialistaName")).toString(), QStringLiteral("Account eliminato"));
            const QuerySnapshot messaggi =
                vt_test::await(f.fx.store.admin()
                                   .collection(QStringLiteral("vantoro_dm/") + dmId + QStringLiteral("/messages"))
                                   .get());
            // Three things show in the single message left: the accountant's reply was deleted,
            // the client's question was kept with its text, and the accountant no longer appears
            // among its readers.
            QCOMPARE(messaggi.size(), 1);
            QCOMPARE(messaggi.docs.first().get(QStringLiteral("text")).toString(),
                     QStringLiteral("Domanda sulle tasse"));
            QCOMPARE(messaggi.docs.first().get(QStringLiteral("readBy")).toList(), QVariantList{f.cliente.uid});
            // The live link is gone from the client's document, just as after an ordinary removal.
            QVERIFY(!altro.contains(QStringLiteral("dmIdCommercialista")));
            // The history entry keeps the real dmId, so the thread can still be opened, but uid
            // and name are replaced by fixed placeholders.
            const QVariantMap eliminato{{QStringLiteral("dmId"), dmId},
                                        {QStringLiteral("uid"), QStringLiteral("account-eliminato")},
                                        {QStringLiteral("name"), QStringLiteral("Account eliminato")}};
            QCOMPARE(altro.get(QStringLiteral("commercialistiPassati")).toList(), QVariantList{eliminato});
            // The outsider's link had already ended before the deletion, so their history held the
            // real name and had to be rewritten.
            const QVariantList passatiEstraneo = f.fx.store.read(QStringLiteral("users/") + f.estraneo.uid)
                                                     .get(QStringLiteral("commercialistiPassati"))
                                                     .toList();
            QCOMPARE(passatiEstraneo.size(), 1);
            QCOMPARE(passatiEstraneo.first().toMap().value(QStringLiteral("name")).toString(),
                     QStringLiteral("Account eliminato"));
            // The client still finds and reads the kept thread on the page.
            QCOMPARE(CommercialistaScreen::scegli(altro.data()).archivio.size(), 1);
        }
        // Looks for uid, name and e-mail separately, since any one of them would identify the
        // account. The store's folder, the data directory and the decoded documents are all
        // searched.
        const QStringList tracce =
            tracceDi({f.fx.store.folder(), f.fx.dataDir()}, f.fx.store.engine().dataFile(), {uid, via.nome, via.email});
        // On failure the message lists each file or document together with the word found there,
        // which points to what the deletion missed.
        QVERIFY2(tracce.isEmpty(), qPrintable(tracce.join(QLatin1Char('\n'))));
        // The same scan does find the account that stays.
        QVERIFY(
            !tracceDi({f.fx.store.folder(), f.fx.dataDir()}, f.fx.store.engine().dataFile(), {resta.email}).isEmpty());
    }

    void removalChecksItsInput_data()
    {
        QTest::addColumn<QVariantMap>("dati");
        QTest::addColumn<QString>("codice");
        // The slash would turn the value into a longer path if it were used to build one, so it
        // has to be refused before any lookup.
        QTest::newRow("a path as uid") << QVariantMap{{QStringLiteral("clienteUid"), QStringLiteral("../app_config")}}
                                       << "invalid-argument";
        // A number is not converted to text. It counts as wrong input, not as an unknown client.
        QTest::newRow("a number as uid") << QVariantMap{{QStringLiteral("clienteUid"), 12}} << "invalid-argument";
        QTest::newRow("an unknown field")
            << QVariantMap{{QStringLiteral("uid"), QStringLiteral("x")}} << "invalid-argument";
        // Well-formed input passes the checks and fails only at the lookup, hence a different code
        // from the rows above.
        QTest::newRow("an unknown client")
            << QVariantMap{{QStringLiteral("clienteUid"), QStringLiteral("nessuno")}} << "not-found";
    }
    void removalChecksItsInput()
    {
        QFETCH(QVariantMap, dati);
        QFETCH(QString, codice);
        // The accountant has no clients here, so even the well-formed row finds nothing to remove.
        QCOMPARE(m_f->esito(m_f->commercialista, QStringLiteral("rimuoviCommercialista"), dati), codice);
    }

    void failedClaimsAreRateLimited()
    {
        ContiFixture &f = *m_f;
        // Minted before the failures, so that later refusals of this code can only come from the
        // limit.
        const QString buono = f.invita(f.cliente);
        // Adding 10 keeps the ending at two digits, 10 to 19, which gives ten different codes of
        // 26 characters. All ten still get the ordinary answer; the limit applies from the next
        // attempt.
        for (int i = 0; i < 10; ++i)
            QCOMPARE(claimEsito(f, f.commercialista, QStringLiteral("23456789ABCDEFGHJKMNPQRS%1").arg(i + 10)),
                     QStringLiteral("not-found"));
        // Even a good code waits now, and the code stays unused.
        QCOMPARE(claimEsito(f, f.commercialista, buono), QStringLiteral("resource-exhausted"));
        // Another caller is not held up.
        QCOMPARE(claimEsito(f, f.estraneo, QStringLiteral("23456789ABCDEFGHJKMNPQRSTU")), QStringLiteral("not-found"));
        // One hour lifts the limit but also ends the session, so the accountant signs in again.
        // The claim that follows succeeds only if the refused attempt left the code unused.
        m_clock->advance(qint64(3600) * 1000);
        f.entra(f.commercialista);
        QCOMPARE(claimEsito(f, f.commercialista, buono), QStringLiteral("ok"));
    }

    // Two accountants claim one code at once: the second commit finds the
    // code used by the first and gives up.
    void twoAccountantsRaceForOneCode()
    {
        ContiFixture &f = *m_f;
        const QString code = f.invita(f.cliente);
        // Set while the rival claim runs. That claim opens transactions of its own, which call the
        // hook again, and without the flag it would start itself over and over.
        bool dentro = false;
        QString secondo;
        // Makes the race repeatable. The hook fires in the first attempt of the accountant's
        // transaction and runs the outsider's entire claim inside it, so the code is used before
        // that attempt can commit. The checks on the attempt number and on secondo keep this to a
        // single time; the retry runs undisturbed and finds the code taken.
        f.fx.store.admin().engine()->setTransactionHook([&](int attempt) {
            if (dentro || attempt != 1 || !secondo.isEmpty())
                return;
            dentro = true;
            secondo = claimEsito(f, f.estraneo, code);
            dentro = false;
        });
        // The loser's retry waits a few milliseconds on the clock.
        auto primo = vt_test::avvia(ContiFixture::esitoInAttesa(
            f.commercialista.backend, QStringLiteral("claimVantoroInvite"), {{QStringLiteral("token"), code}}));
        // The clock moves 20 ms at each turn until the claim has a result. Simply awaiting it
        // would hang, because the retry waits on a clock that stands still by itself.
        QVERIFY(vt_test::finche([&] {
            m_clock->advance(20);
            return primo->has_value();
        }));
        // The hook captures local variables by reference, so it must be removed before they go out
        // of scope, and before the admin reads below.
        f.fx.store.admin().engine()->setTransactionHook({});
        QCOMPARE(secondo, QStringLiteral("ok"));
        // The names follow the start, not the outcome: primo began first and lost, secondo began
        // inside it and won.
        QCOMPARE(primo->value(), QStringLiteral("already-exists"));
        const DocumentSnapshot cliente = f.fx.store.read(QStringLiteral("users/") + f.cliente.uid);
        QCOMPARE(cliente.get(QStringLiteral("commercialistaUid")).toString(), f.estraneo.uid);
        QVERIFY(!f.fx.store.read(QStringLiteral("users/") + f.commercialista.uid).contains(QStringLiteral("clienti")));
        // A single thread and no client list for the loser: the abandoned attempt left nothing
        // half written.
        QCOMPARE(vt_test::await(f.fx.store.admin().collection(QStringLiteral("vantoro_dm")).get()).size(), 1);
    }

    // ---- InviteService ------------------------------------------------

    void estraiToken_data()
    {
        QTest::addColumn<QString>("testo");
        QTest::addColumn<QString>("token");
        QTest::newRow("a link with query and fragment") << "https://vantoro.it/invito/ABC123?utm=x#top"
                                                        << "ABC123";
        QTest::newRow("a trailing slash") << "https://vantoro.it/invito/ABC123/"
                                          << "ABC123";
        QTest::newRow("spaces around") << "   ABC123  "
                                       << "ABC123";
        QTest::newRow("a code alone") << "ABC123"
                                      << "ABC123";
        // Everything from the question mark on is cut, so nothing remains. The service test below
        // shows the sentence this leads to.
        QTest::newRow("starting with a question mark") << "?ABC123"
                                                       << "";
        // No piece between the slashes holds anything, so the trimmed text itself comes back, with
        // its inner space.
        QTest::newRow("only slashes: the text itself") << " / / "
                                                       << "/ /";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("an app link") << "vantoro://invito/XYZ"
                                     << "XYZ";
        // The two marks in the unusual order: the question mark belongs to the fragment, and the
        // code must come out clean all the same.
        QTest::newRow("a fragment before a query") << "https://x.it/a/COD#frag?q=1"
                                                   << "COD";
    }
    void estraiToken()
    {
        QFETCH(QString, testo);
        QFETCH(QString, token);
        QCOMPARE(InviteService::estraiToken(testo), token);
    }

    void claimSentences_data()
    {
        QTest::addColumn<QString>("codice");
        QTest::addColumn<QString>("dettaglio");
        QTest::addColumn<QString>("frase");
        QTest::newRow("unknown") << "not-found"
                                 << "x"
                                 << "Codice invito inesistente. Controlla di averlo copiato tutto.";
        // The same code, deadline-exceeded, has two meanings. Here the backend says the invitation
        // has expired; in the next row no answer came in time. Only the detail text tells them
        // apart.
        QTest::newRow("expired") << "deadline-exceeded"
                                 << "[firebase_functions/deadline-exceeded] Invito scaduto."
                                 << "Invito scaduto. Chiedi al tuo cliente di generarne uno nuovo.";
        // The word TimeoutException is what sets this detail apart from the backend's. Telling the
        // user that the invitation had expired would send them after a new code they do not need.
        QTest::newRow("the client's own time-out")
            << "deadline-exceeded"
            << "[firebase_functions/deadline-exceeded] TimeoutException: nessuna risposta entro 60 s"
            << "Connessione assente o troppo lenta. Riprova tra un momento.";
        QTest::newRow("used") << "already-exists"
                              << "x"
                              << "Invito già utilizzato: qualcuno l'ha accettato prima di te.";
        QTest::newRow("own code") << "failed-precondition"
                                  << "x"
                                  << "Questo invito l'hai generato tu: deve accettarlo il tuo commercialista, non tu.";
        QTest::newRow("session") << "unauthenticated"
                                 << "x"
                                 << "Sessione scaduta. Esci, rientra e riprova.";
        // A code without a sentence of its own gets the general one, with the detail appended so
        // that the cause is not lost.
        QTest::newRow("another code") << "resource-exhausted"
                                      << "troppi"
                                      << "Accettazione non riuscita. Riprova tra un momento. Dettaglio: troppi";
        QTest::newRow("no code") << ""
                                 << "boh"
                                 << "Accettazione non riuscita. Riprova tra un momento. Dettaglio: boh";
    }
    void claimSentences()
    {
        QFETCH(QString, codice);
        QFETCH(QString, dettaglio);
        QFETCH(QString, frase);
        QCOMPARE(InviteService::_messaggioErrore(codice, dettaglio), frase);
    }

    void removalSentences_data()
    {
        // There is no detail column: the test always passes "d", which must show up only in the
        // row for the general sentence.
        QTest::addColumn<QString>("codice");
        QTest::addColumn<QString>("frase");
        QTest::newRow("session") << "unauthenticated"
                                 << "Sessione scaduta. Esci, rientra e riprova.";
        QTest::newRow("not linked") << "permission-denied"
                                    << "Non risulti collegato a questo commercialista.";
        QTest::newRow("nothing to remove") << "not-found"
                                           << "Nessun abbinamento da rimuovere.";
        QTest::newRow("offline") << "unavailable"
                                 << "Connessione assente o troppo lenta. Riprova tra un momento.";
        // Unlike in the claim table, deadline-exceeded has a single meaning here and shares its
        // sentence with unavailable.
        QTest::newRow("slow") << "deadline-exceeded"
                              << "Connessione assente o troppo lenta. Riprova tra un momento.";
        // The general sentence also states that the link is still active, so the user does not
        // take a failed removal for a finished one.
        QTest::newRow("anything else")
            << "internal"
            << "Rimozione non riuscita: il collegamento è ancora attivo. Riprova tra un momento. Dettaglio: d";
    }
    void removalSentences()
    {
        QFETCH(QString, codice);
        QFETCH(QString, frase);
        QCOMPARE(InviteService::_messaggioRevoca(codice, QStringLiteral("d")), frase);
    }

    void serviceThroughTheBackend()
    {
        ContiFixture &f = *m_f;
        // InviteService takes no account as a parameter; the sign-in decides who mints, and the
        // next one who claims.
        f.entra(f.cliente);
        const InviteResult invito = vt_test::await(InviteService::instance().mintInvite(
            QStringLiteral("studio@vantoro.it"), QStringLiteral("Studio"), std::nullopt));
        QVERIFY(invito.universalLink.endsWith(invito.token));
        f.entra(f.commercialista);
        // A pasted link works as the code.
        const ClaimResult r = vt_test::await(InviteService::instance().claimInvite(
            QStringLiteral("  https://vantoro.it/invito/") + invito.token + QStringLiteral("?from=mail ")));
        // The link was pasted with spaces and a query, and the claim still reached the client who
        // had minted the code.
        QCOMPARE(r.partnerUid, f.cliente.uid);
        // The accountant who used the code gets the same answer as anyone else: a repeated claim
        // is not treated as a success.
        QCOMPARE(fraseInvito(InviteService::instance().claimInvite(invito.token)),
                 QStringLiteral("Invito già utilizzato: qualcuno l'ha accettato prima di te."));
        // The extraction leaves an empty code, and the user is asked to enter one instead of being
        // told that it does not exist.
        QCOMPARE(fraseInvito(InviteService::instance().claimInvite(QStringLiteral("?solo-query"))),
                 QStringLiteral("Inserisci il codice invito che hai ricevuto."));
        // The uid is trimmed before it is used. The call after this one names no client, and by
        // then there is no link left to find.
        QCOMPARE(vt_test::await(InviteService::instance().rimuoviCommercialista(QStringLiteral("  ") + f.cliente.uid)),
                 true);
        QCOMPARE(fraseInvito(InviteService::instance().rimuoviCommercialista(std::nullopt)),
                 QStringLiteral("Nessun abbinamento da rimuovere."));
    }

    void serviceReadsTheResults()
    {
        ContiFixture &f = *m_f;
        f.entra(f.cliente);
        // Registering a function under an existing name replaces it for this fixture only; the
        // next test builds a new one with the real functions.
        auto &backend = *f.fx.functionsEngine;
        // Results as another backend might give them.
        backend.registerCallable(QStringLiteral("claimVantoroInvite"),
                                 [](CallContext, QVariant) -> QCoro::Task<QVariant> {
                                     co_return QVariantMap{{QStringLiteral("partnerUid"), QStringLiteral("u1")},
                                                           {QStringLiteral("partnerName"), QVariant()}};
                                 });
        // The result lacks dmId, without which the thread could not be opened. The service must
        // fail with a sentence that names the missing field, not return a half-filled result.
        const QString senzaDm = fraseInvito(InviteService::instance().claimInvite(QStringLiteral("ABC")));
        QVERIFY2(senzaDm.startsWith(QStringLiteral("Accettazione non riuscita. Riprova tra un momento. Dettaglio: ")),
                 qPrintable(senzaDm));
        QVERIFY(senzaDm.contains(QStringLiteral("dmId")));
        backend.registerCallable(QStringLiteral("claimVantoroInvite"),
                                 [](CallContext, QVariant) -> QCoro::Task<QVariant> {
                                     co_return QVariantMap{{QStringLiteral("partnerUid"), QStringLiteral("u1")},
                                                           {QStringLiteral("dmId"), QStringLiteral("t1")}};
                                 });
        // A missing partner name is harmless, so it gets a default word, while a missing dmId is
        // an error.
        QCOMPARE(vt_test::await(InviteService::instance().claimInvite(QStringLiteral("ABC"))).partnerName,
                 QStringLiteral("Commercialista"));
        // This answer has no deepLink.
        backend.registerCallable(QStringLiteral("mintVantoroInvite"),
                                 [](CallContext, QVariant) -> QCoro::Task<QVariant> {
                                     co_return QVariantMap{{QStringLiteral("token"), QStringLiteral("T")},
                                                           {QStringLiteral("universalLink"), QStringLiteral("L")}};
                                 });
        // An incomplete answer to a mint comes out as a type-error code, whereas the claim above
        // turned its own into a sentence.
        QCOMPARE(vt_test::codeOf(
                     InviteService::instance().mintInvite(QStringLiteral("a@b.it"), QStringLiteral("A"), std::nullopt)),
                 QStringLiteral("type-error"));
        // The answer holds the text "sì" where a boolean belongs. Only a real true counts as
        // removed, so the service must return false.
        backend.registerCallable(QStringLiteral("rimuoviCommercialista"),
                                 [](CallContext, QVariant d) -> QCoro::Task<QVariant> {
                                     co_return QVariantMap{{QStringLiteral("rimosso"), QStringLiteral("sì")},
                                                           {QStringLiteral("ricevuto"), d}};
                                 });
        QCOMPARE(vt_test::await(InviteService::instance().rimuoviCommercialista(QStringLiteral("   "))), false);
        const auto &log = f.fx.functions->log;
        QVERIFY(!log.isEmpty());
        // A uid made only of spaces counts as none given: the last logged call carries no data at
        // all, not a blank clienteUid.
        QVERIFY(log.last().data.toMap().isEmpty());
    }

    void claimTimeOutReadsAsSlowConnection()
    {
        ContiFixture &f = *m_f;
        f.entra(f.commercialista);
        // The fault makes the call fail with the code and detail of a client-side time-out. This
        // takes the sentence table's time-out row through the whole service, to show that the
        // detail survives on the way and the user does not read that the invitation has expired.
        f.fx.functions->faults.fail(QStringLiteral("claimVantoroInvite"), QStringLiteral("deadline-exceeded"),
                                    QStringLiteral("TimeoutException: nessuna risposta entro 60 s"));
        QCOMPARE(fraseInvito(InviteService::instance().claimInvite(QStringLiteral("ABC"))),
                 QStringLiteral("Connessione assente o troppo lenta. Riprova tra un momento."));
    }
};

VT_TEST(InvitiTest)
#include "tst_inviti.moc"
