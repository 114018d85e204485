#pragma once
// "Situazione": one year of the business in seven tabs (summary, quarters,
// cash forecast, places, products, customers and suppliers, open items),
// all drawn from one SituazioneData load.
#include "app_export.h"

#include "platform/testable.h"
#include "services/cruscotto/situazione_service.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QList>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <exception>
#include <optional>

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

class VT_APP_EXPORT SituazioneScreen : public QWidget {
    Q_OBJECT
public:
    explicit SituazioneScreen(QWidget *parent = nullptr);
    ~SituazioneScreen() override;

    // One forecast month.
    struct MeseCassa {
        QString etichetta; // "gen" ... "dic"
        double entrate = 0;
        double uscite = 0;
        double saldo = 0; // cumulated at the month's end
    };
    static double massimoBarre(const QList<MeseCassa> &mesi);

    // A province on the map.
    struct PuntoMappa {
        double fatt = 0;
        QString label;
        QPointF point; // x latitude, y longitude
    };
    // The coordinates of a two-letter province code (upper case), none for
    // "N/D" and unknown codes.
    static std::optional<QPointF> coordinateProvincia(const QString &codice);
    static QList<PuntoMappa> puntiMappa(const QList<GeoRiga> &province);
    // √(fatt / m) × 26 + 6 px (6 when m is 0).
    static double raggioBolla(double fatt, double massimo);
    // The points that get a label: the six largest.
    static QList<PuntoMappa> puntiEtichettati(const QList<PuntoMappa> &punti);

    // The starting balance typed in the field: a number read the Italian
    // way, or none for text that is no number.
    static std::optional<double> leggiSaldo(const QString &testo);

    int tab() const { return m_tab; }
    int anno() const { return m_anno; }
    double saldoIniziale() const { return m_saldoIniziale; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    VT_TESTABLE(SituazioneTest);
    // The twelve months from the first of oggi's month: open items by due
    // date, overdue ones by modo (0 into month 0, 1 spread over six months,
    // 2 left out), the balance running from saldoIniziale.
    static QList<MeseCassa> _buildPrevisioni(const SituazioneData &dati, int modo, double saldoIniziale, QDate oggi);
    static int numeroProvince();
    QCoro::Task<void> _reload();
    QCoro::Task<void> _caricaAnni();
    void _mostraTab();
    void _impostaTab(int tab);
    void _aggiornaTabBar();
    void _salvaSaldo();
    bool _dueColonne() const;

    QWidget *_tabContent();
    QWidget *_riepilogo();
    QWidget *_trimestrale();
    QWidget *_previsioni();
    QWidget *_geografica();
    QWidget *_prodotti();
    QWidget *_clientiFornitori();
    QWidget *_creditiDebiti();
    QWidget *_trimestreCard(const Trimestre &t);
    QWidget *_scadenzeCard(const QString &titolo, const QList<ScadenzaFattura> &lista, bool crediti);
    QWidget *_scadenzaRiga(const ScadenzaFattura &s, QColor colore);
    QWidget *_mappaGeo();

public:
    struct RigaTab {
        QString etichetta;
        QString conteggio;
        QString importo;
        double quota = 0;
    };
    static QWidget *_tabella(const QString &titolo, const QStringList &colonne, const QList<RigaTab> &righe,
                             const QString &nome);
    static QWidget *_vuoto(const QString &titolo);
    static QLabel *_titolo(const QString &testo);

private:
    int m_anno;
    QList<int> m_anni;
    int m_tab = 0;
    int m_modo = 2;
    double m_saldoIniziale = 0;
    QString m_saldoTesto; // the field's text as typed, kept across rebuilds
    QString m_saldoErrore;
    quint64 m_generazione = 0; // the latest load; earlier ones are ignored
    bool m_inCorso = true;
    std::optional<SituazioneData> m_dati;
    QString m_errore;
    bool m_ultimaDueColonne = false;

    QWidget *m_header = nullptr;
    QWidget *m_tabBar = nullptr;
    QList<QWidget *> m_chips;
    QVBoxLayout *m_corpo = nullptr;
    QWidget *m_vista = nullptr;
    QScrollArea *m_scorri = nullptr;
};
