#pragma once
// Partner offers of a business bank account and card payments. The list
// comes from the shared document app_config/partner_conti, read once per
// run (at most 8 seconds); a built-in list of three partners, whose links
// are build settings, stands in when the document is missing, unusable or
// slow. Whatever was answered first is kept until the application ends.
#include "app_export.h"
#include "platform/testable.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

struct VT_APP_EXPORT PartnerConto {
    QString nome;                // never empty
    QString tipo;                // kind of offer; may be empty
    QString descrizione;         // may be empty
    QString url;                 // never empty
    std::optional<QString> nota; // a short highlight
    int ordine = 0;              // sort key, ascending

    // An offer from a map: nome and url (text form, trimmed) both present,
    // and the map's `attivo` not false; none otherwise.
    static std::optional<PartnerConto> fromMap(const QVariant &v);
    bool operator==(const PartnerConto &) const = default;
};

class VT_APP_EXPORT PartnerContiService {
public:
    static constexpr qint64 kLimiteMs = 8000;

    static PartnerContiService &instance();

    // The offers; never fails.
    QCoro::Task<QList<PartnerConto>> carica();
    // The list held, none before the first answer.
    std::optional<QList<PartnerConto>> caricata() const { return m_lista; }

    // Finom, Qonto, Axerve with the links of the build; an offer whose link
    // setting is empty is left out.
    static QList<PartnerConto> predefiniti();

private:
    VT_TESTABLE(FondoCardTest);
    VT_TESTABLE(FondoServiziTest);
    VT_TESTABLE(IncassiScreenTest);
    VT_TESTABLE(RegoleIncassiTest);
    // Tests: forgets the list held.
    void _azzera() { m_lista.reset(); }
    PartnerContiService() = default;
    std::optional<QList<PartnerConto>> m_lista;
};
