#pragma once
// The card of the nightly vending-receipts import from Corvela: its switch
// (which moves only when the backend has written the new state), its state
// line and "Importa ora". The incoming-payments screen shows it only to the
// accounts of the build's allow-list.
#include "app_export.h"

#include "platform/stream.h"
#include "platform/testable.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>
#include <QWidget>

class QLabel;
class QPushButton;
class VtSpinner;
class InterruttoreCorvela;

class VT_APP_EXPORT CorvelaSyncCard : public QWidget {
    Q_OBJECT
public:
    explicit CorvelaSyncCard(QWidget *parent = nullptr);

    // ---- rules, callable without a window ---------------------------------
    // Only the value true switches it on.
    static bool _attivo(const QVariantMap &config);

    bool attivo() const { return _attivo(m_config); }

    QCoro::Task<void> _importaOra();
    QCoro::Task<void> _toggle(bool valore);

private:
    // "Disattivata (modalità test): nessun incasso importato" or "Attiva ·
    // importa ogni notte a mezzanotte", with " · dal <d MMM yyyy>".
    static QString _stato(const QVariantMap &config);
    VT_TESTABLE(IncassiScreenTest);
    VT_TESTABLE(RegoleIncassiTest);
    // What "Importa ora" tells of the callable's result.
    static QString _esitoImport(const QVariantMap &risultato);
    bool importando() const { return m_importando; }
    bool cambiando() const { return m_cambiando; }
    void _aggiorna();
    void _di(const QString &testo);

    QVariantMap m_config;
    bool m_importando = false;
    bool m_cambiando = false;
    StreamSubscription m_ascolto;

    InterruttoreCorvela *m_interruttore = nullptr;
    VtSpinner *m_attesaInterruttore = nullptr;
    QLabel *m_stato = nullptr;
    QPushButton *m_importa = nullptr;
    QWidget *m_importoInCorso = nullptr;
};
