#pragma once
// One movement of the cash journal (users/{uid}/prima_nota): money in or out
// on a date, attributed to an account key ("" not attributed, "cassa" cash,
// else the id of a ContoPagamento). Only the movements typed in by hand are
// stored; the others are derived at every load and carry a synthetic id.
// The one definition of the stored format of prima_nota.
#include "app_export.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <utility>

class DocumentSnapshot;

// Where a movement comes from, in this order.
enum class OrigineMovimento { manuale, incasso, fatturaEmessa, fatturaRicevuta, f24 };

struct VT_APP_EXPORT MovimentoPrimaNota {
    QString id;
    QDateTime data;
    QString descrizione;
    double importo = 0; // never negative: the direction is in entrata
    bool entrata = true;
    QString contoId;
    OrigineMovimento origine = OrigineMovimento::manuale;
    std::optional<QString> riferimentoId;
    std::optional<QString> riferimento;
    std::optional<QString> nota;
    std::optional<QString> centroCostoId;

    // importo for money in, minus importo for money out.
    double importoConSegno() const { return entrata ? importo : -importo; }
    bool modificabile() const { return origine == OrigineMovimento::manuale; }
    QString origineEtichetta() const;

    // `data` missing: now on the clock; not a timestamp: TypeError. Texts of
    // any kind as text; `importo` a number made non-negative; `entrata` a
    // bool (true when missing); `origine` any unknown text as manuale; the
    // four optional texts text or null, anything else TypeError.
    static MovimentoPrimaNota fromDoc(const DocumentSnapshot &doc);
    static MovimentoPrimaNota fromMap(const QString &id, const QVariantMap &m);
    // Every key of a new document, nulls included, with createdAt.
    QVariantMap toMap() const;
    // The keys an edit changes, with updatedAt; origine and the references
    // keep their stored values.
    QVariantMap toUpdateMap() const;

    static QString chiaveOrigine(OrigineMovimento o);
    static QString etichettaOrigine(OrigineMovimento o);
    static OrigineMovimento origineDa(const QString &chiave);
};

// A movement with the running balance after it.
struct VT_APP_EXPORT RigaPrimaNota {
    MovimentoPrimaNota movimento;
    double saldo = 0;
};

struct VT_APP_EXPORT TotaliPrimaNota {
    double entrate = 0;
    double uscite = 0;
    double saldoIniziale = 0;
    double saldoFinale() const { return saldoIniziale + (entrate - uscite); }
};

// Amounts per account key in the order the keys were first met (the stored
// document keeps no order; proposals and dialogs do).
class VT_APP_EXPORT SaldiConti {
public:
    SaldiConti() = default;
    SaldiConti(std::initializer_list<std::pair<QString, double>> voci);

    bool isEmpty() const { return m_voci.isEmpty(); }
    qsizetype size() const { return m_voci.size(); }
    bool contains(const QString &chiave) const;
    double value(const QString &chiave, double predefinito = 0) const;
    // Replaces the amount of a known key, else appends it.
    void insert(const QString &chiave, double valore);
    // Adds to the amount of the key (0 when new).
    void aggiungi(const QString &chiave, double valore);
    QStringList chiavi() const;
    const QList<std::pair<QString, double>> &voci() const { return m_voci; }
    double totale() const;

    bool operator==(const SaldiConti &o) const { return m_voci == o.m_voci; }

private:
    QList<std::pair<QString, double>> m_voci;
};
