/*
 * Looks through register entries for a lower number of the same kind that is dated on a later day
 * of the same year. The coroutine reads the signed-in user's entries between the next day and the
 * year's end, then hands them to the plain function, which checks the dates again and so works on
 * any list. Neither writes anything, and a failed read ends as "none" with a warning.
 */
#include "services/fatture/ordine_date.h"

#include "models/valori.h"
#include "services/anagrafica/anagrafica_service.h"
#include "services/dati_utente.h"
#include "utils/istanti_locali.h"
#include "utils/log_categorie.h"

#include "error.h"
#include "platform.h"

#include <QDate>
#include <QDebug>
#include <QTime>

namespace ordine_date {

std::optional<Precedente> trova(const QList<QVariantMap> &voci, const QDateTime &data, qint64 progressivo,
                                bool notaCredito)
{
    const QDate giorno = ore_locali::giorno(data);
    std::optional<Precedente> out;
    for (const QVariantMap &v : voci) {
        const QString stato = valori::comeTesto(v.value(QStringLiteral("stato"))).trimmed().toLower();
        // An entry whose state reads as empty passes like an issued one; any other state is left
        // out.
        if (!stato.isEmpty() && stato != QLatin1String("emessa"))
            continue;
        const bool nc = valori::comeTesto(v.value(QStringLiteral("tipoDocumento")))
                            .trimmed()
                            .toUpper()
                            .startsWith(QLatin1String("TD04"));
        if (nc != notaCredito)
            continue;
        const QVariant quando = v.value(QStringLiteral("data"));
        // Only a real date-time is compared: an entry whose date is stored as text is skipped, not
        // parsed.
        if (quando.typeId() != QMetaType::QDateTime)
            continue;
        const QDate suo = ore_locali::giorno(quando.toDateTime());
        // Whole days are compared, so a later hour on the same day is no conflict: for 10 March,
        // 11 March to 31 December pass.
        if (suo.year() != giorno.year() || suo <= giorno)
            continue;
        const QString numero = valori::comeTesto(v.value(QStringLiteral("numero"))).trimmed();
        bool ok = false;
        const qint64 n = numero.toLongLong(&ok);
        // A number such as "5/A" does not convert and is skipped; with progressivo 8 only 1 to 7
        // remain.
        if (!ok || n <= 0 || n >= progressivo)
            continue;
        if (!out || quando.toDateTime() > out->data)
            out = Precedente{numero, quando.toDateTime().toLocalTime()};
    }
    return out;
}

QCoro::Task<std::optional<Precedente>> precedenteDopo(QDateTime data, qint64 progressivo, bool notaCredito)
{
    const auto uid = dati_utente::uid();
    // Below number 1 there is nothing to find, so the first number costs no read.
    if (!uid || progressivo <= 1)
        co_return std::nullopt;
    const QDate giorno = ore_locali::giorno(data);
    try {
        // From the next day to the end of the year: only those can be out of order.
        const QuerySnapshot snap =
            co_await AnagraficaService::emesse(*uid)
                .where(QStringLiteral("data"), FilterOp::GreaterOrEqual, QDateTime(giorno.addDays(1), QTime(0, 0)))
                .where(QStringLiteral("data"), FilterOp::Less, QDateTime(QDate(giorno.year() + 1, 1, 1), QTime(0, 0)))
                .get();
        QList<QVariantMap> voci;
        voci.reserve(snap.size());
        for (const DocumentSnapshot &d : snap.docs)
            voci << d.data();
        // The query filters by date only; state, kind and number are left to trova.
        co_return trova(voci, data, progressivo, notaCredito);
    } catch (const std::exception &e) {
        qCWarning(lcFatture).noquote() << QStringLiteral("ordine delle date non verificato: ") + errorText(e);
    }
    co_return std::nullopt;
}

} // namespace ordine_date
