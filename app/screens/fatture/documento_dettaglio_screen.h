#pragma once
// One non-fiscal document (a proforma, a quote, or an invoice saved without
// sending it to SdI) with every action on it: send it to the customer, save
// or share its PDF, have the customer sign it (proforma and quotes), turn it
// into an electronic invoice, edit it, delete it. Shown beside the documents
// list in two panes (incorporato: no back arrow, onEliminato instead of
// closing) or pushed as a page.
#include "app_export.h"
#include "platform/testable.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>

class DuoActionRail;
class QVBoxLayout;
class VtTestataPagina;

// Which buttons the detail shows and lets the user use, from the entry alone.
struct VT_APP_EXPORT PulsantiDocumento {
    bool modifica = false;    // "Modifica" in the title bar
    bool elimina = false;     // "Elimina" in the title bar
    bool bloccoFirma = false; // the signature block
    bool converti = false;    // "Trasforma in fattura elettronica" shown
    bool attivi = false;      // send, PDF and convert usable (the entry has a payload)
    QString etichettaInvio;   // "Invia al cliente" / "Manda il link da firmare"

    static PulsantiDocumento da(const QVariantMap &documento);
};

class VT_APP_EXPORT DocumentoDettaglioScreen : public QWidget {
    Q_OBJECT
public:
    DocumentoDettaglioScreen(QVariantMap documento, bool incorporato, std::function<void()> onEliminato = {},
                             QWidget *parent = nullptr);

    // The list delivered another version of the entry: it replaces the one
    // re-read after an action.
    void setDocumento(QVariantMap documento);

    // The entry as re-read after an action, else as given.
    QVariantMap documento() const { return _ricaricato ? *_ricaricato : m_documento; }
    QString id() const;
    bool incorporato() const { return m_incorporato; }

    // ---- values derived from an entry ---------------------------------------
    static QString etichettaDi(const QVariantMap &documento);
    static QString _titoloPdfDi(const QVariantMap &documento) { return etichettaDi(documento).toUpper(); }
    static bool _nonTrasmessaDi(const QVariantMap &documento);
    static bool convertitoDi(const QVariantMap &documento);
    static std::optional<QVariantMap> _payloadDi(const QVariantMap &documento);
    static bool _inAttesaFirmaDi(const QVariantMap &documento);
    // A stored timestamp; anything else is today.
    static QDateTime dataDi(const QVariantMap &documento);
    static QString _testoDi(const QVariantMap &documento, const QString &chiave);

    // ---- actions (public so the list and tests can start them) --------------
    QCoro::Task<void> _modifica(QString tipo, QVariantMap payload, QDateTime data);
    QCoro::Task<void> _elimina(QString etichetta);
    QCoro::Task<void> _invia();
    QCoro::Task<void> _pdf();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    VT_TESTABLE(TestDettaglioDocumento);
    QCoro::Task<void> _chiediFirma(QVariantMap payload, QString etichetta);
    QCoro::Task<void> _aggiornaStatoFirma(bool zitto = true);
    void _convertiInFattura();
    bool firmaInCorso() const { return _firmaInCorso; }
    bool controlloInCorso() const { return _controlloInCorso; }
    void _ricostruisci();
    QWidget *_testata();
    QWidget *_bloccoFirma();
    QWidget *_pulsanti();
    QWidget *_nota();
    QWidget *_riga(const QString &etichetta, const QString &valore, bool bold = false, const QString &nome = {});
    void _aggiornaRail();
    void _aggiornaAzioniTitolo();
    void _setOccupato(bool occupato);
    void _msg(QPointer<class VtMessenger> messenger, const QString &testo);

    QVariantMap m_documento;
    bool m_incorporato;
    std::function<void()> m_onEliminato;

    std::optional<QVariantMap> _ricaricato;
    bool _firmaInCorso = false;
    bool _controlloInCorso = false;
    // A send or PDF of this screen is running.
    bool _occupato = false;
    bool m_duo = false;

    VtTestataPagina *m_testata = nullptr;
    class QLabel *m_titoloBarra = nullptr;
    QWidget *m_azioniTitolo = nullptr;
    QVBoxLayout *m_colonna = nullptr;
    QPointer<DuoActionRail> m_rail;
};
