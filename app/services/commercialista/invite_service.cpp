/*
 * Mints, claims and removes the link with an accountant through backend callables, checking what
 * they answer. mintInvite lets failures through as they come, while claimInvite and
 * rimuoviCommercialista catch them, take a code from codiceInvito and a text from errorText, and
 * throw an InviteException worded by _messaggioErrore or _messaggioRevoca. What is typed for a
 * claim passes through estraiToken before anything is sent. No state is kept between calls.
 */
#include "services/commercialista/invite_service.h"

#include "models/valori.h"
#include "services/backend/fn_call.h"

#include "error.h"
#include "functions/functions_client.h"

#include <QStringList>

namespace {

const QString kConnessioneLenta = QStringLiteral("Connessione assente o troppo lenta. Riprova tra un momento.");
const QString kSessioneScaduta = QStringLiteral("Sessione scaduta. Esci, rientra e riprova.");

// The code the callable reports; empty for any other failure.
QString codiceInvito(const std::exception &e)
{
    // The plugin is compared as well as the type, because other plugins throw PlatformException
    // too and a code of theirs must not be read as the callable's.
    if (const auto *p = dynamic_cast<const PlatformException *>(&e); p && p->plugin() == FunctionsClient::plugin())
        return p->code();
    return {};
}

// Reads a text the result must have; anything else is reported under a label such as "token di
// mintVantoroInvite".
QString testoRichiestoInvito(const QVariantMap &m, const QString &chiave, const QString &callable)
{
    const QVariant v = m.value(chiave);
    if (!valori::testo(v))
        valori::tipoErrato(QStringLiteral("%1 di %2").arg(chiave, callable), QStringLiteral("un testo"), v);
    return v.toString();
}

} // namespace

// m_what is built from m_messaggio, since the parameter has already been moved from; this relies
// on m_messaggio being declared first. Keeping the converted string as a member lets what() return
// a pointer that stays valid as long as the exception does.
InviteException::InviteException(QString messaggio)
    : m_messaggio(std::move(messaggio)), m_what(m_messaggio.toStdString())
{
}

InviteService &InviteService::instance()
{
    static InviteService s;
    return s;
}

QCoro::Task<InviteResult> InviteService::mintInvite(QString email, QString nome, std::optional<QString> telefono) const
{
    const QVariantMap dati{{QStringLiteral("inviteeName"), nome},
                           {QStringLiteral("inviteeEmail"), email},
                           {QStringLiteral("inviteePhone"), valori::valore(telefono)},
                           {QStringLiteral("role"), QStringLiteral("commercialista")}};
    const QString nomeFn = QStringLiteral("mintVantoroInvite");
    const QVariant risposta = co_await callFn(nomeFn, dati);
    const QVariantMap m = valori::risultatoMappa(risposta, nomeFn);
    InviteResult r;
    r.token = testoRichiestoInvito(m, QStringLiteral("token"), nomeFn);
    r.universalLink = testoRichiestoInvito(m, QStringLiteral("universalLink"), nomeFn);
    // Called for its check alone: the value is not kept, but an answer without it fails.
    testoRichiestoInvito(m, QStringLiteral("deepLink"), nomeFn);
    co_return r;
}

QCoro::Task<ClaimResult> InviteService::claimInvite(QString digitato) const
{
    const QString token = estraiToken(digitato);
    if (token.isEmpty())
        throw InviteException(QStringLiteral("Inserisci il codice invito che hai ricevuto."));
    ClaimResult r;
    QString errore;
    QString codice;
    // The checks of the answer sit inside the try as well, so a malformed result also reaches the
    // caller as an InviteException.
    try {
        const QString nomeFn = QStringLiteral("claimVantoroInvite");
        const QVariantMap dati{{QStringLiteral("token"), token}};
        const QVariant risposta = co_await callFn(nomeFn, dati);
        const QVariantMap m = valori::risultatoMappa(risposta, nomeFn);
        r.partnerUid = testoRichiestoInvito(m, QStringLiteral("partnerUid"), nomeFn);
        r.partnerName = valori::testoOpt(m, QStringLiteral("partnerName")).value_or(QStringLiteral("Commercialista"));
        r.dmId = testoRichiestoInvito(m, QStringLiteral("dmId"), nomeFn);
        // An optional field whose value is not used; the call only checks its type.
        valori::testoOpt(m, QStringLiteral("myRole"));
    } catch (const std::exception &e) {
        codice = codiceInvito(e);
        errore = errorText(e);
        // errore doubles as the failure flag tested after the try, so it must not stay empty here:
        // the failure would pass for a success and return an unfilled ClaimResult.
        if (errore.isEmpty())
            errore = QStringLiteral("errore sconosciuto");
    }
    if (!errore.isEmpty())
        throw InviteException(_messaggioErrore(codice, errore));
    co_return r;
}

QCoro::Task<bool> InviteService::rimuoviCommercialista(std::optional<QString> clienteUid) const
{
    QVariantMap dati;
    // A blank uid counts as none: the key is left out, and the call becomes the client's own
    // removal.
    if (clienteUid && !clienteUid->trimmed().isEmpty())
        dati.insert(QStringLiteral("clienteUid"), clienteUid->trimmed());
    bool rimosso = false;
    QString errore;
    QString codice;
    try {
        const QVariant risposta = co_await callFn(QStringLiteral("rimuoviCommercialista"), dati);
        // An answer that is not a map reads as "not removed" instead of failing, unlike in
        // claimInvite.
        const QVariant r = valori::mappa(risposta) ? risposta.toMap().value(QStringLiteral("rimosso")) : QVariant();
        // The type is tested first because toBool would also turn a number 1 or the text "true"
        // into true.
        rimosso = r.typeId() == QMetaType::Bool && r.toBool();
    } catch (const std::exception &e) {
        codice = codiceInvito(e);
        errore = errorText(e);
        if (errore.isEmpty())
            errore = QStringLiteral("errore sconosciuto");
    }
    if (!errore.isEmpty())
        throw InviteException(_messaggioRevoca(codice, errore));
    co_return rimosso;
}

QString InviteService::estraiToken(const QString &testo)
{
    QString t = testo.trimmed();
    if (t.isEmpty())
        return {};
    // Query and fragment go before the split, since they may hold slashes themselves:
    // "invito/ABC/?da=x/y" would otherwise give "y" instead of "ABC".
    if (const qsizetype q = t.indexOf(QLatin1Char('?')); q >= 0)
        t = t.left(q);
    if (const qsizetype h = t.indexOf(QLatin1Char('#')); h >= 0)
        t = t.left(h);
    const QStringList pezzi = t.split(QLatin1Char('/'));
    // Walking from the end skips the empty piece left by a closing slash: "invito/ABC/" splits
    // into "invito", "ABC" and "", and gives "ABC".
    for (qsizetype i = pezzi.size() - 1; i >= 0; --i) {
        if (!pezzi.at(i).trimmed().isEmpty())
            return pezzi.at(i).trimmed();
    }
    // Reached when no piece has text: "?x=1" is cut down to an empty string, which claimInvite
    // refuses.
    return t.trimmed();
}

QString InviteService::_messaggioErrore(const QString &codice, const QString &dettaglio)
{
    if (codice == QLatin1String("not-found"))
        return QStringLiteral("Codice invito inesistente. Controlla di averlo copiato tutto.");
    if (codice == QLatin1String("deadline-exceeded")) {
        // The callable client's own time-out is a slow connection, not an
        // expired invitation.
        if (dettaglio.contains(QLatin1String("TimeoutException")))
            return kConnessioneLenta;
        return QStringLiteral("Invito scaduto. Chiedi al tuo cliente di generarne uno nuovo.");
    }
    if (codice == QLatin1String("already-exists"))
        return QStringLiteral("Invito già utilizzato: qualcuno l'ha accettato prima di te.");
    if (codice == QLatin1String("failed-precondition"))
        return QStringLiteral("Questo invito l'hai generato tu: deve accettarlo il tuo commercialista, non tu.");
    if (codice == QLatin1String("unauthenticated"))
        return kSessioneScaduta;
    // Codes without a sentence of their own end here, as do failures with an empty code; the
    // detail is then the only clue to the cause.
    return QStringLiteral("Accettazione non riuscita. Riprova tra un momento. Dettaglio: ") + userErrorText(dettaglio);
}

QString InviteService::_messaggioRevoca(const QString &codice, const QString &dettaglio)
{
    if (codice == QLatin1String("unauthenticated"))
        return kSessioneScaduta;
    if (codice == QLatin1String("permission-denied"))
        return QStringLiteral("Non risulti collegato a questo commercialista.");
    if (codice == QLatin1String("not-found"))
        return QStringLiteral("Nessun abbinamento da rimuovere.");
    // A removal has no expiry to tell apart, so deadline-exceeded needs no look at dettaglio here,
    // as it does in _messaggioErrore.
    if (codice == QLatin1String("unavailable") || codice == QLatin1String("deadline-exceeded"))
        return kConnessioneLenta;
    return QStringLiteral(
               "Rimozione non riuscita: il collegamento è ancora attivo. Riprova tra un momento. Dettaglio: ") +
           userErrorText(dettaglio);
}
