#pragma once
// The strip at the top of the shell's content while the shared server
// cannot be reached: "Server condiviso non raggiungibile: riprovo…" with the
// time of the last good contact. It follows the store's link state, takes
// no room while the link is up, and never shows on the embedded store.
#include "app_export.h"

#include "platform/store/store_link.h"

#include <QWidget>

class QLabel;

class VT_APP_EXPORT CollegamentoBanner : public QWidget {
    Q_OBJECT
public:
    explicit CollegamentoBanner(QWidget *parent = nullptr);

    // The text shown for a link state (empty while connected).
    static QString testo(const StoreLink &link, const QDateTime &ora);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void mostra(const StoreLink &link);
    QLabel *m_testo = nullptr;
};
