#pragma once
// Robo-advisor partners for a surplus beyond taxes, read once per run from
// the shared document app_config/partner_investimenti (at most 8 seconds on
// the injectable clock). Any failure gives the empty list; whatever was
// answered first is kept until the application ends.
#include "app_export.h"
#include "platform/testable.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

struct VT_APP_EXPORT PartnerInvestimento {
    QString nome;        // never empty
    QString descrizione; // may be empty
    QString url;         // never empty
    std::optional<QString> nota;
    int ordine = 0;

    // One element of `partner`: none unless a map with nome and url (text
    // form, trimmed) and `attivo` not exactly false. A non-numeric ordine
    // throws TypeError (the whole list is then unusable).
    static std::optional<PartnerInvestimento> fromMap(const QVariant &v);
    bool operator==(const PartnerInvestimento &) const = default;
};

class VT_APP_EXPORT PartnerService {
public:
    static constexpr qint64 kLimiteMs = 8000;

    static PartnerService &instance();

    // The partners by ordine; never fails.
    QCoro::Task<QList<PartnerInvestimento>> carica();
    // The list held, none before the first answer.
    std::optional<QList<PartnerInvestimento>> caricata() const { return m_lista; }

private:
    VT_TESTABLE(FondoCardTest);
    VT_TESTABLE(FondoServiziTest);
    VT_TESTABLE(IncassiScreenTest);
    VT_TESTABLE(RegoleIncassiTest);
    // Tests: forgets the list held.
    void _azzera() { m_lista.reset(); }
    PartnerService() = default;
    std::optional<QList<PartnerInvestimento>> m_lista;
};
