#pragma once
// Modal bottom sheets: a surface-violet panel (top corners rounded 22) at
// the bottom centre of the window, at most 640 wide, as tall as its content
// up to 9/16 of the window (or the whole height with altezzaPiena). A tap
// on the barrier or Escape closes it with no value; the content closes it
// with a value through VtModal::chiudiDa(this, value).
#include "app_export.h"
#include "widgets/vt_modal.h"

class VT_APP_EXPORT VtSheet : public VtModal {
    Q_OBJECT
public:
    static constexpr int kLarghezzaMax = 640;

    VtSheet(QWidget *contesto, QWidget *contenuto, bool altezzaPiena = false, qreal raggio = 22);
    QWidget *contenuto() const { return m_contenuto; }

private:
    QWidget *m_contenuto;
};

// Opens a sheet around contenuto and waits for the value it closes with.
VT_APP_EXPORT QCoro::Task<QVariant> vtApriSheet(QWidget *contesto, QWidget *contenuto, bool altezzaPiena = false);
