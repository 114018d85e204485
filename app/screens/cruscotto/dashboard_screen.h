#pragma once
// The home dashboard ("Salvadanaio"): how much of what comes in must be set
// aside for taxes and contributions, per regime. DashboardScreen follows the
// live sources (profile, the year's payments, archive, statements, F24
// forms, deposits, receivables) with one subscription each and hands their
// latest values to DashboardBody, which picks the flat-rate, company or
// ordinary-regime view. Every figure comes from
// services/cruscotto/dashboard_figure.h, pure functions of those values and
// one "now".
//
// Source files: dashboard_screen.cpp (sources, body, layout, flat-rate view),
// dashboard_screen_regimi.cpp (company and ordinary views),
// dashboard_carte.cpp (the cards of other areas).
#include "app_export.h"

#include "models/bilancio.h"
#include "models/f24_pagamento.h"
#include "models/fattura_doc.h"
#include "models/incasso.h"
#include "models/profilo_fiscale.h"
#include "models/scadenza_fattura.h"
#include "services/cruscotto/dashboard_figure.h"
#include "services/fisco/rates_config.h"

#include "platform/stream.h"
#include "platform/testable.h"

#include <QCoro/QCoroTask>

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class CreditiScadutiCard;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;
class VtFascia;

// The figures DashboardBody is built with.
struct DashboardDati {
    std::optional<ProfiloFiscale> profilo;
    double ricaviForfettario = 0;
    double ricavi = 0;
    double costi = 0;
    std::optional<QString> fonte;
    int anno = 0;
    // The hero's two sources, of the current year.
    QList<F24Pagamento> f24Anno;
    double accantonato = 0;
    // Last year's balance still owed, due this year; none until last year's
    // figures are read, or when last year estimated nothing.
    std::optional<SaldoPrecedente> saldoPrecedente;
    int creditiScaduti = 0; // overdue receivables

    bool operator==(const DashboardDati &) const = default;
};

// Lays out the dashboard: the head, then the left and right columns side by
// side (equal, top-aligned, 20 apart) while DuePannelli::isTwoPane holds,
// else one under the other. Decided again when the window changes.
VT_APP_EXPORT QWidget *vtDashboardColonne(QWidget *contesto, const QList<QWidget *> &destra,
                                          const QList<QWidget *> &sinistra, const QList<QWidget *> &testa);

class VT_APP_EXPORT DashboardColonne : public QWidget {
    Q_OBJECT
public:
    DashboardColonne(const QList<QWidget *> &destra, const QList<QWidget *> &sinistra, const QList<QWidget *> &testa,
                     QWidget *parent = nullptr);
    bool duePannelli() const { return m_due; }
    QWidget *sinistra() const { return m_sinistra; }
    QWidget *destra() const { return m_destra; }

protected:
    bool eventFilter(QObject *o, QEvent *e) override;
    void showEvent(QShowEvent *event) override;

private:
    void disponi(bool forza = false);

    QWidget *m_sinistra;
    QWidget *m_destra;
    QWidget *m_corpo;
    bool m_due = false;
    bool m_disposto = false;
    QPointer<QWidget> m_finestra;
};

// A place in a view whose content is replaced at every build.
class VT_APP_EXPORT Posto : public QWidget {
    Q_OBJECT
public:
    explicit Posto(const QString &nome, QWidget *parent = nullptr);
    // Deletes the old content; nullptr leaves the place empty (and hidden).
    void metti(QWidget *contenuto);
    QWidget *contenuto() const { return m_contenuto; }

private:
    QPointer<QWidget> m_contenuto;
};

// The strip about issued invoices without a due date (or amount, or date);
// hidden at 0. Fed by the dashboard's one receivables subscription.
class VT_APP_EXPORT ScadenzeDaCompletareCard : public QWidget {
    Q_OBJECT
public:
    explicit ScadenzeDaCompletareCard(QWidget *parent = nullptr);
    void mostra(const QList<ScadenzaFattura> &emesse);
    int conteggio() const { return m_n; }
    QString testo() const;

private:
    int m_n = 0;
    VtFascia *m_fascia = nullptr;
};

// The flat-rate hero; publishes the fund's summary when built.
class VT_APP_EXPORT HeroSalvadanaio : public QWidget {
    Q_OBJECT
public:
    HeroSalvadanaio(double dovuto, const QList<Scadenza> &scadenze, double ricaviAttesi, double quota,
                    double accantonato, const QList<F24Pagamento> &f24Anno, const QDateTime &adesso,
                    bool rateFisse = true, std::optional<double> dovutoFineAnno = std::nullopt,
                    const QString &nota = {}, QWidget *parent = nullptr);
    const DashboardFigure::FigureHero &figure() const { return m_figure; }

private:
    DashboardFigure::FigureHero m_figure;
};

// The flat-rate view.
class VT_APP_EXPORT ForfettarioDashboard : public QWidget {
    Q_OBJECT
public:
    explicit ForfettarioDashboard(QWidget *parent = nullptr);
    void aggiorna(const DashboardDati &dati, const RatesConfig &rates, const QDateTime &adesso);
    const DashboardFigure::FigureForfettario &figure() const { return m_figure; }
    const QVariantMap &contesto() const { return m_contesto; }

private:
    DashboardFigure::FigureForfettario m_figure;
    QVariantMap m_contesto;
    Posto *m_pillola;
    Posto *m_hero;
    Posto *m_numeri;
    Posto *m_proiezione;
    Posto *m_come;
    Posto *m_assistente;
    QWidget *m_soglia = nullptr;
    QWidget *m_fondo = nullptr;
    Posto *m_postoSoglia;
    Posto *m_postoFondo;
};

// The two amount fields of the company and ordinary views, with the prefill
// rule, the input rules and the field's error; the estimate keeps a field's
// last readable amount.
class VT_APP_EXPORT CampiImporti : public QWidget {
    Q_OBJECT
public:
    CampiImporti(const QString &etichettaRicavi, const QString &suggerimentoRicavi, const QString &etichettaCosti,
                 const QString &suggerimentoCosti, double ricavi, double costi, QWidget *parent = nullptr);
    // New figures from the sources: refills only the fields not typed in.
    void aggiorna(double ricavi, double costi, const std::optional<QString> &fonte);
    double ricavi() const { return m_valoreRicavi; }
    double costi() const { return m_valoreCosti; }

signals:
    // The user typed: the estimate follows.
    void cambiati();

private:
    VT_TESTABLE(TestDashboardScreen);
    bool ricaviModificati() const { return m_statoRicavi.modificato(); }
    bool costiModificati() const { return m_statoCosti.modificato(); }
    QLineEdit *campoRicavi() const { return m_ricavi; }
    QLineEdit *campoCosti() const { return m_costi; }
    QLineEdit *campo(const QString &nome, const QString &suggerimento, const QString &testo);
    void digitato(QLineEdit *campo, QLabel *errore, double &valore, DashboardFigure::CampoPrecompilato &stato);
    void aggiornaFascia(double ricavi, double costi, const std::optional<QString> &fonte);

    QLineEdit *m_ricavi;
    QLineEdit *m_costi;
    QLabel *m_erroreRicavi;
    QLabel *m_erroreCosti;
    Posto *m_fascia;
    DashboardFigure::CampoPrecompilato m_statoRicavi;
    DashboardFigure::CampoPrecompilato m_statoCosti;
    double m_valoreRicavi;
    double m_valoreCosti;
    QMap<QLineEdit *, QString> m_ultimoTesto;
};

// The company view.
class VT_APP_EXPORT SocietaDashboard : public QWidget {
    Q_OBJECT
public:
    SocietaDashboard(std::optional<QString> ragioneSociale, std::optional<QString> forma, double ricavi, double costi,
                     std::optional<QString> fonte, QWidget *parent = nullptr);
    void aggiorna(std::optional<QString> ragioneSociale, std::optional<QString> forma, double ricavi, double costi,
                  std::optional<QString> fonte);
    // Last year's balance still owed: in the hero, the calendar and the fund.
    void setSaldo(const std::optional<SaldoPrecedente> &saldo);
    CampiImporti *campi() const { return m_campi; }
    double _c() const;
    const DashboardFigure::StimaSocieta &stima() const { return m_stima; }
    const QVariantMap &contesto() const { return m_contesto; }

private:
    VT_TESTABLE(TestDashboardScreen);
    // The amounts of the two fields.
    double _r() const;
    void ridisegna();

    std::optional<QString> m_ragioneSociale;
    std::optional<QString> m_forma;
    DashboardFigure::StimaSocieta m_stima;
    QVariantMap m_contesto;
    CampiImporti *m_campi;
    Posto *m_titolo;
    Posto *m_hero;
    Posto *m_assistente;
    Posto *m_come;
    Posto *m_postoFondo;
    std::optional<SaldoPrecedente> m_saldo;
    QWidget *m_fondo = nullptr;
};

// The ordinary-regime view.
class VT_APP_EXPORT OrdinarioDashboard : public QWidget {
    Q_OBJECT
public:
    OrdinarioDashboard(ProfiloCalcolo calcolo, RatesConfig rates, double ricavi, double costi,
                       std::optional<QString> fonte, QWidget *parent = nullptr);
    void aggiorna(ProfiloCalcolo calcolo, RatesConfig rates, double ricavi, double costi, std::optional<QString> fonte);
    // Last year's balance still owed: in the hero, the calendar and the fund.
    void setSaldo(const std::optional<SaldoPrecedente> &saldo);
    CampiImporti *campi() const { return m_campi; }
    const DashboardFigure::StimaOrdinario &stima() const { return m_stima; }
    const QVariantMap &contesto() const { return m_contesto; }

private:
    void ridisegna();

    ProfiloCalcolo m_calcolo;
    RatesConfig m_rates;
    DashboardFigure::StimaOrdinario m_stima;
    QVariantMap m_contesto;
    CampiImporti *m_campi;
    Posto *m_hero;
    Posto *m_assistente;
    Posto *m_come;
    Posto *m_postoFondo;
    Posto *m_nota;
    std::optional<SaldoPrecedente> m_saldo;
    QWidget *m_fondo = nullptr;
};

// Chooses the view of the regime; a view with state is kept while the
// regime stays the same.
class VT_APP_EXPORT DashboardBody : public QWidget {
    Q_OBJECT
public:
    explicit DashboardBody(QWidget *parent = nullptr);
    void aggiorna(const DashboardDati &dati, const QDateTime &adesso);

    // One label-and-amount line.
    static QWidget *_row(const QString &etichetta, const QString &valore, bool bold = false);

    QWidget *vista() const { return m_vista; }

private:
    QVBoxLayout *m_layout;
    QPointer<QWidget> m_vista;
};

class VT_APP_EXPORT DashboardScreen : public QWidget {
    Q_OBJECT
public:
    explicit DashboardScreen(QWidget *parent = nullptr);
    ~DashboardScreen() override;

    int anno() const { return m_anno; }
    const DashboardDati &dati() const { return m_dati; }
    DashboardBody *body() const { return m_body; }
    int ricostruzioni() const { return m_ricostruzioni; }
    // Every source has answered at least once (a value, an error or its end).
    bool completo() const;
    // The number of receivables the overdue card counts now (the first frame's
    // second figure).
    int scadute() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    VT_TESTABLE(TestDashboardScreen);
    // The sources that failed and have not delivered since, by name.
    QStringList fontiInErrore() const { return m_errori.values(); }
    // Whether the profile has answered (the page leaves its spinner once the
    // year's payments have too).
    bool profiloArrivato() const { return m_profiloArrivato; }
    void _ascolta();
    void _ascoltaFatture();
    // Last year's lists, read once: its balance is due this year.
    QCoro::Task<void> _caricaPrecedenti(int giro);
    void _pianifica();
    void _ricostruisci();
    QCoro::Task<void> _sommaRicavi();
    void _errore(int fonte, const QString &nome, std::exception_ptr e);
    void _consegnato(int fonte);

    int m_anno = 0;
    DashboardDati m_dati;
    QList<Incasso> m_incassi;
    QList<FatturaDoc> m_fatture;
    QList<ScadenzaFattura> m_pagateRegistro; // register documents paid in the year
    QList<Bilancio> m_bilanci;
    std::optional<FontiAnnoPrecedente> m_precedenti;
    bool m_ricaviDaRifare = true;             // a list the revenue or last year's balance is summed from changed
    bool m_ricaviSommati = false;             // m_dati's revenue and costs are of the latest lists
    int m_giroRicavi = 0;                     // sums started: an older one's result is dropped
    std::optional<DashboardDati> m_costruito; // what the body was last built with
    QDate m_giornoCostruito;
    bool m_profiloArrivato = false;
    QMap<int, QString> m_errori;
    int m_risposte = 0; // bit per source
    int m_giro = 0;     // _ascolta's calls: a subscription asked for later belongs to the latest
    QList<StreamSubscription> m_ascolti;
    bool m_inAttesa = false;
    int m_ricostruzioni = 0;

    CreditiScadutiCard *m_crediti = nullptr;
    ScadenzeDaCompletareCard *m_daCompletare = nullptr;
    Posto *m_fasciaErrore = nullptr;
    QWidget *m_attesa = nullptr;
    DashboardBody *m_body = nullptr;
};
