// The fiscal profile card of the profile page: the regime selector, then the
// blocks of the chosen regime (profession search and group, company form
// and name, pension scheme, other income, VAT period), then the VAT number.
#include "screens/profilo/profilo_screen.h"

#include "screens/profilo/profilo_comuni.h"
#include "screens/profilo/profilo_fiscale_comuni.h"
#include "screens/profilo/profilo_setup_screen.h"
#include "services/fisco/rates_config.h"
#include "utils/numero_italiano.h"
#include "widgets/glass.h"
#include "widgets/vt_date_picker.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_ui.h"

#include "clock.h"
#include "spawn.h"
#include "utils/log_categorie.h"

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

// A one-pixel line. The background comes from the style sheet, so the palette fill is switched
// off.
QWidget *divisoreProfiloFiscale()
{
    auto *d = new QWidget;
    d->setFixedHeight(1);
    d->setAutoFillBackground(false);
    d->setStyleSheet(QStringLiteral("background: %1;").arg(VtColors::css(VtColors::glassBorder())));
    return d;
}

} // namespace

// The order of the calls is the order on screen. The blocks for the different regimes are all
// built here, whatever regime is chosen, so changing it later needs no rebuilding of the card.
QWidget *ProfiloScreen::_cardFiscale()
{
    auto *dentro = new QWidget;
    auto *l = colonna(dentro);
    m_fasciaVisura =
        new VtFascia(vtIcon(QStringLiteral("document_scanner"), VtColors::accent()), QString(), VtColors::accent());
    m_fasciaVisura->setObjectName(QStringLiteral("profiloModificheVisura"));
    // It quotes what the certificate read.
    if (auto *t = m_fasciaVisura->findChild<QLabel *>(QStringLiteral("vtFasciaTesto")))
        t->setTextFormat(Qt::PlainText);
    l->addWidget(m_fasciaVisura);
    l->addWidget(didascalia(QStringLiteral("Tipo soggetto")));
    l->addWidget(_tipoSelector());
    l->addWidget(divisoreProfiloFiscale());
    l->addWidget(_bloccoForfettario());
    l->addWidget(_bloccoSocieta());
    l->addWidget(_bloccoCassa());
    l->addWidget(_periodicitaSelector());
    l->addWidget(didascalia(QStringLiteral("Partita IVA")));
    l->addWidget(pIvaCtrl);
    auto *card = new GlassCard(dentro, QMargins(18, 16, 18, 18));
    card->setObjectName(QStringLiteral("profiloCardFiscale"));
    return card;
}

QWidget *ProfiloScreen::_tipoSelector()
{
    return selettoreTipo(QStringLiteral("profilo"), m_campi.tessereTipo,
                         [this](TipoSoggetto tipo) { scegliTipo(tipo); });
}

// The returned struct is kept whole, not just its widget: aggiornaRisultati later hands the same
// struct to mostraRisultati to fill in the search results.
QWidget *ProfiloScreen::_bloccoForfettario()
{
    m_campi.forfettario =
        bloccoForfettario(QStringLiteral("profilo"), ricercaCtrl, coeffKey, startup, [this] { aggiorna(); });
    return m_campi.forfettario.blocco;
}

QWidget *ProfiloScreen::_bloccoSocieta()
{
    auto *l = bloccoSocieta(m_campi, QStringLiteral("profilo"), formaSocietaria, [this] { aggiorna(); });
    auto *ragione = new QLineEdit;
    ragione->setObjectName(QStringLiteral("profiloRagioneSocieta"));
    ragione->setPlaceholderText(QStringLiteral("Es. Rossi Impianti SRL"));
    // The starting text is copied before the two connections exist, so building the block does not
    // send a change back to the issuer card.
    ragione->setText(ragioneSocialeCtrl->text());
    // The issuer card shows the same name (one text, two fields): typing in
    // either updates the other.
    connect(ragione, &QLineEdit::textEdited, ragioneSocialeCtrl,
            [this](const QString &t) { ragioneSocialeCtrl->setText(t); });
    // The two directions use different signals on purpose. textEdited fires only for the user's
    // typing, so the setText here does not echo back. The comparison matters when the typing began
    // in this field: setting the same text again would throw the cursor to the end, and a
    // correction in the middle of a name would jump after one letter.
    connect(ragioneSocialeCtrl, &QLineEdit::textChanged, ragione, [ragione](const QString &t) {
        if (ragione->text() != t)
            ragione->setText(t);
    });
    l->addWidget(ragione);
    l->addWidget(nota(QStringLiteral("Le società di capitali non vanno in forfettario: Vantoro stima IRES 24% + IRAP "
                                     "~3,9% sull’utile. Inserisci ricavi e costi nel Salvadanaio.")));
    return m_campi.bloccoSocieta;
}

// Extends the block that bloccoCassa builds with the parts only this page has. The column order
// follows the calls: divider, birth date, rate choice, switches, other income. Each optional part
// has its own container widget, so it can be shown or hidden as a unit together with its caption.
QWidget *ProfiloScreen::_bloccoCassa()
{
    auto *l = bloccoCassa(m_campi, QStringLiteral("profilo"), [this](QString k) { scegliCassa(k); });
    QWidget *blocco = m_campi.bloccoCassa;
    // Right after the regime selector (ordinario) its divider would double the card's.
    auto *div = divisoreProfiloFiscale();
    div->setObjectName(QStringLiteral("profiloDivisoreCassa"));
    // Index 0 puts the divider ahead of whatever bloccoCassa has already placed in the layout. The
    // object name lets it be found and hidden on its own.
    l->insertWidget(0, div);

    // Birth date, for a fund whose exempt income depends on age.
    m_bloccoNascita = new QWidget(blocco);
    m_bloccoNascita->setObjectName(QStringLiteral("profiloBloccoNascita"));
    auto *nl = colonna(m_bloccoNascita);
    nl->addWidget(didascalia(QStringLiteral("Data di nascita")));
    m_dataNascita = new QPushButton;
    m_dataNascita->setObjectName(QStringLiteral("profiloDataNascita"));
    m_dataNascita->setIcon(vtIcon(QStringLiteral("cake"), VtColors::textDim()));
    m_dataNascita->setCursor(Qt::PointingHandCursor);
    // The dimmer colour applies while the dynamic property vuota is "true". Qt does not
    // re-evaluate such a selector by itself, so code that changes the property must also repolish
    // the button.
    m_dataNascita->setStyleSheet(
        QStringLiteral("QPushButton { text-align: left; padding: 10px 14px; border: 1px solid %1; border-radius: 12px; "
                       "background: %2; color: white; } QPushButton[vuota=\"true\"] { color: %3; }")
            .arg(VtColors::css(VtColors::glassBorder()), VtColors::css(VtColors::white(0.05)),
                 VtColors::css(VtColors::textMut())));
    QPointer<ProfiloScreen> self(this);
    connect(m_dataNascita, &QPushButton::clicked, this, [self] {
        if (self)
            spawn(self->_scegliDataNascita(), lcProfilo());
    });
    nl->addWidget(m_dataNascita);
    // Created without text, because the wording depends on the fund, which can change after the
    // card is built.
    m_notaFranchigia = nota(QString());
    m_notaFranchigia->setObjectName(QStringLiteral("profiloNotaFranchigia"));
    nl->addWidget(m_notaFranchigia);
    l->addWidget(m_bloccoNascita);

    // Rate choice of a fund with two or more rates.
    m_bloccoAliquota = new QWidget(blocco);
    m_bloccoAliquota->setObjectName(QStringLiteral("profiloBloccoAliquota"));
    auto *al = colonna(m_bloccoAliquota);
    al->addWidget(didascalia(QStringLiteral("Aliquota")));
    // Holds the position between the caption and the note until the drop-down is created further
    // down. Adding the drop-down with addWidget at that point would put it under the warning strip
    // instead.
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
        auto *vuota = new VtScelta<QString>(QString(), nessuna, {});
        vuota->setObjectName(QStringLiteral("profiloAliquota"));
        al->replaceWidget(segnaposto, vuota);
        delete segnaposto;
        m_sceltaAliquota = vuota;
        m_chiaveAliquote = QStringLiteral("\x01"); // no fund yet
    }

    aggiungiInterruttoriCassa(m_campi, l, QStringLiteral("profilo"), altraTutela, riduzione35, [this] { aggiorna(); });

    // Ordinario: the other income.
    m_bloccoOrdinario = new QWidget(blocco);
    m_bloccoOrdinario->setObjectName(QStringLiteral("profiloBloccoOrdinario"));
    auto *ol = colonna(m_bloccoOrdinario);
    ol->addWidget(
        nota(QStringLiteral("Regime ordinario: stimo IRPEF a scaglioni + addizionali + contributi sull’utile. "
                            "L’IVA è a parte. Inserisci ricavi e costi nel Salvadanaio.")));
    ol->addWidget(didascalia(QStringLiteral("Altri redditi già tassati (annui)")));
    auto *riga = new QHBoxLayout;
    riga->setSpacing(6);
    riga->addWidget(vtTesto(QStringLiteral("€ "), vtFont(14, 600), VtColors::textDim()));
    riga->addWidget(altriRedditiCtrl, 1);
    ol->addLayout(riga);
    m_erroreAltriRedditi = vtTesto(QStringLiteral("Importo non valido: scrivi ad esempio 52.000 o 52000,50."),
                                   vtFont(12, 600), VtColors::error());
    m_erroreAltriRedditi->setObjectName(QStringLiteral("profiloErroreAltriRedditi"));
    ol->addWidget(m_erroreAltriRedditi);
    ol->addWidget(
        nota(QStringLiteral("Stipendio da dipendente, pensione o affitti: l’IRPEF è a scaglioni, quindi serve a "
                            "capire in quale scaglione cade il reddito della tua partita IVA. Non entra negli "
                            "importi: quelli restano la sola quota di libera professione. Lascialo vuoto se "
                            "la partita IVA è il tuo unico reddito.")));
    l->addWidget(m_bloccoOrdinario);
    return blocco;
}

// The divider goes in at index 0, above the controls that bloccoIva has built, while the note on
// the deadlines is appended below them.
QWidget *ProfiloScreen::_periodicitaSelector()
{
    auto *l = bloccoIva(m_campi, QStringLiteral("profilo"), [this](PeriodicitaIva p) { scegliPeriodicita(p); });
    l->insertWidget(0, divisoreProfiloFiscale());
    l->addWidget(
        nota(QStringLiteral("Mensile: versi entro il 16 del mese dopo. Trimestrale: 16/05, 20/08, 16/11 e saldo "
                            "annuale, ognuno con la maggiorazione dell’1 per cento.")));
    return m_campi.bloccoIva;
}

// Redraws the result rows from risultati, so that member must be set first, as _onSearch does. One
// callback writes the fund label of a row, the other handles a pick. The pick takes its entry by
// value: _pickVoce redraws the rows while it is still using the entry.
void ProfiloScreen::aggiornaRisultati()
{
    mostraRisultati(
        m_campi.forfettario, QStringLiteral("profiloRisultato"), risultati,
        [](const AtecoVoce &v) { return _cassaLabel(v.cassa, v.cassaProfessionaleId); },
        [this](AtecoVoce voce) { _pickVoce(voce); });
    emit cambiato();
}

// ---------------------------------------------------------------- choices

void ProfiloScreen::scegliTipo(TipoSoggetto tipo)
{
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
    // prendiCassa turns the key of the chosen tile into the fund members of this page. The rate id
    // is dropped next because it names a rate of the previous fund and would mean nothing, or
    // something else, for the new one.
    prendiCassa(*this, chiave);
    aliquotaCassaId.reset();
    aggiorna();
}

// Stores the rate and derives altraTutela from it, so the two cannot disagree after a choice. A
// rate with daRichiedere set turns altraTutela on, one without it turns it off.
void ProfiloScreen::scegliAliquota(const QString &id)
{
    aliquotaCassaId = id;
    std::optional<CassaProfessionale> fondo;
    // Only a professional fund has rates to look up. For the other funds fondo stays empty, the
    // rate is not found and altraTutela becomes false; an id unknown to the fund ends the same
    // way.
    if (cassa == CassaInps::cassaProfessionale)
        fondo = RatesService::instance().config().cassaProfessionale(cassaProfessionaleId);
    const std::optional<AliquotaCassa> a = fondo ? fondo->aliquotaPerId(id) : std::nullopt;
    altraTutela = a && a->daRichiedere;
    aggiorna();
}

void ProfiloScreen::_onSearch(const QString &testo)
{
    risultati = cercaAteco(testo);
    aggiornaRisultati();
}

// An entry can bring its own fund along with the activity, so the chosen rate is cleared just as
// in scegliCassa. The rows are redrawn first, then the rest of the page.
void ProfiloScreen::_pickVoce(const AtecoVoce &voce)
{
    prendiVoceAteco(*this, voce);
    aliquotaCassaId.reset();
    aggiornaRisultati();
    aggiorna();
}

// The three INPS schemes have fixed names; a professional fund leaves the switch and is looked up
// in the rates configuration by its id. An id that is missing or unknown there gives the generic
// label instead of an empty one. With no default case, the compiler can warn when an enumerator is
// added.
QString ProfiloScreen::_cassaLabel(CassaInps cassa, const std::optional<QString> &cassaId)
{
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

// Keeps "nothing entered" apart from "not a number". A blank field, or one holding just the euro
// sign, gives 0.0, since having no other income is a valid answer. Text that NumeroItaliano cannot
// read gives nullopt, which callers must not treat as zero.
std::optional<double> ProfiloScreen::_altriRedditiVal() const
{
    QString t = altriRedditiCtrl->text().trimmed();
    t.remove(QStringLiteral("€"));
    if (t.trimmed().isEmpty())
        return 0.0;
    const std::optional<double> v = NumeroItaliano::leggi(t);
    if (!v)
        return std::nullopt;
    // Negative amounts count as no other income: -300 gives 0.0, while 52000.5 is returned as it
    // is.
    return *v > 0 ? *v : 0.0;
}

// Opens the picker on the stored date, or on today's date forty years back when none is stored.
// The limits go by calendar year, not exact age: in 2030 they run from 1 January 1930 to 31
// December 2014, so somebody who turns 16 later that year can already pick their birthday.
QCoro::Task<void> ProfiloScreen::_scegliDataNascita()
{
    QPointer<ProfiloScreen> self(this);
    const QDate oggi = Clock::instance().today();
    const QDate iniziale = dataNascita.value_or(oggi.addYears(-40));
    const QDate primo(oggi.year() - 100, 1, 1);
    const QDate ultimo(oggi.year() - 16, 12, 31);
    const std::optional<QDate> scelta = co_await vtScegliData(
        this, iniziale, primo, ultimo, QStringLiteral("La tua data di nascita"), QStringLiteral("Data di nascita"));
    // A picker closed without a choice leaves the stored date as it was. The page pointer is
    // checked first because assigning dataNascita would touch a deleted object.
    if (!self || !scelta)
        co_return;
    dataNascita = *scelta;
    aggiorna();
}
