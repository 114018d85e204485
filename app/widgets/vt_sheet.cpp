/*
 * Builds a panel around a content widget and hands it to the modal base. The constructor sets
 * position, width limit and height mode, then passes on the finished panel, which paints its own
 * shape. vtApriSheet makes the sheet and returns the task of run() without waiting for it itself.
 */
#include "widgets/vt_sheet.h"

#include "theme/vantoro_theme.h"
#include "widgets/vt_ombre.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {
class PannelloSheet : public QWidget {
public:
    PannelloSheet(qreal raggio, QWidget *parent = nullptr) : QWidget(parent), m_raggio(raggio)
    {
        setObjectName(QStringLiteral("vtSheetPannello"));
        VtOmbre::applica(this, {VtOmbra{VtColors::alpha(Qt::black, 0.40), QPointF(0, -4), 24, 0}}, raggio);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect());
        // Rounded top corners only: the bottom part is a plain rect.
        QPainterPath forma;
        forma.addRoundedRect(r, m_raggio, m_raggio);
        QPainterPath basso;
        // From the middle down: in a panel 400 high this covers 200 to 400 and squares off the two
        // lower corners.
        basso.addRect(QRectF(r.left(), r.center().y(), r.width(), r.height() / 2));
        forma = forma.united(basso);
        p.fillPath(forma, VtColors::surface());
    }

private:
    qreal m_raggio;
};
} // namespace

VtSheet::VtSheet(QWidget *contesto, QWidget *contenuto, bool altezzaPiena, qreal raggio)
    : VtModal(contesto), m_contenuto(contenuto)
{
    setObjectName(QStringLiteral("vtSheet"));
    setPosizione(Posizione::basso);
    setLarghezzaMax(kLarghezzaMax);
    setAltezzaPiena(altezzaPiena);
    auto *pannello = new PannelloSheet(raggio);
    auto *l = new QVBoxLayout(pannello);
    l->setContentsMargins(20, 18, 20, 20);
    // The layout makes the panel the parent of contenuto; with a null one the panel stays empty.
    if (contenuto)
        l->addWidget(contenuto);
    setPannello(pannello);
}

QCoro::Task<QVariant> vtApriSheet(QWidget *contesto, QWidget *contenuto, bool altezzaPiena)
{
    auto *sheet = new VtSheet(contesto, contenuto, altezzaPiena);
    return sheet->run();
}
