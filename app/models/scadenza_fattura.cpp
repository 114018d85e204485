#include "scadenza_fattura.h"
#include "utils/data_iso.h"
#include "utils/istanti_locali.h"

#include "fattura_doc.h"
#include "fattura_payload.h"
#include "totali_fattura.h"
#include "utils/log_categorie.h"
#include "valori.h"

#include "platform/clock.h"
#include "platform/error.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// Half a cent, so that sums of doubles need not match exactly: 99.996 paid on 100 settles it,
// 99.99 leaves it open.
constexpr double kTolleranzaScadenzaFattura = 0.005;
constexpr int kSenzaScadenza = 9999;

// A flag is set only by a stored boolean true.
bool flag(const QVariantMap &m, const char *chiave)
{
    // A number 1 or the text "true" reads as false, without an error.
    const QVariant v = m.value(QString::fromLatin1(chiave));
    return v.typeId() == QMetaType::Bool && v.toBool();
}

// Unlike valori::testoOpt this never throws: a stored number 12 comes back as "12". An empty text
// is still a value, so a caller's value_or does not replace it.
std::optional<QString> testoONullo(const QVariantMap &m, const char *chiave)
{
    const QVariant v = m.value(QString::fromLatin1(chiave));
    if (valori::nullo(v))
        return std::nullopt;
    return valori::comeTesto(v);
}

// Missing or null counts as 0; callers that must tell unknown from 0 use doubleOpt themselves.
double leggiImporto(const QVariantMap &m, const char *chiave)
{
    return valori::doubleOpt(m, QString::fromLatin1(chiave)).value_or(0.0);
}

// The credit notes recorded on an invoice: {idNota: {importo, numero}}.
// Entries that are no map are skipped; the amounts count without sign.
double sommaNoteCredito(const QVariantMap &m)
{
    const QVariant v = m.value(QStringLiteral("noteCredito"));
    if (!valori::mappa(v))
        return 0;
    double somma = 0;
    const QVariantMap note = v.toMap();
    // Notes stored as -50 and 30 add up to 80, so the sign a note was saved with does not matter.
    for (auto it = note.cbegin(); it != note.cend(); ++it)
        if (valori::mappa(it.value()))
            somma += std::abs(leggiImporto(it.value().toMap(), "importo"));
    return somma;
}

// The keys register entries and archive records share.
void statoPagamento(ScadenzaFattura &s, const QVariantMap &m)
{
    s.pagata = flag(m, "pagata");
    s.riaperta = flag(m, "riaperta");
    s.dataPagamento = ScadenzaFattura::asDateOrNull(m.value(QStringLiteral("dataPagamento")));
    s.sdiStatus = testoONullo(m, "sdiStatus");
    s.contropartePiva = valori::testoOpt(m, QStringLiteral("contropartePiva"));
    s.acconti = Acconto::listaDa(m);
    s.noteCredito = sommaNoteCredito(m);
}

// Doubles are left out on purpose of the test: _asDateOrNull gives no date for a timestamp held as
// a double.
bool eIntero(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// The payment map of a register entry's payload; empty when there is none.
QVariantMap pagamentoDi(const PayloadDifferito &payload)
{
    if (!payload)
        return {};
    const QVariant p = payload->value(QStringLiteral("pagamento"));
    return valori::mappa(p) ? p.toMap() : QVariantMap();
}

} // namespace

QDateTime ScadenzaFattura::dataIgnota()
{
    // Computed once: it stands in for every missing date of every row.
    static const QDateTime ignota = QDateTime::fromMSecsSinceEpoch(0).toLocalTime();
    return ignota;
}

std::optional<QDateTime> ScadenzaFattura::_asDateOrNull(const QVariant &v)
{
    if (v.typeId() == QMetaType::QDateTime) {
        const QDateTime t = v.toDateTime();
        if (!t.isValid())
            return std::nullopt;
        // Any other zone reads as the local clock at the same instant,
        // without the lock a local date-time's conversion takes.
        return ore_locali::comeLocale(t);
    }
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString();
        // A bare date is that day's local midnight, not UTC's.
        if (s.size() == 10) {
            const std::optional<QDate> giorno = DataIso::giorno(s);
            return giorno ? std::optional<QDateTime>(giorno->startOfDay()) : std::nullopt;
        }
        const std::optional<QDateTime> t = DataIso::momento(s);
        return t ? std::optional<QDateTime>(t->toLocalTime()) : std::nullopt;
    }
    if (eIntero(v))
        return QDateTime::fromMSecsSinceEpoch(v.toLongLong()).toLocalTime();
    return std::nullopt;
}

// Spends the paid amount on the instalments from the earliest on and stops at the first it cannot
// cover. With three of 100 and 150 paid, the first leaves 50, which is below 99.995, so the second
// one's date is returned.
std::optional<QDateTime> ScadenzaFattura::_scadenzaDaPagamento(const QVariantMap &pagamento, double pagato)
{
    const auto rate = valori::listaOpt(pagamento, QStringLiteral("rate"));
    if (!rate)
        return std::nullopt;
    std::vector<std::pair<QDateTime, double>> lette;
    for (const QVariant &e : *rate) {
        if (!valori::mappa(e))
            continue;
        const QVariantMap rata = e.toMap();
        const auto quando = _asDateOrNull(rata.value(QStringLiteral("scadenza")));
        // Read before the date is tested, so a text amount throws even on an instalment that would
        // be skipped. An undated instalment drops out together with its amount.
        const double quanto = leggiImporto(rata, "importo");
        if (quando)
            lette.emplace_back(*quando, quanto);
    }
    if (lette.empty())
        return std::nullopt;
    // The stored order need not be by date, yet both the spending below and lette.back() depend on
    // it.
    std::stable_sort(lette.begin(), lette.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    double resto = pagato;
    for (const auto &[quando, quanto] : lette) {
        // An instalment without a positive amount never counts as covered: once reached, its date
        // is the answer however much was paid. Instalments stored without amounts therefore give
        // the earliest date.
        if (resto < quanto - kTolleranzaScadenzaFattura || !(quanto > 0))
            return quando;
        resto -= quanto;
    }
    return lette.back().first;
}

ScadenzaFattura ScadenzaFattura::fromEmessaRaw(const QString &id, const QVariantMap &m)
{
    ScadenzaFattura s;
    s.id = id;
    s.tipoDocumento = testoONullo(m, "tipoDocumento").value_or(QStringLiteral("TD01"));
    const QVariant payload = m.value(QStringLiteral("payload"));
    if (valori::mappa(payload))
        s.payload = payload.toMap();
    // Must come before the instalments are read: it fills s.acconti, which totaleAcconti() sums on
    // the next line.
    statoPagamento(s, m);
    const auto daRate = _scadenzaDaPagamento(pagamentoDi(s.payload), s.totaleAcconti());

    const auto data = _asDateOrNull(m.value(QStringLiteral("data")));
    s.dataNota = data.has_value();
    s.data = data.value_or(dataIgnota());
    // Only a dated instalment makes the due date known. Without one, scadenza repeats the invoice
    // date for display and sorting, but giorni() and stato() do not count from it.
    s.scadenzaNota = daRate.has_value();
    s.scadenza = daRate.value_or(s.data);

    const auto totale = valori::doubleOpt(m, QStringLiteral("totale"));
    // Keeps a missing total apart from a real 0; saldata() relies on it.
    s.importoNoto = totale.has_value();
    s.importo = totale.value_or(0.0);
    s.imponibile = leggiImporto(m, "imponibile");
    s.imposta = leggiImporto(m, "imposta");
    s.speseAnticipate = leggiImporto(m, "speseAnticipate");

    s.numero = testoONullo(m, "numero");
    s.controparte = valori::comeTesto(m.value(QStringLiteral("clienteNome")));
    s.fonte = FonteScadenza::emessa;
    s.inArchivio = false;
    return s;
}

// Both exclusions are decided from the raw map, so the amounts of a dropped entry are never read
// and cannot throw.
std::optional<ScadenzaFattura> ScadenzaFattura::fromEmessa(const QString &id, const QVariantMap &m)
{
    if (testoONullo(m, "tipoDocumento").value_or(QStringLiteral("TD01")).startsWith(QLatin1String("TD04")))
        return std::nullopt;
    const QVariant payload = m.value(QStringLiteral("payload"));
    const QVariantMap pagamento =
        pagamentoDi(valori::mappa(payload) ? PayloadDifferito(payload.toMap()) : PayloadDifferito());
    // Case does not matter here, but surrounding spaces do, since the text is not trimmed.
    if (valori::comeTesto(pagamento.value(QStringLiteral("modalita"))).toLower() == QLatin1String("stornato"))
        return std::nullopt;
    return fromEmessaRaw(id, m);
}

// Common reader of archive records; fonte decides which amount is taken, whether a withholding is
// read and the fallback name.
ScadenzaFattura ScadenzaFattura::_daArchivio(const QString &id, const QVariantMap &m, FonteScadenza fonte)
{
    ScadenzaFattura s;
    s.id = id;
    s.fonte = fonte;
    const auto data = _asDateOrNull(m.value(QStringLiteral("data")));
    s.dataNota = data.has_value();
    s.data = data.value_or(dataIgnota());
    const auto scadenza = _asDateOrNull(m.value(QStringLiteral("scadenza")));
    s.scadenzaNota = scadenza.has_value();
    s.scadenza = scadenza.value_or(s.data);

    // A received invoice is paid net of the withholding the user pays itself.
    const auto daPagare =
        fonte == FonteScadenza::passiva ? valori::doubleOpt(m, QStringLiteral("daPagare")) : std::optional<double>();
    // With importo 1220 and daPagare 1020 a received invoice counts 1020. A stored daPagare of 0
    // is a known amount and wins as well; only a missing or null one falls back to importo.
    const auto totale = daPagare ? daPagare : valori::doubleOpt(m, QStringLiteral("importo"));
    s.importoNoto = totale.has_value();
    s.importo = totale.value_or(0.0);
    s.imponibile = leggiImporto(m, "imponibile");
    // Archive records hold the VAT under "iva", register entries under "imposta".
    s.imposta = leggiImporto(m, "iva");
    if (fonte == FonteScadenza::passiva)
        s.ritenuta = leggiImporto(m, "ritenuta");

    s.numero = testoONullo(m, "numero");
    s.controparte =
        testoONullo(m, "controparteNome")
            .value_or(fonte == FonteScadenza::emessa ? QStringLiteral("Cliente") : QStringLiteral("Fornitore"));
    statoPagamento(s, m);
    s.tipoDocumento = FatturaDoc::leggiTipoDocumento(id, m);
    s.inArchivio = true;
    return s;
}

ScadenzaFattura ScadenzaFattura::fromEmessaImportata(const QString &id, const QVariantMap &m)
{
    return _daArchivio(id, m, FonteScadenza::emessa);
}

ScadenzaFattura ScadenzaFattura::fromPassiva(const QString &id, const QVariantMap &m)
{
    return _daArchivio(id, m, FonteScadenza::passiva);
}

// ---- derived figures --------------------------------------------------------

bool ScadenzaFattura::isNotaCredito() const
{
    return tipoDocumento.startsWith(QLatin1String("TD04"));
}

double ScadenzaFattura::totaleAcconti() const
{
    double somma = 0;
    for (const Acconto &a : acconti)
        somma += a.importo;
    return somma;
}

// Goes below zero when the credit notes exceed the total; importoPagato() and residuo() each guard
// against that.
double ScadenzaFattura::importoDovuto() const
{
    return importo - noteCredito;
}

// The paid flag counts as payment in full, whatever the recorded part payments add up to. With a
// total of 100 and notes of 120 it gives 0, not -20.
double ScadenzaFattura::importoPagato() const
{
    return pagata ? std::max(0.0, importoDovuto()) : totaleAcconti();
}

// Overpayment and remainders under half a cent both read as 0: 100 due with 120 paid leaves 0, not
// -20.
double ScadenzaFattura::residuo() const
{
    const double r = importoDovuto() - importoPagato();
    return r >= kTolleranzaScadenzaFattura ? r : 0.0;
}

// The order of the tests matters. A reopened invoice stays open even if flagged paid or fully
// covered. An unknown amount is held as 0, which the last test would take for settled. Without the
// flag, payments and notes can settle it: 100 less 20 of notes with 80 paid leaves 0.
bool ScadenzaFattura::saldata() const
{
    if (riaperta)
        return false;
    if (pagata)
        return true;
    if (!importoNoto)
        return false;
    return importoDovuto() - totaleAcconti() < kTolleranzaScadenzaFattura;
}

// Looks at payments alone: an open invoice of 100 with a credit note of 30 and no payment is
// ridotta but not parziale.
bool ScadenzaFattura::parziale() const
{
    return !saldata() && totaleAcconti() > 0;
}

bool ScadenzaFattura::ridotta() const
{
    return !saldata() && (totaleAcconti() > 0 || noteCredito > 0);
}

QDate ScadenzaFattura::oggi()
{
    return ore_locali::oggi();
}

int ScadenzaFattura::giorni() const
{
    return giorni(oggi());
}

int ScadenzaFattura::giorni(const QDate &oggi) const
{
    if (!scadenzaNota || !importoNoto || !dataNota)
        return kSenzaScadenza;
    // Calendar days: a day of 23 or 25 hours (daylight-saving change) still
    // counts as one.
    return int(oggi.daysTo(ore_locali::giorno(scadenza)));
}

StatoScadenza ScadenzaFattura::stato() const
{
    return stato(oggi());
}

// The first match wins. A part-paid row is scaduta once its day has passed, but on the due day or
// before it is parziale, not oggi or inArrivo. Seven days ahead is still inArrivo, eight is
// futura.
StatoScadenza ScadenzaFattura::stato(const QDate &oggi) const
{
    if (saldata())
        return StatoScadenza::pagata;
    // Needed although giorni() returns 9999 for such rows: without it a part-paid one would come
    // out as parziale.
    if (!scadenzaNota || !importoNoto || !dataNota)
        return StatoScadenza::futura;
    const int g = giorni(oggi);
    if (g < 0)
        return StatoScadenza::scaduta;
    if (parziale())
        return StatoScadenza::parziale;
    if (g == 0)
        return StatoScadenza::oggi;
    if (g <= 7)
        return StatoScadenza::inArrivo;
    return StatoScadenza::futura;
}

QVariantMap ScadenzaFattura::toDettaglioMap() const
{
    // The recorded figures stand unless the payload's lines can be totalled.
    double imp = imponibile;
    double iva = imposta;
    if (payload) {
        const QVariant righe = payload->value(QStringLiteral("righe"));
        if (valori::lista(righe) && !righe.toList().isEmpty()) {
            // The same totals as the PDF and the editor: per rate, on the
            // rounded line amounts. Elements that are not lines are ignored.
            QVariantList soloRighe;
            for (const QVariant &r : righe.toList()) {
                if (valori::mappa(r))
                    soloRighe << r;
            }
            // The filtered lines go into a copy; the map returned below carries the payload as it
            // was.
            QVariantMap p = *payload;
            p.insert(QStringLiteral("righe"), soloRighe);
            try {
                // Both figures are assigned only after the whole calculation has succeeded, so an
                // error never leaves one recomputed and one recorded.
                const TotaliFattura t = TotaliFattura::da(righeDaPayload(p));
                imp = t.imponibile;
                iva = t.imposta;
            } catch (const std::exception &e) {
                qCWarning(lcFatture).noquote() << QStringLiteral("righe della fattura %1 illeggibili, restano gli "
                                                                 "importi registrati: %2")
                                                      .arg(id, errorText(e));
            }
        }
    }
    // With no VAT known, the gap between total and taxable is taken as VAT: 100 taxable and a
    // total of 122 give 22.
    if (iva <= 0.004 && importo > imp + 0.004)
        iva = importo - imp;

    QVariantList listaAcconti;
    for (const Acconto &a : acconti)
        listaAcconti << a.toMap();
    // A null that is present in the map, which valori::nullo recognises.
    const QVariant nullo = QVariant::fromValue(nullptr);
    // Here "daPagare" is a boolean marking a payable, while in an archive record it is an amount;
    // reading this map back through _daArchivio would throw for a payable. "totale" is the amount
    // before credit notes, which travel beside it.
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("inArchivio"), inArchivio},
        {QStringLiteral("numero"), numero ? QVariant(*numero) : nullo},
        {QStringLiteral("data"), data},
        {QStringLiteral("clienteNome"), controparte},
        {QStringLiteral("imponibile"), imp},
        {QStringLiteral("imposta"), iva},
        {QStringLiteral("totale"), importo},
        {QStringLiteral("daPagare"), fonte == FonteScadenza::passiva},
        {QStringLiteral("pagata"), pagata},
        {QStringLiteral("sdiStatus"), sdiStatus.value_or(QString())},
        {QStringLiteral("tipoDocumento"), tipoDocumento},
        {QStringLiteral("payload"), payload ? QVariant(*payload) : nullo},
        {QStringLiteral("acconti"), listaAcconti},
        {QStringLiteral("noteCredito"), noteCredito},
    };
}
