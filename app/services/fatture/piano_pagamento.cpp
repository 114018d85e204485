/*
 * Turns the free text of an invoice's notes into a payment plan and into typed lines, with a set
 * of compiled patterns as the only shared state. The plan reader finds a heading, reads each
 * bullet under it as a stage and records the line positions it used, so a caller can tell them
 * from the other lines. The heading and bullet tests also serve the line classifier, so both
 * readings agree on what those are.
 */
#include "services/fatture/piano_pagamento.h"

#include <QRegularExpression>

namespace {

const QRegularExpression &reTitolo()
{
    static const QRegularExpression re(QStringLiteral("^[A-ZÀ-Ý0-9][A-ZÀ-Ý0-9 '’.,/&-]{2,}$"));
    return re;
}

// An Italian amount before "€": with points between thousands or without
// them, never starting in the middle of a longer number ("3500,00 €" is
// 3500, not 500). Any Unicode space may stand before "€": the app's own
// amounts carry a no-break space (U+00A0), other programs U+202F.
const QRegularExpression &reImporto()
{
    // Two decimals are required: "1.500 €" is not an amount, "1.500,00 €" is.
    static const QRegularExpression re(
        QStringLiteral("(?<![\\d.,])((?:\\d{1,3}(?:\\.\\d{3})+|\\d+),\\d{2})[\\s\\p{Zs}]*€"));
    return re;
}

const QRegularExpression &reEtichetta()
{
    // The second group keeps its colon or bracket: "SCADENZA: 30 giorni" gives "SCADENZA" and ":
    // 30 giorni".
    static const QRegularExpression re(QStringLiteral("^([A-ZÀ-Ý][A-ZÀ-Ý '’]{2,})(\\s*[:(].*)$"));
    return re;
}

const QRegularExpression &reCodaCondizione()
{
    static const QRegularExpression re(QStringLiteral("[=:,\\s\\p{Zs}]+$"));
    return re;
}

// "- " or "• ", the space being any space (pasted text often has U+00A0).
bool ePunto(const QString &s)
{
    // The size test comes first because front() and at(1) need those characters to exist.
    return s.size() >= 2 && (s.front() == QLatin1Char('-') || s.front() == QChar(0x2022)) && s.at(1).isSpace();
}

} // namespace

double PianoPagamento::totale() const
{
    double t = 0;
    for (const TappaPagamento &tp : tappe)
        t += tp.importo;
    return t;
}

bool eTitoloNota(const QString &rigaTrimmata)
{
    return reTitolo().match(rigaTrimmata).hasMatch();
}

bool leggiTappa(const QString &testo, TappaPagamento *tappa)
{
    const QString s = testo.trimmed();
    // The last amount wins: "Saldo: 30% di 5.000,00 € = 1.500,00 €" gives 1500, and "30% di
    // 5.000,00 €" stays in the condition.
    QRegularExpressionMatch ultimo;
    auto it = reImporto().globalMatch(s);
    while (it.hasNext())
        ultimo = it.next();
    if (!ultimo.hasMatch())
        return false;
    const int dueP = int(s.indexOf(QLatin1Char(':')));
    const int inizioImporto = int(ultimo.capturedStart(0));
    if (dueP <= 0 || dueP >= inizioImporto)
        return false;
    QString numero = ultimo.captured(1);
    // Points go before the comma becomes one: "1.500,00" turns into "1500.00". The other order
    // would also remove the decimal point.
    numero.remove(QLatin1Char('.'));
    numero.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double importo = numero.toDouble(&ok);
    if (!ok)
        return false;
    QString condizione = s.mid(dueP + 1, inizioImporto - dueP - 1).trimmed();
    condizione.remove(reCodaCondizione());
    // A null tappa only tests the line; a given one is written on success alone.
    if (tappa) {
        tappa->titolo = s.left(dueP).trimmed();
        tappa->descrizione = condizione.trimmed();
        tappa->importo = importo;
    }
    return true;
}

PianoPagamento leggiPianoPagamento(const QString &note)
{
    // Positions count from the trimmed notes, so a caller must trim before splitting or leading
    // blank lines shift them.
    const QStringList righe = note.trimmed().split(QLatin1Char('\n'));
    int titolo = -1;
    for (int i = 0; i < righe.size(); ++i) {
        const QString t = righe[i].trimmed();
        if (eTitoloNota(t) && t.contains(QLatin1String("PAGAMENT"))) {
            titolo = i;
            break;
        }
    }
    if (titolo < 0)
        return {};

    PianoPagamento piano;
    QSet<int> consumate{titolo};
    int j = titolo + 1;
    for (; j < righe.size(); ++j) {
        const QString t = righe[j].trimmed();
        if (t.isEmpty() || eTitoloNota(t))
            break;
        TappaPagamento tappa;
        if (!ePunto(t) || !leggiTappa(t.mid(2), &tappa))
            return {}; // a stray line or a broken stage: the notes print whole
        piano.tappe.append(tappa);
        consumate.insert(j);
    }
    if (piano.tappe.size() < 2)
        return {};
    // The blank line that closed the block goes with the plan; a heading that closed it stays.
    if (j < righe.size() && righe[j].trimmed().isEmpty())
        consumate.insert(j);
    piano.righeConsumate = consumate;
    return piano;
}

RigaNota RigaNota::da(const QString &riga)
{
    RigaNota r;
    const QString t = riga.trimmed();
    if (t.isEmpty())
        return r;
    if (eTitoloNota(t)) {
        r.tipo = Tipo::titolo;
        r.testo = t;
        return r;
    }
    // Only the left side is stripped: a bare "- " is still a bullet, while trimmed to "-" it would
    // fail ePunto.
    QString sinistra = riga;
    while (!sinistra.isEmpty() && sinistra.front().isSpace())
        sinistra.remove(0, 1);
    if (ePunto(sinistra)) {
        r.tipo = Tipo::punto;
        r.testo = sinistra.mid(2);
        return r;
    }
    const QRegularExpressionMatch m = reEtichetta().match(t);
    if (m.hasMatch()) {
        r.tipo = Tipo::etichetta;
        r.testo = m.captured(1);
        r.seguito = m.captured(2);
        return r;
    }
    r.tipo = Tipo::testo;
    r.testo = t;
    return r;
}
