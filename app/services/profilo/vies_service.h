#pragma once
// The VIES check of an EU VAT number through the backend callable
// "verificaVies", and the table of the VIES country prefixes.
#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <exception>
#include <string>

// The 27 VIES prefixes with their Italian names, in prefix order. Greece is
// "EL" (its VIES prefix), not "GR".
VT_APP_EXPORT extern const QMap<QString, QString> paesiVies;

// True when the code, trimmed and upper-cased, is a prefix of paesiVies
// ("IT" included).
VT_APP_EXPORT bool paeseVies(const QString &codice);

// The outcome of a check.
struct VT_APP_EXPORT EsitoVies {
    bool valido = false;
    QString denominazione;  // "" when none
    QString paese;          // as answered, "" when absent
    QString partitaIva;     // as answered, "" when absent
    QDateTime verificatoIl; // local time
    bool daCache = false;   // answered from a check the backend had stored

    // paese followed directly by partitaIva.
    QString partitaIvaCompleta() const { return paese + partitaIva; }

    // Only the boolean true counts for valido and daCache; an absent or
    // unreadable verificatoIl gives the time of reading.
    static EsitoVies daMappa(const QVariantMap &m);
};

// A failed check; messaggio is the Italian text to show.
class VT_APP_EXPORT ViesException : public std::exception {
public:
    explicit ViesException(QString messaggio);

    const QString &messaggio() const { return m_messaggio; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_messaggio;
    std::string m_what;
};

class VT_APP_EXPORT ViesService {
public:
    static ViesService &instance();

    // Both values are sent as given. Throws ViesException; nothing is retried.
    QCoro::Task<EsitoVies> verifica(QString paese, QString partitaIva) const;

private:
    ViesService() = default;
};
