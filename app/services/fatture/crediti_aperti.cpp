#include "services/fatture/crediti_aperti.h"
#include "services/fatture/ricostruzione_viste.h"

#include "services/fatture/crediti_vista.h"
#include "services/fatture/scadenzario_service.h"
#include "services/fatture/scadenze_aperte.h"

#include "platform/error.h"
#include "platform/platform.h"
#include "platform/store/field_selection.h"
#include "platform/store/store_values.h"
#include "utils/istanti_locali.h"
#include "utils/log_categorie.h"

#include <QDebug>
#include <QHash>
#include <QMap>
#include <QUrl>

#include <algorithm>
#include <exception>
#include <functional>
#include <limits>
#include <utility>

namespace {

const QString kCaRegistro = QStringLiteral("registro");
const QString kCaArchivio = QStringLiteral("archivio");
const QString kCaId = QStringLiteral("id");
const QString kCaRiga = QStringLiteral("riga");
const QString kCaChiave = QStringLiteral("chiave");
const QString kCaData = QStringLiteral("data");
// What an invoice's document holds beside its shown row's fields.
const QString kCaFonteRegistro = QStringLiteral("fonteRegistro");
const QString kCaIdFonte = QStringLiteral("idFonte");
const QString kCaPostoSoloRegistro = QStringLiteral("postoSoloRegistro");
const QString kCaPostoId = QStringLiteral("postoId");
const QString kCaPostoData = QStringLiteral("postoData");
const QString kCaOrdine = QLatin1String(crediti_aperti::kCampoOrdine);
const QString kCaFatture = QStringLiteral("/crediti_fatture/");
const QString kCaFonti = QStringLiteral("/crediti_fonti/");

} // namespace

// Named, not anonymous: a coroutine frame or a class outside this namespace
// holds it, and in a unity batch those may not hold a type of the anonymous one.
namespace detail_crediti_aperti {
// One source document's row under its key.
struct CreditoFonte {
    QString id;
    QVariantMap riga;
};

// Every row of one key, as its document holds them.
struct CreditoGruppo {
    QString chiave;
    QList<CreditoFonte> registro;
    QList<CreditoFonte> archivio;
};
} // namespace detail_crediti_aperti
using detail_crediti_aperti::CreditoFonte;
using detail_crediti_aperti::CreditoGruppo;

namespace {

QList<CreditoFonte> creditiApertiFonti(const QVariant &v)
{
    QList<CreditoFonte> out;
    for (const QVariant &e : v.toList()) {
        const QVariantMap m = e.toMap();
        out << CreditoFonte{m.value(kCaId).toString(), m.value(kCaRiga).toMap()};
    }
    return out;
}

CreditoGruppo creditiApertiGruppo(const QVariantMap &m)
{
    return {m.value(kCaChiave).toString(), creditiApertiFonti(m.value(kCaRegistro)),
            creditiApertiFonti(m.value(kCaArchivio))};
}

QString creditiApertiChiaveRiga(const QVariantMap &riga)
{
    const QVariant k = riga.value(kCaChiave);
    return k.typeId() == QMetaType::QString ? k.toString() : QString();
}

// The row the merged list shows for the key, as it merges: the archive's
// records first, by id, then the register's entries by invoice date, newest
// first (ties: the greater id first), each one replacing the value before
// it. So the last of the register's, else the last of the archive's. An
// entry without a date is not in the register's list.
const CreditoFonte *creditiApertiVincitrice(const CreditoGruppo &g, bool *delRegistro)
{
    const CreditoFonte *meglio = nullptr;
    QByteArray chiaveMeglio;
    for (const CreditoFonte &f : g.registro) {
        const auto data = f.riga.constFind(kCaData);
        if (data == f.riga.constEnd())
            continue;
        const QByteArray k = store_values::sortKey(*data);
        if (!meglio || k < chiaveMeglio || (k == chiaveMeglio && f.id.toUtf8() < meglio->id.toUtf8())) {
            meglio = &f;
            chiaveMeglio = k;
        }
    }
    *delRegistro = meglio != nullptr;
    if (meglio)
        return meglio;
    for (const CreditoFonte &f : g.archivio)
        if (!meglio || f.id.toUtf8() > meglio->id.toUtf8())
            meglio = &f;
    return meglio;
}

std::optional<ScadenzaFattura> creditiApertiConverti(const QString &uid, bool delRegistro, const CreditoFonte &f)
{
    const QString collezione =
        delRegistro ? crediti_vista::collezioneRegistro(uid) : crediti_vista::collezioneArchivio(uid);
    const DocumentSnapshot d(collezione + QLatin1Char('/') + f.id, true, f.riga);
    return delRegistro ? crediti_vista::rigaRegistro(d) : ScadenzarioService::rigaArchivioEmessa(d);
}

QVariantList creditiApertiLista(QList<CreditoFonte> fonti)
{
    std::sort(fonti.begin(), fonti.end(), [](const CreditoFonte &a, const CreditoFonte &b) { return a.id < b.id; });
    QVariantList out;
    for (const CreditoFonte &f : std::as_const(fonti))
        out << QVariantMap{{kCaId, f.id}, {kCaRiga, f.riga}};
    return out;
}

// Bytes as hex digits that sort the other way round, closed by a mark
// above every digit: a shorter run that begins a longer one then sorts
// after it, as it does the other way round.
QString creditiApertiDecrescente(const QByteArray &b)
{
    QByteArray inversi(b.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < b.size(); ++i)
        inversi[i] = char(~quint8(b.at(i)));
    return QString::fromLatin1(inversi.toHex()) + QLatin1Char('~');
}

// A number as 16 hex digits that sort the other way round: its bits with
// the sign flipped sort as the numbers do; all flipped, the other way.
QString creditiApertiDecrescente64(qint64 n)
{
    const quint64 chiave = ~(quint64(n) ^ (quint64(1) << 63));
    return QStringLiteral("%1").arg(chiave, 16, 16, QLatin1Char('0'));
}

// Where the list by invoice date shows an invoice: its local day, its
// number's progressive, the instant its date carries.
struct CreditoOrdine {
    qint64 giorno = 0;
    qint64 progressivo = -1;
    qint64 ms = 0;
};

// The list by invoice date, newest first, as one text that sorts so: the
// day, newest first, the higher progressive first, the date's instant,
// newest first, then the place in the merged list (which a stable sort
// keeps among invoices of one instant).
QString creditiApertiOrdine(const CreditoOrdine &o, const crediti_aperti::Posto &p)
{
    QString out = creditiApertiDecrescente64(o.giorno) + creditiApertiDecrescente64(o.progressivo) +
                  creditiApertiDecrescente64(o.ms);
    if (!p.soloRegistro)
        return out + QLatin1Char('0') + QString::fromLatin1(p.id.toHex());
    return out + QLatin1Char('1') + creditiApertiDecrescente(p.data) + creditiApertiDecrescente(p.id);
}

// The document of a key's rows (what the derivation reads), and that of
// its invoice as the merged list shows it: the shown row's own fields, so
// that the open ones read as small as the view's rows. None when no row is
// left, or none is shown.
struct CreditoDocumenti {
    std::optional<QVariantMap> fonti;
    std::optional<QVariantMap> fattura;
    bool saldata = false;                        // shown, and settled
    std::optional<scadenze_aperte::Voce> aperta; // shown, and open: where it is counted
};

CreditoDocumenti creditiApertiDocumenti(const QString &uid, const CreditoGruppo &g)
{
    CreditoDocumenti out;
    if (g.registro.isEmpty() && g.archivio.isEmpty())
        return out;
    out.fonti = QVariantMap{{kCaChiave, g.chiave},
                            {kCaRegistro, creditiApertiLista(g.registro)},
                            {kCaArchivio, creditiApertiLista(g.archivio)}};
    bool delRegistro = false;
    const CreditoFonte *f = creditiApertiVincitrice(g, &delRegistro);
    if (!f)
        return out;
    bool aperta = false;
    std::optional<CreditoOrdine> istante; // set when the lists show it
    try {
        const auto r = creditiApertiConverti(uid, delRegistro, *f);
        aperta = r && !r->saldata();
        out.saldata = r && r->saldata();
        if (r)
            out.aperta = scadenze_aperte::voce(*r);
        if (r)
            istante =
                CreditoOrdine{ore_locali::giorno(r->data).toJulianDay(),
                              crediti_aperti::progressivo(r->numero.value_or(QString())), r->data.toMSecsSinceEpoch()};
    } catch (const std::exception &e) {
        // The lists leave the row out (and say so when they read it).
        qCWarning(lcFatture).noquote()
            << QStringLiteral("[crediti] fattura %1 non leggibile: %2").arg(g.chiave, errorText(e));
    }
    QVariantMap fattura = f->riga;
    fattura.insert(QLatin1String(crediti_aperti::kCampoAperta), aperta);
    fattura.insert(kCaFonteRegistro, delRegistro);
    fattura.insert(kCaIdFonte, f->id);
    // Where its key first came: its first archive record, else its newest
    // register entry.
    const CreditoFonte *posto = nullptr;
    for (const CreditoFonte &a : g.archivio)
        if (!posto || a.id.toUtf8() < posto->id.toUtf8())
            posto = &a;
    crediti_aperti::Posto dove;
    if (posto) {
        fattura.insert(kCaPostoSoloRegistro, false);
        fattura.insert(kCaPostoId, posto->id);
        dove.id = posto->id.toUtf8();
    } else {
        crediti_aperti::Posto migliore;
        for (const CreditoFonte &r : g.registro) {
            const auto data = r.riga.constFind(kCaData);
            if (data == r.riga.constEnd())
                continue;
            const crediti_aperti::Posto q{true, store_values::sortKey(*data), r.id.toUtf8()};
            if (!posto || crediti_aperti::prima(q, migliore)) {
                posto = &r;
                migliore = q;
            }
        }
        fattura.insert(kCaPostoSoloRegistro, true);
        fattura.insert(kCaPostoId, posto->id);
        fattura.insert(kCaPostoData, posto->riga.value(kCaData));
        dove = migliore;
    }
    // Only a shown invoice has a place in the list.
    if (istante)
        fattura.insert(kCaOrdine, creditiApertiOrdine(*istante, dove));
    out.fattura = std::move(fattura);
    return out;
}

QString creditiApertiFontiDi(const QString &fattura)
{
    QString p = fattura;
    return p.replace(kCaFatture, kCaFonti);
}

void creditiApertiTogli(QList<CreditoFonte> &fonti, const QString &id)
{
    fonti.removeIf([&id](const CreditoFonte &f) { return f.id == id; });
}

// users/{uid}/{fatture_emesse|fatture}/{id}: uid, id and the source.
struct CreditoSorgente {
    QString uid;
    QString id;
    bool registro = false;
};

CreditoSorgente creditiApertiSorgente(const QString &path)
{
    return {path.section(QLatin1Char('/'), 1, 1), path.section(QLatin1Char('/'), 3, 3),
            path.section(QLatin1Char('/'), 2, 2) == QLatin1String("fatture_emesse")};
}

// One batch of the rebuild: each key's document and the rows it names or
// the walk found, read in the transaction; a row still under the key stays.
QCoro::Task<QVariant> creditiApertiLotto(Transaction tx, QString uid, QList<std::pair<QString, CreditoGruppo>> lotto)
{
    const DocumentStore &store = Platform::store();
    QList<std::pair<QString, CreditoDocumenti>> out;
    // Each key's rows as they were stored: a document already right is not
    // written again (a rebuild of a store in use mostly finds them so).
    QList<std::optional<QVariantMap>> stavano;
    for (const auto &voce : std::as_const(lotto)) {
        const QString &percorso = voce.first;
        const CreditoGruppo &trovato = voce.second;
        const DocumentReference ref = store.doc(creditiApertiFontiDi(percorso));
        const DocumentSnapshot d = co_await tx.get(ref);
        CreditoGruppo g{trovato.chiave, {}, {}};
        const QVariantMap datiStava = d.exists() ? d.data() : QVariantMap();
        const CreditoGruppo stava = d.exists() ? creditiApertiGruppo(datiStava) : CreditoGruppo{};
        stavano.append(d.exists() ? std::optional<QVariantMap>(datiStava) : std::nullopt);
        // Built without brace lists: GCC 12 cannot keep one in a coroutine frame.
        for (int fonte = 0; fonte < 2; ++fonte) {
            const bool registro = fonte == 0;
            QStringList ids;
            for (const CreditoFonte &f : registro ? trovato.registro : trovato.archivio)
                ids << f.id;
            for (const CreditoFonte &f : registro ? stava.registro : stava.archivio)
                if (!ids.contains(f.id))
                    ids << f.id;
            const QString collezione =
                registro ? crediti_vista::collezioneRegistro(uid) : crediti_vista::collezioneArchivio(uid);
            for (const QString &id : std::as_const(ids)) {
                const DocumentReference ref = store.doc(collezione + QLatin1Char('/') + id);
                const DocumentSnapshot r = co_await tx.get(ref);
                if (r.exists() && !g.chiave.isEmpty() && creditiApertiChiaveRiga(r.data()) == g.chiave)
                    (registro ? g.registro : g.archivio) << CreditoFonte{id, r.data()};
            }
        }
        out.append({percorso, creditiApertiDocumenti(uid, g)});
    }
    for (qsizetype i = 0; i < out.size(); ++i) {
        const auto &scritta = out.at(i);
        const DocumentReference fattura = store.doc(scritta.first);
        const DocumentReference fonti = store.doc(creditiApertiFontiDi(scritta.first));
        if (scritta.second.fonti != stavano.at(i)) {
            if (scritta.second.fonti)
                tx.set(fonti, *scritta.second.fonti);
            else
                tx.remove(fonti);
        }
        if (scritta.second.fattura)
            tx.set(fattura, *scritta.second.fattura);
        else
            tx.remove(fattura);
    }
    co_return QVariant();
}

QCoro::Task<void> creditiApertiTransazione(std::function<QCoro::Task<QVariant>(Transaction)> corpo)
{
    co_await Platform::store().runTransaction(std::move(corpo));
}

// The settled invoices counted anew. Every commit that settles or reopens
// one adds to the count's document, so with that document read first (its
// version checked by the commit), a count that raced one of them is made
// again.
QCoro::Task<QVariant> creditiApertiConta(Transaction tx, QString uid)
{
    const DocumentStore &store = Platform::store();
    const DocumentReference ref = store.doc(crediti_aperti::documentoConteggi(uid));
    const DocumentSnapshot stava = co_await tx.get(ref);
    QuerySnapshot chiuse = co_await store.collection(crediti_aperti::collezione(uid))
                               .whereEqualTo(QLatin1String(crediti_aperti::kCampoAperta), false)
                               .get();
    // Counted (and the read let go) on the rebuilds' threads.
    const qsizetype quante = chiuse.size();
    std::function<qint64()> conta = [chiuse = std::exchange(chiuse, {})]() mutable {
        qint64 n = 0;
        for (const DocumentSnapshot &d : std::as_const(chiuse.docs)) {
            try {
                const auto r = crediti_aperti::riga(d);
                n += r && r->scadenza.saldata() ? 1 : 0;
            } catch (const std::exception &) {
                // Not shown: not counted.
            }
        }
        chiuse = {};
        return n;
    };
    const qint64 n = co_await ricostruzione_viste::inDisparte<qint64>(std::move(conta), quante);
    if (!stava.exists() || stava.get(QLatin1String(crediti_aperti::kCampoSaldate)).toLongLong() != n) {
        QVariantMap conteggi;
        conteggi.insert(QLatin1String(crediti_aperti::kCampoSaldate), n);
        tx.set(ref, conteggi, SetOptions::mergeAll());
    }
    co_return QVariant();
}

} // namespace

namespace crediti_aperti {

qint64 progressivo(const QString &numero)
{
    qint64 n = -1;
    for (const QChar c : numero) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            n = std::max<qint64>(n, 0);
            // A run past what a number holds counts as its first 18 digits.
            if (n > (std::numeric_limits<qint64>::max() - 9) / 10)
                break;
            n = n * 10 + (c.unicode() - '0');
        } else if (n >= 0) {
            break;
        }
    }
    return n;
}

QString collezione(const QString &uid)
{
    return QStringLiteral("users/") + uid + QStringLiteral("/fatture_emesse/_crediti/crediti_fatture");
}

QString percorso(const QString &uid, const QString &chiave)
{
    // A key is free text (the invoice's number, "/" and all): escaped, it
    // is the id. Ids then follow the year and the number, as the invoices
    // were mostly written: a year's open ones lie near each other in the file.
    return collezione(uid) + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(chiave));
}

QString documentoConteggi(const QString &uid)
{
    return QStringLiteral("users/") + uid + QStringLiteral("/crediti_vista/conteggi");
}

QStringList letture(const QList<Cambio> &cambi)
{
    QStringList out;
    for (const Cambio &c : cambi) {
        const QString uid = creditiApertiSorgente(c.sorgente).uid;
        for (const auto *r : {&c.prima, &c.dopo})
            if (*r)
                if (const QString k = creditiApertiChiaveRiga(**r); !k.isEmpty())
                    out << creditiApertiFontiDi(percorso(uid, k));
    }
    out.removeDuplicates();
    return out;
}

derived_writes::Derived scritture(const QList<Cambio> &cambi, const derived_writes::Read &letti)
{
    // Each key's rows, as stored, then as the changes leave them.
    QMap<QString, CreditoGruppo> gruppi;
    QHash<QString, CreditoGruppo> prima;
    QHash<QString, QString> utenti;
    const auto gruppo = [&](const QString &uid, const QString &k) -> CreditoGruppo & {
        const QString p = percorso(uid, k);
        auto it = gruppi.find(p);
        if (it == gruppi.end()) {
            const std::optional<QVariantMap> stava = letti.value(creditiApertiFontiDi(p));
            CreditoGruppo g = stava ? creditiApertiGruppo(*stava) : CreditoGruppo{};
            g.chiave = k;
            it = gruppi.insert(p, g);
            utenti.insert(p, uid);
            prima.insert(p, g);
        }
        return *it;
    };
    for (const Cambio &c : cambi) {
        const CreditoSorgente s = creditiApertiSorgente(c.sorgente);
        if (c.prima)
            if (const QString k = creditiApertiChiaveRiga(*c.prima); !k.isEmpty()) {
                CreditoGruppo &g = gruppo(s.uid, k);
                creditiApertiTogli(s.registro ? g.registro : g.archivio, s.id);
            }
        if (c.dopo)
            if (const QString k = creditiApertiChiaveRiga(*c.dopo); !k.isEmpty()) {
                CreditoGruppo &g = gruppo(s.uid, k);
                QList<CreditoFonte> &fonti = s.registro ? g.registro : g.archivio;
                creditiApertiTogli(fonti, s.id);
                fonti << CreditoFonte{s.id, *c.dopo};
            }
    }
    derived_writes::Derived derivato;
    QList<WriteOp> &out = derivato.writes;
    const auto scrivi = [&out](const QString &path, const std::optional<QVariantMap> &prima,
                               const std::optional<QVariantMap> &dopo) {
        if (dopo == prima)
            return;
        WriteOp op;
        op.path = path;
        if (dopo) {
            op.kind = WriteOp::Kind::Set;
            op.data = *dopo;
        } else {
            op.kind = WriteOp::Kind::Delete;
        }
        out << op;
    };
    for (auto it = gruppi.cbegin(); it != gruppi.cend(); ++it) {
        const QString &uid = utenti.value(it.key());
        // The documents as they stood are those of the rows read.
        const CreditoDocumenti stavano = creditiApertiDocumenti(uid, prima.value(it.key()));
        const CreditoDocumenti ora = creditiApertiDocumenti(uid, it.value());
        scrivi(creditiApertiFontiDi(it.key()), letti.value(creditiApertiFontiDi(it.key())), ora.fonti);
        scrivi(it.key(), stavano.fattura, ora.fattura);
        if (ora.saldata != stavano.saldata)
            derivato.counters[documentoConteggi(uid)][QLatin1String(kCampoSaldate)] += ora.saldata ? 1 : -1;
        if (ora.aperta != stavano.aperta) {
            scadenze_aperte::aggiungi(derivato, scadenze_aperte::collezioneEmesse(uid), stavano.aperta, -1);
            scadenze_aperte::aggiungi(derivato, scadenze_aperte::collezioneEmesse(uid), ora.aperta, 1);
        }
    }
    return derivato;
}

bool prima(const Posto &a, const Posto &b)
{
    if (a.soloRegistro != b.soloRegistro)
        return !a.soloRegistro;
    if (!a.soloRegistro)
        return a.id < b.id;
    return a.data != b.data ? a.data > b.data : a.id > b.id;
}

std::optional<Riga> riga(const DocumentSnapshot &d)
{
    // The few fields of its own, read alone; the row's are read by its
    // source's converter, as from the view.
    static const FieldSelection proprie(
        QStringList{kCaFonteRegistro, kCaIdFonte, kCaPostoSoloRegistro, kCaPostoId, kCaPostoData},
        FieldSelection::Timestamps::Utc);
    const FieldValues v = d.fields(proprie);
    std::optional<ScadenzaFattura> s =
        v.at(0).toBool() ? crediti_vista::rigaRegistro(d) : ScadenzarioService::rigaArchivioEmessa(d);
    if (!s)
        return std::nullopt;
    s->id = v.at(1).toString();
    Posto p;
    p.soloRegistro = v.at(2).toBool();
    p.id = v.at(3).toString().toUtf8();
    if (p.soloRegistro)
        p.data = store_values::sortKey(v.at(4));
    return Riga{std::move(*s), std::move(p)};
}

QCoro::Task<void> ricostruisci(QString uid)
{
    const DocumentStore &store = Platform::store();
    // Each key's rows as the view holds them, and every document there is:
    // read here, gathered (and the reads let go) on the rebuilds' threads.
    // Of each only its id and its key, a page at a time.
    using ricostruzione_viste::Letto;
    // Built without a brace list: GCC 12 cannot keep one in a coroutine frame.
    QStringList soloChiave;
    soloChiave << kCaChiave;
    QList<Letto> registro =
        co_await ricostruzione_viste::leggiAPagine(crediti_vista::collezioneRegistro(uid), soloChiave);
    QList<Letto> archivio =
        co_await ricostruzione_viste::leggiAPagine(crediti_vista::collezioneArchivio(uid), soloChiave);
    QList<Letto> fatture = co_await ricostruzione_viste::leggiAPagine(collezione(uid));
    const QString fontiCollezione = creditiApertiFontiDi(collezione(uid) + QLatin1Char('/'));
    QList<Letto> fonti = co_await ricostruzione_viste::leggiAPagine(fontiCollezione.chopped(1), soloChiave);
    const qsizetype quanti = registro.size() + archivio.size() + fatture.size() + fonti.size();
    using Gruppi = QMap<QString, CreditoGruppo>;
    // The groups and their keys in order: a whole store's list, made there too.
    using Raccolti = std::pair<Gruppi, QStringList>;
    std::function<Raccolti()> raccogli = [uid, registro = std::exchange(registro, {}),
                                          archivio = std::exchange(archivio, {}), fatture = std::exchange(fatture, {}),
                                          fonti = std::exchange(fonti, {})]() mutable {
        const auto testo = [](const Letto &l) {
            const QVariant k = l.campi.value(0);
            return k.typeId() == QMetaType::QString ? k.toString() : QString();
        };
        Gruppi gruppi;
        for (int fonte = 0; fonte < 2; ++fonte) {
            const bool delRegistro = fonte == 0;
            const QList<Letto> righe = std::exchange(delRegistro ? registro : archivio, {});
            for (const Letto &r : righe) {
                const QString k = testo(r);
                if (k.isEmpty())
                    continue;
                CreditoGruppo &g = gruppi[percorso(uid, k)];
                g.chiave = k;
                (delRegistro ? g.registro : g.archivio) << CreditoFonte{r.id, {}};
            }
        }
        // Documents of keys no row holds any longer go; so do those under a
        // wrong id.
        for (const Letto &d : std::as_const(fatture))
            gruppi[collezione(uid) + QLatin1Char('/') + d.id];
        fatture = {};
        for (const Letto &d : std::as_const(fonti)) {
            CreditoGruppo &g = gruppi[collezione(uid) + QLatin1Char('/') + d.id];
            const QString k = d.campi.value(0).toString();
            if (g.chiave.isEmpty() && percorso(uid, k) == collezione(uid) + QLatin1Char('/') + d.id)
                g.chiave = k;
        }
        fonti = {};
        QStringList chiavi = gruppi.keys();
        return Raccolti(std::move(gruppi), std::move(chiavi));
    };
    Raccolti raccolti = co_await ricostruzione_viste::inDisparte<Raccolti>(std::move(raccogli), quanti);
    auto gruppi = std::make_shared<const Gruppi>(std::move(raccolti.first));
    QStringList chiavi = std::move(raccolti.second);
    std::function<QCoro::Task<void>(QStringList)> lotto = [uid, gruppi](QStringList chiavi) {
        QList<std::pair<QString, CreditoGruppo>> parte;
        parte.reserve(chiavi.size());
        for (const QString &k : std::as_const(chiavi))
            parte.append({k, gruppi->value(k)});
        std::function<QCoro::Task<QVariant>(Transaction)> corpo = [uid, parte](Transaction tx) {
            return creditiApertiLotto(tx, uid, parte);
        };
        return creditiApertiTransazione(std::move(corpo));
    };
    co_await ricostruzione_viste::aLotti(std::move(chiavi), QString(), crediti_vista::kRigheRicostruzione,
                                         std::move(lotto));
    // A map of every invoice by key: let go on the rebuilds' threads.
    std::function<bool()> lascia = [gruppi = std::exchange(gruppi, {})]() mutable {
        gruppi.reset();
        return true;
    };
    co_await ricostruzione_viste::inDisparte<bool>(std::move(lascia), quanti);
    std::function<QCoro::Task<QVariant>(Transaction)> conta = [uid](Transaction tx) {
        return creditiApertiConta(tx, uid);
    };
    co_await store.runTransaction(std::move(conta));
    co_await scadenze_aperte::riconta(uid);
}

} // namespace crediti_aperti
