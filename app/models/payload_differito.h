#pragma once
// The payload of a receivable: used like an optional map (tested, then read
// with * or ->), but it may be held in its stored form and decoded only when
// first read. A list of thousands of receivables shows none of their
// payloads; only the one opened or reminded reads it. Copies share it.
#include "app_export.h"
#include "platform/testable.h"

#include <QByteArray>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class VT_APP_EXPORT PayloadDifferito {
public:
    PayloadDifferito() = default;
    PayloadDifferito(std::nullopt_t) {}
    PayloadDifferito(QVariantMap mappa);
    // A map in the store's stored form (CBOR), decoded at first read; a map
    // that cannot be decoded reads as empty (and says so in the log).
    static PayloadDifferito codificato(QByteArray forma);

    bool has_value() const { return d != nullptr; }
    explicit operator bool() const { return has_value(); }
    const QVariantMap &operator*() const;
    const QVariantMap *operator->() const { return &**this; }
    const QVariantMap &value() const { return **this; }
    // One top-level value, read alone from the stored form while the whole
    // has not been decoded (nothing is kept): a pass over thousands of
    // receivables that looks at one key of each leaves them undecoded.
    QVariant campo(const QString &chiave) const;
    void reset() { d.reset(); }

private:
    VT_TESTABLE(ScadenzaFatturaTest);
    // The same, with the stored form fetched only at first read: a reader
    // that keeps the document the payload sits in holds no copy of it.
    static PayloadDifferito differito(std::function<QByteArray()> forma);
    struct Dati;
    std::shared_ptr<Dati> d;
};
