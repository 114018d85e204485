#pragma once
// The analytics' read of the store: the registry, the register and the
// archive of the signed-in user, read a page at a time in id order, each
// page converted on the analytics' own threads while the store reads the
// next and counted in the documents' order, reading from each document only
// the fields the figures need. No collection is held whole.
#include "services/cruscotto/situazione_service.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace situazione_lettura {

// The year's figures of the user uid; fails with the first error in the
// documents' order, as SituazioneService::aggrega over the same documents.
QCoro::Task<SituazioneData> leggiEAggrega(QString uid, int anno);

} // namespace situazione_lettura
