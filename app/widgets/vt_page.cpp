#include "widgets/vt_page.h"

#include "theme/vantoro_theme.h"
#include "utils/foldable.h"
#include "widgets/glass.h"
#include "widgets/schermo_pieno.h"
#include "widgets/vt_disegno.h"
#include "widgets/vt_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

VtPage::VtPage(const QString &titolo, QWidget *child, bool largo, QWidget *parent)
    : QWidget(parent), m_child(child), m_largo(largo)
{
    setObjectName(QStringLiteral("vtPage"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);

    auto *barra = new QWidget(this);
    barra->setObjectName(QStringLiteral("vtPageBarra"));
    barra->setFixedHeight(56);
    auto *bl = new QHBoxLayout(barra);
    bl->setContentsMargins(8, 0, 16, 0);
    bl->setSpacing(8);
    m_indietro = new QToolButton(barra);
    m_indietro->setObjectName(QStringLiteral("vtPageIndietro"));
    m_indietro->setIcon(vtIcon(QStringLiteral("arrow_back")));
    m_indietro->setIconSize(QSize(24, 24));
    m_indietro->setToolTip(QStringLiteral("Indietro"));
    m_indietro->setAccessibleName(QStringLiteral("Indietro"));
    m_indietro->setCursor(Qt::PointingHandCursor);
    m_indietro->setFixedSize(40, 40);
    connect(m_indietro, &QToolButton::clicked, this, [this] {
        if (auto *nav = VtNavigator::of(this))
            nav->popPage(this);
    });
    bl->addWidget(m_indietro);
    m_titolo = vtEtichetta(titolo, vtFont(20, 700), Qt::white, barra);
    m_titolo->setObjectName(QStringLiteral("vtPageTitolo"));
    bl->addWidget(m_titolo, 1);
    l->addWidget(barra);

    m_larghezza = new ReadableWidth(child, 900);
    l->addWidget(new SchermoPieno(m_larghezza, false, this), 1);
}

QString VtPage::titolo() const
{
    return m_titolo->text();
}

int VtPage::maxWidth() const
{
    return maxWidthPer(m_largo, DuePannelli::isTwoPane(this));
}

void VtPage::aggiorna()
{
    const auto *nav = VtNavigator::of(this);
    m_indietro->setVisible(nav && nav->paginaDi(this) && nav->paginaDi(this) != nav->widget(0));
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

QCoro::Task<QVariant> openVtPage(QWidget *context, QString titolo, QWidget *child, bool largo)
{
    VtNavigator *nav = VtNavigator::of(context);
    if (!nav) {
        qWarning("[pagine] nessun navigatore per \"%s\"", qPrintable(titolo));
        delete child;
        co_return QVariant();
    }
    const QVariant valore = co_await nav->push(new VtPage(titolo, child, largo));
    co_return valore;
}
