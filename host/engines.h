#pragma once
// The embedded engines of this machine, registered in Platform.
#include <QString>

// Opens every engine on the data folder; throws PlatformException when one
// cannot start (the caller shows it and quits).
void registraMotori(const QString &dataDir);

// Tears the engines down in order, while the application object still
// exists (their databases close before Qt's SQL layer goes): the windows
// still waiting to be deleted, the services that use others, the
// authentication, the device services, then the store, which ends its live
// streams and frees the data folder. Safe after a partial registraMotori.
void chiudiMotori();
