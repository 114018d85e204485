// The AI tax assistant: "askFisco" checks the question, the figures and the
// conversation, then forwards them to a chat-completions endpoint of the
// common JSON form ("model" and "messages" sent, choices[0].message.content
// read). The endpoint, model and key are the engine's own when given (tests),
// else those chosen on this computer (FiscoChatSettings, read at each
// question). Without all three it answers "unavailable" and sends nothing. The key travels only in the
// Authorization header, over https (or to this machine), and is never
// logged.
#include "../../error.h"
#include "../callable_args.h"
#include "../fisco_chat_settings.h"
#include "../local_functions_engine.h"
#include "../remote_http.h"
#include "platform/log_categorie.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {

// Counted as QString counts, in UTF-16 units, so an emoji outside the basic plane takes two.
constexpr int kFiscoDomandaMax = 2000;
// The App sends at most the latest 20 messages; a little room beyond that.
constexpr int kFiscoStoricoMax = 40;
// Per message of the history. It must not drop below kFiscoRispostaMax: an answer given at full
// length comes back as history with the next question, and a smaller limit here would refuse that
// question.
constexpr int kFiscoTestoMax = 8000;
// Measured in UTF-8 bytes of compact JSON, not in characters: "è" counts two. The limit itself,
// 32768 bytes, still passes.
constexpr qsizetype kFiscoContestoMaxBytes = 32 * 1024;
constexpr int kFiscoRispostaMax = 8000;
// Inside the callable client's own 60 seconds.
constexpr qint64 kFiscoTimeoutMs = 50000;

// The user's figures are appended straight after the last line, so any new instruction belongs
// before that heading.
const QString kFiscoIstruzioni = QStringLiteral(
    "Sei l'assistente fiscale di Vantoro, un'applicazione per partite IVA italiane. Rispondi in italiano, in modo "
    "chiaro e breve, usando i dati dell'utente qui sotto quando servono. Non inventare cifre che non hai. Per le "
    "decisioni importanti ricorda di verificare con il commercialista.\n\nDati dell'utente (JSON):\n");

// A request that has passed controllaRichiestaFisco. corpoRichiestaFisco relies on it and checks
// nothing again: the question is trimmed and not empty, and each role is "utente" or "assistente".
struct FiscoRichiesta {
    QString domanda;
    QVariantMap contesto;
    QList<std::pair<QString, QString>> storico; // ruolo, testo
};

// Either returns a request fit to send or throws at the first fault, before any settings are read.
// Only the question is required; a missing context or history stays empty.
FiscoRichiesta controllaRichiestaFisco(const QVariant &data)
{
    const QVariantMap m = callable::map(data);
    callable::onlyKeys(m, {QStringLiteral("domanda"), QStringLiteral("contesto"), QStringLiteral("storico")});
    FiscoRichiesta r;
    r.domanda = callable::text(m, QStringLiteral("domanda"), kFiscoDomandaMax);
    const QVariant contesto = m.value(QStringLiteral("contesto"));
    // An absent key and an explicit null mean the same: the map stays empty and the model is shown
    // "{}".
    if (contesto.isValid() && !contesto.isNull()) {
        if (contesto.typeId() != QMetaType::QVariantMap)
            callable::invalid(QStringLiteral("Il campo contesto deve essere una mappa."));
        r.contesto = contesto.toMap();
        // Serialized just as corpoRichiestaFisco will do it, so the limit applies to the text that
        // really enters the prompt.
        if (QJsonDocument(QJsonObject::fromVariantMap(r.contesto)).toJson(QJsonDocument::Compact).size() >
            kFiscoContestoMaxBytes)
            callable::invalid(QStringLiteral("Il campo contesto è troppo grande."));
    }
    const QVariant storico = m.value(QStringLiteral("storico"));
    if (storico.isValid() && !storico.isNull()) {
        if (storico.typeId() != QMetaType::QVariantList)
            callable::invalid(QStringLiteral("Il campo storico deve essere una lista."));
        const QVariantList voci = storico.toList();
        if (voci.size() > kFiscoStoricoMax)
            callable::invalid(QStringLiteral("Il campo storico ha troppi messaggi."));
        for (const QVariant &v : voci) {
            if (v.typeId() != QMetaType::QVariantMap)
                callable::invalid(QStringLiteral("Ogni messaggio dello storico deve essere una mappa."));
            const QVariantMap voce = v.toMap();
            callable::onlyKeys(voce, {QStringLiteral("ruolo"), QStringLiteral("testo")});
            const QVariant ruolo = voce.value(QStringLiteral("ruolo"));
            const QVariant testo = voce.value(QStringLiteral("testo"));
            // onlyKeys refuses extra keys but not missing ones; a missing role is an invalid
            // QVariant and fails here. The check also matters later, because corpoRichiestaFisco
            // sends every role other than "utente" as "assistant".
            if (ruolo.typeId() != QMetaType::QString ||
                (ruolo.toString() != QLatin1String("utente") && ruolo.toString() != QLatin1String("assistente")))
                callable::invalid(QStringLiteral("Ruolo dello storico non previsto."));
            // An empty text passes, and the text is kept as received, without trimming.
            if (testo.typeId() != QMetaType::QString || testo.toString().size() > kFiscoTestoMax)
                callable::invalid(QStringLiteral("Il testo di un messaggio dello storico non è valido."));
            r.storico.append({ruolo.toString(), testo.toString()});
        }
    }
    return r;
}

// Builds the body in the order the model reads it: instructions with the figures, history,
// question. With the history "Ciao" / "Salve" and the question "Quanto devo?" four messages go
// out: system, user, assistant, user. If the history already ends with the user's " Quanto devo?
// ", trimming makes it equal to the question and it is not sent twice.
QByteArray corpoRichiestaFisco(const FiscoRichiesta &r, const QString &modello)
{
    QJsonArray messaggi;
    const QByteArray contesto = QJsonDocument(QJsonObject::fromVariantMap(r.contesto)).toJson(QJsonDocument::Compact);
    messaggi.append(QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                                {QStringLiteral("content"), kFiscoIstruzioni + QString::fromUtf8(contesto)}});
    for (const auto &[ruolo, testo] : r.storico)
        messaggi.append(
            QJsonObject{{QStringLiteral("role"),
                         ruolo == QLatin1String("utente") ? QStringLiteral("user") : QStringLiteral("assistant")},
                        {QStringLiteral("content"), testo}});
    // The conversation ends with the question; add it when the App did not.
    if (r.storico.isEmpty() || r.storico.last().first != QLatin1String("utente") ||
        r.storico.last().second.trimmed() != r.domanda)
        messaggi.append(
            QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), r.domanda}});
    return QJsonDocument(QJsonObject{{QStringLiteral("model"), modello}, {QStringLiteral("messages"), messaggi}})
        .toJson(QJsonDocument::Compact);
}

[[noreturn]] void fiscoNonDisponibile(const QString &messaggio)
{
    callable::error(QStringLiteral("unavailable"), messaggio);
}

// Gives the model's text, or throws the error the App will see. The log gets the kind of failure,
// the network detail or the status, never the body of the answer, which may repeat the user's
// figures.
QVariant rispostaFisco(const RemoteAnswer &a)
{
    const auto log = [](const QString &what) { qCWarning(lcBackend).noquote() << "askFisco" << what; };
    switch (a.esito) {
    // The cases that fail need no break: each ends in a call that never returns. Only "risposta"
    // goes on to the checks below.
    case RemoteAnswer::Esito::tempo:
        callable::error(QStringLiteral("deadline-exceeded"),
                        QStringLiteral("TimeoutException: l'assistente fiscale non ha risposto entro %1 s.")
                            .arg(kFiscoTimeoutMs / 1000));
    case RemoteAnswer::Esito::rete:
        log(QStringLiteral("non raggiungibile: ") + a.dettaglio);
        fiscoNonDisponibile(QStringLiteral("L'assistente fiscale non è raggiungibile."));
    case RemoteAnswer::Esito::troppoGrande:
        log(QStringLiteral("risposta troppo grande"));
        callable::error(QStringLiteral("internal"), QStringLiteral("INTERNAL: risposta troppo grande."));
    case RemoteAnswer::Esito::risposta:
        break;
    }
    // Any status outside 200-299 is a failure, and its body is not read. 429 gets its own code,
    // since waiting can solve it; a 500, for example, becomes "unavailable" with "HTTP 500" in the
    // message.
    if (a.status < 200 || a.status >= 300) {
        log(QStringLiteral("HTTP %1").arg(a.status));
        if (a.status == 429)
            callable::error(QStringLiteral("resource-exhausted"),
                            QStringLiteral("L'assistente fiscale è sovraccarico: riprova tra poco."));
        fiscoNonDisponibile(QStringLiteral("L'assistente fiscale non è disponibile (HTTP %1).").arg(a.status));
    }
    QJsonParseError pe{};
    const QJsonDocument doc = QJsonDocument::fromJson(a.body, &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        log(QStringLiteral("risposta non leggibile"));
        callable::error(QStringLiteral("internal"), QStringLiteral("INTERNAL: risposta non leggibile."));
    }
    // No step of this chain can fail: in Qt a missing key, a wrong type or an index past the end
    // gives an undefined or empty value. So {"choices":[]} simply arrives at the isString check as
    // undefined.
    const QJsonValue contenuto = doc.object()
                                     .value(QStringLiteral("choices"))
                                     .toArray()
                                     .at(0)
                                     .toObject()
                                     .value(QStringLiteral("message"))
                                     .toObject()
                                     .value(QStringLiteral("content"));
    // Valid JSON without a text is not an error: the caller receives "risposta" with a null value.
    if (!contenuto.isString())
        return QVariant();
    QString testo = contenuto.toString();
    // The ellipsis is part of the limit: 8001 characters become 7999 plus one, while exactly 8000
    // pass whole.
    if (testo.size() > kFiscoRispostaMax)
        testo = testo.left(kFiscoRispostaMax - 1) + QChar(0x2026);
    return testo;
}

// The order is caller, data, settings, address, and only then the network, so a refused request
// sends nothing. The parameters are taken by value because the coroutine still uses them after it
// has been suspended.
QCoro::Task<QVariant> askFisco(CallContext ctx, QVariant data)
{
    ctx.requireUid();
    const FiscoRichiesta richiesta = controllaRichiestaFisco(data);
    const LocalRemoteServices remote = ctx.services ? ctx.services->remote : LocalRemoteServices{};
    FiscoChatSettings servizio{remote.fiscoChatUrl, remote.fiscoChatModel, remote.fiscoChatKey};
    // Chosen on this computer (Profilo), read at each question.
    if (servizio.chiave.isEmpty() && !remote.fiscoChatDataDir.isEmpty()) {
        const QString cartella = remote.fiscoChatDataDir;
        const FiscoChatSettings scelte = co_await FiscoChatSettings::load(cartella);
        // Replaced as a whole, never field by field: a key chosen on this computer must not go to
        // an address that came from the engine. The engine's key alone decides; when it is set,
        // the saved settings are not read even if the address or model is missing.
        servizio = scelte;
    }
    if (servizio.url.isEmpty() || servizio.modello.isEmpty() || servizio.chiave.isEmpty())
        fiscoNonDisponibile(QStringLiteral("L'assistente fiscale non è configurato su questa installazione: "
                                           "impostalo in Profilo › Assistente fiscale."));
    const QUrl url(servizio.url);
    // Must stay ahead of the Authorization header and the sending, as it keeps the key off an
    // unencrypted connection to another machine. The log line leaves the address out.
    if (!url.isValid() || !remote_http::safeForSecrets(url)) {
        qCWarning(lcBackend).noquote() << "askFisco: indirizzo rifiutato, serve https (o http verso questo computer)";
        fiscoNonDisponibile(QStringLiteral("L'assistente fiscale non è raggiungibile in modo sicuro."));
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Authorization", "Bearer " + servizio.chiave.toUtf8());
    const QByteArray corpo = corpoRichiestaFisco(richiesta, servizio.modello);
    const RemoteAnswer answer = co_await remote_http::send(request, QByteArrayLiteral("POST"), corpo, kFiscoTimeoutMs);
    // When rispostaFisco throws, the error leaves through the task and no map is returned.
    co_return QVariantMap{{QStringLiteral("risposta"), rispostaFisco(answer)}};
}

} // namespace

void registerAssistenteCallables(LocalFunctionsEngine &engine)
{
    engine.registerCallable(QStringLiteral("askFisco"), askFisco);
}
