#include "services/cruscotto/situazione_anni.h"

#include "models/scadenza_fattura.h"
#include "utils/istanti_locali.h"

#include <QDate>
#include <QDateTime>

#include <limits>

namespace {

// The earliest instant the store can hold: timestamps are kept as
// microseconds in 64 bits.
QDateTime situazionePrimoIstante()
{
    return QDateTime::fromMSecsSinceEpoch(std::numeric_limits<qint64>::min() / 1000 + 1, Qt::UTC);
}

// Texts read per page: a read this short runs without waiting its turn.
constexpr int kPaginaTesti = 200;

} // namespace

namespace situazione_anni {

QCoro::Task<void> dateDistinte(CollectionReference collezione, std::shared_ptr<QList<QVariant>> date)
{
    const QString campo = QStringLiteral("data");
    // The timestamps a year at a time: the first one at or after the start
    // of the year past the last one found. A range filter matches only its
    // own type, so texts and numbers are never stepped on here.
    QDateTime da = situazionePrimoIstante();
    FilterOp op = FilterOp::GreaterOrEqual;
    for (;;) {
        const QuerySnapshot snap = co_await collezione.where(campo, op, da).orderBy(campo).limit(1).get();
        if (snap.isEmpty())
            break;
        const QVariant v = snap.docs.first().get(campo);
        const std::optional<QDateTime> t = ScadenzaFattura::asDateOrNull(v);
        if (!t || !t->isValid())
            break;
        date->append(v);
        const QDateTime prossimo = QDate(ore_locali::giorno(*t).year() + 1, 1, 1).startOfDay();
        // A next year the calendar cannot start (past its range) steps on
        // from the instant found instead.
        if (prossimo.isValid() && prossimo > *t) {
            da = prossimo;
            op = FilterOp::GreaterOrEqual;
        } else {
            da = *t;
            op = FilterOp::Greater;
        }
    }
    // Dates held as text, each distinct one (the same text is the same
    // year), a page at a time: a short read is answered at once, where one
    // of every text would wait behind the page's large reads.
    QString dopo;
    op = FilterOp::GreaterOrEqual;
    for (;;) {
        const QuerySnapshot testi = co_await collezione.where(campo, op, dopo).orderBy(campo).limit(kPaginaTesti).get();
        for (const DocumentSnapshot &d : testi.docs)
            date->append(d.get(campo));
        if (testi.size() < kPaginaTesti)
            break;
        dopo = testi.docs.last().get(campo).toString();
        op = FilterOp::Greater;
    }
}

} // namespace situazione_anni
