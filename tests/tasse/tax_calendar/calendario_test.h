#pragma once
// Helpers shared by the tax calendar tests: one line of text per deadline
// row, so a whole calendar compares as a list; local date-times; the no-break
// space of the currency texts.
#include "models/f24_pagamento.h"
#include "models/scadenza.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace calendario_test {

inline QString importoTesto(const std::optional<double> &v)
{
    return v ? QString::number(*v, 'f', 2) : QStringLiteral("-");
}

inline QString tipoTesto(TipoScadenza t)
{
    switch (t) {
    case TipoScadenza::imposta:
        return QStringLiteral("imposta");
    case TipoScadenza::inpsFissa:
        return QStringLiteral("inpsFissa");
    case TipoScadenza::inpsVariabile:
        return QStringLiteral("inpsVariabile");
    case TipoScadenza::iva:
        return QStringLiteral("iva");
    }
    return {};
}

// "dd/MM/yyyy | tipo | titolo | descrizione | importo [| imposta=.. inps=..] [| flags]"
// flags: P promemoria, A anno precedente, S solo primo acconto.
inline QString riassunto(const Scadenza &s)
{
    QStringList parti{s.data.toString(QStringLiteral("dd/MM/yyyy")), tipoTesto(s.tipo), s.titolo, s.descrizione,
                      importoTesto(s.importo)};
    if (s.imposta || s.inps)
        parti << QStringLiteral("imposta=%1 inps=%2").arg(importoTesto(s.imposta), importoTesto(s.inps));
    QString flag;
    if (s.promemoria)
        flag += QLatin1Char('P');
    if (s.annoPrecedente)
        flag += QLatin1Char('A');
    if (s.soloPrimoAcconto)
        flag += QLatin1Char('S');
    if (!flag.isEmpty())
        parti << flag;
    return parti.join(QStringLiteral(" | "));
}

inline QStringList riassunti(const QList<Scadenza> &righe)
{
    QStringList out;
    for (const Scadenza &s : righe)
        out << riassunto(s);
    return out;
}

// A local date-time.
inline QDateTime quando(int anno, int mese, int giorno, int ora = 0, int minuto = 0)
{
    return QDateTime(QDate(anno, mese, giorno), QTime(ora, minuto));
}

// The currency texts put a no-break space before "€".
inline QString nbsp(QString s)
{
    return s.replace(QStringLiteral(" €"), QString(QChar(0xA0)) + QStringLiteral("€"));
}

inline Scadenza scadenzaDi(const QDateTime &data, std::optional<double> importo, TipoScadenza tipo,
                           const QString &titolo = QStringLiteral("riga"))
{
    Scadenza s;
    s.data = data;
    s.titolo = titolo;
    s.importo = importo;
    s.tipo = tipo;
    return s;
}

inline TributoF24 tributoDi(const QString &codice, double importo, std::optional<QString> sezione = std::nullopt)
{
    TributoF24 t;
    t.codice = codice;
    t.importo = importo;
    t.sezione = std::move(sezione);
    return t;
}

inline F24Pagamento f24Di(const QDateTime &data, double totale, QList<TributoF24> tributi, bool pagato = true)
{
    F24Pagamento f;
    f.data = data;
    f.totale = totale;
    f.tributi = std::move(tributi);
    f.pagato = pagato;
    f.dataNota = true;
    return f;
}

} // namespace calendario_test
