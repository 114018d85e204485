#include "payload_fattura.h"

#include "platform/error.h"
#include "platform/store/store_values.h"

#include <QDebug>

#include <mutex>

struct PayloadFattura::Dati {
    QByteArray forma; // emptied once decoded
    std::once_flag una;
    QVariantMap mappa;
};

PayloadFattura::PayloadFattura(QVariantMap mappa) : d(std::make_shared<Dati>())
{
    d->mappa = std::move(mappa);
    std::call_once(d->una, [] {});
}

PayloadFattura PayloadFattura::codificato(QByteArray forma)
{
    PayloadFattura p;
    p.d = std::make_shared<Dati>();
    p.d->forma = std::move(forma);
    return p;
}

const QVariantMap &PayloadFattura::operator*() const
{
    Dati &x = *d;
    std::call_once(x.una, [&x] {
        try {
            x.mappa = store_values::decode(x.forma);
        } catch (const std::exception &e) {
            qWarning().noquote() << QStringLiteral("[scadenzario] contenuto della fattura illeggibile: %1").arg(errorText(e));
        }
        x.forma = QByteArray();
    });
    return x.mappa;
}
