#pragma once
// The bank reconciliation page: the user imports a bank statement, each
// movement is paired with an open invoice (money in with receivables, money
// out with payables) by amount and date, the user reviews, removes, ticks or
// pairs by hand, and confirms in one go: the paired invoices are marked paid
// on the movement's date. Nothing else is stored; leaving the page drops the
// statement, the pairs and the rules.
#include "app_export.h"

#include "platform/testable.h"
#include "services/cassa/abbinatore_bancario.h"
#include "services/cassa/estratto_conto_import_service.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedLayout;
class QTableView;
class VtBottoneTenue;
class VtBusyButton;
class RiconciliazioneModello;
template <typename T>
class VtScelta;

class VT_APP_EXPORT RiconciliazioneScreen : public QWidget {
    Q_OBJECT
public:
    explicit RiconciliazioneScreen(QWidget *parent = nullptr);
    ~RiconciliazioneScreen() override;

    // The choices of the rules bar, in order, with their labels.
    static const std::vector<std::pair<double, QString>> &_sceltaTolleranza();
    static const std::vector<std::pair<int, QString>> &_sceltaFinestra();
    // "<paired> abbinati · <rows> movimenti"
    static QString _testoPiede(int abbinati, int movimenti);
    // "Conferma <n> abbinamenti"
    static QString _testoConferma(int n);

    // ---- state (for tests) ------------------------------------------------
    bool busy() const { return m_busy; }
    bool importato() const { return m_importato; }
    const QList<RigaRic> &righe() const { return m_righe; }
    const QList<ScadenzaFattura> &crediti() const { return m_crediti; }
    const QList<ScadenzaFattura> &debiti() const { return m_debiti; }
    double tolleranza() const { return m_tolleranza; }
    // How the statement was read, and whether the user still has to say
    // what the file leaves unsaid: until then nothing is paired.
    const LetturaEstratto &lettura() const { return m_lettura; }
    bool daRispondere() const { return m_daRispondere; }
    int finestra() const { return m_finestra; }
    int abbinati() const;
    // Rows paired and ticked.
    int daConfermare() const;

    // The automatic matching with the current rules.
    // ---- actions ------------------------------------------------------------
    void _ricalcola();
    // Pairs a row by hand through the pairing dialog (the table's buttons).
    QCoro::Task<void> abbinaManuale(int riga) { return _abbinaManuale(riga); }
    void rimuoviAbbinamento(int riga);
    void setSelezionata(int riga, bool selezionata);

protected:
    bool eventFilter(QObject *o, QEvent *e) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    VT_TESTABLE(TestAcconti);
    // Marks the invoices of the ticked pairs paid, one write after another.
    QCoro::Task<void> _conferma();
    VT_TESTABLE(RiconciliazioneScreenTest);
    QCoro::Task<void> _abbinaManuale(int riga);
    // Picks and reads a statement, reads the open invoices, matches.
    QCoro::Task<void> _importa();
    // "Come ho letto il file": shows the reading, reads the file again as
    // the user says and remembers it for the layout.
    QCoro::Task<void> _rivediLettura();
    // The dialog of the reading; the user's choice, none when dismissed.
    QCoro::Task<std::optional<SceltaLettura>> _chiediLettura(LetturaEstratto lettura, QList<MovimentoBancario> primi);
    // A statement read, and (pronto) its rows paired with the open invoices
    // unless the reading waits for an answer.
    struct Letto {
        EstrattoConto estratto;
        bool pronto = false;
        QList<RigaRic> righe;
        QList<ScadenzaFattura> crediti;
        QList<ScadenzaFattura> debiti;
    };
    // Reads the file; with conAperte, unless the reading waits for an
    // answer, reads the open invoices and pairs the rows too.
    static QCoro::Task<Letto> _leggi(QByteArray file, EstrattoContoImportService::Scelte scelte, bool conAperte,
                                     double tolleranza, int finestra);
    // Reads the open invoices and pairs the rows, on the readers' threads.
    static QCoro::Task<Letto> _conAperte(Letto letto, double tolleranza, int finestra);
    // The rows of the statement over the invoices given (the settled ones
    // left out), paired unless the reading waits for an answer.
    static QCoro::Task<Letto> _prepara(Letto letto, QList<ScadenzaFattura> emesse, QList<ScadenzaFattura> passive,
                                       double tolleranza, int finestra);
    // Shows what _prepara made; the earlier statement is let go off the
    // window's thread.
    void _mostra(Letto letto);
    void _setTolleranza(double t);
    void _setFinestra(int giorni);
    void _aggiorna();
    void _setBusy(bool busy);

    bool m_busy = false;
    bool m_importato = false;
    QByteArray m_file;
    LetturaEstratto m_lettura;
    bool m_daRispondere = false;
    QList<RigaRic> m_righe;
    QList<ScadenzaFattura> m_crediti;
    QList<ScadenzaFattura> m_debiti;
    double m_tolleranza = AbbinatoreBancario::kTolleranzaIniziale;
    int m_finestra = AbbinatoreBancario::kFinestraIniziale;

    VtBottoneTenue *m_cambiaFile = nullptr;
    VtBottoneTenue *m_comeHoLetto = nullptr;
    QWidget *m_avvisoLettura = nullptr;
    QLabel *m_testoAvvisoLettura = nullptr;
    VtBusyButton *m_importaVuoto = nullptr;
    QStackedLayout *m_viste = nullptr;
    QWidget *m_barra = nullptr;
    QWidget *m_cartaRegole = nullptr;
    QHBoxLayout *m_rigaRegole = nullptr;
    QHBoxLayout *m_rigaSotto = nullptr;
    bool m_regoleStrette = false;
    VtScelta<double> *m_sceltaTolleranza = nullptr;
    VtScelta<int> *m_sceltaFinestra = nullptr;
    VtBottoneTenue *m_ricalcolaBottone = nullptr;
    QTableView *m_tabella = nullptr;
    RiconciliazioneModello *m_modello = nullptr;
    QLabel *m_piede = nullptr;
    QPushButton *m_confermaBottone = nullptr;
};
