#pragma once
// A page's floating main action: an extended floating button (icon and
// label on a pink stadium) 16 from the page's right and bottom edges, or,
// on a closed dual-screen view, a DuoActionRail with one primary action in
// its place. The choice is taken again whenever the window changes.
#include "app_export.h"

#include <QAbstractButton>
#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <functional>

class DuoActionRail;

// The extended floating button alone.
class VT_APP_EXPORT VtFab : public QAbstractButton {
    Q_OBJECT
public:
    VtFab(QIcon icona, const QString &etichetta, std::function<void()> onTap, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QIcon m_icona;
};

class VT_APP_EXPORT VtAzioneFlottante : public QWidget {
    Q_OBJECT
public:
    // Places itself on pagina. etichetta is the button's text, etichettaRail
    // the rail action's label.
    VtAzioneFlottante(QWidget *pagina, QIcon icona, const QString &etichetta, const QString &etichettaRail,
                      std::function<void()> onTap);

    VtFab *fab() const { return m_fab; }
    DuoActionRail *rail() const { return m_rail; }
    // Whether the rail stands in for the button now.
    bool railAttiva() const;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void aggiorna();

    VtFab *m_fab;
    DuoActionRail *m_rail;
    QPointer<QWidget> m_finestra;
};
