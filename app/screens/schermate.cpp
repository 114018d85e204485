/*
 * Builds the program's screens behind plain QWidget pointers, so callers need none of the concrete
 * screen classes. Each builder creates its widget without a parent, which leaves the caller to
 * place it in a parent or delete it. Most only forward their arguments to one constructor. The
 * exceptions are the invoice lists, where the data source is chosen here, and the pages to push,
 * which are wrapped in a VtPage and tagged with properties naming the screen and its arguments.
 */
#include "screens/schermate.h"

#include "screens/accesso/login_screen.h"
#include "screens/accesso/notifiche_screen.h"
#include "screens/anagrafica/anagrafica_clienti_screen.h"
#include "screens/anagrafica/listino_screen.h"
#include "screens/cassa/avviso_voci_nuove.h"
#include "screens/cassa/centri_costo_screen.h"
#include "screens/cassa/incassi_screen.h"
#include "screens/cassa/prima_nota_screen.h"
#include "screens/cassa/riconciliazione_screen.h"
#include "screens/commercialista/commercialista_screen.h"
#include "screens/cruscotto/bilancio_screen.h"
#include "screens/cruscotto/dashboard_screen.h"
#include "screens/cruscotto/situazione_screen.h"
#include "screens/fatture/codice_sdi_card.h"
#include "screens/fatture/documenti_list_screen.h"
#include "screens/fatture/estratto_cliente_screen.h"
#include "screens/fatture/fattura_dettaglio_screen.h"
#include "screens/fatture/fattura_nuova_screen.h"
#include "screens/fatture/fatture_hub_screen.h"
#include "screens/fatture/lista_documenti_view.h"
#include "screens/fatture/scadenzario_fatture_screen.h"
#include "screens/profilo/numerazione_screen.h"
#include "screens/profilo/profilo_fatturazione_screen.h"
#include "screens/profilo/profilo_screen.h"
#include "screens/profilo/profilo_setup_screen.h"
#include "screens/tasse/scadenze_screen.h"
#include "services/fatture/scadenzario_service.h"
#include "widgets/vt_page.h"

namespace Schermate {

QWidget *login()
{
    return new LoginScreen;
}

QWidget *profiloSetup(std::function<void()> onDone)
{
    // onDone is taken by value and moved on, so the screen holds its own callback, independent of
    // the caller's.
    return new ProfiloSetupScreen(std::move(onDone));
}

QWidget *profiloFatturazione(std::function<void()> onDone)
{
    // From the gate with a finishing action; from the sidebar and the
    // invoices hub without one (a save then stays, or goes back when pushed).
    return new ProfiloFatturazioneScreen(std::move(onDone));
}

QWidget *dashboard()
{
    return new DashboardScreen;
}

QWidget *fattureHub()
{
    return new FattureHubScreen;
}

// Issued invoices go through a separate constructor that takes a paged source as well as a live
// stream, so that case returns directly. The other two only pick a stream and share the final
// return.
QWidget *listaDocumenti(const ListaDocumenti &lista)
{
    const ScadenzarioService &servizio = ScadenzarioService::instance();
    // Made before the switch because both return paths hand it over; null means the list has no
    // card above it.
    QWidget *intestazione = lista.intestazioneCodiceSdi ? new CodiceSdiCard : nullptr;
    // No default case follows: a new ElencoFatture value needs its own case, or this
    // default-constructed stream would reach the view.
    Stream<QList<ScadenzaFattura>> stream;
    switch (lista.elenco) {
    case ElencoFatture::emesse:
        // Read a page at a time, newest first; a search reads them all.
        return new ListaDocumentiView(lista.titolo, lista.sottotitolo, &DashboardFonti::creditiRecenti,
                                      servizio.watchEmesse(), lista.onAzione, lista.etichettaAzione, lista.iconaAzione,
                                      lista.testoVuoto, intestazione);
    case ElencoFatture::passive:
        stream = servizio.watchPassive();
        break;
    case ElencoFatture::noteCredito:
        stream = servizio.watchNoteCredito();
        break;
    }
    return new ListaDocumentiView(lista.titolo, lista.sottotitolo, std::move(stream), lista.onAzione,
                                  lista.etichettaAzione, lista.iconaAzione, lista.testoVuoto, intestazione);
}

QWidget *documentiList(const QSet<QString> &tipi)
{
    return new DocumentiListScreen(tipi);
}

QWidget *anagraficaClienti(bool scelta)
{
    return new AnagraficaClientiScreen(scelta);
}

QWidget *listino(bool scelta)
{
    return new ListinoScreen(scelta);
}

QWidget *numerazione()
{
    return new NumerazioneScreen;
}

QWidget *situazione()
{
    return new SituazioneScreen;
}

QWidget *incassi()
{
    return new IncassiScreen;
}

QWidget *primaNota()
{
    return new PrimaNotaScreen;
}

QWidget *centriCosto()
{
    return new CentriCostoScreen;
}

QWidget *scadenzario(int tabIniziale)
{
    return new ScadenzarioFattureScreen(tabIniziale);
}

QWidget *riconciliazione()
{
    return new RiconciliazioneScreen;
}

QWidget *scadenze()
{
    return new ScadenzeScreen;
}

QWidget *notifiche()
{
    return new NotificheScreen;
}

QWidget *profilo()
{
    return new ProfiloScreen;
}

QWidget *bilancio()
{
    return new BilancioScreen;
}

QWidget *commercialista()
{
    return new CommercialistaScreen;
}

// Shorthand that sets only the type and the customer and leaves the other parameters at their
// defaults. Passing a ParametriFatturaNuova selects the overload below, so both forms build the
// page in the same way.
QWidget *fatturaNuova(const QString &tipo, const std::optional<ClienteFattura> &cliente)
{
    ParametriFatturaNuova p;
    p.tipo = tipo;
    p.cliente = cliente;
    return fatturaNuova(p);
}

QWidget *fatturaNuova(const ParametriFatturaNuova &parametri)
{
    // The temporary state exists only to work out the title and is gone after this statement; the
    // editor gets the parameters separately.
    const QString titolo = FatturaNuovaStato(parametri).titoloPagina();
    auto *pagina = new VtPage(titolo, new FatturaNuovaScreen(parametri));
    // These properties let code that holds only a QWidget find out which screen the page carries
    // and with which arguments. The customer is added only when there is one.
    pagina->setProperty("schermata", QStringLiteral("FatturaNuovaScreen"));
    pagina->setProperty("tipo", parametri.tipo);
    if (parametri.cliente)
        pagina->setProperty("cliente", QVariant::fromValue(*parametri.cliente));
    return pagina;
}

QWidget *fatturaDettaglio(const QVariantMap &dettaglio, bool incorporato)
{
    return new FatturaDettaglioScreen(dettaglio, incorporato);
}

QWidget *estrattoCliente(const ClienteAnagrafica &cliente, bool incorporato, std::function<void()> onModifica)
{
    // Only the embedded form passes onModifica on. The pushed form below gives the screen an empty
    // function, so a callback supplied with incorporato false is dropped.
    if (incorporato)
        return new EstrattoClienteScreen(cliente, true, std::move(onModifica));
    // Pushed: the page frame brings the title and the back arrow.
    auto *pagina = new VtPage(QStringLiteral("Estratto conto"), new EstrattoClienteScreen(cliente, false, {}));
    pagina->setProperty("schermata", QStringLiteral("EstrattoClienteScreen"));
    pagina->setProperty("cliente", QVariant::fromValue(cliente));
    return pagina;
}

QCoro::Task<void> mostraAvvisoVociNuove(QPointer<QWidget> contesto)
{
    // The leading :: is essential: without it the name would resolve to this very function, which
    // would call itself without end. The QPointer is moved from this coroutine's own copy.
    co_await ::mostraAvvisoVociNuove(std::move(contesto));
}

} // namespace Schermate
