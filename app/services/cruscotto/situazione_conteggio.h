#pragma once
// The analytics' aggregation in two steps, so that a large store is
// converted on several threads and still counted exactly as one pass would:
// each document becomes a SituazioneVoce (what the year's figures need of
// it; any thread, and where a bad amount fails), then SituazioneConteggio
// counts the voci on one thread in the documents' order (the registry, the
// whole register, then the archive), so sums, ties and first-seen orders
// are those of a single pass. Only the register's keys, a set, are also
// added from the converting threads.
#include "services/cruscotto/situazione_service.h"

#include "models/scadenza_fattura.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <array>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

struct SituazioneRiga {
    QString descrizione;
    double quantita = 0;
    double prezzo = 0;
};

struct SituazioneVoce {
    enum class Fonte : quint8 { cliente, registro, archivio, passiva };
    Fonte fonte = Fonte::registro;
    bool nota = false;
    bool delliAnno = false;
    int mese = 1;
    double imponibile = 0;
    double imposta = 0;
    double importo = 0;
    // A numbered invoice's key (year, type and number): added by the
    // register, looked up by the archive.
    QString chiave;
    // The counterpart of an invoice of the year, "—" when blank.
    QString nome;
    // The place of an issued invoice of the year: its buyer's, and the VAT
    // number to complete it from the registry (empty when not needed). A
    // registry customer: its VAT number, province and country.
    QString provincia;
    QString nazione;
    QString pivaRegistro;
    QList<SituazioneRiga> righe;
    // The open item, without its payload (nothing shown reads it).
    std::optional<ScadenzaFattura> aperta;
    // What the conversion threw. An archive invoice's year part fails the
    // load only when the invoice is counted (not a register mirror).
    std::exception_ptr errore;
    bool erroreSeContata = false;
};

namespace situazione_voce {

// payload gives the document's `payload` value: read only for an issued
// invoice of the year (its place and lines).
using Payload = std::function<QVariant()>;

// A customer of the registry.
SituazioneVoce cliente(const QVariantMap &dati);
SituazioneVoce emessa(const QString &id, const QVariantMap &dati, int anno, const Payload &payload);
// An archive record: an issued invoice, or a received one (`emessa` false).
SituazioneVoce archivio(const QString &id, const QVariantMap &dati, int anno, const Payload &payload);

} // namespace situazione_voce

class SituazioneConteggio {
public:
    explicit SituazioneConteggio(int anno);

    // The registry comes first, then the whole register, then the archive.
    // Rethrows the voce's error where a single pass would have failed.
    void conta(SituazioneVoce &&v);
    SituazioneData risultato() &&;
    // Whether the register holds an invoice of this key. Read from several
    // threads once the register is counted (the archive adds no keys).
    bool nelRegistro(const QString &chiave) const { return m_chiaviRegistro.contiene(chiave); }
    // The key of a register entry that adds nothing else (as counting a
    // voce of it would add it): any thread, while the register is counted.
    void aggiungiChiave(QString chiave) { m_chiaviRegistro.aggiungi(std::move(chiave)); }

private:
    struct Sede {
        QString provincia;
        QString nazione;
    };
    struct Acc {
        int n = 0;
        double somma = 0;
        double somma2 = 0;
    };
    // The register's keys, in parts each with a lock of its own: the
    // threads that convert the register add the keys side by side.
    class Chiavi {
    public:
        void aggiungi(QString chiave);
        bool contiene(const QString &chiave) const;

    private:
        static constexpr size_t kParti = 64;
        struct Parte {
            mutable std::mutex mx;
            QSet<QString> chiavi;
        };
        std::array<Parte, kParti> m_parti;
    };
    // Groups in first-seen order, so equal totals keep the documents' order.
    struct Gruppi {
        QHash<QString, int> indice;
        QList<QString> chiavi;
        std::vector<Acc> acc;
        Acc &di(const QString &k);
    };

    void _attiva(SituazioneVoce &&v);
    void _passiva(SituazioneVoce &&v);
    void _luogoClienteProdotti(const SituazioneVoce &v);
    static QList<ScadenzaFattura> _perScadenza(std::deque<ScadenzaFattura> aperte);
    static QList<GeoRiga> _righeGeo(const Gruppi &g);
    static QList<ContoRiga> _righeConto(const Gruppi &g);

    const int m_anno;
    QHash<QString, Sede> m_registro;
    Chiavi m_chiaviRegistro;
    // The open items as counted (a deque: never moved as it grows).
    std::deque<ScadenzaFattura> m_crediti;
    std::deque<ScadenzaFattura> m_debiti;
    SituazioneData m_out;
    QList<MeseTri> m_mesi;
    Gruppi m_province;
    Gruppi m_nazioni;
    Gruppi m_clienti;
    Gruppi m_fornitori;
    Gruppi m_prodotti;
    double m_imponibileF = 0;
    double m_imponibileG = 0;
    double m_ivaF = 0;
    double m_ivaG = 0;
};
