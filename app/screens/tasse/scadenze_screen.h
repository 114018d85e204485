#pragma once
// The "Scadenze F24" destination of the shell: the year's tax deadlines for
// the user's regime with their estimates, how the paid F24 forms cover them,
// what is left and what is overdue, the forms still to pay and those paid,
// the year's summary and its PDF. Every figure is recomputed on each change
// of the eight lists it follows (calendario_scadenze.h does the computing);
// nothing is stored except through the F24 flows.
//
// Source files by concern: scadenze_screen.cpp (streams, page, recap, tiles,
// notices), scadenze_screen_f24.cpp (the two F24 cards, the detail page and
// the flows behind them), scadenze_screen_dialoghi.cpp (the dialogs of those
// flows), scadenze_screen_prospetto.cpp (the year's summary and its PDF).
#include "app_export.h"

#include "models/f24_pagamento.h"
#include "models/profilo_fiscale.h"
#include "services/tasse/calendario_scadenze.h"

#include "platform/stream.h"
#include "platform/testable.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QIcon>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
class QVBoxLayout;
namespace scadenze_ui {
struct RigheF24;
}

// A tappable choice pill: the icon above the centred label (which may hold
// a line break), both in the colour, on a faint fill with an outline.
class VT_APP_EXPORT PillolaScelta : public QAbstractButton {
    Q_OBJECT
public:
    PillolaScelta(const QString &etichetta, QIcon icona, QColor colore, std::function<void()> azione,
                  QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QIcon m_icona;
    QColor m_colore;
};

class VT_APP_EXPORT ScadenzeScreen : public QWidget {
    Q_OBJECT
public:
    explicit ScadenzeScreen(QWidget *parent = nullptr);
    ~ScadenzeScreen() override;

    // The VAT line of a VAT tile: "IVA vendite <debito> − acquisti <credito>"
    // and the 1% surcharge when there is one.
    static QString _ivaSub(const PeriodoIva &periodo);

    int anno() const { return m_anno; }
    // The computation the page shows now.
    const CalendarioScadenze &calendario() const { return m_calendario; }
    // Rebuilds so far: one per change of the lists.
    int ricostruzioni() const { return m_ricostruzioni; }
    // Every stream has delivered at least once.
    bool completo() const;
    // The page shows the lists as they are: no rebuild waiting or under way.
    bool aggiornata() const { return !m_inAttesa && m_attesaListe == 0 && !m_nuova; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    VT_TESTABLE(CalendarioSchermoTest);
    // The due-date wording of a form to pay, dates as formato ("d MMMM").
    static QString _quando(const F24Pagamento &f24, const QDateTime &adesso,
                           const QString &formato = QStringLiteral("d MMMM"));
    // The tax-code hint of a deadline.
    static QString _codiceTributo(const Scadenza &riga);
    friend class DettaglioF24Pagina;

    // ---- streams and page (scadenze_screen.cpp)
    void _ascolta();
    void _pianifica();
    void _accoda();
    void _ricostruisci();
    void _costruisci(int generazione);
    void _mostraNuova();
    void _body(const FontiScadenze &fonti, const QDateTime &adesso);
    QWidget *_errore();
    QWidget *_recapCard(const CalendarioScadenze &c);
    QWidget *_tile(const CalendarioScadenze &c, int riga);
    QWidget *_fasciaStima(const CalendarioScadenze &c);
    QWidget *_fasciaRegime(const CalendarioScadenze &c);
    QWidget *_disclaimer();

    // ---- the year's summary (scadenze_screen_prospetto.cpp)
    QWidget *_prospettoCard(const CalendarioScadenze &c);
    QWidget *_rigaProspetto(const QString &etichetta, double importo, std::optional<QColor> colore = std::nullopt,
                            bool forte = false, const QString &nota = {});
    QCoro::Task<void> _scaricaProspetto(std::optional<ProfiloFiscale> profilo, QList<F24Riga> righe, int anno);

    // ---- F24 forms (scadenze_screen_f24.cpp)
    // The card without its rows, which _rigaF24Pagata adds one by one.
    QWidget *_f24Card(const CalendarioScadenze &c, scadenze_ui::RigheF24 &righe);
    QWidget *_rigaF24Pagata(const F24Pagamento &f, scadenze_ui::RigheF24 &righe);
    QWidget *_daPagareCard(const CalendarioScadenze &c);
    QCoro::Task<void> _dettaglioF24(F24Pagamento f24);
    QCoro::Task<void> _importaF24();
    QCoro::Task<void> _aggiungiF24AMano();
    QCoro::Task<void> _segnaPagato(F24Pagamento f24, QString conferma);
    QCoro::Task<void> _elimina(F24Pagamento f24);
    QCoro::Task<void> _apriOriginale(F24Pagamento f24);

    // ---- dialogs (scadenze_screen_dialoghi.cpp)
    QCoro::Task<std::optional<QDate>> _chiediDataVersamento(F24Pagamento f24);
    QCoro::Task<std::optional<bool>> _chiediSePagato();
    QCoro::Task<std::optional<QDate>> _confermaScadenza(std::optional<QDate> letta, double totale);
    // After a failed upload: true to try again, false to store the form
    // without its file, none to stop.
    QCoro::Task<std::optional<bool>> _chiediCaricamentoFallito();

    int m_anno = 0;
    FontiScadenze m_fonti;
    CalendarioScadenze m_calendario;
    // Which of the eight streams have delivered, and their failures.
    int m_consegnati = 0;
    QMap<int, QString> m_errori;
    QList<StreamSubscription> m_ascolti;
    bool m_inAttesa = false;
    // The wait for the lists not yet delivered (a timer of the clock).
    static constexpr qint64 kAttesaListeMs = 250;
    quint64 m_attesaListe = 0;
    int m_ricostruzioni = 0;

    QScrollArea *m_scorri = nullptr;
    QWidget *m_corpo = nullptr;
    QVBoxLayout *m_lista = nullptr;
    // The page being built, hidden, and its steps left (see _costruisci).
    static constexpr int kPassiPerGiro = 16;
    QPointer<QWidget> m_nuova;
    QList<std::function<QWidget *()>> m_passi;
    int m_generazione = 0;
};
