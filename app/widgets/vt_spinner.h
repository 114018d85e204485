#pragma once
// A small spinning arc (the busy indicator of buttons, lists and the
// progress dialog). It turns on the injectable clock only while shown.
#include "app_export.h"

#include <QColor>
#include <QWidget>

class VT_APP_EXPORT VtSpinner : public QWidget {
    Q_OBJECT
public:
    explicit VtSpinner(int lato = 16, QColor colore = Qt::white, QWidget *parent = nullptr);
    ~VtSpinner() override;

    QColor colore() const { return m_colore; }
    void setColore(const QColor &colore);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void pianifica();
    void ferma();

    QColor m_colore;
    qreal m_angolo = 0;
    quint64 m_timer = 0;
};
