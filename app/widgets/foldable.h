#pragma once
// How wide content may grow and when a list and its detail stand side by
// side, decided again at every layout from the current window: its size
// and the reserved strips on its edges ("view padding"; none on a desktop
// window unless the host or a test sets them with setPaddingVista).
#include "app_export.h"

#include <QMargins>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <limits>

struct VT_APP_EXPORT DuePannelli {
    // The window's shorter side is at least 600 and it is wider than tall.
    static bool isTwoPane(const QWidget *context);
    static bool isTwoPane(QSize finestra);
};

struct VT_APP_EXPORT FoldableContext {
    // A closed dual-screen view: shorter side below 600, narrower than tall,
    // and a reserved strip of more than 8 on the right.
    static bool isDuoClosed(const QWidget *context);
    static bool isDuoClosed(QSize finestra, QMargins paddingVista);

    // The reserved strips of the window of context, in logical pixels.
    static QMargins paddingVista(const QWidget *context);
    static void setPaddingVista(QWidget *finestra, QMargins padding);

    // Moves osservatore's event filter onto the window it sits in now (a
    // widget can change window); finestra is the window it followed so far.
    // A widget that is its own window gets no filter: it sees its own events.
    static void seguiFinestra(QWidget *osservatore, QPointer<QWidget> &finestra);
};

// Places its child at the top centre, at most maxWidth wide. A child whose
// horizontal policy is Fixed or Maximum keeps its own width when narrower;
// one whose vertical policy is Fixed or Maximum keeps its own height.
class VT_APP_EXPORT ReadableWidth : public QWidget {
    Q_OBJECT
public:
    ReadableWidth(QWidget *child, int maxWidth, QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }
    int maxWidth() const { return m_maxWidth; }
    void setMaxWidth(int maxWidth);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    void disponi();

    QWidget *m_child;
    int m_maxWidth;
};

// A list and its detail: two equal panes when the width it gets reaches
// minWidth and DuePannelli::isTwoPane holds, else the list alone. In two
// panes the right one shows the detail, or the placeholder without one.
class VT_APP_EXPORT AdaptiveTwoPane : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kMai = std::numeric_limits<qreal>::infinity();

    AdaptiveTwoPane(QWidget *primary, QWidget *detail, QWidget *placeholder, qreal minWidth = 840,
                    QWidget *parent = nullptr);

    // Replaces the detail (the old one is deleted); nullptr shows the
    // placeholder.
    void setDetail(QWidget *detail);
    QWidget *detail() const { return m_detail; }
    QWidget *primary() const { return m_primary; }
    QWidget *placeholder() const { return m_placeholder; }

    // Whether the last layout showed two panes.
    bool duePannelli() const { return m_due; }
    // The decision for a width offered to the block in the current window.
    bool duePannelliPer(int larghezza) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void layoutCambiato(bool duePannelli);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *o, QEvent *e) override;
    void showEvent(QShowEvent *event) override;

private:
    void disponi();

    QWidget *m_primary;
    QPointer<QWidget> m_detail;
    QWidget *m_placeholder;
    qreal m_minWidth;
    bool m_due = false;
    QPointer<QWidget> m_finestra;
};
