#pragma once
// Material-style icons from the resources (":/icons/<name>.svg"), drawn in
// any colour at any size. The SVG files are black; they are used as masks.
#include "app_export.h"

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// The icon ":/icons/<name>.svg" in the given colour (a null icon when the
// file is missing). Disabled mode draws it at 45% opacity.
VT_APP_EXPORT QIcon vtIcon(const QString &name, const QColor &colore = Qt::white);

// Any monochrome icon recoloured: a pixmap of size (logical pixels) at the
// device pixel ratio dpr, its opaque parts in colore.
VT_APP_EXPORT QPixmap vtTinta(const QIcon &icon, QSize size, const QColor &colore, qreal dpr = 1.0);
