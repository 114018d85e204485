/*
 * Shows a fixed list of slides in a hand-made horizontal pager, with a row of dots and a button
 * that advances or finishes. The pager owns the position: button, drag and sideways wheel all end
 * in IntroPager::vaiA(), and when the movement settles, onSettled calls setPage(), which updates
 * m_page, the dots and the button text. The screen's page therefore changes on arrival, not on
 * departure. "Salta" and the last slide's button share _fine(), which stores the seen flag before
 * it runs the callback; the partner button goes through _apriMypos().
 */
#include "screens/comuni/intro_slides_screen.h"

#include "services/accesso/onboarding_service.h"
#include "theme/vantoro_theme.h"
#include "utils/log_categorie.h"
#include "widgets/foldable.h"
#include "widgets/glass.h"
#include "widgets/schermo_pieno.h"
#include "widgets/vt_animazione.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_ui.h"

#include "device/url_opener.h"
#include "platform.h"
#include "settings.h"
#include "spawn.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

// The icon on a rounded violet-to-pink gradient square.
class RiquadroIntroSlides : public QWidget {
public:
    explicit RiquadroIntroSlides(const QString &icona, QWidget *parent = nullptr)
        : QWidget(parent), m_icona(vtIcon(icona))
    {
        setFixedSize(104, 104);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath forma;
        forma.addRoundedRect(QRectF(rect()), 30, 30);
        QLinearGradient g(rect().topLeft(), rect().bottomRight());
        g.setColorAt(0, VtColors::purple());
        g.setColorAt(1, VtColors::primary());
        p.fillPath(forma, g);
        // An inset of 26 on each side of the 104-pixel square leaves a 52 by 52 icon in the
        // middle.
        m_icona.paint(&p, rect().adjusted(26, 26, -26, -26));
    }

private:
    QIcon m_icona;
};

// A text with generous line height.
QLabel *testoArioso(const QString &testo, const QFont &font, const QColor &colore)
{
    auto *l = new QLabel;
    l->setFont(font);
    vtColoreTesto(l, colore);
    l->setTextFormat(Qt::RichText);
    // The line height needs rich text, so the text is escaped first; otherwise a "&" or "<" in a
    // slide would be read as markup.
    l->setText(QStringLiteral("<div style=\"line-height: 150%;\">%1</div>").arg(testo.toHtmlEscaped()));
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    return l;
}

} // namespace

// The horizontal pager: the slides side by side, moved by "Avanti", by a
// drag or by a sideways wheel; it settles on one slide with an ease-out.
class IntroPager : public QWidget {
public:
    static constexpr qint64 kDurata = 280;

    explicit IntroPager(QWidget *parent) : QWidget(parent), m_anim(new VtAnimazione(0, this))
    {
        setObjectName(QStringLiteral("introPager"));
        // m_offset is how many pixels the row of slides is scrolled. Each tick overwrites it and
        // moves the slides to match.
        connect(m_anim, &VtAnimazione::tick, this, [this](double v) {
            m_offset = v;
            disponi();
        });
        connect(m_anim, &VtAnimazione::finita, this, [this] {
            if (onSettled)
                onSettled(m_destinazione);
        });
    }

    void aggiungi(QWidget *slide)
    {
        // Slides are to be added before the pager is shown: Qt does not show a child that is given
        // to an already visible parent until show() is called on it.
        slide->setParent(this);
        m_slides << slide;
        disponi();
    }
    int conteggio() const { return int(m_slides.size()); }

    // Goes to a slide, clamped to the existing ones, so callers may pass one past either end. It
    // needs at least one slide, since std::clamp does not allow an upper bound of -1 below a lower
    // bound of 0. With a width of 500, slide 2 means an offset of 1000.
    void vaiA(int pagina, bool animato)
    {
        pagina = std::clamp(pagina, 0, conteggio() - 1);
        m_destinazione = pagina;
        const double fine = double(pagina) * width();
        // Without a width yet, or when the slide is already in place, there is nothing to animate.
        // The pager then jumps and calls onSettled before vaiA() returns, so callers must be ready
        // for that synchronous call.
        if (animato && width() > 0 && m_offset != fine) {
            m_anim->avvia(m_offset, fine, kDurata, QEasingCurve::OutCubic);
        } else {
            m_anim->ferma();
            m_offset = fine;
            disponi();
            if (onSettled)
                onSettled(pagina);
        }
    }

    std::function<void(int)> onSettled;

protected:
    void resizeEvent(QResizeEvent *e) override
    {
        QWidget::resizeEvent(e);
        // The offset is in pixels and goes stale when the width changes: slide 2 sits at 800 in a
        // pager 400 wide, but at 1200 in one 600 wide.
        if (!m_anim->inCorso())
            m_offset = double(m_destinazione) * width();
        disponi();
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        if (e->button() != Qt::LeftButton)
            return;
        // A press catches a moving slide where it is, and the drag goes on from that offset.
        // m_destinazione keeps its value, so the release still counts from the slide the pager was
        // heading for.
        m_anim->ferma();
        m_trascina = true;
        m_inizioX = e->position().x();
        m_inizioOffset = m_offset;
    }
    void mouseMoveEvent(QMouseEvent *e) override
    {
        if (!m_trascina)
            return;
        const double massimo = double(conteggio() - 1) * width();
        // Moving the pointer left raises the offset and brings in the next slide. The clamp stops
        // the drag at the first and last slide, so no empty space shows beyond them.
        m_offset = std::clamp(m_inizioOffset - (e->position().x() - m_inizioX), 0.0, massimo);
        disponi();
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (!m_trascina || e->button() != Qt::LeftButton)
            return;
        m_trascina = false;
        // More than a fifth of the width changes slide. In a pager 500 wide, from slide 1,
        // dragging 120 pixels left leads to slide 2, while 80 pixels fall back to slide 1. A drag
        // moves by one slide at most, however long it is.
        const double spostamento = m_inizioX - e->position().x();
        int pagina = m_destinazione;
        if (spostamento > width() / 5.0)
            pagina = m_destinazione + 1;
        else if (spostamento < -width() / 5.0)
            pagina = m_destinazione - 1;
        // Called even when the slide stays the same, because the drag has left the row between two
        // positions and it must slide back.
        vaiA(pagina, true);
    }
    void wheelEvent(QWheelEvent *e) override
    {
        const int dx = e->angleDelta().x();
        // Small or purely vertical wheel steps are ignored and passed on, so that vertical
        // scrolling is not swallowed here. Steps during a running animation are refused too;
        // otherwise one sweep of a touchpad would skip several slides.
        if (std::abs(dx) < 40 || m_anim->inCorso()) {
            e->ignore();
            return;
        }
        vaiA(m_destinazione + (dx < 0 ? 1 : -1), true);
        e->accept();
    }

private:
    void disponi()
    {
        // Slide i starts at i times the width, less the offset. With a width of 500 and an offset
        // of 750, slide 1 lies at -250 and slide 2 at 250, each half visible.
        for (int i = 0; i < conteggio(); ++i)
            m_slides[i]->setGeometry(qRound(i * width() - m_offset), 0, width(), height());
    }

    QList<QWidget *> m_slides;
    VtAnimazione *m_anim;
    double m_offset = 0;
    // The slide shown or being moved to. It changes as soon as a move starts, whereas the screen's
    // m_page waits for onSettled.
    int m_destinazione = 0;
    bool m_trascina = false;
    // The start of the drag, pointer and offset together; both have a meaning only while
    // m_trascina is true.
    double m_inizioX = 0;
    double m_inizioOffset = 0;
};

SlideView::SlideView(const Slide &slide, std::function<void()> onMypos, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("slideView"));
    auto *contenuto = new QWidget;
    auto *l = new QVBoxLayout(contenuto);
    l->setContentsMargins(8, 16, 8, 16);
    l->setSpacing(18);
    // Pairs with the stretch after the last widget to centre the content when there is spare
    // height. When there is too little, the scroll area around it takes over.
    l->addStretch(1);
    l->addWidget(new RiquadroIntroSlides(slide.icon), 0, Qt::AlignHCenter);
    l->addSpacing(8);
    auto *titolo = vtEtichetta(slide.title, vtFont(28, 900), Qt::white);
    titolo->setObjectName(QStringLiteral("slideTitolo"));
    titolo->setAlignment(Qt::AlignCenter);
    titolo->setWordWrap(true);
    l->addWidget(titolo);
    auto *corpo = testoArioso(slide.body, vtFont(15), VtColors::textDim());
    corpo->setObjectName(QStringLiteral("slideTesto"));
    l->addWidget(corpo);
    if (slide.showMyposButton) {
        l->addSpacing(6);
        auto *mypos = vtBottone(QStringLiteral("Apri conto myPOS gratis"), VtStileBottone::contorno);
        mypos->setObjectName(QStringLiteral("slideMypos"));
        mypos->setIcon(vtIcon(QStringLiteral("open_in_new"), VtColors::primary()));
        mypos->setIconSize(QSize(18, 18));
        // The callback is captured by value, because the button outlives the constructor's
        // argument. It may be empty, hence the test.
        connect(mypos, &QPushButton::clicked, this, [onMypos] {
            if (onMypos)
                onMypos();
        });
        l->addWidget(mypos, 0, Qt::AlignHCenter);
        auto *nota = vtEtichetta(QStringLiteral("Facoltativo, puoi farlo anche più tardi dal Salvadanaio."), vtFont(12),
                                 VtColors::textMut());
        nota->setObjectName(QStringLiteral("slideMyposNota"));
        nota->setAlignment(Qt::AlignCenter);
        nota->setWordWrap(true);
        l->addWidget(nota);
    }
    l->addStretch(1);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(vtScorrevole(contenuto));
}

// Built once, on the first call, and kept for the life of the program, so the returned reference
// stays valid. The pager, the dots and the test for the last slide all take their number from this
// list.
const QList<Slide> &IntroSlidesScreen::slides()
{
    static const QList<Slide> s{
        {QStringLiteral("savings"), QStringLiteral("Benvenuto in Vantoro"),
         QStringLiteral("Il salvadanaio fiscale che ti dice, giorno per giorno, quanto mettere da parte per le tasse. "
                        "Niente più sorprese a scadenza."),
         false},
        {QStringLiteral("receipt_long"), QStringLiteral("Registra i tuoi incassi"),
         QStringLiteral("Aggiungi o importa gli incassi: Vantoro calcola in automatico imposte e contributi per "
                        "forfettario, ordinario o società."),
         false},
        {QStringLiteral("event_available"), QStringLiteral("Scadenze e F24 sotto controllo"),
         QStringLiteral("Ti avvisiamo prima di ogni scadenza e prepariamo gli F24. L'assistente con AI risponde ai "
                        "tuoi dubbi fiscali."),
         false},
        {QStringLiteral("description"), QStringLiteral("Fattura elettronica inclusa"),
         QStringLiteral("Emetti fatture, note di credito, proforma e preventivi e inviale allo SdI. Compili il cliente "
                        "al volo dalla P.IVA grazie al registro imprese."),
         false},
        {QStringLiteral("insights"), QStringLiteral("Tutto sotto controllo"),
         QStringLiteral("Fatturato, utile, IVA, crediti e debiti, scadenzario di incassi e pagamenti: la tua "
                        "situazione fiscale sempre aggiornata a colpo d'occhio."),
         false},
        {QStringLiteral("account_balance_wallet"), QStringLiteral("Tieni al sicuro il fondo tasse"),
         QStringLiteral("Consiglio: apri un conto myPOS gratuito (solo P.IVA) e usalo come salvadanaio. I soldi delle "
                        "tasse restano separati dall'operativo, così non li tocchi."),
         true},
    };
    return s;
}

IntroSlidesScreen::IntroSlidesScreen(std::function<void()> onDone, QWidget *parent)
    : QWidget(parent), m_onDone(std::move(onDone))
{
    setObjectName(QStringLiteral("introSlidesScreen"));

    auto *colonna = new QWidget;
    auto *l = new QVBoxLayout(colonna);
    l->setContentsMargins(24, 12, 24, 28);
    l->setSpacing(16);

    auto *salta = vtBottone(QStringLiteral("Salta"), VtStileBottone::testo, colonna);
    salta->setObjectName(QStringLiteral("introSalta"));
    connect(salta, &QPushButton::clicked, this, [this] { spawn(_fine(), lcAccesso(), QStringLiteral("[intro]")); });
    l->addWidget(salta, 0, Qt::AlignRight);

    m_pager = new IntroPager(colonna);
    for (const Slide &s : slides())
        m_pager->aggiungi(new SlideView(s, [this] { spawn(_apriMypos(), lcAccesso(), QStringLiteral("[intro]")); }));
    // setPage() never calls the pager back, so this link cannot loop.
    m_pager->onSettled = [this](int pagina) { setPage(pagina); };
    l->addWidget(m_pager, 1);

    auto *punti = new QWidget(colonna);
    punti->setObjectName(QStringLiteral("introIndicatori"));
    auto *pl = new QHBoxLayout(punti);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->setSpacing(8);
    pl->addStretch(1);
    for (int i = 0; i < slides().size(); ++i) {
        auto *punto = new QWidget(punti);
        punto->setObjectName(QStringLiteral("introIndicatore%1").arg(i));
        // Makes the plain widget paint the style sheet background that setPage() gives it.
        punto->setAttribute(Qt::WA_StyledBackground);
        // The first dot starts in its active shape, and its animation starts from the same width,
        // to agree with m_page being 0.
        punto->setFixedSize(i == 0 ? 22 : 8, 8);
        auto *anim = new VtAnimazione(i == 0 ? 22 : 8, punto);
        connect(anim, &VtAnimazione::tick, punto, [punto](double w) { punto->setFixedWidth(qRound(w)); });
        m_indicatori << punto;
        m_larghezze << anim;
        pl->addWidget(punto);
    }
    pl->addStretch(1);
    l->addWidget(punti);

    m_avanti = vtBottone(QStringLiteral("Avanti"), VtStileBottone::principale, colonna);
    m_avanti->setObjectName(QStringLiteral("introAvanti"));
    // m_page still names the old slide while the pager moves. A second click during the move from
    // slide 2 to 3 asks for slide 3 again and does not skip to 4.
    connect(m_avanti, &QPushButton::clicked, this, [this] {
        if (m_page >= slides().size() - 1)
            spawn(_fine(), lcAccesso(), QStringLiteral("[intro]"));
        else
            m_pager->vaiA(m_page + 1, true);
    });
    l->addWidget(m_avanti);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(new GlassBackground(new SchermoPieno(new ReadableWidth(colonna, 560))));
    // The page is already 0, but this call gives the dots their colours. It must come after the
    // dots and m_avanti exist, because setPage() uses them unconditionally.
    setPage(0);
}

void IntroSlidesScreen::vaiA(int pagina, bool animato)
{
    m_pager->vaiA(pagina, animato);
}

// Recolours every dot but animates just the one left and the one reached. From slide 1 to 2, dot 1
// shrinks from 22 to 8 and dot 2 grows from 8 to 22. Starting from the current width keeps a dot
// from jumping if its previous animation had not ended.
void IntroSlidesScreen::setPage(int pagina)
{
    const int prima = m_page;
    m_page = pagina;
    for (int i = 0; i < m_indicatori.size(); ++i) {
        const bool attivo = i == pagina;
        m_indicatori[i]->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 4px;")
                                           .arg(VtColors::css(attivo ? VtColors::primary() : VtColors::white(0.25))));
        const double fine = attivo ? 22 : 8;
        if (i == pagina || i == prima)
            m_larghezze[i]->avvia(m_indicatori[i]->width(), fine, 200);
    }
    m_avanti->setText(pagina >= slides().size() - 1 ? QStringLiteral("Inizia") : QStringLiteral("Avanti"));
}

QCoro::Task<void> IntroSlidesScreen::_fine()
{
    // A second click on either button while the flag is being stored does nothing, so onDone
    // cannot run twice for one exit. A failure clears the guard, and the user can try again.
    if (m_finendo)
        co_return;
    m_finendo = true;
    QPointer<IntroSlidesScreen> self(this);
    try {
        co_await OnboardingService::instance().segnaIntroVisto();
    } catch (const std::exception &e) {
        // The flag could not be stored: the screen stays where it was.
        qCWarning(lcAccesso).noquote() << "[intro] introduzione non segnata come vista:" << errorText(e);
        if (self)
            m_finendo = false;
        co_return;
    }
    if (!self)
        co_return;
    m_finendo = false;
    // The callback may destroy this screen and m_onDone with it. The local copy keeps the running
    // function alive, and for the same reason no member is touched after the call.
    if (auto done = m_onDone)
        done();
}

QCoro::Task<void> IntroSlidesScreen::_apriMypos()
{
    // Strict parsing turns a malformed link into an invalid URL, and the click then does nothing.
    // A failed opening is just logged, and no member is used after the wait, so the screen may
    // close meanwhile.
    const QUrl url(BuildSettings::partnerLink(), QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        co_return;
    try {
        co_await Platform::urlOpener().open(url, LaunchMode::ExternalApplication);
    } catch (const std::exception &e) {
        qCWarning(lcAccesso).noquote() << "[intro] pagina del partner non aperta:" << errorText(e);
    }
}
