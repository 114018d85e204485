#pragma once
// The profile page: the account header, the tools, the fiscal profile card,
// the issuer data card, the activities card, the app-lock and AI-consent
// switches, "SALVA PROFILO" and the account actions. The three profile cards
// edit a local copy; only "SALVA PROFILO" writes it. The page shows only
// after the stored profile has been read (or found missing): a failed or
// slow read shows an error with "Riprova", never editable defaults that a
// save would write over the stored profile.
//
// The state is public (named after the profile keys it feeds) so tests can
// set it and read it; the cards are drawn once and refreshed by aggiorna().
#include "app_export.h"
#include "models/profilo_fiscale.h"
#include "platform/testable.h"
#include "screens/profilo/profilo_comuni.h"
#include "screens/profilo/profilo_fiscale_comuni.h"
#include "services/fisco/ateco_search.h"
#include "services/profilo/oggetto_sociale.h"
#include "services/profilo/visura_service.h"
#include "widgets/vt_dialog.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class VtBusyButton;
class VtFascia;
class VtInterruttore;
class VtSceltaBase;

class VT_APP_EXPORT ProfiloScreen : public QWidget {
    Q_OBJECT
public:
    // After this long without the stored profile the page says so.
    static constexpr qint64 kAttesaProfiloMs = 10000;
    // The warning under a reduced rate of a professional fund.
    static inline const QString kAvvisoRidotta = QStringLiteral(
        "Vale solo se hai già chiesto la contribuzione ridotta alla cassa: si domanda prima del Modello D, non è "
        "retroattiva e senza richiesta si versa l'aliquota intera. Fa eccezione chi è pensionato del Fondo di "
        "previdenza generale, a cui viene applicata da sé.");

    explicit ProfiloScreen(QWidget *parent = nullptr);

    // ---- the state ----
    TipoSoggetto tipoSoggetto = TipoSoggetto::forfettario;
    QString formaSocietaria = QStringLiteral("SRL");
    QLineEdit *ragioneSocialeCtrl = nullptr;
    QString coeffKey = QStringLiteral("professionisti");
    bool startup = false;
    CassaInps cassa = CassaInps::gestioneSeparata;
    std::optional<QString> cassaProfessionaleId;
    std::optional<QDate> dataNascita;
    std::optional<QString> aliquotaCassaId;
    bool altraTutela = false;
    bool riduzione35 = false;
    PeriodicitaIva periodicitaIva = PeriodicitaIva::trimestrale;
    bool ivaTrimestralePerOpzione = false;
    QLineEdit *pIvaCtrl = nullptr;
    QLineEdit *altriRedditiCtrl = nullptr;
    QLineEdit *codiceFiscaleCtrl = nullptr;
    QLineEdit *indirizzoCtrl = nullptr;
    QLineEdit *capCtrl = nullptr;
    QLineEdit *comuneCtrl = nullptr;
    QLineEdit *provinciaCtrl = nullptr;
    bool cercandoPiva = false;
    QLineEdit *ricercaCtrl = nullptr;
    QList<AtecoVoce> risultati;
    std::optional<QString> voceImpostata;
    std::optional<QString> codiceAteco;
    bool caricato = false;
    bool salvando = false;
    bool leggendoVisura = false;
    bool bloccoApp = false;
    bool biometriaDisponibile = false;
    QString etichettaBiometria = QStringLiteral("biometria");
    bool consensoAi = false;
    bool generandoReport = false;
    QStringList oggettoSociale; // ticked ids, in the order they were ticked
    bool cercandoAttivita = false;
    // The read of the stored profile failed or did not answer in time: the
    // page shows the error and "Riprova" instead of the cards.
    std::optional<QString> erroreCaricamento;
    // What the last certificate changed, listed on the fiscal card until the save.
    QStringList modificheVisura;

    // Whether the cards hold changes not saved yet (false before the stored
    // profile was read).
    bool haModifiche() const;

    // ---- loading ----
    QCoro::Task<void> _caricaProfilo();
    void _applicaProfilo(const ProfiloFiscale &p);

    // ---- fiscal card and save ----
    void scegliTipo(TipoSoggetto tipo);
    void scegliPeriodicita(PeriodicitaIva periodicita);
    // A key of vociCassa; the rate choice is cleared.
    void scegliCassa(const QString &chiave);
    void scegliAliquota(const QString &id);
    void _onSearch(const QString &testo);
    static QString _cassaLabel(CassaInps cassa, const std::optional<QString> &cassaId);
    // The other income typed in its field: 0 when blank or not above zero,
    // none when the text is not a number.
    std::optional<double> _altriRedditiVal() const;

    // ---- issuer card ----
    // The labels of the missing issuer data, from the fields as typed.
    QStringList datiMancanti() const;

    // ---- activities card ----
    void toggleAttivita(const QString &id);
    QCoro::Task<void> _proponiAttivita(DeduzioneOggettoSociale deduzione, QString fonte, bool daDocumento = false,
                                       std::optional<QString> descrizione = std::nullopt);
    QCoro::Task<void> _dialogNessunaAttivita(DeduzioneOggettoSociale deduzione, QString fonte, bool daDocumento,
                                             std::optional<QString> descrizione);

    // ---- account actions ----
    QCoro::Task<void> _caricaVisura();
    QCoro::Task<void> _generaReport();
    QCoro::Task<void> _cambiaBlocco(bool on);
    QCoro::Task<void> _cambiaConsensoAi(bool on);

signals:
    // The page has been redrawn after a change of its state.
    void cambiato();

private:
    VT_TESTABLE(ProfiloSetupTest);
    void _pickVoce(const AtecoVoce &voce);
    // The profile from the state; throws CoefficienteIgnoto, or
    // std::invalid_argument when the other income cannot be read.
    ProfiloFiscale _costruisciProfilo() const;
    VT_TESTABLE(AccountProfiloTest);
    VT_TESTABLE(ProfiloScreenTest);
    QCoro::Task<void> _save();
    QCoro::Task<void> _compilaDaPiva();
    QCoro::Task<void> _attivitaDaVisura();
    // Applies a read certificate to the state; answers what it changed.
    QStringList _applicaVisura(const VisuraResult &r);
    QCoro::Task<void> _cambiaPassword();
    QCoro::Task<void> _eliminaAccount();
    void mostraStato();
    void aggiorna();
    void aggiornaRisultati();
    void aggiornaStrumenti();
    QWidget *_pagina();
    QWidget *_strumenti();
    QWidget *_cardFiscale();
    QWidget *_tipoSelector();
    QWidget *_bloccoForfettario();
    QWidget *_bloccoSocieta();
    QWidget *_bloccoCassa();
    QWidget *_periodicitaSelector();
    QWidget *_cardEmittente();
    QWidget *_cardAttivita();
    QWidget *_cardBlocco();
    QWidget *_cardConsensoAi();
    QWidget *_azioniFinali();
    QCoro::Task<void> _scadenzaCaricamento(int tentativo);
    QCoro::Task<void> _caricaBiometria();
    QCoro::Task<void> _caricaConsenso();
    QCoro::Task<void> _scegliDataNascita();

    // The profile the cards would save, as it was when last read or saved.
    QVariantMap _firmaProfilo() const;
    QVariantMap m_firmaSalvata;
    bool m_aggiornando = false;
    int m_tentativo = 0;
    QVBoxLayout *m_pila = nullptr;
    QWidget *m_attesa = nullptr;
    QWidget *m_errore = nullptr;
    QLabel *m_testoErrore = nullptr;
    QWidget *m_pagina = nullptr;

    // Widgets whose look follows the state.
    QVBoxLayout *m_postoStrumenti = nullptr;
    QWidget *m_strumenti = nullptr;
    profilo_ui::CampiFiscali m_campi;
    VtFascia *m_fasciaVisura = nullptr;
    QWidget *m_bloccoOrdinario = nullptr;
    QWidget *m_bloccoNascita = nullptr;
    QPushButton *m_dataNascita = nullptr;
    QLabel *m_notaFranchigia = nullptr;
    QWidget *m_bloccoAliquota = nullptr;
    VtSceltaBase *m_sceltaAliquota = nullptr;
    QString m_chiaveAliquote;
    QLabel *m_chiSpetta = nullptr;
    QWidget *m_avvisoAliquota = nullptr;
    QLabel *m_erroreAltriRedditi = nullptr;
    VtBusyButton *m_compila = nullptr;
    VtFascia *m_striscia = nullptr;
    QWidget *m_strisciaOk = nullptr;
    VtBusyButton *m_leggiVisura = nullptr;
    QPushButton *m_cercaRegistro = nullptr;
    QList<VtInterruttore *> m_chip;
    QLabel *m_contoAttivita = nullptr;
    QWidget *m_cardBlocco = nullptr;
    QAbstractButton *m_bloccoSwitch = nullptr;
    QAbstractButton *m_consensoSwitch = nullptr;
    VtBusyButton *m_salva = nullptr;
};

// The dialog "Cambia password": three fields, the local checks, the change
// through AuthService, and the reset link by e-mail. run() answers the new
// password after a change, or a null value.
class VT_APP_EXPORT DialogoCambiaPassword : public VtDialog {
    Q_OBJECT
public:
    explicit DialogoCambiaPassword(QWidget *contesto);

    QLineEdit *attualeCtrl = nullptr;
    QLineEdit *nuovaCtrl = nullptr;
    QLineEdit *ripetiCtrl = nullptr;
    bool salvando = false;
    std::optional<QString> errore;

    static QString _messaggio(const QString &testoErrore);
    QCoro::Task<void> _salva();
    QCoro::Task<void> _linkPerEmail();

private:
    VT_TESTABLE(AccountProfiloTest);
    // The first failing local check's message, or none.
    static std::optional<QString> _controlla(const QString &attuale, const QString &nuova, const QString &ripeti);
    void aggiorna();

    QLabel *m_errore = nullptr;
    QPushButton *m_link = nullptr;
    QPushButton *m_annulla = nullptr;
    QPushButton *m_cambia = nullptr;
    QWidget *m_spinner = nullptr;
};
