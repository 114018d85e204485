/*
 * Builds one synthetic invoice per call as a nested QVariantMap, mixing fixed text with values
 * drawn from the caller's generator. The outer map holds flat fields, and its payload entry holds
 * the full document, with customer, lines and payment terms; both are derived from the same date
 * and amount, so they agree. The generator is taken by reference and advances on each call, so
 * adding, removing or moving a draw changes the documents that follow for a given seed. Dates are
 * in local time, as is the year bound they are compared with.
 */
#pragma once
// The invoice-like documents (~1.5 KB stored) the store benchmarks fill a
// store with, and the year bounds their queries use.
#include <QDate>
#include <QDateTime>
#include <QLatin1Char>
#include <QRandomGenerator>
#include <QString>
#include <QTime>
#include <QVariantList>
#include <QVariantMap>

namespace store_bench {

inline QVariantMap invoice(QRandomGenerator &rng, int n, int year)
{
    // The offset is 0 to 364, so the day stays inside the year: 364 gives 31 December in 2023 and
    // 30 December in the leap year 2024.
    const QDate day = QDate(year, 1, 1).addDays(rng.bounded(365));
    const QTime hour(rng.bounded(24), rng.bounded(60));
    // An hour the clocks skip (the spring change) does not exist: the next one.
    const QDateTime when = QDateTime(day, hour).isValid() ? QDateTime(day, hour) : QDateTime(day, hour.addSecs(3600));
    // From 60 to 86459 seconds later, so an invoice dated 31 December can be issued in the
    // following year while its anno stays the same.
    const QDateTime issued = when.addSecs(60 + rng.bounded(86400));
    // Whole cents from 50.00 to 5049.99; dividing by 100.0 rather than 100 keeps the decimals.
    const double imponibile = 50 + rng.bounded(500000) / 100.0;
    QVariantList righe;
    // Four equal lines, so their totals add up to the taxable amount: 1000 gives 250 each.
    for (int r = 0; r < 4; ++r) {
        righe.append(QVariantMap{{QStringLiteral("descrizione"),
                                  QStringLiteral("Consulenza professionale, attività n. %1 del mese").arg(r + 1)},
                                 {QStringLiteral("quantita"), 1 + rng.bounded(10)},
                                 {QStringLiteral("prezzoUnitario"), imponibile / 4},
                                 {QStringLiteral("aliquotaIva"), 22.0},
                                 {QStringLiteral("natura"), QVariant()},
                                 {QStringLiteral("totale"), imponibile / 4}});
    }
    // Zero-padded ids from cliente0000 to cliente0399, so a large set has many invoices per
    // client.
    const QString cliente = QStringLiteral("cliente%1").arg(rng.bounded(400), 4, 10, QLatin1Char('0'));
    QVariantMap payload{
        {QStringLiteral("numero"), QString::number(n)},
        {QStringLiteral("data"), when.date().toString(Qt::ISODate)},
        {QStringLiteral("tipoDocumento"), QStringLiteral("TD01")},
        {QStringLiteral("divisa"), QStringLiteral("EUR")},
        {QStringLiteral("cliente"),
         QVariantMap{{QStringLiteral("denominazione"), QStringLiteral("Studio Associato Bianchi e Rossi S.r.l.")},
                     {QStringLiteral("partitaIva"), QStringLiteral("IT0123456789%1").arg(rng.bounded(10))},
                     {QStringLiteral("codiceFiscale"), QStringLiteral("01234567890")},
                     {QStringLiteral("indirizzo"), QStringLiteral("Via Giuseppe Garibaldi 112")},
                     {QStringLiteral("cap"), QStringLiteral("20121")},
                     {QStringLiteral("comune"), QStringLiteral("Milano")},
                     {QStringLiteral("provincia"), QStringLiteral("MI")},
                     {QStringLiteral("nazione"), QStringLiteral("IT")},
                     {QStringLiteral("codiceDestinatario"), QStringLiteral("0000000")},
                     {QStringLiteral("pec"), QStringLiteral("amministrazione@pec.studiobianchirossi.it")}}},
        {QStringLiteral("righe"), righe},
        {QStringLiteral("pagamento"),
         QVariantMap{{QStringLiteral("condizioni"), QStringLiteral("TP02")},
                     {QStringLiteral("modalita"), QStringLiteral("MP05")},
                     {QStringLiteral("iban"), QStringLiteral("IT60X0542811101000000123456")},
                     {QStringLiteral("scadenze"),
                      QVariantList{QVariantMap{{QStringLiteral("data"), when.addDays(30).date().toString(Qt::ISODate)},
                                               {QStringLiteral("importo"), imponibile * 1.22}}}}}},
        {QStringLiteral("note"),
         QStringLiteral("Pagamento a 30 giorni data fattura. Operazione in franchigia da IVA ai sensi "
                        "dell'art. 1, commi 54-89, L. 190/2014. Grazie per la collaborazione.")},
    };
    // With a taxable amount of 1000 the tax is 220 and the total 1220, the same total as the
    // payment due in the payload. About one invoice in four is pagata. The number is text, so "10"
    // sorts before "9".
    return QVariantMap{
        {QStringLiteral("numero"), QString::number(n)},
        {QStringLiteral("anno"), year},
        {QStringLiteral("data"), when},
        {QStringLiteral("clienteId"), cliente},
        {QStringLiteral("clienteNome"), QStringLiteral("Studio Associato Bianchi e Rossi S.r.l.")},
        {QStringLiteral("imponibile"), imponibile},
        {QStringLiteral("imposta"), imponibile * 0.22},
        {QStringLiteral("totale"), imponibile * 1.22},
        {QStringLiteral("tipoDocumento"), QStringLiteral("TD01")},
        {QStringLiteral("stato"), rng.bounded(4) == 0 ? QStringLiteral("pagata") : QStringLiteral("emessa")},
        {QStringLiteral("sdiStatus"), QStringLiteral("consegnata")},
        {QStringLiteral("createdAt"), issued},
        {QStringLiteral("updatedAt"), issued}, // one commit: the same server timestamp
        {QStringLiteral("payload"), payload},
    };
}

// Local midnight on 1 January. An invoice can fall exactly on it, so a range over one year
// includes yearStart(year) and excludes yearStart(year + 1).
inline QDateTime yearStart(int year)
{
    return QDateTime(QDate(year, 1, 1), QTime(0, 0));
}

} // namespace store_bench
