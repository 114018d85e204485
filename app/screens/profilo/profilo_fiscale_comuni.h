#pragma once
// The fiscal fields the profile page's fiscal card and the first-run wizard
// draw alike: the widgets whose look follows the state, the blocks that
// hold them, their refresh, and the choices that write the state. Each page
// adds around them what only it has (dividers, birth date, rates, notes).
#include "models/parametri_fiscali.h"
#include "models/profilo_fiscale.h"
#include "screens/profilo/profilo_comuni.h"
#include "services/fisco/ateco_search.h"

#include <QLineEdit>
#include <QList>
#include <QSignalBlocker>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace profilo_ui {

struct CampiFiscali {
    Tessere<TipoSoggetto> tessereTipo;
    Tessere<PeriodicitaIva> tesserePeriodo;
    BloccoForfettario forfettario;
    QWidget *bloccoSocieta = nullptr;
    QWidget *bloccoCassa = nullptr;
    QWidget *bloccoIva = nullptr;
    VtScelta<QString> *sceltaForma = nullptr;
    VtScelta<QString> *sceltaCassa = nullptr;
    QLabel *notaFondo = nullptr;
    Interruttore *altraTutela = nullptr;
    Interruttore *riduzione35 = nullptr;
};

// What those fields show: the pages' own state of the same names.
struct StatoFiscale {
    TipoSoggetto tipoSoggetto;
    PeriodicitaIva periodicitaIva;
    std::optional<QString> voceImpostata;
    QString coeffKey;
    bool startup;
    QString formaSocietaria;
    CassaInps cassa;
    std::optional<QString> cassaProfessionaleId;
    bool altraTutela;
    bool riduzione35;
};

template <typename Pagina>
StatoFiscale statoFiscale(const Pagina &p)
{
    return {p.tipoSoggetto,    p.periodicitaIva, p.voceImpostata,        p.coeffKey,    p.startup,
            p.formaSocietaria, p.cassa,          p.cassaProfessionaleId, p.altraTutela, p.riduzione35};
}

// The legal-form block, named prefisso + "BloccoSocieta": the caption and
// drop-down of the form (a choice is written to forma, then aggiorna runs),
// then the caption of the name. Answers the block's column, where the page
// puts the name field and its note.
QVBoxLayout *bloccoSocieta(CampiFiscali &c, const QString &prefisso, QString &forma, std::function<void()> aggiorna);
// The pension block, named prefisso + "BloccoCassa": the caption, the
// drop-down and the note on the chosen professional fund. Answers its column.
QVBoxLayout *bloccoCassa(CampiFiscali &c, const QString &prefisso, std::function<void(QString)> onScelta);
// Adds the two pension switches to l.
void aggiungiInterruttoriCassa(CampiFiscali &c, QVBoxLayout *l, const QString &prefisso, bool &altraTutela,
                               bool &riduzione35, const std::function<void()> &aggiorna);
// The VAT-period block, named prefisso + "BloccoIva": the caption and the
// tiles. Answers its column.
QVBoxLayout *bloccoIva(CampiFiscali &c, const QString &prefisso, std::function<void(PeriodicitaIva)> onScelta);

// Shows s on the fields, all but whether the pension switches show (each
// page decides); answers the professional fund chosen, if any.
std::optional<CassaProfessionale> aggiornaCampiFiscali(const CampiFiscali &c, const StatoFiscale &s);

// The pension scheme of a key of vociCassa, on a page's state.
template <typename Pagina>
void prendiCassa(Pagina &p, const QString &chiave)
{
    const VoceCassa scelta = voceCassa(chiave);
    p.cassa = scelta.cassa;
    p.cassaProfessionaleId = scelta.cassaId;
}

// Takes a profession of the catalogue over on a page's state (group,
// pension scheme, code and label), and empties the search and its results;
// the page then redraws.
template <typename Pagina>
void prendiVoceAteco(Pagina &p, const AtecoVoce &voce)
{
    if (QWidget *f = p.focusWidget())
        f->clearFocus();
    p.coeffKey = voce.gruppo;
    p.cassa = voce.cassa;
    p.cassaProfessionaleId = voce.cassaProfessionaleId;
    p.codiceAteco = voce.codice;
    p.voceImpostata = voce.descrizione + QStringLiteral(" · ATECO ") + voce.codice;
    {
        const QSignalBlocker blocco(p.ricercaCtrl);
        p.ricercaCtrl->clear();
    }
    p.risultati.clear();
}

} // namespace profilo_ui
