// The actions of the profile page that do more than change a field: the
// certificate reading, the password change (with its dialog) and the
// account deletion.
#include "screens/profilo/profilo_screen.h"

#include "services/cruscotto/report_pdf_service.h"

#include "screens/profilo/profilo_comuni.h"
#include "services/accesso/auth_service.h"
#include "services/accesso/biometric_service.h"
#include "services/fisco/ateco_search.h"
#include "services/profilo/oggetto_sociale.h"
#include "services/profilo/visura_service.h"
#include "utils/log_categorie.h"
#include "widgets/vt_busy_button.h"
#include "widgets/vt_dialog.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_spinner.h"

#include "auth/auth_client.h"
#include "clock.h"
#include "error.h"
#include "functions/functions_client.h"
#include "platform.h"
#include "settings.h"
#include "spawn.h"
#include "utils/istanti_locali.h"

#include <QDebug>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace profilo_ui;

namespace {

// Runs the longer jobs of the profile page as coroutines that ask the user, wait for a service and
// then write the outcome back. A certificate goes from _caricaVisura to _applicaVisura, which
// merges it into the form, and then on to _proponiAttivita for the activities. A password change
// is completed inside DialogoCambiaPassword, whose result is the new password that _cambiaPassword
// hands to the biometric login. Deletion goes through a confirmation, a new proof of identity, the
// deletion itself and the removal of local credentials, in that order. Page and dialogs can be
// destroyed during any wait, so a QPointer is checked before their members are used again.
QLineEdit *campoPassword(const QString &nome, const QString &etichetta)
{
    auto *e = new QLineEdit;
    e->setObjectName(nome);
    e->setEchoMode(QLineEdit::Password);
    e->setPlaceholderText(etichetta);
    e->setAccessibleName(etichetta);
    e->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    return e;
}

} // namespace

// Named, not anonymous: a coroutine frame or a class outside this namespace
// holds it, and in a unity batch those may not hold a type of the anonymous one.
namespace detail_profilo_screen_azioni {
// Asks the password again before the account is deleted; answers true once
// the authentication service has accepted it.
class DialogoConfermaPassword : public VtDialog {
public:
    explicit DialogoConfermaPassword(QWidget *contesto) : VtDialog(contesto, QStringLiteral("Conferma la password"))
    {
        setObjectName(QStringLiteral("profiloConfermaPassword"));
        // A click outside must not dismiss the dialog, least of all while a check is running and
        // its buttons are disabled.
        setChiudibileFuori(false);
        auto *contenuto = new QWidget;
        auto *l = colonna(contenuto);
        l->addWidget(vtTesto(QStringLiteral("Per eliminare l'account scrivi la tua password attuale."), vtFont(13.5),
                             VtColors::textDim()));
        m_campo = campoPassword(QStringLiteral("profiloConfermaPasswordCampo"), QStringLiteral("Password attuale"));
        l->addWidget(new VtCampo(QStringLiteral("Password attuale"), m_campo));
        m_errore = vtTesto(QString(), vtFont(13), VtColors::error());
        m_errore->setObjectName(QStringLiteral("profiloConfermaPasswordErrore"));
        m_errore->hide();
        l->addWidget(m_errore);
        setContenuto(contenuto);
        m_annulla = aggiungiAzione(QStringLiteral("Annulla"), QVariant(false), VtStileBottone::testo,
                                   QStringLiteral("profiloConfermaPasswordAnnulla"));
        QPointer<DialogoConfermaPassword> self(this);
        // This action is given a callback and not a result, so closing is left to verifica: a
        // wrong password can be reported here and typed again, and only an accepted one ends the
        // dialog with true.
        m_conferma = aggiungiAzione(
            QStringLiteral("Conferma"),
            [self] {
                if (self)
                    spawn(self->verifica(), lcProfilo());
            },
            VtStileBottone::pericolo, QStringLiteral("profiloConfermaPasswordOk"));
        connect(m_campo, &QLineEdit::returnPressed, this, [self] {
            if (self)
                spawn(self->verifica(), lcProfilo());
        });
    }

    // Checks the typed password with the authentication service. No exception from riautentica
    // means it was accepted; any std::exception becomes a message in the dialog, which stays open
    // for another attempt.
    QCoro::Task<void> verifica()
    {
        // Disabling the buttons does not stop the Return key in the field, which also starts this
        // coroutine; the flag does.
        if (m_occupato)
            co_return;
        QPointer<DialogoConfermaPassword> self(this);
        // Read before the wait, so the password being checked is the one that was submitted, even
        // if the field is edited meanwhile.
        const QString password = m_campo->text();
        if (password.isEmpty()) {
            mostraErrore(QStringLiteral("Scrivi la password attuale."));
            co_return;
        }
        m_occupato = true;
        m_conferma->setEnabled(false);
        m_annulla->setEnabled(false);
        std::optional<QString> errore;
        try {
            co_await AuthService::instance().riautentica(password);
        } catch (const std::exception &e) {
            // The raw error text is passed on because _messaggio looks for service codes in it.
            errore = DialogoCambiaPassword::_messaggio(errorText(e));
        }
        if (!self)
            co_return;
        // Restored on success and failure alike, before the outcome is looked at, so a refused
        // password leaves a usable dialog.
        m_occupato = false;
        m_conferma->setEnabled(true);
        m_annulla->setEnabled(true);
        if (errore) {
            mostraErrore(*errore);
            co_return;
        }
        // Last statement on purpose: after done the waiting caller may go on, so no member is used
        // beyond this point.
        done(QVariant(true));
    }

private:
    void mostraErrore(const QString &t)
    {
        m_errore->setText(t);
        m_errore->show();
    }

    QLineEdit *m_campo = nullptr;
    QLabel *m_errore = nullptr;
    QPushButton *m_annulla = nullptr;
    QPushButton *m_conferma = nullptr;
    bool m_occupato = false;
};
} // namespace detail_profilo_screen_azioni
using detail_profilo_screen_azioni::DialogoConfermaPassword;

// ---------------------------------------------------------------- certificate

QStringList ProfiloScreen::_applicaVisura(const VisuraResult &r)
{
    // Collects a readable description of each change for the caller to show. The subject type is
    // settled first because the ATECO preset below depends on it: with the form on Società and a
    // document about a person, the regime becomes Forfettario and the preset then applies in the
    // same pass.
    QStringList cambi;
    const QString tipo = r.tipoSoggetto.value_or(QString()).trimmed().toLower();
    // The regime changes only on what the certificate states: a company
    // makes it Società; a person leaves a person's regime as it is and
    // takes a company's to Forfettario.
    if (tipo == QLatin1String("societa")) {
        if (tipoSoggetto != TipoSoggetto::societa) {
            tipoSoggetto = TipoSoggetto::societa;
            cambi << QStringLiteral("regime Società");
        }
        const QString forma = r.formaSocietaria.value_or(QString()).trimmed().toUpper();
        static const QStringList forme{QStringLiteral("SRL"), QStringLiteral("SRLS"), QStringLiteral("SNC"),
                                       QStringLiteral("SAS")};
        // Only these four legal forms are accepted; any other text leaves the current one alone.
        // Trimming and upper case come first, so " srl " matches SRL.
        if (forme.contains(forma) && forma != formaSocietaria) {
            formaSocietaria = forma;
            cambi << QStringLiteral("forma societaria ") + forma;
        }
    } else if (!tipo.isEmpty() && tipoSoggetto == TipoSoggetto::societa) {
        tipoSoggetto = TipoSoggetto::forfettario;
        cambi << QStringLiteral("regime Forfettario");
    }
    // A person's ATECO code presets the group and the pension scheme.
    if (tipoSoggetto != TipoSoggetto::societa && r.codiceAteco && !r.codiceAteco->trimmed().isEmpty()) {
        // A code without an entry in the table leaves the group and the fund as they are; the code
        // itself is still stored further down.
        if (const std::optional<AtecoVoce> voce = voceByAteco(r.codiceAteco)) {
            const QString etichetta = voce->descrizione + QStringLiteral(" · ATECO ") + voce->codice;
            // The comparison has to come before the assignments, otherwise it would never find a
            // difference. Reading the same certificate twice therefore lists the preset only once.
            if (coeffKey != voce->gruppo || cassa != voce->cassa || cassaProfessionaleId != voce->cassaProfessionaleId)
                cambi << QStringLiteral("attività, coefficiente e cassa previdenziale di \"") + etichetta +
                             QLatin1Char('"');
            coeffKey = voce->gruppo;
            cassa = voce->cassa;
            cassaProfessionaleId = voce->cassaProfessionaleId;
            aliquotaCassaId.reset();
            voceImpostata = etichetta;
        }
    }
    // Blank values read from the document never clear what is there.
    if (r.ragioneSociale && !r.ragioneSociale->trimmed().isEmpty() &&
        r.ragioneSociale->trimmed() != ragioneSocialeCtrl->text().trimmed()) {
        ragioneSocialeCtrl->setText(r.ragioneSociale->trimmed());
        cambi << QStringLiteral("ragione sociale");
    }
    // Done for companies as well, unlike the preset above, which is only for persons.
    if (r.codiceAteco && !r.codiceAteco->trimmed().isEmpty() && codiceAteco != r.codiceAteco->trimmed()) {
        codiceAteco = r.codiceAteco->trimmed();
        cambi << QStringLiteral("codice ATECO ") + *codiceAteco;
    }
    if (r.pIva) {
        // Reduced to digits before comparing and storing; if no digits are left, the field keeps
        // its content.
        const QString cifre = soloCifre(*r.pIva);
        if (!cifre.isEmpty() && cifre != pIvaCtrl->text().trimmed()) {
            pIvaCtrl->setText(cifre);
            cambi << QStringLiteral("partita IVA");
        }
    }
    return cambi;
}

QCoro::Task<void> ProfiloScreen::_generaReport()
{
    // Turns away a request while a report is being made. The flag is not set yet while the year is
    // being chosen, which is why it is tested again after the dialog.
    if (generandoReport)
        co_return;
    QPointer<ProfiloScreen> self(this);
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    // Last year's report is the one the accountant asks for in spring.
    const int adesso = ore_locali::annoCorrente();
    // Each year button carries its year as the result, while Annulla carries an invalid QVariant.
    // In 2030 the choices would be 2029 and 2030.
    auto *scelta = new VtDialog(this, QStringLiteral("Riepilogo per il commercialista"));
    scelta->setTesto(QStringLiteral("Di quale anno preparo il riepilogo?"));
    scelta->aggiungiAzione(QStringLiteral("Annulla"), QVariant(), VtStileBottone::testo,
                           QStringLiteral("reportAnnoAnnulla"));
    scelta->aggiungiAzione(QString::number(adesso - 1), adesso - 1, VtStileBottone::contorno,
                           QStringLiteral("reportAnnoPrecedente"));
    scelta->aggiungiAzione(QString::number(adesso), adesso, VtStileBottone::pieno,
                           QStringLiteral("reportAnnoCorrente"));
    const QVariant anno = co_await scelta->run();
    // Invalid covers Annulla. The second look at the flag catches another run that got past the
    // first check and started its report while this dialog was open.
    if (!self || !anno.isValid() || generandoReport)
        co_return;
    generandoReport = true;
    QString errore;
    try {
        co_await ReportPdfService::instance().generaEcondividi(anno.toInt());
    } catch (...) {
        // Catches everything, not just std::exception, so the flag below is reset whatever was
        // thrown. The text is kept in a local and shown after the check on the page.
        errore = userErrorText(std::current_exception());
    }
    if (!self)
        co_return;
    generandoReport = false;
    if (!errore.isEmpty() && msg)
        msg->showSnackBar(QStringLiteral("Impossibile generare il report. Riprova. (") + errore + QLatin1Char(')'));
}

QCoro::Task<void> ProfiloScreen::_caricaVisura()
{
    // One reading at a time: a second request returns at once, with the form untouched.
    if (leggendoVisura)
        co_return;
    QPointer<ProfiloScreen> self(this);
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    // Said before the file dialog, not after the user picked a file.
    if (!Platform::functions().haServizioLettura()) {
        if (msg)
            msg->showSnackBar(QStringLiteral("La lettura della visura richiede il servizio online, non disponibile in "
                                             "questa installazione: compila i campi a mano."));
        co_return;
    }
    leggendoVisura = true;
    aggiorna();
    try {
        // The service asks the AI-processing consent before sending the file.
        const std::optional<VisuraResult> r = co_await VisuraService::instance().caricaEAnalizza(this);
        if (!self)
            co_return;
        // No result and no exception is treated as nothing to do: the button is released and no
        // message appears.
        if (!r) {
            leggendoVisura = false;
            aggiorna();
            co_return;
        }
        // The fields are filled before any activity is proposed, so declining the proposal does
        // not undo them.
        const QStringList cambi = _applicaVisura(*r);
        // Descriptions add up over several readings, each distinct text once. If one reading
        // changed the company name and a second changes it again, "ragione sociale" still appears
        // a single time.
        for (const QString &c : cambi)
            if (!modificheVisura.contains(c))
                modificheVisura << c;
        // Released before the proposal dialog opens, so the button stops showing work as soon as
        // the document has been read.
        leggendoVisura = false;
        aggiorna();
        if (msg)
            msg->showSnackBar(QStringLiteral("Visura letta: controlla i campi e salva"), 4000);
        QStringList codici;
        QStringList testi;
        if (r->codiceAteco)
            codici << *r->codiceAteco;
        if (r->descrizioneAttivita)
            testi << *r->descrizioneAttivita;
        // The first argument names the fields that were looked at, the others carry their values.
        // A missing code or description simply leaves its list empty, and the deduction works with
        // the rest.
        const DeduzioneOggettoSociale deduzione = OggettoSocialeService::deduci(
            {QStringLiteral("codiceAteco"), QStringLiteral("descrizioneAttivita")}, codici, testi);
        // The flag true selects the document wording when nothing is recognised, and the
        // description is passed along so that it can be shown beside the code. The call is inside
        // the try block, so an error here also ends in the handler below.
        co_await _proponiAttivita(deduzione, QStringLiteral("visura"), true, r->descrizioneAttivita);
    } catch (const std::exception &e) {
        const QString testoErrore = userErrorText(e);
        // Logged before the check on the page, so the failure leaves a trace even if the user has
        // already left.
        qCWarning(lcProfilo).noquote() << "visura non letta:" << testoErrore;
        if (!self)
            co_return;
        leggendoVisura = false;
        aggiorna();
        if (msg)
            msg->showSnackBar(QStringLiteral("Lettura non riuscita: ") + testoErrore);
    }
}

// ---------------------------------------------------------------- password

QCoro::Task<void> ProfiloScreen::_cambiaPassword()
{
    QPointer<ProfiloScreen> self(this);
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    // Accounts that sign in through Google or Apple have no password here, so the dialog is not
    // opened for them.
    if (!AuthService::instance().haPassword()) {
        co_await vtMessaggio(this, QStringLiteral("Cambia password"),
                             QStringLiteral("Accedi a Vantoro con Google o con Apple: non hai una password Vantoro da "
                                            "cambiare. La sicurezza del tuo accesso la gestisci dal tuo account Google "
                                            "o Apple."),
                             QStringLiteral("Ho capito"));
        co_return;
    }
    auto *dialogo = new DialogoCambiaPassword(this);
    const QVariant risposta = co_await dialogo->run();
    // The dialog answers with the new password only after the service has accepted it. Annulla and
    // the e-mail link both give a null result, and then there is nothing left to do.
    if (!self || risposta.isNull() || risposta.toString().isEmpty())
        co_return;
    const QString nuova = risposta.toString();
    // Keeps the biometric quick login working with the new password.
    try {
        const std::optional<QString> email = AuthService::instance().email();
        // The stored credentials are replaced only if quick login is on, so changing the password
        // never turns it on.
        const bool attiva = co_await BiometricService::instance().attiva();
        if (attiva && email && !email->isEmpty())
            co_await BiometricService::instance().abilita(*email, nuova);
    } catch (const std::exception &e) {
        // Only logged, since the password has already been changed by now: the success message
        // below is still correct.
        qCInfo(lcProfilo).noquote() << "credenziali biometriche non aggiornate:" << errorText(e);
    }
    if (self && msg)
        msg->showSnackBar(QStringLiteral("Password cambiata."), 4000);
}

// ---------------------------------------------------------------- deletion

QCoro::Task<void> ProfiloScreen::_eliminaAccount()
{
    QPointer<ProfiloScreen> self(this);
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    const std::optional<bool> si = co_await vtChiediConferma(
        this, QStringLiteral("Elimina account"),
        QStringLiteral(
            "Questa operazione è irreversibile: verranno eliminati il tuo profilo, gli incassi, le fatture e "
            "gli F24 importati, e il tuo account. Vuoi procedere?"),
        QStringLiteral("Elimina"), true);
    // Three ways to stop: the page is gone, the dialog gave no answer, or the answer was no.
    if (!self || !si || !*si)
        co_return;

    // Who is deleting must prove it again: the password, or a fresh Google sign-in.
    AuthService &auth = AuthService::instance();
    // Read before the deletion, because the account is signed out by it and the address is still
    // needed at the end to find the stored credentials.
    const std::optional<QString> email = auth.email();
    if (auth.haPassword()) {
        auto *dialogo = new DialogoConfermaPassword(this);
        const QVariant ok = co_await dialogo->run();
        // A null result converts to false, so closing the dialog without confirming stops the
        // deletion too.
        if (!self || !ok.toBool())
            co_return;
    } else {
        // Stays false unless the Google sign-in reports success, so both an error and an abandoned
        // sign-in end below without deleting; only the error gets a message.
        bool confermato = false;
        std::optional<QString> errore;
        try {
            confermato = co_await auth.riautenticaConGoogle();
        } catch (const std::exception &e) {
            errore = userErrorText(e);
        }
        if (!self)
            co_return;
        if (errore && msg)
            msg->showSnackBar(QStringLiteral("Non ho potuto confermare il tuo accesso: ") + *errore);
        if (!confermato)
            co_return;
    }

    try {
        co_await auth.deleteAccount();
    } catch (const std::exception &e) {
        const QString testoErrore = userErrorText(e);
        qCWarning(lcProfilo).noquote() << "account non eliminato:" << testoErrore;
        // The failure is logged in any case but shown only if page and messenger still exist.
        // Returning here keeps the quick-login credentials of an account that was not deleted.
        if (self && msg)
            msg->showSnackBar(QStringLiteral("Eliminazione non riuscita: ") + testoErrore +
                              QStringLiteral(". Riprova o scrivi a ") + BuildSettings::supportEmail());
        co_return;
    }
    // The account is gone (and signed out, so this page may be gone too):
    // its quick-login credentials and app lock go with it.
    if (email) {
        try {
            co_await BiometricService::instance().dimentica(*email);
        } catch (const std::exception &e) {
            qCWarning(lcProfilo).noquote() << "credenziali rapide non rimosse:" << errorText(e);
        }
    }
}

// ---------------------------------------------------------------- password dialog

DialogoCambiaPassword::DialogoCambiaPassword(QWidget *contesto) : VtDialog(contesto, QStringLiteral("Cambia password"))
{
    // The order matters: the widgets that aggiorna() touches (error label, link, both buttons and
    // spinner) must all exist before it is called at the end.
    setObjectName(QStringLiteral("dialogoCambiaPassword"));
    setChiudibileFuori(false);
    auto *contenuto = new QWidget;
    auto *l = colonna(contenuto);
    attualeCtrl = campoPassword(QStringLiteral("cambiaPasswordAttuale"), QStringLiteral("Password attuale"));
    nuovaCtrl = campoPassword(QStringLiteral("cambiaPasswordNuova"), QStringLiteral("Nuova password"));
    ripetiCtrl = campoPassword(QStringLiteral("cambiaPasswordRipeti"), QStringLiteral("Ripeti la nuova password"));
    l->addWidget(new VtCampo(QStringLiteral("Password attuale"), attualeCtrl));
    l->addWidget(new VtCampo(QStringLiteral("Nuova password"), nuovaCtrl));
    l->addWidget(new VtCampo(QStringLiteral("Ripeti la nuova password"), ripetiCtrl));
    m_errore = vtTesto(QString(), vtFont(13), VtColors::error());
    m_errore->setObjectName(QStringLiteral("cambiaPasswordErrore"));
    l->addWidget(m_errore);
    QPointer<DialogoCambiaPassword> self(this);
    m_link = vtBottone(QStringLiteral("Non ricordi quella attuale? Ricevi un link via email"), VtStileBottone::testo);
    m_link->setObjectName(QStringLiteral("cambiaPasswordLink"));
    connect(m_link, &QPushButton::clicked, this, [self] {
        if (self)
            spawn(self->_linkPerEmail(), lcProfilo());
    });
    l->addWidget(m_link, 0, Qt::AlignLeft);
    // A shared server sends no e-mail: its administrator resets passwords.
    try {
        // A failure to read the setting leaves the link visible, so the way to recover the
        // password is offered in case of doubt.
        m_link->setVisible(Platform::auth().sendsEmails());
    } catch (const std::exception &e) {
        qCWarning(lcProfilo).noquote() << "Password: invio di e-mail non letto, link offerto:" << errorText(e);
    }
    setContenuto(contenuto);

    // The empty QVariant is what _cambiaPassword recognises as no change.
    m_annulla = aggiungiAzione(QStringLiteral("Annulla"), QVariant(), VtStileBottone::testo,
                               QStringLiteral("cambiaPasswordAnnulla"));
    auto *cambia = aggiungiAzione(
        QStringLiteral("Cambia"),
        [self] {
            if (self)
                spawn(self->_salva(), lcProfilo());
        },
        VtStileBottone::pieno, QStringLiteral("cambiaPasswordCambia"));
    m_cambia = cambia;
    // The spinner is a child of the button, so its position is relative to the button and it is
    // drawn over it.
    m_spinner = new VtSpinner(16, Qt::white, cambia);
    m_spinner->hide();
    connect(ripetiCtrl, &QLineEdit::returnPressed, this, [self] {
        if (self && !self->salvando)
            spawn(self->_salva(), lcProfilo());
    });
    aggiorna();
}

// Derives the whole look of the dialog from errore and salvando. Code that changes either of them
// calls this afterwards; setting widgets directly would be overwritten by the next call.
void DialogoCambiaPassword::aggiorna()
{
    m_errore->setVisible(errore.has_value());
    m_errore->setText(errore.value_or(QString()));
    m_link->setEnabled(!salvando);
    m_annulla->setEnabled(!salvando);
    m_cambia->setEnabled(!salvando);
    m_cambia->setText(salvando ? QString() : QStringLiteral("Cambia"));
    m_spinner->setVisible(salvando);
    if (salvando)
        m_spinner->move((m_cambia->width() - m_spinner->width()) / 2, (m_cambia->height() - m_spinner->height()) / 2);
}

std::optional<QString> DialogoCambiaPassword::_controlla(const QString &attuale, const QString &nuova,
                                                         const QString &ripeti)
{
    // Returns the first problem found, or nullopt when the input may be sent. With a new password
    // "abc" and a different repetition the user reads about the length first. These checks run
    // locally, without a request to the service.
    if (attuale.isEmpty())
        return QStringLiteral("Scrivi la password attuale.");
    if (nuova.size() < 6)
        return QStringLiteral("La nuova password deve avere almeno 6 caratteri.");
    if (nuova != ripeti)
        return QStringLiteral("Le due password nuove non coincidono.");
    if (nuova == attuale)
        return QStringLiteral("La nuova password è uguale a quella attuale.");
    return std::nullopt;
}

// Turns a raw service error into a sentence for the user by searching for known codes, with upper
// and lower case distinguished. The groups are tried in order and the first match wins: a text
// containing INVALID_PASSWORD gives the wrong-password sentence. Anything unknown ends in the
// general message with the readable error in brackets. Pass the raw text, not one already made
// readable, or the codes may no longer be found.
QString DialogoCambiaPassword::_messaggio(const QString &testoErrore)
{
    const auto contiene = [&](std::initializer_list<const char *> parti) {
        for (const char *p : parti)
            if (testoErrore.contains(QLatin1String(p)))
                return true;
        return false;
    };
    if (contiene({"wrong-password", "invalid-credential", "INVALID_LOGIN_CREDENTIALS", "INVALID_PASSWORD"}))
        return QStringLiteral("La password attuale non è corretta.");
    if (contiene({"weak-password", "WEAK_PASSWORD"}))
        return QStringLiteral("La nuova password è troppo debole (almeno 6 caratteri).");
    if (contiene({"too-many-requests", "TOO_MANY_ATTEMPTS"}))
        return QStringLiteral("Troppi tentativi. Attendi qualche minuto e riprova.");
    if (contiene({"network-request-failed", "SocketException", "TimeoutException", "Failed host lookup"}))
        return QStringLiteral("Nessuna connessione: controlla la rete e riprova.");
    return QStringLiteral("Password non cambiata. Riprova.\n(") + userErrorText(testoErrore) + QLatin1Char(')');
}

QCoro::Task<void> DialogoCambiaPassword::_salva()
{
    // Button and Return key both lead here; this keeps a second submission from starting during
    // the first.
    if (salvando)
        co_return;
    const QString attuale = attualeCtrl->text();
    const QString nuova = nuovaCtrl->text();
    // A rejected input never reaches the busy state: the message is shown and the dialog can be
    // corrected at once.
    if (const std::optional<QString> no = _controlla(attuale, nuova, ripetiCtrl->text())) {
        errore = no;
        aggiorna();
        co_return;
    }
    QPointer<DialogoCambiaPassword> self(this);
    salvando = true;
    // Clears the previous message, so an old error is not on display while the new attempt runs.
    errore.reset();
    aggiorna();
    std::optional<QString> fallito;
    try {
        co_await AuthService::instance().cambiaPassword(attuale, nuova);
    } catch (const std::exception &e) {
        fallito = _messaggio(errorText(e));
    }
    // The outcome is held in a local until this check, because writing errore or salvando after
    // the dialog has been destroyed would touch freed memory.
    if (!self)
        co_return;
    salvando = false;
    if (!fallito) {
        aggiorna();
        // Hands the new password to _cambiaPassword, which needs it for the biometric login. The
        // dialog is brought back to its idle state first and not used afterwards.
        done(QVariant(nuova));
        co_return;
    }
    errore = fallito;
    aggiorna();
}

QCoro::Task<void> DialogoCambiaPassword::_linkPerEmail()
{
    const std::optional<QString> email = AuthService::instance().email();
    if (!email || email->isEmpty())
        co_return;
    QPointer<DialogoCambiaPassword> self(this);
    // Fetched while the dialog still exists, since the message is shown after it has closed.
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    try {
        co_await AuthService::instance().sendPasswordReset(*email);
    } catch (const std::exception &e) {
        qCInfo(lcProfilo).noquote() << "link di reimpostazione non inviato:" << errorText(e);
        if (!self)
            co_return;
        errore = QStringLiteral("Impossibile inviare l'email. Riprova.");
        aggiorna();
        co_return;
    }
    if (!self)
        co_return;
    // Closes with the same empty result as Annulla, so _cambiaPassword does not announce a changed
    // password. What follows uses only the local address and the messenger.
    done(QVariant());
    if (msg)
        msg->showSnackBar(QStringLiteral("Ti abbiamo mandato un link a ") + *email +
                          QStringLiteral(" per scegliere una nuova password (controlla anche lo spam)."));
}
