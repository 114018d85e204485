/*
 * Supplies the building blocks that profile pages share: captions, text fields, selectable tiles,
 * switches, clickable rows and the fiscal blocks composed from them. The controls do not keep the
 * choice themselves. A click writes the caller's variable or calls its callback, and the caller
 * then pushes the new state back with setScelta, setAcceso or aggiornaForfettario, which repaint.
 * Several builders hold references to the caller's variables, which must therefore outlive the
 * widgets. Object names are put together from a caller's prefix, so two pages can use the same
 * block under different names.
 */
#include "screens/profilo/profilo_comuni.h"

#include "screens/profilo/profilo_setup_screen.h"
#include "services/fisco/rates_config.h"
#include "theme/vantoro_theme.h"
#include "widgets/vt_busy_button.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_elementi.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_lista.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <tuple>

namespace profilo_ui {

QLabel *didascalia(const QString &t)
{
    auto *l = vtTesto(t, vtFont(12.5, 600), VtColors::inputLabel());
    l->setContentsMargins(0, 6, 0, 0);
    return l;
}

void titoloCard(QVBoxLayout *l, const QString &icona, const QString &titolo)
{
    auto *riga = new QHBoxLayout;
    riga->setSpacing(10);
    riga->addWidget(vtEtichettaIcona(icona, 22, VtColors::primary()), 0, Qt::AlignVCenter);
    riga->addWidget(vtTesto(titolo, vtFont(16, 800), Qt::white), 1);
    l->addLayout(riga);
}

// Returns a layout without a parent; the caption and the field get their parent widget when the
// caller adds it to a layout that is installed on one.
QVBoxLayout *campoInColonna(const QString &etichetta, QLineEdit *campo)
{
    auto *c = new QVBoxLayout;
    c->setSpacing(6);
    c->addWidget(didascalia(etichetta));
    c->addWidget(campo);
    return c;
}

QLabel *nota(const QString &t)
{
    return vtTesto(t, vtFont(12), VtColors::textMut());
}

QVBoxLayout *colonna(QWidget *w)
{
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    return l;
}

// Makes a named field that, if maiuscole is set, turns what the user types into capitals as it is
// typed.
QLineEdit *campoTesto(const QString &nome, const QString &suggerimento, bool maiuscole)
{
    auto *e = new QLineEdit;
    e->setObjectName(nome);
    e->setPlaceholderText(suggerimento);
    if (maiuscole) {
        // textEdited fires for user edits but not for setText, so the correction below does not
        // call this handler again. Text set by code is therefore left in the case it was given.
        QObject::connect(e, &QLineEdit::textEdited, e, [e](const QString &t) {
            const QString m = t.toUpper();
            if (m == t)
                return;
            // setText moves the cursor to the end. Typing x between AB and CD gives "ABxCD" with
            // the cursor at 3, and without the restore the next letter would land after D.
            const int pos = e->cursorPosition();
            e->setText(m);
            e->setCursorPosition(pos);
        });
    }
    return e;
}

// Keeps the ASCII digits in their order and drops the rest, digits of other scripts included: "IT
// 012-34" becomes "01234". Leading zeros stay because the result is text, and input without digits
// gives an empty string.
QString soloCifre(const QString &s)
{
    QString out;
    for (const QChar c : s)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            out.append(c);
    return out;
}

// ---------------------------------------------------------------- Tessera

Tessera::Tessera(const QString &nomeIcona, const QString &etichetta, QWidget *parent)
    : VtToccabile(parent), m_icona(nomeIcona)
{
    setText(etichetta);
    setAccessibleName(etichetta);
    // The selected state is m_scelta, set from outside through setScelta. A click alone does not
    // change it, so the tiles of a group stay in step with the caller's value.
    setCheckable(false);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The taller size makes room for the icon above the text; the offsets in paintEvent rely on
    // it.
    setFixedHeight(m_icona.isEmpty() ? 46 : 72);
}

void Tessera::setScelta(bool si)
{
    m_scelta = si;
    update();
}

// Draws the whole tile: frame, then either centred text alone or icon over text. Selection changes
// fill, border, weight and colour, while hovering only lightens a tile that is not selected.
void Tessera::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath forma;
    // The inset is half of the widest pen, 1.5, so the stroke stays inside the widget and is not
    // cut at the edges.
    forma.addRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 14, 14);
    const QColor colore = m_scelta ? VtColors::primary() : VtColors::white(0.78);
    p.fillPath(forma, m_scelta ? VtColors::alpha(VtColors::primary(), 0.16)
                               : (underMouse() ? VtColors::white(0.08) : VtColors::white(0.05)));
    p.setPen(QPen(m_scelta ? VtColors::alpha(VtColors::primary(), 0.8) : VtColors::glassBorder(), m_scelta ? 1.5 : 1));
    p.drawPath(forma);
    p.setFont(vtFont(13.5, m_scelta ? 700 : 500));
    p.setPen(colore);
    if (m_icona.isEmpty()) {
        p.drawText(rect(), Qt::AlignCenter, text());
        return;
    }
    // The icon is centred and spans 12 to 36 vertically, and the text box below spans 40 to 64 of
    // the 72 pixels. On a tile 108 wide the icon starts at x = 42. The label is shortened to leave
    // 4 pixels on each side.
    const QRect ic((width() - 24) / 2, 12, 24, 24);
    p.drawPixmap(ic, vtTinta(vtIcon(m_icona), ic.size(), colore, devicePixelRatioF()));
    p.drawText(QRect(0, 40, width(), 24), Qt::AlignCenter, vtElidi(p.fontMetrics(), text(), width() - 8));
}

// ---------------------------------------------------------------- Interruttore

Interruttore::Interruttore(const QString &titolo, const QString &sottotitolo, std::function<void()> onTap,
                           QWidget *parent)
    : QAbstractButton(parent), m_onTap(std::move(onTap))
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *l = new QVBoxLayout(this);
    // The right margin keeps the labels clear of the track, which paintEvent draws from 48 pixels
    // before the right edge; that leaves a gap of 16.
    l->setContentsMargins(0, 6, 64, 6);
    l->setSpacing(2);
    m_titolo = vtTesto(titolo, vtFont(14, 600), Qt::white, this);
    // Without this the label would receive the mouse events itself, and pressing on the text would
    // depend on how the label passes them on. The subtitle gets the same treatment.
    m_titolo->setAttribute(Qt::WA_TransparentForMouseEvents);
    l->addWidget(m_titolo);
    m_sottotitolo = vtTesto(sottotitolo, vtFont(12), VtColors::textMut(), this);
    m_sottotitolo->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_sottotitolo->setVisible(!sottotitolo.isEmpty());
    l->addWidget(m_sottotitolo);
    // paintEvent does not draw the button's own text; it repeats the title so that code and
    // assistive tools can identify the switch. setTitolo keeps the three copies equal.
    setText(titolo);
    setAccessibleName(titolo);
    // Only reports the tap. m_acceso changes when the owner answers with setAcceso, so a tap the
    // owner ignores leaves the switch as it was. An empty callback is allowed.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onTap)
            m_onTap();
    });
}

void Interruttore::setAcceso(bool si)
{
    m_acceso = si;
    update();
}

void Interruttore::setTitolo(const QString &t)
{
    m_titolo->setText(t);
    setText(t);
    setAccessibleName(t);
}

QString Interruttore::titolo() const
{
    return m_titolo->text();
}

// Sets text and colour together. An empty text hides the label, so the layout gives it no row and
// the title is centred in the space left.
void Interruttore::setSottotitolo(const QString &t, const QColor &colore)
{
    m_sottotitolo->setText(t);
    QPalette pal = m_sottotitolo->palette();
    pal.setColor(QPalette::WindowText, colore);
    m_sottotitolo->setPalette(pal);
    m_sottotitolo->setVisible(!t.isEmpty());
}

QString Interruttore::sottotitolo() const
{
    // isVisibleTo tells whether the label itself has been hidden, and so gives the right answer
    // even before the page is on screen, where isVisible would be false.
    return m_sottotitolo->isVisibleTo(this) ? m_sottotitolo->text() : QString();
}

QSize Interruttore::sizeHint() const
{
    return layout()->sizeHint().expandedTo(QSize(200, 40));
}

QSize Interruttore::minimumSizeHint() const
{
    return layout()->minimumSize().expandedTo(QSize(120, 40));
}

int Interruttore::heightForWidth(int w) const
{
    // The layout answers -1 when its content does not depend on the width; the lower bound turns
    // that into 40, which also leaves room for the 26-pixel track.
    return std::max(40, layout()->heightForWidth(w));
}

// Draws only the track and the knob, since the texts are child labels.
void Interruttore::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF binario(width() - 48, (height() - 26) / 2.0, 46, 26);
    p.setPen(m_acceso ? Qt::NoPen : QPen(VtColors::white(0.45), 1.5));
    p.setBrush(m_acceso ? VtColors::primary() : VtColors::white(0.08));
    p.drawPath(vtStadio(binario.adjusted(0.75, 0.75, -0.75, -0.75)));
    const qreal d = m_acceso ? 20 : 14;
    // The knob's centre sits 13 pixels, half the track's height, from the end it rests at. In a
    // switch 300 wide the track runs from 252 to 298, so the centre is at 285 when on and at 265
    // when off. The knob is also larger when on, 20 against 14.
    const qreal cx = m_acceso ? binario.right() - 13 : binario.left() + 13;
    p.setPen(Qt::NoPen);
    p.setBrush(m_acceso ? Qt::white : VtColors::white(0.6));
    p.drawEllipse(QPointF(cx, binario.center().y()), d / 2, d / 2);
}

// ---------------------------------------------------------------- RigaTocco

RigaTocco::RigaTocco(QWidget *parent) : VtToccabile(parent)
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Lets clicks on the row's content reach the row itself. It covers the children present at the
// time of the call, nested ones included, so it has to be called after the row has been filled.
void RigaTocco::rendiTrasparenti()
{
    for (QWidget *w : findChildren<QWidget *>())
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize RigaTocco::sizeHint() const
{
    // The button's own hint knows nothing of the child widgets, so size and height come from the
    // layout; the fixed numbers serve a row that has none yet.
    return layout() ? layout()->sizeHint() : QSize(100, 32);
}

QSize RigaTocco::minimumSizeHint() const
{
    return layout() ? layout()->minimumSize() : QSize(40, 32);
}

bool RigaTocco::hasHeightForWidth() const
{
    // Passes on the layout's answer, so that a parent layout asks heightForWidth and gives wrapped
    // text the height it needs.
    return layout() && layout()->hasHeightForWidth();
}

int RigaTocco::heightForWidth(int w) const
{
    return layout() ? layout()->totalHeightForWidth(w) : -1;
}

void RigaTocco::paintEvent(QPaintEvent *)
{
    // At rest the row paints nothing and shows the background behind it; only hovering adds a
    // light rounded fill.
    if (!underMouse())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath f;
    f.addRoundedRect(QRectF(rect()), 10, 10);
    p.fillPath(f, VtColors::white(0.05));
}

// ---------------------------------------------------------------- fiscal card blocks

QWidget *selettoreTipo(const QString &prefisso, Tessere<TipoSoggetto> &tessere,
                       std::function<void(TipoSoggetto)> onScelta)
{
    auto *riga = new QWidget;
    auto *l = new QHBoxLayout(riga);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    const QList<std::tuple<TipoSoggetto, QString, QString>> tipi{
        {TipoSoggetto::forfettario, QStringLiteral("person"), QStringLiteral("Forfettario")},
        {TipoSoggetto::ordinario, QStringLiteral("description"), QStringLiteral("Ordinario")},
        {TipoSoggetto::societa, QStringLiteral("business"), QStringLiteral("Società")},
    };
    for (const auto &[tipo, nomeIcona, etichetta] : tipi) {
        auto *t = new Tessera(nomeIcona, etichetta, riga);
        t->setObjectName(prefisso + QStringLiteral("Tipo_") + TipoSoggettoX::key(tipo));
        const TipoSoggetto scelto = tipo;
        QObject::connect(t, &QAbstractButton::clicked, t, [onScelta, scelto] { onScelta(scelto); });
        l->addWidget(t);
        tessere << std::make_pair(static_cast<QAbstractButton *>(t), tipo);
    }
    return riga;
}

// The same pattern as selettoreTipo for the two VAT periods, but it returns a bare layout, so the
// tiles take their parent from the argument. Without an icon they use the low form of Tessera.
QHBoxLayout *tesserePeriodo(const QString &prefisso, QWidget *parent, Tessere<PeriodicitaIva> &tessere,
                            std::function<void(PeriodicitaIva)> onScelta)
{
    auto *riga = new QHBoxLayout;
    riga->setSpacing(10);
    for (const auto &[periodo, etichetta] : {std::pair{PeriodicitaIva::mensile, QStringLiteral("Mensile")},
                                             std::pair{PeriodicitaIva::trimestrale, QStringLiteral("Trimestrale")}}) {
        auto *t = new Tessera(QString(), etichetta, parent);
        t->setObjectName(prefisso + (periodo == PeriodicitaIva::mensile ? QStringLiteral("IvaMensile")
                                                                        : QStringLiteral("IvaTrimestrale")));
        const PeriodicitaIva p = periodo;
        QObject::connect(t, &QAbstractButton::clicked, t, [onScelta, p] { onScelta(p); });
        riga->addWidget(t);
        tessere << std::make_pair(static_cast<QAbstractButton *>(t), periodo);
    }
    return riga;
}

// Assembles search field, result frame, chosen entry, coefficient and startup switch, and returns
// pointers to the parts that change later. The parts belong to b.blocco, which has no parent until
// the caller places it. coeffKey and startup are captured by reference and must live as long as
// the block. The result rows come from mostraRisultati, the displayed state from
// aggiornaForfettario.
BloccoForfettario bloccoForfettario(const QString &prefisso, QLineEdit *ricerca, QString &coeffKey, bool &startup,
                                    std::function<void()> aggiorna)
{
    BloccoForfettario b;
    b.blocco = new QWidget;
    b.blocco->setObjectName(prefisso + QStringLiteral("BloccoForfettario"));
    auto *l = colonna(b.blocco);
    l->addWidget(didascalia(QStringLiteral("Cerca la tua professione")));
    l->addWidget(ricerca);

    const QString nomeCornice = prefisso + QStringLiteral("Risultati");
    b.cornice = new QWidget(b.blocco);
    b.cornice->setObjectName(nomeCornice);
    // The selector by name limits the border to the frame; a rule without it would also apply to
    // the labels and rows inside. It has to match the object name set above.
    b.cornice->setStyleSheet(QStringLiteral("#%1 { border: 1px solid %2; border-radius: 12px; }")
                                 .arg(nomeCornice, VtColors::css(VtColors::glassBorder())));
    b.risultati = new QVBoxLayout(b.cornice);
    b.risultati->setContentsMargins(6, 6, 6, 6);
    b.risultati->setSpacing(2);
    // An empty frame would show as a bare outline, so it stays hidden until mostraRisultati has
    // rows for it.
    b.cornice->hide();
    l->addWidget(b.cornice);

    b.rigaVoce = new QWidget(b.blocco);
    auto *vl = new QHBoxLayout(b.rigaVoce);
    vl->setContentsMargins(0, 0, 0, 0);
    vl->setSpacing(8);
    vl->addWidget(vtEtichettaIcona(QStringLiteral("check_circle"), 18, VtColors::accent()), 0, Qt::AlignTop);
    b.voce = vtTesto(QString(), vtFont(13, 600), VtColors::accent());
    b.voce->setObjectName(prefisso + QStringLiteral("VoceImpostata"));
    vl->addWidget(b.voce, 1);
    l->addWidget(b.rigaVoce);

    l->addWidget(didascalia(QStringLiteral("Attività / coefficiente")));
    const auto &gruppi = ProfiloSetupScreen::gruppiCoefficiente();
    std::vector<std::pair<QString, QString>> voci(gruppi.begin(), gruppi.end());
    // The variable is written before aggiorna runs, so whatever the callback redraws already sees
    // the new key.
    b.coefficiente = new VtScelta<QString>(coeffKey, voci, [&coeffKey, aggiorna](QString k) {
        coeffKey = k;
        aggiorna();
    });
    b.coefficiente->setObjectName(prefisso + QStringLiteral("Coefficiente"));
    l->addWidget(b.coefficiente);

    b.startup = new Interruttore(QStringLiteral("Nuova attività (imposta 5%)"),
                                 QStringLiteral("Primi 5 anni, se hai i requisiti"), [&startup, aggiorna] {
                                     // Flips the caller's variable, not the switch. The knob moves
                                     // when the caller's refresh reaches setAcceso, for instance
                                     // through aggiornaForfettario.
                                     startup = !startup;
                                     aggiorna();
                                 });
    b.startup->setObjectName(prefisso + QStringLiteral("Startup"));
    l->addWidget(b.startup);
    return b;
}

// Copies the caller's state into the widgets and stores nothing. Without a chosen entry the whole
// row is hidden, check icon included, and its old text stays unseen.
void aggiornaForfettario(const BloccoForfettario &b, const std::optional<QString> &voceImpostata,
                         const QString &coeffKey, bool startup)
{
    b.rigaVoce->setVisible(voceImpostata.has_value());
    if (voceImpostata)
        b.voce->setText(QStringLiteral("Impostato per \"") + *voceImpostata + QLatin1Char('"'));
    b.coefficiente->setValore(coeffKey);
    b.startup->setAcceso(startup);
}

// Replaces the result list with one clickable row per entry; an empty list clears the rows and
// hides the frame. coda may be empty and then adds nothing to the second line, while onScelta must
// be set.
void mostraRisultati(const BloccoForfettario &b, const QString &nomeRiga, const QList<AtecoVoce> &voci,
                     const std::function<QString(const AtecoVoce &)> &coda,
                     const std::function<void(AtecoVoce)> &onScelta)
{
    vtSvuotaLista(b.risultati);
    const RatesConfig &rates = RatesService::instance().config();
    for (const AtecoVoce &v : voci) {
        auto *riga = new RigaTocco;
        riga->setObjectName(nomeRiga);
        // The rows share one object name, so the code is what tells them apart.
        riga->setProperty("codice", v.codice);
        auto *rl = new QHBoxLayout(riga);
        rl->setContentsMargins(10, 6, 10, 6);
        rl->setSpacing(10);
        auto *testi = new QVBoxLayout;
        testi->setSpacing(1);
        testi->addWidget(vtTesto(v.descrizione, vtFont(13.5, 600), Qt::white));
        // Rounded rather than cut, because a fraction times 100 can fall just short: 0.29 gives
        // 28.999999999999996, which a plain cast would turn into 28. A group without a coefficient
        // shows 0%.
        const int pct = int(std::lround(rates.coefficientePer(v.gruppo).value_or(0) * 100));
        QString sotto = QStringLiteral("ATECO ") + v.codice + QStringLiteral(" · coeff. ") + QString::number(pct) +
                        QLatin1Char('%');
        if (coda)
            sotto += QStringLiteral(" · ") + coda(v);
        testi->addWidget(vtTesto(sotto, vtFont(12), VtColors::textMut()));
        rl->addLayout(testi, 1);
        rl->addWidget(vtEtichettaIcona(QStringLiteral("add_circle_outline"), 20, VtColors::primary()), 0,
                      Qt::AlignVCenter);
        // Must follow the last child added to the row, as it marks only those already there.
        riga->rendiTrasparenti();
        // The row outlives this call and perhaps the caller's list, so the handler keeps its own
        // copy of the entry.
        const AtecoVoce voce = v;
        QObject::connect(riga, &QAbstractButton::clicked, riga, [onScelta, voce] { onScelta(voce); });
        b.risultati->addWidget(riga);
    }
    b.cornice->setVisible(!voci.isEmpty());
}

// Writes the chosen key into forma, held by reference, and then calls aggiorna. The key is what
// gets stored and can differ from the label, as with "altro" and "Altra società".
VtScelta<QString> *sceltaForma(const QString &nome, QString &forma, std::function<void()> aggiorna)
{
    auto *scelta = new VtScelta<QString>(forma,
                                         {{QStringLiteral("SRL"), QStringLiteral("SRL")},
                                          {QStringLiteral("SRLS"), QStringLiteral("SRLS")},
                                          {QStringLiteral("SNC"), QStringLiteral("SNC")},
                                          {QStringLiteral("SAS"), QStringLiteral("SAS")},
                                          {QStringLiteral("altro"), QStringLiteral("Altra società")}},
                                         [&forma, aggiorna](QString k) {
                                             forma = k;
                                             aggiorna();
                                         });
    scelta->setObjectName(nome);
    return scelta;
}

// Offers the funds listed by the current rates configuration, read once when the widget is built.
// Unlike sceltaForma it writes no variable: the choice reaches the caller through onScelta alone.
VtScelta<QString> *sceltaCassa(const QString &nome, std::function<void(QString)> onScelta)
{
    std::vector<std::pair<QString, QString>> voci;
    for (const VoceCassa &v : vociCassa(RatesService::instance().config()))
        voci.emplace_back(v.chiave, v.etichetta);
    auto *scelta = new VtScelta<QString>(QString(), voci, std::move(onScelta));
    scelta->setObjectName(nome);
    return scelta;
}

// Looks a fund up by its key. An unknown key falls back to the first entry, and an empty list to a
// default VoceCassa, so a caller that must tell a match from a fallback has to compare chiave in
// the result.
VoceCassa voceCassa(const QString &chiave)
{
    const QList<VoceCassa> voci = vociCassa(RatesService::instance().config());
    for (const VoceCassa &v : voci)
        if (v.chiave == chiave)
            return v;
    return voci.isEmpty() ? VoceCassa{} : voci.first();
}

// Makes the two contribution switches without placing them; the caller adds them to a layout. Each
// flips its own bool, held by reference, and then calls aggiorna. Neither clears the other, so any
// rule about combining them is up to the caller.
InterruttoriCassa interruttoriCassa(const QString &prefisso, bool &altraTutela, bool &riduzione35,
                                    const std::function<void()> &aggiorna)
{
    InterruttoriCassa i;
    // The subtitle starts empty and therefore hidden; setSottotitolo can bring it up later.
    i.altraTutela =
        new Interruttore(QStringLiteral("Pensionato o altra copertura (24%)"), QString(), [&altraTutela, aggiorna] {
            altraTutela = !altraTutela;
            aggiorna();
        });
    i.altraTutela->setObjectName(prefisso + QStringLiteral("AltraTutela"));
    i.riduzione35 = new Interruttore(QStringLiteral("Riduzione contributiva 35%"), QString(), [&riduzione35, aggiorna] {
        riduzione35 = !riduzione35;
        aggiorna();
    });
    i.riduzione35->setObjectName(prefisso + QStringLiteral("Riduzione35"));
    return i;
}

// Runs carica from the event loop instead of at once, so a page can call it in its constructor and
// have the load begin after construction is complete. If the page is destroyed first, Qt drops the
// queued call.
void caricaInCoda(QWidget *pagina, std::function<void()> carica)
{
    QMetaObject::invokeMethod(pagina, std::move(carica), Qt::QueuedConnection);
}

VtBusyButton *bottoneSalva(const QString &testo, const QString &nome, QWidget *parent, std::function<void()> salva)
{
    auto *b = new VtBusyButton(testo, parent);
    b->setObjectName(nome);
    b->setProperty("vtStile", QStringLiteral("filled"));
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // With parent as the context, the connection ends when either the button or parent is
    // destroyed, so the handler is not called for a parent that is gone.
    QObject::connect(b, &QPushButton::clicked, parent, std::move(salva));
    return b;
}

} // namespace profilo_ui
