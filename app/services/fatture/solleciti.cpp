#include "services/fatture/solleciti.h"

#include "models/conto_pagamento.h"
#include "services/anagrafica/anagrafica_service.h"
#include "theme/vantoro_theme.h"
#include "widgets/glass.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_modal.h"
#include "widgets/vt_sheet.h"
#include "widgets/vt_ui.h"

#include "platform/platform.h"
#include "platform/settings.h"
#include "device/url_opener.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace Solleciti {

namespace {

const QString kTrattino = QStringLiteral("\u2014");

QString dataTestoSolleciti(const QDateTime &d)
{
    return QLocale(QLocale::Italian, QLocale::Italy).toString(d.date(), QStringLiteral("dd/MM/yyyy"));
}

QString cliente(const ScadenzaFattura &f)
{
    return f.controparte.isEmpty() ? QStringLiteral("Cliente") : f.controparte;
}

QString numeroSolleciti(const ScadenzaFattura &f)
{
    return f.numero ? *f.numero : kTrattino;
}

QString incassato(const ScadenzaFattura &f)
{
    if (f.pagata)
        return euro2(f.importo);
    const double acconti = f.totaleAcconti();
    return euro2(acconti > 0 ? acconti : f.importo);
}

QVariantMap sottoMappa(const ScadenzaFattura &f, const char *chiave)
{
    if (!f.payload)
        return {};
    const QVariant v = f.payload->value(QLatin1String(chiave));
    return v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap{};
}

bool haCessionario(const ScadenzaFattura &f)
{
    return f.payload && f.payload->value(QStringLiteral("cessionario")).typeId() == QMetaType::QVariantMap;
}

QString percento(const QString &testo)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(testo));
}

} // namespace

QString _corpoSollecito(const ScadenzaFattura &f, const std::optional<QString> &pagamento, bool formale)
{
    const bool conPagamento = pagamento && !pagamento->trimmed().isEmpty();
    if (formale) {
        QString t = QStringLiteral("Gentile %1,\n\nle ricordiamo cortesemente che la fattura n. %2 del %3, di importo %4 "
                                   "con scadenza %5, risulta ancora da saldare.\n\n")
                        .arg(cliente(f), numeroSolleciti(f), dataTestoSolleciti(f.data), euro2(f.residuo()), dataTestoSolleciti(f.scadenza));
        if (conPagamento)
            t += QStringLiteral("Per il pagamento: %1\n\n").arg(*pagamento);
        t += QStringLiteral("La preghiamo di provvedere al pagamento appena possibile. Se ha già effettuato il "
                            "versamento, consideri questo messaggio come non inviato e ci scusiamo per il disturbo."
                            "\n\nRestiamo a disposizione per qualsiasi chiarimento.\n\nCordiali saluti");
        return t;
    }
    QString t = QStringLiteral("Buongiorno %1, le ricordo che la fattura n. %2 del %3 di %4 (scadenza %5) risulta "
                               "ancora da saldare. Può provvedere appena possibile? ")
                    .arg(cliente(f), numeroSolleciti(f), dataTestoSolleciti(f.data), euro2(f.residuo()), dataTestoSolleciti(f.scadenza));
    if (conPagamento)
        t += QStringLiteral("Per il pagamento: %1. ").arg(*pagamento);
    t += QStringLiteral("Se ha già pagato, ignori pure questo messaggio. Grazie!");
    return t;
}

QString _corpoRicevuta(const ScadenzaFattura &f, bool formale)
{
    if (formale)
        return QStringLiteral("Gentile %1,\n\nconfermiamo di aver ricevuto il pagamento della fattura n. %2 del %3, "
                              "di importo %4. La ringraziamo.\n\nRestiamo a disposizione per qualsiasi esigenza."
                              "\n\nCordiali saluti")
            .arg(cliente(f), numeroSolleciti(f), dataTestoSolleciti(f.data), incassato(f));
    return QStringLiteral("Grazie %1! Confermo di aver ricevuto il pagamento della fattura n. %2 di %3. A presto!")
        .arg(cliente(f), numeroSolleciti(f), incassato(f));
}

QString _oggettoSollecito(const ScadenzaFattura &f)
{
    return QStringLiteral("Sollecito pagamento fattura n. ") + numeroSolleciti(f);
}

QString _oggettoRicevuta(const ScadenzaFattura &f)
{
    return QStringLiteral("Pagamento ricevuto \u2014 fattura n. ") + numeroSolleciti(f);
}

std::optional<QString> _pagamentoDaPayload(const ScadenzaFattura &f)
{
    const QVariantMap pagamento = sottoMappa(f, "pagamento");
    const QString iban = pagamento.value(QStringLiteral("iban")).toString().trimmed();
    if (iban.isEmpty())
        return std::nullopt;
    QString riga = QStringLiteral("IBAN ") + _gruppi4(iban);
    const QString beneficiario = pagamento.value(QStringLiteral("beneficiario")).toString().trimmed();
    if (!beneficiario.isEmpty())
        riga += QStringLiteral(" \u2014 intestato a ") + beneficiario;
    return riga;
}

std::optional<QString> _pagamentoDaConto(const QString &ibanFormattato, const QString &intestatario)
{
    if (ibanFormattato.trimmed().isEmpty())
        return std::nullopt;
    QString riga = QStringLiteral("IBAN ") + ibanFormattato;
    if (!intestatario.trimmed().isEmpty())
        riga += QStringLiteral(" \u2014 intestato a ") + intestatario.trimmed();
    return riga;
}

std::optional<QString> _waNumero(const std::optional<QString> &telefono)
{
    if (!telefono)
        return std::nullopt;
    const QString t = telefono->trimmed();
    const bool internazionale = t.startsWith(QLatin1Char('+')) || t.startsWith(QStringLiteral("00"));
    QString cifre;
    for (const QChar c : t)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            cifre += c;
    if (cifre.startsWith(QStringLiteral("00")))
        cifre = cifre.mid(2);
    if (cifre.isEmpty())
        return std::nullopt;
    if (!internazionale && cifre.startsWith(QLatin1Char('3')) && cifre.size() <= 10)
        return QStringLiteral("39") + cifre;
    return cifre;
}

QString _gruppi4(const QString &iban)
{
    QString compatto;
    for (const QChar c : iban)
        if (!c.isSpace())
            compatto += c;
    compatto = compatto.toUpper();
    QStringList gruppi;
    for (int i = 0; i < compatto.size(); i += 4)
        gruppi << compatto.mid(i, 4);
    return gruppi.join(QLatin1Char(' '));
}

std::optional<QString> _piva(const ScadenzaFattura &f)
{
    if (haCessionario(f)) {
        const QString p = sottoMappa(f, "cessionario").value(QStringLiteral("piva")).toString().trimmed();
        if (!p.isEmpty())
            return p;
    }
    if (f.contropartePiva && !f.contropartePiva->trimmed().isEmpty())
        return f.contropartePiva->trimmed();
    return std::nullopt;
}

std::optional<QString> _cf(const ScadenzaFattura &f)
{
    const QVariant v = sottoMappa(f, "cessionario").value(QStringLiteral("codiceFiscale"));
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toString();
}

QString _pecPayload(const ScadenzaFattura &f)
{
    return sottoMappa(f, "cessionario").value(QStringLiteral("pec")).toString().trimmed();
}

bool _indirizzoSemplice(const QString &indirizzo)
{
    if (indirizzo.isEmpty())
        return true;
    // No separators a mail program reads as another recipient or a header,
    // no blanks or controls, no percent signs it would decode.
    static const QRegularExpression semplice(QStringLiteral("^[^\\s?&,;%#<>\"()\\\\@:/]+@[^\\s?&,;%#<>\"()\\\\@:/]+$"));
    for (const QChar c : indirizzo)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return false;
    return semplice.match(indirizzo).hasMatch();
}

std::optional<QUrl> _linkEmail(const QString &indirizzo, const QString &oggetto, const QString &testo)
{
    if (!_indirizzoSemplice(indirizzo))
        return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(indirizzo, QUrl::DecodedMode);
    url.setQuery(QStringLiteral("subject=") + percento(oggetto) + QStringLiteral("&body=") + percento(testo),
                 QUrl::StrictMode);
    return url;
}

QUrl _linkWhatsApp(const QString &base, const std::optional<QString> &numero, const QString &testo)
{
    QString cifre;
    if (numero)
        for (const QChar c : *numero)
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                cifre += c;
    QUrl url(base + cifre, QUrl::StrictMode);
    url.setQuery(QStringLiteral("text=") + percento(testo), QUrl::StrictMode);
    return url;
}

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

    struct Voce {
        QString chiave, titolo, sottotitolo, icona;
        QColor colore;
    };
    QList<Voce> voci{{kEmail, QStringLiteral("Email"), QStringLiteral("Apre il compositore già pronto"),
                      QStringLiteral("mark_email_read"), VtColors::primary()}};
    if (conPec)
        voci << Voce{kPec, QStringLiteral("PEC"),
                     QStringLiteral("All'indirizzo PEC del cliente \u2014 scegli la tua PEC come mittente"),
                     QStringLiteral("mark_email_read"), QColor(0x63, 0x5B, 0xFF)};
    voci << Voce{kWhatsApp, QStringLiteral("WhatsApp"), QStringLiteral("Apre la chat col messaggio già scritto"),
                 QStringLiteral("open_in_new"), QColor(0x25, 0xD3, 0x66)};
    for (const Voce &v : voci) {
        const QString chiave = v.chiave;
        auto *voce = new VtVoce(vtIcon(v.icona, v.colore), v.titolo, v.sottotitolo,
                                [contenuto, chiave] { VtModal::chiudiDa(contenuto, chiave); });
        voce->setObjectName(QStringLiteral("canale_") + v.chiave);
        col->addWidget(voce);
    }
    const QVariant scelta = co_await vtApriSheet(contesto, contenuto);
    if (!contesto || !scelta.isValid() || scelta.isNull())
        co_return std::nullopt;
    co_return scelta.toString();
}

QCoro::Task<void> _viaEmail(QPointer<VtMessenger> messenger, std::optional<QString> piva,
                            std::optional<QString> codiceFiscale, ScadenzaFattura fattura, QString testo,
                            QString oggetto, QString forcedTo)
{
    QString indirizzo = forcedTo.trimmed();
    if (indirizzo.isEmpty()) {
        try {
            const std::optional<QString> trovato = co_await AnagraficaService::instance().emailCliente(piva, codiceFiscale);
            indirizzo = trovato ? trovato->trimmed() : QString();
            if (indirizzo.isEmpty())
                indirizzo = _pecPayload(fattura);
        } catch (const std::exception &e) {
            qWarning().noquote() << "[solleciti] ricerca email non riuscita:" << e.what();
            indirizzo.clear();
        }
    }
    const std::optional<QUrl> link = _linkEmail(indirizzo, oggetto, testo);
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
        qWarning().noquote() << "[solleciti] apertura email non riuscita:" << e.what();
        if (messenger)
            messenger->showSnackBar(QStringLiteral("Non riesco ad aprire l'email."));
    }
}

QCoro::Task<void> _viaWhatsApp(QPointer<VtMessenger> messenger, std::optional<QString> piva,
                               std::optional<QString> codiceFiscale, QString testo)
{
    std::optional<QString> telefono;
    try {
        telefono = co_await AnagraficaService::instance().telefonoCliente(piva, codiceFiscale);
    } catch (const std::exception &e) {
        qWarning().noquote() << "[solleciti] ricerca telefono non riuscita:" << e.what();
    }
    const QUrl link = _linkWhatsApp(BuildSettings::whatsappBase(), _waNumero(telefono), testo);
    try {
        const bool aperto = co_await Platform::urlOpener().open(link, LaunchMode::ExternalApplication);
        if (!aperto && messenger)
            messenger->showSnackBar(QStringLiteral("WhatsApp non è installato sul dispositivo."));
    } catch (const std::exception &e) {
        qWarning().noquote() << "[solleciti] apertura WhatsApp non riuscita:" << e.what();
        if (messenger)
            messenger->showSnackBar(QStringLiteral("Non riesco ad aprire WhatsApp."));
    }
}

} // namespace Solleciti

using namespace Solleciti;

QCoro::Task<void> sollecitaPagamento(QPointer<QWidget> contesto, ScadenzaFattura fattura)
{
    const std::optional<QString> canale =
        co_await _scegliCanale(contesto, QStringLiteral("notifications"), QStringLiteral("Sollecita il pagamento"), true);
    if (!canale || !contesto)
        co_return;
    QPointer<VtMessenger> messenger = VtMessenger::of(contesto);
    const std::optional<QString> piva = _piva(fattura);
    const std::optional<QString> cf = _cf(fattura);

    std::optional<QString> pagamento = _pagamentoDaPayload(fattura);
    if (!pagamento) {
        try {
            const std::optional<ContoPagamento> conto = co_await AnagraficaService::instance().contoPredefinito();
            if (conto)
                pagamento = _pagamentoDaConto(conto->ibanFormattato(), conto->intestatario);
        } catch (const std::exception &e) {
            qWarning().noquote() << "[solleciti] conto predefinito non letto:" << e.what();
        }
    }
    const QString oggetto = _oggettoSollecito(fattura);
    if (*canale == kWhatsApp) {
        co_await _viaWhatsApp(messenger, piva, cf, _corpoSollecito(fattura, pagamento, false));
        co_return;
    }
    const QString testo = _corpoSollecito(fattura, pagamento, true);
    if (*canale == kPec) {
        QString pec = _pecPayload(fattura);
        if (pec.isEmpty()) {
            try {
                const std::optional<QString> trovata = co_await AnagraficaService::instance().pecCliente(piva, cf);
                pec = trovata ? trovata->trimmed() : QString();
            } catch (const std::exception &e) {
                qWarning().noquote() << "[solleciti] ricerca PEC non riuscita:" << e.what();
            }
        }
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

QCoro::Task<void> ringraziaPagamento(QPointer<QWidget> contesto, ScadenzaFattura fattura)
{
    const std::optional<QString> canale =
        co_await _scegliCanale(contesto, QStringLiteral("verified"), QStringLiteral("Invia la ricevuta"), false);
    if (!canale || !contesto)
        co_return;
    QPointer<VtMessenger> messenger = VtMessenger::of(contesto);
    const std::optional<QString> piva = _piva(fattura);
    const std::optional<QString> cf = _cf(fattura);
    const QString oggetto = _oggettoRicevuta(fattura);
    if (*canale == kEmail)
        co_await _viaEmail(messenger, piva, cf, fattura, _corpoRicevuta(fattura, true), oggetto);
    else
        co_await _viaWhatsApp(messenger, piva, cf, _corpoRicevuta(fattura, false));
}
