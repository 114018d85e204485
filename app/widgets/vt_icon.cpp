/*
 * Renders monochrome SVG files in a chosen colour and recolours existing icons. vtIcon() wraps a
 * resource path and a colour in an icon engine, which draws the file at the size requested and
 * keeps the result in QPixmapCache. vtTinta() starts from a finished icon instead. Both finish in
 * colora(), which uses the drawing as a mask.
 */
#include "widgets/vt_icon.h"

#include "theme/vantoro_theme.h"
#include "utils/log_categorie.h"

#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace {

QImage colora(QImage img, const QColor &colore)
{
    QPainter p(&img);
    // SourceIn replaces the colour and multiplies the alphas: a half-covered edge pixel stays half
    // transparent, so the smooth outline survives.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(img.rect(), colore);
    return img;
}

class SvgTintEngine : public QIconEngine {
public:
    SvgTintEngine(QString path, QColor colore) : m_path(std::move(path)), m_colore(colore) {}

    QIconEngine *clone() const override { return new SvgTintEngine(m_path, m_colore); }
    QString key() const override { return QStringLiteral("vtsvg"); }
    bool isNull() override { return !QFile::exists(m_path); }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // QIcon::pixmap(size, dpr) hands over the size already in device pixels.
    QPixmap scaledPixmap(const QSize &device, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        if (device.isEmpty())
            return {};
        QColor c = m_colore;
        // Scales the colour's own alpha, so one already at 0.5 ends at 0.225.
        if (mode == QIcon::Disabled)
            c.setAlphaF(c.alphaF() * 0.45f);
        // Drawn once per file, size, colour and scale: a page repeats the
        // same icon on many rows, and each drawing reads and parses the file.
        const QString chiave = QStringLiteral("vtsvg|%1|%2x%3|%4|%5")
                                   .arg(m_path)
                                   .arg(device.width())
                                   .arg(device.height())
                                   .arg(quint64(c.rgba64()), 0, 16)
                                   .arg(scale);
        QPixmap pm;
        if (QPixmapCache::find(chiave, &pm))
            return pm;
        QImage img(device, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        {
            // The inner block ends the painter before the image is moved into colora(), which
            // opens its own painter on it.
            QSvgRenderer svg(m_path);
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            svg.render(&p, QRectF(QPointF(0, 0), QSizeF(device)));
        }
        pm = QPixmap::fromImage(colora(std::move(img), c));
        // Set before caching, since a hit is returned as it is. At scale 2, 48 device pixels cover
        // 24 logical ones.
        pm.setDevicePixelRatio(scale);
        QPixmapCache::insert(chiave, pm);
        return pm;
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        // The rect is logical while scaledPixmap() wants device pixels: 24 x 24 at ratio 1.5 is
        // drawn as 36 x 36.
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, scaledPixmap((QSizeF(rect.size()) * dpr).toSize(), mode, state, dpr));
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }

private:
    QString m_path;
    QColor m_colore;
};

} // namespace

QIcon vtIcon(const QString &name, const QColor &colore)
{
    VtTheme::caricaFont(); // registers the resources too
    const QString path = QStringLiteral(":/icons/%1.svg").arg(name);
    if (!QFile::exists(path)) {
        qCWarning(lcUi, "[icone] icona mancante: %s", qPrintable(name));
        return {};
    }
    return QIcon(new SvgTintEngine(path, colore));
}

QPixmap vtTinta(const QIcon &icon, QSize size, const QColor &colore, qreal dpr)
{
    if (icon.isNull() || size.isEmpty())
        return {};
    QPixmap src = icon.pixmap(size, dpr);
    // The conversion guarantees an alpha channel, without which the fill would colour the whole
    // square.
    QImage img = src.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPixmap pm = QPixmap::fromImage(colora(std::move(img), colore));
    pm.setDevicePixelRatio(dpr);
    return pm;
}
