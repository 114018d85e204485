#pragma once
// The frame of every secondary page: the glass background, a transparent
// app bar with the back button (when there is a page to go back to) and the
// title, and the content in SchermoPieno at a readable width: 900, or 1280
// when largo is set and the window is two-pane.
#include "app_export.h"
#include "widgets/vt_navigator.h"

#include <QWidget>

class QLabel;
class QToolButton;
class ReadableWidth;

class VT_APP_EXPORT VtPage : public QWidget {
    Q_OBJECT
public:
    VtPage(const QString &titolo, QWidget *child, bool largo = false, QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }
    QString titolo() const;
    // The width the content may take in the current window.
    int maxWidth() const;
    static int maxWidthPer(bool largo, bool duePannelli) { return largo && duePannelli ? 1280 : 900; }

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void aggiorna();

    QWidget *m_child;
    bool m_largo;
    QLabel *m_titolo;
    QToolButton *m_indietro;
    ReadableWidth *m_larghezza;
};

// Pushes a VtPage with these values on the navigator of context; the task
// ends with the value the page is popped with (callers that do not need it
// may drop the task). Without a navigator it ends at once with no value.
VT_APP_EXPORT QCoro::Task<QVariant> openVtPage(QWidget *context, QString titolo, QWidget *child, bool largo = false);
