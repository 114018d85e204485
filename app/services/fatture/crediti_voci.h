#pragma once
// The entries of one source's documents, one per id, found by it. They are
// made in blocks and stay put (lists of rows point at them): the many of a
// first answer in one block, made side by side, and filed by hashes worked
// out there too, where one node each took a trip through the allocator on
// the UI thread; later ones a few at a time. An entry's `id` is its
// document's; a null id marks a free entry.
#include "services/fatture/crediti_tabella.h"

#include "platform/side_by_side.h"

#include <QString>

#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <vector>

template <typename V>
class CreditiVoci {
public:
    CreditiVoci() = default;
    CreditiVoci(const CreditiVoci &) = delete;
    CreditiVoci &operator=(const CreditiVoci &) = delete;
    ~CreditiVoci()
    {
        for (const Blocco &b : m_blocchi) {
            for (qsizetype i = 0; i < b.n; ++i)
                b.voci[i].~V();
            ::operator delete(b.voci, std::align_val_t(alignof(V)));
        }
    }

    bool empty() const { return m_inUso == 0; }
    qsizetype size() const { return m_inUso; }

    V *find(const QString &id) const
    {
        if (!m_tabella)
            return nullptr;
        size_t dove = 0;
        const qsizetype i = m_tabella->trova(id, qHash(id), testo(), &dove);
        return i < 0 ? nullptr : m_tutte[size_t(i)];
    }

    // id's entry, made when it has none.
    V *trovaOCrea(const QString &id)
    {
        if (V *v = find(id))
            return v;
        if (m_libere.empty())
            aggiungiBlocco(
                kBlocco, [](qsizetype) { return QString(); }, nullptr);
        V *v = m_libere.back();
        m_libere.pop_back();
        v->id = id;
        archivia(v, qHash(id));
        return v;
    }

    // Entries for n documents that have none, their ids given by id(i) (all
    // apart): made side by side in one block, and returned in order. They
    // are found by id once filed, by *filing, which the caller runs when it
    // suits (while helpers work on something else).
    std::vector<V *> crea(qsizetype n, const std::function<QString(qsizetype)> &id, std::function<void()> *filing)
    {
        std::shared_ptr<size_t[]> h(new size_t[size_t(std::max<qsizetype>(n, 1))]);
        V *voci = aggiungiBlocco(n, id, h.get());
        std::vector<V *> out(static_cast<size_t>(n));
        for (qsizetype i = 0; i < n; ++i)
            out[size_t(i)] = voci + i;
        *filing = [this, voci, n, h] {
            for (qsizetype i = 0; i < n; ++i)
                archivia(voci + i, h[size_t(i)]);
        };
        return out;
    }

    // f(entry) for every entry in use.
    template <typename F>
    void perOgni(F f)
    {
        for (const Blocco &b : m_blocchi)
            for (qsizetype i = 0; i < b.n; ++i)
                if (!b.voci[i].id.isNull())
                    f(b.voci[i]);
    }

    // Frees the entries in use for which togli(entry) holds.
    template <typename F>
    void togliSe(F togli)
    {
        perOgni([&](V &v) {
            if (!togli(v))
                return;
            size_t dove = 0;
            if (m_tabella && m_tabella->trova(v.id, qHash(v.id), testo(), &dove) >= 0) {
                m_tabella->togli(dove, [this](qsizetype k) { return qHash(m_tutte[size_t(k)]->id); });
                --m_inUso;
            }
            v = V();
            m_libere.push_back(&v);
        });
    }

private:
    // Entries made a few at a time, for documents that come later.
    static constexpr qsizetype kBlocco = 64;

    struct Blocco {
        V *voci;
        qsizetype n;
        qsizetype primo; // the number of its first entry
    };
    // The id of the entry filed at i.
    struct Testo {
        const std::vector<V *> *tutte;
        const QString &operator()(qsizetype i) const { return (*tutte)[size_t(i)]->id; }
    };
    Testo testo() const { return {&m_tutte}; }

    // n entries in a block of their own, made side by side (the block's
    // pages are written by the helpers), with ids id(i) and, when h is
    // given, their hashes in it; the unnamed ones go to the free list.
    V *aggiungiBlocco(qsizetype n, const std::function<QString(qsizetype)> &id, size_t *h)
    {
        auto *voci = static_cast<V *>(::operator new(sizeof(V) * size_t(n), std::align_val_t(alignof(V))));
        side_by_side::forEach(n, [voci, &id, h](qsizetype i) {
            V *v = new (voci + i) V();
            v->id = id(i);
            if (h)
                h[size_t(i)] = qHash(v->id);
        });
        m_blocchi.push_back({voci, n, qsizetype(m_tutte.size())});
        m_tutte.reserve(m_tutte.size() + size_t(n));
        for (qsizetype i = 0; i < n; ++i)
            m_tutte.push_back(voci + i);
        for (qsizetype i = n; i-- > 0;)
            if (voci[i].id.isNull())
                m_libere.push_back(voci + i);
        return voci;
    }

    qsizetype numero(const V *v) const
    {
        const std::less<const V *> prima;
        for (const Blocco &b : m_blocchi)
            if (!prima(v, b.voci) && prima(v, b.voci + b.n))
                return b.primo + (v - b.voci);
        return -1;
    }

    // Files an entry in use by its hash; a table more than half full is
    // made again, twice as large.
    void archivia(V *v, size_t h)
    {
        if (!m_tabella || m_inUso + 1 > m_tabella->capienza())
            rifai(std::max<qsizetype>(2 * m_inUso, qsizetype(m_tutte.size())));
        size_t dove = 0;
        m_tabella->trova(v->id, h, testo(), &dove);
        m_tabella->metti(dove, h, numero(v));
        ++m_inUso;
    }

    // A table for quanti entries, with those filed filed again.
    void rifai(qsizetype quanti)
    {
        std::optional<CreditiTabella> vecchia = std::move(m_tabella);
        m_tabella.emplace(quanti);
        if (!vecchia)
            return;
        vecchia->perOgni([this](qsizetype k) {
            const QString &id = m_tutte[size_t(k)]->id;
            const size_t h = qHash(id);
            size_t dove = 0;
            m_tabella->trova(id, h, testo(), &dove);
            m_tabella->metti(dove, h, k);
        });
    }

    std::vector<Blocco> m_blocchi;
    std::vector<V *> m_tutte; // every entry, in the order made: its number
    std::optional<CreditiTabella> m_tabella;
    qsizetype m_inUso = 0;     // entries filed
    std::vector<V *> m_libere; // entries in no use
};
