/*
 * Shows one year's payments and invoices by category, with a menu beside the list in a wide window
 * and one pane at a time in a narrow one. Listeners keep the payments, the invoices and the user's
 * invoicing connection in members, and the panes are rebuilt from those members when the data, the
 * filter or the number of panes changes. Cards and back buttons work by changing the filter.
 * Deletions ask first, then go to the service, and the listeners bring the resulting lists.
 * Because a rebuild replaces the cards, their callbacks hold copies of the records and a guarded
 * pointer to the screen.
 */
#include "screens/cassa/incassi_screen.h"

#include "models/valori.h"
#include "screens/cassa/corvela_sync_card.h"
#include "services/accesso/documento_utente.h"
#include "services/cassa/corvela_sync_service.h"
#include "services/cassa/incassi_service.h"
#include "services/dati_utente.h"
#include "services/fatture/fatture_service.h"
#include "theme/vantoro_theme.h"
#include "utils/log_categorie.h"
#include "utils/numero_italiano.h"
#include "widgets/etichetta_elisa.h"
#include "widgets/foldable.h"
#include "widgets/glass.h"
#include "widgets/vt_dialog.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_fab.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_lista.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_page.h"
#include "widgets/vt_scheda.h"
#include "widgets/vt_toccabile.h"
#include "widgets/vt_ui.h"

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/platform.h"
#include "platform/spawn.h"
#include "platform/store/document_store.h"
#include "utils/istanti_locali.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const char *const kTagIncassi = "[incassi]";

QColor violaIncassi()
{
    return VtColors::purple();
}

// One category of the menu: its pane, title, icon and empty-state message.
struct CategoriaIncassi {
    // The pane this category opens; fonte is the value that a payment's own source must equal to
    // be listed there.
    FiltroIncassi filtro;
    FonteIncasso fonte;
    QString titolo;
    QString icona;
    QString vuoto;
    // The object name of the menu card, which identifies the widget and is not shown to the user.
    QString nome;
};

// The order here is the order of the cards in the menu. A payment whose source has no entry, such
// as sdi, gets no category card and is listed only under "Tutti gli incassi". The list is built
// once and lives as long as the program, so pointers to its entries stay valid.
const QList<CategoriaIncassi> &categorieIncassi()
{
    static const QList<CategoriaIncassi> c{
        {FiltroIncassi::corrispettivi, FonteIncasso::corrispettivoVending, QStringLiteral("Corrispettivi Vending"),
         QStringLiteral("storefront"),
         QStringLiteral("Nessun corrispettivo importato.\nArrivano in automatico dai distributori, se hai attivato la "
                        "sincronizzazione."),
         QStringLiteral("incassiCardCorrispettivi")},
        {FiltroIncassi::contanti, FonteIncasso::contanti, QStringLiteral("Contanti"), QStringLiteral("payments"),
         QStringLiteral("Nessun incasso in contanti."), QStringLiteral("incassiCardContanti")},
        {FiltroIncassi::pos, FonteIncasso::pos, QStringLiteral("POS"), QStringLiteral("point_of_sale"),
         QStringLiteral("Nessun incasso da POS."), QStringLiteral("incassiCardPos")},
        {FiltroIncassi::bonifico, FonteIncasso::bonifico, QStringLiteral("Bonifico"), QStringLiteral("account_balance"),
         QStringLiteral("Nessun incasso da bonifico."), QStringLiteral("incassiCardBonifico")},
        {FiltroIncassi::online, FonteIncasso::online, QStringLiteral("Pagamenti online"), QStringLiteral("language"),
         QStringLiteral("Nessun incasso da pagamenti online."), QStringLiteral("incassiCardOnline")},
    };
    return c;
}

// Returns null for the filters that do not stand for one source: the menu itself, the full list
// and the three invoice panes.
const CategoriaIncassi *categoriaIncassiDi(FiltroIncassi f)
{
    for (const CategoriaIncassi &c : categorieIncassi())
        if (c.filtro == f)
            return &c;
    return nullptr;
}

QLabel *iconaIncassi(const QString &nome, const QColor &colore, int lato)
{
    return vtEtichettaIcona(nome, lato, colore);
}

// A round badge with an icon.
class BadgeIncassi : public QWidget {
public:
    BadgeIncassi(const QString &icona, const QColor &colore) : m_icona(vtIcon(icona, colore)), m_colore(colore)
    {
        setFixedSize(38, 38);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(VtColors::alpha(m_colore, 0.16));
        p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        // Centres the 20 pixel icon in the 38 pixel badge: (38 - 20) / 2 leaves 9 pixels on each
        // side.
        const QRect ic((width() - 20) / 2, (height() - 20) / 2, 20, 20);
        p.drawPixmap(ic, m_icona.pixmap(20, 20));
    }

private:
    QIcon m_icona;
    QColor m_colore;
};

// A thin horizontal line between summary rows.
QWidget *filoIncassi()
{
    auto *linea = new QWidget;
    linea->setFixedHeight(1);
    // A plain QWidget does not paint its Window colour unless it is told to fill its background;
    // without this the line would be invisible.
    linea->setAutoFillBackground(true);
    QPalette pal = linea->palette();
    pal.setColor(QPalette::Window, VtColors::white(0.12));
    linea->setPalette(pal);
    return linea;
}

QWidget *colonnaIncassi(int spaziatura = 12)
{
    auto *w = new QWidget;
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spaziatura);
    return w;
}

// The cast is unchecked, so w must come from colonnaIncassi or carry another QVBoxLayout.
QVBoxLayout *layoutIncassi(QWidget *w)
{
    return static_cast<QVBoxLayout *>(w->layout());
}

// A payment row: tappable when editable, and swiped from the end towards
// the start it shows the red delete background and asks to delete.
class RigaIncasso : public VtToccabile {
public:
    static constexpr int kSoglia = 90;

    RigaIncasso(QWidget *contenuto, bool modificabile, std::function<void()> onTap, std::function<void()> onScorsa)
        : m_contenuto(contenuto), m_modificabile(modificabile), m_onScorsa(std::move(onScorsa))
    {
        setObjectName(QStringLiteral("incassoRiga"));
        // Labels inside take their colours from WindowText, not from ButtonText.
        setBackgroundRole(QPalette::Window);
        // The row takes ownership of the content and places it by hand in posiziona, since no
        // layout manages it.
        contenuto->setParent(this);
        // Lets presses on the labels reach the row; otherwise a drag or a tap that starts on a
        // text could be taken by the label.
        contenuto->setAttribute(Qt::WA_TransparentForMouseEvents);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        if (m_modificabile) {
            setCursor(Qt::PointingHandCursor);
            // onTap is copied into the connection, so it lives as long as the row. The m_scorso
            // test keeps a drag from also counting as a tap.
            connect(this, &QAbstractButton::clicked, this, [this, onTap] {
                if (!m_scorso && onTap)
                    onTap();
            });
        } else {
            // A locked row does nothing, so the keyboard focus skips it.
            setFocusPolicy(Qt::NoFocus);
        }
    }
    bool modificabile() const { return m_modificabile; }
    int spostamento() const { return m_dx; }
    // What a swipe past the threshold does (tests drive it too).
    void scorriVia()
    {
        if (m_modificabile && m_onScorsa)
            m_onScorsa();
    }
    // The extra 20 pixels are the 10 above and 10 below the content that posiziona leaves free.
    // With the fixed vertical policy this hint is the real height of the row, so the two must
    // change together.
    QSize sizeHint() const override
    {
        const QSize s = m_contenuto->sizeHint();
        return QSize(s.width(), s.height() + 20);
    }

protected:
    void resizeEvent(QResizeEvent *) override { posiziona(); }
    void mousePressEvent(QMouseEvent *e) override
    {
        if (!m_modificabile)
            return;
        // The drag is measured from here. The base class is still called, because a press that
        // does not turn into a drag must end as an ordinary click.
        m_inizio = e->position().toPoint();
        m_scorso = false;
        VtToccabile::mousePressEvent(e);
    }
    void mouseMoveEvent(QMouseEvent *e) override
    {
        if (!m_modificabile || !(e->buttons() & Qt::LeftButton))
            return;
        // Only movement to the left counts: from x 200 to 140 gives -60, while from 200 to 260 is
        // held at 0.
        const int dx = std::min(0, int(e->position().x()) - m_inizio.x());
        // Up to 8 pixels are taken as the tremble of a tap. Once passed, the mark stays until the
        // release, so dragging out and back again does not open the payment.
        if (std::abs(dx) > 8)
            m_scorso = true;
        m_dx = dx;
        posiziona();
        update();
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (!m_modificabile)
            return;
        // Both values are read before the row is put back, since resetting m_dx would lose them. A
        // drag of 90 pixels asks to delete; one of 89 just springs back.
        const bool via = m_dx <= -kSoglia;
        const bool scorso = m_scorso;
        m_dx = 0;
        posiziona();
        update();
        if (scorso) {
            // The base release handler is skipped after a drag so that it emits no click, and the
            // pressed state it would have cleared has to be cleared by hand.
            setDown(false);
            m_scorso = false;
            // Last step on purpose of order: the state is already reset when the callback starts,
            // and nothing of the row is used after it.
            if (via)
                scorriVia();
            return;
        }
        VtToccabile::mouseReleaseEvent(e);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath forma;
        forma.addRoundedRect(r, 14, 14);
        // The red layer and the bin are drawn only while the row is displaced; the card is then
        // painted over them, moved by m_dx, and uncovers them from the right edge.
        if (m_dx < 0) {
            p.fillPath(forma, VtColors::alpha(VtColors::error(), 0.85));
            const QRect ic(width() - 40, (height() - 22) / 2, 22, 22);
            p.drawPixmap(ic, vtTinta(vtIcon(QStringLiteral("delete")), ic.size(), Qt::white, devicePixelRatioF()));
        }
        QPainterPath carta;
        carta.addRoundedRect(r.translated(m_dx, 0), 14, 14);
        // While displaced the card takes the surface colour, because the faint white used at rest
        // would let the red show through it. The lighter shade under the mouse is kept for rows
        // that can be tapped.
        p.fillPath(carta,
                   m_dx < 0 ? VtColors::surface() : VtColors::white(underMouse() && m_modificabile ? 0.09 : 0.05));
    }

private:
    // Keeps 14 pixels at the sides and 10 above and below, and adds m_dx so that the content
    // travels with the painted card.
    void posiziona() { m_contenuto->setGeometry(14 + m_dx, 10, width() - 28, height() - 20); }

    QWidget *m_contenuto;
    bool m_modificabile;
    std::function<void()> m_onScorsa;
    QPoint m_inizio;
    int m_dx = 0;
    bool m_scorso = false;
};

} // namespace

// ---- rules -------------------------------------------------------------------

RiepilogoIncassi IncassiScreen::_riepilogo(const QList<Incasso> &incassi, const QList<FatturaDoc> &fatture)
{
    RiepilogoIncassi r;
    // Only the vending source enters this figure; cash, POS, transfer and online payments are left
    // out of the summary.
    r.corrispettivi = IncassiService::totale(_diFonte(incassi, FonteIncasso::corrispettivoVending));
    // Each invoice goes wholly to one side. For example, an issued one of 1220 with 220 of IVA and
    // a received one of 610 with 110 give inviate 1220, ivaDebito 220, ricevute 610 and ivaCredito
    // 110.
    for (const FatturaDoc &f : fatture) {
        if (f.emessa) {
            r.inviate += f.importo;
            r.ivaDebito += f.iva;
        } else {
            r.ricevute += f.importo;
            r.ivaCredito += f.iva;
        }
    }
    r.fatture = int(fatture.size());
    return r;
}

// Keeps the order of the input, so a category is listed in the order in which the service
// delivered its payments.
QList<Incasso> IncassiScreen::_diFonte(const QList<Incasso> &incassi, FonteIncasso fonte)
{
    QList<Incasso> out;
    for (const Incasso &i : incassi)
        if (i.fonte == fonte)
            out << i;
    return out;
}

QString IncassiScreen::_vociTotale(const QList<Incasso> &incassi)
{
    return NumeroItaliano::conteggio(incassi.size(), QStringLiteral("voce"), QStringLiteral("voci")) +
           QStringLiteral(" · ") + euro2(IncassiService::totale(incassi));
}

QString IncassiScreen::_sottotitoloFatture(const QList<FatturaDoc> &fatture)
{
    if (fatture.isEmpty())
        return QStringLiteral("Importa o sincronizza le fatture");
    // Adds issued and received invoices together: this is the volume of the archive, not a
    // balance.
    double somma = 0;
    for (const FatturaDoc &f : fatture)
        somma += f.importo;
    return NumeroItaliano::conteggio(fatture.size(), QStringLiteral("fattura"), QStringLiteral("fatture")) +
           QStringLiteral(" · ") + euro2(somma);
}

QString IncassiScreen::_etichettaIva(double saldo)
{
    // A balance of exactly zero reads "IVA da versare". Callers print the absolute value next to
    // this label, because the label already carries the sign: -35.5 becomes "IVA a credito" with
    // 35.5 as its amount.
    return saldo < 0 ? QStringLiteral("IVA a credito") : QStringLiteral("IVA da versare");
}

// Returns either the amount with an empty message or no amount with the message to show. An empty
// field is told apart from an unreadable one, and zero or less is refused only after the text has
// been read as a number.
LetturaImporto IncassiScreen::_leggiImporto(const QString &testo)
{
    if (testo.trimmed().isEmpty())
        return {std::nullopt, QStringLiteral("Inserisci l'importo.")};
    const std::optional<double> v = NumeroItaliano::leggi(testo);
    // A value that is not finite is refused here, because infinity would pass the test for being
    // above zero.
    if (!v || !std::isfinite(*v))
        return {std::nullopt, QStringLiteral("Importo non valido: scrivilo come 1.234,50.")};
    if (*v <= 0)
        return {std::nullopt, QStringLiteral("L'importo deve essere maggiore di zero.")};
    return {v, QString()};
}

QString IncassiScreen::_testoImporto(double importo)
{
    // QString::number ignores the locale and writes a dot without thousands separators, so the one
    // dot to replace is the decimal one: 1234.5 becomes "1234,50".
    return QString::number(importo, 'f', 2).replace(QLatin1Char('.'), QLatin1Char(','));
}

bool IncassiScreen::_eOggi(const QDateTime &data)
{
    // Both sides are reduced to a local calendar day, so the time of the payment does not matter.
    return ore_locali::giorno(data) == ore_locali::oggi();
}

QString IncassiScreen::_dataTile(const Incasso &incasso)
{
    // When dataNota is false the value in data must not be shown as if it were the day of the
    // payment; the tile asks for it instead.
    if (!incasso.dataNota)
        return QStringLiteral("data da indicare");
    return QLocale().toString(incasso.data.toLocalTime().date(), QStringLiteral("d MMM"));
}

// Falls back from the other party's name to the invoice number and then to the bare word. The
// emptiness test comes before each dereference because both fields are optional.
QString IncassiScreen::_titoloFattura(const FatturaDoc &f)
{
    if (!valori::vuoto(f.controparteNome))
        return *f.controparteNome;
    if (!valori::vuoto(f.numero))
        return QStringLiteral("Fattura ") + *f.numero;
    return QStringLiteral("Fattura");
}

QString IncassiScreen::_sottotitoloFattura(const FatturaDoc &f)
{
    QString t = QLocale().toString(f.data.toLocalTime().date(), QStringLiteral("d MMM"));
    // Without a number this part is dropped, and the date is followed directly by the taxable
    // amount.
    if (!valori::vuoto(f.numero))
        t += QStringLiteral(" · n. ") + *f.numero;
    return t + QStringLiteral(" · imp. ") + euro2(f.imponibile);
}

QString IncassiScreen::_vuotoFatture(bool emesse, int anno)
{
    return (QStringLiteral("Nessuna fattura ") + (emesse ? QStringLiteral("Inviate") : QStringLiteral("Ricevute")) +
            QStringLiteral(" nel ") + QString::number(anno) + QLatin1Char('.'))
        .toLower();
}

QString IncassiScreen::_testoFic(const QVariantMap &fic)
{
    // The time of the last synchronisation is shown only when the stored value really is a valid
    // date and time. A missing or different value gives the plain "Collegato" sentence, not a
    // made-up time.
    const QVariant ultima = fic.value(QStringLiteral("lastSync"));
    if (ultima.typeId() == QMetaType::QDateTime && ultima.toDateTime().isValid())
        return QStringLiteral("Fatture in Cloud · Ultima sincro ") +
               QLocale().toString(ultima.toDateTime().toLocalTime(), QStringLiteral("d MMM HH:mm")) +
               QStringLiteral(" · auto ogni notte");
    return QStringLiteral("Fatture in Cloud · Collegato. Sincronizzazione automatica ogni notte.");
}

// ---- the screen ----------------------------------------------------------------

IncassiScreen::IncassiScreen(QWidget *parent) : QWidget(parent), m_anno(ore_locali::annoCorrente())
{
    setObjectName(QStringLiteral("incassiScreen"));
    setProperty("schermata", QStringLiteral("IncassiScreen"));
    auto *testata = new VtTestataPagina(QStringLiteral("Incassi"), QStringLiteral("Anno ") + QString::number(m_anno));
    testata->setObjectName(QStringLiteral("incassiTestata"));

    auto *corpo = new QWidget;
    corpo->setObjectName(QStringLiteral("incassiCorpo"));
    auto *l = new QHBoxLayout(corpo);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(20);
    // The empty widgets are placeholders: _ridisegna swaps them for the real panes. When both
    // panes are visible they share the width 4 to 6.
    m_scorriMenu = vtScorrevole(new QWidget);
    m_scorriMenu->setObjectName(QStringLiteral("incassiScorriMenu"));
    m_scorriContenuto = vtScorrevole(new QWidget);
    m_scorriContenuto->setObjectName(QStringLiteral("incassiScorriContenuto"));
    l->addWidget(m_scorriMenu, 4);
    l->addWidget(m_scorriContenuto, 6);
    // Each pane scrolls on its own under the heading.
    vtCorniceSchermata(this, testata, corpo, false);

    m_fab =
        new VtAzioneFlottante(this, vtIcon(QStringLiteral("add")), QStringLiteral("Incasso"),
                              QStringLiteral("Nuovo incasso"), [this] { spawn(_addSheet(), lcCassa(), kTagIncassi); });
    m_fab->fab()->setObjectName(QStringLiteral("incassiNuovo"));

    // Must come after the scroll areas exist and before listening starts, because the listeners
    // call _ridisegna, which uses both the areas and m_due.
    m_due = DuePannelli::isTwoPane(this);
    _ascolta();
    _ridisegna();
}

IncassiScreen::~IncassiScreen() = default;

void IncassiScreen::paintEvent(QPaintEvent *)
{
    vtSfondoPagina(this);
}

void IncassiScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _forseCambiaPannelli();
}

void IncassiScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Asked again on showing, since the first answer was taken in the constructor, before the
    // screen had its final place and size.
    _forseCambiaPannelli();
}

void IncassiScreen::_forseCambiaPannelli()
{
    const bool due = DuePannelli::isTwoPane(this);
    // A resize sends many events; rebuilding the panes for each would throw away all the cards, so
    // only a real switch between one and two panes does it.
    if (due == m_due)
        return;
    m_due = due;
    _ridisegna();
}

void IncassiScreen::_ascolta()
{
    // Payments and invoices arrive separately and each redraws on its own, so for a moment the
    // screen can show one without the other.
    m_ascoltoIncassi = IncassiService::instance().watchAnno(m_anno).listen(
        this,
        [this](QList<Incasso> l) {
            m_incassi = std::move(l);
            _ridisegna();
        },
        [this](std::exception_ptr e) {
            qCWarning(lcCassa).noquote() << QStringLiteral("[incassi] incassi dell'anno non letti: ") + errorText(e);
            // After an error the list is emptied, so old figures do not pass for current ones.
            m_incassi.clear();
            _ridisegna();
        });
    m_ascoltoFatture = FattureService::instance().watchAnno(m_anno).listen(
        this,
        [this](QList<FatturaDoc> l) {
            m_fatture = std::move(l);
            _ridisegna();
        },
        [this](std::exception_ptr e) {
            qCWarning(lcCassa).noquote() << QStringLiteral("[incassi] fatture dell'anno non lette: ") + errorText(e);
            m_fatture.clear();
            _ridisegna();
        });
    const auto uid = dati_utente::uid();
    // Without a signed-in user there is no document to observe and m_fic keeps its present value;
    // the two yearly listeners are already running.
    if (!uid)
        return;
    m_ascoltoUtente = documento_utente::osserva(*uid).listen(
        this,
        [this](DocumentSnapshot d) {
            const QVariant fic = d.data().value(QStringLiteral("fic"));
            std::optional<QVariantMap> nuovo;
            // The connection counts as present only if the document exists and the field is a map;
            // otherwise nuovo stays empty.
            if (d.exists() && valori::mappa(fic))
                nuovo = fic.toMap();
            // The user's document holds other fields too, and a change to one of them brings a
            // snapshot with the same fic. Comparing first avoids rebuilding the panes for nothing.
            if (nuovo == m_fic)
                return;
            m_fic = std::move(nuovo);
            _ridisegna();
        },
        [](std::exception_ptr e) {
            // Unlike the yearly lists, the last known connection is kept when this listener fails.
            qCWarning(lcCassa).noquote() << QStringLiteral("[incassi] documento utente non letto: ") + errorText(e);
        });
}

// The cards and the back buttons all arrive here. The panes are rebuilt even if the filter is the
// one already chosen.
void IncassiScreen::setFiltro(FiltroIncassi filtro)
{
    const bool cambiato = filtro != m_filtro;
    m_filtro = filtro;
    _ridisegna();
    if (cambiato)
        m_scorriContenuto->verticalScrollBar()->setValue(0);
}

// The payments without those whose deletion is still running. The lists and the menu counts use
// this, so a confirmed row vanishes before the service has answered.
QList<Incasso> IncassiScreen::_visibili() const
{
    if (m_inEliminazione.isEmpty())
        return m_incassi;
    QList<Incasso> out;
    for (const Incasso &i : m_incassi)
        if (!m_inEliminazione.contains(i.id))
            out << i;
    return out;
}

void IncassiScreen::_ridisegna()
{
    // Read first, because the scroll bars lose these positions once the old panes are taken out.
    const int vMenu = m_scorriMenu->verticalScrollBar()->value();
    const int vContenuto = m_scorriContenuto->verticalScrollBar()->value();

    QWidget *menu = nullptr;
    QWidget *contenuto = nullptr;
    // With two panes the menu is always on the left, and the right side shows a hint until a
    // category is chosen. With one pane the right area does all the work: _contenuto returns the
    // menu itself when no category is chosen, and the left area is hidden.
    if (m_due) {
        menu = _menuCategorie();
        if (m_filtro == FiltroIncassi::tutti) {
            auto *suggerimento =
                vtTesto(QStringLiteral("Scegli una categoria a sinistra per vedere qui i suoi incassi."), vtFont(14),
                        VtColors::textDim());
            suggerimento->setObjectName(QStringLiteral("incassiSuggerimento"));
            suggerimento->setAlignment(Qt::AlignCenter);
            contenuto = colonnaIncassi();
            // One part of free space above and two below place the hint in the upper third, not in
            // the exact middle.
            layoutIncassi(contenuto)->addStretch(1);
            layoutIncassi(contenuto)->addWidget(suggerimento);
            layoutIncassi(contenuto)->addStretch(2);
        } else {
            contenuto = _contenuto(false);
        }
    } else {
        contenuto = _contenuto(true);
    }
    // Room under the last card for the floating button, and beside the cards for the scroll bar.
    if (menu)
        menu->setContentsMargins(0, 0, 12, 80);
    contenuto->setContentsMargins(0, 0, 12, 80);

    // The old panes are taken out first because setWidget deletes at once the widget it replaces,
    // and that widget may hold the card whose click is still being handled.
    QWidget *vecchioMenu = m_scorriMenu->takeWidget();
    QWidget *vecchioContenuto = m_scorriContenuto->takeWidget();
    // The menu area keeps an empty widget even with one pane, so the next line and the next
    // rebuild find something there.
    m_scorriMenu->setWidget(menu ? menu : new QWidget);
    m_scorriMenu->widget()->setAutoFillBackground(false);
    m_scorriContenuto->setWidget(contenuto);
    contenuto->setAutoFillBackground(false);
    m_scorriMenu->setVisible(m_due);
    // The tapped card may be running the click that asked for this.
    if (vecchioMenu)
        vtScarta(vecchioMenu);
    if (vecchioContenuto)
        vtScarta(vecchioContenuto);

    QPointer<QScrollArea> a(m_scorriMenu), b(m_scorriContenuto);
    // Delayed to the next turn of the event loop: until the new content has been laid out, the
    // range of the scroll bars can be too short to accept the old values. The guarded pointers
    // cover a screen closed in between.
    QTimer::singleShot(0, this, [a, b, vMenu, vContenuto] {
        if (a)
            a->verticalScrollBar()->setValue(vMenu);
        if (b)
            b->verticalScrollBar()->setValue(vContenuto);
    });
}

void IncassiScreen::_msg(const QString &testo, qint64 durata)
{
    // Without a messenger above the screen the text is dropped silently.
    if (auto *m = VtMessenger::of(this))
        m->showSnackBar(testo, durata);
}

// ---- the menu ----------------------------------------------------------------

QWidget *IncassiScreen::_menuCategorie()
{
    QWidget *w = colonnaIncassi(12);
    w->setObjectName(QStringLiteral("incassiMenu"));
    QVBoxLayout *l = layoutIncassi(w);
    if (CorvelaSyncService::abilitato()) {
        // One card for the screen's life: a rebuild must not drop a running import.
        if (!m_corvela)
            m_corvela = new CorvelaSyncCard;
        l->addWidget(m_corvela);
    }
    l->addWidget(_riepilogoTesta());
    auto *occhiello = new VtOcchiello(QStringLiteral("Categorie"));
    occhiello->setContentsMargins(6, 8, 0, 0);
    l->addWidget(occhiello);
    // The cards count what is visible, so a payment being deleted already leaves its total here. A
    // source without payments gets no card, while the invoices card is always added, because it
    // also leads to the import.
    const QList<Incasso> incassi = _visibili();
    if (!incassi.isEmpty())
        l->addWidget(_cardCategoria(QStringLiteral("receipt_long"), QStringLiteral("Tutti gli incassi"),
                                    _vociTotale(incassi), FiltroIncassi::elenco, QStringLiteral("incassiCardTutti")));
    for (const CategoriaIncassi &c : categorieIncassi()) {
        const QList<Incasso> diFonte = _diFonte(incassi, c.fonte);
        if (!diFonte.isEmpty())
            l->addWidget(_cardCategoria(c.icona, c.titolo, _vociTotale(diFonte), c.filtro, c.nome));
    }
    l->addWidget(_cardFatture());
    l->addStretch(1);
    return w;
}

QWidget *IncassiScreen::_riepilogoTesta()
{
    const RiepilogoIncassi r = _riepilogo(m_incassi, m_fatture);
    QWidget *righe = colonnaIncassi(0);
    // Adds one line to righe at each call, so the order of the calls below is the order on screen.
    // The names are for finding the line and its two labels.
    const auto riga = [righe](const QString &etichetta, double importo, const QColor &colore, const QString &nome) {
        auto *w = new QWidget;
        w->setObjectName(nome);
        auto *h = new QHBoxLayout(w);
        h->setContentsMargins(0, 9, 0, 9);
        auto *e = vtEtichetta(etichetta, vtFont(13.5), VtColors::textDim());
        e->setObjectName(QStringLiteral("incassiRigaEtichetta"));
        h->addWidget(e, 1);
        auto *v = vtEtichetta(euro2(importo), vtFont(14.5, 700), colore);
        v->setObjectName(QStringLiteral("incassiRigaImporto"));
        h->addWidget(v);
        layoutIncassi(righe)->addWidget(w);
    };
    riga(QStringLiteral("Corrispettivi"), r.corrispettivi, Qt::white, QStringLiteral("incassiRiepilogoCorrispettivi"));
    layoutIncassi(righe)->addWidget(filoIncassi());
    riga(QStringLiteral("Fatture inviate"), r.inviate, Qt::white, QStringLiteral("incassiRiepilogoInviate"));
    layoutIncassi(righe)->addWidget(filoIncassi());
    riga(QStringLiteral("Fatture ricevute"), r.ricevute, Qt::white, QStringLiteral("incassiRiepilogoRicevute"));
    layoutIncassi(righe)->addWidget(filoIncassi());
    const double saldo = r.saldoIva();
    // The sign of the balance picks the label and the colour, and the amount itself is printed
    // without a minus.
    riga(_etichettaIva(saldo), std::abs(saldo), saldo < 0 ? violaIncassi() : VtColors::accent(),
         QStringLiteral("incassiRiepilogoIva"));
    auto *s = new VtSezione(QStringLiteral("Il tuo ") + QString::number(m_anno), nullptr, righe);
    s->setObjectName(QStringLiteral("incassiRiepilogo"));
    return s;
}

QWidget *IncassiScreen::_cardCategoria(const QString &icona, const QString &titolo, const QString &sottotitolo,
                                       FiltroIncassi filtro, const QString &nome)
{
    auto *contenuto = new QWidget;
    auto *h = new QHBoxLayout(contenuto);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);
    h->addWidget(new BadgeIncassi(icona, VtColors::primary()), 0, Qt::AlignVCenter);
    auto *testi = new QVBoxLayout;
    testi->setSpacing(2);
    auto *t = vtEtichetta(titolo, vtFont(14.5, 700), Qt::white);
    t->setObjectName(QStringLiteral("incassiCardTitolo"));
    testi->addWidget(t);
    auto *s = new EtichettaElisa(sottotitolo, vtFont(12.5), VtColors::textDim());
    s->setObjectName(QStringLiteral("incassiCardSottotitolo"));
    testi->addWidget(s);
    h->addLayout(testi, 1);
    // The highlight makes sense only when the menu stays next to the open category. With one pane
    // the menu is replaced by it, so the card shows an arrow instead.
    const bool evidenziata = m_due && m_filtro == filtro;
    if (!m_due)
        h->addWidget(iconaIncassi(QStringLiteral("chevron_right"), VtColors::textMut(), 22), 0, Qt::AlignVCenter);
    QPointer<IncassiScreen> self(this);
    auto *card = new VtSchedaTocco(
        contenuto, QMargins(14, 12, 14, 12),
        evidenziata ? std::optional<QColor>(VtColors::alpha(VtColors::primary(), 0.22)) : std::nullopt, [self, filtro] {
            // setFiltro rebuilds the menu and discards this very card while its click is running,
            // so nothing may follow the call.
            if (self)
                self->setFiltro(filtro);
        });
    card->setObjectName(nome);
    card->setProperty("evidenziata", evidenziata);
    card->setCursor(Qt::PointingHandCursor);
    card->setAccessibleName(titolo);
    return card;
}

QWidget *IncassiScreen::_cardFatture()
{
    return _cardCategoria(QStringLiteral("description"), QStringLiteral("Fatture"), _sottotitoloFatture(m_fatture),
                          FiltroIncassi::fatture, QStringLiteral("incassiCardFatture"));
}

// ---- the panes -----------------------------------------------------------------

QWidget *IncassiScreen::_indietro(const QString &etichetta, FiltroIncassi filtro)
{
    auto *b = new QToolButton;
    b->setObjectName(QStringLiteral("incassiIndietro"));
    b->setText(etichetta);
    b->setIcon(vtIcon(QStringLiteral("chevron_left")));
    b->setIconSize(QSize(20, 20));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setCursor(Qt::PointingHandCursor);
    b->setAutoRaise(true);
    b->setFont(vtFont(13.5, 600));
    QPointer<IncassiScreen> self(this);
    // The target is fixed when the button is made: there is no history of visited panes, and each
    // pane names the one above it.
    connect(b, &QToolButton::clicked, this, [self, filtro] {
        if (self)
            self->setFiltro(filtro);
    });
    return b;
}

// Builds the pane for the present filter. conIndietro is false with two panes, where the menu
// beside it already offers the way back.
QWidget *IncassiScreen::_contenuto(bool conIndietro)
{
    if (m_filtro == FiltroIncassi::tutti)
        return _menuCategorie();
    QWidget *w = colonnaIncassi(14);
    w->setObjectName(QStringLiteral("incassiContenuto"));
    QVBoxLayout *l = layoutIncassi(w);
    switch (m_filtro) {
    case FiltroIncassi::fattureInviate:
    case FiltroIncassi::fattureRicevute:
        // These two lists lie one level below "Fatture", so their back button is there with two
        // panes as well.
        l->addWidget(_indietro(QStringLiteral("Fatture"), FiltroIncassi::fatture), 0, Qt::AlignLeft);
        l->addWidget(_listaFattureTipo(m_filtro == FiltroIncassi::fattureInviate));
        break;
    case FiltroIncassi::fatture:
        if (conIndietro)
            l->addWidget(_indietro(QStringLiteral("Tutte le categorie"), FiltroIncassi::tutti), 0, Qt::AlignLeft);
        l->addWidget(_importSection());
        // The bar can be null, and then the pane has no row for it.
        if (QWidget *bar = _ficSyncBar())
            l->addWidget(bar);
        // Without invoices the VAT figures would all be zero, so the section is left out.
        if (!m_fatture.isEmpty())
            l->addWidget(_riepilogoIva());
        {
            // The enclosing braces end the scope of carte here; C++ does not allow a jump to a
            // later case past an initialised variable.
            auto *carte = new QHBoxLayout;
            carte->setSpacing(12);
            carte->addWidget(_cardFattureTipo(true), 1);
            carte->addWidget(_cardFattureTipo(false), 1);
            l->addLayout(carte);
        }
        break;
    case FiltroIncassi::elenco:
        if (conIndietro)
            l->addWidget(_indietro(QStringLiteral("Tutte le categorie"), FiltroIncassi::tutti), 0, Qt::AlignLeft);
        l->addWidget(_elencoCompleto());
        break;
    default: {
        if (conIndietro)
            l->addWidget(_indietro(QStringLiteral("Tutte le categorie"), FiltroIncassi::tutti), 0, Qt::AlignLeft);
        // Not null here: the menu returned at the top and the other filters without a source have
        // their own case above. A new filter that is missing from categorieIncassi needs a case
        // too, or c->fonte would read through a null pointer.
        const CategoriaIncassi *c = categoriaIncassiDi(m_filtro);
        const QList<Incasso> diFonte = _diFonte(_visibili(), c->fonte);
        // The menu hides empty categories, yet this can still happen: the last payment may be
        // deleted while its category is open, or the filter may be set directly.
        if (diFonte.isEmpty()) {
            auto *vuoto = new VtVuoto(vtIcon(c->icona, VtColors::textMut()), c->titolo, c->vuoto);
            vuoto->setObjectName(QStringLiteral("incassiVuoto"));
            l->addWidget(vuoto);
        } else {
            l->addWidget(_gruppoIncassi(c->titolo, c->icona, diFonte));
        }
        break;
    }
    }
    l->addStretch(1);
    return w;
}

QWidget *IncassiScreen::_elencoCompleto()
{
    // A copy, so the sorting below leaves m_incassi in the order the service gave.
    QList<Incasso> tutti = _visibili();
    if (tutti.isEmpty()) {
        auto *vuoto = new VtVuoto(vtIcon(QStringLiteral("receipt_long"), VtColors::textMut()),
                                  QStringLiteral("Tutti gli incassi"),
                                  QStringLiteral("Non hai ancora registrato nessun incasso quest'anno."));
        vuoto->setObjectName(QStringLiteral("incassiVuoto"));
        return vuoto;
    }
    // Newest first. The stable sort keeps payments with the same date and time in their delivered
    // order, so they do not change places between one rebuild and the next.
    std::stable_sort(tutti.begin(), tutti.end(), [](const Incasso &a, const Incasso &b) { return a.data > b.data; });
    return _gruppoIncassi(QStringLiteral("Tutti gli incassi"), QStringLiteral("receipt_long"), tutti);
}

QWidget *IncassiScreen::_gruppoIncassi(const QString &titolo, const QString &icona, const QList<Incasso> &incassi)
{
    QWidget *w = colonnaIncassi(8);
    w->setObjectName(QStringLiteral("incassiGruppo"));
    auto *testa = new QHBoxLayout;
    testa->setContentsMargins(6, 0, 6, 0);
    testa->setSpacing(8);
    testa->addWidget(iconaIncassi(icona, VtColors::textMut(), 18), 0, Qt::AlignVCenter);
    auto *occhiello =
        new VtOcchiello(titolo + QStringLiteral(" (") + QString::number(incassi.size()) + QLatin1Char(')'));
    occhiello->setObjectName(QStringLiteral("incassiGruppoTitolo"));
    testa->addWidget(occhiello, 1, Qt::AlignVCenter);
    // Count and total come from the list passed in, so the heading always agrees with the rows
    // under it.
    auto *totale = vtEtichetta(euro2(IncassiService::totale(incassi)), vtFont(14, 700), Qt::white);
    totale->setObjectName(QStringLiteral("incassiGruppoTotale"));
    testa->addWidget(totale, 0, Qt::AlignVCenter);
    layoutIncassi(w)->addLayout(testa);
    for (const Incasso &i : incassi)
        layoutIncassi(w)->addWidget(_tile(i));
    return w;
}

QWidget *IncassiScreen::_tile(const Incasso &incasso)
{
    auto *contenuto = new QWidget;
    auto *h = new QHBoxLayout(contenuto);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    auto *testi = new QVBoxLayout;
    testi->setSpacing(2);
    auto *importo = vtEtichetta(euro2(incasso.importo), vtFont(18, 800), Qt::white);
    importo->setObjectName(QStringLiteral("incassoImporto"));
    testi->addWidget(importo);
    auto *sotto = new QHBoxLayout;
    sotto->setSpacing(0);
    // An unknown date stands out in amber and heavier type, because the user still has to enter
    // it.
    auto *data = vtEtichetta(_dataTile(incasso), vtFont(12.5, incasso.dataNota ? 400 : 600),
                             incasso.dataNota ? VtColors::textMut() : VtColors::amber());
    data->setObjectName(QStringLiteral("incassoDataTile"));
    sotto->addWidget(data);
    // The description is optional, so it is tested before it is read. Without one a stretch fills
    // the line and keeps the date on the left.
    if (!valori::vuoto(incasso.descrizione)) {
        auto *d = new EtichettaElisa(QStringLiteral(" · ") + *incasso.descrizione, vtFont(12.5), VtColors::textMut());
        d->setObjectName(QStringLiteral("incassoDescrizione"));
        sotto->addWidget(d, 1);
    } else {
        sotto->addStretch(1);
    }
    testi->addLayout(sotto);
    h->addLayout(testi, 1);
    // The lock tells why the row does not react; the same modificabile() value, passed to
    // RigaIncasso below, is what turns off both tap and swipe.
    if (!incasso.modificabile()) {
        auto *lucchetto = iconaIncassi(QStringLiteral("lock"), VtColors::textMut(), 18);
        lucchetto->setObjectName(QStringLiteral("incassoBloccato"));
        lucchetto->setToolTip(QStringLiteral("Registrato in automatico: non si modifica da qui."));
        h->addWidget(lucchetto, 0, Qt::AlignVCenter);
    }
    auto *pillola = new VtPillola(etichetteFonte.value(incasso.fonte),
                                  incasso.fonte == FonteIncasso::sdi ? violaIncassi() : VtColors::accent());
    pillola->setObjectName(QStringLiteral("incassoFonte"));
    h->addWidget(pillola, 0, Qt::AlignVCenter);

    QPointer<IncassiScreen> self(this);
    // The callbacks keep their own copy because the reference points into a list that a rebuild or
    // a new delivery replaces while the row may still be in use.
    const Incasso copia = incasso;
    auto *riga = new RigaIncasso(
        contenuto, incasso.modificabile(),
        [self, copia] {
            // Opens the same sheet as the floating button, this time with the payment to edit.
            if (self)
                spawn(self->_addSheet(copia), lcCassa(), kTagIncassi);
        },
        [self, copia] {
            if (self)
                spawn(self->_eliminaScorsa(copia), lcCassa(), kTagIncassi);
        });
    // Ties the widget to its record, so that a row can be found by the payment's id.
    riga->setProperty("incassoId", incasso.id);
    riga->setAccessibleName(euro2(incasso.importo) + QStringLiteral(" · ") + _dataTile(incasso));
    return riga;
}

// Takes the payment by value: a reference could dangle while the coroutine waits for the user's
// answer.
QCoro::Task<bool> IncassiScreen::_confermaElimina(Incasso incasso)
{
    const bool ok = co_await vtConferma(this, QStringLiteral("Eliminare l'incasso?"),
                                        QStringLiteral("Vuoi eliminare l'incasso da ") + euro2(incasso.importo) +
                                            QStringLiteral("? L'operazione non è reversibile."),
                                        QStringLiteral("Elimina"), true);
    co_return ok;
}

QCoro::Task<void> IncassiScreen::_eliminaScorsa(Incasso incasso)
{
    QPointer<IncassiScreen> self(this);
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    const bool ok = co_await _confermaElimina(incasso);
    // The screen may have been closed while the question was open. A refusal changes nothing, as
    // the row has already sprung back.
    if (!self || !ok)
        co_return;
    // Hides the row at once through _visibili. m_incassi is not touched: only the listener writes
    // it, so a failure needs no repair of the list.
    m_inEliminazione.insert(incasso.id);
    _ridisegna();
    std::optional<QString> errore;
    try {
        co_await IncassiService::instance().remove(incasso.id);
    } catch (const std::exception &e) {
        // Kept for later, because the set must be updated and the row brought back before the
        // message appears.
        errore = userErrorText(e);
    }
    if (!self)
        co_return;
    // The id leaves the set on success and on failure. From here on the row is shown or not
    // according to the list from the listener alone.
    m_inEliminazione.remove(incasso.id);
    if (errore) {
        // The row comes back: the payment is still there.
        _ridisegna();
        if (msg)
            msg->showSnackBar(QStringLiteral("Eliminazione non riuscita: ") + *errore);
        co_return;
    }
    _ridisegna();
}

// ---- the invoices pane -----------------------------------------------------------

QWidget *IncassiScreen::_riepilogoIva()
{
    // The same calculation as in the menu's summary, so the balance shown in both places is
    // identical.
    const RiepilogoIncassi r = _riepilogo(m_incassi, m_fatture);
    const double saldo = r.saldoIva();
    // The first two figures are the parts and the third is their balance, shown without sign and
    // with the label and colour that tell its direction.
    auto *numeri =
        new VtNumeri({{QStringLiteral("IVA a debito"), euro2(r.ivaDebito), std::nullopt},
                      {QStringLiteral("IVA a credito"), euro2(r.ivaCredito), std::nullopt},
                      {_etichettaIva(saldo), euro2(std::abs(saldo)), saldo < 0 ? violaIncassi() : VtColors::accent()}});
    numeri->setObjectName(QStringLiteral("incassiNumeriIva"));
    auto *s = new VtSezione(QStringLiteral("Fatture e IVA"), nullptr, numeri);
    s->setObjectName(QStringLiteral("incassiRiepilogoIvaSezione"));
    return s;
}

QWidget *IncassiScreen::_cardFattureTipo(bool emesse)
{
    QList<FatturaDoc> diTipo;
    // Count and sum cover one direction only: with issued invoices of 100 and 50 and a received
    // one of 30, the first card adds up to 150 and the second to 30.
    double somma = 0;
    for (const FatturaDoc &f : m_fatture)
        if (f.emessa == emesse) {
            diTipo << f;
            somma += f.importo;
        }
    // Green-or-purple style coding is shared with the list headings: accent() marks issued
    // invoices and violaIncassi() received ones.
    const QColor colore = emesse ? VtColors::accent() : violaIncassi();
    auto *contenuto = new QWidget;
    auto *h = new QHBoxLayout(contenuto);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    h->addWidget(new BadgeIncassi(emesse ? QStringLiteral("north_east") : QStringLiteral("south_west"), colore), 0,
                 Qt::AlignVCenter);
    auto *testi = new QVBoxLayout;
    testi->setSpacing(2);
    testi->addWidget(
        vtEtichetta(emesse ? QStringLiteral("Inviate") : QStringLiteral("Ricevute"), vtFont(14.5, 700), Qt::white));
    auto *s = new EtichettaElisa(diTipo.isEmpty() ? QStringLiteral("Nessuna")
                                                  : NumeroItaliano::conteggio(diTipo.size(), QStringLiteral("fattura"),
                                                                              QStringLiteral("fatture")) +
                                                        QStringLiteral(" · ") + euro2(somma),
                                 vtFont(12.5), VtColors::textDim());
    s->setObjectName(QStringLiteral("incassiCardSottotitolo"));
    testi->addWidget(s);
    h->addLayout(testi, 1);
    h->addWidget(iconaIncassi(QStringLiteral("chevron_right"), VtColors::textMut(), 20), 0, Qt::AlignVCenter);
    QPointer<IncassiScreen> self(this);
    const FiltroIncassi filtro = emesse ? FiltroIncassi::fattureInviate : FiltroIncassi::fattureRicevute;
    auto *card = new VtSchedaTocco(contenuto, QMargins(14, 12, 14, 12), std::nullopt, [self, filtro] {
        if (self)
            self->setFiltro(filtro);
    });
    card->setObjectName(emesse ? QStringLiteral("incassiCardInviate") : QStringLiteral("incassiCardRicevute"));
    card->setCursor(Qt::PointingHandCursor);
    return card;
}

QWidget *IncassiScreen::_listaFattureTipo(bool emesse)
{
    QList<FatturaDoc> diTipo;
    // Filters without sorting, so the invoices keep the order in which the service delivered them.
    for (const FatturaDoc &f : m_fatture)
        if (f.emessa == emesse)
            diTipo << f;
    const QString titolo = emesse ? QStringLiteral("Inviate") : QStringLiteral("Ricevute");
    // The cards that lead here are shown even with no invoice of that direction, so this empty
    // state is an ordinary destination.
    if (diTipo.isEmpty()) {
        auto *vuoto = new VtVuoto(
            vtIcon(emesse ? QStringLiteral("north_east") : QStringLiteral("south_west"), VtColors::textMut()), titolo,
            _vuotoFatture(emesse, m_anno));
        vuoto->setObjectName(QStringLiteral("incassiVuoto"));
        return vuoto;
    }
    QWidget *w = colonnaIncassi(8);
    w->setObjectName(QStringLiteral("incassiListaFatture"));
    auto *testa = new QHBoxLayout;
    testa->setContentsMargins(6, 0, 6, 0);
    testa->setSpacing(8);
    testa->addWidget(iconaIncassi(emesse ? QStringLiteral("north_east") : QStringLiteral("south_west"),
                                  emesse ? VtColors::accent() : violaIncassi(), 18),
                     0, Qt::AlignVCenter);
    auto *occhiello =
        new VtOcchiello(titolo + QStringLiteral(" (") + QString::number(diTipo.size()) + QLatin1Char(')'));
    occhiello->setObjectName(QStringLiteral("incassiGruppoTitolo"));
    testa->addWidget(occhiello, 1, Qt::AlignVCenter);
    layoutIncassi(w)->addLayout(testa);
    for (const FatturaDoc &f : diTipo)
        layoutIncassi(w)->addWidget(_fatturaTile(f));
    return w;
}

// Unlike a payment row, an invoice has no tap or swipe action: the close button is its only
// control.
QWidget *IncassiScreen::_fatturaTile(const FatturaDoc &fattura)
{
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("incassiFattura"));
    w->setProperty("fatturaId", fattura.id);
    auto *h = new QHBoxLayout(w);
    h->setContentsMargins(14, 10, 8, 10);
    h->setSpacing(10);
    auto *testi = new QVBoxLayout;
    testi->setSpacing(2);
    auto *titolo = new EtichettaElisa(_titoloFattura(fattura), vtFont(14.5, 700), Qt::white);
    titolo->setObjectName(QStringLiteral("incassiFatturaTitolo"));
    testi->addWidget(titolo);
    auto *sotto = new EtichettaElisa(_sottotitoloFattura(fattura), vtFont(12.5), VtColors::textMut());
    sotto->setObjectName(QStringLiteral("incassiFatturaSotto"));
    testi->addWidget(sotto);
    h->addLayout(testi, 1);
    auto *cifre = new QVBoxLayout;
    cifre->setSpacing(2);
    auto *totale = vtEtichetta(euro2(fattura.importo), vtFont(14.5, 700), Qt::white);
    totale->setObjectName(QStringLiteral("incassiFatturaTotale"));
    totale->setAlignment(Qt::AlignRight);
    cifre->addWidget(totale);
    auto *iva = vtEtichetta(QStringLiteral("IVA ") + euro2(fattura.iva), vtFont(12), VtColors::textMut());
    iva->setAlignment(Qt::AlignRight);
    cifre->addWidget(iva);
    h->addLayout(cifre);
    auto *chiudi = vtBottoneIcona(QStringLiteral("incassiFatturaElimina"), QStringLiteral("close"),
                                  QStringLiteral("Elimina dall'archivio"), VtColors::textMut(), 18);
    QPointer<IncassiScreen> self(this);
    // A copy for the same reason as in _tile: m_fatture can be replaced before the button is
    // pressed.
    const FatturaDoc copia = fattura;
    connect(chiudi, &QToolButton::clicked, this, [self, copia] {
        if (self)
            spawn(self->_eliminaFattura(copia), lcCassa(), kTagIncassi);
    });
    h->addWidget(chiudi, 0, Qt::AlignVCenter);
    // The card adds no margins because w already has its own, with less room on the right, beside
    // the button.
    return new GlassCard(w, QMargins(0, 0, 0, 0));
}

// Asks, then removes the invoice through the service. The row is not hidden in the meantime, as a
// payment is: it stays until the listener delivers a list without it, so a failure has nothing to
// put back.
QCoro::Task<void> IncassiScreen::_eliminaFattura(FatturaDoc fattura)
{
    QPointer<IncassiScreen> self(this);
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    // Names the invoice by its number in the question when it has one; the test also protects the
    // dereference, since the number is optional.
    const QString quale = valori::vuoto(fattura.numero) ? QStringLiteral("questa fattura")
                                                        : QStringLiteral("la fattura ") + *fattura.numero;
    const bool ok = co_await vtConferma(this, QStringLiteral("Eliminare la fattura?"),
                                        QStringLiteral("Vuoi eliminare dall'archivio ") + quale +
                                            QStringLiteral(" da ") + euro2(fattura.importo) +
                                            QStringLiteral("? Esce dal calcolo di IVA e ricavi. L'operazione non è "
                                                           "reversibile."),
                                        QStringLiteral("Elimina"), true);
    if (!self || !ok)
        co_return;
    try {
        co_await FattureService::instance().remove(fattura.id);
    } catch (const std::exception &e) {
        // After this wait only msg is used, not the screen, so a failure is still reported if the
        // screen has been closed and its messenger is alive.
        if (msg)
            msg->showSnackBar(QStringLiteral("Eliminazione non riuscita: ") + userErrorText(e));
    }
}
