#pragma once
// The first-run wizard: one page that a new user fills in before anything
// else (taxpayer kind, coefficient group, start-up rate, pension scheme,
// VAT period, legal form, and optionally the issuer data of invoices).
// "Continua" looks a typed VAT number up if needed, builds and saves the
// first profile (one retry), opens the guided billing profile as its last
// step and then runs onDone. When both saves fail the wizard stays open
// with everything typed and offers "Riprova". "Esci" signs out.
#include "app_export.h"
#include "models/profilo_fiscale.h"
#include "platform/testable.h"
#include "screens/profilo/profilo_comuni.h"
#include "screens/profilo/profilo_fiscale_comuni.h"
#include "services/fisco/ateco_search.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <optional>
#include <string>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class VtBusyButton;

// The tax parameters in use have no coefficient for the chosen group.
class VT_APP_EXPORT CoefficienteIgnoto : public std::exception {
public:
    explicit CoefficienteIgnoto(QString gruppo);
    const QString &gruppo() const { return m_gruppo; }
    QString toString() const { return QString::fromStdString(m_what); }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_gruppo;
    std::string m_what;
};

class VT_APP_EXPORT ProfiloSetupScreen : public QWidget {
    Q_OBJECT
public:
    // The coefficient groups of the drop-down, in order, with their fixed labels.
    static const QList<std::pair<QString, QString>> &gruppiCoefficiente();
    static constexpr qint64 kAttesaUtenteMs = 500;
    static constexpr int kAttesaUtenteVolte = 10;
    static constexpr qint64 kAttesaRiprovaMs = 2000;

    explicit ProfiloSetupScreen(std::function<void()> onDone, QWidget *parent = nullptr);

    // ---- the state (fields named after the profile keys they feed) ----
    TipoSoggetto tipoSoggetto = TipoSoggetto::forfettario;
    QString formaSocietaria = QStringLiteral("SRL");
    QLineEdit *ragioneSocialeCtrl = nullptr;
    QString coeffKey = QStringLiteral("professionisti");
    bool startup = false;
    CassaInps cassa = CassaInps::gestioneSeparata;
    std::optional<QString> cassaProfessionaleId;
    bool altraTutela = false;
    bool riduzione35 = false;
    PeriodicitaIva periodicitaIva = PeriodicitaIva::trimestrale;
    QLineEdit *pIvaCtrl = nullptr;
    QLineEdit *ricercaCtrl = nullptr;
    QList<AtecoVoce> risultati;
    std::optional<QString> voceImpostata;
    std::optional<QString> codiceAteco;
    bool salvando = false;
    QLineEdit *indirizzoCtrl = nullptr;
    QLineEdit *capCtrl = nullptr;
    QLineEdit *comuneCtrl = nullptr;
    QLineEdit *provinciaCtrl = nullptr;
    std::optional<QString> codiceFiscale;
    bool cercandoPiva = false;
    bool fatturazioneAperta = false;
    QString ultimaPivaCercata;
    std::optional<QString> notaPiva;
    // Both saves failed: the wizard stays open and offers "Riprova".
    bool salvataggioFallito = false;

    // Whether the invoicing card is open (typed text keeps it open).
    bool fatturazioneVisibile() const;

    // Looks a full VAT number up in the company register and fills the
    // blank issuer fields; never fails.
    QCoro::Task<void> _riempiDaPiva();
    static std::optional<QString> _vuotoNull(const QLineEdit *ctrl);
    // "Continua".
    QCoro::Task<void> _salvaEProsegui();
    // Pushes the guided billing profile and completes when it closes.
    QCoro::Task<void> _passoFatturazione();

    // The kind and the VAT period as the tiles set them.
    void scegliTipo(TipoSoggetto tipo);
    void scegliPeriodicita(PeriodicitaIva periodicita);
    // A key of vociCassa.
    void scegliCassa(const QString &chiave);

signals:
    // The page has been redrawn after a change of its state.
    void cambiato();

private:
    VT_TESTABLE(ProfiloSetupTest);
    // The first profile from the state; throws CoefficienteIgnoto.
    ProfiloFiscale _costruisciProfilo() const;
    // Takes a profession of the catalogue over.
    void _pickVoce(const AtecoVoce &voce);
    void costruisci();
    void aggiorna();
    void aggiornaRisultati();
    QWidget *_tipoSelector();
    QWidget *_forfettario();
    QWidget *_societaBlock();
    QWidget *_cassaBlock();
    QWidget *_periodicitaSelector();
    QWidget *_bloccoFatturazione();
    QWidget *_campiDatiFattura();
    QWidget *_barra();

    std::function<void()> m_onDone;
    bool m_aggiornando = false;

    // Widgets whose look follows the state.
    profilo_ui::CampiFiscali m_campi;
    QLabel *m_notaOrdinario = nullptr;
    QVBoxLayout *m_postoRagioneSocieta = nullptr;
    QVBoxLayout *m_postoRagioneFattura = nullptr;
    QWidget *m_etichettaRagioneFattura = nullptr;
    QWidget *m_corpoFatturazione = nullptr;
    QLabel *m_sottotitoloFatturazione = nullptr;
    QLabel *m_frecciaFatturazione = nullptr;
    QWidget *m_attesaPiva = nullptr;
    QLabel *m_notaPiva = nullptr;
    QLabel *m_errorePiva = nullptr;
    VtBusyButton *m_continua = nullptr;
    QPushButton *m_esci = nullptr;
    QWidget *m_erroreSalvataggio = nullptr;
    QScrollArea *m_scorri = nullptr;
};
