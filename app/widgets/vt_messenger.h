#pragma once
// The window-level snack-bar messenger. It belongs to the window, so it
// outlives the pages that use it: take it before a wait and show the
// message after it, even if the page has gone meanwhile.
//
//     QPointer<VtMessenger> msg = VtMessenger::of(this);
//     ... co_await ...
//     if (msg) msg->showSnackBar(QStringLiteral("Cliente salvato ✓"));
//
// Snack bars float at the bottom of the window (rounded, violet, at most
// 640 wide), one at a time: a new one waits until the current one has
// gone. Each stays for its duration (4 s unless told) on the injectable
// clock, or until hidden. They stand above the pages, below open dialogs.
#include "app_export.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QWidget;

class VT_APP_EXPORT VtMessenger : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kDurata = 4000;
    // A widget with this property set to true is kept clear of snack bars
    // (a page's main actions).
    static constexpr const char *kSnackLibero = "vtSnackLibero";

    // The messenger of context's window (created on first use).
    static VtMessenger *of(QWidget *context);
    ~VtMessenger() override;

    void showSnackBar(const QString &testo, qint64 durataMs = kDurata, const QString &azione = {},
                      std::function<void()> onAzione = {});
    // Hides the snack bar on screen; the next one waiting shows.
    void hideCurrentSnackBar();
    // Hides the current one and drops the waiting ones.
    void clearSnackBars();

    // The text on screen, empty when none.
    QString corrente() const;
    int inAttesa() const { return int(m_coda.size()); }
    QWidget *snackBar() const;

signals:
    void cambiato();

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    explicit VtMessenger(QWidget *finestra);

    struct Snack {
        QString testo;
        qint64 durata;
        QString azione;
        std::function<void()> onAzione;
    };
    void mostraProssimo();
    void disponi();

    QWidget *m_finestra;
    QWidget *m_barra;
    QLabel *m_testo;
    QPushButton *m_azione;
    std::deque<Snack> m_coda;
    std::optional<Snack> m_corrente;
    quint64 m_timer = 0;
};
