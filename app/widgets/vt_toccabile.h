#pragma once
// A button that draws itself and follows the pointer (its paintEvent reads
// underMouse()): it repaints as the pointer comes and goes.
#include <QAbstractButton>
#include <QEnterEvent>

class VtToccabile : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;

protected:
    void enterEvent(QEnterEvent *e) override
    {
        QAbstractButton::enterEvent(e);
        update();
    }
    void leaveEvent(QEvent *e) override
    {
        QAbstractButton::leaveEvent(e);
        update();
    }
};
