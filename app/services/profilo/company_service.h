#pragma once
// Lookups in the Italian company register through the backend callable
// "companyLookup": one company by VAT number (with its PEC and SDI code), a
// search by name or number, and the detailed record that carries the
// activity codes. Failures of the main request throw CompanyException with
// the message to show.
#include "app_export.h"
#include "models/cliente_anagrafica.h"
#include "platform/testable.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <exception>
#include <optional>
#include <string>

// One company of the register, as the lookups answer it.
struct VT_APP_EXPORT CompanyResult {
    QString ragioneSociale; // "" when none
    std::optional<QString> piva;
    std::optional<QString> codiceFiscale;
    QString indirizzo;
    QString cap;
    QString comune;
    QString provincia;
    std::optional<QString> pec;
    std::optional<QString> sdi;
    // The whole record as received (after the PEC and SDI merge of perPiva).
    QVariantMap raw;

    // Each field takes the first of its keys whose value, as text and
    // trimmed, is not blank; the address fields read the "address" map (or
    // its "registeredOffice" map).
    static CompanyResult fromMap(const QVariantMap &m);

    // "P.IVA <piva or tax code>" and "Town (PR)", joined by " · ".
    QString sottotitolo() const;

    // A new, unsaved customer (fonte "company", nazione "IT").
    ClienteAnagrafica toClienteAnagrafica() const;

    bool operator==(const CompanyResult &) const = default;
};

Q_DECLARE_METATYPE(CompanyResult)

// A failed lookup; messaggio is the Italian text to show.
class VT_APP_EXPORT CompanyException : public std::exception {
public:
    explicit CompanyException(QString messaggio);

    const QString &messaggio() const { return m_messaggio; }
    // The register search is not offered by this installation at all
    // (nothing to retry: the data go in by hand).
    bool nonDisponibile() const { return m_messaggio == kNonDisponibile; }
    static inline const QString kNonDisponibile = QStringLiteral(
        "La ricerca nel registro imprese non è disponibile in questa versione: inserisci i dati del cliente a mano.");
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_messaggio;
    std::string m_what;
};

class VT_APP_EXPORT CompanyService {
public:
    // The caller's own limit on each "companyLookup" request.
    static constexpr qint64 kTimeoutMs = 30000;

    static CompanyService &instance();

    // The company with that VAT number, or none when the register has no
    // record. Throws CompanyException when the base lookup fails; the PEC
    // and SDI lookups never make it fail.
    QCoro::Task<std::optional<CompanyResult>> perPiva(QString piva) const;
    // Companies matching a name or number, in the register's order.
    // Throws CompanyException when the search fails.
    QCoro::Task<QList<CompanyResult>> cerca(QString testo) const;
    // The record that carries activity data ("IT-advanced", else "IT-full"),
    // or none. Never throws.
    QCoro::Task<std::optional<QVariantMap>> datiAttivita(QString piva) const;

    // The message shown for a failed lookup.
    static QString messaggio(const QString &testoErrore) { return _messaggio(testoErrore); }
    // One company record out of an answer's value, or none.
    static std::optional<QVariantMap> _sbuccia(const QVariant &valore);

private:
    VT_TESTABLE(CompanyServiceTest);
    VT_TESTABLE(LookupForwardersTest);
    static QString _messaggio(const QString &testoErrore);
    CompanyService() = default;

    QCoro::Task<QVariantMap> _call(QVariantMap payload) const;
    QCoro::Task<std::optional<QString>> _campo(QString path, QString piva, QStringList chiavi,
                                               bool emailLike = false) const;
};
