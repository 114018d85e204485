#pragma once
// One year of the business at a glance, computed on the client from the
// register of issued invoices, the invoice archive and the customer
// registry: turnover, costs, VAT, quarters, places, customers, suppliers,
// products and the open receivables and payables of every year. A reader
// (carica, anniDisponibili) over one pure aggregation that tests and the
// benchmark call without a store.
#include "app_export.h"

#include "models/scadenza_fattura.h"
#include "platform/testable.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>

// One calendar month of the chosen year; amounts with VAT (document totals).
struct VT_APP_EXPORT MeseTri {
    int mese = 1;
    double fatturato = 0;   // issued invoices, credit notes apart
    double costi = 0;       // received invoices
    double noteCredito = 0; // issued credit notes
    double ivaEmessa = 0;   // VAT of the issued invoices less that of the credit notes
    double ivaRicevuta = 0; // VAT of the received invoices
};

struct VT_APP_EXPORT Trimestre {
    int numero = 1;
    QList<MeseTri> mesi;

    double fatturato() const;
    double costi() const;
    double noteCredito() const;
    double ivaEmessa() const;
    double ivaRicevuta() const;
    double utile() const { return fatturato() - costi() - noteCredito(); }
    // Positive: a VAT credit; negative: a VAT debt.
    double ivaNetta() const { return ivaRicevuta() - ivaEmessa(); }

private:
    double _sum(const std::function<double(const MeseTri &)> &selettore) const;
};

// A province code, "N/D" or a country code, with its invoices and their
// taxable total.
struct VT_APP_EXPORT GeoRiga {
    QString etichetta;
    int documenti = 0;
    double totale = 0;
};

// A customer or supplier name ("—" without one); totale with VAT.
struct VT_APP_EXPORT ContoRiga {
    QString nome;
    int documenti = 0;
    double totale = 0;
};

struct VT_APP_EXPORT ProdottoRiga {
    QString descrizione;
    double quantita = 0;
    double ricavo = 0;
};

struct VT_APP_EXPORT SituazioneData {
    double fatturato = 0;
    double costi = 0;
    double utile = 0;
    double margine = 0;
    double crediti = 0;
    double debiti = 0;
    // The VAT of the year's issued invoices less that of its credit notes.
    double ivaVendite = 0;
    double ivaAcquisti = 0;
    int nEmesse = 0;
    int nRicevute = 0;
    QList<Trimestre> trimestri;
    QList<GeoRiga> geoProvince;
    QList<GeoRiga> geoNazioni;
    QList<ContoRiga> clienti;
    QList<ContoRiga> fornitori;
    QList<ProdottoRiga> prodotti;
    QList<ScadenzaFattura> creditiAperti; // every year, earliest due first
    QList<ScadenzaFattura> debitiAperti;

    // Every number 0, every list empty (no quarters at all).
    static SituazioneData vuota() { return {}; }
};

class VT_APP_EXPORT SituazioneService {
public:
    static SituazioneService &instance();

    static constexpr qint64 kAttesaCaricaMs = 25000;
    static constexpr qint64 kAttesaAnniMs = 15000;

    // The year's figures; vuota() without a signed-in user. Fails with the
    // error of a read, TimeoutException after 25 s of the clock, or
    // TypeError when a stored amount, quantity or price is not a number.
    QCoro::Task<SituazioneData> carica(int anno) const;
    // The years in which a register or archive document is dated, plus the
    // current year, newest first: walked through the store's index of dates,
    // a row per year, never by reading every document. Never fails: an
    // error or the 15-s limit keeps the years found so far.
    QCoro::Task<QList<int>> anniDisponibili() const;

    // ---- the pure part, shared with the tests and the benchmark ----------
    struct Documento {
        QString id;
        QVariantMap dati;
    };
    static SituazioneData aggrega(const QList<Documento> &emesse, const QList<Documento> &archivio,
                                  const QList<Documento> &clienti, int anno);

private:
    VT_TESTABLE(SituazioneTest);
    // The years of the `data` fields (a timestamp or date-time as local
    // time, an ISO text) plus annoCorrente, newest first.
    static QList<int> anniDa(const QList<Documento> &emesse, const QList<Documento> &archivio, int annoCorrente);
    SituazioneService() = default;
};
