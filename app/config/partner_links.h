#pragma once
// The two partner links of the tax-fund card, settings of the build: the
// business-account opening page and the robo-advisor page (empty: off).
#include "app_export.h"
#include "platform/testable.h"

#include <QString>
#include <QUrl>

#include <optional>

class VT_APP_EXPORT PartnerLinks {
public:
    static QString mypos();
    static QString robo();
    // A link is on when, trimmed, it is not empty.
    static bool myposAttivo();
    static bool roboAttivo();

    // The link as an address to open: only https with a host. Anything else
    // (blank, http, file:, javascript:, other schemes) is none, and a
    // non-blank one is logged without its query text.
    static std::optional<QUrl> daAprire(const QString &link);

private:
    VT_TESTABLE(FondoCardTest);
    VT_TESTABLE(FondoServiziTest);
    // Tests: replace the build's links (none: the setting again).
    static void _sostituisci(std::optional<QString> mypos, std::optional<QString> robo);
};
