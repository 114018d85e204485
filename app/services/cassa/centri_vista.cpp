#include "services/cassa/centri_vista.h"

#include "services/cassa/centri_costo_service.h"
#include "services/fatture/ricostruzione_viste.h"

#include "platform/platform.h"
#include "platform/store/derived_writes.h"
#include "services/cassa/incassi_service.h"
#include "services/cassa/prima_nota_service.h"
#include "services/dati_utente.h"
#include "services/fatture/fatture_service.h"

#include <QSet>
#include <QStringList>

#include <functional>
#include <utility>

namespace {

const QString kCsUtenti = dati_utente::collezioneUtenti();
// Under a document of each source that holds nothing else: faults, rules
// and tests that name a source's path reach its view too.
const QString kCsVista = QStringLiteral("_centri/centri_senza_data");
const QString kCsData = QStringLiteral("data");
const QString kCsFormato = QStringLiteral("formato");

const QStringList &centriVistaFonti()
{
    static const QStringList f{FattureService::collezione(), IncassiService::collezione(),
                               PrimaNotaService::collezione()};
    return f;
}

// users/{uid}/{fatture|incassi|prima_nota}/{id}: its parts, empty for any
// other path.
QStringList centriVistaParti(const QString &path)
{
    QStringList p = path.split(QLatin1Char('/'));
    if (p.size() != 4 || p.at(0) != kCsUtenti || !centriVistaFonti().contains(p.at(2)))
        return {};
    return p;
}

derived_writes::Derived centriVistaDeriva(const QList<derived_writes::Change> &cambi)
{
    derived_writes::Derived out;
    for (const auto &c : cambi) {
        const QString percorso = centri_vista::percorsoRiga(c.path);
        const bool prima = centri_vista::senzaData(c.before);
        const bool dopo = centri_vista::senzaData(c.after);
        if (percorso.isEmpty() || prima == dopo)
            continue;
        WriteOp op;
        op.path = percorso;
        op.kind = dopo ? WriteOp::Kind::Set : WriteOp::Kind::Delete;
        out.writes.append(std::move(op));
    }
    return out;
}

// The view follows its sources from the moment the library is loaded: no
// write of this process reaches them without it.
const bool kCentriVistaRegistrata = [] {
    derived_writes::add(QStringLiteral("centri"),
                        derived_writes::Derivation{
                            [](const QString &path) { return !centriVistaParti(path).isEmpty(); },
                            &centriVistaDeriva,
                        });
    return true;
}();

// Views found current, as uid and store.
QSet<QString> &centriVistaPronte()
{
    static QSet<QString> s;
    return s;
}

QString centriVistaChiave(const QString &uid)
{
    return uid + QLatin1Char('@') + QString::number(quintptr(Platform::store().engine().get()), 16);
}

QString centriVistaFonte(const QString &uid, const QString &fonte)
{
    return kCsUtenti + QLatin1Char('/') + uid + QLatin1Char('/') + fonte;
}

// One batch of the rebuild: each record read in the transaction, so a
// change made meanwhile sends the batch round again. The batch's last
// record is where a rebuild stopped after it goes on.
QCoro::Task<QVariant> centriVistaLotto(Transaction tx, QString uid, QStringList sorgenti)
{
    QList<DocumentSnapshot> letti;
    letti.reserve(sorgenti.size());
    for (const QString &s : std::as_const(sorgenti)) {
        DocumentSnapshot d = co_await tx.get(Platform::store().doc(s));
        letti.append(std::move(d));
    }
    QList<bool> senzaData;
    senzaData.reserve(letti.size());
    for (const DocumentSnapshot &d : std::as_const(letti))
        senzaData.append(d.exists() && !CentriCostoService::data(d.get(kCsData)));
    for (qsizetype i = 0; i < sorgenti.size(); ++i) {
        const DocumentReference ref = Platform::store().doc(centri_vista::percorsoRiga(sorgenti.at(i)));
        if (senzaData.at(i))
            tx.set(ref, QVariantMap());
        else
            tx.remove(ref);
    }
    if (!sorgenti.isEmpty())
        tx.set(Platform::store().doc(centri_vista::documentoStato(uid)),
               ricostruzione_viste::puntoDiRipresa(centri_vista::kFormato, sorgenti.last()), SetOptions::mergeAll());
    co_return QVariant();
}

QCoro::Task<void> centriVistaTransazione(std::function<QCoro::Task<QVariant>(Transaction)> corpo)
{
    co_await Platform::store().runTransaction(std::move(corpo));
}

QCoro::Task<void> centriVistaVerifica(QString uid)
{
    if (centriVistaPronte().contains(centriVistaChiave(uid)))
        co_return;
    const DocumentSnapshot stato = co_await Platform::store().doc(centri_vista::documentoStato(uid)).get();
    const QVariant formato = stato.get(kCsFormato);
    if (formato.typeId() == QMetaType::LongLong && formato.toLongLong() == centri_vista::kFormato) {
        centriVistaPronte().insert(centriVistaChiave(uid));
        co_return;
    }
    // A store without records has nothing to walk: it is current as it is.
    bool vuoto = true;
    for (const QString &fonte : centriVistaFonti()) {
        const QuerySnapshot uno = co_await Platform::store().collection(centriVistaFonte(uid, fonte)).limit(1).get();
        vuoto = vuoto && uno.isEmpty();
    }
    if (vuoto)
        co_await centri_vista::segna(uid);
    else
        co_await centri_vista::ricostruisci(uid);
}

} // namespace

namespace centri_vista {

QString collezione(const QString &uid, const QString &fonte)
{
    return centriVistaFonte(uid, fonte) + QLatin1Char('/') + kCsVista;
}

QString documentoStato(const QString &uid)
{
    return kCsUtenti + QLatin1Char('/') + uid + QStringLiteral("/centri_vista/stato");
}

QString percorsoRiga(const QString &path)
{
    const QStringList p = centriVistaParti(path);
    if (p.isEmpty())
        return {};
    return collezione(p.at(1), p.at(2)) + QLatin1Char('/') + p.at(3);
}

bool senzaData(const std::optional<QVariantMap> &documento)
{
    // The very test the items' reading applies: anything it does not take
    // for a date makes the item the current year's.
    return documento && !CentriCostoService::data(documento->value(kCsData));
}

QCoro::Task<void> ricostruisci(QString uid)
{
    (void)kCentriVistaRegistrata;
    const DocumentStore &store = Platform::store();
    const DocumentSnapshot stato = co_await store.doc(documentoStato(uid)).get();
    const QString dopo = ricostruzione_viste::ripresa(stato, kFormato);
    // The undated records of each source (only `data` is decoded), and
    // every row already there: a row whose record is gone or dated goes.
    // Gathered (and the reads let go) on the rebuilds' threads.
    QStringList sorgenti;
    for (const QString &fonte : centriVistaFonti()) {
        const QString percorso = centriVistaFonte(uid, fonte);
        // Of each only its id and its date, a page at a time.
        using ricostruzione_viste::Letto;
        // Built without a brace list: GCC 12 cannot keep one in a coroutine frame.
        QStringList soloData;
        soloData << kCsData;
        QList<Letto> documenti = co_await ricostruzione_viste::leggiAPagine(percorso, soloData);
        QList<Letto> righe = co_await ricostruzione_viste::leggiAPagine(collezione(uid, fonte));
        const qsizetype quanti = documenti.size() + righe.size();
        std::function<QStringList()> elenca = [percorso, documenti = std::exchange(documenti, {}),
                                               righe = std::exchange(righe, {})]() mutable {
            QSet<QString> visti;
            QStringList out;
            for (const Letto &d : std::as_const(documenti))
                if (!visti.contains(d.id) && !CentriCostoService::data(d.campi.value(0))) {
                    visti.insert(d.id);
                    out << percorso + QLatin1Char('/') + d.id;
                }
            documenti = {};
            for (const Letto &d : std::as_const(righe))
                if (!visti.contains(d.id))
                    out << percorso + QLatin1Char('/') + d.id;
            righe = {};
            return out;
        };
        const QStringList parte = co_await ricostruzione_viste::inDisparte<QStringList>(std::move(elenca), quanti);
        sorgenti << parte;
    }
    std::function<QCoro::Task<void>(QStringList)> lotto = [uid](QStringList parte) {
        std::function<QCoro::Task<QVariant>(Transaction)> corpo = [uid, parte](Transaction tx) {
            return centriVistaLotto(tx, uid, parte);
        };
        return centriVistaTransazione(std::move(corpo));
    };
    co_await ricostruzione_viste::aLotti(std::move(sorgenti), dopo, kRigheRicostruzione, std::move(lotto));
    co_await segna(uid);
}

QCoro::Task<void> assicura(QString uid)
{
    (void)kCentriVistaRegistrata;
    if (centriVistaPronte().contains(centriVistaChiave(uid)))
        co_return;
    std::function<QCoro::Task<void>()> lavoro = [uid] { return centriVistaVerifica(uid); };
    co_await ricostruzione_viste::unaVolta(QStringLiteral("centri:") + centriVistaChiave(uid), std::move(lavoro));
}

QCoro::Task<void> segna(QString uid)
{
    QVariantMap stato;
    stato.insert(kCsFormato, kFormato);
    co_await Platform::store().doc(documentoStato(uid)).set(stato);
    centriVistaPronte().insert(centriVistaChiave(uid));
}

void dimentica()
{
    centriVistaPronte().clear();
}

} // namespace centri_vista
