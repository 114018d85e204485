#pragma once
// E-signature requests of non-fiscal documents (proforma, quotes): the
// request with the rendered PDF ("richiediFirmaDocumento"), the re-check of
// its state ("aggiornaStatoFirma"), and the read model of the "firma" map
// that only the backend writes on the documenti entry.
#include "app_export.h"
#include "platform/testable.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <exception>
#include <optional>
#include <string>

enum class LivelloFirma { semplice, avanzata };

// The one error of the signature calls: messaggio is a complete Italian
// sentence shown to the user unchanged.
class VT_APP_EXPORT FirmaException : public std::exception {
public:
    explicit FirmaException(QString messaggio);
    const QString &messaggio() const { return m_messaggio; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_messaggio;
    std::string m_what;
};

// The backend accepted the request; nothing of its answer is kept.
struct FirmaAvviata {};

// The signature state of one documenti entry.
struct VT_APP_EXPORT StatoFirma {
    QString stato = QStringLiteral("in_attesa");
    QString link;
    QString destinatario;
    std::optional<QDateTime> firmatoIl;

    bool inAttesa() const { return stato == QLatin1String("in_attesa"); }
    bool firmato() const { return stato == QLatin1String("firmato"); }
    bool fallito() const { return stato == QLatin1String("fallito"); }

    // None when the entry's "firma" is missing or not a map.
    static std::optional<StatoFirma> da(const QVariantMap &documento);

private:
    VT_TESTABLE(ClientiFatturaTest);
    // A stored timestamp or date-time as it is, an ISO-8601 text in the zone
    // it states; anything else (numbers, other text) none.
    static std::optional<QDateTime> _data(const QVariant &valore);
};

class VT_APP_EXPORT FirmaService {
public:
    static FirmaService &instance();

    // Renders the non-fiscal PDF and sends the request. Rendering failures
    // reach the caller unchanged; every failure of the call is a FirmaException.
    QCoro::Task<FirmaAvviata> chiediFirma(std::optional<QString> cellulare, QString documentoId,
                                          std::optional<QString> email, LivelloFirma livello, QString nome,
                                          QVariantMap payload, QString titolo) const;

    // The AggiornaStato extension: asks the backend to re-check the request;
    // true only when it answers that the state changed.
    QCoro::Task<bool> aggiornaStato(QString documentoId) const;

private:
    FirmaService() = default;
};
