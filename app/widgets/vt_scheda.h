#pragma once
// Two small blocks the list screens share: a glass card that reports a
// click (a list row), and the scrolling body of a form sheet. The body asks
// for its content's whole height, so the sheet grows up to its limit and
// scrolls only beyond it; while its sheet is the top modal, the window's
// snack bars stand above the sheet, so the form's own messages are seen.
#include "app_export.h"
#include "widgets/glass.h"

#include <QScrollArea>

#include <functional>

class VT_APP_EXPORT VtSchedaTocco : public GlassCard {
    Q_OBJECT
public:
    VtSchedaTocco(QWidget *child, QMargins padding, std::optional<QColor> tinta, std::function<void()> onTap,
                  QWidget *parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::function<void()> m_onTap;
};

class VT_APP_EXPORT VtScorrevoleSheet : public QScrollArea {
    Q_OBJECT
public:
    explicit VtScorrevoleSheet(QWidget *contenuto, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void portaSopra();
    bool m_collegato = false;
};
