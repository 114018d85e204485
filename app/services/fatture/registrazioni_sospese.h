#pragma once
// Register entries of invoices already transmitted whose registration
// failed. Each is kept in users/{uid}/registrazioni_sospese until a retry
// writes it (fixed ids and merge writes: retrying never doubles anything).
// The editor retries from its "Riprova registrazione" button and when it
// opens; the shell retries every pending entry once after sign-in.
#include "app_export.h"

#include "services/anagrafica/anagrafica_service.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <utility>

// The stored form of a pending entry.
VT_APP_EXPORT QVariantMap registrazioneToMap(const DatiEmissione &e);
VT_APP_EXPORT DatiEmissione registrazioneFromMap(const QVariantMap &m);

namespace registrazioni_sospese {

// The id of an entry's pending copy: the register id of the invoice.
VT_APP_EXPORT QString idDi(const DatiEmissione &d);

// Writes the register entry for uid, then drops the pending copy. Fails
// when the signed-in user is no longer uid (a session changed during a
// slow issue must never register into nobody's books silently).
VT_APP_EXPORT QCoro::Task<void> registra(DatiEmissione dati, QString uid);
// Keeps the entry for a later retry; a failure is only logged.
VT_APP_EXPORT QCoro::Task<void> conserva(DatiEmissione dati, QString uid);
// The pending entries of uid (at most limite when above 0).
VT_APP_EXPORT QCoro::Task<QList<DatiEmissione>> leggi(QString uid, int limite = 0);

struct Fallita {
    DatiEmissione dati;
    QString errore;
};
struct EsitoRiprova {
    int registrate = 0;
    QList<Fallita> fallite;
};
// Retries every pending entry of uid, one after the other; a failed read
// of the pending entries throws.
VT_APP_EXPORT QCoro::Task<EsitoRiprova> riprovaTutte(QString uid);
// The notice for the entries still pending.
VT_APP_EXPORT QString avviso(const QList<Fallita> &fallite);

// How long the notice stays: longer than a plain snack bar, it asks for care.
constexpr qint64 kDurataAvviso = 10000;

// Once after sign-in: retries the signed-in user's pending entries; says
// nothing on success, shows the notice in contesto's window on a failure.
VT_APP_EXPORT QCoro::Task<void> riprovaAllAvvio(QPointer<QWidget> contesto);

} // namespace registrazioni_sospese
