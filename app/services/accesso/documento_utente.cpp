#include "services/accesso/documento_utente.h"

#include "platform/platform.h"

#include <QVariantMap>

namespace documento_utente {

namespace {
DocumentReference documento(const QString &uid)
{
    return Platform::store().doc(QStringLiteral("users/") + uid);
}
} // namespace

Stream<DocumentSnapshot> osserva(const QString &uid)
{
    return documento(uid).snapshots();
}

QCoro::Task<void> salvaFonteFatture(QString uid, QString valore)
{
    const QVariantMap dati{{QStringLiteral("fonteFatture"), std::move(valore)}};
    const DocumentReference utente = documento(uid);
    co_await utente.set(dati, SetOptions::mergeAll());
}

} // namespace documento_utente
