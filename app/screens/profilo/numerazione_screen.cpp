/*
 * Draws one card per numbering series, with a field for the last number issued and a live line for
 * the next one, and saves the fields that differ from what was loaded. _carica reads the counters,
 * fills campi and m_caricati and calls ricostruisci; _salva compares the fields with m_caricati,
 * asks before a doubtful write and stores series by series. The fields outlive a redraw, while
 * cards, labels and the save button are made anew. Both coroutines test a QPointer after each
 * wait, because the page may be destroyed meanwhile.
 */
#include "screens/profilo/numerazione_screen.h"

#include "screens/profilo/profilo_comuni.h"
#include "services/anagrafica/anagrafica_service.h"
#include "theme/vantoro_theme.h"
#include "utils/numero_italiano.h"
#include "widgets/duo_cta_rail.h"
#include "widgets/errore_caricamento.h"
#include "widgets/glass.h"
#include "widgets/vt_busy_button.h"
#include "widgets/vt_dialog.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_lista.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_navigator.h"
#include "widgets/vt_page.h"
#include "widgets/vt_spinner.h"
#include "widgets/vt_ui.h"

#include "clock.h"
#include "error.h"
#include "spawn.h"
#include "utils/istanti_locali.h"
#include "utils/log_categorie.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace {

const QString kErroreCampo = QStringLiteral("Scrivi un numero intero, da 0 in su.");

} // namespace

// The list order is the order of the cards, the reads and the writes. The chiave of a series is
// its key in campi, m_prossimo and m_caricati, the tail of its object names and the argument given
// to AnagraficaService, so changing one touches all of these; etichetta is only shown.
const QList<NumerazioneScreen::Serie> &NumerazioneScreen::serieNumerazione()
{
    // A function static, so the loops in _carica and _salva can hold a reference to it across
    // co_await.
    static const QList<Serie> serie{
        {QStringLiteral("fatture"), QStringLiteral("Fatture")},
        {QStringLiteral("note_credito"), QStringLiteral("Note di credito")},
        {QStringLiteral("proforma"), QStringLiteral("Proforma")},
        {QStringLiteral("preventivi"), QStringLiteral("Preventivi / Offerte")},
    };
    return serie;
}

// Parses with NumeroItaliano and then narrows to what a counter can hold: "12" gives 12, while a
// negative, fractional or unreadable text gives nothing. Both the live check and _salva use it, so
// a field marked in red is also one that stops the save.
std::optional<int> NumerazioneScreen::_leggiCampo(const QString &testo)
{
    const std::optional<double> n = NumeroItaliano::leggi(testo);
    // The upper bound must be tested before the cast below, as converting a double outside the
    // range of int is undefined. 2147483647 still passes.
    if (!n || *n < 0 || *n != std::floor(*n) || *n > double(std::numeric_limits<int>::max()))
        return std::nullopt;
    return int(*n);
}

NumerazioneScreen::NumerazioneScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("numerazioneScreen"));
    m_contorno.monta(this, QStringLiteral("Numerazione"), QStringLiteral("numerazioneTestata"),
                     QStringLiteral("[numerazione]"), &NumerazioneScreen::_carica);
    ricostruisci();
}

void NumerazioneScreen::paintEvent(QPaintEvent *)
{
    vtSfondoPagina(this);
}

void NumerazioneScreen::mostra(QWidget *corpo)
{
    m_contorno.mostra(corpo);
    emit cambiato();
}

// Replaces the whole body according to the load state: _colonna is handed over as a builder, next
// to the error and the loaded flag. The rail comes last because it depends on the same state and
// on the current view.
void NumerazioneScreen::ricostruisci()
{
    // The old button belongs to the column being replaced. _colonna sets the pointer again only in
    // the view that has a button, so elsewhere it must stay null, and _salva tests it before use.
    m_salva = nullptr;
    mostra(m_contorno.corpo(
        m_erroreCarica, m_caricato,
        {QStringLiteral("Non riesco a leggere la numerazione"),
         QStringLiteral("Controlla la connessione e riprova: i numeri salvati non sono stati toccati."),
         QStringLiteral("numerazioneAttesa")},
        [this] { return _colonna(); }));
    aggiornaRail();
}

// Removes the rail and builds it again if the page is loaded, has no error and is in the closed
// dual-screen view. It must run after each change of m_salvando, since the tap action is fixed
// when the rail is made.
void NumerazioneScreen::aggiornaRail()
{
    // The rail stands in for the button on a closed dual-screen view.
    if (m_rail) {
        vtScarta(m_rail);
        m_rail = nullptr;
    }
    // Remembers the view the page was last built for; resizeEvent compares against it.
    m_duo = isDuoClosedView(this);
    if (m_caricato && !m_erroreCarica && m_duo) {
        QPointer<NumerazioneScreen> self(this);
        DuoRailAction salva{vtIcon(QStringLiteral("save")), QStringLiteral("Salva numerazione"), {}, true, {}};
        // While a save runs the action stays without a handler, so the rail shows it but a tap
        // starts nothing.
        if (!m_salvando)
            salva.onTap = [self] {
                if (self)
                    spawn(self->_salva(), lcProfilo(), QStringLiteral("[numerazione]"));
            };
        auto *rail = new DuoActionRail({salva});
        rail->setObjectName(QStringLiteral("numerazioneRail"));
        DuoRailFabLocation::applica(rail, this);
        m_rail = rail;
    }
}

void NumerazioneScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Rebuilds only when the view kind flips, not at each resize step. Before the load ends, or
    // after a failed one, there is neither button nor rail to swap.
    if (m_caricato && !m_erroreCarica && isDuoClosedView(this) != m_duo)
        ricostruisci();
}

QWidget *NumerazioneScreen::_colonna()
{
    auto *colonna = new QWidget;
    colonna->setObjectName(QStringLiteral("numerazioneColonna"));
    auto *l = new QVBoxLayout(colonna);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);
    l->addWidget(new VtOcchiello(QStringLiteral("Serie di numerazione")));
    auto *spiega = vtTesto(QStringLiteral("Scrivi il numero dell'ULTIMO documento emesso nel %1 per ogni serie: il "
                                          "prossimo sarà quello + 1.")
                               .arg(ore_locali::annoCorrente()),
                           vtFont(13.5), VtColors::textDim());
    spiega->setObjectName(QStringLiteral("numerazioneSpiegazione"));
    l->addWidget(spiega);
    for (const Serie &s : serieNumerazione())
        l->addWidget(_cardSerie(s));
    // Button and rail exclude each other: this test is the opposite of the one in aggiornaRail.
    if (!isDuoClosedView(this)) {
        QPointer<NumerazioneScreen> self(this);
        m_salva = profilo_ui::bottoneSalva(QStringLiteral("Salva numerazione"), QStringLiteral("numerazioneSalva"),
                                           colonna, [self] {
                                               if (self)
                                                   spawn(self->_salva(), lcProfilo(), QStringLiteral("[numerazione]"));
                                           });
        // A resize can rebuild the column in the middle of a save, and the new button must then
        // start out busy.
        m_salva->setBusy(m_salvando);
        l->addSpacing(4);
        l->addWidget(m_salva);
    }
    l->addStretch(1);
    return colonna;
}

// Builds the labels anew but puts the existing field from campi into the card, so the typed text,
// saved or not, survives a redraw. It needs the fields that _carica creates, hence it runs only
// once the page is loaded.
QWidget *NumerazioneScreen::_cardSerie(const Serie &s)
{
    auto *riga = new QWidget;
    auto *rl = new QHBoxLayout(riga);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(16);
    auto *testi = new QVBoxLayout;
    testi->setSpacing(4);
    auto *nome = vtEtichetta(s.etichetta, vtFont(15, 700), Qt::white);
    testi->addWidget(nome);
    auto *prossimo = vtTesto(QString(), vtFont(13, 600), VtColors::accent());
    prossimo->setObjectName(QStringLiteral("numerazioneProssimo_") + s.chiave);
    testi->addWidget(prossimo);
    rl->addLayout(testi, 1);
    // Must come before the aggiornaSerie call below, which finds the label through this map; the
    // entry also replaces the pointer to the label of the previous column.
    m_prossimo.insert(s.chiave, prossimo);

    QLineEdit *campo = campi.value(s.chiave);
    // Takes the field out of the previous column, so that deleting that column does not delete the
    // field with it.
    campo->setParent(nullptr);
    campo->setFixedWidth(100);
    campo->setAlignment(Qt::AlignCenter);
    campo->setInputMethodHints(Qt::ImhDigitsOnly);
    auto *etichettato = new VtCampo(QStringLiteral("Ultima"), campo);
    rl->addWidget(etichettato, 0, Qt::AlignVCenter);
    const QString chiave = s.chiave;
    connect(campo, &QLineEdit::textChanged, this, [this, chiave] { aggiornaSerie(chiave); });
    aggiornaSerie(s.chiave);
    auto *card = new GlassCard(riga, QMargins(16, 12, 16, 12));
    card->setObjectName(QStringLiteral("numerazioneSerie_") + s.chiave);
    return card;
}

// Brings the line under the series name and the field's border in step with the text. With "41"
// the line reads "Prossimo: n. 42"; with "4,5" it shows the error and the border turns red.
void NumerazioneScreen::aggiornaSerie(const QString &serie)
{
    QLabel *prossimo = m_prossimo.value(serie);
    QLineEdit *campo = campi.value(serie);
    if (!prossimo || !campo)
        return;
    const std::optional<int> n = _leggiCampo(campo->text());
    if (n) {
        // Widened before adding 1, since the field accepts the largest int and the sum would
        // overflow.
        prossimo->setText(QStringLiteral("Prossimo: n. ") + QString::number(qint64(*n) + 1));
        vtColoreTesto(prossimo, VtColors::accent());
    } else {
        prossimo->setText(kErroreCampo);
        vtColoreTesto(prossimo, VtColors::error());
    }
    campo->setProperty("vtErrore", !n);
    // An empty style sheet takes the red border off again and gives the field back its normal
    // look.
    campo->setStyleSheet(
        n ? QString() : QStringLiteral("QLineEdit { border: 2px solid %1; }").arg(VtColors::css(VtColors::error())));
}

// Reads the counters into a local map and touches campi and m_caricati only when all the reads
// have succeeded, so a failure halfway leaves no mix of old and new values.
QCoro::Task<void> NumerazioneScreen::_carica()
{
    QPointer<NumerazioneScreen> self(this);
    // On a retry the old error is cleared and the page redrawn before the first wait, so the user
    // sees that the reading has started again.
    if (m_erroreCarica) {
        m_erroreCarica.reset();
        ricostruisci();
    }
    QMap<QString, int> letti;
    try {
        for (const Serie &s : serieNumerazione()) {
            const int n = co_await AnagraficaService::instance().ultimoProgressivo(s.chiave);
            if (!self)
                co_return;
            letti.insert(s.chiave, n);
        }
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        m_erroreCarica = ErroreCaricamento::dettaglio(e);
    }
    if (!self)
        co_return;
    if (m_erroreCarica) {
        ricostruisci();
        co_return;
    }
    for (const Serie &s : serieNumerazione()) {
        auto *campo = new QLineEdit(QString::number(letti.value(s.chiave)));
        campo->setObjectName(QStringLiteral("numerazioneCampo_") + s.chiave);
        // On a repeated load the old field goes before its pointer is overwritten; deleting it
        // also takes it out of its card and drops its connections.
        delete campi.value(s.chiave);
        campi.insert(s.chiave, campo);
    }
    m_caricati = letti;
    m_caricato = true;
    ricostruisci();
}

// Validates the fields, checks them against the issued numbers, then writes. The values are read
// once, before the first wait, so later typing does not alter what this run stores. An exception
// or a refused confirmation leaves the page open.
QCoro::Task<void> NumerazioneScreen::_salva()
{
    // Keeps a second tap from starting a parallel save, and guarantees that campi holds a field
    // for each series read below.
    if (m_salvando || !m_caricato)
        co_return;
    QPointer<NumerazioneScreen> self(this);
    QPointer<VtMessenger> msg = VtMessenger::of(this);

    QMap<QString, int> valori;
    bool illeggibili = false;
    for (const Serie &s : serieNumerazione()) {
        const auto n = _leggiCampo(campi.value(s.chiave)->text());
        if (n)
            valori.insert(s.chiave, *n);
        else
            illeggibili = true;
    }
    // The check comes after the loop and before any request, so one bad field keeps the good ones
    // from being written too.
    if (illeggibili) {
        if (msg)
            msg->showSnackBar(QStringLiteral("Correggi i numeri segnati in rosso: servono numeri interi, da 0 in su."));
        co_return;
    }
    QList<Serie> cambiate;
    for (const Serie &s : serieNumerazione())
        if (valori.value(s.chiave) != m_caricati.value(s.chiave))
            cambiate << s;

    m_salvando = true;
    if (m_salva)
        m_salva->setBusy(true);
    aggiornaRail();

    bool fatto = false;
    try {
        // A number below one already issued would be handed out again.
        const int anno = ore_locali::annoCorrente();
        QStringList sotto;
        for (const Serie &s : std::as_const(cambiate)) {
            const int emesso = co_await AnagraficaService::instance().numeroPiuAltoEmesso(s.chiave, anno);
            if (!self)
                co_return;
            // An equal number is fine: with 12 issued, writing 12 makes 13 the next, while writing
            // 11 would give 12 out again. The warnings are collected so that the user confirms
            // them together, before the first write.
            if (valori.value(s.chiave) < emesso)
                sotto << QStringLiteral("%1: nel %2 hai già emesso il n. %3 e ora scrivi %4.")
                             .arg(s.etichetta)
                             .arg(anno)
                             .arg(emesso)
                             .arg(valori.value(s.chiave));
        }
        bool procedi = true;
        if (!sotto.isEmpty()) {
            procedi = co_await vtConferma(this, QStringLiteral("Numero più basso di uno già emesso"),
                                          sotto.join(QLatin1Char('\n')) +
                                              QStringLiteral("\n\nIl prossimo documento prenderebbe un numero già "
                                                             "usato. Vuoi impostarlo comunque?"),
                                          QStringLiteral("Imposta comunque"));
            if (!self)
                co_return;
        }
        if (procedi) {
            for (const Serie &s : std::as_const(cambiate)) {
                const int valore = valori.value(s.chiave);
                // The write succeeds only if the counter still holds this value. Loaded 5, wanted
                // 8, found 6: the user is asked, and on a yes the loop tries again expecting 6. It
                // repeats until the write goes through or the user declines.
                int atteso = m_caricati.value(s.chiave);
                for (;;) {
                    const std::optional<int> trovato =
                        co_await AnagraficaService::instance().impostaProgressivoSe(valore, s.chiave, atteso);
                    if (!self)
                        co_return;
                    if (!trovato) {
                        // Recorded at once, series by series: if a later one fails, the next save
                        // sees this one as unchanged and skips it.
                        m_caricati.insert(s.chiave, valore);
                        break;
                    }
                    // Someone else moved the counter while the page was open.
                    const bool sostituisci = co_await vtConferma(
                        this, QStringLiteral("Il contatore è cambiato"),
                        QStringLiteral("Mentre eri su questa pagina l'ultimo numero di %1 è diventato %2 (per esempio "
                                       "per un documento appena emesso). Vuoi sostituirlo con %3?")
                            .arg(s.etichetta)
                            .arg(*trovato)
                            .arg(valore),
                        QStringLiteral("Sostituisci"));
                    if (!self)
                        co_return;
                    if (!sostituisci) {
                        // Declining adopts the value found as the new baseline and shows it in the
                        // field, so the series no longer counts as changed.
                        m_caricati.insert(s.chiave, *trovato);
                        campi.value(s.chiave)->setText(QString::number(*trovato));
                        break;
                    }
                    atteso = *trovato;
                }
            }
            fatto = true;
        }
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        if (msg)
            msg->showSnackBar(QStringLiteral("Errore: ") + userErrorText(e));
    }
    if (!self)
        co_return;
    // Reached after success, refusal and exception alike, so the button and the rail come back to
    // life in each case.
    m_salvando = false;
    if (m_salva)
        m_salva->setBusy(false);
    aggiornaRail();
    if (!fatto)
        co_return;
    if (msg)
        msg->showSnackBar(QStringLiteral("Numerazione aggiornata ✓"), 4000);
    // Closes the page only when the navigator holds it above its first page; as the first page, or
    // outside a navigator, it stays.
    if (auto *nav = VtNavigator::of(this); nav && nav->paginaDi(this) && nav->paginaDi(this) != nav->widget(0))
        nav->popPage(this);
}
