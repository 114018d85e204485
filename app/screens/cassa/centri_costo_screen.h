#pragma once
// The cost-centres screen: for one calendar year, where the money went by
// centre (a painted composition bar and the largest centres) and every item
// to classify with a proposed centre. Items are assigned one by one (the
// supplier's other open items follow) or filled in automatically; the user
// creates centres, reviews the remembered suppliers and opens a received
// invoice from its row.
#include "app_export.h"

#include "models/centro_costo.h"
#include "platform/testable.h"
#include "services/cassa/centri_costo_service.h"
#include "widgets/vt_dialog.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class VtBottoneTenue;

class VT_APP_EXPORT CentriCostoScreen : public QWidget {
    Q_OBJECT
public:
    // Rows drawn at a time (more fill a tall window at once); the rest
    // follow as the list scrolls. A page of rows holds the window's thread
    // while it is built: kept small, the window stays responsive.
    static constexpr int kPasso = 20;
    // Centres with a segment and a row of their own; the others share one.
    static constexpr int kPrimi = 6;

    explicit CentriCostoScreen(QWidget *parent = nullptr);

    // ---- rules, callable without a window ---------------------------------
    struct Segmento {
        QString id; // empty for the segment of the remaining centres
        int peso = 0;
        QColor colore;
    };
    struct Composizione {
        QList<std::pair<QString, double>> centri; // above 0, largest first
        double totale = 0;                        // T: their sum
        double daClassificare = 0;                // u: the open items' spend
        QList<Segmento> segmenti;
        int altri = 0; // centres after the first kPrimi
        double sommaAltri = 0;
        bool visibile() const { return !centri.isEmpty() || daClassificare > 0; }
    };

    // ---- what the screen shows (for tests) --------------------------------
    bool caricamento() const { return m_caricamento; }
    bool occupato() const { return m_occupato; }
    int anno() const { return m_anno; }
    const QList<VoceDaClassificare> &voci() const { return m_voci; }
    const QList<CentroCosto> &centri() const { return m_centri; }
    QList<VoceDaClassificare> _mostrate() const;
    QString _nome(const std::optional<QString> &id) const;
    // The proposal of an open item as computed at the last load.
    std::optional<PropostaCentro> proposta(const VoceDaClassificare &voce) const;
    int righeDisegnate() const { return m_disegnate; }

    void setAnno(int anno);
    void setSoloDaClassificare(bool solo);

    QCoro::Task<void> _carica(bool conAttesa = true);
    QCoro::Task<void> _assegna(VoceDaClassificare voce, QString centroId);
    QCoro::Task<void> _riempi();
    QCoro::Task<void> _nuovoCentro();
    QCoro::Task<void> _apriFornitori();

private:
    VT_TESTABLE(CentriRegoleTest);
    VT_TESTABLE(CentriSchermoTest);
    // A segment's weight: amount / total × 1000, held between 1 and 1000.
    static int _peso(double importo, double totale);
    // "<p>%" rounded, "<1%" below 1, "0%" without a total.
    static QString _percento(double importo, double totale);
    // "altro" is neutral grey; the others take one of 8 colours by position.
    static QColor _coloreCentro(const QString &id, int posizione);
    static Composizione _composizioneDi(const QList<VoceDaClassificare> &voci);
    // The years offered: this one, the one before and the chosen one, once each, highest first.
    static QList<int> _anniScelta(int corrente, int scelto);
    int _daFare() const;
    bool soloDaClassificare() const { return m_soloDaClassificare; }
    void _tornaA(int offset);
    void _avviso(const QString &testo, std::function<void()> riprova = {});
    void _ridisegna(int almeno = 0);
    void _aggiornaFascia();
    QCoro::Task<void> _creaCentro(QString nome, QStringList parole);
    void _aggiornaTestata();
    void _mostraAltre();
    QWidget *_fasciaDaFare();
    QWidget *_composizione(const Composizione &c);
    QWidget *_rigaCentro(const QString &id, double importo, double totale, int posizione);
    QWidget *_rigaResto(int n, double somma, double totale);
    QWidget *_strisciaDaClassificare(double importo);
    QWidget *_elenco(int mostrate);
    QWidget *_riga(const VoceDaClassificare &voce);
    QWidget *_pillolaCentro(const VoceDaClassificare &voce, const std::optional<PropostaCentro> &proposta,
                            const QColor &colore);

    bool m_caricamento = true;
    bool m_occupato = false;
    bool m_soloDaClassificare = false;
    QList<CentroCosto> m_centri;
    QList<VoceDaClassificare> m_voci;
    QHash<QString, PropostaCentro> m_proposte;
    int m_anno;
    // Each load takes the next number; only the newest one is shown.
    quint64 m_caricamenti = 0;

    QList<VoceDaClassificare> m_coda; // rows still to draw, in order
    int m_disegnate = 0;
    QVBoxLayout *m_righe = nullptr;

    QWidget *m_sceltaAnno = nullptr;
    VtBottoneTenue *m_nuovoCentro = nullptr;
    QVBoxLayout *m_fascia = nullptr;
    QWidget *m_attesa = nullptr;
    QScrollArea *m_scorri = nullptr;
    QVBoxLayout *m_lista = nullptr;
};

// The remembered suppliers: each with its centre, to change or forget.
// changed() says whether anything was stored while it was open.
class VT_APP_EXPORT DialogoFornitori : public VtDialog {
    Q_OBJECT
public:
    DialogoFornitori(QWidget *contesto, QMap<QString, QString> mappa, QMap<QString, QString> nomi,
                     QList<CentroCosto> centri);

    bool cambiato() const { return m_cambiato; }
    const QMap<QString, QString> &mappa() const { return m_mappa; }

    QCoro::Task<void> _cambia(QString chiave, QString centroId);
    QCoro::Task<void> _dimentica(QString chiave);

private:
    VT_TESTABLE(CentriRegoleTest);
    // The stored display name, else the key made readable.
    static QString _nomeFornitore(const QString &chiave, const QMap<QString, QString> &nomi);
    void _ridisegna();
    void _errore(const QString &testo, std::function<void()> riprova);

    QMap<QString, QString> m_mappa;
    QMap<QString, QString> m_nomi;
    QList<CentroCosto> m_centri;
    bool m_cambiato = false;
    QVBoxLayout *m_righe = nullptr;
    QWidget *m_erroreBox = nullptr;
};
