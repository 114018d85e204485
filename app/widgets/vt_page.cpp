/*
 * Builds the frame of a page, header above body, and controls how the user leaves it. The back
 * arrow runs indietroPagina(), which asks the guard through vtPuoUscire() and, on a yes, pops the
 * page from its VtNavigator; that ends the wait in openVtPage() with a null value. VtPage wraps a
 * given widget and adjusts its width as it is shown and resized, while vtCorniceSchermata() builds
 * a similar frame inside an existing screen.
 */
#include "widgets/vt_page.h"
#include "widgets/vt_uscita.h"

#include "theme/vantoro_theme.h"
#include "utils/log_categorie.h"
#include "widgets/foldable.h"
#include "widgets/glass.h"
#include "widgets/schermo_pieno.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_ui.h"

#include "spawn.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The starting width in both frames; VtPage replaces it in aggiorna() whenever it is shown or
// resized.
constexpr int kLarghezzaSchermata = 900;
// Marks the wrapper that vtCorniceSchermata() puts around a header, so that VtPage can hide the
// wrapper along with it.
const QString kLarghezzaTestata = QStringLiteral("vtLarghezzaTestata");

} // namespace

// Named, not anonymous: a coroutine frame or a class outside this namespace
// holds it, and in a unity batch those may not hold a type of the anonymous one.
namespace detail_vt_page {
// The question to ask before a page closes, kept as a child object of a widget in that page so
// that it goes away with it. chiedendo is true while an answer is pending.
class GuardiaUscitaPagina : public QObject {
public:
    GuardiaUscitaPagina(QObject *parent, std::function<QCoro::Task<bool>()> f)
        : QObject(parent), puoUscire(std::move(f))
    {
        setObjectName(QStringLiteral("vtGuardiaUscita"));
    }
    std::function<QCoro::Task<bool>()> puoUscire;
    bool chiedendo = false;
};
} // namespace detail_vt_page
using detail_vt_page::GuardiaUscitaPagina;

namespace {

// The back arrow of a page: asks the page's guard, then pops it.
QCoro::Task<void> indietroPagina(QPointer<QWidget> testata)
{
    VtNavigator *nav = testata ? VtNavigator::of(testata) : nullptr;
    QPointer<QWidget> pagina = nav ? nav->paginaDi(testata) : nullptr;
    if (!pagina)
        co_return;
    // The user may take any time to answer, and the header can be destroyed meanwhile. That is why
    // it is held by a QPointer, tested again, and the navigator is looked up afresh instead of
    // reusing nav.
    const bool via = co_await vtPuoUscire(pagina);
    if (!via || !testata)
        co_return;
    if (VtNavigator *n = VtNavigator::of(testata))
        n->popPage(testata);
}

} // namespace

void vtProteggiUscita(QWidget *dentro, std::function<QCoro::Task<bool>()> puoUscire)
{
    new GuardiaUscitaPagina(dentro, std::move(puoUscire));
}

QCoro::Task<bool> vtPuoUscire(QPointer<QWidget> pagina)
{
    if (!pagina)
        co_return false;
    QPointer<GuardiaUscitaPagina> guardia;
    // The search covers all descendants, so the guard may sit on any widget inside the page. When
    // there are several, the last one found is asked and the others are ignored.
    for (QObject *o : pagina->findChildren<QObject *>(QStringLiteral("vtGuardiaUscita")))
        if (auto *g = dynamic_cast<GuardiaUscitaPagina *>(o))
            guardia = g;
    if (!guardia)
        co_return true;
    // One question at a time: a second click waits for the first answer.
    if (guardia->chiedendo)
        co_return false;
    guardia->chiedendo = true;
    // The function is copied into this coroutine's frame: if the guard is deleted during the
    // question, the callable and whatever it captured stay alive until the answer comes.
    const std::function<QCoro::Task<bool>()> chiedi = guardia->puoUscire;
    const bool via = co_await chiedi();
    if (guardia)
        guardia->chiedendo = false;
    co_return via;
}

VtTestataPagina::VtTestataPagina(const QString &titolo, const QString &sottotitolo, QList<QWidget *> azioni,
                                 QWidget *parent)
    : QWidget(parent), m_titolo(titolo)
{
    setObjectName(QStringLiteral("vtTestataPagina"));
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(kMargineLato, kMargineSopra, kMargineLato, kMargineSotto);
    l->setSpacing(8);
    m_indietro = new QToolButton(this);
    m_indietro->setObjectName(QStringLiteral("vtPageIndietro"));
    m_indietro->setIcon(vtIcon(QStringLiteral("arrow_back")));
    m_indietro->setIconSize(QSize(24, 24));
    m_indietro->setToolTip(QStringLiteral("Indietro"));
    m_indietro->setAccessibleName(QStringLiteral("Indietro"));
    m_indietro->setCursor(Qt::PointingHandCursor);
    m_indietro->setFixedSize(40, 40);
    // Hidden until aggiornaIndietro() finds the header on a page above the root.
    m_indietro->setVisible(false);
    connect(m_indietro, &QToolButton::clicked, this,
            [this] { spawn(indietroPagina(QPointer<QWidget>(this)), lcUi(), QStringLiteral("[pagine]")); });
    // Level with the first line of the title (28, on a line of about 42).
    l->addWidget(m_indietro, 0, Qt::AlignTop);
    m_header = new VtHeader(QString(), titolo, sottotitolo, std::move(azioni), this);
    l->addWidget(m_header, 1);
}

void VtTestataPagina::aggiornaIndietro()
{
    const VtNavigator *nav = VtNavigator::of(this);
    const QWidget *pagina = nav ? nav->paginaDi(this) : nullptr;
    // Page 0 is the root and cannot be popped, so it gets no arrow; neither does a header outside
    // a navigator.
    m_indietro->setVisible(pagina && pagina != nav->widget(0));
}

void VtTestataPagina::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Done on show because the constructor runs before the header has its place in the stack.
    aggiornaIndietro();
}

VtPage::VtPage(const QString &titolo, QWidget *child, bool largo, QWidget *parent)
    : QWidget(parent), m_child(child), m_largo(largo)
{
    setObjectName(QStringLiteral("vtPage"));
    // The page brings its own header, so headers already inside the child are hidden to avoid
    // showing two.
    if (child)
        for (VtTestataPagina *propria : child->findChildren<VtTestataPagina *>()) {
            // With the width that holds it, so that it leaves no gap.
            QWidget *contenitore = propria->parentWidget();
            (contenitore && contenitore->objectName() == kLarghezzaTestata ? contenitore : propria)->hide();
        }

    m_testata = new VtTestataPagina(titolo);
    m_testata->setObjectName(QStringLiteral("vtPageBarra"));
    m_larghezzaTestata = new ReadableWidth(m_testata, kLarghezzaSchermata);
    // The Maximum policy keeps the header from growing past its size hint; the body, with stretch
    // 1, takes the remaining height.
    m_larghezzaTestata->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    m_larghezza = new ReadableWidth(child, kLarghezzaSchermata);

    auto *colonna = new QWidget;
    auto *cl = new QVBoxLayout(colonna);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(0);
    cl->addWidget(m_larghezzaTestata);
    cl->addWidget(m_larghezza, 1);

    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    l->addWidget(new SchermoPieno(colonna, false, this), 1);
}

QString VtPage::titolo() const
{
    return m_testata->titolo();
}

int VtPage::maxWidth() const
{
    // The answer depends on whether the page stands in a two-pane layout, which can change with
    // size, so aggiorna() asks again on each show and resize.
    return maxWidthPer(m_largo, DuePannelli::isTwoPane(this));
}

void VtPage::aggiorna()
{
    m_testata->aggiornaIndietro();
    m_larghezzaTestata->setMaxWidth(maxWidth());
    m_larghezza->setMaxWidth(maxWidth());
}

void VtPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    aggiorna();
}

void VtPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    aggiorna();
}

void VtPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    GlassBackground::dipingi(p, rect());
}

void vtCorniceSchermata(QWidget *schermata, VtTestataPagina *testata, QWidget *corpo, bool scorre)
{
    auto *larghezzaTestata = new ReadableWidth(testata, kLarghezzaSchermata);
    larghezzaTestata->setObjectName(kLarghezzaTestata);
    larghezzaTestata->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    auto *margini = new QWidget;
    margini->setObjectName(QStringLiteral("vtCorpoPagina"));
    auto *ml = new QVBoxLayout(margini);
    // The side margins match those of the header, so the body lines up with it. The top is 0
    // because the header has its own bottom margin.
    ml->setContentsMargins(VtTestataPagina::kMargineLato, 0, VtTestataPagina::kMargineLato, 28);
    ml->setSpacing(0);

    auto *colonna = new QWidget;
    auto *cl = new QVBoxLayout(colonna);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(0);
    cl->addWidget(larghezzaTestata);
    auto *larghezzaCorpo = new ReadableWidth(margini, kLarghezzaSchermata);
    // The scroll area sizes its widget by height-for-width only when the
    // policy says so: else a tall body is squeezed to its minimum heights.
    QSizePolicy politica = larghezzaCorpo->sizePolicy();
    politica.setHeightForWidth(true);
    larghezzaCorpo->setSizePolicy(politica);
    // With scorre false the body gets the remaining height directly and has to handle its own
    // overflow.
    cl->addWidget(scorre ? static_cast<QWidget *>(vtScorrevole(larghezzaCorpo)) : larghezzaCorpo, 1);

    auto *l = new QVBoxLayout(schermata);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    l->addWidget(new SchermoPieno(colonna, false, schermata));
    // The body goes in last, into the frame already in place: each move of
    // a built body into a new parent styles every widget of it again.
    ml->addWidget(corpo);
}

void vtSfondoPagina(QWidget *pagina)
{
    // Paints nothing when an ancestor is already a GlassBackground. Call it from the page's
    // paintEvent(), since it opens a painter on the page.
    for (const QWidget *w = pagina->parentWidget(); w; w = w->parentWidget())
        if (qobject_cast<const GlassBackground *>(w))
            return;
    QPainter p(pagina);
    GlassBackground::dipingi(p, pagina->rect());
}

QCoro::Task<QVariant> openVtPage(QWidget *context, QString titolo, QWidget *child, bool largo)
{
    VtNavigator *nav = VtNavigator::of(context);
    if (!nav) {
        qCWarning(lcUi, "[pagine] nessun navigatore per \"%s\"", qPrintable(titolo));
        // This function takes over child, so without a page to hold it the widget must be deleted
        // here. The caller gets the same null value as from the back arrow.
        delete child;
        co_return QVariant();
    }
    // context is not used after this wait, so it may be destroyed while the page is open.
    const QVariant valore = co_await nav->push(new VtPage(titolo, child, largo));
    co_return valore;
}
