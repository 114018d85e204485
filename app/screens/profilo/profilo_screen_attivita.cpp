// The activities card of the profile page ("Le tue attività"): the toggle
// chips of the invoicable activities by category, and the two helpers that
// propose activities (a read certificate, the company register), which tick
// nothing without the user's confirmation.
#include "screens/profilo/profilo_screen.h"

#include "screens/profilo/profilo_comuni.h"
#include "services/profilo/company_service.h"
#include "widgets/flow_layout.h"
#include "widgets/glass.h"
#include "widgets/vt_busy_button.h"
#include "widgets/vt_dialog.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_ui.h"

#include "error.h"
#include "spawn.h"
#include "utils/log_categorie.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace profilo_ui;

// Keeps the user's choice of invoicable activities in oggettoSociale, the list of ticked ids. A
// chip changes that list directly through toggleAttivita, while the two lookups only produce
// suggestions that pass through _proponiAttivita, which writes them after the user accepts its
// dialog. When nothing can be deduced, _dialogNessunaAttivita explains why and the list stays as
// it is. A change to the list is followed by aggiorna(), so the page is redrawn from the list and
// not from the widgets. The coroutines can outlive the page while they wait, so those that use it
// afterwards check a QPointer first.
QWidget *ProfiloScreen::_cardAttivita()
{
    auto *dentro = new QWidget;
    auto *l = colonna(dentro);

    titoloCard(l, QStringLiteral("checklist"), QStringLiteral("Le tue attività"));
    l->addWidget(
        vtTesto(QStringLiteral("Segna le attività che rientrano nel tuo oggetto sociale. Servono a evitare di "
                               "emettere una fattura per un'attività che il tuo statuto non prevede. Se non ne "
                               "segni nessuna non viene applicato alcun blocco: in fattura vedrai tutte le "
                               "attività."),
                vtFont(12.5), VtColors::textDim()));

    // The chips take a plain callback and not a Qt connection, so nothing disconnects it when the
    // page goes away; the guarded pointer covers that case, and the button handlers use it as
    // well.
    QPointer<ProfiloScreen> self(this);
    m_leggiVisura =
        new VtBusyButton(QStringLiteral("Leggi dalla visura"), nullptr, VtBusyButton::Spinner::alPostoDellIcona);
    m_leggiVisura->setObjectName(QStringLiteral("profiloLeggiVisura"));
    m_leggiVisura->setProperty("vtStile", QStringLiteral("outlined"));
    m_leggiVisura->setIcon(vtIcon(QStringLiteral("document_scanner"), VtColors::primary()));
    m_leggiVisura->setTestoOccupato(QStringLiteral("Sto leggendo…"));
    m_leggiVisura->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_leggiVisura, &QPushButton::clicked, this, [self] {
        // The click handler cannot wait for a coroutine, so spawn starts it and takes the log
        // category along. _caricaVisura has its own busy flag, so a second click during a reading
        // does nothing.
        if (self)
            spawn(self->_caricaVisura(), lcProfilo());
    });
    l->addWidget(m_leggiVisura);
    l->addWidget(nota(QStringLiteral("Foto o PDF della visura camerale o del certificato di attribuzione della partita "
                                     "IVA: leggo il codice ATECO e ti propongo le voci da segnare. Nulla viene "
                                     "aggiunto senza la tua conferma.")));
    m_cercaRegistro = new QPushButton(QStringLiteral("Oppure cerca nel registro imprese"));
    m_cercaRegistro->setObjectName(QStringLiteral("profiloCercaRegistro"));
    m_cercaRegistro->setFlat(true);
    m_cercaRegistro->setCursor(Qt::PointingHandCursor);
    m_cercaRegistro->setStyleSheet(QStringLiteral("QPushButton { color: %1; text-decoration: underline; border: none; "
                                                  "background: transparent; text-align: left; padding: 2px 0; "
                                                  "font-size: 12.5px; } QPushButton:disabled { color: %2; }")
                                       .arg(VtColors::css(VtColors::primary()), VtColors::css(VtColors::textMut())));
    connect(m_cercaRegistro, &QPushButton::clicked, this, [self] {
        if (self)
            spawn(self->_attivitaDaVisura(), lcProfilo());
    });
    l->addWidget(m_cercaRegistro, 0, Qt::AlignLeft);
    l->addWidget(nota(QStringLiteral("Usa la partita IVA scritta nei dati per la fattura, e funziona solo per le "
                                     "imprese iscritte in Camera di Commercio: i professionisti non vi sono iscritti "
                                     "e non risultano.")));

    // The categories in the order each first occurs in the catalogue.
    QStringList categorie;
    // The contains check keeps the first occurrence only: entries with categories A, B, A give the
    // headings A, B.
    for (const AttivitaFatturabile &a : catalogoAttivita())
        if (!categorie.contains(a.categoria))
            categorie << a.categoria;
    // as_const keeps the range loop from detaching the Qt container, which would copy it if its
    // data were shared.
    for (const QString &categoria : std::as_const(categorie)) {
        l->addWidget(new VtOcchiello(categoria));
        auto *chips = new QWidget;
        auto *fl = new VtFlowLayout(chips, 8);
        // The whole catalogue is scanned again for each category, so entries of one category end
        // up together even when they are not adjacent in the catalogue. Within a category they
        // keep the catalogue's order.
        for (const AttivitaFatturabile &a : catalogoAttivita()) {
            if (a.categoria != categoria)
                continue;
            // The callback runs long after this loop has ended, so it captures its own copy of the
            // id and not the loop reference.
            const QString id = a.id;
            // Each chip starts unticked whatever oggettoSociale holds; the callback reports the
            // click by id and leaves the decision to toggleAttivita.
            auto *chip = new VtInterruttore(a.etichetta, false, [self, id] {
                if (self)
                    self->toggleAttivita(id);
            });
            chip->setObjectName(QStringLiteral("profiloAttivita_") + id);
            // The id travels with the widget, so code that holds only the chip can tell which
            // activity it stands for.
            chip->setProperty("id", id);
            fl->addWidget(chip);
            m_chip << chip;
        }
        l->addWidget(chips);
    }

    auto *conto = new QWidget;
    conto->setObjectName(QStringLiteral("profiloContoAttivita"));
    // The rule is bound to the object name, so the tinted background stays on this box and is not
    // inherited by the icon and the label inside it. Renaming the object without changing the
    // selector would lose the background.
    conto->setStyleSheet(QStringLiteral("#profiloContoAttivita { background: %1; border-radius: 12px; }")
                             .arg(VtColors::css(VtColors::alpha(VtColors::primary(), 0.10))));
    auto *cl = new QHBoxLayout(conto);
    cl->setContentsMargins(12, 10, 12, 10);
    cl->setSpacing(10);
    cl->addWidget(vtEtichettaIcona(QStringLiteral("info"), 18, VtColors::primary()), 0, Qt::AlignTop);
    // Created empty here and kept in a member, so the text can be set later without rebuilding the
    // card.
    m_contoAttivita = vtTesto(QString(), vtFont(12.5), Qt::white);
    m_contoAttivita->setObjectName(QStringLiteral("profiloContoAttivitaTesto"));
    cl->addWidget(m_contoAttivita, 1);
    l->addWidget(conto);
    l->addWidget(nota(QStringLiteral("Per fatturare un'attività che non è nel tuo statuto va prima ampliato l'oggetto "
                                     "sociale in Camera di Commercio, col tuo commercialista.")));

    auto *card = new GlassCard(dentro, QMargins(18, 16, 18, 18));
    card->setObjectName(QStringLiteral("profiloCardAttivita"));
    return card;
}

// Ticks the id if it is absent and unticks it if present, so two calls in a row restore the
// selection. Appending only when absent keeps the list free of duplicates, and removeAll would
// clear them even if some had come from elsewhere. Only the list in memory changes here; nothing
// is saved.
void ProfiloScreen::toggleAttivita(const QString &id)
{
    if (oggettoSociale.contains(id))
        oggettoSociale.removeAll(id);
    else
        oggettoSociale << id;
    aggiorna();
}

QCoro::Task<void> ProfiloScreen::_attivitaDaVisura()
{
    // Both pointers are taken before the first wait, while the page certainly exists. The
    // messenger has its own pointer because it can be missing or disappear independently of the
    // page.
    QPointer<ProfiloScreen> self(this);
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    const QString cifre = soloCifre(pIvaCtrl->text());
    // Ten digits or fewer stop here with a hint, and eleven go on. The check comes before the busy
    // flag is set, so this exit has nothing to undo.
    if (cifre.size() <= 10) {
        if (msg)
            msg->showSnackBar(QStringLiteral("Scrivi prima la partita IVA (11 cifre) nei dati per la fattura."));
        co_return;
    }
    if (cercandoAttivita)
        co_return;
    // Set before the first co_await, so a second click that arrives while the register is being
    // queried finds the flag and returns.
    cercandoAttivita = true;
    aggiorna();
    std::optional<QString> errore;
    try {
        std::optional<QVariantMap> record = co_await CompanyService::instance().datiAttivita(cifre);
        if (!record) {
            // The activity data is tried first; only if it yields nothing is the general company
            // lookup asked, and its raw record then feeds the same deduction. With neither, record
            // stays empty and the user is pointed to the certificate.
            const std::optional<CompanyResult> base = co_await CompanyService::instance().perPiva(cifre);
            if (base)
                record = base->raw;
        }
        // Both queries use only locals and the service, so one check after them is enough before
        // the page is used again.
        if (!self)
            co_return;
        if (!record) {
            if (msg)
                msg->showSnackBar(QStringLiteral("Il registro imprese non risponde per questa partita IVA: usa \"Leggi "
                                                 "dalla visura\"."));
        } else {
            // Awaited inside the try block, so a failure while proposing is reported like a failed
            // search. The busy flag also stays set until the user has closed the dialog.
            co_await _proponiAttivita(OggettoSocialeService::deduciDaVisura(*record),
                                      QStringLiteral("registro imprese"));
        }
    } catch (const CompanyException &e) {
        errore = e.messaggio();
    } catch (const std::exception &e) {
        errore = userErrorText(e);
    }
    // Success, an empty answer and a caught error all meet here, which is why the handlers only
    // store their text: the flag is then cleared in one place. The earlier return inside the try
    // block needs no reset, because the page that held the flag is gone.
    if (!self)
        co_return;
    if (errore && msg)
        msg->showSnackBar(QStringLiteral("Ricerca non riuscita: ") + *errore);
    cercandoAttivita = false;
    aggiorna();
}

// The arguments are taken by value because the coroutine is suspended while the dialog is open:
// copies live in its frame, whereas references could outlast the caller's objects.
QCoro::Task<void> ProfiloScreen::_proponiAttivita(DeduzioneOggettoSociale deduzione, QString fonte, bool daDocumento,
                                                  std::optional<QString> descrizione)
{
    QPointer<ProfiloScreen> self(this);
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    // Nothing recognised and nothing new are different outcomes: the first needs an explanation in
    // a dialog, the second, further down, only a short message.
    if (deduzione.ids.isEmpty()) {
        co_await _dialogNessunaAttivita(deduzione, fonte, daDocumento, descrizione);
        co_return;
    }
    QStringList nuove;
    // Drops what is already ticked and repeats within the deduction. With "a" ticked and a, b, b
    // deduced, nuove holds just b and the button reads "Aggiungi 1".
    for (const QString &id : std::as_const(deduzione.ids))
        if (!oggettoSociale.contains(id) && !nuove.contains(id))
            nuove << id;
    if (nuove.isEmpty()) {
        if (msg)
            msg->showSnackBar(
                QStringLiteral("Nessuna nuova attività da aggiungere: quelle riconosciute sono già segnate."));
        co_return;
    }

    auto *contenuto = new QWidget;
    auto *cl = new QVBoxLayout(contenuto);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(8);
    if (!deduzione.atecoLetti.isEmpty())
        cl->addWidget(nota(QStringLiteral("ATECO letti: ") + deduzione.atecoLetti.join(QStringLiteral(", "))));
    for (const QString &id : std::as_const(nuove)) {
        auto *riga = new QHBoxLayout;
        riga->setSpacing(8);
        riga->addWidget(vtEtichettaIcona(QStringLiteral("add_circle_outline"), 18, VtColors::primary()), 0,
                        Qt::AlignTop);
        // An id that the catalogue lookup does not find is shown as it is, so the list always has
        // as many rows as the number on the button.
        const auto a = OggettoSocialeService::attivitaById(id);
        riga->addWidget(vtTesto(a ? a->etichetta : id, vtFont(13.5, 600), Qt::white), 1);
        cl->addLayout(riga);
    }
    cl->addWidget(nota(deduzione.daParoleChiave
                           ? QStringLiteral("Parte delle voci arriva dalla descrizione dell'attività e non dal codice "
                                            "ATECO: controllale una per una. Le attività che hai già segnato non "
                                            "vengono toccate.")
                           : QStringLiteral("Le attività che hai già segnato non vengono toccate. Dopo aver aggiunto, "
                                            "ricordati di salvare il profilo.")));
    auto *dialogo = new VtDialog(this, QStringLiteral("Attività trovate nella visura"), contenuto);
    dialogo->setObjectName(QStringLiteral("profiloPropostaAttivita"));
    dialogo->aggiungiAzione(QStringLiteral("Annulla"), QVariant(false), VtStileBottone::testo,
                            QStringLiteral("profiloPropostaAnnulla"));
    dialogo->aggiungiAzione(QStringLiteral("Aggiungi ") + QString::number(nuove.size()), QVariant(true),
                            VtStileBottone::pieno, QStringLiteral("profiloPropostaAggiungi"));
    const QVariant risposta = co_await dialogo->run();
    // Cancelling answers false and a dialog closed without a choice may answer null; both leave
    // the selection untouched, as does a page that has gone in the meantime.
    if (!self || risposta.isNull() || !risposta.toBool())
        co_return;
    // Checked again because the selection may have changed while the dialog was open; without it
    // an id ticked meanwhile would be stored twice.
    for (const QString &id : std::as_const(nuove))
        if (!oggettoSociale.contains(id))
            oggettoSociale << id;
    aggiorna();
    if (msg)
        msg->showSnackBar(QStringLiteral("Attività aggiunte: controllale e salva il profilo."));
}

// Picks one of three explanations: a document with a code that matches no entry, a document
// without any code, or a source that is not a document. The page is used only before the wait, as
// the parent of the dialog, so no guarded pointer is needed here.
QCoro::Task<void> ProfiloScreen::_dialogNessunaAttivita(DeduzioneOggettoSociale deduzione, QString fonte,
                                                        bool daDocumento, std::optional<QString> descrizione)
{
    const QString desc = descrizione.value_or(QString()).trimmed();
    const bool conCodici = !deduzione.atecoLetti.isEmpty();
    QString messaggio;
    if (daDocumento && conCodici)
        messaggio =
            QStringLiteral("Il codice ATECO l'ho letto, ma non lo so ancora ricondurre alle voci qui sotto. Segna "
                           "le attività a mano e segnalaci il codice qui sopra: lo aggiungiamo alla tabella.");
    else if (daDocumento)
        messaggio =
            QStringLiteral("Il documento è stato letto ma non riporta alcun codice ATECO, quindi non c'è nulla da "
                           "cui dedurre le attività. Riprova con la visura camerale o con il certificato di "
                           "attribuzione della partita IVA, dove l'ATECO è sempre indicato, oppure segna le voci "
                           "a mano.");
    else
        messaggio =
            QStringLiteral("Da ") + fonte +
            QStringLiteral(" non risulta un'attività che io sappia ricondurre alle voci qui sotto: il registro "
                           "imprese non restituisce il codice ATECO. Usa \"Leggi dalla visura\" qui sopra e carica "
                           "la visura o il certificato di attribuzione della partita IVA, oppure segna le voci a "
                           "mano.");

    auto *contenuto = new QWidget;
    auto *cl = new QVBoxLayout(contenuto);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(8);
    // The codes are shown so that the user can report them, as the message asks. The declared
    // activity is added only if something is left after trimming.
    if (daDocumento && conCodici) {
        cl->addWidget(nota(QStringLiteral("Codice ATECO letto:")));
        cl->addWidget(vtTesto(deduzione.atecoLetti.join(QStringLiteral(", ")), vtFont(13.5, 700), Qt::white));
        if (!desc.isEmpty()) {
            cl->addWidget(nota(QStringLiteral("Attività dichiarata:")));
            cl->addWidget(vtTesto(desc, vtFont(13.5), Qt::white));
        }
    }
    auto *m = vtTesto(messaggio, vtFont(13.5), VtColors::textDim());
    m->setObjectName(QStringLiteral("profiloNessunaAttivitaTesto"));
    cl->addWidget(m);
    // For a register answer the names of the received fields are listed one per line, without
    // their values; an empty list reads "nessuno".
    if (!daDocumento) {
        cl->addWidget(nota(QStringLiteral("Campi ricevuti (solo i nomi):")));
        cl->addWidget(
            vtTesto(deduzione.campi.isEmpty() ? QStringLiteral("nessuno") : deduzione.campi.join(QLatin1Char('\n')),
                    vtFont(12.5), Qt::white));
    }
    auto *dialogo = new VtDialog(this, QStringLiteral("Nessuna attività riconosciuta"), contenuto);
    dialogo->setObjectName(QStringLiteral("profiloNessunaAttivita"));
    dialogo->aggiungiAzione(QStringLiteral("Ho capito"), QVariant(true), VtStileBottone::testo,
                            QStringLiteral("profiloNessunaAttivitaOk"));
    co_await dialogo->run();
}
