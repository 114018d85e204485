// The fiscal profile card of the profile page: the regime selector, then the
// blocks of the chosen regime (profession search and group, company form
// and name, pension scheme, other income, VAT period), then the VAT number.
#include "screens/profilo_screen.h"

#include "screens/profilo_comuni.h"
#include "screens/profilo_setup_screen.h"
#include "services/rates_config.h"
#include "utils/numero_italiano.h"
#include "widgets/glass.h"
#include "widgets/vt_date_picker.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_ui.h"

#include "clock.h"
#include "spawn.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <tuple>

using namespace profilo_ui;

namespace {

QWidget *divisore()
{
    auto *d = new QWidget;
    d->setFixedHeight(1);
    d->setAutoFillBackground(false);
    d->setStyleSheet(QStringLiteral("background: %1;").arg(VtColors::css(VtColors::glassBorder())));
    return d;
}

QLabel *nota(const QString &t)
{
    return testo(t, vtFont(12), VtColors::textMut());
}

// The margins are zero because these columns nest: a block sits in the card's column and a
// sub-block in its block's, so a margin here would add up at each level. The outer padding is
// given once, to GlassCard.
QVBoxLayout *colonna(QWidget *w)
{
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    return l;
}

} // namespace

// Builds the card once with the blocks of all regimes in it and keeps the blocks in members, so
// that a change of regime can show or hide them without building them again; nothing is hidden at
// this point. The builders place or read ricercaCtrl, ragioneSocialeCtrl, altriRedditiCtrl and
// pIvaCtrl without creating them, so those fields must exist before this runs.
QWidget *ProfiloScreen::_cardFiscale()
{
    auto *dentro = new QWidget;
    auto *l = colonna(dentro);
    m_fasciaVisura = new VtFascia(vtIcon(QStringLiteral("document_scanner"), VtColors::accent()), QString(),
                                  VtColors::accent());
    m_fasciaVisura->setObjectName(QStringLiteral("profiloModificheVisura"));
    // It quotes what the certificate read.
    if (auto *t = m_fasciaVisura->findChild<QLabel *>(QStringLiteral("vtFasciaTesto")))
        t->setTextFormat(Qt::PlainText);
    l->addWidget(m_fasciaVisura);
    l->addWidget(didascalia(QStringLiteral("Tipo soggetto")));
    l->addWidget(_tipoSelector());
    l->addWidget(divisore());
    m_bloccoForfettario = _bloccoForfettario();
    l->addWidget(m_bloccoForfettario);
    m_bloccoSocieta = _bloccoSocieta();
    l->addWidget(m_bloccoSocieta);
    m_bloccoCassa = _bloccoCassa();
    l->addWidget(m_bloccoCassa);
    m_bloccoIva = _periodicitaSelector();
    l->addWidget(m_bloccoIva);
    l->addWidget(didascalia(QStringLiteral("Partita IVA")));
    l->addWidget(pIvaCtrl);
    auto *card = new GlassCard(dentro, QMargins(18, 16, 18, 18));
    card->setObjectName(QStringLiteral("profiloCardFiscale"));
    return card;
}

QWidget *ProfiloScreen::_tipoSelector()
{
    auto *riga = new QWidget;
    auto *l = new QHBoxLayout(riga);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    const QList<std::tuple<TipoSoggetto, QString, QString>> tipi{
        {TipoSoggetto::forfettario, QStringLiteral("person"), QStringLiteral("Forfettario")},
        {TipoSoggetto::ordinario, QStringLiteral("description"), QStringLiteral("Ordinario")},
        {TipoSoggetto::societa, QStringLiteral("business"), QStringLiteral("Società")},
    };
    for (const auto &[tipo, nomeIcona, etichetta] : tipi) {
        auto *t = new Tessera(nomeIcona, etichetta, riga);
        t->setObjectName(QStringLiteral("profiloTipo_") + TipoSoggettoX::key(tipo));
        // A plain copy for the lambda: before C++20 a structured binding cannot be captured. The
        // copy also outlives the local list.
        const TipoSoggetto scelto = tipo;
        connect(t, &QAbstractButton::clicked, this, [this, scelto] { scegliTipo(scelto); });
        l->addWidget(t);
        // Pairs the tile with its regime, so the chosen one can be found later by comparing
        // values. The pointer is stored as the base class, so calling setScelta on it takes a cast
        // back to Tessera. The list is only appended to, so this builder is meant to run once per
        // screen.
        m_tessereTipo << std::make_pair(static_cast<QAbstractButton *>(t), tipo);
    }
    return riga;
}

QWidget *ProfiloScreen::_bloccoForfettario()
{
    auto *blocco = new QWidget;
    blocco->setObjectName(QStringLiteral("profiloBloccoForfettario"));
    auto *l = colonna(blocco);
    l->addWidget(didascalia(QStringLiteral("Cerca la tua professione")));
    l->addWidget(ricercaCtrl);

    m_risultatiCornice = new QWidget(blocco);
    m_risultatiCornice->setObjectName(QStringLiteral("profiloRisultati"));
    // The rule names the frame by its object name; a bare border rule would be inherited by the
    // result rows and labels inside it and draw a box around each of them. Renaming the object
    // means changing the selector too.
    m_risultatiCornice->setStyleSheet(QStringLiteral("#profiloRisultati { border: 1px solid %1; border-radius: 12px; }")
                                          .arg(VtColors::css(VtColors::glassBorder())));
    m_risultati = new QVBoxLayout(m_risultatiCornice);
    m_risultati->setContentsMargins(6, 6, 6, 6);
    m_risultati->setSpacing(2);
    // Starts hidden because an empty frame would still show its border; aggiornaRisultati shows it
    // when there are rows.
    m_risultatiCornice->hide();
    l->addWidget(m_risultatiCornice);

    m_rigaVoceImpostata = new QWidget(blocco);
    auto *vl = new QHBoxLayout(m_rigaVoceImpostata);
    vl->setContentsMargins(0, 0, 0, 0);
    vl->setSpacing(8);
    vl->addWidget(icona(QStringLiteral("check_circle"), 18, VtColors::accent()), 0, Qt::AlignTop);
    m_voceImpostata = testo(QString(), vtFont(13, 600), VtColors::accent());
    m_voceImpostata->setObjectName(QStringLiteral("profiloVoceImpostata"));
    vl->addWidget(m_voceImpostata, 1);
    l->addWidget(m_rigaVoceImpostata);

    l->addWidget(didascalia(QStringLiteral("Attività / coefficiente")));
    const auto &gruppi = ProfiloSetupScreen::gruppiCoefficiente();
    std::vector<std::pair<QString, QString>> voci(gruppi.begin(), gruppi.end());
    // The first pair member is the key that ends up in coeffKey, the second is the text shown. The
    // callback stores the key before aggiorna() runs, so the refresh already works on the new
    // choice.
    auto *coeff = new VtScelta<QString>(coeffKey, voci, [this](QString k) {
        coeffKey = k;
        aggiorna();
    });
    coeff->setObjectName(QStringLiteral("profiloCoefficiente"));
    m_sceltaCoeff = coeff;
    l->addWidget(coeff);

    auto *sw = new Interruttore(QStringLiteral("Nuova attività (imposta 5%)"),
                                QStringLiteral("Primi 5 anni, se hai i requisiti"), [this] {
                                    // The row does not flip by itself: the callback changes the
                                    // field, and the picture follows when setAcceso is called with
                                    // it. Keeping the field as the one source of truth means a
                                    // value set by code and a tap by the user end in the same
                                    // display. The other switches of this card work the same way.
                                    startup = !startup;
                                    aggiorna();
                                });
    sw->setObjectName(QStringLiteral("profiloStartup"));
    m_startup = sw;
    l->addWidget(sw);
    return blocco;
}

QWidget *ProfiloScreen::_bloccoSocieta()
{
    auto *blocco = new QWidget;
    blocco->setObjectName(QStringLiteral("profiloBloccoSocieta"));
    auto *l = colonna(blocco);
    l->addWidget(didascalia(QStringLiteral("Forma societaria")));
    auto *forma = new VtScelta<QString>(formaSocietaria,
                                        {{QStringLiteral("SRL"), QStringLiteral("SRL")},
                                         {QStringLiteral("SRLS"), QStringLiteral("SRLS")},
                                         {QStringLiteral("SNC"), QStringLiteral("SNC")},
                                         {QStringLiteral("SAS"), QStringLiteral("SAS")},
                                         {QStringLiteral("altro"), QStringLiteral("Altra società")}},
                                        [this](QString k) {
                                            formaSocietaria = k;
                                            aggiorna();
                                        });
    forma->setObjectName(QStringLiteral("profiloFormaSocietaria"));
    m_sceltaForma = forma;
    l->addWidget(forma);
    l->addWidget(didascalia(QStringLiteral("Ragione sociale")));
    auto *ragione = new QLineEdit;
    ragione->setObjectName(QStringLiteral("profiloRagioneSocieta"));
    ragione->setPlaceholderText(QStringLiteral("Es. Rossi Impianti SRL"));
    // Filled before the connections below exist, so copying the initial name triggers neither of
    // them.
    ragione->setText(ragioneSocialeCtrl->text());
    // The issuer card shows the same name (one text, two fields): typing in
    // either updates the other.
    connect(ragione, &QLineEdit::textEdited, ragioneSocialeCtrl, [this](const QString &t) {
        // Only typing gets here, since textEdited is not emitted by setText. That breaks the
        // circle: the other field's textChanged may set this one, but that never comes back.
        ragioneSocialeCtrl->setText(t);
    });
    connect(ragioneSocialeCtrl, &QLineEdit::textChanged, ragione, [ragione](const QString &t) {
        // After a keystroke in this field the other one echoes the same text. Setting it again
        // would send the cursor to the end, so a correction in the middle of the name would jump
        // away after one letter; equal text is therefore left alone.
        if (ragione->text() != t)
            ragione->setText(t);
    });
    l->addWidget(ragione);
    l->addWidget(nota(QStringLiteral("Le società di capitali non vanno in forfettario: Vantoro stima IRES 24% + IRAP "
                                     "~3,9% sull’utile. Inserisci ricavi e costi nel Salvadanaio.")));
    return blocco;
}

// Holds the pension parts of the card and, last, the other income of the ordinary regime.
// Everything that depends on the chosen fund (notes, birth date, rates, switches) is created here
// with empty or neutral content and kept in members, because which fund applies can change after
// the card is built.
QWidget *ProfiloScreen::_bloccoCassa()
{
    auto *blocco = new QWidget;
    blocco->setObjectName(QStringLiteral("profiloBloccoCassa"));
    auto *l = colonna(blocco);
    // Right after the regime selector (ordinario) its divider would double the card's.
    auto *div = divisore();
    div->setObjectName(QStringLiteral("profiloDivisoreCassa"));
    l->addWidget(div);
    l->addWidget(didascalia(QStringLiteral("Cassa previdenziale")));
    std::vector<std::pair<QString, QString>> voci;
    for (const VoceCassa &v : vociCassa(RatesService::instance().config()))
        voci.emplace_back(v.chiave, v.etichetta);
    // Built with an empty key, so no fund is chosen by the constructor call. The keys come from
    // vociCassa, and scegliCassa looks the picked key up in that same list; it is the key, not the
    // label, that links the two.
    auto *scelta = new VtScelta<QString>(QString(), voci, [this](QString k) { scegliCassa(k); });
    scelta->setObjectName(QStringLiteral("profiloCassa"));
    m_sceltaCassa = scelta;
    l->addWidget(scelta);
    m_notaFondo = nota(QString());
    m_notaFondo->setObjectName(QStringLiteral("profiloNotaFondo"));
    l->addWidget(m_notaFondo);

    // Birth date, for a fund whose exempt income depends on age.
    m_bloccoNascita = new QWidget(blocco);
    m_bloccoNascita->setObjectName(QStringLiteral("profiloBloccoNascita"));
    auto *nl = colonna(m_bloccoNascita);
    nl->addWidget(didascalia(QStringLiteral("Data di nascita")));
    m_dataNascita = new QPushButton;
    m_dataNascita->setObjectName(QStringLiteral("profiloDataNascita"));
    m_dataNascita->setIcon(vtIcon(QStringLiteral("cake"), VtColors::textDim()));
    m_dataNascita->setCursor(Qt::PointingHandCursor);
    // The muted colour applies while the button's dynamic property vuota is true. Qt does not
    // evaluate such a selector again when the property changes, so the code that changes it must
    // also have the style polished anew.
    m_dataNascita->setStyleSheet(
        QStringLiteral("QPushButton { text-align: left; padding: 10px 14px; border: 1px solid %1; border-radius: 12px; "
                       "background: %2; color: white; } QPushButton[vuota=\"true\"] { color: %3; }")
            .arg(VtColors::css(VtColors::glassBorder()), VtColors::css(VtColors::white(0.05)),
                 VtColors::css(VtColors::textMut())));
    QPointer<ProfiloScreen> self(this);
    connect(m_dataNascita, &QPushButton::clicked, this, [self] {
        // The slot only starts the coroutine and returns to the event loop; the date arrives
        // later, inside _scegliDataNascita.
        if (self)
            spawn(self->_scegliDataNascita(), QStringLiteral("[profilo]"));
    });
    nl->addWidget(m_dataNascita);
    m_notaFranchigia = nota(QString());
    m_notaFranchigia->setObjectName(QStringLiteral("profiloNotaFranchigia"));
    nl->addWidget(m_notaFranchigia);
    l->addWidget(m_bloccoNascita);

    // Rate choice of a fund with two or more rates.
    m_bloccoAliquota = new QWidget(blocco);
    m_bloccoAliquota->setObjectName(QStringLiteral("profiloBloccoAliquota"));
    auto *al = colonna(m_bloccoAliquota);
    al->addWidget(didascalia(QStringLiteral("Aliquota")));
    auto *segnaposto = new QWidget;
    al->addWidget(segnaposto);
    m_sceltaAliquota = nullptr;
    m_chiSpetta = nota(QString());
    m_chiSpetta->setObjectName(QStringLiteral("profiloChiSpetta"));
    al->addWidget(m_chiSpetta);
    auto *avviso = new VtFascia(vtIcon(QStringLiteral("info"), VtColors::amber()), kAvvisoRidotta, VtColors::amber());
    avviso->setObjectName(QStringLiteral("profiloAvvisoAliquota"));
    m_avvisoAliquota = avviso;
    al->addWidget(avviso);
    l->addWidget(m_bloccoAliquota);
    {
        // The first refresh puts the drop-down in the placeholder's place.
        std::vector<std::pair<QString, QString>> nessuna;
        // An empty drop-down with no entries and no callback holds the place, so m_sceltaAliquota
        // points to a real widget from the start. The rates can only be listed once a fund is
        // known.
        auto *vuota = new VtScelta<QString>(QString(), nessuna, {});
        vuota->setObjectName(QStringLiteral("profiloAliquota"));
        al->replaceWidget(segnaposto, vuota);
        delete segnaposto;
        m_sceltaAliquota = vuota;
        m_chiaveAliquote = QStringLiteral("\x01"); // no fund yet
    }

    auto *tutela = new Interruttore(QStringLiteral("Pensionato o altra copertura (24%)"), QString(), [this] {
        // This field has two writers: the tap here, and scegliAliquota, which sets it again from
        // the rate picked. The later of the two wins.
        altraTutela = !altraTutela;
        aggiorna();
    });
    tutela->setObjectName(QStringLiteral("profiloAltraTutela"));
    m_altraTutela = tutela;
    l->addWidget(tutela);
    auto *riduzione = new Interruttore(QStringLiteral("Riduzione contributiva 35%"), QString(), [this] {
        riduzione35 = !riduzione35;
        aggiorna();
    });
    riduzione->setObjectName(QStringLiteral("profiloRiduzione35"));
    m_riduzione35 = riduzione;
    l->addWidget(riduzione);

    // Ordinario: the other income.
    m_bloccoOrdinario = new QWidget(blocco);
    m_bloccoOrdinario->setObjectName(QStringLiteral("profiloBloccoOrdinario"));
    auto *ol = colonna(m_bloccoOrdinario);
    ol->addWidget(nota(QStringLiteral("Regime ordinario: stimo IRPEF a scaglioni + addizionali + contributi sull’utile. "
                                      "L’IVA è a parte. Inserisci ricavi e costi nel Salvadanaio.")));
    ol->addWidget(didascalia(QStringLiteral("Altri redditi già tassati (annui)")));
    auto *riga = new QHBoxLayout;
    riga->setSpacing(6);
    riga->addWidget(testo(QStringLiteral("€ "), vtFont(14, 600), VtColors::textDim()));
    riga->addWidget(altriRedditiCtrl, 1);
    ol->addLayout(riga);
    // The text is fixed and the label is kept in a member to be shown on demand. The case it
    // describes is the one where _altriRedditiVal returns no value; an empty field is not an error
    // there, it counts as zero.
    m_erroreAltriRedditi = testo(QStringLiteral("Importo non valido: scrivi ad esempio 52.000 o 52000,50."),
                                 vtFont(12, 600), VtColors::error());
    m_erroreAltriRedditi->setObjectName(QStringLiteral("profiloErroreAltriRedditi"));
    ol->addWidget(m_erroreAltriRedditi);
    ol->addWidget(nota(QStringLiteral("Stipendio da dipendente, pensione o affitti: l’IRPEF è a scaglioni, quindi serve a "
                                      "capire in quale scaglione cade il reddito della tua partita IVA. Non entra negli "
                                      "importi: quelli restano la sola quota di libera professione. Lascialo vuoto se "
                                      "la partita IVA è il tuo unico reddito.")));
    l->addWidget(m_bloccoOrdinario);
    return blocco;
}

QWidget *ProfiloScreen::_periodicitaSelector()
{
    auto *blocco = new QWidget;
    blocco->setObjectName(QStringLiteral("profiloBloccoIva"));
    auto *l = colonna(blocco);
    l->addWidget(divisore());
    l->addWidget(didascalia(QStringLiteral("Liquidazione IVA")));
    auto *riga = new QHBoxLayout;
    riga->setSpacing(10);
    for (const auto &[periodo, etichetta] : {std::pair{PeriodicitaIva::mensile, QStringLiteral("Mensile")},
                                             std::pair{PeriodicitaIva::trimestrale, QStringLiteral("Trimestrale")}}) {
        // With no icon name the tile takes its low form, 46 px high with the label centred,
        // instead of the 72 px of the regime tiles.
        auto *t = new Tessera(QString(), etichetta, blocco);
        t->setObjectName(periodo == PeriodicitaIva::mensile ? QStringLiteral("profiloIvaMensile")
                                                            : QStringLiteral("profiloIvaTrimestrale"));
        // Copied for the same reason as in _tipoSelector: the lambda needs an ordinary variable to
        // capture.
        const PeriodicitaIva p = periodo;
        connect(t, &QAbstractButton::clicked, this, [this, p] { scegliPeriodicita(p); });
        riga->addWidget(t);
        m_tesserePeriodo << std::make_pair(static_cast<QAbstractButton *>(t), periodo);
    }
    l->addLayout(riga);
    l->addWidget(nota(QStringLiteral("Mensile: versi entro il 16 del mese dopo. Trimestrale: 16/05, 20/08, 16/11 e saldo "
                                     "annuale.")));
    auto *opzione = new Interruttore(QStringLiteral("Trimestrale per opzione"),
                                     QStringLiteral("Se hai scelto la liquidazione trimestrale (e non ci sei per volume "
                                                    "d’affari) sul versamento si applica la maggiorazione dell’1 per "
                                                    "cento."),
                                     [this] {
                                         // Kept apart from periodicitaIva: choosing a period
                                         // through scegliPeriodicita leaves this flag as it was.
                                         ivaTrimestralePerOpzione = !ivaTrimestralePerOpzione;
                                         aggiorna();
                                     });
    opzione->setObjectName(QStringLiteral("profiloIvaPerOpzione"));
    m_perOpzione = opzione;
    l->addWidget(opzione);
    return blocco;
}

// Rebuilds the result rows from the list risultati, which the caller must have updated first. The
// old rows are all removed and new ones made, so no pointer to a row may be kept across a call. An
// empty list leaves no rows and hides the frame.
void ProfiloScreen::aggiornaRisultati()
{
    while (QLayoutItem *item = m_risultati->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // A tap on a row leads through _pickVoce back to here, so the row being removed may be
            // the one whose clicked signal is still running. Deleting it at once would destroy the
            // sender and the lambda with its captured entry; deleteLater waits for the event loop.
            // Hiding and unparenting take it off the page immediately meanwhile.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // Deleting the layout item does not delete the widget it held, which is why the widget is
        // dealt with separately above.
        delete item;
    }
    const RatesConfig &rates = RatesService::instance().config();
    for (const AtecoVoce &v : std::as_const(risultati)) {
        auto *riga = new RigaTocco;
        riga->setObjectName(QStringLiteral("profiloRisultato"));
        riga->setProperty("codice", v.codice);
        auto *rl = new QHBoxLayout(riga);
        rl->setContentsMargins(10, 6, 10, 6);
        rl->setSpacing(10);
        auto *testi = new QVBoxLayout;
        testi->setSpacing(1);
        testi->addWidget(testo(v.descrizione, vtFont(13.5, 600), Qt::white));
        // Stays 0, shown as 0%, when the entry's group is not among the configured coefficients.
        double coeff = 0;
        for (const auto &[k, valore] : rates.coefficienti)
            if (k == v.gruppo)
                coeff = valore;
        // Rounded, not cut: in binary floating point 0.29 * 100 is slightly under 29, and a bare
        // int() would show 28.
        const int pct = int(std::lround(coeff * 100));
        testi->addWidget(testo(QStringLiteral("ATECO ") + v.codice + QStringLiteral(" · coeff. ") + QString::number(pct) +
                                   QStringLiteral("% · ") + _cassaLabel(v.cassa, v.cassaProfessionaleId),
                               vtFont(12), VtColors::textMut()));
        rl->addLayout(testi, 1);
        rl->addWidget(icona(QStringLiteral("add_circle_outline"), 20, VtColors::primary()), 0, Qt::AlignVCenter);
        // Has to follow the two add calls above: the labels in testi have no parent until that
        // layout joins the row's, so an earlier call would miss them and they would take the taps
        // meant for the row.
        riga->rendiTrasparenti();
        // The lambda keeps its own copy. A reference would point into risultati, which _pickVoce
        // empties while handling the tap and a new search replaces.
        const AtecoVoce voce = v;
        connect(riga, &QAbstractButton::clicked, this, [this, voce] { _pickVoce(voce); });
        m_risultati->addWidget(riga);
    }
    m_risultatiCornice->setVisible(!risultati.isEmpty());
    emit cambiato();
}

// ---------------------------------------------------------------- choices

void ProfiloScreen::scegliTipo(TipoSoggetto tipo)
{
    // Only the regime is written here. The coefficient, fund, company form and VAT period keep
    // their values, so trying another regime does not by itself discard them.
    tipoSoggetto = tipo;
    aggiorna();
}

void ProfiloScreen::scegliPeriodicita(PeriodicitaIva periodicita)
{
    periodicitaIva = periodicita;
    aggiorna();
}

void ProfiloScreen::scegliCassa(const QString &chiave)
{
    const QList<VoceCassa> voci = vociCassa(RatesService::instance().config());
    // A key that is not in the list falls back to the first entry, and an empty list to a default
    // VoceCassa, so the three fields below are set in every case, even if a saved key has left the
    // configuration.
    VoceCassa scelta = voci.isEmpty() ? VoceCassa{} : voci.first();
    for (const VoceCassa &v : voci)
        if (v.chiave == chiave) {
            scelta = v;
            break;
        }
    cassa = scelta.cassa;
    cassaProfessionaleId = scelta.cassaId;
    // A rate id has meaning only within its fund, so the old one is dropped with the old fund.
    aliquotaCassaId.reset();
    aggiorna();
}

// Stores the rate and derives altraTutela from it: true only when the id is found in the current
// professional fund and that rate is marked daRichiedere. With another kind of scheme, an unknown
// fund or an unknown id there is no rate to look at, and the flag becomes false.
void ProfiloScreen::scegliAliquota(const QString &id)
{
    aliquotaCassaId = id;
    std::optional<CassaProfessionale> fondo;
    if (cassa == CassaInps::cassaProfessionale)
        fondo = RatesService::instance().config().cassaProfessionale(cassaProfessionaleId);
    const std::optional<AliquotaCassa> a = fondo ? fondo->aliquotaPerId(id) : std::nullopt;
    altraTutela = a && a->daRichiedere;
    aggiorna();
}

void ProfiloScreen::_onSearch(const QString &testo)
{
    // The list is replaced before the rows are rebuilt, because aggiornaRisultati reads it and
    // takes no argument.
    risultati = cercaAteco(testo);
    aggiornaRisultati();
}

// Applies a search result in one go: coefficient group, scheme, fund and ATECO code are taken from
// the same entry so that they agree, and the confirmation text is composed from it. The rate is
// reset as in scegliCassa. Then the search is closed, and aggiorna() comes last, when all the
// fields are in place.
void ProfiloScreen::_pickVoce(const AtecoVoce &voce)
{
    if (QWidget *f = focusWidget())
        f->clearFocus();
    coeffKey = voce.gruppo;
    cassa = voce.cassa;
    cassaProfessionaleId = voce.cassaProfessionaleId;
    aliquotaCassaId.reset();
    codiceAteco = voce.codice;
    voceImpostata = voce.descrizione + QStringLiteral(" · ATECO ") + voce.codice;
    {
        // clear() would emit textChanged, and whoever listens to the field would take it for a
        // search by the user. With the signals held back nothing else empties the results, so the
        // list is cleared and redrawn by hand below. The blocker ends with this scope, and later
        // typing is heard again.
        const QSignalBlocker blocco(ricercaCtrl);
        ricercaCtrl->clear();
    }
    risultati.clear();
    aggiornaRisultati();
    aggiorna();
}

QString ProfiloScreen::_cassaLabel(CassaInps cassa, const std::optional<QString> &cassaId)
{
    // There is no default branch, so a compiler can warn when a new scheme is added to the enum.
    // Only cassaProfessionale goes on to the lookup by id; a fund not found there gets the generic
    // name.
    switch (cassa) {
    case CassaInps::gestioneSeparata:
        return QStringLiteral("Gestione Separata");
    case CassaInps::artigiani:
        return QStringLiteral("Artigiani");
    case CassaInps::commercianti:
        return QStringLiteral("Commercianti");
    case CassaInps::cassaProfessionale:
        break;
    }
    const auto fondo = RatesService::instance().config().cassaProfessionale(cassaId);
    return fondo ? fondo->nome : QStringLiteral("Cassa professionale");
}

// Tells three cases apart: an empty field, or one with just the euro sign, is 0; text that is not
// a number gives nullopt; a number is returned, with negatives raised to 0, so -300 counts as 0.
// Callers must check for nullopt before using the value, or a typing mistake would pass for no
// other income.
std::optional<double> ProfiloScreen::_altriRedditiVal() const
{
    QString t = altriRedditiCtrl->text().trimmed();
    t.remove(QStringLiteral("€"));
    if (t.trimmed().isEmpty())
        return 0.0;
    const std::optional<double> v = NumeroItaliano::leggi(t);
    if (!v)
        return std::nullopt;
    return *v > 0 ? *v : 0.0;
}

QCoro::Task<void> ProfiloScreen::_scegliDataNascita()
{
    // The screen may be destroyed while the picker is open. The coroutine then resumes with a
    // dangling this, so self is tested after the co_await before a member is touched.
    QPointer<ProfiloScreen> self(this);
    const QDate oggi = Clock::instance().today();
    const QDate iniziale = dataNascita.value_or(oggi.addYears(-40));
    // The limits are whole years: with today in 2025 they run from 1 January 1925 to 31 December
    // 2009, so someone who turns 16 later this year can still be entered. Without a stored date
    // the picker opens 40 years back.
    const QDate primo(oggi.year() - 100, 1, 1);
    const QDate ultimo(oggi.year() - 16, 12, 31);
    const std::optional<QDate> scelta = co_await vtScegliData(this, iniziale, primo, ultimo,
                                                              QStringLiteral("La tua data di nascita"),
                                                              QStringLiteral("Data di nascita"));
    // No date means none was chosen, and the stored one stays as it was.
    if (!self || !scelta)
        co_return;
    dataNascita = *scelta;
    aggiorna();
}
