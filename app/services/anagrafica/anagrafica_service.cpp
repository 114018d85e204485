// The service object, its paths and the customer operations. Payment
// settings, numbering and documents live in the anagrafica_service_*.cpp
// files beside this one.
#include "services/anagrafica/anagrafica_service.h"

#include "models/valori.h"
#include "services/backend/fn_call.h"
#include "services/dati_utente.h"
#include "utils/log_categorie.h"

#include "platform/error.h"
#include "platform/platform.h"

#include <QDebug>

namespace {

// A stored value as text for the upsert: text as it is, a number in
// decimal, anything else (or nothing) as "".
QString comeTestoAnagrafica(const QVariant &v)
{
    if (valori::testo(v) || valori::numero(v))
        return valori::comeTesto(v);
    return {};
}

// The block's value trimmed when not blank, else the stored one trimmed
// when not blank, else none.
std::optional<QString> tieni(const std::optional<QString> &blocco, const QVariant &salvato)
{
    if (auto b = valori::pulito(blocco))
        return b;
    return valori::pulito(comeTestoAnagrafica(salvato));
}

} // namespace

AnagraficaService &AnagraficaService::instance()
{
    static AnagraficaService s;
    return s;
}

// ---- paths -----------------------------------------------------------------

CollectionReference AnagraficaService::_clienti(const QString &uid)
{
    return Platform::store().collection(
        QStringLiteral("%1/%2/%3").arg(dati_utente::collezioneUtenti(), uid, collezioneClienti()));
}

DocumentReference AnagraficaService::_meta(const QString &uid, const QString &id)
{
    return Platform::store().doc(QStringLiteral("users/%1/meta/%2").arg(uid, id));
}

DocumentReference AnagraficaService::_metaPagamento(const QString &uid)
{
    return _meta(uid, QStringLiteral("pagamento"));
}

DocumentReference AnagraficaService::_metaSerie(const QString &uid, const QString &serie, int anno)
{
    return _meta(uid, _serieDocId(serie, anno));
}

CollectionReference AnagraficaService::_documenti(const QString &uid)
{
    return Platform::store().collection(QStringLiteral("users/%1/documenti").arg(uid));
}

CollectionReference AnagraficaService::_emesse(const QString &uid)
{
    return Platform::store().collection(
        QStringLiteral("%1/%2/%3").arg(dati_utente::collezioneUtenti(), uid, collezioneEmesse()));
}

// ---- customers -------------------------------------------------------------

Stream<QList<ClienteAnagrafica>> AnagraficaService::streamClienti() const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        return Stream<QList<ClienteAnagrafica>>::value({});
    return _clienti(*uid).orderBy(QStringLiteral("denominazione")).snapshots().map([](QuerySnapshot snap) {
        return dati_utente::converti<ClienteAnagrafica>(
            snap, [](const DocumentSnapshot &d) { return ClienteAnagrafica::fromDoc(d); }, lcAnagrafica());
    });
}

Stream<std::optional<ClienteAnagrafica>> AnagraficaService::streamCliente(QString id) const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        return Stream<std::optional<ClienteAnagrafica>>::value(std::nullopt);
    return dati_utente::docConId(_clienti(*uid), id).snapshots().map([](DocumentSnapshot d) {
        if (!d.exists())
            return std::optional<ClienteAnagrafica>();
        try {
            return std::optional<ClienteAnagrafica>(ClienteAnagrafica::fromDoc(d));
        } catch (const std::exception &e) {
            qCWarning(lcAnagrafica).noquote() << "cliente non leggibile:" << d.id() << e.what();
            return std::optional<ClienteAnagrafica>();
        }
    });
}

QCoro::Task<QString> AnagraficaService::salvaCliente(ClienteAnagrafica c, std::optional<ClienteAnagrafica> letto) const
{
    const QString uid = dati_utente::uidPerScrivere();
    QVariantMap dati = c.toMap();
    if (!c.id.isEmpty() && letto) {
        // Only what the user changed, on the customer as stored now.
        const QVariantMap prima = letto->toMap();
        for (auto it = dati.begin(); it != dati.end();) {
            if (prima.contains(it.key()) && prima.value(it.key()) == it.value())
                it = dati.erase(it);
            else
                ++it;
        }
        if (dati.isEmpty())
            co_return c.id;
        dati.insert(QStringLiteral("updatedAt"), FieldValue::serverTimestamp());
        bool eliminato = false;
        try {
            co_await dati_utente::docConId(_clienti(uid), c.id).update(dati);
        } catch (const PlatformException &e) {
            if (e.code() != QLatin1String("not-found"))
                throw;
            eliminato = true;
        }
        if (eliminato)
            throw PlatformException(QStringLiteral("anagrafica"), QStringLiteral("not-found"),
                                    QStringLiteral("Nel frattempo il cliente è stato eliminato da un'altra "
                                                   "postazione: le modifiche non sono state salvate."));
        co_return c.id;
    }
    if (!c.id.isEmpty()) {
        dati.insert(QStringLiteral("updatedAt"), FieldValue::serverTimestamp());
        co_await _clienti(uid).doc(c.id).set(dati, SetOptions::mergeAll());
        co_return c.id;
    }
    dati.insert(QStringLiteral("createdAt"), FieldValue::serverTimestamp());
    const DocumentReference ref = co_await _clienti(uid).add(dati);
    co_return ref.id();
}

QCoro::Task<void> AnagraficaService::eliminaCliente(QString id) const
{
    const QString uid = dati_utente::uidPerScrivere();
    co_await dati_utente::docConId(_clienti(uid), id).remove();
}

QCoro::Task<int> AnagraficaService::importaDaFic() const
{
    const QVariant r = co_await callFn(QStringLiteral("ficImportClients"));
    const QVariantMap m = valori::risultatoMappa(r, QStringLiteral("ficImportClients"));
    co_return valori::intOpt(m, QStringLiteral("importati")).value_or(0);
}

QCoro::Task<std::optional<QVariantMap>> AnagraficaService::_cercaCliente(std::optional<QString> piva,
                                                                         std::optional<QString> codiceFiscale) const
{
    const auto uid = dati_utente::uid();
    if (!uid)
        co_return std::nullopt;
    const QString p = piva.value_or(QString()).trimmed();
    const QString cf = codiceFiscale.value_or(QString()).trimmed();
    Query q;
    if (!p.isEmpty())
        q = _clienti(*uid).whereEqualTo(QStringLiteral("piva"), p);
    else if (!cf.isEmpty())
        q = _clienti(*uid).whereEqualTo(QStringLiteral("codiceFiscale"), cf);
    else
        co_return std::nullopt;
    const QuerySnapshot snap = co_await q.limit(1).get();
    if (snap.isEmpty())
        co_return std::nullopt;
    co_return snap.docs.first().data();
}

namespace {
// Read as text like the upsert reads stored values: a phone number the
// backend's import stored as a number still gives its digits.
std::optional<QString> contatto(const std::optional<QVariantMap> &cliente, const char *chiave)
{
    if (!cliente)
        return std::nullopt;
    return valori::pulito(comeTestoAnagrafica(cliente->value(QString::fromLatin1(chiave))));
}
} // namespace

QCoro::Task<std::optional<QString>> AnagraficaService::telefonoCliente(std::optional<QString> piva,
                                                                       std::optional<QString> codiceFiscale) const
{
    const auto c = co_await _cercaCliente(piva, codiceFiscale);
    co_return contatto(c, "telefono");
}

QCoro::Task<std::optional<QString>> AnagraficaService::emailCliente(std::optional<QString> piva,
                                                                    std::optional<QString> codiceFiscale) const
{
    const auto c = co_await _cercaCliente(piva, codiceFiscale);
    if (auto email = contatto(c, "email"))
        co_return email;
    co_return contatto(c, "pec");
}

QCoro::Task<std::optional<QString>> AnagraficaService::pecCliente(std::optional<QString> piva,
                                                                  std::optional<QString> codiceFiscale) const
{
    const auto c = co_await _cercaCliente(piva, codiceFiscale);
    co_return contatto(c, "pec");
}

// ---- customer upsert from an invoice ----------------------------------------

ClienteAnagrafica AnagraficaService::_unisciCliente(const ClienteFattura &b, const QString &idEsistente,
                                                    const QVariantMap &esistente)
{
    const auto salvato = [&esistente](const char *k) { return esistente.value(QString::fromLatin1(k)); };
    ClienteAnagrafica c;
    c.id = idEsistente;
    // Name, country and recipient code are the invoice's: it was just
    // transmitted with them.
    c.denominazione = b.denominazione;
    c.nazione = b.nazione;
    c.codiceDestinatario = b.codiceDestinatario;
    // An invoice without VAT number or tax code does not erase the stored one.
    c.piva = tieni(b.piva, salvato("piva"));
    c.codiceFiscale = tieni(b.codiceFiscale, salvato("codiceFiscale"));
    c.indirizzo = tieni(b.indirizzo, salvato("indirizzo")).value_or(QString());
    c.cap = tieni(b.cap, salvato("cap")).value_or(QString());
    c.comune = tieni(b.comune, salvato("comune")).value_or(QString());
    c.provincia = tieni(b.provincia, salvato("provincia")).value_or(QString());
    c.pec = tieni(b.pec, salvato("pec"));
    // The invoice carries neither e-mail nor phone.
    c.email = valori::pulito(comeTestoAnagrafica(salvato("email")));
    c.telefono = valori::pulito(comeTestoAnagrafica(salvato("telefono")));
    const QString fonte = comeTestoAnagrafica(salvato("fonte"));
    c.fonte = fonte.isEmpty() ? QStringLiteral("manuale") : fonte;
    return c;
}

QCoro::Task<std::optional<ClienteAnagrafica>> AnagraficaService::_preparaUpsertCliente(ClienteFattura blocco) const
{
    const auto uid = dati_utente::uid();
    const QString nome = blocco.denominazione.trimmed();
    if (!uid || nome.isEmpty())
        co_return std::nullopt;

    QString chiave;
    QString valore;
    if (auto p = valori::pulito(blocco.piva)) {
        chiave = QStringLiteral("piva");
        valore = *p;
    } else if (auto cf = valori::pulito(blocco.codiceFiscale)) {
        chiave = QStringLiteral("codiceFiscale");
        valore = *cf;
    } else {
        chiave = QStringLiteral("denominazione");
        valore = nome;
    }
    const bool perNome = chiave == QLatin1String("denominazione");
    // By name two customers can share the value: then which one the invoice
    // belongs to is unknown, and writing to either could spoil it.
    const int quanti = perNome ? 2 : 1;
    const QuerySnapshot snap = co_await _clienti(*uid).whereEqualTo(chiave, valore).limit(quanti).get();
    if (perNome && snap.size() > 1) {
        // Ids only: customers' names are third parties' data and stay out of the log.
        qCWarning(lcAnagrafica).noquote() << QStringLiteral("più clienti con lo stesso nome (%1, %2): anagrafica non "
                                                            "aggiornata dalla fattura")
                                                 .arg(snap.docs.at(0).id(), snap.docs.at(1).id());
        co_return std::nullopt;
    }
    if (snap.isEmpty())
        co_return _unisciCliente(blocco, QString(), QVariantMap());
    const DocumentSnapshot &d = snap.docs.first();
    co_return _unisciCliente(blocco, d.id(), d.data());
}

QCoro::Task<void> AnagraficaService::upsertDaFattura(ClienteFattura cliente) const
{
    dati_utente::uidPerScrivere();
    const auto record = co_await _preparaUpsertCliente(cliente);
    if (record)
        co_await salvaCliente(*record);
}
