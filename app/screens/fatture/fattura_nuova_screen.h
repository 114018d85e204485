#pragma once
// The one editor of every document the user writes: electronic invoices,
// credit notes, proforma invoices, quotes and invoices kept outside SdI.
// The form's values and rules live in FatturaNuovaStato
// (editor/fattura_nuova_stato.h); this widget draws them, mirrors the
// user's edits into it and runs the loaders and the four actions.
#include "app_export.h"

#include "widgets/duo_cta_rail.h"

#include "editor/fattura_nuova_stato.h"
#include "platform/testable.h"
#include "screens/fatture/email_cortesia.h"
#include "services/fatture/fattura_pdf_service.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class VtBusyButton;
class VtMessenger;
class VtSceltaBase;
template <typename T>
class VtScelta;

// The outside services the actions reach, as one seam a test can fill.
struct VT_APP_EXPORT ServiziFatturaNuova {
    // The backend's validation and issue ("fatturaOpenapi"): the answer map.
    std::function<QCoro::Task<QVariantMap>(QVariantMap payload)> validaFattura;
    std::function<QCoro::Task<QVariantMap>(QVariantMap payload, QString attivitaId, QStringList ammesse)> creaFattura;
    // The PDF and its delivery.
    std::function<QCoro::Task<std::optional<QString>>(QVariantMap payload, QString titolo, OpzioniPdf opzioni)>
        generaEcondividi;
    std::function<QCoro::Task<void>(QWidget *contesto, QVariantMap payload, QString titolo,
                                    OpzioniEmailCortesia opzioni)>
        inviaEmailCortesia;

    // The application's own services.
    static ServiziFatturaNuova predefiniti();
    // Replaces what the next editors get (tests); none restores the defaults.
    static void sostituisci(std::optional<ServiziFatturaNuova> servizi);
    static ServiziFatturaNuova correnti();
};

class VT_APP_EXPORT FatturaNuovaScreen : public QWidget {
    Q_OBJECT
public:
    explicit FatturaNuovaScreen(ParametriFatturaNuova parametri, QWidget *parent = nullptr);
    ~FatturaNuovaScreen() override;

    const FatturaNuovaStato &stato() const { return m_st; }
    // The action rail standing in for the buttons on a closed dual-screen view.
    DuoActionRail *rail() const { return m_rail; }
    // The register entry of an issued invoice still to be written, if any.
    const std::optional<DatiEmissione> &registrazioneSospesa() const { return m_sospesa; }
    // Whether leaving now would lose what the user wrote: a customer or lines
    // other than those the editor opened with.
    bool haModifiche() const;

    QCoro::Task<void> _salvaSenzaSdi();
    // Writes the register entry of an invoice already transmitted; at the
    // editor's opening a success only says so.
    QCoro::Task<void> _riprovaRegistrazione(bool allApertura = false);

    // The loaders; each applies its answer only while the screen lives.
    QCoro::Task<void> _caricaProssimoNumero();
    QCoro::Task<void> _leggiAmbiente();
    QCoro::Task<void> _caricaAttivitaDefault();
    void _applicaAttivitaDefault(const QString &id);
    QCoro::Task<void> _caricaDatiPagamento();
    QCoro::Task<void> _caricaClienti();
    QCoro::Task<void> _caricaProfilo();
    QCoro::Task<void> _caricaRegistrazioneSospesa();
    // Reads again what the opening could not read (profile, proposed number,
    // default activity, saved customers): when the store's link comes back
    // and before an action starts. The action buttons wait meanwhile.
    QCoro::Task<void> _rileggiMancanti();

    // The customer block.
    void _onDenomChanged(const QString &testo);
    QCoro::Task<void> _scegliCliente();

    // Shows the number the counter gave when it differs from the typed one.
    void _mostraRiservato(int riservato, int digitato, QPointer<VtMessenger> msg);

    QCoro::Task<void> _forseSalvaProdotto(RigaFattura riga);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    VT_TESTABLE(TestRegoleEditor);
    // The actions (public so tests and the shell can start them).
    QCoro::Task<void> _valida();
    // The lines.
    QCoro::Task<void> _aggiungiRiga();
    VT_TESTABLE(ServerCondivisoCollegamentoTest);
    VT_TESTABLE(TestDettaglioDocumento);
    VT_TESTABLE(TestEmissione);
    VT_TESTABLE(TestModulo);
    QCoro::Task<void> _emetti();
    QCoro::Task<void> _salvaDocumento();
    void _applicaSuggerimento(const ClienteAnagrafica &c);
    // Something the opening could not read is still missing, or being read.
    bool daRileggere() const { return m_daRileggere.any() || m_rileggendo; }
    // ---- building -----------------------------------------------------------
    void _costruisci();
    QLineEdit *_campo(const QString &nome, QString FatturaNuovaStato::*membro, bool cifre = false);
    QWidget *_cardNumeroData();
    QWidget *_cardCliente();
    QWidget *_cardCollegata();
    QWidget *_cardPagamento();
    void _ridisegna();
    void _ridisegnaFascia();
    void _ridisegnaAttivita();
    void _ridisegnaSuggerimenti();
    void _ridisegnaRighe();
    void _ridisegnaBollo();
    void _ridisegnaPagamento();
    void _ridisegnaSdi();
    void _ridisegnaAzioni();
    void _railAzioni();
    void _ridisegnaPiede();
    // Writes the state's texts into the fields (after a prefill, a choice, a reset).
    void _campiDaStato();
    QWidget *_rigaSugg(const QString &nome, const QString &sottotitolo, bool salvato, std::function<void()> onTap);
    QWidget *_rigaTot(const QString &etichetta, const QString &valore, bool bold = false);

    // ---- pieces of the actions -----------------------------------------------
    // Not busy, what was missing read again, and the field checks pass;
    // else the first check's message is shown.
    QCoro::Task<bool> _puoPartire();
    QCoro::Task<void> _scegliData();
    QCoro::Task<void> _scegliDataCollegata();
    QCoro::Task<void> _completaDatiEmittente();
    QCoro::Task<bool> _controlloVies();
    QCoro::Task<bool> _confermaVies(QString testo, QString prosegui);
    QCoro::Task<bool> _avvisoSoglia85k();
    // Asks before issuing a number dated before an earlier number of its
    // numbering; true to go on.
    QCoro::Task<bool> _avvisoOrdineDate();
    QCoro::Task<void> _dopoEmissione(QString numero, QString statoSdi, QVariantMap payload);
    QCoro::Task<void> _dialogInviata(QString numero, QString statoSdi, QVariantMap payload);
    void _dialog(const QString &titolo, const QString &testo);
    void _snack(const QString &testo);
    void _setBusy(bool busy);
    // Busy, or reading again what the opening missed: the actions wait.
    bool _occupato() const { return m_st.busy || m_rileggendo; }
    void _mostraOccupato();
    // One of the form's reads (profile, number, activity, customers, payment
    // settings) in flight: counted while it runs, so the form shows it is
    // loading until each answers or fails (a frozen link takes its time-out).
    struct InLettura;
    void _mostraLettura();

    FatturaNuovaStato m_st;
    ServiziFatturaNuova m_servizi;
    // The reads that failed (a shared server out of reach), to do again.
    struct DaRileggere {
        bool profilo = false;
        bool numero = false;
        bool attivita = false;
        bool clienti = false;
        // The saved payment settings and the bank accounts (one document).
        bool pagamento = false;
        bool any() const { return profilo || numero || attivita || clienti || pagamento; }
    };
    DaRileggere m_daRileggere;
    bool m_rileggendo = false;
    std::optional<DatiEmissione> m_sospesa;
    QString m_uidSospesa;
    std::optional<QString> m_attivitaDefault;
    // The stored default has been read (found or not).
    bool m_defaultLetto = false;
    // With no stored default, the activity the profile declares is offered.
    void _preselezionaDaProfilo();
    // An invoice saved without transmission, to update instead of saving again.
    std::optional<QString> m_salvataSenzaSdi;
    bool m_avviato = false;

    // Fields that keep their text and cursor across redraws.
    QLineEdit *m_numero = nullptr;
    QPushButton *m_data = nullptr;
    QLineEdit *m_denominazione = nullptr;
    QLineEdit *m_piva = nullptr;
    QLineEdit *m_codiceFiscale = nullptr;
    QLineEdit *m_indirizzo = nullptr;
    QLineEdit *m_cap = nullptr;
    QLineEdit *m_comune = nullptr;
    QLineEdit *m_provincia = nullptr;
    QLineEdit *m_codiceDestinatario = nullptr;
    QLineEdit *m_pec = nullptr;
    QLineEdit *m_collegataNumero = nullptr;
    QPushButton *m_collegataData = nullptr;
    QLineEdit *m_iban = nullptr;
    QLabel *m_erroreIban = nullptr;
    QLineEdit *m_beneficiario = nullptr;
    QPlainTextEdit *m_note = nullptr;
    QLineEdit *m_nRate = nullptr;
    QLineEdit *m_ogniGiorni = nullptr;
    QCheckBox *m_fineMese = nullptr;
    QLabel *m_riepilogo = nullptr;
    QWidget *m_bloccoRate = nullptr;
    QLabel *m_scadenza = nullptr;
    QLabel *m_notaStornato = nullptr;
    QCheckBox *m_giaPagata = nullptr;
    VtScelta<QString> *m_metodo = nullptr;
    VtScelta<QString> *m_termine = nullptr;

    // Sections drawn anew from the state.
    QVBoxLayout *m_fascia = nullptr;
    QVBoxLayout *m_attivita = nullptr;
    QVBoxLayout *m_suggerimenti = nullptr;
    QVBoxLayout *m_righe = nullptr;
    QVBoxLayout *m_bollo = nullptr;
    QVBoxLayout *m_conto = nullptr;
    QVBoxLayout *m_sdi = nullptr;
    QVBoxLayout *m_azioni = nullptr;
    QLabel *m_piede = nullptr;
    // "Caricamento dei dati…" with a spinner, while a read runs.
    QWidget *m_caricamento = nullptr;
    int m_letture = 0;
    QPushButton *m_compila = nullptr;
    QList<QPointer<QWidget>> m_bottoniAzione;
    QVBoxLayout *m_colonna = nullptr;
    QPointer<DuoActionRail> m_rail;
    // Whether the actions stand on the rail (a closed dual-screen view).
    bool m_duo = false;
    QPointer<QWidget> m_finestra;
    // The customer and lines the editor opened with (a prefill, or nothing).
    ClienteFattura m_clienteIniziale;
    QList<RigaFattura> m_righeIniziali;
};
