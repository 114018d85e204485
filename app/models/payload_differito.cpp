/*
 * Holds a receivable's payload as a map, as stored bytes or as a function that fetches them.
 * Copies share one Dati, so the first full read through operator* decodes for all of them.
 */
#include "payload_differito.h"

#include "platform/error.h"
#include "platform/store/store_values.h"
#include "utils/log_categorie.h"

#include <QDebug>

#include <mutex>
#include <utility>

namespace {

void avvisaIlleggibile(const std::exception &e)
{
    qCWarning(lcFatture).noquote()
        << QStringLiteral("[scadenzario] contenuto della fattura illeggibile: %1").arg(errorText(e));
}

} // namespace

// The mutex guards the other members. Once decodificato is true mappa no longer changes, so
// references to it outlast the lock.
struct PayloadDifferito::Dati {
    std::mutex m;
    bool decodificato = false;
    QByteArray forma;                      // emptied once decoded
    std::function<QByteArray()> daLeggere; // dropped once decoded
    QVariantMap mappa;
};

PayloadDifferito::PayloadDifferito(QVariantMap mappa) : d(std::make_shared<Dati>())
{
    d->mappa = std::move(mappa);
    d->decodificato = true;
}

PayloadDifferito PayloadDifferito::codificato(QByteArray forma)
{
    PayloadDifferito p;
    p.d = std::make_shared<Dati>();
    p.d->forma = std::move(forma);
    return p;
}

PayloadDifferito PayloadDifferito::differito(std::function<QByteArray()> forma)
{
    PayloadDifferito p;
    p.d = std::make_shared<Dati>();
    p.d->daLeggere = std::move(forma);
    return p;
}

// Needs has_value(): unlike campo, it does not check d.
const QVariantMap &PayloadDifferito::operator*() const
{
    Dati &x = *d;
    const std::lock_guard<std::mutex> chiuso(x.m);
    if (x.decodificato)
        return x.mappa;
    try {
        // Runs under the lock, so the function must not read this same payload: std::mutex is not
        // recursive.
        if (x.daLeggere)
            x.forma = std::exchange(x.daLeggere, {})();
        x.mappa = store_values::decode(x.forma);
    } catch (const std::exception &e) {
        avvisaIlleggibile(e);
    }
    // Reached after a failure too, so it is logged once and not retried.
    x.forma = QByteArray();
    x.daLeggere = {};
    x.decodificato = true;
    return x.mappa;
}

QVariant PayloadDifferito::campo(const QString &chiave) const
{
    if (!d)
        return {};
    Dati &x = *d;
    const std::lock_guard<std::mutex> chiuso(x.m);
    if (x.decodificato)
        return x.mappa.value(chiave);
    try {
        // Leaves the state undecoded, so each call fetches again.
        return store_values::decodeValue(x.daLeggere ? x.daLeggere() : x.forma, chiave);
    } catch (const std::exception &e) {
        avvisaIlleggibile(e);
    }
    return {};
}
