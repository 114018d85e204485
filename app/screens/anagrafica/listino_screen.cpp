/*
 * Shows the price list with a search field, either to manage the products or to choose one and
 * hand it back. The service's stream fills m_prodotti, and _ridisegna rebuilds the rows from it,
 * the query and the selected id whenever one of them changes. A tap goes through _tocca, which
 * returns the product, opens its form in the right pane or opens it with _modifica. Saving,
 * deleting and importing do not touch m_prodotti themselves: the rows change when the stream
 * delivers a new list. The coroutines hold a QPointer to the screen, which can be destroyed while
 * they wait.
 */
#include "screens/anagrafica/listino_screen.h"

#include "screens/anagrafica/elenco_anagrafica.h"
#include "screens/anagrafica/form_prodotto.h"
#include "services/anagrafica/listino_service.h"
#include "theme/vantoro_theme.h"
#include "utils/numero_italiano.h"
#include "widgets/foldable.h"
#include "widgets/glass.h"
#include "widgets/schermo_pieno.h"
#include "widgets/vt_dialog.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_fab.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_lista.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_navigator.h"
#include "widgets/vt_page.h"
#include "widgets/vt_scheda.h"
#include "widgets/vt_sheet.h"
#include "widgets/vt_spinner.h"
#include "widgets/vt_ui.h"

#include "error.h"
#include "spawn.h"
#include "utils/log_categorie.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The product code in a small pink chip.
QLabel *chipCodice(const QString &codice)
{
    auto *l = vtEtichetta(codice, vtFont(11, 700), VtColors::primary());
    l->setObjectName(QStringLiteral("prodottoCodice"));
    l->setStyleSheet(QStringLiteral("QLabel { background-color: %1; border-radius: 6px; padding: 2px 7px; }")
                         .arg(VtColors::css(VtColors::alpha(VtColors::primary(), 0.16))));
    // A fixed size keeps the chip as large as its text instead of letting the row's layout stretch
    // it.
    l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return l;
}

// The description on at most two lines, cut with "…" after them.
class DueRighe : public QLabel {
public:
    explicit DueRighe(const QString &testo) : m_testo(testo)
    {
        setFont(vtFont(14.5, 700));
        vtColoreTesto(this, Qt::white);
        // Without this QLabel would guess the format, and a description containing tags could be
        // shown as rich text.
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        // The text's own width is ignored, so a long description cannot widen the row; the layout
        // sets the width and resizeEvent fits the text to it.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setToolTip(vtSuggerimentoPiano(testo));
        // Two lines are reserved even for a short text, so rows keep an even height and changing
        // the text during a resize does not change the label's height.
        setFixedHeight(QFontMetrics(font()).lineSpacing() * 2 + 2);
        setText(testo);
    }

protected:
    // Starts from m_testo at each new width, not from the displayed text, which may already be
    // cut; widening the label therefore brings words back.
    void resizeEvent(QResizeEvent *e) override
    {
        QLabel::resizeEvent(e);
        const QFontMetrics fm(font());
        const int w = std::max(10, width());
        // Fits in two lines: show it as it is; else fill the first line and
        // cut the rest.
        const QRect r = fm.boundingRect(QRect(0, 0, w, 10000), Qt::TextWordWrap, m_testo);
        // The text was measured wrapped, in a rectangle too tall to limit it. With a line spacing
        // of 18 the limit is 37: two lines measure about 36 and are shown whole, three about 54
        // and are cut.
        if (r.height() <= fm.lineSpacing() * 2 + 1) {
            setText(m_testo);
            return;
        }
        QString primo;
        QString resto = m_testo;
        // The longest start of the text that fits on one line, cut at a blank.
        int taglio = 0;
        // Lengthens the start one character at a time and remembers the last blank that still
        // fits. For "Olio extra vergine" with room for "Olio extra v", taglio becomes 4, then 10,
        // and the loop stops at 13: the first line is "Olio extra". The size test comes first so
        // that at(i) never reads past the end.
        for (int i = 1; i <= m_testo.size(); ++i) {
            if (fm.horizontalAdvance(m_testo.left(i)) > w)
                break;
            if (i == m_testo.size() || m_testo.at(i).isSpace())
                taglio = i;
        }
        // No blank was found within the width, as with one long word, so the text is split in
        // half: 20 characters give 10 and 10. The minimum of 1 keeps the first line from being
        // empty.
        if (taglio == 0)
            taglio = std::max(1, int(m_testo.size() / 2));
        primo = m_testo.left(taglio);
        // Trimming drops the blank at the cut, which would otherwise indent the second line.
        resto = m_testo.mid(taglio).trimmed();
        setText(primo + QLatin1Char('\n') + fm.elidedText(resto, Qt::ElideRight, w));
    }

private:
    QString m_testo;
};

} // namespace

ListinoScreen::ListinoScreen(bool scelta, QWidget *parent) : QWidget(parent), m_scelta(scelta)
{
    setObjectName(QStringLiteral("listinoScreen"));
    setProperty("schermata", QStringLiteral("ListinoScreen"));
    // The page's actions sit in the heading every page shares; its back
    // arrow shows only when the screen was pushed (choosing a product).
    QList<QWidget *> azioni;
    // The import is offered only when managing the list, not when choosing a product.
    if (!scelta) {
        m_importa =
            anagraficaAzioneConAttesa(azioni, QStringLiteral("listinoImporta"), QStringLiteral("cloud_download"),
                                      QStringLiteral("Importa da Fatture in Cloud"), this, [this] {
                                          // Further taps are ignored while an import is running,
                                          // so two never overlap.
                                          if (!m_importInCorso)
                                              spawn(_importaDaFic(), lcAnagrafica(), QStringLiteral("[listino]"));
                                      });
    }
    auto *testata = new VtTestataPagina(scelta ? QStringLiteral("Scegli prodotto") : QStringLiteral("Listino prodotti"),
                                        QString(), azioni);
    testata->setObjectName(QStringLiteral("listinoTestata"));

    // The list pane: search field, then the list or its waiting / empty state.
    const ColonnaElenco colonna = anagraficaColonnaElenco(
        this, QStringLiteral("listino"), QStringLiteral("Cerca prodotto o codice"), nullptr, [this](QString query) {
            m_query = std::move(query);
            _ridisegna();
        });
    m_cerca = colonna.cerca;
    m_lista = colonna.lista;

    auto *segnaposto =
        vtTesto(QStringLiteral("Scegli un prodotto per modificarlo qui."), vtFont(14), VtColors::textDim());
    segnaposto->setObjectName(QStringLiteral("listinoSegnaposto"));
    segnaposto->setAlignment(Qt::AlignCenter);
    // The callback redraws the rows because their selected look depends on duePannelli(). The
    // panes must exist before any list is drawn, since duePannelli() reads them.
    m_pannelli = anagraficaPannelli(this, testata, colonna.elenco, segnaposto, scelta, [this] { _ridisegna(); });

    m_nuovo = new VtAzioneFlottante(
        this, vtIcon(QStringLiteral("add")), QStringLiteral("Nuovo"), QStringLiteral("Nuova voce di listino"),
        [this] { spawn(_modifica(std::nullopt), lcAnagrafica(), QStringLiteral("[listino]")); });
    m_nuovo->fab()->setObjectName(QStringLiteral("listinoNuovo"));

    // Drawn once before the stream answers: m_prodotti is still unset, which means waiting,
    // whereas an empty list means loaded with nothing in it.
    _ridisegna();
    ListinoService::instance().streamProdotti().listen(
        this,
        [this](QList<ProdottoListino> prodotti) {
            m_prodotti = std::move(prodotti);
            // A product deleted here or elsewhere leaves the right pane: its
            // form would write it back on save.
            if (m_selezionato) {
                const bool ancora = std::any_of(m_prodotti->cbegin(), m_prodotti->cend(),
                                                [this](const ProdottoListino &p) { return p.id == *m_selezionato; });
                if (!ancora) {
                    // Cleared before the redraw below, so no row is compared with an id that has
                    // left the list.
                    m_selezionato.reset();
                    m_pannelli->setDetail(nullptr);
                }
            }
            _ridisegna();
        },
        [this](std::exception_ptr) {
            m_prodotti = QList<ProdottoListino>();
            _ridisegna();
        },
        [this] {
            // A stream that ends without delivering anything must not leave the waiting state on
            // screen; a list already received is kept.
            if (!m_prodotti) {
                m_prodotti = QList<ProdottoListino>();
                _ridisegna();
            }
        });
}

QCoro::Task<std::optional<ProdottoListino>> ListinoScreen::scegli(QWidget *contesto)
{
    return anagraficaScegli<ProdottoListino, ListinoScreen>(contesto);
}

QList<ProdottoListino> ListinoScreen::_filtra(const QList<ProdottoListino> &prodotti, const QString &query)
{
    if (query.isEmpty())
        return prodotti;
    QList<ProdottoListino> out;
    // Only the product's side is lowered, so the query must arrive in lower case. Description and
    // code are searched as one text: "olio a12" finds a product described as "Olio" with code
    // "A12".
    for (const ProdottoListino &p : prodotti)
        if ((p.descrizione + QLatin1Char(' ') + p.codice).toLower().contains(query))
            out << p;
    return out;
}

QString ListinoScreen::_dettaglio(const ProdottoListino &p)
{
    // The rate as stored: 4.5 must not read as 5.
    return euro2(p.prezzoUnitario) + QStringLiteral(" · IVA ") + NumeroItaliano::perModifica(p.aliquota) +
           QLatin1Char('%');
}

bool ListinoScreen::duePannelli() const
{
    // When choosing there is always a single pane, whatever the width, so m_pannelli is not even
    // asked.
    return !m_scelta && m_pannelli->duePannelli();
}

QList<ProdottoListino> ListinoScreen::mostrati() const
{
    // Gives an empty list while still waiting too; a caller that must tell the two apart has to
    // look at m_prodotti, as _ridisegna does.
    return m_prodotti ? _filtra(*m_prodotti, m_query) : QList<ProdottoListino>();
}

void ListinoScreen::_ridisegna()
{
    // Each branch below fills the layout from scratch, so the old contents must go first.
    vtSvuotaLista(m_lista);
    if (!m_prodotti) {
        vtListaInAttesa(m_lista, QStringLiteral("listinoAttesa"));
        return;
    }
    const QList<ProdottoListino> lista = mostrati();
    if (lista.isEmpty()) {
        // An empty query means the price list itself has no products; otherwise the search simply
        // matched none.
        auto *v = m_query.isEmpty()
                      ? new VtVuoto(vtIcon(QStringLiteral("inventory_2")), QStringLiteral("Listino vuoto"),
                                    QStringLiteral("Aggiungi un prodotto con \"Nuovo\". Si riempie anche da solo: "
                                                   "quando emetti una fattura puoi salvare le righe qui."))
                      : new VtVuoto(vtIcon(QStringLiteral("search_off")), QStringLiteral("Nessun prodotto trovato"),
                                    QStringLiteral("Prova con una parte del nome o col codice."));
        v->setObjectName(QStringLiteral("listinoVuoto"));
        m_lista->addWidget(v);
        m_lista->addStretch(1);
        return;
    }
    // Asked once, so all the rows of one redraw agree on the layout.
    const bool due = duePannelli();
    for (const ProdottoListino &p : lista)
        m_lista->addWidget(_riga(p, due));
    // Room under the last row for the floating button.
    m_lista->addSpacing(100);
    // Takes the spare height, so a few rows stay at the top instead of spreading out.
    m_lista->addStretch(1);
}

QWidget *ListinoScreen::_riga(const ProdottoListino &p, bool due)
{
    auto *contenuto = new QWidget;
    auto *l = new QHBoxLayout(contenuto);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);
    // A product without a code gets no chip, which would otherwise show as an empty pink shape.
    if (!p.codice.isEmpty())
        l->addWidget(chipCodice(p.codice), 0, Qt::AlignVCenter);
    auto *testi = new QVBoxLayout;
    testi->setSpacing(3);
    auto *descrizione = new DueRighe(p.descrizione);
    descrizione->setObjectName(QStringLiteral("prodottoDescrizione"));
    testi->addWidget(descrizione);
    auto *dettaglio = vtEtichetta(_dettaglio(p), vtFont(12.5), VtColors::textDim());
    dettaglio->setObjectName(QStringLiteral("prodottoDettaglio"));
    testi->addWidget(dettaglio);
    // The texts take all the width left over; DueRighe ignores its own width and relies on this.
    l->addLayout(testi, 1);
    if (m_scelta) {
        l->addWidget(anagraficaFreccia(), 0, Qt::AlignVCenter);
    } else {
        auto *elimina = new QToolButton;
        elimina->setObjectName(QStringLiteral("prodottoElimina"));
        elimina->setIcon(vtIcon(QStringLiteral("delete"), VtColors::textDim()));
        elimina->setIconSize(QSize(22, 22));
        elimina->setToolTip(QStringLiteral("Elimina"));
        elimina->setAccessibleName(QStringLiteral("Elimina"));
        elimina->setCursor(Qt::PointingHandCursor);
        // The product is captured by value, because m_prodotti may be replaced by the stream while
        // the row is still there.
        connect(elimina, &QToolButton::clicked, this,
                [this, p] { spawn(_elimina(p), lcAnagrafica(), QStringLiteral("[listino]")); });
        l->addWidget(elimina, 0, Qt::AlignVCenter);
    }
    // With nothing selected the comparison is false for every id. In a single pane no row is
    // marked, though m_selezionato keeps its value.
    const bool scelto = due && m_selezionato == p.id;
    auto *riga = anagraficaRiga(contenuto, QMargins(14, 12, 10, 12), scelto, [this, p] { _tocca(p); });
    riga->setObjectName(scelto ? QStringLiteral("prodottoRigaScelta") : QStringLiteral("prodottoRiga"));
    riga->setProperty("prodottoId", p.id);
    return riga;
}

void ListinoScreen::_tocca(const ProdottoListino &p)
{
    // Choosing comes first: the tap ends the page with the product as its result and never opens a
    // form.
    if (m_scelta) {
        if (auto *nav = VtNavigator::of(this))
            nav->popPage(this, QVariant::fromValue(p));
        return;
    }
    if (duePannelli()) {
        _seleziona(p);
        return;
    }
    spawn(_modifica(p), lcAnagrafica(), QStringLiteral("[listino]"));
}

void ListinoScreen::_seleziona(const ProdottoListino &p)
{
    // Tapping the product already open does nothing, so texts typed but not yet saved are not lost
    // to a new form.
    if (m_selezionato == p.id)
        return;
    m_selezionato = p.id;
    // A new form from scratch for each product chosen.
    QPointer<ListinoScreen> self(this);
    // Passing a callback makes the form stay open after a save instead of closing a sheet. It only
    // shows the message; the rows are refreshed through the stream.
    auto *form = new FormProdotto(p, [self] {
        if (self)
            self->_msg(QStringLiteral("Prodotto salvato ✓"));
    });
    auto *scheda = new GlassCard(new VtScorrevoleSheet(form), QMargins(20, 18, 20, 18));
    auto *dettaglio = new QWidget;
    dettaglio->setObjectName(QStringLiteral("listinoDettaglio"));
    auto *dl = new QVBoxLayout(dettaglio);
    dl->setContentsMargins(8, 4, 16, 16);
    dl->addWidget(scheda);
    // The card grows no taller than its content and can shrink below it, with the form scrolling
    // inside; the stretch underneath takes the rest of the pane.
    scheda->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    dl->addStretch(1);
    m_pannelli->setDetail(dettaglio);
    // Moves the highlight from the previous row to the chosen one.
    _ridisegna();
}

QCoro::Task<void> ListinoScreen::_modifica(std::optional<ProdottoListino> p)
{
    QPointer<ListinoScreen> self(this);
    // No callback is passed, so the form closes its sheet with true after a save. An empty p opens
    // a blank form for a new product.
    const bool salvato = co_await anagraficaApriForm(this, new FormProdotto(std::move(p)));
    if (self && salvato)
        _msg(QStringLiteral("Prodotto salvato ✓"));
}

// Takes the product by value: the coroutine's own copy must outlast both waits, while the row that
// was tapped may be rebuilt in the meantime.
QCoro::Task<void> ListinoScreen::_elimina(ProdottoListino p)
{
    QPointer<ListinoScreen> self(this);
    const bool ok = co_await vtConferma(this, QStringLiteral("Eliminare il prodotto?"), p.descrizione,
                                        QStringLiteral("Elimina"), true);
    if (!self || !ok)
        co_return;
    try {
        co_await ListinoService::instance().elimina(p.id);
    } catch (const std::exception &e) {
        if (self)
            self->_msg(QStringLiteral("Eliminazione non riuscita: ") + userErrorText(e));
        co_return;
    }
    // Only the message is given here. The row goes when the stream delivers the shorter list, and
    // the listener in the constructor then also empties the right pane if it showed this product.
    if (self)
        _msg(QStringLiteral("Prodotto eliminato."));
}

QCoro::Task<void> ListinoScreen::_importaDaFic()
{
    QPointer<ListinoScreen> self(this);
    // Set before the first wait, so the button's check already sees it on the next tap.
    m_importInCorso = true;
    anagraficaMostraAttesa(m_importa, true);
    // Success and failure both end up as a text here, so the steps after the wait are shared and
    // the button is released in either case.
    QString messaggio;
    try {
        const int n = co_await ListinoService::instance().importaDaFic();
        messaggio = anagraficaEsitoImport(n, QStringLiteral("Nessun prodotto da importare."),
                                          QStringLiteral("prodotti importati"));
    } catch (const std::exception &e) {
        messaggio = anagraficaErroreImport(errorText(e));
    }
    if (!self)
        co_return;
    _msg(messaggio);
    m_importInCorso = false;
    anagraficaMostraAttesa(m_importa, false);
}

void ListinoScreen::_msg(const QString &testo)
{
    anagraficaAvviso(this, testo);
}

void ListinoScreen::paintEvent(QPaintEvent *)
{
    anagraficaDipingiPagina(this, m_pagina);
}

void ListinoScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Taken at each show rather than once at construction; paintEvent reuses the value until the
    // next show.
    m_pagina = anagraficaPaginaSpinta(this);
}
