// Pending register entries: their stored form, the retry and the notice.
#include "services/fatture/registrazioni_sospese.h"

#include "platform/error.h"
#include "platform/platform.h"
#include "platform/store/document_store.h"
#include "services/accesso/auth_service.h"
#include "services/dati_utente.h"
#include "widgets/vt_messenger.h"

#include <QDebug>

namespace {

QVariant opz(const std::optional<QString> &v)
{
    return v ? QVariant(*v) : QVariant();
}

std::optional<QString> opzDa(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toString();
}

} // namespace

QVariantMap registrazioneToMap(const DatiEmissione &e)
{
    const ClienteFattura &c = e.cliente;
    const QVariantMap cliente{
        {QStringLiteral("denominazione"), c.denominazione}, {QStringLiteral("piva"), opz(c.piva)},
        {QStringLiteral("codiceFiscale"), opz(c.codiceFiscale)}, {QStringLiteral("indirizzo"), c.indirizzo},
        {QStringLiteral("cap"), c.cap}, {QStringLiteral("comune"), c.comune},
        {QStringLiteral("provincia"), c.provincia}, {QStringLiteral("nazione"), c.nazione},
        {QStringLiteral("codiceDestinatario"), c.codiceDestinatario}, {QStringLiteral("pec"), opz(c.pec)},
    };
    return QVariantMap{
        {QStringLiteral("serie"), e.serie},
        {QStringLiteral("numero"), e.numero},
        {QStringLiteral("data"), e.data},
        {QStringLiteral("clienteNome"), e.clienteNome},
        {QStringLiteral("imponibile"), e.imponibile},
        {QStringLiteral("imposta"), e.imposta},
        {QStringLiteral("attivitaId"), e.attivitaId},
        {QStringLiteral("sdiStatus"), e.sdiStatus},
        {QStringLiteral("tipoDocumento"), e.tipoDocumento},
        {QStringLiteral("rispostaSdi"), e.rispostaSdi ? QVariant(*e.rispostaSdi) : QVariant()},
        {QStringLiteral("payload"), e.payload},
        {QStringLiteral("pagata"), e.pagata},
        {QStringLiteral("dataPagamento"), e.dataPagamento ? QVariant(*e.dataPagamento) : QVariant()},
        {QStringLiteral("cliente"), cliente},
        {QStringLiteral("recordArchivio"), e.recordArchivio ? QVariant(*e.recordArchivio) : QVariant()},
        {QStringLiteral("idArchivio"), opz(e.idArchivio)},
        {QStringLiteral("documentoDaEliminare"), opz(e.documentoDaEliminare)},
        {QStringLiteral("documentoDaConvertire"), opz(e.documentoDaConvertire)},
    };
}

DatiEmissione registrazioneFromMap(const QVariantMap &m)
{
    DatiEmissione e;
    e.serie = m.value(QStringLiteral("serie")).toString();
    e.numero = m.value(QStringLiteral("numero")).toString();
    e.data = m.value(QStringLiteral("data")).toDateTime();
    e.clienteNome = m.value(QStringLiteral("clienteNome")).toString();
    e.imponibile = m.value(QStringLiteral("imponibile")).toDouble();
    e.imposta = m.value(QStringLiteral("imposta")).toDouble();
    e.attivitaId = m.value(QStringLiteral("attivitaId")).toString();
    e.sdiStatus = m.value(QStringLiteral("sdiStatus")).toString();
    e.tipoDocumento = m.value(QStringLiteral("tipoDocumento")).toString();
    const QVariant risposta = m.value(QStringLiteral("rispostaSdi"));
    if (risposta.typeId() == QMetaType::QVariantMap)
        e.rispostaSdi = risposta.toMap();
    e.payload = m.value(QStringLiteral("payload")).toMap();
    e.pagata = m.value(QStringLiteral("pagata")).toBool();
    const QVariant dp = m.value(QStringLiteral("dataPagamento"));
    if (dp.isValid() && !dp.isNull())
        e.dataPagamento = dp.toDateTime();
    const QVariantMap c = m.value(QStringLiteral("cliente")).toMap();
    e.cliente.denominazione = c.value(QStringLiteral("denominazione")).toString();
    e.cliente.piva = opzDa(c.value(QStringLiteral("piva")));
    e.cliente.codiceFiscale = opzDa(c.value(QStringLiteral("codiceFiscale")));
    e.cliente.indirizzo = c.value(QStringLiteral("indirizzo")).toString();
    e.cliente.cap = c.value(QStringLiteral("cap")).toString();
    e.cliente.comune = c.value(QStringLiteral("comune")).toString();
    e.cliente.provincia = c.value(QStringLiteral("provincia")).toString();
    e.cliente.nazione = c.value(QStringLiteral("nazione")).toString();
    e.cliente.codiceDestinatario = c.value(QStringLiteral("codiceDestinatario")).toString();
    e.cliente.pec = opzDa(c.value(QStringLiteral("pec")));
    const QVariant rec = m.value(QStringLiteral("recordArchivio"));
    if (rec.typeId() == QMetaType::QVariantMap)
        e.recordArchivio = rec.toMap();
    e.idArchivio = opzDa(m.value(QStringLiteral("idArchivio")));
    e.documentoDaEliminare = opzDa(m.value(QStringLiteral("documentoDaEliminare")));
    e.documentoDaConvertire = opzDa(m.value(QStringLiteral("documentoDaConvertire")));
    return e;
}

namespace registrazioni_sospese {

namespace {

CollectionReference collezione(const QString &uid)
{
    return Platform::store().collection(QStringLiteral("users/%1/registrazioni_sospese").arg(uid));
}

QString nomeDoc(const DatiEmissione &d)
{
    return d.tipoDocumento == QLatin1String("TD04") ? QStringLiteral("nota di credito") : QStringLiteral("fattura");
}

} // namespace

QString idDi(const DatiEmissione &d)
{
    return AnagraficaService::_idEmessa(d.serie, d.data.date().year(), d.numero);
}

QCoro::Task<void> registra(DatiEmissione dati, QString uid)
{
    if (uid.isEmpty() || AuthService::instance().uid() != uid)
        throw PlatformException(QStringLiteral("firebase_auth"), QStringLiteral("unauthenticated"),
                                QStringLiteral("La sessione è cambiata durante l'invio: accedi di nuovo con lo stesso "
                                               "account e premi \"Riprova registrazione\"."));
    co_await AnagraficaService::instance().registraEmissione(dati);
    try {
        co_await dati_utente::docConId(collezione(uid), idDi(dati)).remove();
    } catch (const std::exception &e) {
        // Harmless: a later retry writes the same ids again.
        qWarning().noquote() << QStringLiteral("[fattura] registrazione in sospeso non rimossa: ") + errorText(e);
    }
}

QCoro::Task<void> conserva(DatiEmissione dati, QString uid)
{
    try {
        co_await dati_utente::docConId(collezione(uid), idDi(dati)).set(registrazioneToMap(dati));
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("[fattura] registrazione in sospeso non salvata: ") + errorText(e);
    }
}

QCoro::Task<QList<DatiEmissione>> leggi(QString uid, int limite)
{
    Query q = collezione(uid);
    if (limite > 0)
        q = q.limit(limite);
    const QuerySnapshot snap = co_await q.get();
    QList<DatiEmissione> out;
    for (const DocumentSnapshot &d : snap.docs)
        out << registrazioneFromMap(d.data());
    co_return out;
}

QCoro::Task<EsitoRiprova> riprovaTutte(QString uid)
{
    const QList<DatiEmissione> sospese = co_await leggi(uid);
    EsitoRiprova esito;
    for (const DatiEmissione &d : sospese) {
        try {
            co_await registra(d, uid);
            ++esito.registrate;
        } catch (...) {
            esito.fallite << Fallita{d, errorText(std::current_exception())};
        }
    }
    co_return esito;
}

QString avviso(const QList<Fallita> &fallite)
{
    if (fallite.isEmpty())
        return QString();
    if (fallite.size() == 1) {
        const Fallita &f = fallite.first();
        return QStringLiteral("La ") + nomeDoc(f.dati) + QStringLiteral(" n. ") + f.dati.numero +
               QStringLiteral(" è stata trasmessa allo SdI ma non è ancora registrata nell'archivio di Vantoro. Non "
                              "riemetterla. Riprovo al prossimo avvio, oppure premi \"Riprova registrazione\" in "
                              "Nuova fattura. Dettaglio: ") +
               f.errore;
    }
    QStringList numeri;
    for (const Fallita &f : fallite)
        numeri << f.dati.numero;
    return QString::number(fallite.size()) +
           QStringLiteral(" documenti trasmessi allo SdI (n. ") + numeri.join(QStringLiteral(", ")) +
           QStringLiteral(") non sono ancora registrati nell'archivio di Vantoro. Non riemetterli. Riprovo al "
                          "prossimo avvio, oppure premi \"Riprova registrazione\" in Nuova fattura. Dettaglio: ") +
           fallite.first().errore;
}

QCoro::Task<void> riprovaAllAvvio(QPointer<QWidget> contesto)
{
    const std::optional<QString> uid = AuthService::instance().uid();
    if (!uid)
        co_return;
    QPointer<VtMessenger> msg = contesto ? VtMessenger::of(contesto) : nullptr;
    QList<Fallita> fallite;
    try {
        const EsitoRiprova esito = co_await riprovaTutte(*uid);
        fallite = esito.fallite;
    } catch (const std::exception &e) {
        // Nothing known to be pending: the next start reads again.
        qWarning().noquote() << QStringLiteral("[fattura] registrazioni in sospeso non lette: ") + errorText(e);
        co_return;
    }
    for (const Fallita &f : fallite)
        qWarning().noquote() << QStringLiteral("[fattura] archivio non aggiornato: n. ") + f.dati.numero +
                                    QStringLiteral(": ") + f.errore;
    if (!fallite.isEmpty() && msg)
        msg->showSnackBar(avviso(fallite), kDurataAvviso);
}

} // namespace registrazioni_sospese
