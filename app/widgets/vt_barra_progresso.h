#pragma once
// A thin progress bar with fully rounded ends: a track across the width and
// a fill from the left for the share done (never shorter than a dot).
#include "app_export.h"

#include <QColor>
#include <QWidget>

class VT_APP_EXPORT VtBarraProgresso : public QWidget {
public:
    VtBarraProgresso(int altezza, QColor binario, QColor riempimento, QWidget *parent = nullptr);

    // The share done, 0 to 1 (more draws as full).
    void setValore(double valore);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_binario;
    QColor m_riempimento;
    double m_valore = 0;
};
