#pragma once
// The action rail of a closed dual-screen view (a narrow portrait window
// with a reserved strip on its right): the page's floating actions become a
// vertical stack of 56-wide round buttons, the first action at the bottom,
// placed 16 from the right and bottom edges by DuoRailFabLocation.
#include "app_export.h"

#include <QAbstractButton>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;

struct DuoRailAction {
    QIcon icon;
    QString label;
    std::function<void()> onTap; // none: the button is disabled
    bool primary = false;
    std::optional<int> badge;
};

// FoldableContext::isDuoClosed computed from the view itself.
VT_APP_EXPORT bool isDuoClosedView(const QWidget *context);
// The right reserved strip when isDuoClosedView holds, else 0.
VT_APP_EXPORT int duoRightInset(const QWidget *context);
// A badge's text: the number, or "999+" from 1000 up.
VT_APP_EXPORT QString duoRailBadgeText(int badge);
// One rail button (tooltip and accessible name from label, disabled and
// drawn at 45% without an action, badge at the circle's top-right corner).
VT_APP_EXPORT QAbstractButton *duoRailButton(const DuoRailAction &action, QWidget *parent = nullptr);
// The 56-wide round face of a rail button: pink-to-purple when primary,
// else violet at 92% with a pink border at 30%; a white icon (28).
VT_APP_EXPORT QWidget *duoRailCircle(const QIcon &icon, bool primary, QWidget *parent = nullptr);

class VT_APP_EXPORT DuoActionRail : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCerchio = 56;
    static constexpr int kSpazio = 16;

    explicit DuoActionRail(const QList<DuoRailAction> &actions, QWidget *parent = nullptr);

    // The height n buttons need: n × 56 + (n − 1) × 16.
    static int altezzaNecessaria(int n);
    // Whether n buttons scroll in a view that high (more than 62% of it).
    static bool scorrePer(int n, int altezzaVista);
    // Whether the rail scrolls in the current window.
    bool scorre() const { return m_scorre; }
    QList<QAbstractButton *> pulsanti() const { return m_pulsanti; }

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void aggiorna();

    QScrollArea *m_scorri;
    QWidget *m_contenuto;
    QList<QAbstractButton *> m_pulsanti;
    bool m_badge = false;
    bool m_scorre = false;
    QPointer<QWidget> m_finestra;
};

struct VT_APP_EXPORT DuoRailFabLocation {
    // The top-left corner of a floating button: 16 from the right edge and
    // 16 above the bottom reserved strip.
    static QPoint posizione(QSize pagina, QSize pulsante, int paddingBasso);
    // Keeps pulsante (a child of pagina) at that place as both resize.
    static void applica(QWidget *pulsante, QWidget *pagina);
};
