#pragma once
// The company-register search page: the user types a name or a VAT
// number, searches, and taps a result; the page closes with the chosen
// CompanyResult (going back gives none).
//
//     QPointer self(this);
//     const auto scelta = co_await CercaImpresaScreen::apri(this);
//     if (!self || !scelta) co_return;
#include "app_export.h"
#include "services/profilo/company_service.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QVBoxLayout;
class VtBusyButton;

class VT_APP_EXPORT CercaImpresaScreen : public QWidget {
    Q_OBJECT
public:
    explicit CercaImpresaScreen(QWidget *parent = nullptr);

    // Pushes the page (titled "Cerca impresa") on context's navigator and
    // waits for the chosen company; none when the user goes back.
    static QCoro::Task<std::optional<CompanyResult>> apri(QWidget *context);
    // The same, telling apart "the user wants to type the customer by hand"
    // (offered when the search is not available in this version).
    struct Scelta {
        std::optional<CompanyResult> impresa;
        bool aMano = false;
    };
    static QCoro::Task<Scelta> apriScelta(QWidget *context);

    // State, for tests.
    bool busy() const { return m_busy; }
    QString messaggio() const { return m_messaggio; }
    const QList<CompanyResult> &risultati() const { return m_risultati; }

    // Runs a search with the field's current text.
    QCoro::Task<void> _cerca();

private:
    void mostraRisultati();
    void scegli(int indice);

    QLineEdit *m_campo = nullptr;
    VtBusyButton *m_cerca = nullptr;
    QWidget *m_aMano = nullptr;
    bool m_nonDisponibile = false;
    QLabel *m_messaggioEtichetta = nullptr;
    QVBoxLayout *m_lista = nullptr;

    bool m_busy = false;
    QString m_messaggio;
    QList<CompanyResult> m_risultati;
};
