#pragma once
// Texts filed by hash in an open table, for the many keys of a long list:
// their hashes are worked out side by side first (hashes()), so the calling
// thread only files them. A slot holds the index, plus one, of a text the
// caller keeps; zero when free.
#include "platform/side_by_side.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>

class CreditiTabella {
public:
    // Room for quanti texts, the table at most half full.
    explicit CreditiTabella(qsizetype quanti)
    {
        while (m_posti < size_t(quanti) * 2)
            m_posti *= 2;
        m_slot.reset(new Posto[m_posti]);
        side_by_side::zeroSideBySide(m_slot.get(), qsizetype(m_posti * sizeof(Posto)));
    }

    // How many texts it takes before it is more than half full.
    qsizetype capienza() const { return qsizetype(m_posti / 2); }

    static std::unique_ptr<size_t[]> hashes(qsizetype n, const std::function<const QString &(qsizetype)> &testo)
    {
        std::unique_ptr<size_t[]> h(new size_t[size_t(n)]);
        side_by_side::forEach(n, [&](qsizetype i) { h[size_t(i)] = qHash(testo(i)); });
        return h;
    }

    // The index filed for k (of hash h), or -1; *dove is its slot, or the
    // free one where it goes.
    template <typename Testo>
    qsizetype trova(const QString &k, size_t h, const Testo &testo, size_t *dove) const
    {
        const auto alta = quint32(quint64(h) >> 32);
        size_t i = h & (m_posti - 1);
        while (m_slot[i].indice != 0 && (m_slot[i].alta != alta || testo(qsizetype(m_slot[i].indice) - 1) != k))
            i = (i + 1) & (m_posti - 1);
        *dove = i;
        return qsizetype(m_slot[i].indice) - 1;
    }
    void metti(size_t dove, size_t h, qsizetype indice)
    {
        m_slot[dove] = {quint32(quint64(h) >> 32), quint32(indice + 1)};
    }

    // f(index) for every text filed.
    template <typename F>
    void perOgni(F f) const
    {
        for (size_t i = 0; i < m_posti; ++i)
            if (m_slot[i].indice != 0)
                f(qsizetype(m_slot[i].indice) - 1);
    }

    // Empties the slot dove (as trova() gave it): the texts filed after it
    // that would no longer be found move back into the gap. hash(i): the
    // hash the text of index i was filed by.
    template <typename Hash>
    void togli(size_t dove, const Hash &hash)
    {
        const size_t maschera = m_posti - 1;
        size_t vuoto = dove;
        for (size_t j = (dove + 1) & maschera; m_slot[j].indice != 0; j = (j + 1) & maschera) {
            const size_t casa = hash(qsizetype(m_slot[j].indice) - 1) & maschera;
            // Found from its home by walking up to j: it stays unless the
            // gap lies on that walk.
            const bool resta = vuoto <= j ? (casa > vuoto && casa <= j) : (casa > vuoto || casa <= j);
            if (resta)
                continue;
            m_slot[vuoto] = m_slot[j];
            vuoto = j;
        }
        m_slot[vuoto] = {0, 0};
    }

private:
    struct Posto {
        quint32 alta; // the high half of the hash
        quint32 indice;
    };
    size_t m_posti = 1024;
    std::unique_ptr<Posto[]> m_slot;
};
