/*
 * Builds the main frame of the desktop window: a fixed-width sidebar of destinations beside a
 * column that holds the update banner and one page at a time. The table in _dests() drives both
 * sides, since a row's index ties together the sidebar entry, m_selected and the page builder. A
 * click goes through seleziona(), which refreshes the account, moves the highlight and has
 * mostraPagina() replace the page; the old page is deleted, not kept. Sign-out, linking and
 * syncing are coroutines started with spawn(), written so that the shell may be gone when they
 * resume. Start-up work is queued by the first showEvent().
 */
#include "screens/accesso/home_shell_desktop.h"
#include "screens/fatture/sincronizza_ricevute.h"

#include "models/valori.h"
#include "screens/accesso/aggiornamento_banner.h"
#include "screens/accesso/collegamento_banner.h"
#include "screens/comuni/account_header.h"
#include "screens/fatture/avviso_sospese.h"
#include "screens/schermate.h"
#include "services/accesso/auth_service.h"
#include "services/accesso/avvisi_service.h"
#include "services/accesso/documento_utente.h"
#include "services/dati_utente.h"
#include "services/profilo/fic_service.h"
#include "theme/vantoro_theme.h"
#include "widgets/glass.h"
#include "widgets/vt_animazione.h"
#include "widgets/vt_dialog.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_messenger.h"
#include "widgets/vt_navigator.h"
#include "widgets/vt_ui.h"

#include "error.h"
#include "spawn.h"
#include "utils/log_categorie.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// One sidebar entry: the marker bar (its height animates to 22 when
// selected, to 0 otherwise), then the icon and the label on one line. The
// insets and the type are sized so that the longest label ("Fatture non
// inviate allo SdI") fits whole in the sidebar, bold as when it is selected;
// the text actually drawn is kept in the property "testoMostrato".
class VoceSidebar : public QAbstractButton {
public:
    static constexpr int kAltezza = 40;
    static constexpr qint64 kDurataMarker = 160;
    // The label starts at 6 + 9 + 20 + 10 = 45 px from the left edge, so changing one of these
    // insets also changes the width the label is shortened to.
    static constexpr int kMargineRiga = 6;
    static constexpr int kRientroIcona = 9;
    static constexpr int kLatoIcona = 20;
    static constexpr int kSpazioTesto = 10;

    VoceSidebar(const QString &icona, const QString &etichetta, QWidget *parent)
        : QAbstractButton(parent), m_icona(icona), m_marker(new VtAnimazione(0, this))
    {
        setText(etichetta);
        setToolTip(etichetta);
        setAccessibleName(etichetta);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(kAltezza);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAttribute(Qt::WA_Hover);
        // The animation only produces numbers; repainting at each tick is what makes the bar grow
        // or shrink on screen.
        connect(m_marker, &VtAnimazione::tick, this, [this] { update(); });
    }

    // The first call always goes through, so an entry that starts unselected is set up too; later
    // calls with the same state return early and leave a running animation alone. The bar starts
    // from its current height: if deselected while at 10, it shrinks from 10 to 0 without jumping
    // to 22 first.
    void setSelezionata(bool si)
    {
        if (si == m_selezionata && m_inizializzata)
            return;
        m_selezionata = si;
        m_inizializzata = true;
        m_marker->avvia(m_marker->valore(), si ? 22 : 0, kDurataMarker);
        // Selection changes the font weight from 500 to 700, so the same width may hold fewer
        // letters and the shortened text must be worked out again.
        aggiornaTesto();
        update();
    }
    bool selezionata() const { return m_selezionata; }
    double altezzaMarker() const { return m_marker->valore(); }

    QSize sizeHint() const override { return {200, kAltezza}; }
    QSize minimumSizeHint() const override { return {60, kAltezza}; }

protected:
    void resizeEvent(QResizeEvent *e) override
    {
        QAbstractButton::resizeEvent(e);
        aggiornaTesto();
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal h = m_marker->valore();
        // The bar is centred vertically: at its full 22 px in a 40 px row it starts at y = 9.
        // Below half a pixel it is not drawn at all.
        if (h > 0.5) {
            QPainterPath barra;
            barra.addRoundedRect(QRectF(0, (height() - h) / 2, 3, h), 1.5, 1.5);
            p.fillPath(barra, VtColors::primary());
        }
        const QRectF riga = this->riga();
        QPainterPath forma;
        forma.addRoundedRect(riga, 12, 12);
        if (m_selezionata) {
            QLinearGradient g(riga.topLeft(), riga.topRight());
            g.setColorAt(0, VtColors::alpha(VtColors::primary(), 0.22));
            g.setColorAt(1, VtColors::alpha(VtColors::purple(), 0.10));
            p.fillPath(forma, g);
        } else if (underMouse()) {
            p.fillPath(forma, VtColors::white(0.05));
        }
        const QColor colore = m_selezionata ? VtColors::primary() : VtColors::white(0.82);
        const QRect icona(int(riga.left()) + kRientroIcona, (height() - kLatoIcona) / 2, kLatoIcona, kLatoIcona);
        // The icon is tinted while painting, because its colour follows the selection just as the
        // label's does.
        p.drawPixmap(icona, vtTinta(vtIcon(m_icona), icona.size(), colore, devicePixelRatioF()));
        p.setFont(carattere());
        p.setPen(colore);
        p.drawText(areaTesto(), Qt::AlignVCenter | Qt::AlignLeft, testoMostrato());
    }

private:
    QRectF riga() const { return QRectF(rect()).adjusted(kMargineRiga, 2, -kMargineRiga, -2); }
    QRect areaTesto() const
    {
        const int sinistra = kMargineRiga + kRientroIcona + kLatoIcona + kSpazioTesto;
        // For an entry 200 px wide the row ends at 194, the text at 190, and 190 - 45 leaves 145
        // px. The lower bound of 0 keeps the width from going negative when the entry is narrower
        // than its insets.
        return QRect(sinistra, 0, std::max(0, int(riga().right()) - kMargineRiga + 2 - sinistra), height());
    }
    // Used both to measure and to draw the label; if the two differed, the text could be cut at
    // the wrong letter.
    QFont carattere() const { return vtFont(13, m_selezionata ? 700 : 500); }
    QString testoMostrato() const { return vtElidi(QFontMetrics(carattere()), text(), areaTesto().width()); }
    void aggiornaTesto() { setProperty("testoMostrato", testoMostrato()); }

    QString m_icona;
    VtAnimazione *m_marker;
    bool m_selezionata = false;
    bool m_inizializzata = false;
};

// The sidebar's own surface: a darker glass with a border on the right.
class Sidebar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), VtColors::alpha(VtColors::deepBackground(), 0.45));
        p.fillRect(QRect(width() - 1, 0, 1, height()), VtColors::glassBorder());
    }
};

// A rounded square or a circle with a pink-to-violet gradient, holding an
// icon or a letter.
class Marchio : public QWidget {
public:
    // The corner radius decides the shape: half the side gives a circle (34 and 17 for the
    // avatar), less gives a rounded square (38 and 11 for the brand).
    Marchio(int lato, qreal raggio, QIcon icona, QString lettera, QWidget *parent = nullptr)
        : QWidget(parent), m_raggio(raggio), m_icona(std::move(icona)), m_lettera(std::move(lettera))
    {
        setFixedSize(lato, lato);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath forma;
        forma.addRoundedRect(QRectF(rect()), m_raggio, m_raggio);
        QLinearGradient g(rect().topLeft(), rect().bottomRight());
        g.setColorAt(0, VtColors::primary());
        g.setColorAt(1, VtColors::purple());
        p.fillPath(forma, g);
        // An icon takes precedence, and the letter is drawn only when the icon is null, as for the
        // avatar. For a 38 px side the icon gets 38 * 3 / 5 = 22 px and an inset of 8 px.
        if (!m_icona.isNull()) {
            const int lato = width() * 3 / 5;
            m_icona.paint(&p, QRect((width() - lato) / 2, (height() - lato) / 2, lato, lato));
        } else {
            p.setPen(Qt::white);
            p.setFont(vtFont(height() * 0.42, 800));
            p.drawText(rect(), Qt::AlignCenter, m_lettera);
        }
    }

public:
    void setLettera(const QString &lettera)
    {
        m_lettera = lettera;
        update();
    }

private:
    qreal m_raggio;
    QIcon m_icona;
    QString m_lettera;
};

// A one-line label that ends in "…" when the text has no room.
class ElisaHomeShellDesktop : public QLabel {
public:
    // The text given here is stored but not displayed yet: it appears with the first
    // resizeEvent(), when the width to fit it into is known.
    ElisaHomeShellDesktop(const QString &testo, const QFont &font, const QColor &colore) : m_testo(testo)
    {
        setTextFormat(Qt::PlainText);
        setFont(font);
        vtColoreTesto(this, colore);
        // With the Ignored policy the layout may make the label narrower than its text; otherwise
        // a long address would claim its full width in the row.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setToolTip(vtSuggerimentoPiano(testo));
    }
    QString testoPieno() const { return m_testo; }
    void setTestoPieno(const QString &testo)
    {
        m_testo = testo;
        setToolTip(vtSuggerimentoPiano(testo));
        // Only the shortened copy goes to QLabel. The full text stays in m_testo, so the hidden
        // letters come back when the label widens.
        setText(vtElidi(fontMetrics(), m_testo, std::max(0, width())));
    }

protected:
    void resizeEvent(QResizeEvent *e) override
    {
        QLabel::resizeEvent(e);
        setText(vtElidi(fontMetrics(), m_testo, std::max(0, width())));
    }

private:
    QString m_testo;
};

// The destinations scroll: a row that the bottom edge would cut in half is
// hidden until it fits whole, so the list never ends in half a row.
void nascondiRigaTagliata(QScrollArea *area)
{
    // Rows are measured in the coordinates of the scrolled content, of which the viewport shows
    // the part from alto to fine. With scroll 0, a viewport 100 px high and a 40 px row at 82, the
    // row ends at 121 and is cut, so only the first 82 px stay visible.
    QWidget *vista = area->viewport();
    const int alto = area->verticalScrollBar()->value();
    const int fine = alto + vista->height();
    int visibile = vista->height();
    for (QWidget *w : area->widget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        const QRect g = w->geometry();
        // QRect::bottom() is the last pixel inside the row, so a row that ends exactly at the edge
        // has bottom() equal to fine - 1 and counts as whole. Group titles are direct children of
        // the list as well and follow the same rule.
        if (!w->isHidden() && g.top() < fine && g.bottom() >= fine)
            visibile = std::min(visibile, g.top() - alto);
    }
    // A mask hides the cut row without changing the layout or the scroll range. It has to be
    // cleared once everything fits, or the old cut would remain. If the cut row begins above the
    // visible part, the height is negative and is raised to 0.
    if (visibile >= vista->height())
        vista->clearMask();
    else
        vista->setMask(QRegion(0, 0, vista->width(), std::max(0, visibile)));
}

// Reapplies the mask whenever the view scrolls, the viewport or the list is resized, or either is
// asked to lay itself out again. The scroll area is its parent and deletes it, so the plain m_area
// pointer does not outlive its target.
class SeguiLista : public QObject {
public:
    explicit SeguiLista(QScrollArea *area) : QObject(area), m_area(area)
    {
        area->viewport()->installEventFilter(this);
        area->widget()->installEventFilter(this);
        connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { nascondiRigaTagliata(m_area); });
    }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Resize || e->type() == QEvent::LayoutRequest)
            nascondiRigaTagliata(m_area);
        // The filter only watches: the event still reaches the widget, which needs it for its own
        // layout.
        return QObject::eventFilter(o, e);
    }

private:
    QScrollArea *m_area;
};

// Pushes the editor as a new full page over the whole shell.
QCoro::Task<void> apriEditor(QPointer<QWidget> context, QString tipo)
{
    // The action may run long after the page that offered it was built, so a vanished context or
    // one without a navigator ends it quietly. The editor is created only after this check, when
    // there is a navigator to receive it.
    VtNavigator *nav = context ? VtNavigator::of(context) : nullptr;
    if (!nav)
        co_return;
    co_await nav->push(Schermate::fatturaNuova(tipo));
}

std::function<void()> azioneEditor(QWidget *context, const QString &tipo)
{
    // The returned function holds a guarded pointer and its own copy of tipo, so it can be stored
    // and called after the context has been destroyed.
    QPointer<QWidget> c(context);
    return [c, tipo] { spawn(apriEditor(c, tipo), lcAccesso(), QStringLiteral("[shell]")); };
}

} // namespace

// The order of the rows matters: the index is used for the selection, the object names and the
// "destinazione" property, and rows of one group must stay together because a title is added
// wherever the group changes. The list is built once and outlives any single shell, so builders
// receive the shell as an argument and must not capture one.
const QList<HomeShellDesktop::Dest> &HomeShellDesktop::_dests()
{
    const QString fatture = QStringLiteral("FATTURE");
    const QString gestione = QStringLiteral("GESTIONE");
    const QString altro = QStringLiteral("ALTRO");
    static const QList<Dest> d{
        {QStringLiteral("savings"), QStringLiteral("Salvadanaio"), QString(),
         [](QWidget *) { return Schermate::dashboard(); }},
        {QStringLiteral("space_dashboard"), QStringLiteral("Panoramica"), fatture,
         [](QWidget *) { return Schermate::fattureHub(); }},
        {QStringLiteral("description"), QStringLiteral("Fatture emesse"), fatture,
         [](QWidget *c) {
             return Schermate::listaDocumenti(
                 {QStringLiteral("Fatture emesse"), QStringLiteral("Le fatture che hai emesso (Vantoro e importate)."),
                  Schermate::ElencoFatture::emesse, QStringLiteral("Nuova fattura"), QStringLiteral("add"),
                  azioneEditor(c, QStringLiteral("fattura")), QStringLiteral("Nessuna fattura emessa."), false});
         }},
        {QStringLiteral("inbox"), QStringLiteral("Fatture ricevute"), fatture,
         [](QWidget *c) {
             // Unlike the lists of issued documents, this page's action starts a sync instead of
             // opening the editor. The guarded pointer covers a click handled after the shell has
             // gone.
             QPointer<QWidget> contesto(c);
             return Schermate::listaDocumenti(
                 {QStringLiteral("Fatture ricevute"), QStringLiteral("Le fatture dei tuoi fornitori (ciclo passivo)."),
                  Schermate::ElencoFatture::passive, QStringLiteral("Sincronizza"), QStringLiteral("sync"),
                  [contesto] { spawn(_sincronizzaPassive(contesto), lcAccesso(), QStringLiteral("[shell]")); },
                  QStringLiteral("Nessuna fattura ricevuta."), true});
         }},
        {QStringLiteral("assignment_return"), QStringLiteral("Nota di credito"), fatture,
         [](QWidget *c) {
             return Schermate::listaDocumenti(
                 {QStringLiteral("Note di credito"), QStringLiteral("Gli storni che hai emesso (TD04)."),
                  Schermate::ElencoFatture::noteCredito, QStringLiteral("Crea nota di credito"), QStringLiteral("add"),
                  azioneEditor(c, QStringLiteral("nota_credito")), QStringLiteral("Nessuna nota di credito emessa."),
                  false});
         }},
        {QStringLiteral("mark_email_read"), QStringLiteral("Fatture non inviate allo SdI"), fatture,
         [](QWidget *) { return Schermate::documentiList({QStringLiteral("fattura_non_trasmessa")}); }},
        {QStringLiteral("request_page"), QStringLiteral("Proforma / preventivi"), fatture,
         [](QWidget *) {
             return Schermate::documentiList({QStringLiteral("proforma"), QStringLiteral("preventivo")});
         }},
        {QStringLiteral("people"), QStringLiteral("Anagrafica clienti"), fatture,
         [](QWidget *) { return Schermate::anagraficaClienti(false); }},
        {QStringLiteral("inventory_2"), QStringLiteral("Listino prodotti"), fatture,
         [](QWidget *) { return Schermate::listino(false); }},
        {QStringLiteral("pin"), QStringLiteral("Numerazione"), fatture,
         [](QWidget *) { return Schermate::numerazione(); }},
        {QStringLiteral("receipt"), QStringLiteral("Profilo fatturazione"), fatture,
         [](QWidget *) { return Schermate::profiloFatturazione({}); }},
        {QStringLiteral("insights"), QStringLiteral("Situazione"), gestione,
         [](QWidget *) { return Schermate::situazione(); }},
        {QStringLiteral("receipt_long"), QStringLiteral("Incassi"), gestione,
         [](QWidget *) { return Schermate::incassi(); }},
        {QStringLiteral("menu_book"), QStringLiteral("Prima nota"), gestione,
         [](QWidget *) { return Schermate::primaNota(); }},
        {QStringLiteral("donut_small"), QStringLiteral("Centri di costo"), gestione,
         [](QWidget *) { return Schermate::centriCosto(); }},
        {QStringLiteral("event_note"), QStringLiteral("Scadenzario"), gestione,
         [](QWidget *) { return Schermate::scadenzario(0); }},
        {QStringLiteral("account_balance"), QStringLiteral("Riconciliazione"), gestione,
         [](QWidget *) { return Schermate::riconciliazione(); }},
        {QStringLiteral("event"), QStringLiteral("Scadenze fiscali"), gestione,
         [](QWidget *) { return Schermate::scadenze(); }},
        {QStringLiteral("notifications"), QStringLiteral("Notifiche"), altro,
         [](QWidget *) { return Schermate::notifiche(); }},
        {QStringLiteral("person_outline"), QStringLiteral("Profilo"), altro,
         [](QWidget *) { return Schermate::profilo(); }},
    };
    return d;
}

HomeShellDesktop::HomeShellDesktop(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("homeShellDesktop"));

    auto *corpo = new QWidget;
    auto *hl = new QHBoxLayout(corpo);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->setSpacing(0);
    // The sidebar is built before the page column, so nothing in _sidebar() may use m_contenuto or
    // m_pagina.
    hl->addWidget(_sidebar());

    auto *colonna = new QWidget(corpo);
    colonna->setObjectName(QStringLiteral("shellContenuto"));
    m_contenuto = new QVBoxLayout(colonna);
    m_contenuto->setContentsMargins(0, 0, 0, 0);
    m_contenuto->setSpacing(0);
    // The banner is added to the column once, ahead of the pages. mostraPagina() removes and adds
    // only the page below it, so the banner survives a change of destination.
    m_banner = new AggiornamentoBanner(colonna);
    m_contenuto->addWidget(m_banner);
    hl->addWidget(colonna, 1);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(new GlassBackground(corpo));

    // Comes last because it needs m_contenuto; it shows the destination that m_selected holds at
    // the start.
    mostraPagina();
}

QWidget *HomeShellDesktop::_sidebar()
{
    auto *sidebar = new Sidebar;
    sidebar->setObjectName(QStringLiteral("shellSidebar"));
    sidebar->setFixedWidth(kLarghezzaSidebar);
    auto *l = new QVBoxLayout(sidebar);
    // The right margin of 1 px leaves free the column where Sidebar paints its border, which child
    // widgets would otherwise cover.
    l->setContentsMargins(0, 18, 1, 14);
    l->setSpacing(0);

    // The brand row.
    auto *marchio = new QWidget(sidebar);
    auto *ml = new QHBoxLayout(marchio);
    ml->setContentsMargins(20, 0, 16, 0);
    ml->setSpacing(12);
    ml->addWidget(new Marchio(38, 11, vtIcon(QStringLiteral("bolt")), QString(), marchio));
    auto *nomi = new QVBoxLayout;
    nomi->setSpacing(2);
    nomi->addWidget(vtEtichetta(QStringLiteral("Vantoro"), vtFont(18, 800), Qt::white, marchio));
    auto *desktop = new StatusPill(QStringLiteral("DESKTOP"), VtColors::primary(), QIcon(), marchio);
    desktop->setObjectName(QStringLiteral("shellBadgeDesktop"));
    nomi->addWidget(desktop, 0, Qt::AlignLeft);
    ml->addLayout(nomi, 1);
    l->addWidget(marchio);
    l->addSpacing(16);

    auto *header = new QWidget(sidebar);
    auto *hl = new QVBoxLayout(header);
    hl->setContentsMargins(20, 0, 16, 0);
    hl->addWidget(new AccountHeader(header));
    l->addWidget(header);
    l->addSpacing(12);

    auto *divisore = new QWidget(sidebar);
    divisore->setFixedHeight(1);
    divisore->setAttribute(Qt::WA_StyledBackground);
    divisore->setStyleSheet(
        QStringLiteral("background-color: %1; margin: 0px 16px;").arg(VtColors::css(VtColors::glassBorder())));
    l->addWidget(divisore);
    l->addSpacing(8);

    // The destinations, with a header before each new group.
    auto *lista = new QWidget;
    lista->setObjectName(QStringLiteral("shellDestinazioni"));
    auto *ll = new QVBoxLayout(lista);
    ll->setContentsMargins(0, 0, 0, 8);
    ll->setSpacing(1);
    const auto &dests = _dests();
    for (int i = 0; i < dests.size(); ++i) {
        const QString &g = dests[i].group;
        // A title appears where the group differs from the row before: the first row has no group
        // and gets none, "FATTURE" comes before index 1, "GESTIONE" before index 11 and "ALTRO"
        // before index 18.
        if (!g.isEmpty() && (i == 0 || dests[i - 1].group != g)) {
            ll->addSpacing(14);
            auto *titolo = new VtOcchiello(g, VtColors::textMut(), lista);
            titolo->setObjectName(QStringLiteral("shellGruppo"));
            titolo->setContentsMargins(22, 0, 0, 6);
            ll->addWidget(titolo);
        }
        ll->addWidget(_voce(i));
    }
    ll->addStretch(1);
    auto *scorri = vtScorrevole(lista);
    scorri->setObjectName(QStringLiteral("shellScorriDestinazioni"));
    // Must follow vtScorrevole(), because it attaches to the list already placed inside the scroll
    // area. The area owns it, so no pointer is kept.
    new SeguiLista(scorri);
    // The list takes all the spare height, so the brand row, the account and the footer stay in
    // view while only the destinations scroll.
    l->addWidget(scorri, 1);

    l->addWidget(_footer());
    return sidebar;
}

// Appends to m_voci, so it has to be called once per row in table order; voce() and seleziona()
// rely on the position in m_voci being the row index. The entry has no parent until the caller
// adds it to a layout.
QAbstractButton *HomeShellDesktop::_voce(int i)
{
    const Dest &d = _dests()[i];
    auto *v = new VoceSidebar(d.icon, d.label, nullptr);
    v->setObjectName(QStringLiteral("shellVoce%1").arg(i));
    v->setSelezionata(i == m_selected);
    connect(v, &QAbstractButton::clicked, this, [this, i] { seleziona(i); });
    m_voci << v;
    return v;
}

QWidget *HomeShellDesktop::_footer()
{
    auto *footer = new QWidget;
    footer->setObjectName(QStringLiteral("shellFooter"));
    auto *l = new QVBoxLayout(footer);
    l->setContentsMargins(16, 12, 16, 0);
    l->setSpacing(12);

    auto *riga = new QHBoxLayout;
    riga->setSpacing(10);
    auto *avatar = new Marchio(34, 17, QIcon(), QString());
    avatar->setObjectName(QStringLiteral("shellAvatar"));
    m_avatar = avatar;
    riga->addWidget(avatar);
    auto *mail = new ElisaHomeShellDesktop(QString(), vtFont(12.5, 500), VtColors::textDim());
    mail->setObjectName(QStringLiteral("shellEmail"));
    m_email = mail;
    riga->addWidget(mail, 1);
    // Must come after m_avatar and m_email are set, since it writes to both without checking them.
    aggiornaAccount();
    auto *esci = new QToolButton(footer);
    esci->setObjectName(QStringLiteral("shellEsci"));
    esci->setIcon(vtIcon(QStringLiteral("logout"), VtColors::textDim()));
    esci->setIconSize(QSize(20, 20));
    esci->setFixedSize(36, 36);
    esci->setCursor(Qt::PointingHandCursor);
    esci->setToolTip(QStringLiteral("Esci"));
    esci->setAccessibleName(QStringLiteral("Esci"));
    connect(esci, &QToolButton::clicked, this, [this] { spawn(_esci(), lcAccesso(), QStringLiteral("[shell]")); });
    riga->addWidget(esci);
    l->addLayout(riga);

    auto *fic = vtBottone(QStringLiteral("Riconnetti Fatture in Cloud"), VtStileBottone::contorno, footer);
    fic->setObjectName(QStringLiteral("shellRiconnettiFic"));
    fic->setIcon(vtIcon(QStringLiteral("cloud_sync"), VtColors::primary()));
    fic->setIconSize(QSize(18, 18));
    fic->setStyleSheet(QStringLiteral("QPushButton { font-size: 12px; padding: 7px 8px; border: 1px solid %1;"
                                      " border-radius: 17px; }")
                           .arg(VtColors::css(VtColors::alpha(VtColors::primary(), 0.7))));
    connect(fic, &QPushButton::clicked, this,
            [this] { spawn(_riconnettiFic(), lcAccesso(), QStringLiteral("[shell]")); });
    l->addWidget(fic);
    // Offered only to an account linked to Fatture in Cloud: to anyone else
    // the button promised a link that was never there.
    fic->hide();
    // With nobody signed in there is no document to listen to, and the button stays hidden.
    if (const auto uid = dati_utente::uid()) {
        // The callback checks a guarded pointer, so a snapshot that arrives after the button has
        // been destroyed changes nothing.
        QPointer<QPushButton> bottone(fic);
        m_ascoltoUtente = documento_utente::osserva(*uid).listen(
            this,
            [bottone](DocumentSnapshot d) {
                // Evaluated again at each snapshot, so the button appears or disappears when the
                // "fic" field changes while the shell is open.
                if (bottone)
                    bottone->setVisible(d.exists() && valori::mappa(d.data().value(QStringLiteral("fic"))));
            },
            [](std::exception_ptr e) {
                // A failed read is only logged and leaves the button as it was.
                qCWarning(lcAccesso).noquote() << "[shell] documento utente non letto:" << errorText(e);
            });
    }
    return footer;
}

// A missing user, a missing address and one made only of spaces all end as an empty string, shown
// as "V" and "Account". Otherwise the avatar gets the first letter in upper case.
void HomeShellDesktop::aggiornaAccount()
{
    const auto utente = AuthService::instance().currentUser();
    const QString email = utente ? utente->email.value_or(QString()).trimmed() : QString();
    // These casts are unchecked and hold only because _footer() stores exactly these two types;
    // change them together.
    static_cast<Marchio *>(m_avatar)->setLettera(email.isEmpty() ? QStringLiteral("V") : email.left(1).toUpper());
    static_cast<ElisaHomeShellDesktop *>(m_email)->setTestoPieno(email.isEmpty() ? QStringLiteral("Account") : email);
}

QAbstractButton *HomeShellDesktop::voce(int i) const
{
    return i >= 0 && i < m_voci.size() ? m_voci[i] : nullptr;
}

void HomeShellDesktop::seleziona(int i)
{
    if (i < 0 || i >= _dests().size())
        return;
    // Every choice redraws the sidebar, the signed-in account included.
    aggiornaAccount();
    if (i == m_selected)
        return; // the chosen page stays as it is
    // Set before mostraPagina(), which reads m_selected to choose the builder.
    m_selected = i;
    // Runs through all the entries, but those whose state does not change return at once, so only
    // the old and the new selection animate.
    for (int k = 0; k < m_voci.size(); ++k)
        static_cast<VoceSidebar *>(m_voci[k])->setSelezionata(k == i);
    mostraPagina();
}

void HomeShellDesktop::mostraPagina()
{
    // Null on the first call, from the constructor, when there is no page to remove.
    if (m_pagina) {
        m_contenuto->removeWidget(m_pagina);
        m_pagina->hide();
        // Deletion waits for the event loop, in case the change of page was started from code of
        // the page itself that is still running. Hiding it first keeps it from showing beside the
        // new page until then.
        m_pagina->deleteLater();
    }
    m_pagina = _dests()[m_selected].builder(this);
    // Records on the page which row it came from, so the page on screen can be matched to its
    // destination.
    m_pagina->setProperty("destinazione", m_selected);
    m_contenuto->addWidget(m_pagina, 1);
}

HomeShellDesktop::~HomeShellDesktop()
{
    // The strip says the signed-in account's server is out of reach: it
    // leaves with the shell.
    delete m_collegamento.data();
}

// A widget can be shown many times: the strip is fetched again only if it is missing, while the
// start-up work is queued once per shell.
void HomeShellDesktop::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A shared server out of reach is said over every page of the window,
    // the ones pushed over the shell too.
    if (!m_collegamento)
        m_collegamento = CollegamentoBanner::of(this);
    if (!m_primoFotogramma)
        return;
    // Cleared before the work is queued, so another show event arriving in between does not queue
    // it twice.
    m_primoFotogramma = false;
    // After the first frame, if the shell is still there; nobody waits for it.
    QPointer<HomeShellDesktop> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            // By the time the queued call runs, the shell may have been destroyed or hidden, for
            // instance by a quick sign-out; then none of the start-up work begins.
            if (self && self->isVisible()) {
                spawn(Schermate::mostraAvvisoVociNuove(QPointer<QWidget>(self.data())), lcAccesso(),
                      QStringLiteral("[centri_costo]"));
                // Invoices transmitted but left out of the register: retried once per sign-in.
                spawn(registrazioni_sospese::riprovaAllAvvio(QPointer<QWidget>(self.data())), lcAccesso(),
                      QStringLiteral("[fattura]"));
                // Overdue invoices and close deadlines noticed now and each day.
                new AvvisiGiornalieri(self.data());
            }
        },
        Qt::QueuedConnection);
}

QCoro::Task<void> HomeShellDesktop::_esci()
{
    // The shell may disappear while the question is open. Nothing after this wait uses its
    // members, and code added below must keep to that or guard the pointer first.
    const bool esci = co_await vtConferma(
        this, QStringLiteral("Esci"), QStringLiteral("Vuoi uscire dal tuo account Vantoro?"), QStringLiteral("Esci"));
    if (!esci)
        co_return;
    // The gate follows the sign-out and replaces the shell.
    co_await AuthService::instance().signOut();
}

QCoro::Task<void> HomeShellDesktop::_riconnettiFic()
{
    // Fetched before the wait because the shell may be gone afterwards; the guarded pointer then
    // tells whether there is still somewhere to show the outcome.
    QPointer<VtMessenger> msg = VtMessenger::of(this);
    std::optional<QString> errore;
    try {
        co_await FicService::instance().collega();
    } catch (const std::exception &e) {
        // The failure is kept as text and shown further down, so success and failure share the
        // same check on the messenger. Only std::exception is handled here; anything else leaves
        // the coroutine.
        errore = userErrorText(e);
    }
    if (!msg)
        co_return;
    // Success here means only that the browser page was opened: the user still has to authorise
    // the link there, which is why the message gives instructions instead of confirming a
    // connection.
    if (errore)
        msg->showSnackBar(QStringLiteral("Riconnessione non riuscita: ") + *errore);
    else
        msg->showSnackBar(QStringLiteral("Autorizza Vantoro nella pagina di Fatture in Cloud che si è aperta nel "
                                         "browser, poi torna qui."),
                          4000);
}

QCoro::Task<void> _sincronizzaPassive(QPointer<QWidget> context)
{
    QPointer<VtMessenger> msg = context ? VtMessenger::of(context) : nullptr;
    // The sync runs even without a messenger; only the notices are lost. The 30 s duration is
    // meant to cover the wait, since the message is taken down as soon as the sync ends.
    if (msg)
        msg->showSnackBar(QStringLiteral("Sincronizzazione in corso…"), 30000);
    const AvvisoSincronizzazione avviso = co_await sincronizzaRicevute();
    if (!msg)
        co_return;
    // The progress message may have much of its 30 s left, so it is removed before the outcome is
    // shown with its own text and duration.
    msg->hideCurrentSnackBar();
    msg->showSnackBar(avviso.testo, avviso.durataMs);
}
