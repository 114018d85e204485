#include "services/anagrafica/risposta_sdi.h"

namespace risposta_sdi {

namespace {
// Long enough for any id, state or file name; a text beyond it is content.
constexpr qsizetype kTestoMassimo = 1000;
} // namespace

QVariantMap daConservare(const QVariantMap &risposta)
{
    QVariantMap out;
    for (auto it = risposta.cbegin(); it != risposta.cend(); ++it) {
        const QVariant &v = it.value();
        switch (v.typeId()) {
        case QMetaType::QVariantList:
        case QMetaType::QStringList:
        case QMetaType::QByteArray:
            break;
        case QMetaType::QVariantMap:
            if (it.key() == QLatin1String("idempotency"))
                out.insert(it.key(), v);
            break;
        case QMetaType::QString:
            if (v.toString().size() <= kTestoMassimo)
                out.insert(it.key(), v);
            break;
        default:
            out.insert(it.key(), v);
        }
    }
    return out;
}

} // namespace risposta_sdi
