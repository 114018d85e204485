#pragma once
// The tax parameters as one record: every rate, threshold, fixed
// contribution, deadline day and professional-fund rule the engines and the
// tax calendar use, with the built-in set of tax year 2026. RatesService
// (services/rates_config.h) holds the one in use.
#include "app_export.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <utility>

// One selectable contribution rate of a professional fund.
struct VT_APP_EXPORT AliquotaCassa {
    QString id;
    QString nome;
    double valore = 0;
    QString chiSpetta;
    bool predefinita = false;
    bool daRichiedere = false;

    static AliquotaCassa fromMap(const QVariantMap &m);
    bool operator==(const AliquotaCassa &) const = default;
};

// A professional pension fund; its id is its key in RatesConfig::casseProfessionali.
struct VT_APP_EXPORT CassaProfessionale {
    QString nome = QStringLiteral("Cassa professionale");
    double aliquotaPiena = 0;
    double aliquotaRidotta = 0;
    double massimale = 0; // 0: no ceiling
    double aliquotaOltreMassimale = 0;
    double minimo = 0;
    double franchigiaGiovani = 0;
    double franchigiaAdulti = 0;
    int etaSoglia = 40;
    QStringList rateizzazioni;
    QList<AliquotaCassa> aliquote;
    int dichiarazioneMese = 0; // 0: no declaration
    int dichiarazioneGiorno = 0;
    QString dichiarazioneNome;
    int scadenzaMese = 10;
    int scadenzaGiorno = 31;

    // Each key: the map's value, else the base fund's, else the fallback.
    static CassaProfessionale fromMap(const QVariantMap &m,
                                      const std::optional<CassaProfessionale> &base = std::nullopt);
    // The built-in ENPAM fund.
    static CassaProfessionale enpam();

    QStringList problemi(const QString &id) const;
    double aliquotaScelta(const std::optional<QString> &idAliquota, bool altraTutela) const;
    std::optional<AliquotaCassa> aliquotaPerId(const std::optional<QString> &id) const;
    std::optional<QString> aliquotaPredefinitaId() const;

    bool operator==(const CassaProfessionale &) const = default;
};

struct VT_APP_EXPORT RatesConfig {
    int anno = 2026;
    double impostaStartup = 0.05;
    double impostaStd = 0.15;
    double limiteRicavi = 85000;
    double sogliaUscita = 100000;
    double sepPiena = 0.2607;
    double sepRidotta = 0.24;
    double minimale = 18808;
    double sogliaScaglione = 56224;
    double artFisso = 4521.36;
    double artA1 = 0.24;
    double artA2 = 0.25;
    double comFisso = 4611.64;
    double comA1 = 0.2448;
    double comA2 = 0.2548;
    double riduzioneArtCom = 0.65;
    double massimaleGestioneSeparata = 120607;
    int saldoMese = 7;
    int saldoGiorno = 20;
    int acconto2Mese = 11;
    int acconto2Giorno = 30;
    int inpsR1Mese = 5;
    int inpsR1Giorno = 16;
    int inpsR2Mese = 8;
    int inpsR2Giorno = 20;
    int inpsR3Mese = 11;
    int inpsR3Giorno = 16;
    int inpsR4Mese = 2; // of the following year
    int inpsR4Giorno = 16;
    // Ordered: the order is the one shown and validated.
    QList<std::pair<QString, double>> coefficienti = defaultCoefficienti();
    QList<std::pair<QString, CassaProfessionale>> casseProfessionali = defaultCasse();

    // The built-in set, for callers that pass no parameters.
    static const RatesConfig &defaults();

    // Absent or null keys take the built-in value; a wrong-typed value throws TypeError.
    static RatesConfig fromMap(const QVariantMap &m);

    QStringList problemi() const;
    bool valido() const { return problemi().isEmpty(); }

    std::optional<double> coefficientePer(const QString &key) const;
    std::optional<CassaProfessionale> cassaProfessionale(const std::optional<QString> &id) const;

    bool operator==(const RatesConfig &) const = default;

    static QList<std::pair<QString, double>> defaultCoefficienti();
    static QList<std::pair<QString, CassaProfessionale>> defaultCasse();
};
