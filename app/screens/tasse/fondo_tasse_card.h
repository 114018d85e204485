#pragma once
// The dashboard's tax-fund card: how much of the year's amount due is
// already settled (deposits plus paid F24 forms matched to the year's
// deadlines), the split between taxes and contributions, the next deadline,
// the latest deposits and the button that records a new one. Every figure
// comes from cifreFondoTasse, a pure function of the card's fields and its
// two lists (the year's paid F24 forms and deposits).
#include "app_export.h"
#include "models/f24_pagamento.h"
#include "models/scadenza.h"
#include "models/versamento.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class VtBarraProgresso;
class VtBusyButton;
class VtInterruttore;

// The card's fields, as the dashboard gives them.
struct FondoTasseCardDati {
    double dovuto = 0;                          // tax and contributions due for the year
    std::optional<double> imposta;              // the tax part of dovuto
    std::optional<double> contributi;           // the contributions part
    std::optional<QString> etichettaContributi; // e.g. "Contributi INPS"
    std::optional<QString> prossimaTitolo;      // the next deadline as the dashboard sees it
    std::optional<QDateTime> prossimaData;
    std::optional<double> prossimaImporto;
    QList<Scadenza> scadenze; // the year's deadlines
    // Last year's deposits still kept for last year's balance (which dovuto
    // and scadenze include): set aside, though not this year.
    double accantonatoPrecedente = 0;
};

struct ProssimaScadenzaFondo {
    QString titolo;
    QDateTime data;
    double importo = 0; // still open
    bool operator==(const ProssimaScadenzaFondo &) const = default;
};

// Every figure the card shows; amounts rounded to cents.
struct FondoTasseCifre {
    double accantonato = 0;   // sum of the deposits, and of last year's kept for its balance
    double f24Contati = 0;    // F24 counted as settled
    double f24Imposte = 0;    // of which for taxes ("imposta", "iva")
    double f24Contributi = 0; // of which for contributions ("inps")
    double sistemato = 0;     // accantonato + f24Contati
    double progresso = 0;     // 0..1
    double mancante = 0;      // dovuto - sistemato, not below 0
    bool completo = false;
    int percentuale = 0; // progresso x 100, halves away from zero

    double perImposte = 0;
    double perContributi = 0;
    double senzaDestinazione = 0;
    bool ripartizioneNota = false;
    double quotaImposte = 0;    // the first box's amount
    double quotaContributi = 0; // the second box's amount (contributi or 0)
    bool dueRiquadri = false;   // contributi > 0

    std::optional<ProssimaScadenzaFondo> prossima;

    // The status line and the optional lines, as shown.
    QString stato;
    std::optional<QString> rigaF24;
    std::optional<QString> rigaSenzaDestinazione;
    std::optional<QString> rigaContributiMancanti;
};

// The figures for the card's fields, the year's paid F24 forms (unpaid ones
// are skipped) and the year's deposits; oggi decides which deadlines are
// still ahead.
VT_APP_EXPORT FondoTasseCifre cifreFondoTasse(const FondoTasseCardDati &dati, const QList<F24Pagamento> &f24,
                                              const QList<Versamento> &versamenti, QDate oggi);

class VT_APP_EXPORT FondoTasseCard : public QWidget {
    Q_OBJECT
public:
    explicit FondoTasseCard(FondoTasseCardDati dati, QWidget *parent = nullptr);

    // New fields from the dashboard; the figures are drawn again.
    void setDati(FondoTasseCardDati dati);
    const FondoTasseCardDati &dati() const { return m_dati; }
    // The figures on screen.
    const FondoTasseCifre &cifre() const { return m_cifre; }
    const QList<Versamento> &versamenti() const { return m_versamenti; }

    // Opens the deposit sheet (the button "Registra versamento").
    QCoro::Task<void> apriSheet();
    // Asks, then removes a stored deposit; a failure is shown and the row stays.
    QCoro::Task<void> chiediRimozione(Versamento versamento);

private:
    void _ascolta();
    void _ridisegna();

    FondoTasseCardDati m_dati;
    QList<F24Pagamento> m_f24;
    QList<Versamento> m_versamenti;
    FondoTasseCifre m_cifre;
    int m_anno = 0;
    QObject *m_ascolto = nullptr; // context of the two streams
    QWidget *m_corpo = nullptr;
    QVBoxLayout *m_corpoLayout = nullptr;
};

// One of the two boxes (taxes, contributions): label, amount and, when the
// split is known, "coperti <amount>" in green or amber.
class VT_APP_EXPORT Quota : public QWidget {
    Q_OBJECT
public:
    Quota(const QString &etichetta, double importo, std::optional<double> coperti, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The deposit sheet's content: amount, date (this year only), purpose,
// note and "Aggiungi". Closes its sheet after a successful add.
class VT_APP_EXPORT AddVersamentoSheet : public QWidget {
    Q_OBJECT
public:
    explicit AddVersamentoSheet(QWidget *parent = nullptr);

    // The amount typed, through the app's number parser: none for text it
    // cannot read or an amount not above 0.
    static std::optional<double> leggiImporto(const QString &testo);

    QDate data() const { return m_data; }
    void setData(QDate data);
    DestinazioneVersamento destinazione() const { return m_destinazione; }
    void setDestinazione(DestinazioneVersamento d);
    bool busy() const { return m_busy; }

    // The button "Aggiungi".
    QCoro::Task<void> salva();
    // The field "Data": the picker, 1 January to 31 December of this year.
    QCoro::Task<void> scegliData();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _aggiornaData();
    void _errore(const QString &testo);

    QLineEdit *m_importo = nullptr;
    QLineEdit *m_nota = nullptr;
    QAbstractButton *m_campoData = nullptr;
    QLabel *m_errore = nullptr;
    QList<VtInterruttore *> m_scelte;
    VtBusyButton *m_aggiungi = nullptr;
    QDate m_data;
    DestinazioneVersamento m_destinazione = DestinazioneVersamento::generico;
    bool m_busy = false;
};
