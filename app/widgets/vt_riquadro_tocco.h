#pragma once
// A framed tile that is one button and lights up under the pointer: the
// date fields of the sheets. Its content is laid out by the subclass; the
// labels inside let the clicks through and take the window's colours.
#include "app_export.h"
#include "widgets/vt_toccabile.h"

class VT_APP_EXPORT VtRiquadroTocco : public VtToccabile {
public:
    // A fixed height, the whole width it is given.
    VtRiquadroTocco(const QString &nomeOggetto, const QString &nomeAccessibile, int altezza, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;
};
