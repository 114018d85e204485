#include "services/fatture/crediti_model.h"

#include "services/fatture/crediti_tabella.h"
#include "services/fatture/scadenzario_service.h"

#include "platform/error.h"
#include "platform/side_by_side.h"
#include "platform/spawn.h"
#include "utils/log_categorie.h"

#include <QDebug>
#include <QHash>
#include <QObject>
#include <QSet>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Named, not anonymous: a coroutine frame or a class outside this namespace
// holds it, and in a unity batch those may not hold a type of the anonymous one.
namespace detail_crediti_model {
// Counts a query callback under way, so the model is never torn down
// underneath one of its own subscriptions.
struct CreditiInRisposta {
    int &n;
    explicit CreditiInRisposta(int &c) : n(c) { ++n; }
    ~CreditiInRisposta() { --n; }
    CreditiInRisposta(const CreditiInRisposta &) = delete;
    CreditiInRisposta &operator=(const CreditiInRisposta &) = delete;
};
} // namespace detail_crediti_model
using detail_crediti_model::CreditiInRisposta;

namespace {

// One document's conversion, made off the UI thread.
struct CreditiLettura {
    QString chiave;
    QString errore;       // set (not null) when it could not be read
    qsizetype posto = -1; // its row's place in the source's `lette`, when it has one to show
    bool conRiga = false; // the source gives a row for it
    bool coperta = false; // not converted: behind a register row, or its key unreadable
};

// Texts that repeat from row to row (the customer's name and codes, the
// document type, the e-invoice state) held once per thread that reads them,
// not once per row: a list of many invoices to few customers.
void creditiCondividi(QString &testo)
{
    thread_local QSet<QString> visti;
    if (testo.isEmpty())
        return;
    const auto it = visti.constFind(testo);
    if (it != visti.constEnd()) {
        testo = *it;
        return;
    }
    if (visti.size() >= 4096)
        visti.clear();
    visti.insert(testo);
}

void creditiCondividi(ScadenzaFattura &r)
{
    creditiCondividi(r.controparte);
    creditiCondividi(r.tipoDocumento);
    creditiCondividi(r.cessionarioPiva);
    creditiCondividi(r.cessionarioCf);
    if (r.sdiStatus)
        creditiCondividi(*r.sdiStatus);
    if (r.contropartePiva)
        creditiCondividi(*r.contropartePiva);
}

// The keys of the register's rows, for the archive's records to be looked
// up by while its answer is read, side by side.
class CreditiCoperte {
public:
    // Texts that stay put while this is used.
    explicit CreditiCoperte(std::vector<const QString *> chiavi) : m_chiavi(std::move(chiavi))
    {
        if (m_chiavi.empty())
            return;
        const auto n = qsizetype(m_chiavi.size());
        const auto h = CreditiTabella::hashes(n, testo());
        m_tabella.emplace(n);
        for (qsizetype i = 0; i < n; ++i) {
            size_t dove = 0;
            if (m_tabella->trova(*m_chiavi[size_t(i)], h[size_t(i)], testo(), &dove) < 0)
                m_tabella->metti(dove, h[size_t(i)], i);
        }
    }
    bool isEmpty() const { return m_chiavi.empty(); }
    // The register's text of the key, or null.
    const QString *trova(const QString &k) const
    {
        if (!m_tabella)
            return nullptr;
        size_t dove = 0;
        const qsizetype i = m_tabella->trova(k, qHash(k), testo(), &dove);
        return i < 0 ? nullptr : m_chiavi[size_t(i)];
    }
    bool contains(const QString &k) const { return trova(k) != nullptr; }

private:
    struct Testo {
        const std::vector<const QString *> *chiavi;
        const QString &operator()(qsizetype i) const { return *(*chiavi)[size_t(i)]; }
    };
    Testo testo() const { return {&m_chiavi}; }
    std::vector<const QString *> m_chiavi;
    std::optional<CreditiTabella> m_tabella;
};

} // namespace

std::shared_ptr<CreditiModel> CreditiModel::avvia(Query registro, Converti rigaRegistro, Query archivio,
                                                  Converti rigaArchivio, Prima prima, Chiave chiaveArchivio)
{
    std::shared_ptr<CreditiModel> m(new CreditiModel);
    m->m_registro.converti = rigaRegistro;
    m->m_archivio.converti = rigaArchivio;
    m->m_archivio.chiave = chiaveArchivio;
    m->m_ascolti = new QObject;
    if (prima) {
        // Queued: a failure of prima reaches the listener that avvia's
        // caller adds next, not an empty room.
        const std::weak_ptr<CreditiModel> w = m;
        QMetaObject::invokeMethod(
            m->m_ascolti.data(),
            [w, prima = std::move(prima), registro, archivio] {
                spawn(_avviaDopo(w, prima, registro, archivio), lcFatture(), QStringLiteral("[scadenzario]"));
            },
            Qt::QueuedConnection);
        return m;
    }
    m->ascolta(registro, &CreditiModel::m_registro);
    m->ascolta(archivio, &CreditiModel::m_archivio);
    return m;
}

QCoro::Task<void> CreditiModel::_avviaDopo(std::weak_ptr<CreditiModel> w, Prima prima, Query registro, Query archivio)
{
    std::exception_ptr errore;
    try {
        co_await prima();
    } catch (...) {
        errore = std::current_exception();
    }
    const auto m = w.lock();
    if (!m || m->m_fermo)
        co_return;
    if (errore) {
        // As a query that fails: the error, then the end.
        CreditiInRisposta r(m->m_inRisposta);
        m->errore(m->m_registro, errore);
        m->finita(m->m_registro);
        m->finita(m->m_archivio);
        co_return;
    }
    m->ascolta(registro, &CreditiModel::m_registro);
    m->ascolta(archivio, &CreditiModel::m_archivio);
}

void CreditiModel::ascolta(const Query &q, Fonte CreditiModel::*fonte)
{
    const std::weak_ptr<CreditiModel> w = weak_from_this();
    q.snapshots().listen(
        m_ascolti.data(),
        [w, fonte](QuerySnapshot snap) {
            if (auto m = w.lock()) {
                CreditiInRisposta r(m->m_inRisposta);
                m->dati(m.get()->*fonte, snap);
            }
        },
        [w, fonte](std::exception_ptr e) {
            if (auto m = w.lock()) {
                CreditiInRisposta r(m->m_inRisposta);
                m->errore(m.get()->*fonte, e);
            }
        },
        [w, fonte] {
            if (auto m = w.lock()) {
                CreditiInRisposta r(m->m_inRisposta);
                m->finita(m.get()->*fonte);
            }
        });
}

CreditiModel::~CreditiModel()
{
    // Normally stopped already, by the last listener going.
    m_fermo = true;
    if (m_ascolti)
        m_ascolti->deleteLater();
}

std::function<void()> CreditiModel::aggiungi(Stream<Lista>::Sink sink)
{
    m_sink << sink;
    if (pronte() && m_ricevuto && !m_fermo)
        sink->add(unita());
    // The listener holds the model: it lives while anyone listens.
    return [self = shared_from_this(), sink] { self->togli(sink); };
}

bool CreditiModel::pronto() const
{
    return pronte() && m_ricevuto && accoglie();
}

bool CreditiModel::accoglie() const
{
    return !m_guasto && !m_fermo;
}

CreditiModel::Lista CreditiModel::lista()
{
    if (!pronte() || !m_ricevuto)
        return {};
    return unita();
}

const CreditiModel::Lista &CreditiModel::unita()
{
    if (m_archivioInAttesa)
        leggi(m_archivio, *std::exchange(m_archivioInAttesa, std::nullopt));
    if (!m_sporca)
        return m_lista;
    if (m_soloValori) {
        // Each changed row into its place; the list is copied only when a
        // listener still holds the last one.
        for (Voce *v : std::exchange(m_cambiate, {})) {
            Fonte &f = fonteDi(*v);
            if (v->letta >= 0)
                m_lista[v->indice] = std::move(f.lette[v->letta]);
            else if (v->riga)
                m_lista[v->indice] = std::move(*v->riga);
            v->riga.reset();
            v->letta = -1;
        }
        m_registro.lette = Lista();
        m_archivio.lette = Lista();
        m_soloValori = false;
        m_sporca = false;
        return m_lista;
    }
    m_cambiate.clear();
    // As ScadenzarioService::unisci merges: archive rows first, then the
    // register's; a key keeps the place where it first came and the value
    // that came last. The winners are found first, so each row is copied
    // once, into its place; a row that loses its place holds nothing
    // decoded until it wins again.
    const qsizetype nArchivio = m_archivio.righe.size();
    const qsizetype nTutte = nArchivio + m_registro.righe.size();
    const auto riga = [&](qsizetype i) {
        return i < nArchivio ? m_archivio.righe.at(i) : m_registro.righe.at(i - nArchivio);
    };
    QList<Voce *> ordine;
    ordine.reserve(nTutte);
    // Each key's place, in a table of its own (CreditiTabella).
    const auto chiaveDi = [&](qsizetype i) -> const QString & { return riga(i)->chiave; };
    const auto hash = CreditiTabella::hashes(nTutte, chiaveDi);
    CreditiTabella tabella(nTutte);
    const auto inOrdine = [&ordine](qsizetype i) -> const QString & { return ordine[i]->chiave; };
    for (qsizetype i = 0; i < nTutte; ++i) {
        Voce *v = riga(i);
        size_t dove = 0;
        if (const qsizetype p = tabella.trova(v->chiave, hash[size_t(i)], inOrdine, &dove); p >= 0) {
            lasciaIndietro(*ordine[p]);
            ordine[p] = v;
            continue;
        }
        tabella.metti(dove, hash[size_t(i)], ordine.size());
        ordine << v;
    }
    // The list is made in the block of the source that holds most of its
    // rows decoded and not yet merged (the first answers: all of them): the
    // other rows go after them, then each is put in its place, and the
    // rows that lost theirs drop off the end. No second copy of the list.
    Fonte *blocco = m_registro.lette.size() >= m_archivio.lette.size() ? &m_registro : &m_archivio;
    Lista out = std::move(blocco->lette);
    blocco->lette = Lista();
    std::vector<qsizetype> dove(size_t(out.size()), -1);
    qsizetype altre = 0;
    for (const Voce *v : std::as_const(ordine))
        altre += v->letta >= 0 && &fonteDi(*v) == blocco ? 0 : 1;
    out.reserve(out.size() + altre);
    dove.reserve(dove.size() + size_t(altre));
    qsizetype n = 0;
    for (Voce *v : std::as_const(ordine)) {
        if (v->letta >= 0 && &fonteDi(*v) == blocco) {
            dove[size_t(v->letta)] = n;
        } else {
            if (v->letta >= 0)
                out << std::move(fonteDi(*v).lette[v->letta]);
            else if (v->riga || (v->indice < 0 && rileggi(*v)))
                out << std::move(*v->riga);
            else if (v->indice >= 0)
                out << m_lista.at(v->indice);
            else
                continue;
            v->riga.reset();
            dove.push_back(n);
        }
        v->letta = -1;
        v->indice = qint32(n++);
    }
    // Rows of the block that lost their place go past the end.
    qsizetype fuori = n;
    for (qsizetype &p : dove)
        if (p < 0)
            p = fuori++;
    ScadenzaFattura *righe = out.data();
    for (qsizetype i = 0; i < out.size(); ++i) {
        while (dove[size_t(i)] != i) {
            const qsizetype j = dove[size_t(i)];
            std::swap(righe[i], righe[j]);
            std::swap(dove[size_t(i)], dove[size_t(j)]);
        }
    }
    out.resize(n);
    m_registro.lette = Lista();
    m_archivio.lette = Lista();
    m_lista = std::move(out);
    m_sporca = false;
    return m_lista;
}

// The row of a document left out behind another and now back in the list.
bool CreditiModel::rileggi(Voce &v)
{
    ++m_decodificati;
    const Fonte &f = fonteDi(v);
    const QString percorso = f.collezione + QLatin1Char('/') + v.id;
    try {
        if (std::optional<ScadenzaFattura> r = f.converti(DocumentSnapshot::fromContent(percorso, v.letto)))
            v.riga = std::make_unique<ScadenzaFattura>(std::move(*r));
    } catch (const std::exception &e) {
        qCWarning(lcFatture).noquote()
            << QStringLiteral("[scadenzario] documento %1 ignorato: %2").arg(percorso, errorText(e));
    }
    return v.riga != nullptr;
}

// A row that another with its key stands in front of: it holds nothing
// decoded until it comes back.
void CreditiModel::lasciaIndietro(Voce &v)
{
    v.riga.reset();
    v.letta = -1;
    v.indice = -1;
}

// The rows of an earlier answer not yet merged, each taken into its own
// place: the source's block is about to hold the next answer's.
void CreditiModel::staccaLette(Fonte &f)
{
    if (f.lette.isEmpty())
        return;
    f.voci.perOgni([&f](Voce &v) {
        if (v.letta >= 0)
            v.riga = std::make_unique<ScadenzaFattura>(std::move(f.lette[v.letta]));
        v.letta = -1;
    });
    f.lette = Lista();
}

void CreditiModel::leggi(Fonte &f, const QuerySnapshot &snap)
{
    // The list stands as merged, with nothing waiting: a change that
    // leaves its shape alone only puts the changed rows in their places.
    const bool soloValori = !m_sporca || m_soloValori;
    staccaLette(f);
    const quint32 giro = ++f.giro;
    QList<Voce *> righe;
    righe.reserve(snap.docs.size());
    // The first answer: every document is new, none is looked for.
    const bool prima = f.voci.empty();
    // Each document's entry, when it has one: found at its place in the
    // last answer (shifted by the documents added or gone before it), else
    // by its id.
    // On the first answer every document gets its entry, all made at once;
    // this thread files them by id while the helpers read the rows.
    std::function<void()> voci;
    std::vector<Voce *> trovate = prima
                                      ? f.voci.crea(
                                            snap.docs.size(), [&snap](qsizetype i) { return snap.docs[i].id(); }, &voci)
                                      : std::vector<Voce *>(size_t(snap.docs.size()), nullptr);
    // The documents new or changed since the last answer: only they are
    // decoded, all at once, on several threads when they are many.
    std::vector<qsizetype> nuovi;
    nuovi.reserve(prima ? size_t(snap.docs.size()) : 0);
    qsizetype scarto = 0;
    for (qsizetype i = 0; i < snap.docs.size(); ++i) {
        if (prima) {
            nuovi.push_back(i);
            continue;
        }
        const DocumentSnapshot &d = snap.docs[i];
        const QString id = d.id();
        Voce *v = nullptr;
        if (const qsizetype j = i + scarto;
            j >= 0 && j < qsizetype(f.documenti.size()) && f.documenti[size_t(j)]->id == id)
            v = f.documenti[size_t(j)];
        else if ((v = f.voci.find(id)))
            scarto = v->posto - i;
        trovate[size_t(i)] = v;
        if (!v || !v->letto.same(d.content()))
            nuovi.push_back(i);
    }
    // The keys the register holds: an archive record behind one of them
    // is never shown, so its row is not kept (let go where it was read).
    // The other way round, the archive's rows a register row comes to
    // stand in front of are let go as it comes, whichever source answered
    // first.
    std::vector<const QString *> chiaviRegistro;
    QMultiHash<QString, Voce *> davanti;
    if (&f == &m_archivio) {
        chiaviRegistro.reserve(size_t(m_registro.righe.size()));
        for (const Voce *v : std::as_const(m_registro.righe))
            chiaviRegistro.push_back(&v->chiave);
    } else {
        for (Voce *v : std::as_const(m_archivio.righe))
            if (v->riga || v->letta >= 0 || v->indice >= 0)
                davanti.insert(v->chiave, v);
    }
    const CreditiCoperte coperte(std::move(chiaviRegistro));
    std::vector<CreditiLettura> letture(nuovi.size());
    const Converti converti = f.converti;
    const Chiave chiave = coperte.isEmpty() ? nullptr : f.chiave;
    // First the rows behind a register row, told by their key alone: never
    // shown, so not converted. Then the others, each converted straight
    // into its place in one block.
    qsizetype daConvertire = qsizetype(nuovi.size());
    if (chiave) {
        side_by_side::forEach(
            qsizetype(nuovi.size()),
            [&](qsizetype k) {
                CreditiLettura &l = letture[size_t(k)];
                try {
                    QString c = chiave(snap.docs[nuovi[size_t(k)]]);
                    if (!c.isEmpty() && coperte.contains(c)) {
                        l.conRiga = true;
                        l.coperta = true;
                        l.chiave = std::move(c);
                    }
                } catch (const std::exception &e) {
                    l.coperta = true; // nothing to convert: it is left out
                    l.errore = errorText(e);
                }
            },
            &voci);
        daConvertire = 0;
        for (const CreditiLettura &l : letture)
            daConvertire += l.coperta ? 0 : 1;
    }
    std::vector<qsizetype> quali;
    quali.reserve(size_t(daConvertire));
    for (size_t k = 0; k < letture.size(); ++k)
        if (!letture[k].coperta)
            quali.push_back(qsizetype(k));
    // The block's pages are first written by the helpers, side by side:
    // made on this thread alone, a large block costs a page fault at a time.
    f.lette.reserve(qsizetype(quali.size()));
    side_by_side::touchPagesSideBySide(f.lette.data(), qsizetype(quali.size()) * qsizetype(sizeof(ScadenzaFattura)));
    f.lette.resize(qsizetype(quali.size()));
    ScadenzaFattura *posti = f.lette.data();
    side_by_side::forEach(
        qsizetype(quali.size()),
        [&](qsizetype q) {
            CreditiLettura &l = letture[size_t(quali[size_t(q)])];
            try {
                const DocumentSnapshot &d = snap.docs[nuovi[size_t(quali[size_t(q)])]];
                if (std::optional<ScadenzaFattura> r = converti(d)) {
                    l.conRiga = true;
                    l.chiave = ScadenzarioService::chiaveDedup(*r);
                    if (!coperte.contains(l.chiave)) {
                        creditiCondividi(*r);
                        posti[q] = std::move(*r);
                        l.posto = q;
                    }
                }
            } catch (const std::exception &e) {
                l.conRiga = false;
                l.posto = -1;
                l.errore = errorText(e);
            }
        },
        &voci);
    if (voci)
        voci();
    // A document's entry as its reading gives it. Reads only what the
    // helpers may share.
    const bool delRegistro = &f == &m_registro;
    const auto daLettura = [&coperte, delRegistro](const DocumentSnapshot &d, CreditiLettura &l) {
        Voce v;
        v.letto = d.content();
        v.delRegistro = delRegistro;
        if (!l.errore.isNull()) {
            qCWarning(lcFatture).noquote()
                << QStringLiteral("[scadenzario] documento %1 ignorato: %2").arg(d.path(), l.errore);
        } else if (l.conRiga) {
            v.chiave = std::move(l.chiave);
            v.conRiga = true;
            if (const QString *c = coperte.trova(v.chiave))
                v.chiave = *c; // one text for both rows
            v.letta = qint32(l.posto);
        }
        return v;
    };
    // The first answer, with no row of the other source to step in front
    // of: every document is new and has its entry, and each is filled on
    // its own, side by side.
    const bool insieme = prima && davanti.isEmpty();
    if (insieme) {
        side_by_side::forEach(snap.docs.size(), [&](qsizetype i) {
            Voce *voce = trovate[size_t(i)];
            QString id = std::move(voce->id);
            *voce = daLettura(snap.docs[i], letture[size_t(i)]);
            voce->id = std::move(id);
        });
        m_decodificati += snap.docs.size();
    }
    size_t prossimo = 0;
    std::vector<Voce *> documenti;
    documenti.reserve(size_t(snap.docs.size()));
    bool stessaForma = soloValori && !prima;
    std::vector<Voce *> cambiate;
    for (qsizetype i = 0; i < snap.docs.size(); ++i) {
        const DocumentSnapshot &d = snap.docs[i];
        if (f.collezione.isNull()) {
            const QString id = d.id();
            const QString percorso = d.path();
            f.collezione = percorso.first(percorso.size() - id.size() - 1);
        }
        Voce *voce = trovate[size_t(i)];
        // A document the store hands unchanged comes with the content read
        // last time: its row stands.
        if (!insieme && prossimo < nuovi.size() && nuovi[prossimo] == i) {
            Voce v = daLettura(d, letture[prossimo++]);
            if (v.conRiga) {
                for (auto a = davanti.find(v.chiave); a != davanti.end() && a.key() == v.chiave; ++a) {
                    lasciaIndietro(**a);
                    (*a)->chiave = v.chiave;
                }
            }
            ++m_decodificati;
            if (!voce) {
                voce = f.voci.trovaOCrea(d.id());
            } else if (stessaForma) {
                // Same key, same row or none: its value changes, not its
                // place. A row shown is put in its place; one behind
                // another with its key (covered by a register row, so held
                // undecoded) stays behind.
                if (voce->conRiga != v.conRiga || voce->chiave != v.chiave) {
                    stessaForma = false;
                } else if (voce->indice >= 0 && v.letta >= 0) {
                    v.indice = voce->indice;
                    cambiate.push_back(voce);
                } else if (v.conRiga && !(voce->indice < 0 && v.letta < 0)) {
                    stessaForma = false;
                }
            }
            QString id = std::move(voce->id);
            *voce = std::move(v);
            voce->id = std::move(id);
        }
        voce->giro = giro;
        voce->posto = qint32(i);
        documenti.push_back(voce);
        if (voce->conRiga)
            righe << voce;
    }
    // Documents gone from the result.
    if (f.voci.size() > snap.docs.size())
        f.voci.togliSe([giro](const Voce &v) { return v.giro != giro; });
    stessaForma = stessaForma && righe == f.righe;
    f.righe = std::move(righe);
    f.documenti = std::move(documenti);
    if (stessaForma) {
        m_cambiate.insert(m_cambiate.end(), cambiate.begin(), cambiate.end());
        m_soloValori = true;
    } else {
        m_soloValori = false;
        m_cambiate.clear();
    }
    m_sporca = true;
}

void CreditiModel::dati(Fonte &f, const QuerySnapshot &snap)
{
    if (m_fermo)
        return;
    // The archive's first answer waits for the register's: read after it,
    // the records behind register entries are never held decoded.
    if (&f == &m_archivio && !m_registro.pronta)
        m_archivioInAttesa = snap;
    else
        leggi(f, snap);
    m_ricevuto = true;
    f.pronta = true;
    emetti();
}

// A failed or ended source counts as answered.
void CreditiModel::segna(Fonte &f)
{
    if (f.pronta)
        return;
    f.pronta = true;
    emetti();
}

void CreditiModel::errore(Fonte &f, std::exception_ptr e)
{
    if (m_fermo)
        return;
    m_guasto = true;
    m_errori << e;
    if (pronte())
        emetti();
    else
        segna(f);
}

void CreditiModel::finita(Fonte &f)
{
    if (m_fermo)
        return;
    m_guasto = true;
    segna(f);
    // Both queries failed or ended: so does the list.
    if (--m_aperte > 0)
        return;
    for (const auto &s : std::exchange(m_sink, {}))
        s->close();
    ferma();
}

// The lists go out once both sources have answered, so they are not merged
// and drawn twice on opening; an error waits for the list.
void CreditiModel::emetti()
{
    if (!pronte())
        return;
    if (m_ricevuto) {
        // One list, shared by every listener.
        const Lista &l = unita();
        for (const auto &s : std::as_const(m_sink))
            if (s->isActive())
                s->add(l);
    }
    for (const auto &e : std::exchange(m_errori, {}))
        for (const auto &s : std::as_const(m_sink))
            s->addError(e);
}

void CreditiModel::togli(const Stream<Lista>::Sink &sink)
{
    m_sink.removeOne(sink);
    if (m_sink.isEmpty())
        ferma();
}

void CreditiModel::ferma()
{
    m_fermo = true;
    QObject *ascolti = m_ascolti.data();
    m_ascolti.clear();
    if (!ascolti)
        return;
    // Inside one of the subscriptions' callbacks: later.
    if (m_inRisposta > 0)
        ascolti->deleteLater();
    else
        delete ascolti;
}
