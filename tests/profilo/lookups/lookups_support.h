#pragma once
// A scripted stand-in for the callable backend: each callable (or callable
// and "path", for "companyLookup") answers a value, fails with a code, or
// answers after a wait on the installed clock. Every call is recorded.
#include "clock.h"
#include "error.h"
#include "functions/functions_client.h"
#include "platform.h"
#include "test_background.h"

#include <QList>
#include <QMap>
#include <QVariant>

#include <memory>

namespace lookups_test {

using vt_test::avvia;
using vt_test::scorri;

class CallableFinti : public FunctionsClient {
public:
    struct Risposta {
        QVariant valore;
        QString codice; // fails with "firebase_functions/<codice>" when set
        QString messaggio;
        qint64 attesaMs = 0;
    };
    struct Chiamata {
        QString nome;
        QVariant dati;
    };

    // key: "verificaVies", or "companyLookup/IT-start" ...
    QMap<QString, Risposta> risposte;
    QList<Chiamata> chiamate;
    int concluse = 0;

    void risponde(const QString &chiave, QVariant valore, qint64 attesaMs = 0)
    {
        risposte.insert(chiave, Risposta{std::move(valore), {}, {}, attesaMs});
    }
    void fallisce(const QString &chiave, const QString &codice, const QString &messaggio = {})
    {
        risposte.insert(chiave, Risposta{{}, codice, messaggio, 0});
    }
    QStringList percorsi() const
    {
        QStringList out;
        for (const Chiamata &c : chiamate)
            out << c.dati.toMap().value(QStringLiteral("path")).toString();
        return out;
    }

    QCoro::Task<QVariant> call(QString, QString name, QVariant data, CallableOptions) override
    {
        chiamate.append({name, data});
        const QString path = data.toMap().value(QStringLiteral("path")).toString();
        const QString chiave =
            risposte.contains(name + QLatin1Char('/') + path) ? name + QLatin1Char('/') + path : name;
        const Risposta r = risposte.value(chiave, Risposta{{}, QStringLiteral("unimplemented"), {}, 0});
        if (r.attesaMs > 0)
            co_await Clock::delay(r.attesaMs);
        ++concluse;
        if (!r.codice.isEmpty())
            throw PlatformException(FunctionsClient::plugin(), r.codice, r.messaggio);
        co_return r.valore;
    }
};

// Installs a fresh scripted backend in Platform.
inline std::shared_ptr<CallableFinti> installaCallableFinti()
{
    auto f = std::make_shared<CallableFinti>();
    Platform::setFunctions(f);
    return f;
}

inline QVariantMap mappa(std::initializer_list<std::pair<QString, QVariant>> voci)
{
    QVariantMap out;
    for (const auto &[k, v] : voci)
        out.insert(k, v);
    return out;
}

// {"data": valore}, the shape "companyLookup" answers in.
inline QVariant conData(const QVariant &valore)
{
    return QVariantMap{{QStringLiteral("data"), valore}};
}

} // namespace lookups_test
