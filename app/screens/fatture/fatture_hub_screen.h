#pragma once
// The overview page of invoicing ("Panoramica"): the new-invoice action, the
// open receivables and payables, this year's received invoices with the
// sync from the intermediary, links to the other invoice documents and to
// the user's invoicing data, the card that rebuilds the archive mirrors of
// issued invoices, and a note on the desktop app. It keeps no data of its
// own: every figure comes live from the streams, and a stream that fails
// is said where its figures would be.
#include "app_export.h"

#include "models/fattura_doc.h"
#include "models/scadenza_fattura.h"
#include "services/fatture/scadenze_aperte.h"

#include "platform/stream.h"
#include "platform/testable.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <optional>

class QLabel;
class QVBoxLayout;
class StatusPill;
class VtBottoneTenue;
class VtCifra;
class VtSpinner;
class VtVoce;

// The figures of the receivables card.
struct RiepilogoScadenzario {
    double daIncassare = 0; // whole totals of the open receivables
    int aperteIncassare = 0;
    double daPagare = 0; // whole totals of the open payables
    int apertePagare = 0;
    int scadute = 0; // open items of both kinds due before today
    bool operator==(const RiepilogoScadenzario &) const = default;
};

class VT_APP_EXPORT FattureHubScreen : public QWidget {
    Q_OBJECT
public:
    explicit FattureHubScreen(QWidget *parent = nullptr);

    // ---- rules, callable without a window ---------------------------------
    // The figures from the open invoices' counts by due date, on day oggi.
    static RiepilogoScadenzario _riepilogo(const scadenze_aperte::Scadenze &emesse,
                                           const scadenze_aperte::Scadenze &passive, const QDate &oggi);
    // "1 aperta", "0 aperte", "3 aperte", "39.851 aperte".
    static QString aperte(int n);
    // "1 scaduta", "2 scadute".
    static QString _scadute(int n);
    // "<n> clienti salvati", or the invitation to add them for 0.
    static QString clientiSalvati(int n);
    // The first 15 received records, in the stream's order.
    static QList<FatturaDoc> ricevute(const QList<FatturaDoc> &anno);
    // "05/03/2024 · n. A/17", or the date alone without a number.
    static QString _sottotitoloRicevuta(const FatturaDoc &d);
    // The text of the dialog after a rebuild that wrote n mirrors.
    static QString testoRecupero(int n);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The open receivables and payables, with the overdue count; a tap opens
// the receivables schedule on its first tab.
class VT_APP_EXPORT _ScadenzarioCard : public QWidget {
    Q_OBJECT
public:
    explicit _ScadenzarioCard(QWidget *parent = nullptr);
    // The figures shown, as last computed from the streams' counts.
    RiepilogoScadenzario riepilogo() const { return m_riepilogo; }
    std::optional<QString> errore() const { return m_errore; }

private:
    void _ascolta();
    void _aggiorna();
    void _tocca();

    // Counted where the invoices are written: the card holds no invoice.
    std::optional<scadenze_aperte::Scadenze> m_emesse;
    std::optional<scadenze_aperte::Scadenze> m_passive;
    std::optional<QString> m_errore;
    RiepilogoScadenzario m_riepilogo;
    StreamSubscription m_ascoltoEmesse;
    StreamSubscription m_ascoltoPassive;

    QWidget *m_cifre = nullptr;
    VtCifra *m_incassare = nullptr;
    VtCifra *m_pagare = nullptr;
    QLabel *m_aperteIncassare = nullptr;
    QLabel *m_apertePagare = nullptr;
    StatusPill *m_pillola = nullptr;
    QLabel *m_freccia = nullptr;
    QLabel *m_errore_ = nullptr;
};

// This year's received invoices, with the sync button.
class VT_APP_EXPORT RicevuteSection : public QWidget {
    Q_OBJECT
public:
    explicit RicevuteSection(QWidget *parent = nullptr);
    QCoro::Task<void> _sync();

private:
    VT_TESTABLE(HubTest);
    bool sincronizzando() const { return m_sincronizzando; }
    void _ascolta();
    void _aggiorna();
    void _impostaSync(bool inCorso);

    bool m_sincronizzando = false;
    std::optional<QList<FatturaDoc>> m_ricevute;
    std::optional<QString> m_errore;
    StreamSubscription m_ascolto;

    VtBottoneTenue *m_bottone = nullptr;
    VtSpinner *m_attesa = nullptr;
    QVBoxLayout *m_corpo = nullptr;
};

// Rebuilds the archive mirrors of the issued invoices from their register;
// hidden while the register is empty (or could not be read).
class VT_APP_EXPORT RicostruisciCard : public QWidget {
    Q_OBJECT
public:
    explicit RicostruisciCard(QWidget *parent = nullptr);
    bool mostrata() const { return m_mostrata; }
    bool inCorso() const { return m_inCorso; }
    bool nessunaEmessa() const { return m_nessunaEmessa; }
    QCoro::Task<void> _controlla();
    QCoro::Task<void> _ricostruisci();

private:
    void _aggiorna();

    bool m_mostrata = false;
    bool m_inCorso = false;
    bool m_nessunaEmessa = true;

    QLabel *m_titolo = nullptr;
    QLabel *m_testo = nullptr;
    QWidget *m_bottone = nullptr;
};
