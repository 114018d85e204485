#pragma once
// The incoming payments of the current year by category, with the year's
// summary: payments are added, edited and deleted here; the invoices pane
// imports invoice files and receipt photos, says how invoices reach the
// app, follows Fatture in Cloud and shows the year's VAT balance. In a
// two-pane window the category menu stands at the left and the chosen
// category at the right. Figures come live from the payment and archive
// streams; until they answer, and after a failure, the year reads empty.
#include "app_export.h"

#include "models/fattura_doc.h"
#include "models/incasso.h"
#include "models/profilo_fiscale.h"
#include "platform/device/picked_doc.h"
#include "services/cassa/spesa_import_service.h"
#include "services/fatture/fattura_import_service.h"

#include "platform/stream.h"
#include "platform/testable.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;
class VtAzioneFlottante;

// The panes of the screen, in this order.
enum class FiltroIncassi {
    tutti,
    elenco,
    corrispettivi,
    contanti,
    pos,
    bonifico,
    online,
    fatture,
    fattureInviate,
    fattureRicevute
};

// The year's summary figures.
struct RiepilogoIncassi {
    double corrispettivi = 0; // payments from vending machines
    double inviate = 0;       // totals of the issued archive records
    double ricevute = 0;      // totals of the received ones
    double ivaDebito = 0;     // VAT of the issued records
    double ivaCredito = 0;    // VAT of the received records
    int fatture = 0;          // archive records of the year
    double saldoIva() const { return ivaDebito - ivaCredito; }
};

// What the add and edit sheet reads from its amount text.
struct LetturaImporto {
    std::optional<double> importo;
    QString errore; // the field's message when there is no amount
};

class VT_APP_EXPORT IncassiScreen : public QWidget {
    Q_OBJECT
public:
    explicit IncassiScreen(QWidget *parent = nullptr);
    ~IncassiScreen() override;

    // ---- rules, callable without a window ---------------------------------
    static RiepilogoIncassi _riepilogo(const QList<Incasso> &incassi, const QList<FatturaDoc> &fatture);
    // The payments of one source, in the given order.
    static QList<Incasso> _diFonte(const QList<Incasso> &incassi, FonteIncasso fonte);
    // The typed amount through the Italian number reader: more than 0.
    static LetturaImporto _leggiImporto(const QString &testo);
    // An amount as the sheets show it for editing: "80,00".
    static QString _testoImporto(double importo);
    // Today's year, month and day.
    static bool _eOggi(const QDateTime &data);

    // What importing one invoice did: written anew, written over a record
    // whose figures differed, found already there as it is, or nothing to
    // write (a received invoice in the flat-rate regime); and its message.
    struct EsitoFattura {
        // completata: an earlier import stored the archive record or the
        // payment alone, and the missing one was added.
        enum class Stato { aggiunta, completata, aggiornata, giaPresente, nonRegistrata };
        Stato stato = Stato::aggiunta;
        QString messaggio;
    };
    // The writes of an imported invoice (figures already read): archive
    // record, payment, or both, by regime and direction. Fails with the
    // message of what went wrong.
    static QCoro::Task<EsitoFattura> _registraFatturaEsito(FatturaResult r, std::optional<ProfiloFiscale> profilo);
    // Reading ("parseFattura"), the profile and each invoice of the file
    // registered on its own; the message of the one, or the counts of many.
    static QCoro::Task<QString> _leggiERegistraFattura(PickedDoc doc);
    // The received record of a confirmed receipt: the read VAT follows a
    // corrected amount in proportion; amounts to the cent.
    static FatturaDoc spesaDa(const SpesaResult &letto, double importo, const QDateTime &data,
                              const QString &esercente);

    // ---- state, for the shell and tests -----------------------------------
    int anno() const { return m_anno; }
    FiltroIncassi filtro() const { return m_filtro; }
    void setFiltro(FiltroIncassi filtro);
    bool duePannelli() const { return m_due; }
    QList<Incasso> incassi() const { return m_incassi; }
    QList<FatturaDoc> fatture() const { return m_fatture; }

    // ---- actions ------------------------------------------------------------
    QCoro::Task<void> _addSheet(std::optional<Incasso> existing = std::nullopt);
    QCoro::Task<void> _importaFattura();
    QCoro::Task<void> _spesaFoto();
    QCoro::Task<void> _confermaSpesaSheet(SpesaResult letto);
    QCoro::Task<void> _fonteSheet();
    QCoro::Task<void> _sincronizzaFic();
    QCoro::Task<void> _collegaFic();
    // The delete confirmation of a payment; true for "Elimina".
    QCoro::Task<bool> _confermaElimina(Incasso incasso);
    // A swiped row: confirmation, then the row goes and the payment is
    // deleted; a failed delete puts the row back and says so.
    QCoro::Task<void> _eliminaScorsa(Incasso incasso);
    // The invoice row's close button: confirmation, then the archive
    // record is deleted.
    QCoro::Task<void> _eliminaFattura(FatturaDoc fattura);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    VT_TESTABLE(IncassiScreenTest);
    VT_TESTABLE(IncassiServiziTest);
    VT_TESTABLE(RegoleIncassiTest);
    // "<n> voci · <total>".
    static QString _vociTotale(const QList<Incasso> &incassi);
    // "Importa o sincronizza le fatture", or "<n> fatture · <total>".
    static QString _sottotitoloFatture(const QList<FatturaDoc> &fatture);
    // "IVA a credito" below 0, else "IVA da versare".
    static QString _etichettaIva(double saldo);
    // "3 mar" or "data da indicare".
    static QString _dataTile(const Incasso &incasso);
    // The invoice row's title and the line under it.
    static QString _titoloFattura(const FatturaDoc &f);
    static QString _sottotitoloFattura(const FatturaDoc &f);
    // "Nessuna fattura inviate nel 2026." in lower case.
    static QString _vuotoFatture(bool emesse, int anno);
    // The message for the invoices of one file.
    static QString _messaggioImport(const QList<EsitoFattura> &esiti);
    // The Fatture in Cloud bar's text from the user document's `fic`.
    static QString _testoFic(const QVariantMap &fic);
    // The same, answering the message to show.
    static QCoro::Task<QString> _registraFattura(FatturaResult r, std::optional<ProfiloFiscale> profilo);
    std::optional<QDateTime> dataRicordata() const { return m_dataRicordata; }
    void _ascolta();
    void _ridisegna();
    void _forseCambiaPannelli();
    void _msg(const QString &testo, qint64 durata = 4000);
    void _salvaFonte(const QString &valore);
    void _scegliFonte(const QString &valore, const QString &messaggio, bool importa);

    QWidget *_menuCategorie();
    QWidget *_riepilogoTesta();
    QWidget *_cardCategoria(const QString &icona, const QString &titolo, const QString &sottotitolo,
                            FiltroIncassi filtro, const QString &nome);
    QWidget *_cardFatture();
    QWidget *_contenuto(bool conIndietro = true);
    QWidget *_indietro(const QString &etichetta, FiltroIncassi filtro);
    QWidget *_elencoCompleto();
    QWidget *_gruppoIncassi(const QString &titolo, const QString &icona, const QList<Incasso> &incassi);
    QWidget *_tile(const Incasso &incasso);
    QWidget *_riepilogoIva();
    QWidget *_cardFattureTipo(bool emesse);
    QWidget *_listaFattureTipo(bool emesse);
    QWidget *_fatturaTile(const FatturaDoc &fattura);
    QWidget *_importSection();
    QWidget *_ficSyncBar();

    QList<Incasso> _visibili() const;

    int m_anno;
    FiltroIncassi m_filtro = FiltroIncassi::tutti;
    std::optional<QDateTime> m_dataRicordata;
    QList<Incasso> m_incassi;
    QList<FatturaDoc> m_fatture;
    std::optional<QVariantMap> m_fic; // the user document's `fic`, when it is a map
    QSet<QString> m_inEliminazione;   // swiped rows whose delete is running
    bool m_due = false;
    bool m_importando = false;

    StreamSubscription m_ascoltoIncassi;
    StreamSubscription m_ascoltoFatture;
    StreamSubscription m_ascoltoUtente;

    QScrollArea *m_scorriMenu = nullptr;
    QScrollArea *m_scorriContenuto = nullptr;
    QPointer<QWidget> m_corvela;
    VtAzioneFlottante *m_fab = nullptr;
};
