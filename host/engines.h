#pragma once
// The engines of this machine, registered in Platform.
#include <QString>

// Opens every embedded engine on the data folder; throws PlatformException
// when one cannot start (the caller shows it and quits), or when server.ini
// is wrong or names the shared server (see avvio_server.h).
void registraMotori(const QString &dataDir);
// The embedded engines whatever server.ini says: the local data of a
// folder set for an unreachable server.
void registraMotoriLocali(const QString &dataDir);
// The services of this desktop (preferences, keychain, dialogs...), the
// same on every engine.
void registraServiziDispositivo();

// Tears the engines down in order, while the application object still
// exists (their databases close before Qt's SQL layer goes): the windows
// still waiting to be deleted, the services that use others, the
// authentication, the device services, then the store, which ends its live
// streams and frees the data folder. Safe after a partial registraMotori.
void chiudiMotori();
