#pragma once
// The user's annual statements (users/{uid}/bilanci, one document per year).
// Without a signed-in user the list is empty and writes fail as unauthenticated.
#include "app_export.h"

#include "models/bilancio.h"

#include "platform/stream.h"

#include <QCoro/QCoroTask>
#include <QList>

class VT_APP_EXPORT BilancioService {
public:
    static BilancioService &instance();

    // Every stored statement, newest year first; a document that cannot be
    // read fails the snapshot (an error of the stream), as a list missing a
    // year would mislead the figures built on it.
    Stream<QList<Bilancio>> watchAll() const;
    // Merges the nine keys into the year's document (nulls included).
    QCoro::Task<void> salva(Bilancio bilancio) const;
    QCoro::Task<void> remove(QString anno) const;

private:
    BilancioService() = default;
};
