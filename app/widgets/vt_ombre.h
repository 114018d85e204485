#pragma once
// Soft shadows under widgets. A widget cannot paint outside its own rect, so
// its shadows are painted by an ancestor (the "host"): the nearest one whose
// rect holds the whole shadow (or the content of a scroll area, or the
// window), right after the host has painted itself and before its children
// are drawn. The shadow ends up between the background and the widget,
// spilling outside the widget as a real drop shadow does, and is not cut by
// a tight container. Layouts are not affected.
#include "app_export.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRect>
#include <QRectF>

class QPainter;
class QWidget;

struct VtOmbra {
    QColor colore;
    QPointF offset;   // how far the shadow is moved (logical pixels)
    qreal blur = 0;   // blur radius, as in a CSS box-shadow
    qreal spread = 0; // grows (positive) or shrinks (negative) the shape
};

class VT_APP_EXPORT VtOmbre {
public:
    // Gives w the shadows of its rounded-rect shape (corner radius raggio;
    // a negative radius means fully rounded ends). Calling it again replaces
    // them; an empty list removes them. Survives re-parenting.
    static void applica(QWidget *w, QList<VtOmbra> ombre, qreal raggio);

    // Paints one blurred rounded-rect shadow for the shape rect.
    static void dipingi(QPainter &p, const QRectF &shape, qreal raggio, const VtOmbra &ombra);

    // The area the shadows of w cover, in its parent's coordinates.
    static QRect area(const QWidget *w);
    // The widget that paints the shadows of w (nullptr without shadows).
    static QWidget *host(const QWidget *w);
};
