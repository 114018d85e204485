#pragma once
// The safe-area wrapper of full-screen pages: keeps the content clear of the
// window's reserved strips. On a closed dual-screen view it keeps clear of
// the left and right strips only and adds 16 at the top; with riservaRail
// it also leaves room on the right for the action rail there.
#include "app_export.h"

#include <QMargins>
#include <QPointer>
#include <QWidget>

class VT_APP_EXPORT SchermoPieno : public QWidget {
    Q_OBJECT
public:
    // The room left for the rail: a 56 circle with 16 on each side.
    static constexpr int kRiservaRail = 56 + 2 * 16;

    explicit SchermoPieno(QWidget *child, bool riservaRail = false, QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }
    // The margins the content gets in a window of that size and padding.
    static QMargins margini(QSize finestra, QMargins paddingVista, bool riservaRail);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void aggiorna();

    QWidget *m_child;
    bool m_riservaRail;
    QPointer<QWidget> m_finestra;
};
