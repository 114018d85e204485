// The account's own callables: the customer code, and the deletion of the
// account with everything it owns. Both act on the caller's uid from the
// session, with elevated rights.
#include "../../auth/local_auth_engine.h"
#include "../../objects/local_object_storage.h"
#include "../../store/document_store.h"
#include "../../store/store_engine.h"
#include "../callable_args.h"
#include "../local_functions_engine.h"

#include <QDebug>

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

    if (ctx.services && ctx.services->objects)
        ctx.services->objects->removeAllOf(uid);
    if (!ctx.services || !ctx.services->authEngine)
        callable::error(QStringLiteral("internal"), QStringLiteral("INTERNAL"));
    ctx.services->authEngine->deleteAccount(uid);
    qInfo().noquote() << "[backend] account e dati eliminati, uid" << uid;
    co_return QVariant();
}

} // namespace

void registerAccountCallables(LocalFunctionsEngine &engine)
{
    engine.registerCallable(QStringLiteral("assegnaCodiceCliente"), assegnaCodiceCliente);
    engine.registerCallable(QStringLiteral("deleteMyAccount"), deleteMyAccount);
}
