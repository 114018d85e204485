#pragma once
// The documents list: proforma and quotes (with the "Nuovo" menu), or the
// invoices saved without sending them to SdI, chosen by the kinds the screen
// is built with. From 840 of width the detail of the selected entry stands
// beside the list; narrower, a tap pushes it as a page.
#include "app_export.h"

#include "platform/stream.h"
#include "platform/testable.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <optional>

class AdaptiveTwoPane;
class DocumentoDettaglioScreen;
class QVBoxLayout;
class VtAzioneFlottante;

class VT_APP_EXPORT DocumentiListScreen : public QWidget {
    Q_OBJECT
public:
    // How many entries the list asks for at first, and how many more each
    // "Mostra altri" adds.
    static constexpr int kPagina = 50;

    explicit DocumentiListScreen(QSet<QString> tipi, QWidget *parent = nullptr);

    // ---- rules, callable without a window ----------------------------------
    static bool _soloFatture(const QSet<QString> &tipi)
    {
        return tipi.contains(QStringLiteral("fattura_non_trasmessa"));
    }
    static QString _titolo(bool soloFatture);

    const QSet<QString> &tipi() const { return m_tipi; }
    bool duePannelli() const;
    // The rows on screen (none while the first answer is awaited).
    const std::optional<QList<QVariantMap>> &righe() const { return m_righe; }
    std::optional<QString> selezionato() const { return _selezionato; }
    // The detail in the right pane, if any.
    DocumentoDettaglioScreen *dettaglio() const;
    int limite() const { return m_limite; }
    // The reason the list could not be read, empty when it was.
    QString errore() const { return m_errore; }

    void _mostraAltri();
    void _ascolta();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The date, and " · convertito" for a converted entry.
    static QString _sottotitoloRiga(const QVariantMap &voce);
    static QString _importoRiga(const QVariantMap &voce);
    void _tocca(const QVariantMap &voce);
    VT_TESTABLE(TestElencoDocumenti);
    static QString _testoVuoto(bool soloFatture);
    // "<kind> n. <numero> · <clienteNome>".
    static QString _titoloRiga(const QVariantMap &voce);
    void _nuovo(const QString &tipo);
    static QSet<QString> proformaEPreventivi() { return {QStringLiteral("proforma"), QStringLiteral("preventivo")}; }
    static QSet<QString> fattureNonTrasmesse() { return {QStringLiteral("fattura_non_trasmessa")}; }
    void _ridisegna();
    void _aggiornaDettaglio();
    QWidget *_riga(const QVariantMap &voce, bool due, bool tinta);
    void _menuNuovo();
    void _eliminato(const QString &id);

    QSet<QString> m_tipi;
    std::optional<QString> _selezionato;
    std::optional<QList<QVariantMap>> m_righe;
    // Deleted from the detail, until the list stops delivering them.
    QSet<QString> m_eliminati;
    QString m_errore;
    int m_limite = kPagina;
    StreamSubscription m_ascolto;

    QVBoxLayout *m_lista = nullptr;
    AdaptiveTwoPane *m_pannelli = nullptr;
    class QLabel *m_segnaposto = nullptr;
    VtAzioneFlottante *m_nuovo = nullptr;
};
