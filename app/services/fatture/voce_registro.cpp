#include "services/fatture/voce_registro.h"

#include "platform/platform.h"
#include "platform/store/store_limits.h"
#include "platform/store/store_values.h"
#include "services/fatture/registrazioni_sospese.h"

namespace voce_registro {

namespace {

// The map as it will be stored: a server timestamp weighs what a timestamp does.
QVariantMap comeScritta(QVariantMap m)
{
    for (auto it = m.begin(); it != m.end(); ++it) {
        if (store_values::isSentinel(it.value()))
            it.value() = QDateTime::currentDateTimeUtc();
        else if (it.value().typeId() == QMetaType::QVariantMap)
            it.value() = comeScritta(it.value().toMap());
    }
    return m;
}

} // namespace

bool entra(const DatiEmissione &dati)
{
    // The pending copy holds everything the register entry holds and more,
    // measured as the engine in use stores it (the shared server counts the
    // escapes of its JSON text).
    const QVariantMap copia = store_values::normalizeMap(comeScritta(registrazioneToMap(dati)), QString(), false);
    return Platform::store().storedBytes(copia) + kRiservaRisposta <= store_limits::kMaxDocumentBytes;
}

QString testoTroppoGrande(bool notaCredito)
{
    return (notaCredito ? QStringLiteral("Questa nota di credito") : QStringLiteral("Questa fattura")) +
           QStringLiteral(" è troppo grande per essere registrata nell'archivio: accorcia le descrizioni delle righe o "
                          "le note, oppure dividila in più documenti. Nessun numero è stato usato.");
}

} // namespace voce_registro
