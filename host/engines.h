#pragma once
// The embedded engines of this machine, registered in Platform.
#include <QString>

// Opens every engine on the data folder; throws PlatformException when one
// cannot start (the caller shows it and quits).
void registraMotori(const QString &dataDir);
