/*
 * A page that lists invoice records from a stream, searchable and sorted, and opens the one tapped
 * either beside the list or as a new page. Records arrive through _ascolta, which listens either
 * to the whole list or to a page of the first m_quante rows; _ricevi stores them and queues a
 * redraw. _ridisegna then takes a snapshot, has _ordine filter and sort it into indices, and
 * builds row widgets in steps through _altreRighe, which scrolling calls again and which asks for
 * a longer page once the rows run out. A tap goes through _tocca to _apriDettaglio, a coroutine
 * that fetches the full record and must check again what is on screen once it resumes.
 */
#include "screens/fatture/lista_documenti_view.h"
#include "utils/data_italiana.h"

#include "screens/fatture/fattura_da_lista.h"
#include "screens/schermate.h"
#include "services/fatture/crediti_aperti.h"
#include "theme/vantoro_theme.h"
#include "utils/istanti_locali.h"
#include "widgets/errore_caricamento.h"
#include "widgets/etichetta_elisa.h"
#include "widgets/foldable.h"
#include "widgets/glass.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_lista.h"
#include "widgets/vt_navigator.h"
#include "widgets/vt_page.h"
#include "widgets/vt_scheda.h"
#include "widgets/vt_ui.h"

#include "platform/error.h"
#include "platform/spawn.h"
#include "utils/log_categorie.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// The round icon at the start of a row.
class DiscoListaDocumenti : public QWidget {
public:
    // The icon is drawn in the full colour, while the same colour is kept for the faint disc
    // behind it.
    DiscoListaDocumenti(const QString &icona, const QColor &colore) : m_icona(vtIcon(icona, colore)), m_colore(colore)
    {
        setFixedSize(40, 40);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(VtColors::alpha(m_colore, 0.16));
        p.drawEllipse(rect());
        // Ten pixels off each side of the 40 pixel disc leave a centred 20 by 20 icon.
        m_icona.paint(&p, rect().adjusted(10, 10, -10, -10));
    }

private:
    QIcon m_icona;
    QColor m_colore;
};

} // namespace

// ---- rules -------------------------------------------------------------------

QList<ScadenzaFattura> ListaDocumentiView::_ordinaEFiltra(QList<ScadenzaFattura> lista, const QString &ricerca)
{
    // The positions from _ordine refer to lista, which must stay unchanged until the loop ends.
    QList<ScadenzaFattura> out;
    for (const qsizetype i : _ordine(lista, ricerca))
        out << lista.at(i);
    return out;
}

// Returns positions in lista rather than records, so sorting moves small keys and not whole
// invoices. An empty search keeps every record; otherwise the text must occur, ignoring case, in
// the counterparty or in the number, and a missing number counts as empty text.
QList<qsizetype> ListaDocumentiView::_ordine(const QList<ScadenzaFattura> &lista, const QString &ricerca)
{
    const QString q = ricerca.trimmed().toLower();
    // Newest day first, the higher number first within a day, then the
    // instant (the order of the list read a page at a time). Keys read
    // once per record: a long archive would read them again at every
    // comparison.
    struct Posto {
        qint64 giorno;
        qint64 numero;
        qint64 istante;
        qsizetype indice;
    };
    std::vector<Posto> posti;
    posti.reserve(size_t(lista.size()));
    IstantiLocali istanti;
    for (qsizetype i = 0; i < lista.size(); ++i) {
        const ScadenzaFattura &s = lista.at(i);
        if (q.isEmpty() || s.controparte.toLower().contains(q) || s.numero.value_or(QString()).toLower().contains(q))
            posti.push_back({ore_locali::giorno(s.data).toJulianDay(),
                             crediti_aperti::progressivo(s.numero.value_or(QString())), istanti.ms(s.data), i});
    }
    // The comparison with > puts the greatest keys first: (day 10, number 3), (day 10, number 12),
    // (day 9, number 20) come out as positions 1, 0, 2. The sort is stable, so records equal in
    // all three keys keep the order of the stream and do not swap places between redraws.
    std::stable_sort(posti.begin(), posti.end(), [](const Posto &a, const Posto &b) {
        return std::tie(a.giorno, a.numero, a.istante) > std::tie(b.giorno, b.numero, b.istante);
    });
    QList<qsizetype> out;
    out.reserve(qsizetype(posti.size()));
    for (const Posto &p : posti)
        out << p.indice;
    return out;
}

// The indices in m_mostrati are valid only for m_base, so the two must always be replaced
// together, as _ridisegna does.
QList<ScadenzaFattura> ListaDocumentiView::mostrati() const
{
    QList<ScadenzaFattura> out;
    out.reserve(m_mostrati.size());
    for (const qsizetype i : m_mostrati)
        out << m_base.at(i);
    return out;
}

bool ListaDocumentiView::_notaCredito(const ScadenzaFattura &s)
{
    // Only the start is compared, so a type that carries a description after the code still counts
    // as a credit note.
    return s.tipoDocumento.startsWith(QLatin1String("TD04"));
}

QString ListaDocumentiView::_sottotitoloRiga(const ScadenzaFattura &s)
{
    const QString numero = s.numero.value_or(QString());
    return QStringLiteral("N. ") + (numero.isEmpty() ? QStringLiteral("—") : numero) + QStringLiteral(" · ") +
           DataItaliana::testo(s.data.date());
}

QString ListaDocumentiView::_importoRiga(const ScadenzaFattura &s)
{
    // The sign is written here and the amount made absolute, so a credit note stored as 50 or as
    // -50 shows one single minus either way.
    if (_notaCredito(s))
        return QString(QChar(0x2212)) + euro2(std::abs(s.importo));
    return euro2(s.importo);
}

// Empty for an invoice not yet settled, and _card then adds no pill. The wording follows the side:
// money collected on issued invoices, money paid on those of any other source.
std::optional<QString> ListaDocumentiView::_pillola(const ScadenzaFattura &s)
{
    if (!s.saldata())
        return std::nullopt;
    return s.fonte == FonteScadenza::emessa ? QStringLiteral("Incassata") : QStringLiteral("Pagata");
}

QString ListaDocumentiView::_titoloNessunRisultato(const QString &ricerca)
{
    return QStringLiteral("Nessun risultato per \"") + ricerca.trimmed() + QLatin1Char('"');
}

// ---- the page ----------------------------------------------------------------

ListaDocumentiView::ListaDocumentiView(QString titolo, QString sottotitolo, Stream<QList<ScadenzaFattura>> stream,
                                       std::function<void()> onAzione, QString etichettaAzione, QString iconaAzione,
                                       QString testoVuoto, QWidget *intestazione, QWidget *parent)
    : ListaDocumentiView(std::move(titolo), std::move(sottotitolo), Pagine(), std::move(stream), std::move(onAzione),
                         std::move(etichettaAzione), std::move(iconaAzione), std::move(testoVuoto), intestazione,
                         parent)
{
}

// The other constructor delegates here with an empty pagine, which the search handler tests before
// it considers changing source. The widgets are built before the first redraw and the first
// listening, since both rely on them.
ListaDocumentiView::ListaDocumentiView(QString titolo, QString sottotitolo, Pagine pagine,
                                       Stream<QList<ScadenzaFattura>> intera, std::function<void()> onAzione,
                                       QString etichettaAzione, QString iconaAzione, QString testoVuoto,
                                       QWidget *intestazione, QWidget *parent)
    : QWidget(parent), m_titolo(std::move(titolo)), m_stream(std::move(intera)), m_pagine(std::move(pagine)),
      m_testoVuoto(std::move(testoVuoto)), m_intestazione(intestazione)
{
    setObjectName(QStringLiteral("listaDocumentiView"));
    setProperty("schermata", QStringLiteral("ListaDocumentiView"));

    auto *azione = new LiquidGlassButton(std::move(onAzione), vtIcon(iconaAzione), etichettaAzione);
    azione->setObjectName(QStringLiteral("listaDocumentiAzione"));
    auto *testata = new VtTestataPagina(m_titolo, sottotitolo, {azione});
    testata->setObjectName(QStringLiteral("listaDocumentiTestata"));

    // The list pane: search, then the list.
    auto *elenco = new QWidget;
    elenco->setObjectName(QStringLiteral("listaDocumentiElenco"));
    auto *el = new QVBoxLayout(elenco);
    el->setContentsMargins(0, 0, 0, 0);
    el->setSpacing(12);
    m_cerca = new QLineEdit(elenco);
    m_cerca->setObjectName(QStringLiteral("listaDocumentiCerca"));
    m_cerca->setPlaceholderText(QStringLiteral("Cerca per cliente o numero…"));
    m_cerca->addAction(vtIcon(QStringLiteral("search"), VtColors::textMut()), QLineEdit::LeadingPosition);
    m_cerca->setClearButtonEnabled(true);
    m_cerca->setMaximumWidth(460);
    connect(m_cerca, &QLineEdit::textChanged, this, [this](const QString &t) {
        m_ricerca = t.trimmed();
        // A search needs every row; back from it, the pages drawn meanwhile
        // from the whole list stay until the first page comes.
        if (m_pagine && _intera() != m_suIntera && !m_errore)
            _ascolta(!_intera());
        // Needed even when the source stays the same: the filter is applied while drawing, on the
        // list already held.
        _ridisegna();
    });
    el->addWidget(m_cerca);

    auto *contenuto = new QWidget;
    contenuto->setObjectName(QStringLiteral("listaDocumentiContenuto"));
    auto *cl = new QVBoxLayout(contenuto);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(0);
    // The header is wrapped and hidden at first; _ridisegna shows it only when the list is empty
    // and no search is typed.
    if (m_intestazione) {
        m_intestazione->setParent(nullptr);
        m_boxIntestazione = new ReadableWidth(m_intestazione, 560);
        m_boxIntestazione->setObjectName(QStringLiteral("listaDocumentiIntestazione"));
        m_boxIntestazione->setVisible(false);
        cl->addWidget(m_boxIntestazione);
    }
    m_contenitoreRighe = new QWidget;
    m_lista = new QVBoxLayout(m_contenitoreRighe);
    m_lista->setContentsMargins(0, 0, 0, 0);
    m_lista->setSpacing(8);
    cl->addWidget(m_contenitoreRighe, 1);
    m_area = vtScorrevole(contenuto);
    m_area->setObjectName(QStringLiteral("listaDocumentiArea"));
    connect(m_area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
        // More rows are built 600 pixels before the end, so that scrolling does not run into a
        // gap: with a maximum of 2000 this starts at 1400.
        if (v >= m_area->verticalScrollBar()->maximum() - 600)
            _altreRighe();
    });
    connect(m_area->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int massimo) {
        // Rows that do not yet fill the view: more, while there are more.
        if (massimo <= 600)
            _altreRighe();
    });
    el->addWidget(m_area, 1);

    auto *segnaposto = vtEtichetta(QStringLiteral("Scegli un documento dall'elenco per vederlo qui."), vtFont(14),
                                   VtColors::textDim());
    segnaposto->setObjectName(QStringLiteral("listaDocumentiSegnaposto"));
    segnaposto->setAlignment(Qt::AlignCenter);
    segnaposto->setWordWrap(true);
    m_pannelli = new AdaptiveTwoPane(elenco, nullptr, segnaposto, 840);
    // The rows depend on the layout, the arrow being for one pane and the highlight for two, so
    // they are rebuilt when it changes.
    connect(m_pannelli, &AdaptiveTwoPane::layoutCambiato, this, [this] { _ridisegna(); });
    vtCorniceSchermata(this, testata, m_pannelli, false);

    // With no list yet this draws the waiting state, so the page is not blank until the stream
    // answers.
    _ridisegna();
    _ascolta();
}

bool ListaDocumentiView::duePannelli() const
{
    return m_pannelli->duePannelli();
}

// Goes through the search field, so its textChanged handler does the filtering and any change of
// source just as for typed text.
void ListaDocumentiView::setRicerca(const QString &testo)
{
    m_cerca->setText(testo);
}

// Empty while listening to the whole list, where no row limit applies.
std::optional<int> ListaDocumentiView::righeChieste() const
{
    if (m_suIntera)
        return std::nullopt;
    return m_quante;
}

// Starts listening afresh, dropping the previous subscription and any error. With tieni the last
// list stays on screen until the new one arrives; without it the next redraw shows the waiting
// state.
void ListaDocumentiView::_ascolta(bool tieni)
{
    m_ascolto.cancel();
    m_errore.reset();
    if (!tieni)
        m_ultima.reset();
    m_chiesteAltre = false;
    // Records which source this subscription uses, so the search handler can tell when _intera()
    // no longer agrees with it and a change is due.
    m_suIntera = _intera();
    const auto errore = [this](std::exception_ptr e) {
        m_errore = userErrorText(e);
        _ridisegna();
    };
    const auto fine = [this] {
        // Ended without a list: an empty one rather than a spinner forever.
        if (!m_ultima && !m_errore) {
            m_ultima = QList<ScadenzaFattura>();
            _ridisegna();
        }
    };
    if (m_suIntera) {
        m_ascolto = m_stream.listen(
            this, [this](QList<ScadenzaFattura> lista) { _ricevi(std::move(lista)); }, errore, fine);
        return;
    }
    // A page holds all the rows from the first up to m_quante, not just the added ones, so _ricevi
    // can replace the old list instead of appending to it.
    m_ascolto = m_pagine(m_quante).listen(
        this,
        [this](DashboardFonti::PaginaCrediti pagina) {
            m_altre = pagina.altre;
            // The answer is here, so _altreRighe may ask for a still longer page.
            m_chiesteAltre = false;
            _ricevi(std::move(pagina.righe));
        },
        errore, fine);
}

void ListaDocumentiView::_ricevi(QList<ScadenzaFattura> lista)
{
    // After an error the page keeps saying so: a later list may lack the
    // part that failed.
    if (m_errore)
        return;
    m_ultima = std::move(lista);
    // The two sources of the receivables answer one right after the other:
    // one redraw for both.
    if (m_ridisegnoInAttesa)
        return;
    // The redraw is queued, so a second list that arrives before it runs only replaces m_ultima.
    // The flag is cleared before drawing, so a list that comes later queues its own redraw.
    m_ridisegnoInAttesa = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_ridisegnoInAttesa = false;
            _ridisegna();
        },
        Qt::QueuedConnection);
}

// Rebuilds the whole list area from the current state, in this order of precedence: error,
// waiting, nothing to show, rows. The scroll position and the count of built rows are read first,
// because clearing the list loses both.
void ListaDocumentiView::_ridisegna()
{
    const int scorrimento = m_area->verticalScrollBar()->value();
    const int primaCostruite = m_costruite;
    vtSvuotaLista(m_lista);
    m_righe.clear();
    m_costruite = 0;
    m_mostrati.clear();
    m_base.clear();
    if (m_boxIntestazione)
        m_boxIntestazione->setVisible(false);

    if (m_errore) {
        // The retry may be pressed when the page is already gone, so it holds a guarded pointer.
        // _ascolta must come before _ridisegna: it clears the error, which would otherwise be
        // drawn again.
        QPointer<ListaDocumentiView> self(this);
        auto *errore = new ErroreCaricamento(
            QStringLiteral("Non riesco a leggere l'elenco"),
            QStringLiteral("Controlla la connessione e riprova: i documenti salvati non sono stati toccati."),
            *m_errore, [self] {
                if (!self)
                    return;
                self->_ascolta();
                self->_ridisegna();
            });
        errore->setObjectName(QStringLiteral("listaDocumentiErrore"));
        m_lista->addWidget(errore);
        m_lista->addStretch(1);
        return;
    }
    if (!m_ultima) {
        vtListaInAttesa(m_lista, QStringLiteral("listaDocumentiAttesa"));
        return;
    }
    // A snapshot of its own: m_ultima can be replaced while a redraw is still queued, and
    // _altreRighe, called by scrolling in between, must find the list that the indices in
    // m_mostrati were made for.
    m_base = *m_ultima;
    m_mostrati = _ordine(m_base, m_ricerca);
    if (m_mostrati.isEmpty()) {
        // The header stands in for the empty text only when no search is typed; a search without
        // results gets its own message.
        if (m_ricerca.isEmpty() && m_boxIntestazione) {
            m_boxIntestazione->setVisible(true);
            m_lista->addStretch(1);
            return;
        }
        auto *vuoto = m_ricerca.isEmpty()
                          ? new VtVuoto(vtIcon(QStringLiteral("folder")), m_testoVuoto)
                          : new VtVuoto(vtIcon(QStringLiteral("search_off")), _titoloNessunRisultato(m_ricerca),
                                        QStringLiteral("Cerca per nome del cliente o per numero del documento."));
        vuoto->setObjectName(QStringLiteral("listaDocumentiVuoto"));
        m_lista->addWidget(vuoto);
        m_lista->addStretch(1);
        return;
    }
    // The stretch goes in first because _altreRighe inserts each row just before the last item of
    // the layout.
    m_lista->addStretch(1);
    // As many rows as before (the view keeps its place), at least one step.
    const int quante = std::max(kRighePerVolta, primaCostruite);
    // The second condition stops the loop when the rows run out; past that point _altreRighe
    // builds nothing and turns to asking for a longer page.
    while (m_costruite < quante && m_costruite < m_mostrati.size())
        _altreRighe();
    // Postponed to the next turn of the event loop, when the new rows have had a chance to be laid
    // out; set at once, the value would be clamped to the range of the emptied list. The check on
    // the end is made by hand because a scroll bar emits no valueChanged when its value stays the
    // same.
    QTimer::singleShot(0, this, [this, scorrimento] {
        QScrollBar *barra = m_area->verticalScrollBar();
        barra->setValue(scorrimento);
        // Still at the end (a longer page came while it was reached): on.
        if (barra->value() >= barra->maximum() - 600)
            _altreRighe();
    });
}

// Builds the next step of rows from the snapshot, or, when all are built, asks the source for a
// longer page. Calling it too often is harmless: it does nothing when there is no more to read or
// a request is already pending.
void ListaDocumentiView::_altreRighe()
{
    if (m_costruite >= m_mostrati.size()) {
        // Every row of the page drawn: a longer page, while there is more.
        if (!m_suIntera && m_altre && !m_chiesteAltre && !m_errore && m_ultima) {
            // The request at least doubles each time, for example from 200 rows to 400 and then
            // 800 when kPrimeRighe is not above 200, so a long archive is reached in few readings
            // even though each one starts from the first row.
            m_quante += std::max(kPrimeRighe, m_quante);
            _ascolta(true);
            // Set after _ascolta, which clears it. Until the page arrives, further scrolling then
            // does not restart the same request.
            m_chiesteAltre = true;
        }
        return;
    }
    const bool due = duePannelli();
    const int fine = std::min<int>(int(m_mostrati.size()), m_costruite + kRighePerVolta);
    // Before the closing stretch.
    for (int i = m_costruite; i < fine; ++i)
        m_lista->insertWidget(m_lista->count() - 1, _card(m_base.at(m_mostrati[i]), due));
    m_costruite = fine;
}

// Builds one row and registers it in m_righe under the record's id, where _tocca finds it to move
// the highlight without a redraw. The tap handler holds its own copy of the record, so it does not
// depend on m_base, which the next redraw replaces.
QWidget *ListaDocumentiView::_card(const ScadenzaFattura &s, bool due)
{
    auto *contenuto = new QWidget;
    auto *l = new QHBoxLayout(contenuto);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);
    const bool nc = _notaCredito(s);
    l->addWidget(nc ? new DiscoListaDocumenti(QStringLiteral("assignment_return"), VtColors::error())
                    : new DiscoListaDocumenti(QStringLiteral("receipt"), VtColors::primary()),
                 0, Qt::AlignVCenter);

    auto *testi = new QVBoxLayout;
    testi->setSpacing(2);
    auto *nome =
        new EtichettaElisa(s.controparte.isEmpty() ? QStringLiteral("—") : s.controparte, vtFont(14.5, 700), Qt::white);
    nome->setObjectName(QStringLiteral("rigaControparte"));
    testi->addWidget(nome);
    auto *sotto = new EtichettaElisa(_sottotitoloRiga(s), vtFont(12.5), VtColors::textDim());
    sotto->setObjectName(QStringLiteral("rigaNumeroData"));
    testi->addWidget(sotto);
    l->addLayout(testi, 1);

    if (const auto pillola = _pillola(s)) {
        auto *p = new VtPillola(*pillola, VtColors::accent(), vtIcon(QStringLiteral("check"), VtColors::accent()));
        p->setObjectName(QStringLiteral("rigaSaldata"));
        l->addWidget(p, 0, Qt::AlignVCenter);
    }
    auto *importo = vtEtichetta(_importoRiga(s), vtFont(14.5, 700), nc ? VtColors::error() : Qt::white);
    importo->setObjectName(QStringLiteral("rigaImporto"));
    l->addWidget(importo, 0, Qt::AlignVCenter);
    if (!due) {
        auto *freccia = new QLabel;
        freccia->setPixmap(vtIcon(QStringLiteral("chevron_right"), VtColors::textMut()).pixmap(22, 22));
        l->addWidget(freccia, 0, Qt::AlignVCenter);
    }

    // Compared by id, so the highlight survives a redraw from a newer list and also reaches a
    // chosen row that is built only later by scrolling.
    const bool scelto = due && m_scelto && m_scelto->id == s.id;
    auto *riga =
        new VtSchedaTocco(contenuto, QMargins(14, 10, 12, 10),
                          scelto ? std::optional<QColor>(VtColors::alpha(VtColors::primary(), 0.20)) : std::nullopt,
                          [this, s] { _tocca(s); });
    riga->setObjectName(scelto ? QStringLiteral("listaDocumentiRigaScelta") : QStringLiteral("listaDocumentiRiga"));
    riga->setProperty("documentoId", s.id);
    riga->setCursor(Qt::PointingHandCursor);
    m_righe.insert(s.id, riga);
    return riga;
}

// With one pane each tap opens the detail and m_scelto is left alone. With two panes the tap moves
// the highlight first and then loads the detail; a tap on the row already chosen is ignored.
void ListaDocumentiView::_tocca(const ScadenzaFattura &s)
{
    if (!duePannelli()) {
        spawn(_apriDettaglio(s), lcFatture(), QStringLiteral("[lista]"));
        return;
    }
    if (m_scelto && m_scelto->id == s.id)
        return;
    // Read before m_scelto is overwritten, since the old row must lose its highlight. An id with
    // no row built, or the empty one when nothing was chosen, finds no widget and is skipped.
    const QString prima = m_scelto ? m_scelto->id : QString();
    // Held as tapped: later lists do not replace it.
    m_scelto = s;
    if (auto riga = m_righe.value(prima)) {
        riga->setTint(std::nullopt);
        riga->setObjectName(QStringLiteral("listaDocumentiRiga"));
    }
    if (auto riga = m_righe.value(s.id)) {
        riga->setTint(VtColors::alpha(VtColors::primary(), 0.20));
        riga->setObjectName(QStringLiteral("listaDocumentiRigaScelta"));
    }
    spawn(_apriDettaglio(s), lcFatture(), QStringLiteral("[lista]"));
}

// Takes the record by value because the coroutine outlives the call that started it, and a
// reference could dangle after the wait.
QCoro::Task<void> ListaDocumentiView::_apriDettaglio(ScadenzaFattura s)
{
    QPointer<ListaDocumentiView> self(this);
    const std::optional<ScadenzaFattura> completa = co_await fatturaCompleta(self.data(), s);
    // The page may have been destroyed during the wait, so self is tested before any member is
    // touched. Without a complete record nothing is opened.
    if (!self || !completa)
        co_return;
    // The layout is asked again here, not carried over from the tap: the window may have been
    // resized during the wait, and the detail must go where there is room now.
    if (duePannelli()) {
        // Another invoice tapped meanwhile: its own detail comes.
        if (!m_scelto || m_scelto->id != s.id)
            co_return;
        QWidget *dettaglio = Schermate::fatturaDettaglio(completa->toDettaglioMap(), true);
        dettaglio->setProperty("documentoId", s.id);
        m_pannelli->setDetail(dettaglio);
        co_return;
    }
    // Outside a navigator there is nowhere to push the page, and the tap ends here.
    VtNavigator *nav = VtNavigator::of(this);
    if (!nav)
        co_return;
    co_await nav->push(Schermate::fatturaDettaglio(completa->toDettaglioMap(), false));
}

void ListaDocumentiView::paintEvent(QPaintEvent *)
{
    // Pushed from the hub it stands alone on the navigator.
    vtSfondoPagina(this);
}
