#pragma once
// The form in which the user creates or edits one registry customer, shown
// by the customer registry in a bottom sheet (it closes the sheet with true
// after a save). It fills itself from the company register, handles the
// customer's country (and aligns the SDI recipient code with it), checks
// the VAT number in VIES and completes empty fields from the VAT number.
// Nothing is written before "Salva cliente".
#include "app_export.h"
#include "models/cliente_anagrafica.h"
#include "platform/testable.h"
#include "services/profilo/company_service.h"
#include "services/profilo/vies_service.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class VtBusyButton;

class VT_APP_EXPORT FormCliente : public QWidget {
    Q_OBJECT
public:
    // The form's texts, as typed.
    struct Campi {
        QString denom, piva, cf, ind, cap, comune, prov, codDest, pec, email, tel;
        bool operator==(const Campi &) const = default;
    };
    // The country state a customer opens with.
    struct Paese {
        QString paese;  // the stored country, trimmed and upper-cased, "IT" when blank
        QString scelta; // the list's value: paese when VIES knows it, else "--"
        QString libero; // the "Sigla" text: paese when the list does not hold it
    };
    // What the form gives on save: the customer, or the refusal's message.
    struct Lettura {
        std::optional<ClienteAnagrafica> cliente;
        QString errore;
        QString campo; // objectName of the field to fix
    };

    explicit FormCliente(std::optional<ClienteAnagrafica> cliente, QWidget *parent = nullptr);

    // The VIES box's first line.
    static QString _testoVies(const EsitoVies &e);

    // ---- state (tests) -----------------------------------------------------
    Campi campi() const;
    QString paeseEffettivo() const;

private:
    VT_TESTABLE(CentriInDisparteTest);
    VT_TESTABLE(DuePostazioniTest);
    VT_TESTABLE(TestCodiciFiscali);
    // ---- rules, callable without a window ---------------------------------
    static Campi _campiDa(const std::optional<ClienteAnagrafica> &cliente);
    // The customer to save; refuses a blank name and, with "Altro (fuori
    // UE)", a sigla that is not two letters.
    static Lettura _leggi(const Campi &campi, const QString &scelta, const QString &libero,
                          const std::optional<ClienteAnagrafica> &originale);
    // The fields after a change stored meanwhile: each one the user has not
    // touched (still as letti) takes the stored value, the others stay.
    static Campi _seguiCampi(const Campi &ora, const Campi &letti, const Campi &salvati);
    VT_TESTABLE(AnagraficaScreenTest);
    VT_TESTABLE(RegoleTest);
    static Paese _paeseDa(const std::optional<ClienteAnagrafica> &cliente);
    // The list's entries (value, text): the VIES countries by Italian name,
    // then "Altro (fuori UE)" with "--".
    static std::vector<std::pair<QString, QString>> _vociPaese();
    // The sigla when scelta is "--", else scelta; trimmed and upper-cased.
    static QString _paeseEffettivo(const QString &scelta, const QString &libero);
    static bool _estero(const QString &paeseEffettivo);
    // The recipient code after a change of country: "XXXXXXX" for a foreign
    // customer whose code is empty or "0000000", "0000000" for an Italian one
    // whose code is "XXXXXXX", else the code as it was.
    static QString _codiceAllineato(const QString &codice, bool estero);
    // Fills the blank fields (a recipient code of "0000000" counts as blank)
    // from the register; answers the labels of the fields filled.
    static QStringList _riempiVuoti(Campi &campi, const CompanyResult &r);
    // Every non-empty value of the register overwrites its field.
    static void _sovrascrivi(Campi &campi, const CompanyResult &r);
    // "dd/MM/yyyy HH:mm" in local time.
    static QString _dataOra(const QDateTime &t);
    QString sceltaPaese() const { return m_sceltaPaese; }
    const std::optional<EsitoVies> &esitoVies() const { return m_esitoVies; }
    void setCampi(const Campi &c);
    void _seguiSalvato(const ClienteAnagrafica &salvato);
    void _scegliPaese(const QString &valore);
    void _allineaCodiceDestinatario();
    void _aggiornaPaese();
    void _mostraVies();
    // The check-character message under the P.IVA and tax code fields of an
    // Italian customer (hidden when fine or empty).
    void _mostraErroriCodici();
    void _msg(const QString &testo);
    QCoro::Task<void> _cercaImpresa();
    QCoro::Task<void> _verificaVies();
    QCoro::Task<void> _completaDaPiva();
    QCoro::Task<void> _salva();
    QCoro::Task<void> _apriEstratto();

    std::optional<ClienteAnagrafica> m_cliente;
    QString m_sceltaPaese;
    std::optional<EsitoVies> m_esitoVies;
    bool m_salvataggio = false;
    bool m_completamento = false;
    bool m_verificaVies = false;

    QLineEdit *m_denom, *m_piva, *m_cf, *m_ind, *m_cap, *m_comune, *m_prov, *m_codDest, *m_pec, *m_email, *m_tel;
    QComboBox *m_paese = nullptr;
    QWidget *m_siglaCampo = nullptr;
    QLineEdit *m_paeseLibero = nullptr;
    QLabel *m_notaEstero = nullptr;
    QLabel *m_erroreCodici = nullptr;
    QWidget *m_bloccoVies = nullptr;
    VtBusyButton *m_bottoneVies = nullptr;
    QFrame *m_esitoBox = nullptr;
    QLabel *m_esitoTesto = nullptr;
    QLabel *m_esitoNome = nullptr;
    QLabel *m_esitoData = nullptr;
    VtBusyButton *m_completa = nullptr;
    VtBusyButton *m_salva = nullptr;
};
