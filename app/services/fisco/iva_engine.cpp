#include "services/fisco/iva_engine.h"

#include "services/fisco/giorni_fiscali.h"
#include "utils/istanti_locali.h"

#include <array>

namespace {

// Movements are dated in the user's own calendar.
QDate dataLocale(const MovIva &m)
{
    return ore_locali::giorno(m.data);
}

struct Saldo {
    double debito = 0;
    double credito = 0;
    bool vuoto = true;
};

template <typename Pred>
Saldo somma(const QList<MovIva> &movimenti, Pred nelPeriodo)
{
    Saldo s;
    for (const MovIva &m : movimenti) {
        if (!nelPeriodo(dataLocale(m).month()))
            continue;
        s.vuoto = false;
        if (m.emessa)
            s.debito += m.iva;
        else
            s.credito += m.iva;
    }
    return s;
}

// Fills the amounts of a period from its sums and the credit carried in.
void chiudi(PeriodoIva &p, const Saldo &s, double creditoPrecedente)
{
    p.ivaDebito = s.debito;
    p.ivaCredito = s.credito;
    p.creditoPrecedente = creditoPrecedente;
    const double saldo = s.debito - s.credito - creditoPrecedente;
    if (saldo > 0) {
        p.daVersare = saldo;
        p.credito = 0;
    } else {
        p.daVersare = 0;
        p.credito = -saldo;
    }
}

const std::array<const char *, 12> kMesi{"Gennaio", "Febbraio", "Marzo",     "Aprile",  "Maggio",   "Giugno",
                                         "Luglio",  "Agosto",   "Settembre", "Ottobre", "Novembre", "Dicembre"};

} // namespace

QList<PeriodoIva> IvaEngine::calcola(int anno, const QList<MovIva> &movimenti, PeriodicitaIva periodicita)
{
    QList<MovIva> correnti;
    QList<MovIva> precedenti;
    for (const MovIva &m : movimenti) {
        const int y = dataLocale(m).year();
        if (y == anno)
            correnti << m;
        else if (y == anno - 1)
            precedenti << m;
    }
    const auto periodiDi = [periodicita](const QList<MovIva> &lista, int y) {
        return periodicita == PeriodicitaIva::mensile ? _mensile(lista, y) : _trimestrale(lista, y);
    };
    QList<PeriodoIva> periodi;
    // December (or the fourth quarter) of last year is paid this year.
    if (!precedenti.isEmpty()) {
        const QList<PeriodoIva> prima = periodiDi(precedenti, anno - 1);
        if (!prima.isEmpty() && prima.last().scadenza.year() == anno && prima.last().daVersare > 0) {
            PeriodoIva ultimo = prima.last();
            ultimo.annoPrecedente = true;
            periodi << ultimo;
        }
    }
    periodi << periodiDi(correnti, anno);
    if (auto acconto = _accontoStorico(precedenti, anno, periodicita))
        periodi << *acconto;
    return periodi;
}

QList<PeriodoIva> IvaEngine::_mensile(const QList<MovIva> &movimenti, int anno)
{
    QList<PeriodoIva> out;
    double credito = 0;
    for (int mese = 1; mese <= 12; ++mese) {
        const Saldo s = somma(movimenti, [mese](int m) { return m == mese; });
        if (s.vuoto)
            continue;
        PeriodoIva p;
        chiudi(p, s, credito);
        p.etichetta = QLatin1String(kMesi[mese - 1]) + QLatin1Char(' ') + QString::number(anno);
        // Day 16 of the following month; the July period is due on 20 August.
        const QDate inizioSuccessivo = QDate(anno, mese, 1).addMonths(1);
        const int giorno = inizioSuccessivo.month() == 8 ? 20 : 16;
        p.scadenza = GiorniFiscali::slitta(QDate(inizioSuccessivo.year(), inizioSuccessivo.month(), giorno));
        credito = p.credito;
        out << p;
    }
    return out;
}

QList<PeriodoIva> IvaEngine::_trimestrale(const QList<MovIva> &movimenti, int anno)
{
    QList<PeriodoIva> out;
    double credito = 0;
    for (int q = 1; q <= 4; ++q) {
        const Saldo s = somma(movimenti, [q](int m) { return (m + 2) / 3 == q; });
        if (s.vuoto)
            continue;
        PeriodoIva p;
        chiudi(p, s, credito);
        p.interessi = p.daVersare > 0 ? 0.01 * p.daVersare : 0;
        p.etichetta = QString::number(q) + QStringLiteral("° trimestre ") + QString::number(anno);
        p.scadenza = _scadenzaTrimestrale(anno, q);
        p.saldoAnnuale = q == 4;
        credito = p.credito;
        out << p;
    }
    return out;
}

QDate IvaEngine::_scadenzaTrimestrale(int anno, int trimestre)
{
    switch (trimestre) {
    case 1:
        return GiorniFiscali::slitta(QDate(anno, 5, 16));
    case 2:
        return GiorniFiscali::slitta(QDate(anno, 8, 20));
    case 3:
        return GiorniFiscali::slitta(QDate(anno, 11, 16));
    default:
        return GiorniFiscali::slitta(QDate(anno + 1, 3, 16));
    }
}

std::optional<PeriodoIva> IvaEngine::_accontoStorico(const QList<MovIva> &precedenti, int anno,
                                                     PeriodicitaIva periodicita)
{
    if (precedenti.isEmpty())
        return std::nullopt;
    const QList<PeriodoIva> periodi =
        periodicita == PeriodicitaIva::mensile ? _mensile(precedenti, anno - 1) : _trimestrale(precedenti, anno - 1);
    if (periodi.isEmpty())
        return std::nullopt;
    const double importo = 0.88 * periodi.last().daVersare;
    if (importo < 103.29)
        return std::nullopt;
    PeriodoIva a;
    a.etichetta = QStringLiteral("Acconto IVA ") + QString::number(anno);
    a.scadenza = GiorniFiscali::slitta(QDate(anno, 12, 27));
    a.daVersare = importo;
    a.acconto = true;
    return a;
}
