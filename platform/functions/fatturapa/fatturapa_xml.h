#pragma once
// The invoice sandbox's FatturaPA 1.2.2 writer and validator: the invoice
// payload becomes the XML file an intermediary would hand to SdI (FPR12 for
// private customers, FPA12 for a 6-character recipient code), checked with
// the sandbox's own rules and against the official schema (libxml2, no
// network, schema from the resources). Messages are Italian, one per fault.
#include "../../platform_export.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace fatturapa {

// One VAT group of the summary: lines of one rate and natura.
struct Riepilogo {
    double aliquota = 0;
    QString natura;
    double imponibile = 0;
    double imposta = 0;
    QString riferimentoNormativo;
};

struct Totali {
    QList<Riepilogo> gruppi;
    double imponibile = 0;
    double imposta = 0;
    double totale = 0;
};

struct FileFattura {
    QByteArray xml;
    QString formato;  // "FPR12" or "FPA12"
    QString nomeFile; // IT<id>_<progressivo>.xml
    Totali totali;
    bool bollo = false;
    QStringList errori; // rule errors found while writing
    // False when a line was refused (see errori) and so left out: the file
    // is not the invoice, and what the schema says of it is no news.
    bool completo = true;
};

// The totals per rate and natura of a payload's lines (each line amount
// rounded to cents first, VAT once per group). Lines of the wrong kind
// count as rule errors in scrivi; here they are skipped.
VT_PLATFORM_EXPORT Totali totali(const QVariantList &righe, const QString &regime);

// Who transmits the file of a payload: the issuer's tax code, else its VAT
// number; the first part of the file name (IT<id>_<progressivo>.xml).
VT_PLATFORM_EXPORT QString idTrasmittente(const QVariantMap &payload);

// The file of a payload. progressivoInvio: up to 10 ASCII characters, unique
// for the issuer; the file name takes its last 5.
VT_PLATFORM_EXPORT FileFattura scrivi(const QVariantMap &payload, const QString &progressivoInvio);

// The schema errors of an XML text, in Italian; empty when it is valid.
VT_PLATFORM_EXPORT QStringList validaSchema(const QByteArray &xml);

} // namespace fatturapa
