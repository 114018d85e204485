#pragma once
// The elements and text of an invoice document, flat and in document order,
// as the FatturaPA reader walks them. Filled by libxml2's SAX2 push parser;
// nothing but the predefined entities and character references is ever
// expanded, and no document type is honoured.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class AlberoXml {
public:
    AlberoXml() = default;
    AlberoXml(const AlberoXml &) = delete;
    AlberoXml &operator=(const AlberoXml &) = delete;
    ~AlberoXml();

    // Spans [inizio, fine) of the bytes that may be the whole content of an
    // attachment, in order; see leggi.
    using Intervalli = std::vector<std::pair<qsizetype, qsizetype>>;

    // Every leggi refuses (false) a document that is not well formed, holds
    // a document type declaration or an entity other than the predefined
    // ones, nests elements deeper than `profonditaMassima`, or is empty.
    // Namespaces are not processed: an element's name is its local name,
    // whether or not its prefix is declared.
    bool leggi(const QString &xml, int profonditaMassima);
    // UTF-8 bytes, their declared encoding ignored, their line ends as
    // righeUnificate gives them. A span of `allegati`
    // that turns out to be the content of
    // FatturaElettronica/FatturaElettronicaBody/Allegati/Attachment is not
    // parsed: that element is left without text.
    bool leggi(QByteArrayView utf8, int profonditaMassima, const Intervalli &allegati = {});

    // The bytes with each "\r\n", and every other "\r", read as "\n", as
    // XML reads them before anything else (libxml2's push parser leaves
    // them in CDATA sections).
    static QByteArray righeUnificate(QByteArrayView utf8);

    int radice() const { return 0; }
    // The number standing for a name; -2 when no element has it. Asked
    // once the tree is read, with names that live as long as it (literals).
    int id(const char *nome) const;

    // _first: the first direct child element with the name.
    int primo(int el, const char *nome) const;
    // _firstAnywhere: the first descendant element with the name.
    int primoOvunque(int el, const char *nome) const;
    // _all: every descendant element with the name, in document order.
    QList<int> tutti(int el, const char *nome) const;
    // _text: the trimmed text content of the element; nothing when empty.
    std::optional<QString> testo(int el) const;
    // The element's text content as UTF-8 bytes, its runs joined (in
    // `appoggio` when there are several) and its single-byte blanks trimmed:
    // testo decodes them. Empty for no element.
    QByteArrayView byteTesto(int el, QByteArray &appoggio) const;
    // _text with a name: of the first descendant with that name.
    std::optional<QString> testo(int el, const char *nome) const { return testo(primoOvunque(el, nome)); }

private:
    // An element, or a run of text (nome -1) of `lunghezza` bytes from
    // `testo` in m_testi; an element's descendants are the nodes up to `fine`.
    // 32 bits each: the parser takes no more than INT_MAX bytes, hence
    // neither more nodes nor more text.
    struct Nodo {
        qint32 nome;
        qint32 fine;
        qint32 testo;
        qint32 lunghezza;
    };
    struct HashNome {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    struct Sax; // the parser's callbacks
    friend struct Sax;

    bool analizza(QByteArrayView utf8, int profonditaMassima, const Intervalli &allegati);
    // The buffers the last tree of this thread let go, for the next one: a
    // folder of invoices is read one file after another.
    struct Scorta {
        std::vector<Nodo> nodi;
        std::string testi;
    };
    static Scorta &scorta();
    bool inAllegato() const;
    int interna(const void *chiave, std::string_view locale);

    std::vector<Nodo> m_nodi;
    std::string m_testi; // UTF-8: most runs are indentation, never turned into text
    std::unordered_map<std::string, int, HashNome, std::equal_to<>> m_nomi;
    // Recent answers by the address of the name: the parser's own interned
    // names while reading, the caller's literals afterwards.
    struct NomeRecente {
        const void *chiave = nullptr;
        int id = -2;
    };
    static constexpr std::size_t kNomiRecenti = 128;
    static std::size_t posto(const void *chiave)
    {
        return (reinterpret_cast<std::uintptr_t>(chiave) >> 3) % kNomiRecenti;
    }
    std::array<NomeRecente, kNomiRecenti> m_nomiLetti{};
    mutable std::array<NomeRecente, kNomiRecenti> m_nomiChiesti{};
    std::vector<qsizetype> m_aperti;
    bool m_appenaAperto = false; // the last thing read opened an element
    bool m_dopoTesto = false;    // no tag since the last run: more text joins it
    bool m_rifiutato = false;
    int m_profonditaMassima = 0;
    void *m_contesto = nullptr; // the parser at work
};
