#pragma once
// Starting on the shared server (a data folder whose server.ini names it):
// the sign-in kept in the keychain, made as the account itself, or else the
// anonymous connection (the sign-up key), proves the server is there and
// speaks this build's schema; then the store, the accounts and the
// services of the server are registered. A desktop with an account never
// needs the sign-up role to start.
#include "store/pg/pg_server_config.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

class AuthServerCondiviso;
class PlatformException;

// One try, the device services already registered (the keychain holds the
// key and the sign-in); registers nothing unless it succeeds. Throws PlatformException: "unavailable" (no answer),
// "unauthenticated" (the sign-up key is missing or refused, when there is
// no kept sign-in), "resource-exhausted" (a full server),
// "failed-precondition" (another schema version: refused), "already-open"
// (another Vantoro holds the folder).
QCoro::Task<void> registraMotoriServer(QString dataDir, PgServerConfig server);

// Tries until the server answers or the user picks the local data ("Riprova"
// / "Usa i dati locali"), a full server included ("resource-exhausted") and
// a server whose schema is older than this build; true when the app runs on the server, false on the embedded
// engines. "cancelled" when the user saved other server settings (the
// program starts again on them). Other failures are thrown.
QCoro::Task<bool> avviaMotoriServer(QString dataDir, PgServerConfig server);

// The title of the start-up page for why the server cannot be used: one
// that answered and refused is not called unreachable.
QString titoloServerNonUsabile(const PlatformException &e);

// The start-up page shown when the server cannot be used: true for
// "Riprova", false for "Usa i dati locali"; "Impostazioni del server" opens
// the server settings, and saving them answers nothing (the program starts
// again).
QCoro::Task<std::optional<bool>> chiediRiprovaODatiLocali(QString messaggio, QString titolo, QString dataDir);

// Object storage and callables of the shared server, on the signed-in
// account's connection of the moment.
void registraServiziServer(const QString &dataDir, const std::shared_ptr<AuthServerCondiviso> &auth);

// Frees the data folder taken by registraMotoriServer (chiudiMotori calls it).
void rilasciaCartellaServer();
