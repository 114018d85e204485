#pragma once
// Where the list of received invoices is empty: how to register, once, the
// intermediary's SDI recipient code on the tax agency's portal, with the
// code to copy and a link to the portal. No state, no arguments.
#include "app_export.h"
#include "widgets/glass.h"

class VT_APP_EXPORT CodiceSdiCard : public GlassCard {
    Q_OBJECT
public:
    explicit CodiceSdiCard(QWidget *parent = nullptr);

    // Copies the code alone to the clipboard.
    void _copia();
    // The portal in the external browser.
    void _apriPortale();
};
