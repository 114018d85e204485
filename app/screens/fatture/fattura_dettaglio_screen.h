#pragma once
// The detail of one invoice of the receivables and payables view: header and
// amounts, the paid state, the lines, the partial payments and the controls
// of every action (preview, e-invoice file, PDF, courtesy copy, card link,
// reminder, receipt, duplicate).
#include "app_export.h"

#include "widgets/duo_cta_rail.h"

#include "models/acconto.h"
#include "models/cliente_fattura.h"
#include "models/riga_fattura.h"
#include "platform/testable.h"
#include "services/fatture/fattura_service.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>

class AccontiCard;
class QVBoxLayout;

// The fetch of an invoice's transmitted file (FatturaService::originale
// unless a test installs a fake).
using FonteOriginale = std::function<QCoro::Task<EsitoOriginale>(QString id, bool inArchivio)>;

// ---- the ten controls: when each is shown and usable ----------------------
struct StatoControlli {
    bool daPagare = false;
    bool notaCredito = false;
    bool pagata = false;
    bool haId = true;
    bool cartaConsentita = false; // the account is on the card-link allow-list
    bool haPayload = false;
    std::optional<bool> originaleDisponibile;
    bool occupato = false;
    bool caricoOriginale = false;
    bool scaricoXml = false;
};

struct Controllo {
    bool visibile = false;
    bool attivo = false;
    QString etichetta;
};

struct ControlliDettaglio {
    Controllo visualizza, vediFile, sollecito, linkCarta, ricevuta, invia, salvaPdf, salvaXml, duplica, pagata;
};

VT_APP_EXPORT ControlliDettaglio controlliDettaglio(const StatoControlli &s);

// What duplicating an invoice hands to the editor.
struct DatiDuplica {
    ClienteFattura cliente;
    QList<RigaFattura> righe;
    QString note;
};

class VT_APP_EXPORT FatturaDettaglioScreen : public QWidget {
    Q_OBJECT
public:
    FatturaDettaglioScreen(QVariantMap dettaglio, bool incorporato, QWidget *parent = nullptr);

    static FonteOriginale fonteOriginale();
    // The account ids that see the card-payment link: the build's list
    // unless a test set another (none restores it).
    static QStringList allowListCarta();

    const QVariantMap &dettaglio() const { return m_dettaglio; }
    bool pagata() const { return _pagata; }
    std::optional<bool> originaleDisponibile() const { return _originaleDisponibile; }
    bool occupato() const { return _occupato; }
    ControlliDettaglio controlli() const;
    // The action rail standing in for the buttons on a closed dual-screen view.
    DuoActionRail *rail() const { return m_rail; }

    // ---- getters on the detail map -----------------------------------------
    bool _isNotaCredito() const;
    double _totale() const;
    // The total less the credit notes issued against it.
    double _dovuto() const;
    QDateTime _data() const;
    std::optional<QVariantMap> _payload() const;
    QString _titoloPdf() const;
    QString _titoloSchermo() const;
    static bool _ncDa(const QVariantMap &payload);
    static QString _titoloDa(const QVariantMap &payload);
    static QString _titoloSchermoDa(const QVariantMap &payload);
    QString _importo(double v) const;
    // Header amounts: taxable, VAT (derived when stored as 0) and total.
    struct Importi {
        double imponibile, imposta, totale;
    };

    // ---- actions -----------------------------------------------------------
    void _accontiCambiati(QList<Acconto> lista);
    QCoro::Task<void> _visualizzaPdf();
    QCoro::Task<void> _apriAnteprima(QVariantMap payload, QString titoloSchermo, QString titoloPdf);
    QCoro::Task<void> _offriFileOriginale(OriginaleFattura file);
    QCoro::Task<void> _inviaCortesia();
    QCoro::Task<void> _sollecita();
    QCoro::Task<void> _ricevuta();
    void _duplica();
    QCoro::Task<void> _verificaOriginale();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *o, QEvent *e) override;

signals:
    // The paid state or the partial payments were stored: the map as it now is.
    void dettaglioCambiato(const QVariantMap &dettaglio);

private:
    VT_TESTABLE(DuePostazioniTest);
    double _versato() const;
    double _residuo() const;
    VT_TESTABLE(TestDettaglio);
    VT_TESTABLE(VoceTest);
    bool _daPagare() const;
    static Importi _importiTestata(const QVariantMap &dettaglio);
    // "2,5" for 2.5, "2" for 2: a quantity or rate as typed.
    static QString _numeroRiga(double v);
    static DatiDuplica _datiDuplica(const QVariantMap &payload, const QVariantMap &dettaglio);
    QCoro::Task<void> _togglePagata();
    // The stored invoice changed (here or on another desktop): shown as stored.
    void _seguiSalvato(const QVariantMap &salvato);
    QCoro::Task<void> _vediOriginale();
    QCoro::Task<void> _scaricaXmlOriginale();
    QCoro::Task<void> _condividiPdf();
    QCoro::Task<void> _pagaOraLink();
    // The e-invoicing client the screens use (tests install fakes).
    static void setFonteOriginale(FonteOriginale fonte);
    static void setAllowListCarta(std::optional<QStringList> lista);
    void _ricostruisci();
    void _rifaiCard();
    QWidget *_testata();
    QWidget *_righe();
    QWidget *_azioni();
    void _railAzioni();
    // A control's handler: starts fn while the screen lives.
    std::function<void()> _tocco(QCoro::Task<void> (FatturaDettaglioScreen::*fn)());
    QWidget *_nota();
    QString _numeroMappa() const;
    // Fetches the transmitted file with the flag inCorso up meanwhile: the
    // answer, or the message of a failure; none when the screen went away.
    struct Scaricato {
        std::optional<EsitoOriginale> esito;
        QString messaggio;
    };
    QCoro::Task<std::optional<Scaricato>> _scaricaOriginale(QString id, bool FatturaDettaglioScreen::*inCorso,
                                                            QString erroreRete);
    // Hands the file to the share sheet under the map's number.
    QCoro::Task<void> _condividiFile(OriginaleFattura file, QString oggetto);
    std::optional<QString> _idTesto() const;

    QVariantMap m_dettaglio;
    bool m_incorporato;
    bool _pagata = false;
    QList<Acconto> _acconti;
    bool _occupato = false;
    std::optional<bool> _originaleDisponibile;
    bool _caricoOriginale = false;
    bool _scaricoXml = false;
    std::optional<QVariantMap> _payloadOriginale;

    QVBoxLayout *m_colonna = nullptr;
    QWidget *m_sezioneTestata = nullptr;
    QPointer<AccontiCard> m_card;
    QWidget *m_sezioneAzioni = nullptr;
    QPointer<DuoActionRail> m_rail;
    // Whether the actions stand on the rail (a closed dual-screen view).
    bool m_duo = false;
    QPointer<QWidget> m_finestra;
};
