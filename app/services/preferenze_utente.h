#pragma once
// Preferences that belong to an account, not to the machine: kept in the
// machine's preferences under the user's id, so the next account signing in
// on this computer never sees them, and removed with the account.
//   situazione_saldo_iniziale   the cash forecast's starting balance
//   vt_fatturazione_guidata_v1  the guided billing profile was completed
//   estratti_letture            how the user said to read each bank's statements
// The intro slides and the ignored update stay the machine's. The app lock
// and the AI consent are the machine's too, as their Parts keep them.
#include "app_export.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace preferenze_utente {

inline const QString kSaldoIniziale = QStringLiteral("situazione_saldo_iniziale");
inline const QString kFatturazioneGuidata = QStringLiteral("vt_fatturazione_guidata_v1");
inline const QString kLettureEstratti = QStringLiteral("estratti_letture");
// Every per-user preference: what an account's deletion removes.
inline const QStringList kTutte{kSaldoIniziale, kFatturazioneGuidata, kLettureEstratti};

// The stored key of nome for uid.
VT_APP_EXPORT QString chiave(const QString &uid, const QString &nome);

// The key of nome for the signed-in user, to use with the machine's
// preferences; none without a user. A value an older version kept for the
// whole machine leaves the machine's keys at the first ask: it goes to the
// user who asks only when that is the one account that has ever signed in
// on this computer, and is dropped otherwise.
VT_APP_EXPORT std::optional<QString> chiaveUtente(const QString &nome);

// Every per-user preference of uid, and what older versions kept for the
// machine (it may have been this account's): the account's deletion.
VT_APP_EXPORT void rimuoviTutte(const QString &uid);

} // namespace preferenze_utente
