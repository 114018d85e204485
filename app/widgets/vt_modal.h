#pragma once
// The base of the kit's modal surfaces (dialogs, bottom sheets, the
// progress dialog): an overlay inside the window that covers it with a black
// barrier at 54% and holds one panel. It takes the mouse and the keyboard
// (Tab stays inside) until it closes with a value; a tap on the barrier or
// Escape closes it with no value when it is dismissible.
//
// Use: build it, then either `QVariant v = co_await modal->run();` (opens it
// and waits), or open() and co_await the finished signal. Never exec(). It
// deletes itself after closing; a null QVariant means "no result".
#include "app_export.h"
#include "platform/testable.h"
#include "widgets/vt_attesa.h"

#include <QMargins>
#include <QPointer>
#include <QVariant>
#include <QWidget>

class VT_APP_EXPORT VtModal : public QWidget {
    Q_OBJECT
public:
    enum class Posizione { centro, basso };

    // contesto: any widget of the window to cover.
    explicit VtModal(QWidget *contesto);
    ~VtModal() override;

    void setPannello(QWidget *pannello);
    QWidget *pannello() const { return m_pannello; }

    void setPosizione(Posizione p);
    void setLarghezzaMax(int larghezza);
    // Room kept free around a centred panel (or above a bottom one).
    void setMargini(QMargins margini);
    void setChiudibileFuori(bool si) { m_chiudibileFuori = si; }
    // A bottom panel may take the whole height instead of 9/16 of it.
    void setAltezzaPiena(bool si);

    void open();
    bool aperto() const { return m_aperto; }
    bool chiuso() const { return m_chiuso; }

    // Closes with the value (only the first call counts).
    void done(const QVariant &valore);
    // Opens when needed and waits for the value it closes with.
    QCoro::Task<QVariant> run();

    // Closes the modal that holds w (w itself or an ancestor); false when
    // w is not inside one.
    static bool chiudiDa(QWidget *w, const QVariant &valore);
    // The open modals of w's window, bottom first.
    static QList<VtModal *> aperti(const QWidget *w);

signals:
    void finished(const QVariant &valore);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    VT_TESTABLE(AccountProfiloTest);
    VT_TESTABLE(ImportProgressTest);
    bool chiudibileFuori() const { return m_chiudibileFuori; }
    void disponi();

    QWidget *m_pannello = nullptr;
    Posizione m_posizione = Posizione::centro;
    int m_larghezzaMax = 560;
    QMargins m_margini = QMargins(40, 24, 40, 24);
    bool m_chiudibileFuori = true;
    bool m_altezzaPiena = false;
    bool m_aperto = false;
    bool m_chiuso = false;
    QPointer<QWidget> m_focusPrima;
    VtAttesa<QVariant> m_esito;
};
