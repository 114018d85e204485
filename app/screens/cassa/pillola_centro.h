#pragma once
// The cost-centre drop-down of an item's row. A year holds thousands of
// rows, and a full drop-down (its list, the popup window it keeps and their
// styling) costs more than the rest of a row: the pill shows the choice as
// the full one does (the chosen centre, or the placeholder) and builds its
// list of centres only when the user opens it, steps through it from the
// keyboard or turns the wheel over it while it has the focus.
#include "app_export.h"

#include "models/centro_costo.h"

#include <QComboBox>
#include <QList>
#include <QString>

#include <functional>

class VT_APP_EXPORT PillolaCentro : public QComboBox {
    Q_OBJECT
public:
    // scelto: the item's centre (empty when none); onScelto gets the centre
    // the user picks.
    PillolaCentro(QString scelto, QList<CentroCosto> centri, std::function<void(QString)> onScelto,
                  QWidget *parent = nullptr);

    // Whether the list of centres is built.
    bool pronta() const { return m_pronta; }
    // Builds the list of centres, the chosen one current (once).
    void prepara();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void showPopup() override;

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;

private:
    // The height the full list's policy (room for an icon) adds while the
    // list is not built.
    int _spazioIcona() const;

    QString m_scelto;
    QList<CentroCosto> m_centri;
    std::function<void(QString)> m_onScelto;
    bool m_pronta = false;
};
