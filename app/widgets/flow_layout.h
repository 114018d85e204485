#pragma once
// A row of widgets that wraps onto further lines when the width runs out.
#include "app_export.h"

#include <QLayout>
#include <QList>
#include <QRect>
#include <QSize>

class QWidget;

// Items keep their preferred width, narrowed to the layout's width when wider;
// an item whose height depends on its width gets the height for that width.
// Hidden items take no room. `spazio` separates items both across and down.
class VT_APP_EXPORT VtFlowLayout : public QLayout {
public:
    explicit VtFlowLayout(QWidget *parent, int spazio);
    ~VtFlowLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int i) const override;
    QLayoutItem *takeAt(int i) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int w) const override;
    void setGeometry(const QRect &r) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;

private:
    // Places the items in r (only measures unless applica); returns the height used.
    int disponi(const QRect &r, bool applica) const;

    QList<QLayoutItem *> m_voci;
    int m_spazio;
};
