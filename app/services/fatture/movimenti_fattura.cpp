/*
 * Turns one invoice into the journal rows of the money it moved. Partial payments decide the path:
 * when there are some, each gives a row and a paid invoice adds one for the rest; when there are
 * none, a paid invoice gives a single row and an unpaid one gives nothing. Amounts carry no sign,
 * since the direction is in entrata. Row ids derive from the invoice id, so the same input gives
 * the same ids again.
 */
#include "services/fatture/movimenti_fattura.h"

#include "arrotondamento.h"

#include <algorithm>
#include <cmath>

namespace movimenti_fattura {

namespace {
// Less than half a cent left of a paid invoice is rounding, not money.
constexpr double kRestoMinimo = 0.005;
} // namespace

QList<MovimentoPrimaNota> righe(const ScadenzaFattura &f, bool emessa)
{
    const bool notaCredito = f.tipoDocumento.startsWith(QLatin1String("TD04"));
    // A credit note reverses the direction: issued invoice in, issued credit note out, received
    // invoice out, received credit note in.
    const bool entrata = emessa != notaCredito;
    const QString numero = f.numero.value_or(QString()).trimmed();
    const QString descrizione = numero.isEmpty()
                                    ? f.controparte
                                    : (emessa ? QStringLiteral("Fattura") : QStringLiteral("Fornitore")) +
                                          QStringLiteral(" n. ") + numero + QStringLiteral(" — ") + f.controparte;
    std::optional<QString> riferimento;
    if (!numero.isEmpty())
        riferimento = QStringLiteral("n. ") + numero;

    const auto riga = [&](const QString &id, const QDateTime &data, double importo, const QString &testo) {
        MovimentoPrimaNota m;
        m.id = id;
        m.data = data;
        m.descrizione = testo;
        m.importo = std::fabs(importo);
        m.entrata = entrata;
        m.origine = emessa ? OrigineMovimento::fatturaEmessa : OrigineMovimento::fatturaRicevuta;
        m.riferimentoId = f.id;
        m.riferimento = riferimento;
        return m;
    };
    // Dates only the closing row or the single full row; partial payments keep their own dates.
    const QDateTime dataSaldo = f.dataPagamento ? *f.dataPagamento : f.data;
    // What the customer pays: the total less the credit notes issued against it.
    const double dovuto = f.noteCredito > 0 ? std::max(0.0, f.importoDovuto()) : f.importo;

    QList<MovimentoPrimaNota> out;
    if (!f.acconti.isEmpty()) {
        const bool numerati = f.acconti.size() >= 2;
        double pagato = 0;
        for (qsizetype n = 0; n < f.acconti.size(); ++n) {
            const Acconto &a = f.acconti[n];
            pagato += std::fabs(a.importo);
            // The id counts from 0 and the label from 1, so the first of several payments is
            // fat_<id>_0 with "(acconto 1)". A lone payment gets no number.
            out << riga(QStringLiteral("fat_%1_%2").arg(f.id).arg(n), a.data, a.importo,
                        numerati ? descrizione + QStringLiteral(" (acconto %1)").arg(n + 1) : descrizione);
        }
        // Marked paid with partial payments short of the total: the rest was
        // paid too, on the payment date.
        const double resto = std::fabs(dovuto) - pagato;
        // With 1000 due, payments of 300 and 200 and the paid mark, the closing row is 500.
        // Without the mark only the two payments are listed, and payments above the amount due
        // make the rest negative, so no row is added.
        if (f.pagata && resto > kRestoMinimo)
            out << riga(QStringLiteral("fat_%1_saldo").arg(f.id), dataSaldo, arrotondaCentesimi(resto),
                        descrizione + QStringLiteral(" (saldo)"));
        return out;
    }
    // A paid invoice that credit notes cover entirely moved no money, so it gets no row.
    if (!f.pagata || (f.noteCredito > 0 && dovuto < kRestoMinimo))
        return out;
    out << riga(QStringLiteral("fat_") + f.id, dataSaldo, dovuto, descrizione);
    return out;
}

} // namespace movimenti_fattura
