/*
 * Puts a question to the backend's tax assistant and unwraps the answer into plain text. storicoDa
 * prepares the conversation, building its entries through voce, and chiedi sends it with the
 * question and the context. chiedi neither filters nor shortens what it is given, so the history
 * has to go through storicoDa first.
 */
#include "services/commercialista/assistente_service.h"

#include "models/valori.h"
#include "services/backend/fn_call.h"

const QString AssistenteService::kPrefissoErrore = QStringLiteral("Errore: ");

AssistenteService &AssistenteService::instance()
{
    static AssistenteService s;
    return s;
}

QVariantMap AssistenteService::voce(bool fromUser, const QString &testo)
{
    return {{QStringLiteral("ruolo"), fromUser ? QStringLiteral("utente") : QStringLiteral("assistente")},
            {QStringLiteral("testo"), testo}};
}

QVariantList AssistenteService::storicoDa(const QList<std::pair<bool, QString>> &messaggi)
{
    QVariantList out;
    for (const auto &[fromUser, testo] : messaggi) {
        // A user's own message that happens to begin with "Errore: " stays.
        if (!fromUser && testo.startsWith(kPrefissoErrore))
            continue;
        out << voce(fromUser, testo);
    }
    // Cutting after the filter keeps error lines from using up places: 25 messages with 3 errors
    // leave 22, so the 2 oldest go.
    while (out.size() > kStoricoMax)
        out.removeFirst();
    return out;
}

QCoro::Task<QString> AssistenteService::chiedi(QVariantMap contesto, QString domanda, QVariantList storico) const
{
    const QString nome = QStringLiteral("askFisco");
    const QVariantMap dati{{QStringLiteral("contesto"), contesto},
                           {QStringLiteral("domanda"), domanda},
                           {QStringLiteral("storico"), storico}};
    const QVariant risposta = co_await callFn(nome, dati);
    const QVariantMap m = valori::risultatoMappa(risposta, nome);
    const auto testo = valori::testoOpt(m, QStringLiteral("risposta"));
    if (!testo)
        co_return QStringLiteral("Non sono riuscito a rispondere, riprova.");
    co_return testo->trimmed();
}
