#pragma once
// The alert about issued invoices past their due date and still unpaid:
// how many, and how much is left to collect on them. It takes no room while
// nothing is overdue; a tap opens the receivables schedule. A list that
// cannot be read is said on the card, with a tap to try again.
#include "app_export.h"

#include "models/scadenza_fattura.h"

#include "platform/stream.h"
#include "platform/testable.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

#include <optional>

class QLabel;
class VtSchedaTocco;

class VT_APP_EXPORT CreditiScadutiCard : public QWidget {
    Q_OBJECT
public:
    explicit CreditiScadutiCard(QWidget *parent = nullptr);
    // Fed by its host, which already follows the receivables (one
    // subscription for every card of a page): the card listens to nothing
    // and a tap on its error calls riprova.
    explicit CreditiScadutiCard(std::function<void()> riprova, QWidget *parent = nullptr);

    // The host's receivables, or the failure of its subscription.
    void mostra(const QList<ScadenzaFattura> &emesse);
    void mostraErrore(const QString &errore);

    // How many of them and what is left on them, in one pass over the list:
    // a host's list of every receivable is read, never copied.
    struct Riepilogo {
        int numero = 0;
        double residuo = 0;
    };

    // What the card shows now.
    int scadute() const { return m_scadute.numero; }
    std::optional<QString> errore() const { return m_errore; }

private:
    // ---- rules, callable without a window ---------------------------------
    // The receivables not settled whose due date lies before today.
    static QList<ScadenzaFattura> _scadute(const QList<ScadenzaFattura> &emesse);
    static Riepilogo _riepilogo(const QList<ScadenzaFattura> &emesse);
    // "1 fattura scaduta", "3 fatture scadute".
    static QString _titolo(int n);
    VT_TESTABLE(HubTest);
    VT_TESTABLE(TestDashboardScreen);
    // What is left to collect on them (not the invoice totals).
    static QString _testo(double residuo);
    void _costruisci();
    void _ascolta();
    void _aggiorna();
    void _tocca();

    Riepilogo m_scadute;
    std::optional<QString> m_errore;
    StreamSubscription m_ascolto;
    std::function<void()> m_riprova;

    VtSchedaTocco *m_card = nullptr;
    QLabel *m_titolo = nullptr;
    QLabel *m_testo = nullptr;
};
