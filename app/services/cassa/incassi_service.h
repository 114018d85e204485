#pragma once
// The user's incoming payments (users/{uid}/incassi): one calendar year as a
// live list, and their sum.
#include "app_export.h"

#include "models/incasso.h"

#include "platform/stream.h"

#include <QList>

class VT_APP_EXPORT IncassiService {
public:
    static IncassiService &instance();

    // Payments dated from local midnight of 1 January of anno (inclusive) to
    // that of the next year (exclusive), newest first. One empty list without
    // a signed-in user; a record that cannot be read is left out and logged,
    // a failing query is an error of the stream.
    Stream<QList<Incasso>> watchAnno(int anno) const;

    // The sum of importo, in list order from 0.
    static double totale(const QList<Incasso> &incassi);

private:
    IncassiService() = default;
};
