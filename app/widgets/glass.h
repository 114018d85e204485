#pragma once
// The frosted-glass blocks every screen is built on (the page background,
// the translucent card, the glass action button, the status pill). The
// currency formats every amount is shown in come with it from utils.
#include "app_export.h"
#include "theme/vantoro_theme.h"
#include "utils/numero_italiano.h"

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QMargins>
#include <QWidget>

#include <functional>
#include <optional>

// A translucent card with rounded corners (18), two soft shadows, a fill
// running from white at 14% (top-left) to the tint (from 62% of the way)
// and a thin white border. The child sits inside the padding.
class VT_APP_EXPORT GlassCard : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kRaggio = 18;

    explicit GlassCard(QWidget *child = nullptr, QMargins padding = QMargins(16, 16, 16, 16),
                       std::optional<QColor> tint = std::nullopt, QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }
    // Replaces the content (the old one is deleted).
    void setChild(QWidget *child);
    QColor tint() const { return m_tint; }
    void setTint(std::optional<QColor> tint);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_child = nullptr;
    QColor m_tint;
};

// The page background: a radial gradient (dialog violet at the centre, page
// violet half-way, deep violet at the edge) centred towards the top-left,
// with the content over it.
class VT_APP_EXPORT GlassBackground : public QWidget {
    Q_OBJECT
public:
    explicit GlassBackground(QWidget *child = nullptr, QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }
    void setChild(QWidget *child);

    // Paints the gradient over rect (also used by the page frame and tests).
    static void dipingi(QPainter &p, const QRectF &rect);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *m_child = nullptr;
};

// The glass action button of a page's main action: pink-to-violet glass with
// a highlight along the top, white icon and label. Without an action it keeps
// its look and does nothing.
class VT_APP_EXPORT LiquidGlassButton : public QAbstractButton {
    Q_OBJECT
public:
    LiquidGlassButton(std::function<void()> onTap, QIcon icon, QString label, QWidget *parent = nullptr);

    void setOnTap(std::function<void()> onTap);
    bool inerte() const { return !m_onTap; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::function<void()> m_onTap;
};

// A small stadium pill in a colour (fill at 13%, border at 45%), with an
// optional icon and a one-line label that ends in "…" when it has no room.
class VT_APP_EXPORT StatusPill : public QWidget {
    Q_OBJECT
public:
    StatusPill(QString label, QColor color, QIcon icon = {}, QWidget *parent = nullptr);

    QString label() const { return m_label; }
    QColor color() const { return m_color; }
    void setLabel(const QString &label);
    void setColor(const QColor &color);
    // The text as drawn at the current width.
    QString testoVisibile() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRect areaTesto() const;

    QString m_label;
    QColor m_color;
    QIcon m_icon;
};
