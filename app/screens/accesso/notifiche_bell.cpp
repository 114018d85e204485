#include "screens/accesso/notifiche_bell.h"

#include "screens/accesso/notifiche_screen.h"
#include "services/accesso/notifiche_service.h"
#include "theme/vantoro_theme.h"
#include "widgets/vt_icon.h"
#include "widgets/vt_navigator.h"

#include "spawn.h"
#include "utils/log_categorie.h"

#include <QLabel>

namespace {
QCoro::Task<void> apriNotificheBell(QPointer<QWidget> contesto)
{
    VtNavigator *nav = contesto ? VtNavigator::of(contesto) : nullptr;
    if (!nav)
        co_return;
    co_await nav->push(new NotificheScreen);
}
} // namespace

NotificheBell::NotificheBell(QWidget *parent) : QToolButton(parent)
{
    setObjectName(QStringLiteral("notificheBell"));
    setIcon(vtIcon(QStringLiteral("notifications")));
    setIconSize(QSize(24, 24));
    setFixedSize(44, 44);
    setToolTip(QStringLiteral("Notifiche"));
    setAccessibleName(QStringLiteral("Notifiche"));
    setCursor(Qt::PointingHandCursor);

    m_badge = new QLabel(this);
    m_badge->setObjectName(QStringLiteral("notificheBadge"));
    m_badge->setTextFormat(Qt::PlainText);
    m_badge->setAlignment(Qt::AlignCenter);
    m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_badge->setStyleSheet(QStringLiteral("QLabel { background-color: %1; color: white; border-radius: 8px;"
                                          " font-family: Poppins; font-size: 10px; font-weight: 800;"
                                          " padding: 0px 4px; }")
                               .arg(VtColors::css(VtColors::primary())));
    m_badge->hide();

    connect(this, &QToolButton::clicked, this,
            [this] { spawn(apriNotificheBell(QPointer<QWidget>(this)), lcAccesso(), QStringLiteral("[notifiche]")); });
    NotificheService::instance().countNonLette().listen(
        this, [this](int n) { setConteggio(n); }, [this](std::exception_ptr) { setConteggio(0); });
}

QString NotificheBell::testoBadge(int nonLette)
{
    if (nonLette <= 0)
        return {};
    return nonLette >= 100 ? QStringLiteral("99+") : QString::number(nonLette);
}

QString NotificheBell::badge() const
{
    return m_badge->isHidden() ? QString() : m_badge->text();
}

void NotificheBell::setConteggio(int n)
{
    const QString t = testoBadge(n);
    m_badge->setText(t);
    m_badge->setVisible(!t.isEmpty());
    disponiBadge();
}

void NotificheBell::disponiBadge()
{
    m_badge->adjustSize();
    const int h = 16;
    const int w = std::max(h, m_badge->sizeHint().width());
    m_badge->setGeometry(width() - w - 2, 2, w, h);
    m_badge->raise();
}

void NotificheBell::resizeEvent(QResizeEvent *event)
{
    QToolButton::resizeEvent(event);
    disponiBadge();
}
