#pragma once
// The customer registry: a searchable live list of the user's customers,
// with the actions to add (by hand or from the company register), edit,
// delete, start an invoice for, import from Fatture in Cloud and complete
// from the public registers. From 840 of width (not as a picker) the
// account statement of the selected customer stands beside the list. With
// scelta set it is the customer picker of the invoice editor: pushed as a
// page, it closes returning the chosen ClienteAnagrafica.
#include "app_export.h"
#include "models/cliente_anagrafica.h"
#include "models/cliente_fattura.h"
#include "platform/testable.h"
#include "screens/anagrafica/elenco_anagrafica.h"
#include "services/profilo/company_service.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <memory>
#include <optional>

class AdaptiveTwoPane;
class QLineEdit;
class QVBoxLayout;
class VtAzioneFlottante;

// How a completion from the registers went.
struct EsitoCompletamento {
    int aggiornati = 0;   // customers saved with something new
    int pecTrovate = 0;   // of which had no PEC and now have one
    int nonTrovati = 0;   // not found, or their lookup or save failed
    int nonElaborati = 0; // left over when the run stopped
    QString fermatoPer;   // the error that stopped the run
    bool annullato = false;
    bool operator==(const EsitoCompletamento &) const = default;
};

class VT_APP_EXPORT AnagraficaClientiScreen : public QWidget {
    Q_OBJECT
public:
    explicit AnagraficaClientiScreen(bool scelta, QWidget *parent = nullptr);

    // Pushes the picker on the navigator of contesto and waits: the chosen
    // customer, or none when the user went back.
    static QCoro::Task<std::optional<ClienteAnagrafica>> scegli(QWidget *contesto);

    // The error that must stop a completion run (an expired session, a
    // service not enabled, credit run out): its message; none otherwise.
    static std::optional<QString> _bloccante(std::exception_ptr e);

    bool scelta() const { return m_scelta; }
    bool duePannelli() const;
    std::optional<ClienteAnagrafica> selezionato() const { return m_selezionato; }
    QList<ClienteAnagrafica> mostrati() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // ---- rules, callable without a window ---------------------------------
    // The customers whose name, VAT number, tax code and town, joined by
    // blanks and lower-cased, hold the query (lower-cased and trimmed).
    static QList<ClienteAnagrafica> _filtra(const QList<ClienteAnagrafica> &clienti, const QString &query);
    VT_TESTABLE(CompletamentoTest);
    VT_TESTABLE(RegoleTest);
    static QString _iniziale(const QString &denominazione);
    static ClienteFattura _clienteFattura(const ClienteAnagrafica &c);
    // The customers with a VAT number and no PEC.
    static QList<ClienteAnagrafica> _candidati(const QList<ClienteAnagrafica> &clienti);
    // The stored customer with its blank fields filled from the register.
    static ClienteAnagrafica _completato(const ClienteAnagrafica &salvato, const CompanyResult &r);
    // Looks the candidates up one after another and saves those that
    // changed; stops at a blocking error, or before the next candidate once
    // *annullato is set.
    static QCoro::Task<EsitoCompletamento> _completaCandidati(QList<ClienteAnagrafica> candidati,
                                                              std::shared_ptr<bool> annullato);
    static QString _domandaCompletamento(int candidati);
    static QString _titoloRiepilogo(const EsitoCompletamento &e);
    static QString _testoRiepilogo(const EsitoCompletamento &e);
    void _ridisegna();
    QWidget *_vuoto();
    QWidget *_tile(const ClienteAnagrafica &c, bool due);
    void _tocca(const ClienteAnagrafica &c);
    void _seleziona(const ClienteAnagrafica &c);
    void _selezionaPrimoDopo();
    QCoro::Task<void> _modifica(std::optional<ClienteAnagrafica> c);
    QCoro::Task<void> _daRegistro();
    QCoro::Task<void> _elimina(ClienteAnagrafica c);
    QCoro::Task<void> _creaFattura(ClienteAnagrafica c);
    QCoro::Task<void> _importaDaFic();
    QCoro::Task<void> _completaMancanti();
    void _impostaImport(bool inCorso);
    void _impostaCompletamento(bool inCorso);
    void _msg(const QString &testo);

    bool m_scelta;
    bool m_pagina = false;
    QString m_query;
    bool m_importInCorso = false;
    bool m_completamentoInCorso = false;
    bool m_sceltaAutomaticaInAttesa = false;
    std::optional<ClienteAnagrafica> m_selezionato;
    std::optional<QList<ClienteAnagrafica>> m_clienti;

    AzioneConAttesa m_completa;
    AzioneConAttesa m_importa;
    QLineEdit *m_cerca = nullptr;
    QVBoxLayout *m_lista = nullptr;
    AdaptiveTwoPane *m_pannelli = nullptr;
    VtAzioneFlottante *m_nuovo = nullptr;
};
