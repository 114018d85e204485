/*
 * Lists documents of the given types from a live stream and shows one of them beside the list when
 * there is room for two panes. The stream's callbacks store rows or an error, and _ridisegna then
 * rebuilds the whole list from that state and updates the detail pane. Taps, deletions and layout
 * changes also end in _ridisegna, so no row is ever patched in place. An unset m_righe means that
 * nothing has arrived yet, while an empty list means that there are no documents. Rebuilds
 * triggered from a row or from the detail are postponed to the event loop, because they replace
 * the widget that is calling.
 */
#include "screens/fatture/documenti_list_screen.h"
#include "utils/data_italiana.h"

#include "models/valori.h"
#include "screens/fatture/documento_dettaglio_screen.h"
#include "screens/schermate.h"
#include "services/anagrafica/anagrafica_service.h"
#include "theme/vantoro_theme.h"
#include "utils/log_categorie.h"
#include "widgets/duo_cta_rail.h"
#include "widgets/errore_caricamento.h"
#include "widgets/foldable.h"
#include "widgets/glass.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_fab.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_lista.h"
#include "widgets/vt_navigator.h"
#include "widgets/vt_page.h"
#include "widgets/vt_scheda.h"
#include "widgets/vt_ui.h"

#include "platform/error.h"
#include "platform/spawn.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr const char *kTagDocumentiList = "[documenti]";

// One line of plain text cut with "…" to the width it gets.
class TestoRiga : public QLabel {
public:
    TestoRiga(const QString &testo, const QFont &font, const QColor &colore) : m_testo(testo)
    {
        setFont(font);
        vtColoreTesto(this, colore);
        setTextFormat(Qt::PlainText);
        // The horizontal hint is ignored so that a long title cannot widen the row. It also keeps
        // the shortened text set on resize from feeding back into the width the layout gives.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setMinimumWidth(40);
        setToolTip(vtSuggerimentoPiano(testo));
        // The label's own text may be the cut one, so the full text stays readable through this
        // property.
        setProperty("testoIntero", testo);
        setText(testo);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        // Cut from m_testo and not from the text on display, so the missing words come back when
        // the row grows wider.
        setText(vtElidi(fontMetrics(), m_testo, event->size().width()));
    }

private:
    QString m_testo;
};

// A missing key and a null value both give an empty string, so callers need no check of their own.
QString testoDocumentiList(const QVariantMap &voce, const QString &chiave)
{
    const QVariant v = voce.value(chiave);
    return valori::nullo(v) ? QString() : v.toString();
}

QString idDi(const QVariantMap &voce)
{
    return testoDocumentiList(voce, QStringLiteral("id"));
}

} // namespace

// ---- rules -------------------------------------------------------------------

QString DocumentiListScreen::_titolo(bool soloFatture)
{
    return soloFatture ? QStringLiteral("Fatture non inviate allo SdI") : QStringLiteral("Proforma e preventivi");
}

QString DocumentiListScreen::_testoVuoto(bool soloFatture)
{
    return soloFatture ? QStringLiteral("Nessuna fattura non trasmessa. Le fatture che emetti senza inviarle allo SdI "
                                        "compaiono qui.")
                       : QStringLiteral("Nessun documento. Crea una proforma o un preventivo col pulsante \"Nuovo\".");
}

// A row reads as label, number and client, for example "... n. 12 · Cliente". Without a number a
// dash takes its place: "... n. - · Cliente".
QString DocumentiListScreen::_titoloRiga(const QVariantMap &voce)
{
    const QVariant numero = voce.value(QStringLiteral("numero"));
    return DocumentoDettaglioScreen::etichettaDi(voce) + QStringLiteral(" n. ") +
           (valori::nullo(numero) ? QStringLiteral("-") : numero.toString()) + QStringLiteral(" · ") +
           testoDocumentiList(voce, QStringLiteral("clienteNome"));
}

QString DocumentiListScreen::_sottotitoloRiga(const QVariantMap &voce)
{
    QString t = DataItaliana::testo(DocumentoDettaglioScreen::dataDi(voce).date());
    if (DocumentoDettaglioScreen::convertitoDi(voce))
        t += QStringLiteral(" · convertito");
    return t;
}

// A total that is missing or not numeric is shown as zero, so the row always has an amount.
QString DocumentiListScreen::_importoRiga(const QVariantMap &voce)
{
    const QVariant totale = voce.value(QStringLiteral("totale"));
    return euro2(valori::numero(totale) ? totale.toDouble() : 0);
}

// ---- the screen ----------------------------------------------------------------

DocumentiListScreen::DocumentiListScreen(QSet<QString> tipi, QWidget *parent) : QWidget(parent), m_tipi(std::move(tipi))
{
    setObjectName(QStringLiteral("DocumentiListScreen"));
    setProperty("schermata", QStringLiteral("DocumentiListScreen"));
    const bool soloFatture = _soloFatture(m_tipi);
    auto *testata = new VtTestataPagina(_titolo(soloFatture));
    testata->setObjectName(QStringLiteral("documentiTestata"));

    auto *contenuto = new QWidget;
    contenuto->setObjectName(QStringLiteral("documentiContenuto"));
    m_lista = new QVBoxLayout(contenuto);
    m_lista->setContentsMargins(0, 0, 0, 0);
    m_lista->setSpacing(8);
    auto *scorri = vtScorrevole(contenuto);
    scorri->setObjectName(QStringLiteral("documentiElenco"));

    auto *segnaposto = m_segnaposto =
        vtEtichetta(QStringLiteral("Scegli un documento per vederlo qui."), vtFont(14), VtColors::textDim());
    segnaposto->setObjectName(QStringLiteral("documentiSegnaposto"));
    segnaposto->setAlignment(Qt::AlignCenter);
    segnaposto->setWordWrap(true);
    // The list is the first pane. The second starts without a detail, with the placeholder given
    // for that case; _aggiornaDettaglio fills it later.
    m_pannelli = new AdaptiveTwoPane(scorri, nullptr, segnaposto, 840);
    // The rows themselves depend on the number of panes (arrow, tint, right margin, what a tap
    // does), so a layout change needs a rebuild and not just a resize.
    connect(m_pannelli, &AdaptiveTwoPane::layoutCambiato, this, [this] { _ridisegna(); });
    vtCorniceSchermata(this, testata, m_pannelli, false);

    // Only the list of proformas and quotes can create documents. For invoices the button is not
    // made, and _ridisegna tests m_nuovo before leaving room for it.
    if (!soloFatture) {
        m_nuovo = new VtAzioneFlottante(this, vtIcon(QStringLiteral("add")), QStringLiteral("Nuovo"),
                                        QStringLiteral("Nuova proforma o preventivo"), [this] { _menuNuovo(); });
        m_nuovo->fab()->setObjectName(QStringLiteral("documentiNuovo"));
        m_nuovo->rail()->setObjectName(QStringLiteral("documentiNuovoRail"));
    }

    _ridisegna();
    _ascolta();
}

bool DocumentiListScreen::duePannelli() const
{
    return m_pannelli->duePannelli();
}

// Null when the pane is empty, so callers must test the result.
DocumentoDettaglioScreen *DocumentiListScreen::dettaglio() const
{
    return qobject_cast<DocumentoDettaglioScreen *>(m_pannelli->detail());
}

// Used for the first load, for a retry and for a larger limit. The old subscription is cancelled
// first so that its late answers cannot mix with the new ones. Rows already loaded are kept, and
// nothing is redrawn until the new stream answers; the waiting state appears only when there are
// no rows yet.
void DocumentiListScreen::_ascolta()
{
    m_ascolto.cancel();
    m_errore.clear();
    if (!m_righe)
        _ridisegna();
    QPointer<DocumentiListScreen> self(this);
    // Shared by the callbacks, which run after this function has returned, so a plain local would
    // be gone. Each subscription gets its own flag.
    const auto ricevuto = std::make_shared<bool>(false);
    m_ascolto = AnagraficaService::instance()
                    .streamDocumenti(m_tipi, m_limite)
                    .listen(
                        this,
                        [this, ricevuto](QList<QVariantMap> voci) {
                            *ricevuto = true;
                            m_errore.clear();
                            // A deletion the list has not delivered yet stays out; once the
                            // list no longer holds it, it is forgotten.
                            QSet<QString> ancora;
                            QList<QVariantMap> righe;
                            for (QVariantMap &v : voci) {
                                // The id is read before the entry is moved into righe below;
                                // afterwards v no longer holds its values.
                                const QString id = idDi(v);
                                if (m_eliminati.contains(id)) {
                                    ancora.insert(id);
                                    continue;
                                }
                                righe << std::move(v);
                            }
                            // Only ids still present in this delivery are kept. With A and B
                            // deleted and a list that still holds A, A stays hidden and B is
                            // forgotten, so the set cannot grow without end.
                            m_eliminati = ancora;
                            m_righe = std::move(righe);
                            _ridisegna();
                        },
                        [this](std::exception_ptr e) {
                            m_errore = userErrorText(e);
                            // An empty m_errore means "no error" everywhere in this class. Without
                            // the fallback text, a failure with no message would be taken for a
                            // normal state.
                            if (m_errore.isEmpty())
                                m_errore = QStringLiteral("errore sconosciuto");
                            qCWarning(lcFatture).noquote() << kTagDocumentiList << "elenco non letto:" << m_errore;
                            _ridisegna();
                        },
                        [this, ricevuto] {
                            // A stream that ends without a list or an error would leave the
                            // waiting state up for good, so it counts as an empty list. Rows from
                            // an earlier subscription are not overwritten.
                            if (!*ricevuto && !m_righe && m_errore.isEmpty()) {
                                m_righe = QList<QVariantMap>();
                                _ridisegna();
                            }
                        });
}

// There is no separate next page: the limit grows by kPagina and the whole list is requested again
// from the start. The rows on screen stay until the longer list arrives.
void DocumentiListScreen::_mostraAltri()
{
    m_limite += kPagina;
    _ascolta();
}

// The cases are tested in a fixed order: error, still waiting, empty, rows. The error goes first
// because m_righe may still hold rows from before the failure, and waiting goes before the empty
// test because m_righe must be set before it is read.
void DocumentiListScreen::_ridisegna()
{
    vtSvuotaLista(m_lista);
    if (!m_errore.isEmpty()) {
        QPointer<DocumentiListScreen> self(this);
        auto *errore = new ErroreCaricamento(QStringLiteral("Non riesco a leggere i documenti"),
                                             QStringLiteral("Controlla la connessione e riprova: i documenti salvati "
                                                            "non sono stati toccati."),
                                             m_errore, [self] {
                                                 if (self)
                                                     self->_ascolta();
                                             });
        errore->setObjectName(QStringLiteral("documentiErrore"));
        m_lista->addWidget(errore);
        m_lista->addStretch(1);
        _aggiornaDettaglio();
        return;
    }
    if (!m_righe) {
        vtListaInAttesa(m_lista, QStringLiteral("documentiAttesa"));
        return;
    }
    if (m_righe->isEmpty()) {
        auto *vuoto = vtEtichetta(_testoVuoto(_soloFatture(m_tipi)), vtFont(14), VtColors::textDim());
        vuoto->setObjectName(QStringLiteral("documentiVuoto"));
        vuoto->setAlignment(Qt::AlignCenter);
        vuoto->setWordWrap(true);
        m_lista->addStretch(1);
        m_lista->addWidget(vuoto);
        m_lista->addStretch(2);
        _aggiornaDettaglio();
        return;
    }
    const bool due = duePannelli();
    // Some air between the rows and the detail beside them.
    m_lista->setContentsMargins(0, 0, due ? 12 : 0, 0);
    // In two panes the selected row is tinted, the first one while nothing
    // is selected, none when the selected entry has gone.
    QString tinto;
    if (due)
        tinto = _selezionato ? *_selezionato : idDi(m_righe->first());
    for (const QVariantMap &voce : std::as_const(*m_righe))
        m_lista->addWidget(_riga(voce, due, due && idDi(voce) == tinto));
    // A list that fills the limit may have more behind it. With a limit of 50, 50 rows show the
    // button and 49 do not. Exactly 50 documents in total also show it, and the next request then
    // brings nothing new.
    if (m_righe->size() >= m_limite) {
        auto *altri = vtBottone(QStringLiteral("Mostra altri"), VtStileBottone::testo);
        altri->setObjectName(QStringLiteral("documentiMostraAltri"));
        connect(altri, &QPushButton::clicked, this, [this] { _mostraAltri(); });
        m_lista->addWidget(altri, 0, Qt::AlignHCenter);
    }
    // Room under the last row for the floating button.
    if (m_nuovo)
        m_lista->addSpacing(100);
    m_lista->addStretch(1);
    _aggiornaDettaglio();
}

// Chooses the document for the right pane: the selected one if it is in the list, otherwise the
// first. With one pane, an error, no list yet or an empty list, the detail is removed, and the
// check comes before first(), which needs at least one row.
void DocumentiListScreen::_aggiornaDettaglio()
{
    // Nothing to choose: the right pane stays empty.
    m_segnaposto->setText(m_errore.isEmpty() && m_righe && !m_righe->isEmpty()
                              ? QStringLiteral("Scegli un documento per vederlo qui.")
                              : QString());
    if (!duePannelli() || !m_errore.isEmpty() || !m_righe || m_righe->isEmpty()) {
        m_pannelli->setDetail(nullptr);
        return;
    }
    QVariantMap mostrato = m_righe->first();
    if (_selezionato)
        for (const QVariantMap &v : std::as_const(*m_righe))
            if (idDi(v) == *_selezionato) {
                mostrato = v;
                break;
            }
    const QString id = idDi(mostrato);
    // When the same document is already open, it only receives the new data. Building a new screen
    // at every delivery would throw away the state of the one in use.
    if (DocumentoDettaglioScreen *d = dettaglio(); d && d->id() == id) {
        d->setDocumento(mostrato);
        return;
    }
    QPointer<DocumentiListScreen> self(this);
    // The callback keeps the id and not the entry: by the time of the deletion the list may have
    // been replaced, and the id is all _eliminato needs.
    auto *nuovo = new DocumentoDettaglioScreen(mostrato, true, [self, id] {
        // Later: the detail calling this is the one the rebuild replaces.
        QTimer::singleShot(0, self, [self, id] {
            if (self)
                self->_eliminato(id);
        });
    });
    m_pannelli->setDetail(nuovo);
}

// The id is noted so that a delivery still holding the document does not bring it back, and the
// row is removed at once without waiting for the stream. Clearing the selection lets the detail
// fall back to the first remaining row.
void DocumentiListScreen::_eliminato(const QString &id)
{
    m_eliminati.insert(id);
    _selezionato.reset();
    if (m_righe)
        m_righe->removeIf([&id](const QVariantMap &v) { return idDi(v) == id; });
    _ridisegna();
}

QWidget *DocumentiListScreen::_riga(const QVariantMap &voce, bool due, bool tinta)
{
    auto *contenuto = new QWidget;
    auto *l = new QHBoxLayout(contenuto);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);
    auto *testi = new QVBoxLayout;
    testi->setSpacing(2);
    auto *titolo = new TestoRiga(_titoloRiga(voce), vtFont(14, 600), Qt::white);
    titolo->setObjectName(QStringLiteral("documentoRigaTitolo"));
    testi->addWidget(titolo);
    auto *sotto = vtEtichetta(_sottotitoloRiga(voce), vtFont(12), VtColors::textMut());
    sotto->setObjectName(QStringLiteral("documentoRigaData"));
    testi->addWidget(sotto);
    l->addLayout(testi, 1);
    auto *importo = vtEtichetta(_importoRiga(voce), vtFont(14, 800), Qt::white);
    importo->setObjectName(QStringLiteral("documentoRigaImporto"));
    l->addWidget(importo, 0, Qt::AlignVCenter);
    // The arrow announces a new page, so it is left out in two panes, where a tap only changes the
    // detail beside the list.
    if (!due) {
        auto *freccia = new QLabel;
        freccia->setObjectName(QStringLiteral("documentoRigaFreccia"));
        freccia->setPixmap(vtIcon(QStringLiteral("chevron_right"), VtColors::textMut()).pixmap(22, 22));
        l->addWidget(freccia, 0, Qt::AlignVCenter);
    }
    QPointer<DocumentiListScreen> self(this);
    auto *riga = new VtSchedaTocco(
        contenuto, QMargins(14, 10, 10, 10),
        tinta ? std::optional<QColor>(VtColors::alpha(VtColors::primary(), 0.26)) : std::nullopt, [self, voce] {
            if (self)
                self->_tocca(voce);
        });
    riga->setObjectName(tinta ? QStringLiteral("documentoRigaScelta") : QStringLiteral("documentoRiga"));
    riga->setProperty("documentoId", idDi(voce));
    riga->setCursor(Qt::PointingHandCursor);
    return riga;
}

// In two panes a tap only records the id and asks for a rebuild; in one pane it opens the document
// as a page of its own.
void DocumentiListScreen::_tocca(const QVariantMap &voce)
{
    if (duePannelli()) {
        _selezionato = idDi(voce);
        // Rebuilt after the tap: the tapped row is among those replaced.
        QTimer::singleShot(0, this, [this] { _ridisegna(); });
        return;
    }
    // The navigator is looked up before the detail screen is created, so without one the tap ends
    // with no ownerless widget left behind.
    VtNavigator *nav = VtNavigator::of(this);
    if (!nav)
        return;
    spawn(nav->push(new DocumentoDettaglioScreen(voce, false)), lcFatture(), QString::fromLatin1(kTagDocumentiList));
}

void DocumentiListScreen::_menuNuovo()
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("documentiMenuNuovo"));
    // Each tap on the button builds a new menu, so a closed one must delete itself or they would
    // pile up as children of the screen.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *proforma = menu->addAction(QStringLiteral("Nuova proforma"));
    proforma->setObjectName(QStringLiteral("documentiNuovaProforma"));
    QAction *preventivo = menu->addAction(QStringLiteral("Nuovo preventivo"));
    preventivo->setObjectName(QStringLiteral("documentiNuovoPreventivo"));
    QPointer<DocumentiListScreen> self(this);
    connect(proforma, &QAction::triggered, this, [self] {
        if (self)
            self->_nuovo(QStringLiteral("proforma"));
    });
    connect(preventivo, &QAction::triggered, this, [self] {
        if (self)
            self->_nuovo(QStringLiteral("preventivo"));
    });
    // Above the button it hangs on (the rail's on a closed dual-screen view).
    QWidget *ancora = m_nuovo->fab();
    if (m_nuovo->railAttiva() && !m_nuovo->rail()->pulsanti().isEmpty())
        ancora = m_nuovo->rail()->pulsanti().first();
    // The menu has not been shown yet and has no real size, so the position is worked out from its
    // size hint.
    const QSize dim = menu->sizeHint();
    // Right edges are aligned and the menu ends 6 pixels above the anchor. For an anchor 56 wide
    // and a menu of 200 by 80, the offset from the anchor's top left corner is -144 and -86.
    const QPoint angolo = ancora->mapToGlobal(QPoint(ancora->width() - dim.width(), -dim.height() - 6));
    menu->popup(angolo);
}

// tipo comes from the menu as "proforma" or "preventivo" and is handed to the creation screen
// unchanged. The list is not touched here: a new document shows up when the stream delivers it.
void DocumentiListScreen::_nuovo(const QString &tipo)
{
    ParametriFatturaNuova p;
    p.tipo = tipo;
    p.origineNonTrasmessa = false;
    VtNavigator *nav = VtNavigator::of(this);
    if (!nav)
        return;
    spawn(nav->push(Schermate::fatturaNuova(p)), lcFatture(), QString::fromLatin1(kTagDocumentiList));
}

void DocumentiListScreen::paintEvent(QPaintEvent *)
{
    vtSfondoPagina(this);
}
