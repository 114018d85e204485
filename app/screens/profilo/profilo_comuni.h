#pragma once
// Pieces the two profile pages share (the first-run wizard and the profile
// screen): texts, captions and fields as both draw them, the tiles of the
// regime and VAT-period selectors, the switch rows and the tappable rows,
// and the blocks of the fiscal card built alike on both (the flat-rate
// search, the legal form and pension scheme drop-downs and switches).
#include "models/profilo_fiscale.h"
#include "platform/testable.h"
#include "services/fisco/ateco_search.h"
#include "widgets/vt_toccabile.h"
#include "widgets/vt_ui.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class QWidget;
class VtBusyButton;

class FondoServiziTest;

namespace profilo_ui {

// The small caption over each block.
QLabel *didascalia(const QString &t);
// The heading row of a card of the profile page: the icon and the title.
void titoloCard(QVBoxLayout *l, const QString &icona, const QString &titolo);
// A field under its caption, as the narrow fields of a row stand.
QVBoxLayout *campoInColonna(const QString &etichetta, QLineEdit *campo);
// The small muted note under a field.
QLabel *nota(const QString &t);
// A column on w with no margins and the cards' spacing.
QVBoxLayout *colonna(QWidget *w);
// A line edit; with maiuscole what is typed is turned to capitals.
QLineEdit *campoTesto(const QString &nome, const QString &suggerimento, bool maiuscole = false);
QString soloCifre(const QString &s);

// One choice of a row of tiles: an icon over a label; the chosen one is
// drawn in the primary colour with bold text.
class Tessera : public VtToccabile {
public:
    Tessera(const QString &nomeIcona, const QString &etichetta, QWidget *parent = nullptr);
    void setScelta(bool si);
    bool scelta() const { return m_scelta; }
    QSize sizeHint() const override { return {110, height()}; }
    QSize minimumSizeHint() const override { return {70, height()}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_icona;
    bool m_scelta = false;
};

// A switch row: title and subtitle on the left, the switch on the right;
// a tap anywhere on the row runs the action (the row reflects the state
// it is given, it does not flip by itself).
class Interruttore : public QAbstractButton {
public:
    Interruttore(const QString &titolo, const QString &sottotitolo, std::function<void()> onTap,
                 QWidget *parent = nullptr);
    void setAcceso(bool si);
    void setTitolo(const QString &t);
    QString titolo() const;
    // An empty text hides the subtitle.
    void setSottotitolo(const QString &t, const QColor &colore);
    QString sottotitolo() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int w) const override;
    bool hasHeightForWidth() const override { return true; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    VT_TESTABLE(::FondoServiziTest);
    bool acceso() const { return m_acceso; }
    std::function<void()> m_onTap;
    QLabel *m_titolo = nullptr;
    QLabel *m_sottotitolo = nullptr;
    bool m_acceso = false;
};

// A tappable row that holds other widgets (a card's header, a search result).
class RigaTocco : public VtToccabile {
public:
    explicit RigaTocco(QWidget *parent = nullptr);
    void rendiTrasparenti();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int w) const override;

protected:
    void paintEvent(QPaintEvent *) override;
};

// Each tile of a selector with the value it picks.
template <typename T>
using Tessere = QList<std::pair<QAbstractButton *, T>>;

// The tiles of the three taxpayer kinds, named prefisso + "Tipo_" + the kind's key.
QWidget *selettoreTipo(const QString &prefisso, Tessere<TipoSoggetto> &tessere,
                       std::function<void(TipoSoggetto)> onScelta);
// The tiles of the two VAT periods, named prefisso + "IvaMensile" / "IvaTrimestrale".
QHBoxLayout *tesserePeriodo(const QString &prefisso, QWidget *parent, Tessere<PeriodicitaIva> &tessere,
                            std::function<void(PeriodicitaIva)> onScelta);

// Marks the tile of scelto as the chosen one.
template <typename T>
void segnaTessere(const Tessere<T> &tessere, T scelto)
{
    for (const auto &[t, valore] : tessere)
        static_cast<Tessera *>(t)->setScelta(valore == scelto);
}

// The flat-rate block: the profession search and its results, the profession
// taken over, the coefficient group and the start-up switch.
struct BloccoForfettario {
    QWidget *blocco = nullptr;
    QWidget *cornice = nullptr; // around the results; hidden while there are none
    QVBoxLayout *risultati = nullptr;
    QWidget *rigaVoce = nullptr;
    QLabel *voce = nullptr;
    VtScelta<QString> *coefficiente = nullptr;
    Interruttore *startup = nullptr;
};
// The group drop-down and the switch write coeffKey and startup (the
// page's own state, which outlives the block), then run aggiorna.
BloccoForfettario bloccoForfettario(const QString &prefisso, QLineEdit *ricerca, QString &coeffKey, bool &startup,
                                    std::function<void()> aggiorna);
void aggiornaForfettario(const BloccoForfettario &b, const std::optional<QString> &voceImpostata,
                         const QString &coeffKey, bool startup);
// Lists voci as tappable rows named nomeRiga: the description over the code and
// the coefficient, then " · " and coda(voce) when coda is given.
void mostraRisultati(const BloccoForfettario &b, const QString &nomeRiga, const QList<AtecoVoce> &voci,
                     const std::function<QString(const AtecoVoce &)> &coda,
                     const std::function<void(AtecoVoce)> &onScelta);

// The legal form drop-down; a choice is written to forma, then aggiorna runs.
VtScelta<QString> *sceltaForma(const QString &nome, QString &forma, std::function<void()> aggiorna);
// The pension scheme drop-down (keys of vociCassa).
VtScelta<QString> *sceltaCassa(const QString &nome, std::function<void(QString)> onScelta);
// The entry of vociCassa with that key; the first one for an unknown key.
VoceCassa voceCassa(const QString &chiave);

// The switches of the pension block: other cover (24%) and the 35% reduction;
// a tap flips the flag, then aggiorna runs.
struct InterruttoriCassa {
    Interruttore *altraTutela = nullptr;
    Interruttore *riduzione35 = nullptr;
};
InterruttoriCassa interruttoriCassa(const QString &prefisso, bool &altraTutela, bool &riduzione35,
                                    const std::function<void()> &aggiorna);

// The numbering and billing-profile pages read their data once built: the
// read starts from the event loop, not inside the constructor.
void caricaInCoda(QWidget *pagina, std::function<void()> carica);
// The wide filled save button at the foot of those pages.
VtBusyButton *bottoneSalva(const QString &testo, const QString &nome, QWidget *parent, std::function<void()> salva);

} // namespace profilo_ui
