#pragma once
// The AI tax assistant through the backend callable "askFisco": a question,
// the context map of the dashboard's figures and the conversation so far.
#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

class VT_APP_EXPORT AssistenteService {
public:
    // Longest question sent, and how many of the latest messages of the
    // conversation go with it.
    static constexpr int kDomandaMax = 2000;
    static constexpr int kStoricoMax = 20;
    static const QString kPrefissoErrore; // "Errore: "

    static AssistenteService &instance();

    // Sends contesto, domanda and storico (a list of {ruolo, testo} maps,
    // oldest first) as they are, with the callable client's time-out and no
    // error mapping. The answer trimmed (possibly empty); "Non sono riuscito
    // a rispondere, riprova." when the backend gives none. A result that is
    // not a map, or whose risposta is not text or null, fails.
    QCoro::Task<QString> chiedi(QVariantMap contesto, QString domanda, QVariantList storico) const;

    // One entry of storico.
    static QVariantMap voce(bool fromUser, const QString &testo);
    // The conversation as storico: the latest kStoricoMax messages, without
    // the error lines (assistant messages starting with "Errore: ").
    static QVariantList storicoDa(const QList<std::pair<bool, QString>> &messaggi);

private:
    AssistenteService() = default;
};
