#pragma once
// "Profilo fatturazione": what every new document is prefilled with (who
// receives the payment, the default method and terms), the company logo
// and the payment accounts. Reached from the start-up gate and from the
// first-run wizard (both with a finishing action, and "Salta per ora"),
// from the sidebar and from the invoices hub (without one). Every change
// but the logo stays on the page until "Salva profilo fatturazione".
#include "app_export.h"
#include "models/conto_pagamento.h"
#include "platform/testable.h"
#include "screens/profilo/profilo_pagina_comuni.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QLineEdit;
class QPushButton;
class QVBoxLayout;
class VtBusyButton;

class VT_APP_EXPORT ProfiloFatturazioneScreen : public QWidget {
    Q_OBJECT
public:
    using Voce = std::pair<QString, QString>; // stored key, label

    // The FatturaPA payment modes offered.
    static const QList<Voce> &metodiPagamento();
    // Also the terms list of the invoice editor.
    static const QList<Voce> &terminiPagamento();

    explicit ProfiloFatturazioneScreen(std::function<void()> onDone = {}, QWidget *parent = nullptr);

    // What the account dialog answers.
    enum class Esito { nessuno, elimina, salva };
    struct DatiConto {
        TipoConto tipo = TipoConto::iban;
        QString nome;
        QString intestatario;
        QString iban;
        QString ultime4;
    };

    // State (tests).
    QString metodo() const { return m_metodo; }
    QString termine() const { return m_termine; }
    bool caricato() const { return m_caricato; }
    bool salvando() const { return m_salvando; }
    const QList<ContoPagamento> &conti() const { return m_conti; }
    const std::optional<QString> &erroreCaricamento() const { return m_erroreCarica; }

    QCoro::Task<void> _salva();
    // Opens the account dialog for an account (none: a new one) and applies its answer.
    QCoro::Task<void> _modificaConto(std::optional<ContoPagamento> conto);

signals:
    // The page has redrawn a part of itself (tests follow the flow through it).
    void cambiato();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    VT_TESTABLE(GateTest);
    VT_TESTABLE(ProfiloFatturazioneTest);
    QCoro::Task<void> _carica();
    VT_TESTABLE(ProfiloSetupTest);
    // The list after the dialog's delete: every account with that id goes;
    // when accounts remain and none is the default, the first becomes it.
    static QList<ContoPagamento> _eliminaConto(QList<ContoPagamento> conti, const QString &id);
    // The list after the dialog's save of an existing account (esistente) or
    // of a new one (none; its id is the current time in milliseconds).
    static QList<ContoPagamento> _salvaConto(QList<ContoPagamento> conti,
                                             const std::optional<ContoPagamento> &esistente, const DatiConto &dati);
    QLineEdit *beneficiarioCtrl() const { return m_beneficiario; }
    void ricostruisci();
    void mostra(QWidget *corpo);
    QWidget *_colonna();
    QWidget *_sezioneConti();
    void aggiornaConti();
    void aggiornaBottoni();

    std::function<void()> m_onDone;
    QLineEdit *m_beneficiario = nullptr;
    QString m_metodo = QStringLiteral("MP05");
    QString m_termine = QStringLiteral("immediata");
    bool m_caricato = false;
    bool m_salvando = false;
    QList<ContoPagamento> m_conti;
    std::optional<QString> m_erroreCarica;

    profilo_ui::ContornoPagina m_contorno;
    QVBoxLayout *m_listaConti = nullptr;
    VtBusyButton *m_salva = nullptr;
    QPushButton *m_salta = nullptr;
};
