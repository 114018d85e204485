#pragma once
// A small slippy map: Web-Mercator raster tiles of 256 px fetched from a
// URL template ({s} a-d, {z}, {x}, {y}, {r} left empty), kept in a disk
// cache that follows the server's cache headers, with bubbles and labels
// painted over them. Drag to pan, wheel, pinch or double click to zoom.
// Without tiles (offline, errors) the bubbles are drawn on a plain ground.
#include "app_export.h"
#include "platform/testable.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QWidget>

class QNetworkAccessManager;
class QNetworkReply;

class VT_APP_EXPORT MappaGeo : public QWidget {
    Q_OBJECT
public:
    struct Bolla {
        double lat = 0;
        double lon = 0;
        double raggio = 6; // screen px, whatever the zoom
        QString etichetta; // empty: no label
    };

    // Largest encoded tile accepted, and largest decoded side.
    static constexpr qint64 kMaxByteTile = 1024 * 1024;
    static constexpr int kMaxLatoTile = 1024;
    static constexpr int kZoomMassimo = 19;

    explicit MappaGeo(QWidget *parent = nullptr);
    ~MappaGeo() override;

    void setBolle(QList<Bolla> bolle);
    // Fits the view to the box (south-west, north-east corners in degrees)
    // with a margin in px; no upper limit on the zoom.
    void adattaA(double latNord, double lonOvest, double latSud, double lonEst, int margine);

    static QString urlTile(const QString &modello, int z, int x, int y);
    // Web-Mercator position of a point in [0,1]² (x east, y south).
    static QPointF proietta(double lat, double lon);

    double zoom() const { return m_zoom; }

signals:
    // A tile arrived (decoded) or failed; dallaCache when the disk cache answered.
    void tileArrivata(bool dallaCache);
    void tileFallita();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool event(QEvent *event) override;

private:
    VT_TESTABLE(SituazioneTest);
    // The tile URL template; the build setting unless a test sets another.
    void setModelloTile(const QString &modello);
    void setUserAgent(const QString &userAgent);
    int bolleDisegnate() const { return m_bolleDisegnate; }
    int etichetteDisegnate() const { return m_etichetteDisegnate; }
    int tileFallite() const { return int(m_falliti.size()); }
    void adatta();
    void zoomIntorno(double nuovoZoom, QPointF schermo);
    void chiediTile(int z, int x, int y);
    void tileRisposta(QNetworkReply *reply, const QString &chiave);
    QPointF aSchermo(QPointF mondo) const;

    QList<Bolla> m_bolle;
    QString m_modello;
    QString m_userAgent;
    QNetworkAccessManager *m_rete = nullptr;
    QHash<QString, QImage> m_tile;
    QSet<QString> m_inArrivo;
    QSet<QString> m_falliti;
    double m_zoom = 5;
    QPointF m_centro{0.5, 0.5}; // in [0,1]²
    bool m_adattata = false;
    QRectF m_box;
    int m_margine = 24;
    QPointF m_trascina;
    bool m_trascinando = false;
    int m_bolleDisegnate = 0;
    int m_etichetteDisegnate = 0;
};
