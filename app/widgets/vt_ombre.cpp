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
    return blur > 0 ? blur * 0.57735 + 0.5 : 0;
}

int margineDi(qreal blur)
{
    return int(std::ceil(3 * sigmaDi(blur)));
}

// Three box blurs approximate a Gaussian (one horizontal and one vertical
// pass each) on an 8-bit buffer.
void sfocaCanale(std::vector<uchar> &px, int w, int h, qreal sigma)
{
    if (sigma <= 0)
        return;
    const int n = 3;
    const qreal wIdeal = std::sqrt(12 * sigma * sigma / n + 1);
    int wl = int(std::floor(wIdeal));
    if (wl % 2 == 0)
        --wl;
    const int wu = wl + 2;
    const qreal mIdeal = (12 * sigma * sigma - n * wl * wl - 4 * n * wl - 3 * n) / (-4 * wl - 4);
    const int m = int(std::round(mIdeal));
    std::vector<uchar> tmp(px.size());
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
    for (int y = 0; y < lato; ++y)
        std::copy_n(forma.constScanLine(y), lato, px.data() + y * lato);
    sfocaCanale(px, lato, lato, sigmaDi(blur));
    QImage out(lato, lato, QImage::Format_ARGB32_Premultiplied);
    const QRgb base = colore.rgba();
    for (int y = 0; y < lato; ++y) {
        auto *riga = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < lato; ++x) {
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

const char *kSpecName = "vtOmbreSpec";

class OmbreHost;

// Lives on the shadowed widget: keeps its shadows and tells the parent to
// repaint the area they cover whenever the widget moves, resizes, shows,
// hides or changes parent.
class OmbreSpec : public QObject {
public:
    OmbreSpec(QWidget *w, Spec spec) : QObject(w), m_w(w), m_spec(std::move(spec))
    {
        setObjectName(QLatin1String(kSpecName));
        w->installEventFilter(this);
        registra();
    }
    ~OmbreSpec() override;

    const Spec &spec() const { return m_spec; }
    void setSpec(Spec s)
    {
        ridisegna();
        m_spec = std::move(s);
        ridisegna();
    }
    void ridisegna()
    {
        if (m_parent && m_w) {
            m_parent->update(m_ultima);
            m_ultima = VtOmbre::area(m_w);
            m_parent->update(m_ultima);
        }
    }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (o == m_w) {
            switch (e->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
                ridisegna();
                break;
            case QEvent::ParentChange:
                registra();
                break;
            default:
                break;
            }
        }
        return false;
    }

private:
    void registra();

    QPointer<QWidget> m_w;
    QPointer<QWidget> m_parent;
    Spec m_spec;
    QRect m_ultima;
};

// Lives on the parent: after the parent paints itself, paints the shadows
// of its shadowed children.
class OmbreHost : public QObject {
public:
    explicit OmbreHost(QWidget *parent) : QObject(parent)
    {
        setObjectName(QStringLiteral("vtOmbreHost"));
        parent->installEventFilter(this);
    }

    static OmbreHost *di(QWidget *parent, bool crea = true)
    {
        for (QObject *c : parent->children())
            if (auto *h = dynamic_cast<OmbreHost *>(c))
                return h;
        return crea ? new OmbreHost(parent) : nullptr;
    }

    void aggiungi(QWidget *w)
    {
        for (const auto &p : m_figli)
            if (p == w)
                return;
        m_figli.append(w);
    }
    void togli(QWidget *w) { m_figli.removeIf([w](const QPointer<QWidget> &p) { return !p || p == w; }); }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() != QEvent::Paint || m_dentro)
            return false;
        auto *parent = static_cast<QWidget *>(o);
        m_dentro = true;
        QCoreApplication::sendEvent(parent, e);
        m_dentro = false;
        QPainter p(parent);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRegion regione = static_cast<QPaintEvent *>(e)->region();
        for (const auto &figlio : std::as_const(m_figli)) {
            if (!figlio || !figlio->isVisibleTo(parent) || figlio->parentWidget() != parent)
                continue;
            const auto *spec = figlio->findChild<OmbreSpec *>(QLatin1String(kSpecName), Qt::FindDirectChildrenOnly);
            if (!spec || !regione.intersects(VtOmbre::area(figlio)))
                continue;
            const QRectF forma = QRectF(figlio->geometry());
            for (const auto &ombra : spec->spec().ombre)
                VtOmbre::dipingi(p, forma, spec->spec().raggio, ombra);
        }
        return true;
    }

private:
    QList<QPointer<QWidget>> m_figli;
    bool m_dentro = false;
};

OmbreSpec::~OmbreSpec()
{
    if (m_parent) {
        m_parent->update(m_ultima);
        if (auto *h = OmbreHost::di(m_parent, false))
            h->togli(m_w);
    }
}

void OmbreSpec::registra()
{
    if (!m_w)
        return;
    QWidget *nuovo = m_w->parentWidget();
    if (m_parent == nuovo)
        return;
    if (m_parent) {
        m_parent->update(m_ultima);
        if (auto *h = OmbreHost::di(m_parent, false))
            h->togli(m_w);
    }
    m_parent = nuovo;
    if (m_parent && !m_w->isWindow())
        OmbreHost::di(m_parent)->aggiungi(m_w);
    ridisegna();
}

} // namespace

void VtOmbre::applica(QWidget *w, QList<VtOmbra> ombre, qreal raggio)
{
    auto *esistente = w->findChild<OmbreSpec *>(QLatin1String(kSpecName), Qt::FindDirectChildrenOnly);
    if (ombre.isEmpty()) {
        delete esistente;
        return;
    }
    Spec spec{std::move(ombre), raggio};
    if (esistente)
        esistente->setSpec(std::move(spec));
    else
        new OmbreSpec(w, std::move(spec));
}

void VtOmbre::dipingi(QPainter &p, const QRectF &shape, qreal raggio, const VtOmbra &ombra)
{
    if (ombra.colore.alpha() == 0)
        return;
    const QRectF forma = shape.translated(ombra.offset).adjusted(-ombra.spread, -ombra.spread, ombra.spread, ombra.spread);
    if (forma.width() <= 0 || forma.height() <= 0)
        return;
    qreal r = raggio < 0 ? std::min(shape.width(), shape.height()) / 2 : raggio;
    r = std::max<qreal>(0, std::min({r + std::min<qreal>(ombra.spread, 0), forma.width() / 2, forma.height() / 2}));
    const int rr = int(std::round(r));
    const int pad = margineDi(ombra.blur);
    const QPixmap pm = ninePatch(rr, ombra.blur, ombra.colore);
    const QRect target = forma.adjusted(-pad, -pad, pad, pad).toAlignedRect();
    const int m = pad + rr;
    const int mx = std::min(m, target.width() / 2);
    const int my = std::min(m, target.height() / 2);
    qDrawBorderPixmap(&p, target, QMargins(mx, my, mx, my), pm, pm.rect(), QMargins(m, m, m, m), QTileRules());
}

QRect VtOmbre::area(const QWidget *w)
{
    const auto *spec = w->findChild<OmbreSpec *>(QLatin1String(kSpecName), Qt::FindDirectChildrenOnly);
    QRect area = w->geometry();
    if (!spec)
        return area;
    for (const auto &o : spec->spec().ombre) {
        const int pad = margineDi(o.blur) + int(std::ceil(std::max<qreal>(o.spread, 0))) + 1;
        area |= w->geometry().translated(o.offset.toPoint()).adjusted(-pad, -pad, pad, pad);
    }
    return area;
}
