#pragma once
// The AI tax assistant's chat-completions service, chosen at run time on
// this computer: the endpoint and the model in assistente.ini in the data
// folder (readable by its owner only), the key in the system keychain. Only
// without a keychain the key stays in that file. The build settings
// VT_FISCO_CHAT_URL and VT_FISCO_CHAT_MODEL give the defaults of endpoint
// and model; no key is ever built into the program.
#include "../platform_export.h"

#include <QCoro/QCoroTask>
#include <QString>

struct VT_PLATFORM_EXPORT FiscoChatSettings {
    QString url;
    QString modello;
    QString chiave;             // secret: never logged
    bool chiaveNelFile = false; // kept in assistente.ini: no keychain could hold it

    static inline const QString kVoceChiave = QStringLiteral("vt_fisco_chat_key");
    static QString file(const QString &dataDir);

    // What is set: the file's endpoint and model (else the build's), the
    // keychain's key (else the file's). A keychain that cannot be reached
    // counts as holding no key.
    static QCoro::Task<FiscoChatSettings> load(QString dataDir);
    // Why the values cannot be saved, or empty: the endpoint must be https
    // (or http to this computer), the model a short text.
    static QString problema(const FiscoChatSettings &s);
    // Writes endpoint and model; a key, when given, goes to the keychain,
    // or to the file without one (the answer then says chiaveNelFile). An
    // empty key keeps the one kept. Throws with the problem's text.
    static QCoro::Task<FiscoChatSettings> save(QString dataDir, FiscoChatSettings s);
    // Forgets the key, from the keychain and the file.
    static QCoro::Task<void> rimuoviChiave(QString dataDir);
};
