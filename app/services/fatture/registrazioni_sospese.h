#pragma once
// Invoices on their way: each is kept in users/{uid}/registrazioni_sospese
// from the moment its number is reserved (in the same durable transaction)
// until its register entry is written (in the same batch that drops it).
// An entry not yet answered by the backend is sent again with the same
// idempotency key, which answers with the invoice kept the first time;
// an answered one is only registered. So a crash at any point neither loses
// an issued invoice nor its number. The editor retries from its "Riprova
// registrazione" button and when it opens; the shell retries every pending
// entry once after sign-in.
#include "app_export.h"

#include "services/anagrafica/anagrafica_service.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <exception>
#include <functional>
#include <utility>

// The stored form of a pending entry.
VT_APP_EXPORT QVariantMap registrazioneToMap(const DatiEmissione &e);
VT_APP_EXPORT DatiEmissione registrazioneFromMap(const QVariantMap &m);

namespace registrazioni_sospese {

// The id of an entry's pending copy: one per series, year and exact number
// ("5/A" and "5-A" are two entries).
VT_APP_EXPORT QString idDi(const DatiEmissione &d);

// Reserves the next number of serie and anno (never below minimo) and keeps,
// in the same durable transaction, the entry prepara builds for it, marked
// as not yet transmitted. A number already held by a pending entry is
// skipped. Answers the entry as kept (idSospesa set).
VT_APP_EXPORT QCoro::Task<DatiEmissione> prenota(QString uid, QString serie, int anno, int minimo,
                                                 std::function<DatiEmissione(int numero)> prepara);

// The issue callable: payload, activity id, allowed activity ids.
using Crea = std::function<QCoro::Task<QVariantMap>(QVariantMap payload, QString attivitaId, QStringList ammesse)>;
// The application's own (FatturaService::creaFattura).
VT_APP_EXPORT Crea creaPredefinita();

// Sends a kept entry through crea (its payload carries the same idempotency
// key every time) and answers it with the SdI answer filled in. The pending
// copy is not touched: the caller registers or keeps it.
VT_APP_EXPORT QCoro::Task<DatiEmissione> invia(DatiEmissione dati, Crea crea, QStringList ammesse = {});
// Whether a failure of invia surely left the invoice unissued (the backend
// refused it); any other failure may hide an issued invoice.
VT_APP_EXPORT bool rifiutata(std::exception_ptr e);
// Drops the pending copy of an invoice the backend refused and gives its
// number back while the counter still holds it.
VT_APP_EXPORT QCoro::Task<void> scarta(DatiEmissione dati, QString uid);

// Writes the register entry for uid, dropping the pending copy in the same
// batch. Fails when the signed-in user is no longer uid (a session changed
// during a slow issue must never register into nobody's books silently).
VT_APP_EXPORT QCoro::Task<void> registra(DatiEmissione dati, QString uid);
// Sends the entry when it has no answer yet, then registers it; answers
// the entry as registered. A refusal drops the pending copy and is thrown.
VT_APP_EXPORT QCoro::Task<DatiEmissione> completa(DatiEmissione dati, QString uid, Crea crea = {});
// Keeps the entry (with its answer, if any) for a later retry; durable; a
// failure is only logged.
VT_APP_EXPORT QCoro::Task<void> conserva(DatiEmissione dati, QString uid);
// The pending entries of uid (at most limite when above 0).
VT_APP_EXPORT QCoro::Task<QList<DatiEmissione>> leggi(QString uid, int limite = 0);

struct Fallita {
    DatiEmissione dati;
    QString errore;
    bool rifiutata = false; // refused by the backend: not issued, no longer pending
};
struct EsitoRiprova {
    int registrate = 0;
    QList<Fallita> fallite;
    // Numbers that had no answer of the backend until this retry: the user
    // last saw them as uncertain, and is told they are now issued.
    QStringList emesseOra;
};
// Completes every pending entry of uid, one after the other; a failed read
// of the pending entries throws.
VT_APP_EXPORT QCoro::Task<EsitoRiprova> riprovaTutte(QString uid);
// The notice for the entries still pending.
VT_APP_EXPORT QString avviso(const QList<Fallita> &fallite);

// How long the notice stays: longer than a plain snack bar, it asks for care.
constexpr qint64 kDurataAvviso = 10000;

// Once after sign-in: retries the signed-in user's pending entries and
// answers what the user must be told (the notice of the entries still
// pending, or the numbers issued now), empty when nothing.
VT_APP_EXPORT QCoro::Task<QString> avvisoAllAvvio();

} // namespace registrazioni_sospese
