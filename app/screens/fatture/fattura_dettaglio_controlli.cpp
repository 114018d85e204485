// When each control of the invoice detail is shown and usable.
#include "screens/fatture/fattura_dettaglio_screen.h"

// Works from one snapshot of flags and changes nothing else, so the caller has to ask again after
// a flag changes.
ControlliDettaglio controlliDettaglio(const StatoControlli &s)
{
    const bool incasso = !s.daPagare;
    // Not yet checked counts as not available, so the file and XML buttons stay hidden until there
    // is an answer.
    const bool disponibile = s.originaleDisponibile.value_or(false);
    const bool sollecito = !s.notaCredito && incasso && !s.pagata;
    const bool carta = sollecito && s.haId && s.cartaConsentita;
    const bool ricevuta = !s.notaCredito && incasso && s.pagata;
    const bool duplica = !s.notaCredito && incasso;
    // Stored content wins over the file. As visualizza is the exact opposite, one of the two is
    // shown at a time; with neither source it is visualizza, disabled.
    const bool vediFile = !s.haPayload && disponibile;
    const bool salvaXml = incasso && disponibile;

    ControlliDettaglio c;
    c.visualizza = {!vediFile, !s.occupato && s.haPayload, QStringLiteral("Visualizza fattura")};
    c.vediFile = {vediFile, !s.caricoOriginale,
                  s.caricoOriginale ? QStringLiteral("Scarico il documento…") : QStringLiteral("Vedi la fattura")};
    c.sollecito = {sollecito, true, QStringLiteral("Sollecita il pagamento")};
    c.linkCarta = {carta, !s.occupato,
                   s.occupato ? QStringLiteral("Genero il link…") : QStringLiteral("Paga ora con carta (link)")};
    c.ricevuta = {ricevuta, true, QStringLiteral("Invia ricevuta al cliente")};
    c.invia = {incasso, !s.occupato && s.haPayload, QStringLiteral("Invia al cliente")};
    c.salvaPdf = {incasso, !s.occupato, QStringLiteral("Salva PDF")};
    c.salvaXml = {salvaXml, !s.scaricoXml,
                  s.scaricoXml ? QStringLiteral("Scarico il file…") : QStringLiteral("Salva XML")};
    c.duplica = {duplica, true, QStringLiteral("Duplica fattura")};
    QString toggle;
    // The label names the state a click leads to, not the current one: an unpaid customer invoice
    // offers "Segna incassata".
    if (s.pagata)
        toggle = s.daPagare ? QStringLiteral("Segna da pagare") : QStringLiteral("Segna da incassare");
    else
        toggle = s.daPagare ? QStringLiteral("Segna pagata") : QStringLiteral("Segna incassata");
    c.pagata = {s.haId && !s.notaCredito, true, toggle};
    return c;
}
