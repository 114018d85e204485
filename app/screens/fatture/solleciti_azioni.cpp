/*
 * Prepares a payment reminder or a receipt for a customer and opens it as a link in the mail app
 * or WhatsApp. Both entry points follow one path: ask for the channel, get the complete invoice,
 * compose the text from it, then hand over to the email or WhatsApp helper. The key of the tapped
 * row is what selects the branch. All of it runs as coroutines, so widgets are held in QPointer
 * and tested again after a wait. Failed lookups are logged, while a link that can't be opened is
 * also told in the snack bar.
 */
#include "screens/fatture/solleciti_azioni.h"

#include "screens/fatture/fattura_da_lista.h"

#include "models/conto_pagamento.h"
#include "services/anagrafica/anagrafica_service.h"
#include "theme/vantoro_theme.h"
#include "utils/log_categorie.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_modal.h"
#include "widgets/vt_sheet.h"
#include "widgets/vt_ui.h"

#include "device/url_opener.h"
#include "platform/platform.h"
#include "platform/settings.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace Solleciti {

// Not local to the coroutine below: its frame holds one, and a frame built in
// a unity batch may not hold a type without linkage.
namespace detail_solleciti_azioni {
// One row of the channel sheet. The key is both the value the sheet gives back and the end of the
// row's object name; the other fields are only drawn.
struct Voce {
    QString chiave, titolo, sottotitolo, icona;
    QColor colore;
};
} // namespace detail_solleciti_azioni

// Gives the key of the tapped row, or nullopt when the context is gone or nothing was chosen. The
// parameters are taken by value because the coroutine's frame must own them while the sheet is
// open; references could dangle by then.
QCoro::Task<std::optional<QString>> _scegliCanale(QPointer<QWidget> contesto, QString icona, QString titolo,
                                                  bool conPec)
{
    if (!contesto)
        co_return std::nullopt;
    auto *contenuto = new QWidget;
    contenuto->setObjectName(QStringLiteral("sceltaCanale"));
    auto *col = new QVBoxLayout(contenuto);
    col->setContentsMargins(16, 16, 16, 16);
    col->setSpacing(6);
    auto *testa = new QHBoxLayout;
    auto *ico = new QLabel;
    ico->setPixmap(vtIcon(icona, VtColors::primary()).pixmap(18, 18));
    auto *tit = new QLabel(titolo);
    tit->setTextFormat(Qt::PlainText);
    tit->setWordWrap(true);
    tit->setStyleSheet(QStringLiteral("color: white; font-size: 15px; font-weight: 700;"));
    testa->addWidget(ico);
    testa->addWidget(tit, 1);
    col->addLayout(testa);

    using detail_solleciti_azioni::Voce;
    QList<Voce> voci{{kEmail, QStringLiteral("Email"), QStringLiteral("Apre il compositore già pronto"),
                      QStringLiteral("mark_email_read"), VtColors::primary()}};
    if (conPec)
        voci << Voce{kPec, QStringLiteral("PEC"),
                     QStringLiteral("All'indirizzo PEC del cliente \u2014 scegli la tua PEC come mittente"),
                     QStringLiteral("mark_email_read"), QColor(0x63, 0x5B, 0xFF)};
    voci << Voce{kWhatsApp, QStringLiteral("WhatsApp"), QStringLiteral("Apre la chat col messaggio già scritto"),
                 QStringLiteral("open_in_new"), QColor(0x25, 0xD3, 0x66)};
    for (const Voce &v : voci) {
        // A tap comes long after this loop has ended, so the lambda captures its own copy of the
        // key and passes it on as the sheet's result.
        const QString chiave = v.chiave;
        auto *voce = new VtVoce(vtIcon(v.icona, v.colore), v.titolo, v.sottotitolo,
                                [contenuto, chiave] { VtModal::chiudiDa(contenuto, chiave); });
        voce->setObjectName(QStringLiteral("canale_") + v.chiave);
        col->addWidget(voce);
    }
    const QVariant scelta = co_await vtApriSheet(contesto, contenuto);
    // The context may have been destroyed while the sheet was open. That and a sheet closed
    // without a key end alike, so the callers have one case to stop on.
    if (!contesto || !scelta.isValid() || scelta.isNull())
        co_return std::nullopt;
    co_return scelta.toString();
}

// A non-blank forcedTo is used as it is and skips the lookup. Otherwise the customer's registered
// email is tried, then the PEC in the invoice. It takes the messenger instead of the context, and
// as a QPointer, since it may vanish during any wait; messages are then dropped but the link still
// opens.
QCoro::Task<void> _viaEmail(QPointer<VtMessenger> messenger, std::optional<QString> piva,
                            std::optional<QString> codiceFiscale, ScadenzaFattura fattura, QString testo,
                            QString oggetto, QString forcedTo)
{
    QString indirizzo = forcedTo.trimmed();
    if (indirizzo.isEmpty()) {
        try {
            const std::optional<QString> trovato =
                co_await AnagraficaService::instance().emailCliente(piva, codiceFiscale);
            // Trimming comes before the test, so a registered address of only spaces counts as
            // missing and gives way to the invoice's PEC.
            indirizzo = trovato ? trovato->trimmed() : QString();
            if (indirizzo.isEmpty())
                indirizzo = _pecPayload(fattura);
        } catch (const std::exception &e) {
            qCWarning(lcFatture).noquote() << "[solleciti] ricerca email non riuscita:" << e.what();
            indirizzo.clear();
        }
    }
    // Whatever the steps above left, empty included, is judged here: without a link nothing is
    // opened and the refused address is shown.
    const std::optional<QUrl> link = linkEmail(indirizzo, oggetto, testo);
    if (!link) {
        if (messenger)
            messenger->showSnackBar(QStringLiteral("L'indirizzo email del cliente non è valido: %1").arg(indirizzo));
        co_return;
    }
    try {
        const bool aperto = co_await Platform::urlOpener().open(*link, LaunchMode::ExternalApplication);
        if (!aperto && messenger)
            messenger->showSnackBar(QStringLiteral("Nessuna app di posta trovata sul dispositivo."));
    } catch (const std::exception &e) {
        qCWarning(lcFatture).noquote() << "[solleciti] apertura email non riuscita:" << e.what();
        if (messenger)
            messenger->showSnackBar(QStringLiteral("Non riesco ad aprire l'email."));
    }
}

// The phone number is optional here: when the lookup throws, telefono stays empty and the link is
// still built and opened.
QCoro::Task<void> _viaWhatsApp(QPointer<VtMessenger> messenger, std::optional<QString> piva,
                               std::optional<QString> codiceFiscale, QString testo)
{
    std::optional<QString> telefono;
    try {
        telefono = co_await AnagraficaService::instance().telefonoCliente(piva, codiceFiscale);
    } catch (const std::exception &e) {
        qCWarning(lcFatture).noquote() << "[solleciti] ricerca telefono non riuscita:" << e.what();
    }
    const QUrl link = _linkWhatsApp(BuildSettings::whatsappBase(), _waNumero(telefono), testo);
    try {
        const bool aperto = co_await Platform::urlOpener().open(link, LaunchMode::ExternalApplication);
        if (!aperto && messenger)
            messenger->showSnackBar(QStringLiteral("WhatsApp non è installato sul dispositivo."));
    } catch (const std::exception &e) {
        qCWarning(lcFatture).noquote() << "[solleciti] apertura WhatsApp non riuscita:" << e.what();
        if (messenger)
            messenger->showSnackBar(QStringLiteral("Non riesco ad aprire WhatsApp."));
    }
}

} // namespace Solleciti

using namespace Solleciti;

// The invoice is a by-value parameter so that it can be replaced by its complete version further
// down.
QCoro::Task<void> sollecitaPagamento(QPointer<QWidget> contesto, ScadenzaFattura fattura)
{
    const std::optional<QString> canale = co_await _scegliCanale(contesto, QStringLiteral("notifications"),
                                                                 QStringLiteral("Sollecita il pagamento"), true);
    if (!canale || !contesto)
        co_return;
    // The terms and the buyer come from the invoice's own payload.
    const std::optional<ScadenzaFattura> completa = co_await fatturaCompleta(contesto, fattura);
    if (!completa || !contesto)
        co_return;
    fattura = *completa;
    // Fetched while the context is known to be alive. From here on the context is not used, so the
    // waits below need no further test of it.
    QPointer<VtMessenger> messenger = VtMessenger::of(contesto);
    const std::optional<QString> piva = _piva(fattura);
    const std::optional<QString> cf = _cf(fattura);

    // Payment details in the invoice win over the default account. With neither, or when the
    // account can't be read, the reminder is still composed, with pagamento empty.
    std::optional<QString> pagamento = _pagamentoDaPayload(fattura);
    if (!pagamento) {
        try {
            const std::optional<ContoPagamento> conto = co_await AnagraficaService::instance().contoPredefinito();
            if (conto)
                pagamento = _pagamentoDaConto(conto->ibanFormattato(), conto->intestatario);
        } catch (const std::exception &e) {
            qCWarning(lcFatture).noquote() << "[solleciti] conto predefinito non letto:" << e.what();
        }
    }
    const QString oggetto = _oggettoSollecito(fattura);
    if (*canale == kWhatsApp) {
        co_await _viaWhatsApp(messenger, piva, cf, _corpoSollecito(fattura, pagamento, false));
        co_return;
    }
    const QString testo = _corpoSollecito(fattura, pagamento, true);
    if (*canale == kPec) {
        // The order is the reverse of the plain email's: the invoice's PEC first, the registry
        // only when that is empty.
        QString pec = _pecPayload(fattura);
        if (pec.isEmpty()) {
            try {
                const std::optional<QString> trovata = co_await AnagraficaService::instance().pecCliente(piva, cf);
                pec = trovata ? trovata->trimmed() : QString();
            } catch (const std::exception &e) {
                qCWarning(lcFatture).noquote() << "[solleciti] ricerca PEC non riuscita:" << e.what();
            }
        }
        // It has to stop here: an empty address passed on as forcedTo would make _viaEmail look up
        // the ordinary email, and the reminder would leave by a channel the user did not choose.
        if (pec.isEmpty()) {
            if (messenger)
                messenger->showSnackBar(QStringLiteral("Questo cliente non ha una PEC. Aprilo in anagrafica e usa "
                                                       "\"Completa dalla P.IVA\" per recuperarla."));
            co_return;
        }
        co_await _viaEmail(messenger, piva, cf, fattura, testo, oggetto, pec);
        co_return;
    }
    co_await _viaEmail(messenger, piva, cf, fattura, testo, oggetto);
}

// Takes the reminder's path without the PEC row and without payment details, as the receipt's text
// is built from the invoice alone.
QCoro::Task<void> ringraziaPagamento(QPointer<QWidget> contesto, ScadenzaFattura fattura)
{
    const std::optional<QString> canale =
        co_await _scegliCanale(contesto, QStringLiteral("verified"), QStringLiteral("Invia la ricevuta"), false);
    if (!canale || !contesto)
        co_return;
    const std::optional<ScadenzaFattura> completa = co_await fatturaCompleta(contesto, fattura);
    if (!completa || !contesto)
        co_return;
    fattura = *completa;
    QPointer<VtMessenger> messenger = VtMessenger::of(contesto);
    const std::optional<QString> piva = _piva(fattura);
    const std::optional<QString> cf = _cf(fattura);
    const QString oggetto = _oggettoRicevuta(fattura);
    // The sheet was opened without PEC, so a key other than kEmail can only be WhatsApp. Offering
    // another channel above would need its own branch, or it would end up in the else.
    if (*canale == kEmail)
        co_await _viaEmail(messenger, piva, cf, fattura, _corpoRicevuta(fattura, true), oggetto);
    else
        co_await _viaWhatsApp(messenger, piva, cf, _corpoRicevuta(fattura, false));
}
