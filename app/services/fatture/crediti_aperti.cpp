#include "services/fatture/crediti_aperti.h"

#include "services/fatture/crediti_vista.h"
#include "services/fatture/scadenzario_service.h"

#include "platform/error.h"
#include "platform/platform.h"
#include "platform/store/store_values.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QHash>
#include <QMap>

#include <algorithm>
#include <exception>
#include <functional>
#include <utility>

namespace {

const QString kCaRegistro = QStringLiteral("registro");
const QString kCaArchivio = QStringLiteral("archivio");
const QString kCaId = QStringLiteral("id");
const QString kCaRiga = QStringLiteral("riga");
const QString kCaChiave = QStringLiteral("chiave");
const QString kCaData = QStringLiteral("data");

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
    return {m.value(kCaChiave).toString(), creditiApertiFonti(m.value(kCaRegistro)), creditiApertiFonti(m.value(kCaArchivio))};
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
    const QString collezione = delRegistro ? crediti_vista::collezioneRegistro(uid) : crediti_vista::collezioneArchivio(uid);
    const DocumentSnapshot d(collezione + QLatin1Char('/') + f.id, true, f.riga);
    return delRegistro ? crediti_vista::rigaRegistro(d) : ScadenzarioService::_rigaArchivioEmessa(d);
}

std::optional<ScadenzaFattura> creditiApertiRigaDi(const QString &uid, const CreditoGruppo &g)
{
    bool delRegistro = false;
    const CreditoFonte *f = creditiApertiVincitrice(g, &delRegistro);
    if (!f)
        return std::nullopt;
    return creditiApertiConverti(uid, delRegistro, *f);
}

QVariantList creditiApertiLista(QList<CreditoFonte> fonti)
{
    std::sort(fonti.begin(), fonti.end(), [](const CreditoFonte &a, const CreditoFonte &b) { return a.id < b.id; });
    QVariantList out;
    for (const CreditoFonte &f : std::as_const(fonti))
        out << QVariantMap{{kCaId, f.id}, {kCaRiga, f.riga}};
    return out;
}

// The document of a key's rows; none when no row is left.
std::optional<QVariantMap> creditiApertiDocumento(const QString &uid, const CreditoGruppo &g)
{
    if (g.registro.isEmpty() && g.archivio.isEmpty())
        return std::nullopt;
    bool aperta = false;
    try {
        const auto r = creditiApertiRigaDi(uid, g);
        aperta = r && !r->saldata();
    } catch (const std::exception &e) {
        // The lists leave the row out (and say so when they read it).
        qWarning().noquote() << QStringLiteral("[crediti] fattura %1 non leggibile: %2").arg(g.chiave, errorText(e));
    }
    return QVariantMap{{kCaChiave, g.chiave},
                       {QLatin1String(crediti_aperti::kCampoAperta), aperta},
                       {kCaRegistro, creditiApertiLista(g.registro)},
                       {kCaArchivio, creditiApertiLista(g.archivio)}};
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
    QList<std::pair<QString, std::optional<QVariantMap>>> out;
    for (const auto &voce : std::as_const(lotto)) {
        const QString &percorso = voce.first;
        const CreditoGruppo &trovato = voce.second;
        const DocumentReference ref = store.doc(percorso);
        const DocumentSnapshot d = co_await tx.get(ref);
        CreditoGruppo g{trovato.chiave, {}, {}};
        const CreditoGruppo stava = d.exists() ? creditiApertiGruppo(d.data()) : CreditoGruppo{};
        // Built without brace lists: GCC 12 cannot keep one in a coroutine frame.
        for (int fonte = 0; fonte < 2; ++fonte) {
            const bool registro = fonte == 0;
            QStringList ids;
            for (const CreditoFonte &f : registro ? trovato.registro : trovato.archivio)
                ids << f.id;
            for (const CreditoFonte &f : registro ? stava.registro : stava.archivio)
                if (!ids.contains(f.id))
                    ids << f.id;
            const QString collezione = registro ? crediti_vista::collezioneRegistro(uid) : crediti_vista::collezioneArchivio(uid);
            for (const QString &id : std::as_const(ids)) {
                const DocumentReference ref = store.doc(collezione + QLatin1Char('/') + id);
                const DocumentSnapshot r = co_await tx.get(ref);
                if (r.exists() && !g.chiave.isEmpty() && creditiApertiChiaveRiga(r.data()) == g.chiave)
                    (registro ? g.registro : g.archivio) << CreditoFonte{id, r.data()};
            }
        }
        out.append({percorso, creditiApertiDocumento(uid, g)});
    }
    for (const auto &scritta : std::as_const(out)) {
        if (scritta.second)
            tx.set(store.doc(scritta.first), *scritta.second);
        else
            tx.remove(store.doc(scritta.first));
    }
    co_return QVariant();
}

} // namespace

namespace crediti_aperti {

QString collezione(const QString &uid)
{
    return QStringLiteral("users/") + uid + QStringLiteral("/fatture_emesse/_crediti/crediti_fatture");
}

QString percorso(const QString &uid, const QString &chiave)
{
    // A key is free text (the invoice's number): its hash is the id.
    return collezione(uid) + QLatin1Char('/') +
           QString::fromLatin1(QCryptographicHash::hash(chiave.toUtf8(), QCryptographicHash::Sha1).toHex());
}

QStringList letture(const QList<Cambio> &cambi)
{
    QStringList out;
    for (const Cambio &c : cambi) {
        const QString uid = creditiApertiSorgente(c.sorgente).uid;
        for (const auto *r : {&c.prima, &c.dopo})
            if (*r)
                if (const QString k = creditiApertiChiaveRiga(**r); !k.isEmpty())
                    out << percorso(uid, k);
    }
    out.removeDuplicates();
    return out;
}

QList<WriteOp> scritture(const QList<Cambio> &cambi, const derived_writes::Read &letti)
{
    // Each key's rows, as stored, then as the changes leave them.
    QMap<QString, CreditoGruppo> gruppi;
    QHash<QString, QString> utenti;
    const auto gruppo = [&](const QString &uid, const QString &k) -> CreditoGruppo & {
        const QString p = percorso(uid, k);
        auto it = gruppi.find(p);
        if (it == gruppi.end()) {
            const std::optional<QVariantMap> stava = letti.value(p);
            CreditoGruppo g = stava ? creditiApertiGruppo(*stava) : CreditoGruppo{};
            g.chiave = k;
            it = gruppi.insert(p, g);
            utenti.insert(p, uid);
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
    QList<WriteOp> out;
    for (auto it = gruppi.cbegin(); it != gruppi.cend(); ++it) {
        const std::optional<QVariantMap> stava = letti.value(it.key());
        const std::optional<QVariantMap> doc = creditiApertiDocumento(utenti.value(it.key()), it.value());
        if (doc == stava)
            continue;
        WriteOp op;
        op.path = it.key();
        if (doc) {
            op.kind = WriteOp::Kind::Set;
            op.data = *doc;
        } else {
            op.kind = WriteOp::Kind::Delete;
        }
        out << op;
    }
    return out;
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
    const CreditoGruppo g = creditiApertiGruppo(d.dataUncached(FieldSelection::Timestamps::Utc));
    std::optional<ScadenzaFattura> s = creditiApertiRigaDi(d.path().section(QLatin1Char('/'), 1, 1), g);
    if (!s)
        return std::nullopt;
    // Where its key first came: its first archive record, else its newest
    // register entry.
    Posto p;
    for (const CreditoFonte &f : g.archivio)
        if (const QByteArray id = f.id.toUtf8(); p.id.isNull() || id < p.id)
            p.id = id;
    if (p.id.isNull()) {
        p.soloRegistro = true;
        for (const CreditoFonte &f : g.registro) {
            const auto data = f.riga.constFind(kCaData);
            if (data == f.riga.constEnd())
                continue;
            const Posto q{true, store_values::sortKey(*data), f.id.toUtf8()};
            if (p.id.isNull() || prima(q, p))
                p = q;
        }
    }
    return Riga{std::move(*s), std::move(p)};
}

QCoro::Task<void> ricostruisci(QString uid)
{
    const DocumentStore &store = Platform::store();
    // Each key's rows as the view holds them, and every document there is.
    QMap<QString, CreditoGruppo> gruppi;
    for (int fonte = 0; fonte < 2; ++fonte) {
        const bool registro = fonte == 0;
        const QString vista = registro ? crediti_vista::collezioneRegistro(uid) : crediti_vista::collezioneArchivio(uid);
        const QuerySnapshot righe = co_await store.collection(vista).get();
        for (const DocumentSnapshot &r : righe.docs) {
            const QString k = crediti_vista::chiaveRiga(r);
            if (k.isEmpty())
                continue;
            CreditoGruppo &g = gruppi[percorso(uid, k)];
            g.chiave = k;
            (registro ? g.registro : g.archivio) << CreditoFonte{r.id(), {}};
        }
    }
    const QuerySnapshot documenti = co_await store.collection(collezione(uid)).get();
    for (const DocumentSnapshot &d : documenti.docs) {
        CreditoGruppo &g = gruppi[d.path()];
        // A document under a wrong id, or of no key, goes.
        if (g.chiave.isEmpty() && percorso(uid, d.get(kCaChiave).toString()) == d.path())
            g.chiave = d.get(kCaChiave).toString();
    }
    QList<std::pair<QString, CreditoGruppo>> tutti;
    tutti.reserve(gruppi.size());
    for (auto it = gruppi.cbegin(); it != gruppi.cend(); ++it)
        tutti.append({it.key(), it.value()});
    for (qsizetype i = 0; i < tutti.size(); i += crediti_vista::kRigheRicostruzione) {
        const auto lotto = tutti.mid(i, crediti_vista::kRigheRicostruzione);
        std::function<QCoro::Task<QVariant>(Transaction)> corpo = [uid, lotto](Transaction tx) {
            return creditiApertiLotto(tx, uid, lotto);
        };
        co_await store.runTransaction(std::move(corpo));
    }
}

} // namespace crediti_aperti
