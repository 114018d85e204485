#include "services/cassa/centri_costo_service.h"

#include "services/cassa/centri_vista.h"

#include "models/valori.h"
#include "platform/store/in_disparte.h"
#include "services/accesso/auth_service.h"
#include "services/dati_utente.h"
#include "services/fatture/fatture_service.h"
#include "utils/log_categorie.h"

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/platform.h"
#include "platform/store/document_store.h"
#include "platform/store/store_values.h"
#include "services/cassa/incassi_service.h"
#include "services/cassa/prima_nota_service.h"
#include "utils/istanti_locali.h"

#include <QDebug>
#include <QSet>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

const QString kCentriFatture = FattureService::collezione();
const QString kCentriIncassi = IncassiService::collezione();
const QString kCentriPrimaNota = PrimaNotaService::collezione();
const QString kCentriCampo = QStringLiteral("centroCostoId");
const QString kCentriData = QStringLiteral("data");
const QString kCentriFornitori = QStringLiteral("fornitori");
const QString kCentriNomi = QStringLiteral("fornitoriNomi");
const QString kCentriPersonalizzati = QStringLiteral("personalizzati");
const QString kCentriVerifica = QStringLiteral("ultimaVerifica");
const QString kCentriAggiornato = QStringLiteral("updatedAt");
const QString kCentriMemoria = QStringLiteral("fornitore già classificato");
// Up to this many undated records of a collection, the current year fetches
// each; beyond it, it reads the collection whole (see _leggiAnno).
constexpr int kCentriSenzaDataUnoAUno = 1000;

bool centriCarattereParola(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9');
}

QString centriCollezione(TipoVoce tipo)
{
    switch (tipo) {
    case TipoVoce::fatturaPassiva:
        return kCentriFatture;
    case TipoVoce::incasso:
        return kCentriIncassi;
    case TipoVoce::movimentoManuale:
        break;
    }
    return kCentriPrimaNota;
}

// A stored map of texts to texts, every key and value as text.
QMap<QString, QString> centriMappaTesti(const QVariantMap &doc, const QString &chiave)
{
    QMap<QString, QString> out;
    const auto m = valori::mappaOpt(doc, chiave);
    if (!m)
        return out;
    for (auto it = m->cbegin(); it != m->cend(); ++it)
        out.insert(it.key(), valori::comeTesto(it.value()));
    return out;
}

QVariantMap centriComeVarianti(const QMap<QString, QString> &m)
{
    QVariantMap out;
    for (auto it = m.cbegin(); it != m.cend(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

std::optional<QString> centriTestoOpzionale(const QVariant &v)
{
    if (valori::nullo(v))
        return std::nullopt;
    return valori::comeTesto(v);
}

double centriImporto(const QVariantMap &m)
{
    return valori::doubleOpt(m, QStringLiteral("importo")).value_or(0.0);
}

// adesso: the date of an undated record, read once on the window's thread
// (the conversions run on the readers' threads).
VoceDaClassificare centriBase(const QVariantMap &m, TipoVoce tipo, const QDateTime &adesso)
{
    VoceDaClassificare v;
    v.id = m.value(QStringLiteral("id")).toString();
    v.tipo = tipo;
    v.data = CentriCostoService::data(m.value(QStringLiteral("data"))).value_or(adesso);
    v.createdAt = CentriCostoService::data(m.value(QStringLiteral("createdAt")));
    v.centroCostoId = centriTestoOpzionale(m.value(kCentriCampo));
    return v;
}

std::optional<VoceDaClassificare> centriDaFattura(const QVariantMap &m, const QDateTime &adesso)
{
    VoceDaClassificare v = centriBase(m, TipoVoce::fatturaPassiva, adesso);
    const std::optional<QString> nome = centriTestoOpzionale(m.value(QStringLiteral("controparteNome")));
    v.controparte = nome.value_or(QStringLiteral("Fornitore"));
    // The key comes from what is stored: invoices without a supplier name
    // are not one supplier called "Fornitore".
    v.chiaveFornitore = CentriCostoService::_chiaveFornitore(
        centriTestoOpzionale(m.value(QStringLiteral("contropartePiva"))), nome.value_or(QString()));
    const std::optional<QString> numero = centriTestoOpzionale(m.value(QStringLiteral("numero")));
    v.descrizione = numero ? QStringLiteral("Fattura n. ") + *numero : QStringLiteral("Fattura ricevuta");
    // Signed: a received credit note lowers the spend.
    v.importo = centriImporto(m);
    const QVariant pagata = m.value(QStringLiteral("pagata"));
    v.pagata = pagata.typeId() == QMetaType::Bool && pagata.toBool();
    v.entrata = false;
    return v;
}

std::optional<VoceDaClassificare> centriDaIncasso(const QVariantMap &m, const QDateTime &adesso)
{
    const QVariant sdi = m.value(QStringLiteral("importatoSdi"));
    const QString origine = m.value(QStringLiteral("origine")).toString();
    if (sdi.typeId() == QMetaType::Bool && sdi.toBool() && origine != QStringLiteral("manuale") &&
        origine != QStringLiteral("ai"))
        return std::nullopt;
    VoceDaClassificare v = centriBase(m, TipoVoce::incasso, adesso);
    const QString d = valori::comeTesto(m.value(QStringLiteral("descrizione"))).trimmed();
    const QString testo =
        d.isEmpty() ? (QStringLiteral("Incasso ") + valori::comeTesto(m.value(QStringLiteral("fonte")))).trimmed() : d;
    v.descrizione = testo;
    v.controparte = testo;
    v.chiaveFornitore = CentriCostoService::_chiaveFornitore(std::nullopt, d);
    v.importo = std::abs(centriImporto(m));
    v.entrata = true;
    return v;
}

std::optional<VoceDaClassificare> centriDaMovimento(const QVariantMap &m, const QDateTime &adesso)
{
    VoceDaClassificare v = centriBase(m, TipoVoce::movimentoManuale, adesso);
    const QVariant d = m.value(QStringLiteral("descrizione"));
    const QString testo = valori::nullo(d) ? QStringLiteral("Movimento") : valori::comeTesto(d);
    v.descrizione = testo;
    v.controparte = testo;
    v.chiaveFornitore = CentriCostoService::_chiaveFornitore(std::nullopt, testo);
    v.importo = std::abs(centriImporto(m));
    v.entrata = valori::boolOpt(m, QStringLiteral("entrata")).value_or(true);
    return v;
}

// A stored boolean equal to valore, as the store's equality filter holds it:
// a value of any other kind never is.
using CentriFiltroBool = std::pair<QString, bool>;

// The rows as maps ("id", then the stored fields), each decoded once into
// its own map. With anno, a row whose `data` is a timestamp of another year
// (local time) is left out undecoded: it cannot count in anno. So is a row
// whose field of soloSe does not hold that boolean.
QList<QVariantMap> centriMappe(const QuerySnapshot &snap, std::optional<int> anno,
                               const QList<CentriFiltroBool> &soloSe = {})
{
    // The year as a span of instants: comparing them costs no conversion.
    const qint64 da = anno ? QDateTime(QDate(*anno, 1, 1), QTime(0, 0)).toMSecsSinceEpoch() : 0;
    const qint64 a = anno ? QDateTime(QDate(*anno + 1, 1, 1), QTime(0, 0)).toMSecsSinceEpoch() : 0;
    QList<QVariantMap> out;
    out.reserve(snap.size());
    for (const DocumentSnapshot &d : snap.docs) {
        if (anno) {
            const std::optional<QDateTime> data = CentriCostoService::data(d.get(kCentriData));
            const qint64 ms = data ? data->toMSecsSinceEpoch() : 0;
            if (data && (ms < da || ms >= a))
                continue;
        }
        const bool scarta = std::any_of(soloSe.cbegin(), soloSe.cend(), [&d](const CentriFiltroBool &f) {
            const QVariant v = d.get(f.first);
            return v.typeId() != QMetaType::Bool || v.toBool() != f.second;
        });
        if (scarta)
            continue;
        QVariantMap m = d.dataUncached();
        m.insert(QStringLiteral("id"), d.id());
        out << std::move(m);
    }
    return out;
}

} // namespace

// Named, not anonymous: coroutine frames hold these, and in a unity batch a
// frame may not hold a type of the anonymous namespace.
namespace detail_centri_costo_service {
// A collection's rows as read, not decoded yet: parts each decoded as
// centriMappe does, then, with perId, put in the order of their ids.
struct CentriParte {
    QuerySnapshot snap;
    std::optional<int> anno;
    QList<CentriFiltroBool> soloSe;
};
struct CentriLettura {
    QList<CentriParte> parti;
    bool perId = false;
    qsizetype righe() const
    {
        qsizetype n = 0;
        for (const CentriParte &p : parti)
            n += p.snap.size();
        return n;
    }
};
} // namespace detail_centri_costo_service
using detail_centri_costo_service::CentriLettura;
using detail_centri_costo_service::CentriParte;

namespace {

QList<QVariantMap> centriPerId(QList<QVariantMap> righe);

// The maps of a read: decoded where this runs (the readers' threads for a
// large read), the rows let go there too.
QList<QVariantMap> centriMappeDi(CentriLettura lettura)
{
    QList<QVariantMap> out;
    for (CentriParte &p : lettura.parti) {
        out << centriMappe(p.snap, p.anno, p.soloSe);
        p.snap = QuerySnapshot();
    }
    return lettura.perId ? centriPerId(std::move(out)) : out;
}

// Of one calendar year (local time) when anno is given; newest first.
QList<VoceDaClassificare> centriOrdina(QList<VoceDaClassificare> voci, std::optional<int> anno)
{
    if (anno)
        voci.removeIf([a = *anno](const VoceDaClassificare &v) { return v.data.toLocalTime().date().year() != a; });
    std::stable_sort(voci.begin(), voci.end(),
                     [](const VoceDaClassificare &a, const VoceDaClassificare &b) { return a.data > b.data; });
    return voci;
}

// The rows in the order of their ids, as a whole read of the collection
// gives them: items of one instant keep the order they had.
QList<QVariantMap> centriPerId(QList<QVariantMap> righe)
{
    std::vector<std::pair<QString, qsizetype>> chiavi;
    chiavi.reserve(size_t(righe.size()));
    for (qsizetype i = 0; i < righe.size(); ++i)
        chiavi.emplace_back(righe.at(i).value(QStringLiteral("id")).toString(), i);
    std::stable_sort(chiavi.begin(), chiavi.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<QVariantMap> out;
    out.reserve(righe.size());
    for (const auto &c : chiavi)
        out << std::move(righe[c.second]);
    return out;
}

template <typename F>
void centriAggiungi(QList<VoceDaClassificare> &out, const QList<QVariantMap> &docs, F conv, const QDateTime &adesso)
{
    for (const QVariantMap &m : docs) {
        try {
            if (auto v = conv(m, adesso))
                out << *v;
        } catch (const std::exception &e) {
            // One damaged record does not hide the others.
            qCWarning(lcCassa).noquote() << QStringLiteral("[centri] voce %1 ignorata: %2")
                                                .arg(m.value(QStringLiteral("id")).toString(), errorText(e));
        }
    }
}

QCoro::Task<QVariant> centriScriviFornitore(Transaction tx, DocumentReference meta, QString chiave, QString nome,
                                            std::optional<QString> centroId)
{
    const DocumentSnapshot snap = co_await tx.get(meta);
    QMap<QString, QString> fornitori = centriMappaTesti(snap.data(), kCentriFornitori);
    QMap<QString, QString> nomi = centriMappaTesti(snap.data(), kCentriNomi);
    if (centroId && !centroId->isEmpty())
        fornitori.insert(chiave, *centroId);
    else
        fornitori.remove(chiave);
    if (!nome.isEmpty())
        nomi.insert(chiave, nome);
    // Both maps whole, by top-level field: a key such as "nome:tim s.p.a."
    // stays a map key and is never read as a field path.
    tx.set(meta,
           {{kCentriFornitori, centriComeVarianti(fornitori)},
            {kCentriNomi, centriComeVarianti(nomi)},
            {kCentriAggiornato, FieldValue::serverTimestamp()}},
           SetOptions::fields({kCentriFornitori, kCentriNomi, kCentriAggiornato}));
    co_return centriComeVarianti(fornitori);
}

} // namespace

// ---- the item ------------------------------------------------------------------

QString VoceDaClassificare::chiave() const
{
    return QString::number(int(tipo)) + QLatin1Char(':') + id;
}

bool VoceDaClassificare::spesa() const
{
    if (tipo == TipoVoce::incasso)
        return false;
    return !(tipo == TipoVoce::movimentoManuale && entrata);
}

// ---- keywords --------------------------------------------------------------------

CentriCostoService::Parole::Parole(const QList<CentroCosto> &centri) : m_centri(centri)
{
    for (qsizetype i = 0; i < m_centri.size(); ++i)
        for (const QString &p : m_centri[i].parole) {
            const QString k = _normalizza(p);
            if (k.isEmpty())
                continue;
            m_perIniziale[k.at(0).unicode()].push_back(qsizetype(m_parole.size()));
            m_parole.push_back({i, p.trimmed(), k});
        }
}

std::optional<PropostaCentro> CentriCostoService::Parole::proponi(const QString &testo) const
{
    const QString t = _normalizza(testo);
    if (t.isEmpty())
        return std::nullopt;
    // Every keyword that matches, found from the places a match may start
    // (the start, or after a character that is not a-z0-9); the same test
    // as _contiene.
    std::vector<qsizetype> trovate;
    for (qsizetype pos = 0; pos < t.size(); ++pos) {
        if (pos > 0 && centriCarattereParola(t.at(pos - 1)))
            continue;
        const auto it = m_perIniziale.constFind(t.at(pos).unicode());
        if (it == m_perIniziale.cend())
            continue;
        for (const qsizetype indice : *it) {
            const QString &k = m_parole[size_t(indice)].normale;
            if (pos + k.size() > t.size() || QStringView(t).sliced(pos, k.size()) != k)
                continue;
            const qsizetype fine = pos + k.size();
            if (k.size() <= 3 && fine < t.size() && centriCarattereParola(t.at(fine)))
                continue;
            trovate.push_back(indice);
        }
    }
    if (trovate.empty())
        return std::nullopt;
    // The rule walks the keywords in list order: the longest wins; on equal
    // length a user centre takes it from what came before.
    std::sort(trovate.begin(), trovate.end());
    trovate.erase(std::unique(trovate.begin(), trovate.end()), trovate.end());
    qsizetype migliore = 0;
    const Voce *scelta = nullptr;
    for (const qsizetype indice : trovate) {
        const Voce &v = m_parole[size_t(indice)];
        const qsizetype l = v.normale.size();
        if (l > migliore || (l == migliore && m_centri[v.centro].personalizzato)) {
            migliore = l;
            scelta = &v;
        }
    }
    return PropostaCentro{m_centri[scelta->centro], scelta->scritta};
}

// ---- the service -------------------------------------------------------------------

CentriCostoService &CentriCostoService::instance()
{
    static CentriCostoService s;
    return s;
}

QString CentriCostoService::_normalizza(const QString &testo)
{
    QString t = testo.toLower();
    for (QChar &c : t) {
        switch (c.unicode()) {
        case u'à':
        case u'á':
            c = u'a';
            break;
        case u'è':
        case u'é':
            c = u'e';
            break;
        case u'ì':
        case u'í':
            c = u'i';
            break;
        case u'ò':
        case u'ó':
            c = u'o';
            break;
        case u'ù':
        case u'ú':
            c = u'u';
            break;
        default:
            break;
        }
    }
    return t.simplified();
}

bool CentriCostoService::_contiene(const QString &t, const QString &k)
{
    // A literal search with the two edge checks: a keyword is never a pattern.
    if (k.isEmpty())
        return false;
    const bool intera = k.size() <= 3;
    qsizetype da = 0;
    while (true) {
        const qsizetype pos = t.indexOf(k, da);
        if (pos < 0)
            return false;
        const bool inizio = pos == 0 || !centriCarattereParola(t.at(pos - 1));
        const qsizetype fine = pos + k.size();
        const bool chiusa = !intera || fine >= t.size() || !centriCarattereParola(t.at(fine));
        if (inizio && chiusa)
            return true;
        da = pos + 1;
    }
}

QString CentriCostoService::_chiaveFornitore(const std::optional<QString> &piva, const QString &nome)
{
    QString cifre;
    for (const QChar c : piva.value_or(QString()))
        if (c >= u'0' && c <= u'9')
            cifre += c;
    if (cifre.size() >= 8)
        return QStringLiteral("piva:") + cifre;
    const QString n = _normalizza(nome);
    if (!n.isEmpty())
        return QStringLiteral("nome:") + n;
    return {};
}

std::optional<QDateTime> CentriCostoService::_data(const QVariant &v)
{
    if (v.typeId() == QMetaType::QDateTime && v.toDateTime().isValid())
        return v.toDateTime();
    return std::nullopt;
}

QString CentriCostoService::_metaPath(const QString &uid)
{
    return QStringLiteral("users/%1/meta/centri_costo").arg(uid);
}

// ---- caches ---------------------------------------------------------------------------

QMap<QString, QString> CentriCostoService::cacheFornitori() const
{
    const auto uid = dati_utente::uid();
    if (!uid || !m_fornitori || m_fornitori->uid != *uid)
        return {};
    return m_fornitori->valore;
}

QList<CentroCosto> CentriCostoService::_cachePersonalizzati() const
{
    const auto uid = dati_utente::uid();
    if (!uid || !m_personalizzati || m_personalizzati->uid != *uid)
        return {};
    return m_personalizzati->valore;
}

void CentriCostoService::_impostaFornitori(const QString &uid, QMap<QString, QString> mappa)
{
    m_fornitori = Cache<QMap<QString, QString>>{uid, std::move(mappa)};
    _sorveglia(uid);
}

void CentriCostoService::_impostaPersonalizzati(const QString &uid, QList<CentroCosto> centri)
{
    m_personalizzati = Cache<QList<CentroCosto>>{uid, std::move(centri)};
    _sorveglia(uid);
}

void CentriCostoService::_sorveglia(const QString &uid)
{
    if (m_sorveglianza && m_sorvegliato == uid)
        return;
    m_sorveglianza = std::make_unique<QObject>();
    m_sorvegliato = uid;
    try {
        AuthService::instance().authState().listen(m_sorveglianza.get(), [this, uid](std::optional<AuthUser> u) {
            if (!u || u->uid != uid)
                _svuota();
        });
    } catch (const std::exception &e) {
        // No authentication registered: the uid tags still keep the caches apart.
        qCInfo(lcCassa).noquote() << QStringLiteral("[centri] accesso non seguito: %1").arg(errorText(e));
    }
}

void CentriCostoService::_svuota()
{
    m_fornitori.reset();
    m_personalizzati.reset();
    // The watcher stays (this may run inside its own callback); the next
    // fill watches again.
    m_sorvegliato.clear();
}

// ---- reads --------------------------------------------------------------------------------

namespace {

// The documents of users/{uid}/<collezione> with the equality filters of
// where, not decoded yet.
QCoro::Task<CentriLettura> centriLeggi(QString uid, QString collezione, QList<CentriCostoService::Filtro> where)
{
    Query q = Platform::store().collection(QStringLiteral("users/%1/%2").arg(uid, collezione));
    for (const CentriCostoService::Filtro &f : where)
        if (f.operatore == QStringLiteral("=="))
            q = q.whereEqualTo(f.campo, f.valore);
    QuerySnapshot snap = co_await q.get();
    CentriLettura out;
    out.parti.append(CentriParte{std::move(snap), std::nullopt, {}});
    co_return out;
}

// What _leggiAnno decodes, not decoded yet.
QCoro::Task<CentriLettura> centriLeggiAnno(QString uid, QString collezione, int anno,
                                           QList<CentriCostoService::Filtro> where)
{
    using Filtro = CentriCostoService::Filtro;
    // A record without a timestamp under `data` takes the current time, so
    // it counts in the current year only. The index range on `data` cannot
    // see it (a query leaves out a document lacking the field, and a range
    // of timestamps matches no other kind of value): the current year adds
    // the undated records, kept apart by the store (centri_vista).
    const bool corrente = anno == ore_locali::annoCorrente();
    const CollectionReference fonte = Platform::store().collection(QStringLiteral("users/%1/%2").arg(uid, collezione));
    CentriLettura out;
    QuerySnapshot righe;
    if (corrente) {
        co_await centri_vista::assicura(uid);
        righe = co_await Platform::store().collection(centri_vista::collezione(uid, collezione)).get();
        if (righe.size() > kCentriSenzaDataUnoAUno) {
            // So many undated records that one read of the whole collection,
            // decoding only the rows of the year, costs less than fetching
            // each of them.
            Query q = fonte;
            for (const Filtro &f : where)
                if (f.operatore == QStringLiteral("=="))
                    q = q.whereEqualTo(f.campo, f.valore);
            QuerySnapshot tutto = co_await q.get();
            out.parti.append(CentriParte{std::move(tutto), anno, {}});
            co_return out;
        }
    }
    // The year's range drives the read; a boolean equality (the received
    // invoices' `emessa` false, true of nearly every record) is checked on
    // the year's rows instead of walking its whole index.
    Query r = fonte;
    QList<CentriFiltroBool> soloSe;
    for (const Filtro &f : where) {
        if (f.operatore != QStringLiteral("=="))
            continue;
        if (f.valore.typeId() == QMetaType::Bool)
            soloSe.append({f.campo, f.valore.toBool()});
        else
            r = r.whereEqualTo(f.campo, f.valore);
    }
    r = r.where(kCentriData, FilterOp::GreaterOrEqual, QDateTime(QDate(anno, 1, 1), QTime(0, 0)))
            .where(kCentriData, FilterOp::Less, QDateTime(QDate(anno + 1, 1, 1), QTime(0, 0)));
    QuerySnapshot snap = co_await r.get();
    if (righe.isEmpty()) {
        out.parti.append(CentriParte{std::move(snap), std::nullopt, soloSe});
        co_return out;
    }

    // The undated records, each read as it stands now; the year's rows that
    // hold them already are found on the readers' threads.
    const qsizetype quanti = snap.size();
    std::function<QSet<QString>()> trova = [righeAnno = snap, soloSe] {
        QSet<QString> presi;
        for (const DocumentSnapshot &d : std::as_const(righeAnno.docs))
            if (std::none_of(soloSe.cbegin(), soloSe.cend(), [&d](const CentriFiltroBool &f) {
                    const QVariant v = d.get(f.first);
                    return v.typeId() != QMetaType::Bool || v.toBool() != f.second;
                }))
                presi.insert(d.id());
        return presi;
    };
    const QSet<QString> presi = co_await in_disparte::esegui<QSet<QString>>(std::move(trova), quanti);
    out.parti.append(CentriParte{std::move(snap), std::nullopt, soloSe});
    QuerySnapshot senzaData;
    for (const DocumentSnapshot &riga : righe.docs) {
        if (presi.contains(riga.id()))
            continue;
        DocumentSnapshot d = co_await fonte.doc(riga.id()).get();
        // The filters as the store applies them: a field missing or of
        // another kind never equals.
        const bool tiene = d.exists() && std::all_of(where.cbegin(), where.cend(), [&d](const Filtro &f) {
                               return f.operatore != QStringLiteral("==") ||
                                      (d.contains(f.campo) && store_values::sameValue(d.get(f.campo), f.valore));
                           });
        if (tiene)
            senzaData.docs.append(std::move(d));
    }
    if (senzaData.isEmpty())
        co_return out;
    // With the year: a record dated meanwhile counts in its own year.
    out.parti.append(CentriParte{std::move(senzaData), anno, {}});
    out.perId = true;
    co_return out;
}

// The maps of a read, decoded on the readers' threads when many.
QCoro::Task<QList<QVariantMap>> centriDecodifica(CentriLettura lettura)
{
    const qsizetype n = lettura.righe();
    // Named, not a temporary of the co_await (GCC 12 destroys those twice).
    std::function<QList<QVariantMap>()> decodifica = [l = std::move(lettura)]() mutable {
        return centriMappeDi(std::move(l));
    };
    QList<QVariantMap> out = co_await in_disparte::esegui<QList<QVariantMap>>(std::move(decodifica), n);
    co_return out;
}

} // namespace

QCoro::Task<QList<QVariantMap>> CentriCostoService::_leggi(QString collezione, QList<Filtro> where) const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        co_return QList<QVariantMap>();
    CentriLettura lettura = co_await centriLeggi(*uid, collezione, where);
    QList<QVariantMap> out = co_await centriDecodifica(std::move(lettura));
    co_return out;
}

QCoro::Task<QList<QVariantMap>> CentriCostoService::_leggiAnno(QString collezione, int anno, QList<Filtro> where) const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        co_return QList<QVariantMap>();
    CentriLettura lettura = co_await centriLeggiAnno(*uid, collezione, anno, where);
    QList<QVariantMap> out = co_await centriDecodifica(std::move(lettura));
    co_return out;
}

QCoro::Task<QList<VoceDaClassificare>> CentriCostoService::voci(std::optional<int> anno)
{
    std::function<bool(const VoceDaClassificare &)> tutte;
    QList<VoceDaClassificare> out = co_await _voci(anno, std::move(tutte));
    co_return out;
}

QCoro::Task<QList<VoceDaClassificare>> CentriCostoService::_voci(std::optional<int> anno,
                                                                 std::function<bool(const VoceDaClassificare &)> tiene)
{
    const auto uid = dati_utente::uid();
    if (!uid)
        co_return QList<VoceDaClassificare>();
    co_await fornitori();
    // The undated records' view brought up to date once, before the three
    // reads that use it.
    if (anno && *anno == ore_locali::annoCorrente())
        co_await centri_vista::assicura(*uid);
    // The three reads run together.
    const QList<Filtro> ricevute{Filtro{QStringLiteral("emessa"), QStringLiteral("=="), false}};
    // With a year, each collection reads that year's rows (see _leggiAnno).
    QCoro::Task<CentriLettura> leggiFatture =
        anno ? centriLeggiAnno(*uid, kCentriFatture, *anno, ricevute) : centriLeggi(*uid, kCentriFatture, ricevute);
    QCoro::Task<CentriLettura> leggiIncassi =
        anno ? centriLeggiAnno(*uid, kCentriIncassi, *anno, {}) : centriLeggi(*uid, kCentriIncassi, {});
    QCoro::Task<CentriLettura> leggiMovimenti =
        anno ? centriLeggiAnno(*uid, kCentriPrimaNota, *anno, {}) : centriLeggi(*uid, kCentriPrimaNota, {});
    CentriLettura fatture = co_await std::move(leggiFatture);
    CentriLettura incassi = co_await std::move(leggiIncassi);
    CentriLettura movimenti = co_await std::move(leggiMovimenti);

    // Decoded, converted, sorted and kept on the readers' threads when many;
    // what they leave is let go there too.
    const qsizetype n = fatture.righe() + incassi.righe() + movimenti.righe();
    const QDateTime adesso = Clock::instance().now();
    std::function<QList<VoceDaClassificare>()> fai = [f = std::move(fatture), i = std::move(incassi),
                                                      m = std::move(movimenti), adesso, anno,
                                                      tiene = std::move(tiene)]() mutable {
        QList<VoceDaClassificare> voci;
        centriAggiungi(voci, centriMappeDi(std::move(f)), centriDaFattura, adesso);
        centriAggiungi(voci, centriMappeDi(std::move(i)), centriDaIncasso, adesso);
        centriAggiungi(voci, centriMappeDi(std::move(m)), centriDaMovimento, adesso);
        voci = centriOrdina(std::move(voci), anno);
        if (tiene)
            voci.removeIf([&tiene](const VoceDaClassificare &v) { return !tiene(v); });
        return voci;
    };
    QList<VoceDaClassificare> out = co_await in_disparte::esegui<QList<VoceDaClassificare>>(std::move(fai), n);
    co_return out;
}

QCoro::Task<QList<CentroCosto>> CentriCostoService::personalizzati()
{
    const auto uid = dati_utente::uid();
    if (!uid)
        co_return QList<CentroCosto>();
    const DocumentSnapshot snap = co_await Platform::store().doc(_metaPath(*uid)).get();
    QList<CentroCosto> out;
    if (const auto lista = valori::listaOpt(snap.data(), kCentriPersonalizzati))
        for (const QVariant &e : *lista) {
            if (!valori::mappa(e))
                continue;
            const CentroCosto c = CentroCosto::fromMap(e.toMap());
            if (!c.id.isEmpty() && !c.nome.isEmpty())
                out << c;
        }
    _impostaPersonalizzati(*uid, out);
    co_return out;
}

QCoro::Task<QList<CentroCosto>> CentriCostoService::catalogo()
{
    const QList<CentroCosto> propri = co_await personalizzati();
    QList<CentroCosto> out = catalogoCentri();
    out << propri;
    co_return out;
}

QCoro::Task<QMap<QString, QString>> CentriCostoService::fornitori()
{
    const auto uid = dati_utente::uid();
    if (!uid)
        co_return QMap<QString, QString>();
    const DocumentSnapshot snap = co_await Platform::store().doc(_metaPath(*uid)).get();
    QMap<QString, QString> mappa = centriMappaTesti(snap.data(), kCentriFornitori);
    _impostaFornitori(*uid, mappa);
    co_return mappa;
}

QCoro::Task<QMap<QString, QString>> CentriCostoService::nomiFornitori()
{
    const auto uid = dati_utente::uid();
    if (!uid)
        co_return QMap<QString, QString>();
    const DocumentSnapshot snap = co_await Platform::store().doc(_metaPath(*uid)).get();
    co_return centriMappaTesti(snap.data(), kCentriNomi);
}

QCoro::Task<std::optional<QDateTime>> CentriCostoService::ultimaVerifica()
{
    const auto uid = dati_utente::uid();
    if (!uid)
        co_return std::nullopt;
    const DocumentSnapshot snap = co_await Platform::store().doc(_metaPath(*uid)).get();
    co_return _data(snap.data().value(kCentriVerifica));
}

QCoro::Task<std::optional<QVariantMap>> CentriCostoService::documentoDiVoce(VoceDaClassificare voce) const
{
    const auto uid = dati_utente::uid();
    if (!uid || voce.tipo != TipoVoce::fatturaPassiva || voce.id.isEmpty())
        co_return std::nullopt;
    const DocumentSnapshot snap = co_await dati_utente::docConId(FattureService::fatture(*uid), voce.id).get();
    if (!snap.exists())
        co_return std::nullopt;
    co_return snap.data();
}

// ---- proposals -------------------------------------------------------------------------------

std::optional<PropostaCentro> CentriCostoService::proponi(const QString &testo, const QList<CentroCosto> &centri)
{
    return Parole(centri).proponi(testo);
}

std::optional<PropostaCentro> CentriCostoService::proponiPerVoce(const VoceDaClassificare &voce,
                                                                 const QList<CentroCosto> &centri) const
{
    return proponiPerVoce(voce, Parole(centri), centri);
}

std::optional<PropostaCentro> CentriCostoService::proponiPerVoce(const VoceDaClassificare &voce, const Parole &parole,
                                                                 const QList<CentroCosto> &centri) const
{
    if (!voce.chiaveFornitore.isEmpty()) {
        const QString id = cacheFornitori().value(voce.chiaveFornitore);
        if (const auto c = CentroCosto::diId(id, centri))
            return PropostaCentro{*c, kCentriMemoria};
    }
    return parole.proponi(voce.controparte + QLatin1Char(' ') + voce.descrizione);
}

std::vector<std::optional<PropostaCentro>> CentriCostoService::proposte(const QList<VoceDaClassificare> &voci,
                                                                        const QList<CentroCosto> &centri) const
{
    return proposte(voci, centri, cacheFornitori());
}

std::vector<std::optional<PropostaCentro>> CentriCostoService::proposte(const QList<VoceDaClassificare> &voci,
                                                                        const QList<CentroCosto> &centri,
                                                                        const QMap<QString, QString> &memoria)
{
    const Parole parole(centri);
    std::vector<std::optional<PropostaCentro>> out;
    out.reserve(size_t(voci.size()));
    for (const VoceDaClassificare &v : voci) {
        if (v.assegnata()) {
            out.emplace_back();
            continue;
        }
        std::optional<PropostaCentro> p;
        if (!v.chiaveFornitore.isEmpty())
            if (const auto c = CentroCosto::diId(memoria.value(v.chiaveFornitore), centri))
                p = PropostaCentro{*c, kCentriMemoria};
        if (!p)
            p = parole.proponi(v.controparte + QLatin1Char(' ') + v.descrizione);
        out.push_back(std::move(p));
    }
    return out;
}

// ---- writes ---------------------------------------------------------------------------------------

QCoro::Task<void> CentriCostoService::assegna(VoceDaClassificare voce, QString centroId)
{
    const QString uid = dati_utente::uidPerScrivere();
    const CollectionReference coll =
        Platform::store().collection(QStringLiteral("users/%1/%2").arg(uid, centriCollezione(voce.tipo)));
    // An update, not a merge: an item deleted meanwhile fails with
    // "not-found" instead of coming back as a record holding only its centre.
    const QVariantMap campo{{kCentriCampo, centroId}};
    co_await dati_utente::docConId(coll, voce.id).update(campo);
}

QCoro::Task<QStringList> CentriCostoService::assegnaEImparaVoci(VoceDaClassificare voce, QString centroId,
                                                                QList<VoceDaClassificare> altre)
{
    co_await assegna(voce, centroId);
    QStringList assegnate;
    if (voce.chiaveFornitore.isEmpty())
        co_return assegnate;
    co_await ricordaFornitore(voce.chiaveFornitore, voce.controparte, centroId);
    if (centroId.isEmpty())
        co_return assegnate;
    const QString propria = voce.chiave();
    for (const VoceDaClassificare &v : altre) {
        if (v.chiave() == propria || v.assegnata() || v.chiaveFornitore != voce.chiaveFornitore)
            continue;
        co_await assegna(v, centroId);
        assegnate << v.chiave();
    }
    co_return assegnate;
}

QCoro::Task<int> CentriCostoService::assegnaEImpara(VoceDaClassificare voce, QString centroId,
                                                    QList<VoceDaClassificare> altre)
{
    const QStringList assegnate = co_await assegnaEImparaVoci(std::move(voce), std::move(centroId), std::move(altre));
    co_return int(assegnate.size());
}

QCoro::Task<void> CentriCostoService::ricordaFornitore(QString chiave, QString nome, std::optional<QString> centroId)
{
    if (chiave.isEmpty())
        co_return;
    const QString uid = dati_utente::uidPerScrivere();
    const DocumentReference meta = Platform::store().doc(_metaPath(uid));
    // One key at a time over what is stored, inside a transaction: two
    // overlapping changes of different suppliers both survive.
    std::function<QCoro::Task<QVariant>(Transaction)> corpo = [meta, chiave, nome, centroId](Transaction tx) {
        return centriScriviFornitore(tx, meta, chiave, nome, centroId);
    };
    const QVariant scritta = co_await Platform::store().runTransaction(std::move(corpo));
    QMap<QString, QString> mappa;
    const QVariantMap m = scritta.toMap();
    for (auto it = m.cbegin(); it != m.cend(); ++it)
        mappa.insert(it.key(), it.value().toString());
    _impostaFornitori(uid, std::move(mappa));
}

QCoro::Task<void> CentriCostoService::dimenticaFornitore(QString chiave)
{
    co_await ricordaFornitore(std::move(chiave), QString(), std::nullopt);
}

QCoro::Task<void> CentriCostoService::_salvaPersonalizzati(QList<CentroCosto> centri)
{
    const QString uid = dati_utente::uidPerScrivere();
    QVariantList lista;
    for (const CentroCosto &c : centri)
        lista << c.toMap();
    const QVariantMap dati{{kCentriPersonalizzati, lista}, {kCentriAggiornato, FieldValue::serverTimestamp()}};
    const SetOptions opzioni = SetOptions::fields({kCentriPersonalizzati, kCentriAggiornato});
    co_await Platform::store().doc(_metaPath(uid)).set(dati, opzioni);
    _impostaPersonalizzati(uid, std::move(centri));
}

QCoro::Task<CentroCosto> CentriCostoService::creaPersonalizzato(QString nome, QStringList parole)
{
    nome = nome.trimmed();
    QString id = QStringLiteral("p_");
    bool altro = false;
    for (const QChar c : _normalizza(nome)) {
        if (centriCarattereParola(c)) {
            id += c;
            altro = false;
        } else if (!altro) {
            id += QLatin1Char('_');
            altro = true;
        }
    }
    const QList<CentroCosto> centri = co_await catalogo();
    // Two centres of one name could not be told apart in any list or report.
    const QString chiaveNome = _normalizza(nome).simplified();
    for (const CentroCosto &c : centri)
        if (_normalizza(c.nome).simplified() == chiaveNome)
            throw PlatformException(QStringLiteral("vantoro"), QStringLiteral("already-exists"),
                                    QStringLiteral("Esiste già un centro di costo chiamato «%1»: scegli un altro "
                                                   "nome.")
                                        .arg(c.nome));
    const std::function<bool(const QString &)> preso = [&centri](const QString &candidato) {
        return std::any_of(centri.cbegin(), centri.cend(),
                           [&candidato](const CentroCosto &c) { return c.id == candidato; });
    };
    for (int n = 2; preso(id); ++n)
        id += QLatin1Char('_') + QString::number(n);
    const CentroCosto nuovo{id, nome, parole, true};
    QList<CentroCosto> propri = _cachePersonalizzati();
    propri << nuovo;
    co_await _salvaPersonalizzati(propri);
    co_return nuovo;
}

QCoro::Task<int> CentriCostoService::riempiAutomaticamente(int anno)
{
    const QList<CentroCosto> centri = co_await catalogo();
    co_await fornitori();
    const QList<VoceDaClassificare> elenco = co_await voci(anno);
    const Parole parole(centri);
    int n = 0;
    for (const VoceDaClassificare &v : elenco) {
        if (v.assegnata())
            continue;
        // The memory learns as the loop goes: older items of a supplier just
        // recognised follow it.
        const std::optional<PropostaCentro> p = proponiPerVoce(v, parole, centri);
        if (!p)
            continue;
        co_await assegna(v, p->centro.id);
        if (!v.chiaveFornitore.isEmpty())
            co_await ricordaFornitore(v.chiaveFornitore, v.controparte, p->centro.id);
        ++n;
    }
    co_return n;
}

QList<std::pair<QString, double>> CentriCostoService::totalePerCentro(const QList<VoceDaClassificare> &voci)
{
    QList<std::pair<QString, double>> out;
    QHash<QString, qsizetype> posto;
    for (const VoceDaClassificare &v : voci) {
        if (!v.spesa())
            continue;
        const QString id = v.assegnata() ? *v.centroCostoId : QString();
        const auto it = posto.constFind(id);
        if (it == posto.cend()) {
            posto.insert(id, out.size());
            out.append({id, v.importo});
        } else {
            out[*it].second += v.importo;
        }
    }
    return out;
}

// ---- new items ------------------------------------------------------------------------------------

QCoro::Task<void> CentriCostoService::segnaVerificato()
{
    const QString uid = dati_utente::uidPerScrivere();
    // The store's time, like the items' createdAt: a device clock running
    // ahead cannot hide the items that arrive next.
    const QVariantMap dati{{kCentriVerifica, FieldValue::serverTimestamp()}};
    co_await Platform::store().doc(_metaPath(uid)).set(dati, SetOptions::mergeAll());
}

QCoro::Task<QList<VoceDaClassificare>> CentriCostoService::nuoveDaSegnalare()
{
    if (!dati_utente::uid())
        co_return QList<VoceDaClassificare>();
    const std::optional<QDateTime> uv = co_await ultimaVerifica();
    if (!uv) {
        co_await segnaVerificato();
        co_return QList<VoceDaClassificare>();
    }
    // Filtered where the items are made: the whole list never reaches this thread.
    const QDateTime dopo = *uv;
    std::function<bool(const VoceDaClassificare &)> nuova = [dopo](const VoceDaClassificare &v) {
        return !v.assegnata() && v.createdAt && *v.createdAt > dopo;
    };
    QList<VoceDaClassificare> out = co_await _voci(std::nullopt, std::move(nuova));
    co_return out;
}
