#pragma once
// The frame of every page. VtTestataPagina is the one heading of every page,
// in the shell's content column or pushed on the navigator: a back button
// (only on a pushed page with a page under it) beside the kit's VtHeader,
// with the same margins and sizes everywhere. VtPage is the frame of a
// secondary page: the glass background, that heading with the page title,
// and the content in SchermoPieno at a readable width: 900, or 1280 when
// largo is set and the window is two-pane. vtCorniceSchermata lays out a
// page that brings its own heading (the shell's pages) the same way.
#include "app_export.h"
#include "widgets/vt_navigator.h"

#include <QList>
#include <QWidget>

class QToolButton;
class ReadableWidth;
class VtHeader;

class VT_APP_EXPORT VtTestataPagina : public QWidget {
    Q_OBJECT
public:
    // Around the heading; the body under it keeps the same side margins.
    static constexpr int kMargineLato = 28;
    static constexpr int kMargineSopra = 20;
    static constexpr int kMargineSotto = 20;

    VtTestataPagina(const QString &titolo, const QString &sottotitolo = {}, QList<QWidget *> azioni = {},
                    QWidget *parent = nullptr);

    QString titolo() const { return m_titolo; }
    VtHeader *header() const { return m_header; }
    QToolButton *indietro() const { return m_indietro; }
    // Shows the back button when the page holding the heading was pushed
    // over another one.
    void aggiornaIndietro();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QString m_titolo;
    VtHeader *m_header;
    QToolButton *m_indietro;
};

class VT_APP_EXPORT VtPage : public QWidget {
    Q_OBJECT
public:
    // A child that brings a heading of its own loses it: the frame's heading
    // already shows the title.
    VtPage(const QString &titolo, QWidget *child, bool largo = false, QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }
    QString titolo() const;
    VtTestataPagina *testata() const { return m_testata; }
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
    VtTestataPagina *m_testata;
    ReadableWidth *m_larghezzaTestata;
    ReadableWidth *m_larghezza;
};

// Lays out schermata as every page of the shell: the heading, then the body
// scrolling under it, both at the same readable width (900); the body gets
// the heading's side margins. A body that scrolls on its own (a list beside
// its detail) passes scorre false: it then fills the height left.
VT_APP_EXPORT void vtCorniceSchermata(QWidget *schermata, VtTestataPagina *testata, QWidget *corpo, bool scorre = true);

// Paints the glass background under pagina when no glass background holds
// it (shown bare by the gate, or pushed on the navigator); the shell's pages
// sit on the shell's own. Called from pagina's paintEvent.
VT_APP_EXPORT void vtSfondoPagina(QWidget *pagina);

// Pushes a VtPage with these values on the navigator of context; the task
// ends with the value the page is popped with (callers that do not need it
// may drop the task). Without a navigator it ends at once with no value.
VT_APP_EXPORT QCoro::Task<QVariant> openVtPage(QWidget *context, QString titolo, QWidget *child, bool largo = false);
