#pragma once
// A one-line plain-text label that ends in "…" when its width is short; the
// whole text stays in testoIntero() and in the tooltip when it is cut.
#include "app_export.h"

#include <QLabel>

class VT_APP_EXPORT EtichettaElisa : public QLabel {
    Q_OBJECT
public:
    EtichettaElisa(const QString &testo, const QFont &font, const QColor &colore, QWidget *parent = nullptr);

    QString testoIntero() const { return m_testo; }
    void setTestoIntero(const QString &testo);
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void elidi();

    QString m_testo;
};
