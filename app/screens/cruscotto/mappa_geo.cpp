/*
 * Painting drives the map: paintEvent() works out which tiles the view covers, draws those already
 * decoded in m_tile and asks chiediTile() for the others. tileRisposta() then stores the image and
 * triggers a new paint, or records the key as failed. The sets m_inArrivo and m_falliti keep
 * repeated paints from requesting the same tile again. The view is just m_zoom and m_centro, which
 * fitting, dragging, wheel and pinch change before calling update(). A fit asked for before the
 * widget has a size waits for resizeEvent().
 */
#include "screens/cruscotto/mappa_geo.h"

#include "theme/vantoro_theme.h"

#include "platform/settings.h"

#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMappaLatoTile = 256.0;
constexpr double kMappaPi = 3.14159265358979323846;

// One key serves the image table and both request sets. The column must already be wrapped into
// the world, so that repeated copies share a single image.
QString chiaveTileMappa(int z, int x, int y)
{
    return QStringLiteral("%1/%2/%3").arg(z).arg(x).arg(y);
}

} // namespace

MappaGeo::MappaGeo(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("mappaGeo"));
    setMouseTracking(false);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setCursor(Qt::OpenHandCursor);
    m_modello = BuildSettings::mapTileUrl();
    m_userAgent = BuildSettings::mapUserAgent();
    m_rete = new QNetworkAccessManager(this);
    auto *cache = new QNetworkDiskCache(m_rete);
    const QString cartella = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/mappa");
    QDir().mkpath(cartella);
    cache->setCacheDirectory(cartella);
    cache->setMaximumCacheSize(64LL * 1024 * 1024);
    m_rete->setCache(cache);
}

MappaGeo::~MappaGeo() = default;

void MappaGeo::setBolle(QList<Bolla> bolle)
{
    m_bolle = std::move(bolle);
    update();
}

// Images and failures belong to the old template, so both are dropped and the next paint asks
// again.
void MappaGeo::setModelloTile(const QString &modello)
{
    m_modello = modello;
    m_tile.clear();
    m_falliti.clear();
    update();
}

void MappaGeo::setUserAgent(const QString &userAgent)
{
    m_userAgent = userAgent;
}

QString MappaGeo::urlTile(const QString &modello, int z, int x, int y)
{
    static const char *const sottodomini[] = {"a", "b", "c", "d"};
    QString u = modello;
    // The choice depends on the tile alone, so a tile keeps one address and can be found in the
    // disk cache. Column 3, row 2 gives 5 % 4 = 1, hence "b". Both numbers must be non-negative,
    // which paintEvent() ensures.
    u.replace(QLatin1String("{s}"), QLatin1String(sottodomini[(x + y) % 4]));
    u.replace(QLatin1String("{z}"), QString::number(z));
    u.replace(QLatin1String("{x}"), QString::number(x));
    u.replace(QLatin1String("{y}"), QString::number(y));
    u.replace(QLatin1String("{r}"), QString());
    return u;
}

QPointF MappaGeo::proietta(double lat, double lon)
{
    // The logarithm grows without bound towards the poles; at this latitude y reaches the edge of
    // the unit square. Latitude 0, longitude 0 gives (0.5, 0.5).
    const double l = std::clamp(lat, -85.05112878, 85.05112878) * kMappaPi / 180.0;
    const double x = (lon + 180.0) / 360.0;
    const double y = (1.0 - std::log(std::tan(l) + 1.0 / std::cos(l)) / kMappaPi) / 2.0;
    return {x, y};
}

void MappaGeo::adattaA(double latNord, double lonOvest, double latSud, double lonEst, int margine)
{
    // North-west comes first because y grows southwards; swapped corners would make the rectangle
    // invalid and adatta() would skip it.
    m_box = QRectF(proietta(latNord, lonOvest), proietta(latSud, lonEst));
    m_margine = margine;
    m_adattata = false;
    adatta();
}

void MappaGeo::adatta()
{
    if (width() > 0 && height() > 0 && m_box.isValid()) {
        const double w = std::max(1.0, double(width() - 2 * m_margine));
        const double h = std::max(1.0, double(height() - 2 * m_margine));
        const double scala = std::min(w / m_box.width(), h / m_box.height());
        m_zoom = std::max(0.0, std::log2(scala / kMappaLatoTile));
        m_centro = m_box.center();
        m_adattata = true;
    }
    update();
}

void MappaGeo::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Once a fit has succeeded, resizing keeps the zoom and centre the user may have changed.
    if (!m_adattata)
        adatta();
}

QPointF MappaGeo::aSchermo(QPointF mondo) const
{
    const double scala = kMappaLatoTile * std::pow(2.0, m_zoom);
    return QPointF((mondo.x() - m_centro.x()) * scala + width() / 2.0,
                   (mondo.y() - m_centro.y()) * scala + height() / 2.0);
}

void MappaGeo::chiediTile(int z, int x, int y)
{
    const QString chiave = chiaveTileMappa(z, x, y);
    if (m_modello.isEmpty() || m_inArrivo.contains(chiave) || m_falliti.contains(chiave))
        return;
    const QUrl url(urlTile(m_modello, z, x, y));
    const QString schema = url.scheme();
    // Other schemes are recorded as failed without a signal, so later paints don't try them again.
    if (!url.isValid() || (schema != QLatin1String("https") && schema != QLatin1String("http"))) {
        m_falliti.insert(chiave);
        return;
    }
    QNetworkRequest req(url);
    req.setHeader(QNetworkRequest::UserAgentHeader, m_userAgent);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    req.setTransferTimeout(20000);
    m_inArrivo.insert(chiave);
    QNetworkReply *reply = m_rete->get(req);
    // A reply larger than a tile is dropped as soon as its announced or
    // received size says so, never held whole.
    const auto troppo = [reply](qint64 ricevuti, qint64 totale) {
        // The total is -1 when the server announces none, and then the received count decides.
        // Aborting also ends in finished(), so tileRisposta() still cleans up; the isRunning()
        // test avoids a second abort.
        if ((ricevuti > kMaxByteTile || totale > kMaxByteTile) && reply->isRunning())
            reply->abort();
    };
    connect(reply, &QNetworkReply::downloadProgress, this, troppo);
    connect(reply, &QNetworkReply::readyRead, this, [reply, troppo] {
        troppo(reply->bytesAvailable(), reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, chiave] { tileRisposta(reply, chiave); });
}

void MappaGeo::tileRisposta(QNetworkReply *reply, const QString &chiave)
{
    // The reply is still emitting finished() here, so it can't be deleted on the spot.
    reply->deleteLater();
    m_inArrivo.remove(chiave);
    const bool dallaCache = reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool();
    QImage img;
    if (reply->error() == QNetworkReply::NoError) {
        // Reading one byte past the limit tells a tile of exactly 1048576 bytes, which is
        // accepted, from a larger one.
        const QByteArray dati = reply->read(kMaxByteTile + 1);
        if (dati.size() <= kMaxByteTile) {
            QBuffer buf;
            buf.setData(dati);
            buf.open(QIODevice::ReadOnly);
            QImageReader lettore(&buf);
            // The size is asked before decoding, so a small file with huge dimensions never gets
            // its pixels allocated. A format that can't tell its size counts as failed.
            const QSize lato = lettore.size();
            if (lato.isValid() && lato.width() <= kMaxLatoTile && lato.height() <= kMaxLatoTile)
                img = lettore.read();
        }
    }
    if (img.isNull()) {
        // Not asked again while the map is open: the bubbles stay on a plain ground.
        m_falliti.insert(chiave);
        emit tileFallita();
        return;
    }
    m_tile.insert(chiave, img);
    update();
    emit tileArrivata(dallaCache);
}

void MappaGeo::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath bordo;
    bordo.addRoundedRect(QRectF(rect()), 18, 18);
    p.setClipPath(bordo);
    p.fillRect(rect(), QColor(0x16, 0x14, 0x26));

    // Tiles of the level nearest the view's zoom, scaled to it.
    const int zt = std::clamp(int(std::lround(m_zoom)), 0, kZoomMassimo);
    // At zoom 5.4 the level is 5, with 32 tiles per side, each drawn about 338 px wide. Past level
    // 19 the tiles are simply enlarged.
    const int n = 1 << zt;
    const double latoSchermo = kMappaLatoTile * std::pow(2.0, m_zoom - zt);
    const QPointF origine = aSchermo(QPointF(0, 0));
    // Columns are left unbounded because the world repeats sideways; rows are cut to the ones that
    // exist.
    const int x0 = int(std::floor(-origine.x() / latoSchermo));
    const int y0 = std::max(0, int(std::floor(-origine.y() / latoSchermo)));
    const int x1 = int(std::floor((width() - origine.x()) / latoSchermo));
    const int y1 = std::min(n - 1, int(std::floor((height() - origine.y()) / latoSchermo)));
    if (x1 - x0 < 64 && y1 - y0 < 64) {
        for (int ty = y0; ty <= y1; ++ty) {
            for (int tx = x0; tx <= x1; ++tx) {
                // The remainder of a negative number is negative in C++, hence the second step:
                // column -1 of 32 gives -1, then 31.
                const int xx = ((tx % n) + n) % n;
                const QString chiave = chiaveTileMappa(zt, xx, ty);
                const auto it = m_tile.constFind(chiave);
                // Placed by the unwrapped column, so each copy lands in its own spot. The extra
                // half pixel covers seams between neighbours.
                const QRectF dove(origine.x() + tx * latoSchermo, origine.y() + ty * latoSchermo, latoSchermo + 0.5,
                                  latoSchermo + 0.5);
                if (it != m_tile.constEnd())
                    p.drawImage(dove, *it);
                else
                    chiediTile(zt, xx, ty);
            }
        }
    }

    // Bubbles, in order, then the labels of the largest.
    m_bolleDisegnate = 0;
    m_etichetteDisegnate = 0;
    const QColor verde(0x45, 0xD4, 0x83);
    QColor riempi = verde;
    riempi.setAlphaF(0.35);
    p.setPen(QPen(verde, 1.5));
    p.setBrush(riempi);
    for (const Bolla &b : std::as_const(m_bolle)) {
        const QPointF c = aSchermo(proietta(b.lat, b.lon));
        p.drawEllipse(c, b.raggio, b.raggio);
        ++m_bolleDisegnate;
    }
    QFont f = vtFont(14, 800); // 10.5 pt
    p.setFont(f);
    for (const Bolla &b : std::as_const(m_bolle)) {
        if (b.etichetta.isEmpty())
            continue;
        const QPointF c = aSchermo(proietta(b.lat, b.lon));
        const QRectF r(c.x() - 24, c.y() - 8, 48, 16);
        // A soft black shadow under white text.
        p.setPen(QColor(0, 0, 0, 70));
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                p.drawText(r.translated(dx * 1.5, dy * 1.5), Qt::AlignCenter, b.etichetta);
        p.setPen(Qt::white);
        p.drawText(r, Qt::AlignCenter, b.etichetta);
        ++m_etichetteDisegnate;
    }

    // Attribution.
    p.setFont(vtFont(10.5));
    const QString crediti = QStringLiteral("© OpenStreetMap · © CARTO");
    const QFontMetricsF fm(p.font());
    // The offsets leave a gap of 4 px to the right and bottom edges.
    const QRectF box(width() - fm.horizontalAdvance(crediti) - 14, height() - fm.height() - 6,
                     fm.horizontalAdvance(crediti) + 10, fm.height() + 2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 120));
    p.drawRoundedRect(box, 4, 4);
    p.setPen(QColor(255, 255, 255, 200));
    p.drawText(box, Qt::AlignCenter, crediti);
}

// Keeps the point under the cursor still. It must be computed before m_zoom changes. With width
// 400, cursor at 300, centre 0.5 and zoom 2, the point is 0.5 + 100/1024 = 0.598; at zoom 3 the
// centre becomes 0.598 - 100/2048 = 0.549. Near the top or bottom the clamp wins and the point may
// shift.
void MappaGeo::zoomIntorno(double nuovoZoom, QPointF schermo)
{
    nuovoZoom = std::clamp(nuovoZoom, 0.0, double(kZoomMassimo));
    const double scala = kMappaLatoTile * std::pow(2.0, m_zoom);
    const QPointF mondo(m_centro.x() + (schermo.x() - width() / 2.0) / scala,
                        m_centro.y() + (schermo.y() - height() / 2.0) / scala);
    m_zoom = nuovoZoom;
    const double nuovaScala = kMappaLatoTile * std::pow(2.0, m_zoom);
    m_centro = QPointF(mondo.x() - (schermo.x() - width() / 2.0) / nuovaScala,
                       std::clamp(mondo.y() - (schermo.y() - height() / 2.0) / nuovaScala, 0.0, 1.0));
    update();
}

void MappaGeo::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_trascinando = true;
        m_trascina = event->position();
        setCursor(Qt::ClosedHandCursor);
    }
}

void MappaGeo::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_trascinando)
        return;
    const QPointF d = event->position() - m_trascina;
    m_trascina = event->position();
    const double scala = kMappaLatoTile * std::pow(2.0, m_zoom);
    // Pixels are divided by the scale to move the centre against the drag. Only y is clamped,
    // since the tiles wrap sideways.
    m_centro = QPointF(m_centro.x() - d.x() / scala, std::clamp(m_centro.y() - d.y() / scala, 0.0, 1.0));
    update();
}

void MappaGeo::mouseReleaseEvent(QMouseEvent *)
{
    m_trascinando = false;
    setCursor(Qt::OpenHandCursor);
}

void MappaGeo::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Lands on a whole level: 5.4 goes to 6 and 5.6 to 7.
    zoomIntorno(std::round(m_zoom) + 1, event->position());
}

void MappaGeo::wheelEvent(QWheelEvent *event)
{
    // A usual wheel notch reports 120, which makes half a zoom level; finer devices give
    // fractions.
    const double passi = event->angleDelta().y() / 120.0;
    if (passi != 0)
        zoomIntorno(m_zoom + passi * 0.5, event->position());
    event->accept();
}

bool MappaGeo::event(QEvent *event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto *g = static_cast<QNativeGestureEvent *>(event);
        if (g->gestureType() == Qt::ZoomNativeGesture) {
            // The gesture reports a relative change of scale, and the logarithm turns it into
            // levels: 0.1 adds about 0.14.
            zoomIntorno(m_zoom + std::log2(1.0 + g->value()), g->position());
            return true;
        }
    }
    return QWidget::event(event);
}
