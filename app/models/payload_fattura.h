#pragma once
// The payload of a receivable: used like an optional map (tested, then read
// with * or ->), but it may be held in its stored form and decoded only when
// first read. A list of thousands of receivables shows none of their
// payloads; only the one opened or reminded reads it. Copies share it.
#include "app_export.h"

#include <QByteArray>
#include <QVariantMap>

#include <memory>
#include <optional>

class VT_APP_EXPORT PayloadFattura {
public:
    PayloadFattura() = default;
    PayloadFattura(std::nullopt_t) {}
    PayloadFattura(QVariantMap mappa);
    // A map in the store's stored form (CBOR), decoded at first read; a map
    // that cannot be decoded reads as empty (and says so in the log).
    static PayloadFattura codificato(QByteArray forma);

    bool has_value() const { return d != nullptr; }
    explicit operator bool() const { return has_value(); }
    const QVariantMap &operator*() const;
    const QVariantMap *operator->() const { return &**this; }
    const QVariantMap &value() const { return **this; }
    void reset() { d.reset(); }

private:
    struct Dati;
    std::shared_ptr<Dati> d;
};
