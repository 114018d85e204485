#pragma once
// The user's fiscal and issuer profile and its enumerations, stored as the
// map field "profilo" of users/{uid}; and the pension-scheme choices the
// profile screens offer.
#include "app_export.h"
#include "models/parametri_fiscali.h"
#include "models/periodicita_iva.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class DocumentSnapshot;

enum class TipoSoggetto { forfettario, ordinario, societa };

// Order matters: the contribution formula dispatches on it.
enum class CassaInps { gestioneSeparata, artigiani, commercianti, cassaProfessionale };

struct VT_APP_EXPORT TipoSoggettoX {
    // Stored as the value's name: "forfettario", "ordinario", "societa".
    static QString key(TipoSoggetto t);
    static std::optional<TipoSoggetto> fromKey(const QVariant &key);
};

struct VT_APP_EXPORT CassaInpsX {
    // Stored as "separata", "artigiani", "commercianti", "professionale".
    static QString key(CassaInps c);
    static std::optional<CassaInps> fromKey(const QVariant &key);
    // The value's own name ("gestioneSeparata" ...), as the dashboards pass it on.
    static QString name(CassaInps c);
};

// The reduced profile the tax engines (services/tax_engine.h) compute with.
struct ProfiloCalcolo {
    double coefficiente = 0.78;
    bool startup = false;
    CassaInps cassaInps = CassaInps::gestioneSeparata;
    bool altraTutela = false;
    bool riduzione35 = false;
    std::optional<QString> cassaProfessionaleId;
    std::optional<int> eta;
    std::optional<QString> aliquotaCassaId;
    double altriRedditi = 0;
};

struct VT_APP_EXPORT ProfiloFiscale {
    TipoSoggetto tipoSoggetto = TipoSoggetto::forfettario;
    QString coeffKey = QStringLiteral("professionisti");
    double coefficiente = 0.78;
    bool startup = false;
    CassaInps cassa = CassaInps::gestioneSeparata;
    std::optional<QString> cassaProfessionaleId;
    std::optional<QDate> dataNascita;
    std::optional<QString> aliquotaCassaId;
    double altriRedditi = 0;
    bool altraTutela = false;
    bool riduzione35 = false;
    std::optional<QString> formaSocietaria;
    std::optional<QString> ragioneSociale;
    std::optional<PeriodicitaIva> periodicitaIva;
    bool ivaTrimestralePerOpzione = false;
    std::optional<QString> pIva;
    std::optional<QString> codiceAteco;
    std::optional<QString> codiceFiscale;
    std::optional<QString> indirizzo;
    std::optional<QString> cap;
    std::optional<QString> comune;
    std::optional<QString> provincia;
    std::optional<QString> codiceDestinatario;
    std::optional<QString> pec;
    QStringList oggettoSociale;

    // The profile in a user document's data; none when "profilo" is missing
    // or not a map. A wrong-typed stored value throws TypeError.
    static std::optional<ProfiloFiscale> fromUserDoc(const DocumentSnapshot &snap);
    static std::optional<ProfiloFiscale> fromUserDoc(const QVariantMap &data);
    // Reads the stored map; absent keys take the reader's defaults, a
    // wrong-typed value throws TypeError.
    static ProfiloFiscale fromMap(const QVariantMap &m);
    // {"profilo": all 25 keys}, absent values as null (so a save clears them).
    QVariantMap toMap() const;

    // The birth date stored as a date, a timestamp or an ISO text; none when unreadable.
    static std::optional<QDate> _leggiData(const QVariant &v);

    // Whole years today (the injectable clock); none without a birth date or when it lies ahead.
    std::optional<int> eta() const;
    ProfiloCalcolo toCalcolo() const;

    // The labels of the missing issuer data; empty when complete.
    QStringList datiEmittenteMancanti() const;
    // The issuer block ("cedente") of an e-invoice; none while data are missing.
    std::optional<QVariantMap> toCedente() const;

    bool operator==(const ProfiloFiscale &) const = default;
};

// One selectable pension-scheme entry of the profile screens.
struct VoceCassa {
    QString chiave; // "separata", "artigiani", "commercianti" or "prof:" + fund id
    QString etichetta;
    CassaInps cassa = CassaInps::gestioneSeparata;
    std::optional<QString> cassaId;

    bool operator==(const VoceCassa &) const = default;
};

// The three INPS schemes, then one entry per professional fund of the rates.
VT_APP_EXPORT QList<VoceCassa> vociCassa(const RatesConfig &rates);
// The entry of the stored choice; the separate scheme when the fund is unknown.
VT_APP_EXPORT VoceCassa voceCassaCorrente(const RatesConfig &rates, CassaInps cassa,
                                          const std::optional<QString> &cassaId);
// The fund's rates when there is a choice (two or more); otherwise empty.
VT_APP_EXPORT QList<AliquotaCassa> vociAliquota(const std::optional<CassaProfessionale> &cassa);
// The rate to show as chosen: the stored one, else the first to request with
// other cover, else the default; none when there is no choice.
VT_APP_EXPORT std::optional<QString> aliquotaCorrente(const std::optional<CassaProfessionale> &cassa,
                                                      const std::optional<QString> &idSalvato, bool altraTutela);
// How the fund's contribution is computed, in a few Italian sentences.
VT_APP_EXPORT QString notaCassaProfessionale(const CassaProfessionale &cassa);
// Which exempt income applies, from the birth date (today by the injectable clock).
VT_APP_EXPORT QString notaFranchigiaCassa(const CassaProfessionale &cassa, const std::optional<QDate> &dataNascita);
// The short label of the contributions of a scheme ("Contributi INPS", "Contributi ENPAM" ...).
VT_APP_EXPORT QString etichettaContributi(const RatesConfig &rates, CassaInps cassa,
                                          const std::optional<QString> &cassaId, int maxCaratteri = 24);
