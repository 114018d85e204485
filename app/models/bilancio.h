#pragma once
// One year's annual financial statement, stored at users/{uid}/bilanci/{anno},
// and what the reading service returned for an uploaded statement. A figure
// that was not read is none, never zero.
#include "app_export.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

class DocumentSnapshot;

struct VT_APP_EXPORT BilancioResult {
    std::optional<QString> anno;
    std::optional<double> ricavi;
    std::optional<double> costi;
    std::optional<double> utileAnteImposte;
    std::optional<double> imposte;
    std::optional<double> utileNetto;
    std::optional<double> patrimonioNetto;
    std::optional<double> totaleAttivo;

    // `anno` as text (a number becomes its digits); a non-numeric figure throws TypeError.
    static BilancioResult fromMap(const QVariantMap &m);
};

struct VT_APP_EXPORT Bilancio {
    QString anno;
    std::optional<double> ricavi;
    std::optional<double> costi;
    std::optional<double> utileAnteImposte;
    std::optional<double> imposte;
    std::optional<double> utileNetto;
    std::optional<double> patrimonioNetto;
    std::optional<double> totaleAttivo;
    std::optional<QDateTime> caricatoIl;

    static Bilancio daRisultato(const QString &anno, const BilancioResult &r);
    // A non-numeric figure or a `caricatoIl` that is not a timestamp throws TypeError.
    static Bilancio fromDoc(const DocumentSnapshot &doc);
    // The nine stored keys, figures as numbers or explicit nulls, `caricatoIl`
    // a server timestamp.
    QVariantMap toMap() const;

    // Company taxes estimated on the profit before taxes (or revenue less
    // costs): IRES 24% + IRAP 3.9% of a positive profit, else 0.
    double imposteStimate() const;
};

// The year a statement refers to, taken from what the reader found only when
// plausible: four digits 19xx or 20xx, not after next year, anywhere in the
// text ("Esercizio 2023", "31/12/2023", "2023/2024" give 2023). None otherwise
// ("FY23", "3112", "2099"): the user then types it.
VT_APP_EXPORT std::optional<int> annoBilancioPlausibile(const QString &testo, int annoCorrente);
