/*
 * Keeps a user's invoice archive in the document store and works out a flat-rate year's revenue
 * from payments, register documents and archived invoices. Issued-invoice maps become archive
 * records through _specchioDi, which takes their id from idEmessa, and setConId writes them inside
 * a transaction. That write tries the plain id and then suffixed ones until it finds a free place
 * or the record with the same number, so different invoices whose ids coincide do not overwrite
 * each other. Revenue is gathered in a fixed order, each source leaving behind the numbers or keys
 * that keep later ones from counting the same money again.
 */
#include "services/fatture/fatture_service.h"
#include "services/fisco/iva_engine.h"

#include "models/valori.h"
#include "platform/store/in_disparte.h"
#include "services/dati_utente.h"
#include "services/fatture/movimenti_fattura.h"
#include "services/fatture/scadenzario_service.h"
#include "utils/istanti_locali.h"
#include "utils/log_categorie.h"
#include "utils/segno_ricavo.h"

#include "platform/platform.h"

#include <QDebug>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

#include <cmath>

namespace {

// Amounts smaller than this in absolute value count as zero, which absorbs rounding in doubles and
// keeps near-zero totals out of a division.
constexpr double kTolleranzaFatture = 0.005;
// "~" never comes out of idEmessa's cleaning, so "id~2" is never the plain
// id of another number (the register's ids follow the same rule).
constexpr QChar kSeparatoreSuffissoFatture = QLatin1Char('~');
// The plain id plus suffixes ~2 to ~100; past that both searches throw instead of reading on.
constexpr int kMaxSuffissiFatture = 100;

// The n-th id to try: 1 gives "em_2024_5", 2 gives "em_2024_5~2", and there is no "~1". Both
// searches must go through this sequence from 1, or they would settle on different records.
QString candidato(const QString &id, int n)
{
    return n == 1 ? id : id + kSeparatoreSuffissoFatture + QString::number(n);
}

// A missing number and a blank one both become empty text. stessoNumero trims only the stored
// side, so its argument has to come through here first.
QString numeroNormale(const std::optional<QString> &numero)
{
    return numero.value_or(QString()).trimmed();
}

// A stored record holds this same invoice number (read as text, whatever
// kind it was stored as).
bool stessoNumero(const QVariantMap &salvato, const QString &numero)
{
    // Compares the number as written, not as cleaned for the id: "12/A" and "12-A" share an id but
    // are told apart here.
    return valori::comeTesto(salvato.value(QStringLiteral("numero"))).trimmed() == numero;
}

// Each character outside the set becomes a hyphen, then runs of hyphens shrink to one: "12 / A"
// gives "12---A", then "12-A". Different numbers can therefore end in the same text, which is why
// writes compare the stored number.
QString pulisci(const QString &s)
{
    static const QRegularExpression nonAmmessi(QStringLiteral("[^A-Za-z0-9_-]"));
    static const QRegularExpression trattini(QStringLiteral("-{2,}"));
    QString out = s;
    out.replace(nonAmmessi, QStringLiteral("-"));
    out.replace(trattini, QStringLiteral("-"));
    return out;
}

// The arguments are taken by value because the coroutine suspends at each read and must own what
// it uses afterwards. Reads and write both go through tx, so the choice of the id and the write
// belong to one transaction.
QCoro::Task<QVariant> scriviSenzaSovrascrivere(Transaction tx, CollectionReference fatture, QString id,
                                               QVariantMap dati, QString numero)
{
    for (int n = 1; n <= kMaxSuffissiFatture; ++n) {
        const DocumentReference ref = dati_utente::docConId(fatture, candidato(id, n));
        const DocumentSnapshot snap = co_await tx.get(ref);
        if (!snap.exists()) {
            tx.set(ref, dati, SetOptions::mergeAll());
            co_return ref.id();
        }
        if (stessoNumero(snap.data(), numero)) {
            // The creation time is the first write's.
            dati.remove(QStringLiteral("createdAt"));
            // With createdAt gone from the map, merging leaves the stored one in place; replacing
            // the whole record would lose it.
            tx.set(ref, dati, SetOptions::mergeAll());
            co_return ref.id();
        }
    }
    // No write has been queued on this path, so the throw leaves the archive as it was.
    throw PlatformException(QStringLiteral("fatture"), QStringLiteral("resource-exhausted"),
                            QStringLiteral("Troppe fatture archiviate con numeri equivalenti a «%1».").arg(numero));
}

} // namespace

FattureService &FattureService::instance()
{
    static FattureService s;
    return s;
}

CollectionReference FattureService::_fatture(const QString &uid)
{
    return Platform::store().collection(
        QStringLiteral("%1/%2/%3").arg(dati_utente::collezioneUtenti(), uid, collezione()));
}

// Without a user the stream carries an empty list instead of failing.
Stream<QList<FatturaDoc>> FattureService::watchAnno(int anno) const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        return Stream<QList<FatturaDoc>>::value({});
    // The range is half open, from local midnight on 1 January to the same instant a year later,
    // so the last moment of 31 December is included without naming it.
    const QDateTime da(QDate(anno, 1, 1), QTime(0, 0));
    const QDateTime a(QDate(anno + 1, 1, 1), QTime(0, 0));
    // A year of a large store is converted on the readers' threads.
    return in_disparte::mappa(
        _fatture(*uid)
            .where(QStringLiteral("data"), FilterOp::GreaterOrEqual, da)
            .where(QStringLiteral("data"), FilterOp::Less, a)
            .orderBy(QStringLiteral("data"), true)
            .snapshots(),
        [gia = dati_utente::Convertiti<FatturaDoc>()](QuerySnapshot snap) mutable {
            return dati_utente::convertiRicordando<FatturaDoc>(
                snap, gia,
                // The record's date read in UTC, which takes no time-zone lock,
                // then shown on the local clock.
                [](const DocumentSnapshot &d) {
                    return FatturaDoc::fromMap(d.id(), d.dataUncached(FieldSelection::Timestamps::Utc));
                },
                lcFatture());
        },
        [](const QuerySnapshot &snap) { return snap.size(); });
}

// Sums the itemised list instead of computing on its own, so the total and its breakdown cannot
// drift apart. Negative items lower it.
double FattureService::ricaviForfettario(const QList<Incasso> &incassi, const QList<FatturaDoc> &fatture, int anno,
                                         const QList<ScadenzaFattura> &pagateRegistro)
{
    double ricavi = 0;
    for (const VoceRicavo &v : vociRicaviForfettario(incassi, fatture, anno, pagateRegistro))
        ricavi += v.importo;
    return ricavi;
}

// The three passes must stay in this order, since the archive pass consults what the first two
// collected. Payments and register rows are filtered by year here, but archive records are not:
// the caller must pass those of the wanted year.
QList<FattureService::VoceRicavo> FattureService::vociRicaviForfettario(const QList<Incasso> &incassi,
                                                                        const QList<FatturaDoc> &fatture, int anno,
                                                                        const QList<ScadenzaFattura> &pagateRegistro)
{
    QSet<QString> numeriIncassati;
    QList<VoceRicavo> voci;
    for (const Incasso &i : incassi) {
        // A payment left out here does not record its invoice number either, so that invoice can
        // still count through the register or the archive.
        if (!i.dataNota || i.data.toLocalTime().date().year() != anno)
            continue;
        voci.append({i.data, i.descrizione.value_or(QString()), etichetteFonte.value(i.fonte), i.importo});
        // Trimmed and lower-cased, so "12/A" matches "12/a ". Blank numbers stay out, as they
        // identify no invoice.
        const QString n = i.numeroFattura.value_or(QString()).trimmed().toLower();
        if (!n.isEmpty())
            numeriIncassati.insert(n);
    }
    // The register's documents: the money of their cash-journal rows dated
    // in the year. A flat-rate user's issued invoices live only there.
    QSet<QString> chiaviRegistro;
    QSet<QString> contate;
    for (const ScadenzaFattura &f : pagateRegistro) {
        if (contate.contains(f.id))
            continue;
        contate.insert(f.id);
        // Recorded before any skip: the archive copy must be left out even when this document
        // yields no item, for example because it was paid in another year.
        chiaviRegistro.insert(ScadenzarioService::chiaveDedup(f));
        const QString n = f.numero.value_or(QString()).trimmed().toLower();
        // Credit notes pass even when their number matches a payment, because they reduce revenue
        // and may share a number with an invoice.
        if (!f.isNotaCredito() && !n.isEmpty() && numeriIncassati.contains(n))
            continue;
        // Expenses paid in the customer's name are no revenue: each payment
        // counts for the share of the total that is.
        const double quota = f.speseAnticipate != 0 && std::abs(f.importo) > kTolleranzaFatture
                                 ? std::clamp(1.0 - std::abs(f.speseAnticipate) / std::abs(f.importo), 0.0, 1.0)
                                 : 1.0;
        // With a total of 1000 and 200 of advanced expenses the share is 0.8, so a payment of 500
        // counts for 400. The clamp gives 0 when expenses exceed the total.
        for (const MovimentoPrimaNota &m : movimenti_fattura::righe(f, true))
            if (m.data.isValid() && ore_locali::giorno(m.data).year() == anno)
                voci.append({m.data, m.descrizione, QStringLiteral("Fattura emessa"), m.importoConSegno() * quota});
    }
    for (const FatturaDoc &f : fatture) {
        if (!f.emessa)
            continue;
        if (!chiaviRegistro.isEmpty()) {
            // The same invoice in the register: its money is counted there.
            ScadenzaFattura chiave;
            // chiaveDedup works on register documents, so the archive record lends its identifying
            // fields to an empty one. If that key comes to depend on another field, it must be
            // filled here too, or the two sides stop matching.
            chiave.id = f.id;
            chiave.numero = f.numero;
            chiave.data = f.data;
            chiave.tipoDocumento = f.tipoDocumento;
            if (chiaviRegistro.contains(ScadenzarioService::chiaveDedup(chiave)))
                continue;
        }
        // The taxable amount is the revenue; the total stands in when the taxable amount is
        // practically zero.
        const double importo =
            segno_ricavo::ricavo(std::abs(f.imponibile) > kTolleranzaFatture ? f.imponibile : f.importo,
                                 f.tipoDocumento.startsWith(QLatin1String("TD04")));
        const bool nota = f.tipoDocumento.startsWith(QLatin1String("TD04"));
        QString descrizione = nota ? QStringLiteral("Nota di credito") : QStringLiteral("Fattura");
        if (const QString n = f.numero.value_or(QString()).trimmed(); !n.isEmpty())
            descrizione += QStringLiteral(" n. ") + n;
        if (const QString c = f.controparteNome.value_or(QString()).trimmed(); !c.isEmpty())
            descrizione += QStringLiteral(" · ") + c;
        const VoceRicavo voce{f.data, descrizione, QStringLiteral("Archivio fatture"), importo};
        // Added before the check on paid numbers: a credit note numbered like a paid invoice would
        // otherwise vanish and leave revenue too high.
        if (importo < 0) {
            voci.append(voce);
            continue;
        }
        // Already counted through the payment that settled it.
        const QString n = f.numero.value_or(QString()).trimmed().toLower();
        if (!n.isEmpty() && numeriIncassati.contains(n))
            continue;
        voci.append(voce);
    }
    return voci;
}

// The same input gives the same id, so archiving an invoice again finds its record. In 2024,
// number "12/A" gives "em_2024_12-A" as TD01 or with no type, and "em_2024_TD04_12-A" as TD04,
// which keeps a credit note apart from an invoice of equal number.
QString FattureService::idEmessa(const QDateTime &data, const QString &numero, const QString &tipoDocumento)
{
    QString n = pulisci(numero.trimmed());
    const QString tipo = tipoDocumento.trimmed().toUpper();
    // The type is cleaned too: the id must stay one path segment.
    const QString parteTipo =
        (tipo.isEmpty() || tipo.startsWith(QLatin1String("TD01"))) ? QString() : pulisci(tipo) + QLatin1Char('_');
    // Reached only for a blank number, since one made of symbols still leaves a hyphen.
    if (n.isEmpty())
        n = QString::number(data.toMSecsSinceEpoch());
    // The year is the local one, as in watchAnno: in Italy 23:30 UTC on 31 December 2023 belongs
    // to 2024.
    return QStringLiteral("em_") + QString::number(data.toLocalTime().date().year()) + QLatin1Char('_') + parteTipo + n;
}

// Turns an issued-invoice map into an archive record, or nothing when its state, date or amounts
// rule it out.
std::optional<FatturaDoc> FattureService::_specchioDi(const QVariantMap &voce)
{
    const QVariant tipoSalvato = voce.value(QStringLiteral("tipoDocumento"));
    const QString tipo = valori::nullo(tipoSalvato) ? QStringLiteral("TD01") : valori::comeTesto(tipoSalvato);
    const QString tipoNormale = tipo.trimmed().toUpper();
    const double segno = tipoNormale.startsWith(QLatin1String("TD04")) ? -1.0 : 1.0;

    const QVariant stato = voce.value(QStringLiteral("stato"));
    // A missing state counts as issued; any other value than "emessa" leaves the entry out.
    if (!valori::nullo(stato) && valori::comeTesto(stato) != QLatin1String("emessa"))
        return std::nullopt;
    const QVariant data = voce.value(QStringLiteral("data"));
    // The type is checked first because QVariant would also convert a date held as text.
    if (data.typeId() != QMetaType::QDateTime || !data.toDateTime().isValid())
        return std::nullopt;

    const double imponibile = valori::doubleOpt(voce, QStringLiteral("imponibile")).value_or(0.0);
    const double imposta = valori::doubleOpt(voce, QStringLiteral("imposta")).value_or(0.0);
    // Both must be practically zero to refuse the entry, so an invoice of 500 without tax passes.
    // The stored total is not considered.
    if (std::abs(imponibile) < kTolleranzaFatture && std::abs(imposta) < kTolleranzaFatture)
        return std::nullopt;
    const double totale = valori::doubleOpt(voce, QStringLiteral("totale")).value_or(imponibile + imposta);

    const QString numero = valori::comeTesto(voce.value(QStringLiteral("numero")));
    const QString cliente = valori::comeTesto(voce.value(QStringLiteral("clienteNome")));
    FatturaDoc f;
    f.data = data.toDateTime().toLocalTime();
    // The sign comes from the document type alone: a TD04 of 100 becomes -100 whether it was
    // stored as 100 or -100.
    f.imponibile = std::abs(imponibile) * segno;
    f.iva = std::abs(imposta) * segno;
    f.importo = std::abs(totale) * segno;
    f.numero = numero.isEmpty() ? std::nullopt : std::optional<QString>(numero);
    f.emessa = true;
    f.controparteNome = cliente.isEmpty() ? std::nullopt : std::optional<QString>(cliente);
    f.contropartePiva = std::nullopt;
    f.tipoDocumento = tipoNormale.isEmpty() ? QStringLiteral("TD01") : tipoNormale;
    f.id = idEmessa(f.data, numero, tipo);
    return f;
}

// Each entry is written in its own transaction, one after the other. If one throws, earlier ones
// stay written, and a new run finds them again by id and number. The count includes records that
// were only updated.
QCoro::Task<int> FattureService::ricostruisciDaEmesse(QList<QVariantMap> emesse) const
{
    int scritte = 0;
    for (const QVariantMap &voce : emesse) {
        const auto specchio = _specchioDi(voce);
        if (!specchio)
            continue;
        co_await setConId(specchio->id, *specchio);
        ++scritte;
    }
    co_return scritte;
}

// Returns the id really written, which may carry a suffix; callers that refer to the record later
// need this one, not the id they passed.
QCoro::Task<QString> FattureService::setConId(QString id, FatturaDoc doc) const
{
    const QString uid = dati_utente::uidPerScrivere();
    const CollectionReference fatture = _fatture(uid);
    const QString numero = numeroNormale(doc.numero);
    const QVariantMap dati = doc.toMap();
    // A named function object: GCC 12 destroys a lambda's captures twice
    // when the lambda is a temporary inside a co_await expression.
    std::function<QCoro::Task<QVariant>(Transaction)> corpo = [fatture, id, dati, numero](Transaction tx) {
        // The helper receives its own copies, so its removal of createdAt never touches the
        // captured map and a repeated run starts from the full data.
        return scriviSenzaSovrascrivere(tx, fatture, id, dati, numero);
    };
    const QVariant scritto = co_await Platform::store().runTransaction(std::move(corpo));
    const QString idScritto = scritto.toString();
    if (idScritto != id)
        qCWarning(lcFatture).noquote() << QStringLiteral("l'id %1 appartiene già a un'altra fattura: la fattura «%2» è "
                                                         "archiviata come %3")
                                              .arg(id, numero, idScritto);
    co_return idScritto;
}

QCoro::Task<QString> FattureService::_idLibero(QString id, std::optional<QString> numero) const
{
    const DocumentSnapshot posto = co_await postoLibero(std::move(id), std::move(numero));
    co_return posto.id();
}

// The same search as setConId's, but outside a transaction and without reserving anything. If the
// returned snapshot exists, it is this invoice's record; otherwise its id was free when read.
QCoro::Task<DocumentSnapshot> FattureService::postoLibero(QString id, std::optional<QString> numero) const
{
    const QString uid = dati_utente::uidPerScrivere();
    const CollectionReference fatture = _fatture(uid);
    const QString mio = numeroNormale(numero);
    for (int n = 1; n <= kMaxSuffissiFatture; ++n) {
        const QString c = candidato(id, n);
        DocumentSnapshot snap = co_await dati_utente::docConId(fatture, c).get();
        if (!snap.exists() || stessoNumero(snap.data(), mio)) {
            if (c != id)
                qCWarning(lcFatture).noquote() << QStringLiteral("l'id %1 appartiene già a un'altra fattura: la "
                                                                 "fattura «%2» va archiviata come %3")
                                                      .arg(id, mio, c);
            co_return snap;
        }
    }
    throw PlatformException(QStringLiteral("fatture"), QStringLiteral("resource-exhausted"),
                            QStringLiteral("Troppe fatture archiviate con numeri equivalenti a «%1».").arg(mio));
}

// Passes no id and looks for no equal number, so adding the same invoice twice is not recognised
// here as it is in setConId.
QCoro::Task<void> FattureService::add(FatturaDoc doc) const
{
    const QString uid = dati_utente::uidPerScrivere();
    co_await _fatture(uid).add(doc.toMap());
}

// Acts on the exact id: an invoice archived under a suffix must be removed with that suffix.
QCoro::Task<void> FattureService::remove(QString id) const
{
    const QString uid = dati_utente::uidPerScrivere();
    co_await dati_utente::docConId(_fatture(uid), id).remove();
}

QCoro::Task<bool> FattureService::esiste(QString id) const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        co_return false;
    bool esiste = false;
    try {
        const DocumentSnapshot snap = co_await dati_utente::docConId(_fatture(*uid), id).get();
        esiste = snap.exists();
    } catch (const std::exception &e) {
        // A failed read is logged and answered with false, so false means not found or not known.
        // Suffixed ids are not tried.
        qCWarning(lcFatture).noquote() << QStringLiteral("lettura di %1 non riuscita: %2").arg(id, errorText(e));
    }
    co_return esiste;
}

// Defined beside the services: the archive record names the VAT engine's
// movement, and models include no service.
MovIva FatturaDoc::mov() const
{
    // Filled by position, so the order must follow MovIva's fields. The tax keeps its sign,
    // negative for credit notes built by _specchioDi.
    return MovIva{data, iva, emessa};
}
