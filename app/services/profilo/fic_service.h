#pragma once
// The app's side of the link with Fatture in Cloud: it opens the
// authorisation page the backend gives and asks the backend to synchronise
// the invoices. The link itself (tokens, imports) lives in the backend.
#include "app_export.h"

#include <QCoro/QCoroTask>

struct SincronizzazioneFic {
    int emesse = 0;   // issued invoices synchronised
    int ricevute = 0; // received invoices synchronised
    bool operator==(const SincronizzazioneFic &) const = default;
};

class VT_APP_EXPORT FicService {
public:
    static FicService &instance();

    // Opens the authorisation page in the in-app browser view, else (when
    // that reports it did not open it, or fails) in the platform's default
    // way. Completes once the page has been handed over; fails with "URL di
    // autorizzazione non disponibile." when the backend gives no address,
    // and opens nothing (failing, logged) unless the address is https with a host.
    QCoro::Task<void> collega() const;
    // Asks the backend to synchronise; returns how many issued and received
    // invoices it brought in.
    QCoro::Task<SincronizzazioneFic> sincronizza() const;

private:
    FicService() = default;
};
