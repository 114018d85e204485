/*
 * Sends a document's PDF to the customer by e-mail, in one of two ways chosen by whether the
 * signed-in account is on an allow list. An account on the list confirms the address in a dialog,
 * which warns about PEC addresses, and the PDF service sends the message. Any other account gets
 * the PDF saved locally and, if wanted, the mail program opened with a prepared message. Both ways
 * are coroutines that keep the screen and the messenger in QPointers and test them after each wait
 * before using them.
 */
#include "screens/fatture/email_cortesia.h"

#include "error.h"
#include "models/valori.h"
#include "services/accesso/auth_service.h"
#include "services/anagrafica/anagrafica_service.h"
#include "services/fatture/fattura_pdf_service.h"
#include "services/fatture/solleciti.h"
#include "settings.h"
#include "utils/log_categorie.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_ui.h"

#include "device/url_opener.h"
#include "platform/platform.h"

#include <QDebug>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Holds the list that replaces the build's own. None means no replacement, while an empty list is
// a replacement that admits nobody; the optional is there to keep the two apart.
std::optional<QStringList> &listaProva()
{
    static std::optional<QStringList> l;
    return l;
}

const QString kAvvisoPec = QStringLiteral(
    "Questo è un indirizzo PEC. Il messaggio parte come posta ordinaria, quindi non riceverai nessuna ricevuta di "
    "consegna, e le PEC impostate per rifiutare la posta ordinaria lo scartano senza avvisare.");

// Reads one optional field as text. Missing or null gives none; no trimming or check for blanks is
// done, so callers that need it do it themselves.
std::optional<QString> testoOpzionaleEmailCortesia(const QVariantMap &m, const QString &chiave)
{
    const QVariant v = m.value(chiave);
    if (valori::nullo(v))
        return std::nullopt;
    return valori::comeTesto(v);
}

// The account may not send courtesy e-mails from here: the PDF is saved where
// the user chooses, the user is told so, and the mail program opens with the
// customer's address, subject and text ready (the PDF to be attached by hand).
QCoro::Task<void> emailDalProgrammaDiPosta(QPointer<QWidget> schermo, QPointer<VtMessenger> msg, QVariantMap payload,
                                           QString titolo, OpzioniEmailCortesia opzioni)
{
    // The values are matched to the fields of OpzioniPdf by position, so their order here must
    // follow the order of declaration there.
    const OpzioniPdf opzioniPdf{opzioni.fiscale, opzioni.stato, opzioni.trasmessa};
    std::optional<QString> percorso;
    try {
        percorso = co_await FatturaPdfService::instance().generaEcondividi(payload, titolo, opzioniPdf);
    } catch (const std::exception &e) {
        if (msg)
            msg->showSnackBar(QStringLiteral("PDF non salvato: ") + userErrorText(e));
        // Nothing further is offered without a PDF, because the prepared message says that one is
        // attached.
        co_return;
    }
    if (!schermo)
        co_return;
    // No path without an exception means that no file was saved. The user is told plainly that the
    // customer received nothing, since the action was started as a send.
    if (!percorso) {
        if (msg)
            msg->showSnackBar(QStringLiteral("PDF non salvato: al cliente non è partito niente."));
        co_return;
    }
    auto *d = new VtDialog(schermo, QStringLiteral("PDF salvato"));
    d->setObjectName(QStringLiteral("dialogEmailManuale"));
    d->setTesto(QStringLiteral("L'invio automatico dell'email di cortesia non è attivo per il tuo account, quindi "
                               "al cliente non è partito niente.\n\nIl PDF è salvato in:\n") +
                *percorso +
                QStringLiteral("\n\nPosso aprire il tuo programma di posta con il messaggio pronto: allega tu il "
                               "PDF prima di inviarlo."));
    d->aggiungiAzione(QStringLiteral("Chiudi"), QVariant(false), VtStileBottone::testo,
                      QStringLiteral("emailManualeChiudi"));
    d->aggiungiAzione(QStringLiteral("Apri il programma di posta"), QVariant(true), VtStileBottone::pieno,
                      QStringLiteral("emailManualeApri"));
    const QVariant scelta = co_await d->run();
    // Closing the dialog without a choice gives an invalid QVariant, which toBool() reads as
    // false, the same as Chiudi.
    if (!schermo || !scelta.toBool())
        co_return;

    const QVariantMap cessionario = valori::mappaOpt(payload, QStringLiteral("cessionario")).value_or(QVariantMap());
    QString indirizzo;
    // A failed lookup is only logged. The address stays empty and the message is still prepared,
    // with the recipient left for the user to type.
    try {
        const std::optional<QString> trovato = co_await AnagraficaService::instance().emailCliente(
            testoOpzionaleEmailCortesia(cessionario, QStringLiteral("piva")),
            testoOpzionaleEmailCortesia(cessionario, QStringLiteral("codiceFiscale")));
        indirizzo = trovato.value_or(QString()).trimmed();
    } catch (const std::exception &e) {
        qCWarning(lcFatture).noquote() << "[email] indirizzo del cliente non letto:" << errorText(e);
    }
    const QString numero = FatturaPdfService::numeroTesto(payload);
    // The title arrives in capitals, and only the first letter keeps its case: "PROFORMA" with
    // number 7 gives the subject "Proforma n. 7". A payload without a number gives just
    // "Proforma".
    QString oggetto = titolo.left(1) + titolo.mid(1).toLower();
    if (!numero.isEmpty())
        oggetto += QStringLiteral(" n. ") + numero;
    const QString testo =
        QStringLiteral("Buongiorno,\n\nin allegato il PDF: ") + oggetto + QStringLiteral(".\n\nCordiali saluti");
    // An address the mail program could misread is left for the user to type.
    std::optional<QUrl> link = Solleciti::linkEmail(indirizzo, oggetto, testo);
    // The second attempt has no recipient. Its result is dereferenced below without a check, so
    // linkEmail must accept an empty address with this subject and text.
    if (!link)
        link = Solleciti::linkEmail(QString(), oggetto, testo);
    // Stays false both when the opener reports failure and when it throws, so the two cases end in
    // the same message. The PDF is already saved by then and can be sent by hand.
    bool aperto = false;
    try {
        aperto = co_await Platform::urlOpener().open(*link, LaunchMode::ExternalApplication);
    } catch (const std::exception &e) {
        qCWarning(lcFatture).noquote() << "[email] programma di posta non aperto:" << errorText(e);
    }
    if (!aperto && msg)
        msg->showSnackBar(QStringLiteral("Non trovo un programma di posta: invia tu il PDF salvato al cliente."));
}

} // namespace

namespace EmailCortesia {

// Read again at each send, so a list set through setAllowList counts from the next one.
QStringList allowList()
{
    return listaProva() ? *listaProva() : BuildSettings::courtesyEmailAllowList();
}

// Passing none goes back to the list of the build settings; passing an empty list shuts out every
// account.
void setAllowList(std::optional<QStringList> lista)
{
    listaProva() = std::move(lista);
}

} // namespace EmailCortesia

// Tells whether an address belongs to a PEC domain, ignoring case and outer blanks. Text that does
// not have exactly one @ followed by a domain is not PEC, which also covers an address still being
// typed.
bool indirizzoPec(const QString &indirizzo)
{
    const QStringList parti = indirizzo.trimmed().toLower().split(QLatin1Char('@'));
    if (parti.size() != 2 || parti[1].isEmpty())
        return false;
    const QString dominio = parti[1];
    // Looks for "pec" as a whole label: pec.example.it matches, mypec.it does not and must be in
    // the configured list to count.
    if (dominio.split(QLatin1Char('.')).contains(QStringLiteral("pec")))
        return true;
    for (const QString &d : BuildSettings::pecDomains())
        if (dominio == d || dominio.endsWith(QLatin1Char('.') + d))
            return true;
    return false;
}

// ------------------------------------------------------------------ dialog

DialogEmailCortesia::DialogEmailCortesia(QWidget *contesto, const QString &indirizzo, const QString &suggerimento)
    : VtDialog(contesto, QStringLiteral("Invia al cliente")), m_suggerimento(suggerimento)
{
    setObjectName(QStringLiteral("dialogEmailCortesia"));
    auto *contenuto = new QWidget;
    auto *l = new QVBoxLayout(contenuto);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    l->addWidget(vtEtichetta(QStringLiteral("Email del cliente:"), vtFont(13.5), VtColors::textDim()));
    m_campo = new QLineEdit(indirizzo);
    m_campo->setObjectName(QStringLiteral("emailCortesiaIndirizzo"));
    m_campo->setPlaceholderText(QStringLiteral("cliente@esempio.it"));
    l->addWidget(m_campo);
    // Created empty; aggiorna() fills it and decides whether it is seen. Its object name is also
    // the selector of the style sheet below, so the two must change together.
    m_avviso = vtEtichetta(QString(), vtFont(12), VtColors::amber());
    m_avviso->setObjectName(QStringLiteral("emailCortesiaAvvisoPec"));
    m_avviso->setTextFormat(Qt::PlainText);
    m_avviso->setWordWrap(true);
    m_avviso->setContentsMargins(12, 10, 12, 10);
    m_avviso->setStyleSheet(QStringLiteral("QLabel#emailCortesiaAvvisoPec { background: %1; border: 1px solid %2; "
                                           "border-radius: 10px; }")
                                .arg(VtColors::css(VtColors::alpha(VtColors::amber(), 0.12)),
                                     VtColors::css(VtColors::alpha(VtColors::amber(), 0.45))));
    l->addWidget(m_avviso);
    setContenuto(contenuto);

    aggiungiAzione(QStringLiteral("Annulla"), QVariant(false), VtStileBottone::testo,
                   QStringLiteral("emailCortesiaAnnulla"));
    m_invia = aggiungiAzione(QStringLiteral("Invia"), QVariant(true), VtStileBottone::pieno,
                             QStringLiteral("emailCortesiaInvia"));
    // The text given to the constructor was set before this connection and raised no signal, hence
    // the direct call that follows. It must come after m_avviso and m_invia exist, since
    // aggiorna() uses both.
    connect(m_campo, &QLineEdit::textChanged, this, [this] { aggiorna(); });
    aggiorna();
    m_campo->setFocus(Qt::OtherFocusReason);
}

QString DialogEmailCortesia::indirizzo() const
{
    return m_campo->text();
}

// Brings warning and button in line with the address at each keystroke. A PEC address is not
// blocked: the button changes to "Invia comunque" and still returns true.
void DialogEmailCortesia::aggiorna()
{
    const bool pec = indirizzoPec(m_campo->text());
    m_avviso->setVisible(pec);
    if (pec)
        m_avviso->setText(kAvvisoPec + QStringLiteral("\n\n") + m_suggerimento);
    m_invia->setText(pec ? QStringLiteral("Invia comunque") : QStringLiteral("Invia"));
}

// ------------------------------------------------------------------ action

QCoro::Task<void> inviaEmailCortesia(QWidget *contesto, QVariantMap payload, QString titolo,
                                     OpzioniEmailCortesia opzioni)
{
    // The widget is tracked from the start because it may be closed during any wait; the other
    // arguments are held by value in the coroutine.
    QPointer<QWidget> schermo(contesto);
    QPointer<VtMessenger> msg = VtMessenger::of(contesto);

    const std::optional<QString> uid = AuthService::instance().uid();
    // Without a signed-in user there is no uid to look up, so that case also goes through the mail
    // program.
    if (!uid || !EmailCortesia::allowList().contains(*uid)) {
        co_await emailDalProgrammaDiPosta(schermo, msg, payload, titolo, opzioni);
        co_return;
    }

    const QVariantMap cessionario = valori::mappaOpt(payload, QStringLiteral("cessionario")).value_or(QVariantMap());
    const std::optional<QString> piva = testoOpzionaleEmailCortesia(cessionario, QStringLiteral("piva"));
    const std::optional<QString> codiceFiscale =
        testoOpzionaleEmailCortesia(cessionario, QStringLiteral("codiceFiscale"));
    // Not inside a try: a failed lookup ends the coroutine with the exception, and the caller has
    // to report it.
    const std::optional<QString> trovato = co_await AnagraficaService::instance().emailCliente(piva, codiceFiscale);
    const QString indirizzo =
        trovato.value_or(testoOpzionaleEmailCortesia(cessionario, QStringLiteral("pec")).value_or(QString()));
    if (!schermo)
        co_return;

    const QString suggerimento =
        opzioni.fiscale
            ? QStringLiteral("Meglio usare l'email normale del cliente: la fattura vera gli arriva comunque "
                             "dallo SdI.")
            : QStringLiteral("Meglio usare l'email normale del cliente.");
    auto *dialog = new DialogEmailCortesia(schermo, indirizzo, suggerimento);
    // The field's text, kept outside the dialog, which deletes itself once closed.
    auto testo = std::make_shared<QString>(indirizzo);
    QObject::connect(dialog->campo(), &QLineEdit::textChanged, dialog, [testo](const QString &t) { *testo = t; });
    const QVariant scelta = co_await dialog->run();
    if (!schermo || !scelta.isValid() || !scelta.toBool())
        co_return;

    const QString a = testo->trimmed();
    // Only a rough check: empty text or one without an @ is refused before the service is called.
    if (a.isEmpty() || !a.contains(QLatin1Char('@'))) {
        if (msg)
            msg->showSnackBar(QStringLiteral("Inserisci un indirizzo email valido."));
        co_return;
    }
    if (msg)
        msg->showSnackBar(QStringLiteral("Invio email in corso…"), 120000);
    try {
        // From here on only msg is used, so the send is reported even if the screen has been
        // closed in the meantime. Failures are shown here and do not reach the caller.
        co_await FatturaPdfService::instance().inviaEmail(payload, titolo, a, opzioni.stato, opzioni.fiscale,
                                                          opzioni.trasmessa, opzioni.linkFirma);
        if (msg) {
            msg->hideCurrentSnackBar();
            msg->showSnackBar(QStringLiteral("Email inviata a ") + a + QStringLiteral(" ✓"));
        }
    } catch (const std::exception &e) {
        if (msg) {
            msg->hideCurrentSnackBar();
            msg->showSnackBar(QStringLiteral("Invio non riuscito: ") + userErrorText(e));
        }
    }
}
