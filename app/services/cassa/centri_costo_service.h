#pragma once
// Cost centres: the items to classify (received invoices, incoming payments
// typed in or read from a document, manual cash-journal rows), a proposal of
// a centre for each (remembered supplier, else keywords), the assignment
// written as `centroCostoId` on the item's own document, the supplier memory
// and the user's own centres in users/{uid}/meta/centri_costo, the spend per
// centre and the items that arrived since the last check.
//
// The service keeps two caches, the user's centres and the supplier map,
// each tagged with the uid it was filled for: a cache of another user is
// never used, and a sign-out empties both.
#include "app_export.h"

#include "models/centro_costo.h"
#include "platform/testable.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Which collection an item comes from, in this order.
enum class TipoVoce { fatturaPassiva, incasso, movimentoManuale };

// One item to classify.
struct VT_APP_EXPORT VoceDaClassificare {
    QString id; // its stored document; for fatturaPassiva a record of fatture
    TipoVoce tipo = TipoVoce::fatturaPassiva;
    QDateTime data;
    QString descrizione;
    // Euros. Payments and journal rows: the stored amount's absolute value.
    // Received invoices keep the stored sign, so a received credit note is
    // negative and lowers its centre's spend.
    double importo = 0;
    std::optional<QString> centroCostoId;
    QString controparte;
    QString chiaveFornitore;
    std::optional<QDateTime> createdAt;
    bool pagata = false;
    // Money in: always for payments, the stored `entrata` of a journal row
    // (missing: true), never for invoices. Money in is no spend.
    bool entrata = false;

    bool assegnata() const { return centroCostoId && !centroCostoId->isEmpty(); }
    // Tells items apart across the three collections (ids may repeat there).
    QString chiave() const;
    // Whether the item counts in the spend per centre.
    bool spesa() const;
};

class VT_APP_EXPORT CentriCostoService {
public:
    static CentriCostoService &instance();

    // One filter of _leggi: field, operator (only "==" is applied), value.
    struct Filtro {
        QString campo;
        QString operatore;
        QVariant valore;
    };

    // The keywords of a list of centres, normalised once: proposals for
    // many items go through one of these instead of normalising every
    // keyword again for each item.
    class VT_APP_EXPORT Parole {
    public:
        explicit Parole(const QList<CentroCosto> &centri);
        std::optional<PropostaCentro> proponi(const QString &testo) const;

    private:
        struct Voce {
            qsizetype centro;
            QString scritta; // as written, trimmed
            QString normale;
        };
        QList<CentroCosto> m_centri;
        std::vector<Voce> m_parole;
        // The keywords by their first character: only the places where a
        // word can start are tried, not every keyword on the whole text.
        QHash<char16_t, std::vector<qsizetype>> m_perIniziale;
    };

    // Every item of the three collections (of one calendar year when anno is
    // given), newest first; refreshes the supplier cache. Empty without a
    // signed-in user.
    QCoro::Task<QList<VoceDaClassificare>> voci(std::optional<int> anno = std::nullopt);
    // The 21 built-in centres, then the user's centres in stored order
    // (read again).
    QCoro::Task<QList<CentroCosto>> catalogo();
    // The user's centres (stored maps with an id and a name), cached.
    QCoro::Task<QList<CentroCosto>> personalizzati();

    // The keyword proposal for a text among centri; none when nothing matches.
    static std::optional<PropostaCentro> proponi(const QString &testo, const QList<CentroCosto> &centri);
    // The remembered supplier's centre (from the cache) when it is among
    // centri, else the keyword proposal of controparte and descrizione.
    std::optional<PropostaCentro> proponiPerVoce(const VoceDaClassificare &voce,
                                                 const QList<CentroCosto> &centri) const;
    std::optional<PropostaCentro> proponiPerVoce(const VoceDaClassificare &voce, const Parole &parole,
                                                 const QList<CentroCosto> &centri) const;
    // The proposal of each item (none for an assigned one), in the items'
    // order, with the keywords normalised once.
    std::vector<std::optional<PropostaCentro>> proposte(const QList<VoceDaClassificare> &voci,
                                                        const QList<CentroCosto> &centri) const;
    // The same with the supplier memory given (key to centre id): callable
    // on any thread.
    static std::vector<std::optional<PropostaCentro>> proposte(const QList<VoceDaClassificare> &voci,
                                                               const QList<CentroCosto> &centri,
                                                               const QMap<QString, QString> &memoria);

    // Writes centroCostoId on the item's own document (a merge of that field).
    QCoro::Task<void> assegna(VoceDaClassificare voce, QString centroId);
    // Assigns, remembers the supplier, and assigns the supplier's other open
    // items of altre; answers how many of those it assigned.
    QCoro::Task<int> assegnaEImpara(VoceDaClassificare voce, QString centroId, QList<VoceDaClassificare> altre);
    // The same, answering the keys (VoceDaClassificare::chiave) of the other
    // items it assigned.
    QCoro::Task<QStringList> assegnaEImparaVoci(VoceDaClassificare voce, QString centroId,
                                                QList<VoceDaClassificare> altre);
    // Sets (a non-empty centre) or removes one supplier of the memory; the
    // display name is stored when not empty. Does nothing for an empty key.
    QCoro::Task<void> ricordaFornitore(QString chiave, QString nome, std::optional<QString> centroId);
    // Removes one supplier from the memory; its display name stays.
    QCoro::Task<void> dimenticaFornitore(QString chiave);
    // The stored supplier map (key to centre id), cached.
    QCoro::Task<QMap<QString, QString>> fornitori();
    // The stored display names (key to name).
    QCoro::Task<QMap<QString, QString>> nomiFornitori();
    // Assigns every open item of the year that has a proposal; answers how many.
    QCoro::Task<int> riempiAutomaticamente(int anno);
    // Creates and stores a user centre ("p_" + its name as an id).
    QCoro::Task<CentroCosto> creaPersonalizzato(QString nome, QStringList parole);

    // Spend per centre id in first-seen order; "" collects the open items.
    // Payments and money-in journal rows do not count.
    static QList<std::pair<QString, double>> totalePerCentro(const QList<VoceDaClassificare> &voci);

    // Stores the store's time of this check as ultimaVerifica.
    QCoro::Task<void> segnaVerificato();
    QCoro::Task<std::optional<QDateTime>> ultimaVerifica();
    // The open items created after the last check, newest first. The first
    // call for a user only starts the clock and answers nothing.
    QCoro::Task<QList<VoceDaClassificare>> nuoveDaSegnalare();

    // The stored fields of users/{uid}/fatture/<id> for a received-invoice
    // item; none without a signed-in user, for any other kind of item (no
    // read) or when the record does not exist. A failed read fails.
    QCoro::Task<std::optional<QVariantMap>> documentoDiVoce(VoceDaClassificare voce) const;

    // "piva:<digits>" with 8 or more digits, else "nome:<normalised name>",
    // else empty.
    static QString _chiaveFornitore(const std::optional<QString> &piva, const QString &nome);
    static QString _normalizza(const QString &testo);
    // Whether the normalised text t holds the normalised keyword k at the
    // start of a word (and, for k of up to 3 characters, as a whole word).
    static bool _contiene(const QString &t, const QString &k);
    static QString _metaPath(const QString &uid);
    QCoro::Task<void> _salvaPersonalizzati(QList<CentroCosto> centri);
    // The caches as the signed-in user may use them (empty for another uid).
    QMap<QString, QString> cacheFornitori() const;
    // A stored date as the cost centres' view reads it.
    static std::optional<QDateTime> data(const QVariant &v) { return _data(v); }

private:
    VT_TESTABLE(CentriInDisparteTest);
    // ---- rules, public for tests --------------------------------------------
    // The documents of users/{uid}/<collezione> as maps ("id" = document id,
    // then the stored fields), with the equality filters of where.
    QCoro::Task<QList<QVariantMap>> _leggi(QString collezione, QList<Filtro> where = {}) const;
    // The same, keeping at least every document whose item falls in the
    // calendar year anno (local time) and reading no more than needed: one
    // range of the index on `data`; the current year, which also holds the
    // records without a timestamp there, adds those records, which the store
    // keeps apart (centri_vista), or reads the collection whole, decoding
    // only its own rows, when they are too many to fetch one by one.
    QCoro::Task<QList<QVariantMap>> _leggiAnno(QString collezione, int anno, QList<Filtro> where = {}) const;
    VT_TESTABLE(CentriServizioTest);
    // A stored timestamp or date-time; none for anything else.
    static std::optional<QDateTime> _data(const QVariant &v);
    QList<CentroCosto> _cachePersonalizzati() const;
    CentriCostoService() = default;
    // voci(anno), keeping only the items tiene holds (all without it): the
    // list is made and filtered off the window's thread when large.
    QCoro::Task<QList<VoceDaClassificare>> _voci(std::optional<int> anno,
                                                 std::function<bool(const VoceDaClassificare &)> tiene);
    template <typename T>
    struct Cache {
        QString uid;
        T valore;
    };
    void _impostaFornitori(const QString &uid, QMap<QString, QString> mappa);
    void _impostaPersonalizzati(const QString &uid, QList<CentroCosto> centri);
    void _sorveglia(const QString &uid);
    void _svuota();

    std::optional<Cache<QMap<QString, QString>>> m_fornitori;
    std::optional<Cache<QList<CentroCosto>>> m_personalizzati;
    // Follows the sign-in of the uid the caches belong to.
    std::unique_ptr<QObject> m_sorveglianza;
    QString m_sorvegliato;
};
