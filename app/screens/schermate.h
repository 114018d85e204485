#pragma once
// The one table of the screens the start-up gate and the desktop shell open
// that belong to other parts of the program. Each entry builds its screen.
#include "app_export.h"
#include "editor/fattura_nuova_stato.h"
#include "models/cliente_anagrafica.h"
#include "models/cliente_fattura.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <functional>

namespace Schermate {

// ---- start-up gate

VT_APP_EXPORT QWidget *login();
// The first-run wizard; onDone runs once it has saved the first profile.
VT_APP_EXPORT QWidget *profiloSetup(std::function<void()> onDone);
// The guided billing profile; onDone empty when opened from the sidebar.
VT_APP_EXPORT QWidget *profiloFatturazione(std::function<void()> onDone);

// ---- desktop shell

// Which live list of invoices a ListaDocumentiView follows.
enum class ElencoFatture { emesse, passive, noteCredito };

struct ListaDocumenti {
    QString titolo;
    QString sottotitolo;
    ElencoFatture elenco = ElencoFatture::emesse;
    QString etichettaAzione;
    QString iconaAzione;
    std::function<void()> onAzione;
    QString testoVuoto;
    // The SDI recipient-code card above an empty list.
    bool intestazioneCodiceSdi = false;
};

VT_APP_EXPORT QWidget *dashboard();
VT_APP_EXPORT QWidget *fattureHub();
VT_APP_EXPORT QWidget *listaDocumenti(const ListaDocumenti &lista);
VT_APP_EXPORT QWidget *documentiList(const QSet<QString> &tipi);
VT_APP_EXPORT QWidget *anagraficaClienti(bool scelta);
VT_APP_EXPORT QWidget *listino(bool scelta);
VT_APP_EXPORT QWidget *numerazione();
VT_APP_EXPORT QWidget *situazione();
VT_APP_EXPORT QWidget *incassi();
VT_APP_EXPORT QWidget *primaNota();
VT_APP_EXPORT QWidget *centriCosto();
VT_APP_EXPORT QWidget *scadenzario(int tabIniziale);
VT_APP_EXPORT QWidget *riconciliazione();
VT_APP_EXPORT QWidget *scadenze();
VT_APP_EXPORT QWidget *notifiche();
VT_APP_EXPORT QWidget *profilo();
// The tools of the profile page.
VT_APP_EXPORT QWidget *bilancio();
VT_APP_EXPORT QWidget *commercialista();

// The invoice editor as a full page to push ("fattura", "nota_credito" ...),
// with the customer block filled from cliente when given.
VT_APP_EXPORT QWidget *fatturaNuova(const QString &tipo, const std::optional<ClienteFattura> &cliente = std::nullopt);
// The editor with every parameter (documents edited, converted or duplicated).
VT_APP_EXPORT QWidget *fatturaNuova(const ParametriFatturaNuova &parametri);

// The detail of one invoice, from its detail map (ScadenzaFattura::toDettaglioMap).
// incorporato: the right pane of a two-pane list (no back arrow); otherwise
// push it on the navigator. Its signal dettaglioCambiato gives the map after
// a paid-state or partial-payment change.
VT_APP_EXPORT QWidget *fatturaDettaglio(const QVariantMap &dettaglio, bool incorporato);

// The account statement of one customer. incorporato: the registry's right
// pane (no back arrow; onModifica, when given, behind the button "Modifica
// i dati del cliente"); otherwise a page to push, with a back arrow.
VT_APP_EXPORT QWidget *estrattoCliente(const ClienteAnagrafica &cliente, bool incorporato,
                                       std::function<void()> onModifica);

// The notice of new unclassified cost items, once after the shell's first
// frame; it fails silently and nobody waits for it.
VT_APP_EXPORT QCoro::Task<void> mostraAvvisoVociNuove(QPointer<QWidget> contesto);

} // namespace Schermate
