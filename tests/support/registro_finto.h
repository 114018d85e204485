#pragma once
// A company register behind the "companyLookup" callable, for the wizard's
// lookup: records by VAT number, failures by VAT number, and lookups held
// until the test releases them (to see the wizard while one runs). Other
// callables go to the backend it wraps.
#include "functions/functions_client.h"

#include "platform/error.h"

#include <QCoro/QCoroSignal>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class RegistroFinto : public QObject, public FunctionsClient {
    Q_OBJECT
public:
    explicit RegistroFinto(std::shared_ptr<FunctionsClient> altro = {}) : m_altro(std::move(altro)) {}

    QCoro::Task<QVariant> call(QString region, QString name, QVariant data, CallableOptions options) override
    {
        if (name != QLatin1String("companyLookup")) {
            if (!m_altro)
                throw PlatformException(FunctionsClient::plugin(), QStringLiteral("not-found"), name);
            const QVariant r = co_await m_altro->call(region, name, data, options);
            co_return r;
        }
        const QVariantMap d = data.toMap();
        const QString path = d.value(QStringLiteral("path")).toString();
        const QString id = d.value(QStringLiteral("id")).toString();
        if (path != QLatin1String("IT-start"))
            co_return QVariantMap{{QStringLiteral("data"), QVariant()}};
        cercate << id;
        if (trattieni)
            co_await qCoro(this, &RegistroFinto::rilasciato);
        if (errori.contains(id))
            throw PlatformException(FunctionsClient::plugin(), errori.value(id), QStringLiteral("registro finto"));
        co_return QVariantMap{{QStringLiteral("data"), record.value(id)}};
    }

    // Lets every held lookup answer.
    void rilascia()
    {
        trattieni = false;
        emit rilasciato();
    }

    QHash<QString, QVariantMap> record; // VAT digits -> company record
    QHash<QString, QString> errori;     // VAT digits -> error code
    bool trattieni = false;
    QStringList cercate; // the VAT numbers looked up, in order

signals:
    void rilasciato();

private:
    std::shared_ptr<FunctionsClient> m_altro;
};
