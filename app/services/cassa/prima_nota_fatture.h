#pragma once
// The invoices of a year's cash journal, from the rows of its view
// (prima_nota_vista): the documents paid in the year, and, for the
// receivables among them, the receivables of their invoice years that share
// a key with one (year, type, number), to merge them as the receivables'
// lists merge the register and the archive: the register's entry stands for
// its invoice, the archive's record only where the register has none, the
// last of each source in its list's order. Pure functions over what was
// read; those over a range of rows can run side by side on other threads.
#include "app_export.h"

#include "services/cassa/prima_nota_vista.h"

#include "models/scadenza_fattura.h"

#include "platform/store/document_store.h"

#include <QList>
#include <QSet>

namespace prima_nota_fatture {

// The documents of the payment rows [da, a) of an answer, in its order.
VT_APP_EXPORT QList<prima_nota_vista::Pagata> leggiPagate(const QuerySnapshot &righe, qsizetype da, qsizetype a,
                                                          prima_nota_vista::Fonte fonte);

// The documents paid in the year, each once (one document may have several
// rows in a year).
struct VT_APP_EXPORT Pagate {
    QList<prima_nota_vista::Pagata> registro;
    QList<prima_nota_vista::Pagata> archivio;
};
VT_APP_EXPORT Pagate pagate(QList<prima_nota_vista::Pagata> registro, QList<prima_nota_vista::Pagata> archivio);

// The local years of the receivables' dates among them: their keys' years.
VT_APP_EXPORT QList<int> anniChiavi(const Pagate &p);

// What the key rows are sifted by: the keys of the receivables paid in the
// year, and their numbers (a key holds the number, or the id without one).
struct VT_APP_EXPORT Cerca {
    QSet<QString> chiavi;
    QSet<QString> numeri;
};
VT_APP_EXPORT Cerca cerca(const Pagate &p);
// The key rows [da, a) of an answer that share a key with one of them.
VT_APP_EXPORT QList<prima_nota_vista::Chiave> chiaviCercate(const QuerySnapshot &righe, qsizetype da, qsizetype a,
                                                            prima_nota_vista::Fonte fonte, const Cerca &c);

struct VT_APP_EXPORT FattureAnno {
    QList<ScadenzaFattura> emesse;      // receivables, merged
    QList<ScadenzaFattura> noteCredito; // the register's issued credit notes
    QList<ScadenzaFattura> passive;     // received invoices
};
// The year's invoices, given the receivables of each source that share a
// key with one paid in the year.
VT_APP_EXPORT FattureAnno unisci(const Pagate &p, const QList<prima_nota_vista::Chiave> &chiaviRegistro,
                                 const QList<prima_nota_vista::Chiave> &chiaviArchivio);

} // namespace prima_nota_fatture
