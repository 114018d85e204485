/*
 * Draws blurred shadows for widgets through two helper objects. VtOmbre::applica() puts an
 * OmbreSpec on the shadowed widget; its aggiorna() chooses the host, registers the widget with the
 * OmbreHost there and asks for repaints. The OmbreHost intercepts the host's paint event, lets the
 * host draw, then calls VtOmbre::dipingi() for each shadow it serves. dipingi() stretches a cached
 * nine-patch, so the costly blur runs only when a radius, blur and colour are not in the cache.
 */
#include "widgets/vt_ombre.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>
#include <QtWidgets/qdrawutil.h>

#include <cmath>
#include <vector>

namespace {

// Flutter-style blur radius to Gaussian sigma.
qreal sigmaDi(qreal blur)
{
    // A blur of 8 gives a sigma of about 5.12; a blur of 0 gives 0, which sfocaCanale() takes as
    // nothing to do.
    return blur > 0 ? blur * 0.57735 + 0.5 : 0;
}

int margineDi(qreal blur)
{
    // Three sigmas on each side hold nearly all of a Gaussian: a blur of 8 needs ceil(15.36) = 16
    // pixels.
    return int(std::ceil(3 * sigmaDi(blur)));
}

// Three box blurs approximate a Gaussian (one horizontal and one vertical
// pass each) on an 8-bit buffer.
void sfocaCanale(std::vector<uchar> &px, int w, int h, qreal sigma)
{
    if (sigma <= 0)
        return;
    // Picks two odd box widths, wl and wu, and the number m of passes that use the smaller one, so
    // that the three together come close to sigma. For sigma 5.12 the ideal width is 10.29, which
    // gives wl 9, wu 11 and m 1: the passes are 9, 11 and 11 wide, with radii 4, 5 and 5.
    const int n = 3;
    const qreal wIdeal = std::sqrt(12 * sigma * sigma / n + 1);
    int wl = int(std::floor(wIdeal));
    if (wl % 2 == 0)
        --wl;
    const int wu = wl + 2;
    const qreal mIdeal = (12 * sigma * sigma - n * wl * wl - 4 * n * wl - 3 * n) / (-4 * wl - 4);
    const int m = int(std::round(mIdeal));
    std::vector<uchar> tmp(px.size());
    // Keeps a running sum over the window, so the cost does not grow with the radius; past the
    // ends the edge pixel is repeated. src and dst must be different buffers, because the sum
    // later subtracts src values at positions already written in dst.
    const auto passata = [](const uchar *src, uchar *dst, int len, int stride, int r) {
        const int finestra = 2 * r + 1;
        int somma = 0;
        for (int i = -r; i <= r; ++i)
            somma += src[std::clamp(i, 0, len - 1) * stride];
        for (int i = 0; i < len; ++i) {
            dst[i * stride] = uchar(somma / finestra);
            const int entra = std::min(i + r + 1, len - 1);
            const int esce = std::max(i - r, 0);
            somma += src[entra * stride] - src[esce * stride];
        }
    };
    for (int k = 0; k < n; ++k) {
        const int r = ((k < m ? wl : wu) - 1) / 2;
        // Rows go from px to tmp and columns from tmp back to px, so each round leaves its result
        // in px.
        for (int y = 0; y < h; ++y)
            passata(px.data() + y * w, tmp.data() + y * w, w, 1, r);
        for (int x = 0; x < w; ++x)
            passata(tmp.data() + x, px.data() + x, h, w, r);
    }
}

// A blurred rounded square whose centre row and column are uniform, drawn as
// a nine-patch around any rect with the same corner radius.
QPixmap ninePatch(int raggio, qreal blur, QColor colore)
{
    static QHash<QString, QPixmap> cache;
    const QString key = QStringLiteral("%1/%2/%3").arg(raggio).arg(blur).arg(colore.rgba());
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    const int pad = margineDi(blur);
    // The odd side leaves one middle pixel to stretch. Radius 12 and blur 8 give pad 16 and a side
    // of 57: two corners of 28 and one pixel between them.
    const int lato = 2 * (pad + raggio) + 1;
    QImage forma(lato, lato, QImage::Format_Alpha8);
    forma.fill(0);
    {
        QPainter p(&forma);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawRoundedRect(QRectF(pad, pad, 2 * raggio + 1, 2 * raggio + 1), raggio, raggio);
    }
    std::vector<uchar> px(size_t(lato) * size_t(lato));
    // QImage pads its scan lines to four bytes (57 pixels take 60), while the blur expects rows
    // packed at lato bytes, so the copy goes row by row.
    for (int y = 0; y < lato; ++y)
        std::copy_n(forma.constScanLine(y), lato, px.data() + y * lato);
    sfocaCanale(px, lato, lato, sigmaDi(blur));
    QImage out(lato, lato, QImage::Format_ARGB32_Premultiplied);
    const QRgb base = colore.rgba();
    for (int y = 0; y < lato; ++y) {
        auto *riga = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < lato; ++x) {
            // The blurred coverage scales the colour's own alpha: alpha 128 with coverage 100
            // gives 50.
            const int a = qAlpha(base) * px[size_t(y * lato + x)] / 255;
            riga[x] = qPremultiply(qRgba(qRed(base), qGreen(base), qBlue(base), a));
        }
    }
    QPixmap pm = QPixmap::fromImage(out);
    if (cache.size() > 200)
        cache.clear();
    cache.insert(key, pm);
    return pm;
}

struct Spec {
    QList<VtOmbra> ombre;
    qreal raggio = 0;
};

// OmbreSpec has no Q_OBJECT, so findChild() cannot tell it from another QObject by type: this name
// is what picks it out, and no other direct child may carry it.
const char *kSpecName = "vtOmbreSpec";

QRect areaNelGenitore(const QWidget *w, const Spec &disegno)
{
    QRect area = w->geometry();
    for (const auto &o : disegno.ombre) {
        // Blur 8 with spread 2 gives 16 + 2 + 1 = 19; a negative spread counts as 0, and the extra
        // pixel covers rounding.
        const int pad = margineDi(o.blur) + int(std::ceil(std::max<qreal>(o.spread, 0))) + 1;
        area |= w->geometry().translated(o.offset.toPoint()).adjusted(-pad, -pad, pad, pad);
    }
    return area;
}

bool eViewport(const QWidget *w)
{
    return w && w->objectName() == QLatin1String("qt_scrollarea_viewport");
}

class OmbreHost;

// Lives on the shadowed widget: keeps its shadows, picks the host that
// paints them, and tells it to repaint whenever the widget or any widget
// between them moves, resizes, shows, hides or changes parent.
class OmbreSpec : public QObject {
public:
    OmbreSpec(QWidget *w, Spec disegno) : QObject(w), m_w(w), m_spec(std::move(disegno))
    {
        setObjectName(QLatin1String(kSpecName));
        aggiorna();
    }
    ~OmbreSpec() override;

    const Spec &disegno() const { return m_spec; }
    QWidget *host() const { return m_host; }
    void setSpec(Spec s)
    {
        m_spec = std::move(s);
        aggiorna();
    }
    void aggiorna();

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        switch (e->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange:
            aggiorna();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void lascia();

    QPointer<QWidget> m_w;
    QPointer<QWidget> m_host;
    QList<QPointer<QWidget>> m_catena;
    Spec m_spec;
    QRect m_ultima; // the area last covered, in the host's coordinates
};

// Lives on the host: after the host paints itself, paints the shadows of
// the widgets it serves.
class OmbreHost : public QObject {
public:
    explicit OmbreHost(QWidget *host) : QObject(host)
    {
        setObjectName(QStringLiteral("vtOmbreHost"));
        host->installEventFilter(this);
    }

    static OmbreHost *di(QWidget *host, bool crea = true)
    {
        // A widget has at most one OmbreHost, found among its children. Cleanup passes crea =
        // false, so that leaving a host does not create one.
        for (QObject *c : host->children())
            if (auto *h = dynamic_cast<OmbreHost *>(c))
                return h;
        return crea ? new OmbreHost(host) : nullptr;
    }

    void aggiungi(QWidget *w)
    {
        // A widget listed twice would have its shadows painted twice, and so too dark.
        for (const auto &p : m_serviti)
            if (p == w)
                return;
        m_serviti.append(w);
    }
    void togli(QWidget *w)
    {
        // Also drops entries whose widget has been destroyed, as their pointers are null by then.
        m_serviti.removeIf([w](const QPointer<QWidget> &p) { return !p || p == w; });
    }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() != QEvent::Paint || m_dentro)
            return false;
        auto *host = static_cast<QWidget *>(o);
        // The event is sent to the host again so that it paints itself first; m_dentro lets that
        // inner delivery through this filter. Returning true at the end stops the outer delivery,
        // which would otherwise paint the host over the shadows.
        m_dentro = true;
        QCoreApplication::sendEvent(host, e);
        m_dentro = false;
        QPainter p(host);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRegion regione = static_cast<QPaintEvent *>(e)->region();
        for (const auto &w : std::as_const(m_serviti)) {
            if (!w || !w->isVisibleTo(host) || !host->isAncestorOf(w))
                continue;
            const auto *disegno = w->findChild<OmbreSpec *>(QLatin1String(kSpecName), Qt::FindDirectChildrenOnly);
            if (!disegno || disegno->host() != host)
                continue;
            // The area is in the coordinates of w's parent. For a widget at (10, 10) in its parent
            // and (50, 70) in the host, the shift is (40, 60).
            const QRect forma(w->mapTo(host, QPoint()), w->size());
            if (!regione.intersects(areaNelGenitore(w, disegno->disegno()).translated(forma.topLeft() - w->pos())))
                continue;
            for (const auto &ombra : disegno->disegno().ombre)
                VtOmbre::dipingi(p, QRectF(forma), disegno->disegno().raggio, ombra);
        }
        return true;
    }

private:
    QList<QPointer<QWidget>> m_serviti;
    bool m_dentro = false;
};

OmbreSpec::~OmbreSpec()
{
    lascia();
}

void OmbreSpec::lascia()
{
    for (const auto &c : std::as_const(m_catena))
        if (c)
            c->removeEventFilter(this);
    m_catena.clear();
    // m_ultima is in the old host's coordinates, so the old shadow has to be erased here, before
    // the host changes.
    if (m_host) {
        m_host->update(m_ultima);
        if (auto *h = OmbreHost::di(m_host, false))
            h->togli(m_w);
    }
    m_host = nullptr;
}

void OmbreSpec::aggiorna()
{
    if (!m_w)
        return;
    // The host: the nearest ancestor whose rect holds the whole shadow,
    // without passing the content of a scroll area or the window.
    QWidget *host = nullptr;
    // The chain starts with the widget itself, even when it is a window and gets no host, so a
    // later ParentChange still brings control back here.
    QList<QPointer<QWidget>> catena{m_w};
    QRect area = areaNelGenitore(m_w, m_spec);
    if (!m_w->isWindow()) {
        for (QWidget *a = m_w->parentWidget(); a; a = a->parentWidget()) {
            if (a->isWindow() || a->rect().contains(area) || eViewport(a) || eViewport(a->parentWidget())) {
                host = a;
                break;
            }
            catena.append(a);
            // Moves the area into the coordinates of the next ancestor: a left edge at -6 inside a
            // parent at x 20 becomes 14.
            area.translate(a->pos());
        }
    }
    if (host != m_host || catena != m_catena) {
        lascia();
        m_catena = catena;
        for (const auto &c : std::as_const(m_catena))
            c->installEventFilter(this);
        m_host = host;
        if (host)
            OmbreHost::di(host)->aggiungi(m_w);
    }
    if (m_host) {
        // Both areas need a repaint: the old one to remove the shadow from where it was, the new
        // one to draw it.
        m_host->update(m_ultima);
        m_ultima = area;
        m_host->update(m_ultima);
    }
}

} // namespace

void VtOmbre::applica(QWidget *w, QList<VtOmbra> ombre, qreal raggio)
{
    auto *esistente = w->findChild<OmbreSpec *>(QLatin1String(kSpecName), Qt::FindDirectChildrenOnly);
    if (ombre.isEmpty()) {
        // The destructor calls lascia(), which removes the filters and repaints the area the
        // shadow covered.
        delete esistente;
        return;
    }
    Spec disegno{std::move(ombre), raggio};
    if (esistente)
        esistente->setSpec(std::move(disegno));
    else
        new OmbreSpec(w, std::move(disegno));
}

void VtOmbre::dipingi(QPainter &p, const QRectF &shape, qreal raggio, const VtOmbra &ombra)
{
    if (ombra.colore.alpha() == 0)
        return;
    const QRectF forma =
        shape.translated(ombra.offset).adjusted(-ombra.spread, -ombra.spread, ombra.spread, ombra.spread);
    if (forma.width() <= 0 || forma.height() <= 0)
        return;
    // A 100 by 40 shape with a negative radius starts at 20; a spread of -4 makes it 92 by 32 and
    // the radius 16. A positive spread does not enlarge the radius.
    qreal r = raggio < 0 ? std::min(shape.width(), shape.height()) / 2 : raggio;
    r = std::max<qreal>(0, std::min({r + std::min<qreal>(ombra.spread, 0), forma.width() / 2, forma.height() / 2}));
    const int rr = int(std::round(r));
    const int pad = margineDi(ombra.blur);
    const QPixmap pm = ninePatch(rr, ombra.blur, ombra.colore);
    const QRect target = forma.adjusted(-pad, -pad, pad, pad).toAlignedRect();
    const int m = pad + rr;
    // Rounding can make the corners wider than half the target: a shape 21 wide rounds its radius
    // 10.5 to 11, so with pad 16 m is 27, while half of the 53 pixels is 26.
    const int mx = std::min(m, target.width() / 2);
    const int my = std::min(m, target.height() / 2);
    qDrawBorderPixmap(&p, target, QMargins(mx, my, mx, my), pm, pm.rect(), QMargins(m, m, m, m), QTileRules());
}

QRect VtOmbre::area(const QWidget *w)
{
    const auto *disegno = w->findChild<OmbreSpec *>(QLatin1String(kSpecName), Qt::FindDirectChildrenOnly);
    return disegno ? areaNelGenitore(w, disegno->disegno()) : w->geometry();
}

QWidget *VtOmbre::host(const QWidget *w)
{
    const auto *disegno = w->findChild<OmbreSpec *>(QLatin1String(kSpecName), Qt::FindDirectChildrenOnly);
    return disegno ? disegno->host() : nullptr;
}
