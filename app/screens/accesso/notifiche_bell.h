#pragma once
// The bell of the dashboards: the number of unread messages in a small pink
// badge ("99+" from 100 up; no badge at 0 or before the first count); a
// click pushes NotificheScreen as a new page.
#include "app_export.h"

#include <QToolButton>

class QLabel;

class VT_APP_EXPORT NotificheBell : public QToolButton {
    Q_OBJECT
public:
    explicit NotificheBell(QWidget *parent = nullptr);

    // The badge's text; empty when no badge is shown.
    QString badge() const;
    static QString testoBadge(int nonLette);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void setConteggio(int n);
    void disponiBadge();

    QLabel *m_badge = nullptr;
};
