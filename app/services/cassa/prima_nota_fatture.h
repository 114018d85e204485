#pragma once
// The invoices of a year's cash journal, from the rows of its view
// (prima_nota_vista): the documents paid in the year, and, for the
// receivables among them, the receivables of their invoice years that share
// a key with one (year, type, number), to merge them as the receivables'
// lists merge the register and the archive: the register's entry stands for
// its invoice, the archive's record only where the register has none, the
// last of each source in its list's order. Pure functions over what was read.
#include "app_export.h"

#include "services/cassa/prima_nota_vista.h"

#include "models/scadenza_fattura.h"

#include "platform/store/document_store.h"

#include <QList>
#include <QSet>

namespace prima_nota_fatture {

// The documents of the payment rows read (one document may have several
// rows in a year): register first, then archive.
struct VT_APP_EXPORT Pagate {
    QList<prima_nota_vista::Pagata> registro;
    QList<prima_nota_vista::Pagata> archivio;
};
VT_APP_EXPORT Pagate pagate(const QuerySnapshot &registro, const QuerySnapshot &archivio);

// The local years of the receivables' dates among them: their keys' years.
VT_APP_EXPORT QList<int> anniChiavi(const Pagate &p);

struct VT_APP_EXPORT FattureAnno {
    QList<ScadenzaFattura> emesse;      // receivables, merged
    QList<ScadenzaFattura> noteCredito; // the register's issued credit notes
    QList<ScadenzaFattura> passive;     // received invoices
};
// The year's invoices: chiaviRegistro and chiaviArchivio are the key rows of
// every receivable of the years anniChiavi gives.
VT_APP_EXPORT FattureAnno unisci(const Pagate &p, const QList<QuerySnapshot> &chiaviRegistro,
                                 const QList<QuerySnapshot> &chiaviArchivio);

} // namespace prima_nota_fatture
