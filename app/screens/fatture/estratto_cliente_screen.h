#pragma once
// One customer's account statement ("Estratto conto"): the invoices issued
// to the customer among the live receivables (read by the customer's keys,
// crediti_cliente), what is still owed, what has
// been collected, how many invoices and how many overdue, each invoice with
// its state and a reminder link while it is open, and the export of the
// statement as a PDF. Shown in the customer registry's right pane
// (incorporato, with the registry's edit action) or pushed as a page.
#include "app_export.h"

#include "models/cliente_anagrafica.h"
#include "models/scadenza_fattura.h"
#include "platform/stream.h"
#include "platform/testable.h"
#include "services/fatture/estratto_cliente_pdf.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
class QVBoxLayout;

// The screen's export action: condividiEstrattoClientePdf, with a failure
// shown to the user as a snack bar instead of being lost.
VT_APP_EXPORT QCoro::Task<void> esportaEstrattoClientePdf(QWidget *contesto, QString nome, QList<RigaEstratto> fatture,
                                                          std::optional<QString> piva, double deve, double incassato);

class VT_APP_EXPORT EstrattoClienteScreen : public QWidget {
    Q_OBJECT
public:
    EstrattoClienteScreen(ClienteAnagrafica cliente, bool incorporato, std::function<void()> onModifica = {},
                          QWidget *parent = nullptr);

    // ---- rules, callable without a window ---------------------------------
    struct Estratto {
        QList<ScadenzaFattura> fatture; // newest invoice date first
        double deve = 0;                // residuals of the unsettled ones
        double incassato = 0;           // the total when marked paid, else the partial payments
        int scadute = 0;
    };
    static Estratto _calcola(const ClienteAnagrafica &cliente, const QList<ScadenzaFattura> &voci);

    struct StatoRiga {
        QColor colore;
        QString testo;
    };

    const ClienteAnagrafica &cliente() const { return m_cliente; }
    // The figures of the last delivery; none until it came or after a failure.
    std::optional<Estratto> estratto() const;
    std::optional<QString> errore() const { return m_errore; }

    // Invoice rows drawn so far: the first kPasso, more as the end of the
    // list comes near.
    static constexpr int kPasso = 50;
    // The export button's action: the PDF of the statement on screen.
    QCoro::Task<void> _condividi();

private:
    static StatoRiga _stato(const ScadenzaFattura &s);
    VT_TESTABLE(CreditiClienteTest);
    VT_TESTABLE(EstrattoScreenTest);
    // Whether the invoice was issued to the customer: by VAT number (as
    // stored, trimmed) or tax code (trimmed, any case) of the invoice's
    // cessionario, or of an archive record's counterpart (an own invoice
    // imported from a file).
    static bool _appartiene(const ClienteAnagrafica &cliente, const ScadenzaFattura &s);
    // The row of the PDF's table.
    static RigaEstratto _rigaPdf(const ScadenzaFattura &s);
    int righeMostrate() const { return m_disegnate; }
    void _ascolta();
    void _ridisegna();
    QWidget *_vuoto(const QString &messaggio);
    QWidget *_riepilogo(const Estratto &e);
    QWidget *_riga(const ScadenzaFattura &s);
    void _mostraAltre();

    ClienteAnagrafica m_cliente;
    bool m_incorporato;
    std::function<void()> m_onModifica;
    std::optional<QList<ScadenzaFattura>> m_voci;
    std::optional<QString> m_errore;
    StreamSubscription m_iscrizione;
    QVBoxLayout *m_lista = nullptr;
    QScrollArea *m_scorri = nullptr;
    QList<ScadenzaFattura> m_coda; // the rows of the statement, drawn or not
    int m_disegnate = 0;
};
