// The issuer data card of the profile page ("Dati per la fattura"): the
// name, tax code and address the invoices carry as the seller, the strip
// that says what is still missing, and the fill from the company register.
#include "screens/profilo/profilo_screen.h"

#include "screens/profilo/profilo_comuni.h"
#include "services/profilo/company_service.h"
#include "widgets/glass.h"
#include "widgets/vt_busy_button.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_ui.h"

#include "error.h"
#include "spawn.h"
#include "utils/log_categorie.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

using namespace profilo_ui;

// The card arranges line edits that already exist as members. The VAT number is not among them:
// pIvaCtrl sits in _cardFiscale, and _compilaDaPiva reads it from there. The button and both
// strips are kept as members because their state depends on what the fields hold.
QWidget *ProfiloScreen::_cardEmittente()
{
    auto *dentro = new QWidget;
    auto *l = colonna(dentro);

    titoloCard(l, QStringLiteral("badge"), QStringLiteral("Dati per la fattura"));
    l->addWidget(
        vtTesto(QStringLiteral("Sono i dati che compaiono sulla fattura come chi la emette, e che vengono trasmessi "
                               "all'Agenzia delle Entrate. Devono coincidere con la tua visura."),
                vtFont(12.5), VtColors::textMut()));

    QPointer<ProfiloScreen> self(this);
    m_compila = new VtBusyButton(QStringLiteral("Compila dalla partita IVA"));
    m_compila->setObjectName(QStringLiteral("profiloCompilaDaPiva"));
    m_compila->setProperty("vtStile", QStringLiteral("outlined"));
    m_compila->setIcon(vtIcon(QStringLiteral("auto_fix_high"), VtColors::primary()));
    m_compila->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The click slot cannot await, so spawn runs the coroutine. The QPointer turns the slot into a
    // no-op once the page is gone.
    connect(m_compila, &QPushButton::clicked, this, [self] {
        if (self)
            spawn(self->_compilaDaPiva(), lcProfilo());
    });
    l->addWidget(m_compila);

    l->addWidget(didascalia(QStringLiteral("Ragione sociale o nome e cognome")));
    l->addWidget(ragioneSocialeCtrl);
    l->addWidget(didascalia(QStringLiteral("Codice fiscale (se diverso dalla P.IVA)")));
    l->addWidget(codiceFiscaleCtrl);
    l->addWidget(didascalia(QStringLiteral("Indirizzo della sede")));
    l->addWidget(indirizzoCtrl);
    auto *riga = new QHBoxLayout;
    riga->setSpacing(10);
    capCtrl->setMaximumWidth(110);
    provinciaCtrl->setMaximumWidth(70);
    riga->addLayout(campoInColonna(QStringLiteral("CAP"), capCtrl), 0);
    // Only this column has a stretch factor, so the town takes the width that the capped postcode
    // and province leave over.
    riga->addLayout(campoInColonna(QStringLiteral("Comune"), comuneCtrl), 1);
    riga->addLayout(campoInColonna(QStringLiteral("Prov."), provinciaCtrl), 0);
    l->addLayout(riga);

    m_striscia = new VtFascia(vtIcon(QStringLiteral("info"), VtColors::amber()), QString(), VtColors::amber());
    m_striscia->setObjectName(QStringLiteral("profiloDatiMancanti"));
    l->addWidget(m_striscia);
    auto *ok = new VtFascia(vtIcon(QStringLiteral("check_circle"), VtColors::accent()),
                            QStringLiteral("Puoi emettere fatture."), VtColors::accent());
    ok->setObjectName(QStringLiteral("profiloDatiCompleti"));
    m_strisciaOk = ok;
    l->addWidget(ok);

    auto *card = new GlassCard(dentro, QMargins(18, 16, 18, 18));
    card->setObjectName(QStringLiteral("profiloCardEmittente"));
    return card;
}

// Each entry is a label meant for the user, in the order of the checks, and an empty list means
// nothing is missing. Text made only of spaces counts as blank. With everything filled but a
// postcode of two spaces, the result is the single entry "CAP".
QStringList ProfiloScreen::datiMancanti() const
{
    const auto vuoto = [](const QLineEdit *e) { return e->text().trimmed().isEmpty(); };
    QStringList out;
    if (vuoto(ragioneSocialeCtrl))
        out << QStringLiteral("ragione sociale o nome");
    // Either of the two identifies the seller, so the entry appears only when both are blank.
    if (vuoto(pIvaCtrl) && vuoto(codiceFiscaleCtrl))
        out << QStringLiteral("partita IVA o codice fiscale");
    if (vuoto(indirizzoCtrl))
        out << QStringLiteral("indirizzo");
    if (vuoto(capCtrl))
        out << QStringLiteral("CAP");
    if (vuoto(comuneCtrl))
        out << QStringLiteral("comune");
    if (vuoto(provinciaCtrl))
        out << QStringLiteral("provincia");
    return out;
}

// Looks up the typed VAT number and copies the record into the fields; nothing is saved here, the
// user still has to do that. The messenger is fetched before the first suspension, and both
// pointers are guarded since page and messenger can go away during the wait.
QCoro::Task<void> ProfiloScreen::_compilaDaPiva()
{
    QPointer<ProfiloScreen> self(this);
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    const QString cifre = soloCifre(pIvaCtrl->text());
    if (cifre.size() < 11) {
        if (msg)
            msg->showSnackBar(QStringLiteral("Inserisci prima la partita IVA (11 cifre)."));
        co_return;
    }
    if (cercandoPiva)
        co_return;
    // Set before the await, so a second click during the search returns at the check above. The
    // refresh that follows lets the page show the search as running.
    cercandoPiva = true;
    aggiorna();
    std::optional<CompanyResult> record;
    std::optional<QString> errore;
    try {
        record = co_await CompanyService::instance().perPiva(cifre);
    } catch (const CompanyException &e) {
        errore = e.messaggio();
    } catch (const std::exception &e) {
        errore = userErrorText(e);
    }
    // Leaving the page during the lookup drops its result silently.
    if (!self)
        co_return;
    if (errore) {
        if (msg)
            msg->showSnackBar(QStringLiteral("Ricerca non riuscita: ") + *errore);
    } else if (!record) {
        if (msg)
            msg->showSnackBar(QStringLiteral("Non ho trovato questa partita IVA. Compila i campi a mano."));
    } else {
        // A value from the register replaces what the user typed, but a blank one leaves the field
        // alone, so an incomplete record cannot erase anything.
        const std::function<void(QLineEdit *, const QString &)> metti = [](QLineEdit *e, const QString &v) {
            if (!v.trimmed().isEmpty())
                e->setText(v);
        };
        metti(ragioneSocialeCtrl, record->ragioneSociale);
        metti(indirizzoCtrl, record->indirizzo);
        metti(capCtrl, record->cap);
        metti(comuneCtrl, record->comune);
        // The field wants the two-letter code: "MI" passes unchanged, a longer value is cut to its
        // first two characters.
        metti(provinciaCtrl, record->provincia.left(2));
        if (record->codiceFiscale)
            metti(codiceFiscaleCtrl, *record->codiceFiscale);
        if (msg)
            msg->showSnackBar(QStringLiteral("Dati compilati: controllali e salva."));
    }
    // Failure, no match and success all meet here. An exit added above without clearing the flag
    // would block every later search on this page.
    cercandoPiva = false;
    aggiorna();
}
