#pragma once
// The strip that says the shared server cannot be reached: "Server
// condiviso non raggiungibile: riprovo…" with the time of the last good
// contact. It belongs to the window and floats over every page, the
// full-window editor too: it moves no page as it comes and goes, stands at
// the bottom above the snack bars' place (clear of a page's action rail and
// of the actions it keeps clear), so the back arrow at the top stays free,
// and lets clicks through. It follows the store's link state and never
// shows on the embedded store.
#include "app_export.h"

#include "platform/store/store_link.h"

#include <QPointer>
#include <QWidget>

class QLabel;

class VT_APP_EXPORT CollegamentoBanner : public QWidget {
    Q_OBJECT
public:
    // The room kept under the strip for a one-line snack bar and its margin.
    static constexpr int kRiservaSnack = 16 + 48 + 10;

    // The strip of context's window (created on first use).
    static CollegamentoBanner *of(QWidget *context);

    // The text shown for a link state (empty while connected).
    static QString testo(const StoreLink &link, const QDateTime &ora);

protected:
    bool eventFilter(QObject *o, QEvent *e) override;
    void paintEvent(QPaintEvent *event) override;

private:
    explicit CollegamentoBanner(QWidget *finestra);
    void mostra(const StoreLink &link);
    void disponi();

    QWidget *m_finestra;
    QLabel *m_testo = nullptr;
};
