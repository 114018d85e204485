#include "services/pdf_layout.h"

#include "error.h"

#include <QBuffer>
#include <QFontInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr qreal kEps = 0.01;

// The writer works at the fonts' default resolution, with the painter scaled
// to points: Qt multiplies an absolute letter spacing by the whole part of
// (device dpi / default dpi), which is 0 below it and coarse above it.
int risoluzione()
{
    QFont prova;
    prova.setPointSizeF(72);
    const int dpi = QFontInfo(prova).pixelSize();
    return dpi > 0 ? dpi : 96;
}

QTextLayout *nuovoLayout(const QString &testo, const QFont &font, QPaintDevice *d)
{
    return new QTextLayout(testo, font, d);
}

qreal larghezzaLibera(QTextLayout &l)
{
    QTextOption o = l.textOption();
    o.setWrapMode(QTextOption::NoWrap);
    l.setTextOption(o);
    l.beginLayout();
    qreal w = 0;
    for (;;) {
        QTextLine line = l.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(1e6);
        w = std::max(w, line.naturalTextWidth());
    }
    l.endLayout();
    return w;
}

} // namespace

// ------------------------------------------------------------------ PdfMisure

PdfMisure::PdfMisure(QPaintDevice *dispositivo) : m_dispositivo(dispositivo)
{
    const qreal dpi = dispositivo->logicalDpiY();
    m_scalaFont = 72.0 / dpi;
    // How much spacing one unit asked for gives, measured on this device.
    QFont prova;
    prova.setPointSizeF(10 * m_scalaFont);
    QFont spaziato = prova;
    spaziato.setLetterSpacing(QFont::AbsoluteSpacing, 10);
    QTextLayout a(QStringLiteral("II"), prova, dispositivo);
    QTextLayout b(QStringLiteral("II"), spaziato, dispositivo);
    const qreal resa = (larghezzaLibera(b) - larghezzaLibera(a)) / 20.0;
    m_scalaSpaziatura = resa > 0.001 ? 1.0 / resa : 0;
}

QFont PdfMisure::font(const QFont &base, qreal punti, QFont::Weight peso, qreal spaziatura) const
{
    QFont f = base;
    f.setPointSizeF(punti * m_scalaFont);
    f.setWeight(peso);
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setKerning(true);
    if (spaziatura != 0 && m_scalaSpaziatura > 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, spaziatura * m_scalaSpaziatura);
    return f;
}

// ------------------------------------------------------------------ blocks

PdfBlocco::~PdfBlocco() = default;

qreal PdfBlocco::larghezzaNaturale(const PdfMisure &) const
{
    return 0;
}

PdfRiempimento pdfTinta(QColor colore)
{
    return [colore](const QRectF &) { return QBrush(colore); };
}

PdfRiempimento pdfSfumatura(QList<QPair<qreal, QColor>> tappe, bool diagonale)
{
    return [tappe, diagonale](const QRectF &r) {
        QLinearGradient g(r.topLeft(), diagonale ? r.bottomRight() : QPointF(r.right(), r.top()));
        for (const auto &t : tappe)
            g.setColorAt(t.first, t.second);
        return QBrush(g);
    };
}

namespace {

class Testo : public PdfBlocco {
public:
    Testo(QList<PdfFrammento> frammenti, Qt::Alignment allineamento)
        : m_frammenti(std::move(frammenti)), m_allineamento(allineamento)
    {
        for (const PdfFrammento &f : m_frammenti) {
            QString t = f.testo;
            t.replace(QLatin1Char('\n'), QChar::LineSeparator);
            m_testo += t;
            if (f.stile.interlinea > 0)
                m_passo = std::max(m_passo, f.stile.interlinea * f.stile.punti);
        }
    }

    qreal altezza(qreal larghezza, const PdfMisure &m) const override { return disponi(larghezza, m).altezza; }

    qreal larghezzaNaturale(const PdfMisure &m) const override
    {
        if (!m_naturale) {
            std::unique_ptr<QTextLayout> l(crea(m));
            m_naturale = larghezzaLibera(*l);
        }
        return *m_naturale;
    }

    void disegna(QPainter &p, const QRectF &r, const PdfMisure &m) const override
    {
        const Disposizione &d = disponi(r.width(), m);
        d.layout->draw(&p, r.topLeft());
    }

private:
    struct Disposizione {
        qreal larghezza = -1;
        std::shared_ptr<QTextLayout> layout;
        qreal altezza = 0;
    };

    QTextLayout *crea(const PdfMisure &m) const
    {
        const QFont base = m_frammenti.isEmpty() ? QFont() : m_frammenti.first().stile.font;
        QTextLayout *l = nuovoLayout(m_testo, base, m.dispositivo());
        QList<QTextLayout::FormatRange> formati;
        int inizio = 0;
        for (const PdfFrammento &f : m_frammenti) {
            QTextLayout::FormatRange r;
            r.start = inizio;
            r.length = int(f.testo.size());
            r.format.setFont(f.stile.font, QTextCharFormat::FontPropertiesAll);
            r.format.setForeground(f.stile.colore);
            formati.append(r);
            inizio += r.length;
        }
        l->setFormats(formati);
        QTextOption o;
        o.setAlignment(m_allineamento);
        o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        l->setTextOption(o);
        return l;
    }

    const Disposizione &disponi(qreal larghezza, const PdfMisure &m) const
    {
        if (m_cache.layout && std::abs(m_cache.larghezza - larghezza) < 1e-6)
            return m_cache;
        auto l = std::shared_ptr<QTextLayout>(crea(m));
        l->beginLayout();
        qreal y = 0;
        qreal primaBase = 0;
        int n = 0;
        qreal fondo = 0;
        for (;;) {
            QTextLine line = l->createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(std::max<qreal>(larghezza, 1));
            if (m_passo > 0) {
                if (n == 0)
                    primaBase = line.ascent();
                const qreal base = primaBase + n * m_passo;
                line.setPosition(QPointF(0, base - line.ascent()));
                fondo = base + line.descent();
            } else {
                line.setPosition(QPointF(0, y));
                y += line.height();
                fondo = y;
            }
            ++n;
        }
        l->endLayout();
        m_cache = Disposizione{larghezza, l, fondo};
        return m_cache;
    }

    QList<PdfFrammento> m_frammenti;
    Qt::Alignment m_allineamento;
    QString m_testo;
    qreal m_passo = 0;
    mutable Disposizione m_cache;
    mutable std::optional<qreal> m_naturale;
};

class Spazio : public PdfBlocco {
public:
    Spazio(qreal h, qreal w) : m_h(h), m_w(w) {}
    qreal altezza(qreal, const PdfMisure &) const override { return m_h; }
    qreal larghezzaNaturale(const PdfMisure &) const override { return m_w; }
    void disegna(QPainter &, const QRectF &, const PdfMisure &) const override {}

private:
    qreal m_h, m_w;
};

class Linea : public PdfBlocco {
public:
    Linea(qreal spessore, QColor colore, qreal h) : m_spessore(spessore), m_colore(colore), m_h(h < 0 ? spessore : h) {}
    qreal altezza(qreal, const PdfMisure &) const override { return m_h; }
    void disegna(QPainter &p, const QRectF &r, const PdfMisure &) const override
    {
        const qreal y = r.top() + m_h / 2;
        p.fillRect(QRectF(r.left(), y - m_spessore / 2, r.width(), m_spessore), m_colore);
    }

private:
    qreal m_spessore;
    QColor m_colore;
    qreal m_h;
};

class BarraPdfLayout : public PdfBlocco {
public:
    BarraPdfLayout(qreal h, PdfRiempimento riempimento) : m_h(h), m_riempimento(std::move(riempimento)) {}
    qreal altezza(qreal, const PdfMisure &) const override { return m_h; }
    void disegna(QPainter &p, const QRectF &r, const PdfMisure &) const override
    {
        const QRectF area(r.left(), r.top(), r.width(), m_h);
        p.fillRect(area, m_riempimento(area));
    }

private:
    qreal m_h;
    PdfRiempimento m_riempimento;
};

class Immagine : public PdfBlocco {
public:
    Immagine(QImage img, QSizeF massimo, Qt::Alignment all) : m_img(std::move(img)), m_max(massimo), m_all(all) {}

    QSizeF adattata(qreal larghezza) const
    {
        if (m_img.isNull() || m_img.width() <= 0 || m_img.height() <= 0)
            return {0, 0};
        const QSizeF box(std::min(m_max.width(), larghezza), m_max.height());
        return QSizeF(m_img.size()).scaled(box, Qt::KeepAspectRatio);
    }
    qreal altezza(qreal larghezza, const PdfMisure &) const override { return adattata(larghezza).height(); }
    qreal larghezzaNaturale(const PdfMisure &) const override { return adattata(m_max.width()).width(); }
    void disegna(QPainter &p, const QRectF &r, const PdfMisure &) const override
    {
        const QSizeF s = adattata(r.width());
        qreal x = r.left();
        if (m_all & Qt::AlignRight)
            x = r.right() - s.width();
        else if (m_all & Qt::AlignHCenter)
            x = r.left() + (r.width() - s.width()) / 2;
        p.drawImage(QRectF(QPointF(x, r.top()), s), m_img);
    }

private:
    QImage m_img;
    QSizeF m_max;
    Qt::Alignment m_all;
};

class Disegno : public PdfBlocco {
public:
    Disegno(QSizeF s, std::function<void(QPainter &, const QRectF &)> f) : m_s(s), m_f(std::move(f)) {}
    qreal altezza(qreal, const PdfMisure &) const override { return m_s.height(); }
    qreal larghezzaNaturale(const PdfMisure &) const override { return m_s.width(); }
    void disegna(QPainter &p, const QRectF &r, const PdfMisure &) const override
    {
        p.save();
        m_f(p, QRectF(r.topLeft(), m_s));
        p.restore();
    }

private:
    QSizeF m_s;
    std::function<void(QPainter &, const QRectF &)> m_f;
};

class ColonnaPdfLayout : public PdfBlocco {
public:
    ColonnaPdfLayout(std::vector<PdfNodo> figli, Qt::Alignment all) : m_figli(std::move(figli)), m_all(all) {}

    qreal larghezzaFiglio(const PdfNodo &f, qreal larghezza, const PdfMisure &m) const
    {
        if (!(m_all & Qt::AlignHorizontal_Mask))
            return larghezza;
        return std::min(larghezza, f->larghezzaNaturale(m));
    }
    qreal altezza(qreal larghezza, const PdfMisure &m) const override
    {
        qreal h = 0;
        for (const PdfNodo &f : m_figli)
            h += f->altezza(larghezzaFiglio(f, larghezza, m), m);
        return h;
    }
    qreal larghezzaNaturale(const PdfMisure &m) const override
    {
        qreal w = 0;
        for (const PdfNodo &f : m_figli)
            w = std::max(w, f->larghezzaNaturale(m));
        return w;
    }
    void disegna(QPainter &p, const QRectF &r, const PdfMisure &m) const override
    {
        qreal y = r.top();
        for (const PdfNodo &f : m_figli) {
            const qreal w = larghezzaFiglio(f, r.width(), m);
            const qreal h = f->altezza(w, m);
            qreal x = r.left();
            if (m_all & Qt::AlignRight)
                x = r.right() - w;
            else if (m_all & Qt::AlignHCenter)
                x = r.left() + (r.width() - w) / 2;
            f->disegna(p, QRectF(x, y, w, h), m);
            y += h;
        }
    }

private:
    std::vector<PdfNodo> m_figli;
    Qt::Alignment m_all;
};

class Riga : public PdfBlocco {
public:
    Riga(std::vector<PdfFiglioRiga> figli, Qt::Alignment all) : m_figli(std::move(figli)), m_all(all) {}

    std::vector<qreal> larghezze(qreal larghezza, const PdfMisure &m) const
    {
        std::vector<qreal> w(m_figli.size(), 0);
        qreal occupata = 0, flex = 0;
        for (size_t i = 0; i < m_figli.size(); ++i) {
            const PdfFiglioRiga &f = m_figli[i];
            if (f.flex > 0) {
                flex += f.flex;
                continue;
            }
            w[i] = f.larghezza >= 0 ? f.larghezza : f.nodo->larghezzaNaturale(m);
            occupata += w[i];
        }
        // Natural children never push the row past its width: the last ones give way.
        if (occupata > larghezza) {
            qreal eccesso = occupata - larghezza;
            for (size_t i = m_figli.size(); i-- > 0 && eccesso > 0;) {
                if (m_figli[i].flex > 0 || m_figli[i].larghezza >= 0)
                    continue;
                const qreal taglio = std::min(w[i], eccesso);
                w[i] -= taglio;
                eccesso -= taglio;
            }
        }
        const qreal libera = std::max<qreal>(0, larghezza - occupata);
        for (size_t i = 0; i < m_figli.size(); ++i)
            if (m_figli[i].flex > 0)
                w[i] = libera * m_figli[i].flex / flex;
        return w;
    }
    qreal altezza(qreal larghezza, const PdfMisure &m) const override
    {
        const std::vector<qreal> w = larghezze(larghezza, m);
        qreal h = 0;
        for (size_t i = 0; i < m_figli.size(); ++i)
            h = std::max(h, m_figli[i].nodo->altezza(w[i], m));
        return h;
    }
    qreal larghezzaNaturale(const PdfMisure &m) const override
    {
        qreal w = 0;
        for (const PdfFiglioRiga &f : m_figli)
            w += f.larghezza >= 0 && f.flex <= 0 ? f.larghezza : f.nodo->larghezzaNaturale(m);
        return w;
    }
    void disegna(QPainter &p, const QRectF &r, const PdfMisure &m) const override
    {
        const std::vector<qreal> w = larghezze(r.width(), m);
        const qreal alta = altezza(r.width(), m);
        qreal x = r.left();
        for (size_t i = 0; i < m_figli.size(); ++i) {
            const qreal h = m_figli[i].nodo->altezza(w[i], m);
            qreal y = r.top();
            qreal hh = h;
            if (!(m_all & Qt::AlignVertical_Mask))
                hh = alta;
            else if (m_all & Qt::AlignBottom)
                y = r.top() + alta - h;
            else if (m_all & Qt::AlignVCenter)
                y = r.top() + (alta - h) / 2;
            m_figli[i].nodo->disegna(p, QRectF(x, y, w[i], hh), m);
            x += w[i];
        }
    }

private:
    std::vector<PdfFiglioRiga> m_figli;
    Qt::Alignment m_all;
};

class RiquadroPdfLayout : public PdfBlocco {
public:
    RiquadroPdfLayout(PdfNodo figlio, PdfStileRiquadro s) : m_figlio(std::move(figlio)), m_s(std::move(s)) {}

    qreal altezza(qreal larghezza, const PdfMisure &m) const override
    {
        const qreal interna = std::max<qreal>(0, larghezza - m_s.interno.left() - m_s.interno.right());
        return (m_figlio ? m_figlio->altezza(interna, m) : 0) + m_s.interno.top() + m_s.interno.bottom();
    }
    qreal larghezzaNaturale(const PdfMisure &m) const override
    {
        return (m_figlio ? m_figlio->larghezzaNaturale(m) : 0) + m_s.interno.left() + m_s.interno.right();
    }
    void disegna(QPainter &p, const QRectF &r, const PdfMisure &m) const override
    {
        QPainterPath forma;
        if (m_s.raggio > 0)
            forma.addRoundedRect(r, m_s.raggio, m_s.raggio);
        else
            forma.addRect(r);
        if (m_s.riempimento)
            p.fillPath(forma, m_s.riempimento(r));
        if (m_figlio) {
            // Children of a rounded box stay inside its corners.
            p.save();
            if (m_s.raggio > 0)
                p.setClipPath(forma, Qt::IntersectClip);
            const QRectF dentro = r.marginsRemoved(m_s.interno);
            m_figlio->disegna(p, QRectF(dentro.topLeft(), QSizeF(dentro.width(), std::max<qreal>(0, dentro.height()))),
                              m);
            p.restore();
        }
        if (m_s.spessoreBordo > 0 && m_s.bordo.alpha() > 0) {
            const qreal mezzo = m_s.spessoreBordo / 2;
            const QRectF b = r.adjusted(mezzo, mezzo, -mezzo, -mezzo);
            QPainterPath bordo;
            if (m_s.raggio > 0)
                bordo.addRoundedRect(b, std::max<qreal>(0, m_s.raggio - mezzo), std::max<qreal>(0, m_s.raggio - mezzo));
            else
                bordo.addRect(b);
            p.save();
            p.setPen(QPen(m_s.bordo, m_s.spessoreBordo));
            p.setBrush(Qt::NoBrush);
            p.drawPath(bordo);
            p.restore();
        }
    }

private:
    PdfNodo m_figlio;
    PdfStileRiquadro m_s;
};

} // namespace

PdfNodo pdfTesto(QList<PdfFrammento> frammenti, Qt::Alignment allineamento)
{
    return std::make_shared<Testo>(std::move(frammenti), allineamento);
}

PdfNodo pdfTesto(const QString &testo, const PdfStile &stile, Qt::Alignment allineamento)
{
    return pdfTesto(QList<PdfFrammento>{PdfFrammento{testo, stile}}, allineamento);
}

PdfNodo pdfSpazio(qreal altezza, qreal larghezza)
{
    return std::make_shared<Spazio>(altezza, larghezza);
}

PdfNodo pdfLinea(qreal spessore, QColor colore, qreal altezza)
{
    return std::make_shared<Linea>(spessore, colore, altezza);
}

PdfNodo pdfBarra(qreal altezza, PdfRiempimento riempimento)
{
    return std::make_shared<BarraPdfLayout>(altezza, std::move(riempimento));
}

PdfNodo pdfImmagine(QImage immagine, QSizeF massimo, Qt::Alignment allineamento)
{
    return std::make_shared<Immagine>(std::move(immagine), massimo, allineamento);
}

PdfNodo pdfDisegno(QSizeF dimensione, std::function<void(QPainter &, const QRectF &)> disegno)
{
    return std::make_shared<Disegno>(dimensione, std::move(disegno));
}

PdfNodo pdfColonna(std::vector<PdfNodo> figli, Qt::Alignment orizzontale)
{
    return std::make_shared<ColonnaPdfLayout>(std::move(figli), orizzontale);
}

PdfNodo pdfRiga(std::vector<PdfFiglioRiga> figli, Qt::Alignment verticale)
{
    return std::make_shared<Riga>(std::move(figli), verticale);
}

PdfNodo pdfRiquadro(PdfNodo figlio, PdfStileRiquadro stile)
{
    return std::make_shared<RiquadroPdfLayout>(std::move(figlio), std::move(stile));
}

namespace {

// A table row with its grid: cells in flexible columns, lines round every
// cell, an optional fill.
class RigaGrigliaPdf : public PdfBlocco {
public:
    RigaGrigliaPdf(std::vector<PdfNodo> celle, std::vector<qreal> flex, QColor fondo, QColor griglia, qreal spessore)
        : m_celle(std::move(celle)), m_flex(std::move(flex)), m_fondo(fondo), m_griglia(griglia), m_spessore(spessore)
    {
    }

    std::vector<qreal> larghezze(qreal w) const
    {
        qreal somma = 0;
        for (qreal f : m_flex)
            somma += f;
        std::vector<qreal> out;
        for (qreal f : m_flex)
            out.push_back(somma > 0 ? w * f / somma : 0);
        return out;
    }
    qreal altezza(qreal w, const PdfMisure &m) const override
    {
        const std::vector<qreal> l = larghezze(w);
        qreal h = 0;
        for (size_t i = 0; i < m_celle.size() && i < l.size(); ++i)
            h = std::max(h, m_celle[i]->altezza(l[i], m));
        return h;
    }
    void disegna(QPainter &p, const QRectF &r, const PdfMisure &m) const override
    {
        const std::vector<qreal> l = larghezze(r.width());
        const qreal h = altezza(r.width(), m);
        if (m_fondo.isValid())
            p.fillRect(QRectF(r.left(), r.top(), r.width(), h), m_fondo);
        qreal x = r.left();
        for (size_t i = 0; i < m_celle.size() && i < l.size(); ++i) {
            m_celle[i]->disegna(p, QRectF(x, r.top(), l[i], h), m);
            x += l[i];
        }
        p.save();
        p.setPen(QPen(m_griglia, m_spessore));
        p.drawLine(QPointF(r.left(), r.top()), QPointF(r.right(), r.top()));
        p.drawLine(QPointF(r.left(), r.top() + h), QPointF(r.right(), r.top() + h));
        x = r.left();
        p.drawLine(QPointF(x, r.top()), QPointF(x, r.top() + h));
        for (qreal w : l) {
            x += w;
            p.drawLine(QPointF(x, r.top()), QPointF(x, r.top() + h));
        }
        p.restore();
    }

private:
    std::vector<PdfNodo> m_celle;
    std::vector<qreal> m_flex;
    QColor m_fondo;
    QColor m_griglia;
    qreal m_spessore;
};

} // namespace

PdfNodo pdfRigaGriglia(std::vector<PdfNodo> celle, std::vector<qreal> flex, QColor fondo, QColor griglia,
                       qreal spessore)
{
    return std::make_shared<RigaGrigliaPdf>(std::move(celle), std::move(flex), fondo, griglia, spessore);
}

// ------------------------------------------------------------------ flow

PdfElemento PdfElemento::blocco(PdfNodo n, bool legaAlSuccessivo)
{
    PdfElemento e;
    e.tipo = Tipo::blocco;
    e.nodo = std::move(n);
    e.legaAlSuccessivo = legaAlSuccessivo;
    return e;
}

PdfElemento PdfElemento::spazio(qreal altezza)
{
    PdfElemento e;
    e.tipo = Tipo::spazio;
    e.altezzaSpazio = altezza;
    return e;
}

PdfElemento PdfElemento::tabella(PdfNodo intestazione, std::vector<PdfNodo> righe)
{
    PdfElemento e;
    e.tipo = Tipo::tabella;
    e.intestazione = std::move(intestazione);
    e.righe = std::move(righe);
    return e;
}

namespace {

struct Posato {
    PdfNodo nodo;
    QRectF rect;
    QRectF taglio; // null: not clipped
};

struct Pagina {
    PdfNodo testata;
    qreal altezzaTestata = 0;
    std::vector<Posato> pezzi;
};

class Impaginatore {
public:
    Impaginatore(const PdfDocumento &doc, const PdfMisure &m, qreal altezzaPiede)
        : m_doc(doc), m_m(m), m_x(doc.margini.left()),
          m_larghezza(doc.pagina.width() - doc.margini.left() - doc.margini.right()),
          m_fondo(doc.pagina.height() - doc.margini.bottom() - altezzaPiede)
    {
        nuovaPagina();
    }

    std::vector<Pagina> impagina(const std::vector<PdfElemento> &corpo)
    {
        for (size_t i = 0; i < corpo.size(); ++i) {
            const PdfElemento &e = corpo[i];
            switch (e.tipo) {
            case PdfElemento::Tipo::spazio:
                if (m_y > m_cima + kEps)
                    m_y = std::min(m_fondo, m_y + e.altezzaSpazio);
                break;
            case PdfElemento::Tipo::blocco: {
                const qreal h = e.nodo->altezza(m_larghezza, m_m);
                const qreal seguito = e.legaAlSuccessivo ? primaUnita(corpo, i + 1) : 0;
                if (m_y + h + seguito > m_fondo + kEps && m_y > m_cima + kEps)
                    nuovaPagina();
                colloca(e.nodo, h);
                break;
            }
            case PdfElemento::Tipo::tabella:
                tabella(e);
                break;
            }
        }
        return std::move(m_pagine);
    }

private:
    // The height that must stand with a heading: the next block, or a table's header and first row.
    qreal primaUnita(const std::vector<PdfElemento> &corpo, size_t da) const
    {
        for (size_t i = da; i < corpo.size(); ++i) {
            const PdfElemento &e = corpo[i];
            if (e.tipo == PdfElemento::Tipo::spazio)
                continue;
            if (e.tipo == PdfElemento::Tipo::blocco)
                return std::min(e.nodo->altezza(m_larghezza, m_m), corpoPagina());
            qreal h = e.intestazione ? e.intestazione->altezza(m_larghezza, m_m) : 0;
            if (!e.righe.empty())
                h += e.righe.front()->altezza(m_larghezza, m_m);
            return std::min(h, corpoPagina());
        }
        return 0;
    }

    qreal corpoPagina() const { return m_fondo - m_cima; }

    void nuovaPagina()
    {
        Pagina p;
        const int indice = int(m_pagine.size());
        if (m_doc.testata) {
            p.testata = m_doc.testata(indice, m_m);
            if (p.testata)
                p.altezzaTestata = p.testata->altezza(m_larghezza, m_m);
        }
        m_pagine.push_back(std::move(p));
        m_cima = m_doc.margini.top() + m_pagine.back().altezzaTestata;
        m_y = m_cima;
        if (corpoPagina() < 1)
            throw PlatformException(QStringLiteral("pdf"), QStringLiteral("render-failed"),
                                    QStringLiteral("Lo spazio della pagina non basta per il contenuto"));
    }

    void colloca(const PdfNodo &n, qreal h)
    {
        if (h <= m_fondo - m_y + kEps) {
            m_pagine.back().pezzi.push_back(Posato{n, QRectF(m_x, m_y, m_larghezza, h), QRectF()});
            m_y += h;
            return;
        }
        // Taller than what is left of a fresh page: drawn in slices, page after page.
        if (m_y > m_cima + kEps)
            nuovaPagina();
        qreal fatto = 0;
        for (;;) {
            const qreal parte = std::min(m_fondo - m_y, h - fatto);
            m_pagine.back().pezzi.push_back(
                Posato{n, QRectF(m_x, m_y - fatto, m_larghezza, h), QRectF(m_x, m_y, m_larghezza, parte)});
            fatto += parte;
            m_y += parte;
            if (fatto >= h - kEps)
                break;
            nuovaPagina();
        }
    }

    void tabella(const PdfElemento &e)
    {
        const qreal hTesta = e.intestazione ? e.intestazione->altezza(m_larghezza, m_m) : 0;
        int paginaTesta = -1;
        auto mettiTesta = [&] {
            if (e.intestazione)
                colloca(e.intestazione, hTesta);
            paginaTesta = int(m_pagine.size()) - 1;
        };
        if (e.righe.empty()) {
            if (m_y + hTesta > m_fondo + kEps && m_y > m_cima + kEps)
                nuovaPagina();
            mettiTesta();
            return;
        }
        for (const PdfNodo &riga : e.righe) {
            const qreal h = riga->altezza(m_larghezza, m_m);
            const bool testaQui = paginaTesta == int(m_pagine.size()) - 1;
            const qreal serve = (testaQui ? 0 : hTesta) + h;
            if (m_y + serve > m_fondo + kEps && m_y > m_cima + kEps)
                nuovaPagina();
            if (paginaTesta != int(m_pagine.size()) - 1)
                mettiTesta();
            colloca(riga, h);
            // A row sliced over pages leaves the table on a later page: its header follows it there.
        }
    }

    const PdfDocumento &m_doc;
    const PdfMisure &m_m;
    qreal m_x;
    qreal m_larghezza;
    qreal m_fondo;
    qreal m_cima = 0;
    qreal m_y = 0;
    std::vector<Pagina> m_pagine;
};

} // namespace

QByteArray PdfDocumento::scrivi() const
{
    const auto errore = [](const QString &msg) {
        return PlatformException(QStringLiteral("pdf"), QStringLiteral("render-failed"), msg);
    };
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(risoluzione());
        writer.setPageLayout(QPageLayout(QPageSize(pagina, QPageSize::Point, QString(), QPageSize::FuzzyMatch),
                                         QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Point));
        writer.setTitle(titolo);
        writer.setCreator(QStringLiteral("Vantoro"));
        const PdfMisure m(&writer);

        const std::vector<PdfElemento> elementi = corpo ? corpo(m) : std::vector<PdfElemento>{};
        const qreal larghezza = pagina.width() - margini.left() - margini.right();
        qreal altezzaPiede = 0;
        if (piede) {
            for (auto [p, t] : {std::pair{0, 1}, std::pair{998, 999}})
                if (PdfNodo n = piede(p, t, m))
                    altezzaPiede = std::max(altezzaPiede, n->altezza(larghezza, m));
        }
        Impaginatore impaginatore(*this, m, altezzaPiede);
        const std::vector<Pagina> pagine = impaginatore.impagina(elementi);
        const int totale = int(pagine.size());

        QPainter p;
        if (!p.begin(&writer))
            throw errore(QStringLiteral("Impossibile iniziare il PDF"));
        const qreal scala = writer.resolution() / 72.0;
        const QRectF foglio(QPointF(0, 0), pagina);
        for (int i = 0; i < totale; ++i) {
            if (i > 0 && !writer.newPage()) {
                p.end();
                throw errore(QStringLiteral("Impossibile aggiungere una pagina al PDF"));
            }
            p.resetTransform();
            p.scale(scala, scala);
            p.setRenderHint(QPainter::Antialiasing);
            p.setFont(m.font(fontBase, 10));
            if (sfondo) {
                p.save();
                sfondo(p, i, foglio);
                p.restore();
            }
            const Pagina &pg = pagine[size_t(i)];
            if (pg.testata)
                pg.testata->disegna(p, QRectF(margini.left(), margini.top(), larghezza, pg.altezzaTestata), m);
            for (const Posato &pz : pg.pezzi) {
                p.save();
                if (!pz.taglio.isNull())
                    p.setClipRect(pz.taglio);
                pz.nodo->disegna(p, pz.rect, m);
                p.restore();
            }
            if (piede) {
                if (PdfNodo n = piede(i, totale, m)) {
                    const qreal h = n->altezza(larghezza, m);
                    n->disegna(p, QRectF(margini.left(), pagina.height() - margini.bottom() - h, larghezza, h), m);
                }
            }
        }
        if (!p.end())
            throw errore(QStringLiteral("Impossibile completare il PDF"));
        m_pagine = totale;
    }
    buffer.close();
    if (buffer.data().isEmpty())
        throw errore(QStringLiteral("Il PDF generato è vuoto"));
    return buffer.data();
}
