/*
 * Makes the widgets of the shared fiscal blocks and later brings them into line with a page's
 * state. The block builders leave in CampiFiscali the widgets whose look will change, while the
 * user's choices go back to the page through the callbacks handed in. The blocks, the pension
 * switches and the forfettario fields must exist before aggiornaCampiFiscali runs, because it uses
 * the stored pointers without testing them for null.
 */
#include "screens/profilo/profilo_fiscale_comuni.h"

#include "services/fisco/rates_config.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace profilo_ui {

namespace {

// The block goes out through the reference so that a refresh can hide it whole, and the answered
// column is where its contents go.
QVBoxLayout *bloccoFiscale(QWidget *&blocco, const QString &nome)
{
    blocco = new QWidget;
    blocco->setObjectName(nome);
    return colonna(blocco);
}

} // namespace

QVBoxLayout *bloccoSocieta(CampiFiscali &c, const QString &prefisso, QString &forma, std::function<void()> aggiorna)
{
    auto *l = bloccoFiscale(c.bloccoSocieta, prefisso + QStringLiteral("BloccoSocieta"));
    l->addWidget(didascalia(QStringLiteral("Forma societaria")));
    // forma is written when the user chooses, long after this function has returned, so it must
    // live as long as the drop-down.
    c.sceltaForma = sceltaForma(prefisso + QStringLiteral("FormaSocietaria"), forma, std::move(aggiorna));
    l->addWidget(c.sceltaForma);
    l->addWidget(didascalia(QStringLiteral("Ragione sociale")));
    return l;
}

QVBoxLayout *bloccoCassa(CampiFiscali &c, const QString &prefisso, std::function<void(QString)> onScelta)
{
    auto *l = bloccoFiscale(c.bloccoCassa, prefisso + QStringLiteral("BloccoCassa"));
    l->addWidget(didascalia(QStringLiteral("Cassa previdenziale")));
    c.sceltaCassa = sceltaCassa(prefisso + QStringLiteral("Cassa"), std::move(onScelta));
    l->addWidget(c.sceltaCassa);
    // Starts empty: the text depends on the fund and is set by aggiornaCampiFiscali.
    c.notaFondo = nota(QString());
    c.notaFondo->setObjectName(prefisso + QStringLiteral("NotaFondo"));
    l->addWidget(c.notaFondo);
    return l;
}

void aggiungiInterruttoriCassa(CampiFiscali &c, QVBoxLayout *l, const QString &prefisso, bool &altraTutela,
                               bool &riduzione35, const std::function<void()> &aggiorna)
{
    const InterruttoriCassa sw = interruttoriCassa(prefisso, altraTutela, riduzione35, aggiorna);
    c.altraTutela = sw.altraTutela;
    l->addWidget(sw.altraTutela);
    c.riduzione35 = sw.riduzione35;
    l->addWidget(sw.riduzione35);
}

QVBoxLayout *bloccoIva(CampiFiscali &c, const QString &prefisso, std::function<void(PeriodicitaIva)> onScelta)
{
    auto *l = bloccoFiscale(c.bloccoIva, prefisso + QStringLiteral("BloccoIva"));
    l->addWidget(didascalia(QStringLiteral("Liquidazione IVA")));
    l->addLayout(tesserePeriodo(prefisso, c.bloccoIva, c.tesserePeriodo, std::move(onScelta)));
    return l;
}

std::optional<CassaProfessionale> aggiornaCampiFiscali(const CampiFiscali &c, const StatoFiscale &s)
{
    const bool forfettario = s.tipoSoggetto == TipoSoggetto::forfettario;
    const bool societa = s.tipoSoggetto == TipoSoggetto::societa;
    segnaTessere(c.tessereTipo, s.tipoSoggetto);
    segnaTessere(c.tesserePeriodo, s.periodicitaIva);
    c.forfettario.blocco->setVisible(forfettario);
    c.bloccoSocieta->setVisible(societa);
    // An ordinario, for example, sees the pension and VAT blocks but neither the company nor the
    // forfettario one.
    c.bloccoCassa->setVisible(!societa);
    c.bloccoIva->setVisible(!forfettario);

    aggiornaForfettario(c.forfettario, s.voceImpostata, s.coeffKey, s.startup);
    c.sceltaForma->setValore(s.formaSocietaria);
    const RatesConfig &rates = RatesService::instance().config();
    c.sceltaCassa->setValore(voceCassaCorrente(rates, s.cassa, s.cassaProfessionaleId).chiave);

    std::optional<CassaProfessionale> fondo;
    // A fund id can still be in the state after another scheme was chosen, so it counts only under
    // cassaProfessionale.
    if (s.cassa == CassaInps::cassaProfessionale)
        fondo = rates.cassaProfessionale(s.cassaProfessionaleId);
    c.notaFondo->setVisible(fondo.has_value());
    if (fondo)
        c.notaFondo->setText(notaCassaProfessionale(*fondo));
    // The 24% is named only when no professional fund was found.
    c.altraTutela->setTitolo(fondo ? QStringLiteral("Pensionato o altra copertura (aliquota ridotta)")
                                   : QStringLiteral("Pensionato o altra copertura (24%)"));
    c.altraTutela->setAcceso(s.altraTutela);
    c.riduzione35->setAcceso(s.riduzione35);
    return fondo;
}

} // namespace profilo_ui
