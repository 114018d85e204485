#include "models/riga_fattura.h"

#include "importo_riga.h"

double RigaFattura::imponibile() const
{
    return importoRiga(quantita, prezzoUnitario);
}

QVariantMap RigaFattura::toMap() const
{
    QVariantMap m;
    m.insert(QStringLiteral("descrizione"), descrizione.trimmed());
    m.insert(QStringLiteral("quantita"), quantita);
    m.insert(QStringLiteral("prezzoUnitario"), prezzoUnitario);
    m.insert(QStringLiteral("aliquota"), aliquota);
    const QString c = codice.value_or(QString()).trimmed();
    if (!c.isEmpty())
        m.insert(QStringLiteral("codice"), c);
    const QString n = natura.value_or(QString()).trimmed();
    if (!n.isEmpty())
        m.insert(QStringLiteral("natura"), n);
    return m;
}

RigaFattura RigaFattura::rimborsoBollo()
{
    RigaFattura r;
    r.descrizione = kDescrizioneRimborsoBollo;
    r.quantita = 1;
    r.prezzoUnitario = kImportoBollo;
    r.aliquota = 0;
    r.natura = QStringLiteral("N1");
    return r;
}

bool RigaFattura::eRimborsoBollo() const
{
    return aliquota == 0.0 && natura.value_or(QString()).trimmed().toUpper() == QLatin1String("N1") &&
           descrizione.trimmed() == kDescrizioneRimborsoBollo;
}

bool RigaFattura::eSpesaAnticipata() const
{
    return aliquota == 0.0 && natura.value_or(QString()).trimmed().toUpper() == QLatin1String("N1") &&
           !eRimborsoBollo();
}

double speseAnticipate(const QList<RigaFattura> &righe)
{
    double somma = 0;
    for (const RigaFattura &r : righe)
        if (r.eSpesaAnticipata())
            somma += r.imponibile();
    return arrotondaCentesimi(somma);
}
