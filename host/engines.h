#pragma once
// The engines of this machine, registered in Platform.
#include "functions/local_functions_engine.h"

#include <QString>

// Opens every embedded engine on the data folder; throws PlatformException
// when one cannot start (the caller shows it and quits), or when server.ini
// is wrong or names the shared server (see avvio_server.h).
void registraMotori(const QString &dataDir);
// The embedded engines whatever server.ini says: the local data of a
// folder set for an unreachable server.
void registraMotoriLocali(const QString &dataDir);
// What the callables run on this desktop reach, on every engine: the
// outside services and the app's FatturaPA and F24 readers.
LocalBackendServices serviziBackendDesktop();
// The services of this desktop (preferences, keychain, dialogs...), the
// same on every engine.
void registraServiziDispositivo();

// Tears the engines down in order, while the application object still
// exists (their databases close before Qt's SQL layer goes): the windows
// still waiting to be deleted, the services that use others, the
// authentication, the device services, then the store, which ends its live
// streams and frees the data folder. Safe after a partial registraMotori.
void chiudiMotori();
