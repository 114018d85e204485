/*
 * Lists the stored yearly statements as cards, and lets the user add one from a PDF or delete one.
 * The list follows BilancioService::watchAll(): every delivery replaces m_bilanci and _ridisegna()
 * rebuilds the cards, so _carica() and _elimina() change the store and leave the page to catch up.
 * _carica() is a chain of steps, each able to end it: reading service, consent, file, analysis,
 * year, replacement, saving. The page can be closed during any wait, so the coroutines hold a
 * QPointer to it and test that before using the page again.
 */
#include "screens/cruscotto/bilancio_screen.h"

#include "services/cruscotto/bilancio_import_service.h"
#include "services/cruscotto/bilancio_service.h"
#include "services/profilo/ai_consent_service.h"
#include "theme/vantoro_theme.h"
#include "widgets/glass.h"
#include "widgets/import_progress.h"
#include "widgets/vt_dialog.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_ui.h"

#include "clock.h"
#include "error.h"
#include "functions/functions_client.h"
#include "platform.h"
#include "spawn.h"
#include "utils/log_categorie.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The estimate box: a violet-to-pink gradient behind its texts.
class RiquadroStimaBilancio : public QWidget {
public:
    explicit RiquadroStimaBilancio(QWidget *parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(rect().topLeft(), rect().bottomRight());
        // The fourth value is the opacity: 0x55 is 85 of 255, about a third, and 0x45 is 69, about
        // 27%. The card behind shows through the gradient.
        g.setColorAt(0, QColor(0x8C, 0x5C, 0xFF, 0x55));
        g.setColorAt(1, QColor(0xFF, 0x4F, 0x9A, 0x45));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRoundedRect(rect(), 14, 14);
    }
};

} // namespace

BilancioScreen::BilancioScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("bilancioScreen"));
    auto *contenuto = new QWidget;
    auto *l = new QVBoxLayout(contenuto);
    l->setContentsMargins(0, 0, 0, 24);
    l->setSpacing(16);

    auto *testa = new QVBoxLayout;
    testa->setSpacing(4);
    testa->addWidget(new VtOcchiello(QStringLiteral("Gestione")));
    // The page frame already shows the title "Bilancio".
    testa->addWidget(vtTesto(QStringLiteral("Caricalo e leggo io le voci: ricavi, costi, utile e imposte."), vtFont(14),
                             VtColors::textDim()));
    l->addLayout(testa);

    auto *sezioneCorpo = new QWidget;
    auto *sl = new QVBoxLayout(sezioneCorpo);
    sl->setContentsMargins(0, 0, 0, 0);
    sl->setSpacing(12);
    sl->addWidget(vtTesto(QStringLiteral("Conto economico e stato patrimoniale: leggo ricavi, costi, utile, imposte e "
                                         "patrimonio netto."),
                          vtFont(13.5), VtColors::textDim()));
    auto *carica = vtBottone(QStringLiteral("Carica bilancio"), VtStileBottone::pieno);
    carica->setObjectName(QStringLiteral("bilancioCarica"));
    carica->setIcon(vtIcon(QStringLiteral("upload"), Qt::white));
    connect(carica, &QPushButton::clicked, this,
            [this] { spawn(_carica(), lcCruscotto(), QStringLiteral("[bilancio]")); });
    sl->addWidget(carica);
    auto *sezione = new VtSezione(QStringLiteral("Carica il bilancio (PDF)"), nullptr, sezioneCorpo);
    l->addWidget(sezione);

    auto *lista = new QWidget;
    // The cards get a layout of their own, so _ridisegna() can empty it without touching the
    // heading and the upload section above.
    m_lista = new QVBoxLayout(lista);
    m_lista->setContentsMargins(0, 0, 0, 0);
    m_lista->setSpacing(12);
    l->addWidget(lista);
    l->addStretch(1);

    auto *esterno = new QVBoxLayout(this);
    esterno->setContentsMargins(0, 0, 0, 0);
    esterno->addWidget(vtScorrevole(contenuto));

    // Draws once before listening, so the page is not blank until the first delivery. At this
    // point both the list and the error are empty, which gives the "Nessun bilancio caricato"
    // message.
    _ridisegna();
    BilancioService::instance().watchAll().listen(
        this,
        [this](QList<Bilancio> bilanci) {
            m_bilanci = std::move(bilanci);
            // A good delivery clears an earlier error; without this the error strip would go on
            // hiding the cards.
            m_errore.clear();
            _ridisegna();
        },
        [this](std::exception_ptr e) {
            // A statement that cannot be read is told, never shown as an empty list.
            m_errore = userErrorText(e);
            _ridisegna();
        });
}

// Accepts exactly four characters after trimming: " 2024 " passes on as "2024", while "24" and
// "02024" are refused here. annoBilancioPlausibile() then decides whether the year itself is
// acceptable. The method is static, so the dialog's button can call it without holding the page.
std::optional<int> BilancioScreen::annoDigitato(const QString &testo, int annoCorrente)
{
    const QString t = testo.trimmed();
    if (t.size() != 4)
        return std::nullopt;
    return annoBilancioPlausibile(t, annoCorrente);
}

void BilancioScreen::_ridisegna()
{
    // takeAt() hands back the layout item alone. The widget has to be deleted separately, or the
    // old cards would stay on the page beneath the new ones.
    while (QLayoutItem *item = m_lista->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Tested before the list, because after an error m_bilanci still holds what the last good
    // delivery brought, and those cards are not to be shown as current.
    if (!m_errore.isEmpty()) {
        auto *f = new VtFascia(vtIcon(QStringLiteral("error_outline"), VtColors::error()),
                               QStringLiteral("Non riesco a leggere i bilanci: ") + m_errore, VtColors::error());
        f->setObjectName(QStringLiteral("bilancioErrore"));
        m_lista->addWidget(f);
        return;
    }
    if (m_bilanci.isEmpty()) {
        auto *v = new VtVuoto(vtIcon(QStringLiteral("description")), QStringLiteral("Nessun bilancio caricato"),
                              QStringLiteral("Carica il PDF del conto economico: da lì ricavo i numeri che servono al "
                                             "salvadanaio, senza doverli riscrivere a mano."));
        v->setObjectName(QStringLiteral("bilancioVuoto"));
        m_lista->addWidget(v);
        return;
    }
    for (const Bilancio &b : std::as_const(m_bilanci))
        m_lista->addWidget(_card(b));
}

// One row of label and amount. A figure that was not read shows as a dash, whereas a real zero
// goes through euro() like other amounts, so the two cannot be confused.
QWidget *BilancioScreen::_r(const QString &etichetta, const std::optional<double> &importo, bool grassetto)
{
    auto *riga = new QWidget;
    auto *l = new QHBoxLayout(riga);
    l->setContentsMargins(0, 2, 0, 2);
    auto *e =
        vtTesto(etichetta, vtFont(13.5, grassetto ? 700 : 400), grassetto ? QColor(Qt::white) : VtColors::white(0.78));
    l->addWidget(e, 1);
    auto *v =
        vtEtichetta(importo ? euro(*importo) : QStringLiteral("—"), vtFont(13.5, grassetto ? 700 : 500), Qt::white);
    v->setObjectName(QStringLiteral("bilancioValore"));
    l->addWidget(v, 0, Qt::AlignRight);
    return riga;
}

// Builds the card of one statement from scratch. It keeps no link to b afterwards: a change in the
// figures shows up as a new card at the next delivery.
QWidget *BilancioScreen::_card(const Bilancio &b)
{
    auto *corpo = new QWidget;
    auto *l = new QVBoxLayout(corpo);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);

    auto *titolo = new QHBoxLayout;
    auto *t = vtEtichetta(QStringLiteral("Bilancio ") + b.anno, vtFont(17, 800), Qt::white);
    t->setObjectName(QStringLiteral("bilancioTitolo"));
    titolo->addWidget(t, 1);
    auto *elimina = vtBottoneIcona(QStringLiteral("bilancioElimina"), QStringLiteral("delete_outline"),
                                   QStringLiteral("Elimina il bilancio"), VtColors::textDim(), 20);
    // The button needs a copy of the year: b refers to an element of m_bilanci, which the next
    // delivery replaces.
    const QString anno = b.anno;
    connect(elimina, &QToolButton::clicked, this,
            [this, anno] { spawn(_elimina(anno), lcCruscotto(), QStringLiteral("[bilancio]")); });
    titolo->addWidget(elimina);
    l->addLayout(titolo);
    // The upload date is optional, and the line is left out when there is none.
    if (b.caricatoIl)
        l->addWidget(vtEtichetta(QStringLiteral("Caricato il ") +
                                     QLocale().toString(b.caricatoIl->date(), QStringLiteral("d MMM yyyy")),
                                 vtFont(12), VtColors::textMut()));

    auto *stima = new RiquadroStimaBilancio;
    auto *sl = new QVBoxLayout(stima);
    sl->setContentsMargins(14, 12, 14, 12);
    sl->setSpacing(2);
    sl->addWidget(
        vtEtichetta(QStringLiteral("Imposte stimate (IRES + IRAP)"), vtFont(12.5, 600), VtColors::white(0.85)));
    // The estimate is on every card; the tax figure read from the statement is added below it when
    // there is one, so that the two can be compared.
    auto *valore = vtEtichetta(euro(b.imposteStimate()), vtFont(24, 800), Qt::white);
    valore->setObjectName(QStringLiteral("bilancioStima"));
    sl->addWidget(valore);
    if (b.imposte)
        sl->addWidget(vtEtichetta(QStringLiteral("Imposte da bilancio: ") + euro(*b.imposte), vtFont(12.5),
                                  VtColors::white(0.85)));
    l->addWidget(stima);

    l->addWidget(_r(QStringLiteral("Valore della produzione (ricavi)"), b.ricavi));
    l->addWidget(_r(QStringLiteral("Costi della produzione"), b.costi));
    l->addWidget(_r(QStringLiteral("Utile ante imposte"), b.utileAnteImposte, true));
    l->addWidget(_r(QStringLiteral("Imposte sul reddito"), b.imposte));
    l->addWidget(_r(QStringLiteral("Utile netto d'esercizio"), b.utileNetto, true));
    l->addWidget(new VtDivisore(1, 0));
    l->addWidget(_r(QStringLiteral("Patrimonio netto"), b.patrimonioNetto));
    l->addWidget(_r(QStringLiteral("Totale attivo"), b.totaleAttivo));
    l->addWidget(vtTesto(QStringLiteral("Stima IRES 24% + IRAP ~3,9% sull’utile ante imposte. L’IRAP ha base propria; "
                                        "verifica col commercialista."),
                         vtFont(11.5), VtColors::textMut()));
    auto *card = new GlassCard(corpo);
    card->setObjectName(QStringLiteral("bilancioCard"));
    return card;
}

// Asks the user for the year and gives back a plausible one, or nullopt when the dialog is
// cancelled or the page has gone. The proposed year just fills the field and changes the wording;
// it still has to be confirmed.
QCoro::Task<std::optional<int>> BilancioScreen::_confermaAnno(std::optional<int> proposto)
{
    QPointer<BilancioScreen> self(this);
    // Read once, so the hint, the check and the error text agree even if the year turns while the
    // dialog is open. In 2025 the hint suggests 2024 and the error text names 2026 as the last
    // year.
    const int annoCorrente = Clock::instance().today().year();
    auto *contenuto = new QWidget;
    auto *l = new QVBoxLayout(contenuto);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    l->addWidget(vtTesto(proposto
                             ? QStringLiteral("Ho letto l'esercizio %1. Confermi l'anno del bilancio?").arg(*proposto)
                             : QStringLiteral("Non ho trovato l'anno nel documento: scrivilo tu."),
                         vtFont(13.5), VtColors::textDim()));
    auto *campo = new QLineEdit(proposto ? QString::number(*proposto) : QString());
    campo->setObjectName(QStringLiteral("bilancioAnnoCampo"));
    campo->setPlaceholderText(QStringLiteral("Anno, es. %1").arg(annoCorrente - 1));
    campo->setMaxLength(4);
    l->addWidget(new VtCampo(QStringLiteral("Anno"), campo));
    auto *errore = vtEtichetta(QString(), vtFont(12), VtColors::error());
    errore->setObjectName(QStringLiteral("bilancioAnnoErrore"));
    errore->hide();
    l->addWidget(errore);

    auto *dialog = new VtDialog(this, QStringLiteral("Anno del bilancio"), contenuto);
    // The invalid variant is the mark of cancelling, which the end of this method turns into
    // nullopt.
    dialog->aggiungiAzione(QStringLiteral("Annulla"), QVariant(), VtStileBottone::testo,
                           QStringLiteral("bilancioAnnoAnnulla"));
    // The action belongs to the dialog it closes, so it holds the dialog through a guarded pointer
    // and tests it before calling done().
    QPointer<VtDialog> d(dialog);
    dialog->aggiungiAzione(
        QStringLiteral("Conferma"),
        [d, campo, errore, annoCorrente] {
            const auto anno = annoDigitato(campo->text(), annoCorrente);
            if (!anno) {
                // The dialog stays open with the typed text, so the user can correct it. The limit
                // is written out in this text and must stay in step with the one
                // annoBilancioPlausibile() applies.
                errore->setText(QStringLiteral("Scrivi un anno di quattro cifre, fino al %1.").arg(annoCorrente + 1));
                errore->show();
                return;
            }
            if (d)
                d->done(*anno);
        },
        VtStileBottone::pieno, QStringLiteral("bilancioAnnoConferma"));
    const QVariant v = co_await dialog->run();
    // self comes first: the dialog may have ended because the page was closed, and then its answer
    // no longer matters.
    if (!self || !v.isValid() || v.isNull())
        co_return std::nullopt;
    co_return v.toInt();
}

QCoro::Task<void> BilancioScreen::_carica()
{
    QPointer<BilancioScreen> self(this);
    // Said before the file dialog, not after the user picked a file.
    bool leggibile = false;
    try {
        leggibile = Platform::functions().haServizioLettura();
    } catch (const PlatformException &e) {
        // Unknown counts as not offered: the message below says so.
        qCWarning(lcCruscotto).noquote() << "Bilancio: servizio di lettura non verificato:" << e.message();
    }
    if (!leggibile) {
        // Nothing has been awaited yet, so the page is still there and needs no check.
        if (auto *msg = VtMessenger::of(this))
            msg->showSnackBar(QStringLiteral("La lettura del bilancio richiede il servizio online, non disponibile in "
                                             "questa installazione."));
        co_return;
    }
    // Consent comes before the file dialog, so without it no document is picked or sent for
    // analysis.
    const bool consenso = co_await AiConsentService::instance().assicuraConsensoPerDocumento(this);
    if (!self || !consenso)
        co_return;
    // Looked up while the page exists and guarded on its own. After the saving, the outcome can
    // then be told even if the page has been closed, provided the messenger is still there.
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    try {
        const std::optional<PickedDoc> doc = co_await BilancioImportService::instance().pick();
        // No document means that nothing was picked, and the upload ends without a message.
        if (!self || !doc)
            co_return;
        QStringList passi;
        passi << QStringLiteral("Apro il file…") << QStringLiteral("Leggo le voci con l'AI…")
              << QStringLiteral("Salvo il bilancio…");
        // The analysis runs under the progress display, and its result or its error comes back in
        // one outcome. A failed reading therefore gets its own wording below, apart from the
        // general message of the catch.
        const ImportOutcome<BilancioResult> esito = co_await ImportProgress::run(
            this, QStringLiteral("Leggo il bilancio"), passi, BilancioImportService::instance().analyze(*doc));
        if (!self)
            co_return;
        if (!esito.ok()) {
            if (msg)
                msg->showSnackBar(QStringLiteral("Lettura non riuscita: ") + userErrorText(esito.error));
            co_return;
        }
        // The value may be read only now that ok() has been checked.
        const BilancioResult risultato = *esito.value;
        // The year is only proposed when it is plausible, and always confirmed:
        // a wrong year would overwrite another year's figures.
        const std::optional<int> anno = co_await _confermaAnno(
            annoBilancioPlausibile(risultato.anno.value_or(QString()), Clock::instance().today().year()));
        if (!self || !anno)
            co_return;
        // Statements are told apart by the year as text, so the confirmed number is converted once
        // and used for the comparison, the question and the saving. If 2023 is confirmed and a
        // card for "2023" exists, the user is asked before its figures are replaced.
        const QString annoTesto = QString::number(*anno);
        const bool presente = std::any_of(m_bilanci.cbegin(), m_bilanci.cend(),
                                          [&annoTesto](const Bilancio &b) { return b.anno == annoTesto; });
        if (presente) {
            const bool sostituisci = co_await vtConferma(
                this, QStringLiteral("Sostituire il bilancio %1?").arg(annoTesto),
                QStringLiteral("Il bilancio %1 è già caricato: le sue cifre saranno sostituite da quelle lette ora.")
                    .arg(annoTesto),
                QStringLiteral("Sostituisci"), true);
            // Refusing drops the figures just read and leaves the stored statement as it was.
            if (!self || !sostituisci)
                co_return;
        }
        // Saved under the confirmed year, which may differ from the one read in the document. No
        // redraw follows, because the new card arrives through watchAll().
        co_await BilancioService::instance().salva(Bilancio::daRisultato(annoTesto, risultato));
        if (msg)
            msg->showSnackBar(QStringLiteral("Bilancio ") + annoTesto + QStringLiteral(" caricato"));
    } catch (const std::exception &e) {
        if (msg)
            msg->showSnackBar(QStringLiteral("Errore: ") + userErrorText(e));
    }
}

// The year is taken by value so that the coroutine owns it: a reference could dangle once the
// method is suspended and the card that started it has been rebuilt.
QCoro::Task<void> BilancioScreen::_elimina(QString anno)
{
    QPointer<BilancioScreen> self(this);
    const bool ok =
        co_await vtConferma(this, QStringLiteral("Eliminare il bilancio %1?").arg(anno),
                            QStringLiteral("Le cifre del bilancio %1 non saranno più usate per le stime.").arg(anno),
                            QStringLiteral("Elimina"), true);
    // Either the page has gone or the user declined; in both cases nothing is deleted.
    if (!self || !ok)
        co_return;
    // Taken before the deletion is awaited, since afterwards the page may no longer exist to look
    // it up from.
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    try {
        // Success shows no message: the card goes away with the next delivery. Only a failure is
        // announced, and the card then stays.
        co_await BilancioService::instance().remove(anno);
    } catch (const std::exception &e) {
        if (msg)
            msg->showSnackBar(QStringLiteral("Eliminazione non riuscita: ") + userErrorText(e));
    }
}
