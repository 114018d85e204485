// The account's own callables: the customer code, and the deletion of the
// account with everything it owns. Both act on the caller's uid from the
// session, with elevated rights.
#include "../../auth/local_auth_engine.h"
#include "../../objects/local_object_storage.h"
#include "../../store/access_rules.h"
#include "../../store/document_store.h"
#include "../../store/store_engine.h"
#include "../callable_args.h"
#include "../local_functions_engine.h"
#include "platform/log_categorie.h"

#include <QDebug>

#include <algorithm>
#include <functional>

#include <sodium.h>

namespace {

// Which uid holds which code: only the backend reads or writes it.
const QString kCodici = QStringLiteral("codici_cliente");

// "VT" and six characters without the ones that read alike (0/O, 1/I/L).
QString nuovoCodice()
{
    static const char alphabet[] = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
    QString code = QStringLiteral("VT");
    for (int i = 0; i < 6; ++i)
        code += QLatin1Char(alphabet[randombytes_uniform(sizeof alphabet - 1)]);
    return code;
}

QCoro::Task<QVariant> assegnaInTransazione(DocumentStore *store, QString uid, Transaction t)
{
    const DocumentReference user = store->doc(QStringLiteral("users/") + uid);
    const DocumentSnapshot snap = co_await t.get(user);
    const QVariant existing = snap.get(QStringLiteral("codiceCliente"));
    if (existing.typeId() == QMetaType::QString && !existing.toString().trimmed().isEmpty())
        co_return existing.toString();
    for (int attempt = 0; attempt < 20; ++attempt) {
        const QString code = nuovoCodice();
        const DocumentReference slot = store->doc(kCodici + QLatin1Char('/') + code);
        const DocumentSnapshot taken = co_await t.get(slot);
        if (taken.exists())
            continue;
        t.set(slot, {{QStringLiteral("uid"), uid}, {QStringLiteral("createdAt"), FieldValue::serverTimestamp()}});
        t.set(user, {{QStringLiteral("codiceCliente"), code}}, SetOptions::mergeAll());
        co_return code;
    }
    callable::error(QStringLiteral("resource-exhausted"), QStringLiteral("Nessun codice cliente libero: riprova."));
    co_return QVariant();
}

QCoro::Task<QVariant> assegnaCodiceCliente(CallContext ctx, QVariant data)
{
    const QString uid = ctx.requireUid();
    callable::none(data);
    DocumentStore *store = &ctx.adminStore();
    // Every argument of a co_await already of its parameter's type: GCC 12
    // destroys a converted temporary there twice.
    std::function<QCoro::Task<QVariant>(Transaction)> fn = [store, uid](Transaction t) {
        return assegnaInTransazione(store, uid, std::move(t));
    };
    const QVariant code = co_await store->runTransaction(std::move(fn));
    co_return QVariantMap{{QStringLiteral("codiceCliente"), code}};
}

QCoro::Task<void> svuotaRaccolta(DocumentStore *store, QString path)
{
    for (;;) {
        const Query query = store->collection(path).orderByDocumentId().limit(500);
        const QuerySnapshot page = co_await query.get();
        if (page.isEmpty())
            co_return;
        WriteBatch batch = store->batch();
        for (const DocumentSnapshot &doc : page.docs)
            batch.remove(doc.reference());
        co_await batch.commit();
    }
}

// ---- the accountant link of a deleted account ------------------------------

// What the other party keeps in place of the deleted account's name and uid.
const QString kAccountEliminato = QStringLiteral("Account eliminato");
const QString kUidEliminato = QStringLiteral("account-eliminato");

QString testoDi(const QVariantMap &m, const QString &key)
{
    const QVariant v = m.value(key);
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

// Threads, claimed invitations and past links hold only uids the backend
// wrote; anything else is left alone rather than used as a path.
bool idSicuro(const QString &id)
{
    if (id.isEmpty() || id.size() > 128)
        return false;
    for (const QChar c : id)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('_') && c != QLatin1Char('-'))
            return false;
    return true;
}

// Commits a long list of writes in batches the store accepts.
QCoro::Task<void> scriviAPezzi(DocumentStore *store, QList<std::function<void(WriteBatch &)>> scritture)
{
    constexpr int kPerBatch = 400;
    for (qsizetype i = 0; i < scritture.size(); i += kPerBatch) {
        WriteBatch batch = store->batch();
        for (qsizetype j = i; j < std::min(scritture.size(), i + kPerBatch); ++j)
            scritture[j](batch);
        co_await batch.commit();
    }
}

// A thread where the deleted account is the client: it goes whole, and the
// accountant's client list forgets the account.
QCoro::Task<void> eliminaConversazioneDaCliente(DocumentStore *store, QString uid, DocumentSnapshot thread)
{
    const QString commercialista = testoDi(thread.data(), dm_rules::kAccountantUid);
    if (idSicuro(commercialista) && commercialista != uid) {
        const DocumentReference ref = store->doc(QStringLiteral("users/") + commercialista);
        const DocumentSnapshot doc = co_await ref.get();
        QVariantMap clienti = doc.get(QStringLiteral("clienti")).toMap();
        if (doc.exists() && clienti.remove(uid) > 0) {
            const QVariantMap elenco{{QStringLiteral("clienti"), clienti}};
            const SetOptions soloElenco = SetOptions::fields({QStringLiteral("clienti")});
            co_await ref.set(elenco, soloElenco);
        }
    }
    const QString messaggi = thread.reference().path() + QLatin1Char('/') + dm_rules::kMessages;
    co_await svuotaRaccolta(store, messaggi);
    const DocumentReference threadRef = thread.reference();
    co_await threadRef.remove();
}

// A thread where the deleted account is the accountant: the client keeps
// it closed, under "Account eliminato", with none of the account's
// messages and no trace of its uid in the read marks.
QCoro::Task<void> chiudiConversazioneDaCommercialista(DocumentStore *store, QString uid, DocumentSnapshot thread)
{
    const QString dmId = thread.id();
    const QString cliente = testoDi(thread.data(), dm_rules::kClientUid);
    const Query tutti = store->collection(thread.reference().path() + QLatin1Char('/') + dm_rules::kMessages);
    const QuerySnapshot messaggi = co_await tutti.get();
    QList<std::function<void(WriteBatch &)>> scritture;
    for (const DocumentSnapshot &m : messaggi.docs) {
        const DocumentReference ref = m.reference();
        if (testoDi(m.data(), dm_rules::kSenderUid) == uid) {
            scritture.append([ref](WriteBatch &b) { b.remove(ref); });
            continue;
        }
        const QVariant letti = m.get(dm_rules::kReadBy);
        if (letti.typeId() == QMetaType::QVariantList && letti.toList().contains(uid))
            scritture.append([ref, uid](WriteBatch &b) {
                b.update(ref, {{dm_rules::kReadBy, FieldValue::arrayRemove({uid})}});
            });
    }
    QVariantMap chiuso{{dm_rules::kParticipants, idSicuro(cliente) ? QVariantList{cliente} : QVariantList{}},
                       {dm_rules::kState, dm_rules::kStateClosed},
                       {dm_rules::kAccountantUid, FieldValue::deleteField()},
                       {QStringLiteral("commercialistaName"), kAccountEliminato}};
    if (testoDi(thread.data(), dm_rules::kState) != dm_rules::kStateClosed)
        chiuso.insert(QStringLiteral("chiusoAt"), FieldValue::serverTimestamp());
    if (testoDi(thread.data(), dm_rules::kLastSenderUid) == uid) {
        chiuso.insert(dm_rules::kLastSenderUid, FieldValue::deleteField());
        chiuso.insert(dm_rules::kLastMessagePreview, FieldValue::deleteField());
    }
    const DocumentReference threadRef = thread.reference();
    scritture.append([threadRef, chiuso](WriteBatch &b) { b.set(threadRef, chiuso, SetOptions::mergeAll()); });
    co_await scriviAPezzi(store, scritture);

    if (!idSicuro(cliente) || cliente == uid)
        co_return;
    // The client's link, or its past collaborations, named anew.
    const DocumentReference clienteRef = store->doc(QStringLiteral("users/") + cliente);
    const DocumentSnapshot doc = co_await clienteRef.get();
    if (!doc.exists())
        co_return;
    const QVariantMap passato{{QStringLiteral("dmId"), dmId},
                              {QStringLiteral("uid"), kUidEliminato},
                              {QStringLiteral("name"), kAccountEliminato}};
    QVariantList passati;
    bool cambiato = false;
    const QVariant vecchi = doc.get(QStringLiteral("commercialistiPassati"));
    if (vecchi.typeId() == QMetaType::QVariantList) {
        for (const QVariant &v : vecchi.toList()) {
            const QVariantMap voce = v.toMap();
            if (testoDi(voce, QStringLiteral("dmId")) == dmId || testoDi(voce, QStringLiteral("uid")) == uid) {
                passati.append(testoDi(voce, QStringLiteral("dmId")) == dmId
                                   ? passato
                                   : QVariantMap{{QStringLiteral("dmId"), voce.value(QStringLiteral("dmId"))},
                                                 {QStringLiteral("uid"), kUidEliminato},
                                                 {QStringLiteral("name"), kAccountEliminato}});
                cambiato = true;
            } else {
                passati.append(v);
            }
        }
    }
    QVariantMap modifica;
    if (doc.get(QStringLiteral("dmIdCommercialista")).toString() == dmId ||
        doc.get(QStringLiteral("commercialistaUid")).toString() == uid) {
        modifica.insert(QStringLiteral("dmIdCommercialista"), FieldValue::deleteField());
        modifica.insert(QStringLiteral("commercialistaUid"), FieldValue::deleteField());
        modifica.insert(QStringLiteral("commercialistaName"), FieldValue::deleteField());
        if (!cambiato)
            passati.append(passato);
        cambiato = true;
    }
    if (!cambiato)
        co_return;
    modifica.insert(QStringLiteral("commercialistiPassati"), passati);
    co_await clienteRef.set(modifica, SetOptions::mergeAll());
}

// The account's threads on either side, the invitations it minted or
// claimed and its count of failed claims.
QCoro::Task<void> eliminaCollaborazioni(DocumentStore *store, QString uid)
{
    const Query daCliente = store->collection(dm_rules::kThreads).whereEqualTo(dm_rules::kClientUid, uid);
    const QuerySnapshot comeCliente = co_await daCliente.get();
    for (const DocumentSnapshot &t : comeCliente.docs)
        co_await eliminaConversazioneDaCliente(store, uid, t);
    const Query daCommercialista = store->collection(dm_rules::kThreads).whereEqualTo(dm_rules::kAccountantUid, uid);
    const QuerySnapshot comeCommercialista = co_await daCommercialista.get();
    for (const DocumentSnapshot &t : comeCommercialista.docs)
        co_await chiudiConversazioneDaCommercialista(store, uid, t);

    QList<std::function<void(WriteBatch &)>> scritture;
    for (const char *campo : {"mintUid", "claimedBy"}) {
        const Query suoi =
            store->collection(QStringLiteral("vantoro_inviti")).whereEqualTo(QString::fromLatin1(campo), uid);
        const QuerySnapshot inviti = co_await suoi.get();
        for (const DocumentSnapshot &i : inviti.docs) {
            const DocumentReference ref = i.reference();
            scritture.append([ref](WriteBatch &b) { b.remove(ref); });
        }
    }
    const DocumentReference tentativi = store->doc(QStringLiteral("vantoro_inviti_tentativi/") + uid);
    scritture.append([tentativi](WriteBatch &b) { b.remove(tentativi); });
    co_await scriviAPezzi(store, scritture);
}

QCoro::Task<QVariant> deleteMyAccount(CallContext ctx, QVariant data)
{
    const QString uid = ctx.requireUid();
    callable::none(data);
    DocumentStore *store = &ctx.adminStore();
    const QString root = QStringLiteral("users/") + uid;

    // The data first: when something fails the account is still there and
    // the user can try again. Every collection under the user's document,
    // at any depth, whatever its name; a few rounds catch what was written
    // meanwhile.
    const std::shared_ptr<StoreEngine> engine = store->engine();
    // The link with an accountant or with clients first: the other side
    // keeps nothing of this account but a closed thread.
    co_await eliminaCollaborazioni(store, uid);
    // The VIES checks the backend kept for this user go too.
    const QString verifiche = QStringLiteral("verifiche_vies/") + uid;
    for (int giro = 0; giro < 5; ++giro) {
        QStringList raccolte = co_await engine->collectionsUnder(root);
        const QStringList vies = co_await engine->collectionsUnder(verifiche);
        raccolte += vies;
        if (raccolte.isEmpty())
            break;
        for (const QString &raccolta : raccolte) {
            const QString path = raccolta;
            co_await svuotaRaccolta(store, path);
        }
    }
    const DocumentReference userRef = store->doc(root);
    const DocumentSnapshot user = co_await userRef.get();
    const QString code = user.get(QStringLiteral("codiceCliente")).toString();
    WriteBatch batch = store->batch();
    batch.remove(store->doc(root));
    if (!code.isEmpty() && !code.contains(QLatin1Char('/')))
        batch.remove(store->doc(kCodici + QLatin1Char('/') + code));
    co_await batch.commit();

    // No collection path naming the account stays, and no deleted byte in
    // the store's files.
    const QStringList tracce{root, verifiche};
    co_await engine->eraseTraces(tracce);

    if (ctx.services && ctx.services->objects)
        ctx.services->objects->removeAllOf(uid);
    if (!ctx.services || !ctx.services->authEngine)
        callable::error(QStringLiteral("internal"), QStringLiteral("INTERNAL"));
    ctx.services->authEngine->deleteAccount(uid);
    qCInfo(lcBackend).noquote() << "account e dati eliminati, uid" << uid;
    co_return QVariant();
}

} // namespace

void registerAccountCallables(LocalFunctionsEngine &engine)
{
    engine.registerCallable(QStringLiteral("assegnaCodiceCliente"), assegnaCodiceCliente);
    engine.registerCallable(QStringLiteral("deleteMyAccount"), deleteMyAccount);
}
