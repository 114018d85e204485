/*
 * Builds the cards the dashboard borrows from other areas and links the page to the tax fund,
 * translating the dashboard's own structs into the types those areas take. A function that
 * receives an existing card updates it in place when the cast succeeds; otherwise it returns a new
 * card without a parent, for the caller to place. Publication runs the other way: it starts two
 * background tasks and returns at once.
 */
#include "screens/cruscotto/dashboard_carte.h"

#include "screens/tasse/dove_mettere_card.h"
#include "screens/tasse/fondo_tasse_card.h"
#include "screens/tasse/soglia_limite_card.h"
#include "services/accesso/avvisi_service.h"
#include "services/tasse/fondo_tasse_sync.h"
#include "services/tasse/salvadanaio_service.h"

#include "platform/spawn.h"
#include "utils/log_categorie.h"

#include <QWidget>

namespace DashboardCarte {

QWidget *fondoTasse(const DashboardFondo &d, QWidget *attuale)
{
    FondoTasseCardDati dati;
    dati.dovuto = d.dovuto;
    dati.imposta = d.imposta;
    dati.contributi = d.contributi;
    dati.etichettaContributi = d.etichettaContributi;
    dati.prossimaTitolo = d.prossimaTitolo;
    dati.prossimaData = d.prossimaData;
    dati.prossimaImporto = d.prossimaImporto;
    dati.scadenze = d.scadenze;
    dati.accantonatoPrecedente = d.accantonatoPrecedente;
    // The card follows its own lists: keeping it keeps them.
    if (auto *card = qobject_cast<FondoTasseCard *>(attuale)) {
        card->setDati(std::move(dati));
        return card;
    }
    return new FondoTasseCard(std::move(dati));
}

QWidget *doveMettere()
{
    return new DoveMettereCard;
}

// A null attuale, or one of another type, fails the cast and gives a new card; callers compare the
// returned pointer with the one already placed.
QWidget *sogliaLimite(double ricavi, double limite, QWidget *attuale)
{
    if (auto *card = qobject_cast<SogliaLimiteCard *>(attuale)) {
        card->setValori(ricavi, limite);
        return card;
    }
    return new SogliaLimiteCard(ricavi, limite);
}

Stream<double> accantonatoAnno(int anno)
{
    // Every emission carries the whole sum for the year, recomputed from the list, not a
    // difference to add.
    return SalvadanaioService::instance().watchAnno(anno).map(
        [](const QList<Versamento> &versamenti) { return SalvadanaioService::totale(versamenti); });
}

void pubblica(const DashboardPubblicazione &p)
{
    FondoTasseDati dati;
    dati.prossimaData = p.prossimaData;
    dati.prossimaTitolo = p.prossimaTitolo;
    dati.prossimaImporto = p.prossimaImporto;
    dati.accantonato = p.accantonato;
    dati.dovuto = p.dovuto;
    dati.residuo = p.residuo;
    dati.ricaviAttesiResidui = p.ricaviAttesi;
    dati.sistemato = p.sistemato;
    spawn(FondoTasseSync::pubblica(dati), lcCruscotto(), QStringLiteral("[dashboard]"));
    // A deadline close is told as soon as the figures know it, not at the
    // next day's check.
    spawn(avvisi::avvisaScadenza(p.prossimaData, p.prossimaTitolo, p.prossimaImporto), lcCruscotto(),
          QStringLiteral("[notifiche]"));
}

} // namespace DashboardCarte
