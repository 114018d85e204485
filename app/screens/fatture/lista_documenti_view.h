#pragma once
// One page that lists invoices (receivables or payables) from a live stream
// chosen by whoever opens it, with a search field and, on wide windows, the
// chosen invoice's detail beside the list. The shell shows it for the issued
// and received invoices and the credit notes; the invoices hub pushes the
// credit notes. Rows are built as the list scrolls. A list can also be read
// a page at a time, in the order it shows: then more is read as the list
// scrolls past its end, and a search reads the whole list. A stream that
// fails is said on the page, with a way to try again: never an empty or
// stale list.
#include "app_export.h"

#include "models/scadenza_fattura.h"
#include "services/cruscotto/dashboard_figure_fonti.h"

#include "platform/stream.h"
#include "platform/testable.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>

class AdaptiveTwoPane;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;
class VtSchedaTocco;

class VT_APP_EXPORT ListaDocumentiView : public QWidget {
    Q_OBJECT
public:
    // Rows built at first and at each step of scrolling towards the end.
    static constexpr int kRighePerVolta = 40;
    // Rows a list read a page at a time asks for first; each step past the
    // end asks for as many again as it has.
    static constexpr int kPrimeRighe = 100;

    // The first `quante` rows, newest invoice date first, and whether more
    // may follow.
    using Pagine = std::function<Stream<DashboardFonti::PaginaCrediti>(int quante)>;

    // intestazione (may be null, then owned by the page) stands in place of
    // the empty state while the list is empty and no search text is typed.
    ListaDocumentiView(QString titolo, QString sottotitolo, Stream<QList<ScadenzaFattura>> stream,
                       std::function<void()> onAzione, QString etichettaAzione, QString iconaAzione, QString testoVuoto,
                       QWidget *intestazione = nullptr, QWidget *parent = nullptr);
    // Read by pages; a search reads intera, the whole list.
    ListaDocumentiView(QString titolo, QString sottotitolo, Pagine pagine, Stream<QList<ScadenzaFattura>> intera,
                       std::function<void()> onAzione, QString etichettaAzione, QString iconaAzione, QString testoVuoto,
                       QWidget *intestazione = nullptr, QWidget *parent = nullptr);

    // ---- rules, callable without a window ---------------------------------
    // Newest invoice day first, the higher number first within a day; with
    // a search text (trimmed), the records whose counterpart or number
    // holds it, letter case ignored.
    static QList<ScadenzaFattura> _ordinaEFiltra(QList<ScadenzaFattura> lista, const QString &ricerca);
    // The same as places in the list: a long archive is not copied.
    static QList<qsizetype> _ordine(const QList<ScadenzaFattura> &lista, const QString &ricerca);
    // A record whose document type begins with "TD04".
    static bool _notaCredito(const ScadenzaFattura &s);
    // Nessun risultato per "<text>".
    static QString _titoloNessunRisultato(const QString &ricerca);

    // ---- what the page shows now ------------------------------------------
    QString titolo() const { return m_titolo; }
    QString ricerca() const { return m_ricerca; }
    // The records listed (sorted and filtered); empty before the first list.
    QList<ScadenzaFattura> mostrati() const;
    int righeCostruite() const { return m_costruite; }
    // Rows asked of the pages now (none: the whole list is read).
    std::optional<int> righeChieste() const;
    std::optional<ScadenzaFattura> scelto() const { return m_scelto; }
    std::optional<QString> errore() const { return m_errore; }
    bool duePannelli() const;
    void setRicerca(const QString &testo);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // "N. 12/2024 · 05/03/2024", "N. — · 05/03/2024" without a number.
    static QString _sottotitoloRiga(const ScadenzaFattura &s);
    // The amount with two decimals; a credit note as "−" and its absolute value.
    static QString _importoRiga(const ScadenzaFattura &s);
    VT_TESTABLE(ListeTest);
    // "Incassata" / "Pagata" for a settled record, none otherwise.
    static std::optional<QString> _pillola(const ScadenzaFattura &s);
    // Listens to what the list needs now: the pages, or the whole list for
    // a search or a page-less list. tieni keeps the rows drawn until the
    // answer comes.
    void _ascolta(bool tieni = false);
    void _ricevi(QList<ScadenzaFattura> lista);
    bool _intera() const { return !m_pagine || !m_ricerca.isEmpty(); }
    void _ridisegna();
    void _altreRighe();
    QWidget *_card(const ScadenzaFattura &s, bool due);
    void _tocca(const ScadenzaFattura &s);
    QCoro::Task<void> _apriDettaglio(ScadenzaFattura s);

    QString m_titolo;
    Stream<QList<ScadenzaFattura>> m_stream;
    Pagine m_pagine;
    int m_quante = kPrimeRighe;
    bool m_altre = false;        // the last page was full
    bool m_suIntera = false;     // listening to the whole list
    bool m_chiesteAltre = false; // a longer page is on its way
    QString m_testoVuoto;
    QWidget *m_intestazione = nullptr;

    QString m_ricerca;
    std::optional<ScadenzaFattura> m_scelto;
    std::optional<QList<ScadenzaFattura>> m_ultima;
    std::optional<QString> m_errore;
    QList<ScadenzaFattura> m_base; // the list drawn (shared with the stream's)
    QList<qsizetype> m_mostrati;   // its records listed, as places in it
    int m_costruite = 0;
    bool m_ridisegnoInAttesa = false;
    StreamSubscription m_ascolto;

    QLineEdit *m_cerca = nullptr;
    QScrollArea *m_area = nullptr;
    QWidget *m_boxIntestazione = nullptr;
    QWidget *m_contenitoreRighe = nullptr;
    QVBoxLayout *m_lista = nullptr;
    AdaptiveTwoPane *m_pannelli = nullptr;
    QHash<QString, QPointer<VtSchedaTocco>> m_righe;
};
